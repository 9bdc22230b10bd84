#pragma once

// The byte forms of a DSA-type signature (r, s) over a group of order n:
// TStandardDsaEncoding, DER SEQUENCE { INTEGER r, INTEGER s }, the one the
// program signs and verifies with; TPlainDsaEncoding and
// TPlainSchnorrEncoding, r || s in fixed-width unsigned big-endian halves.
//
// Decoding is strict: only the exact form that encoding (r, s) back would
// give is accepted, so a signature has one byte form only. The encodings keep
// no state; one instance serves one thread at a time.

#include <array>
#include <cstdint>
#include <memory>

#include "Crypto/Tessel/Tessel.BigInteger.h"
#include "Crypto/Tessel/Tessel.DerInteger.h"
#include "Crypto/Tessel/Tessel.DerSequence.h"

namespace TesselMessages {
inline constexpr const char* SValueOutOfRange = "Value out of range, \"%s\"";
inline constexpr const char* SMalformedSignature = "Malformed signature, \"%s\"";
inline constexpr const char* SEncodingIncorrectLength = "Encoding has incorrect length, \"%s\"";
}  // namespace TesselMessages

class IDsaEncoding {
public:
    virtual ~IDsaEncoding() = default;
    // r then s; a malformed form or a value outside 0 .. n - 1 raises
    // EArgumentTesselException (or the ASN.1 reader's error).
    virtual std::array<TBigInteger, 2> Decode(const TBigInteger& AN, const TBytes& AEncoding) = 0;
    virtual TBytes Encode(const TBigInteger& AN, const TBigInteger& AR, const TBigInteger& AS) = 0;
};

class ISchnorrEncoding : public virtual IDsaEncoding {};

class IStandardDsaEncoding : public virtual IDsaEncoding {
public:
    virtual TBigInteger CheckValue(const TBigInteger& AN, const TBigInteger& AX) = 0;
    virtual TBigInteger DecodeValue(const TBigInteger& AN,
                                    const std::shared_ptr<IAsn1Sequence>& ASequence,
                                    int32_t APos) = 0;
    virtual std::shared_ptr<IDerInteger> EncodeValue(const TBigInteger& AN,
                                                     const TBigInteger& AX) = 0;
};

class IPlainEncodingValues {
public:
    virtual ~IPlainEncodingValues() = default;
    virtual TBigInteger CheckValue(const TBigInteger& AN, const TBigInteger& AX) = 0;
    virtual TBigInteger DecodeValue(const TBigInteger& AN, const TBytes& ABuffer, int32_t AOff,
                                    int32_t ALen) = 0;
    virtual void EncodeValue(const TBigInteger& AN, const TBigInteger& AX, TBytes& ABuffer,
                             int32_t AOff, int32_t ALen) = 0;
};

class IPlainDsaEncoding : public virtual IDsaEncoding, public virtual IPlainEncodingValues {};
class IPlainSchnorrEncoding : public virtual ISchnorrEncoding,
                              public virtual IPlainEncodingValues {};

// DER. Decode refuses, before parsing, an input longer than any DER signature
// over a group of at most 256 bits can be (KMaxDerSignatureLength).
class TStandardDsaEncoding : public IStandardDsaEncoding {
public:
    // x < 0, or n initialised and x >= n: `Value out of range, "x"`.
    TBigInteger CheckValue(const TBigInteger& AN, const TBigInteger& AX) override;
    // The element at APos as an INTEGER (another type raises), its signed value checked.
    TBigInteger DecodeValue(const TBigInteger& AN, const std::shared_ptr<IAsn1Sequence>& ASequence,
                            int32_t APos) override;
    std::shared_ptr<IDerInteger> EncodeValue(const TBigInteger& AN, const TBigInteger& AX) override;
    // Exactly two INTEGER elements whose DER form is the input byte for byte;
    // otherwise `Malformed signature, "encoding"` (empty input too).
    std::array<TBigInteger, 2> Decode(const TBigInteger& AN, const TBytes& AEncoding) override;
    TBytes Encode(const TBigInteger& AN, const TBigInteger& AR, const TBigInteger& AS) override;
};

// r || s, each (bit length of n + 7) div 8 bytes: the work shared by the
// plain DSA and the plain Schnorr encodings.
class TPlainEncoding : public virtual IDsaEncoding, public virtual IPlainEncodingValues {
public:
    // x < 0 or x >= n: `Value out of range, "x"`.
    TBigInteger CheckValue(const TBigInteger& AN, const TBigInteger& AX) override;
    TBigInteger DecodeValue(const TBigInteger& AN, const TBytes& ABuffer, int32_t AOff,
                            int32_t ALen) override;
    // Right-aligned and zero-padded; a longer value keeps its last ALen bytes.
    void EncodeValue(const TBigInteger& AN, const TBigInteger& AX, TBytes& ABuffer, int32_t AOff,
                     int32_t ALen) override;
    // A length other than two halves: `Encoding has incorrect length, "encoding"`.
    std::array<TBigInteger, 2> Decode(const TBigInteger& AN, const TBytes& AEncoding) override;
    TBytes Encode(const TBigInteger& AN, const TBigInteger& AR, const TBigInteger& AS) override;
};

class TPlainDsaEncoding : public TPlainEncoding, public IPlainDsaEncoding {};
class TPlainSchnorrEncoding : public TPlainEncoding, public IPlainSchnorrEncoding {};
