// Digit recodings, window sizes, the GLV split and endomorphism, and the
// pre-computation records cached on points.

#include <gtest/gtest.h>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECMessages.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.GLV.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.Messages.h"
#include "ECTestSupport.h"

namespace {

// The value of a digit array, digit i weighing 2^i.
TBigInteger ValueOfDigits(const std::vector<int8_t>& ADigits) {
    // Evaluates Horner-style from the last (heaviest) digit down: v = 2v + d. For {-1, 0, 0, 1}:
    // 1, 2, 4, then 8 - 1 = 7.
    TBigInteger v = TBigInteger::Zero();
    for (size_t i = ADigits.size(); i-- > 0;) {
        v = v.ShiftLeft(1).Add(TBigInteger::ValueOf(ADigits[i]));
    }
    return v;
}

// The byte form of a compact window NAF.
std::vector<int8_t> Expand(const std::vector<int32_t>& ACompact) {
    std::vector<int8_t> out;
    for (int32_t entry : ACompact) {
        // Each compact entry holds a signed digit in its upper 16 bits and, in its lower 16, the
        // number of zero digits below it. Entries (-7<<16)|0 and (1<<16)|3 expand to {-7, 0, 0, 0,
        // 1}, i.e. 9.
        out.insert(out.end(), size_t(entry & 0xFFFF), 0);
        out.push_back(int8_t(entry >> 16));
    }
    return out;
}

// The reference dynamic_cast throws std::bad_cast if the curve's endomorphism is not the type-B
// GLV one.
const TGlvTypeBEndomorphism& Glv() {
    return dynamic_cast<const TGlvTypeBEndomorphism&>(*Secp256k1()->Curve()->GetEndomorphism());
}

// Each row gives a scalar bit length, a width cap and the expected window. The window grows with
// the length (12 bits gives 2, 121 gives 5, 2305 gives 8) and never exceeds the cap: 256 bits with
// cap 4 gives 4.
TEST(WNafUtilities, WindowSizes) {
    struct {
        int32_t Bits, Max, Expected;
    } cases[] = {{12, 16, 2},  {13, 16, 3},   {120, 16, 4},    {121, 16, 5},
                 {256, 16, 5}, {2305, 16, 8}, {100000, 16, 8}, {256, 4, 4}};
    for (const auto& c : cases) {
        EXPECT_EQ(TWNafUtilities::GetWindowSize(c.Bits, c.Max), c.Expected) << c.Bits;
    }
}

TEST(WNafUtilities, RecodingsOfKnownValues) {
    // 7 is odd and below 2^(4-1) = 8, so it is a single digit. 9 recodes as -7 + 16, i.e. {-7, 0,
    // 0, 0, 1}. The plain NAF of 7 is 8 - 1, with weight 2.
    EXPECT_EQ(TWNafUtilities::GenerateWindowNaf(4, TBigInteger::ValueOf(7)),
              (std::vector<int8_t>{7}));
    EXPECT_EQ(TWNafUtilities::GenerateWindowNaf(4, TBigInteger::ValueOf(9)),
              (std::vector<int8_t>{-7, 0, 0, 0, 1}));
    EXPECT_EQ(TWNafUtilities::GenerateNaf(TBigInteger::ValueOf(7)),
              (std::vector<int8_t>{-1, 0, 0, 1}));
    EXPECT_EQ(TWNafUtilities::GetNafWeight(TBigInteger::ValueOf(7)), 2);
    EXPECT_EQ(TWNafUtilities::GetNafWeight(TBigInteger::Zero()), 0);
    EXPECT_TRUE(TWNafUtilities::GenerateWindowNaf(5, TBigInteger::Zero()).empty());
    // The byte form accepts widths 2 to 8 and the compact form 2 to 16. A 70001-bit scalar is
    // refused by the compact form.
    EXPECT_EQ(MessageOf<EArgumentTesselException>(
                  [] { TWNafUtilities::GenerateWindowNaf(9, TBigInteger::One()); }),
              TesselMessages::SWidthRange2To8);
    for (int32_t w : {1, 17}) {
        EXPECT_EQ(MessageOf<EArgumentTesselException>(
                      [w] { TWNafUtilities::GenerateCompactWindowNaf(w, TBigInteger::One()); }),
                  TesselMessages::SWidthRange2To16);
    }
    EXPECT_EQ(MessageOf<EArgumentTesselException>([] {
                  TWNafUtilities::GenerateCompactWindowNaf(5, TBigInteger::One().ShiftLeft(70000));
              }),
              TesselMessages::SBitLengthLessThan2);
}

// For 200 random scalars of shrinking length, every recoding must sum back to the scalar. Window
// digits must be zero or odd with magnitude below 2^(w-1), and each compact form must expand to
// its byte form.
TEST(WNafUtilities, RandomRecodingsSumToTheScalar) {
    uint64_t state = 31;
    for (int i = 0; i < 200; ++i) {
        // Shifting right by i bits (i < 200 here) covers lengths from 256 bits down to short ones.
        // A shift that leaves zero is skipped.
        TBigInteger k = Random256(state).ShiftRight(i % 200);
        if (k.GetSignValue() == 0) continue;
        for (int32_t w = 2; w <= 8; ++w) {
            std::vector<int8_t> wnaf = TWNafUtilities::GenerateWindowNaf(w, k);
            ASSERT_TRUE(ValueOfDigits(wnaf).Equals(k)) << w << " " << k.ToString(16);
            for (int8_t d : wnaf) {
                ASSERT_TRUE(d == 0 || ((d & 1) != 0 && std::abs(d) < (1 << (w - 1))));
            }
            ASSERT_EQ(Expand(TWNafUtilities::GenerateCompactWindowNaf(w, k)), wnaf) << w;
        }
        std::vector<int8_t> naf = TWNafUtilities::GenerateNaf(k);
        ASSERT_TRUE(ValueOfDigits(naf).Equals(k));
        ASSERT_EQ(Expand(TWNafUtilities::GenerateCompactNaf(k)), naf);
        int32_t weight = 0;
        // The NAF weight is checked against a direct count of nonzero digits.
        for (int8_t d : naf) weight += d != 0;
        ASSERT_EQ(TWNafUtilities::GetNafWeight(k), weight);

        // The joint sparse form: both nibble rows give back their scalars.
        TBigInteger h = Random256(state).ShiftRight(i % 97);
        // Each JSF byte packs k's signed digit in its high nibble and h's in its low nibble.
        std::vector<int8_t> jsf = TWNafUtilities::GenerateJsf(k, h);
        std::vector<int8_t> high, low;
        for (int8_t b : jsf) {
            high.push_back(int8_t(b >> 4));
            // Shifting left by 28 puts the low nibble at the top of a 32-bit word, and the
            // arithmetic shift back sign-extends it. A byte of 0xF1 gives high -1 and low 1; a
            // byte of 0x0F gives low -1.
            low.push_back(int8_t(int32_t(uint32_t(b) << 28) >> 28));
        }
        ASSERT_TRUE(ValueOfDigits(high).Equals(k));
        ASSERT_TRUE(ValueOfDigits(low).Equals(h));
    }
}

// Beta must cube to 1 mod p and lambda to 1 mod n. Each basis vector (a, b) must satisfy a +
// b*lambda ≡ 0 mod n, and the two rounding constants have fixed bit lengths.
TEST(Glv, ParametersAreCubeRootsAndTheBasisLiesInTheLattice) {
    const TGlvTypeBParameters& params = Glv().Parameters();
    const TBigInteger& n = CurveN();
    const TBigInteger& p = TSecP256K1Curve::Q();
    EXPECT_TRUE(params.Beta().ModPow(TBigInteger::Three(), p).Equals(TBigInteger::One()));
    EXPECT_TRUE(params.Lambda().ModPow(TBigInteger::Three(), n).Equals(TBigInteger::One()));
    const TScalarSplitParameters& split = *params.SplitParams();
    EXPECT_EQ(split.V1A().Add(split.V1B().Multiply(params.Lambda())).Mod(n).GetSignValue(), 0);
    EXPECT_EQ(split.V2A().Add(split.V2B().Multiply(params.Lambda())).Mod(n).GetSignValue(), 0);
    EXPECT_EQ(split.G1().GetBitLength(), 142);
    EXPECT_EQ(split.G2().GetBitLength(), 144);
    EXPECT_TRUE(Glv().HasEfficientPointMap());
}

// The endomorphism image of G and of a random point must equal lambda times the point, checked
// both by reference multiplication and by the oracle's encoding.
TEST(Glv, LambdaTimesPointIsTheMap) {
    const IECPoint& g = Secp256k1()->G();
    const TGlvTypeBParameters& params = Glv().Parameters();
    IECPoint mapped = Glv().PointMap()->Map(g);
    EXPECT_TRUE(mapped->Equals(TECAlgorithms::ReferenceMultiply(g, params.Lambda())));
    EXPECT_EQ(Hex(mapped->GetEncoded(false)), Hex(TSecpOracle::MulG(params.Lambda())));
    uint64_t state = 5;
    IECPoint p = g->Multiply(RandomScalar(state));
    EXPECT_TRUE(
        Glv().PointMap()->Map(p)->Equals(TECAlgorithms::ReferenceMultiply(p, params.Lambda())));
    // The image is cached on the point.
    auto endo = TEndoUtilities::MapPoint(Secp256k1()->Curve()->GetEndomorphism(), p);
    EXPECT_EQ(TEndoUtilities::MapPoint(Secp256k1()->Curve()->GetEndomorphism(), p), endo);
}

// Every split (a, b) must satisfy a + b*lambda ≡ k mod n with both halves at most 128 bits. Fixed
// cases pin the exact pairs: n - 1 splits as -1, 0 and lambda as 0, 1.
TEST(Glv, DecompositionGivesTwoShortHalves) {
    const TBigInteger& n = CurveN();
    const TBigInteger& lambda = Glv().Parameters().Lambda();
    auto check = [&](const TBigInteger& AK) {
        std::array<TBigInteger, 2> ab = Glv().DecomposeScalar(AK);
        EXPECT_TRUE(ab[0].Add(ab[1].Multiply(lambda)).Mod(n).Equals(AK.Mod(n))) << AK.ToString(16);
        EXPECT_LE(ab[0].Abs().GetBitLength(), 128) << AK.ToString(16);
        EXPECT_LE(ab[1].Abs().GetBitLength(), 128) << AK.ToString(16);
        return ab;
    };
    auto pair = [](const std::array<TBigInteger, 2>& AB) {
        return AB[0].ToString() + "," + AB[1].ToString();
    };
    EXPECT_EQ(pair(check(TBigInteger::Zero())), "0,0");
    EXPECT_EQ(pair(check(TBigInteger::One())), "1,0");
    EXPECT_EQ(pair(check(n.Subtract(TBigInteger::One()))), "-1,0");
    EXPECT_EQ(pair(check(lambda)), "0,1");
    // Extra scalars at the edges: half of n, n - lambda, 2^255 and 2^128 - 1.
    for (const TBigInteger& k :
         {n.ShiftRight(1), n.Subtract(lambda), TBigInteger::One().ShiftLeft(255),
          TBigInteger::One().ShiftLeft(128).Subtract(TBigInteger::One())}) {
        check(k);
    }
    uint64_t state = 9;
    for (int i = 0; i < 500; ++i) check(RandomScalar(state));
}

TEST(Glv, SplitParametersRefuseMalformedVectors) {
    TBigInteger one = TBigInteger::One();
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] {
                  // Each vector must hold exactly two set values. Three entries, an empty list and
                  // a default-constructed TBigInteger are all refused, with the message naming the
                  // offending vector.
                  TScalarSplitParameters({one, one, one}, {one, one}, one, one, 272);
              }),
              TesselFormat(TesselMessages::SVectorTwoValues, "v1"));
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] {
                  TScalarSplitParameters({one, one}, {}, one, one, 272);
              }),
              TesselFormat(TesselMessages::SVectorTwoValues, "v2"));
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] {
                  TScalarSplitParameters({one, TBigInteger()}, {one, one}, one, one, 272);
              }),
              TesselFormat(TesselMessages::SVectorTwoValues, "v1"));
}

// Width 5 yields 8 odd multiples P, 3P, ..., 15P, all normalized, together with their negatives.
// Asking again returns the same cached record. A multiplication leaves the tables in place, and a
// width of 6 makes a new 16-entry record.
TEST(WNafPrecompute, RecordIsReusedAndNeverEmptied) {
    const IECCurve& curve = Secp256k1()->Curve();
    uint64_t state = 3;
    IECPoint p = Secp256k1()->G()->Multiply(RandomScalar(state));
    IWNafPreCompInfo first = TWNafUtilities::Precompute(p, 5, true);
    ASSERT_EQ(first->PreComp()->size(), 8u);
    ASSERT_EQ(first->PreCompNeg()->size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_TRUE((*first->PreComp())[i]->IsNormalized());
        EXPECT_TRUE(
            (*first->PreComp())[i]->Equals(p->Multiply(TBigInteger::ValueOf(int64_t(2 * i + 1)))));
        EXPECT_TRUE((*first->PreCompNeg())[i]->Equals((*first->PreComp())[i]->Negate()));
    }
    EXPECT_EQ(TWNafUtilities::Precompute(p, 5, true), first);
    // A multiplication that uses the record leaves its tables in place.
    TECAlgorithms::SumOfTwoMultiplies(Secp256k1()->G(), RandomScalar(state), p,
                                      RandomScalar(state));
    EXPECT_EQ(first->PreComp()->size(), 8u);
    IWNafPreCompInfo stored = TWNafUtilities::GetWNafPreCompInfo(p);
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored->PreComp(), nullptr);
    // A wider request builds a new record; the old one keeps its table.
    IWNafPreCompInfo wider = TWNafUtilities::Precompute(p, 6, false);
    EXPECT_NE(wider, first);
    EXPECT_EQ(wider->PreComp()->size(), 16u);
    EXPECT_EQ(first->PreComp()->size(), 8u);
    // Entry 15 of the width-6 table is (2·15 + 1)P = 31P.
    EXPECT_TRUE((*wider->PreComp())[15]->Equals(p->Multiply(TBigInteger::ValueOf(31))));
    (void)curve;
}

// G's record is preset to width 8 and promoted. A width-5 request therefore returns the width-8
// record, which has 64 entries, not the 8 that width 5 builds for the point above.
TEST(WNafPrecompute, GeneratorIsConfiguredAndPromoted) {
    const IECPoint& g = Secp256k1()->G();
    IWNafPreCompInfo info = TWNafUtilities::GetWNafPreCompInfo(g);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->ConfWidth(), 8);
    EXPECT_TRUE(info->IsPromoted());
    IWNafPreCompInfo used = TWNafUtilities::Precompute(g, 5, true);
    EXPECT_EQ(used->Width(), 8);
    EXPECT_EQ(used->PreComp()->size(), 64u);
}

}  // namespace
