/*
 * Converts DSA-type signature pairs (r, s) to and from bytes: a DER sequence of two INTEGERs, or
 * two fixed-width halves. Each value passes CheckValue against n on decoding and on encoding. The
 * DER decoder caps the length, parses, then encodes the pair again and requires identical bytes,
 * refusing any non-canonical form.
 */
#include "Crypto/Tessel/Tessel.SignatureEncodings.h"

#include <algorithm>

#include "Crypto/Tessel/Tessel.DerInteger.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.Messages.h"

using namespace TesselMessages;

namespace {

[[noreturn]] void RaiseOutOfRange() {
    throw EArgumentTesselException(TesselFormat(SValueOutOfRange, "x"));
}

[[noreturn]] void RaiseMalformed() {
    throw EArgumentTesselException(TesselFormat(SMalformedSignature, "encoding"));
}

}  // namespace

// ---- TStandardDsaEncoding -----------------------------------------------------------------------

TBigInteger TStandardDsaEncoding::CheckValue(const TBigInteger& AN, const TBigInteger& AX) {
    // When n is uninitialised only the sign is checked, so any non-negative value passes.
    if (AX.GetSignValue() < 0 || (AN.GetIsInitialized() && AX.CompareTo(AN) >= 0)) {
        RaiseOutOfRange();
    }
    return AX;
}

TBigInteger TStandardDsaEncoding::DecodeValue(const TBigInteger& AN,
                                              const std::shared_ptr<IAsn1Sequence>& ASequence,
                                              int32_t APos) {
    // The INTEGER keeps its sign, so a negative DER integer reaches CheckValue and is refused
    // there.
    return CheckValue(AN, TDerInteger::GetInstance(ASequence->GetItem(APos))->Value());
}

std::shared_ptr<IDerInteger> TStandardDsaEncoding::EncodeValue(const TBigInteger& AN,
                                                               const TBigInteger& AX) {
    return std::make_shared<TDerInteger>(CheckValue(AN, AX));
}

std::array<TBigInteger, 2> TStandardDsaEncoding::Decode(const TBigInteger& AN,
                                                        const TBytes& AEncoding) {
    // Signatures arrive from peers: input no signature over this group can be
    // long enough for never reaches the ASN.1 reader.
    const bool boundKnown = AN.GetIsInitialized() && AN.GetBitLength() <= 256;
    // The length cap applies only when n is known and at most 256 bits; otherwise any non-empty
    // input is parsed.
    if (AEncoding.empty() || (boundKnown && AEncoding.size() > size_t(KMaxDerSignatureLength))) {
        RaiseMalformed();
    }
    const auto sequence = TAsn1Sequence::GetInstance(TAsn1Object::FromByteArray(AEncoding));
    // A null result, or any count other than two such as a sequence with a third INTEGER, is
    // malformed.
    if (!sequence || sequence->Count() != 2) RaiseMalformed();
    std::array<TBigInteger, 2> result = {DecodeValue(AN, sequence, 0),
                                         DecodeValue(AN, sequence, 1)};
    // Re-encoding refuses any byte form that differs from canonical DER for the same pair, such as
    // a padded INTEGER 02 02 00 01 for 1 or bytes after the sequence.
    if (Encode(AN, result[0], result[1]) != AEncoding) RaiseMalformed();
    return result;
}

TBytes TStandardDsaEncoding::Encode(const TBigInteger& AN, const TBigInteger& AR,
                                    const TBigInteger& AS) {
    IAsn1Sequence::TElements elements = {EncodeValue(AN, AR), EncodeValue(AN, AS)};
    return std::make_shared<TDerSequence>(elements)->GetEncoded();
}

// ---- TPlainEncoding -----------------------------------------------------------------------------

TBigInteger TPlainEncoding::CheckValue(const TBigInteger& AN, const TBigInteger& AX) {
    // Unlike the DER check, this compares with n without first testing whether n is initialised.
    if (AX.GetSignValue() < 0 || AX.CompareTo(AN) >= 0) RaiseOutOfRange();
    return AX;
}

TBigInteger TPlainEncoding::DecodeValue(const TBigInteger& AN, const TBytes& ABuffer, int32_t AOff,
                                        int32_t ALen) {
    return CheckValue(AN, TBigInteger(1, ABuffer, AOff, ALen));
}

void TPlainEncoding::EncodeValue(const TBigInteger& AN, const TBigInteger& AX, TBytes& ABuffer,
                                 int32_t AOff, int32_t ALen) {
    const TBytes bytes = CheckValue(AN, AX).ToByteArrayUnsigned();
    const int32_t size = static_cast<int32_t>(bytes.size());
    // With a 31-byte value and ALen 32: from 0, count 31, pad 1, so one zero byte precedes the
    // value.
    const int32_t from = size > ALen ? size - ALen : 0;
    const int32_t count = size - from;
    const int32_t pad = ALen - count;
    std::fill(ABuffer.begin() + AOff, ABuffer.begin() + AOff + pad, uint8_t(0));
    std::copy(bytes.begin() + from, bytes.end(), ABuffer.begin() + AOff + pad);
}

std::array<TBigInteger, 2> TPlainEncoding::Decode(const TBigInteger& AN, const TBytes& AEncoding) {
    // Each half is n's byte length rounded up, e.g. 32 bytes for a 255-bit or 256-bit n, so the
    // whole encoding must be 64 bytes.
    const int32_t length = (AN.GetBitLength() + 7) / 8;
    if (AEncoding.size() != size_t(length) * 2) {
        throw EArgumentTesselException(TesselFormat(SEncodingIncorrectLength, "encoding"));
    }
    return {DecodeValue(AN, AEncoding, 0, length), DecodeValue(AN, AEncoding, length, length)};
}

TBytes TPlainEncoding::Encode(const TBigInteger& AN, const TBigInteger& AR, const TBigInteger& AS) {
    const int32_t length = (AN.GetBitLength() + 7) / 8;
    TBytes result(size_t(length) * 2);
    EncodeValue(AN, AR, result, 0, length);
    EncodeValue(AN, AS, result, length, length);
    return result;
}
