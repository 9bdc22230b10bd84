/*
 * Supplies the secp256k1 field arithmetic that the point and curve code run on, plus the
 * shared-element wrapper used by the generic element contract. Inputs are range-checked and
 * reduced below P on entry. Inversion and square root are fixed addition chains of squarings and
 * multiplications that share one prefix, the runs built by BuildRuns. Each TSecP256K1FieldElement
 * operation takes the other operand's plain value through ValueOf, computes on the values and
 * wraps the result in a new element.
 */
#include "Crypto/Tessel/Math/EC/Tessel.Math.SecP256K1Field.h"

#include "Crypto/Tessel/Math/EC/Tessel.Math.Mod.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.Messages.h"

// ---- TSecP256K1Field ----

TUInt32Array TSecP256K1Field::FromBigInteger(const TBigInteger& AV) {
    TUInt32Array z = TNat256::FromBigInteger(AV);
    // A 256-bit value is always below 2P, so one masked subtraction of P brings it into [0, P),
    // with no branch on the value.
    const bool geP = TNat256::Gte(z.data(), P);
    TNat::CSub(8, geP ? 1 : 0, z.data(), P, z.data());
    return z;
}

namespace {

// The powers x^(2^k - 1) that both exponents p - 2 and (p + 1)/4 start from:
// their binary forms begin with a run of 223 ones followed by a zero and 22
// ones. Fills x1 (x itself), x2, x3, x22 and x223.
struct TRuns {
    uint32_t X1[8], X2[8], X3[8], X22[8], X223[8];
};

void BuildRuns(const uint32_t* AX, TRuns& AR) {
    using F = TSecP256K1Field;
    uint32_t x6[8], x9[8], x11[8], x44[8], x88[8], x176[8], x220[8];
    F::Copy(AX, AR.X1);
    F::Square(AR.X1, AR.X2);
    F::Multiply(AR.X2, AR.X1, AR.X2);
    F::Square(AR.X2, AR.X3);
    F::Multiply(AR.X3, AR.X1, AR.X3);
    // Each SquareN-then-Multiply joins two runs of ones: x3 = x^7, squared three times, is x^56,
    // and multiplying by x^7 gives x^63 = x^(2^6 - 1), that is x6.
    F::SquareN(AR.X3, 3, x6);
    F::Multiply(x6, AR.X3, x6);
    F::SquareN(x6, 3, x9);
    F::Multiply(x9, AR.X3, x9);
    // Runs need not be equal: 9 + 2 = 11 ones here, and 176 + 44 = 220 and 220 + 3 = 223 further
    // down.
    F::SquareN(x9, 2, x11);
    F::Multiply(x11, AR.X2, x11);
    F::SquareN(x11, 11, AR.X22);
    F::Multiply(AR.X22, x11, AR.X22);
    F::SquareN(AR.X22, 22, x44);
    F::Multiply(x44, AR.X22, x44);
    F::SquareN(x44, 44, x88);
    F::Multiply(x88, x44, x88);
    F::SquareN(x88, 88, x176);
    F::Multiply(x176, x88, x176);
    F::SquareN(x176, 44, x220);
    F::Multiply(x220, x44, x220);
    F::SquareN(x220, 3, AR.X223);
    F::Multiply(AR.X223, AR.X3, AR.X223);
}

}  // namespace

void TSecP256K1Field::Inv(const uint32_t* AX, uint32_t* AZ) {
    // x^(p-2); p - 2 = 2^256 - 2^32 - 979 is, in binary, 223 ones, a zero, 22
    // ones, then 0000101101.
    TRuns r;
    BuildRuns(AX, r);
    // The exponent of t grows from its most significant bit: SquareN by k shifts it left k bits
    // and the Multiply fills the low bits with the run's ones.
    uint32_t t[8];
    SquareN(r.X223, 23, t);  // 0 and 22 ones
    Multiply(t, r.X22, t);
    SquareN(t, 5, t);  // 00001
    Multiply(t, r.X1, t);
    SquareN(t, 3, t);  // 011
    Multiply(t, r.X2, t);
    SquareN(t, 2, t);  // 01
    Multiply(t, r.X1, AZ);
}

// The variable-time path goes through the generic modular inverse and is for public inputs only.
void TSecP256K1Field::InvVar(const uint32_t* AX, uint32_t* AZ) { TMod::InvertVar(8, P, AX, AZ); }

bool TSecP256K1Field::Sqrt(const uint32_t* AX, uint32_t* AZ) {
    // x^((p+1)/4); (p + 1)/4 = 2^254 - 2^30 - 244 is, in binary, 223 ones, a
    // zero, 22 ones, then 00001100.
    TRuns r;
    BuildRuns(AX, r);
    uint32_t t[8], check[8];
    SquareN(r.X223, 23, t);
    Multiply(t, r.X22, t);
    SquareN(t, 6, t);
    Multiply(t, r.X2, t);
    // The last two squarings add the final two zero bits of (p + 1)/4, with no multiply after
    // them.
    SquareN(t, 2, t);
    // The root exists exactly when it squares back to x (public: the caller
    // branches on it anyway).
    Square(t, check);
    // The root is checked against r.X1, the untouched input.
    const bool isSquare = TNat256::Eq(check, r.X1);
    // AZ is written even when there is no root, so callers must check the returned flag before
    // using it.
    Copy(t, AZ);
    return isSquare;
}

// ---- TSecP256K1FieldValue ----

namespace {

void CheckFieldValue(const TBigInteger& AV) {
    if (!AV.GetIsInitialized() || AV.GetSignValue() < 0 ||
        AV.CompareTo(TSecP256K1FieldElement::GetQ()) >= 0) {
        throw EArgumentTesselException(TesselFormat(TesselMessages::SValueInvalidSecP256K1, "x"));
    }
}

}  // namespace

TSecP256K1FieldValue TSecP256K1FieldValue::FromBigInteger(const TBigInteger& AV) {
    // CheckFieldValue rejects uninitialised, negative or too-large values, so the reduction below
    // never has to subtract P here.
    CheckFieldValue(AV);
    const TUInt32Array w = TSecP256K1Field::FromBigInteger(AV);
    TSecP256K1FieldValue r;
    // Copies 32 bytes, the eight 32-bit words of the value.
    std::memcpy(r.X.data(), w.data(), 32);
    return r;
}

// ---- TSecP256K1FieldElement ----

TSecP256K1FieldElement::TSecP256K1FieldElement(const TBigInteger& AV)
    : FValue(TSecP256K1FieldValue::FromBigInteger(AV)) {}

const TBigInteger& TSecP256K1FieldElement::GetQ() {
    // A function-local static, so q is built once on first use.
    static const TBigInteger q(
        1, TBigInteger("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F", 16)
               .ToByteArrayUnsigned());
    return q;
}

const TSecP256K1FieldValue& TSecP256K1FieldElement::ValueOf(
    const std::shared_ptr<IECFieldElement>& AB) {
    // A foreign element type raises an invalid-cast error here, whereas Equals answers false for
    // it.
    const auto* b = dynamic_cast<const TSecP256K1FieldElement*>(AB.get());
    if (b == nullptr) throw EInvalidCastTesselException(TesselMessages::SInterfaceNotSupported);
    return b->FValue;
}

std::shared_ptr<IECFieldElement> TSecP256K1FieldElement::Add(
    const std::shared_ptr<IECFieldElement>& AB) const {
    return Create(FValue.Add(ValueOf(AB)));
}

std::shared_ptr<IECFieldElement> TSecP256K1FieldElement::AddOne() const {
    return Create(FValue.AddOne());
}

std::shared_ptr<IECFieldElement> TSecP256K1FieldElement::Subtract(
    const std::shared_ptr<IECFieldElement>& AB) const {
    return Create(FValue.Subtract(ValueOf(AB)));
}

std::shared_ptr<IECFieldElement> TSecP256K1FieldElement::Multiply(
    const std::shared_ptr<IECFieldElement>& AB) const {
    return Create(FValue.Multiply(ValueOf(AB)));
}

std::shared_ptr<IECFieldElement> TSecP256K1FieldElement::Divide(
    const std::shared_ptr<IECFieldElement>& AB) const {
    const TSecP256K1FieldValue& b = ValueOf(AB);
    // Checked first because the inverse as x^(p-2) would map 0 to 0 and the quotient would
    // silently come out 0.
    if (b.IsZero()) throw EArgumentTesselException(TesselMessages::SCannotBeZeroX);
    return Create(b.Invert().Multiply(FValue));
}

std::shared_ptr<IECFieldElement> TSecP256K1FieldElement::Negate() const {
    return Create(FValue.Negate());
}

std::shared_ptr<IECFieldElement> TSecP256K1FieldElement::Square() const {
    return Create(FValue.Square());
}

std::shared_ptr<IECFieldElement> TSecP256K1FieldElement::Invert() const {
    if (FValue.IsZero()) throw EArgumentTesselException(TesselMessages::SCannotBeZeroX);
    return Create(FValue.Invert());
}

std::shared_ptr<IECFieldElement> TSecP256K1FieldElement::InvertVar() const {
    return Create(FValue.InvertVar());
}

std::shared_ptr<IECFieldElement> TSecP256K1FieldElement::Sqrt() const {
    // 0 and 1 are their own roots, so they skip the exponentiation; a non-square gives nullptr.
    if (FValue.IsZero() || FValue.IsOne()) return Self();
    TSecP256K1FieldValue root;
    if (!FValue.Sqrt(root)) return nullptr;
    return Create(root);
}

bool TSecP256K1FieldElement::Equals(const std::shared_ptr<IECFieldElement>& AOther) const {
    if (AOther.get() == static_cast<const IECFieldElement*>(this)) return true;
    const auto* other = dynamic_cast<const TSecP256K1FieldElement*>(AOther.get());
    // nullptr, or an element of another field: never equal.
    if (other == nullptr) return false;
    return FValue.Equals(other->FValue);
}

int32_t TSecP256K1FieldElement::GetHashCode() const {
    uint32_t h = 9;
    // Folds the words from X[7] down to X[0], multiplying by 257 between steps, then mixes in the
    // hash of q.
    for (int i = 7; i >= 0; --i) h = (h * 257u) ^ FValue.X[(size_t)i];
    return GetQ().GetHashCode() ^ (int32_t)h;
}
