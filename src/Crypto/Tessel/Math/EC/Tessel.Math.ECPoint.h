#pragma once

// TECPoint: the abstract point of a curve, with its encodings, equality, the
// generic parts of the group law and the validity test cached on the point.
// TECPointBase adds the SEC 1 encoding and multiplication through the curve's
// multiplier; TAbstractFpPoint the prime-field parts (compression bit, curve
// equation, subtraction). The concrete secp256k1 point
// (Tessel.Math.SecP256K1Curve.h) supplies the Jacobian group law.
//
// Points are immutable values used through shared pointers. A point holds
// its curve alive (a shared owner), except the curve's own point at infinity,
// which the curve owns and hands out through pointers that own the curve: so
// no point ever refers to a destroyed curve. The pre-computation dictionary of
// a point is read and written only under its curve's lock; a point may
// otherwise be shared between threads freely.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECFieldElement.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.ECPrecomp.h"
#include "Crypto/Tessel/Tessel.BigInteger.h"

using IECFieldElementPtr = std::shared_ptr<IECFieldElement>;
using TFieldElements = std::vector<IECFieldElementPtr>;

class TECPoint : public std::enable_shared_from_this<TECPoint> {
public:
    TECPoint(const TECPoint&) = delete;
    TECPoint& operator=(const TECPoint&) = delete;
    virtual ~TECPoint();

    // This point as a shared pointer; the curve's own point at infinity comes
    // back through a pointer that owns the curve.
    IECPoint Self();

    // The curve (null for a detached point). Valid as long as this point.
    TECCurve* Curve() const { return Fm_curve; }
    // A shared owner of the curve (null for a detached point).
    IECCurve CurveOwner() const;
    int32_t CurveCoordinateSystem() const;
    bool IsCompressed() const { return Fm_withCompression; }
    virtual bool IsInfinity() const = 0;

    // Raw coordinates in the curve's coordinate system.
    virtual IECFieldElementPtr RawX() const = 0;
    virtual IECFieldElementPtr RawY() const = 0;
    virtual TFieldElements RawZs() const = 0;
    IECFieldElementPtr XCoord() const { return RawX(); }
    IECFieldElementPtr YCoord() const { return RawY(); }
    // Raise "Point not in Normal Form" unless normalised.
    IECFieldElementPtr AffineXCoord() const;
    IECFieldElementPtr AffineYCoord() const;
    IECFieldElementPtr GetZCoord(int32_t AIndex) const;
    TFieldElements GetZCoords() const { return RawZs(); }

    virtual bool IsNormalized() const;
    void RequireNormalized() const;
    virtual IECPoint Normalize();
    virtual IECPoint Normalize(const IECFieldElementPtr& AZInv);
    virtual IECPoint ScaleCoordinates(const IECFieldElementPtr& ASx, const IECFieldElementPtr& ASy);
    virtual IECPoint ScaleX(const IECFieldElementPtr& AS);
    virtual IECPoint ScaleY(const IECFieldElementPtr& AS);
    virtual IECPoint ScaleXNegateY(const IECFieldElementPtr& AS);
    virtual IECPoint ScaleYNegateX(const IECFieldElementPtr& AS);

    virtual bool CompressionBit() = 0;
    virtual bool TestOrder();
    virtual bool TestCurveEquation() = 0;
    // A copy without a curve holding the affine coordinates.
    virtual IECPoint Detach() = 0;
    IECPoint GetDetachedPoint();

    TBytes GetEncoded() { return GetEncoded(Fm_withCompression); }
    virtual TBytes GetEncoded(bool ACompressed) = 0;

    virtual IECPoint Add(const IECPoint& AB) = 0;
    virtual IECPoint Subtract(const IECPoint& AB) = 0;
    virtual IECPoint Negate() = 0;
    virtual IECPoint TimesPow2(int32_t AE);
    virtual IECPoint Twice() = 0;
    virtual IECPoint Multiply(const TBigInteger& AK) = 0;
    virtual IECPoint TwicePlus(const IECPoint& AB);
    virtual IECPoint ThreeTimes();

    // The curve equation (unless ADecompressed) and the order (when
    // ACheckOrder), cached on the point under "bc_validity".
    bool ImplIsValid(bool ADecompressed, bool ACheckOrder);
    bool IsValid() { return ImplIsValid(false, true); }
    bool IsValidPartial() { return ImplIsValid(false, false); }

    bool Equals(const IECPoint& AOther);
    int32_t GetHashCode();
    std::string ToString();

    // The pre-computation dictionary; the curve's lock must be held.
    using TPreCompTable = std::unordered_map<std::string, IPreCompInfoPtr>;
    TPreCompTable* PreCompTableLocked() const { return Fm_preCompTable.get(); }
    TPreCompTable& EnsurePreCompTableLocked();

    // The initial Z coordinates of a new point of ACurve's coordinate system.
    static TFieldElements InitialZCoords(TECCurve* ACurve);

protected:
    // ACurve may be a curve under construction (its own point at infinity):
    // then no owner is taken.
    TECPoint(TECCurve* ACurve, bool ACompressed);
    TECPoint(IECCurve ACurveOwner, TECCurve* ACurve, bool ACompressed);

    TECCurve* Fm_curve;
    IECCurve FCurveOwner;  // null only in the curve's own point at infinity
    bool Fm_withCompression;

private:
    std::unique_ptr<TPreCompTable> Fm_preCompTable;
};

class TECPointBase : public TECPoint {
public:
    using TECPoint::GetEncoded;
    TBytes GetEncoded(bool ACompressed) override;
    IECPoint Multiply(const TBigInteger& AK) override;

protected:
    using TECPoint::TECPoint;
};

class TAbstractFpPoint : public TECPointBase {
public:
    bool CompressionBit() override;
    bool TestCurveEquation() override;
    IECPoint Subtract(const IECPoint& AB) override;

protected:
    using TECPointBase::TECPointBase;
};
