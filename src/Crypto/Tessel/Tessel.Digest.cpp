/*
 * Wraps an IHash as an IDigest, passing feeding, finishing, resetting and the sizes through to the
 * engine it holds.
 */
#include "Crypto/Tessel/Tessel.Digest.h"

#include <cstring>

#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.Messages.h"

using namespace TesselMessages;

TDigest::TDigest(std::shared_ptr<IHash> AHash, bool ADoInitialize) : FHash(std::move(AHash)) {
    if (!FHash) throw EArgumentNilTesselException(SElementNil);
    if (ADoInitialize) FHash->Initialize();
}

std::string TDigest::AlgorithmName() const {
    const std::string name = FHash->GetName();
    // Returns the engine's name without its first character; an empty name is returned as it is.
    return name.empty() ? name : name.substr(1);
}

std::shared_ptr<IHash> TDigest::GetUnderlyingIHash() const { return FHash; }
int32_t TDigest::GetDigestSize() const { return FHash->GetHashSize(); }
int32_t TDigest::GetByteLength() const { return FHash->GetBlockSize(); }

void TDigest::Update(uint8_t AInput) { FHash->TransformUntyped(&AInput, 1); }

void TDigest::BlockUpdate(const TBytes& AInput, int32_t AInOff, int32_t ALength) {
    FHash->TransformBytes(AInput, AInOff, ALength);
}

void TDigest::BlockUpdate(const uint8_t* AInput, size_t ALength) {
    FHash->TransformRaw(AInput, ALength);
}

int32_t TDigest::DoFinal(TBytes& AOutput, int32_t AOutOff) {
    const int64_t size = FHash->GetHashSize();
    // Checks in 64 bits that AOutOff lies inside AOutput and that the digest fits after it; e.g. a
    // 32-byte buffer at offset 8 leaves 24 bytes, too few for a 32-byte digest, so it raises.
    if (AOutOff < 0 || AOutOff > static_cast<int64_t>(AOutput.size()) ||
        static_cast<int64_t>(AOutput.size()) - AOutOff < size) {
        throw EDataLengthTesselException(SOutputBufferTooShort);
    }
    FHash->TransformFinalInto(AOutput.data() + AOutOff);
    return static_cast<int32_t>(size);
}

void TDigest::DoFinal(uint8_t* AOutput) { FHash->TransformFinalInto(AOutput); }

TBytes TDigest::DoFinal() { return FHash->TransformFinal()->GetBytes(); }

void TDigest::Reset() { FHash->Initialize(); }

std::shared_ptr<IDigest> TDigest::Clone() const {
    // Passes false so that the clone is not initialized again after FHash->Clone().
    return std::make_shared<TDigest>(FHash->Clone(), false);
}
