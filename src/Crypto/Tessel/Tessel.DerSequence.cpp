/*
 * Implements an ordered ASN.1 SEQUENCE of encodable elements, its DER encoding and a forward
 * reader over it. Constructors refuse null elements. The GetInstance overloads turn encodables,
 * encoded bytes or context-tagged objects into sequences. The parser walks the elements by index
 * and hands back nested sequences as parsers of their own. Equality and hashing compare elements
 * through their ASN.1 object form, and the DER form writes each element in order under tag 0x30.
 */
#include "Crypto/Tessel/Tessel.DerSequence.h"

#include "Crypto/Tessel/Tessel.Asn1Streams.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.Messages.h"

using namespace TesselMessages;

TAsn1Sequence::TAsn1Sequence() = default;

TAsn1Sequence::TAsn1Sequence(const std::shared_ptr<IAsn1Encodable>& AElement) {
    if (!AElement) throw EArgumentNilTesselException(SElementNil);
    FElements.push_back(AElement);
}

// All elements are checked before any of them is stored.
TAsn1Sequence::TAsn1Sequence(const TElements& AElements) {
    for (const auto& element : AElements) {
        if (!element) throw ENullReferenceTesselException(SElementsNull);
    }
    FElements = AElements;
}

TAsn1Sequence::TAsn1Sequence(const std::shared_ptr<IAsn1EncodableVector>& AElementVector) {
    if (!AElementVector) throw EArgumentNilTesselException(SElementVectorNil);
    FElements = AElementVector->TakeElements();
}

// Takes the elements as given, without the null check; FromElements uses it for elements already
// read.
TAsn1Sequence::TAsn1Sequence(TElements AElements, TTaken) : FElements(std::move(AElements)) {}

std::shared_ptr<IAsn1Sequence> TAsn1Sequence::GetInstance(
    const std::shared_ptr<IAsn1Encodable>& AObject) {
    if (!AObject) return nullptr;
    if (auto sequence = std::dynamic_pointer_cast<IAsn1Sequence>(AObject)) return sequence;
    // A parser is turned into a sequence through its ToAsn1Object; if that object is not a
    // sequence, the result is nullptr rather than an exception.
    if (auto parser = std::dynamic_pointer_cast<IAsn1SequenceParser>(AObject)) {
        return std::dynamic_pointer_cast<IAsn1Sequence>(parser->ToAsn1Object());
    }
    const auto object = AObject->ToAsn1Object();
    if (auto sequence = std::dynamic_pointer_cast<IAsn1Sequence>(object)) return sequence;
    const std::string name = object ? object->ClassName() : "IAsn1Encodable";
    throw EArgumentTesselException(TesselFormat(SUnknownObject, name.c_str()));
}

std::shared_ptr<IAsn1Sequence> TAsn1Sequence::GetInstance(const TBytes& AData) {
    std::shared_ptr<IAsn1Object> object;
    try {
        object = TAsn1Object::FromByteArray(AData);
    } catch (const EIOTesselException& e) {
        throw EArgumentTesselException(TesselFormat(SFailedSequenceFromBytes, e.what()));
    }
    return GetInstance(object);
}

std::shared_ptr<IAsn1Sequence> TAsn1Sequence::GetInstance(
    const std::shared_ptr<IAsn1Object>& ATagged, bool AIsExplicit) {
    TTaggedView view;
    if (!ReadTaggedObject(ATagged, view)) return GetInstance(ATagged);
    // Explicit access needs an explicit tag. Implicit access to an explicitly tagged object wraps
    // its single inner object in a new one-element sequence. Otherwise the inner object must
    // already be a sequence.
    if (AIsExplicit) {
        if (!view.IsExplicit) throw EArgumentTesselException(SObjectImplicit);
        return GetInstance(view.Inner);
    }
    if (view.IsExplicit) return TDerSequence::FromElements({view.Inner});
    if (auto sequence = std::dynamic_pointer_cast<IAsn1Sequence>(view.Inner)) return sequence;
    throw EArgumentTesselException(TesselFormat(SUnknownObject, view.Inner->ClassName().c_str()));
}

namespace {

class TAsn1SequenceParserImpl : public TAsn1Encodable, public IAsn1SequenceParser {
public:
    // FMax is the element count at the time the parser is made; ReadObject returns nullptr once
    // FIndex reaches it.
    explicit TAsn1SequenceParserImpl(std::shared_ptr<IAsn1Sequence> ASequence)
        : FSequence(std::move(ASequence)), FMax(FSequence->Count()) {}

    std::shared_ptr<IAsn1Encodable> ReadObject() override {
        if (FIndex == FMax) return nullptr;
        auto element = FSequence->GetItem(FIndex++);
        // Nested sequences come back as their own parsers, so a caller descends by reading from
        // them.
        if (auto nested = std::dynamic_pointer_cast<IAsn1Sequence>(element)) {
            return nested->Parser();
        }
        return element;
    }
    std::shared_ptr<IAsn1Object> ToAsn1Object() const override { return FSequence; }
    std::string ToString() const override { return FSequence->ToString(); }

private:
    std::shared_ptr<IAsn1Sequence> FSequence;
    int32_t FIndex = 0;
    int32_t FMax;
};

}  // namespace

std::shared_ptr<IAsn1SequenceParser> TAsn1Sequence::Parser() const {
    auto self = std::dynamic_pointer_cast<IAsn1Sequence>(ToAsn1Object());
    return std::make_shared<TAsn1SequenceParserImpl>(self);
}

int32_t TAsn1Sequence::Count() const { return int32_t(FElements.size()); }

std::shared_ptr<IAsn1Encodable> TAsn1Sequence::GetItem(int32_t AIndex) const {
    if (AIndex < 0 || size_t(AIndex) >= FElements.size()) {
        throw EIndexOutOfRangeTesselException(TesselFormat(SSequenceIndexOutOfRange, AIndex));
    }
    return FElements[size_t(AIndex)];
}

const IAsn1Sequence::TElements& TAsn1Sequence::GetElements() const { return FElements; }
IAsn1Sequence::TElements TAsn1Sequence::GetEnumerable() const { return FElements; }
IAsn1Sequence::TElements TAsn1Sequence::ToArray() const { return FElements; }

std::string TAsn1Sequence::ToString() const {
    return TCollectionUtilities::ToStructuredString(FElements);
}

bool TAsn1Sequence::Asn1Equals(const std::shared_ptr<IAsn1Object>& AObject) const {
    auto other = std::dynamic_pointer_cast<IAsn1Sequence>(AObject);
    if (!other || other->Count() != Count()) return false;
    for (int32_t i = 0; i < Count(); ++i) {
        const auto mine = FElements[size_t(i)]->ToAsn1Object();
        if (!mine->Asn1Equals(other->GetItem(i)->ToAsn1Object())) return false;
    }
    return true;
}

int32_t TAsn1Sequence::Asn1GetHashCode() const {
    // Starts from count + 1 and folds the elements from last to first as hash * 257 xor element
    // hash, wrapping in 32 bits; e.g. an empty sequence hashes to 1, and one element with hash h
    // hashes to 514 xor h.
    uint32_t hash = uint32_t(FElements.size()) + 1;
    for (size_t i = FElements.size(); i-- > 0;) {
        hash = (hash * 257) ^ uint32_t(FElements[i]->ToAsn1Object()->Asn1GetHashCode());
    }
    return int32_t(hash);
}

std::shared_ptr<IDerSequence> TDerSequence::FromVector(
    const std::shared_ptr<IAsn1EncodableVector>& AElementVector) {
    // A non-null empty vector yields the empty sequence; a null vector reaches the vector
    // constructor, which raises.
    if (AElementVector && AElementVector->Count() < 1) return std::make_shared<TDerSequence>();
    return std::make_shared<TDerSequence>(AElementVector);
}

std::shared_ptr<IDerSequence> TDerSequence::FromElements(TElements AElements) {
    // Built with new because the TTaken constructor is protected and make_shared cannot call it.
    return std::shared_ptr<TDerSequence>(new TDerSequence(std::move(AElements), TTaken{}));
}

void TDerSequence::Encode(TDerOutputStream& AOutput) const {
    TDerOutputStream contents;
    for (const auto& element : FElements) contents.WriteObject(element);
    AOutput.WriteEncoded(0x30, contents.GetBytes());
}
