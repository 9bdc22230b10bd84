#pragma once

// TECAlgorithms: sums of scalar multiplications (a*P + b*Q for signature
// verification), interleaved window-NAF evaluation, Shamir's trick,
// simultaneous inversion, a double-and-add reference multiplication and the
// checks that bring points into a curve.
//
// Variable time: public inputs only (every routine here except
// MontgomeryTrick and the checks branches on the scalars' digits).
// Stateless; the pre-computations they trigger run under each curve's lock,
// and an evaluation holds its own references to the tables it reads, so
// several threads may use the same points at once.

#include <array>
#include <vector>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECCurve.h"

class TECAlgorithms {
public:
    TECAlgorithms() = delete;

    static bool IsFpCurve(const TECCurve& AC);
    static bool IsFpField(const IFiniteField& AField);
    static bool IsF2mCurve(const TECCurve& AC);
    static bool IsF2mField(const IFiniteField& AField);

    static IECPoint SumOfMultiplies(const std::vector<IECPoint>& APs,
                                    const std::vector<TBigInteger>& AKs);
    static IECPoint SumOfTwoMultiplies(const IECPoint& AP, const TBigInteger& AA,
                                       const IECPoint& AQ, const TBigInteger& AB);
    static IECPoint ShamirsTrick(const IECPoint& AP, const TBigInteger& AK, const IECPoint& AQ,
                                 const TBigInteger& AL);
    // AP as a point of AC; raises "Point Must be on the Same Curve" unless the
    // curves are equal.
    static IECPoint ImportPoint(TECCurve& AC, const IECPoint& AP);
    // Replaces each of ALen elements from AOff by its inverse (times AScale's
    // inverse when given) with one inversion.
    static void MontgomeryTrick(std::vector<IECFieldElementPtr>& AZs, int32_t AOff, int32_t ALen);
    static void MontgomeryTrick(std::vector<IECFieldElementPtr>& AZs, int32_t AOff, int32_t ALen,
                                const IECFieldElementPtr& AScale);
    static IECPoint ReferenceMultiply(IECPoint AP, const TBigInteger& AK);
    // AP, or "Invalid Result" when it fails the curve equation.
    static IECPoint ImplCheckResult(const IECPoint& AP);
    // AP, or "Invalid Point, \"P\"" when it is not valid.
    static IECPoint ValidatePoint(const IECPoint& AP);
    static IECPoint CleanPoint(TECCurve& AC, const IECPoint& AP);

    static IECPoint ImplShamirsTrickJsf(const IECPoint& AP, const TBigInteger& AK,
                                        const IECPoint& AQ, const TBigInteger& AL);
    static IECPoint ImplShamirsTrickWNaf(const IECPoint& AP, const TBigInteger& AK,
                                         const IECPoint& AQ, const TBigInteger& AL);
    static IECPoint ImplShamirsTrickWNaf(const std::shared_ptr<IECEndomorphism>& AEndomorphism,
                                         const IECPoint& AP, const TBigInteger& AK,
                                         const TBigInteger& AL);
    static IECPoint ImplShamirsTrickComb(const IECPoint& AP, const TBigInteger& AK,
                                         const IECPoint& AQ, const TBigInteger& AL);
    static IECPoint ImplSumOfMultiplies(const std::vector<IECPoint>& APs,
                                        const std::vector<TBigInteger>& AKs);
    static IECPoint ImplSumOfMultiplies(const std::shared_ptr<IECEndomorphism>& AEndomorphism,
                                        const std::vector<IECPoint>& APs,
                                        const std::vector<TBigInteger>& AKs);
    static IECPoint ImplSumOfMultipliesGlv(const std::vector<IECPoint>& APs,
                                           const std::vector<TBigInteger>& AKs,
                                           const std::shared_ptr<IGlvEndomorphism>& AGlv);

private:
    static IECPoint InterleaveTwoWNafBySign(bool ANegK, const IWNafPreCompInfo& AInfoP,
                                            const TBigInteger& AK, bool ANegL,
                                            const IWNafPreCompInfo& AInfoQ, const TBigInteger& AL);
    static IECPoint InterleaveTwoWNaf(const std::vector<IECPoint>& APreCompP,
                                      const std::vector<IECPoint>& APreCompNegP,
                                      const std::vector<int8_t>& AWnafP,
                                      const std::vector<IECPoint>& APreCompQ,
                                      const std::vector<IECPoint>& APreCompNegQ,
                                      const std::vector<int8_t>& AWnafQ);
    static IECPoint Accumulate(IECPoint AR, int32_t AZeroes, const IECPoint* const* AAddends,
                               size_t ACount);
    static IECPoint InterleaveWNaf(const std::vector<bool>& ANegs,
                                   const std::vector<IWNafPreCompInfo>& AInfos,
                                   const std::vector<std::vector<int8_t>>& AWnafs);
};
