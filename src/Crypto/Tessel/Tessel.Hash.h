#pragma once

// The machinery under every hash engine: the abstract engine THash, the block
// engine TBlockHash with its one-block buffer THashBuffer, and the finished
// value THashResult. Engines are used through std::shared_ptr<IHash>.

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

using TBytes = std::vector<uint8_t>;

class IHashResult {
public:
    virtual ~IHashResult() = default;
    virtual const TBytes& GetBytes() const = 0;
    virtual uint8_t GetUInt8() const = 0;
    virtual uint16_t GetUInt16() const = 0;
    virtual uint32_t GetUInt32() const = 0;
    virtual int32_t GetInt32() const = 0;
    virtual uint64_t GetUInt64() const = 0;
    virtual std::string ToString(bool AGroup = false) const = 0;
    virtual bool Equals(const std::shared_ptr<IHashResult>& AHashResult) const = 0;
    virtual int32_t GetHashCode() const = 0;
};

class IHash {
public:
    virtual ~IHash() = default;
    virtual int32_t GetBlockSize() const = 0;
    virtual int32_t GetHashSize() const = 0;
    virtual int32_t GetBufferSize() const = 0;
    virtual void SetBufferSize(int32_t AValue) = 0;
    virtual std::string GetName() const = 0;
    virtual void Initialize() = 0;
    // The text's UTF-8 bytes.
    virtual void TransformString(const std::string& AData) = 0;
    virtual void TransformBytes(const TBytes& AData) = 0;
    virtual void TransformBytes(const TBytes& AData, int32_t AIndex) = 0;
    virtual void TransformBytes(const TBytes& AData, int32_t AIndex, int32_t ALength) = 0;
    virtual void TransformUntyped(const void* AData, int64_t ALength) = 0;
    virtual void TransformStream(std::istream* AStream, int64_t ALength = -1) = 0;
    virtual void TransformFile(const std::string& AFileName, int64_t AFrom = 0,
                               int64_t ALength = -1) = 0;
    virtual std::shared_ptr<IHashResult> TransformFinal() = 0;
    virtual std::shared_ptr<IHashResult> ComputeString(const std::string& AData) = 0;
    virtual std::shared_ptr<IHashResult> ComputeBytes(const TBytes& AData) = 0;
    virtual std::shared_ptr<IHashResult> ComputeUntyped(const void* AData, int64_t ALength) = 0;
    virtual std::shared_ptr<IHashResult> ComputeStream(std::istream* AStream,
                                                       int64_t ALength = -1) = 0;
    virtual std::shared_ptr<IHashResult> ComputeFile(const std::string& AFileName,
                                                     int64_t AFrom = 0, int64_t ALength = -1) = 0;
    virtual std::shared_ptr<IHash> Clone() const = 0;

    // Direct feeding and finishing for the digest adapter: the same results as
    // TransformBytes and TransformFinal without the intermediate objects.
    virtual void TransformRaw(const uint8_t* AData, size_t ALength) = 0;
    virtual void TransformFinalInto(uint8_t* AOutput) = 0;
};

// Marker of engines that work block by block.
class IBlockHash {
public:
    virtual ~IBlockHash() = default;
};

class THashResult : public IHashResult {
public:
    explicit THashResult(TBytes AHash);
    explicit THashResult(int32_t AValue);
    explicit THashResult(uint8_t AValue);
    explicit THashResult(uint16_t AValue);
    explicit THashResult(uint32_t AValue);
    explicit THashResult(uint64_t AValue);

    const TBytes& GetBytes() const override;
    uint8_t GetUInt8() const override;
    uint16_t GetUInt16() const override;
    uint32_t GetUInt32() const override;
    int32_t GetInt32() const override;
    uint64_t GetUInt64() const override;
    std::string ToString(bool AGroup = false) const override;
    bool Equals(const std::shared_ptr<IHashResult>& AHashResult) const override;
    int32_t GetHashCode() const override;

private:
    uint64_t ReadBigEndian(size_t ASize) const;
    TBytes FHash;
};

class THash : public IHash {
public:
    THash(int32_t AHashSize, int32_t ABlockSize);

    int32_t GetBlockSize() const override;
    int32_t GetHashSize() const override;
    int32_t GetBufferSize() const override;
    void SetBufferSize(int32_t AValue) override;
    std::string GetName() const override = 0;

    void TransformString(const std::string& AData) override;
    void TransformBytes(const TBytes& AData) override;
    void TransformBytes(const TBytes& AData, int32_t AIndex) override;
    void TransformBytes(const TBytes& AData, int32_t AIndex, int32_t ALength) override;
    void TransformUntyped(const void* AData, int64_t ALength) override;
    void TransformStream(std::istream* AStream, int64_t ALength = -1) override;
    void TransformFile(const std::string& AFileName, int64_t AFrom = 0,
                       int64_t ALength = -1) override;
    std::shared_ptr<IHashResult> ComputeString(const std::string& AData) override;
    std::shared_ptr<IHashResult> ComputeBytes(const TBytes& AData) override;
    std::shared_ptr<IHashResult> ComputeUntyped(const void* AData, int64_t ALength) override;
    std::shared_ptr<IHashResult> ComputeStream(std::istream* AStream,
                                               int64_t ALength = -1) override;
    std::shared_ptr<IHashResult> ComputeFile(const std::string& AFileName, int64_t AFrom = 0,
                                             int64_t ALength = -1) override;
    // Raises ENotImplementedMirelException; engines override it.
    std::shared_ptr<IHash> Clone() const override;

protected:
    void SetBlockSize(int32_t AValue);
    void SetHashSize(int32_t AValue);

    int32_t FBufferSize;
    int32_t FBlockSize;
    int32_t FHashSize;
};

// One block of buffered input.
class THashBuffer {
public:
    explicit THashBuffer(int32_t ALength = 0);

    void Initialize();
    // Sets the position to 0 and hands out the data.
    const TBytes& GetBytes();
    // Zero-fills from the position, sets it to 0 and hands out the data.
    const TBytes& GetBytesZeroPadded();
    // Copies as much of the input as fits; returns whether the buffer is full.
    bool Feed(const uint8_t* AData, int32_t ADataLength, int32_t ALength);
    bool Feed(const uint8_t* AData, int32_t ADataLength, int32_t& AStartIndex, int32_t& ALength,
              uint64_t& AProcessedBytes);

    bool IsEmpty() const { return FPosition == 0; }
    bool IsFull() const { return FPosition == static_cast<int32_t>(FData.size()); }
    int32_t Position() const { return FPosition; }
    int32_t Length() const { return static_cast<int32_t>(FData.size()); }
    uint8_t* Data() { return FData.data(); }
    std::string ToString() const;

private:
    TBytes FData;
    int32_t FPosition = 0;
};

class TBlockHash : public THash, public IBlockHash {
public:
    // ABufferSize -1 means one block.
    TBlockHash(int32_t AHashSize, int32_t ABlockSize, int32_t ABufferSize = -1);

    void Initialize() override;
    using THash::TransformBytes;
    void TransformBytes(const TBytes& AData, int32_t AIndex, int32_t ALength) override;
    std::shared_ptr<IHashResult> TransformFinal() override;
    void TransformRaw(const uint8_t* AData, size_t ALength) override;
    void TransformFinalInto(uint8_t* AOutput) override;

protected:
    virtual void PadAndFinish() = 0;
    // Compresses one block that starts at AData + AIndex.
    virtual void ProcessBlock(const uint8_t* AData, int32_t ADataLength, int32_t AIndex) = 0;
    // Compresses ABlocks consecutive whole blocks; engines may do it faster.
    virtual void ProcessBlocks(const uint8_t* AData, size_t ABlocks);
    // The chaining state as digest bytes.
    virtual void ReadResultInto(uint8_t* AOutput) const = 0;
    TBytes ReadResult() const;

    // Feeds the standard Merkle-Damgard padding with a 64-bit big-endian bit count.
    void PadWithBitCount();
    void CopyBlockStateFrom(const TBlockHash& ASource);

    THashBuffer FBuffer;
    uint64_t FProcessedBytes = 0;
};
