#pragma once

// Arithmetic in the prime field of secp256k1, p = 2^256 - 2^32 - 977.
//
// Three layers, all giving the same fully reduced values (0 <= value < p):
// - TSecP256K1Field: static routines on raw 8-word values and 16-word
//   (unreduced, below p^2 or 2^512) products, least significant word first;
//   the output may be an input. The hot ones are inline.
// - TSecP256K1FieldValue: a plain value of 8 words with inline operations,
//   no heap and no virtual call; what the secp256k1 point formulas hold.
// - TSecP256K1FieldElement: the shared, polymorphic element of the generic
//   curve contract (IECFieldElement), a thin wrapper over a value.
//
// Timing: every routine here runs in time independent of the values (no
// branch, early exit or memory index on them: corrections of p are made by
// mask), so all of them may take secrets, except the ones marked "Variable
// time: public inputs only." (InvertVar). Inversion is Fermat's x^(p-2) by a
// fixed addition chain; the square root x^((p+1)/4) likewise, its final check
// telling only whether a root exists.
//
// Thread safety: no state but read-only constants; values and elements may be
// shared between threads.

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECFieldElement.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.Nat256.h"

namespace TesselMessages {
inline constexpr const char* SValueInvalidSecP256K1 =
    "Value Invalid for SecP256K1FieldElement \"%s\"";
inline constexpr const char* SInterfaceNotSupported = "Interface not supported";
}  // namespace TesselMessages

class TSecP256K1Field {
public:
    TSecP256K1Field() = delete;

    // p, p^2, and 2^512 - p^2 (whose words above the tenth are 0).
    static constexpr uint32_t P[8] = {0xFFFFFC2F, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFF,
                                      0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    static constexpr uint32_t PExt[16] = {0x000E90A1, 0x000007A2, 0x00000001, 0x00000000,
                                          0x00000000, 0x00000000, 0x00000000, 0x00000000,
                                          0xFFFFF85E, 0xFFFFFFFD, 0xFFFFFFFF, 0xFFFFFFFF,
                                          0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    static constexpr uint32_t PExtInv[10] = {0xFFF16F5F, 0xFFFFF85D, 0xFFFFFFFE, 0xFFFFFFFF,
                                             0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                             0x000007A1, 0x00000002};
    // The top word of p and of p^2; the low part of 2^256 - p = 2^32 + 977.
    static constexpr uint32_t P7 = 0xFFFFFFFF;
    static constexpr uint32_t PExt15 = 0xFFFFFFFF;
    static constexpr uint32_t PInv33 = 0x3D1;

    // ---- 8-word values (operands below p) ----
    static void Copy(const uint32_t* AX, uint32_t* AZ) { std::memmove(AZ, AX, 32); }
    static void Add(const uint32_t* AX, const uint32_t* AY, uint32_t* AZ) {
        uint64_t x[4], y[4];
        Load(AX, x);
        Load(AY, y);
        uint64_t c = AddLimbs(x, y, x);
        Fold(x, c);
        Store(x, AZ);
    }
    // z := x + 1.
    static void AddOne(const uint32_t* AX, uint32_t* AZ) {
        uint64_t x[4];
        Load(AX, x);
        const uint64_t one[4] = {1, 0, 0, 0};
        uint64_t c = AddLimbs(x, one, x);
        Fold(x, c);
        Store(x, AZ);
    }
    static void Subtract(const uint32_t* AX, const uint32_t* AY, uint32_t* AZ) {
        uint64_t x[4], y[4];
        Load(AX, x);
        Load(AY, y);
        SubLimbs(x, y, x);
        Store(x, AZ);
    }
    // z := 2x.
    static void Twice(const uint32_t* AX, uint32_t* AZ) {
        uint64_t x[4];
        Load(AX, x);
        const uint64_t c = x[3] >> 63;
        x[3] = (x[3] << 1) | (x[2] >> 63);
        x[2] = (x[2] << 1) | (x[1] >> 63);
        x[1] = (x[1] << 1) | (x[0] >> 63);
        x[0] <<= 1;
        Fold(x, c);
        Store(x, AZ);
    }
    // z := x / 2.
    static void Half(const uint32_t* AX, uint32_t* AZ) {
        uint64_t x[4];
        Load(AX, x);
        const uint64_t m = 0 - (x[0] & 1);
        const uint64_t p[4] = {0xFFFFFFFEFFFFFC2FULL & m, m, m, m};
        const uint64_t c = AddLimbs(x, p, x);
        x[0] = (x[0] >> 1) | (x[1] << 63);
        x[1] = (x[1] >> 1) | (x[2] << 63);
        x[2] = (x[2] >> 1) | (x[3] << 63);
        x[3] = (x[3] >> 1) | (c << 63);
        Store(x, AZ);
    }
    // z := -x (0 for 0).
    static void Negate(const uint32_t* AX, uint32_t* AZ) {
        uint64_t x[4];
        Load(AX, x);
        const uint64_t m = NonZeroMask(x);
        const uint64_t p[4] = {0xFFFFFFFEFFFFFC2FULL, ~0ULL, ~0ULL, ~0ULL};
        uint64_t z[4];
        SubBorrow(p, x, z);
        for (int i = 0; i < 4; ++i) z[i] &= m;
        Store(z, AZ);
    }
    static void Multiply(const uint32_t* AX, const uint32_t* AY, uint32_t* AZ) {
        uint64_t x[4], y[4], tt[8];
        Load(AX, x);
        Load(AY, y);
        TNat256::Mul64Limbs(x, y, tt);
        ReduceLimbs(tt, x);
        Store(x, AZ);
    }
    static void Square(const uint32_t* AX, uint32_t* AZ) {
        uint64_t x[4], tt[8];
        Load(AX, x);
        TNat256::Square64Limbs(x, tt);
        ReduceLimbs(tt, x);
        Store(x, AZ);
    }
    // n >= 1 squarings of x.
    static void SquareN(const uint32_t* AX, int32_t AN, uint32_t* AZ) {
        uint64_t x[4], tt[8];
        Load(AX, x);
        for (int32_t i = 0; i < AN; ++i) {
            TNat256::Square64Limbs(x, tt);
            ReduceLimbs(tt, x);
        }
        Store(x, AZ);
    }
    // Folds a 32-bit overflow word c (z + c*2^256 below 2p) back in: z := (z +
    // c*2^256) mod p. For small multiples formed with word shifts and adds.
    static void Reduce32(uint32_t AC, uint32_t* AZ) {
        uint64_t z[4];
        Load(AZ, z);
        using u128 = unsigned __int128;
        u128 a = (u128)AC * kC + z[0];
        z[0] = (uint64_t)a;
        a = (a >> 64) + z[1];
        z[1] = (uint64_t)a;
        a = (a >> 64) + z[2];
        z[2] = (uint64_t)a;
        a = (a >> 64) + z[3];
        z[3] = (uint64_t)a;
        Fold(z, (uint64_t)(a >> 64));
        Store(z, AZ);
    }

    // ---- 16-word products ----
    // z := xx mod p for any 16-word xx.
    static void Reduce(const uint32_t* AXX, uint32_t* AZ) {
        uint64_t tt[8], z[4];
        std::memcpy(tt, AXX, 64);
        ReduceLimbs(tt, z);
        Store(z, AZ);
    }
    // zz := xx + yy, less p^2 once when that reaches p^2 (operands below p^2).
    static void AddExt(const uint32_t* AXX, const uint32_t* AYY, uint32_t* AZZ) {
        uint64_t x[8], y[8];
        std::memcpy(x, AXX, 64);
        std::memcpy(y, AYY, 64);
        uint64_t c = 0;
        for (int i = 0; i < 8; ++i) c = AddCarry(x[i], y[i], c, x[i]);
        FoldExt(x, c);
        std::memcpy(AZZ, x, 64);
    }
    // zz := zz + x*y, less p^2 once when that reaches p^2 (zz below p^2).
    static void MultiplyAddToExt(const uint32_t* AX, const uint32_t* AY, uint32_t* AZZ) {
        uint64_t x[4], y[4], t[8], zz[8];
        Load(AX, x);
        Load(AY, y);
        TNat256::Mul64Limbs(x, y, t);
        std::memcpy(zz, AZZ, 64);
        uint64_t c = 0;
        for (int i = 0; i < 8; ++i) c = AddCarry(zz[i], t[i], c, zz[i]);
        FoldExt(zz, c);
        std::memcpy(AZZ, zz, 64);
    }
    // zz := xx - yy, plus p^2 on a borrow.
    static void SubtractExt(const uint32_t* AXX, const uint32_t* AYY, uint32_t* AZZ) {
        uint64_t x[8], y[8];
        std::memcpy(x, AXX, 64);
        std::memcpy(y, AYY, 64);
        uint64_t b = 0;
        for (int i = 0; i < 8; ++i) b = SubCarry(x[i], y[i], b, x[i]);
        uint64_t pe[8];
        std::memcpy(pe, PExt, 64);
        const uint64_t m = 0 - b;
        uint64_t c = 0;
        for (int i = 0; i < 8; ++i) c = AddCarry(x[i], pe[i] & m, c, x[i]);
        std::memcpy(AZZ, x, 64);
    }

    // ---- Conversions, inversion, square root (in the .cpp) ----
    // 8 words of v, reduced once by p when v is at least p; v must be
    // non-negative and below 2^256 (EArgumentTesselException otherwise).
    static TUInt32Array FromBigInteger(const TBigInteger& AV);
    // z := x^-1 by Fermat (constant time); x = 0 gives 0.
    static void Inv(const uint32_t* AX, uint32_t* AZ);
    // Variable time: public inputs only. The binary extended Euclid of TMod;
    // x = 0 raises `cannot be 0, "x"`. On this field it is not faster than
    // Inv (see bench/bench_ec.cpp): prefer Inv unless the Euclid is wanted.
    static void InvVar(const uint32_t* AX, uint32_t* AZ);
    // z := x^((p+1)/4); true when z^2 = x (x is a square, z its root).
    static bool Sqrt(const uint32_t* AX, uint32_t* AZ);

    // ---- Limb helpers (four 64-bit limbs, least significant first) ----
    static constexpr uint64_t kC = 0x1000003D1ULL;  // 2^256 mod p

    static inline void Load(const uint32_t* AX, uint64_t* AL) { std::memcpy(AL, AX, 32); }
    static inline void Store(const uint64_t* AL, uint32_t* AX) { std::memcpy(AX, AL, 32); }
    // a + b + carry-in (0 or 1); the carry out.
    static inline uint64_t AddCarry(uint64_t AA, uint64_t AB, uint64_t ACIn, uint64_t& AOut) {
        unsigned long long r;
        const unsigned char k = _addcarry_u64((unsigned char)ACIn, AA, AB, &r);
        AOut = r;
        return k;
    }
    // a - b - borrow-in (0 or 1); the borrow out.
    static inline uint64_t SubCarry(uint64_t AA, uint64_t AB, uint64_t ABIn, uint64_t& AOut) {
        unsigned long long r;
        const unsigned char k = _subborrow_u64((unsigned char)ABIn, AA, AB, &r);
        AOut = r;
        return k;
    }
    // z := x + y over 4 limbs; carry.
    static inline uint64_t AddLimbs(const uint64_t* AX, const uint64_t* AY, uint64_t* AZ) {
        uint64_t c = AddCarry(AX[0], AY[0], 0, AZ[0]);
        c = AddCarry(AX[1], AY[1], c, AZ[1]);
        c = AddCarry(AX[2], AY[2], c, AZ[2]);
        return AddCarry(AX[3], AY[3], c, AZ[3]);
    }
    // z := x - y over 4 limbs; borrow (0 or 1).
    static inline uint64_t SubBorrow(const uint64_t* AX, const uint64_t* AY, uint64_t* AZ) {
        uint64_t b = SubCarry(AX[0], AY[0], 0, AZ[0]);
        b = SubCarry(AX[1], AY[1], b, AZ[1]);
        b = SubCarry(AX[2], AY[2], b, AZ[2]);
        return SubCarry(AX[3], AY[3], b, AZ[3]);
    }
    // z := (x - y) mod p for x, y below p.
    static inline void SubLimbs(const uint64_t* AX, const uint64_t* AY, uint64_t* AZ) {
        const uint64_t m = 0 - SubBorrow(AX, AY, AZ);
        // On a borrow, adding p modulo 2^256 is taking 2^32 + 977 away.
        uint64_t b = SubCarry(AZ[0], kC & m, 0, AZ[0]);
        b = SubCarry(AZ[1], 0, b, AZ[1]);
        b = SubCarry(AZ[2], 0, b, AZ[2]);
        SubCarry(AZ[3], 0, b, AZ[3]);
    }
    // All ones when x is not zero, else 0.
    static inline uint64_t NonZeroMask(const uint64_t* AX) {
        const uint64_t v = AX[0] | AX[1] | AX[2] | AX[3];
        return 0 - ((v | (0 - v)) >> 63);
    }
    // z + c*2^256 (below 2p, c = 0 or 1) made below p: p is taken away, as
    // 2^32 + 977 added modulo 2^256, when c is set or z >= p (the addition
    // then carries out).
    [[gnu::always_inline]] static inline void Fold(uint64_t* AZ, uint64_t AC) {
        uint64_t t[4];
        uint64_t k = AddCarry(AZ[0], kC, 0, t[0]);
        k = AddCarry(AZ[1], 0, k, t[1]);
        k = AddCarry(AZ[2], 0, k, t[2]);
        k = AddCarry(AZ[3], 0, k, t[3]);
        const uint64_t m = 0 - (AC | k);
        for (int i = 0; i < 4; ++i) AZ[i] = (t[i] & m) | (AZ[i] & ~m);
    }
    // zz + c*2^512 made below p^2 by the same rule with 2^512 - p^2.
    static inline void FoldExt(uint64_t* AZZ, uint64_t AC) {
        uint64_t inv[8] = {};
        std::memcpy(inv, PExtInv, 40);
        uint64_t t[8];
        uint64_t k = 0;
        for (int i = 0; i < 8; ++i) k = AddCarry(AZZ[i], inv[i], k, t[i]);
        const uint64_t m = 0 - (AC | k);
        for (int i = 0; i < 8; ++i) AZZ[i] = (t[i] & m) | (AZZ[i] & ~m);
    }
    // z := tt mod p for an 8-limb tt: the high half times 2^32 + 977 folded
    // into the low half twice, then one conditional subtraction of p.
    [[gnu::always_inline]] static inline void ReduceLimbs(const uint64_t* ATT, uint64_t* AZ) {
        using u128 = unsigned __int128;
        // hi * (2^32 + 977) as four 97-bit products, their low limbs added at
        // their own position and their high limbs one limb up: two carry
        // chains, the part above 2^256 (below 2^35) left in top.
        const u128 p0 = (u128)ATT[4] * kC, p1 = (u128)ATT[5] * kC, p2 = (u128)ATT[6] * kC,
                   p3 = (u128)ATT[7] * kC;
        unsigned long long r0, r1, r2, r3;
        unsigned char k = _addcarry_u64(0, ATT[0], (uint64_t)p0, &r0);
        k = _addcarry_u64(k, ATT[1], (uint64_t)p1, &r1);
        k = _addcarry_u64(k, ATT[2], (uint64_t)p2, &r2);
        k = _addcarry_u64(k, ATT[3], (uint64_t)p3, &r3);
        uint64_t top = (uint64_t)(p3 >> 64) + k;
        k = _addcarry_u64(0, r1, (uint64_t)(p0 >> 64), &r1);
        k = _addcarry_u64(k, r2, (uint64_t)(p1 >> 64), &r2);
        k = _addcarry_u64(k, r3, (uint64_t)(p2 >> 64), &r3);
        top += k;
        // top * (2^32 + 977) is below 2^69: folded in once more.
        const u128 q = (u128)top * kC;
        k = _addcarry_u64(0, r0, (uint64_t)q, &r0);
        k = _addcarry_u64(k, r1, (uint64_t)(q >> 64), &r1);
        k = _addcarry_u64(k, r2, 0, &r2);
        k = _addcarry_u64(k, r3, 0, &r3);
        AZ[0] = r0;
        AZ[1] = r1;
        AZ[2] = r2;
        AZ[3] = r3;
        Fold(AZ, k);
    }
};

// A field value: 8 words, least significant first, always below p. Every
// operation returns a new value; none allocates or branches on the value.
struct TSecP256K1FieldValue {
    std::array<uint32_t, 8> X{};

    static TSecP256K1FieldValue Zero() { return {}; }
    static TSecP256K1FieldValue One() { return FromWord(1); }
    static TSecP256K1FieldValue FromWord(uint32_t AW) {
        TSecP256K1FieldValue r;
        r.X[0] = AW;
        return r;
    }
    // v in [0, p-1]; otherwise EArgumentTesselException
    // `Value Invalid for SecP256K1FieldElement "x"`.
    static TSecP256K1FieldValue FromBigInteger(const TBigInteger& AV);
    TBigInteger ToBigInteger() const { return TNat256::ToBigInteger(X.data()); }
    // 32 bytes big-endian.
    void GetEncoded(uint8_t* AOut) const {
        for (int i = 0; i < 8; ++i) {
            const uint32_t w = X[7 - i];
            AOut[4 * i] = uint8_t(w >> 24);
            AOut[4 * i + 1] = uint8_t(w >> 16);
            AOut[4 * i + 2] = uint8_t(w >> 8);
            AOut[4 * i + 3] = uint8_t(w);
        }
    }

    bool IsZero() const {
        uint32_t v = 0;
        for (uint32_t w : X) v |= w;
        return v == 0;
    }
    bool IsOne() const {
        uint32_t v = X[0] ^ 1;
        for (int i = 1; i < 8; ++i) v |= X[i];
        return v == 0;
    }
    bool TestBitZero() const { return (X[0] & 1) != 0; }
    bool Equals(const TSecP256K1FieldValue& AO) const {
        uint32_t v = 0;
        for (int i = 0; i < 8; ++i) v |= X[i] ^ AO.X[i];
        return v == 0;
    }
    friend bool operator==(const TSecP256K1FieldValue& A, const TSecP256K1FieldValue& B) {
        return A.Equals(B);
    }
    friend bool operator!=(const TSecP256K1FieldValue& A, const TSecP256K1FieldValue& B) {
        return !A.Equals(B);
    }

    TSecP256K1FieldValue Add(const TSecP256K1FieldValue& AB) const {
        TSecP256K1FieldValue r;
        TSecP256K1Field::Add(X.data(), AB.X.data(), r.X.data());
        return r;
    }
    TSecP256K1FieldValue AddOne() const {
        TSecP256K1FieldValue r;
        TSecP256K1Field::AddOne(X.data(), r.X.data());
        return r;
    }
    TSecP256K1FieldValue Subtract(const TSecP256K1FieldValue& AB) const {
        TSecP256K1FieldValue r;
        TSecP256K1Field::Subtract(X.data(), AB.X.data(), r.X.data());
        return r;
    }
    TSecP256K1FieldValue Multiply(const TSecP256K1FieldValue& AB) const {
        TSecP256K1FieldValue r;
        TSecP256K1Field::Multiply(X.data(), AB.X.data(), r.X.data());
        return r;
    }
    TSecP256K1FieldValue Square() const {
        TSecP256K1FieldValue r;
        TSecP256K1Field::Square(X.data(), r.X.data());
        return r;
    }
    TSecP256K1FieldValue SquareN(int32_t AN) const {
        TSecP256K1FieldValue r;
        TSecP256K1Field::SquareN(X.data(), AN, r.X.data());
        return r;
    }
    TSecP256K1FieldValue Negate() const {
        TSecP256K1FieldValue r;
        TSecP256K1Field::Negate(X.data(), r.X.data());
        return r;
    }
    TSecP256K1FieldValue Twice() const {
        TSecP256K1FieldValue r;
        TSecP256K1Field::Twice(X.data(), r.X.data());
        return r;
    }
    TSecP256K1FieldValue Half() const {
        TSecP256K1FieldValue r;
        TSecP256K1Field::Half(X.data(), r.X.data());
        return r;
    }
    // Constant time; 0 gives 0 (callers that must refuse 0 test first).
    TSecP256K1FieldValue Invert() const {
        TSecP256K1FieldValue r;
        TSecP256K1Field::Inv(X.data(), r.X.data());
        return r;
    }
    // Variable time: public inputs only. Raises for 0.
    TSecP256K1FieldValue InvertVar() const {
        TSecP256K1FieldValue r;
        TSecP256K1Field::InvVar(X.data(), r.X.data());
        return r;
    }
    // True and the root in ARoot when this is a square.
    bool Sqrt(TSecP256K1FieldValue& ARoot) const {
        return TSecP256K1Field::Sqrt(X.data(), ARoot.X.data());
    }
    // Branch-free: z := x when AFlag is non-zero, else z unchanged.
    static void CMov(TSecP256K1FieldValue& AZ, const TSecP256K1FieldValue& AX, uint32_t AFlag) {
        const uint32_t m = 0 - (uint32_t)((AFlag | (0 - AFlag)) >> 31);
        for (int i = 0; i < 8; ++i) AZ.X[i] ^= (AZ.X[i] ^ AX.X[i]) & m;
    }
};

class ISecP256K1FieldElement : public virtual IECFieldElement {
public:
    // The 8 words of the value.
    virtual const std::array<uint32_t, 8>& GetX() const = 0;
};

// The secp256k1 element of the generic curve contract. Arguments of the
// arithmetic must be secp256k1 elements too: any other class (or nullptr)
// raises EInvalidCastTesselException "Interface not supported".
class TSecP256K1FieldElement final : public TAbstractFpFieldElement,
                                     public virtual ISecP256K1FieldElement {
public:
    TSecP256K1FieldElement() = default;  // 0
    explicit TSecP256K1FieldElement(const TSecP256K1FieldValue& AValue) : FValue(AValue) {}
    explicit TSecP256K1FieldElement(const std::array<uint32_t, 8>& AX) { FValue.X = AX; }
    // v in [0, p-1] (also initialised); otherwise EArgumentTesselException
    // `Value Invalid for SecP256K1FieldElement "x"`.
    explicit TSecP256K1FieldElement(const TBigInteger& AV);

    static std::shared_ptr<TSecP256K1FieldElement> Create() {
        return std::make_shared<TSecP256K1FieldElement>();
    }
    static std::shared_ptr<TSecP256K1FieldElement> Create(const TSecP256K1FieldValue& AValue) {
        return std::make_shared<TSecP256K1FieldElement>(AValue);
    }
    static std::shared_ptr<TSecP256K1FieldElement> Create(const std::array<uint32_t, 8>& AX) {
        return std::make_shared<TSecP256K1FieldElement>(AX);
    }
    static std::shared_ptr<TSecP256K1FieldElement> Create(const TBigInteger& AV) {
        return std::make_shared<TSecP256K1FieldElement>(AV);
    }

    // p (built once).
    static const TBigInteger& GetQ();

    const TSecP256K1FieldValue& GetValue() const { return FValue; }
    const std::array<uint32_t, 8>& GetX() const override { return FValue.X; }

    bool GetIsOne() const override { return FValue.IsOne(); }
    bool GetIsZero() const override { return FValue.IsZero(); }
    std::string GetFieldName() const override { return "SecP256K1Field"; }
    int32_t GetFieldSize() const override { return 256; }
    TBigInteger ToBigInteger() const override { return FValue.ToBigInteger(); }
    std::shared_ptr<IECFieldElement> Add(const std::shared_ptr<IECFieldElement>& AB) const override;
    std::shared_ptr<IECFieldElement> AddOne() const override;
    std::shared_ptr<IECFieldElement> Subtract(
        const std::shared_ptr<IECFieldElement>& AB) const override;
    std::shared_ptr<IECFieldElement> Multiply(
        const std::shared_ptr<IECFieldElement>& AB) const override;
    // this * b^-1 (constant time); b = 0 raises `cannot be 0, "x"`.
    std::shared_ptr<IECFieldElement> Divide(
        const std::shared_ptr<IECFieldElement>& AB) const override;
    std::shared_ptr<IECFieldElement> Negate() const override;
    std::shared_ptr<IECFieldElement> Square() const override;
    // Constant time; 0 raises `cannot be 0, "x"`.
    std::shared_ptr<IECFieldElement> Invert() const override;
    // Variable time: public inputs only. As Invert, by the binary Euclid.
    std::shared_ptr<IECFieldElement> InvertVar() const;
    // A square root, or nullptr; 0 and 1 give this same element.
    std::shared_ptr<IECFieldElement> Sqrt() const override;
    bool TestBitZero() const override { return FValue.TestBitZero(); }
    bool Equals(const std::shared_ptr<IECFieldElement>& AOther) const override;
    // Q's hash xor the word hash of the value.
    int32_t GetHashCode() const override;

    // The value of a secp256k1 element; any other class raises as above.
    static const TSecP256K1FieldValue& ValueOf(const std::shared_ptr<IECFieldElement>& AB);

private:
    TSecP256K1FieldValue FValue;
};
