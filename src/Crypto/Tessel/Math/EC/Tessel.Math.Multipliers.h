#pragma once

// The objects that compute k*P.
// - TFixedPointCombMultiplier: the fixed-point comb over a 64-entry table
//   cached on the point, read through a constant-time lookup. The only road
//   for secret scalars (private keys, nonces): its loop count, its operations
//   and its table reads do not depend on k.
// - TGlvMultiplier: GLV split plus interleaved wNAF. Variable time: public
//   inputs only.
// - TWNafL2RMultiplier: left-to-right window NAF. Variable time: public
//   inputs only.
//
// Multipliers hold no mutable state and may be used from several threads.
// Every product passes the curve-equation check before it is returned.

#include <memory>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECCurve.h"

class TAbstractECMultiplier {
public:
    virtual ~TAbstractECMultiplier() = default;
    // k*AP; the point at infinity for k = 0 or AP at infinity.
    virtual IECPoint Multiply(const IECPoint& AP, const TBigInteger& AK);

protected:
    // k*AP for k > 0.
    virtual IECPoint MultiplyPositive(const IECPoint& AP, const TBigInteger& AK) = 0;
    virtual IECPoint CheckResult(const IECPoint& AP);
};

class TFixedPointCombMultiplier : public TAbstractECMultiplier {
public:
    // AK*AP for a scalar given as little-endian 32-bit words (below the curve's order, not 0),
    // by the curve's constant-time comb, or nullptr when the curve has none. The words never
    // become a TBigInteger, whose conversions take time that depends on the value.
    IECPoint MultiplyConstantTime(const IECPoint& AP, std::vector<uint32_t> AK);

protected:
    IECPoint MultiplyPositive(const IECPoint& AP, const TBigInteger& AK) override;
};

class TGlvMultiplier : public TAbstractECMultiplier {
public:
    // ACurve must know its order. The curve is not owned: a curve owns its
    // default multiplier, and a caller-made multiplier must not outlive it.
    TGlvMultiplier(TECCurve* ACurve, std::shared_ptr<IGlvEndomorphism> AGlvEndomorphism);

protected:
    IECPoint MultiplyPositive(const IECPoint& AP, const TBigInteger& AK) override;

private:
    TECCurve* Fcurve;
    std::shared_ptr<IGlvEndomorphism> FglvEndomorphism;
};

class TWNafL2RMultiplier : public TAbstractECMultiplier {
protected:
    IECPoint MultiplyPositive(const IECPoint& AP, const TBigInteger& AK) override;
};

// The tau-adic multiplier of binary Koblitz curves. No binary-field point can
// exist in this program, so every point raises EArgumentTesselException
// "Only AbstractF2mPoint can be used in WTauNafMultiplier".
class TWTauNafMultiplier : public TAbstractECMultiplier {
public:
    IECPoint Multiply(const IECPoint& AP, const TBigInteger& AK) override;

protected:
    IECPoint MultiplyPositive(const IECPoint& AP, const TBigInteger& AK) override;
};
