/*
 * Adapts a DSA-type signer to whole messages. Update and BlockUpdate feed the digest.
 * GenerateSignature or VerifySignature then finishes it through FinishDigest and hands the hash to
 * the IDsa. The (r, s) pair passes through the encoding in both directions, and GetOrder supplies
 * the order the encoding is given. Init must come first, because it fixes the mode that both
 * finishing calls check and initialises the IDsa with the key.
 */
#include "Crypto/Tessel/Tessel.DsaDigestSigner.h"

#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.Messages.h"

using namespace TesselMessages;

TDsaDigestSigner::TDsaDigestSigner(std::shared_ptr<IDsa> ADsa, std::shared_ptr<IDigest> ADigest)
    : TDsaDigestSigner(std::move(ADsa), std::move(ADigest),
                       std::make_shared<TStandardDsaEncoding>()) {}

TDsaDigestSigner::TDsaDigestSigner(std::shared_ptr<IDsa> ADsa, std::shared_ptr<IDigest> ADigest,
                                   std::shared_ptr<IDsaEncoding> AEncoding)
    : FDigest(std::move(ADigest)), FDsa(std::move(ADsa)), FEncoding(std::move(AEncoding)) {}

std::string TDsaDigestSigner::GetAlgorithmName() const {
    return FDigest->AlgorithmName() + "with" + FDsa->GetAlgorithmName();
}

TBigInteger TDsaDigestSigner::GetOrder() const {
    if (auto ext = std::dynamic_pointer_cast<IDsaExt>(FDsa)) return ext->GetOrder();
    return TBigInteger();
}

void TDsaDigestSigner::Init(bool AForSigning, const TCipherParameters& AParameters) {
    FForSigning = AForSigning;
    // A missing key counts as not private, so signing without a key is refused here, while
    // verifying without one passes on to FDsa->Init.
    const bool isPrivate = AParameters.Key && AParameters.Key->IsPrivate();
    if (AForSigning && !isPrivate) throw EInvalidKeyTesselException(SSigningRequiresPrivateKey);
    if (!AForSigning && isPrivate) {
        throw EInvalidKeyTesselException(SVerificationRequiresPublicKey);
    }
    // Input fed before Init is discarded, so the digest covers only what follows.
    Reset();
    FDsa->Init(AForSigning, AParameters);
}

void TDsaDigestSigner::Update(uint8_t AInput) { FDigest->Update(AInput); }

void TDsaDigestSigner::BlockUpdate(const TBytes& AInput, int32_t AInOff, int32_t ALength) {
    FDigest->BlockUpdate(AInput, AInOff, ALength);
}

TBytes TDsaDigestSigner::FinishDigest() {
    TBytes hash(size_t(FDigest->GetDigestSize()));
    FDigest->DoFinal(hash, 0);
    return hash;
}

TBytes TDsaDigestSigner::GenerateSignature() {
    if (!FForSigning) throw EInvalidOperationTesselException(SNotInitializedForSigning);
    const TBytes hash = FinishDigest();
    const auto signature = FDsa->GenerateSignature(hash);
    try {
        // Any encoding failure becomes one invalid-operation error, raised after the digest has
        // already been finished.
        return FEncoding->Encode(GetOrder(), signature[0], signature[1]);
    } catch (const std::exception&) {
        throw EInvalidOperationTesselException(SUnableToEncodeSignature);
    }
}

bool TDsaDigestSigner::VerifySignature(const TBytes& ASignature) {
    if (FForSigning) throw EInvalidOperationTesselException(SNotInitializedForVerifying);
    const TBytes hash = FinishDigest();
    try {
        const auto signature = FEncoding->Decode(GetOrder(), ASignature);
        return FDsa->VerifySignature(hash, signature[0], signature[1]);
    } catch (const std::exception&) {
        return false;
    }
}

void TDsaDigestSigner::Reset() { FDigest->Reset(); }
