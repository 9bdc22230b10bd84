/*
 * Produces and checks ECDSA signatures over a hash that is already computed. Signing takes one of
 * two roads. With a TRandomDsaKCalculator and an order that TScalarModN supports, NextKLimbs draws
 * the nonce into limbs, BasePointTimes multiplies it and TScalarModN forms s. Otherwise NextK, the
 * multiplier and SignatureS work on TBigInteger. Init must precede both operations: the key type
 * it stores decides which of GenerateSignature and VerifySignature may run, and it sets the
 * FRandom that the random calculator receives on each signature.
 */
#include "Crypto/Tessel/Tessel.ECDsaSigner.h"

#include <string.h>

#include <algorithm>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECAlgorithms.h"
#include "Crypto/Tessel/Tessel.Declassify.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.Messages.h"
#include "Crypto/Tessel/Tessel.ScalarModN.h"

using namespace TesselMessages;

namespace {

// s = k^-1 (e + d r) mod n with d, k and k^-1 only in constant-time code.
TBigInteger SignatureS(const TBigInteger& AN, const TBigInteger& AK, const TBigInteger& AD,
                       const TBigInteger& AE, const TBigInteger& AR) {
    if (!TScalarModN::Supports(AN)) {
        // Orders the program never uses: the plain (variable-time) road.
        return AK.ModInverse(AN).Multiply(AE.Add(AD.Multiply(AR))).Mod(AN);
    }
    const TScalarModN field(AN);
    using L = TScalarModN;
    // k, d and r already lie below n; e is reduced so that it joins them.
    return L::FromLimbs(
        field.SignatureS(L::ToLimbs(AK), L::ToLimbs(AD), L::ToLimbs(AE.Mod(AN)), L::ToLimbs(AR)));
}

// k*G for a nonce in limbs: the constant-time comb where the curve has one, else the
// multiplier's own road.
IECPoint BasePointTimes(const IECMultiplier& AMultiplier, const IECPoint& AG,
                        const TScalarModN::TLimbs& AK) {
    // Only the comb has a constant-time entry. A null result from it falls back to the ordinary
    // Multiply, with k turned into a TBigInteger.
    if (auto* comb = dynamic_cast<TFixedPointCombMultiplier*>(AMultiplier.get())) {
        std::vector<uint32_t> words(8);
        // Limb i/2 gives word i: its low 32 bits for even i and its high 32 bits for odd i, so
        // word order follows limb order.
        for (size_t i = 0; i < words.size(); ++i) words[i] = uint32_t(AK[i / 2] >> (i % 2 * 32));
        IECPoint p = comb->MultiplyConstantTime(AG, std::move(words));
        if (p) return p;
    }
    return AMultiplier->Multiply(AG, TScalarModN::FromLimbs(AK));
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
        // Zero and values of n or more are redrawn. Because n has exactly this bit length, each
        // try succeeds with probability of about one half or more.
        TBigInteger k(bits, FRandom);
        if (k.GetSignValue() > 0 && k.CompareTo(FN) < 0) return k;
    }
}

TScalarModN::TLimbs TRandomDsaKCalculator::NextKLimbs(const TScalarModN& AField) {
    // The bytes that TBigInteger(bits, random) would read, right-aligned in 32.
    const int32_t bits = FN.GetBitLength();
    const int32_t nBytes = (bits + 7) / 8;
    TBytes drawn(size_t(nBytes), 0);
    uint8_t bytes[32] = {};
    while (true) {
        FRandom->NextBytes(drawn);
        // Clears the excess high bits of the first byte. For a 255-bit n, nBytes is 32 and the
        // mask is 255 >> 1 = 0x7F; for a 256-bit n it is 0xFF.
        drawn[0] &= uint8_t(255u >> (8 * nBytes - bits));
        // Right-aligned copy: the leading 32 - nBytes bytes keep the zeros from the initialiser,
        // because every draw rewrites the same tail.
        std::copy(drawn.begin(), drawn.end(), bytes + (32 - nBytes));
        TScalarModN::TLimbs k = TScalarModN::FromBytes(bytes);
        // Whether this candidate is used is public: a rejected one is thrown away.
        bool inRange = AField.IsAcceptableScalar(k, 0);
        // Marks the flag as public, so the branch on it is not counted as depending on secret
        // data.
        TesselDeclassify(&inRange, sizeof inRange);
        if (inRange) {
            // Only the accepted draw needs wiping; each rejected one was overwritten by the next
            // NextBytes and copy.
            explicit_bzero(drawn.data(), drawn.size());
            explicit_bzero(bytes, sizeof bytes);
            return k;
        }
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

TBigInteger TECDsaSigner::GetOrder() const {
    if (!FKey) return TBigInteger();
    return FKey->Parameters()->N();
}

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
    // FRandom is kept only when signing with a calculator that is not deterministic. Verification
    // and deterministic nonces leave it null, and AParameters.Random is read only when signing.
    FRandom = InitSecureRandom(AForSigning && !FKCalculator->IsDeterministic(), provided);
}

std::array<TBigInteger, 2> TECDsaSigner::GenerateSignature(const TBytes& AMessage) {
    // Not initialised, or initialised for verification: there is no private scalar to sign with.
    const auto key = std::dynamic_pointer_cast<TECPrivateKeyParameters>(FKey);
    if (!key) throw EInvalidKeyTesselException(SECPrivateKeyRequired);
    const auto& parameters = key->Parameters();
    const TBigInteger n = parameters->N();
    const TBigInteger e = CalculateE(n, AMessage);
    const TBigInteger& d = key->D();
    if (FKCalculator->IsDeterministic()) {
        FKCalculator->Init(n, d, AMessage);
    } else {
        FKCalculator->Init(n, FRandom);
    }
    const IECMultiplier multiplier = CreateBasePointMultiplier();
    TBigInteger r;
    TBigInteger s;
    auto* random = dynamic_cast<TRandomDsaKCalculator*>(FKCalculator.get());
    // The limb road needs both the concrete random calculator, whose NextKLimbs it calls, and an
    // order TScalarModN supports. Any other calculator takes the TBigInteger loop below.
    if (random != nullptr && TScalarModN::Supports(n)) {
        // The nonce's constant-time road: k stays in limbs from its random bytes to s.
        const TScalarModN field(n);
        const TScalarModN::TLimbs dLimbs = TScalarModN::ToLimbs(d);
        const TScalarModN::TLimbs eLimbs = TScalarModN::ToLimbs(e.Mod(n));
        do {
            TScalarModN::TLimbs k;
            do {
                k = random->NextKLimbs(field);
                const IECPoint p = BasePointTimes(multiplier, parameters->G(), k)->Normalize();
                // r is the affine x of k*G reduced mod n. When r is 0, s would not depend on d, so
                // a new k is drawn.
                r = p->AffineXCoord()->ToBigInteger().Mod(n);
            } while (r.GetSignValue() == 0);
            TScalarModN::TLimbs sLimbs =
                field.SignatureS(k, dLimbs, eLimbs, TScalarModN::ToLimbs(r));
            // k is wiped as soon as s exists, before s is tested, so a retry leaves no earlier
            // nonce behind.
            explicit_bzero(k.data(), sizeof k);
            TesselDeclassify(sLimbs.data(), sizeof sLimbs);  // s is published
            s = TScalarModN::FromLimbs(sLimbs);
        } while (s.GetSignValue() == 0);
        return {r, s};
    }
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
    const auto key = std::dynamic_pointer_cast<TECPublicKeyParameters>(FKey);
    if (!key) throw EInvalidKeyTesselException(SECPublicKeyRequired);
    const auto& parameters = key->Parameters();
    const TBigInteger n = parameters->N();
    if (AR.GetSignValue() < 1 || AS.GetSignValue() < 1 || AR.CompareTo(n) >= 0 ||
        AS.CompareTo(n) >= 0) {
        return false;
    }
    const TBigInteger e = CalculateE(n, AMessage);
    // Everything here is public: the variable-time routines are in place.
    const TBigInteger c = AS.ModInverse(n);
    // With c = s^-1, u1 = e c and u2 = r c mod n, so u1 G + u2 Q equals k G for a valid signature.
    const TBigInteger u1 = e.Multiply(c).Mod(n);
    const TBigInteger u2 = AR.Multiply(c).Mod(n);
    const IECPoint q = key->Q();
    IECPoint point = TECAlgorithms::SumOfTwoMultiplies(parameters->G(), u1, q, u2);
    if (point->IsInfinity()) return false;

    TECCurve* curve = point->Curve();
    if (curve != nullptr) {
        const TBigInteger& cofactor = curve->Cofactor();
        // The projective test runs only for cofactors of at most 8. This keeps small the number of
        // candidates r, r + n, r + 2n, ... that still lie in the field.
        if (cofactor.GetIsInitialized() && cofactor.CompareTo(Eight()) <= 0) {
            const IECFieldElementPtr denominator = GetDenominator(curve->CoordinateSystem(), point);
            // The affine x equals X / D, so x = v exactly when v D = X. A null D (no projective
            // system) or a zero D falls back to normalising below.
            if (denominator != nullptr && !denominator->GetIsZero()) {
                const IECFieldElementPtr x = point->XCoord();
                TBigInteger v = AR;
                // Every affine x that reduces to r mod n has the form r + jn, and the loop stops
                // at the first v the curve rejects as a field element.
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
    // Sign 1 reads the bytes as an unsigned magnitude. For a 256-bit n, a 32-byte hash is kept
    // whole, and a 64-byte one is shifted right by 256 bits to keep its top 256 bits. e is not
    // reduced mod n here.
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
    // Homogeneous-style systems keep x as X / Z and the Jacobian ones as X / Z^2, hence Z or its
    // square.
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
