// Word arithmetic (TNat, TNat256, TMod) against GMP: random and edgy operands
// of several lengths, plus the edge cases where carries, borrows and folds go
// wrong.

#include <gmp.h>
#include <gtest/gtest.h>

#include "Crypto/EC/NatTestSupport.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.Mod.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.Nat.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.Nat256.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "support/ExceptionMessage.h"

namespace {

// secp256k1 p and n, the same values listed by name in kModuli below.
const TMpz kP256K1("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F");
const TMpz kN256K1("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");

// 2^AE as a GMP value, used as the word-range modulus 2^(32 len) and as the 2^32 in the 33-bit
// multipliers.
TMpz Pow2(unsigned long AE) {
    TMpz r;
    mpz_ui_pow_ui(r.v, 2, AE);
    return r;
}

constexpr int kRounds = 300;
// Lengths run from one word up to twelve, so single-word, odd and multi-word carry paths all come
// up.
const int32_t kLengths[] = {1, 2, 3, 5, 8, 12};

// ---- Edge cases with known answers ----

TEST(Nat, IncAndDecCarryThroughWholeWords) {
    // The two low all-ones words carry into the third word (5 becomes 6), and no carry leaves the
    // array.
    TWords z = {0xFFFFFFFF, 0xFFFFFFFF, 5};
    EXPECT_EQ(TNat::Inc(3, z.data()), 0u);
    EXPECT_EQ(z, (TWords{0, 0, 6}));

    TWords ones(4, 0xFFFFFFFF), out(4, 7);
    // The two-array form writes 0 to out and returns the carry 1; ones is left as it was, which
    // the in-place call below relies on.
    EXPECT_EQ(TNat::Inc(4, ones.data(), out.data()), 1u);
    EXPECT_EQ(out, TWords(4, 0));
    EXPECT_EQ(TNat::Inc(4, ones.data()), 1u);
    EXPECT_EQ(ones, TWords(4, 0));

    TWords zero(5, 0);
    // Decrementing zero borrows through all five words, returns -1 and leaves every word all ones.
    EXPECT_EQ(TNat::Dec(5, zero.data()), -1);
    EXPECT_EQ(zero, TWords(5, 0xFFFFFFFF));
    TWords from = {0, 0, 9}, to(3, 1);
    EXPECT_EQ(TNat::Dec(3, from.data(), to.data()), 0);
    EXPECT_EQ(to, (TWords{0xFFFFFFFF, 0xFFFFFFFF, 8}));
}

TEST(Nat, Add33ToOfPIsTheSecp256k1Fold) {
    TWords z = WordsOf(kP256K1, 8);
    // Add33To adds 2^32 + 977 (the 2^32 term is shown by v33 in
    // WordAdditionsAtAPositionAgreeWithGmp). p plus that value is exactly 2^256, so every word
    // becomes 0 and the carry 1 is returned.
    EXPECT_EQ(TNat::Add33To(8, 977, z.data()), 1u);
    EXPECT_EQ(z, TWords(8, 0));
}

TEST(Nat, Sub33AtChangesItsTwoWordsAndBorrowsAbove) {
    // Without a further borrow only words zPos and zPos+1 change.
    TWords z = {7, 0x10, 0x20, 0x30, 0x40};
    // Subtracting 2^32 + 3 at word 1 takes 3 from z[1] (0x10 becomes 0xD) and 1 from z[2] (0x20
    // becomes 0x1F).
    EXPECT_EQ(TNat::Sub33At(5, 3, z.data(), 1), 0);
    EXPECT_EQ(z, (TWords{7, 0xD, 0x1F, 0x30, 0x40}));
    // With one, the words above take it, in both forms.
    TWords w = {9, 0, 0, 0, 4};
    // Here 0 - 1 at word 1 borrows, then 0 - 1 - 1 at word 2 gives 0xFFFFFFFE, word 3 wraps to
    // 0xFFFFFFFF and word 4 goes from 4 to 3, so nothing leaves the array.
    EXPECT_EQ(TNat::Sub33At(5, 1, w.data(), 1), 0);
    EXPECT_EQ(w, (TWords{9, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF, 3}));
    TWords v = {1, 2, 9, 0, 0, 0, 4};
    // This is the same subtraction through the offset form: offset 2 plus position 1 puts it at
    // absolute words 3 and 4, while words 0 to 2 stay unchanged.
    EXPECT_EQ(TNat::Sub33At(5, 1, v.data(), 2, 1), 0);
    EXPECT_EQ(v, (TWords{1, 2, 9, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF, 3}));
    TWords u = {0, 0, 0};
    // Subtracting 2^32 from zero at position 0 leaves word 0 at 0, wraps words 1 and 2 to all
    // ones, and returns the borrow -1.
    EXPECT_EQ(TNat::Sub33At(3, 0, u.data(), 0), -1);
    EXPECT_EQ(u, (TWords{0, 0xFFFFFFFF, 0xFFFFFFFF}));
}

TEST(Nat, ShiftsReturnTheBitShiftedOut) {
    TWords odd = {3, 0x80000000}, even = {2, 1};
    // Here (3 >> 1) is 1 and the returned value holds the bit that fell off: 3 << 31 = 0x80000000.
    EXPECT_EQ(TNat::ShiftDownBit(2, odd.data(), 0), 0x80000000u);
    EXPECT_EQ(odd, (TWords{0x00000001, 0x40000000}));
    // The carry-in 1 enters at bit 31 of the top word, the low bit of word 1 moves to bit 31 of
    // word 0, and the even low word makes the return 0.
    EXPECT_EQ(TNat::ShiftDownBit(2, even.data(), 1), 0u);
    EXPECT_EQ(even, (TWords{0x80000001, 0x80000000}));
    TWords top = {0, 0x80000000}, low = {1, 0x7FFFFFFF};
    // The top bit of the top word is shifted out and returned as 1.
    EXPECT_EQ(TNat::ShiftUpBit(2, top.data(), 0), 1u);
    EXPECT_EQ(top, (TWords{0, 0}));
    // The top bit of the carry-in 0x80000000 enters at bit 0: (1 << 1) | 1 = 3, and 0x7FFFFFFF <<
    // 1 = 0xFFFFFFFE.
    EXPECT_EQ(TNat::ShiftUpBit(2, low.data(), 0x80000000), 0u);
    EXPECT_EQ(low, (TWords{3, 0xFFFFFFFE}));
}

TEST(Nat, GetBitOutsideTheArrayIsZero) {
    TWords x(8, 0xFFFFFFFF);
    // Bit 255 is the top bit of word 7; indices past the array or below zero read as 0 rather than
    // faulting.
    EXPECT_EQ(TNat256::GetBit(x.data(), 255), 1u);
    EXPECT_EQ(TNat256::GetBit(x.data(), 256), 0u);
    EXPECT_EQ(TNat256::GetBit(x.data(), -1), 0u);
    EXPECT_EQ(TNat::GetBit(x, -1), 0u);
    EXPECT_EQ(TNat::GetBit(x, 256), 0u);
    // Bit 37 is bit 5 of word 1.
    EXPECT_EQ(TNat::GetBit(x, 37), 1u);
    TWords y = {0, 2};
    // Bit 33 is bit 1 of word 1, which holds 2.
    EXPECT_EQ(TNat::GetBit(y, 33), 1u);
    EXPECT_EQ(TNat::GetBit(y, 32), 0u);
}

TEST(Nat, EqualValuesCompareGteAndDiffToZero) {
    TWords x = {5, 6, 7}, y = {5, 6, 7}, z(3, 9);
    EXPECT_TRUE(TNat::Gte(3, x.data(), y.data()));
    // Diff returns true when x >= y and writes |x - y|, so equal inputs give zeros.
    EXPECT_TRUE(TNat::Diff(3, x.data(), 0, y.data(), 0, z.data(), 0));
    EXPECT_EQ(z, TWords(3, 0));
}

TEST(Nat, BigIntegerConversions) {
    const TWords w = {1, 0, 0, 0, 0, 0, 0, 0x80000000};
    // The top word's high bit is set, yet the result is positive: the words are read as an
    // unsigned value.
    EXPECT_EQ(TNat256::ToBigInteger(w.data()).ToString(16),
              "8000000000000000000000000000000000000000000000000000000000000001");
    EXPECT_EQ(TNat256::ToBigInteger(w.data()).GetSignValue(), 1);
    EXPECT_EQ(TNat256::ToBigInteger(TWords(8, 0).data()).GetSignValue(), 0);

    const TBigInteger max = TBigInteger::One().ShiftLeft(256).Subtract(TBigInteger::One());
    // FromBigInteger64 gives the same value as four 64-bit words.
    EXPECT_EQ(TNat256::FromBigInteger(max), TWords(8, 0xFFFFFFFF));
    EXPECT_EQ(TNat256::FromBigInteger64(max), std::vector<uint64_t>(4, ~0ULL));
    EXPECT_EQ(TNat256::FromBigInteger(TBigInteger::Zero()), TWords(8, 0));
    // The number of bits sets the word count: 40 bits need 2 words, and 0x1234567890 splits into
    // the low word 0x34567890 and 0x12.
    EXPECT_EQ(TNat::FromBigInteger(40, TBigInteger::ValueOf(0x1234567890LL)),
              (TWords{0x34567890, 0x12}));
    // Values of 2^256 or more, negative values, and 2^64 in 64 bits are all refused with
    // EArgumentTesselException.
    EXPECT_EQ(MessageOf<EArgumentTesselException>(
                  [&] { TNat256::FromBigInteger(max.Add(TBigInteger::One())); }),
              "");
    EXPECT_EQ(MessageOf<EArgumentTesselException>(
                  [&] { TNat256::FromBigInteger(TBigInteger::ValueOf(-1)); }),
              "");
    EXPECT_EQ(MessageOf<EArgumentTesselException>(
                  [&] { TNat::FromBigInteger64(64, TBigInteger::One().ShiftLeft(64)); }),
              "");
}

TEST(Nat, ConditionalRoutinesFollowBitZeroOfTheMask) {
    const TWords x = {1, 2, 3}, y = {0xFFFFFFFF, 0xFFFFFFFF, 0};
    // The masks 2 and 0 have bit 0 clear, while 1, 3 and -1 have it set; only bit 0 may decide.
    for (int32_t mask : {0, 1, 2, 3, -1}) {
        TWords z(3);
        const bool on = (mask & 1) != 0;
        // x + y here is 1 + 0xFFFFFFFF = 0 with a carry, then 2 + 0xFFFFFFFF + 1 = 2 with a carry,
        // then 3 + 1 = 4, giving {0, 2, 4} with carry-out 0. When the mask is off, z receives x
        // unchanged.
        EXPECT_EQ(TNat::CAdd(3, mask, x.data(), y.data(), z.data()), 0u);
        EXPECT_EQ(z, on ? (TWords{0, 2, 4}) : x) << mask;
        // x - y is 1 - 0xFFFFFFFF = 2 with a borrow, then 2 - 0xFFFFFFFF - 1 = 2 with a borrow,
        // then 3 - 1 = 2, giving {2, 2, 2} with no borrow out.
        EXPECT_EQ(TNat::CSub(3, mask, x.data(), y.data(), z.data()), 0);
        EXPECT_EQ(z, on ? (TWords{2, 2, 2}) : x) << mask;
        TWords m = {9, 9, 9};
        // CMov copies x into m only when bit 0 of the mask is set.
        TNat::CMov(3, mask, x.data(), 0, m.data(), 0);
        EXPECT_EQ(m, on ? x : (TWords{9, 9, 9})) << mask;
    }
}

// ---- Random operands against GMP ----

TEST(Nat, AdditionAndSubtractionFormsAgreeWithGmp) {
    TTestRandom rnd(11);
    for (int32_t len : kLengths) {
        const TMpz mod = Pow2(32 * (unsigned long)len);
        for (int i = 0; i < kRounds; ++i) {
            const TWords x = EdgyWords(rnd, len), y = EdgyWords(rnd, len);
            TWords z0 = EdgyWords(rnd, len);
            const TMpz X = MpzOf(x), Y = MpzOf(y), Z0 = MpzOf(z0);
            TMpz e, q;
            TWords z(len);

            mpz_add(e.v, X.v, Y.v);
            // The carry is 1 exactly when the true sum reaches 2^(32 len); SameWords then compares
            // the low len words.
            EXPECT_EQ(TNat::Add(len, x.data(), y.data(), z.data()),
                      mpz_cmp(e.v, mod.v) >= 0 ? 1u : 0u);
            EXPECT_TRUE(SameWords(z, e));

            z = z0;
            mpz_add(e.v, e.v, Z0.v);
            mpz_fdiv_q_2exp(q.v, e.v, 32 * len);
            // Adding both x and y to z0 can carry 0, 1 or 2, so the expected value is floor((x + y
            // + z0) / 2^(32 len)).
            EXPECT_EQ(TNat::AddBothTo(len, x.data(), y.data(), z.data()), mpz_get_ui(q.v));
            EXPECT_TRUE(SameWords(z, e));

            z = z0;
            mpz_add(e.v, X.v, Z0.v);
            EXPECT_EQ(TNat::AddTo(len, x.data(), z.data()), mpz_cmp(e.v, mod.v) >= 0 ? 1u : 0u);
            EXPECT_TRUE(SameWords(z, e));

            z = z0;
            mpz_add_ui(e.v, e.v, 1);
            // The offset form with a carry-in of 1 must equal x + z0 + 1.
            EXPECT_EQ(TNat::AddTo(len, x.data(), 0, z.data(), 0, 1),
                      mpz_cmp(e.v, mod.v) >= 0 ? 1u : 0u);
            EXPECT_TRUE(SameWords(z, e));

            TWords u = x, v = y;
            mpz_add(e.v, X.v, Y.v);
            // AddToEachOther leaves x + y in both arrays.
            TNat::AddToEachOther(len, u.data(), 0, v.data(), 0);
            EXPECT_TRUE(SameWords(u, e));
            EXPECT_TRUE(SameWords(v, e));

            mpz_sub(e.v, X.v, Y.v);
            EXPECT_EQ(TNat::Sub(len, x.data(), y.data(), z.data()), mpz_sgn(e.v) < 0 ? -1 : 0);
            EXPECT_TRUE(SameWords(z, e));

            z = z0;
            mpz_sub(e.v, Z0.v, X.v);
            mpz_sub(e.v, e.v, Y.v);
            mpz_fdiv_q_2exp(q.v, e.v, 32 * len);
            // The floor quotient of a negative difference is -1 or -2, matching the borrow that
            // SubBothFrom returns; mpz_get_si keeps the sign.
            EXPECT_EQ(TNat::SubBothFrom(len, x.data(), y.data(), z.data()),
                      (int32_t)mpz_get_si(q.v));
            EXPECT_TRUE(SameWords(z, e));

            z = z0;
            mpz_sub(e.v, Z0.v, X.v);
            EXPECT_EQ(TNat::SubFrom(len, x.data(), z.data()), mpz_sgn(e.v) < 0 ? -1 : 0);
            EXPECT_TRUE(SameWords(z, e));

            const bool ge = mpz_cmp(X.v, Y.v) >= 0;
            EXPECT_EQ(TNat::Gte(len, x.data(), y.data()), ge);
            EXPECT_EQ(TNat::Eq(len, x.data(), y.data()), mpz_cmp(X.v, Y.v) == 0);
            // Diff's result must equal x >= y, and z must hold |x - y|.
            EXPECT_EQ(TNat::Diff(len, x.data(), 0, y.data(), 0, z.data(), 0), ge);
            mpz_sub(e.v, X.v, Y.v);
            mpz_abs(e.v, e.v);
            EXPECT_TRUE(SameWords(z, e));
        }
    }
}

TEST(Nat, WordAdditionsAtAPositionAgreeWithGmp) {
    TTestRandom rnd(12);
    const int32_t len = 8;
    for (int i = 0; i < kRounds * 2; ++i) {
        const TWords z0 = EdgyWords(rnd, len);
        // pos is in [0, 5] on 8 words, so even a two-word or 33-bit addend at pos 5 stays inside
        // the array and can only carry out of the top.
        const int32_t pos = (int32_t)(rnd.Next64() % 6);
        const uint32_t w = (uint32_t)rnd.Next64();
        const uint64_t d = rnd.Next64();
        const TMpz Z0 = MpzOf(z0);
        auto shifted = [&](const TMpz& AV, int32_t APos) {
            TMpz r;
            mpz_mul_2exp(r.v, AV.v, 32 * (unsigned long)APos);
            return r;
        };
        TMpz vw, vd, v33, e, q;
        mpz_set_ui(vw.v, w);
        // d is imported as one 64-bit word in native byte order, the same layout the routines
        // read.
        mpz_import(vd.v, 1, -1, 8, 0, 0, &d);
        mpz_set_ui(v33.v, w);
        // v33 = 2^32 + w, the value that the 33 routines add or subtract.
        mpz_add(v33.v, v33.v, Pow2(32).v);
        struct TCase {
            const char* Name;
            TMpz Delta;
            bool Subtract;
            std::function<int64_t(uint32_t*)> Run;
        } cases[] = {
            {"AddWordAt", shifted(vw, pos), false,
             [&](uint32_t* z) { return (int64_t)TNat::AddWordAt(len, w, z, pos); }},
            {"AddDWordAt", shifted(vd, pos), false,
             [&](uint32_t* z) { return (int64_t)TNat::AddDWordAt(len, d, z, pos); }},
            {"Add33At", shifted(v33, pos), false,
             [&](uint32_t* z) { return (int64_t)TNat::Add33At(len, w, z, pos); }},
            {"SubWordAt", shifted(vw, pos), true,
             [&](uint32_t* z) { return (int64_t)TNat::SubWordAt(len, w, z, pos); }},
            {"SubDWordAt", shifted(vd, pos), true,
             [&](uint32_t* z) { return (int64_t)TNat::SubDWordAt(len, d, z, pos); }},
            {"Sub33At", shifted(v33, pos), true,
             [&](uint32_t* z) { return (int64_t)TNat::Sub33At(len, w, z, pos); }},
            {"IncAt", shifted(TMpz("1"), pos), false,
             [&](uint32_t* z) { return (int64_t)TNat::IncAt(len, z, pos); }},
            {"DecAt", shifted(TMpz("1"), pos), true,
             [&](uint32_t* z) { return (int64_t)TNat::DecAt(len, z, pos); }},
        };
        for (auto& c : cases) {
            TWords z = z0;
            const int64_t r = c.Run(z.data());
            if (c.Subtract) {
                mpz_sub(e.v, Z0.v, c.Delta.v);
            } else {
                mpz_add(e.v, Z0.v, c.Delta.v);
            }
            // For additions the floor quotient is the carry 0 or 1; for subtractions it is the
            // borrow 0 or -1, and both must equal the returned value.
            mpz_fdiv_q_2exp(q.v, e.v, 32 * len);
            EXPECT_EQ(r, mpz_get_si(q.v)) << c.Name << " at " << pos;
            EXPECT_TRUE(SameWords(z, e)) << c.Name << " at " << pos;
        }
        // The offset forms work on the part of a longer array.
        TWords longer(len + 3, 0x55555555), expect = longer;
        // The same words sit at offset 3 inside filler words; after the offset call, only that
        // slice may change, and it must match the plain call.
        std::copy(z0.begin(), z0.end(), longer.begin() + 3);
        std::copy(z0.begin(), z0.end(), expect.begin() + 3);
        TWords part = z0;
        TNat::Add33At(len, w, part.data(), pos);
        TNat::Add33At(len, w, longer.data(), 3, pos);
        std::copy(part.begin(), part.end(), expect.begin() + 3);
        EXPECT_EQ(longer, expect);
    }
}

TEST(Nat, ProductsAgreeWithGmp) {
    TTestRandom rnd(13);
    for (int32_t len : kLengths) {
        for (int i = 0; i < kRounds / 2; ++i) {
            const TWords x = EdgyWords(rnd, len), y = EdgyWords(rnd, len);
            const TWords zz0 = EdgyWords(rnd, 2 * len);
            const TMpz X = MpzOf(x), Y = MpzOf(y);
            TMpz e, q;
            TWords zz(2 * len);
            mpz_mul(e.v, X.v, Y.v);
            // A product of two len-word values fits exactly in 2·len words, so nothing is
            // truncated.
            TNat::Mul(len, x.data(), y.data(), zz.data());
            EXPECT_TRUE(SameWords(zz, e));
            mpz_mul(e.v, X.v, X.v);
            TNat::Square(len, x.data(), zz.data());
            EXPECT_TRUE(SameWords(zz, e));

            zz = zz0;
            mpz_mul(e.v, X.v, Y.v);
            mpz_add(e.v, e.v, MpzOf(zz0).v);
            mpz_fdiv_q_2exp(q.v, e.v, 64 * len);
            // MulAddTo returns the carry above 2·len words: floor((x·y + zz0) / 2^(64 len)).
            EXPECT_EQ(TNat::MulAddTo(len, x.data(), y.data(), zz.data()), mpz_get_ui(q.v));
            EXPECT_TRUE(SameWords(zz, e));

            // Unequal lengths.
            const int32_t ylen = 1 + (int32_t)(rnd.Next64() % 9);
            const TWords y2 = EdgyWords(rnd, ylen);
            TWords zu(len + ylen);
            mpz_mul(e.v, X.v, MpzOf(y2).v);
            TNat::Mul(x.data(), 0, len, y2.data(), 0, ylen, zu.data(), 0);
            EXPECT_TRUE(SameWords(zu, e));

            // Single-word products.
            const uint32_t w = (uint32_t)rnd.Next64();
            TWords z(len);
            mpz_mul_ui(e.v, Y.v, w);
            mpz_fdiv_q_2exp(q.v, e.v, 32 * len);
            EXPECT_EQ(TNat::MulWord(len, w, y.data(), z.data()), mpz_get_ui(q.v));
            EXPECT_TRUE(SameWords(z, e));
            z = x;
            // Since z starts as x, the expected value becomes w·y + x.
            mpz_addmul_ui(e.v, X.v, 1);
            mpz_fdiv_q_2exp(q.v, e.v, 32 * len);
            EXPECT_EQ(TNat::MulWordAddTo(len, w, y.data(), 0, z.data(), 0), mpz_get_ui(q.v));
            EXPECT_TRUE(SameWords(z, e));

            // Both multipliers are shifted right once, so each is below 2^31.
            const uint32_t a = w >> 1, b = (uint32_t)rnd.Next64() >> 1;
            z = zz0;
            // Only the low len words of zz0 count as the addend, and z is cut to len words before
            // the comparison.
            TMpz Z0 = MpzOf(zz0.data(), len);
            mpz_mul_ui(e.v, X.v, a);
            mpz_addmul_ui(e.v, Y.v, b);
            mpz_add(e.v, e.v, Z0.v);
            mpz_fdiv_q_2exp(q.v, e.v, 32 * len);
            EXPECT_EQ(TNat::Mul31BothAdd(len, a, x.data(), b, y.data(), z.data(), 0),
                      mpz_get_ui(q.v));
            z.resize(len);
            EXPECT_TRUE(SameWords(z, e));

            if (len >= 4) {
                const uint64_t d = rnd.Next64();
                // The added value w·d spans up to three words, so pos in [0, len - 3] keeps it
                // inside the array.
                const int32_t pos = (int32_t)(rnd.Next64() % (uint64_t)(len - 2));
                TMpz D;
                mpz_import(D.v, 1, -1, 8, 0, 0, &d);
                z = x;
                mpz_mul_ui(e.v, D.v, w);
                mpz_mul_2exp(e.v, e.v, 32 * pos);
                mpz_add(e.v, e.v, X.v);
                mpz_fdiv_q_2exp(q.v, e.v, 32 * len);
                EXPECT_EQ(TNat::MulWordDwordAddAt(len, w, d, z.data(), pos), mpz_get_ui(q.v));
                EXPECT_TRUE(SameWords(z, e));
            }
        }
    }
}

TEST(Nat, ShiftsAgreeWithGmp) {
    TTestRandom rnd(14);
    for (int32_t len : kLengths) {
        for (int i = 0; i < kRounds / 3; ++i) {
            const TWords x = RandomWords(rnd, len);
            const TMpz X = MpzOf(x);
            const uint32_t c = (uint32_t)rnd.Next64();
            const int32_t bits = 1 + (int32_t)(rnd.Next64() % 31);
            TWords z(len);
            TMpz e, top;

            // Down: the low bits of c enter at the top.
            mpz_set_ui(top.v, c);
            // c is placed above the top word; after shifting right by bits, its low bits enter at
            // the top, and SameWords keeps only len words.
            mpz_mul_2exp(top.v, top.v, 32 * len);
            mpz_add(e.v, top.v, X.v);
            mpz_fdiv_q_2exp(e.v, e.v, (unsigned long)bits);
            // The returned word holds the bits that fell off the bottom, in its high end. For
            // example, with bits = 4 and x[0] = 0xF3 it is 0x30000000.
            EXPECT_EQ(TNat::ShiftDownBits(len, x.data(), bits, c, z.data()), x[0] << (32 - bits));
            EXPECT_TRUE(SameWords(z, e));
            mpz_add(e.v, top.v, X.v);
            mpz_fdiv_q_2exp(e.v, e.v, 1);
            EXPECT_EQ(TNat::ShiftDownBit(len, x.data(), c, z.data()), x[0] << 31);
            EXPECT_TRUE(SameWords(z, e));
            z = x;
            mpz_add(e.v, top.v, X.v);
            mpz_fdiv_q_2exp(e.v, e.v, 32);
            // ShiftDownWord works in place, moving every word down one and putting c on top; the
            // dropped low word is returned.
            EXPECT_EQ(TNat::ShiftDownWord(len, z.data(), c), x[0]);
            EXPECT_TRUE(SameWords(z, e));

            // Up: the high bits of c enter at the bottom.
            mpz_mul_2exp(e.v, X.v, (unsigned long)bits);
            // Only the top bits of c enter at the bottom, and the returned value is the top bits
            // pushed out of the top word.
            mpz_add_ui(e.v, e.v, c >> (32 - bits));
            EXPECT_EQ(TNat::ShiftUpBits(len, x.data(), bits, c, z.data()),
                      x[len - 1] >> (32 - bits));
            EXPECT_TRUE(SameWords(z, e));
            mpz_mul_2exp(e.v, X.v, 1);
            mpz_add_ui(e.v, e.v, c >> 31);
            EXPECT_EQ(TNat::ShiftUpBit(len, x.data(), c, z.data()), x[len - 1] >> 31);
            EXPECT_TRUE(SameWords(z, e));

            // In place with an offset gives the same words.
            TWords longer(len + 2, 0xABCDEF01);
            std::copy(x.begin(), x.end(), longer.begin() + 2);
            // The in-place offset form on a longer array must give the same words as the
            // out-of-place form.
            TNat::ShiftUpBits(len, longer.data(), 2, bits, c);
            TNat::ShiftUpBits(len, x.data(), bits, c, z.data());
            EXPECT_TRUE(std::equal(z.begin(), z.end(), longer.begin() + 2));

            // 64-bit forms.
            std::vector<uint64_t> x64((size_t)len), z64((size_t)len);
            for (auto& v : x64) v = rnd.Next64();
            const uint64_t c64 = rnd.Next64();
            // bits64 is in [1, 63]; the result is reduced mod 2^(64 len) by hand below, because
            // SameWords only handles 32-bit words.
            const int32_t bits64 = 1 + (int32_t)(rnd.Next64() % 63);
            TMpz X64;
            mpz_import(X64.v, (size_t)len, -1, 8, 0, 0, x64.data());
            mpz_mul_2exp(e.v, X64.v, (unsigned long)bits64);
            TMpz cin;
            const uint64_t low = c64 >> (64 - bits64);
            mpz_import(cin.v, 1, -1, 8, 0, 0, &low);
            mpz_add(e.v, e.v, cin.v);
            EXPECT_EQ(TNat::ShiftUpBits64(len, x64.data(), bits64, c64, z64.data()),
                      x64[(size_t)len - 1] >> (64 - bits64));
            TMpz got;
            mpz_import(got.v, (size_t)len, -1, 8, 0, 0, z64.data());
            mpz_fdiv_r_2exp(e.v, e.v, 64 * (unsigned long)len);
            EXPECT_EQ(mpz_cmp(got.v, e.v), 0);
            mpz_mul_2exp(e.v, X64.v, 1);
            mpz_add_ui(e.v, e.v, c64 >> 63);
            mpz_fdiv_r_2exp(e.v, e.v, 64 * (unsigned long)len);
            // The offset form with offsets 0 is the one-bit case: the top bit of c64 enters at bit
            // 0, and the top bit of the top word is returned.
            EXPECT_EQ(TNat::ShiftUpBit64(len, x64.data(), 0, c64, z64.data(), 0),
                      x64[(size_t)len - 1] >> 63);
            mpz_import(got.v, (size_t)len, -1, 8, 0, 0, z64.data());
            EXPECT_EQ(mpz_cmp(got.v, e.v), 0);
        }
    }
}

TEST(Nat256, FixedFormsAgreeWithGmp) {
    TTestRandom rnd(15);
    const TMpz two32 = Pow2(32);
    for (int i = 0; i < 1000; ++i) {
        const TWords x = EdgyWords(rnd, 8), y = EdgyWords(rnd, 8), z0 = EdgyWords(rnd, 8);
        const TWords zz0 = EdgyWords(rnd, 16);
        const TMpz X = MpzOf(x), Y = MpzOf(y), Z0 = MpzOf(z0);
        TMpz e, q;
        TWords zz(16), z(8);

        mpz_mul(e.v, X.v, Y.v);
        TNat256::Mul(x.data(), y.data(), zz.data());
        EXPECT_TRUE(SameWords(zz, e));
        mpz_mul(e.v, X.v, X.v);
        TNat256::Square(x.data(), zz.data());
        EXPECT_TRUE(SameWords(zz, e));
        zz = zz0;
        mpz_mul(e.v, X.v, Y.v);
        mpz_add(e.v, e.v, MpzOf(zz0).v);
        mpz_fdiv_q_2exp(q.v, e.v, 512);
        EXPECT_EQ(TNat256::MulAddTo(x.data(), y.data(), zz.data()), mpz_get_ui(q.v));
        EXPECT_TRUE(SameWords(zz, e));

        // z := y + x * (2^32 + w), the part above 256 bits returned.
        const uint32_t w = (uint32_t)rnd.Next64() >> 1;
        TMpz m33;
        mpz_add_ui(m33.v, two32.v, w);
        mpz_mul(e.v, X.v, m33.v);
        mpz_add(e.v, e.v, Y.v);
        mpz_fdiv_q_2exp(q.v, e.v, 256);
        // The part above 256 bits can exceed 32 bits, so it is returned as 64 bits and compared
        // through GMP.
        uint64_t high = TNat256::Mul33Add(w, x.data(), 0, y.data(), 0, z.data(), 0);
        TMpz H;
        mpz_import(H.v, 1, -1, 8, 0, 0, &high);
        EXPECT_EQ(mpz_cmp(H.v, q.v), 0);
        EXPECT_TRUE(SameWords(z, e));

        // z := z + y * (2^32 + x) for a 64-bit and a 32-bit y.
        const uint64_t d = rnd.Next64();
        TMpz D;
        mpz_import(D.v, 1, -1, 8, 0, 0, &d);
        z = z0;
        mpz_mul(e.v, D.v, m33.v);
        mpz_add(e.v, e.v, Z0.v);
        mpz_fdiv_q_2exp(q.v, e.v, 256);
        // z gains d·(2^32 + w), and the carry above 256 bits is returned.
        EXPECT_EQ(TNat256::Mul33DWordAdd(w, d, z.data(), 0), mpz_get_ui(q.v));
        EXPECT_TRUE(SameWords(z, e));
        z = z0;
        mpz_mul_ui(e.v, m33.v, (uint32_t)d);
        mpz_add(e.v, e.v, Z0.v);
        mpz_fdiv_q_2exp(q.v, e.v, 256);
        // This is the same with only the low 32 bits of d.
        EXPECT_EQ(TNat256::Mul33WordAdd(w, (uint32_t)d, z.data(), 0), mpz_get_ui(q.v));
        EXPECT_TRUE(SameWords(z, e));
        z = z0;
        mpz_mul_ui(e.v, D.v, w);
        mpz_add(e.v, e.v, Z0.v);
        mpz_fdiv_q_2exp(q.v, e.v, 256);
        // Without the 2^32 term, z gains w·d.
        EXPECT_EQ(TNat256::MulWordDwordAdd(w, d, z.data(), 0), mpz_get_ui(q.v));
        EXPECT_TRUE(SameWords(z, e));

        // Whole-word multiples.
        const uint32_t k = (uint32_t)rnd.Next64();
        z = z0;
        mpz_mul_ui(e.v, Z0.v, k);
        mpz_fdiv_q_2exp(q.v, e.v, 256);
        // MulByWord multiplies z by k in place and returns the word above 256 bits.
        EXPECT_EQ(TNat256::MulByWord(k, z.data()), mpz_get_ui(q.v));
        EXPECT_TRUE(SameWords(z, e));
        z = z0;
        mpz_mul_ui(e.v, Z0.v, k);
        mpz_add(e.v, e.v, Y.v);
        mpz_fdiv_q_2exp(q.v, e.v, 256);
        EXPECT_EQ(TNat256::MulByWordAddTo(k, y.data(), z.data()), mpz_get_ui(q.v));
        EXPECT_TRUE(SameWords(z, e));

        EXPECT_EQ(TNat256::Gte(x.data(), y.data()), mpz_cmp(X.v, Y.v) >= 0);
        // The fixed 256-bit Add must match the general routine on 8 words, in both its carry and
        // its words.
        EXPECT_EQ(TNat256::Add(x.data(), y.data(), z.data()),
                  TNat::Add(8, x.data(), y.data(), zz.data()));
        EXPECT_TRUE(std::equal(z.begin(), z.end(), zz.begin()));
        EXPECT_TRUE(SameValue(TNat256::ToBigInteger(x.data()), X));
        // A round trip through TBigInteger gives back the same eight words.
        EXPECT_EQ(TNat256::FromBigInteger(FromMpz(X)), x);
    }
}

// ---- TMod ----

struct TModulus {
    const char* Name;
    const char* Hex;
};

const TModulus kModuli[] = {
    {"secp256k1 p", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F"},
    {"secp256k1 n", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141"},
    {"2^255 - 19", "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFED"},
    {"2^127 - 1", "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
    {"2^61 - 1, three words", "1FFFFFFFFFFFFFFF"},
    {"65537", "10001"},
};

// This is the number of 32-bit words that hold AP: 2^127 - 1 needs 4, 2^61 - 1 needs 2, and 65537
// needs 1.
int32_t WordLength(const TMpz& AP) { return (int32_t)((mpz_sizeinbase(AP.v, 2) + 31) / 32); }

TEST(Mod, InversesAgreeWithGmp) {
    TTestRandom rnd(16);
    for (const auto& m : kModuli) {
        const TMpz p(m.Hex);
        int32_t len = WordLength(p);
        // 2^61 - 1 is widened to three words so that the modulus has a zero top word.
        if (std::string(m.Name).find("three") != std::string::npos) len = 3;  // a zero top word
        const TWords pw = WordsOf(p, len);
        TMpz pm1, half;
        mpz_sub_ui(pm1.v, p.v, 1);
        mpz_fdiv_q_2exp(half.v, p.v, 1);
        // Fixed cases are 1, 2, p - 1 and floor(p/2); the random residues are added after them.
        std::vector<TMpz> xs = {TMpz("1"), TMpz("2"), pm1, half};
        for (int i = 0; i < 200; ++i) {
            TMpz r = MpzOf(EdgyWords(rnd, len));
            mpz_mod(r.v, r.v, p.v);
            // Zero has no inverse and is tested separately below.
            if (mpz_sgn(r.v) != 0) xs.push_back(r);
        }
        for (const TMpz& x : xs) {
            const TWords xw = WordsOf(x, len);
            TMpz e;
            mpz_invert(e.v, x.v, p.v);
            // Both outputs start with a filler pattern, so any word the routines fail to write
            // shows up in the comparison.
            TWords z(len, 0xDEADBEEF), zv(len, 0xDEADBEEF);
            TMod::Invert(len, pw.data(), xw.data(), z.data());
            TMod::InvertVar(len, pw.data(), xw.data(), zv.data());
            EXPECT_TRUE(SameWords(z, e)) << m.Name << " x=" << x.Hex();
            EXPECT_TRUE(SameWords(zv, e)) << m.Name << " x=" << x.Hex();
        }
        const TWords zero(len, 0);
        TWords z(len);
        // Both the constant-time and the variable-time forms refuse x = 0 with the message checked
        // here.
        EXPECT_EQ(MessageOf<EArgumentTesselException>(
                      [&] { TMod::Invert(len, pw.data(), zero.data(), z.data()); }),
                  "cannot be 0, \"x\"");
        EXPECT_EQ(MessageOf<EArgumentTesselException>(
                      [&] { TMod::InvertVar(len, pw.data(), zero.data(), z.data()); }),
                  "cannot be 0, \"x\"");
    }
}

TEST(Mod, AddAndSubtractAreFullyReduced) {
    TTestRandom rnd(17);
    for (const auto& m : kModuli) {
        const TMpz p(m.Hex);
        const int32_t len = WordLength(p);
        const TWords pw = WordsOf(p, len);
        TMpz pm1;
        mpz_sub_ui(pm1.v, p.v, 1);
        // 0, 1 and p - 1 come first in xs, followed by 60 random residues below p.
        std::vector<TMpz> xs = {TMpz("0"), TMpz("1"), pm1};
        for (int i = 0; i < 60; ++i) {
            TMpz r = MpzOf(EdgyWords(rnd, len));
            mpz_mod(r.v, r.v, p.v);
            xs.push_back(r);
        }
        for (const TMpz& x : xs) {
            // Each x is paired with 0, 1, p - 1 and one residue drawn from indices 3 to 62, the
            // random part of xs.
            for (const TMpz& y : {xs[0], xs[1], xs[2], xs[3 + rnd.Next64() % 60]}) {
                const TWords xw = WordsOf(x, len), yw = WordsOf(y, len);
                TWords z(len);
                TMpz e;
                mpz_add(e.v, x.v, y.v);
                mpz_mod(e.v, e.v, p.v);
                TMod::Add(len, pw.data(), xw.data(), yw.data(), z.data());
                // GMP's mpz_mod gives a value in [0, p), so only a fully reduced result matches.
                EXPECT_TRUE(SameWords(z, e)) << m.Name;
                mpz_sub(e.v, x.v, y.v);
                mpz_mod(e.v, e.v, p.v);
                TMod::Subtract(len, pw.data(), xw.data(), yw.data(), z.data());
                EXPECT_TRUE(SameWords(z, e)) << m.Name;
            }
        }
    }
}

TEST(Mod, AddReducesASumBetweenPAndTheWordRange) {
    // (p-1) + (p-1) for p = 2^255 - 19 is below 2^256: no carry out of the top
    // word, yet at or above p. The sum must still come back below p.
    const TMpz p("7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFED");
    const TWords pw = WordsOf(p, 8);
    TMpz x;
    mpz_sub_ui(x.v, p.v, 1);
    const TWords xw = WordsOf(x, 8);
    TWords z(8);
    // Here 2(p - 1) = 2^256 - 40, which reduces to p - 2.
    TMod::Add(8, pw.data(), xw.data(), xw.data(), z.data());
    TMpz e;
    mpz_sub_ui(e.v, p.v, 2);
    EXPECT_TRUE(SameWords(z, e));
    // p itself as a sum (1 + (p-1)) gives 0.
    const TWords one = {1, 0, 0, 0, 0, 0, 0, 0};
    TMod::Add(8, pw.data(), one.data(), xw.data(), z.data());
    EXPECT_EQ(z, TWords(8, 0));
}

TEST(Mod, RandomResiduesAreBelowPAndVary) {
    // For p = 2^32 + 5, every result must be below p, and its low words must vary between draws.
    const TWords p = {0x00000005, 0x00000001};  // 2^32 + 5: the top word masks to one bit
    TWords seen;
    for (int i = 0; i < 50; ++i) {
        const TWords r = TMod::Random(p);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_FALSE(TNat::Gte(2, r.data(), p.data()));
        seen.push_back(r[0]);
    }
    std::sort(seen.begin(), seen.end());
    // At least 40 distinct low words out of 50 draws are required.
    EXPECT_GT(std::unique(seen.begin(), seen.end()) - seen.begin(), 40);
    const TWords n = WordsOf(kN256K1, 8);
    // The same bound is checked for 8 words against the secp256k1 n.
    EXPECT_FALSE(TNat256::Gte(TMod::Random(n).data(), n.data()));
}

TEST(Mod, TrailingZeroes) {
    EXPECT_EQ(TMod::GetTrailingZeroes(1), 0);
    EXPECT_EQ(TMod::GetTrailingZeroes(0x80000000), 31);
    // The lowest set bit of 0x00010100 is bit 8.
    EXPECT_EQ(TMod::GetTrailingZeroes(0x00010100), 8);
}

}  // namespace
