#include "Crypto/Tessel/Tessel.ECDsaSigner.h"

#include <string.h>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECAlgorithms.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.Messages.h"

using namespace TesselMessages;

namespace {

// ---- Constant-time arithmetic modulo an odd order of at most 256 bits
// ----------------------------
//
// Values are four 64-bit limbs, least significant first, always below n. Every
// routine runs the same instructions whatever the values: carries are
// propagated by arithmetic and conditional subtractions are made by masks.

using TLimbs = std::array<uint64_t, 4>;
using u128 = unsigned __int128;

TLimbs ToLimbs(const TBigInteger& AValue) {
    const TBytes bytes = AValue.ToByteArrayUnsigned();
    TLimbs limbs{};
    for (size_t i = 0; i < bytes.size(); ++i) {
        const size_t bit = (bytes.size() - 1 - i) * 8;
        limbs[bit / 64] |= uint64_t(bytes[i]) << (bit % 64);
    }
    return limbs;
}

TBigInteger FromLimbs(const TLimbs& ALimbs) {
    TBytes bytes(32);
    for (size_t i = 0; i < 32; ++i) bytes[31 - i] = uint8_t(ALimbs[i / 8] >> (i % 8 * 8));
    return TBigInteger(1, bytes);
}

class TScalarModN {
public:
    explicit TScalarModN(const TBigInteger& AN)
        : FN(ToLimbs(AN)), FExponent(ToLimbs(AN.Subtract(TBigInteger::Two()))) {
        // -n^-1 mod 2^64 by Newton's iteration (each step doubles the correct bits).
        uint64_t inverse = 1;
        for (int i = 0; i < 6; ++i) inverse *= 2 - FN[0] * inverse;
        FN0Inv = 0 - inverse;
        FR2 = ToLimbs(TBigInteger::One().ShiftLeft(512).Mod(AN));
        FOne = {1, 0, 0, 0};
    }

    // Usable for n odd and below 2^256.
    static bool Supports(const TBigInteger& AN) {
        return AN.GetSignValue() > 0 && AN.TestBit(0) && AN.GetBitLength() <= 256;
    }

    // a * b / 2^256 mod n.
    TLimbs MontMul(const TLimbs& AA, const TLimbs& AB) const {
        uint64_t t[6] = {0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            uint64_t carry = 0;
            for (int j = 0; j < 4; ++j) {
                const u128 product = u128(AA[j]) * AB[i] + t[j] + carry;
                t[j] = uint64_t(product);
                carry = uint64_t(product >> 64);
            }
            u128 sum = u128(t[4]) + carry;
            t[4] = uint64_t(sum);
            t[5] = uint64_t(sum >> 64);

            const uint64_t m = t[0] * FN0Inv;
            u128 reduce = u128(m) * FN[0] + t[0];
            carry = uint64_t(reduce >> 64);
            for (int j = 1; j < 4; ++j) {
                reduce = u128(m) * FN[j] + t[j] + carry;
                t[j - 1] = uint64_t(reduce);
                carry = uint64_t(reduce >> 64);
            }
            sum = u128(t[4]) + carry;
            t[3] = uint64_t(sum);
            t[4] = t[5] + uint64_t(sum >> 64);
        }
        TLimbs result = {t[0], t[1], t[2], t[3]};
        return SubtractIfNotBelow(result, t[4]);
    }

    // (a + b) mod n.
    TLimbs Add(const TLimbs& AA, const TLimbs& AB) const {
        TLimbs sum;
        uint64_t carry = 0;
        for (int i = 0; i < 4; ++i) {
            const u128 s = u128(AA[i]) + AB[i] + carry;
            sum[i] = uint64_t(s);
            carry = uint64_t(s >> 64);
        }
        return SubtractIfNotBelow(sum, carry);
    }

    TLimbs ToMont(const TLimbs& AA) const { return MontMul(AA, FR2); }
    TLimbs FromMont(const TLimbs& AA) const { return MontMul(AA, FOne); }

    // The inverse of a non-zero value in Montgomery form, as a^(n-2): the
    // square-and-multiply sequence depends on the public n only.
    TLimbs InverseMont(const TLimbs& AA) const {
        TLimbs result = ToMont(FOne);
        for (int bit = 255; bit >= 0; --bit) {
            result = MontMul(result, result);
            if ((FExponent[bit / 64] >> (bit % 64)) & 1) result = MontMul(result, AA);
        }
        return result;
    }

private:
    // The value (with an extra top word AHigh, 0 or 1) minus n when it is at least n.
    TLimbs SubtractIfNotBelow(const TLimbs& AValue, uint64_t AHigh) const {
        TLimbs difference;
        uint64_t borrow = 0;
        for (int i = 0; i < 4; ++i) {
            const u128 d = u128(AValue[i]) - FN[i] - borrow;
            difference[i] = uint64_t(d);
            borrow = uint64_t(d >> 64) & 1;
        }
        // Keep the difference when there was a top word or no borrow.
        const uint64_t keep = 0 - ((AHigh | (borrow ^ 1)) & 1);
        TLimbs result;
        for (int i = 0; i < 4; ++i) result[i] = (difference[i] & keep) | (AValue[i] & ~keep);
        return result;
    }

    TLimbs FN;
    TLimbs FExponent;
    uint64_t FN0Inv = 0;
    TLimbs FR2{};
    TLimbs FOne{};
};

void Wipe(TLimbs& ALimbs) { explicit_bzero(ALimbs.data(), sizeof(ALimbs)); }

// s = k^-1 (e + d r) mod n with d, k and k^-1 only in constant-time code.
TBigInteger SignatureS(const TBigInteger& AN, const TBigInteger& AK, const TBigInteger& AD,
                       const TBigInteger& AE, const TBigInteger& AR) {
    if (!TScalarModN::Supports(AN)) {
        // Orders the program never uses: the plain (variable-time) road.
        return AK.ModInverse(AN).Multiply(AE.Add(AD.Multiply(AR))).Mod(AN);
    }
    const TScalarModN field(AN);
    TLimbs d = field.ToMont(ToLimbs(AD));
    TLimbs k = field.ToMont(ToLimbs(AK));
    TLimbs kInverse = field.InverseMont(k);
    TLimbs sum =
        field.Add(field.ToMont(ToLimbs(AE.Mod(AN))), field.MontMul(d, field.ToMont(ToLimbs(AR))));
    const TLimbs s = field.FromMont(field.MontMul(kInverse, sum));
    Wipe(d);
    Wipe(k);
    Wipe(kInverse);
    Wipe(sum);
    return FromLimbs(s);
}

}  // namespace

// ---- TRandomDsaKCalculator ----------------------------------------------------------------------

void TRandomDsaKCalculator::Init(const TBigInteger& AN,
                                 const std::shared_ptr<ISecureRandom>& ARandom) {
    FN = AN;
    FRandom = ARandom;
}

void TRandomDsaKCalculator::Init(const TBigInteger&, const TBigInteger&, const TBytes&) {
    throw EInvalidOperationTesselException(SOperationNotSupported);
}

TBigInteger TRandomDsaKCalculator::NextK() {
    const int32_t bits = FN.GetBitLength();
    while (true) {
        TBigInteger k(bits, FRandom);
        if (k.GetSignValue() > 0 && k.CompareTo(FN) < 0) return k;
    }
}

// ---- TECDsaSigner -------------------------------------------------------------------------------

TECDsaSigner::TECDsaSigner() : FKCalculator(std::make_shared<TRandomDsaKCalculator>()) {}

TECDsaSigner::TECDsaSigner(std::shared_ptr<IDsaKCalculator> AKCalculator)
    : FKCalculator(std::move(AKCalculator)) {}

const TBigInteger& TECDsaSigner::Eight() {
    static const TBigInteger eight = TBigInteger::ValueOf(8);
    return eight;
}

TBigInteger TECDsaSigner::GetOrder() const { return FKey->Parameters()->N(); }

void TECDsaSigner::Init(bool AForSigning, const TCipherParameters& AParameters) {
    std::shared_ptr<ISecureRandom> provided;
    if (AForSigning) {
        provided = AParameters.Random;
        auto key = std::dynamic_pointer_cast<TECPrivateKeyParameters>(AParameters.Key);
        if (!key) throw EInvalidKeyTesselException(SECPrivateKeyRequired);
        FKey = key;
    } else {
        auto key = std::dynamic_pointer_cast<TECPublicKeyParameters>(AParameters.Key);
        if (!key) throw EInvalidKeyTesselException(SECPublicKeyRequired);
        FKey = key;
    }
    FRandom = InitSecureRandom(AForSigning && !FKCalculator->IsDeterministic(), provided);
}

std::array<TBigInteger, 2> TECDsaSigner::GenerateSignature(const TBytes& AMessage) {
    const auto& parameters = FKey->Parameters();
    const TBigInteger n = parameters->N();
    const TBigInteger e = CalculateE(n, AMessage);
    const TBigInteger& d = static_cast<const TECPrivateKeyParameters&>(*FKey).D();
    if (FKCalculator->IsDeterministic()) {
        FKCalculator->Init(n, d, AMessage);
    } else {
        FKCalculator->Init(n, FRandom);
    }
    const IECMultiplier multiplier = CreateBasePointMultiplier();
    TBigInteger r;
    TBigInteger s;
    do {
        TBigInteger k;
        do {
            k = FKCalculator->NextK();
            // The Z of k*G is inverted by the field's constant-time inversion.
            const IECPoint p = multiplier->Multiply(parameters->G(), k)->Normalize();
            r = p->AffineXCoord()->ToBigInteger().Mod(n);
        } while (r.GetSignValue() == 0);
        s = SignatureS(n, k, d, e, r);
    } while (s.GetSignValue() == 0);
    return {r, s};
}

bool TECDsaSigner::VerifySignature(const TBytes& AMessage, const TBigInteger& AR,
                                   const TBigInteger& AS) {
    const auto& parameters = FKey->Parameters();
    const TBigInteger n = parameters->N();
    if (AR.GetSignValue() < 1 || AS.GetSignValue() < 1 || AR.CompareTo(n) >= 0 ||
        AS.CompareTo(n) >= 0) {
        return false;
    }
    const TBigInteger e = CalculateE(n, AMessage);
    // Everything here is public: the variable-time routines are in place.
    const TBigInteger c = AS.ModInverse(n);
    const TBigInteger u1 = e.Multiply(c).Mod(n);
    const TBigInteger u2 = AR.Multiply(c).Mod(n);
    const IECPoint q = static_cast<const TECPublicKeyParameters&>(*FKey).Q();
    IECPoint point = TECAlgorithms::SumOfTwoMultiplies(parameters->G(), u1, q, u2);
    if (point->IsInfinity()) return false;

    TECCurve* curve = point->Curve();
    if (curve != nullptr) {
        const TBigInteger& cofactor = curve->Cofactor();
        if (cofactor.GetIsInitialized() && cofactor.CompareTo(Eight()) <= 0) {
            const IECFieldElementPtr denominator = GetDenominator(curve->CoordinateSystem(), point);
            if (denominator != nullptr && !denominator->GetIsZero()) {
                const IECFieldElementPtr x = point->XCoord();
                TBigInteger v = AR;
                while (curve->IsValidFieldElement(v)) {
                    if (curve->FromBigInteger(v)->Multiply(denominator)->Equals(x)) return true;
                    v = v.Add(n);
                }
                return false;
            }
        }
    }
    point = point->Normalize();
    return point->AffineXCoord()->ToBigInteger().Mod(n).Equals(AR);
}

TBigInteger TECDsaSigner::CalculateE(const TBigInteger& AN, const TBytes& AMessage) const {
    const int32_t messageBitLength = int32_t(AMessage.size()) * 8;
    TBigInteger e(1, AMessage);
    if (AN.GetBitLength() < messageBitLength)
        e = e.ShiftRight(messageBitLength - AN.GetBitLength());
    return e;
}

IECMultiplier TECDsaSigner::CreateBasePointMultiplier() const {
    return std::make_shared<TFixedPointCombMultiplier>();
}

IECFieldElementPtr TECDsaSigner::GetDenominator(int32_t ACoordinateSystem,
                                                const IECPoint& AP) const {
    switch (ACoordinateSystem) {
        case TECCurve::CoordHomogeneous:
        case TECCurve::CoordLambdaProjective:
        case TECCurve::CoordSkewed:
            return AP->GetZCoord(0);
        case TECCurve::CoordJacobian:
        case TECCurve::CoordJacobianChudnovsky:
        case TECCurve::CoordJacobianModified:
            return AP->GetZCoord(0)->Square();
        default:
            return nullptr;
    }
}

std::shared_ptr<ISecureRandom> TECDsaSigner::InitSecureRandom(
    bool ANeeded, const std::shared_ptr<ISecureRandom>& AProvided) const {
    if (!ANeeded) return nullptr;
    return AProvided ? AProvided : std::make_shared<TSecureRandom>();
}
