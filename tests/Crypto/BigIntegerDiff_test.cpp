// Big integers against GMP and OpenSSL's BN: random and edge operands up to
// 2048 bits for every operation and every text radix.

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "BigIntegerTestSupport.h"
#include "Crypto/Tessel/Tessel.BigInteger.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"

namespace {

// Operand source: edge values first, then random values of random sizes,
// half of them with long runs of ones and zeros (carry and borrow chains).
class TOperands {
public:
    // Seeds a GMP Mersenne Twister state from ASeed, so each test draws the same operands on every
    // run, then builds Edges: first a default TMpz (taken as 0, as the setbit calls below also
    // assume), then 2^k - 1, 2^k and 2^k + 1 and their negations for each k, then 1. That gives
    // 122 values; 1 appears twice, as 2^1 - 1 and as the last entry.
    explicit TOperands(unsigned long ASeed) {
        gmp_randinit_mt(FState);
        gmp_randseed_ui(FState, ASeed);
        const int ks[] = {1,   2,   7,   8,   31,  32,  33,   63,   64,   65,
                          127, 128, 129, 255, 256, 257, 1023, 1024, 2047, 2048};
        Edges.push_back(TMpz());
        for (int k : ks) {
            TMpz p;
            mpz_setbit(p.v, k);
            // For k = 8 this pushes 255, -255, 256, -256, 257, -257 in that order. Each value is
            // negated in place right after it is pushed.
            for (int d = -1; d <= 1; ++d) {
                TMpz v;
                if (d < 0) mpz_sub_ui(v.v, p.v, 1);
                if (d == 0) mpz_set(v.v, p.v);
                if (d > 0) mpz_add_ui(v.v, p.v, 1);
                Edges.push_back(v);
                mpz_neg(v.v, v.v);
                Edges.push_back(v);
            }
        }
        TMpz one;
        mpz_set_ui(one.v, 1);
        Edges.push_back(one);
    }
    ~TOperands() { gmp_randclear(FState); }

    // Uniform in [0, AN). AN must be above zero, since gmp_urandomm_ui reduces modulo it.
    unsigned long Below(unsigned long AN) { return gmp_urandomm_ui(FState, AN); }

    // A random value of up to AMaxBits bits, random sign unless ANonNegative.
    TMpz Random(unsigned long AMaxBits, bool ANonNegative = false) {
        TMpz r;
        // The width itself is drawn from 0 to AMaxBits inclusive, so a 0-bit draw yields 0 and
        // small values turn up often.
        const unsigned long bits = Below(AMaxBits + 1);
        // mpz_rrandomb gives long runs of ones and zeros, which drive carry and borrow chains.
        // mpz_urandomb gives uniformly random bits.
        if (Below(2) == 0) {
            mpz_rrandomb(r.v, FState, bits);
        } else {
            mpz_urandomb(r.v, FState, bits);
        }
        // A separate draw picks the sign. Negating zero leaves zero.
        if (!ANonNegative && Below(2) == 0) mpz_neg(r.v, r.v);
        return r;
    }

    // Edge values, then ACount random ones.
    std::vector<TMpz> Values(int ACount, unsigned long AMaxBits) {
        // Edges come first, so every test sees them at fixed indices. The random values follow and
        // consume the shared state, so changing ACount shifts every later draw of the same
        // TOperands, including the Below calls that step the loops.
        std::vector<TMpz> v = Edges;
        for (int i = 0; i < ACount; ++i) v.push_back(Random(AMaxBits));
        return v;
    }

    std::vector<TMpz> Edges;
    gmp_randstate_t FState;
};

// With a null buffer, mpz_get_str allocates through GMP's allocator. The text must go back through
// GMP's free function, which takes the block size, strlen + 1. Digits above 9 come out lowercase,
// and negatives carry a leading '-'.
std::string MpzText(const TMpz& AX, int ARadix) {
    std::string s = AX.Hex();
    char* t = mpz_get_str(nullptr, ARadix, AX.v);
    s = t;
    void (*freefunc)(void*, size_t);
    mp_get_memory_functions(nullptr, nullptr, &freefunc);
    freefunc(t, s.size() + 1);
    return s;
}

// Minimal big-endian two's complement bytes of AX, computed with GMP.
TBytes RefTwosComplement(const TMpz& AX) {
    // A negative x needs as many bits as ~x = -x - 1, and one byte more than bitLength / 8 leaves
    // room for the sign bit. For 128: 8 bits, 2 bytes, 00 80. For -128: ~x = 127, 7 bits, 1 byte.
    // For 0 and -1: 0 bits, 1 byte.
    TMpz notX;
    mpz_com(notX.v, AX.v);  // -x - 1
    const TMpz& base = mpz_sgn(AX.v) >= 0 ? AX : notX;
    const size_t bitLength = mpz_sgn(base.v) == 0 ? 0 : mpz_sizeinbase(base.v, 2);
    const size_t nBytes = bitLength / 8 + 1;
    TMpz v;
    if (mpz_sgn(AX.v) < 0) {
        // For negatives the bytes are those of 2^(8 nBytes) + x. For -128 that is 256 - 128 =
        // 0x80, and for -1 it is 0xFF.
        mpz_setbit(v.v, 8 * nBytes);
        mpz_add(v.v, v.v, AX.v);
    } else {
        mpz_set(v.v, AX.v);
    }
    TBytes out(nBytes, 0);
    size_t count = 0;
    // mpz_export writes only the significant bytes, none for zero, so they are copied
    // right-aligned and the leading zero byte stays. 128 exports one byte, 0x80, into out[1], and
    // out[0] stays 00.
    TBytes tmp(nBytes + 1);
    mpz_export(tmp.data(), &count, 1, 1, 1, 0, v.v);
    std::copy(tmp.begin(), tmp.begin() + count, out.end() - count);
    return out;
}

// Converts through OpenSSL's decimal text (an independent route).
BIGNUM* ToBN(const TMpz& AX) {
    // The caller owns the returned BIGNUM and frees it with BN_free. BN_dec2bn reads the leading
    // '-' of a negative value.
    BIGNUM* bn = nullptr;
    BN_dec2bn(&bn, MpzText(AX, 10).c_str());
    return bn;
}

TMpz FromBN(const BIGNUM* ABn) {
    // BN_bn2dec allocates the text, which is released with OPENSSL_free once GMP has parsed it
    // back in base 10.
    char* s = BN_bn2dec(ABn);
    TMpz r;
    mpz_set_str(r.v, s, 10);
    OPENSSL_free(s);
    return r;
}

}  // namespace

TEST(BigIntegerDiff, AddSubtractMultiplyCompare) {
    TOperands ops(1);
    const auto values = ops.Values(150, 2048);
    for (size_t i = 0; i < values.size(); ++i) {
        // j advances by a random step of 1 to 4, so about two pairs in five are tried per row.
        // Each row still includes j = 0, which is the zero edge.
        for (size_t j = 0; j < values.size(); j += 1 + ops.Below(4)) {
            const TMpz &a = values[i], &b = values[j];
            const TBigInteger x = FromMpz(a), y = FromMpz(b);
            TMpz r;
            mpz_add(r.v, a.v, b.v);
            ASSERT_TRUE(SameValue(x.Add(y), r)) << a.Hex() << " + " << b.Hex();
            mpz_sub(r.v, a.v, b.v);
            ASSERT_TRUE(SameValue(x.Subtract(y), r)) << a.Hex() << " - " << b.Hex();
            mpz_mul(r.v, a.v, b.v);
            ASSERT_TRUE(SameValue(x.Multiply(y), r)) << a.Hex() << " * " << b.Hex();
            const int cmp = mpz_cmp(a.v, b.v);
            // mpz_cmp guarantees only the sign of its result, so it is folded to -1, 0 or 1 before
            // comparing with CompareTo.
            ASSERT_EQ((cmp > 0) - (cmp < 0), x.CompareTo(y));
            ASSERT_EQ(cmp == 0, x.Equals(y));
        }
        TMpz sq;
        // The square is checked through both Square and Multiply(x, x), so both the dedicated path
        // and the general product path must agree with GMP.
        mpz_mul(sq.v, values[i].v, values[i].v);
        const TBigInteger x = FromMpz(values[i]);
        ASSERT_TRUE(SameValue(x.Square(), sq));
        ASSERT_TRUE(SameValue(x.Multiply(x), sq));
        TMpz inc;
        mpz_add_ui(inc.v, values[i].v, 1);
        ASSERT_TRUE(SameValue(x.Inc(), inc));
        TMpz neg;
        mpz_neg(neg.v, values[i].v);
        ASSERT_TRUE(SameValue(x.Negate(), neg));
        mpz_abs(neg.v, values[i].v);
        ASSERT_TRUE(SameValue(x.Abs(), neg));
    }
}

TEST(BigIntegerDiff, DivisionTruncates) {
    TOperands ops(2);
    const auto values = ops.Values(200, 2048);
    for (size_t i = 0; i < values.size(); ++i) {
        for (size_t j = 0; j < values.size(); j += 1 + ops.Below(4)) {
            const TMpz &a = values[i], &b = values[j];
            // Zero divisors are skipped. The remaining pairs include every sign combination, edges
            // included.
            if (mpz_sgn(b.v) == 0) continue;
            const TBigInteger x = FromMpz(a), y = FromMpz(b);
            TMpz q, r;
            // mpz_tdiv_qr truncates toward zero, and the remainder takes the dividend's sign: -7 /
            // 2 gives q = -3, r = -1.
            mpz_tdiv_qr(q.v, r.v, a.v, b.v);
            ASSERT_TRUE(SameValue(x.Divide(y), q)) << a.Hex() << " / " << b.Hex();
            ASSERT_TRUE(SameValue(x.Remainder(y), r)) << a.Hex() << " % " << b.Hex();
            const auto qr = x.DivideAndRemainder(y);
            ASSERT_TRUE(SameValue(qr[0], q));
            ASSERT_TRUE(SameValue(qr[1], r));
            TMpz m, absB;
            mpz_abs(absB.v, b.v);
            // mpz_mod is never negative, so -7 mod |2| is expected to be 1, not -1.
            mpz_mod(m.v, a.v, absB.v);
            ASSERT_TRUE(SameValue(x.Mod(y.Abs()), m)) << a.Hex() << " mod " << b.Hex();
        }
    }
}

// Dividends built as q * d + r with divisors whose top limbs sit at the edges
// of the trial-quotient estimate.
TEST(BigIntegerDiff, DivisionTrialQuotientEdges) {
    TOperands ops(3);
    for (int i = 0; i < 3000; ++i) {
        // The divisor gets 2 to 7 64-bit limbs. Each limb is zero, all ones, only the top bit, all
        // but the top bit, or random.
        const int limbs = 2 + (int)ops.Below(6);
        TMpz d;
        for (int k = 0; k < limbs; ++k) {
            mpz_mul_2exp(d.v, d.v, 64);
            const unsigned long pick = ops.Below(5);
            uint64_t w = pick == 0   ? 0
                         : pick == 1 ? ~0ull
                         : pick == 2 ? 0x8000000000000000ull
                         : pick == 3
                             ? 0x7FFFFFFFFFFFFFFFull
                             : ((uint64_t)ops.Below(1ul << 31) << 33) ^ ops.Below(1ul << 31);
            // A zero top limb would shorten the divisor, so it becomes 1. The divisor then has
            // exactly `limbs` limbs, the smallest top limb that the quotient estimate must handle.
            if (k == 0 && w == 0) w = 1;
            TMpz wm;
            // One native-endian 64-bit word is imported as its numeric value. After the shift by
            // 64 it is added as the next lower limb.
            mpz_import(wm.v, 1, 1, sizeof(w), 0, 0, &w);
            mpz_add(d.v, d.v, wm.v);
        }
        // The dividend is built from a known quotient and remainder, r reduced below d, so both
        // results are exact. For example, q = 3, d = 5, r = 2 gives a = 17.
        const TMpz q = ops.Random(64 * (1 + ops.Below(6)), true);
        TMpz r = ops.Random(mpz_sizeinbase(d.v, 2), true);
        mpz_mod(r.v, r.v, d.v);
        TMpz a;
        mpz_mul(a.v, q.v, d.v);
        mpz_add(a.v, a.v, r.v);
        const auto qr = FromMpz(a).DivideAndRemainder(FromMpz(d));
        ASSERT_TRUE(SameValue(qr[0], q)) << a.Hex() << " / " << d.Hex();
        ASSERT_TRUE(SameValue(qr[1], r)) << a.Hex() << " % " << d.Hex();
        ASSERT_TRUE(SameValue(FromMpz(a).Remainder(FromMpz(d)), r));
    }
}

TEST(BigIntegerDiff, BitwiseAndBitQueries) {
    TOperands ops(4);
    const auto values = ops.Values(100, 2048);
    for (size_t i = 0; i < values.size(); ++i) {
        const TMpz& a = values[i];
        const TBigInteger x = FromMpz(a);
        for (size_t j = 0; j < values.size(); j += 1 + ops.Below(6)) {
            const TMpz& b = values[j];
            const TBigInteger y = FromMpz(b);
            TMpz r, nb;
            // GMP's and, ior, xor and com act as on infinite two's complement, the semantics the
            // library is held to here. AndNot is modelled as a & ~b.
            mpz_and(r.v, a.v, b.v);
            ASSERT_TRUE(SameValue(x.And(y), r)) << a.Hex() << " and " << b.Hex();
            mpz_ior(r.v, a.v, b.v);
            ASSERT_TRUE(SameValue(x.Or(y), r)) << a.Hex() << " or " << b.Hex();
            mpz_xor(r.v, a.v, b.v);
            ASSERT_TRUE(SameValue(x.Xor(y), r)) << a.Hex() << " xor " << b.Hex();
            mpz_com(nb.v, b.v);
            mpz_and(r.v, a.v, nb.v);
            ASSERT_TRUE(SameValue(x.AndNot(y), r)) << a.Hex() << " andnot " << b.Hex();
        }
        TMpz r;
        mpz_com(r.v, a.v);
        ASSERT_TRUE(SameValue(x.Not(), r));
        // Bit length and bit count of a negative value are measured on ~a: -8 gives ~a = 7, so
        // both are 3. mpz_popcount of a negative value would not give this, which is why
        // lengthBase is used.
        const TMpz& lengthBase = mpz_sgn(a.v) >= 0 ? a : r;
        const int bitLength = mpz_sgn(lengthBase.v) == 0 ? 0 : (int)mpz_sizeinbase(lengthBase.v, 2);
        ASSERT_EQ(bitLength, x.GetBitLength()) << a.Hex();
        ASSERT_EQ((int)mpz_popcount(lengthBase.v), x.GetBitCount()) << a.Hex();
        // mpz_scan1 on zero finds no set bit, so the expected lowest set bit for 0 is written as
        // -1 directly.
        ASSERT_EQ(mpz_sgn(a.v) == 0 ? -1 : (int)mpz_scan1(a.v, 0), x.GetLowestSetBit());
        ASSERT_EQ(mpz_even_p(a.v) != 0, x.IsEven());
        // The bit indices cross 32- and 64-bit word edges. A random index lies below 1100, and
        // 2100 lies past every 2048-bit operand.
        for (int n : {0, 1, 31, 32, 63, 64, 65, 100, (int)ops.Below(1100), 2100}) {
            ASSERT_EQ(mpz_tstbit(a.v, n) != 0, x.TestBit(n)) << a.Hex() << " bit " << n;
            TMpz s(a);
            mpz_setbit(s.v, n);
            ASSERT_TRUE(SameValue(x.SetBit(n), s)) << a.Hex() << " setbit " << n;
            mpz_set(s.v, a.v);
            mpz_clrbit(s.v, n);
            ASSERT_TRUE(SameValue(x.ClearBit(n), s)) << a.Hex() << " clearbit " << n;
            mpz_set(s.v, a.v);
            mpz_combit(s.v, n);
            ASSERT_TRUE(SameValue(x.FlipBit(n), s)) << a.Hex() << " flipbit " << n;
            mpz_mul_2exp(s.v, a.v, n);
            ASSERT_TRUE(SameValue(x.ShiftLeft(n), s)) << a.Hex() << " shl " << n;
            // A right shift by -n must equal a left shift by n.
            ASSERT_TRUE(SameValue(x.ShiftRight(-n), s));
            // For non-negative a, the model is floor division. For negative a it truncates toward
            // zero until n reaches the bit length, then gives -1. Thus -5 >> 1 is -2 and -5 >> 3
            // is -1, since -5 has bit length 3.
            if (mpz_sgn(a.v) >= 0) {
                mpz_fdiv_q_2exp(s.v, a.v, n);
            } else if (n >= bitLength) {
                mpz_set_si(s.v, -1);
            } else {
                mpz_tdiv_q_2exp(s.v, a.v, n);
            }
            ASSERT_TRUE(SameValue(x.ShiftRight(n), s)) << a.Hex() << " shr " << n;
        }
    }
}

TEST(BigIntegerDiff, TextEveryRadix) {
    TOperands ops(5);
    const auto values = ops.Values(300, 2048);
    for (const TMpz& a : values) {
        const TBigInteger x = FromMpz(a);
        for (int radix : {2, 8, 10, 16}) {
            std::string expected = MpzText(a, radix);
            if (radix == 16) {
                // The leading 32-bit word is written with at least two digits.
                const size_t digits = expected.size() - (expected[0] == '-' ? 1 : 0);
                // When the digit count leaves a single digit in the top 32-bit word, a 0 goes
                // after any sign: 0x123456789, 9 digits, is expected as "0123456789". Zero stays
                // "0".
                if (mpz_sgn(a.v) != 0 && digits % 8 == 1) {
                    expected.insert(expected[0] == '-' ? 1 : 0, "0");
                }
            }
            ASSERT_EQ(expected, x.ToString(radix)) << a.Hex();
            // GMP's own text must parse back for every radix. The next check adds uppercase digits
            // and three zeros after the sign.
            ASSERT_TRUE(SameValue(TBigInteger(MpzText(a, radix), radix), a));
            std::string upper = MpzText(a, radix);
            std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
            upper.insert(upper[0] == '-' ? 1 : 0, "000");  // leading zeros are skipped
            ASSERT_TRUE(SameValue(TBigInteger(upper, radix), a)) << upper;
        }
        BIGNUM* bn = ToBN(a);
        char* dec = BN_bn2dec(bn);  // OpenSSL's decimal text agrees too
        // For decimal, OpenSSL's text is compared with ToString() called without a radix.
        EXPECT_EQ(std::string(dec), x.ToString());
        OPENSSL_free(dec);
        BN_free(bn);
    }
}

TEST(BigIntegerDiff, BytesBothForms) {
    TOperands ops(6);
    const auto values = ops.Values(300, 2048);
    for (const TMpz& a : values) {
        const TBigInteger x = FromMpz(a);
        const TBytes expected = RefTwosComplement(a);
        ASSERT_EQ(expected, x.ToByteArray()) << a.Hex();
        ASSERT_TRUE(TBigInteger(x.ToByteArray()).Equals(x)) << a.Hex();
        TBytes padded = expected;
        // One extra sign byte, FF for negatives and 00 otherwise, must not change the parsed
        // value.
        padded.insert(padded.begin(), mpz_sgn(a.v) < 0 ? 0xFF : 0x00);
        ASSERT_TRUE(TBigInteger(padded).Equals(x)) << a.Hex();
        if (mpz_sgn(a.v) >= 0) {
            BIGNUM* bn = ToBN(a);
            // For zero BN_num_bytes is 0, so the unsigned form of 0 is expected to be empty. The
            // sign-magnitude constructor with sign 1 must rebuild the value from these bytes.
            TBytes bnBytes(BN_num_bytes(bn));
            BN_bn2bin(bn, bnBytes.data());
            BN_free(bn);
            ASSERT_EQ(bnBytes, x.ToByteArrayUnsigned()) << a.Hex();
            ASSERT_TRUE(TBigInteger(1, bnBytes).Equals(x));
        } else {
            // For negatives the unsigned form is expected to equal the two's complement bytes, so
            // -1 gives FF.
            ASSERT_EQ(expected, x.ToByteArrayUnsigned());
        }
    }
}

TEST(BigIntegerDiff, ModInverseAgainstGmpAndBN) {
    TOperands ops(7);
    BN_CTX* ctx = BN_CTX_new();
    for (int i = 0; i < 1500; ++i) {
        // Four kinds of modulus: a power of two up to 2^599, an odd value, an even value, or up to
        // 2048 bits of either parity. A zero draw becomes 2. Modulus 1 can still arise, from 2^0
        // or an odd draw of 0 set to 1.
        const unsigned long kind = ops.Below(4);
        TMpz m;
        if (kind == 0) {  // power of two
            mpz_setbit(m.v, ops.Below(600));
        } else {
            m = ops.Random(kind == 3 ? 2048 : 300, true);
            if (kind == 1) mpz_setbit(m.v, 0);  // odd
            if (kind == 2) mpz_clrbit(m.v, 0);  // even
            if (mpz_sgn(m.v) == 0) mpz_set_ui(m.v, 2);
        }
        // The operand has random sign and up to 64 more bits than the modulus, so reduction of
        // negative and larger inputs is covered.
        const TMpz a = ops.Random(mpz_sizeinbase(m.v, 2) + 64);
        TMpz expected;
        // Modulus 1 counts as always invertible with inverse 0, whatever mpz_invert reports.
        const bool exists = mpz_invert(expected.v, a.v, m.v) != 0 || mpz_cmp_ui(m.v, 1) == 0;
        if (mpz_cmp_ui(m.v, 1) == 0) mpz_set_ui(expected.v, 0);
        const TBigInteger x = FromMpz(a), mod = FromMpz(m);
        if (exists) {
            const TBigInteger inv = x.ModInverse(mod);
            ASSERT_TRUE(SameValue(inv, expected)) << a.Hex() << " inv mod " << m.Hex();
            if (mpz_cmp_ui(m.v, 1) > 0) {
                BIGNUM *ba = ToBN(a), *bm = ToBN(m), *r = BN_new(), *an = BN_new();
                // BN_nnmod first brings a into [0, m) before OpenSSL inverts it. This cross-check
                // runs only for moduli above 1.
                BN_nnmod(an, ba, bm, ctx);
                ASSERT_NE(nullptr, BN_mod_inverse(r, an, bm, ctx));
                ASSERT_TRUE(SameValue(inv, FromBN(r)));
                BN_free(ba), BN_free(bm), BN_free(r), BN_free(an);
            }
        } else {
            // Every non-invertible pair must throw the arithmetic exception rather than return a
            // value.
            ASSERT_THROW((void)x.ModInverse(mod), EArithmeticTesselException)
                << a.Hex() << " mod " << m.Hex();
        }
    }
    BN_CTX_free(ctx);
}

TEST(BigIntegerDiff, ModPowAgainstGmp) {
    TOperands ops(8);
    BN_CTX* ctx = BN_CTX_new();
    for (int i = 0; i < 400; ++i) {
        // The first 8 rounds use 2048-bit moduli and exponents. Later rounds use up to 300 bits,
        // or up to 1100 bits every fourth round.
        const unsigned long mBits = i < 8 ? 2048 : 1 + ops.Below(i % 4 == 0 ? 1100 : 300);
        TMpz m = ops.Random(mBits, true);
        // A zero modulus becomes 1. Every third round forces it odd, and rounds with i % 7 == 1
        // replace it by 2^k, which can be 1.
        if (mpz_sgn(m.v) == 0) mpz_set_ui(m.v, 1);
        if (i % 3 == 0) mpz_setbit(m.v, 0);
        if (i % 7 == 1) {  // a power of two
            mpz_set_ui(m.v, 0);
            mpz_setbit(m.v, ops.Below(mBits));
        }
        const TMpz b = ops.Random(mBits + 10);
        TMpz e = ops.Random(i < 8 ? 2048 : 1 + ops.Below(700));
        const TBigInteger x = FromMpz(b), ex = FromMpz(e), mod = FromMpz(m);
        TMpz expected;
        bool exists = true;
        // A negative exponent needs the base's inverse, which mpz_powm takes as well. Without one,
        // ModPow must throw.
        if (mpz_sgn(e.v) < 0) {
            TMpz inv;
            exists = mpz_invert(inv.v, b.v, m.v) != 0 || mpz_cmp_ui(m.v, 1) == 0;
        }
        if (!exists) {
            ASSERT_THROW((void)x.ModPow(ex, mod), EArithmeticTesselException)
                << b.Hex() << "^" << e.Hex() << " mod " << m.Hex();
            continue;
        }
        mpz_powm(expected.v, b.v, e.v, m.v);
        const TBigInteger r = x.ModPow(ex, mod);
        ASSERT_TRUE(SameValue(r, expected)) << b.Hex() << "^" << e.Hex() << " mod " << m.Hex();
        if (mpz_sgn(e.v) > 0 && i % 5 == 0) {
            BIGNUM *bb = ToBN(b), *be = ToBN(e), *bm = ToBN(m), *br = BN_new(), *bn = BN_new();
            // The base is reduced into [0, m) before BN_mod_exp. OpenSSL is consulted only for
            // positive exponents, every fifth round.
            BN_nnmod(bn, bb, bm, ctx);
            BN_mod_exp(br, bn, be, bm, ctx);
            ASSERT_TRUE(SameValue(r, FromBN(br)));
            BN_free(bb), BN_free(be), BN_free(bm), BN_free(br), BN_free(bn);
        }
    }
    BN_CTX_free(ctx);
}

TEST(BigIntegerDiff, GcdJacobiPow) {
    TOperands ops(9);
    for (int i = 0; i < 1000; ++i) {
        const unsigned long bits = i % 10 == 0 ? 2048 : 600;
        const TMpz a = ops.Random(bits);
        TMpz b = ops.Random(bits, true);
        TMpz g;
        // a has random sign and b is non-negative. mpz_gcd's result is non-negative and is 0 only
        // when both are 0.
        mpz_gcd(g.v, a.v, b.v);
        ASSERT_TRUE(SameValue(FromMpz(a).Gcd(FromMpz(b)), g)) << a.Hex() << " " << b.Hex();
        // The Jacobi symbol needs an odd denominator, so b's low bit is set, and the numerator is
        // |a|.
        mpz_setbit(b.v, 0);
        TMpz absA;
        mpz_abs(absA.v, a.v);
        ASSERT_EQ(mpz_jacobi(absA.v, b.v), TBigInteger::Jacobi(FromMpz(absA), FromMpz(b)))
            << absA.Hex() << " / " << b.Hex();
        const unsigned long e = ops.Below(40);
        const TMpz base = ops.Random(100);
        TMpz p;
        // The exponent runs from 0 to 39, and e = 0 expects 1 even for base 0.
        mpz_pow_ui(p.v, base.v, e);
        ASSERT_TRUE(SameValue(FromMpz(base).Pow((int32_t)e), p));
    }
}

TEST(BigIntegerDiff, PrimalityAgainstGmp) {
    TOperands ops(10);
    for (int i = 0; i < 400; ++i) {
        // Values have up to 512 bits every tenth round and up to 80 otherwise, and 0 and 1 can
        // occur.
        TMpz n = ops.Random(i % 10 == 0 ? 512 : 80, true);
        if (i % 3 == 0) {
            mpz_nextprime(n.v, n.v);  // a prime, or a product of two primes
            // In rounds divisible by 6, the prime is multiplied by a second prime of up to about
            // 40 bits, giving a composite with no small factor.
            if (i % 2 == 0) {
                TMpz q = ops.Random(40, true);
                mpz_nextprime(q.v, q.v);
                mpz_mul(n.v, n.v, q.v);
            }
        }
        const bool expected = mpz_probab_prime_p(n.v, 40) != 0;
        // GMP's answer with 40 repetitions must equal IsProbablePrime(100) for every value, prime
        // or composite.
        ASSERT_EQ(expected, FromMpz(n).IsProbablePrime(100)) << n.Hex();
        if (i % 4 == 0 && mpz_sizeinbase(n.v, 2) <= 128) {
            TMpz next;
            mpz_nextprime(next.v, n.v);
            ASSERT_TRUE(SameValue(FromMpz(n).NextProbablePrime(), next)) << n.Hex();
        }
    }
}

// Hash, low word, ValueOf, Min and Max, Clone and the sub-range byte forms,
// against models computed with GMP.
TEST(BigIntegerDiff, QueriesAndSubRanges) {
    TOperands ops(11);
    const auto values = ops.Values(300, 2048);
    for (size_t i = 0; i < values.size(); ++i) {
        const TMpz& a = values[i];
        const TBigInteger x = FromMpz(a);
        // Hash over the 32-bit words of the magnitude, most significant first.
        TMpz mag, top;
        mpz_abs(mag.v, a.v);
        const size_t bits = mpz_sgn(a.v) == 0 ? 0 : mpz_sizeinbase(mag.v, 2);
        const uint32_t words = (uint32_t)((bits + 31) / 32);
        uint32_t h = words;
        if (words > 0) {
            mpz_tdiv_q_2exp(top.v, mag.v, 32 * (words - 1));
            h ^= (uint32_t)mpz_get_ui(top.v);
        }
        const uint32_t low = (uint32_t)(mpz_get_ui(mag.v) & 0xFFFFFFFFu);
        if (words > 1) h ^= low;
        if (mpz_sgn(a.v) < 0) h = ~h;
        ASSERT_EQ((int32_t)h, x.GetHashCode()) << a.Hex();
        ASSERT_EQ((int32_t)(mpz_sgn(a.v) < 0 ? 0u - low : low), x.GetInt32Value()) << a.Hex();
        const TBigInteger c = x.Clone();
        ASSERT_TRUE(c.Equals(x));
        ASSERT_EQ(x.GetHashCode(), c.GetHashCode());
        if (mpz_fits_slong_p(a.v)) {
            const TBigInteger v = TBigInteger::ValueOf(mpz_get_si(a.v));
            ASSERT_TRUE(v.Equals(x)) << a.Hex();
            ASSERT_EQ(x.GetHashCode(), v.GetHashCode());
        }
        const TMpz& b = values[(i * 7 + 3) % values.size()];
        const TBigInteger y = FromMpz(b);
        const int cmp = mpz_cmp(a.v, b.v);
        ASSERT_TRUE(SameValue(x.Max(y), cmp > 0 ? a : b));
        ASSERT_TRUE(SameValue(x.Min(y), cmp < 0 ? a : b));
        // The byte forms inside a larger array, with junk on both sides.
        const TBytes twos = RefTwosComplement(a);
        const TBytes magnitude = x.Abs().ToByteArrayUnsigned();
        for (const TBytes* form : {&twos, &magnitude}) {
            const int32_t before = (int32_t)ops.Below(4), after = (int32_t)ops.Below(4);
            TBytes buf(before, 0xA5);
            buf.insert(buf.end(), form->begin(), form->end());
            buf.insert(buf.end(), after, 0x5A);
            const int32_t len = (int32_t)form->size();
            if (form == &twos) {
                ASSERT_TRUE(TBigInteger(buf, before, len).Equals(x)) << a.Hex();
            } else {
                ASSERT_TRUE(TBigInteger(mpz_sgn(a.v), buf, before, len).Equals(x)) << a.Hex();
            }
        }
    }
}

namespace {

// The Miller-Rabin test as a model on GMP: witnesses drawn as Montgomery
// residues modulo R = 2^(32 w) from the same random stream.
bool ModelRabinMiller(const TMpz& AN, int32_t ACertainty, bool ARandomlySelected,
                      TTestRandom& ARandom) {
    const int32_t bits = (int32_t)mpz_sizeinbase(AN.v, 2);
    // Rounds are (certainty + 1) / 2 rounded down: 1 gives 1, 4 gives 2, 20 gives 10, 100 gives
    // 50. For randomly selected values the bit-length limit applies. At 300 bits and certainty 20
    // that is min(16, 10) = 10; at certainty 100 it is 50 - 50 + 16 = 16.
    int32_t iterations = ((ACertainty - 1) >> 1) + 1;
    if (ARandomlySelected) {
        const int32_t limit = bits >= 1024 ? 4 : bits >= 512 ? 8 : bits >= 256 ? 16 : 50;
        iterations = ACertainty < 100 ? std::min(limit, iterations) : iterations - 50 + limit;
    }
    TMpz nm1, d, rModN, minusRModN, rInverse, a, base, y;
    mpz_sub_ui(nm1.v, AN.v, 1);
    // n - 1 = 2^s * d with d odd.
    const unsigned long s = mpz_scan1(nm1.v, 0);
    mpz_tdiv_q_2exp(d.v, nm1.v, s);
    // R = 2^(32 w) for w 32-bit words of n: an 80-bit n has w = 3, so R = 2^96. n is odd, so R has
    // an inverse modulo n.
    mpz_setbit(rModN.v, 32 * ((bits + 31) / 32));
    mpz_mod(rModN.v, rModN.v, AN.v);
    mpz_sub(minusRModN.v, AN.v, rModN.v);
    mpz_invert(rInverse.v, rModN.v, AN.v);
    const int32_t nBytes = (bits + 7) / 8;
    for (int32_t i = 0; i < iterations; ++i) {
        // A draw of nBytes bytes has its top byte masked to the bit length: 13 bits keeps 255 >> 3
        // = 31. Zero, values at or above n, and R or -R mod n, the residues of 1 and n - 1, are
        // redrawn. Each redraw is one more NextBytes call.
        do {
            TBytes b(nBytes);
            ARandom.NextBytes(b);
            b[0] &= (uint8_t)(255u >> (8 * nBytes - bits));
            mpz_import(a.v, b.size(), 1, 1, 1, 0, b.data());
        } while (mpz_sgn(a.v) == 0 || mpz_cmp(a.v, AN.v) >= 0 || mpz_cmp(a.v, rModN.v) == 0 ||
                 mpz_cmp(a.v, minusRModN.v) == 0);
        // Multiplying by R^-1 mod n turns the Montgomery residue into the plain witness.
        mpz_mul(base.v, a.v, rInverse.v);
        mpz_mod(base.v, base.v, AN.v);
        mpz_powm(y.v, base.v, d.v, AN.v);
        // y = base^d is 1 or n - 1: this witness passes.
        if (mpz_cmp_ui(y.v, 1) == 0 || mpz_cmp(y.v, nm1.v) == 0) continue;
        bool passed = false;
        // Up to s - 1 squarings. Reaching 1 before n - 1, or never reaching n - 1, proves n
        // composite.
        for (unsigned long j = 1; j < s && !passed; ++j) {
            mpz_powm_ui(y.v, y.v, 2, AN.v);
            if (mpz_cmp_ui(y.v, 1) == 0) return false;
            passed = mpz_cmp(y.v, nm1.v) == 0;
        }
        if (!passed) return false;
    }
    return true;
}

}  // namespace

// Answers and draw counts of RabinMillerTest against the model, on every odd
// value from 5 to 4999 (small composites have many strong liars) and on
// larger primes, products of two primes and prime squares up to 1100 bits.
TEST(BigIntegerDiff, RabinMillerAgainstModel) {
    TOperands ops(12);
    std::vector<TMpz> ns;
    for (unsigned long v = 5; v < 5000; v += 2) {
        TMpz n;
        mpz_set_ui(n.v, v);
        ns.push_back(n);
    }
    for (int i = 0; i < 60; ++i) {
        // Setting bit 20 makes each prime at least 2^20, so odd. Every sixth value starts from up
        // to 550 bits.
        TMpz p = ops.Random(i % 6 == 0 ? 550 : 60 + ops.Below(240), true);
        mpz_setbit(p.v, 20);  // odd primes only
        mpz_nextprime(p.v, p.v);
        // A third of these values become prime squares, and another third become products with a
        // second prime of at least 3.
        if (i % 3 == 1) {
            mpz_mul(p.v, p.v, p.v);
        } else if (i % 3 == 2) {
            TMpz q = ops.Random(40, true);
            mpz_setbit(q.v, 1);
            mpz_nextprime(q.v, q.v);
            mpz_mul(p.v, p.v, q.v);
        }
        ns.push_back(p);
    }
    struct Mode {
        int32_t certainty;
        bool randomlySelected;
    } modes[] = {{1, false}, {4, false}, {20, true}, {100, true}};
    for (size_t i = 0; i < ns.size(); ++i) {
        const TBigInteger n = FromMpz(ns[i]);
        for (const auto& m : modes) {
            // Certainty 100 is tried only from 200 bits up.
            if (m.certainty == 100 && mpz_sizeinbase(ns[i].v, 2) < 200) continue;
            // Library and model each get their own stream from seed 1000 + i. Equal draws then
            // give equal witnesses, and equal NextBytes counts show that the same candidates were
            // redrawn and the same rounds run.
            auto random = std::make_shared<TTestRandom>(1000 + i);
            TTestRandom model(1000 + i);
            const bool expected = ModelRabinMiller(ns[i], m.certainty, m.randomlySelected, model);
            ASSERT_EQ(expected, n.RabinMillerTest(m.certainty, random, m.randomlySelected))
                << ns[i].Hex() << " certainty " << m.certainty;
            ASSERT_EQ(model.FBytesCalls, random->FBytesCalls) << ns[i].Hex();
        }
    }
}

namespace {

// Trial division as a model: the odd primes from 3 to 1289 in 64 groups (8, 5,
// 5, seven of 4, fifty-four of 3); the first min(bit length - 1, 64) groups are
// tried, and a hit is prime only when it is the value itself.
int ModelTrialDivision(const TMpz& AN) {
    static const std::vector<std::vector<unsigned long>> groups = [] {
        std::vector<std::vector<unsigned long>> g;
        TMpz p;
        mpz_set_ui(p.v, 2);
        for (int i = 0; i < 64; ++i) {
            g.emplace_back();
            for (int k = 0; k < (i == 0 ? 8 : i < 3 ? 5 : i < 10 ? 4 : 3); ++k) {
                mpz_nextprime(p.v, p.v);
                g.back().push_back(mpz_get_ui(p.v));
            }
        }
        // The groups are built once, starting after 2. This check confirms the 208 primes end at
        // 1289.
        EXPECT_EQ(1289ul, g.back().back());
        return g;
    }();
    const int32_t bits = (int32_t)mpz_sizeinbase(AN.v, 2);
    // min(bits - 1, 64) groups are tried: 21 has 5 bits, so groups 0 to 3 are tried, and 3 divides
    // it, giving 0. 7 has 3 bits, so groups 0 and 1 are tried; it divides itself and equals the
    // prime, giving 1.
    for (int32_t i = 0; i < std::min(bits - 1, 64); ++i) {
        for (unsigned long p : groups[i]) {
            if (mpz_divisible_ui_p(AN.v, p)) return bits < 16 && mpz_cmp_ui(AN.v, p) == 0;
        }
    }
    return -1;  // undecided
}

bool ModelCheckPrimality(const TMpz& AN, int32_t ACertainty, TTestRandom& ARandom) {
    const int t = ModelTrialDivision(AN);
    // The trial division's verdict decides when it has one. Otherwise Rabin-Miller runs as for a
    // randomly selected value.
    return t >= 0 ? t == 1 : ModelRabinMiller(AN, ACertainty, true, ARandom);
}

// The prime constructor as a model over the same random stream.
TMpz ModelRandomPrime(int32_t ABitLength, int32_t ACertainty, TTestRandom& ARandom) {
    TMpz n;
    // A 2-bit request takes a single Next(2) draw choosing 2 or 3, with no test.
    if (ABitLength == 2) {
        mpz_set_ui(n.v, ARandom.Next(2) == 0 ? 2 : 3);
        return n;
    }
    const int32_t nBytes = (ABitLength + 7) / 8, xBits = 8 * nBytes - ABitLength;
    const int32_t words = (nBytes + 3) / 4;
    while (true) {
        TBytes b(nBytes);
        ARandom.NextBytes(b);
        // xBits excess top bits are cleared and the top wanted bit set, so the length is exact.
        // The low bit is set so the candidate is odd. For 11 bits: 2 bytes, xBits 5, b[0] = (b[0]
        // & 7) | 4.
        b[0] = (uint8_t)((b[0] & (255u >> xBits)) | (1u << (7 - xBits)));
        b[nBytes - 1] |= 1;
        mpz_import(n.v, b.size(), 1, 1, 1, 0, b.data());
        // Certainty below 1 accepts the first candidate untested.
        if (ACertainty < 1 || ModelCheckPrimality(n, ACertainty, ARandom)) return n;
        // After a failure, a fresh 32-bit word is XORed into each word from position words - 2
        // down to 1, testing after each. The top and bottom words keep the length and oddness.
        // With 2 words or fewer nothing is XORed and a new candidate is drawn.
        for (int32_t j = 1; j <= words - 2; ++j) {
            TMpz w;
            mpz_set_ui(w.v, (uint32_t)ARandom.Next());
            mpz_mul_2exp(w.v, w.v, 32 * (words - 1 - j));
            mpz_xor(n.v, n.v, w.v);
            if (ModelCheckPrimality(n, ACertainty, ARandom)) return n;
        }
    }
}

}  // namespace

// Random probable primes: the same value and the same draws as the model for
// a given random stream, around byte and word boundaries of the bit length.
TEST(BigIntegerDiff, RandomPrimeAgainstModel) {
    // Bit lengths sit at byte and 32- and 64-bit word edges. Certainty 0 skips testing, and three
    // seeds give different streams for each case.
    for (int32_t bits : {2, 3, 8, 9, 11, 15, 16, 17, 31, 32, 33, 63, 64, 65, 96, 97, 130, 257}) {
        for (int32_t certainty : {0, 1, 20, 100}) {
            for (uint64_t seed = 1; seed <= 3; ++seed) {
                auto random = std::make_shared<TTestRandom>(seed * 7919 + bits);
                TTestRandom model(seed * 7919 + bits);
                const TMpz expected = ModelRandomPrime(bits, certainty, model);
                const TBigInteger p(bits, certainty, random);
                ASSERT_TRUE(SameValue(p, expected)) << bits << " bits, certainty " << certainty;
                ASSERT_EQ(model.FBytesCalls, random->FBytesCalls) << bits << " bits";
                ASSERT_EQ(bits, p.GetBitLength());
                // One more 64-bit draw from each stream must match, so both consumed exactly the
                // same draws of every kind, not only the NextBytes calls.
                ASSERT_EQ(model.Next64(), random->Next64()) << "draws differ, " << bits << " bits";
            }
        }
    }
}
