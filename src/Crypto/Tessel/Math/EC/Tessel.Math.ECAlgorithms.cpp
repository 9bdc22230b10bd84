/*
 * Computes sums of scalar multiples of points on one curve, k1*P1 + ... + kn*Pn, and picks an
 * evaluation strategy for each call. A single pair goes to the point's own Multiply. Otherwise
 * every point is imported onto the first point's curve, and on a curve with a GLV endomorphism
 * each scalar is first split into two. The scalars or their halves are recoded to window-NAF, and
 * all digit strings are read together from the top, so one run of doublings serves every term;
 * two-point variants can use joint sparse form or fixed-point comb tables instead. Multi-point
 * results pass ImplCheckResult before return, and MontgomeryTrick supplies the single-inversion
 * batch normalization the curve uses.
 */
#include "Crypto/Tessel/Math/EC/Tessel.Math.ECAlgorithms.h"

#include <algorithm>
#include <cstdlib>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECMessages.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.Multipliers.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"

namespace {

// The digit of a window-NAF array, 0 beyond its end.
int32_t DigitAt(const std::vector<int8_t>& AWnaf, size_t AI) {
    return AI < AWnaf.size() ? AWnaf[AI] : 0;
}

}  // namespace

// Only the dimension is tested: any field of dimension 1 counts as a prime field.
bool TECAlgorithms::IsFpField(const IFiniteField& AField) { return AField.GetDimension() == 1; }

bool TECAlgorithms::IsFpCurve(const TECCurve& AC) { return IsFpField(*AC.Field()); }

bool TECAlgorithms::IsF2mField(const IFiniteField& AField) {
    // A binary extension field needs all three: dimension above 1, characteristic 2 and the
    // polynomial-extension interface.
    return AField.GetDimension() > 1 && AField.GetCharacteristic().Equals(TBigInteger::Two()) &&
           dynamic_cast<const IPolynomialExtensionField*>(&AField) != nullptr;
}

bool TECAlgorithms::IsF2mCurve(const TECCurve& AC) { return IsF2mField(*AC.Field()); }

IECPoint TECAlgorithms::SumOfMultiplies(const std::vector<IECPoint>& APs,
                                        const std::vector<TBigInteger>& AKs) {
    // Rejects an empty list and unequal lengths before anything is indexed; each AKs[i] scales
    // APs[i].
    if (APs.empty() || APs.size() != AKs.size()) {
        throw EArgumentTesselException(TesselMessages::SPointAndScalarArrays);
    }
    // One pair uses the point's own multiplier and skips both the import and the result check done
    // for larger sums.
    if (APs.size() == 1) return APs[0]->Multiply(AKs[0]);
    if (APs.size() == 2) return SumOfTwoMultiplies(APs[0], AKs[0], APs[1], AKs[1]);
    // The first point's curve is the reference. APs[0] is kept as is, and each later point's curve
    // must be Equal to it, or ImportPoint throws.
    TECCurve& c = *APs[0]->Curve();
    std::vector<IECPoint> imported(APs.size());
    imported[0] = APs[0];
    for (size_t i = 1; i < APs.size(); ++i) imported[i] = ImportPoint(c, APs[i]);
    auto glv = std::dynamic_pointer_cast<IGlvEndomorphism>(c.GetEndomorphism());
    // With a GLV endomorphism every scalar is decomposed into two before interleaving; otherwise
    // each is recoded whole.
    if (glv != nullptr) return ImplCheckResult(ImplSumOfMultipliesGlv(imported, AKs, glv));
    return ImplCheckResult(ImplSumOfMultiplies(imported, AKs));
}

IECPoint TECAlgorithms::SumOfTwoMultiplies(const IECPoint& AP, const TBigInteger& AA,
                                           const IECPoint& AQ, const TBigInteger& AB) {
    TECCurve& c = *AP->Curve();
    // Only AQ is imported, because AP fixes the curve. A GLV curve sends both pairs through the
    // four-term GLV sum; otherwise the two-term window-NAF trick chooses between comb and
    // interleaving.
    IECPoint q = ImportPoint(c, AQ);
    auto glv = std::dynamic_pointer_cast<IGlvEndomorphism>(c.GetEndomorphism());
    if (glv != nullptr) return ImplCheckResult(ImplSumOfMultipliesGlv({AP, q}, {AA, AB}, glv));
    return ImplCheckResult(ImplShamirsTrickWNaf(AP, AA, q, AB));
}

IECPoint TECAlgorithms::ShamirsTrick(const IECPoint& AP, const TBigInteger& AK, const IECPoint& AQ,
                                     const TBigInteger& AL) {
    // Always the joint-sparse-form evaluation, whether or not the curve has an endomorphism.
    IECPoint q = ImportPoint(*AP->Curve(), AQ);
    return ImplCheckResult(ImplShamirsTrickJsf(AP, AK, q, AL));
}

IECPoint TECAlgorithms::ImportPoint(TECCurve& AC, const IECPoint& AP) {
    // Curves are compared by Equals (field and coefficients), not by identity; the curve's own
    // ImportPoint then rebuilds the point when it belongs to another instance.
    if (!AC.Equals(AP->Curve())) {
        throw EArgumentTesselException(TesselMessages::SPointMustBeOnSameCurve);
    }
    return AC.ImportPoint(AP);
}

void TECAlgorithms::MontgomeryTrick(std::vector<IECFieldElementPtr>& AZs, int32_t AOff,
                                    int32_t ALen) {
    MontgomeryTrick(AZs, AOff, ALen, nullptr);
}

void TECAlgorithms::MontgomeryTrick(std::vector<IECFieldElementPtr>& AZs, int32_t AOff,
                                    int32_t ALen, const IECFieldElementPtr& AScale) {
    // c[i] holds the prefix product AZs[AOff]*...*AZs[AOff+i], and ALen must be at least 1. With
    // elements x, y, z: c = [x, xy, xyz] and u = 1/(xyz). The loop writes xy*u = 1/z into the last
    // slot and turns u into 1/(xy), then writes x*u = 1/y into the middle and turns u into 1/x,
    // which goes into the first slot.
    std::vector<IECFieldElementPtr> c(static_cast<size_t>(ALen));
    c[0] = AZs[size_t(AOff)];
    for (int32_t i = 1; i < ALen; ++i) {
        c[size_t(i)] = c[size_t(i - 1)]->Multiply(AZs[size_t(AOff + i)]);
    }
    int32_t i = ALen - 1;
    // Folding the scale into the full product makes the single inversion carry 1/AScale, so every
    // output comes out as 1/(z*AScale).
    if (AScale != nullptr) c[size_t(i)] = c[size_t(i)]->Multiply(AScale);
    IECFieldElementPtr u = c[size_t(i)]->Invert();
    while (i > 0) {
        // tmp keeps the original element, because u must be multiplied by it to drop that factor
        // from the running inverse.
        size_t j = size_t(AOff + i--);
        IECFieldElementPtr tmp = AZs[j];
        AZs[j] = c[size_t(i)]->Multiply(u);
        u = u->Multiply(tmp);
    }
    AZs[size_t(AOff)] = u;
}

// Right-to-left double-and-add over |AK|, negated at the end. For AK = -6 (binary 110): bit 0 is
// clear, so q stays infinity; then AP becomes 2P and q = 2P; then AP becomes 4P and q = 6P; the
// sign gives -6P. AK = 0 has bit length 0 and yields infinity.
IECPoint TECAlgorithms::ReferenceMultiply(IECPoint AP, const TBigInteger& AK) {
    TBigInteger x = AK.Abs();
    IECPoint q = AP->Curve()->Infinity();
    int32_t t = x.GetBitLength();
    if (t > 0) {
        if (x.TestBit(0)) q = AP;
        for (int32_t i = 1; i < t; ++i) {
            AP = AP->Twice();
            if (x.TestBit(i)) q = q->Add(AP);
        }
    }
    return AK.GetSignValue() < 0 ? q->Negate() : q;
}

IECPoint TECAlgorithms::ImplCheckResult(const IECPoint& AP) {
    // Every multi-point evaluation ends here, so a result that fails IsValidPartial raises instead
    // of being returned.
    if (!AP->IsValidPartial()) throw EArgumentTesselException(TesselMessages::SInvalidResult);
    return AP;
}

IECPoint TECAlgorithms::ValidatePoint(const IECPoint& AP) {
    if (!AP->IsValid()) throw EArgumentTesselException(TesselMessages::SInvalidPointP);
    return AP;
}

IECPoint TECAlgorithms::CleanPoint(TECCurve& AC, const IECPoint& AP) {
    if (!AC.Equals(AP->Curve())) {
        throw EArgumentTesselException(TesselMessages::SPointMustBeOnSameCurve);
    }
    // Round-trips the point through its uncompressed encoding, so DecodePoint yields a freshly
    // built point on AC that is validated on the way in.
    return AC.DecodePoint(AP->GetEncoded(false));
}

IECPoint TECAlgorithms::ImplShamirsTrickJsf(const IECPoint& AP, const TBigInteger& AK,
                                            const IECPoint& AQ, const TBigInteger& AL) {
    TECCurve& c = *AP->Curve();
    IECPoint infinity = c.Infinity();
    // P+Q and P-Q join P and Q so that each JSF digit pair needs one lookup; NormalizeAll handles
    // all four in one batch before they are negated.
    IECPoint pPlusQ = AP->Add(AQ);
    IECPoint pMinusQ = AP->Subtract(AQ);
    std::vector<IECPoint> points{AQ, pMinusQ, AP, pPlusQ};
    c.NormalizeAll(points);
    // Indexed by 4 + 3*kDigit + lDigit with digits in -1..1: (1,1) gives 8 = P+Q, (1,-1) gives 6 =
    // P-Q, (0,0) gives 4 = infinity, and (-1,1) gives 2 = -(P-Q) = Q-P.
    std::vector<IECPoint> table{points[3]->Negate(),
                                points[2]->Negate(),
                                points[1]->Negate(),
                                points[0]->Negate(),
                                infinity,
                                points[0],
                                points[1],
                                points[2],
                                points[3]};
    std::vector<int8_t> jsf = TWNafUtilities::GenerateJsf(AK, AL);
    IECPoint r = infinity;
    // Digits run from the most significant, and each step doubles r and adds its entry in one
    // TwicePlus. A byte 0xF1 reads as -15: the arithmetic shift gives kDigit = -1, the low nibble
    // gives lDigit = 1, and index 2 adds Q-P.
    for (size_t i = jsf.size(); i-- > 0;) {
        int32_t jsfi = jsf[i];
        int32_t kDigit = jsfi >> 4;                            // signed high nibble
        int32_t lDigit = int32_t(uint32_t(jsfi) << 28) >> 28;  // signed low nibble
        r = r->TwicePlus(table[size_t(4 + kDigit * 3 + lDigit)]);
    }
    return r;
}

IECPoint TECAlgorithms::ImplShamirsTrickWNaf(const IECPoint& AP, const TBigInteger& AK,
                                             const IECPoint& AQ, const TBigInteger& AL) {
    bool negK = AK.GetSignValue() < 0, negL = AL.GetSignValue() < 0;
    TBigInteger k = AK.Abs(), l = AL.Abs();
    // Signs are taken off here and handled by table choice; each point gets its own window width
    // from its own scalar's length.
    int32_t minWidthP = TWNafUtilities::GetWindowSize(k.GetBitLength(), 8);
    int32_t minWidthQ = TWNafUtilities::GetWindowSize(l.GetBitLength(), 8);
    IWNafPreCompInfo infoP = TWNafUtilities::Precompute(AP, minWidthP, true);
    IWNafPreCompInfo infoQ = TWNafUtilities::Precompute(AQ, minWidthQ, true);

    TECCurve& c = *AP->Curve();
    int32_t combSize = TFixedPointUtilities::GetCombSize(c);
    // The comb path needs both scalars non-negative, both within the curve's comb size, and both
    // window-NAF records promoted; every other case interleaves.
    if (!negK && !negL && k.GetBitLength() <= combSize && l.GetBitLength() <= combSize &&
        infoP->IsPromoted() && infoQ->IsPromoted()) {
        return ImplShamirsTrickComb(AP, k, AQ, l);
    }
    return InterleaveTwoWNafBySign(negK, infoP, k, negL, infoQ, l);
}

IECPoint TECAlgorithms::ImplShamirsTrickWNaf(const std::shared_ptr<IECEndomorphism>& AEndomorphism,
                                             const IECPoint& AP, const TBigInteger& AK,
                                             const TBigInteger& AL) {
    bool negK = AK.GetSignValue() < 0, negL = AL.GetSignValue() < 0;
    TBigInteger k = AK.Abs(), l = AL.Abs();
    // One width comes from the longer scalar, because Q's table is built from P's record through
    // the point map rather than precomputed separately.
    int32_t minWidth =
        TWNafUtilities::GetWindowSize(std::max(k.GetBitLength(), l.GetBitLength()), 8);
    IWNafPreCompInfo infoP = TWNafUtilities::Precompute(AP, minWidth, true);
    IECPoint q = TEndoUtilities::MapPoint(AEndomorphism, AP);
    IWNafPreCompInfo infoQ =
        TWNafUtilities::PrecomputeWithPointMap(q, AEndomorphism->PointMap(), infoP, true);
    return InterleaveTwoWNafBySign(negK, infoP, k, negL, infoQ, l);
}

IECPoint TECAlgorithms::ImplShamirsTrickComb(const IECPoint& AP, const TBigInteger& AK,
                                             const IECPoint& AQ, const TBigInteger& AL) {
    TECCurve& c = *AP->Curve();
    int32_t size = TFixedPointUtilities::GetCombSize(c);
    // Scalars wider than the comb size cannot be read by the columns below and are refused.
    if (AK.GetBitLength() > size || AL.GetBitLength() > size) {
        throw EInvalidOperationTesselException(TesselMessages::SCombScalarTooLarge);
    }
    IFixedPointPreCompInfo infoP = TFixedPointUtilities::Precompute(AP);
    IFixedPointPreCompInfo infoQ = TFixedPointUtilities::Precompute(AQ);
    // Tables of different widths cannot share columns, so each scalar is multiplied on its own and
    // the two results are added.
    if (infoP->Width() != infoQ->Width()) {
        TFixedPointCombMultiplier m;
        return m.Multiply(AP, AK)->Add(m.Multiply(AQ, AL));
    }
    const int32_t width = infoP->Width();
    // d is the comb's column count, ceil(size/width). For size 256 and width 5, d = 52, fullComb =
    // 260 and top = 259.
    const int32_t d = (size + width - 1) / width;
    const int32_t fullComb = d * width;
    std::vector<uint32_t> k = TFixedPointUtilities::CombWords(AK, fullComb);
    std::vector<uint32_t> l = TFixedPointUtilities::CombWords(AL, fullComb);
    const int32_t top = fullComb - 1;
    IECPoint r = c.Infinity();
    for (int32_t i = 0; i < d; ++i) {
        uint32_t indexK = 0, indexL = 0;
        // Collects one bit per tooth, at positions top-i, top-i-d, and so on. The three XOR steps
        // equal (index << 1) ^ (wK & 1): the word's higher bits cancel, so only bit j is appended,
        // with no explicit mask.
        for (int32_t j = top - i; j >= 0; j -= d) {
            uint32_t wK = k[size_t(j >> 5)] >> (j & 31);
            indexK ^= wK >> 1;
            indexK <<= 1;
            indexK ^= wK;
            uint32_t wL = l[size_t(j >> 5)] >> (j & 31);
            indexL ^= wL >> 1;
            indexL <<= 1;
            indexL ^= wL;
        }
        IECPoint addP = infoP->LookupTable()->LookupVar(int32_t(indexK));
        IECPoint addQ = infoQ->LookupTable()->LookupVar(int32_t(indexL));
        // Each column doubles r once and adds both table entries.
        r = r->TwicePlus(addP->Add(addQ));
    }
    // Each table's Offset is added once, after the last column.
    return r->Add(infoP->Offset())->Add(infoQ->Offset());
}

IECPoint TECAlgorithms::ImplSumOfMultiplies(const std::vector<IECPoint>& APs,
                                            const std::vector<TBigInteger>& AKs) {
    size_t count = APs.size();
    std::vector<bool> negs(count);
    std::vector<IWNafPreCompInfo> infos(count);
    std::vector<std::vector<int8_t>> wnafs(count);
    // Each sign is recorded and the absolute value recoded, with the digit width capped at 8 even
    // if a table is wider.
    for (size_t i = 0; i < count; ++i) {
        negs[i] = AKs[i].GetSignValue() < 0;
        TBigInteger k = AKs[i].Abs();
        int32_t minWidth = TWNafUtilities::GetWindowSize(k.GetBitLength(), 8);
        infos[i] = TWNafUtilities::Precompute(APs[i], minWidth, true);
        wnafs[i] = TWNafUtilities::GenerateWindowNaf(std::min(8, infos[i]->Width()), k);
    }
    return InterleaveWNaf(negs, infos, wnafs);
}

IECPoint TECAlgorithms::ImplSumOfMultiplies(const std::shared_ptr<IECEndomorphism>& AEndomorphism,
                                            const std::vector<IECPoint>& APs,
                                            const std::vector<TBigInteger>& AKs) {
    // AKs carries two scalars per point: AKs[2i] scales APs[i] and AKs[2i+1] scales the mapped
    // point, so AKs must be twice as long as APs.
    size_t halfCount = APs.size(), fullCount = halfCount * 2;
    std::vector<bool> negs(fullCount);
    std::vector<IWNafPreCompInfo> infos(fullCount);
    std::vector<std::vector<int8_t>> wnafs(fullCount);
    std::shared_ptr<IECPointMap> pointMap = AEndomorphism->PointMap();
    for (size_t i = 0; i < halfCount; ++i) {
        size_t j0 = i * 2, j1 = j0 + 1;
        negs[j0] = AKs[j0].GetSignValue() < 0;
        negs[j1] = AKs[j1].GetSignValue() < 0;
        TBigInteger k0 = AKs[j0].Abs(), k1 = AKs[j1].Abs();
        int32_t minWidth =
            TWNafUtilities::GetWindowSize(std::max(k0.GetBitLength(), k1.GetBitLength()), 8);
        const IECPoint& p = APs[i];
        IWNafPreCompInfo infoP = TWNafUtilities::Precompute(p, minWidth, true);
        IECPoint q = TEndoUtilities::MapPoint(AEndomorphism, p);
        // Q's table comes from P's through the point map, so the width chosen from the larger
        // half-scalar serves both.
        IWNafPreCompInfo infoQ = TWNafUtilities::PrecomputeWithPointMap(q, pointMap, infoP, true);
        infos[j0] = infoP;
        infos[j1] = infoQ;
        wnafs[j0] = TWNafUtilities::GenerateWindowNaf(std::min(8, infoP->Width()), k0);
        wnafs[j1] = TWNafUtilities::GenerateWindowNaf(std::min(8, infoQ->Width()), k1);
    }
    return InterleaveWNaf(negs, infos, wnafs);
}

IECPoint TECAlgorithms::ImplSumOfMultipliesGlv(const std::vector<IECPoint>& APs,
                                               const std::vector<TBigInteger>& AKs,
                                               const std::shared_ptr<IGlvEndomorphism>& AGlv) {
    // Each scalar is reduced modulo the curve order before decomposition; its two parts land at 2i
    // and 2i+1, the layout the endomorphism sum reads.
    const TBigInteger& n = APs[0]->Curve()->Order();
    size_t len = APs.size();
    std::vector<TBigInteger> abs(len * 2);
    for (size_t i = 0; i < len; ++i) {
        std::array<TBigInteger, 2> ab = AGlv->DecomposeScalar(AKs[i].Mod(n));
        abs[i * 2] = ab[0];
        abs[i * 2 + 1] = ab[1];
    }
    // Without an efficient point map, the mapped points are built explicitly and all 2*len points
    // get independent tables.
    if (AGlv->HasEfficientPointMap()) return ImplSumOfMultiplies(AGlv, APs, abs);
    std::vector<IECPoint> pqs(len * 2);
    for (size_t i = 0; i < len; ++i) {
        pqs[i * 2] = APs[i];
        pqs[i * 2 + 1] = TEndoUtilities::MapPoint(AGlv, APs[i]);
    }
    return ImplSumOfMultiplies(pqs, abs);
}

IECPoint TECAlgorithms::InterleaveTwoWNafBySign(bool ANegK, const IWNafPreCompInfo& AInfoP,
                                                const TBigInteger& AK, bool ANegL,
                                                const IWNafPreCompInfo& AInfoQ,
                                                const TBigInteger& AL) {
    // A negative scalar reads the tables the other way round.
    const std::vector<IECPoint>& preCompP = ANegK ? *AInfoP->PreCompNeg() : *AInfoP->PreComp();
    const std::vector<IECPoint>& preCompNegP = ANegK ? *AInfoP->PreComp() : *AInfoP->PreCompNeg();
    const std::vector<IECPoint>& preCompQ = ANegL ? *AInfoQ->PreCompNeg() : *AInfoQ->PreComp();
    const std::vector<IECPoint>& preCompNegQ = ANegL ? *AInfoQ->PreComp() : *AInfoQ->PreCompNeg();
    return InterleaveTwoWNaf(
        preCompP, preCompNegP, TWNafUtilities::GenerateWindowNaf(std::min(8, AInfoP->Width()), AK),
        preCompQ, preCompNegQ, TWNafUtilities::GenerateWindowNaf(std::min(8, AInfoQ->Width()), AL));
}

IECPoint TECAlgorithms::InterleaveTwoWNaf(const std::vector<IECPoint>& APreCompP,
                                          const std::vector<IECPoint>& APreCompNegP,
                                          const std::vector<int8_t>& AWnafP,
                                          const std::vector<IECPoint>& APreCompQ,
                                          const std::vector<IECPoint>& APreCompNegQ,
                                          const std::vector<int8_t>& AWnafQ) {
    // The longest digit string sets the loop length, and DigitAt pads shorter ones with zero.
    // zeroes counts consecutive all-zero positions so that their doublings are done by one
    // TimesPow2.
    size_t len = std::max(AWnafP.size(), AWnafQ.size());
    IECPoint r = APreCompP[0]->Curve()->Infinity();
    int32_t zeroes = 0;
    for (size_t i = len; i-- > 0;) {
        int32_t wiP = DigitAt(AWnafP, i), wiQ = DigitAt(AWnafQ, i);
        if ((wiP | wiQ) == 0) {
            ++zeroes;
            continue;
        }
        const IECPoint* addends[2];
        size_t count = 0;
        if (wiP != 0)
            addends[count++] = &(wiP < 0 ? APreCompNegP : APreCompP)[size_t(std::abs(wiP) >> 1)];
        if (wiQ != 0)
            addends[count++] = &(wiQ < 0 ? APreCompNegQ : APreCompQ)[size_t(std::abs(wiQ) >> 1)];
        r = Accumulate(r, zeroes, addends, count);
        zeroes = 0;
    }
    // Trailing zero digits still owe their doublings. Digits 1, 0, 0 from the top give P at the
    // first step, then TimesPow2(2) gives 4P.
    if (zeroes > 0) r = r->TimesPow2(zeroes);
    return r;
}

IECPoint TECAlgorithms::Accumulate(IECPoint AR, int32_t AZeroes, const IECPoint* const* AAddends,
                                   size_t ACount) {
    // 2^zeroes R, doubled once more, plus the sum of the addends: the same
    // point as doubling and adding their sum, but each table point (affine)
    // goes in by a mixed addition instead of first summing them in Jacobian
    // form.
    if (AZeroes > 0) AR = AR->TimesPow2(AZeroes);
    // Both callers pass at least one addend, so AAddends[0] is always present.
    AR = AR->TwicePlus(*AAddends[0]);
    for (size_t k = 1; k < ACount; ++k) AR = AR->Add(*AAddends[k]);
    return AR;
}

IECPoint TECAlgorithms::InterleaveWNaf(const std::vector<bool>& ANegs,
                                       const std::vector<IWNafPreCompInfo>& AInfos,
                                       const std::vector<std::vector<int8_t>>& AWnafs) {
    size_t len = 0;
    for (const auto& wnaf : AWnafs) len = std::max(len, wnaf.size());
    // The curve comes from the first point of the first table.
    IECPoint r = (*AInfos[0]->PreComp())[0]->Curve()->Infinity();
    std::vector<const IECPoint*> addends(AWnafs.size());
    int32_t zeroes = 0;
    for (size_t i = len; i-- > 0;) {
        size_t count = 0;
        for (size_t j = 0; j < AWnafs.size(); ++j) {
            int32_t wi = DigitAt(AWnafs[j], i);
            if (wi == 0) continue;
            // Digit sign and scalar sign combine as an XOR: a negative digit of a negated scalar
            // reads the positive table, and a positive digit of a negated scalar reads the negated
            // table.
            const TPointTable& table =
                (wi < 0) == ANegs[j] ? AInfos[j]->PreComp() : AInfos[j]->PreCompNeg();
            addends[count++] = &(*table)[size_t(std::abs(wi) >> 1)];
        }
        if (count == 0) {
            ++zeroes;
            continue;
        }
        r = Accumulate(r, zeroes, addends.data(), count);
        zeroes = 0;
    }
    if (zeroes > 0) r = r->TimesPow2(zeroes);
    return r;
}
