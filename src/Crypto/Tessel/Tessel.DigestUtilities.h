#pragma once

// The digest registry: algorithm names, aliases and object identifiers to
// ready IDigest objects. Only SHA-1, SHA-224, SHA-256 and the null digest have
// engines here; every other listed name resolves and then raises the
// "not recognised" error.

#include <cstdint>
#include <memory>
#include <string>

#include "Crypto/Tessel/Tessel.Asn1Objects.h"
#include "Crypto/Tessel/Tessel.Digest.h"

class TDigestUtilities {
public:
    enum class TDigestAlgorithm {
        BLAKE2B_160,
        BLAKE2B_256,
        BLAKE2B_384,
        BLAKE2B_512,
        BLAKE2S_128,
        BLAKE2S_160,
        BLAKE2S_224,
        BLAKE2S_256,
        GOST3411,
        GOST3411_2012_256,
        GOST3411_2012_512,
        KECCAK_224,
        KECCAK_256,
        KECCAK_288,
        KECCAK_384,
        KECCAK_512,
        MD2,
        MD4,
        MD5,
        NONE,
        RIPEMD128,
        RIPEMD160,
        RIPEMD256,
        RIPEMD320,
        SHA_1,
        SHA_224,
        SHA_256,
        SHA_384,
        SHA_512,
        SHA_512_224,
        SHA_512_256,
        SHA3_224,
        SHA3_256,
        SHA3_384,
        SHA3_512,
        SHAKE128,
        SHAKE256,
        TIGER,
        WHIRLPOOL
    };

    // A new digest over a fresh, initialised engine; unknown names raise
    // ESecurityUtilityTesselException.
    static std::shared_ptr<IDigest> GetDigest(const std::string& AAlgorithm);
    static std::shared_ptr<IDigest> GetDigest(const std::shared_ptr<IDerObjectIdentifier>& AId);
    // The canonical name stored for the identifier, or "".
    static std::string GetAlgorithmName(const std::shared_ptr<IDerObjectIdentifier>& AId);
    // The identifier of a name, or nullptr.
    static std::shared_ptr<IDerObjectIdentifier> GetObjectIdentifier(const std::string& AMechanism);

    static TBytes DoFinal(IDigest& ADigest);
    static TBytes DoFinal(IDigest& ADigest, const TBytes& AInput);
    static TBytes CalculateDigest(const std::string& AAlgorithm, const TBytes& AInput);
};

// The null digest: its result is the input collected since the last reset.
class TNullDigest : public IDigest {
public:
    std::string AlgorithmName() const override;
    std::shared_ptr<IHash> GetUnderlyingIHash() const override;
    int32_t GetDigestSize() const override;
    int32_t GetByteLength() const override;
    void Update(uint8_t AInput) override;
    void BlockUpdate(const TBytes& AInput, int32_t AInOff, int32_t ALength) override;
    int32_t DoFinal(TBytes& AOutput, int32_t AOutOff) override;
    void Reset() override;
    std::shared_ptr<IDigest> Clone() const override;
    void BlockUpdate(const uint8_t* AInput, size_t ALength) override;
    void DoFinal(uint8_t* AOutput) override;

private:
    TBytes FData;
};
