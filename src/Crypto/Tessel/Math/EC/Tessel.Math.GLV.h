#pragma once

// The GLV endomorphism of secp256k1: phi(x, y) = (beta*x, y) = lambda*(x, y),
// and the split of a scalar k into two half-length scalars a, b with
// k = a + b*lambda (mod n). All objects are immutable after construction and
// may be shared between threads.

#include <array>
#include <memory>
#include <vector>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECCurve.h"

class TScalarSplitParameters {
public:
    // Each vector holds exactly two initialised values; otherwise raises
    // naming v1 or v2 (the first vector is checked first).
    TScalarSplitParameters(const std::vector<TBigInteger>& AV1, const std::vector<TBigInteger>& AV2,
                           const TBigInteger& AG1, const TBigInteger& AG2, int32_t ABits);

    const TBigInteger& G1() const { return Fg1; }
    const TBigInteger& G2() const { return Fg2; }
    const TBigInteger& V1A() const { return FV1A; }
    const TBigInteger& V1B() const { return FV1B; }
    const TBigInteger& V2A() const { return FV2A; }
    const TBigInteger& V2B() const { return FV2B; }
    int32_t Bits() const { return Fbits; }

private:
    static void CheckVector(const std::vector<TBigInteger>& AV, const char* AName);

    TBigInteger FV1A, FV1B, FV2A, FV2B, Fg1, Fg2;
    int32_t Fbits;
};

class TGlvTypeBParameters {
public:
    TGlvTypeBParameters(const TBigInteger& ABeta, const TBigInteger& ALambda,
                        std::shared_ptr<const TScalarSplitParameters> ASplitParams);
    const TBigInteger& Lambda() const { return Flambda; }
    const TBigInteger& Beta() const { return Fbeta; }
    const std::shared_ptr<const TScalarSplitParameters>& SplitParams() const {
        return FsplitParams;
    }

private:
    TBigInteger Fbeta;
    TBigInteger Flambda;
    std::shared_ptr<const TScalarSplitParameters> FsplitParams;
};

// (x, y) -> (scale*x, y) through the point's ScaleX.
class TScaleXPointMap : public IECPointMap {
public:
    explicit TScaleXPointMap(IECFieldElementPtr AScale);
    IECPoint Map(const IECPoint& AP) override;
    const IECFieldElementPtr& Scale() const { return Fscale; }

private:
    IECFieldElementPtr Fscale;
};

class TGlvTypeBEndomorphism : public IGlvEndomorphism {
public:
    // ACurve only makes beta a field element of its field.
    TGlvTypeBEndomorphism(TECCurve& ACurve, std::shared_ptr<const TGlvTypeBParameters> AParameters);
    std::shared_ptr<IECPointMap> PointMap() const override { return FpointMap; }
    bool HasEfficientPointMap() const override { return true; }
    std::array<TBigInteger, 2> DecomposeScalar(const TBigInteger& AK) const override;
    const TGlvTypeBParameters& Parameters() const { return *Fparameters; }

private:
    std::shared_ptr<const TGlvTypeBParameters> Fparameters;
    std::shared_ptr<TScaleXPointMap> FpointMap;
};
