// The secp256k1 curve and point: constants, the Jacobian group law against
// libsecp256k1 and against itself, encodings, equality, validity, lookup
// tables, configuration and curve lifetimes.

#include <gtest/gtest.h>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECMessages.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.Messages.h"
#include "ECTestSupport.h"

namespace {

// Tests the secp256k1 curve object and its points: the curve constants, the Jacobian add, double
// and triple formulas checked against the TSecpOracle reference and against each other, the
// encodings, equality that ignores the projective scale, cached validity, lookup tables,
// configuration clones, and how long curves live. Many checks build a point with a chosen Z
// through WithZ, so each formula runs on non-normalised input whose affine value is known. Results
// are mostly compared as hex of the uncompressed encoding. That encoding normalises first, so two
// Jacobian triples of the same affine point compare equal.
const char* const GxHex = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const char* const GyHex = "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";

// Returns the shared curve of the registry entry. A separate std::make_shared<TSecP256K1Curve>()
// is a distinct object that only compares equal to it.
IECCurve NamedCurve() { return Secp256k1()->Curve(); }

// The point with the same affine value as AP but Z = AZ.
IECPoint WithZ(const IECPoint& AP, uint32_t AZ) {
    // Normalising first gives Z = 1, so scaling to (x*z^2, y*z^3, z) keeps the affine value. With
    // AZ = 5 the point becomes (25x, 125y, 5), and 25x/5^2 and 125y/5^3 give back x and y.
    IECPoint n = AP->Normalize();
    // The cast assumes AP belongs to the secp256k1 point class; the tests only pass such points.
    auto* p = static_cast<TSecP256K1Point*>(n.get());
    TSecP256K1FieldValue z = TSecP256K1FieldValue::FromWord(AZ);
    TSecP256K1FieldValue z2 = z.Square();
    return std::make_shared<TSecP256K1Point>(n->CurveOwner(), n->Curve(), p->X().Multiply(z2),
                                             p->Y().Multiply(z2.Multiply(z)), z, false);
}

TEST(SecP256K1Curve, ConstantsAndCoordinateSystem) {
    IECCurve c = NamedCurve();
    EXPECT_TRUE(c->A()->GetIsZero());
    EXPECT_EQ(c->B()->ToBigInteger().GetInt32Value(), 7);
    EXPECT_EQ(c->Order().ToString(16),
              "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
    EXPECT_TRUE(c->Cofactor().Equals(TBigInteger::One()));
    EXPECT_EQ(c->CoordinateSystem(), TECCurve::CoordJacobian);
    EXPECT_EQ(c->FieldSize(), 256);
    // Only Jacobian coordinates are supported; the configuration test relies on affine being
    // refused.
    EXPECT_FALSE(c->SupportsCoordinateSystem(TECCurve::CoordAffine));
    EXPECT_TRUE(c->SupportsCoordinateSystem(TECCurve::CoordJacobian));
    // This is the base-class list of all eight coordinate-system ids, not the ones this curve
    // supports.
    EXPECT_EQ(TECCurve::GetAllCoordinateSystems(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    // The uncompressed form is the 04 prefix followed by x and then y.
    EXPECT_EQ(Hex(Secp256k1()->G()->GetEncoded(false)), std::string("04") + GxHex + GyHex);
}

TEST(SecP256K1Curve, GroupLawAgreesWithItselfAndTheReference) {
    const IECPoint& g = Secp256k1()->G();
    EXPECT_TRUE(g->Add(g->Negate())->IsInfinity());
    // Adding a point to itself must take the doubling path and agree with Twice.
    EXPECT_TRUE(g->Add(g)->Equals(g->Twice()));
    // TwicePlus(g) computes 2G + G, so it must equal ThreeTimes and the reference 3G.
    IECPoint three = g->TwicePlus(g);
    EXPECT_TRUE(three->Equals(g->ThreeTimes()));
    EXPECT_EQ(Hex(three->GetEncoded(false)), Hex(TSecpOracle::MulG(TBigInteger::Three())));
    EXPECT_TRUE(g->Twice()->Subtract(g)->Equals(g));
    // Subtracting infinity leaves the point unchanged.
    EXPECT_TRUE(g->Subtract(NamedCurve()->Infinity())->Equals(g));

    // Mixed and general additions give the affine results of the normalised
    // operands, checked against the reference.
    uint64_t state = 11;
    // The fixed seed 11 makes the 20 random scalar pairs the same on every run.
    for (int i = 0; i < 20; ++i) {
        TBigInteger a = RandomScalar(state), b = RandomScalar(state);
        // pa carries Z = 7 + i, from 7 to 26, so the general addition sees a non-unit Z.
        IECPoint pa = WithZ(g->Multiply(a), 7 + uint32_t(i));
        IECPoint pb = g->Multiply(b);
        TBytes expected = TSecpOracle::Sum(TSecpOracle::MulG(a), TSecpOracle::MulG(b));
        EXPECT_EQ(Hex(pa->Add(pb)->GetEncoded(false)), Hex(expected));
        // Both operands have the same affine value but different Z, so Add must detect equality
        // and double. The expected scalar is b shifted left by 1, that is 2b.
        EXPECT_EQ(Hex(pb->Add(WithZ(pb, 3))->GetEncoded(false)),
                  Hex(TSecpOracle::MulG(b.ShiftLeft(1))));
        // With both operands normalised, the Z = 1 path must give the same sum.
        EXPECT_EQ(Hex(pa->Normalize()->Add(pb->Normalize())->GetEncoded(false)), Hex(expected));
        // TwicePlus(pb) computes 2*pa + pb, so the expected value is (2a)G + bG.
        EXPECT_EQ(Hex(pa->TwicePlus(pb)->GetEncoded(false)),
                  Hex(TSecpOracle::Sum(TSecpOracle::MulG(a.ShiftLeft(1)), TSecpOracle::MulG(b))));
        // TimesPow2(5) doubles five times, which is 32*pa; shifting a left by 5 gives the matching
        // scalar.
        EXPECT_EQ(Hex(pa->TimesPow2(5)->GetEncoded(false)), Hex(TSecpOracle::MulG(a.ShiftLeft(5))));
    }
}

// AddAffineConstantTime adds affine G to the Jacobian (x, y, z) in place, and DoubleConstantTime
// doubles in place. Every expected value is therefore 2(P + G), and "" means the sum was infinity.
TEST(SecP256K1Curve, CompleteAdditionOfTheCombCoversEveryCase) {
    using TValue = TSecP256K1FieldValue;
    const IECPoint& g = Secp256k1()->G();
    auto* gp = static_cast<TSecP256K1Point*>(g.get());
    // (x, y, z) of P scaled by AZ, the sum with G, encoded ("" at infinity).
    auto sum = [&](const IECPoint& AP, uint32_t AZ, bool AInfinity) {
        IECPoint s = AP->Normalize();
        auto* p = static_cast<TSecP256K1Point*>(s.get());
        // Infinity is given to the formula as z = 0 with x and y left as they are.
        TValue z = AInfinity ? TValue::Zero() : TValue::FromWord(AZ);
        TValue z2 = z.Square();
        TValue x = p->X().Multiply(z2), y = p->Y().Multiply(z2.Multiply(z));
        TSecP256K1Curve::AddAffineConstantTime(x, y, z, gp->X(), gp->Y());
        // A zero z after the addition means infinity; the function returns before doubling, so
        // doubling infinity is not exercised.
        if (z.IsZero()) return std::string();
        TSecP256K1Curve::DoubleConstantTime(x, y, z);  // and doubled, for the doubling formula
        return Hex(std::make_shared<TSecP256K1Point>(s->CurveOwner(), s->Curve(), x, y, z, false)
                       ->GetEncoded(false));
    };
    uint64_t state = 21;
    TBigInteger k = RandomScalar(state);
    // P = G with Z = 5: G + G = 2G, and doubled that is 4G.
    EXPECT_EQ(sum(g, 5, false), Hex(TSecpOracle::MulG(TBigInteger::ValueOf(4))));  // G + G
    // -G + G cancels to infinity, which the lambda reports as "".
    EXPECT_EQ(sum(g->Negate(), 3, false), "");                                     // G - G
    // Infinity + G = G, which doubles to 2G.
    EXPECT_EQ(sum(g, 1, true), Hex(TSecpOracle::MulG(TBigInteger::Two())));        // inf + G
    // kG + G = (k+1)G, and doubling gives 2(k+1)G, which is (k+1) shifted left by one.
    EXPECT_EQ(sum(g->Multiply(k), 7, false),
              Hex(TSecpOracle::MulG(k.Add(TBigInteger::One()).ShiftLeft(1))));
    // s1 + s2 = 0 with different x: y(P) = -y(G) for P = lambda*(-G) (same y up to sign).
    IECPoint mirrored = Secp256k1()->Curve()->GetEndomorphism()->PointMap()->Map(g->Negate());
    // The expected value here comes from the generic Add and Twice, not from the reference.
    EXPECT_EQ(sum(mirrored, 11, false),
              Hex(Secp256k1()->G()->Add(mirrored)->Twice()->GetEncoded(false)));
}

TEST(SecP256K1Curve, OrderTimesGeneratorIsInfinity) {
    const IECPoint& g = Secp256k1()->G();
    // CurveN() is the group order, so N*G is infinity and (N-1)*G is -G.
    EXPECT_TRUE(g->Multiply(CurveN())->IsInfinity());
    EXPECT_TRUE(g->Multiply(CurveN().Subtract(TBigInteger::One()))->Equals(g->Negate()));
}

TEST(SecP256K1Curve, ZeroYRulesOfTwiceAndTwicePlus) {
    // No point of the group has y = 0 (x^3 = -7 has no root), so the rules
    // are shown on a raw point object that carries y = 0.
    IECCurve c = NamedCurve();
    // CreateRawPoint builds the point object with no curve-equation check, which lets it carry x =
    // 2 and y = 0.
    IECPoint zeroY = c->CreateRawPoint(c->FromBigInteger(TBigInteger::Two()),
                                       c->FromBigInteger(TBigInteger::Zero()), false);
    const IECPoint& g = Secp256k1()->G();
    // At y = 0 the tangent is vertical, so doubling gives infinity.
    EXPECT_TRUE(zeroY->Twice()->IsInfinity());
    // 2P is infinity, so 2P + G returns G. EXPECT_EQ compares pointers, so the result must be the
    // very same object.
    EXPECT_EQ(zeroY->TwicePlus(g), g);
    // 2P + P = infinity + P, so ThreeTimes returns the point object itself.
    EXPECT_EQ(zeroY->ThreeTimes(), zeroY);
}

TEST(SecP256K1Curve, PointConstructionAndNil) {
    IECCurve c = NamedCurve();
    IECFieldElementPtr one = c->FromBigInteger(TBigInteger::One());
    // A point with exactly one nil coordinate is refused; both nil make infinity.
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { c->CreateRawPoint(one, nullptr, false); }),
              TesselMessages::SExactlyOneFieldElementNil);
    IECPoint inf = c->CreateRawPoint(nullptr, nullptr, false);
    EXPECT_TRUE(inf->IsInfinity());
    // Infinity encodes as the single byte 00 whether or not compression is asked for.
    EXPECT_EQ(Hex(inf->GetEncoded(true)), "00");
    EXPECT_EQ(Hex(inf->GetEncoded(false)), "00");
    // The field prime Q is not a valid field value, since values must lie below it. The message
    // names the argument "x".
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { c->FromBigInteger(TSecP256K1Curve::Q()); }),
              TesselFormat(TesselMessages::SValueInvalidSecP256K1, "x"));
}

TEST(SecP256K1Point, EncodingsAndNormalForm) {
    const IECPoint& g = Secp256k1()->G();
    EXPECT_EQ(Hex(g->GetEncoded(true)), std::string("02") + GxHex);  // even y
    IECPoint negG = g->Negate();
    // Negation flips the parity of y, so the prefix changes from 02 to 03.
    EXPECT_EQ(Hex(negG->GetEncoded(true)).substr(0, 2), "03");
    // The uncompressed form is 1 + 32 + 32 = 65 bytes.
    EXPECT_EQ(g->GetEncoded(false).size(), 65u);

    IECPoint p = WithZ(g, 5);
    // AffineXCoord requires Z = 1, and WithZ(g, 5) has Z = 5.
    EXPECT_EQ(MessageOf<EInvalidOperationTesselException>([&] { p->AffineXCoord(); }),
              TesselMessages::SPointNotInNormalForm);
    EXPECT_EQ(p->Normalize()->AffineXCoord()->ToBigInteger().ToString(16), GxHex);
    // GetEncoded normalises internally, so the Z = 5 point encodes as G.
    EXPECT_EQ(Hex(p->GetEncoded(false)), Hex(g->GetEncoded(false)));
    EXPECT_EQ(p->Normalize()->GetZCoord(0)->ToBigInteger().GetInt32Value(), 1);
    // A Jacobian point has a single Z coordinate, so any index other than 0 gives nullptr.
    EXPECT_EQ(p->GetZCoord(1), nullptr);
    EXPECT_EQ(p->GetZCoord(-1), nullptr);
}

TEST(SecP256K1Point, TimesPow2Limits) {
    const IECPoint& g = Secp256k1()->G();
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { g->TimesPow2(-1); }),
              TesselMessages::SCannotBeNegativeE);
    // TimesPow2(0) returns the same point object, not a copy.
    EXPECT_EQ(g->TimesPow2(0), g);
}

TEST(SecP256K1Point, EqualityAndHashIgnoreTheProjectiveScale) {
    const IECPoint& g = Secp256k1()->G();
    IECPoint scaled = WithZ(g, 9);
    EXPECT_TRUE(g->Equals(scaled));
    EXPECT_TRUE(scaled->Equals(g));
    // The hash must agree with Equals, so it also cannot depend on Z.
    EXPECT_EQ(g->GetHashCode(), scaled->GetHashCode());
    EXPECT_FALSE(g->Equals(g->Twice()));
    EXPECT_FALSE(g->Equals(nullptr));
    EXPECT_FALSE(g->Equals(NamedCurve()->Infinity()));
    // Infinities of two distinct but equal curve objects compare equal.
    EXPECT_TRUE(NamedCurve()->Infinity()->Equals(std::make_shared<TSecP256K1Curve>()->Infinity()));
    // A detached point has no curve and compares by its affine value.
    IECPoint detached = scaled->GetDetachedPoint();
    EXPECT_EQ(detached->Curve(), nullptr);
    EXPECT_TRUE(g->Equals(detached));
    // Arithmetic on detached points stays without a curve.
    EXPECT_TRUE(detached->Add(detached->Negate())->IsInfinity());
    EXPECT_EQ(Hex(detached->Twice()->GetEncoded(false)), Hex(g->Twice()->GetEncoded(false)));
    EXPECT_EQ(g->ToString(), "(" + g->XCoord()->ToString() + "," + g->YCoord()->ToString() + "," +
                                 g->GetZCoord(0)->ToString() + ")");
    // Coordinates print as lowercase hex with no prefix, matching GxHex.
    EXPECT_EQ(g->XCoord()->ToString(), GxHex);
    EXPECT_EQ(NamedCurve()->Infinity()->ToString(), "INF");
}

TEST(SecP256K1Point, ValidityIsComputedOnceAndCached) {
    IECCurve c = NamedCurve();
    // CreatePoint accepts (1, 1) without checking that it lies on the curve; IsValid finds that
    // out later.
    IECPoint offCurve = c->CreatePoint(TBigInteger::One(), TBigInteger::One());
    EXPECT_FALSE(offCurve->IsValid());
    auto record =
        std::dynamic_pointer_cast<TValidityPreCompInfo>(c->GetPreCompInfo(offCurve, "bc_validity"));
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->HasFailed());
    EXPECT_FALSE(offCurve->IsValid());
    // The second IsValid call reuses the stored record, which is the same object.
    EXPECT_EQ(c->GetPreCompInfo(offCurve, "bc_validity"), record);

    // Rebuilding G from its coordinates gives a new point object with no stored validity record.
    IECPoint g = c->CreatePoint(Secp256k1()->G()->XCoord()->ToBigInteger(),
                                Secp256k1()->G()->YCoord()->ToBigInteger());
    EXPECT_TRUE(g->IsValid());
    auto valid =
        std::dynamic_pointer_cast<TValidityPreCompInfo>(c->GetPreCompInfo(g, "bc_validity"));
    EXPECT_TRUE(valid->HasCurveEquationPassed());
    EXPECT_TRUE(valid->HasOrderPassed());
    // IsValidPartial accepts a Jacobian point with a non-unit Z.
    EXPECT_TRUE(WithZ(g, 12345)->IsValidPartial());
}

TEST(SecP256K1LookupTable, ConstantTimeAndDirectLookupAgree) {
    const IECPoint& g = Secp256k1()->G();
    IECCurve c = NamedCurve();
    std::vector<IECPoint> points;
    IECPoint p = g;
    // The vector holds G, 2G, ..., 16G, which is 16 entries.
    for (int i = 0; i < 16; ++i, p = p->Add(g)) points.push_back(p);
    c->NormalizeAll(points);
    // The table takes 12 entries starting at offset 2, so index i holds points[i + 2], that is (i
    // + 3)G.
    IECLookupTable table = c->CreateCacheSafeLookupTable(points, 2, 12);
    ASSERT_EQ(table->Size(), 12);
    for (int i = 0; i < 12; ++i) {
        // Lookup is the constant-time scan and LookupVar is the direct index. Both must return the
        // same point.
        IECPoint a = table->Lookup(i), b = table->LookupVar(i);
        EXPECT_TRUE(a->Equals(points[size_t(i + 2)]));
        EXPECT_EQ(a->ToString(), b->ToString());
        // Entries come out affine because the inputs were normalised before the table was built.
        EXPECT_TRUE(a->GetZCoord(0)->GetIsOne());
        EXPECT_FALSE(a->IsCompressed());
    }
}

TEST(ECLookupTables, DefaultAndSimpleTables) {
    IECCurve c = NamedCurve();
    const IECPoint& g = Secp256k1()->G();
    std::vector<IECPoint> points{g, g->Twice(), g->ThreeTimes(), g->TimesPow2(3)};
    c->NormalizeAll(points);
    // The byte table every curve inherits (secp256k1 keeps words instead).
    IECLookupTable bytes = c->TECCurve::CreateCacheSafeLookupTable(points, 1, 3);
    ASSERT_NE(std::dynamic_pointer_cast<const TDefaultLookupTable>(bytes), nullptr);
    EXPECT_EQ(bytes->Size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(bytes->Lookup(i)->Equals(points[size_t(i + 1)]));
        EXPECT_TRUE(bytes->LookupVar(i)->Equals(points[size_t(i + 1)]));
    }
    // Offset 2 and length 2 cover points[2] and points[3]. LookupVar(1) returns that very object,
    // while constant-time Lookup is not offered.
    TSimpleLookupTable simple(points, 2, 2);
    EXPECT_EQ(simple.Size(), 2);
    EXPECT_EQ(simple.LookupVar(1), points[3]);
    EXPECT_EQ(MessageOf<EInvalidOperationTesselException>([&] { simple.Lookup(0); }),
              TesselMessages::SConstantTimeLookupNotSupported);
}

TEST(ECCurve, RequirePointsOnCurveRanges) {
    IECCurve c = NamedCurve();
    const IECPoint& g = Secp256k1()->G();
    std::vector<IECPoint> points{g, nullptr, g, g};
    // Offset 2 plus length 3 reaches index 5, past the four entries.
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { c->RequirePointsOnCurve(points, 2, 3); }),
              TesselMessages::SInvalidRangeSpecified);
    // The range 1 to 3 includes the nullptr at index 1 and still passes, so nil entries are
    // skipped here.
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { c->RequirePointsOnCurve(points, 1, 3); }),
              kNoException);
    IECCurve other = std::make_shared<TSecP256K1Curve>();
    // The infinity of a separate, equal curve object is rejected, so the check is not a value
    // comparison of curves.
    points[1] = other->Infinity();
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { c->RequirePointsOnCurve(points); }),
              TesselMessages::SEntriesOnCurve);
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { c->RequirePointOnCurve(points[1]); }),
              TesselMessages::SPointOnCurve);
    // Unlike the range form, the single-point check rejects nullptr.
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { c->RequirePointOnCurve(nullptr); }),
              TesselMessages::SPointOnCurve);
}

TEST(ECCurve, NormalizeAllLeavesNilAndInfinityAlone) {
    IECCurve c = NamedCurve();
    const IECPoint& g = Secp256k1()->G();
    IECPoint inf = c->Infinity();
    std::vector<IECPoint> points{nullptr, WithZ(g, 3), inf, WithZ(g->Twice(), 4)};
    // Nil entries stay nil and infinity stays the same object; only the finite points are
    // normalised.
    c->NormalizeAll(points);
    EXPECT_EQ(points[0], nullptr);
    EXPECT_EQ(points[2], inf);
    EXPECT_TRUE(points[1]->IsNormalized());
    EXPECT_TRUE(points[1]->Equals(g));
    EXPECT_TRUE(points[3]->Equals(g->Twice()));
}

TEST(ECCurve, ConfigurationClonesAndRefusesUnsupportedSystems) {
    IECCurve base = std::make_shared<TSecP256K1Curve>();
    EXPECT_EQ(MessageOf<EInvalidOperationTesselException>([&] {
                  // The unsupported affine system is refused when CreateCurve runs, not when it is
                  // set.
                  base->Configure()->SetCoordinateSystem(TECCurve::CoordAffine).CreateCurve();
              }),
              TesselMessages::SUnSupportedCoordinateSystem);
    // CreateCurve returns a new curve object that equals the base and has the same hash.
    IECCurve clone = base->Configure()->CreateCurve();
    EXPECT_NE(clone, base);
    EXPECT_TRUE(clone->Equals(base));
    EXPECT_EQ(clone->GetHashCode(), base->GetHashCode());
    // Without an endomorphism the default multiplier is the wNAF one; with
    // GLV it is the GLV multiplier; either is made once.
    EXPECT_NE(std::dynamic_pointer_cast<TWNafL2RMultiplier>(clone->GetMultiplier()), nullptr);
    IECMultiplier m = NamedCurve()->GetMultiplier();
    EXPECT_NE(std::dynamic_pointer_cast<TGlvMultiplier>(m), nullptr);
    // The multiplier is made once and then returned as the same object.
    EXPECT_EQ(NamedCurve()->GetMultiplier(), m);
}

TEST(ECCurve, PointsKeepTheirCurveAlive) {
    // A point made on a curve that its caller then drops must still work.
    IECPoint p, inf;
    std::weak_ptr<TECCurve> watch;
    {
        IECCurve c = std::make_shared<TSecP256K1Curve>();
        watch = c;
        p = c->DecodePoint(Secp256k1()->G()->GetEncoded(false));
        inf = c->Infinity();
    }
    // The points hold the curve alive after the last IECCurve handle leaves scope; the infinity
    // point holds it too.
    EXPECT_FALSE(watch.expired());
    EXPECT_TRUE(p->Twice()->Add(p->Negate())->Equals(p));
    EXPECT_TRUE(inf->Add(p)->Equals(p));
    EXPECT_TRUE(p->Multiply(TBigInteger::Three())->Equals(p->ThreeTimes()));
    // Resetting both points drops the last owners; the curve holds no strong reference back to its
    // points.
    p.reset();
    inf.reset();
    // And nothing keeps it alive once its points are gone (no cycle).
    EXPECT_TRUE(watch.expired());
}

}  // namespace
