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
//
// The point operations side by side with libsecp256k1 and OpenSSL's
// secp256k1: d*G through the comb (the key and signature road), k*P through
// the curve's default (GLV) multiplier, and a*G + b*Q as signature
// verification computes it, Q decoded from its 65 bytes each time. Each ends
// in the 65-byte encoding of the result, which libsecp256k1 checks.
// Targets: d*G and a*G + b*Q at most 4x libsecp256k1's time.

#include <benchmark/benchmark.h>
#include <gmp.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <secp256k1.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../tools/chaingen/SplitMix.h"
#include "BenchMain.h"
#include "BenchRatioReporter.h"
#include "BenchSmoke.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.ECAlgorithms.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.Mod.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.Multipliers.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.NamedCurves.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.SecP256K1Field.h"

namespace {

// kPHex is the modulus of the field benchmarks and kNHex that of the scalar inverse; each has 64
// hex digits with a nonzero top word, so it fills all eight 32-bit words.
const char* const kPHex = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F";
const char* const kNHex = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141";

// One 256-bit operand in the three representations.
struct TOperand {
    // Least significant word first, as mpz_export with order -1 writes it; SameAsGmp reads results
    // in the same order.
    uint32_t W[8];
    mpz_t G;
    BIGNUM* B;
    // Draws four 64-bit limbs from SplitMix64 seeded by ASeed and reduces them modulo AModHex, so
    // the operand is a proper residue and the same seed always gives the same value in all three
    // forms.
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
        // W is zeroed first because mpz_export writes only the words the value needs: a value
        // below 2^224 fills seven words and W[7] must read as zero.
        std::fill(W, W + 8, 0u);
        size_t count = 0;
        mpz_export(W, &count, -1, 4, 0, 0, G);
        B = BN_new();
        // BN is filled from GMP's hex text, so all three forms hold the same number.
        char* hex = mpz_get_str(nullptr, 16, G);
        BN_hex2bn(&B, hex);
        // The string came from GMP's allocator, so it goes back through GMP's free function, which
        // takes the size including the terminator.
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
        // B starts null, so BN_hex2bn allocates it; W needs no zero fill because both moduli fill
        // all eight words.
        BN_hex2bn(&B, AHex);
        size_t count = 0;
        mpz_export(W, &count, -1, 4, 0, 0, G);
    }
    ~TModulus() {
        mpz_clear(G);
        BN_free(B);
    }
};

// A and B are field elements below P and K is a scalar below N, each from its own fixed seed.
struct TOps {
    TModulus P{kPHex}, N{kNHex};
    TOperand A{1, kPHex}, B{2, kPHex}, K{3, kNHex};
};

// Function-local static: built on the first call and shared read-only by every benchmark.
const TOps& Ops() {
    static const TOps ops;
    return ops;
}

// Rebuilds an mpz from the eight words, least significant first, and compares it with GMP's
// answer.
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

// Always passes Ops().B as the second operand, so a multiply benchmark checked here must have
// multiplied by B.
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

// Moves the BN result to an mpz through hex text and then checks it as a GMP answer.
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
    // x is a local copy so that DoNotOptimize(x) each iteration makes the compiler treat the input
    // as changed, and the multiply cannot be hoisted out of the loop.
    uint32_t x[8], z[8];
    std::copy(Ops().A.W, Ops().A.W + 8, x);
    for (auto _ : s) {
        benchmark::DoNotOptimize(x);
        TSecP256K1Field::Multiply(x, Ops().B.W, z);
        benchmark::DoNotOptimize(z);
    }
    Check(s, TOp::Multiply, Ops().A, Ops().P, z);
}
// ClobberMemory makes each write to r count as observed, so the loop body is not dropped.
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
        // BN has a square of its own, while GMP squares by multiplying A by itself.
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
// Reads the operand straight from Ops() with no local copy and is checked against the same GMP
// inverse as FieldInvTessel.
void FieldInvVarTessel(benchmark::State& s) {
    uint32_t z[8];
    for (auto _ : s) {
        TSecP256K1Field::InvVar(Ops().A.W, z);
        benchmark::DoNotOptimize(z);
    }
    Check(s, TOp::Invert, Ops().A, Ops().P, z);
}
// Shared by the field and scalar inverse: the caller picks the operand and modulus, A with P or K
// with N.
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
    // The context is made once outside the loop, so its setup is not part of the timed inverse.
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
        // Eight words each of modulus N, input K and output z.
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

// ---- points: d*G, k*P, a*G + b*Q ----

// The scalars and the point of the point benchmarks, in every library's form.
struct TPointOps {
    // The members are initialised in declaration order before the constructor body, so Ctx, Group,
    // Params and the three BIGNUMs exist when it runs.
    secp256k1_context* Ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    EC_GROUP* Group = EC_GROUP_new_by_curve_name(NID_secp256k1);
    IX9ECParameters Params = TCustomNamedCurves::GetByName("secp256k1");
    TBigInteger D, A, B;  // scalars below n
    unsigned char DBytes[32], ABytes[32], BBytes[32];
    TBytes Q;         // 65-byte encoding of a public point
    IECPoint QPoint;  // the same, decoded once (for k*P)
    secp256k1_pubkey QKey;
    std::string DG, DQ, Sum;  // expected encodings (hex), by libsecp256k1
    BIGNUM *DBn = BN_new(), *ABn = BN_new(), *BBn = BN_new();
    EC_POINT* QEc = nullptr;

    // Draws the three scalars from one SplitMix64 stream seeded with 77, in the order d, a, b, so
    // changing that order changes every scalar and every expected encoding.
    TPointOps() {
        uint64_t st = 77;
        auto scalar = [&](TBigInteger& AOut, unsigned char* ABytesOut, BIGNUM* ABn) {
            TBytes b(32);
            for (auto& c : b) c = uint8_t(SplitMix64(st));
            // Clearing the top bit of the first, most significant byte keeps each scalar below
            // 2^255 and so below the group order, which is greater than 2^255.
            b[0] &= 0x7F;
            AOut = TBigInteger(1, b);
            std::copy(b.begin(), b.end(), ABytesOut);
            BN_bin2bn(b.data(), 32, ABn);
        };
        scalar(D, DBytes, DBn);
        scalar(A, ABytes, ABn);
        scalar(B, BBytes, BBn);
        secp256k1_pubkey key;
        // Q is b*G, made by libsecp256k1 from the b scalar's bytes.
        if (!secp256k1_ec_pubkey_create(Ctx, &key, BBytes)) BenchFail("reference Q");
        Q = Serialize(key);
        QKey = key;
        // Decoded once here for k*P; SumTessel decodes Q anew on each iteration.
        QPoint = Params->Curve()->DecodePoint(Q);
        QEc = EC_POINT_new(Group);
        EC_POINT_oct2point(Group, QEc, Q.data(), Q.size(), nullptr);
        // dq starts as a copy of Q so tweak_mul turns it into d*Q in place; bq below is made the
        // same way for b*Q.
        secp256k1_pubkey dg, dq = key, ag, bq, sum;
        if (!secp256k1_ec_pubkey_create(Ctx, &dg, DBytes) ||
            !secp256k1_ec_pubkey_tweak_mul(Ctx, &dq, DBytes) ||
            !secp256k1_ec_pubkey_create(Ctx, &ag, ABytes)) {
            BenchFail("reference products");
        }
        bq = key;
        if (!secp256k1_ec_pubkey_tweak_mul(Ctx, &bq, BBytes)) BenchFail("reference b*Q");
        const secp256k1_pubkey* ins[2] = {&ag, &bq};
        // The expected a*G + b*Q is the sum of the two separate products.
        if (!secp256k1_ec_pubkey_combine(Ctx, &sum, ins, 2)) BenchFail("reference sum");
        // Expected answers are kept as hex, compared with HexOf of each benchmark's last output.
        DG = HexOf(Serialize(dg));
        DQ = HexOf(Serialize(dq));
        Sum = HexOf(Serialize(sum));
    }
    // len goes in as the buffer size; the uncompressed form fills all 65 bytes.
    TBytes Serialize(const secp256k1_pubkey& AKey) const {
        TBytes out(65);
        size_t len = out.size();
        secp256k1_ec_pubkey_serialize(Ctx, out.data(), &len, &AKey, SECP256K1_EC_UNCOMPRESSED);
        return out;
    }
    TBytes Serialize(const EC_POINT* APoint) const {
        TBytes out(65);
        EC_POINT_point2oct(Group, APoint, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(),
                           nullptr);
        return out;
    }
    // Two lowercase digits per byte, high nibble first: 0x4A gives 4a.
    static std::string HexOf(const TBytes& ABytes) {
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (uint8_t b : ABytes) {
            out += digits[b >> 4];
            out += digits[b & 15];
        }
        return out;
    }
};

const TPointOps& PointOps() {
    static const TPointOps ops;
    return ops;
}

void BaseMulTessel(benchmark::State& s) {
    const TPointOps& o = PointOps();
    // Built once before the loop; each iteration times Multiply plus the 65-byte encoding.
    TFixedPointCombMultiplier comb;
    TBytes out;
    for (auto _ : s) {
        out = comb.Multiply(o.Params->G(), o.D)->GetEncoded(false);
        benchmark::DoNotOptimize(out);
    }
    BenchCheck(s, TPointOps::HexOf(out) == o.DG, "wrong d*G");
}
void BaseMulSecp(benchmark::State& s) {
    const TPointOps& o = PointOps();
    TBytes out;
    for (auto _ : s) {
        secp256k1_pubkey key;
        // If the first call fails, out stays empty and the check against DG fails.
        if (!secp256k1_ec_pubkey_create(o.Ctx, &key, o.DBytes)) break;
        out = o.Serialize(key);
        benchmark::DoNotOptimize(out);
    }
    BenchCheck(s, TPointOps::HexOf(out) == o.DG, "wrong d*G");
}
void BaseMulOpenSsl(benchmark::State& s) {
    const TPointOps& o = PointOps();
    BN_CTX* ctx = BN_CTX_new();
    EC_POINT* r = EC_POINT_new(o.Group);
    TBytes out;
    for (auto _ : s) {
        // Only the generator scalar is given, so this is d*G.
        EC_POINT_mul(o.Group, r, o.DBn, nullptr, nullptr, ctx);
        out = o.Serialize(r);
        benchmark::DoNotOptimize(out);
    }
    BenchCheck(s, TPointOps::HexOf(out) == o.DG, "wrong d*G");
    EC_POINT_free(r);
    BN_CTX_free(ctx);
}
void PointMulTessel(benchmark::State& s) {
    const TPointOps& o = PointOps();
    TBytes out;
    for (auto _ : s) {
        out = o.QPoint->Multiply(o.D)->GetEncoded(false);
        benchmark::DoNotOptimize(out);
    }
    BenchCheck(s, TPointOps::HexOf(out) == o.DQ, "wrong k*P");
}
void PointMulSecp(benchmark::State& s) {
    const TPointOps& o = PointOps();
    TBytes out;
    for (auto _ : s) {
        // A fresh copy each iteration, since tweak_mul overwrites its key with the product.
        secp256k1_pubkey key = o.QKey;
        if (!secp256k1_ec_pubkey_tweak_mul(o.Ctx, &key, o.DBytes)) break;
        out = o.Serialize(key);
        benchmark::DoNotOptimize(out);
    }
    BenchCheck(s, TPointOps::HexOf(out) == o.DQ, "wrong k*P");
}
void PointMulOpenSsl(benchmark::State& s) {
    const TPointOps& o = PointOps();
    BN_CTX* ctx = BN_CTX_new();
    EC_POINT* r = EC_POINT_new(o.Group);
    TBytes out;
    for (auto _ : s) {
        // No generator scalar; the point QEc times d.
        EC_POINT_mul(o.Group, r, nullptr, o.QEc, o.DBn, ctx);
        out = o.Serialize(r);
        benchmark::DoNotOptimize(out);
    }
    BenchCheck(s, TPointOps::HexOf(out) == o.DQ, "wrong k*P");
    EC_POINT_free(r);
    BN_CTX_free(ctx);
}
void SumTessel(benchmark::State& s) {
    const TPointOps& o = PointOps();
    TBytes out;
    for (auto _ : s) {
        // Part of each timed iteration, matching SumSecp's parse and SumOpenSsl's oct2point, so
        // all three pay for decoding.
        IECPoint q = o.Params->Curve()->DecodePoint(o.Q);
        out = TECAlgorithms::SumOfTwoMultiplies(o.Params->G(), o.A, q, o.B)->GetEncoded(false);
        benchmark::DoNotOptimize(out);
    }
    BenchCheck(s, TPointOps::HexOf(out) == o.Sum, "wrong a*G + b*Q");
}
void SumSecp(benchmark::State& s) {
    // libsecp256k1 has no public a*G + b*Q: a*G, b*Q and their sum.
    const TPointOps& o = PointOps();
    TBytes out;
    for (auto _ : s) {
        secp256k1_pubkey q, ag, sum;
        // Parse, a*G and b*Q in one condition: any failure stops the loop, and with no earlier
        // output the check fails.
        if (!secp256k1_ec_pubkey_parse(o.Ctx, &q, o.Q.data(), o.Q.size()) ||
            !secp256k1_ec_pubkey_create(o.Ctx, &ag, o.ABytes) ||
            !secp256k1_ec_pubkey_tweak_mul(o.Ctx, &q, o.BBytes)) {
            break;
        }
        const secp256k1_pubkey* ins[2] = {&ag, &q};
        if (!secp256k1_ec_pubkey_combine(o.Ctx, &sum, ins, 2)) break;
        out = o.Serialize(sum);
        benchmark::DoNotOptimize(out);
    }
    BenchCheck(s, TPointOps::HexOf(out) == o.Sum, "wrong a*G + b*Q");
}
void SumOpenSsl(benchmark::State& s) {
    const TPointOps& o = PointOps();
    BN_CTX* ctx = BN_CTX_new();
    EC_POINT* q = EC_POINT_new(o.Group);
    EC_POINT* r = EC_POINT_new(o.Group);
    TBytes out;
    for (auto _ : s) {
        EC_POINT_oct2point(o.Group, q, o.Q.data(), o.Q.size(), ctx);
        // Both scalars at once: ABn times G plus BBn times q.
        EC_POINT_mul(o.Group, r, o.ABn, q, o.BBn, ctx);
        out = o.Serialize(r);
        benchmark::DoNotOptimize(out);
    }
    BenchCheck(s, TPointOps::HexOf(out) == o.Sum, "wrong a*G + b*Q");
    EC_POINT_free(q);
    EC_POINT_free(r);
    BN_CTX_free(ctx);
}

// A name and a plain function, registered without arguments.
struct TEntry {
    const char* Name;
    void (*Fn)(benchmark::State&);
};

// Names are Operation/Implementation, which main rebuilds to look up times, so a renamed entry is
// no longer found by the ratio lines.
const TEntry kPointEntries[] = {
    {"BaseMultiply/Tessel", BaseMulTessel},       {"BaseMultiply/libsecp256k1", BaseMulSecp},
    {"BaseMultiply/OpenSSL", BaseMulOpenSsl},     {"PointMultiply/Tessel", PointMulTessel},
    {"PointMultiply/libsecp256k1", PointMulSecp}, {"PointMultiply/OpenSSL", PointMulOpenSsl},
    {"SumOfTwoMultiplies/Tessel", SumTessel},     {"SumOfTwoMultiplies/libsecp256k1", SumSecp},
    {"SumOfTwoMultiplies/OpenSSL", SumOpenSsl},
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
    // Returns without printing when our own time is not positive; each reference with a positive
    // time adds ours over its time, so 3.0 µs against 1.0 µs prints 3.00x, slower above 1.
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
    // Also computes the point inputs and their libsecp256k1 reference encodings, several point
    // multiplications, before registration.
    PointOps();
    // Field entries are registered first, so they run before the point entries.
    for (const auto& e : kFieldEntries) benchmark::RegisterBenchmark(e.Name, e.Fn);
    for (const auto& e : kPointEntries) benchmark::RegisterBenchmark(e.Name, e.Fn);
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    const int failures = RunBenchmarksCounted(&reporter);

    std::printf("\nRatios (Tessel time / reference time):\n");
    // One line per operation with Tessel over GMP and over BN.
    for (const char* op : {"FieldMultiply", "FieldSquare", "FieldInvert", "ScalarInvert"}) {
        const std::string o = op;
        PrintRatio(reporter, o + "/Tessel", {o + "/GMP", o + "/BN"});
    }
    // GMP and BN have one inverse each, so both Tessel variants are compared with the same
    // reference times.
    PrintRatio(reporter, "FieldInvertVar/Tessel", {"FieldInvert/GMP", "FieldInvert/BN"});
    PrintRatio(reporter, "ScalarInvertVar/Tessel", {"ScalarInvert/GMP", "ScalarInvert/BN"});
    // Point lines compare with libsecp256k1 and OpenSSL instead.
    for (const char* op : {"BaseMultiply", "PointMultiply", "SumOfTwoMultiplies"}) {
        const std::string o = op;
        PrintRatio(reporter, o + "/Tessel", {o + "/libsecp256k1", o + "/OpenSSL"});
    }
    std::printf(
        "Target: FieldMultiply/Tessel at most 3x the faster of FieldMultiply/GMP and "
        "FieldMultiply/BN.\n");
    std::printf(
        "Target: BaseMultiply/Tessel and SumOfTwoMultiplies/Tessel at most 4x their "
        "libsecp256k1 times.\n");
    benchmark::Shutdown();
    return BenchExitCode(failures);
}
