#pragma once

// TBigInteger: the arbitrary-precision signed integer under every key, scalar,
// curve constant and signature component of the crypto code.
//
// A value type: every operation returns a new value and leaves its operands
// unchanged (apart from their caches). The magnitude is an immutable array of
// 64-bit limbs, least significant first, shared between copies. Zero has sign 0
// and no limbs; a non-zero value has sign -1 or 1 and no leading zero limb.
//
// Byte forms are big-endian (two's complement, or sign and unsigned magnitude);
// text forms are radix 2, 8, 10 and 16. Bit operations work on the infinite
// two's complement form. Division truncates toward zero; the remainder takes
// the sign of the dividend. Failures raise the ETesselException family with
// the fixed texts of the message table.
//
// The caches (bit count, bit length, Montgomery factor) are atomics: several
// threads may fill the cache of one shared value at once.
//
// Timing: nothing here runs in constant time. Every operation works on the
// significant limbs only, so its time shows the operands' lengths. The
// routines marked "Variable time: public inputs only." also branch on the
// values themselves (zero limbs skipped, division corrections, exponent
// windows, Euclid steps, early exits) and must never be given a secret (a
// private scalar, a nonce, anything derived from them): secrets belong in
// constant-time code.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Crypto/Tessel/Tessel.SecureRandom.h"

class TBigInteger {
public:
    // A default record: not initialised, behaves as zero in arithmetic;
    // ToString gives "Nil" and GetIsInitialized False.
    TBigInteger() noexcept;
    TBigInteger(const TBigInteger& AOther) noexcept;
    TBigInteger(TBigInteger&& AOther) noexcept;
    TBigInteger& operator=(const TBigInteger& AOther) noexcept;
    TBigInteger& operator=(TBigInteger&& AOther) noexcept;
    ~TBigInteger() = default;

    // Decimal text.
    explicit TBigInteger(const std::string& AValue);
    // Text in radix 2, 8, 10 or 16, with an optional leading "-".
    TBigInteger(const std::string& AStr, int32_t ARadix);
    // Big-endian two's complement bytes (whole array, or a sub-range).
    explicit TBigInteger(const TBytes& ABytes);
    TBigInteger(const TBytes& ABytes, int32_t AOffset, int32_t ALength);
    // Sign (-1, 0, 1) and big-endian unsigned magnitude bytes.
    TBigInteger(int32_t ASign, const TBytes& ABytes);
    TBigInteger(int32_t ASign, const TBytes& ABytes, int32_t AOffset, int32_t ALength);
    // A random value in [0, 2^ASizeInBits).
    TBigInteger(int32_t ASizeInBits, const std::shared_ptr<IRandom>& ARandom);
    // A random probable prime of exactly ABitLength bits. Variable time (the
    // search and its primality tests).
    TBigInteger(int32_t ABitLength, int32_t ACertainty, const std::shared_ptr<IRandom>& ARandom);

    // The same constructors under their record names.
    static TBigInteger Create(const std::string& AValue) { return TBigInteger(AValue); }
    static TBigInteger Create(const std::string& AStr, int32_t ARadix) {
        return TBigInteger(AStr, ARadix);
    }
    static TBigInteger Create(const TBytes& ABytes) { return TBigInteger(ABytes); }
    static TBigInteger Create(const TBytes& ABytes, int32_t AOffset, int32_t ALength) {
        return TBigInteger(ABytes, AOffset, ALength);
    }
    static TBigInteger Create(int32_t ASign, const TBytes& ABytes) {
        return TBigInteger(ASign, ABytes);
    }
    static TBigInteger Create(int32_t ASign, const TBytes& ABytes, int32_t AOffset,
                              int32_t ALength) {
        return TBigInteger(ASign, ABytes, AOffset, ALength);
    }
    static TBigInteger Create(int32_t ASizeInBits, const std::shared_ptr<IRandom>& ARandom) {
        return TBigInteger(ASizeInBits, ARandom);
    }
    static TBigInteger Create(int32_t ABitLength, int32_t ACertainty,
                              const std::shared_ptr<IRandom>& ARandom) {
        return TBigInteger(ABitLength, ACertainty, ARandom);
    }

    // ---- Class-level constants (built once, on first use, thread-safely) ----
    static const TBigInteger& Zero();
    static const TBigInteger& One();
    static const TBigInteger& Two();
    static const TBigInteger& Three();
    static const TBigInteger& Four();
    static const TBigInteger& Ten();
    // The shared secure random of IsProbablePrime, NextProbablePrime, Arbitrary.
    static const std::shared_ptr<ISecureRandom>& DefaultRandom();

    // ---- Static functions ----
    static TBigInteger ValueOf(int64_t AValue);
    static TBigInteger Arbitrary(int32_t ASizeInBits);
    static TBigInteger ProbablePrime(int32_t ABitLength, const std::shared_ptr<IRandom>& ARandom);
    // Population count of a 32-bit word.
    static int32_t BitCnt(uint32_t AI);
    // Bit length of a 32-bit word read unsigned.
    static int32_t BitLen(uint32_t AW);
    // Two's complement bit length of sign and 32-bit words (most significant
    // first), skipping zero words from AStart.
    static int32_t CalcBitLength(int32_t ASign, int32_t AStart,
                                 const std::vector<uint32_t>& AMagnitude);
    // Jacobi symbol (a / b), b odd and positive, a >= 0.
    // Variable time: public inputs only (a Euclid-like loop).
    static int32_t Jacobi(const TBigInteger& AA, const TBigInteger& AB);

    // ---- Conversions and queries ----
    TBytes ToByteArray() const;          // minimal two's complement, big-endian
    TBytes ToByteArrayUnsigned() const;  // without the sign byte of non-negative values
    // Variable time: public inputs only (repeated division).
    std::string ToString() const;  // radix 10
    std::string ToString(int32_t ARadix) const;
    int32_t GetBitLength() const;
    int32_t GetBitCount() const;
    int32_t GetSignValue() const { return Fsign; }
    bool GetIsInitialized() const { return FIsInitialized; }
    int32_t GetInt32Value() const;
    // Variable time: public inputs only (they stop at the first differing limb).
    int32_t CompareTo(const TBigInteger& AValue) const;
    bool Equals(const TBigInteger& AOther) const;
    bool IsEqualMagnitude(const TBigInteger& AX) const;
    int32_t GetHashCode() const;
    TBigInteger Clone() const;

    // ---- Arithmetic ----
    TBigInteger Abs() const;
    TBigInteger Negate() const;
    TBigInteger Inc() const;
    TBigInteger Add(const TBigInteger& AValue) const;
    TBigInteger Subtract(const TBigInteger& AN) const;
    // Variable time: public inputs only (zero limbs are skipped).
    TBigInteger Multiply(const TBigInteger& AVal) const;
    TBigInteger Square() const;
    // Variable time: public inputs only (the quotient digits' corrections and the
    // shortcuts for small or equal values depend on the values).
    TBigInteger Divide(const TBigInteger& AVal) const;
    TBigInteger Remainder(const TBigInteger& AN) const;
    // Quotient and remainder, as Divide and Remainder.
    std::array<TBigInteger, 2> DivideAndRemainder(const TBigInteger& AVal) const;
    // Variable time: public inputs only (square and multiply on the exponent's bits).
    TBigInteger Pow(int32_t AExp) const;
    TBigInteger Max(const TBigInteger& AValue) const;
    TBigInteger Min(const TBigInteger& AValue) const;

    // ---- Shifts and bit operations (infinite two's complement) ----
    TBigInteger ShiftLeft(int32_t AN) const;
    TBigInteger ShiftRight(int32_t AN) const;
    TBigInteger Not() const;
    TBigInteger And(const TBigInteger& AValue) const;
    TBigInteger Or(const TBigInteger& AValue) const;
    TBigInteger Xor(const TBigInteger& AValue) const;
    TBigInteger AndNot(const TBigInteger& AVal) const;
    bool TestBit(int32_t AN) const;
    TBigInteger SetBit(int32_t AN) const;
    TBigInteger ClearBit(int32_t AN) const;
    TBigInteger FlipBit(int32_t AN) const;
    bool IsEven() const;
    int32_t GetLowestSetBit() const;

    // ---- Modular arithmetic and primality ----
    // Variable time: public inputs only (a division).
    TBigInteger Mod(const TBigInteger& AM) const;
    // Variable time: public inputs only (binary extended Euclid for an odd
    // modulus, extended Euclid by division for an even one, Newton steps for a
    // power of two; the number of steps depends on the values).
    TBigInteger ModInverse(const TBigInteger& AM) const;
    // Variable time: public inputs only (sliding windows over the exponent's
    // bits skip its zero runs; shortcuts for 0, 1 and small exponents).
    TBigInteger ModPow(const TBigInteger& AE, const TBigInteger& AM) const;
    // Variable time: public inputs only (Euclid's loop).
    TBigInteger Gcd(const TBigInteger& AValue) const;
    // The primality tests and the prime search: variable time: public inputs
    // only (trial division, Miller-Rabin rounds that stop at the first witness).
    bool IsProbablePrime(int32_t ACertainty) const;
    bool IsProbablePrime(int32_t ACertainty, bool ARandomlySelected) const;
    bool RabinMillerTest(int32_t ACertainty, const std::shared_ptr<IRandom>& ARandom) const;
    bool RabinMillerTest(int32_t ACertainty, const std::shared_ptr<IRandom>& ARandom,
                         bool ARandomlySelected) const;
    TBigInteger NextProbablePrime() const;

    friend bool operator==(const TBigInteger& A, const TBigInteger& B) { return A.Equals(B); }
    friend bool operator!=(const TBigInteger& A, const TBigInteger& B) { return !A.Equals(B); }

private:
    using TLimbs = std::shared_ptr<uint64_t[]>;

    // Takes the limbs (least significant first) as they are; ALen may count
    // leading zero limbs, which are dropped. All-zero limbs give zero.
    TBigInteger(int32_t ASign, TLimbs ALimbs, int32_t ALen) noexcept;

    static const std::array<TBigInteger, 17>& SmallValues();
    static TBigInteger FromUInt64(uint64_t AV);
    static TBigInteger FromInt64(int64_t AV);
    static TBigInteger FromLimbs(int32_t ASign, const uint64_t* ALimbs, int32_t ALen);

    void CopyFields(const TBigInteger& AOther) noexcept;
    void ParseText(const std::string& AStr, int32_t ARadix);
    void InitFromSignedBytes(const TBytes& ABytes, int32_t AOffset, int32_t ALength);
    void InitFromSignAndBytes(int32_t ASign, const TBytes& ABytes, int32_t AOffset,
                              int32_t ALength);
    void SetMagnitudeFromBytes(const uint8_t* ABytes, int32_t ALength);
    TBytes EncodeBytes(bool AUnsigned) const;
    TBigInteger AddMagnitude(const TBigInteger& AOther) const;
    TBigInteger Bitwise(const TBigInteger& AValue, int32_t AOp) const;
    int32_t LowestSetBitMasked(uint64_t AMask) const;
    bool IsPowerOfTwo() const;
    uint64_t GetMontgomeryQuote() const;
    TBigInteger ModPowByMontgomery(const TBigInteger& AB, const TBigInteger& AE) const;
    TBigInteger ModPowGeneral(const TBigInteger& AB, const TBigInteger& AE) const;
    TBigInteger ModInverseOfPowerOfTwo(const TBigInteger& AM) const;
    TBigInteger ModInverseOdd(const TBigInteger& AM) const;
    bool CheckPrimality(int32_t ACertainty, const std::shared_ptr<IRandom>& ARandom,
                        bool ARandomlySelected) const;

    const uint64_t* Limbs() const { return Fmagnitude.get(); }

    TLimbs Fmagnitude;  // 64-bit limbs, least significant first; FLen of them used
    int32_t FLen = 0;
    int32_t Fsign = 0;
    mutable std::atomic<int32_t> FnBits{-1};
    mutable std::atomic<int32_t> FnBitLength{-1};
    mutable std::atomic<uint64_t> FmQuote{0};  // -m^-1 mod 2^64 of an odd modulus; 0 = unknown
    bool FIsInitialized = false;
};
