/*
 * Creates EC key pairs from random draws or from a passphrase, and derives public keys from
 * private ones. Init fixes the domain parameters and the random source, so it must run before
 * GenerateKeyPair or GeneratePhraseKeyPair. Both draw candidates until IsAcceptable, or the limb
 * test it stands for, accepts one. The accepted d goes to MakePair, which computes Q = d G with
 * the comb multiplier.
 */
#include "Crypto/Tessel/Tessel.ECKeyPairGenerator.h"

#include <optional>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECMessages.h"
#include "Crypto/Tessel/Tessel.Digest.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.Messages.h"
#include "Crypto/Tessel/Tessel.SHA.h"
#include "Crypto/Tessel/Tessel.ScalarModN.h"

using namespace TesselMessages;

TECKeyPairGenerator::TECKeyPairGenerator() : TECKeyPairGenerator("EC") {}

TECKeyPairGenerator::TECKeyPairGenerator(const std::string& AAlgorithm) {
    if (AAlgorithm.empty()) throw EArgumentNilTesselException(SAlgorithmCannotBeEmpty);
    FAlgorithm = TECKeyParameters::VerifyAlgorithmName(AAlgorithm);
}

void TECKeyPairGenerator::Init(const std::shared_ptr<TKeyGenerationParameters>& AParameters) {
    if (auto ec = std::dynamic_pointer_cast<TECKeyGenerationParameters>(AParameters)) {
        FParameters = ec->DomainParameters();
    } else {
        const char* oid = nullptr;
        // Without explicit domain parameters, the requested strength picks a named-curve
        // identifier, and any strength not listed raises the unknown-key-size error.
        switch (AParameters->Strength()) {
            case 192:
                oid = "1.2.840.10045.3.1.1";
                break;
            case 224:
                oid = "1.3.132.0.33";
                break;
            case 239:
                oid = "1.2.840.10045.3.1.4";
                break;
            case 256:
                oid = "1.2.840.10045.3.1.7";
                break;
            case 384:
                oid = "1.3.132.0.34";
                break;
            case 521:
                oid = "1.3.132.0.35";
                break;
            default:
                throw EArgumentTesselException(
                    TesselFormat(SUnknownKeySize, AParameters->Strength()));
        }
        const IX9ECParameters curve = FindECCurveByOid(std::make_shared<TDerObjectIdentifier>(oid));
        // The program builds none of those curves: no curve, no domain.
        if (!curve) throw EArgumentNilTesselException(SCurveNil);
        FParameters = std::make_shared<TECDomainParameters>(curve->Curve(), curve->G(), curve->N(),
                                                            curve->H(), curve->GetSeed());
    }
    FRandom = AParameters->Random() ? AParameters->Random() : std::make_shared<TSecureRandom>();
}

IX9ECParameters TECKeyPairGenerator::FindECCurveByOid(
    const std::shared_ptr<IDerObjectIdentifier>& AOid) {
    return TCustomNamedCurves::GetByOid(AOid);
}

IECMultiplier TECKeyPairGenerator::CreateBasePointMultiplier() const {
    return std::make_shared<TFixedPointCombMultiplier>();
}

bool TECKeyPairGenerator::IsAcceptable(const TBigInteger& AD) const {
    const TBigInteger& n = FParameters->N();
    // The minimum NAF weight is a quarter of n's bit length, so 64 for a 256-bit order.
    const int32_t minWeight = n.GetBitLength() >> 2;
    if (AD.GetSignValue() < 0) return false;
    // The candidate is the private key when accepted: its tests run in
    // constant time where the order allows.
    if (TScalarModN::Supports(n) && AD.GetBitLength() <= 256) {
        return TScalarModN(n).IsAcceptableScalar(TScalarModN::ToLimbs(AD), minWeight);
    }
    if (AD.CompareTo(TBigInteger::One()) < 0 || AD.CompareTo(n) >= 0) return false;
    // The NAF weight of d: the one bits of 3d xor d.
    return AD.ShiftLeft(1).Add(AD).Xor(AD).GetBitCount() >= minWeight;
}

IAsymmetricCipherKeyPair TECKeyPairGenerator::MakePair(const TBigInteger& AD) const {
    const IECPoint q = CreateBasePointMultiplier()->Multiply(FParameters->G(), AD);
    return std::make_shared<TAsymmetricCipherKeyPair>(
        std::make_shared<TECPublicKeyParameters>(FAlgorithm, q, FParameters),
        std::make_shared<TECPrivateKeyParameters>(FAlgorithm, AD, FParameters));
}

IAsymmetricCipherKeyPair TECKeyPairGenerator::GenerateKeyPair() {
    const int32_t bits = FParameters->N().GetBitLength();
    while (true) {
        // Candidates have n's bit length, so values of n or more are redrawn, along with zero and
        // low-weight ones.
        TBigInteger d(bits, FRandom);
        if (IsAcceptable(d)) return MakePair(d);
    }
}

IAsymmetricCipherKeyPair TECKeyPairGenerator::GeneratePhraseKeyPair(const std::string& APhrase) {
    const TBigInteger& n = FParameters->N();
    const int32_t minWeight = n.GetBitLength() >> 2;
    std::optional<TScalarModN> field;
    if (TScalarModN::Supports(n)) field.emplace(n);
    TDigest sha256(std::make_shared<TSHA2_256>());
    std::string text = APhrase;  // std::string holds UTF-8: its bytes are the text's UTF-8 bytes
    while (true) {
        sha256.BlockUpdate(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        const TBytes digest = sha256.DoFinal();
        // A digest with its top bit set reads as negative: refused whatever the rest.
        const bool negative = (digest[0] & 0x80) != 0;
        const bool accepted =
            !negative &&
            (field ? field->IsAcceptableScalar(TScalarModN::FromBytes(digest.data()), minWeight)
                   : IsAcceptable(TBigInteger(digest)));
        const TBigInteger d(digest);
        if (accepted) return MakePair(d);
        // A refused hash is not replaced at random. Its decimal value, signed as read, becomes the
        // next text to hash, so the same phrase always leads to the same key.
        text = d.ToString(10);
    }
}

IECPublicKeyParameters TECKeyPairGenerator::GetCorrespondingPublicKey(
    const IECPrivateKeyParameters& AKey) {
    const auto& parameters = AKey->Parameters();
    // Q is recomputed from d with the key's own domain parameters, so this reads neither
    // FParameters nor FRandom.
    const IECPoint q =
        std::make_shared<TFixedPointCombMultiplier>()->Multiply(parameters->G(), AKey->D());
    return std::make_shared<TECPublicKeyParameters>(AKey->AlgorithmName(), q, parameters);
}
