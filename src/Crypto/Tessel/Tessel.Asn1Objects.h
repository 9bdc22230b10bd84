#pragma once

// The ASN.1 object model: encodable objects, the element list, object
// identifiers and the universal types the reader meets besides SEQUENCE and
// INTEGER (Crypto/Tessel/Tessel.DerSequence.h, Crypto/Tessel/Tessel.DerInteger.h).
// Objects are immutable and shared through std::shared_ptr.

#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using TBytes = std::vector<uint8_t>;

class TDerOutputStream;
class IAsn1Object;

class IAsn1Encodable {
public:
    virtual ~IAsn1Encodable() = default;
    virtual std::shared_ptr<IAsn1Object> ToAsn1Object() const = 0;
    virtual TBytes GetEncoded() const = 0;
    virtual TBytes GetEncoded(const std::string& AEncoding) const = 0;
    // The DER form; empty when encoding fails.
    virtual TBytes GetDerEncoded() const = 0;
    virtual bool Equals(const std::shared_ptr<IAsn1Encodable>& AOther) const = 0;
    virtual int32_t GetHashCode() const = 0;
    // Text for diagnostics.
    virtual std::string ToString() const = 0;
};
using IAsn1Convertible = IAsn1Encodable;

class IAsn1Object : public virtual IAsn1Encodable {
public:
    virtual bool Asn1Equals(const std::shared_ptr<IAsn1Object>& AObject) const = 0;
    virtual int32_t Asn1GetHashCode() const = 0;
    virtual void Encode(TDerOutputStream& AOutput) const = 0;
    // The class name, for error texts.
    virtual std::string ClassName() const = 0;
};

class TAsn1Encodable : public virtual IAsn1Encodable {
public:
    TBytes GetEncoded() const override;
    TBytes GetEncoded(const std::string& AEncoding) const override;
    TBytes GetDerEncoded() const override;
    bool Equals(const std::shared_ptr<IAsn1Encodable>& AOther) const override;
    int32_t GetHashCode() const override;
};

class TAsn1Object : public TAsn1Encodable,
                    public virtual IAsn1Object,
                    public std::enable_shared_from_this<TAsn1Object> {
public:
    std::shared_ptr<IAsn1Object> ToAsn1Object() const override;

    // Exactly one object from the whole array: nullptr for an empty array;
    // trailing bytes, nesting deeper than TAsn1InputStream::MaxDepth and arrays
    // longer than TAsn1InputStream::MaxInputLength are refused.
    static std::shared_ptr<IAsn1Object> FromByteArray(const TBytes& AData);
    // One object from the stream's position; what follows is left unread.
    static std::shared_ptr<IAsn1Object> FromStream(std::istream& AStream);
};

// Growable list of elements.
class IAsn1EncodableVector {
public:
    using TElements = std::vector<std::shared_ptr<IAsn1Encodable>>;
    virtual ~IAsn1EncodableVector() = default;
    virtual int32_t Count() const = 0;
    virtual std::shared_ptr<IAsn1Encodable> GetItem(int32_t AIndex) const = 0;
    virtual void Add(const std::shared_ptr<IAsn1Encodable>& AElement) = 0;
    virtual void Add(const TElements& AElements) = 0;
    virtual void AddAll(const std::shared_ptr<IAsn1EncodableVector>& AOther) = 0;
    virtual void AddOptional(const TElements& AElements) = 0;
    virtual void AddOptionalTagged(bool AIsExplicit, int32_t ATagNo,
                                   const std::shared_ptr<IAsn1Encodable>& AElement) = 0;
    virtual TElements GetEnumerable() const = 0;
    virtual TElements CopyElements() const = 0;
    virtual TElements TakeElements() = 0;
};

class TAsn1EncodableVector : public IAsn1EncodableVector {
public:
    TAsn1EncodableVector();
    explicit TAsn1EncodableVector(int32_t AInitialCapacity);
    explicit TAsn1EncodableVector(const TElements& AElements);

    int32_t Count() const override;
    std::shared_ptr<IAsn1Encodable> GetItem(int32_t AIndex) const override;
    void Add(const std::shared_ptr<IAsn1Encodable>& AElement) override;
    void Add(const TElements& AElements) override;
    void AddAll(const std::shared_ptr<IAsn1EncodableVector>& AOther) override;
    void AddOptional(const TElements& AElements) override;
    void AddOptionalTagged(bool AIsExplicit, int32_t ATagNo,
                           const std::shared_ptr<IAsn1Encodable>& AElement) override;
    TElements GetEnumerable() const override;
    TElements CopyElements() const override;
    TElements TakeElements() override;
    int32_t Capacity() const { return static_cast<int32_t>(FElements.size()); }

    static TElements CloneElements(const TElements& AElements);

private:
    void Reallocate(int32_t AMinCapacity);

    TElements FElements;  // its size is the capacity
    int32_t FElementCount = 0;
    bool FCopyOnWrite = false;
};

class IDerObjectIdentifier : public virtual IAsn1Object {
public:
    virtual std::string Id() const = 0;
    virtual TBytes GetBody() const = 0;
    virtual std::shared_ptr<IDerObjectIdentifier> Branch(const std::string& ABranchId) const = 0;
    virtual bool On(const std::shared_ptr<IDerObjectIdentifier>& AStem) const = 0;
};

class TDerObjectIdentifier : public TAsn1Object, public IDerObjectIdentifier {
public:
    explicit TDerObjectIdentifier(const std::string& AIdentifier);

    // The identifier whose content bytes are ABody.
    static std::shared_ptr<IDerObjectIdentifier> FromContents(const TBytes& ABody);
    static std::shared_ptr<IDerObjectIdentifier> GetInstance(
        const std::shared_ptr<IAsn1Encodable>& AObject);
    static bool IsValidIdentifier(const std::string& AIdentifier);
    static bool IsValidBranchId(const std::string& ABranchId, size_t AStart);

    std::string Id() const override;
    TBytes GetBody() const override;
    std::shared_ptr<IDerObjectIdentifier> Branch(const std::string& ABranchId) const override;
    bool On(const std::shared_ptr<IDerObjectIdentifier>& AStem) const override;
    std::string ToString() const override;

    bool Asn1Equals(const std::shared_ptr<IAsn1Object>& AObject) const override;
    int32_t Asn1GetHashCode() const override;
    void Encode(TDerOutputStream& AOutput) const override;
    std::string ClassName() const override { return "TDerObjectIdentifier"; }

private:
    struct TTrustedText {};
    TDerObjectIdentifier(const std::string& AIdentifier, TTrustedText);

    std::string FIdentifier;
    mutable std::once_flag FBodyOnce;
    mutable TBytes FBody;
};

// An object kept as its tag and raw content bytes: the primitive universal
// types besides INTEGER and OBJECT IDENTIFIER (BOOLEAN, BIT STRING, OCTET
// STRING, NULL, ENUMERATED, the string types), primitive context-tagged
// objects and application-specific objects.
class TDerRawObject : public TAsn1Object {
public:
    // ATagFlags: the class bits (0x40 application, 0x80 context) and the
    // constructed bit 0x20.
    TDerRawObject(uint8_t ATagFlags, int32_t ATagNo, TBytes AContents);
    uint8_t TagFlags() const { return FTagFlags; }
    int32_t TagNo() const { return FTagNo; }
    const TBytes& Contents() const { return FContents; }

    bool Asn1Equals(const std::shared_ptr<IAsn1Object>& AObject) const override;
    int32_t Asn1GetHashCode() const override;
    void Encode(TDerOutputStream& AOutput) const override;
    std::string ToString() const override;
    std::string ClassName() const override;

private:
    uint8_t FTagFlags;
    int32_t FTagNo;
    TBytes FContents;
};

// A constructed object other than SEQUENCE kept as its elements: SET (written
// sorted by the elements' encodings), EXTERNAL, and constructed context-tagged
// objects.
class TDerConstructedObject : public TAsn1Object {
public:
    // ATagFlags: the class bits; the constructed bit is implied.
    TDerConstructedObject(uint8_t ATagFlags, int32_t ATagNo,
                          IAsn1EncodableVector::TElements AElements);
    uint8_t TagFlags() const { return FTagFlags; }
    int32_t TagNo() const { return FTagNo; }
    const IAsn1EncodableVector::TElements& Elements() const { return FElements; }

    bool Asn1Equals(const std::shared_ptr<IAsn1Object>& AObject) const override;
    int32_t Asn1GetHashCode() const override;
    void Encode(TDerOutputStream& AOutput) const override;
    std::string ToString() const override;
    std::string ClassName() const override;

private:
    uint8_t FTagFlags;
    int32_t FTagNo;
    IAsn1EncodableVector::TElements FElements;
};

// A context-tagged object as read: explicit when it is constructed around
// exactly one element. GetTaggedObject gives that element when explicit, the
// elements as a sequence for other constructed ones, and the contents as an
// OCTET STRING for primitive ones; nullptr when AObject is not context-tagged.
struct TTaggedView {
    bool IsExplicit = false;
    std::shared_ptr<IAsn1Object> Inner;
};
bool ReadTaggedObject(const std::shared_ptr<IAsn1Object>& AObject, TTaggedView& AView);

class TCollectionUtilities {
public:
    static std::string ToStructuredString(const IAsn1EncodableVector::TElements& AElements);
};

// The hash of a byte array used by the ASN.1 objects.
int32_t Asn1ArrayHash(const TBytes& AData);
