/*
 * Computes and caches per-point data for elliptic-curve scalar multiplication: tables of odd
 * multiples for window NAF, endomorphism images and fixed-point comb tables. It also holds the
 * digit recodings (NAF, window NAF in byte and packed forms, joint sparse form) and the GLV scalar
 * split. Each cached record is built in a callback passed to the curve's Precompute under one of
 * three names. The callback gets the stored record and returns it when it suffices; otherwise it
 * returns a new record that reuses parts of the old one rather than editing it. The wNAF builder
 * widens to the record's configured width, which ConfigureBasepoint sets, and keeps 2P so that a
 * later, wider table extends the earlier one.
 */
#include "Crypto/Tessel/Math/EC/Tessel.Math.ECPrecomp.h"

#include <algorithm>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECAlgorithms.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.ECCurve.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.ECMessages.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.GLV.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"

namespace {

// Keys of the three record kinds in a point's pre-computation dictionary, each passed to the
// curve's Precompute below.
const char* const PreCompNameWNaf = "bc_wnaf";
const char* const PreCompNameEndo = "bc_endo";
const char* const PreCompNameFixedPoint = "bc_fixed_point";

// The scalar as 32-bit words, least significant first, with a zero word
// beyond the top so that a 32-bit window may start at any bit below the
// bit length.
struct TScalarBits {
    explicit TScalarBits(const TBigInteger& AK)
        : FWords(TFixedPointUtilities::CombWords(AK, AK.GetBitLength() + 64)),
          FBitLength(AK.GetBitLength()) {}
    bool TestBit(int32_t AN) const {
        // Bits past the word array read as 0, so a loop may probe positions beyond the bit length.
        return AN < int32_t(FWords.size()) * 32 && ((FWords[size_t(AN) / 32] >> (AN % 32)) & 1);
    }
    // The 32 bits from bit AN up.
    uint32_t WordAt(int32_t AN) const {
        size_t w = size_t(AN) / 32;
        int32_t s = AN % 32;
        uint32_t lo = w < FWords.size() ? FWords[w] : 0;
        uint32_t hi = w + 1 < FWords.size() ? FWords[w + 1] : 0;
        // With s == 0 the shift by 32 - s would be a shift by 32, which is undefined for a 32-bit
        // value, so the aligned case is split off.
        return s == 0 ? lo : (lo >> s) | (hi << (32 - s));
    }
    std::vector<uint32_t> FWords;
    int32_t FBitLength;
};

// The window-NAF loop shared by the byte and the compact forms: calls
// AEmit(digit, zeroes below it) for each non-zero digit, lowest first.
template <typename TEmit>
void WindowNafDigits(int32_t AWidth, const TBigInteger& AK, TEmit AEmit) {
    TScalarBits k(AK);
    const int32_t pow2 = 1 << AWidth;
    const int32_t mask = pow2 - 1;
    const int32_t sign = pow2 >> 1;
    bool carry = false;
    int32_t base = 0;  // bits already shifted out of k
    int32_t pos = 0;
    bool first = true;
    // Runs through bit FBitLength inclusive: that bit is 0, so a carry still pending from the top
    // digit differs from it and produces the final digit.
    while (base + pos <= k.FBitLength) {
        // A bit equal to the carry leaves a zero digit there, so it is only counted and skipped.
        if (k.TestBit(base + pos) == carry) {
            ++pos;
            continue;
        }
        base += pos;
        // Takes AWidth bits and adds the carry; a value with the top bit set becomes the negative
        // digit value - 2^w and carries 1 upward. Example width 3, AK = 7: 7 becomes -1 with a
        // carry, then the window at bit 3 reads 0 and the carry makes it 1, so 7 = -1 + 8.
        int32_t digit = int32_t(k.WordAt(base)) & mask;
        if (carry) ++digit;
        carry = (digit & sign) != 0;
        if (carry) digit -= pow2;
        // After a digit, pos restarts at AWidth, which includes the digit's own position, so only
        // pos - 1 of the skipped positions are zeros; before the first digit all pos positions
        // are.
        AEmit(digit, first ? pos : pos - 1);
        first = false;
        // The window just read covers the next AWidth - 1 positions, which are therefore zero and
        // not tested.
        pos = AWidth;
    }
}

}  // namespace

int32_t TWNafPreCompInfo::DecrementPromotionCountdown() {
    int32_t t = FPromotionCountdown.load();
    // On failure compare_exchange_weak reloads t and the positive test is retried, so concurrent
    // users of a shared record each lower the count once without a lock; a count at or below zero
    // is left and returned as is.
    while (t > 0 && !FPromotionCountdown.compare_exchange_weak(t, t - 1)) {
    }
    return t > 0 ? t - 1 : t;
}

// ---- Window sizes and recodings ----

int32_t TWNafUtilities::GetWindowSize(int32_t ABits) { return GetWindowSize(ABits, MaxWidth); }

int32_t TWNafUtilities::GetWindowSize(int32_t ABits, int32_t AMaxWidth) {
    return GetWindowSize(
        ABits,
        std::vector<int32_t>(DefaultWindowSizeCutoffs.begin(), DefaultWindowSizeCutoffs.end()),
        AMaxWidth);
}

int32_t TWNafUtilities::GetWindowSize(int32_t ABits, const std::vector<int32_t>& ACutoffs) {
    return GetWindowSize(ABits, ACutoffs, MaxWidth);
}

int32_t TWNafUtilities::GetWindowSize(int32_t ABits, const std::vector<int32_t>& ACutoffs,
                                      int32_t AMaxWidth) {
    int32_t w = 0;
    while (w < int32_t(ACutoffs.size()) && ABits >= ACutoffs[size_t(w)]) ++w;
    // w counts the cutoffs not above ABits; the width is w + 2, at most AMaxWidth and never below
    // 2. Example: 256 bits passes 13, 41 and 121 but not 337, so w = 3 and the width is 5.
    return std::max(2, std::min(AMaxWidth, w + 2));
}

std::vector<int8_t> TWNafUtilities::GenerateNaf(const TBigInteger& AK) {
    if (AK.GetSignValue() == 0) return {};
    // A set bit i of 3k xor k marks a non-zero digit at i - 1, negative when bit i of k is 1.
    // Example k = 7: 3k = 21 and 21 xor 7 = 10010b, giving -1 at 0 and the top 1 at 3, so 7 = -1 +
    // 8.
    TBigInteger threeK = AK.ShiftLeft(1).Add(AK);
    // The NAF has one digit fewer than 3k has bits, and its top digit is always 1.
    int32_t digits = threeK.GetBitLength() - 1;
    std::vector<int8_t> naf(size_t(digits), 0);
    TScalarBits diff(threeK.Xor(AK));
    TScalarBits k(AK);
    for (int32_t i = 1; i < digits; ++i) {
        if (diff.TestBit(i)) {
            naf[size_t(i - 1)] = int8_t(k.TestBit(i) ? -1 : 1);
            // Skips the next position, which can never hold a non-zero NAF digit after one.
            ++i;
        }
    }
    naf[size_t(digits - 1)] = 1;
    return naf;
}

std::vector<int8_t> TWNafUtilities::GenerateWindowNaf(int32_t AWidth, const TBigInteger& AK) {
    // Width 2 is plain NAF and goes to the 3k method.
    if (AWidth == 2) return GenerateNaf(AK);
    if (AWidth < 2 || AWidth > 8) {
        throw EArgumentTesselException(TesselMessages::SWidthRange2To8);
    }
    if (AK.GetSignValue() == 0) return {};
    // Bit length + 1 positions hold every digit, including one from a final carry; the vector is
    // trimmed to the used length afterwards.
    std::vector<int8_t> wnaf(size_t(AK.GetBitLength() + 1), 0);
    size_t length = 0;
    WindowNafDigits(AWidth, AK, [&](int32_t ADigit, int32_t AZeroes) {
        // The zeros are the 0 entries already in the vector; the digit goes just past them.
        length += size_t(AZeroes);
        wnaf[length++] = int8_t(ADigit);
    });
    wnaf.resize(length);
    return wnaf;
}

std::vector<int32_t> TWNafUtilities::GenerateCompactNaf(const TBigInteger& AK) {
    // Each entry packs the digit in the upper 16 bits and the count of zeros before it in the
    // lower 16, so the bit length must stay below 2^16 for a count to fit.
    if ((AK.GetBitLength() >> 16) != 0) {
        throw EArgumentTesselException(TesselMessages::SBitLengthLessThan2);
    }
    if (AK.GetSignValue() == 0) return {};
    TBigInteger threeK = AK.ShiftLeft(1).Add(AK);
    int32_t bits = threeK.GetBitLength();
    std::vector<int32_t> naf;
    naf.reserve(size_t(bits >> 1) + 1);
    TScalarBits diff(threeK.Xor(AK));
    TScalarBits k(AK);
    int32_t highBit = bits - 1;
    int32_t zeroes = 0;
    for (int32_t i = 1; i < highBit; ++i) {
        if (!diff.TestBit(i)) {
            ++zeroes;
            continue;
        }
        int32_t digit = k.TestBit(i) ? -1 : 1;
        naf.push_back(int32_t(uint32_t(digit) << 16) | zeroes);
        // The count restarts at 1 because the position skipped after a digit is itself a zero.
        zeroes = 1;
        ++i;
    }
    // The top digit, always 1, takes the remaining zeros. Example k = 7: entries (-1, 0) and (1,
    // 2), i.e. -1 at bit 0 and 1 at bit 3.
    naf.push_back((1 << 16) | zeroes);
    return naf;
}

std::vector<int32_t> TWNafUtilities::GenerateCompactWindowNaf(int32_t AWidth,
                                                              const TBigInteger& AK) {
    if (AWidth == 2) return GenerateCompactNaf(AK);
    if (AWidth < 2 || AWidth > 16) {
        throw EArgumentTesselException(TesselMessages::SWidthRange2To16);
    }
    if ((AK.GetBitLength() >> 16) != 0) {
        throw EArgumentTesselException(TesselMessages::SBitLengthLessThan2);
    }
    if (AK.GetSignValue() == 0) return {};
    std::vector<int32_t> wnaf;
    wnaf.reserve(size_t(AK.GetBitLength() / AWidth + 1));
    WindowNafDigits(AWidth, AK, [&](int32_t ADigit, int32_t AZeroes) {
        // A negative digit is shifted as unsigned so its sign reaches bit 31; an arithmetic right
        // shift by 16 recovers it, and the low 16 bits give the zeros.
        wnaf.push_back(int32_t(uint32_t(ADigit) << 16) | AZeroes);
    });
    return wnaf;
}

std::vector<int8_t> TWNafUtilities::GenerateJsf(const TBigInteger& AG, const TBigInteger& AH) {
    // Entry j packs AG's digit in the high nibble and AH's in the low one, each -1, 0 or 1; there
    // is at most one more entry than the longer scalar has bits.
    int32_t digits = std::max(AG.GetBitLength(), AH.GetBitLength()) + 1;
    std::vector<int8_t> jsf(size_t(digits), 0);
    TScalarBits k0(AG), k1(AH);
    int32_t j = 0, d0 = 0, d1 = 0, base = 0, offset = 0;
    // Continues while a carry is pending or either scalar has bits left at position base + offset.
    while ((d0 | d1) != 0 || k0.FBitLength > base + offset || k1.FBitLength > base + offset) {
        // The next three bits of the scalar plus its carry, mod 8.
        int32_t n0 = int32_t((k0.WordAt(base) >> offset) + uint32_t(d0)) & 7;
        int32_t n1 = int32_t((k1.WordAt(base) >> offset) + uint32_t(d1)) & 7;
        int32_t u0 = n0 & 1;
        if (u0 != 0) {
            u0 -= n0 & 2;
            if (n0 + u0 == 4 && (n1 & 3) == 2) u0 = -u0;
        }
        int32_t u1 = n1 & 1;
        if (u1 != 0) {
            u1 -= n1 & 2;
            if (n1 + u1 == 4 && (n0 & 3) == 2) u1 = -u1;
        }
        // The carry turns on when it was 0 and the digit is -1, and off when it was 1 and the
        // digit is 1.
        if ((d0 << 1) == 1 + u0) d0 ^= 1;
        if ((d1 << 1) == 1 + u1) d1 ^= 1;
        // WordAt returns 32 bits from base; moving base on by 30 keeps offset + 3 bits inside that
        // word.
        if (++offset == 30) {
            offset = 0;
            base += 30;
        }
        // Masking u1 keeps a negative digit from spilling into u0's nibble.
        jsf[size_t(j++)] = int8_t((u0 << 4) | (u1 & 0xF));
    }
    jsf.resize(size_t(j));
    return jsf;
}

int32_t TWNafUtilities::GetNafWeight(const TBigInteger& AK) {
    if (AK.GetSignValue() == 0) return 0;
    TBigInteger threeK = AK.ShiftLeft(1).Add(AK);
    // The set bits of 3k xor k are exactly the non-zero NAF digits; for k = 7 that is 10010b,
    // weight 2.
    return threeK.Xor(AK).GetBitCount();
}

// ---- wNAF tables ----

IWNafPreCompInfo TWNafUtilities::GetWNafPreCompInfo(const IECPoint& APoint) {
    return GetWNafPreCompInfo(APoint->Curve()->GetPreCompInfo(APoint, PreCompNameWNaf));
}

IWNafPreCompInfo TWNafUtilities::GetWNafPreCompInfo(const IPreCompInfoPtr& APreCompInfo) {
    // The cast yields null when the record is absent or of another kind.
    return std::dynamic_pointer_cast<TWNafPreCompInfo>(APreCompInfo);
}

namespace {

bool CheckTable(const TPointTable& ATable, size_t AReqLen) {
    return ATable != nullptr && ATable->size() >= AReqLen;
}

bool CheckExisting(const IWNafPreCompInfo& AExisting, int32_t AWidth, size_t AMinLen,
                   bool AIncludeNegated) {
    // A stored record suffices only when it meets both the request and its own configured width,
    // and its tables (and negated tables when asked for) are long enough.
    return AExisting != nullptr && AExisting->Width() >= std::max(AExisting->ConfWidth(), AWidth) &&
           CheckTable(AExisting->PreComp(), AMinLen) &&
           (!AIncludeNegated || CheckTable(AExisting->PreCompNeg(), AMinLen));
}

TPointTable NegatedTable(const std::vector<IECPoint>& APreComp, const TPointTable& AOld,
                         size_t AReqLen) {
    auto neg = std::make_shared<std::vector<IECPoint>>();
    neg->reserve(AReqLen);
    // Negations already made for the old table are reused up to AReqLen; only the new tail is
    // negated, so APreComp must hold at least AReqLen points.
    if (AOld != nullptr)
        neg->assign(AOld->begin(), AOld->begin() + long(std::min(AOld->size(), AReqLen)));
    for (size_t i = neg->size(); i < AReqLen; ++i) neg->push_back(APreComp[i]->Negate());
    return neg;
}

// A new point object equal to AP (normalised when AP is). A record kept on
// AP must not hold AP itself: the point would own itself and never be freed.
IECPoint TableCopyOf(const IECPoint& AP) {
    return AP->Curve()->CreateRawPoint(AP->RawX(), AP->RawY(), AP->RawZs(), AP->IsCompressed());
}

IPreCompInfoPtr WNafPrecompute(const IECPoint& AP, int32_t AMinWidth, bool AIncludeNegated,
                               const IPreCompInfoPtr& AExistingInfo) {
    IWNafPreCompInfo existing = std::dynamic_pointer_cast<TWNafPreCompInfo>(AExistingInfo);
    // A width w needs 2^(w-2) odd multiples; width 5 needs P, 3P, ..., 15P, eight points.
    int32_t width = std::max(2, std::min(TWNafUtilities::MaxWidth, AMinWidth));
    size_t reqPreCompLen = size_t(1) << (width - 2);
    if (CheckExisting(existing, width, reqPreCompLen, AIncludeNegated)) {
        // Returning the same record leaves the dictionary unchanged; only its atomic countdown
        // moves.
        existing->DecrementPromotionCountdown();
        return existing;
    }

    auto result = std::make_shared<TWNafPreCompInfo>();
    TPointTable oldPreComp, oldPreCompNeg;
    IECPoint twiceP;
    if (existing != nullptr) {
        // The new record inherits the countdown, lowered once for this use, and the configured
        // width.
        result->SetPromotionCountdown(existing->DecrementPromotionCountdown());
        result->SetConfWidth(existing->ConfWidth());
        oldPreComp = existing->PreComp();
        oldPreCompNeg = existing->PreCompNeg();
        twiceP = existing->Twice();
    }
    // A configured width above the request widens the table now; the default ConfWidth of -1
    // leaves the width as requested.
    width = std::min(TWNafUtilities::MaxWidth, std::max(width, result->ConfWidth()));
    reqPreCompLen = size_t(1) << (width - 2);

    TECCurve& c = *AP->Curve();
    // A new table: the records already handed out keep the old one unchanged.
    std::vector<IECPoint> preComp;
    if (oldPreComp != nullptr) preComp = *oldPreComp;
    size_t iniPreCompLen = preComp.size();
    if (iniPreCompLen < reqPreCompLen) {
        preComp.resize(reqPreCompLen);
        if (reqPreCompLen == 1) {
            // Width 2 needs P alone, stored normalised like the other entries.
            preComp[0] = TableCopyOf(AP->Normalize());
        } else {
            size_t curPreCompLen = iniPreCompLen;
            // An empty table starts with a copy of P; additions continue from the last odd
            // multiple present.
            if (curPreCompLen == 0) preComp[curPreCompLen++] = TableCopyOf(AP);
            if (reqPreCompLen == 2) {
                // Width 3 needs only 3P, which ThreeTimes gives without 2P.
                preComp[1] = AP->ThreeTimes();
            } else {
                IECPoint isoTwiceP = twiceP;
                IECPoint last = preComp[curPreCompLen - 1];
                if (isoTwiceP == nullptr) {
                    isoTwiceP = preComp[0]->Twice();
                    twiceP = isoTwiceP;
                }
                IECFieldElementPtr iso;
                // Work on an isomorphic curve where 2P is affine, so that every
                // table addition is a mixed addition.
                if (!twiceP->IsInfinity() && TECAlgorithms::IsFpCurve(c) && c.FieldSize() >= 64) {
                    switch (c.CoordinateSystem()) {
                        case TECCurve::CoordJacobian:
                        case TECCurve::CoordJacobianChudnovsky:
                        case TECCurve::CoordJacobianModified: {
                            // Reading 2P's X and Y as an affine point, and scaling last's X by
                            // iso^2 and Y by iso^3, moves both onto the curve isomorphic under Z =
                            // iso.
                            iso = twiceP->GetZCoord(0);
                            isoTwiceP = c.CreatePoint(twiceP->XCoord()->ToBigInteger(),
                                                      twiceP->YCoord()->ToBigInteger());
                            IECFieldElementPtr iso2 = iso->Square();
                            IECFieldElementPtr iso3 = iso2->Multiply(iso);
                            last = last->ScaleX(iso2)->ScaleY(iso3);
                            // When the table was empty, entry 0 is replaced by its scaled form so
                            // that it is normalised together with the new entries using iso.
                            if (iniPreCompLen == 0) preComp[0] = last;
                            break;
                        }
                        default:
                            break;
                    }
                }
                // Each step adds 2P: P + 2P = 3P, 3P + 2P = 5P, up to (2 * reqPreCompLen - 1)P.
                while (curPreCompLen < reqPreCompLen) {
                    last = last->Add(isoTwiceP);
                    preComp[curPreCompLen++] = last;
                }
                // wNAF tables serve public scalars of public points only.
                c.NormalizeAllVar(preComp, int32_t(iniPreCompLen),
                                  int32_t(reqPreCompLen - iniPreCompLen), iso);
            }
        }
    }
    auto table = std::make_shared<const std::vector<IECPoint>>(std::move(preComp));
    result->SetPreComp(table);
    if (AIncludeNegated) {
        result->SetPreCompNeg(NegatedTable(*table, oldPreCompNeg, reqPreCompLen));
    }
    // Stores 2P on the original curve, not its isomorphic image, so a later extension can reuse
    // it.
    result->SetTwice(twiceP);
    result->SetWidth(width);
    return result;
}

}  // namespace

IWNafPreCompInfo TWNafUtilities::Precompute(const IECPoint& AP, int32_t AMinWidth,
                                            bool AIncludeNegated) {
    return GetWNafPreCompInfo(
        AP->Curve()->Precompute(AP, PreCompNameWNaf, [&](const IPreCompInfoPtr& AExisting) {
            return WNafPrecompute(AP, AMinWidth, AIncludeNegated, AExisting);
        }));
}

IWNafPreCompInfo TWNafUtilities::PrecomputeWithPointMap(
    const IECPoint& AP, const std::shared_ptr<IECPointMap>& APointMap,
    const IWNafPreCompInfo& AFromWNaf, bool AIncludeNegated) {
    return GetWNafPreCompInfo(AP->Curve()->Precompute(
        AP, PreCompNameWNaf, [&](const IPreCompInfoPtr& AExistingInfo) -> IPreCompInfoPtr {
            IWNafPreCompInfo existing = std::dynamic_pointer_cast<TWNafPreCompInfo>(AExistingInfo);
            // AFromWNaf must carry a table; its width and length are adopted, not recomputed.
            int32_t width = AFromWNaf->Width();
            size_t reqLen = AFromWNaf->PreComp()->size();
            if (existing != nullptr && existing->Width() >= width &&
                CheckTable(existing->PreComp(), reqLen) &&
                (!AIncludeNegated || CheckTable(existing->PreCompNeg(), reqLen))) {
                existing->DecrementPromotionCountdown();
                return existing;
            }
            auto result = std::make_shared<TWNafPreCompInfo>();
            // The countdown is copied without the decrement a normal use applies.
            result->SetPromotionCountdown(AFromWNaf->PromotionCountdown());
            if (AFromWNaf->Twice() != nullptr) {
                result->SetTwice(APointMap->Map(AFromWNaf->Twice()));
            }
            auto preComp = std::make_shared<std::vector<IECPoint>>();
            preComp->reserve(reqLen);
            for (const IECPoint& p : *AFromWNaf->PreComp()) preComp->push_back(APointMap->Map(p));
            result->SetPreComp(preComp);
            // No old negated table is reused here, so all reqLen points are negated afresh.
            if (AIncludeNegated) result->SetPreCompNeg(NegatedTable(*preComp, nullptr, reqLen));
            result->SetWidth(width);
            return result;
        }));
}

void TWNafUtilities::ConfigureBasepoint(const IECPoint& AP) {
    TECCurve* c = AP->Curve();
    if (c == nullptr) return;
    const TBigInteger& n = c->Order();
    // Bits from the order, else field size + 1; a 256-bit order gives window size 5 and confWidth
    // 8.
    int32_t bits = n.GetIsInitialized() ? n.GetBitLength() : c->FieldSize() + 1;
    int32_t confWidth = std::min(MaxWidth, GetWindowSize(bits) + 3);
    c->Precompute(
        AP, PreCompNameWNaf, [&](const IPreCompInfoPtr& AExistingInfo) -> IPreCompInfoPtr {
            IWNafPreCompInfo existing = std::dynamic_pointer_cast<TWNafPreCompInfo>(AExistingInfo);
            if (existing != nullptr && existing->ConfWidth() == confWidth) {
                // Only the atomic countdown changes on the stored record; zero makes IsPromoted
                // true.
                existing->SetPromotionCountdown(0);
                return existing;
            }
            // No table is built here; when the copied Width is below confWidth, CheckExisting
            // fails on the next WNafPrecompute, which then widens the table to confWidth.
            auto result = std::make_shared<TWNafPreCompInfo>();
            result->SetPromotionCountdown(0);
            result->SetConfWidth(confWidth);
            if (existing != nullptr) {
                result->SetPreComp(existing->PreComp());
                result->SetPreCompNeg(existing->PreCompNeg());
                result->SetTwice(existing->Twice());
                result->SetWidth(existing->Width());
            }
            return result;
        });
}

// ---- Endomorphism ----

IECPoint TEndoUtilities::MapPoint(const std::shared_ptr<IECEndomorphism>& AEndomorphism,
                                  const IECPoint& AP) {
    IPreCompInfoPtr info = AP->Curve()->Precompute(
        AP, PreCompNameEndo, [&](const IPreCompInfoPtr& AExistingInfo) -> IPreCompInfoPtr {
            IEndoPreCompInfo existing = std::dynamic_pointer_cast<TEndoPreCompInfo>(AExistingInfo);
            // The cache is keyed by the endomorphism object: a different pointer recomputes and
            // replaces the record.
            if (existing != nullptr && existing->Endomorphism() == AEndomorphism &&
                existing->MappedPoint() != nullptr) {
                return existing;
            }
            auto result = std::make_shared<TEndoPreCompInfo>();
            result->SetEndomorphism(AEndomorphism);
            result->SetMappedPoint(AEndomorphism->PointMap()->Map(AP));
            return result;
        });
    // The static cast relies on this callback returning only TEndoPreCompInfo records.
    return std::static_pointer_cast<TEndoPreCompInfo>(info)->MappedPoint();
}

TBigInteger TEndoUtilities::CalculateB(const TBigInteger& AK, const TBigInteger& AG, int32_t AT) {
    bool negative = AG.GetSignValue() < 0;
    TBigInteger b = AK.Multiply(AG.Abs());
    // Rounds AK*|AG| / 2^AT to nearest with halves up, since bit AT-1 is the first bit shifted
    // out; AG's sign is applied after. Example AT = 2: 13/4 = 3.25 gives 3, 14/4 = 3.5 gives 4.
    bool extra = b.TestBit(AT - 1);
    b = b.ShiftRight(AT);
    if (extra) b = b.Inc();
    return negative ? b.Negate() : b;
}

std::array<TBigInteger, 2> TEndoUtilities::DecomposeScalar(const TScalarSplitParameters& ASplit,
                                                           const TBigInteger& AK) {
    int32_t bits = ASplit.Bits();
    TBigInteger b1 = CalculateB(AK, ASplit.G1(), bits);
    TBigInteger b2 = CalculateB(AK, ASplit.G2(), bits);
    // b1 and b2 are rounded coordinates of AK in the lattice basis (V1A, V1B), (V2A, V2B);
    // subtracting their combination leaves the short pair (a, b).
    TBigInteger a = AK.Subtract(b1.Multiply(ASplit.V1A()).Add(b2.Multiply(ASplit.V2A())));
    TBigInteger b = b1.Multiply(ASplit.V1B()).Add(b2.Multiply(ASplit.V2B())).Negate();
    return {a, b};
}

// ---- Fixed-point comb ----

int32_t TFixedPointUtilities::GetCombSize(const TECCurve& ACurve) {
    const TBigInteger& order = ACurve.Order();
    return order.GetIsInitialized() ? order.GetBitLength() : ACurve.FieldSize() + 1;
}

std::vector<uint32_t> TFixedPointUtilities::CombWords(const TBigInteger& AK, int32_t ABits) {
    // Byte i of the big-endian array lands at bit (len - 1 - i) * 8. Example 0x0102: bytes 01 and
    // 02 give words[0] = 0x102. A byte above ABits would index past the vector.
    std::vector<uint32_t> words(size_t((ABits + 31) / 32), 0);
    TBytes bytes = AK.ToByteArrayUnsigned();
    for (size_t i = 0; i < bytes.size(); ++i) {
        size_t bit = (bytes.size() - 1 - i) * 8;
        words[bit / 32] |= uint32_t(bytes[i]) << (bit % 32);
    }
    return words;
}

IFixedPointPreCompInfo TFixedPointUtilities::GetFixedPointPreCompInfo(
    const IPreCompInfoPtr& APreCompInfo) {
    return std::dynamic_pointer_cast<TFixedPointPreCompInfo>(APreCompInfo);
}

IFixedPointPreCompInfo TFixedPointUtilities::Precompute(const IECPoint& AP) {
    TECCurve& c = *AP->Curve();
    return GetFixedPointPreCompInfo(c.Precompute(
        AP, PreCompNameFixedPoint, [&](const IPreCompInfoPtr& AExistingInfo) -> IPreCompInfoPtr {
            IFixedPointPreCompInfo existing = GetFixedPointPreCompInfo(AExistingInfo);
            int32_t bits = GetCombSize(c);
            // Width 6 above 250 bits, else 5; d = ceil(bits / width) spaces the comb's teeth.
            // Example: 256 bits gives n = 64 and d = 43, 224 bits gives n = 32 and d = 45.
            int32_t width = bits > 250 ? 6 : 5;
            int32_t n = 1 << width;
            if (existing != nullptr && existing->LookupTable() != nullptr &&
                existing->LookupTable()->Size() >= n) {
                return existing;
            }
            int32_t d = (bits + width - 1) / width;
            std::vector<IECPoint> pow2Table(size_t(width + 1));
            // pow2Table[i] is 2^(i*d) * P for i below width; the last slot holds the offset.
            pow2Table[0] = AP;
            for (int32_t i = 1; i < width; ++i) {
                pow2Table[size_t(i)] = pow2Table[size_t(i - 1)]->TimesPow2(d);
            }
            // The offset P - 2^d*P removes the P that every entry carries.
            pow2Table[size_t(width)] = pow2Table[0]->Subtract(pow2Table[1]);
            c.NormalizeAll(pow2Table);

            std::vector<IECPoint> lookupTable(static_cast<size_t>(n));
            lookupTable[0] = pow2Table[0];
            // Entry i becomes P plus 2^(b*d) * P for each set bit b of i, filled from entry i -
            // 2^b, which higher bits already filled. Example width 2: [2] = P + 2^d P, [1] = P +
            // P, [3] = [2] + P.
            for (int32_t bit = width - 1; bit >= 0; --bit) {
                const IECPoint& pow2 = pow2Table[size_t(bit)];
                int32_t step = 1 << bit;
                for (int32_t i = step; i < n; i += step << 1) {
                    lookupTable[size_t(i)] = lookupTable[size_t(i - step)]->Add(pow2);
                }
            }
            c.NormalizeAll(lookupTable);

            auto result = std::make_shared<TFixedPointPreCompInfo>();
            result->SetLookupTable(c.CreateCacheSafeLookupTable(lookupTable, 0, n));
            result->SetOffset(pow2Table[size_t(width)]);
            result->SetWidth(width);
            return result;
        }));
}
