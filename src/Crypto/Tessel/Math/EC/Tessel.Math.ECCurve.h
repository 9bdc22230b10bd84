#pragma once

// TECCurve: the abstract elliptic curve y^2 = x^3 + a*x + b. It holds the
// parameters, the coordinate system, the endomorphism and the lazily made
// default multiplier, creates, validates and decodes points, normalises many
// points with one inversion and keeps the per-point cache of
// pre-computations. TAbstractFpCurve adds what every prime-field curve shares
// (decompression, the field-element range check).
//
// Curves live in shared pointers (make them with std::make_shared); points
// keep their curve alive. Thread safety: one lock per curve guards the
// default multiplier and every point's pre-computation dictionary; the
// pre-computation callbacks run under it, so concurrent first uses of a point
// compute once. Everything else is read-only after construction.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECFieldElement.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.ECLookupTable.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.ECPoint.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.ECPrecomp.h"
#include "Crypto/Tessel/Tessel.BigInteger.h"

class TAbstractECMultiplier;
using IECMultiplier = std::shared_ptr<TAbstractECMultiplier>;

// A map of points onto points of the same curve.
class IECPointMap {
public:
    virtual ~IECPointMap() = default;
    virtual IECPoint Map(const IECPoint& AP) = 0;
};

class IECEndomorphism {
public:
    virtual ~IECEndomorphism() = default;
    virtual std::shared_ptr<IECPointMap> PointMap() const = 0;
    virtual bool HasEfficientPointMap() const = 0;
};

class IGlvEndomorphism : public IECEndomorphism {
public:
    // [a, b] with AK = a + b*lambda (mod n).
    virtual std::array<TBigInteger, 2> DecomposeScalar(const TBigInteger& AK) const = 0;
};

class TECCurve : public std::enable_shared_from_this<TECCurve> {
public:
    static constexpr int32_t CoordAffine = 0;
    static constexpr int32_t CoordHomogeneous = 1;
    static constexpr int32_t CoordJacobian = 2;
    static constexpr int32_t CoordJacobianChudnovsky = 3;
    static constexpr int32_t CoordJacobianModified = 4;
    static constexpr int32_t CoordLambdaAffine = 5;
    static constexpr int32_t CoordLambdaProjective = 6;
    static constexpr int32_t CoordSkewed = 7;
    static std::vector<int32_t> GetAllCoordinateSystems();

    // Collects a coordinate system, an endomorphism and a multiplier for a
    // clone of the curve.
    class TConfig {
    public:
        TConfig(IECCurve AOuter, int32_t ACoord, std::shared_ptr<IECEndomorphism> AEndomorphism,
                IECMultiplier AMultiplier);
        TConfig& SetCoordinateSystem(int32_t ACoord);
        TConfig& SetEndomorphism(std::shared_ptr<IECEndomorphism> AEndomorphism);
        TConfig& SetMultiplier(IECMultiplier AMultiplier);
        // Raises "UnSupported Coordinate System" or "Implementation returned
        // Current Curve".
        IECCurve CreateCurve();

    private:
        IECCurve Fouter;
        int32_t Fcoord;
        std::shared_ptr<IECEndomorphism> Fendomorphism;
        IECMultiplier Fmultiplier;
    };

    TECCurve(const TECCurve&) = delete;
    TECCurve& operator=(const TECCurve&) = delete;
    virtual ~TECCurve();

    const std::shared_ptr<IFiniteField>& Field() const { return Fm_field; }
    const IECFieldElementPtr& A() const { return Fm_a; }
    const IECFieldElementPtr& B() const { return Fm_b; }
    const TBigInteger& Order() const { return Fm_order; }
    const TBigInteger& Cofactor() const { return Fm_cofactor; }
    int32_t CoordinateSystem() const { return Fm_coord; }
    virtual int32_t FieldSize() const = 0;
    // The curve's own point at infinity (always the same object), handed out
    // through a pointer that keeps the curve alive.
    virtual IECPoint Infinity();

    virtual IECCurve CloneCurve() = 0;
    virtual IECPoint CreateRawPoint(const IECFieldElementPtr& AX, const IECFieldElementPtr& AY,
                                    bool ACompressed) = 0;
    virtual IECPoint CreateRawPoint(const IECFieldElementPtr& AX, const IECFieldElementPtr& AY,
                                    const TFieldElements& AZs, bool ACompressed) = 0;
    virtual IECMultiplier MakeDefaultMultiplier();

    void RequirePointOnCurve(const IECPoint& APoint) const;
    void RequirePointsOnCurve(const std::vector<IECPoint>& APoints) const;
    void RequirePointsOnCurve(const std::vector<IECPoint>& APoints, int32_t AOff,
                              int32_t ALen) const;

    virtual IECPoint DecompressPoint(int32_t AYTilde, const TBigInteger& AX1) = 0;
    virtual IECFieldElementPtr FromBigInteger(const TBigInteger& AX) = 0;
    virtual bool IsValidFieldElement(const TBigInteger& AX) = 0;

    std::shared_ptr<TConfig> Configure();
    // CreatePoint, then raise "Invalid Point Coordinates" unless valid.
    IECPoint ValidatePoint(const TBigInteger& AX, const TBigInteger& AY);
    IECPoint ValidatePoint(const TBigInteger& AX, const TBigInteger& AY, bool ACompressed);
    virtual IECLookupTable CreateCacheSafeLookupTable(const std::vector<IECPoint>& APoints,
                                                      int32_t AOff, int32_t ALen);
    // No check that the point is on the curve.
    IECPoint CreatePoint(const TBigInteger& AX, const TBigInteger& AY);
    IECPoint CreatePoint(const TBigInteger& AX, const TBigInteger& AY, bool ACompressed);
    virtual bool SupportsCoordinateSystem(int32_t ACoord) const;

    IPreCompInfoPtr GetPreCompInfo(const IECPoint& APoint, const std::string& AName);
    IPreCompInfoPtr Precompute(const IECPoint& APoint, const std::string& AName,
                               const TPreCompCallback& ACallback);
    IECPoint ImportPoint(const IECPoint& AP);
    // Brings the points to affine form with one inversion, in place.
    void NormalizeAll(std::vector<IECPoint>& APoints);
    virtual void NormalizeAll(std::vector<IECPoint>& APoints, int32_t AOff, int32_t ALen,
                              const IECFieldElementPtr& AIso);
    // Variable time: public inputs only. NormalizeAll with an inversion whose
    // running time may depend on the points (the wNAF tables of public points).
    virtual void NormalizeAllVar(std::vector<IECPoint>& APoints, int32_t AOff, int32_t ALen,
                                 const IECFieldElementPtr& AIso) {
        NormalizeAll(APoints, AOff, ALen, AIso);
    }
    // The comb's product from its record and the scalar as ABits little-endian
    // bits, in constant time, when this curve has such a road; null when the
    // generic comb loop must run instead.
    virtual IECPoint CombMultiplyConstantTime(const TFixedPointPreCompInfo& /*AInfo*/,
                                              const std::vector<uint32_t>& /*AK*/,
                                              int32_t /*ABits*/) {
        return nullptr;
    }
    std::shared_ptr<IECEndomorphism> GetEndomorphism() const { return Fm_endomorphism; }
    IECMultiplier GetMultiplier();
    // SEC 1 encodings: 00, 02/03 || x, 04 || x || y, 06/07 || x || y.
    IECPoint DecodePoint(const TBytes& AEncoded);

    bool Equals(const TECCurve* AOther) const;
    bool Equals(const IECCurve& AOther) const { return Equals(AOther.get()); }
    int32_t GetHashCode() const;

protected:
    explicit TECCurve(std::shared_ptr<IFiniteField> AField);

    std::mutex FLock;
    std::shared_ptr<IFiniteField> Fm_field;
    TBigInteger Fm_order;
    TBigInteger Fm_cofactor;
    int32_t Fm_coord = CoordAffine;
    std::shared_ptr<IECEndomorphism> Fm_endomorphism;
    IECMultiplier Fm_multiplier;
    IECFieldElementPtr Fm_a;
    IECFieldElementPtr Fm_b;
    // Made by the concrete curve's constructor; refers to the curve without
    // owning it.
    std::unique_ptr<TECPoint> Fm_infinity;
};

class TAbstractFpCurve : public TECCurve {
public:
    IECPoint DecompressPoint(int32_t AYTilde, const TBigInteger& AX1) override;
    bool IsValidFieldElement(const TBigInteger& AX) override;

protected:
    explicit TAbstractFpCurve(const TBigInteger& AQ);
};
