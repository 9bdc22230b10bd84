#include "Crypto/Tessel/Tessel.Asn1Streams.h"

#include "Crypto/Tessel/Tessel.DerInteger.h"
#include "Crypto/Tessel/Tessel.DerSequence.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.Messages.h"

using namespace TesselMessages;

namespace {

constexpr int KEndOfInput = -1;
constexpr int32_t KIndefiniteLength = -1;

// OCTET STRING from its parts: the contents of the parts concatenated.
std::shared_ptr<IAsn1Object> OctetStringFromParts(const IAsn1EncodableVector::TElements& AParts) {
    TBytes contents;
    for (const auto& part : AParts) {
        auto octets = std::dynamic_pointer_cast<TDerRawObject>(part);
        if (!octets || octets->TagFlags() != 0 || octets->TagNo() != 4) {
            throw EInvalidCastTesselException(SUnrecognisedObjectInByteArray);
        }
        contents.insert(contents.end(), octets->Contents().begin(), octets->Contents().end());
    }
    return std::make_shared<TDerRawObject>(0, 4, std::move(contents));
}

}  // namespace

// ---- TDerOutputStream -------------------------------------------------------------------------

void TDerOutputStream::Write(const uint8_t* AData, size_t ALength) {
    FData.insert(FData.end(), AData, AData + ALength);
}

void TDerOutputStream::WriteLength(int64_t ALength) {
    if (ALength < 128) {
        WriteByte(uint8_t(ALength));
        return;
    }
    int size = 1;
    for (int64_t v = ALength >> 8; v != 0; v >>= 8) ++size;
    WriteByte(uint8_t(0x80 | size));
    for (int i = (size - 1) * 8; i >= 0; i -= 8) WriteByte(uint8_t(ALength >> i));
}

void TDerOutputStream::WriteEncoded(int32_t ATag, const TBytes& AContents) {
    WriteByte(uint8_t(ATag));
    WriteLength(int64_t(AContents.size()));
    Write(AContents.data(), AContents.size());
}

void TDerOutputStream::WriteEncoded(int32_t ATag, uint8_t AFirst, const TBytes& AContents) {
    WriteByte(uint8_t(ATag));
    WriteLength(int64_t(AContents.size()) + 1);
    WriteByte(AFirst);
    Write(AContents.data(), AContents.size());
}

void TDerOutputStream::WriteEncoded(int32_t ATag, const TBytes& AContents, int32_t AOffset,
                                    int32_t ALength) {
    if (AOffset < 0 || ALength < 0 || size_t(AOffset) + size_t(ALength) > AContents.size()) {
        throw EArgumentTesselException(SByteArrayTooSmall);
    }
    WriteByte(uint8_t(ATag));
    WriteLength(ALength);
    Write(AContents.data() + AOffset, size_t(ALength));
}

void TDerOutputStream::WriteTag(int32_t AFlags, int32_t ATagNo) {
    if (ATagNo < 31) {
        WriteByte(uint8_t(AFlags | ATagNo));
        return;
    }
    WriteByte(uint8_t(AFlags | 0x1F));
    uint8_t groups[5];
    int count = 0;
    uint32_t v = uint32_t(ATagNo);
    do {
        groups[count++] = uint8_t(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    for (int i = count - 1; i >= 0; --i) WriteByte(uint8_t(groups[i] | (i > 0 ? 0x80 : 0)));
}

void TDerOutputStream::WriteEncoded(int32_t AFlags, int32_t ATagNo, const TBytes& AContents) {
    WriteTag(AFlags, ATagNo);
    WriteLength(int64_t(AContents.size()));
    Write(AContents.data(), AContents.size());
}

void TDerOutputStream::WriteObject(const std::shared_ptr<IAsn1Encodable>& AObject) {
    if (!AObject) {
        WriteByte(0x05);
        WriteByte(0x00);
        return;
    }
    AObject->ToAsn1Object()->Encode(*this);
}

void TDerOutputStream::WriteObject(const IAsn1Object& AObject) { AObject.Encode(*this); }

// ---- TAsn1InputStream -------------------------------------------------------------------------

TAsn1InputStream::TAsn1InputStream(const TBytes& AData)
    : TAsn1InputStream(AData, int32_t(std::min<size_t>(AData.size(), INT32_MAX))) {}

TAsn1InputStream::TAsn1InputStream(const TBytes& AData, int32_t ALimit)
    : TAsn1InputStream(AData.data(), AData.size(), ALimit, 0, false, TCutOff()) {
    if (AData.size() > size_t(MaxInputLength)) throw EIOTesselException(SInputTooLarge);
}

TAsn1InputStream::TAsn1InputStream(const uint8_t* AData, size_t ALength, int32_t ALimit,
                                   int32_t ADepth, bool AIndefinite, TCutOff ACutOff)
    : FData(AData),
      FLength(ALength),
      FLimit(ALimit),
      FDepth(ADepth),
      FIndefinite(AIndefinite),
      FCutOff(ACutOff) {}

void TAsn1InputStream::RaiseCutOff(const TCutOff& ACutOff) {
    if (ACutOff.Length >= 0) {
        throw EEndOfStreamTesselException(
            TesselFormat(SObjectTruncated, ACutOff.Length, ACutOff.Missing));
    }
    throw EEndOfStreamTesselException(SEofIndefiniteStream);
}

int TAsn1InputStream::ReadByte() {
    if (FPosition >= FLength) {
        if (FCutOff.Active()) RaiseCutOff(FCutOff);
        return KEndOfInput;
    }
    return FData[FPosition++];
}

int32_t TAsn1InputStream::ReadTagNumber(int ATag) {
    int32_t tagNo = ATag & 0x1F;
    if (tagNo != 0x1F) return tagNo;
    int b = ReadByte();
    if (b == KEndOfInput) throw EEndOfStreamTesselException(SEofInsideTag);
    if ((b & 0x7F) == 0) throw EIOTesselException(SInvalidHighTag);
    tagNo = 0;
    while (true) {
        if (tagNo > (INT32_MAX >> 7)) throw EIOTesselException(SInvalidHighTag);
        tagNo = (tagNo << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) break;
        b = ReadByte();
        if (b == KEndOfInput) throw EEndOfStreamTesselException(SEofInsideTag);
    }
    return tagNo;
}

int32_t TAsn1InputStream::ReadLength() {
    const int first = ReadByte();
    if (first == KEndOfInput) throw EEndOfStreamTesselException(SEofLengthExpected);
    if (first == 0x80) return KIndefiniteLength;
    if (first < 0x80) return first;
    const int size = first & 0x7F;
    if (size > 4) throw EIOTesselException(TesselFormat(SDerLengthTooLong, size));
    uint32_t length = 0;
    for (int i = 0; i < size; ++i) {
        const int b = ReadByte();
        if (b == KEndOfInput) throw EEndOfStreamTesselException(SEofReadingLength);
        length = (length << 8) | uint32_t(b);
    }
    if (int32_t(length) < 0) throw EIOTesselException(SNegativeLengthFound);
    if (int32_t(length) >= FLimit) throw EIOTesselException(SOutOfBoundsLength);
    return int32_t(length);
}

IAsn1EncodableVector::TElements TAsn1InputStream::ReadElements(const uint8_t* AData, size_t ALength,
                                                               int32_t ALimit, bool AIndefinite,
                                                               TCutOff ACutOff, size_t& AConsumed) {
    if (FDepth + 1 > MaxDepth) throw EIOTesselException(SNestingTooDeep);
    TAsn1InputStream inner(AData, ALength, ALimit, FDepth + 1, AIndefinite, ACutOff);
    TAsn1EncodableVector vector;
    while (auto element = inner.ReadObject()) vector.Add(element);
    AConsumed = inner.FPosition;
    return vector.TakeElements();
}

std::shared_ptr<IAsn1Object> TAsn1InputStream::ReadObject() {
    if (FEnded) return nullptr;
    const int tag = ReadByte();
    if (tag == KEndOfInput) {
        // The elements of an indefinite-length object end only at 00 00.
        if (FIndefinite) throw EEndOfStreamTesselException(SEofIndefiniteStream);
        return nullptr;
    }
    if (tag == 0) {
        if (!FIndefinite) throw EIOTesselException(SUnexpectedEndOfContents);
        // The second byte of the marker may be the look-ahead byte kept
        // beyond FLength.
        if (FPosition > FLength) RaiseCutOff(FCutOff);
        if (FData[FPosition++] != 0) throw EIOTesselException(SMalformedEndOfContents);
        FEnded = true;
        return nullptr;
    }
    const int32_t tagNo = ReadTagNumber(tag);
    const int32_t length = ReadLength();
    if (length == KIndefiniteLength) {
        if ((tag & 0x20) == 0) throw EIOTesselException(SIndefinitePrimitive);
        return BuildIndefinite(tag, tagNo);
    }
    if (size_t(length) > FLength - FPosition) ReadCutOff(tag, tagNo, length);
    const uint8_t* contents = FData + FPosition;
    FPosition += size_t(length);
    try {
        return BuildDefinite(tag, tagNo, contents, size_t(length));
    } catch (const EArgumentTesselException& e) {
        throw EAsn1TesselException(TesselFormat(SCorruptedStreamDetected, e.what()));
    }
}

void TAsn1InputStream::ReadCutOff(int ATag, int32_t ATagNo, int32_t ALength) {
    const size_t available = FLength - FPosition;
    // Inside an object that is cut off already, the input ends before this
    // object's end too: the outer object reports the truncation.
    TCutOff cutOff = FCutOff;
    if (!cutOff.Active()) cutOff = {ALength, int32_t(size_t(ALength) - available), false};
    // Primitive, application-class and context-class primitive contents are
    // read whole before anything is built, so the truncation comes first. A
    // constructed object's tag number is checked first, then its elements are
    // read one by one until the input ends.
    const bool constructed = (ATag & 0x20) != 0;
    if (constructed && (ATag & 0x40) == 0) {
        if ((ATag & 0x80) == 0 && ATagNo != 4 && ATagNo != 8 && ATagNo != 16 && ATagNo != 17) {
            throw EIOTesselException(TesselFormat(SUnknownTag, ATagNo));
        }
        size_t consumed = 0;
        ReadElements(FData + FPosition, available, ALength, false, cutOff, consumed);
    }
    RaiseCutOff(cutOff);
}

std::shared_ptr<IAsn1Object> TAsn1InputStream::BuildIndefinite(int ATag, int32_t ATagNo) {
    // The contents of an indefinite-length object are read with one byte of
    // look-ahead, taken at once: a byte is handed on only when another follows
    // it, so the last byte of the input can only end an end-of-contents
    // marker. Input that ends early raises from here (or from the object cut
    // off around it).
    TCutOff cutOff = FCutOff;
    if (!cutOff.Active()) cutOff.InsideIndefinite = true;
    const size_t rest = FLength - FPosition;
    if (rest == 0) RaiseCutOff(cutOff);
    const bool application = (ATag & 0x40) != 0;
    const bool context = (ATag & 0x80) != 0;
    if (!application && !context && ATagNo != 4 && ATagNo != 8 && ATagNo != 16 && ATagNo != 17) {
        throw EIOTesselException(SUnknownBerObject);
    }
    size_t consumed = 0;
    auto elements = ReadElements(FData + FPosition, rest - 1, FLimit, true, cutOff, consumed);
    const uint8_t* start = FData + FPosition;
    FPosition += consumed;
    if (application) {
        // The raw contents, end-of-contents marker excluded.
        return std::make_shared<TDerRawObject>(0x60, ATagNo, TBytes(start, start + consumed - 2));
    }
    if (context) return std::make_shared<TDerConstructedObject>(0x80, ATagNo, std::move(elements));
    switch (ATagNo) {
        case 4:
            return OctetStringFromParts(elements);
        case 16:
            return TDerSequence::FromElements(std::move(elements));
        default:
            return std::make_shared<TDerConstructedObject>(0, ATagNo, std::move(elements));
    }
}

std::shared_ptr<IAsn1Object> TAsn1InputStream::BuildDefinite(int ATag, int32_t ATagNo,
                                                             const uint8_t* AContents,
                                                             size_t ALength) {
    const bool constructed = (ATag & 0x20) != 0;
    if (ATag & 0x40) {
        return std::make_shared<TDerRawObject>(uint8_t(ATag & 0x60), ATagNo,
                                               TBytes(AContents, AContents + ALength));
    }
    size_t consumed = 0;
    if (ATag & 0x80) {
        if (!constructed) {
            return std::make_shared<TDerRawObject>(0x80, ATagNo,
                                                   TBytes(AContents, AContents + ALength));
        }
        return std::make_shared<TDerConstructedObject>(
            0x80, ATagNo,
            ReadElements(AContents, ALength, int32_t(ALength), false, TCutOff(), consumed));
    }
    if (constructed) {
        switch (ATagNo) {
            case 4:
                return OctetStringFromParts(
                    ReadElements(AContents, ALength, int32_t(ALength), false, TCutOff(), consumed));
            case 8:
            case 17:
                return std::make_shared<TDerConstructedObject>(
                    0, ATagNo,
                    ReadElements(AContents, ALength, int32_t(ALength), false, TCutOff(), consumed));
            case 16:
                return TDerSequence::FromElements(
                    ReadElements(AContents, ALength, int32_t(ALength), false, TCutOff(), consumed));
            default:
                throw EIOTesselException(TesselFormat(SUnknownTag, ATagNo));
        }
    }
    switch (ATagNo) {
        case 2:
            return std::make_shared<TDerInteger>(TBytes(AContents, AContents + ALength));
        case 6:
            return std::dynamic_pointer_cast<IAsn1Object>(
                TDerObjectIdentifier::FromContents(TBytes(AContents, AContents + ALength)));
        case 1:
            // BOOLEAN: the content 00 is false, anything else true, kept as FF.
            return std::make_shared<TDerRawObject>(
                0, 1, TBytes{uint8_t(ALength == 1 && AContents[0] == 0 ? 0x00 : 0xFF)});
        case 3:
        case 4:
        case 5:
        case 10:
        case 12:
        case 18:
        case 19:
        case 20:
        case 21:
        case 22:
        case 25:
        case 26:
        case 27:
        case 28:
        case 30:
            return std::make_shared<TDerRawObject>(0, ATagNo,
                                                   TBytes(AContents, AContents + ALength));
        default:
            throw EIOTesselException(TesselFormat(SUnknownTag, ATagNo));
    }
}
