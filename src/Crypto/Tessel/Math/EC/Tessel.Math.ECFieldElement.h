#pragma once

// The element of the field a curve is defined over, and the descriptors of
// finite fields.
//
// IECFieldElement: an immutable value shared through std::shared_ptr; every
// operation returns a new element (or, where stated, this same element).
// Elements must be made with std::make_shared (SquarePow and the defaults hand
// out this same element through shared_from_this). TECFieldElement supplies
// the defaults that a concrete element inherits (bit length, the product sums,
// repeated squaring, equality, hash, text and byte encoding); every default
// uses only the element's own operations. TAbstractFpFieldElement marks the
// elements of prime fields; the secp256k1 element (Tessel.Math.SecP256K1Field.h)
// is the one on the program's road.
//
// IFiniteField / IPrimeField: the characteristic and dimension of a field.
// TFiniteFields.GetPrimeField makes the descriptor that a prime-field curve
// holds. Elements and fields are read-only after construction and may be
// shared between threads.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Crypto/Tessel/Tessel.BigInteger.h"

namespace TesselMessages {
inline constexpr const char* SCharacteristicTooSmall = "Must be >= 2 , \" characteristic \"";
inline constexpr const char* SFirstExponentNotZero =
    "The first exponent of the field polynomial must be 0";
inline constexpr const char* SExponentsNotIncreasing =
    "The exponents of the field polynomial must increase";
}  // namespace TesselMessages

class IECFieldElement : public std::enable_shared_from_this<IECFieldElement> {
public:
    virtual ~IECFieldElement() = default;

    virtual std::string GetFieldName() const = 0;
    // The field's size in bits.
    virtual int32_t GetFieldSize() const = 0;
    virtual int32_t GetBitLength() const = 0;
    virtual bool GetIsOne() const = 0;
    virtual bool GetIsZero() const = 0;
    virtual TBigInteger ToBigInteger() const = 0;

    virtual std::shared_ptr<IECFieldElement> Add(
        const std::shared_ptr<IECFieldElement>& AB) const = 0;
    virtual std::shared_ptr<IECFieldElement> AddOne() const = 0;
    virtual std::shared_ptr<IECFieldElement> Subtract(
        const std::shared_ptr<IECFieldElement>& AB) const = 0;
    virtual std::shared_ptr<IECFieldElement> Multiply(
        const std::shared_ptr<IECFieldElement>& AB) const = 0;
    virtual std::shared_ptr<IECFieldElement> Divide(
        const std::shared_ptr<IECFieldElement>& AB) const = 0;
    virtual std::shared_ptr<IECFieldElement> Negate() const = 0;
    virtual std::shared_ptr<IECFieldElement> Square() const = 0;
    virtual std::shared_ptr<IECFieldElement> Invert() const = 0;
    // nullptr when the element has no square root.
    virtual std::shared_ptr<IECFieldElement> Sqrt() const = 0;
    // this*b - x*y
    virtual std::shared_ptr<IECFieldElement> MultiplyMinusProduct(
        const std::shared_ptr<IECFieldElement>& AB, const std::shared_ptr<IECFieldElement>& AX,
        const std::shared_ptr<IECFieldElement>& AY) const = 0;
    // this*b + x*y
    virtual std::shared_ptr<IECFieldElement> MultiplyPlusProduct(
        const std::shared_ptr<IECFieldElement>& AB, const std::shared_ptr<IECFieldElement>& AX,
        const std::shared_ptr<IECFieldElement>& AY) const = 0;
    // this^2 - x*y
    virtual std::shared_ptr<IECFieldElement> SquareMinusProduct(
        const std::shared_ptr<IECFieldElement>& AX,
        const std::shared_ptr<IECFieldElement>& AY) const = 0;
    // this^2 + x*y
    virtual std::shared_ptr<IECFieldElement> SquarePlusProduct(
        const std::shared_ptr<IECFieldElement>& AX,
        const std::shared_ptr<IECFieldElement>& AY) const = 0;
    // Squared APow times; APow <= 0 gives this same element.
    virtual std::shared_ptr<IECFieldElement> SquarePow(int32_t APow) const = 0;
    virtual bool TestBitZero() const = 0;
    // False for nullptr; true for this same element or an equal value.
    virtual bool Equals(const std::shared_ptr<IECFieldElement>& AOther) const = 0;
    virtual int32_t GetHashCode() const = 0;
    // The value in radix 16.
    virtual std::string ToString() const = 0;
    // The value big-endian, unsigned, left-padded to (FieldSize + 7) / 8 bytes.
    virtual TBytes GetEncoded() const = 0;

protected:
    // This same element as a shared pointer (elements are immutable).
    std::shared_ptr<IECFieldElement> Self() const {
        return std::const_pointer_cast<IECFieldElement>(shared_from_this());
    }
};

class IAbstractFpFieldElement : public virtual IECFieldElement {};

// The defaults; a concrete element overrides FieldName through Sqrt.
class TECFieldElement : public virtual IECFieldElement {
public:
    int32_t GetBitLength() const override;
    bool GetIsOne() const override;
    bool GetIsZero() const override;
    std::shared_ptr<IECFieldElement> MultiplyMinusProduct(
        const std::shared_ptr<IECFieldElement>& AB, const std::shared_ptr<IECFieldElement>& AX,
        const std::shared_ptr<IECFieldElement>& AY) const override;
    std::shared_ptr<IECFieldElement> MultiplyPlusProduct(
        const std::shared_ptr<IECFieldElement>& AB, const std::shared_ptr<IECFieldElement>& AX,
        const std::shared_ptr<IECFieldElement>& AY) const override;
    std::shared_ptr<IECFieldElement> SquareMinusProduct(
        const std::shared_ptr<IECFieldElement>& AX,
        const std::shared_ptr<IECFieldElement>& AY) const override;
    std::shared_ptr<IECFieldElement> SquarePlusProduct(
        const std::shared_ptr<IECFieldElement>& AX,
        const std::shared_ptr<IECFieldElement>& AY) const override;
    std::shared_ptr<IECFieldElement> SquarePow(int32_t APow) const override;
    bool TestBitZero() const override;
    bool Equals(const std::shared_ptr<IECFieldElement>& AOther) const override;
    int32_t GetHashCode() const override;
    std::string ToString() const override;
    TBytes GetEncoded() const override;
};

class TAbstractFpFieldElement : public TECFieldElement, public virtual IAbstractFpFieldElement {};

// ---- Finite fields ----

class IFiniteField {
public:
    virtual ~IFiniteField() = default;
    // A copy of the characteristic.
    virtual TBigInteger GetCharacteristic() const = 0;
    virtual int32_t GetDimension() const = 0;
    // True for this same object or a field of the same kind and parameters;
    // false for nullptr.
    virtual bool Equals(const std::shared_ptr<IFiniteField>& AOther) const = 0;
    virtual int32_t GetHashCode() const = 0;
};

class IPrimeField : public virtual IFiniteField {};

// A field polynomial given by the exponents of its terms (characteristic 2).
class IPolynomial {
public:
    virtual ~IPolynomial() = default;
    virtual int32_t GetDegree() const = 0;
    virtual std::vector<int32_t> GetExponentsPresent() const = 0;
};

class IExtensionField : public virtual IFiniteField {
public:
    virtual std::shared_ptr<IFiniteField> GetSubfield() const = 0;
    virtual int32_t GetDegree() const = 0;
};

class IPolynomialExtensionField : public virtual IExtensionField {
public:
    virtual std::shared_ptr<IPolynomial> GetMinimalPolynomial() const = 0;
};

class TPrimeField final : public IPrimeField {
public:
    explicit TPrimeField(const TBigInteger& ACharacteristic);
    TBigInteger GetCharacteristic() const override;
    int32_t GetDimension() const override;  // 1
    bool Equals(const std::shared_ptr<IFiniteField>& AOther) const override;
    int32_t GetHashCode() const override;

private:
    TBigInteger FCharacteristic;
};

class TGF2Polynomial final : public IPolynomial {
public:
    explicit TGF2Polynomial(std::vector<int32_t> AExponents);
    int32_t GetDegree() const override;  // the last exponent
    std::vector<int32_t> GetExponentsPresent() const override;
    bool Equals(const TGF2Polynomial& AOther) const;
    int32_t GetHashCode() const;

private:
    std::vector<int32_t> FExponents;
};

class TGenericPolynomialExtensionField final : public IPolynomialExtensionField {
public:
    TGenericPolynomialExtensionField(std::shared_ptr<IFiniteField> ASubfield,
                                     std::shared_ptr<TGF2Polynomial> APolynomial);
    TBigInteger GetCharacteristic() const override;  // the subfield's
    int32_t GetDimension() const override;           // subfield dimension * degree
    std::shared_ptr<IFiniteField> GetSubfield() const override;
    int32_t GetDegree() const override;
    std::shared_ptr<IPolynomial> GetMinimalPolynomial() const override;
    bool Equals(const std::shared_ptr<IFiniteField>& AOther) const override;
    int32_t GetHashCode() const override;

private:
    std::shared_ptr<IFiniteField> FSubfield;
    std::shared_ptr<TGF2Polynomial> FPolynomial;
};

class TFiniteFields {
public:
    TFiniteFields() = delete;

    // The field of the prime c: the shared fields for 2 and 3, a new
    // TPrimeField otherwise. c below 2 raises EArgumentTesselException
    // `Must be >= 2 , " characteristic "`.
    static std::shared_ptr<IFiniteField> GetPrimeField(const TBigInteger& ACharacteristic);
    // The characteristic-2 extension field of the polynomial with these
    // exponents (first 0, strictly increasing; otherwise
    // EArgumentTesselException).
    static std::shared_ptr<IPolynomialExtensionField> GetBinaryExtensionField(
        const std::vector<int32_t>& AExponents);

    // The two shared small fields (built once, thread-safely).
    static const std::shared_ptr<IFiniteField>& GF2();
    static const std::shared_ptr<IFiniteField>& GF3();
};
