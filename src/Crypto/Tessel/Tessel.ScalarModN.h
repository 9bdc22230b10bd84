#pragma once

// TScalarModN: arithmetic modulo an odd group order n of at most 256 bits, in
// constant time, for the secret scalars of signing (the private key d, the
// nonce k and k^-1).
//
// Values are four 64-bit limbs, least significant first, below n. Every
// routine runs the same instructions and touches the same memory whatever the
// values: carries are propagated by arithmetic, conditional subtractions made
// by masks, and the inverse is Fermat's a^(n-2), whose square-and-multiply
// sequence depends on the public n only. Only the conversions from and to
// TBigInteger take time that depends on the value's length.
//
// Immutable after construction; one instance may serve several threads.

#include <array>
#include <cstdint>

#include "Crypto/Tessel/Tessel.BigInteger.h"

class TScalarModN {
public:
    using TLimbs = std::array<uint64_t, 4>;

    // AN must satisfy Supports.
    explicit TScalarModN(const TBigInteger& AN);

    // n odd, positive and below 2^256.
    static bool Supports(const TBigInteger& AN);

    // The limbs of a value below 2^256, and back.
    static TLimbs ToLimbs(const TBigInteger& AValue);
    static TBigInteger FromLimbs(const TLimbs& ALimbs);
    // The limbs of 32 big-endian bytes, in constant time.
    static TLimbs FromBytes(const uint8_t* ABytes);

    // a * b / 2^256 mod n (Montgomery product).
    TLimbs MontMul(const TLimbs& AA, const TLimbs& AB) const;
    // (a + b) mod n.
    TLimbs Add(const TLimbs& AA, const TLimbs& AB) const;
    // a * 2^256 mod n, and back.
    TLimbs ToMont(const TLimbs& AA) const { return MontMul(AA, FR2); }
    TLimbs FromMont(const TLimbs& AA) const { return MontMul(AA, FOne); }
    // The inverse of a non-zero value, both in Montgomery form.
    TLimbs InverseMont(const TLimbs& AA) const;

    // Whether d (below 2^256) is accepted as a private scalar: 1 <= d < n and
    // the NAF weight popcount((3d) xor d) at least AMinWeight. Only the answer
    // leaves the routine: the tests run on every limb and combine by masks.
    bool IsAcceptableScalar(const TLimbs& AD, int32_t AMinWeight) const;

    // s = k^-1 (e + d r) mod n, the ECDSA signature value; k and d go through
    // the constant-time routines only (e and r are public).
    TLimbs SignatureS(const TLimbs& AK, const TLimbs& AD, const TLimbs& AE, const TLimbs& AR) const;

private:
    // The value (with an extra top word AHigh, 0 or 1) minus n when it is at least n.
    TLimbs SubtractIfNotBelow(const TLimbs& AValue, uint64_t AHigh) const;

    TLimbs FN;
    TLimbs FExponent;  // n - 2
    uint64_t FN0Inv;   // -n^-1 mod 2^64
    TLimbs FR2;        // 2^512 mod n
    TLimbs FOne{1, 0, 0, 0};
};
