/*
 * Computes k*P in several ways behind one entry point. Multiply handles the zero and infinity
 * cases and the sign, then sends |k| to each subclass's MultiplyPositive and checks the product.
 * The comb multiplier first tries the curve's constant-time comb and otherwise walks the comb
 * columns itself. The GLV multiplier reduces k modulo the order, splits it, and runs interleaved
 * wNAF. The left-to-right wNAF multiplier reads a window table cached for the point.
 */
#include "Crypto/Tessel/Math/EC/Tessel.Math.Multipliers.h"

#include <cstdlib>
#include <cstring>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECAlgorithms.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.ECMessages.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"

// ---- Base ----

IECPoint TAbstractECMultiplier::Multiply(const IECPoint& AP, const TBigInteger& AK) {
    int32_t sign = AK.GetSignValue();
    // Both shortcuts return before CheckResult, so infinity is never checked.
    if (sign == 0 || AP->IsInfinity()) return AP->Curve()->Infinity();
    IECPoint positive = MultiplyPositive(AP, AK.Abs());
    // A negative k is handled as (|k|*P) negated. For example, k = -5 gives -(5P).
    IECPoint result = sign > 0 ? positive : positive->Negate();
    return CheckResult(result);
}

IECPoint TAbstractECMultiplier::CheckResult(const IECPoint& AP) {
    return TECAlgorithms::ImplCheckResult(AP);
}

// ---- Fixed-point comb ----

IECPoint TFixedPointCombMultiplier::MultiplyPositive(const IECPoint& AP, const TBigInteger& AK) {
    TECCurve& c = *AP->Curve();
    const int32_t size = TFixedPointUtilities::GetCombSize(c);
    // Scalars wider than the comb are refused rather than truncated, since the comb only reads
    // fullComb bits.
    if (AK.GetBitLength() > size) {
        throw EInvalidOperationTesselException(TesselMessages::SCombScalarTooLarge);
    }
    IFixedPointPreCompInfo info = TFixedPointUtilities::Precompute(AP);
    const IECLookupTable& table = info->LookupTable();
    const int32_t width = info->Width();
    // Comb columns are rounded up so the table width divides them. For example, size 256 and width
    // 6 give d = 43 and fullComb = 258.
    const int32_t d = (size + width - 1) / width;
    const int32_t fullComb = d * width;

    std::vector<uint32_t> k = TFixedPointUtilities::CombWords(AK, fullComb);
    // The curve's constant-time comb is preferred. The loop below runs only when the curve returns
    // nullptr.
    if (IECPoint r = c.CombMultiplyConstantTime(*info, k, fullComb)) return r;

    const int32_t top = fullComb - 1;
    IECPoint r = c.Infinity();
    for (int32_t i = 0; i < d; ++i) {
        uint32_t index = 0;
        // Gathers the column's width bits, from the highest (top - i) down in steps of d, into a
        // table index with the top bit first. CombWords sized k to cover bit top.
        for (int32_t j = top - i; j >= 0; j -= d) {
            // Appends bit j of k to index; the higher bits of w cancel.
            uint32_t w = k[size_t(j >> 5)] >> (j & 31);
            index ^= w >> 1;
            index <<= 1;
            index ^= w;
        }
        // Each column doubles the running sum and adds one table entry, so d iterations cover
        // every bit.
        r = r->TwicePlus(table->Lookup(int32_t(index)));
    }
    // The offset kept by the pre-computation is added once after all columns.
    return r->Add(info->Offset());
}

IECPoint TFixedPointCombMultiplier::MultiplyConstantTime(const IECPoint& AP,
                                                         std::vector<uint32_t> AK) {
    TECCurve& c = *AP->Curve();
    IFixedPointPreCompInfo info = TFixedPointUtilities::Precompute(AP);
    const int32_t width = info->Width();
    const int32_t fullComb = (TFixedPointUtilities::GetCombSize(c) + width - 1) / width * width;
    // Zero-pads to ceil(fullComb / 32) words so the comb can read every bit position.
    AK.resize(size_t((fullComb + 31) / 32), 0);
    IECPoint r = c.CombMultiplyConstantTime(*info, AK, fullComb);
    explicit_bzero(AK.data(), AK.size() * sizeof(uint32_t));
    // This path skips Multiply, so it does no zero, infinity or sign handling. A nullptr result
    // passes through unchecked.
    return r ? CheckResult(r) : nullptr;
}

// ---- GLV ----

TGlvMultiplier::TGlvMultiplier(TECCurve* ACurve, std::shared_ptr<IGlvEndomorphism> AGlvEndomorphism)
    : Fcurve(ACurve), FglvEndomorphism(std::move(AGlvEndomorphism)) {
    // The order is required because MultiplyPositive reduces k by it before splitting.
    if (ACurve == nullptr || !ACurve->Order().GetIsInitialized()) {
        throw EArgumentTesselException(TesselMessages::SNeedCurveWithKnownOrder);
    }
}

IECPoint TGlvMultiplier::MultiplyPositive(const IECPoint& AP, const TBigInteger& AK) {
    if (!Fcurve->Equals(AP->Curve())) throw EInvalidOperationTesselException("");
    const TBigInteger& n = AP->Curve()->Order();
    // Reducing k mod n first keeps the split's inputs below the order, which the decomposition
    // expects.
    std::array<TBigInteger, 2> ab = FglvEndomorphism->DecomposeScalar(AK.Mod(n));
    if (FglvEndomorphism->HasEfficientPointMap()) {
        // With an efficient point map, the endomorphism itself is passed so the mapped points can
        // be derived. Otherwise the mapped point is computed once and treated as a second base.
        return TECAlgorithms::ImplShamirsTrickWNaf(FglvEndomorphism, AP, ab[0], ab[1]);
    }
    IECPoint q = TEndoUtilities::MapPoint(FglvEndomorphism, AP);
    return TECAlgorithms::ImplShamirsTrickWNaf(AP, ab[0], q, ab[1]);
}

// ---- Left-to-right wNAF ----

IECPoint TWNafL2RMultiplier::MultiplyPositive(const IECPoint& AP, const TBigInteger& AK) {
    int32_t minWidth = TWNafUtilities::GetWindowSize(AK.GetBitLength());
    IWNafPreCompInfo info = TWNafUtilities::Precompute(AP, minWidth, true);
    // The record is ours to read for as long as we hold it.
    const std::vector<IECPoint>& preComp = *info->PreComp();
    const std::vector<IECPoint>& preCompNeg = *info->PreCompNeg();
    const int32_t width = info->Width();

    // Each entry packs a signed digit in the high 16 bits and a run of zero doublings in the low
    // 16. The arithmetic shift keeps the sign, and the mask takes the zeroes.
    std::vector<int32_t> wnaf = TWNafUtilities::GenerateCompactWindowNaf(width, AK);
    IECPoint r = AP->Curve()->Infinity();
    size_t i = wnaf.size();
    // With one digit or none, this start-up is skipped. The loop then starts from infinity, and an
    // empty NAF returns infinity.
    if (i > 1) {
        int32_t wi = wnaf[--i];
        int32_t digit = wi >> 16, zeroes = wi & 0xFFFF;
        int32_t n = std::abs(digit);
        const std::vector<IECPoint>& table = digit < 0 ? preCompNeg : preComp;
        // Starts from a bigger multiple when the top digit leaves room in the
        // table: saves doublings.
        if ((n << 2) < (1 << width)) {
            int32_t highest = 32 - __builtin_clz(uint32_t(n));
            int32_t scale = width - highest;
            int32_t lowBits = n ^ (1 << (highest - 1));
            int32_t i1 = (1 << (width - 1)) - 1;
            int32_t i2 = (lowBits << scale) + 1;
            r = table[size_t(i1 >> 1)]->Add(table[size_t(i2 >> 1)]);
            zeroes -= scale;
        } else {
            r = table[size_t(n >> 1)];
        }
        r = r->TimesPow2(zeroes);
    }
    while (i > 0) {
        int32_t wi = wnaf[--i];
        int32_t digit = wi >> 16, zeroes = wi & 0xFFFF;
        int32_t n = std::abs(digit);
        const std::vector<IECPoint>& table = digit < 0 ? preCompNeg : preComp;
        // Each later digit doubles, adds its table entry by n >> 1, then applies its zero run.
        r = r->TwicePlus(table[size_t(n >> 1)])->TimesPow2(zeroes);
    }
    return r;
}

// Raised before the zero-scalar and infinity shortcuts, so no point slips
// through as a silent infinity.
IECPoint TWTauNafMultiplier::Multiply(const IECPoint& AP, const TBigInteger& AK) {
    // Bypasses the base Multiply so that no shortcut can return before the exception.
    return MultiplyPositive(AP, AK);
}

IECPoint TWTauNafMultiplier::MultiplyPositive(const IECPoint& /*AP*/, const TBigInteger& /*AK*/) {
    throw EArgumentTesselException(TesselMessages::SOnlyF2mPointWTauNaf);
}
