#pragma once

// ASN.1 SEQUENCE and its DER form: the elements in order, never reordered.

#include <cstdint>
#include <memory>
#include <string>

#include "Crypto/Tessel/Tessel.Asn1Objects.h"

// The longest DER form of a signature over a group of at most 256 bits:
// 30 46 02 21 <33 bytes> 02 21 <33 bytes>. A signature decoder refuses longer
// input (and its hex text beyond twice this length) before parsing.
inline constexpr int32_t KMaxDerSignatureLength = 72;

class IAsn1SequenceParser;

class IAsn1Sequence : public virtual IAsn1Object {
public:
    using TElements = IAsn1EncodableVector::TElements;
    virtual int32_t Count() const = 0;
    virtual std::shared_ptr<IAsn1SequenceParser> Parser() const = 0;
    virtual std::shared_ptr<IAsn1Encodable> GetItem(int32_t AIndex) const = 0;
    virtual const TElements& GetElements() const = 0;
    virtual TElements GetEnumerable() const = 0;
};

class IDerSequence : public virtual IAsn1Sequence {};

// Reads the elements of a sequence in order; nested sequences come as their
// own parsers.
class IAsn1SequenceParser : public virtual IAsn1Encodable {
public:
    // The next element, or nullptr after the last.
    virtual std::shared_ptr<IAsn1Encodable> ReadObject() = 0;
};

class TAsn1Sequence : public TAsn1Object, public virtual IAsn1Sequence {
public:
    TAsn1Sequence();
    explicit TAsn1Sequence(const std::shared_ptr<IAsn1Encodable>& AElement);
    explicit TAsn1Sequence(const TElements& AElements);
    explicit TAsn1Sequence(const std::shared_ptr<IAsn1EncodableVector>& AElementVector);

    // The object as a sequence (nullptr stays nullptr); anything else raises.
    static std::shared_ptr<IAsn1Sequence> GetInstance(
        const std::shared_ptr<IAsn1Encodable>& AObject);
    // The sequence encoded in AData.
    static std::shared_ptr<IAsn1Sequence> GetInstance(const TBytes& AData);
    // The sequence inside a context-tagged object.
    static std::shared_ptr<IAsn1Sequence> GetInstance(const std::shared_ptr<IAsn1Object>& ATagged,
                                                      bool AIsExplicit);

    int32_t Count() const override;
    std::shared_ptr<IAsn1SequenceParser> Parser() const override;
    // Raises EIndexOutOfRangeTesselException outside 0 .. Count - 1.
    std::shared_ptr<IAsn1Encodable> GetItem(int32_t AIndex) const override;
    const TElements& GetElements() const override;
    TElements GetEnumerable() const override;
    TElements ToArray() const;
    std::string ToString() const override;

    bool Asn1Equals(const std::shared_ptr<IAsn1Object>& AObject) const override;
    int32_t Asn1GetHashCode() const override;

protected:
    struct TTaken {};
    TAsn1Sequence(TElements AElements, TTaken);

    TElements FElements;
};

class TDerSequence : public TAsn1Sequence, public IDerSequence {
public:
    using TAsn1Sequence::TAsn1Sequence;

    static std::shared_ptr<IDerSequence> FromVector(
        const std::shared_ptr<IAsn1EncodableVector>& AElementVector);
    // A sequence over elements already read (shared, not copied).
    static std::shared_ptr<IDerSequence> FromElements(TElements AElements);

    void Encode(TDerOutputStream& AOutput) const override;
    std::string ClassName() const override { return "TDerSequence"; }
};
