#pragma once

// The ASN.1 reader (BER forms as stated, definite lengths checked against the
// input) and the DER writer.

#include <cstdint>
#include <memory>
#include <vector>

#include "Crypto/Tessel/Tessel.Asn1Objects.h"

class TDerOutputStream {
public:
    TDerOutputStream() = default;
    virtual ~TDerOutputStream() = default;

    void WriteByte(uint8_t AValue) { FData.push_back(AValue); }
    void Write(const uint8_t* AData, size_t ALength);
    // The DER length: short form below 128, else the fewest big-endian bytes.
    void WriteLength(int64_t ALength);
    void WriteEncoded(int32_t ATag, const TBytes& AContents);
    void WriteEncoded(int32_t ATag, uint8_t AFirst, const TBytes& AContents);
    void WriteEncoded(int32_t ATag, const TBytes& AContents, int32_t AOffset, int32_t ALength);
    void WriteEncoded(int32_t AFlags, int32_t ATagNo, const TBytes& AContents);
    void WriteTag(int32_t AFlags, int32_t ATagNo);
    // A null object writes the NULL encoding 05 00.
    void WriteObject(const std::shared_ptr<IAsn1Encodable>& AObject);
    void WriteObject(const IAsn1Object& AObject);

    const TBytes& GetBytes() const { return FData; }
    TBytes TakeBytes() { return std::move(FData); }

private:
    TBytes FData;
};

class TAsn1OutputStream : public TDerOutputStream {};
class TBerOutputStream : public TDerOutputStream {};

class TAsn1InputStream {
public:
    // Constructed objects nest at most this deep.
    static constexpr int32_t MaxDepth = 32;
    // No input of the program comes near this size; longer input is refused.
    static constexpr int32_t MaxInputLength = 65536;

    // Reads from the array; the limit is its length.
    explicit TAsn1InputStream(const TBytes& AData);
    TAsn1InputStream(const TBytes& AData, int32_t ALimit);

    // The next object; nullptr at the end of the input.
    std::shared_ptr<IAsn1Object> ReadObject();
    // Bytes consumed so far.
    size_t Position() const { return FPosition; }
    bool AtEnd() const { return FPosition >= FLength; }

private:
    // What reading past the end of a stream raises, if anything: the
    // truncation error of the object cut off by the end of the input (its
    // length and the bytes missing), or the end-of-input error of an
    // indefinite-length object. Streams that end where their object ends
    // yield end of input instead.
    struct TCutOff {
        int32_t Length = -1;  // -1: no definite-length object cut off
        int32_t Missing = 0;
        bool InsideIndefinite = false;
        bool Active() const { return Length >= 0 || InsideIndefinite; }
    };
    [[noreturn]] static void RaiseCutOff(const TCutOff& ACutOff);

    TAsn1InputStream(const uint8_t* AData, size_t ALength, int32_t ALimit, int32_t ADepth,
                     bool AIndefinite, TCutOff ACutOff);

    int ReadByte();
    int32_t ReadTagNumber(int ATag);
    int32_t ReadLength();
    IAsn1EncodableVector::TElements ReadElements(const uint8_t* AData, size_t ALength,
                                                 int32_t ALimit, bool AIndefinite, TCutOff ACutOff,
                                                 size_t& AConsumed);
    // An object whose contents run past the end of the input: raises the
    // truncation error, after reading the elements of a constructed object
    // that are there (their errors come first).
    [[noreturn]] void ReadCutOff(int ATag, int32_t ATagNo, int32_t ALength);
    std::shared_ptr<IAsn1Object> BuildIndefinite(int ATag, int32_t ATagNo);
    std::shared_ptr<IAsn1Object> BuildDefinite(int ATag, int32_t ATagNo, const uint8_t* AContents,
                                               size_t ALength);

    const uint8_t* FData;
    size_t FLength;
    size_t FPosition = 0;
    int32_t FLimit;
    int32_t FDepth;
    bool FIndefinite;  // reading the elements of an indefinite-length object
    bool FEnded = false;
    TCutOff FCutOff;
};
