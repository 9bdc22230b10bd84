#pragma once

// The digest adapter: any IHash presented as an IDigest, the form in which the
// signer and the random generator use hash engines.

#include <cstdint>
#include <memory>
#include <string>

#include "Crypto/Tessel/Tessel.Hash.h"

class IDigest {
public:
    virtual ~IDigest() = default;
    virtual std::string AlgorithmName() const = 0;
    virtual std::shared_ptr<IHash> GetUnderlyingIHash() const = 0;
    virtual int32_t GetDigestSize() const = 0;
    virtual int32_t GetByteLength() const = 0;
    virtual void Update(uint8_t AInput) = 0;
    virtual void BlockUpdate(const TBytes& AInput, int32_t AInOff, int32_t ALength) = 0;
    // Writes the digest at AOutOff and resets; returns the number of bytes written.
    virtual int32_t DoFinal(TBytes& AOutput, int32_t AOutOff) = 0;
    virtual void Reset() = 0;
    virtual std::shared_ptr<IDigest> Clone() const = 0;

    // Feeding and finishing over raw memory (ALength bytes at AInput; AOutput
    // has room for GetDigestSize bytes), for callers that hold no TBytes.
    virtual void BlockUpdate(const uint8_t* AInput, size_t ALength) = 0;
    virtual void DoFinal(uint8_t* AOutput) = 0;
};

class TDigest : public IDigest {
public:
    explicit TDigest(std::shared_ptr<IHash> AHash, bool ADoInitialize = true);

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

    // Finishes the message and returns its digest; the engine starts again.
    TBytes DoFinal();

private:
    std::shared_ptr<IHash> FHash;
};
