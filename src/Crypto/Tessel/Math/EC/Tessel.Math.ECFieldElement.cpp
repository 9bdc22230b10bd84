/*
 * Gives field elements default arithmetic and encodings built from ToBigInteger and their basic
 * operations. It also defines prime fields, binary polynomial extension fields and the factory
 * that checks inputs and shares single GF(2) and GF(3) objects. Fused operations such as
 * MultiplyMinusProduct are composed from separate multiply, add and subtract calls.
 */
#include "Crypto/Tessel/Math/EC/Tessel.Math.ECFieldElement.h"

#include "Crypto/Tessel/Tessel.BigIntegers.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"

// ---- TECFieldElement defaults ----

int32_t TECFieldElement::GetBitLength() const { return ToBigInteger().GetBitLength(); }

// For a non-negative value, a bit length of 1 holds only for the value 1.
bool TECFieldElement::GetIsOne() const { return GetBitLength() == 1; }

bool TECFieldElement::GetIsZero() const { return ToBigInteger().GetSignValue() == 0; }

// Computes this*B - X*Y as two products and a subtraction.
std::shared_ptr<IECFieldElement> TECFieldElement::MultiplyMinusProduct(
    const std::shared_ptr<IECFieldElement>& AB, const std::shared_ptr<IECFieldElement>& AX,
    const std::shared_ptr<IECFieldElement>& AY) const {
    return Multiply(AB)->Subtract(AX->Multiply(AY));
}

std::shared_ptr<IECFieldElement> TECFieldElement::MultiplyPlusProduct(
    const std::shared_ptr<IECFieldElement>& AB, const std::shared_ptr<IECFieldElement>& AX,
    const std::shared_ptr<IECFieldElement>& AY) const {
    return Multiply(AB)->Add(AX->Multiply(AY));
}

std::shared_ptr<IECFieldElement> TECFieldElement::SquareMinusProduct(
    const std::shared_ptr<IECFieldElement>& AX, const std::shared_ptr<IECFieldElement>& AY) const {
    return Square()->Subtract(AX->Multiply(AY));
}

std::shared_ptr<IECFieldElement> TECFieldElement::SquarePlusProduct(
    const std::shared_ptr<IECFieldElement>& AX, const std::shared_ptr<IECFieldElement>& AY) const {
    return Square()->Add(AX->Multiply(AY));
}

// Squares APow times, giving this^(2^APow): APow = 3 yields x^8. Zero or a negative APow returns
// the element itself.
std::shared_ptr<IECFieldElement> TECFieldElement::SquarePow(int32_t APow) const {
    std::shared_ptr<IECFieldElement> r = Self();
    for (int32_t i = 0; i < APow; ++i) r = r->Square();
    return r;
}

bool TECFieldElement::TestBitZero() const { return ToBigInteger().TestBit(0); }

bool TECFieldElement::Equals(const std::shared_ptr<IECFieldElement>& AOther) const {
    // Checks identity first, then null, then the integer values; the fields are not compared, so
    // elements of different fields with equal values count as equal.
    if (AOther.get() == static_cast<const IECFieldElement*>(this)) return true;
    if (!AOther) return false;
    return ToBigInteger().Equals(AOther->ToBigInteger());
}

int32_t TECFieldElement::GetHashCode() const { return ToBigInteger().GetHashCode(); }

std::string TECFieldElement::ToString() const { return ToBigInteger().ToString(16); }

TBytes TECFieldElement::GetEncoded() const {
    // The encoding has a fixed length of ceil(field size / 8) bytes; a 255-bit field gives 32.
    return TBigIntegers::AsUnsignedByteArray((GetFieldSize() + 7) / 8, ToBigInteger());
}

// ---- TPrimeField ----

TPrimeField::TPrimeField(const TBigInteger& ACharacteristic)
    : FCharacteristic(ACharacteristic.Clone()) {}

TBigInteger TPrimeField::GetCharacteristic() const { return FCharacteristic.Clone(); }

int32_t TPrimeField::GetDimension() const { return 1; }

bool TPrimeField::Equals(const std::shared_ptr<IFiniteField>& AOther) const {
    if (AOther.get() == static_cast<const IFiniteField*>(this)) return true;
    // Any IPrimeField with the same characteristic is equal, not only a TPrimeField.
    const auto* other = dynamic_cast<const IPrimeField*>(AOther.get());
    if (other == nullptr) return false;
    return FCharacteristic.Equals(other->GetCharacteristic());
}

int32_t TPrimeField::GetHashCode() const { return FCharacteristic.GetHashCode(); }

// ---- TGF2Polynomial and the polynomial extension field ----

TGF2Polynomial::TGF2Polynomial(std::vector<int32_t> AExponents)
    : FExponents(std::move(AExponents)) {}

// Takes the last exponent as the degree, which assumes ascending order as GetBinaryExtensionField
// enforces; no exponents give 0.
int32_t TGF2Polynomial::GetDegree() const { return FExponents.empty() ? 0 : FExponents.back(); }

std::vector<int32_t> TGF2Polynomial::GetExponentsPresent() const { return FExponents; }

bool TGF2Polynomial::Equals(const TGF2Polynomial& AOther) const {
    return FExponents == AOther.FExponents;
}

int32_t TGF2Polynomial::GetHashCode() const {
    uint32_t h = 0;
    // Computes h = h*31 + e over the exponents in order, wrapping in uint32_t.
    for (int32_t e : FExponents) h = h * 31u + (uint32_t)e;
    return (int32_t)h;
}

TGenericPolynomialExtensionField::TGenericPolynomialExtensionField(
    std::shared_ptr<IFiniteField> ASubfield, std::shared_ptr<TGF2Polynomial> APolynomial)
    : FSubfield(std::move(ASubfield)), FPolynomial(std::move(APolynomial)) {}

TBigInteger TGenericPolynomialExtensionField::GetCharacteristic() const {
    return FSubfield->GetCharacteristic();
}

int32_t TGenericPolynomialExtensionField::GetDimension() const {
    // GF(2) with exponents {0, 1, 4} has dimension 1*4 = 4.
    return FSubfield->GetDimension() * FPolynomial->GetDegree();
}

std::shared_ptr<IFiniteField> TGenericPolynomialExtensionField::GetSubfield() const {
    return FSubfield;
}

int32_t TGenericPolynomialExtensionField::GetDegree() const { return FPolynomial->GetDegree(); }

std::shared_ptr<IPolynomial> TGenericPolynomialExtensionField::GetMinimalPolynomial() const {
    return FPolynomial;
}

bool TGenericPolynomialExtensionField::Equals(const std::shared_ptr<IFiniteField>& AOther) const {
    if (AOther.get() == static_cast<const IFiniteField*>(this)) return true;
    const auto* other = dynamic_cast<const TGenericPolynomialExtensionField*>(AOther.get());
    if (other == nullptr) return false;
    return FSubfield->Equals(other->FSubfield) && FPolynomial->Equals(*other->FPolynomial);
}

int32_t TGenericPolynomialExtensionField::GetHashCode() const {
    const uint32_t p = (uint32_t)FPolynomial->GetHashCode();
    // Rotates the polynomial hash by 16 bits before combining it with the subfield hash by XOR.
    return FSubfield->GetHashCode() ^ (int32_t)((p << 16) | (p >> 16));
}

// ---- TFiniteFields ----

const std::shared_ptr<IFiniteField>& TFiniteFields::GF2() {
    // A function-local static is built once, with thread-safe initialisation, so every caller
    // shares one GF(2) object.
    static const std::shared_ptr<IFiniteField> field =
        std::make_shared<TPrimeField>(TBigInteger::ValueOf(2));
    return field;
}

const std::shared_ptr<IFiniteField>& TFiniteFields::GF3() {
    static const std::shared_ptr<IFiniteField> field =
        std::make_shared<TPrimeField>(TBigInteger::ValueOf(3));
    return field;
}

std::shared_ptr<IFiniteField> TFiniteFields::GetPrimeField(const TBigInteger& ACharacteristic) {
    const int32_t bitLength = ACharacteristic.GetBitLength();
    // Rejects zero, negatives and 1, which is the only positive value whose bit length is below 2.
    if (ACharacteristic.GetSignValue() <= 0 || bitLength < 2) {
        throw EArgumentTesselException(TesselMessages::SCharacteristicTooSmall);
    }
    if (bitLength < 3) {
        switch (ACharacteristic.GetInt32Value()) {
            case 2:
                return GF2();
            case 3:
                return GF3();
            default:
                break;
        }
    }
    return std::make_shared<TPrimeField>(ACharacteristic);
}

std::shared_ptr<IPolynomialExtensionField> TFiniteFields::GetBinaryExtensionField(
    const std::vector<int32_t>& AExponents) {
    // The exponents list the terms of the modulus polynomial and must start with the constant term
    // 0 and strictly increase; {0, 1, 3} stands for x^3 + x + 1.
    if (AExponents.empty() || AExponents[0] != 0) {
        throw EArgumentTesselException(TesselMessages::SFirstExponentNotZero);
    }
    for (size_t i = 1; i < AExponents.size(); ++i) {
        if (AExponents[i] <= AExponents[i - 1]) {
            throw EArgumentTesselException(TesselMessages::SExponentsNotIncreasing);
        }
    }
    return std::make_shared<TGenericPolynomialExtensionField>(
        GF2(), std::make_shared<TGF2Polynomial>(AExponents));
}
