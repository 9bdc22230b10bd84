/*
 * Implements the generic ASN.1 object layer: encoding through the output streams, parsing one
 * object from bytes or a stream, a growable element vector, object identifiers, raw primitive and
 * tagged objects, constructed objects, and a view of context-tagged objects. Object identifiers
 * keep their dotted text and build their base-128 body lazily, once, unless they were parsed from
 * a body, which is kept as received. The vector can hand out its full backing array and then marks
 * itself copy-on-write, so its next Add reallocates before writing.
 */
#include "Crypto/Tessel/Tessel.Asn1Objects.h"

#include <algorithm>
#include <cstring>

#include "Crypto/Tessel/Tessel.Asn1Streams.h"
#include "Crypto/Tessel/Tessel.BigInteger.h"
#include "Crypto/Tessel/Tessel.DerSequence.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.Messages.h"

using namespace TesselMessages;

namespace {

// A "#" followed by two lowercase hex digits per byte, e.g. {0x0A, 0xFF} gives "#0aff"; empty
// input gives "#".
std::string HexText(const TBytes& AData) {
    static const char KHex[] = "0123456789abcdef";
    std::string out = "#";
    for (uint8_t b : AData) {
        out += KHex[b >> 4];
        out += KHex[b & 15];
    }
    return out;
}

// Identifier arcs of up to 18 decimal digits (or 9 base-128 bytes) fit 63
// bits; longer ones go through TBigInteger, so every conversion stays close to
// linear in the length of the arc.
constexpr size_t KSmallArcDigits = 18;
// 9 groups of 7 bits make 63 bits, and 18 decimal digits stay below 10^18, so both fit a uint64_t
// even after the first-arc addition of up to 80.
constexpr size_t KSmallArcGroups = 9;

// Collects 7-bit groups least significant first, then writes them most significant first with 0x80
// on every byte but the last: 300 gives groups 0x2C, 0x02 and output 0x82 0x2C; zero gives the
// single byte 0x00. Ten slots hold 64 bits.
void WriteBase128(TBytes& AOutput, uint64_t AValue) {
    uint8_t groups[10];
    int count = 0;
    do {
        groups[count++] = uint8_t(AValue & 0x7F);
        AValue >>= 7;
    } while (AValue != 0);
    for (int i = count; i-- > 0;) AOutput.push_back(uint8_t(groups[i] | (i > 0 ? 0x80 : 0)));
}

// Same layout for values beyond 63 bits, built bit by bit from the big-endian magnitude; zero
// still yields one 0x00 group, and bit() is never called for it because no index is below a bit
// length of zero.
void WriteBase128(TBytes& AOutput, const TBigInteger& AValue) {
    const TBytes magnitude = AValue.ToByteArrayUnsigned();
    const size_t bits = size_t(AValue.GetBitLength());
    auto bit = [&](size_t AIndex) {
        // Bit AIndex lives in the byte counted from the end of the big-endian magnitude, so bits
        // 0–7 are in its last byte.
        return (magnitude[magnitude.size() - 1 - AIndex / 8] >> (AIndex % 8)) & 1;
    };
    const size_t groups = bits == 0 ? 1 : (bits + 6) / 7;
    for (size_t g = groups; g-- > 0;) {
        uint8_t value = 0;
        for (size_t b = 7; b-- > 0;) {
            const size_t index = 7 * g + b;
            value = uint8_t((value << 1) | (index < bits ? bit(index) : 0));
        }
        AOutput.push_back(uint8_t(value | (g > 0 ? 0x80 : 0)));
    }
}

// Writes the arc given as decimal text, plus AAdd.
void WriteArc(TBytes& AOutput, const std::string& ADecimal, uint32_t AAdd) {
    // At most 18 digits goes through stoull; longer text is parsed as a big integer so its length
    // has no limit.
    if (ADecimal.size() <= KSmallArcDigits) {
        WriteBase128(AOutput, std::stoull(ADecimal) + AAdd);
    } else {
        WriteBase128(AOutput, TBigInteger(ADecimal).Add(TBigInteger::ValueOf(AAdd)));
    }
}

// The value of the base-128 bytes [AFirst, ALast] (high bits set on all but
// the last) as a big integer.
TBigInteger ReadLongArc(const TBytes& ABody, size_t AFirst, size_t ALast) {
    // Walks the bytes from last to first, placing each byte's low 7 bits at rising bit positions
    // of a big-endian magnitude of ceil(7n/8) bytes, then reads it as positive.
    const size_t bits = 7 * (ALast - AFirst + 1);
    TBytes magnitude((bits + 7) / 8, 0);
    size_t index = 0;  // bit index from the least significant end
    for (size_t i = ALast + 1; i-- > AFirst;) {
        for (int b = 0; b < 7; ++b, ++index) {
            if ((ABody[i] >> b) & 1)
                magnitude[magnitude.size() - 1 - index / 8] |= uint8_t(1 << (index % 8));
        }
    }
    return TBigInteger(1, magnitude);
}

// Splits at every dot and keeps empty pieces: "1.2.840" gives {"1", "2", "840"}. At the last piece
// dot is npos, so substr takes the rest.
std::vector<std::string> SplitArcs(const std::string& AIdentifier) {
    std::vector<std::string> arcs;
    size_t start = 0;
    while (true) {
        const size_t dot = AIdentifier.find('.', start);
        arcs.push_back(AIdentifier.substr(start, dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return arcs;
}

}  // namespace

// Starts from length + 1 and folds the bytes from last to first as hash * 257 XOR byte, wrapping
// in 32 bits: {5} gives 2 * 257 ^ 5 = 519.
int32_t Asn1ArrayHash(const TBytes& AData) {
    uint32_t hash = uint32_t(AData.size()) + 1;
    for (size_t i = AData.size(); i-- > 0;) hash = (hash * 257) ^ AData[i];
    return int32_t(hash);
}

// ---- TAsn1Encodable / TAsn1Object -------------------------------------------------------------

TBytes TAsn1Encodable::GetEncoded() const {
    TAsn1OutputStream output;
    output.WriteObject(*ToAsn1Object());
    return output.TakeBytes();
}

TBytes TAsn1Encodable::GetEncoded(const std::string& AEncoding) const {
    // Only the exact text "DER" selects the DER stream; any other text falls back to the default
    // encoding.
    if (AEncoding == "DER") {
        TDerOutputStream output;
        output.WriteObject(*ToAsn1Object());
        return output.TakeBytes();
    }
    return GetEncoded();
}

TBytes TAsn1Encodable::GetDerEncoded() const {
    // An I/O failure while DER-encoding gives an empty array instead of an exception; other
    // exceptions still propagate.
    try {
        return GetEncoded("DER");
    } catch (const EIOTesselException&) {
        return {};
    }
}

// Null is never equal; the same object is equal at once; otherwise the ASN.1 object forms are
// compared structurally.
bool TAsn1Encodable::Equals(const std::shared_ptr<IAsn1Encodable>& AOther) const {
    if (!AOther) return false;
    if (AOther.get() == static_cast<const IAsn1Encodable*>(this)) return true;
    return ToAsn1Object()->Asn1Equals(AOther->ToAsn1Object());
}

// Hashes the same object form that Equals compares.
int32_t TAsn1Encodable::GetHashCode() const { return ToAsn1Object()->Asn1GetHashCode(); }

std::shared_ptr<IAsn1Object> TAsn1Object::ToAsn1Object() const {
    // shared_from_this on a const object gives a pointer to const, so constness is cast away to
    // match the return type.
    return std::const_pointer_cast<TAsn1Object>(shared_from_this());
}

std::shared_ptr<IAsn1Object> TAsn1Object::FromByteArray(const TBytes& AData) {
    try {
        TAsn1InputStream input(AData);
        auto result = input.ReadObject();
        // The array must hold exactly one object; trailing bytes raise SExtraData.
        if (!input.AtEnd()) throw EIOTesselException(SExtraData);
        return result;
    } catch (const EInvalidCastTesselException&) {
        // A failed cast during reading surfaces as an I/O error; other exceptions pass through.
        throw EIOTesselException(SUnrecognisedObjectInByteArray);
    }
}

std::shared_ptr<IAsn1Object> TAsn1Object::FromStream(std::istream& AStream) {
    // Reads up to MaxInputLength bytes, parses one object from them, then seeks the stream to just
    // past that object.
    const std::istream::pos_type start = AStream.tellg();
    TBytes data(static_cast<size_t>(TAsn1InputStream::MaxInputLength));
    AStream.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
    data.resize(size_t(AStream.gcount()));
    // A short read sets eof and fail; clearing them lets the later seekg work.
    AStream.clear();
    try {
        // As for an array: no length may claim more than the bytes that are left.
        TAsn1InputStream input(data, int32_t(data.size()));
        auto result = input.ReadObject();
        // tellg reports -1 on a stream it cannot position; then no seek is made and the stream
        // stays wherever the read left it.
        if (start >= 0) AStream.seekg(start + std::streamoff(input.Position()));
        return result;
    } catch (const EInvalidCastTesselException&) {
        throw EIOTesselException(SUnrecognisedObjectInStream);
    }
}

// ---- TAsn1EncodableVector ---------------------------------------------------------------------

TAsn1EncodableVector::TAsn1EncodableVector() : FElements(10) {}

TAsn1EncodableVector::TAsn1EncodableVector(int32_t AInitialCapacity) {
    // Zero is accepted; the first Add then reallocates.
    if (AInitialCapacity < 0) throw EArgumentTesselException(SInitialCapacityNegative);
    FElements.resize(size_t(AInitialCapacity));
}

TAsn1EncodableVector::TAsn1EncodableVector(const TElements& AElements) : FElements(10) {
    // Elements are added one by one through Add, so a null element raises.
    Add(AElements);
}

int32_t TAsn1EncodableVector::Count() const { return FElementCount; }

std::shared_ptr<IAsn1Encodable> TAsn1EncodableVector::GetItem(int32_t AIndex) const {
    if (AIndex < 0) throw EIndexOutOfRangeTesselException(TesselFormat(SNegativeIndex, AIndex));
    // Bounds are checked against the element count, not the capacity, so unused slots are never
    // returned.
    if (AIndex >= FElementCount) {
        throw EIndexOutOfRangeTesselException(
            TesselFormat(SIndexOutOfRange, AIndex, FElementCount));
    }
    return FElements[size_t(AIndex)];
}

void TAsn1EncodableVector::Reallocate(int32_t AMinCapacity) {
    // Grows to the larger of the current capacity and 1.5 times the needed size: capacity 10 and
    // needed 11 give max(10, 16) = 16. On copy-on-write with room left, the capacity stays the
    // same but a fresh array is made.
    const int32_t capacity = std::max(Capacity(), AMinCapacity + (AMinCapacity >> 1));
    TElements copy(static_cast<size_t>(capacity));
    std::copy_n(FElements.begin(), FElementCount, copy.begin());
    FElements = std::move(copy);
    // The new array belongs only to this vector, so later writes need no copy.
    FCopyOnWrite = false;
}

void TAsn1EncodableVector::Add(const std::shared_ptr<IAsn1Encodable>& AElement) {
    if (!AElement) throw EArgumentNilTesselException(SElementNil);
    const int32_t needed = FElementCount + 1;
    // Reallocates when full, or after TakeElements handed the array out, so the returned array is
    // never written to.
    if (needed > Capacity() || FCopyOnWrite) Reallocate(needed);
    FElements[size_t(FElementCount)] = AElement;
    FElementCount = needed;
}

void TAsn1EncodableVector::Add(const TElements& AElements) {
    for (const auto& element : AElements) Add(element);
}

void TAsn1EncodableVector::AddAll(const std::shared_ptr<IAsn1EncodableVector>& AOther) {
    if (!AOther) throw EArgumentNilTesselException(SOtherNil);
    // A snapshot is taken first, so adding a vector to itself adds each of its elements once
    // instead of chasing a growing list.
    const TElements others = AOther->CopyElements();
    for (const auto& element : others) {
        // Every element is checked before any is added, so a null element leaves this vector
        // unchanged.
        if (!element) throw ENullReferenceTesselException(SOtherElementsNil);
    }
    for (const auto& element : others) Add(element);
}

void TAsn1EncodableVector::AddOptional(const TElements& AElements) {
    for (const auto& element : AElements) {
        // Null elements are skipped rather than raising.
        if (element) Add(element);
    }
}

void TAsn1EncodableVector::AddOptionalTagged(bool AIsExplicit, int32_t ATagNo,
                                             const std::shared_ptr<IAsn1Encodable>& AElement) {
    // A null element adds nothing.
    if (!AElement) return;
    const auto inner = AElement->ToAsn1Object();
    if (AIsExplicit) {
        // Explicit tagging wraps the whole object in a context-specific constructed [ATagNo].
        Add(std::make_shared<TDerConstructedObject>(0x80, ATagNo, TElements{inner}));
        return;
    }
    // Implicit: the inner object's contents under the new tag.
    const TBytes encoded = inner->GetDerEncoded();
    // Skips the identifier and length octets to keep only the contents: INTEGER 5 encoded as 02 01
    // 05 keeps {05}, which is stored under tag flags 0x80.
    size_t offset = 1;
    // Tag number 31 in the low five bits means the tag number follows in base-128 bytes, the last
    // one with its high bit clear.
    if ((encoded[0] & 0x1F) == 0x1F) {
        while (encoded[offset] & 0x80) ++offset;
        ++offset;
    }
    const uint8_t first = encoded[offset++];
    // A long-form length byte holds in its low 7 bits how many length bytes follow, e.g. 0x82
    // means two.
    if (first & 0x80) offset += first & 0x7F;
    // The constructed bit 0x20 of the original is kept, so a constructed inner object stays
    // constructed under the new tag.
    Add(std::make_shared<TDerRawObject>(uint8_t(0x80 | (encoded[0] & 0x20)), ATagNo,
                                        TBytes(encoded.begin() + long(offset), encoded.end())));
}

// A copy trimmed to the element count.
IAsn1EncodableVector::TElements TAsn1EncodableVector::GetEnumerable() const {
    return CopyElements();
}

IAsn1EncodableVector::TElements TAsn1EncodableVector::CopyElements() const {
    return TElements(FElements.begin(), FElements.begin() + FElementCount);
}

IAsn1EncodableVector::TElements TAsn1EncodableVector::TakeElements() {
    // When the array is exactly full it is returned whole and copy-on-write is set, so the next
    // Add reallocates first; otherwise a copy trimmed to the count is returned.
    if (FElementCount == Capacity()) {
        FCopyOnWrite = true;
        return FElements;
    }
    return CopyElements();
}

IAsn1EncodableVector::TElements TAsn1EncodableVector::CloneElements(const TElements& AElements) {
    // Returns the element pointers as they are; no element object is duplicated.
    return AElements;
}

// ---- TDerObjectIdentifier ---------------------------------------------------------------------

bool TDerObjectIdentifier::IsValidBranchId(const std::string& ABranchId, size_t AStart) {
    // Decimal components separated by single dots, none empty, no leading zeros.
    if (AStart >= ABranchId.size()) return false;
    // Runs one past the end so the final component is checked too: "1.05" fails on its leading
    // zero, "1..2" and "1." on an empty component, "1.a" on a non-digit.
    size_t componentStart = AStart;
    for (size_t i = AStart; i <= ABranchId.size(); ++i) {
        if (i == ABranchId.size() || ABranchId[i] == '.') {
            const size_t length = i - componentStart;
            if (length == 0) return false;
            if (length > 1 && ABranchId[componentStart] == '0') return false;
            componentStart = i + 1;
        } else if (ABranchId[i] < '0' || ABranchId[i] > '9') {
            return false;
        }
    }
    return true;
}

bool TDerObjectIdentifier::IsValidIdentifier(const std::string& AIdentifier) {
    // The first arc must be one digit from 0 to 2 followed by a dot and a valid branch, so "1.2"
    // is the shortest accepted text.
    if (AIdentifier.size() < 3 || AIdentifier[1] != '.') return false;
    if (AIdentifier[0] < '0' || AIdentifier[0] > '2') return false;
    return IsValidBranchId(AIdentifier, 2);
}

TDerObjectIdentifier::TDerObjectIdentifier(const std::string& AIdentifier) {
    // Empty text raises the nil exception before any format check.
    if (AIdentifier.empty()) throw EArgumentNilTesselException(SIdentifierEmpty);
    if (!IsValidIdentifier(AIdentifier)) {
        throw EFormatTesselException(TesselFormat(SInvalidOid, AIdentifier.c_str()));
    }
    FIdentifier = AIdentifier;
}

// Skips validation; FromContents and Branch use it for text they build themselves.
TDerObjectIdentifier::TDerObjectIdentifier(const std::string& AIdentifier, TTrustedText)
    : FIdentifier(AIdentifier) {}

// A first pass rejects a sub-identifier starting with 0x80 (a leading zero group), an empty body,
// and a body whose last byte still has 0x80 set. A second pass decodes each sub-identifier; the
// first one packs two arcs.
std::shared_ptr<IDerObjectIdentifier> TDerObjectIdentifier::FromContents(const TBytes& ABody) {
    // Each sub-identifier is base-128 without a leading 0x80 byte; the last
    // byte ends a sub-identifier.
    bool subIdStart = true;
    for (uint8_t b : ABody) {
        if (subIdStart && b == 0x80) throw EArgumentTesselException(SInvalidOidContents);
        subIdStart = (b & 0x80) == 0;
    }
    if (ABody.empty() || !subIdStart) throw EArgumentTesselException(SInvalidOidContents);
    std::string text;
    size_t first = 0;
    for (size_t i = 0; i < ABody.size(); ++i) {
        if (ABody[i] & 0x80) continue;
        // Bytes [first, i] hold one sub-identifier.
        const bool leading = text.empty();
        if (i - first + 1 <= KSmallArcGroups) {
            uint64_t value = 0;
            for (size_t k = first; k <= i; ++k) value = (value << 7) | (ABody[k] & 0x7F);
            if (!leading) {
                text += "." + std::to_string(value);
            } else if (value < 80) {
                text = std::to_string(value / 40) + "." + std::to_string(value % 40);
            } else {
                text = "2." + std::to_string(value - 80);
            }
        } else {
            // Ten or more groups with no leading 0x80 hold at least 2^63, so a long leading
            // sub-identifier always means first arc 2.
            const TBigInteger value = ReadLongArc(ABody, first, i);
            text += leading ? "2." + value.Subtract(TBigInteger::ValueOf(80)).ToString()
                            : "." + value.ToString();
        }
        first = i + 1;
    }
    auto result =
        std::shared_ptr<TDerObjectIdentifier>(new TDerObjectIdentifier(text, TTrustedText{}));
    // Marks the body as computed and stores it, so GetBody returns the received bytes and never
    // re-encodes them.
    std::call_once(result->FBodyOnce, [&] { result->FBody = ABody; });
    return result;
}

std::shared_ptr<IDerObjectIdentifier> TDerObjectIdentifier::GetInstance(
    const std::shared_ptr<IAsn1Encodable>& AObject) {
    // Null gives nullptr and an identifier is returned as it is; nothing is parsed, and any other
    // object raises with its class name.
    if (!AObject) return nullptr;
    if (auto oid = std::dynamic_pointer_cast<IDerObjectIdentifier>(AObject)) return oid;
    const auto object = std::dynamic_pointer_cast<IAsn1Object>(AObject);
    const std::string name = object ? object->ClassName() : "IAsn1Encodable";
    throw EArgumentTesselException(TesselFormat(SIllegalObject, name.c_str()));
}

std::string TDerObjectIdentifier::Id() const { return FIdentifier; }
std::string TDerObjectIdentifier::ToString() const { return FIdentifier; }

TBytes TDerObjectIdentifier::GetBody() const {
    // Built once, on first use, from the text: the first two arcs are packed as first * 40 +
    // second, so "1.2.840" gives 42, then 840 = 6 * 128 + 72 gives 0x86 0x48.
    std::call_once(FBodyOnce, [this] {
        const std::vector<std::string> arcs = SplitArcs(FIdentifier);
        TBytes body;
        // Validation guarantees a single-digit first arc and at least two arcs, so arcs[0][0] and
        // arcs[1] exist.
        WriteArc(body, arcs[1], uint32_t(arcs[0][0] - '0') * 40);
        for (size_t i = 2; i < arcs.size(); ++i) WriteArc(body, arcs[i], 0);
        FBody = std::move(body);
    });
    return FBody;
}

std::shared_ptr<IDerObjectIdentifier> TDerObjectIdentifier::Branch(
    const std::string& ABranchId) const {
    // Only the branch is checked; this identifier's text is already valid, so the joined text is
    // stored without another check.
    if (!IsValidBranchId(ABranchId, 0)) {
        throw EArgumentTesselException(TesselFormat(SInvalidOidBranch, ABranchId.c_str()));
    }
    return std::shared_ptr<TDerObjectIdentifier>(
        new TDerObjectIdentifier(FIdentifier + "." + ABranchId, TTrustedText{}));
}

bool TDerObjectIdentifier::On(const std::shared_ptr<IDerObjectIdentifier>& AStem) const {
    if (!AStem) return false;
    const std::string stem = AStem->Id();
    // True only for a strict descendant: the stem must be a proper prefix ending just before a
    // dot, so "1.2.84" is not on "1.2.8", and an identifier is not on itself.
    return FIdentifier.size() > stem.size() && FIdentifier[stem.size()] == '.' &&
           FIdentifier.compare(0, stem.size(), stem) == 0;
}

bool TDerObjectIdentifier::Asn1Equals(const std::shared_ptr<IAsn1Object>& AObject) const {
    auto other = std::dynamic_pointer_cast<IDerObjectIdentifier>(AObject);
    // Compares the dotted text only, so a parsed identifier and one built from text are equal when
    // their text matches.
    return other && other->Id() == FIdentifier;
}

int32_t TDerObjectIdentifier::Asn1GetHashCode() const {
    uint32_t hash = 0;
    // A multiply-by-31 hash of the text bytes, wrapping in 32 bits.
    for (char c : FIdentifier) hash = hash * 31 + uint8_t(c);
    return int32_t(hash);
}

void TDerObjectIdentifier::Encode(TDerOutputStream& AOutput) const {
    // Universal tag 0x06, OBJECT IDENTIFIER.
    AOutput.WriteEncoded(0x06, GetBody());
}

// ---- TDerRawObject ----------------------------------------------------------------------------

TDerRawObject::TDerRawObject(uint8_t ATagFlags, int32_t ATagNo, TBytes AContents)
    : FTagFlags(ATagFlags), FTagNo(ATagNo), FContents(std::move(AContents)) {}

bool TDerRawObject::Asn1Equals(const std::shared_ptr<IAsn1Object>& AObject) const {
    auto other = std::dynamic_pointer_cast<TDerRawObject>(AObject);
    // Equal only with the same tag flags, tag number and content bytes.
    return other && other->FTagFlags == FTagFlags && other->FTagNo == FTagNo &&
           other->FContents == FContents;
}

int32_t TDerRawObject::Asn1GetHashCode() const {
    // Mixes the content hash with the tag number shifted by 8 and the flags.
    return Asn1ArrayHash(FContents) ^ (FTagNo << 8) ^ FTagFlags;
}

void TDerRawObject::Encode(TDerOutputStream& AOutput) const {
    AOutput.WriteEncoded(FTagFlags, FTagNo, FContents);
}

std::string TDerRawObject::ToString() const { return HexText(FContents); }

std::string TDerRawObject::ClassName() const {
    // The class bits decide first: 0x40 application, 0x80 context-specific; a universal object is
    // named by its tag number.
    if (FTagFlags & 0x40) return "TDerApplicationSpecific";
    if (FTagFlags & 0x80) return "TDerTaggedObject";
    switch (FTagNo) {
        case 1:
            return "TDerBoolean";
        case 3:
            return "TDerBitString";
        case 4:
            return "TDerOctetString";
        case 5:
            return "TDerNull";
        case 10:
            return "TDerEnumerated";
        default:
            return "TDerStringBase";
    }
}

// ---- TDerConstructedObject --------------------------------------------------------------------

TDerConstructedObject::TDerConstructedObject(uint8_t ATagFlags, int32_t ATagNo,
                                             IAsn1EncodableVector::TElements AElements)
    : FTagFlags(uint8_t(ATagFlags | 0x20)), FTagNo(ATagNo), FElements(std::move(AElements)) {}

bool TDerConstructedObject::Asn1Equals(const std::shared_ptr<IAsn1Object>& AObject) const {
    auto other = std::dynamic_pointer_cast<TDerConstructedObject>(AObject);
    // Equal only with the same flags, tag, element count, and pairwise-equal elements in the same
    // order.
    if (!other || other->FTagFlags != FTagFlags || other->FTagNo != FTagNo ||
        other->FElements.size() != FElements.size()) {
        return false;
    }
    for (size_t i = 0; i < FElements.size(); ++i) {
        if (!FElements[i]->ToAsn1Object()->Asn1Equals(other->FElements[i]->ToAsn1Object())) {
            return false;
        }
    }
    return true;
}

int32_t TDerConstructedObject::Asn1GetHashCode() const {
    uint32_t hash = uint32_t(FElements.size()) + 1;
    // Folds the element hashes from last to first like Asn1ArrayHash, then XORs in the tag number.
    for (size_t i = FElements.size(); i-- > 0;) {
        hash = (hash * 257) ^ uint32_t(FElements[i]->ToAsn1Object()->Asn1GetHashCode());
    }
    return int32_t(hash ^ uint32_t(FTagNo));
}

void TDerConstructedObject::Encode(TDerOutputStream& AOutput) const {
    // Each element is first encoded on its own DER stream so the encodings can be ordered before
    // they are joined.
    std::vector<TBytes> encodings;
    for (const auto& element : FElements) {
        TDerOutputStream inner;
        inner.WriteObject(element);
        encodings.push_back(inner.TakeBytes());
    }
    // Only a universal constructed SET (flags 0x20, tag 17) is sorted.
    if (FTagFlags == 0x20 && FTagNo == 17) {
        // A DER set is written in the order of its elements' encodings.
        std::stable_sort(encodings.begin(), encodings.end(), [](const TBytes& a, const TBytes& b) {
            const size_t n = std::min(a.size(), b.size());
            for (size_t i = 0; i < n; ++i) {
                // The constructed bit of the first byte is ignored; when one encoding is a prefix
                // of the other they compare equal, and the stable sort keeps their order.
                const uint8_t x = i == 0 ? uint8_t(a[0] & ~0x20) : a[i];
                const uint8_t y = i == 0 ? uint8_t(b[0] & ~0x20) : b[i];
                if (x != y) return x < y;
            }
            return false;
        });
    }
    TBytes contents;
    for (const auto& e : encodings) contents.insert(contents.end(), e.begin(), e.end());
    AOutput.WriteEncoded(FTagFlags, FTagNo, contents);
}

std::string TDerConstructedObject::ToString() const {
    return TCollectionUtilities::ToStructuredString(FElements);
}

std::string TDerConstructedObject::ClassName() const {
    if (FTagFlags & 0x80) return "TDerTaggedObject";
    if (FTagNo == 17) return "TDerSet";
    return "TDerExternal";
}

// ---- TCollectionUtilities ---------------------------------------------------------------------

std::string TCollectionUtilities::ToStructuredString(
    const IAsn1EncodableVector::TElements& AElements) {
    // Gives "[a, b]", "nil" for a null element, and "[]" when empty.
    std::string out = "[";
    for (size_t i = 0; i < AElements.size(); ++i) {
        if (i > 0) out += ", ";
        out += AElements[i] ? AElements[i]->ToString() : "nil";
    }
    return out + "]";
}

// ---- Tagged objects ---------------------------------------------------------------------------

bool ReadTaggedObject(const std::shared_ptr<IAsn1Object>& AObject, TTaggedView& AView) {
    // Accepts only the context-specific class (bits 0xC0 equal to 0x80); anything else returns
    // false and leaves AView unchanged.
    if (auto raw = std::dynamic_pointer_cast<TDerRawObject>(AObject)) {
        if ((raw->TagFlags() & 0xC0) != 0x80) return false;
        AView.IsExplicit = false;
        // A primitive tagged object can only be implicit; its contents are handed back as an OCTET
        // STRING (universal tag 4).
        AView.Inner = std::make_shared<TDerRawObject>(0, 4, raw->Contents());
        return true;
    }
    auto constructed = std::dynamic_pointer_cast<TDerConstructedObject>(AObject);
    if (!constructed || (constructed->TagFlags() & 0xC0) != 0x80) return false;
    // Exactly one element is read as explicit tagging with that element inside; any other count,
    // zero included, is implicit, with the elements wrapped as a sequence.
    AView.IsExplicit = constructed->Elements().size() == 1;
    AView.Inner = AView.IsExplicit ? constructed->Elements()[0]->ToAsn1Object()
                                   : std::dynamic_pointer_cast<IAsn1Object>(
                                         TDerSequence::FromElements(constructed->Elements()));
    return true;
}
