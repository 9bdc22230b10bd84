#pragma once

// What the scalar multipliers compute once per point and cache on it, and the
// digit recodings they use.
//
// Records are stored in a point's pre-computation dictionary by the curve's
// Precompute, under the curve's lock. Once a record is stored it is never
// emptied or changed (apart from the wNAF promotion countdown and the
// validity flags, which are atomics): a thread that obtained a record keeps
// its tables for as long as it holds the record, however many other threads
// replace it in the dictionary meanwhile. A newer, larger record replaces the
// stored one; the old one lives on in the hands of its readers.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Crypto/Tessel/Tessel.BigInteger.h"

class TECCurve;
class TECPoint;
class TECLookupTable;
class IECEndomorphism;
class IECPointMap;
class TScalarSplitParameters;
using IECCurve = std::shared_ptr<TECCurve>;
using IECPoint = std::shared_ptr<TECPoint>;
using IECLookupTable = std::shared_ptr<const TECLookupTable>;

// Marker of every record.
class IPreCompInfo {
public:
    virtual ~IPreCompInfo() = default;
};
using IPreCompInfoPtr = std::shared_ptr<IPreCompInfo>;

// Given the stored record (or null) returns the record to keep; runs under
// the curve's lock. Returning the same object leaves the dictionary as it is.
using TPreCompCallback = std::function<IPreCompInfoPtr(const IPreCompInfoPtr& AExisting)>;

// An immutable table of points shared by the records that carry it.
using TPointTable = std::shared_ptr<const std::vector<IECPoint>>;

// Width-w NAF table of odd multiples P, 3P, 5P, ... (normalised) and their
// negations. Filled before it is stored; read-only afterwards.
class TWNafPreCompInfo : public IPreCompInfo {
public:
    const TPointTable& PreComp() const { return FPreComp; }
    void SetPreComp(TPointTable AValue) { FPreComp = std::move(AValue); }
    const TPointTable& PreCompNeg() const { return FPreCompNeg; }
    void SetPreCompNeg(TPointTable AValue) { FPreCompNeg = std::move(AValue); }
    const IECPoint& Twice() const { return FTwice; }
    void SetTwice(IECPoint AValue) { FTwice = std::move(AValue); }
    int32_t ConfWidth() const { return FConfWidth; }
    void SetConfWidth(int32_t AValue) { FConfWidth = AValue; }
    int32_t Width() const { return FWidth; }
    void SetWidth(int32_t AValue) { FWidth = AValue; }
    int32_t PromotionCountdown() const { return FPromotionCountdown.load(); }
    void SetPromotionCountdown(int32_t AValue) { FPromotionCountdown.store(AValue); }
    // Lowers a positive countdown by one; returns the new value.
    int32_t DecrementPromotionCountdown();
    bool IsPromoted() const { return PromotionCountdown() <= 0; }

private:
    TPointTable FPreComp;
    TPointTable FPreCompNeg;
    IECPoint FTwice;
    int32_t FConfWidth = -1;
    int32_t FWidth = -1;
    std::atomic<int32_t> FPromotionCountdown{4};
};
using IWNafPreCompInfo = std::shared_ptr<TWNafPreCompInfo>;

class TEndoPreCompInfo : public IPreCompInfo {
public:
    const std::shared_ptr<IECEndomorphism>& Endomorphism() const { return FEndomorphism; }
    void SetEndomorphism(std::shared_ptr<IECEndomorphism> AValue) {
        FEndomorphism = std::move(AValue);
    }
    const IECPoint& MappedPoint() const { return FMappedPoint; }
    void SetMappedPoint(IECPoint AValue) { FMappedPoint = std::move(AValue); }

private:
    std::shared_ptr<IECEndomorphism> FEndomorphism;
    IECPoint FMappedPoint;
};
using IEndoPreCompInfo = std::shared_ptr<TEndoPreCompInfo>;

class TFixedPointPreCompInfo : public IPreCompInfo {
public:
    int32_t Width() const { return Fm_width; }
    void SetWidth(int32_t AValue) { Fm_width = AValue; }
    const IECLookupTable& LookupTable() const { return Fm_lookupTable; }
    void SetLookupTable(IECLookupTable AValue) { Fm_lookupTable = std::move(AValue); }
    const IECPoint& Offset() const { return Fm_offset; }
    void SetOffset(IECPoint AValue) { Fm_offset = std::move(AValue); }

private:
    IECPoint Fm_offset;
    IECLookupTable Fm_lookupTable;
    int32_t Fm_width = -1;
};
using IFixedPointPreCompInfo = std::shared_ptr<TFixedPointPreCompInfo>;

// The validity flags of a point. Set under the curve's lock, read without it.
class TValidityPreCompInfo : public IPreCompInfo {
public:
    bool HasFailed() const { return Ffailed.load(); }
    void ReportFailed() { Ffailed.store(true); }
    bool HasCurveEquationPassed() const { return FcurveEquationPassed.load(); }
    void ReportCurveEquationPassed() { FcurveEquationPassed.store(true); }
    bool HasOrderPassed() const { return ForderPassed.load(); }
    void ReportOrderPassed() { ForderPassed.store(true); }

private:
    std::atomic<bool> Ffailed{false};
    std::atomic<bool> FcurveEquationPassed{false};
    std::atomic<bool> ForderPassed{false};
};
using IValidityPreCompInfo = std::shared_ptr<TValidityPreCompInfo>;

// Width-w NAF recodings and the wNAF tables. Digit arrays are least
// significant first. Variable time: public inputs only (the recodings branch
// on the scalar's bits).
class TWNafUtilities {
public:
    TWNafUtilities() = delete;

    static constexpr int32_t MaxWidth = 16;
    static constexpr std::array<int32_t, 6> DefaultWindowSizeCutoffs = {13,  41,  121,
                                                                        337, 897, 2305};

    static int32_t GetWindowSize(int32_t ABits);
    static int32_t GetWindowSize(int32_t ABits, int32_t AMaxWidth);
    static int32_t GetWindowSize(int32_t ABits, const std::vector<int32_t>& ACutoffs);
    static int32_t GetWindowSize(int32_t ABits, const std::vector<int32_t>& ACutoffs,
                                 int32_t AMaxWidth);

    static std::vector<int8_t> GenerateNaf(const TBigInteger& AK);
    static std::vector<int8_t> GenerateWindowNaf(int32_t AWidth, const TBigInteger& AK);
    static std::vector<int32_t> GenerateCompactNaf(const TBigInteger& AK);
    static std::vector<int32_t> GenerateCompactWindowNaf(int32_t AWidth, const TBigInteger& AK);
    static std::vector<int8_t> GenerateJsf(const TBigInteger& AG, const TBigInteger& AH);
    static int32_t GetNafWeight(const TBigInteger& AK);

    static IWNafPreCompInfo GetWNafPreCompInfo(const IECPoint& APoint);
    static IWNafPreCompInfo GetWNafPreCompInfo(const IPreCompInfoPtr& APreCompInfo);

    // The odd multiples of AP up to width max(AMinWidth, configured width),
    // cached on AP under "bc_wnaf".
    static IWNafPreCompInfo Precompute(const IECPoint& AP, int32_t AMinWidth, bool AIncludeNegated);
    // The table of AP = map(P) as the image of P's table AFromWNaf.
    static IWNafPreCompInfo PrecomputeWithPointMap(const IECPoint& AP,
                                                   const std::shared_ptr<IECPointMap>& APointMap,
                                                   const IWNafPreCompInfo& AFromWNaf,
                                                   bool AIncludeNegated);
    // Marks a base point: its wNAF table is built at the configured width and
    // the record counts as promoted.
    static void ConfigureBasepoint(const IECPoint& AP);
};

class TEndoUtilities {
public:
    TEndoUtilities() = delete;
    // The endomorphism's image of AP, cached on AP under "bc_endo".
    static IECPoint MapPoint(const std::shared_ptr<IECEndomorphism>& AEndomorphism,
                             const IECPoint& AP);
    // [a, b] with AK = a + b*lambda (mod n), both about half of n's length.
    static std::array<TBigInteger, 2> DecomposeScalar(const TScalarSplitParameters& ASplit,
                                                      const TBigInteger& AK);

private:
    static TBigInteger CalculateB(const TBigInteger& AK, const TBigInteger& AG, int32_t AT);
};

class TFixedPointUtilities {
public:
    TFixedPointUtilities() = delete;
    // The order's bit length, or the field size + 1 when the order is not set.
    static int32_t GetCombSize(const TECCurve& ACurve);
    static IFixedPointPreCompInfo GetFixedPointPreCompInfo(const IPreCompInfoPtr& APreCompInfo);
    // AK as ABits bits in little-endian 32-bit words (AK below 2^ABits).
    static std::vector<uint32_t> CombWords(const TBigInteger& AK, int32_t ABits);
    // The comb table of AP, built once and cached on AP under "bc_fixed_point".
    static IFixedPointPreCompInfo Precompute(const IECPoint& AP);
};
