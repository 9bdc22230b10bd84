/*
 * THash turns every kind of input (text, byte ranges, raw memory, streams and files) into
 * TransformRaw calls, and each Compute call runs Initialize, one transform and TransformFinal in
 * that order. TBlockHash sends bytes through a one-block THashBuffer, passes whole blocks to the
 * engine's ProcessBlock and counts every byte for the length padding. TransformFinal pads, reads
 * the digest and then reinitializes, so an engine can start the next message without a separate
 * Initialize call. THashResult holds the finished bytes and reads them back as big-endian
 * integers, hex text or a hash code.
 */
#include "Crypto/Tessel/Tessel.Hash.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.Messages.h"

using namespace TesselMessages;

namespace {

// Chunk size for stream reads, and the starting FBufferSize of every THash.
constexpr int32_t KDefaultBufferSize = 65536;

// The range [AIndex, AIndex + ALength) must lie inside an array of ASize bytes.
void CheckRange(size_t ASize, int64_t AIndex, int64_t ALength) {
    // Comparing the length with the room left after AIndex avoids the overflow that AIndex +
    // ALength could hit. Example: with size 10, index 8 and length 3, the check fails because 3 >
    // 2; index 10 with length 0 passes.
    if (AIndex < 0 || ALength < 0 || static_cast<uint64_t>(AIndex) > ASize ||
        static_cast<uint64_t>(ALength) > ASize - static_cast<uint64_t>(AIndex)) {
        throw EIndexOutOfRangeMirelException(SHashRangeOutOfArray);
    }
}

// Standard Base64 with '=' padding, used in this file only to build the hash code.
std::string Base64(const TBytes& AData) {
    static const char KAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((AData.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= AData.size(); i += 3) {
        const uint32_t v =
            (uint32_t(AData[i]) << 16) | (uint32_t(AData[i + 1]) << 8) | AData[i + 2];
        out += KAlphabet[(v >> 18) & 63];
        out += KAlphabet[(v >> 12) & 63];
        out += KAlphabet[(v >> 6) & 63];
        out += KAlphabet[v & 63];
    }
    // One leftover byte gives two characters plus "==", and two leftover bytes give three plus
    // "=". For example, {0x4D} encodes as "TQ==".
    const size_t rest = AData.size() - i;
    if (rest > 0) {
        uint32_t v = uint32_t(AData[i]) << 16;
        if (rest == 2) v |= uint32_t(AData[i + 1]) << 8;
        out += KAlphabet[(v >> 18) & 63];
        out += KAlphabet[(v >> 12) & 63];
        out += rest == 2 ? KAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The lowest byte goes last, and only the low ASize bytes of AValue are kept; for example, 0x0102
// with size 2 gives {0x01, 0x02}.
TBytes BigEndianBytes(uint64_t AValue, size_t ASize) {
    TBytes result(ASize);
    for (size_t i = 0; i < ASize; ++i) result[ASize - 1 - i] = uint8_t(AValue >> (8 * i));
    return result;
}

}  // namespace

// ---- THashResult ------------------------------------------------------------------------------

THashResult::THashResult(TBytes AHash) : FHash(std::move(AHash)) {}
// The cast keeps the bit pattern, so -1 is stored as FF FF FF FF.
THashResult::THashResult(int32_t AValue) : FHash(BigEndianBytes(uint32_t(AValue), 4)) {}
THashResult::THashResult(uint8_t AValue) : FHash(BigEndianBytes(AValue, 1)) {}
THashResult::THashResult(uint16_t AValue) : FHash(BigEndianBytes(AValue, 2)) {}
THashResult::THashResult(uint32_t AValue) : FHash(BigEndianBytes(AValue, 4)) {}
THashResult::THashResult(uint64_t AValue) : FHash(BigEndianBytes(AValue, 8)) {}

const TBytes& THashResult::GetBytes() const { return FHash; }

uint64_t THashResult::ReadBigEndian(size_t ASize) const {
    // The stored length must equal the requested width exactly. A 4-byte result read through
    // GetUInt64 raises an exception instead of widening.
    if (FHash.size() != ASize) {
        throw EInvalidOperationMirelException(
            TesselFormat(SHashResultSizeMismatch, int(FHash.size()), int(ASize)));
    }
    uint64_t v = 0;
    for (uint8_t b : FHash) v = (v << 8) | b;
    return v;
}

uint8_t THashResult::GetUInt8() const { return uint8_t(ReadBigEndian(1)); }
uint16_t THashResult::GetUInt16() const { return uint16_t(ReadBigEndian(2)); }
uint32_t THashResult::GetUInt32() const { return uint32_t(ReadBigEndian(4)); }
// Reads the same four bytes as GetUInt32 and reinterprets them as signed.
int32_t THashResult::GetInt32() const { return int32_t(uint32_t(ReadBigEndian(4))); }
uint64_t THashResult::GetUInt64() const { return ReadBigEndian(8); }

// Uppercase hex, two digits per byte. With AGroup, {0xAB, 0x01} gives "AB-01"; without it, "AB01".
std::string THashResult::ToString(bool AGroup) const {
    static const char KHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < FHash.size(); ++i) {
        if (AGroup && i > 0) out += '-';
        out += KHex[FHash[i] >> 4];
        out += KHex[FHash[i] & 15];
    }
    return out;
}

bool THashResult::Equals(const std::shared_ptr<IHashResult>& AHashResult) const {
    if (!AHashResult) return false;
    const TBytes& other = AHashResult->GetBytes();
    // Differences are ORed together with no early exit, so the loop always covers the whole shared
    // length. Unequal sizes already make diff nonzero before the loop starts.
    uint32_t diff = uint32_t(FHash.size() ^ other.size());
    const size_t n = std::min(FHash.size(), other.size());
    for (size_t i = 0; i < n; ++i) diff |= uint32_t(FHash[i] ^ other[i]);
    return diff == 0;
}

int32_t THashResult::GetHashCode() const {
    // Hashes the Base64 text. Each character, with a-z folded to upper case, is XORed in after a
    // 5-bit left rotation of the running value.
    std::string text = Base64(FHash);
    uint32_t h = 0;
    for (char c : text) {
        if (c == '\n') continue;
        const uint32_t upper = uint32_t(uint8_t((c >= 'a' && c <= 'z') ? c - 32 : c));
        h = ((h << 5) | (h >> 27)) ^ upper;
    }
    return int32_t(h);
}

// ---- THash ------------------------------------------------------------------------------------

THash::THash(int32_t AHashSize, int32_t ABlockSize)
    : FBufferSize(KDefaultBufferSize), FBlockSize(ABlockSize), FHashSize(AHashSize) {}

int32_t THash::GetBlockSize() const { return FBlockSize; }
int32_t THash::GetHashSize() const { return FHashSize; }
int32_t THash::GetBufferSize() const { return FBufferSize; }
void THash::SetBlockSize(int32_t AValue) { FBlockSize = AValue; }
void THash::SetHashSize(int32_t AValue) { FHashSize = AValue; }

void THash::SetBufferSize(int32_t AValue) {
    // A size of zero or less is refused, so TransformStream never reads chunks of zero bytes or
    // fewer.
    if (AValue <= 0) throw EArgumentMirelException(SBufferSizeNotPositive);
    FBufferSize = AValue;
}

void THash::TransformString(const std::string& AData) {
    // The string's bytes go in as stored, with no conversion and no terminator.
    TransformRaw(reinterpret_cast<const uint8_t*>(AData.data()), AData.size());
}

void THash::TransformBytes(const TBytes& AData) {
    TransformBytes(AData, 0, static_cast<int32_t>(AData.size()));
}

void THash::TransformBytes(const TBytes& AData, int32_t AIndex) {
    // The length is whatever remains after AIndex. An index past the end makes it negative, and
    // CheckRange then refuses it.
    TransformBytes(AData, AIndex, static_cast<int32_t>(AData.size()) - AIndex);
}

void THash::TransformBytes(const TBytes& AData, int32_t AIndex, int32_t ALength) {
    CheckRange(AData.size(), AIndex, ALength);
    TransformRaw(AData.data() + AIndex, static_cast<size_t>(ALength));
}

void THash::TransformUntyped(const void* AData, int64_t ALength) {
    // A null pointer or a length of zero or less does nothing, whereas the byte-array overloads
    // raise an exception.
    if (AData == nullptr || ALength <= 0) return;
    TransformRaw(static_cast<const uint8_t*>(AData), static_cast<size_t>(ALength));
}

void THash::TransformStream(std::istream* AStream, int64_t ALength) {
    if (AStream == nullptr) throw EArgumentNilMirelException(SStreamNil);
    // The size is found by seeking to the end and back. If tellg fails it reports -1, and the
    // check below raises.
    const std::istream::pos_type start = AStream->tellg();
    AStream->seekg(0, std::ios::end);
    const int64_t size = static_cast<int64_t>(AStream->tellg());
    AStream->seekg(start);
    const int64_t position = static_cast<int64_t>(start);
    if (start < 0 || size < 0) throw EIndexOutOfRangeMirelException(SStreamReadBeyondEnd);
    // When a length is given, the whole span from the current position must exist; -1 means up to
    // the end. Example: at position 90 in a 100-byte stream, a length of 20 raises.
    if (ALength > -1 && position + ALength > size) {
        throw EIndexOutOfRangeMirelException(SStreamReadBeyondEnd);
    }
    // Already at or past the end, so there is nothing to hash.
    if (position >= size) return;
    // A stream whose total size is below FBufferSize is read in 65536-byte chunks; a larger one is
    // read in FBufferSize chunks.
    const int64_t chunk = size < FBufferSize ? 65536 : FBufferSize;
    std::vector<char> data(static_cast<size_t>(chunk));
    int64_t total = 0;
    // Reads until ALength bytes are taken, or, for -1, until a short read marks the end. A length
    // of 0, or below -1, reads nothing.
    while (ALength == -1 || total < ALength) {
        int64_t want = chunk;
        if (ALength != -1) want = std::min<int64_t>(chunk, ALength - total);
        AStream->read(data.data(), want);
        const int64_t got = AStream->gcount();
        if (got > 0) TransformRaw(reinterpret_cast<const uint8_t*>(data.data()), size_t(got));
        total += got;
        if (got < want) break;
    }
    // Clears the end-of-file and fail flags left by the last short read, so the caller can keep
    // using the stream.
    AStream->clear();
}

void THash::TransformFile(const std::string& AFileName, int64_t AFrom, int64_t ALength) {
    struct stat info;
    // Only an existing regular file passes; directories and missing paths raise the same not-found
    // error.
    if (::stat(AFileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw EArgumentMirelException(TesselFormat(SFileNotFound, AFileName.c_str()));
    }
    std::ifstream file(AFileName, std::ios::binary);
    if (!file) throw EArgumentMirelException(TesselFormat(SFileNotFound, AFileName.c_str()));
    // TransformStream starts from AFrom, and ALength is counted from that offset.
    file.seekg(AFrom);
    TransformStream(&file, ALength);
}

std::shared_ptr<IHashResult> THash::ComputeString(const std::string& AData) {
    // Calling Initialize first drops any partial input left over from earlier Transform calls.
    Initialize();
    TransformString(AData);
    return TransformFinal();
}

std::shared_ptr<IHashResult> THash::ComputeBytes(const TBytes& AData) {
    Initialize();
    TransformBytes(AData);
    return TransformFinal();
}

std::shared_ptr<IHashResult> THash::ComputeUntyped(const void* AData, int64_t ALength) {
    Initialize();
    TransformUntyped(AData, ALength);
    return TransformFinal();
}

std::shared_ptr<IHashResult> THash::ComputeStream(std::istream* AStream, int64_t ALength) {
    Initialize();
    TransformStream(AStream, ALength);
    return TransformFinal();
}

std::shared_ptr<IHashResult> THash::ComputeFile(const std::string& AFileName, int64_t AFrom,
                                                int64_t ALength) {
    Initialize();
    TransformFile(AFileName, AFrom, ALength);
    return TransformFinal();
}

std::shared_ptr<IHash> THash::Clone() const {
    throw ENotImplementedMirelException(TesselFormat(SCloneNotImplemented, GetName().c_str()));
}

// ---- THashBuffer ------------------------------------------------------------------------------

THashBuffer::THashBuffer(int32_t ALength) : FData(static_cast<size_t>(std::max(ALength, 0))) {}

void THashBuffer::Initialize() {
    FPosition = 0;
    std::fill(FData.begin(), FData.end(), uint8_t(0));
}

const TBytes& THashBuffer::GetBytes() {
    // Marks the block as consumed without clearing it; the old bytes stay until they are
    // overwritten.
    FPosition = 0;
    return FData;
}

const TBytes& THashBuffer::GetBytesZeroPadded() {
    std::fill(FData.begin() + FPosition, FData.end(), uint8_t(0));
    FPosition = 0;
    return FData;
}

bool THashBuffer::Feed(const uint8_t* AData, int32_t ADataLength, int32_t ALength) {
    // Only zero is tested here. The copy count comes from ALength and the free room, so
    // ADataLength must be at least ALength.
    if (ADataLength == 0 || ALength == 0) return IsFull();
    // Example: with length 64 and position 50, an ALength of 30 copies 14 bytes and leaves the
    // buffer full.
    const int32_t count = std::min(ALength, Length() - FPosition);
    std::memcpy(FData.data() + FPosition, AData, static_cast<size_t>(count));
    FPosition += count;
    return IsFull();
}

bool THashBuffer::Feed(const uint8_t* AData, int32_t ADataLength, int32_t& AStartIndex,
                       int32_t& ALength, uint64_t& AProcessedBytes) {
    if (ADataLength == 0 || ALength == 0) return IsFull();
    const int32_t count = std::min(ALength, Length() - FPosition);
    // Reads from AData + AStartIndex and advances the caller's index, remaining length and byte
    // count by the amount copied, so a loop can call it until ALength reaches 0.
    std::memcpy(FData.data() + FPosition, AData + AStartIndex, static_cast<size_t>(count));
    FPosition += count;
    AStartIndex += count;
    ALength -= count;
    AProcessedBytes += static_cast<uint64_t>(count);
    return IsFull();
}

std::string THashBuffer::ToString() const {
    return TesselFormat(SHashBufferToString, Length(), FPosition, IsEmpty() ? "True" : "False");
}

// ---- TBlockHash -------------------------------------------------------------------------------

TBlockHash::TBlockHash(int32_t AHashSize, int32_t ABlockSize, int32_t ABufferSize)
    : THash(AHashSize, ABlockSize), FBuffer(ABufferSize == -1 ? ABlockSize : ABufferSize) {}

// Resets both the partial block and the byte count that PadWithBitCount encodes.
void TBlockHash::Initialize() {
    FBuffer.Initialize();
    FProcessedBytes = 0;
}

void TBlockHash::TransformBytes(const TBytes& AData, int32_t AIndex, int32_t ALength) {
    CheckRange(AData.size(), AIndex, ALength);
    TransformRaw(AData.data() + AIndex, static_cast<size_t>(ALength));
}

void TBlockHash::TransformRaw(const uint8_t* AData, size_t ALength) {
    if (ALength == 0) return;
    const size_t capacity = static_cast<size_t>(FBuffer.Length());
    // A partial block is topped up first so that blocks are compressed in input order.
    if (!FBuffer.IsEmpty()) {
        const size_t count = std::min(ALength, capacity - static_cast<size_t>(FBuffer.Position()));
        FBuffer.Feed(AData, static_cast<int32_t>(count), static_cast<int32_t>(count));
        AData += count;
        ALength -= count;
        FProcessedBytes += count;
        if (FBuffer.IsFull()) {
            // The full buffer is compressed, and GetBytes resets its position for the next block.
            ProcessBlocks(FBuffer.Data(), 1);
            FBuffer.GetBytes();
        }
    }
    // Whole blocks are processed straight from the caller's memory without copying. Example: with
    // 64-byte blocks, 10 bytes buffered and 150 bytes in, 54 bytes complete the buffer, 64 go
    // direct and 32 are buffered; FProcessedBytes grows by 150.
    if (ALength >= capacity) {
        const size_t blocks = ALength / capacity;
        FProcessedBytes += blocks * capacity;
        ProcessBlocks(AData, blocks);
        AData += blocks * capacity;
        ALength -= blocks * capacity;
    }
    if (ALength > 0) {
        // The buffer is always empty at this point, and the tail is shorter than one block, so it
        // fits.
        FBuffer.Feed(AData, static_cast<int32_t>(ALength), static_cast<int32_t>(ALength));
        FProcessedBytes += ALength;
    }
}

void TBlockHash::ProcessBlocks(const uint8_t* AData, size_t ABlocks) {
    const int32_t capacity = FBuffer.Length();
    // One ProcessBlock call per buffer-length slice, each passed with index 0 into its own slice.
    for (size_t i = 0; i < ABlocks; ++i) ProcessBlock(AData + i * size_t(capacity), capacity, 0);
}

TBytes TBlockHash::ReadResult() const {
    TBytes result(static_cast<size_t>(FHashSize));
    ReadResultInto(result.data());
    return result;
}

std::shared_ptr<IHashResult> TBlockHash::TransformFinal() {
    // Padding goes through TransformRaw, so it may compress one or two more blocks before the
    // state is read.
    PadAndFinish();
    TBytes result = ReadResult();
    // Reinitializes after reading the digest, so the engine is ready for a new message.
    Initialize();
    return std::make_shared<THashResult>(std::move(result));
}

void TBlockHash::TransformFinalInto(uint8_t* AOutput) {
    PadAndFinish();
    // AOutput must have room for everything ReadResultInto writes. The state is then reset, as in
    // TransformFinal.
    ReadResultInto(AOutput);
    Initialize();
}

void TBlockHash::PadWithBitCount() {
    // The count is taken before the padding is fed, because TransformRaw adds the padding bytes to
    // FProcessedBytes.
    const uint64_t bits = FProcessedBytes * 8;
    const int32_t buffered = FBuffer.Position();
    // With 64-byte blocks, this puts the message plus 0x80, the zeros and the 8-byte count exactly
    // on a block boundary. Example: 55 bytes buffered gives 1 + 8 padding bytes and one block; 60
    // buffered gives 60 + 8, so 128 bytes in two blocks.
    const int32_t padLength = buffered < 56 ? 56 - buffered : 120 - buffered;
    uint8_t pad[128] = {0};
    pad[0] = 0x80;
    // The bit count is written big-endian, highest byte first.
    for (int i = 0; i < 8; ++i) pad[padLength + i] = uint8_t(bits >> (56 - 8 * i));
    TransformRaw(pad, static_cast<size_t>(padLength + 8));
}

void TBlockHash::CopyBlockStateFrom(const TBlockHash& ASource) {
    // Copies the buffered block, the byte count and the buffer size; the engine's chaining state
    // is not part of this copy.
    FBuffer = ASource.FBuffer;
    FProcessedBytes = ASource.FProcessedBytes;
    FBufferSize = ASource.FBufferSize;
}
