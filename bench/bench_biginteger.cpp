// Big integers side by side with GMP and OpenSSL's BN: 256-bit multiply, Mod
// and ModInverse, 2048-bit ModPow. Prints the time ratios at the end.
// Targets: 256-bit ModInverse within 3x of BN_mod_inverse; 2048-bit ModPow
// within 5x of GMP's mpz_powm. Every implementation's last answer is checked
// against GMP's: a wrong answer fails the program.

#include <benchmark/benchmark.h>
#include <gmp.h>
#include <openssl/bn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "BenchSmoke.h"
#include "BenchRatioReporter.h"
#include "Crypto/Tessel/Tessel.BigInteger.h"
#include "../tools/chaingen/SplitMix.h"

namespace {

// Deterministic operand bytes (splitmix64).
TBytes RandomBytes(uint64_t ASeed, int ABits, bool AOdd) {
    // The byte count rounds the bit size up to whole bytes (256 bits give 32 bytes), and each byte
    // is the low byte of the next SplitMix64 output, so a given seed always yields the same
    // operand.
    TBytes b((ABits + 7) / 8);
    uint64_t st = ASeed;
    for (auto& x : b) x = (uint8_t)SplitMix64(st);
    // The bytes are read most significant first, so setting the top bit of b[0] fixes the length;
    // with a leading zero byte the operand would be shorter than its size says.
    b[0] |= 0x80;  // full size
    // The last byte is the least significant one, so this makes the value odd.
    if (AOdd) b.back() |= 1;
    return b;
}

// A prime modulus of the small size (the secp256k1 group order, or 2^64 - 59),
// so that every inverse exists.
TBytes PrimeBytes(int ABits) {
    // Any size other than 256 gets the 64-bit prime, which is the small size of the smoke run.
    const char* hex = ABits == 256
                          ? "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141"
                          : "FFFFFFFFFFFFFFC5";
    TBytes b;
    // Two hex digits per byte, most significant first, the same order RandomBytes uses.
    for (size_t i = 0; hex[i]; i += 2)
        b.push_back((uint8_t)std::stoul(std::string(hex + i, 2), nullptr, 16));
    return b;
}

// One operand in the three representations.
struct TOperand {
    TBigInteger T;
    mpz_t G;
    BIGNUM* B;
    // All three readers take the bytes as a big-endian magnitude: mpz_import with order 1 and
    // endian 1 reads them whole bytes first, BN_bin2bn reads big-endian, and the sign 1 makes the
    // value positive.
    explicit TOperand(const TBytes& ABytes) : T(1, ABytes) {
        mpz_init(G);
        mpz_import(G, ABytes.size(), 1, 1, 1, 0, ABytes.data());
        B = BN_bin2bn(ABytes.data(), (int)ABytes.size(), nullptr);
    }
    // Each operand owns its GMP and BN storage and releases both here.
    ~TOperand() {
        mpz_clear(G);
        BN_free(B);
    }
};

struct TOps {
    int SmallBits, BigBits;
    TOperand A, B, Wide, N, Base, Exp, M;
    // Each operand has its own seed, so A, B, Wide and the ModPow operands differ from one
    // another; M passes AOdd and is the only forced-odd value.
    TOps(int ASmall, int ABig)
        : SmallBits(ASmall),
          BigBits(ABig),
          A(RandomBytes(1, ASmall, false)),
          B(RandomBytes(2, ASmall, false)),
          Wide(RandomBytes(3, 2 * ASmall, false)),
          N(PrimeBytes(ASmall)),
          Base(RandomBytes(5, ABig - 1, false)),
          Exp(RandomBytes(6, ABig, false)),
          M(RandomBytes(7, ABig, true)) {}
};

TOps& Ops() {
    // The operands are built on the first call: 64-bit and 128-bit in the smoke run, 256-bit and
    // 2048-bit otherwise.
    static TOps ops(Smoke() ? 64 : 256, Smoke() ? 128 : 2048);
    return ops;
}

TBigInteger FromGmp(const mpz_t AValue) {
    // For zero, mpz_sizeinbase returns 1, so one byte is reserved, mpz_export reports count 0, the
    // resize empties the buffer and the sign is 0.
    TBytes b((mpz_sizeinbase(AValue, 2) + 7) / 8);
    size_t count = 0;
    mpz_export(b.data(), &count, 1, 1, 1, 0, AValue);
    b.resize(count);
    return TBigInteger(mpz_sgn(AValue), b);
}

TBigInteger FromBN(const BIGNUM* AValue) {
    TBytes b(size_t(BN_num_bytes(AValue)));
    BN_bn2bin(AValue, b.data());
    // BN_num_bytes is 0 for zero, so the value is built from empty bytes with sign 0; every other
    // result is taken as positive, because all the answers checked here are non-negative.
    return TBigInteger(BN_is_zero(AValue) ? 0 : 1, b);
}

// The answers every implementation must give, computed once by GMP.
struct TExpected {
    TBigInteger Product, Remainder, Inverse, Power;
    // Built on the first call to Expected(), which comes after a benchmark's timed loop, so the
    // GMP reference work is never part of a measurement.
    TExpected() {
        mpz_t r;
        mpz_init(r);
        mpz_mul(r, Ops().A.G, Ops().B.G);
        Product = FromGmp(r);
        mpz_mod(r, Ops().Wide.G, Ops().N.G);
        Remainder = FromGmp(r);
        mpz_invert(r, Ops().A.G, Ops().N.G);
        Inverse = FromGmp(r);
        mpz_powm(r, Ops().Base.G, Ops().Exp.G, Ops().M.G);
        Power = FromGmp(r);
        mpz_clear(r);
    }
};

const TExpected& Expected() {
    static const TExpected expected;
    return expected;
}

// Only the result of the last iteration is checked; on a mismatch, both values in hex go into the
// failure message.
void CheckAnswer(benchmark::State& AState, const TBigInteger& AGot, const TBigInteger& AWant) {
    BenchCheck(AState, AGot.Equals(AWant),
               "answer " + AGot.ToString(16) + ", expected " + AWant.ToString(16));
}
void CheckAnswer(benchmark::State& AState, const mpz_t AGot, const TBigInteger& AWant) {
    CheckAnswer(AState, FromGmp(AGot), AWant);
}
void CheckAnswer(benchmark::State& AState, const BIGNUM* AGot, const TBigInteger& AWant) {
    CheckAnswer(AState, FromBN(AGot), AWant);
}

// ---- multiply ----
void MulTessel(benchmark::State& s) {
    TBigInteger r;
    for (auto _ : s) {
        r = Ops().A.T.Multiply(Ops().B.T);
        // The result is a value returned by the call, so DoNotOptimize keeps the call from being
        // dropped; the GMP and BN variants write through a pointer and use ClobberMemory instead.
        benchmark::DoNotOptimize(r);
    }
    CheckAnswer(s, r, Expected().Product);
}
void MulGmp(benchmark::State& s) {
    mpz_t r;
    mpz_init(r);
    for (auto _ : s) {
        mpz_mul(r, Ops().A.G, Ops().B.G);
        benchmark::ClobberMemory();
    }
    CheckAnswer(s, r, Expected().Product);
    mpz_clear(r);
}
void MulBN(benchmark::State& s) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* r = BN_new();
    for (auto _ : s) {
        BN_mul(r, Ops().A.B, Ops().B.B, ctx);
        benchmark::ClobberMemory();
    }
    CheckAnswer(s, r, Expected().Product);
    BN_free(r);
    BN_CTX_free(ctx);
}

// ---- Mod: a double-width value reduced by an odd modulus ----
void ModTessel(benchmark::State& s) {
    TBigInteger r;
    for (auto _ : s) {
        r = Ops().Wide.T.Mod(Ops().N.T);
        benchmark::DoNotOptimize(r);
    }
    CheckAnswer(s, r, Expected().Remainder);
}
void ModGmp(benchmark::State& s) {
    mpz_t r;
    mpz_init(r);
    for (auto _ : s) {
        mpz_mod(r, Ops().Wide.G, Ops().N.G);
        benchmark::ClobberMemory();
    }
    CheckAnswer(s, r, Expected().Remainder);
    mpz_clear(r);
}
void ModBN(benchmark::State& s) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* r = BN_new();
    for (auto _ : s) {
        // BN_nnmod gives a remainder in [0, N), the same range as mpz_mod, so all three can be
        // compared with one expected value.
        BN_nnmod(r, Ops().Wide.B, Ops().N.B, ctx);
        benchmark::ClobberMemory();
    }
    CheckAnswer(s, r, Expected().Remainder);
    BN_free(r);
    BN_CTX_free(ctx);
}

// ---- ModInverse ----
void InvTessel(benchmark::State& s) {
    TBigInteger r;
    for (auto _ : s) {
        r = Ops().A.T.ModInverse(Ops().N.T);
        benchmark::DoNotOptimize(r);
    }
    CheckAnswer(s, r, Expected().Inverse);
}
void InvGmp(benchmark::State& s) {
    mpz_t r;
    mpz_init(r);
    for (auto _ : s) {
        mpz_invert(r, Ops().A.G, Ops().N.G);
        benchmark::ClobberMemory();
    }
    CheckAnswer(s, r, Expected().Inverse);
    mpz_clear(r);
}
void InvBN(benchmark::State& s) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* r = BN_new();
    BIGNUM* a = BN_new();
    // A is reduced into [0, N) once, outside the timed loop, so only the inverse itself is
    // measured.
    BN_nnmod(a, Ops().A.B, Ops().N.B, ctx);
    for (auto _ : s) {
        BN_mod_inverse(r, a, Ops().N.B, ctx);
        benchmark::ClobberMemory();
    }
    // Only the input is freed here; r is still checked after it.
    BN_free(a);
    CheckAnswer(s, r, Expected().Inverse);
    BN_free(r);
    BN_CTX_free(ctx);
}

// ---- ModPow ----
void PowTessel(benchmark::State& s) {
    TBigInteger r;
    for (auto _ : s) {
        r = Ops().Base.T.ModPow(Ops().Exp.T, Ops().M.T);
        benchmark::DoNotOptimize(r);
    }
    CheckAnswer(s, r, Expected().Power);
}
void PowGmp(benchmark::State& s) {
    mpz_t r;
    mpz_init(r);
    for (auto _ : s) {
        mpz_powm(r, Ops().Base.G, Ops().Exp.G, Ops().M.G);
        benchmark::ClobberMemory();
    }
    CheckAnswer(s, r, Expected().Power);
    mpz_clear(r);
}
void PowBN(benchmark::State& s) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* r = BN_new();
    for (auto _ : s) {
        BN_mod_exp(r, Ops().Base.B, Ops().Exp.B, Ops().M.B, ctx);
        benchmark::ClobberMemory();
    }
    CheckAnswer(s, r, Expected().Power);
    BN_free(r);
    BN_CTX_free(ctx);
}

}  // namespace

int main(int argc, char** argv) {
    // Calling Ops() here builds every operand before any benchmark starts, and its sizes name the
    // runs.
    const TOps& ops = Ops();
    const std::string small = std::to_string(ops.SmallBits), big = std::to_string(ops.BigBits);
    struct Entry {
        std::string name;
        void (*fn)(benchmark::State&);
    };
    const std::vector<Entry> entries = {
        {"Multiply" + small + "/Tessel", MulTessel},
        {"Multiply" + small + "/GMP", MulGmp},
        {"Multiply" + small + "/BN", MulBN},
        {"Mod" + small + "/Tessel", ModTessel},
        {"Mod" + small + "/GMP", ModGmp},
        {"Mod" + small + "/BN", ModBN},
        {"ModInverse" + small + "/Tessel", InvTessel},
        {"ModInverse" + small + "/GMP", InvGmp},
        {"ModInverse" + small + "/BN", InvBN},
        {"ModPow" + big + "/Tessel", PowTessel},
        {"ModPow" + big + "/GMP", PowGmp},
        {"ModPow" + big + "/BN", PowBN},
    };
    // Names carry the operand size, e.g. "ModInverse256/BN", or "ModInverse64/BN" in the smoke
    // run; the ratio loop below rebuilds these same strings to look up the times.
    for (const auto& e : entries) benchmark::RegisterBenchmark(e.name.c_str(), e.fn);
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    const int failures = RunBenchmarksCounted(&reporter);

    std::printf("\nRatios (Tessel time / reference time):\n");
    for (const char* op : {"Multiply", "Mod", "ModInverse", "ModPow"}) {
        // ModPow uses the large size and every other operation the small one, matching the names
        // given at registration.
        const std::string prefix = op + (std::string(op) == "ModPow" ? big : small);
        const double t = reporter.Time(prefix + "/Tessel"), g = reporter.Time(prefix + "/GMP"),
                     b = reporter.Time(prefix + "/BN");
        // Time() returns 0 for a benchmark that never recorded an iteration, so a row is printed
        // only when all three implementations ran. For example, 3.0 us for Tessel against 1.5 us
        // for GMP prints 2.00x.
        if (t > 0 && g > 0 && b > 0) {
            std::printf("  %-16s vs GMP %6.2fx   vs BN %6.2fx\n", prefix.c_str(), t / g, t / b);
        }
    }
    std::printf("Targets: ModInverse%s within 3x of BN; ModPow%s within 5x of GMP.\n",
                small.c_str(), big.c_str());
    benchmark::Shutdown();
    // Failures counted during the runs, from BenchFail or from a run the library reports as
    // errored, give exit status 1.
    return BenchExitCode(failures);
}
