#pragma once

// TDsaDigestSigner: the signer of a message. It digests the message, signs or
// verifies the digest with a DSA-type signer (for the program an ECDSA signer
// over SHA-1) and converts between the pair (r, s) and the signature bytes
// through an encoding (DER unless another is given).
//
// One instance serves one thread at a time: Init sets the mode, the message
// is fed, and one GenerateSignature or VerifySignature finishes the digest,
// which is then ready for the next message under the same mode.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECDomainParameters.h"
#include "Crypto/Tessel/Tessel.Digest.h"
#include "Crypto/Tessel/Tessel.SignatureEncodings.h"

namespace TesselMessages {
inline constexpr const char* SSigningRequiresPrivateKey = "Signing Requires Private Key.";
inline constexpr const char* SVerificationRequiresPublicKey = "Verification Requires Public Key.";
inline constexpr const char* SNotInitializedForSigning =
    "DSADigestSigner not Initialized for Signature Generation.";
inline constexpr const char* SNotInitializedForVerifying =
    "DSADigestSigner not Initialized for Verification";
inline constexpr const char* SUnableToEncodeSignature = "Unable to Encode Signature";
}  // namespace TesselMessages

// What a signer is initialised with: a key, alone or wrapped together with the
// random source that signing must draw from (without one, signing makes its own
// TSecureRandom).
struct TCipherParameters {
    TCipherParameters() = default;
    template <class TKey>
    TCipherParameters(std::shared_ptr<TKey> AKey,
                      std::shared_ptr<ISecureRandom> ARandom = nullptr)  // NOLINT: a key converts
        : Key(std::move(AKey)), Random(std::move(ARandom)) {}

    IAsymmetricKeyParameter Key;
    std::shared_ptr<ISecureRandom> Random;
};

// A DSA-type signer: (r, s) over a message that is already a digest.
class IDsa {
public:
    virtual ~IDsa() = default;
    virtual std::string GetAlgorithmName() const = 0;
    virtual void Init(bool AForSigning, const TCipherParameters& AParameters) = 0;
    virtual std::array<TBigInteger, 2> GenerateSignature(const TBytes& AMessage) = 0;
    virtual bool VerifySignature(const TBytes& AMessage, const TBigInteger& AR,
                                 const TBigInteger& AS) = 0;
};

// A DSA-type signer that knows its group order.
class IDsaExt : public virtual IDsa {
public:
    virtual TBigInteger GetOrder() const = 0;
};

class ISigner {
public:
    virtual ~ISigner() = default;
    virtual std::string GetAlgorithmName() const = 0;
    virtual void Init(bool AForSigning, const TCipherParameters& AParameters) = 0;
    virtual void Update(uint8_t AInput) = 0;
    virtual void BlockUpdate(const TBytes& AInput, int32_t AInOff, int32_t ALength) = 0;
    virtual TBytes GenerateSignature() = 0;
    virtual bool VerifySignature(const TBytes& ASignature) = 0;
    virtual void Reset() = 0;
};

class TDsaDigestSigner : public ISigner {
public:
    TDsaDigestSigner(std::shared_ptr<IDsa> ADsa, std::shared_ptr<IDigest> ADigest);
    TDsaDigestSigner(std::shared_ptr<IDsa> ADsa, std::shared_ptr<IDigest> ADigest,
                     std::shared_ptr<IDsaEncoding> AEncoding);

    // The digest's name, "with" and the DSA signer's name: SHA1withECDSA.
    std::string GetAlgorithmName() const override;
    // The DSA signer's group order, or an uninitialised value when it has none.
    virtual TBigInteger GetOrder() const;
    // Signing needs a private key ("Signing Requires Private Key."),
    // verification a public key ("Verification Requires Public Key.").
    void Init(bool AForSigning, const TCipherParameters& AParameters) override;
    void Update(uint8_t AInput) override;
    void BlockUpdate(const TBytes& AInput, int32_t AInOff, int32_t ALength) override;
    TBytes GenerateSignature() override;
    // Any failure of decoding or checking the signature gives False.
    bool VerifySignature(const TBytes& ASignature) override;
    void Reset() override;

private:
    TBytes FinishDigest();

    std::shared_ptr<IDigest> FDigest;
    std::shared_ptr<IDsa> FDsa;
    std::shared_ptr<IDsaEncoding> FEncoding;
    bool FForSigning = false;
};
