// The curve code side by side with the references: secp256k1 field multiply,
// square and invert, and the constant-time scalar inverse modulo the group
// order, against GMP (mpz_mul + mpz_mod, mpz_invert) and OpenSSL's BN
// (BN_mod_mul, BN_mod_inverse). libsecp256k1 keeps its field internal, so it
// has no field entry here. Prints the time ratios at the end.
// Target: field multiply at most 3x the faster of GMP's mpz_mul + mpz_mod and
// BN_mod_mul.
//
// Every benchmark checks its answer against GMP and fails the program when it
// is wrong.

#include <benchmark/benchmark.h>
#include <gmp.h>
#include <openssl/bn.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../tools/chaingen/SplitMix.h"
#include "BenchMain.h"
#include "BenchRatioReporter.h"
#include "BenchSmoke.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.Mod.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.SecP256K1Field.h"

namespace {

const char* const kPHex = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F";
const char* const kNHex = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141";

// One 256-bit operand in the three representations.
struct TOperand {
    uint32_t W[8];
    mpz_t G;
    BIGNUM* B;
    TOperand(uint64_t ASeed, const char* AModHex) {
        mpz_init(G);
        uint64_t st = ASeed;
        uint64_t limbs[4];
        for (auto& l : limbs) l = SplitMix64(st);
        mpz_import(G, 4, -1, 8, 0, 0, limbs);
        mpz_t m;
        mpz_init_set_str(m, AModHex, 16);
        mpz_mod(G, G, m);
        mpz_clear(m);
        std::fill(W, W + 8, 0u);
        size_t count = 0;
        mpz_export(W, &count, -1, 4, 0, 0, G);
        B = BN_new();
        char* hex = mpz_get_str(nullptr, 16, G);
        BN_hex2bn(&B, hex);
        void (*freefunc)(void*, size_t);
        mp_get_memory_functions(nullptr, nullptr, &freefunc);
        freefunc(hex, std::char_traits<char>::length(hex) + 1);
    }
    ~TOperand() {
        mpz_clear(G);
        BN_free(B);
    }
};

struct TModulus {
    mpz_t G;
    BIGNUM* B = nullptr;
    uint32_t W[8];
    explicit TModulus(const char* AHex) {
        mpz_init_set_str(G, AHex, 16);
        BN_hex2bn(&B, AHex);
        size_t count = 0;
        mpz_export(W, &count, -1, 4, 0, 0, G);
    }
    ~TModulus() {
        mpz_clear(G);
        BN_free(B);
    }
};

struct TOps {
    TModulus P{kPHex}, N{kNHex};
    TOperand A{1, kPHex}, B{2, kPHex}, K{3, kNHex};
};

const TOps& Ops() {
    static const TOps ops;
    return ops;
}

bool SameAsGmp(const uint32_t* AWords, const mpz_t AExpected) {
    mpz_t got;
    mpz_init(got);
    mpz_import(got, 8, -1, 4, 0, 0, AWords);
    const bool same = mpz_cmp(got, AExpected) == 0;
    mpz_clear(got);
    return same;
}

enum class TOp { Multiply, Square, Invert };

// The answer every implementation must give, by GMP.
void Expected(TOp AOp, const TOperand& AX, const TOperand& AY, const TModulus& AM, mpz_t AOut) {
    switch (AOp) {
        case TOp::Multiply:
            mpz_mul(AOut, AX.G, AY.G);
            mpz_mod(AOut, AOut, AM.G);
            break;
        case TOp::Square:
            mpz_mul(AOut, AX.G, AX.G);
            mpz_mod(AOut, AOut, AM.G);
            break;
        case TOp::Invert:
            mpz_invert(AOut, AX.G, AM.G);
            break;
    }
}

void Check(benchmark::State& AState, TOp AOp, const TOperand& AX, const TModulus& AM,
           const uint32_t* AGot) {
    mpz_t e;
    mpz_init(e);
    Expected(AOp, AX, Ops().B, AM, e);
    BenchCheck(AState, SameAsGmp(AGot, e), "wrong answer");
    mpz_clear(e);
}

void CheckGmp(benchmark::State& AState, TOp AOp, const TOperand& AX, const TModulus& AM,
              const mpz_t AGot) {
    mpz_t e;
    mpz_init(e);
    Expected(AOp, AX, Ops().B, AM, e);
    BenchCheck(AState, mpz_cmp(AGot, e) == 0, "wrong answer");
    mpz_clear(e);
}

void CheckBN(benchmark::State& AState, TOp AOp, const TOperand& AX, const TModulus& AM,
             const BIGNUM* AGot) {
    mpz_t got;
    mpz_init(got);
    char* hex = BN_bn2hex(AGot);
    mpz_set_str(got, hex, 16);
    OPENSSL_free(hex);
    CheckGmp(AState, AOp, AX, AM, got);
    mpz_clear(got);
}

// ---- field multiply, square, invert ----
void FieldMulTessel(benchmark::State& s) {
    uint32_t x[8], z[8];
    std::copy(Ops().A.W, Ops().A.W + 8, x);
    for (auto _ : s) {
        benchmark::DoNotOptimize(x);
        TSecP256K1Field::Multiply(x, Ops().B.W, z);
        benchmark::DoNotOptimize(z);
    }
    Check(s, TOp::Multiply, Ops().A, Ops().P, z);
}
void FieldMulGmp(benchmark::State& s) {
    mpz_t r;
    mpz_init(r);
    for (auto _ : s) {
        mpz_mul(r, Ops().A.G, Ops().B.G);
        mpz_mod(r, r, Ops().P.G);
        benchmark::ClobberMemory();
    }
    CheckGmp(s, TOp::Multiply, Ops().A, Ops().P, r);
    mpz_clear(r);
}
void FieldMulBN(benchmark::State& s) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* r = BN_new();
    for (auto _ : s) {
        BN_mod_mul(r, Ops().A.B, Ops().B.B, Ops().P.B, ctx);
        benchmark::ClobberMemory();
    }
    CheckBN(s, TOp::Multiply, Ops().A, Ops().P, r);
    BN_free(r);
    BN_CTX_free(ctx);
}
void FieldSqrTessel(benchmark::State& s) {
    uint32_t x[8], z[8];
    std::copy(Ops().A.W, Ops().A.W + 8, x);
    for (auto _ : s) {
        benchmark::DoNotOptimize(x);
        TSecP256K1Field::Square(x, z);
        benchmark::DoNotOptimize(z);
    }
    Check(s, TOp::Square, Ops().A, Ops().P, z);
}
void FieldSqrGmp(benchmark::State& s) {
    mpz_t r;
    mpz_init(r);
    for (auto _ : s) {
        mpz_mul(r, Ops().A.G, Ops().A.G);
        mpz_mod(r, r, Ops().P.G);
        benchmark::ClobberMemory();
    }
    CheckGmp(s, TOp::Square, Ops().A, Ops().P, r);
    mpz_clear(r);
}
void FieldSqrBN(benchmark::State& s) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* r = BN_new();
    for (auto _ : s) {
        BN_mod_sqr(r, Ops().A.B, Ops().P.B, ctx);
        benchmark::ClobberMemory();
    }
    CheckBN(s, TOp::Square, Ops().A, Ops().P, r);
    BN_free(r);
    BN_CTX_free(ctx);
}
void FieldInvTessel(benchmark::State& s) {
    uint32_t x[8], z[8];
    std::copy(Ops().A.W, Ops().A.W + 8, x);
    for (auto _ : s) {
        benchmark::DoNotOptimize(x);
        TSecP256K1Field::Inv(x, z);
        benchmark::DoNotOptimize(z);
    }
    Check(s, TOp::Invert, Ops().A, Ops().P, z);
}
void FieldInvVarTessel(benchmark::State& s) {
    uint32_t z[8];
    for (auto _ : s) {
        TSecP256K1Field::InvVar(Ops().A.W, z);
        benchmark::DoNotOptimize(z);
    }
    Check(s, TOp::Invert, Ops().A, Ops().P, z);
}
void InvGmp(benchmark::State& s, const TOperand& AX, const TModulus& AM) {
    mpz_t r;
    mpz_init(r);
    for (auto _ : s) {
        mpz_invert(r, AX.G, AM.G);
        benchmark::ClobberMemory();
    }
    CheckGmp(s, TOp::Invert, AX, AM, r);
    mpz_clear(r);
}
void InvBN(benchmark::State& s, const TOperand& AX, const TModulus& AM) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* r = BN_new();
    for (auto _ : s) {
        BN_mod_inverse(r, AX.B, AM.B, ctx);
        benchmark::ClobberMemory();
    }
    CheckBN(s, TOp::Invert, AX, AM, r);
    BN_free(r);
    BN_CTX_free(ctx);
}
void FieldInvGmp(benchmark::State& s) { InvGmp(s, Ops().A, Ops().P); }
void FieldInvBN(benchmark::State& s) { InvBN(s, Ops().A, Ops().P); }

// ---- scalar inverse modulo n (constant time) ----
void ScalarInvTessel(benchmark::State& s) {
    uint32_t z[8];
    for (auto _ : s) {
        TMod::Invert(8, Ops().N.W, Ops().K.W, z);
        benchmark::DoNotOptimize(z);
    }
    Check(s, TOp::Invert, Ops().K, Ops().N, z);
}
void ScalarInvVarTessel(benchmark::State& s) {
    uint32_t z[8];
    for (auto _ : s) {
        TMod::InvertVar(8, Ops().N.W, Ops().K.W, z);
        benchmark::DoNotOptimize(z);
    }
    Check(s, TOp::Invert, Ops().K, Ops().N, z);
}
void ScalarInvGmp(benchmark::State& s) { InvGmp(s, Ops().K, Ops().N); }
void ScalarInvBN(benchmark::State& s) { InvBN(s, Ops().K, Ops().N); }

struct TEntry {
    const char* Name;
    void (*Fn)(benchmark::State&);
};

const TEntry kFieldEntries[] = {
    {"FieldMultiply/Tessel", FieldMulTessel}, {"FieldMultiply/GMP", FieldMulGmp},
    {"FieldMultiply/BN", FieldMulBN},         {"FieldSquare/Tessel", FieldSqrTessel},
    {"FieldSquare/GMP", FieldSqrGmp},         {"FieldSquare/BN", FieldSqrBN},
    {"FieldInvert/Tessel", FieldInvTessel},   {"FieldInvertVar/Tessel", FieldInvVarTessel},
    {"FieldInvert/GMP", FieldInvGmp},         {"FieldInvert/BN", FieldInvBN},
    {"ScalarInvert/Tessel", ScalarInvTessel}, {"ScalarInvertVar/Tessel", ScalarInvVarTessel},
    {"ScalarInvert/GMP", ScalarInvGmp},       {"ScalarInvert/BN", ScalarInvBN},
};

// One line of ratios: our time over each reference time that ran.
void PrintRatio(const TRatioReporter& AReporter, const std::string& AOurs,
                const std::vector<std::string>& AReferences) {
    const double ours = AReporter.Time(AOurs);
    if (ours <= 0) return;
    std::printf("  %-24s", AOurs.c_str());
    for (const auto& ref : AReferences) {
        const double t = AReporter.Time(ref);
        if (t > 0) std::printf("  vs %-22s %6.2fx", ref.c_str(), ours / t);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    Ops();  // the operands are made before any timing
    for (const auto& e : kFieldEntries) benchmark::RegisterBenchmark(e.Name, e.Fn);
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    const int failures = RunBenchmarksCounted(&reporter);

    std::printf("\nRatios (Tessel time / reference time):\n");
    for (const char* op : {"FieldMultiply", "FieldSquare", "FieldInvert", "ScalarInvert"}) {
        const std::string o = op;
        PrintRatio(reporter, o + "/Tessel", {o + "/GMP", o + "/BN"});
    }
    PrintRatio(reporter, "FieldInvertVar/Tessel", {"FieldInvert/GMP", "FieldInvert/BN"});
    PrintRatio(reporter, "ScalarInvertVar/Tessel", {"ScalarInvert/GMP", "ScalarInvert/BN"});
    std::printf(
        "Target: FieldMultiply/Tessel at most 3x the faster of FieldMultiply/GMP and "
        "FieldMultiply/BN.\n");
    benchmark::Shutdown();
    return BenchExitCode(failures);
}
