// The secp256k1 field against GMP: every routine on random and edge operands
// (0, 1, p-1, values at the 2^32 word boundaries and around 2^256 - p), the
// 33-bit fold cases, and the element contract (creation checks, messages,
// defaults, equality, hash).

#include <gmp.h>
#include <gtest/gtest.h>

#include "Crypto/EC/NatTestSupport.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.ECFieldElement.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.SecP256K1Field.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "support/CryptoTestHelpers.h"

namespace {

// The field prime as a GMP integer. Every expected value is computed with it independently of the
// routines under test.
const TMpz kP("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F");

// mpz_mod always yields a result in [0, p), even for negative input, so differences and negations
// need no extra adjustment.
TMpz Mod(const TMpz& AX) {
    TMpz r;
    mpz_mod(r.v, AX.v, kP.v);
    return r;
}

// Field values where the reductions and folds have their edges.
std::vector<TMpz> EdgeValues() {
    // Each listed value lies below p, so it is a valid operand as is. The neighbours of p - 1, of
    // half of p, and of the fold constant probe off-by-one carries.
    const char* hex[] = {
        "0",
        "1",
        "2",
        "3D1",
        "FFFFFFFF",
        "100000000",
        "1000003D1",  // 2^256 mod p
        "1000003D0",
        "FFFFFFFFFFFFFFFF",
        "10000000000000000",
        "100000000000000000000000000000000",  // 2^128
        "8000000000000000000000000000000000000000000000000000000000000000",
        "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF7FFFFE18",  // (p-1)/2
        "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF7FFFFE17",
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2E",  // p-1
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2D",  // p-2
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFF85E",
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE00000000",
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFBFF",
        "FFFFFFFF00000000FFFFFFFF00000000FFFFFFFF00000000FFFFFFFF00000000",
        "00000000FFFFFFFF00000000FFFFFFFF00000000FFFFFFFF00000000FFFFFFFF",
    };
    std::vector<TMpz> v;
    for (const char* h : hex) v.emplace_back(h);
    return v;
}

// The edge values plus random and edgy words reduced below p.
std::vector<TMpz> Operands(uint64_t ASeed, int ACount) {
    std::vector<TMpz> v = EdgeValues();
    TTestRandom rnd(ASeed);
    for (int i = 0; i < ACount; ++i) {
        v.push_back(Mod(MpzOf(i % 2 ? RandomWords(rnd, 8) : EdgyWords(rnd, 8))));
    }
    return v;
}

// Converts to the 8-word form that the TSecP256K1Field routines read and write.
TWords W(const TMpz& AX) { return WordsOf(AX, 8); }

// Copies those 8 words into a field value's X array, for the value-level methods.
TSecP256K1FieldValue V(const TMpz& AX) {
    TSecP256K1FieldValue r;
    const TWords w = W(AX);
    std::copy(w.begin(), w.end(), r.X.begin());
    return r;
}

TWords W(const TSecP256K1FieldValue& AX) { return TWords(AX.X.begin(), AX.X.end()); }

// Parses base-16 text into an element. Create throws for values outside [0, p).
std::shared_ptr<IECFieldElement> E(const char* AHex) {
    return TSecP256K1FieldElement::Create(TBigInteger(AHex, 16));
}

// ---- Routines against GMP ----

TEST(SecP256K1Field, BinaryOperationsAgreeWithGmp) {
    const std::vector<TMpz> xs = Operands(21, 120);
    TTestRandom rnd(22);
    const size_t edges = EdgeValues().size();
    for (size_t i = 0; i < xs.size(); ++i) {
        // Every edge value against every other; random ones against a few.
        for (size_t j = 0; j < xs.size(); ++j) {
            // Keeps every pair that involves an edge value and about one in 16 purely random
            // pairs, which bounds the pair count for 120 random operands.
            if (i >= edges && j >= edges && rnd.Next64() % 16 != 0) continue;
            const TMpz& x = xs[i];
            const TMpz& y = xs[j];
            const TWords xw = W(x), yw = W(y);
            TWords z(8);
            TMpz e;
            mpz_add(e.v, x.v, y.v);
            TSecP256K1Field::Add(xw.data(), yw.data(), z.data());
            ASSERT_TRUE(SameWords(z, Mod(e))) << x.Hex() << " + " << y.Hex();
            mpz_sub(e.v, x.v, y.v);
            TSecP256K1Field::Subtract(xw.data(), yw.data(), z.data());
            ASSERT_TRUE(SameWords(z, Mod(e))) << x.Hex() << " - " << y.Hex();
            mpz_mul(e.v, x.v, y.v);
            TSecP256K1Field::Multiply(xw.data(), yw.data(), z.data());
            ASSERT_TRUE(SameWords(z, Mod(e))) << x.Hex() << " * " << y.Hex();
            // The outputs may be the inputs.
            TWords a = xw;
            // Writing the product into its own input buffer must give the same result.
            TSecP256K1Field::Multiply(a.data(), yw.data(), a.data());
            ASSERT_EQ(a, z);
        }
    }
}

TEST(SecP256K1Field, UnaryOperationsAgreeWithGmp) {
    TMpz inv2, e;
    // inv2 is 2^-1 mod p, so the expected Half(x) is x·inv2 mod p.
    mpz_set_ui(inv2.v, 2);
    mpz_invert(inv2.v, inv2.v, kP.v);
    for (const TMpz& x : Operands(23, 1500)) {
        const TWords xw = W(x);
        TWords z(8);
        mpz_mul(e.v, x.v, x.v);
        TSecP256K1Field::Square(xw.data(), z.data());
        ASSERT_TRUE(SameWords(z, Mod(e))) << x.Hex();
        // SquareN with 3 squarings is x^(2^3) = x^8. mpz_powm_ui already reduces, so no Mod is
        // needed.
        mpz_powm_ui(e.v, x.v, 8, kP.v);
        TSecP256K1Field::SquareN(xw.data(), 3, z.data());
        ASSERT_TRUE(SameWords(z, e)) << x.Hex();
        mpz_neg(e.v, x.v);
        TSecP256K1Field::Negate(xw.data(), z.data());
        ASSERT_TRUE(SameWords(z, Mod(e))) << x.Hex();
        mpz_mul(e.v, x.v, inv2.v);
        TSecP256K1Field::Half(xw.data(), z.data());
        ASSERT_TRUE(SameWords(z, Mod(e))) << x.Hex();
        mpz_mul_2exp(e.v, x.v, 1);
        TSecP256K1Field::Twice(xw.data(), z.data());
        ASSERT_TRUE(SameWords(z, Mod(e))) << x.Hex();
        mpz_add_ui(e.v, x.v, 1);
        TSecP256K1Field::AddOne(xw.data(), z.data());
        ASSERT_TRUE(SameWords(z, Mod(e))) << x.Hex();
    }
}

TEST(SecP256K1Field, InversesAgreeWithGmp) {
    TMpz e;
    int count = 0;
    for (const TMpz& x : Operands(24, 300)) {
        // Zero has no inverse and is skipped. The count check ensures the loop compared more than
        // 300 operands.
        if (mpz_sgn(x.v) == 0) continue;
        const TWords xw = W(x);
        TWords z(8), zv(8);
        mpz_invert(e.v, x.v, kP.v);
        TSecP256K1Field::Inv(xw.data(), z.data());
        TSecP256K1Field::InvVar(xw.data(), zv.data());
        ASSERT_TRUE(SameWords(z, e)) << x.Hex();
        ASSERT_TRUE(SameWords(zv, e)) << x.Hex();
        ++count;
    }
    EXPECT_GT(count, 300);
    // Fermat's chain maps 0 to 0; the element refuses it (below).
    TWords z(8, 5);
    TSecP256K1Field::Inv(TWords(8, 0).data(), z.data());
    EXPECT_EQ(z, TWords(8, 0));
}

TEST(SecP256K1Field, SquareRootsAgreeWithGmp) {
    int squares = 0, others = 0;
    TMpz e, r2;
    for (const TMpz& x : Operands(25, 300)) {
        const TWords xw = W(x);
        TWords z(8);
        // Zero counts as a square. Otherwise the Legendre symbol is 1 exactly for quadratic
        // residues.
        const bool isSquare = mpz_sgn(x.v) == 0 || mpz_legendre(x.v, kP.v) == 1;
        ASSERT_EQ(TSecP256K1Field::Sqrt(xw.data(), z.data()), isSquare) << x.Hex();
        if (isSquare) {
            // Either root is acceptable, so only z² ≡ x is checked, not which root came back.
            mpz_mul(r2.v, MpzOf(z).v, MpzOf(z).v);
            ASSERT_TRUE(SameWords(W(Mod(r2)), x)) << x.Hex();
            ++squares;
        } else {
            ++others;
        }
    }
    EXPECT_GT(squares, 100);
    EXPECT_GT(others, 100);
}

TEST(SecP256K1Field, ReductionsOfWideValuesAgreeWithGmp) {
    TTestRandom rnd(26);
    TMpz pExt, e;
    // Reduce takes 16-word input. The cases cover 0, p², p² - 1, the largest 512-bit value and
    // 1500 edgy values.
    mpz_mul(pExt.v, kP.v, kP.v);
    std::vector<TMpz> wide = {TMpz("0"), pExt};
    mpz_sub_ui(e.v, pExt.v, 1);
    wide.push_back(e);
    TMpz max;
    mpz_ui_pow_ui(max.v, 2, 512);
    mpz_sub_ui(max.v, max.v, 1);
    wide.push_back(max);
    for (int i = 0; i < 1500; ++i) wide.push_back(MpzOf(EdgyWords(rnd, 16)));
    for (const TMpz& tt : wide) {
        const TWords ttw = WordsOf(tt, 16);
        TWords z(8);
        TSecP256K1Field::Reduce(ttw.data(), z.data());
        ASSERT_TRUE(SameWords(z, Mod(tt))) << tt.Hex();
    }
    // Reduce32: z + c * 2^256 for any 256-bit z and the small overflow words of
    // the doubling formulas (and any other word).
    for (int i = 0; i < 1500; ++i) {
        TWords z = EdgyWords(rnd, 8);
        // One case in three uses a full 32-bit overflow word; the rest use a small word from 0 to
        // 7.
        const uint32_t c = i % 3 == 0 ? (uint32_t)rnd.Next64() : (uint32_t)(rnd.Next64() % 8);
        mpz_set_ui(e.v, c);
        mpz_mul_2exp(e.v, e.v, 256);
        mpz_add(e.v, e.v, MpzOf(z).v);
        TSecP256K1Field::Reduce32(c, z.data());
        ASSERT_TRUE(SameWords(z, Mod(e))) << c;
    }
}

// The extended routines work modulo p² on 16-word values below p². Case 0 adds p² - 1 to itself,
// the largest sum, and case 1 sums to exactly p², which must wrap to 0. MultiplyAddToExt adds x·y
// onto zz, and case 2 uses y = 1.
TEST(SecP256K1Field, WideSumsStayBelowPSquared) {
    TTestRandom rnd(27);
    TMpz pExt, e;
    mpz_mul(pExt.v, kP.v, kP.v);
    TMpz pExtM1;
    mpz_sub_ui(pExtM1.v, pExt.v, 1);
    for (int i = 0; i < 1500; ++i) {
        TMpz xx = MpzOf(EdgyWords(rnd, 16)), yy = MpzOf(EdgyWords(rnd, 16));
        mpz_mod(xx.v, xx.v, pExt.v);
        mpz_mod(yy.v, yy.v, pExt.v);
        // The comma operator performs both assignments under the one if.
        if (i == 0) xx = pExtM1, yy = pExtM1;
        if (i == 1) xx = pExtM1, yy = TMpz("1");
        const TWords xxw = WordsOf(xx, 16), yyw = WordsOf(yy, 16);
        TWords zz(16);
        mpz_add(e.v, xx.v, yy.v);
        mpz_mod(e.v, e.v, pExt.v);
        TSecP256K1Field::AddExt(xxw.data(), yyw.data(), zz.data());
        ASSERT_TRUE(SameWords(zz, e));
        mpz_sub(e.v, xx.v, yy.v);
        mpz_mod(e.v, e.v, pExt.v);
        TSecP256K1Field::SubtractExt(xxw.data(), yyw.data(), zz.data());
        ASSERT_TRUE(SameWords(zz, e));
        const TMpz x = Mod(MpzOf(EdgyWords(rnd, 8))),
                   y = i == 2 ? TMpz("1") : Mod(MpzOf(EdgyWords(rnd, 8)));
        zz = xxw;
        mpz_mul(e.v, x.v, y.v);
        mpz_add(e.v, e.v, xx.v);
        mpz_mod(e.v, e.v, pExt.v);
        TSecP256K1Field::MultiplyAddToExt(W(x).data(), W(y).data(), zz.data());
        ASSERT_TRUE(SameWords(zz, e));
    }
}

// ---- The cases with known answers ----

TEST(SecP256K1Field, FoldEdgeCases) {
    const TMpz pm1("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2E");
    const TMpz half("7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF7FFFFE18");  // (p+1)/2
    struct TCase {
        const char* Why;
        TSecP256K1FieldValue Got;
        TMpz Expected;
    } cases[] = {
        {"p-1 + 1 wraps to 0 (sum equals p, no carry out)", V(pm1).Add(V(TMpz("1"))), TMpz("0")},
        {"p-1 + p-1 carries out of 2^256", V(pm1).Add(V(pm1)),
         TMpz("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2D")},
        {"0 - 1 is p-1", V(TMpz("0")).Subtract(V(TMpz("1"))), pm1},
        {"-0 is 0", V(TMpz("0")).Negate(), TMpz("0")},
        {"-1 is p-1", V(TMpz("1")).Negate(), pm1},
        {"twice (p+1)/2 is 1", V(half).Twice(), TMpz("1")},
        {"half of 1 is (p+1)/2", V(TMpz("1")).Half(), half},
        {"(p-1)^2 is 1", V(pm1).Multiply(V(pm1)), TMpz("1")},
        {"(2^128)^2 is 2^32 + 977", V(TMpz("100000000000000000000000000000000")).Square(),
         TMpz("1000003D1")},
        {"p-1 + 1 by AddOne", V(pm1).AddOne(), TMpz("0")},
        {"1/1 is 1", V(TMpz("1")).Invert(), TMpz("1")},
        {"1/(p-1) is p-1", V(pm1).Invert(), pm1},
    };
    for (const auto& c : cases) EXPECT_TRUE(SameWords(W(c.Got), c.Expected)) << c.Why;

    // Reduce of p^2 - 1 (16 words) is p - 1.
    TMpz sq;
    // p² - 1 ≡ -1 ≡ p - 1 modulo p.
    mpz_mul(sq.v, kP.v, kP.v);
    mpz_sub_ui(sq.v, sq.v, 1);
    TWords z(8);
    TSecP256K1Field::Reduce(WordsOf(sq, 16).data(), z.data());
    EXPECT_TRUE(SameWords(z, pm1));
    // FromBigInteger reduces a value in [p, 2^256) once.
    EXPECT_TRUE(SameWords(TSecP256K1Field::FromBigInteger(FromMpz(kP)), TMpz("0")));
    TMpz max;
    mpz_ui_pow_ui(max.v, 2, 256);
    mpz_sub_ui(max.v, max.v, 1);
    // 2^256 - 1 minus p is 2^32 + 976, which is 1000003D0 in hex.
    EXPECT_TRUE(SameWords(TSecP256K1Field::FromBigInteger(FromMpz(max)), TMpz("1000003D0")));
}

// CMov copies b into a only for a nonzero mask. GetEncoded writes 32 big-endian bytes, so the word
// ends the hex. X[0] receives the lowest 32 bits.
TEST(SecP256K1Field, ValueHelpers) {
    TSecP256K1FieldValue a = TSecP256K1FieldValue::FromWord(5), b = TSecP256K1FieldValue::One();
    EXPECT_TRUE(b.IsOne());
    EXPECT_FALSE(a.IsOne());
    EXPECT_TRUE(TSecP256K1FieldValue::Zero().IsZero());
    EXPECT_TRUE(a.TestBitZero());
    TSecP256K1FieldValue::CMov(a, b, 0);
    EXPECT_EQ(a, TSecP256K1FieldValue::FromWord(5));
    TSecP256K1FieldValue::CMov(a, b, 0x80000000u);
    EXPECT_EQ(a, b);
    uint8_t enc[32];
    TSecP256K1FieldValue::FromWord(0x01020304).GetEncoded(enc);
    EXPECT_EQ(Hex(enc, 32), std::string(56, '0') + "01020304");
    EXPECT_EQ(TSecP256K1FieldValue::FromBigInteger(TBigInteger("abcdef", 16)).X[0], 0xABCDEFu);
    EXPECT_EQ(
        TSecP256K1FieldValue::FromWord(7).InvertVar().Multiply(TSecP256K1FieldValue::FromWord(7)),
        b);
}

// ---- The element ----

TEST(SecP256K1FieldElement, CreationChecksTheRange) {
    // p, -1 and a default-constructed TBigInteger are each refused with the same message. p - 1 is
    // accepted and reads back unchanged, and Create() with no argument gives zero.
    const std::string invalid = "Value Invalid for SecP256K1FieldElement \"x\"";
    const TBigInteger p = TSecP256K1FieldElement::GetQ();
    EXPECT_EQ(p.ToString(16), "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f");
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { TSecP256K1FieldElement::Create(p); }),
              invalid);
    EXPECT_EQ(MessageOf<EArgumentTesselException>(
                  [&] { TSecP256K1FieldElement::Create(TBigInteger::ValueOf(-1)); }),
              invalid);
    EXPECT_EQ(
        MessageOf<EArgumentTesselException>([&] { TSecP256K1FieldElement::Create(TBigInteger()); }),
        invalid);
    const auto top = TSecP256K1FieldElement::Create(p.Subtract(TBigInteger::One()));
    EXPECT_TRUE(top->ToBigInteger().Equals(p.Subtract(TBigInteger::One())));
    EXPECT_TRUE(TSecP256K1FieldElement::Create()->GetIsZero());
}

TEST(SecP256K1FieldElement, OperationsAndDefaults) {
    const auto zero = E("0"), one = E("1"), two = E("2"), four = E("4"), seven = E("7");
    EXPECT_EQ(one->GetFieldName(), "SecP256K1Field");
    EXPECT_EQ(one->GetFieldSize(), 256);
    EXPECT_TRUE(one->GetIsOne());
    EXPECT_FALSE(zero->GetIsOne());
    EXPECT_FALSE(two->GetIsOne());
    EXPECT_TRUE(zero->GetIsZero());
    EXPECT_FALSE(one->GetIsZero());
    EXPECT_EQ(one->GetBitLength(), 1);
    EXPECT_EQ(zero->GetBitLength(), 0);
    EXPECT_EQ(E("ff")->GetBitLength(), 8);

    EXPECT_TRUE(four->Sqrt()->Equals(two));
    // 7 is not a square, so Sqrt returns nullptr. For 0 and 1 it returns the very same object.
    EXPECT_EQ(seven->Sqrt(), nullptr);
    EXPECT_EQ(zero->Sqrt(), zero);  // the element itself
    EXPECT_EQ(one->Sqrt(), one);

    EXPECT_TRUE(two->Add(two)->Equals(four));
    EXPECT_TRUE(four->Subtract(two)->Equals(two));
    EXPECT_TRUE(two->Multiply(two)->Equals(four));
    EXPECT_TRUE(four->Divide(two)->Equals(two));
    EXPECT_TRUE(two->Square()->Equals(four));
    EXPECT_TRUE(one->AddOne()->Equals(two));
    EXPECT_TRUE(two->Invert()->Multiply(two)->Equals(one));
    EXPECT_TRUE(std::dynamic_pointer_cast<TSecP256K1FieldElement>(seven)
                    ->InvertVar()
                    ->Multiply(seven)
                    ->Equals(one));
    EXPECT_TRUE(two->Negate()->Add(two)->GetIsZero());
    EXPECT_TRUE(seven->TestBitZero());
    EXPECT_FALSE(four->TestBitZero());
    // Inversion of zero and division by zero both raise the argument exception naming "x".
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { zero->Invert(); }), "cannot be 0, \"x\"");
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { one->Divide(zero); }),
              "cannot be 0, \"x\"");

    // The product sums of the defaults: this*b -/+ x*y, this^2 -/+ x*y.
    EXPECT_TRUE(seven->MultiplyMinusProduct(two, two, two)->Equals(E("a")));
    EXPECT_TRUE(seven->MultiplyPlusProduct(two, two, two)->Equals(E("12")));
    EXPECT_TRUE(seven->SquareMinusProduct(two, four)->Equals(E("29")));
    EXPECT_TRUE(seven->SquarePlusProduct(two, four)->Equals(E("39")));
    // SquarePow: the receiver itself for pow <= 0; pow squarings otherwise.
    EXPECT_EQ(seven->SquarePow(0), seven);
    EXPECT_EQ(seven->SquarePow(-1), seven);
    // 2 squared three times is 2^8 = 256 = 0x100.
    EXPECT_TRUE(two->SquarePow(3)->Equals(E("100")));
    EXPECT_TRUE(seven->SquarePow(3)->Equals(seven->Square()->Square()->Square()));

    const TBytes enc = one->GetEncoded();
    // The field element encodes as 32 big-endian bytes, so 1 ends in 01 after 62 zeros.
    EXPECT_EQ(Hex(enc), std::string(62, '0') + "01");
    EXPECT_EQ(E("abc")->ToString(), "abc");
}

TEST(SecP256K1FieldElement, EqualityAndHash) {
    const auto a = E("1234"), b = E("1234"), c = E("1235");
    EXPECT_TRUE(a->Equals(a));
    EXPECT_TRUE(a->Equals(b));
    EXPECT_FALSE(a->Equals(c));
    EXPECT_FALSE(a->Equals(nullptr));
    EXPECT_EQ(a->GetHashCode(), b->GetHashCode());
    // Q's hash xor h, where h := 9, then h := h*257 xor X[i] from the top word down.
    uint32_t h = 9;
    // Multiplication binds tighter than xor, and unsigned wraparound keeps the value within 32
    // bits. Only X[0] is nonzero for 0x1234.
    for (int i = 7; i >= 0; --i) h = h * 257u ^ (i == 0 ? 0x1234u : 0u);
    EXPECT_EQ(a->GetHashCode(), TSecP256K1FieldElement::GetQ().GetHashCode() ^ (int32_t)h);
}

// A prime-field element of another class, overriding only what the contract
// makes abstract (values modulo 11), to check the defaults on their own and
// that the secp256k1 element refuses to mix with it.
class TSmallElement final : public TAbstractFpFieldElement {
public:
    // Normalises any input into [0, 11): -3 % 11 is -3, plus 11 is 8, and % 11 stays 8.
    explicit TSmallElement(int64_t AV) : FV(((AV % 11) + 11) % 11) {}
    static std::shared_ptr<IECFieldElement> Of(int64_t AV) {
        return std::make_shared<TSmallElement>(AV);
    }
    std::string GetFieldName() const override { return "Small"; }
    int32_t GetFieldSize() const override { return 4; }
    TBigInteger ToBigInteger() const override { return TBigInteger::ValueOf(FV); }
    std::shared_ptr<IECFieldElement> Add(
        const std::shared_ptr<IECFieldElement>& AB) const override {
        return Of(FV + V(AB));
    }
    std::shared_ptr<IECFieldElement> AddOne() const override { return Of(FV + 1); }
    std::shared_ptr<IECFieldElement> Subtract(
        const std::shared_ptr<IECFieldElement>& AB) const override {
        return Of(FV - V(AB));
    }
    std::shared_ptr<IECFieldElement> Multiply(
        const std::shared_ptr<IECFieldElement>& AB) const override {
        return Of(FV * V(AB));
    }
    std::shared_ptr<IECFieldElement> Divide(
        const std::shared_ptr<IECFieldElement>&) const override {
        // Division, inversion and square root return nullptr. None of the defaults checked below
        // calls them.
        return nullptr;
    }
    std::shared_ptr<IECFieldElement> Negate() const override { return Of(-FV); }
    std::shared_ptr<IECFieldElement> Square() const override { return Of(FV * FV); }
    std::shared_ptr<IECFieldElement> Invert() const override { return nullptr; }
    std::shared_ptr<IECFieldElement> Sqrt() const override { return nullptr; }

private:
    // Reads the other operand through ToBigInteger, so any element class works. Stored values stay
    // below 11 and fit in an int32.
    static int64_t V(const std::shared_ptr<IECFieldElement>& AB) {
        return AB->ToBigInteger().GetInt32Value();
    }
    int64_t FV;
};

TEST(ECFieldElement, DefaultsUseOnlyTheElementsOwnOperations) {
    const auto one = TSmallElement::Of(1), three = TSmallElement::Of(3),
               five = TSmallElement::Of(5);
    EXPECT_TRUE(one->GetIsOne());
    EXPECT_FALSE(three->GetIsOne());
    EXPECT_TRUE(TSmallElement::Of(0)->GetIsZero());
    // 5 is 101 in binary: 3 bits, and odd.
    EXPECT_EQ(five->GetBitLength(), 3);
    EXPECT_TRUE(five->TestBitZero());
    // 3^4 = 81 ≡ 4. 3·5 - 1·3 = 12 ≡ 1, and 3² + 5·1 = 14 ≡ 3, all taken modulo 11 by Of.
    EXPECT_TRUE(three->SquarePow(2)->Equals(TSmallElement::Of(81)));
    EXPECT_EQ(three->SquarePow(0), three);
    EXPECT_TRUE(three->MultiplyMinusProduct(five, one, three)->Equals(TSmallElement::Of(12)));
    EXPECT_TRUE(three->SquarePlusProduct(five, one)->Equals(TSmallElement::Of(14)));
    EXPECT_TRUE(three->Equals(TSmallElement::Of(3)));
    EXPECT_FALSE(three->Equals(nullptr));
    EXPECT_EQ(three->GetHashCode(), TBigInteger::ValueOf(3).GetHashCode());
    EXPECT_EQ(Hex(three->GetEncoded()), "03");
    EXPECT_EQ(TSmallElement::Of(10)->ToString(), TBigInteger::ValueOf(10).ToString(16));

    // Mixing fields is a cast error on the secp256k1 side.
    EXPECT_EQ(MessageOf<EInvalidCastTesselException>([&] { E("1")->Add(three); }),
              "Interface not supported");
    EXPECT_EQ(MessageOf<EInvalidCastTesselException>([&] { E("1")->Multiply(nullptr); }),
              "Interface not supported");
    EXPECT_FALSE(E("3")->Equals(three));
}

// ---- Prime fields ----

TEST(FiniteFields, PrimeFields) {
    // Characteristics below 2 are refused. 2 and 3 come back as the same shared object, while 7
    // gives distinct objects that are still equal and hash alike.
    const std::string tooSmall = "Must be >= 2 , \" characteristic \"";
    for (int v : {1, 0, -5}) {
        EXPECT_EQ(MessageOf<EArgumentTesselException>(
                      [&] { TFiniteFields::GetPrimeField(TBigInteger::ValueOf(v)); }),
                  tooSmall)
            << v;
    }
    EXPECT_EQ(TFiniteFields::GetPrimeField(TBigInteger::ValueOf(2)),
              TFiniteFields::GetPrimeField(TBigInteger::ValueOf(2)));
    EXPECT_EQ(TFiniteFields::GetPrimeField(TBigInteger::ValueOf(3)),
              TFiniteFields::GetPrimeField(TBigInteger::ValueOf(3)));
    const auto f7 = TFiniteFields::GetPrimeField(TBigInteger::ValueOf(7));
    const auto g7 = TFiniteFields::GetPrimeField(TBigInteger::ValueOf(7));
    EXPECT_NE(f7, g7);
    EXPECT_TRUE(f7->GetCharacteristic().Equals(TBigInteger::ValueOf(7)));
    EXPECT_EQ(f7->GetDimension(), 1);
    EXPECT_TRUE(f7->Equals(g7));
    EXPECT_EQ(f7->GetHashCode(), g7->GetHashCode());
    EXPECT_FALSE(f7->Equals(nullptr));
    EXPECT_FALSE(f7->Equals(TFiniteFields::GetPrimeField(TBigInteger::ValueOf(11))));
    EXPECT_NE(std::dynamic_pointer_cast<IPrimeField>(f7), nullptr);
}

TEST(FiniteFields, BinaryExtensionFields) {
    // Exponents {0, 1, 4} give x^4 + x + 1, a degree-4 field over GF(2). A set without 0, or with
    // a repeated exponent, must raise some argument exception; only that one is raised is checked,
    // not its text.
    const auto f = TFiniteFields::GetBinaryExtensionField({0, 1, 4});
    EXPECT_TRUE(f->GetCharacteristic().Equals(TBigInteger::Two()));
    EXPECT_EQ(f->GetDimension(), 4);
    EXPECT_EQ(f->GetDegree(), 4);
    EXPECT_EQ(f->GetSubfield(), TFiniteFields::GetPrimeField(TBigInteger::Two()));
    EXPECT_EQ(f->GetMinimalPolynomial()->GetExponentsPresent(), (std::vector<int32_t>{0, 1, 4}));
    EXPECT_TRUE(f->Equals(TFiniteFields::GetBinaryExtensionField({0, 1, 4})));
    EXPECT_FALSE(f->Equals(TFiniteFields::GetBinaryExtensionField({0, 3, 4})));
    EXPECT_NE(MessageOf<EArgumentTesselException>([] {
                  TFiniteFields::GetBinaryExtensionField({1, 4});
              }),
              "<no exception>");
    EXPECT_NE(MessageOf<EArgumentTesselException>([] {
                  TFiniteFields::GetBinaryExtensionField({0, 4, 4});
              }),
              "<no exception>");
}

}  // namespace
