/*
 * Implements points of the curve y^2 = x^3 + 7 over the prime Q, with order N and cofactor 1, in
 * Jacobian coordinates, together with the curve object that creates them. A point stores X, Y and
 * Z plus an infinity flag. Its public operations copy these into a TJacobian, run AddJacobian or
 * TwiceJacobian on it, and wrap the result again through Make, which returns the curve's infinity
 * point when the flag is set. Fixed-point multiplication takes a separate, branch-free path: the
 * curve stores affine precomputed points in a flat word table, and CombCore picks one entry per
 * comb column with a masked scan. It combines the entries with DoubleConstantTime and
 * AddAffineConstantTime, then makes the result affine with one inversion. NormalizeValues converts
 * many points to affine with a single shared inversion.
 */
#include "Crypto/Tessel/Math/EC/Tessel.Math.SecP256K1Curve.h"

#include <cstring>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECMessages.h"
#include "Crypto/Tessel/Tessel.Declassify.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"

namespace {

using TValue = TSecP256K1FieldValue;

const TValue& CurveB() {
    // Built once on first use; TestCurveEquation uses it as the constant b = 7.
    static const TValue b = TValue::FromWord(7);
    return b;
}

const TValue& ValueOf(const IECFieldElementPtr& AE) { return TSecP256K1FieldElement::ValueOf(AE); }

// AM * AV for a small AM (3, 4 or 8): one pass of word products, the overflow
// word folded back with Reduce32 instead of a chain of doublings.
TValue SmallMultiple(const TValue& AV, uint32_t AM) {
    TValue r;
    uint64_t carry = 0;
    for (size_t i = 0; i < 8; ++i) {
        // The carry into the next word stays below AM, so for AM = 8 the word handed to Reduce32
        // is between 0 and 7.
        const uint64_t t = uint64_t(AV.X[i]) * AM + carry;
        r.X[i] = uint32_t(t);
        carry = t >> 32;
    }
    TSecP256K1Field::Reduce32(uint32_t(carry), r.X.data());
    return r;
}

// ---- Branch-free formulas of the comb (the point at infinity is Z = 0) ----

}  // namespace

// (X, Y, Z) := 2 (X, Y, Z). Z = 0 stays 0; no point of the group has Y = 0.
void TSecP256K1Curve::DoubleConstantTime(TValue& AX, TValue& AY, TValue& AZ) {
    // Jacobian doubling for a = 0: m = 3X^2, s = 4XY^2, X3 = m^2 - 2s, Y3 = m(s - X3) - 8Y^4 and
    // Z3 = 2YZ. Because a is zero, no term in Z is needed.
    TValue yy = AY.Square();
    TValue t = yy.Square();
    TValue m = SmallMultiple(AX.Square(), 3);
    TValue s = SmallMultiple(yy.Multiply(AX), 4);
    TValue x3 = m.Square().Subtract(s.Twice());
    // Z3 is formed before AY is overwritten on the next line, because it needs the old Y.
    TValue z3 = AY.Twice().Multiply(AZ);
    AY = s.Subtract(x3).Multiply(m).Subtract(SmallMultiple(t, 8));
    AX = x3;
    AZ = z3;
}

// (X, Y, Z) := (X, Y, Z) + (x2, y2) for an affine (x2, y2), complete: the slope
// (u1^2 + u1 u2 + u2^2) / (s1 + s2) serves both addition and doubling; where
// s1 + s2 = 0 the chord slope (s1 - s2) / (u1 - u2) takes over (and P + (-P)
// gives Z = 0); a first operand at infinity is replaced by (x2, y2, 1). Every
// case is selected by masks.
void TSecP256K1Curve::AddAffineConstantTime(TValue& AX, TValue& AY, TValue& AZ, const TValue& AX2,
                                            const TValue& AY2) {
    TValue zz = AZ.Square();
    // u1 and s1 are references to AX and AY, so nothing is written to the outputs until every
    // product that reads them is done.
    const TValue& u1 = AX;
    TValue u2 = AX2.Multiply(zz);
    const TValue& s1 = AY;
    // u2 and s2 bring the affine operand to the first point's scale, as x2 Z^2 and y2 Z^3.
    TValue s2 = AY2.Multiply(zz).Multiply(AZ);
    TValue t = u1.Add(u2);
    TValue m = s1.Add(s2);
    TValue rr = t.Square().Subtract(u1.Multiply(u2));
    // degenerate is 1 when s1 + s2 is zero, the case where the general slope would divide by zero.
    const uint32_t degenerate = uint32_t(m.IsZero());
    TValue rrAlt = s1.Twice();
    TValue mAlt = u1.Subtract(u2);
    // CMov copies its second argument into the first when the flag is 1. So rrAlt and mAlt end up
    // as rr and m in the usual case, and as 2 s1 and u1 - u2 when degenerate. With s2 = -s1, 2 s1
    // equals s1 - s2, the chord numerator.
    TValue::CMov(rrAlt, rr, degenerate ^ 1u);
    TValue::CMov(mAlt, m, degenerate ^ 1u);
    TValue n = mAlt.Square();
    TValue x3 = rrAlt.Square().Subtract(t.Multiply(n));
    TValue y3 = rrAlt.Multiply(u1.Multiply(n).Subtract(x3)).Subtract(s1.Multiply(mAlt).Multiply(n));
    // When u1 = u2 as well, as for P + (-P), mAlt is zero and so is Z3, which gives the point at
    // infinity without a branch.
    TValue z3 = mAlt.Multiply(AZ);
    // AZ is read here before it is overwritten at the end. The three moves below replace the whole
    // result with (x2, y2, 1) when the first point was at infinity.
    const uint32_t firstIsInfinity = uint32_t(AZ.IsZero());
    TValue::CMov(x3, AX2, firstIsInfinity);
    TValue::CMov(y3, AY2, firstIsInfinity);
    TValue::CMov(z3, TValue::One(), firstIsInfinity);
    AX = x3;
    AY = y3;
    AZ = z3;
}

// ---- Point ----

TSecP256K1Point::TSecP256K1Point(TECCurve* ACurve)
    : TAbstractFpPoint(ACurve, false), FZ(TValue::One()), FInfinity(true) {}

TSecP256K1Point::TSecP256K1Point(IECCurve AOwner, TECCurve* ACurve, const TValue& AX,
                                 const TValue& AY, const TValue& AZ, bool ACompressed)
    : TAbstractFpPoint(std::move(AOwner), ACurve, ACompressed),
      FX(AX),
      FY(AY),
      FZ(AZ),
      FInfinity(false) {}

IECPoint TSecP256K1Point::Create(TECCurve* ACurve, const IECFieldElementPtr& AX,
                                 const IECFieldElementPtr& AY, bool ACompressed) {
    return Create(ACurve, AX, AY, {}, ACompressed);
}

IECPoint TSecP256K1Point::Create(TECCurve* ACurve, const IECFieldElementPtr& AX,
                                 const IECFieldElementPtr& AY, const TFieldElements& AZs,
                                 bool ACompressed) {
    if ((AX == nullptr) != (AY == nullptr)) {
        throw EArgumentTesselException(TesselMessages::SExactlyOneFieldElementNil);
    }
    if (AX == nullptr) {
        // Both coordinates null means infinity: the curve's shared point when there is a curve,
        // otherwise a new detached one.
        if (ACurve != nullptr) return ACurve->Infinity();
        return std::make_shared<TSecP256K1Point>(nullptr);
    }
    // Z defaults to one (affine input) when no Z is given or the first one is null; only AZs[0] is
    // read.
    TValue z = AZs.empty() || AZs[0] == nullptr ? TValue::One() : ValueOf(AZs[0]);
    // shared_from_this requires the curve to be owned by a std::shared_ptr; the new point keeps it
    // as its owner.
    IECCurve owner = ACurve != nullptr ? ACurve->shared_from_this() : nullptr;
    return std::make_shared<TSecP256K1Point>(std::move(owner), ACurve, ValueOf(AX), ValueOf(AY), z,
                                             ACompressed);
}

IECFieldElementPtr TSecP256K1Point::RawX() const {
    // Returns the stored Jacobian X, not X divided by Z^2; the infinity point gives null.
    return FInfinity ? nullptr : TSecP256K1FieldElement::Create(FX);
}

IECFieldElementPtr TSecP256K1Point::RawY() const {
    return FInfinity ? nullptr : TSecP256K1FieldElement::Create(FY);
}

// Unlike RawX and RawY, this does not check for infinity; the infinity point's Z is one, set by
// its constructor.
TFieldElements TSecP256K1Point::RawZs() const { return {TSecP256K1FieldElement::Create(FZ)}; }

IECPoint TSecP256K1Point::Make(const TValue& AX, const TValue& AY, const TValue& AZ) const {
    return std::make_shared<TSecP256K1Point>(FCurveOwner, Fm_curve, AX, AY, AZ, Fm_withCompression);
}

IECPoint TSecP256K1Point::Make(const TJacobian& AR) {
    // When the flag is set, X, Y and Z are ignored; AddJacobian and TwiceJacobian may leave them
    // stale in that case.
    if (AR.Infinity) return InfinityOfCurve();
    return Make(AR.X, AR.Y, AR.Z);
}

IECPoint TSecP256K1Point::InfinityOfCurve() const {
    // A detached point (no curve) has no shared point at infinity of its own.
    if (Fm_curve == nullptr) return std::make_shared<TSecP256K1Point>(nullptr);
    return Fm_curve->Infinity();
}

IECPoint TSecP256K1Point::AffineFromZInv(const TValue& AZInv) const {
    // Jacobian to affine, given the inverse of Z: x = X / Z^2 and y = Y / Z^3.
    TValue zInv2 = AZInv.Square();
    TValue zInv3 = zInv2.Multiply(AZInv);
    return Make(FX.Multiply(zInv2), FY.Multiply(zInv3), TValue::One());
}

IECPoint TSecP256K1Point::Normalize() {
    // No inversion is done when the point is already affine, for example a point made by Create
    // without a Z.
    if (IsInfinity() || FZ.IsOne()) return Self();
    return AffineFromZInv(FZ.Invert());
}

IECPoint TSecP256K1Point::Normalize(const IECFieldElementPtr& AZInv) {
    // The caller's value is used as the inverse of Z without being checked against FZ.
    return AffineFromZInv(ValueOf(AZInv));
}

IECPoint TSecP256K1Point::ScaleCoordinates(const IECFieldElementPtr& ASx,
                                           const IECFieldElementPtr& ASy) {
    // Z is set to one, so the scaled X and Y are then read as affine coordinates.
    return Make(FX.Multiply(ValueOf(ASx)), FY.Multiply(ValueOf(ASy)), TValue::One());
}

IECPoint TSecP256K1Point::ScaleX(const IECFieldElementPtr& AS) {
    if (IsInfinity()) return Self();
    return Make(FX.Multiply(ValueOf(AS)), FY, FZ);
}

IECPoint TSecP256K1Point::ScaleY(const IECFieldElementPtr& AS) {
    if (IsInfinity()) return Self();
    return Make(FX, FY.Multiply(ValueOf(AS)), FZ);
}

IECPoint TSecP256K1Point::ScaleXNegateY(const IECFieldElementPtr& AS) {
    if (IsInfinity()) return Self();
    return Make(FX.Multiply(ValueOf(AS)), FY.Negate(), FZ);
}

IECPoint TSecP256K1Point::ScaleYNegateX(const IECFieldElementPtr& AS) {
    if (IsInfinity()) return Self();
    return Make(FX.Negate(), FY.Multiply(ValueOf(AS)), FZ);
}

bool TSecP256K1Point::CompressionBit() {
    // The parity of Y only means something for the affine Y, which is why normalization is
    // required first.
    RequireNormalized();
    return FY.TestBitZero();
}

bool TSecP256K1Point::TestCurveEquation() {
    // y^2 = x^3 + 7, scaled by Z^6 in Jacobian coordinates (a = 0).
    TValue lhs = FY.Square();
    TValue b = CurveB();
    // b Z^6 is built as Z^2 times (Z^2)^2; the step is skipped when Z is one.
    if (!FZ.IsOne()) {
        TValue z2 = FZ.Square();
        b = b.Multiply(z2.Multiply(z2.Square()));
    }
    TValue rhs = FX.Square().Multiply(FX).Add(b);
    return lhs.Equals(rhs);
}

IECPoint TSecP256K1Point::Detach() {
    IECPoint n = Normalize();
    auto* p = static_cast<TSecP256K1Point*>(n.get());
    // The copy has no curve and no owner, so any infinity result later derived from it is a fresh
    // detached point (see InfinityOfCurve).
    return std::make_shared<TSecP256K1Point>(nullptr, nullptr, p->FX, p->FY, TValue::One(), false);
}

TBytes TSecP256K1Point::GetEncoded(bool ACompressed) {
    // The point at infinity encodes as the single byte 0.
    if (IsInfinity()) return TBytes{0};
    TValue x = FX, y = FY;
    // The conversion to affine is done locally instead of through Normalize, so this point itself
    // keeps its Z.
    if (!FZ.IsOne()) {
        TValue zInv = FZ.Invert();
        TValue zInv2 = zInv.Square();
        x = FX.Multiply(zInv2);
        y = FY.Multiply(zInv2.Multiply(zInv));
    }
    TBytes out(ACompressed ? 33 : 65);
    if (ACompressed) {
        // SEC 1 form: 0x02 or 0x03 by the parity of y, followed by x in 32 bytes; the uncompressed
        // form is 0x04, x, then y.
        out[0] = y.TestBitZero() ? 0x03 : 0x02;
        x.GetEncoded(&out[1]);
    } else {
        out[0] = 0x04;
        x.GetEncoded(&out[1]);
        y.GetEncoded(&out[33]);
    }
    return out;
}

void TSecP256K1Point::AddJacobian(const TJacobian& AA, const TJacobian& AB, TJacobian& AR) {
    if (AA.Infinity) {
        AR = AB;
        return;
    }
    if (AB.Infinity) {
        AR = AA;
        return;
    }
    // When a Z is one, the matching scaling multiplications are skipped, so for affine inputs u
    // and s are simply the coordinates.
    const bool z1IsOne = AA.Z.IsOne(), z2IsOne = AB.Z.IsOne();
    TValue u2 = AB.X, s2 = AB.Y;
    if (!z1IsOne) {
        TValue z1Squared = AA.Z.Square();
        u2 = z1Squared.Multiply(AB.X);
        s2 = z1Squared.Multiply(AA.Z).Multiply(AB.Y);
    }
    TValue u1 = AA.X, s1 = AA.Y;
    if (!z2IsOne) {
        TValue z2Squared = AB.Z.Square();
        u1 = z2Squared.Multiply(AA.X);
        s1 = z2Squared.Multiply(AB.Z).Multiply(AA.Y);
    }
    // h and r are u1 - u2 and s1 - s2, the negatives of the usual U2 - U1 and S2 - S1; the
    // formulas below are written for these signs.
    TValue h = u1.Subtract(u2);
    TValue r = s1.Subtract(s2);
    // Equal scaled x: equal y means the same point, which is doubled; otherwise the points are
    // negatives and the sum is infinity, with AR's coordinates left unchanged.
    if (h.IsZero()) {
        if (r.IsZero()) {
            TwiceJacobian(AA, AR);
        } else {
            AR.Infinity = true;
        }
        return;
    }
    TValue hSquared = h.Square();
    TValue g = hSquared.Multiply(h);
    TValue v = hSquared.Multiply(u1);
    // X3 = R^2 + H^3 - 2V; Y3 = R(V - X3) - S1 H^3; Z3 = H Z1 Z2.
    AR.X = r.Square().Add(g).Subtract(v.Twice());
    AR.Y = v.Subtract(AR.X).Multiply(r).Subtract(s1.Multiply(g));
    TValue z3 = h;
    if (!z1IsOne) z3 = z3.Multiply(AA.Z);
    if (!z2IsOne) z3 = z3.Multiply(AB.Z);
    AR.Z = z3;
    AR.Infinity = false;
}

void TSecP256K1Point::TwiceJacobian(const TJacobian& AA, TJacobian& AR) {
    if (AA.Infinity) {
        AR = AA;
        return;
    }
    // A zero Y doubles to infinity; only the flag is set and the coordinates are not touched.
    if (AA.Y.IsZero()) {
        AR.Infinity = true;
        return;
    }
    TValue yy = AA.Y.Square();
    TValue t = yy.Square();
    TValue m = SmallMultiple(AA.X.Square(), 3);  // a = 0: no Z term
    TValue s = SmallMultiple(yy.Multiply(AA.X), 4);
    TValue t8 = SmallMultiple(t, 8);
    TValue x3 = m.Square().Subtract(s.Twice());
    // AR may be AA: every read of AA comes before the first write.
    TValue z3 = AA.Z.IsOne() ? AA.Y.Twice() : AA.Y.Twice().Multiply(AA.Z);
    AR.Y = s.Subtract(x3).Multiply(m).Subtract(t8);
    AR.Z = z3;
    AR.X = x3;
    AR.Infinity = false;
}

IECPoint TSecP256K1Point::Add(const IECPoint& AB) {
    // If either operand is at infinity the other is returned unchanged; passing the same object
    // goes to Twice.
    if (IsInfinity()) return AB;
    if (AB->IsInfinity()) return Self();
    if (AB.get() == this) return Twice();
    auto* b = dynamic_cast<TSecP256K1Point*>(AB.get());
    // Only another TSecP256K1Point can be added; any other implementation throws.
    if (b == nullptr) throw EInvalidCastTesselException(TesselMessages::SInterfaceNotSupported);
    TJacobian r;
    AddJacobian(Jacobian(), b->Jacobian(), r);
    return Make(r);
}

IECPoint TSecP256K1Point::Negate() {
    if (IsInfinity()) return Self();
    return Make(FX, FY.Negate(), FZ);
}

IECPoint TSecP256K1Point::Twice() {
    if (IsInfinity()) return Self();
    if (FY.IsZero()) return InfinityOfCurve();
    TJacobian r;
    TwiceJacobian(Jacobian(), r);
    return Make(r);
}

IECPoint TSecP256K1Point::TimesPow2(int32_t AE) {
    if (AE < 0) throw EArgumentTesselException(TesselMessages::SCannotBeNegativeE);
    if (AE == 0 || IsInfinity()) return Self();
    // The loop below doubles r in place, which TwiceJacobian allows, and stops early once r
    // reaches infinity.
    TJacobian r = Jacobian();
    while (AE-- > 0 && !r.Infinity) TwiceJacobian(r, r);
    return Make(r);
}

IECPoint TSecP256K1Point::TwicePlus(const IECPoint& AB) {
    if (AB.get() == this) return ThreeTimes();
    if (IsInfinity()) return AB;
    if (AB->IsInfinity()) return Twice();
    // With Y zero, twice this point is infinity, so 2P + B is B.
    if (FY.IsZero()) return AB;
    auto* b = dynamic_cast<TSecP256K1Point*>(AB.get());
    if (b == nullptr) throw EInvalidCastTesselException(TesselMessages::SInterfaceNotSupported);
    TJacobian r;
    TwiceJacobian(Jacobian(), r);
    AddJacobian(r, b->Jacobian(), r);
    return Make(r);
}

IECPoint TSecP256K1Point::ThreeTimes() {
    // With Y zero, 2P is infinity, so 3P = P.
    if (IsInfinity() || FY.IsZero()) return Self();
    TJacobian r;
    TwiceJacobian(Jacobian(), r);
    AddJacobian(r, Jacobian(), r);
    return Make(r);
}

// ---- Lookup table ----

TSecP256K1Curve::TSecP256K1LookupTable::TSecP256K1LookupTable(IECCurve AOuter,
                                                              std::vector<uint32_t> ATable,
                                                              int32_t ASize)
    : Fm_outer(std::move(AOuter)), Fm_table(std::move(ATable)), Fm_size(ASize) {}

void TSecP256K1Curve::TSecP256K1LookupTable::LookupWords(int32_t AIndex, TValue& AX,
                                                         TValue& AY) const {
    // Two words at a time: every entry is read whatever the index.
    uint64_t x[4] = {}, y[4] = {};
    // Each entry is 16 words: x in the first eight and y in the next eight. Read as eight 64-bit
    // limbs, limbs 0..3 are x and limbs 4..7 are y.
    const uint32_t* entry = Fm_table.data();
    for (int32_t i = 0; i < Fm_size; ++i, entry += 16) {
        // All ones exactly when i = index: the sign of ((i xor index) - 1).
        const uint64_t mask = uint64_t(int64_t(int32_t(uint32_t(i ^ AIndex) - 1u) >> 31));
        uint64_t words[8];
        std::memcpy(words, entry, sizeof words);
        for (int j = 0; j < 4; ++j) {
            // The accumulators start at zero, so only the matching entry contributes, yet every
            // entry is read and masked in the same way.
            x[j] ^= words[j] & mask;
            y[j] ^= words[4 + j] & mask;
        }
    }
    std::memcpy(AX.X.data(), x, sizeof x);
    std::memcpy(AY.X.data(), y, sizeof y);
}

IECPoint TSecP256K1Curve::TSecP256K1LookupTable::Lookup(int32_t AIndex) const {
    TValue x, y;
    LookupWords(AIndex, x, y);
    return CreatePoint(x, y);
}

IECPoint TSecP256K1Curve::TSecP256K1LookupTable::LookupVar(int32_t AIndex) const {
    TValue x, y;
    // Unlike LookupWords, this reads only the indexed entry, so the memory it touches depends on
    // the index.
    const uint32_t* entry = Fm_table.data() + size_t(AIndex) * 16;
    for (size_t j = 0; j < 8; ++j) {
        x.X[j] = entry[j];
        y.X[j] = entry[8 + j];
    }
    return CreatePoint(x, y);
}

IECPoint TSecP256K1Curve::TSecP256K1LookupTable::CreatePoint(const TValue& AX,
                                                             const TValue& AY) const {
    // Entries are stored affine, so the point gets Z = 1; it is owned by the table's curve and
    // marked uncompressed.
    return std::make_shared<TSecP256K1Point>(Fm_outer, Fm_outer.get(), AX, AY, TValue::One(),
                                             false);
}

// ---- Constant-time comb ----

uint32_t TSecP256K1Curve::CombCore(const TSecP256K1LookupTable& ATable, const TValue& AOffsetX,
                                   const TValue& AOffsetY, const uint32_t* AK, int32_t ABits,
                                   int32_t AD, TValue& AX, TValue& AY) {
    // Starts at infinity, marked by Z = 0, with Y = 1.
    TValue x = TValue::Zero(), y = TValue::One(), z = TValue::Zero();
    const int32_t top = ABits - 1;
    for (int32_t i = 0; i < AD; ++i) {
        uint32_t index = 0;
        // Column i takes bits top - i, top - i - AD, and so on down to 0, most significant first.
        // For example, 256 bits and width 4 give AD = 64, so column 0 reads bits 255, 191, 127 and
        // 63.
        for (int32_t j = top - i; j >= 0; j -= AD) {
            // Appends bit j of k to index; the higher bits of w cancel.
            uint32_t w = AK[j >> 5] >> (j & 31);
            index ^= w >> 1;
            index <<= 1;
            // The net effect is index = (index << 1) | (w & 1). For example, index = 2 and w =
            // 0b1011 give 2 ^ 5 = 7, then 14, then 14 ^ 11 = 5.
            index ^= w;
        }
        TValue tx, ty;
        ATable.LookupWords(int32_t(index), tx, ty);
        // Each column doubles first and then adds its entry, so earlier columns end up weighted by
        // more powers of two. Doubling infinity keeps Z = 0, and the addition then takes the entry
        // as it is.
        DoubleConstantTime(x, y, z);
        AddAffineConstantTime(x, y, z, tx, ty);
    }
    // The precomputation's offset point is added once, after all the columns.
    AddAffineConstantTime(x, y, z, AOffsetX, AOffsetY);
    // The mask is all ones when z is zero and zero otherwise; AX and AY are computed either way
    // and only mean something when the mask is zero.
    const uint32_t infinity = 0u - uint32_t(z.IsZero());
    // A single inversion turns the Jacobian result into affine x = X/Z^2 and y = Y/Z^3.
    TValue zInv = z.Invert();
    TValue zInv2 = zInv.Square();
    AX = x.Multiply(zInv2);
    AY = y.Multiply(zInv2.Multiply(zInv));
    return infinity;
}

IECPoint TSecP256K1Curve::CombMultiplyConstantTime(const TFixedPointPreCompInfo& AInfo,
                                                   const std::vector<uint32_t>& AK, int32_t ABits) {
    auto* table = dynamic_cast<const TSecP256K1LookupTable*>(AInfo.LookupTable().get());
    auto* offset = dynamic_cast<const TSecP256K1Point*>(AInfo.Offset().get());
    // Returns nullptr when this path cannot use the precomputation: a table or offset point of
    // another type, or an offset that is not affine.
    if (table == nullptr || offset == nullptr || !offset->Z().IsOne()) return nullptr;
    TValue x, y;
    // This is the number of comb columns; when ABits is a multiple of Width, each lookup index has
    // Width bits.
    const int32_t d = ABits / AInfo.Width();
    uint32_t infinity = CombCore(*table, offset->X(), offset->Y(), AK.data(), ABits, d, x, y);
    TesselDeclassify(&infinity, sizeof infinity);
    TesselDeclassify(&x, sizeof x);
    TesselDeclassify(&y, sizeof y);
    if (infinity != 0) return Infinity();
    return std::make_shared<TSecP256K1Point>(shared_from_this(), this, x, y, TValue::One(), false);
}

// ---- Curve ----

const TBigInteger& TSecP256K1Curve::Q() {
    // The field prime, passed to TAbstractFpCurve by the constructor.
    static const TBigInteger q("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F",
                               16);
    return q;
}

const TBigInteger& TSecP256K1Curve::N() {
    // The group order, stored as Fm_order by the constructor.
    static const TBigInteger n("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141",
                               16);
    return n;
}

TSecP256K1Curve::TSecP256K1Curve() : TAbstractFpCurve(Q()) {
    // The curve owns its shared point at infinity, which holds a pointer back to the curve.
    Fm_infinity = std::make_unique<TSecP256K1Point>(this);
    Fm_a = FromBigInteger(TBigInteger::Zero());
    Fm_b = FromBigInteger(TBigInteger::ValueOf(7));
    Fm_order = N();
    Fm_cofactor = TBigInteger::One();
    Fm_coord = CoordJacobian;
}

// Returns a new, independent curve object with the same parameters.
IECCurve TSecP256K1Curve::CloneCurve() { return std::make_shared<TSecP256K1Curve>(); }

IECPoint TSecP256K1Curve::CreateRawPoint(const IECFieldElementPtr& AX, const IECFieldElementPtr& AY,
                                         bool ACompressed) {
    return TSecP256K1Point::Create(this, AX, AY, ACompressed);
}

IECPoint TSecP256K1Curve::CreateRawPoint(const IECFieldElementPtr& AX, const IECFieldElementPtr& AY,
                                         const TFieldElements& AZs, bool ACompressed) {
    return TSecP256K1Point::Create(this, AX, AY, AZs, ACompressed);
}

IECFieldElementPtr TSecP256K1Curve::FromBigInteger(const TBigInteger& AX) {
    return TSecP256K1FieldElement::Create(AX);
}

IECLookupTable TSecP256K1Curve::CreateCacheSafeLookupTable(const std::vector<IECPoint>& APoints,
                                                           int32_t AOff, int32_t ALen) {
    // Each point takes 16 words, with x in words 0..7 and y in words 8..15 of its entry, the
    // layout LookupWords and LookupVar read.
    std::vector<uint32_t> table(size_t(ALen) * 16);
    for (int32_t i = 0; i < ALen; ++i) {
        // Z is not stored, so each point's X and Y are taken as its affine coordinates.
        auto* p = static_cast<const TSecP256K1Point*>(APoints[size_t(AOff + i)].get());
        std::copy(p->X().X.begin(), p->X().X.end(), table.begin() + long(i) * 16);
        std::copy(p->Y().X.begin(), p->Y().X.end(), table.begin() + long(i) * 16 + 8);
    }
    return std::make_shared<TSecP256K1LookupTable>(shared_from_this(), std::move(table), ALen);
}

void TSecP256K1Curve::NormalizeAll(std::vector<IECPoint>& APoints, int32_t AOff, int32_t ALen,
                                   const IECFieldElementPtr& AIso) {
    NormalizeValues(APoints, AOff, ALen, AIso, true);
}

void TSecP256K1Curve::NormalizeAllVar(std::vector<IECPoint>& APoints, int32_t AOff, int32_t ALen,
                                      const IECFieldElementPtr& AIso) {
    NormalizeValues(APoints, AOff, ALen, AIso, false);
}

void TSecP256K1Curve::NormalizeValues(std::vector<IECPoint>& APoints, int32_t AOff, int32_t ALen,
                                      const IECFieldElementPtr& AIso, bool AConstantTime) {
    RequirePointsOnCurve(APoints, AOff, ALen);
    std::vector<int32_t> indices;
    std::vector<TValue> products;
    indices.reserve(size_t(ALen));
    products.reserve(size_t(ALen));
    for (int32_t i = AOff; i < AOff + ALen; ++i) {
        auto* p = static_cast<TSecP256K1Point*>(APoints[size_t(i)].get());
        // Null and infinity points are skipped, and so are affine points unless an iso factor must
        // be applied to every point.
        if (p == nullptr || p->IsInfinity() || (AIso == nullptr && p->Z().IsOne())) continue;
        // products[k] is the product of the Z values of the first k+1 collected points.
        products.push_back(products.empty() ? p->Z() : products.back().Multiply(p->Z()));
        indices.push_back(i);
    }
    // With nothing collected, no inversion is done and the points stay as they are.
    if (indices.empty()) return;
    // Montgomery's trick: one inversion of the product of every Z (times
    // iso), then each inverse by two multiplications.
    TValue u = products.back();
    if (AIso != nullptr) u = u.Multiply(ValueOf(AIso));
    u = AConstantTime ? u.Invert() : u.InvertVar();
    for (size_t k = indices.size(); k-- > 0;) {
        IECPoint& slot = APoints[size_t(indices[k])];
        auto* p = static_cast<TSecP256K1Point*>(slot.get());
        // Walking backwards, u is the inverse of (Z_0 ... Z_k) * iso, so multiplying by the prefix
        // product up to k-1 leaves 1/(Z_k * iso). With two points, products = [Za, Za Zb] and u =
        // 1/(Za Zb iso): k = 1 gives zInv = 1/(Zb iso), u then becomes 1/(Za iso), and k = 0 uses
        // that directly.
        TValue zInv = k > 0 ? products[k - 1].Multiply(u) : u;
        // Z_k is read here, before the next line replaces the slot and may release this point.
        if (k > 0) u = u.Multiply(p->Z());
        slot = p->AffineFromZInv(zInv);
    }
}
