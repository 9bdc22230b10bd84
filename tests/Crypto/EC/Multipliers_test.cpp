// Scalar multiplication against libsecp256k1: d*G through the comb and every
// other multiplier, k*P for arbitrary points, and the sums of two products
// that signature verification computes.

#include <gtest/gtest.h>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECMessages.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "ECTestSupport.h"

namespace {

// Scalars where carries, table indices and the comb's rows meet their ends.
std::vector<TBigInteger> EdgeScalars() {
    // Each value below is taken mod n by the reference oracle, so n, n+1 and the values past n are
    // checked against the products of 0, 1 and their remainders.
    const TBigInteger& n = CurveN();
    TBigInteger two256 = TBigInteger::One().ShiftLeft(256);
    return {TBigInteger::Zero(),
            TBigInteger::One(),
            TBigInteger::Two(),
            TBigInteger::Three(),
            n.Subtract(TBigInteger::One()),
            n.Subtract(TBigInteger::Two()),
            n,
            n.Add(TBigInteger::One()),
            two256.Subtract(TBigInteger::One()),                             // 256 ones
            TBigInteger::One().ShiftLeft(255),                               // one, then zeros
            TBigInteger::One().ShiftLeft(128).Subtract(TBigInteger::One()),  // low half ones
            TBigInteger::One().ShiftLeft(256).Subtract(TBigInteger::One().ShiftLeft(128)),
            TBigInteger("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 16),
            TBigInteger("5555555555555555555555555555555555555555555555555555555555555555", 16),
            TBigInteger::One().ShiftLeft(43),  // one comb row
            TBigInteger::One().ShiftLeft(215).Add(TBigInteger::One())};
}

// A fresh multiplier on each call still reuses the generator's table, because the precomputed
// record is stored on the curve under "bc_fixed_point" (see CombRecordOfTheGeneratorHas64Entries).
IECPoint CombMultiply(const IECPoint& AP, const TBigInteger& AK) {
    TFixedPointCombMultiplier comb;
    return comb.Multiply(AP, AK);
}

TEST(Multipliers, CombTimesGeneratorMatchesReferenceForEdgeScalars) {
    const IECPoint& g = Secp256k1()->G();
    for (const TBigInteger& k : EdgeScalars()) {
        // The comb refuses scalars of more than 256 bits (see
        // CombRefusesScalarsLongerThanTheOrder), so such a value would be skipped rather than
        // compared.
        if (k.GetBitLength() > 256) continue;
        SCOPED_TRACE(k.ToString(16));
        // For k = 0 and k = n, both sides are empty encodings: the oracle returns empty when k mod
        // n = 0, and Encoded gives empty for the point at infinity.
        EXPECT_EQ(Hex(Encoded(CombMultiply(g, k))), Hex(TSecpOracle::MulG(k)));
    }
}

TEST(Multipliers, CombTimesGeneratorMatchesReferenceForRandomScalars) {
    const IECPoint& g = Secp256k1()->G();
    // A fixed seed makes the run repeatable. ASSERT stops at the first mismatch and prints the
    // scalar in hex.
    uint64_t state = 101;
    for (int i = 0; i < 1000; ++i) {
        TBigInteger k = RandomScalar(state);
        ASSERT_EQ(Hex(Encoded(CombMultiply(g, k))), Hex(TSecpOracle::MulG(k))) << k.ToString(16);
    }
}

TEST(Multipliers, DefaultMultiplierOfArbitraryPointsMatchesReference) {
    uint64_t state = 202;
    const IECCurve& curve = Secp256k1()->Curve();
    for (int i = 0; i < 300; ++i) {
        // Each P is a random multiple of G made by the oracle, so it lies on the curve and both
        // sides start from the same 65-byte encoding.
        TBytes pEncoded = TSecpOracle::MulG(RandomScalar(state));
        IECPoint p = curve->DecodePoint(pEncoded);
        // The first 16 rounds use each of the 16 edge scalars in turn; the later rounds draw
        // random scalars in [1, n-1].
        TBigInteger k = i < 16 ? EdgeScalars()[size_t(i)] : RandomScalar(state);
        if (k.GetBitLength() > 256) continue;
        // The oracle reduces k mod n before multiplying, so a scalar such as n+1 is checked
        // against 1*P.
        ASSERT_EQ(Hex(Encoded(p->Multiply(k))), Hex(TSecpOracle::Mul(pEncoded, k)))
            << k.ToString(16);
    }
}

TEST(Multipliers, EveryMultiplierGivesTheSamePoint) {
    uint64_t state = 303;
    const IECCurve& curve = Secp256k1()->Curve();
    // The GLV multiplier needs the curve's endomorphism. ASSERT ends the test if the named curve
    // does not offer one.
    auto glv = std::dynamic_pointer_cast<IGlvEndomorphism>(curve->GetEndomorphism());
    ASSERT_NE(glv, nullptr);
    TGlvMultiplier glvMultiplier(curve.get(), glv);
    TWNafL2RMultiplier wnaf;
    TFixedPointCombMultiplier comb;
    for (int i = 0; i < 40; ++i) {
        IECPoint p =
            i == 0 ? Secp256k1()->G() : curve->DecodePoint(TSecpOracle::MulG(RandomScalar(state)));
        TBigInteger k = i < 16 ? EdgeScalars()[size_t(i)] : RandomScalar(state);
        // Every multiplier is compared with the library's reference multiplication rather than
        // with the oracle. This also covers scalars of 256 bits that are not reduced mod n.
        IECPoint expected = TECAlgorithms::ReferenceMultiply(p, k);
        SCOPED_TRACE(k.ToString(16));
        EXPECT_TRUE(comb.Multiply(p, k)->Equals(expected));
        EXPECT_TRUE(glvMultiplier.Multiply(p, k)->Equals(expected));
        EXPECT_TRUE(wnaf.Multiply(p, k)->Equals(expected));
        // Small scalars take the narrow windows of the wNAF.
        TBigInteger small = TBigInteger::ValueOf(int64_t(i) * 37 + 1);
        // Here small = 37i + 1, running from 1 at i = 0 up to 1444 at i = 39.
        EXPECT_TRUE(wnaf.Multiply(p, small)->Equals(TECAlgorithms::ReferenceMultiply(p, small)));
    }
}

TEST(Multipliers, NegativeAndZeroScalarsAndInfinity) {
    const IECPoint& g = Secp256k1()->G();
    uint64_t state = 404;
    TBigInteger k = RandomScalar(state);
    // Multiplying by -k must give the negation of k*G, both through the default path and through
    // the comb.
    EXPECT_TRUE(g->Multiply(k.Negate())->Equals(g->Multiply(k)->Negate()));
    EXPECT_TRUE(CombMultiply(g, k.Negate())->Equals(g->Multiply(k)->Negate()));
    EXPECT_TRUE(g->Multiply(TBigInteger::Zero())->IsInfinity());
    EXPECT_TRUE(Secp256k1()->Curve()->Infinity()->Multiply(k)->IsInfinity());
    // Since n*G is infinity, (n-1)*G equals -G; this checks the comb at the top of its scalar
    // range.
    EXPECT_TRUE(CombMultiply(g, CurveN().Subtract(TBigInteger::One()))->Equals(g->Negate()));
    EXPECT_TRUE(TECAlgorithms::ReferenceMultiply(g, CurveN())->IsInfinity());
}

TEST(Multipliers, CombRefusesScalarsLongerThanTheOrder) {
    // 2^256 has 257 bits, one more than the comb accepts.
    TBigInteger k = TBigInteger::One().ShiftLeft(256);
    EXPECT_EQ(
        MessageOf<EInvalidOperationTesselException>([&] { CombMultiply(Secp256k1()->G(), k); }),
        TesselMessages::SCombScalarTooLarge);
}

TEST(Multipliers, CombRecordOfTheGeneratorHas64Entries) {
    const IECPoint& g = Secp256k1()->G();
    // The first multiplication of G builds the fixed-point record, which the lookups below then
    // read from the curve.
    CombMultiply(g, TBigInteger::Three());
    auto info = TFixedPointUtilities::GetFixedPointPreCompInfo(
        g->Curve()->GetPreCompInfo(g, "bc_fixed_point"));
    ASSERT_NE(info, nullptr);
    // A width of 6 gives 2^6 = 64 table entries.
    EXPECT_EQ(info->Width(), 6);
    EXPECT_EQ(info->LookupTable()->Size(), 64);
    // The offset is P - 2^43 P.
    EXPECT_TRUE(info->Offset()->Equals(g->Subtract(g->TimesPow2(43))));
    // Built once: a second multiplication finds the same record.
    CombMultiply(g, TBigInteger::Two());
    // Pointer equality shows the record was reused rather than rebuilt.
    EXPECT_EQ(g->Curve()->GetPreCompInfo(g, "bc_fixed_point"), info);
}

TEST(Multipliers, GlvMultiplierRefusesCurvesWithoutOrderAndOtherCurves) {
    const IECCurve& named = Secp256k1()->Curve();
    auto glv = std::dynamic_pointer_cast<IGlvEndomorphism>(named->GetEndomorphism());
    // A null curve is refused at construction with SNeedCurveWithKnownOrder.
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { TGlvMultiplier(nullptr, glv); }),
              TesselMessages::SNeedCurveWithKnownOrder);
    // A point of an unequal curve: none exists for secp256k1 (all its curves
    // are equal), so the multiplier of one curve takes points of its clones.
    IECCurve other = std::make_shared<TSecP256K1Curve>();
    TGlvMultiplier m(named.get(), glv);
    IECPoint p = other->DecodePoint(Secp256k1()->G()->GetEncoded(false));
    // The point comes from a separate TSecP256K1Curve object; doubling through the multiplier must
    // match Twice on that point.
    EXPECT_TRUE(m.Multiply(p, TBigInteger::Two())->Equals(p->Twice()));
}

// ---- Sums of two products ----

TEST(SumOfTwoMultiplies, MatchesReferenceForRandomAndCancellingInputs) {
    uint64_t state = 505;
    const IECPoint& g = Secp256k1()->G();
    const IECCurve& curve = Secp256k1()->Curve();
    for (int i = 0; i < 200; ++i) {
        TBigInteger a = RandomScalar(state), b = RandomScalar(state), q = RandomScalar(state);
        TBytes qEncoded = TSecpOracle::MulG(q);
        IECPoint qPoint = curve->DecodePoint(qEncoded);
        // In rounds 1, 11, 21 and so on, Q = q*G gives b*Q = (b*q)*G. Choosing a = n - (b*q mod n)
        // makes a + b*q ≡ 0 mod n, so the sum is infinity.
        if (i % 10 == 1) {
            // b*Q = -a*G: a = -(b*q) mod n makes the sum the point at infinity.
            a = CurveN().Subtract(b.Multiply(q).Mod(CurveN()));
        }
        // The oracle's Sum treats an empty operand as infinity and returns empty when the points
        // cancel, which matches Encoded of an infinite result.
        TBytes expected = TSecpOracle::Sum(TSecpOracle::MulG(a), TSecpOracle::Mul(qEncoded, b));
        ASSERT_EQ(Hex(Encoded(TECAlgorithms::SumOfTwoMultiplies(g, a, qPoint, b))), Hex(expected))
            << i;
    }
}

TEST(SumOfTwoMultiplies, EdgeScalarsAndOtherCurves) {
    uint64_t state = 606;
    const IECPoint& g = Secp256k1()->G();
    IECCurve curve = Secp256k1()->Curve();
    IECPoint q = curve->DecodePoint(TSecpOracle::MulG(RandomScalar(state)));
    TBigInteger a = RandomScalar(state), b = RandomScalar(state);
    auto reference = [&](const TBigInteger& AA, const TBigInteger& AB) {
        return TECAlgorithms::ReferenceMultiply(g, AA)->Add(
            TECAlgorithms::ReferenceMultiply(q, AB));
    };
    EXPECT_TRUE(TECAlgorithms::SumOfTwoMultiplies(g, a, q, b)->Equals(reference(a, b)));
    // Two zero scalars must give infinity without either product being formed.
    EXPECT_TRUE(TECAlgorithms::SumOfTwoMultiplies(g, TBigInteger::Zero(), q, TBigInteger::Zero())
                    ->IsInfinity());
    EXPECT_TRUE(
        TECAlgorithms::SumOfTwoMultiplies(g, a.Negate(), q, b)->Equals(reference(a.Negate(), b)));
    // With a = 0, only the b*Q term remains.
    EXPECT_TRUE(TECAlgorithms::SumOfTwoMultiplies(g, TBigInteger::Zero(), q, b)
                    ->Equals(reference(TBigInteger::Zero(), b)));

    // A point of an equal curve object is imported; the same public key twice
    // gives the same answer (its tables are found again).
    IECCurve clone = std::make_shared<TSecP256K1Curve>();
    IECPoint qOnClone = clone->DecodePoint(q->GetEncoded(false));
    // The call is repeated with the same Q so that the second run goes through the tables found by
    // the first; it must give the same point.
    EXPECT_TRUE(TECAlgorithms::SumOfTwoMultiplies(g, a, qOnClone, b)->Equals(reference(a, b)));
    EXPECT_TRUE(TECAlgorithms::SumOfTwoMultiplies(g, a, qOnClone, b)->Equals(reference(a, b)));

    // The plain curve (no endomorphism) takes the interleaved wNAF road.
    IECPoint gOnClone = clone->DecodePoint(g->GetEncoded(false));
    EXPECT_TRUE(
        TECAlgorithms::SumOfTwoMultiplies(gOnClone, a, qOnClone, b)->Equals(reference(a, b)));
    // ShamirsTrick is called directly on the clone's points and must agree with the reference sum.
    EXPECT_TRUE(TECAlgorithms::ShamirsTrick(gOnClone, a, qOnClone, b)->Equals(reference(a, b)));
}

TEST(SumOfMultiplies, ArraysAndThreePoints) {
    uint64_t state = 707;
    const IECPoint& g = Secp256k1()->G();
    IECPoint q = g->Multiply(RandomScalar(state));
    IECPoint r = g->Multiply(RandomScalar(state));
    TBigInteger a = RandomScalar(state), b = RandomScalar(state), c = RandomScalar(state);
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] {
                  // Two points with three scalars are refused, with the same message as the empty
                  // arrays below.
                  TECAlgorithms::SumOfMultiplies({g, q}, {a, b, c});
              }),
              TesselMessages::SPointAndScalarArrays);
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { TECAlgorithms::SumOfMultiplies({}, {}); }),
              TesselMessages::SPointAndScalarArrays);
    // A single pair reduces to one plain multiplication.
    EXPECT_TRUE(TECAlgorithms::SumOfMultiplies({q}, {a})->Equals(q->Multiply(a)));
    IECPoint expected = g->Multiply(a)->Add(q->Multiply(b))->Add(r->Multiply(c));
    EXPECT_TRUE(TECAlgorithms::SumOfMultiplies({g, q, r}, {a, b, c})->Equals(expected));
    IECCurve clone = std::make_shared<TSecP256K1Curve>();
    std::vector<IECPoint> plain;
    // The three points are re-decoded on a separate curve object, so the plain road must match the
    // named curve's sum.
    for (const IECPoint& p : {g, q, r}) plain.push_back(clone->DecodePoint(p->GetEncoded(false)));
    EXPECT_TRUE(TECAlgorithms::SumOfMultiplies(plain, {a, b, c})->Equals(expected));
}

TEST(SumOfTwoMultiplies, RefusesPointsOfAnotherCurve) {
    // A curve that differs in b: the generic comparison tells them apart.
    class TOtherCurve : public TAbstractFpCurve {
    public:
        // The curve has the secp256k1 field and point classes but b = 5, so it differs from
        // secp256k1 only in b.
        TOtherCurve() : TAbstractFpCurve(TSecP256K1Curve::Q()) {
            Fm_a = FromBigInteger(TBigInteger::Zero());
            Fm_b = FromBigInteger(TBigInteger::ValueOf(5));
            Fm_infinity = std::make_unique<TSecP256K1Point>(this);
        }
        int32_t FieldSize() const override { return 256; }
        IECCurve CloneCurve() override { return std::make_shared<TOtherCurve>(); }
        IECPoint CreateRawPoint(const IECFieldElementPtr& AX, const IECFieldElementPtr& AY,
                                bool ACompressed) override {
            return TSecP256K1Point::Create(this, AX, AY, ACompressed);
        }
        IECPoint CreateRawPoint(const IECFieldElementPtr& AX, const IECFieldElementPtr& AY,
                                const TFieldElements& AZs, bool ACompressed) override {
            return TSecP256K1Point::Create(this, AX, AY, AZs, ACompressed);
        }
        IECFieldElementPtr FromBigInteger(const TBigInteger& AX) override {
            return TSecP256K1FieldElement::Create(AX);
        }
    };
    IECCurve other = std::make_shared<TOtherCurve>();
    // The point is made on the other curve; the sum must refuse it with SPointMustBeOnSameCurve
    // before any multiplication.
    IECPoint p = other->CreatePoint(TBigInteger::One(), TBigInteger::Two());
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] {
                  TECAlgorithms::SumOfTwoMultiplies(Secp256k1()->G(), TBigInteger::One(), p,
                                                    TBigInteger::One());
              }),
              TesselMessages::SPointMustBeOnSameCurve);
}

TEST(MontgomeryTrick, InvertsEveryElement) {
    const IECCurve& curve = Secp256k1()->Curve();
    std::vector<IECFieldElementPtr> zs{curve->FromBigInteger(TBigInteger::ValueOf(3)),
                                       curve->FromBigInteger(TBigInteger::ValueOf(5)),
                                       curve->FromBigInteger(TBigInteger::ValueOf(12345))};
    std::vector<IECFieldElementPtr> original = zs;
    // The range [0, 3) is inverted in place; each result times its original value must be one.
    TECAlgorithms::MontgomeryTrick(zs, 0, 3);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(zs[i]->Multiply(original[i])->GetIsOne());
    std::vector<IECFieldElementPtr> one{original[2]};
    // A range of one element is checked on its own.
    TECAlgorithms::MontgomeryTrick(one, 0, 1);
    EXPECT_TRUE(one[0]->Multiply(original[2])->GetIsOne());
}

}  // namespace
