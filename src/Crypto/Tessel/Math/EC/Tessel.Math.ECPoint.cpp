/*
 * Provides the point behaviour shared by every curve: ownership of the curve, normalisation to
 * affine coordinates, scaling, SEC 1 encoding, equality, hashing and a cached validity check.
 * Concrete points supply the raw coordinates, Add, Twice, Negate and Detach. TimesPow2, TwicePlus,
 * ThreeTimes and Subtract are built here on those. Equals, GetHashCode and GetEncoded all
 * normalise first, so the projective form of a point does not change their result. The validity
 * result is stored through the curve's Precompute, keyed by PreCompNameValidity.
 */
#include "Crypto/Tessel/Math/EC/Tessel.Math.ECPoint.h"

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECAlgorithms.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.ECCurve.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.ECMessages.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.Multipliers.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"

namespace {
// The key under which ImplIsValid keeps its TValidityPreCompInfo.
const char* const PreCompNameValidity = "bc_validity";
}

// While the curve is not yet owned by a shared_ptr, as during its own construction, lock() yields
// null and the point takes no owner.
TECPoint::TECPoint(TECCurve* ACurve, bool ACompressed)
    : Fm_curve(ACurve),
      FCurveOwner(ACurve != nullptr ? ACurve->weak_from_this().lock() : nullptr),
      Fm_withCompression(ACompressed) {}

TECPoint::TECPoint(IECCurve ACurveOwner, TECCurve* ACurve, bool ACompressed)
    : Fm_curve(ACurve), FCurveOwner(std::move(ACurveOwner)), Fm_withCompression(ACompressed) {
    // A caller that passes no owner still gets one when the curve is already shared.
    if (FCurveOwner == nullptr && Fm_curve != nullptr)
        FCurveOwner = Fm_curve->weak_from_this().lock();
}

TECPoint::~TECPoint() = default;

IECPoint TECPoint::Self() {
    if (FCurveOwner == nullptr && Fm_curve != nullptr) return Fm_curve->Infinity();
    return shared_from_this();
}

IECCurve TECPoint::CurveOwner() const {
    // A detached point (null curve) gives null. The curve's own infinity point takes an owner from
    // the curve itself here, which needs the curve to be shared by then.
    if (FCurveOwner != nullptr || Fm_curve == nullptr) return FCurveOwner;
    return Fm_curve->shared_from_this();
}

int32_t TECPoint::CurveCoordinateSystem() const {
    return Fm_curve == nullptr ? TECCurve::CoordAffine : Fm_curve->CoordinateSystem();
}

IECFieldElementPtr TECPoint::AffineXCoord() const {
    RequireNormalized();
    return XCoord();
}

IECFieldElementPtr TECPoint::AffineYCoord() const {
    RequireNormalized();
    return YCoord();
}

IECFieldElementPtr TECPoint::GetZCoord(int32_t AIndex) const {
    TFieldElements zs = RawZs();
    // Out-of-range indices give nullptr, and so does any index on affine points, whose Zs are
    // empty.
    return AIndex < 0 || AIndex >= int32_t(zs.size()) ? nullptr : zs[size_t(AIndex)];
}

TFieldElements TECPoint::InitialZCoords(TECCurve* ACurve) {
    int32_t coord = ACurve == nullptr ? TECCurve::CoordAffine : ACurve->CoordinateSystem();
    switch (coord) {
        case TECCurve::CoordAffine:
        case TECCurve::CoordLambdaAffine:
            // Affine systems return before FromBigInteger, so a null curve, treated as affine, is
            // never dereferenced.
            return {};
        default:
            break;
    }
    IECFieldElementPtr one = ACurve->FromBigInteger(TBigInteger::One());
    switch (coord) {
        case TECCurve::CoordHomogeneous:
        case TECCurve::CoordJacobian:
        case TECCurve::CoordLambdaProjective:
            return {one};
        case TECCurve::CoordJacobianChudnovsky:
            // Chudnovsky keeps Z, Z^2 and Z^3, all one when Z = 1.
            return {one, one, one};
        case TECCurve::CoordJacobianModified:
            // Modified Jacobian keeps Z and a*Z^4, which is A itself when Z = 1.
            return {one, ACurve->A()};
        default:
            throw EArgumentTesselException(TesselMessages::SUnknownCoordSystem);
    }
}

bool TECPoint::IsNormalized() const {
    int32_t coord = CurveCoordinateSystem();
    if (coord == TECCurve::CoordAffine || coord == TECCurve::CoordLambdaAffine || IsInfinity()) {
        return true;
    }
    IECFieldElementPtr z = GetZCoord(0);
    // Only the first Z is examined.
    return z != nullptr && z->GetIsOne();
}

void TECPoint::RequireNormalized() const {
    if (!IsNormalized()) {
        throw EInvalidOperationTesselException(TesselMessages::SPointNotInNormalForm);
    }
}

IECPoint TECPoint::Normalize() {
    if (IsInfinity()) return Self();
    int32_t coord = CurveCoordinateSystem();
    if (coord == TECCurve::CoordAffine || coord == TECCurve::CoordLambdaAffine) {
        return Self();
    }
    IECFieldElementPtr z = GetZCoord(0);
    if (z->GetIsOne()) return Self();
    // One inversion of Z; the overload below turns it into the scale factors.
    return Normalize(z->Invert());
}

// Homogeneous points map to (X/Z, Y/Z) and Jacobian ones to (X/Z^2, Y/Z^3). Any other system
// raises.
IECPoint TECPoint::Normalize(const IECFieldElementPtr& AZInv) {
    switch (CurveCoordinateSystem()) {
        case TECCurve::CoordHomogeneous:
        case TECCurve::CoordLambdaProjective:
            return ScaleCoordinates(AZInv, AZInv);
        case TECCurve::CoordJacobian:
        case TECCurve::CoordJacobianChudnovsky:
        case TECCurve::CoordJacobianModified: {
            IECFieldElementPtr zInv2 = AZInv->Square();
            IECFieldElementPtr zInv3 = zInv2->Multiply(AZInv);
            return ScaleCoordinates(zInv2, zInv3);
        }
        default:
            throw EInvalidOperationTesselException(TesselMessages::SNotProjectiveCoordSystem);
    }
}

// The new point is built from the scaled x and y alone; the old Z values are not passed on.
IECPoint TECPoint::ScaleCoordinates(const IECFieldElementPtr& ASx, const IECFieldElementPtr& ASy) {
    return Fm_curve->CreateRawPoint(RawX()->Multiply(ASx), RawY()->Multiply(ASy),
                                    Fm_withCompression);
}

IECPoint TECPoint::ScaleX(const IECFieldElementPtr& AS) {
    if (IsInfinity()) return Self();
    // The ScaleX family keeps the Zs and alters one coordinate, negating the other where named.
    // Infinity is returned as is.
    return Fm_curve->CreateRawPoint(RawX()->Multiply(AS), RawY(), RawZs(), Fm_withCompression);
}

IECPoint TECPoint::ScaleY(const IECFieldElementPtr& AS) {
    if (IsInfinity()) return Self();
    return Fm_curve->CreateRawPoint(RawX(), RawY()->Multiply(AS), RawZs(), Fm_withCompression);
}

IECPoint TECPoint::ScaleXNegateY(const IECFieldElementPtr& AS) {
    if (IsInfinity()) return Self();
    return Fm_curve->CreateRawPoint(RawX()->Multiply(AS), RawY()->Negate(), RawZs(),
                                    Fm_withCompression);
}

IECPoint TECPoint::ScaleYNegateX(const IECFieldElementPtr& AS) {
    if (IsInfinity()) return Self();
    return Fm_curve->CreateRawPoint(RawX()->Negate(), RawY()->Multiply(AS), RawZs(),
                                    Fm_withCompression);
}

bool TECPoint::TestOrder() {
    if (Fm_curve == nullptr) return true;
    const TBigInteger& n = Fm_curve->Order();
    // With cofactor one, every point on the curve already has order n, so no check runs. An
    // uninitialised order is also let through.
    if (Fm_curve->Cofactor().Equals(TBigInteger::One()) || !n.GetIsInitialized()) return true;
    // Otherwise n * P must be infinity.
    return TECAlgorithms::ReferenceMultiply(Self(), n)->IsInfinity();
}

IECPoint TECPoint::GetDetachedPoint() { return Normalize()->Detach(); }

// AE doublings give 2^AE * P: AE = 3 gives 8P, and AE = 0 returns this point.
IECPoint TECPoint::TimesPow2(int32_t AE) {
    if (AE < 0) throw EArgumentTesselException(TesselMessages::SCannotBeNegativeE);
    IECPoint p = Self();
    while (--AE >= 0) p = p->Twice();
    return p;
}

IECPoint TECPoint::TwicePlus(const IECPoint& AB) { return Twice()->Add(AB); }

// 3P as 2P + P.
IECPoint TECPoint::ThreeTimes() { return TwicePlus(Self()); }

bool TECPoint::ImplIsValid(bool ADecompressed, bool ACheckOrder) {
    if (IsInfinity()) return true;
    IECPoint self = Self();
    IPreCompInfoPtr info = Fm_curve->Precompute(
        self, PreCompNameValidity, [&](const IPreCompInfoPtr& AExisting) -> IPreCompInfoPtr {
            auto validity = std::dynamic_pointer_cast<TValidityPreCompInfo>(AExisting);
            if (validity == nullptr) validity = std::make_shared<TValidityPreCompInfo>();
            if (validity->HasFailed()) return validity;
            if (!validity->HasCurveEquationPassed()) {
                // With ADecompressed the equation is recorded as passed without testing, so later
                // calls skip it too.
                if (!ADecompressed && !TestCurveEquation()) {
                    validity->ReportFailed();
                    return validity;
                }
                validity->ReportCurveEquationPassed();
            }
            if (ACheckOrder && !validity->HasOrderPassed()) {
                if (!TestOrder()) {
                    validity->ReportFailed();
                    return validity;
                }
                validity->ReportOrderPassed();
            }
            return validity;
        });
    return !std::static_pointer_cast<TValidityPreCompInfo>(info)->HasFailed();
}

// The same object is equal, and null is not. A point at infinity equals only another point at
// infinity, on equal curves or where either curve is null.
bool TECPoint::Equals(const IECPoint& AOther) {
    if (AOther.get() == this) return true;
    if (AOther == nullptr) return false;
    TECCurve* c1 = Fm_curve;
    TECCurve* c2 = AOther->Curve();
    bool n1 = c1 == nullptr, n2 = c2 == nullptr;
    bool i1 = IsInfinity(), i2 = AOther->IsInfinity();
    if (i1 || i2) return i1 && i2 && (n1 || n2 || c1->Equals(c2));

    IECPoint p1 = Self();
    IECPoint p2 = AOther;
    if (n1 && n2) {
        // Detached points are affine already.
    } else if (n1) {
        p2 = p2->Normalize();
    } else if (n2) {
        p1 = p1->Normalize();
    } else {
        if (!c1->Equals(c2)) return false;
        // Both on curves: p2 is imported into c1 and both are normalised together before comparing
        // affine x and y.
        std::vector<IECPoint> points{p1, c1->ImportPoint(p2)};
        c1->NormalizeAll(points);
        p1 = points[0];
        p2 = points[1];
    }
    return p1->XCoord()->Equals(p2->XCoord()) && p1->YCoord()->Equals(p2->YCoord());
}

int32_t TECPoint::GetHashCode() {
    // The complemented curve hash, XORed with x * 17 and y * 257 of the normalised point. A
    // detached point starts from 0, and infinity keeps only the curve part.
    uint32_t hc = Fm_curve == nullptr ? 0 : ~uint32_t(Fm_curve->GetHashCode());
    if (!IsInfinity()) {
        IECPoint p = Normalize();
        hc ^= uint32_t(p->XCoord()->GetHashCode()) * 17u;
        hc ^= uint32_t(p->YCoord()->GetHashCode()) * 257u;
    }
    return int32_t(hc);
}

std::string TECPoint::ToString() {
    if (IsInfinity()) return "INF";
    // Prints raw coordinates without normalising, so equal points may print differently.
    std::string s = "(" + RawX()->ToString() + "," + RawY()->ToString();
    for (const IECFieldElementPtr& z : RawZs()) s += "," + z->ToString();
    return s + ")";
}

TECPoint::TPreCompTable& TECPoint::EnsurePreCompTableLocked() {
    if (Fm_preCompTable == nullptr) {
        // Created on first use with a bucket-count hint of 4. The curve's lock must be held.
        Fm_preCompTable = std::make_unique<TPreCompTable>(4);
    }
    return *Fm_preCompTable;
}

// ---- TECPointBase ----

TBytes TECPointBase::GetEncoded(bool ACompressed) {
    // Infinity encodes as one zero byte. Otherwise the compressed form is 0x02 or 0x03 (by
    // CompressionBit) then x, and the uncompressed form is 0x04, x, y. A 32-byte field gives 33 or
    // 65 bytes.
    if (IsInfinity()) return TBytes{0};
    IECPoint normed = Normalize();
    TBytes x = normed->XCoord()->GetEncoded();
    TBytes out;
    if (ACompressed) {
        out.reserve(x.size() + 1);
        out.push_back(normed->CompressionBit() ? 0x03 : 0x02);
        out.insert(out.end(), x.begin(), x.end());
        return out;
    }
    TBytes y = normed->YCoord()->GetEncoded();
    out.reserve(x.size() + y.size() + 1);
    out.push_back(0x04);
    out.insert(out.end(), x.begin(), x.end());
    out.insert(out.end(), y.begin(), y.end());
    return out;
}

IECPoint TECPointBase::Multiply(const TBigInteger& AK) {
    // Multiplication is delegated to the curve's multiplier.
    return Fm_curve->GetMultiplier()->Multiply(Self(), AK);
}

// ---- TAbstractFpPoint ----

bool TAbstractFpPoint::CompressionBit() { return AffineYCoord()->TestBitZero(); }

// Tests y^2 = x^3 + a*x + b on the raw coordinates. Homogeneous coordinates use Y^2*Z = X^3 +
// a*Z^2*X + b*Z^3, and Jacobian ones Y^2 = X^3 + a*Z^4*X + b*Z^6. When Z is one, no scaling is
// done.
bool TAbstractFpPoint::TestCurveEquation() {
    IECFieldElementPtr x = RawX(), y = RawY();
    IECFieldElementPtr a = Fm_curve->A(), b = Fm_curve->B();
    IECFieldElementPtr lhs = y->Square();
    switch (CurveCoordinateSystem()) {
        case TECCurve::CoordAffine:
            break;
        case TECCurve::CoordHomogeneous: {
            IECFieldElementPtr z = GetZCoord(0);
            if (!z->GetIsOne()) {
                IECFieldElementPtr z2 = z->Square(), z3 = z->Multiply(z2);
                lhs = lhs->Multiply(z);
                a = a->Multiply(z2);
                b = b->Multiply(z3);
            }
            break;
        }
        case TECCurve::CoordJacobian:
        case TECCurve::CoordJacobianChudnovsky:
        case TECCurve::CoordJacobianModified: {
            IECFieldElementPtr z = GetZCoord(0);
            if (!z->GetIsOne()) {
                IECFieldElementPtr z2 = z->Square(), z4 = z2->Square(), z6 = z2->Multiply(z4);
                a = a->Multiply(z4);
                b = b->Multiply(z6);
            }
            break;
        }
        default:
            throw EInvalidOperationTesselException(TesselMessages::SUnSupportedCoordinateSystem);
    }
    IECFieldElementPtr rhs = x->Square()->Add(a)->Multiply(x)->Add(b);
    return lhs->Equals(rhs);
}

IECPoint TAbstractFpPoint::Subtract(const IECPoint& AB) {
    // Subtracting infinity leaves this point; otherwise the negation of AB is added.
    if (AB->IsInfinity()) return Self();
    return Add(AB->Negate());
}
