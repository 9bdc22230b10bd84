/*
 * Holds an ASN.1 INTEGER as its two's-complement content bytes and turns them into TBigInteger or
 * int32 values. Byte-array input is refused when empty or when it starts with a redundant sign
 * byte. GetInstance accepts integer objects directly or unwraps them from context tags. Equality,
 * hashing and DER output all work on the stored content bytes.
 */
#include "Crypto/Tessel/Tessel.DerInteger.h"

#include <algorithm>

#include "Crypto/Tessel/Tessel.Asn1Streams.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.Messages.h"

using namespace TesselMessages;

namespace {

// Whether byte AFirst only repeats the sign of the byte after it.
bool RepeatsSign(uint8_t AFirst, uint8_t ANext) {
    // E.g. 00 7F and FF 80 repeat the sign and are redundant, while 00 80 (128) and FF 7F (-129)
    // need their first byte.
    return (AFirst == 0x00 && ANext < 0x80) || (AFirst == 0xFF && ANext >= 0x80);
}

}  // namespace

TDerInteger::TDerInteger(const TBigInteger& AValue) : FStart(0) {
    if (!AValue.GetIsInitialized()) throw EArgumentNilTesselException(SValueNil);
    FBytes = AValue.ToByteArray();
}

TDerInteger::TDerInteger(int32_t AValue) : TDerInteger(TBigInteger::ValueOf(AValue)) {}
TDerInteger::TDerInteger(int64_t AValue) : TDerInteger(TBigInteger::ValueOf(AValue)) {}

TDerInteger::TDerInteger(const TBytes& ABytes, bool /*AClone*/) {
    if (IsMalformed(ABytes)) throw EArgumentTesselException(SMalformedInteger);
    FBytes = ABytes;
    FStart = SignBytesToSkip(FBytes);
}

bool TDerInteger::IsMalformed(const TBytes& ABytes) {
    if (ABytes.empty()) return true;
    // A single byte is always accepted; only the first two bytes are looked at.
    return ABytes.size() > 1 && RepeatsSign(ABytes[0], ABytes[1]);
}

int32_t TDerInteger::SignBytesToSkip(const TBytes& ABytes) {
    size_t i = 0;
    while (i + 1 < ABytes.size() && RepeatsSign(ABytes[i], ABytes[i + 1])) ++i;
    return int32_t(i);
}

std::shared_ptr<IDerInteger> TDerInteger::GetInstance(
    const std::shared_ptr<IAsn1Encodable>& AObject) {
    if (!AObject) return nullptr;
    if (auto integer = std::dynamic_pointer_cast<IDerInteger>(AObject)) return integer;
    const auto object = std::dynamic_pointer_cast<IAsn1Object>(AObject);
    const std::string name = object ? object->ClassName() : "IAsn1Encodable";
    throw EArgumentTesselException(TesselFormat(SIllegalObject, name.c_str()));
}

std::shared_ptr<IDerInteger> TDerInteger::GetInstance(const std::shared_ptr<IAsn1Object>& ATagged,
                                                      bool AIsExplicit) {
    if (!ATagged) throw EArgumentNilTesselException(SObjNil);
    TTaggedView view;
    if (!ReadTaggedObject(ATagged, view)) return GetInstance(ATagged);
    if (AIsExplicit || std::dynamic_pointer_cast<IDerInteger>(view.Inner)) {
        return GetInstance(view.Inner);
    }
    auto octets = std::dynamic_pointer_cast<TDerRawObject>(view.Inner);
    // Implicit tagging: the inner object must be a raw object with tag flags 0 and tag number 4
    // (OCTET STRING). Its contents become the integer's contents and go through the byte
    // constructor's malformed-contents check.
    if (!octets || octets->TagFlags() != 0 || octets->TagNo() != 4) {
        throw EArgumentTesselException(
            TesselFormat(SIllegalObject, view.Inner->ClassName().c_str()));
    }
    return std::make_shared<TDerInteger>(octets->Contents());
}

const TBytes& TDerInteger::Bytes() const { return FBytes; }
TBigInteger TDerInteger::PositiveValue() const { return TBigInteger(1, FBytes); }
TBigInteger TDerInteger::Value() const { return TBigInteger(FBytes); }

int32_t TDerInteger::IntValue(bool ASigned) const {
    const size_t length = FBytes.size();
    // Reads at most the last four content bytes, never starting before FStart, and sign-extends
    // the first one when ASigned. E.g. FF 7F signed gives 0xFFFFFFFF, then shifting in 7F gives
    // 0xFFFFFF7F, i.e. -129.
    size_t pos = std::max(size_t(FStart), length >= 4 ? length - 4 : 0);
    uint32_t value = ASigned ? uint32_t(int32_t(int8_t(FBytes[pos]))) : FBytes[pos];
    while (++pos < length) value = (value << 8) | FBytes[pos];
    return int32_t(value);
}

int32_t TDerInteger::IntValueExact() const {
    const size_t count = FBytes.size() - size_t(FStart);
    if (count > 4) throw EArithmeticTesselException(SIntOutOfRange);
    return IntValue(true);
}

int32_t TDerInteger::IntPositiveValueExact() const {
    const size_t count = FBytes.size() - size_t(FStart);
    // Four bytes with the top bit set would read as negative, e.g. 80 00 00 00; 00 80 00 00 00
    // (2^31) is five bytes and is refused by the count.
    if (count > 4 || (count == 4 && (FBytes[size_t(FStart)] & 0x80) != 0)) {
        throw EArithmeticTesselException(SIntOutOfPositiveRange);
    }
    return IntValue(false);
}

bool TDerInteger::HasValue(const TBigInteger& AX) const {
    // The int32 comparison runs first, so a mismatch there skips building Value() for the full
    // comparison.
    return AX.GetIsInitialized() && IntValue(true) == AX.GetInt32Value() && Value() == AX;
}

std::string TDerInteger::ToString() const { return Value().ToString(); }

bool TDerInteger::Asn1Equals(const std::shared_ptr<IAsn1Object>& AObject) const {
    auto other = std::dynamic_pointer_cast<IDerInteger>(AObject);
    return other && other->Bytes() == FBytes;
}

int32_t TDerInteger::Asn1GetHashCode() const { return Asn1ArrayHash(FBytes); }

void TDerInteger::Encode(TDerOutputStream& AOutput) const { AOutput.WriteEncoded(0x02, FBytes); }
