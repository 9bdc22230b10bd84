#pragma once

// TNat256: the TNat routines fixed at 256 bits (8 words; the Ext forms 16
// words, the 64 forms 4 and 8 words), written out without loops.
//
// Same conventions as TNat (Tessel.Math.Nat.h): least significant word first,
// caller-owned arrays that are never checked, outputs that may be an input
// (except for the full products Mul, MulAddTo and Square), carries 0/1 and
// borrows 0/-1 (-2 for SubBothFrom).
//
// Timing: nothing here branches on the values or exits early; comparisons
// read every word. The products run on four 64-bit limbs inside (the words in
// memory order are the limbs of a little-endian machine), which is also how
// the secp256k1 field code uses them (Mul64Limbs, Square64Limbs).
//
// Re-entrant: the routines touch only the arrays passed in.

#include <cstdint>
#include <cstring>
#include <x86intrin.h>

#include "Crypto/Tessel/Math/EC/Tessel.Math.Nat.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the 256-bit products read 32-bit word pairs as 64-bit limbs");

class TNat256 {
public:
    TNat256() = delete;

    // z := x + y; carry.
    static uint32_t Add(const uint32_t* AX, const uint32_t* AY, uint32_t* AZ);
    static uint32_t Add(const uint32_t* AX, int32_t AXOff, const uint32_t* AY, int32_t AYOff,
                        uint32_t* AZ, int32_t AZOff);
    // z := z + x + y; carry 0..2.
    static uint32_t AddBothTo(const uint32_t* AX, const uint32_t* AY, uint32_t* AZ);
    static uint32_t AddBothTo(const uint32_t* AX, int32_t AXOff, const uint32_t* AY, int32_t AYOff,
                              uint32_t* AZ, int32_t AZOff);
    // z := z + x (+ carry-in); carry.
    static uint32_t AddTo(const uint32_t* AX, uint32_t* AZ);
    static uint32_t AddTo(const uint32_t* AX, int32_t AXOff, uint32_t* AZ, int32_t AZOff,
                          uint32_t ACIn);
    // u and v both become u + v; carry.
    static uint32_t AddToEachOther(uint32_t* AU, uint32_t* AV);
    static uint32_t AddToEachOther(uint32_t* AU, int32_t AUOff, uint32_t* AV, int32_t AVOff);

    // z := x - y; borrow.
    static int32_t Sub(const uint32_t* AX, const uint32_t* AY, uint32_t* AZ);
    static int32_t Sub(const uint32_t* AX, int32_t AXOff, const uint32_t* AY, int32_t AYOff,
                       uint32_t* AZ, int32_t AZOff);
    // z := z - x - y; borrow 0, -1 or -2.
    static int32_t SubBothFrom(const uint32_t* AX, const uint32_t* AY, uint32_t* AZ);
    static int32_t SubBothFrom(const uint32_t* AX, int32_t AXOff, const uint32_t* AY, int32_t AYOff,
                               uint32_t* AZ, int32_t AZOff);
    // z := z - x; borrow.
    static int32_t SubFrom(const uint32_t* AX, uint32_t* AZ);
    static int32_t SubFrom(const uint32_t* AX, int32_t AXOff, uint32_t* AZ, int32_t AZOff);

    static void Copy(const uint32_t* AX, uint32_t* AZ);
    static TUInt32Array Copy(const uint32_t* AX);
    static void Copy(const uint32_t* AX, int32_t AXOff, uint32_t* AZ, int32_t AZOff);
    static void Copy64(const uint64_t* AX, uint64_t* AZ);
    static TUInt64Array Copy64(const uint64_t* AX);
    static void Copy64(const uint64_t* AX, int32_t AXOff, uint64_t* AZ, int32_t AZOff);

    static TUInt32Array Create();       // 8 words
    static TUInt64Array Create64();     // 4 words
    static TUInt32Array CreateExt();    // 16 words
    static TUInt64Array CreateExt64();  // 8 words

    // z := |x - y|; true when x >= y.
    static bool Diff(const uint32_t* AX, int32_t AXOff, const uint32_t* AY, int32_t AYOff,
                     uint32_t* AZ, int32_t AZOff);

    static bool Eq(const uint32_t* AX, const uint32_t* AY);
    static bool Eq64(const uint64_t* AX, const uint64_t* AY);
    static bool Gte(const uint32_t* AX, const uint32_t* AY);
    static bool Gte(const uint32_t* AX, int32_t AXOff, const uint32_t* AY, int32_t AYOff);
    static bool IsOne(const uint32_t* AX);
    static bool IsOne64(const uint64_t* AX);
    static bool IsZero(const uint32_t* AX);
    static bool IsZero64(const uint64_t* AX);

    // 8 (4) words of a non-negative value below 2^256; otherwise
    // EArgumentTesselException with an empty message.
    static TUInt32Array FromBigInteger(const TBigInteger& AX);
    static TUInt64Array FromBigInteger64(const TBigInteger& AX);

    // Bit 0..255 of x; any other index gives 0.
    static uint32_t GetBit(const uint32_t* AX, int32_t ABit);

    // zz (16 words) := x * y.
    static void Mul(const uint32_t* AX, const uint32_t* AY, uint32_t* AZZ) {
        uint64_t x[4], y[4], zz[8];
        std::memcpy(x, AX, 32);
        std::memcpy(y, AY, 32);
        Mul64Limbs(x, y, zz);
        std::memcpy(AZZ, zz, 64);
    }
    static void Mul(const uint32_t* AX, int32_t AXOff, const uint32_t* AY, int32_t AYOff,
                    uint32_t* AZZ, int32_t AZZOff) {
        Mul(AX + AXOff, AY + AYOff, AZZ + AZZOff);
    }
    // zz := zz + x * y over 16 words; carry out of word 15.
    static uint32_t MulAddTo(const uint32_t* AX, const uint32_t* AY, uint32_t* AZZ);
    static uint32_t MulAddTo(const uint32_t* AX, int32_t AXOff, const uint32_t* AY, int32_t AYOff,
                             uint32_t* AZZ, int32_t AZZOff);
    // z (8 words) := y + x * (2^32 + w) for a word w below 2^31; returns the
    // part above 256 bits.
    static uint64_t Mul33Add(uint32_t AW, const uint32_t* AX, int32_t AXOff, const uint32_t* AY,
                             int32_t AYOff, uint32_t* AZ, int32_t AZOff);
    // z := z + y * (2^32 + x) for a 64-bit y, carried to the top of the 8
    // words from zOff; carry.
    static uint32_t Mul33DWordAdd(uint32_t AX, uint64_t AY, uint32_t* AZ, int32_t AZOff);
    // z := z + y * (2^32 + x) for a 32-bit y, carried to the top; carry.
    static uint32_t Mul33WordAdd(uint32_t AX, uint32_t AY, uint32_t* AZ, int32_t AZOff);
    // z := z + x * y for a 32-bit x and a 64-bit y, carried to the top; carry.
    static uint32_t MulWordDwordAdd(uint32_t AX, uint64_t AY, uint32_t* AZ, int32_t AZOff);
    // z (8 words from zOff) := x * y for the word x; the top word is returned.
    static uint32_t MulWord(uint32_t AX, const uint32_t* AY, uint32_t* AZ, int32_t AZOff);
    // z := z * x in place; top word.
    static uint32_t MulByWord(uint32_t AX, uint32_t* AZ);
    // z := z * x + y; top word.
    static uint32_t MulByWordAddTo(uint32_t AX, const uint32_t* AY, uint32_t* AZ);
    // z := z + x * y for the word x; top carry word.
    static uint32_t MulWordAddTo(uint32_t AX, const uint32_t* AY, int32_t AYOff, uint32_t* AZ,
                                 int32_t AZOff);

    // zz (16 words) := x^2.
    static void Square(const uint32_t* AX, uint32_t* AZZ) {
        uint64_t x[4], zz[8];
        std::memcpy(x, AX, 32);
        Square64Limbs(x, zz);
        std::memcpy(AZZ, zz, 64);
    }
    static void Square(const uint32_t* AX, int32_t AXOff, uint32_t* AZZ, int32_t AZZOff) {
        Square(AX + AXOff, AZZ + AZZOff);
    }

    static TBigInteger ToBigInteger(const uint32_t* AX);
    static TBigInteger ToBigInteger64(const uint64_t* AX);

    static void Zero(uint32_t* AZ);

    // ---- The products on 64-bit limbs (least significant first) ----
    // Column by column into a three-limb accumulator (c0, c1, c2): each
    // 128-bit partial product is one multiply and an add-with-carry chain.
    // zz (8 limbs) := x * y (4 limbs each).
    [[gnu::always_inline]] static inline void Mul64Limbs(const uint64_t* AX, const uint64_t* AY,
                                                         uint64_t* AZZ) {
        uint64_t c0 = 0, c1 = 0, c2 = 0;
        Mac(AX[0], AY[0], c0, c1, c2);
        Out(AZZ[0], c0, c1, c2);
        Mac(AX[0], AY[1], c0, c1, c2);
        Mac(AX[1], AY[0], c0, c1, c2);
        Out(AZZ[1], c0, c1, c2);
        Mac(AX[0], AY[2], c0, c1, c2);
        Mac(AX[1], AY[1], c0, c1, c2);
        Mac(AX[2], AY[0], c0, c1, c2);
        Out(AZZ[2], c0, c1, c2);
        Mac(AX[0], AY[3], c0, c1, c2);
        Mac(AX[1], AY[2], c0, c1, c2);
        Mac(AX[2], AY[1], c0, c1, c2);
        Mac(AX[3], AY[0], c0, c1, c2);
        Out(AZZ[3], c0, c1, c2);
        Mac(AX[1], AY[3], c0, c1, c2);
        Mac(AX[2], AY[2], c0, c1, c2);
        Mac(AX[3], AY[1], c0, c1, c2);
        Out(AZZ[4], c0, c1, c2);
        Mac(AX[2], AY[3], c0, c1, c2);
        Mac(AX[3], AY[2], c0, c1, c2);
        Out(AZZ[5], c0, c1, c2);
        Mac(AX[3], AY[3], c0, c1, c2);
        Out(AZZ[6], c0, c1, c2);
        AZZ[7] = c0;
    }
    // zz (8 limbs) := x^2 (4 limbs): each cross product computed once and
    // added twice.
    [[gnu::always_inline]] static inline void Square64Limbs(const uint64_t* AX, uint64_t* AZZ) {
        uint64_t c0 = 0, c1 = 0, c2 = 0;
        Mac(AX[0], AX[0], c0, c1, c2);
        Out(AZZ[0], c0, c1, c2);
        Mac2(AX[0], AX[1], c0, c1, c2);
        Out(AZZ[1], c0, c1, c2);
        Mac2(AX[0], AX[2], c0, c1, c2);
        Mac(AX[1], AX[1], c0, c1, c2);
        Out(AZZ[2], c0, c1, c2);
        Mac2(AX[0], AX[3], c0, c1, c2);
        Mac2(AX[1], AX[2], c0, c1, c2);
        Out(AZZ[3], c0, c1, c2);
        Mac2(AX[1], AX[3], c0, c1, c2);
        Mac(AX[2], AX[2], c0, c1, c2);
        Out(AZZ[4], c0, c1, c2);
        Mac2(AX[2], AX[3], c0, c1, c2);
        Out(AZZ[5], c0, c1, c2);
        Mac(AX[3], AX[3], c0, c1, c2);
        Out(AZZ[6], c0, c1, c2);
        AZZ[7] = c0;
    }

private:
    // (c2, c1, c0) += a * b.
    [[gnu::always_inline]] static inline void Mac(uint64_t AA, uint64_t AB, uint64_t& AC0,
                                                  uint64_t& AC1, uint64_t& AC2) {
        const unsigned __int128 t = (unsigned __int128)AA * AB;
        unsigned long long r0, r1, r2;
        unsigned char k = _addcarry_u64(0, AC0, (uint64_t)t, &r0);
        k = _addcarry_u64(k, AC1, (uint64_t)(t >> 64), &r1);
        _addcarry_u64(k, AC2, 0, &r2);
        AC0 = r0;
        AC1 = r1;
        AC2 = r2;
    }
    // (c2, c1, c0) += 2 * a * b.
    [[gnu::always_inline]] static inline void Mac2(uint64_t AA, uint64_t AB, uint64_t& AC0,
                                                   uint64_t& AC1, uint64_t& AC2) {
        const unsigned __int128 t = (unsigned __int128)AA * AB;
        const uint64_t lo = (uint64_t)t, hi = (uint64_t)(t >> 64);
        unsigned long long r0, r1, r2;
        unsigned char k = _addcarry_u64(0, AC0, lo, &r0);
        k = _addcarry_u64(k, AC1, hi, &r1);
        _addcarry_u64(k, AC2, 0, &r2);
        k = _addcarry_u64(0, r0, lo, &r0);
        k = _addcarry_u64(k, r1, hi, &r1);
        _addcarry_u64(k, r2, 0, &r2);
        AC0 = r0;
        AC1 = r1;
        AC2 = r2;
    }
    // Hands out the finished column and moves the accumulator down a limb.
    [[gnu::always_inline]] static inline void Out(uint64_t& AOut, uint64_t& AC0, uint64_t& AC1,
                                                  uint64_t& AC2) {
        AOut = AC0;
        AC0 = AC1;
        AC1 = AC2;
        AC2 = 0;
    }
};
