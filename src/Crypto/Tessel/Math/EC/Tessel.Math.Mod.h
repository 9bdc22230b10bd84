#pragma once

// TMod: modular routines on word arrays (Tessel.Math.Nat.h conventions): p is
// an odd modulus of ALen words, operands are below p, outputs may be inputs.
//
// Invert is constant time (Fermat: x^(p-2) by Montgomery multiplication over a
// fixed sequence that depends on p only), for a prime p; it is the inverse to
// use whenever x is secret (scalars, nonces, the Z of a point made from a
// secret scalar). InvertVar is the binary extended Euclid, whose running time
// depends on x: public inputs only. Add and Subtract correct by mask, never by
// a branch.
//
// Re-entrant; Random shares one class-level secure random among threads.

#include <cstdint>

#include "Crypto/Tessel/Math/EC/Tessel.Math.Nat.h"

namespace TesselMessages {
inline constexpr const char* SCannotBeZeroX = "cannot be 0, \"x\"";
}  // namespace TesselMessages

class TMod {
public:
    TMod() = delete;

    // z := x^-1 mod p in constant time; p an odd prime, 0 < x < p. x = 0 raises
    // EArgumentTesselException `cannot be 0, "x"`.
    static void Invert(int32_t ALen, const uint32_t* AP, const uint32_t* AX, uint32_t* AZ);
    // Variable time: public inputs only. The binary extended Euclidean inverse
    // of x modulo the odd p (x and p coprime); x = 0 raises as Invert.
    static void InvertVar(int32_t ALen, const uint32_t* AP, const uint32_t* AX, uint32_t* AZ);

    // z := (x + y) mod p, fully reduced for every x, y below p.
    static void Add(int32_t ALen, const uint32_t* AP, const uint32_t* AX, const uint32_t* AY,
                    uint32_t* AZ);
    // z := (x - y) mod p.
    static void Subtract(int32_t ALen, const uint32_t* AP, const uint32_t* AX, const uint32_t* AY,
                         uint32_t* AZ);

    // A uniformly chosen residue below p from the class-level secure random:
    // ALen words read big-endian from 4*ALen random bytes, the top word masked
    // to the bit length of p, drawn again until below p.
    static TUInt32Array Random(int32_t ALen, const uint32_t* AP);
    static TUInt32Array Random(const TUInt32Array& AP);

    // Trailing zero bits of a non-zero word.
    static int32_t GetTrailingZeroes(uint32_t AX);
};
