#pragma once

// secp256k1 (SEC 2): y^2 = x^3 + 7 over the field of Tessel.Math.SecP256K1Field.h,
// order n, cofactor 1, points in Jacobian coordinates (x = X/Z^2, y = Y/Z^3).
//
// The point keeps its coordinates as plain field values and runs the group
// law on them directly: no heap allocation and no virtual call per field
// operation. The generic contract (RawX, RawY, RawZs, the field-element
// overloads) wraps them in shared elements on demand.
//
// Timing: the field values run in constant time, and the point formulas
// branch only on the point at infinity, on equal or opposite operands and on
// Z = 1 — outcomes that, on the comb's road, do not depend on the secret scalar
// (or only with negligible probability). Normalize inverts Z in constant time;
// the comb's lookup table selects its entry by masks. Curves, points and
// tables are read-only after construction (apart from a point's cache,
// guarded by the curve's lock) and may be shared between threads.

#include <memory>
#include <vector>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECCurve.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.SecP256K1Field.h"

class TSecP256K1Curve;

class TSecP256K1Point final : public TAbstractFpPoint {
public:
    using TValue = TSecP256K1FieldValue;

    // The point at infinity of ACurve.
    explicit TSecP256K1Point(TECCurve* ACurve);
    // A finite point (X, Y, Z) of ACurve; ACurve may be null for a detached
    // point.
    TSecP256K1Point(IECCurve AOwner, TECCurve* ACurve, const TValue& AX, const TValue& AY,
                    const TValue& AZ, bool ACompressed);

    // The generic constructors: null x and y make the point at infinity,
    // exactly one of them null raises "Exactly One of the Field Elements is
    // Nil"; no Z means Z = 1.
    static IECPoint Create(TECCurve* ACurve, const IECFieldElementPtr& AX,
                           const IECFieldElementPtr& AY, bool ACompressed);
    static IECPoint Create(TECCurve* ACurve, const IECFieldElementPtr& AX,
                           const IECFieldElementPtr& AY, const TFieldElements& AZs,
                           bool ACompressed);

    const TValue& X() const { return FX; }
    const TValue& Y() const { return FY; }
    const TValue& Z() const { return FZ; }

    bool IsInfinity() const override { return FInfinity || FZ.IsZero(); }
    IECFieldElementPtr RawX() const override;
    IECFieldElementPtr RawY() const override;
    TFieldElements RawZs() const override;
    bool IsNormalized() const override { return IsInfinity() || FZ.IsOne(); }

    // Z inverted in constant time: the point may come from a secret scalar.
    IECPoint Normalize() override;
    IECPoint Normalize(const IECFieldElementPtr& AZInv) override;
    IECPoint ScaleCoordinates(const IECFieldElementPtr& ASx,
                              const IECFieldElementPtr& ASy) override;
    IECPoint ScaleX(const IECFieldElementPtr& AS) override;
    IECPoint ScaleY(const IECFieldElementPtr& AS) override;
    IECPoint ScaleXNegateY(const IECFieldElementPtr& AS) override;
    IECPoint ScaleYNegateX(const IECFieldElementPtr& AS) override;

    bool CompressionBit() override;
    bool TestCurveEquation() override;
    IECPoint Detach() override;
    using TECPointBase::GetEncoded;
    TBytes GetEncoded(bool ACompressed) override;

    IECPoint Add(const IECPoint& AB) override;
    IECPoint Negate() override;
    IECPoint TimesPow2(int32_t AE) override;
    IECPoint Twice() override;
    IECPoint TwicePlus(const IECPoint& AB) override;
    IECPoint ThreeTimes() override;

    // This point in affine form, given 1/Z.
    IECPoint AffineFromZInv(const TValue& AZInv) const;

private:
    // A point in Jacobian coordinates while a formula runs.
    struct TJacobian {
        TValue X, Y, Z;
        bool Infinity;
    };
    TJacobian Jacobian() const { return {FX, FY, FZ, IsInfinity()}; }
    static void AddJacobian(const TJacobian& AA, const TJacobian& AB, TJacobian& AR);
    static void TwiceJacobian(const TJacobian& AA, TJacobian& AR);
    IECPoint Make(const TJacobian& AR);
    IECPoint InfinityOfCurve() const;
    IECPoint Make(const TValue& AX, const TValue& AY, const TValue& AZ) const;

    TValue FX, FY, FZ;
    bool FInfinity;
};

class TSecP256K1Curve final : public TAbstractFpCurve {
public:
    // The constant-time table the comb reads: entry i is the affine x and y
    // of point i, 16 words.
    class TSecP256K1LookupTable final : public TECLookupTable {
    public:
        TSecP256K1LookupTable(IECCurve AOuter, std::vector<uint32_t> ATable, int32_t ASize);
        int32_t Size() const override { return Fm_size; }
        // Reads every entry and selects by masks: no branch or address depends
        // on AIndex.
        IECPoint Lookup(int32_t AIndex) const override;
        // Variable time: public inputs only.
        IECPoint LookupVar(int32_t AIndex) const override;
        // The words of entry AIndex selected in constant time (for tests and
        // the constant-time check).
        void LookupWords(int32_t AIndex, TSecP256K1FieldValue& AX, TSecP256K1FieldValue& AY) const;

    private:
        IECPoint CreatePoint(const TSecP256K1FieldValue& AX, const TSecP256K1FieldValue& AY) const;

        IECCurve Fm_outer;
        std::vector<uint32_t> Fm_table;
        int32_t Fm_size;
    };

    // Use std::make_shared<TSecP256K1Curve>(): points keep their curve alive
    // through it.
    TSecP256K1Curve();

    static const TBigInteger& Q();
    static const TBigInteger& N();

    int32_t FieldSize() const override { return 256; }
    IECCurve CloneCurve() override;
    IECPoint CreateRawPoint(const IECFieldElementPtr& AX, const IECFieldElementPtr& AY,
                            bool ACompressed) override;
    IECPoint CreateRawPoint(const IECFieldElementPtr& AX, const IECFieldElementPtr& AY,
                            const TFieldElements& AZs, bool ACompressed) override;
    IECFieldElementPtr FromBigInteger(const TBigInteger& AX) override;
    IECLookupTable CreateCacheSafeLookupTable(const std::vector<IECPoint>& APoints, int32_t AOff,
                                              int32_t ALen) override;
    bool SupportsCoordinateSystem(int32_t ACoord) const override { return ACoord == CoordJacobian; }
    // One inversion for all the points, on the field values directly.
    using TECCurve::NormalizeAll;
    void NormalizeAll(std::vector<IECPoint>& APoints, int32_t AOff, int32_t ALen,
                      const IECFieldElementPtr& AIso) override;
    // The comb on field values with complete, branch-free formulas: the
    // result comes back normalised (Z inverted in constant time). The product
    // is what the callers publish (a public key, a signature's R), so it
    // leaves declassified (Tessel.Declassify.h).
    IECPoint CombMultiplyConstantTime(const TFixedPointPreCompInfo& AInfo,
                                      const std::vector<uint32_t>& AK, int32_t ABits) override;
    // The core of it: the affine AX, AY of the comb's product for the scalar
    // words AK (ABits bits, rows of AD bits), the table and the offset
    // (AOffsetX, AOffsetY). Returns all ones when the product is the point at
    // infinity, else 0. No branch or memory address depends on AK.
    static uint32_t CombCore(const TSecP256K1LookupTable& ATable,
                             const TSecP256K1FieldValue& AOffsetX,
                             const TSecP256K1FieldValue& AOffsetY, const uint32_t* AK,
                             int32_t ABits, int32_t AD, TSecP256K1FieldValue& AX,
                             TSecP256K1FieldValue& AY);
    // The branch-free formulas of the comb, on Jacobian values whose point at
    // infinity is Z = 0: doubling, and the complete addition of an affine
    // point (any first operand, the point itself and its negation included).
    static void DoubleConstantTime(TSecP256K1FieldValue& AX, TSecP256K1FieldValue& AY,
                                   TSecP256K1FieldValue& AZ);
    static void AddAffineConstantTime(TSecP256K1FieldValue& AX, TSecP256K1FieldValue& AY,
                                      TSecP256K1FieldValue& AZ, const TSecP256K1FieldValue& AX2,
                                      const TSecP256K1FieldValue& AY2);
    // Variable time: public inputs only.
    void NormalizeAllVar(std::vector<IECPoint>& APoints, int32_t AOff, int32_t ALen,
                         const IECFieldElementPtr& AIso) override;

private:
    void NormalizeValues(std::vector<IECPoint>& APoints, int32_t AOff, int32_t ALen,
                         const IECFieldElementPtr& AIso, bool AConstantTime);
};
using ISecP256K1Curve = std::shared_ptr<TSecP256K1Curve>;
