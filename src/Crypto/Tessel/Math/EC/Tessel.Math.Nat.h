#pragma once

// TNat: word-array arithmetic on natural numbers of any length, the layer under
// the prime-field and point arithmetic of the curve code.
//
// A number is an array of 32-bit words, least significant word first; the
// length is passed as ALen. The routines ending in 64 work on 64-bit words.
// Forms with offsets work on the part of a longer array that starts at the
// offset; the At forms also take a word position relative to that start.
// Arrays belong to the caller and are never checked for length or overlap:
// pass at least the words a routine reads or writes. Apart from the full
// products (Mul, MulAddTo, Square), whose output is a separate double-length
// array, every routine reads a word before it writes the same index, so the
// output may be one of the inputs (z := x + z).
//
// Results: a carry is 0 or 1 (0..2 when two numbers are added into a third,
// the whole top word for multiplications); a borrow is 0 or -1 (-2 possible
// for SubBothFrom).
//
// Timing: carries and borrows always run over every word up to the top and
// comparisons always read every word, so no routine here branches on the
// values it is given (the secret road of the signer runs through them). The
// masks of CAdd, CMov and CSub come from bit 0 of their mask argument.
//
// Re-entrant: the routines touch only the arrays passed in.

#include <cstdint>
#include <vector>

#include "Crypto/Tessel/Tessel.BigInteger.h"

using TUInt32Array = std::vector<uint32_t>;
using TUInt64Array = std::vector<uint64_t>;

class TNat {
public:
    TNat() = delete;

    // z := x + y; carry.
    static uint32_t Add(int32_t ALen, const uint32_t* AX, const uint32_t* AY, uint32_t* AZ);
    // z := z + x + y; carry 0..2.
    static uint32_t AddBothTo(int32_t ALen, const uint32_t* AX, const uint32_t* AY, uint32_t* AZ);
    static uint32_t AddBothTo(int32_t ALen, const uint32_t* AX, int32_t AXOff, const uint32_t* AY,
                              int32_t AYOff, uint32_t* AZ, int32_t AZOff);
    // z := z + x (+ carry-in); carry.
    static uint32_t AddTo(int32_t ALen, const uint32_t* AX, uint32_t* AZ);
    static uint32_t AddTo(int32_t ALen, const uint32_t* AX, int32_t AXOff, uint32_t* AZ,
                          int32_t AZOff);
    static uint32_t AddTo(int32_t ALen, const uint32_t* AX, int32_t AXOff, uint32_t* AZ,
                          int32_t AZOff, uint32_t ACIn);
    // u and v both become u + v; carry.
    static uint32_t AddToEachOther(int32_t ALen, uint32_t* AU, int32_t AUOff, uint32_t* AV,
                                   int32_t AVOff);
    // Adds 2^32 + x at word zPos (x to word zPos, 1 plus the carry to zPos+1),
    // then carries up to the top word; carry out of the top.
    static uint32_t Add33At(int32_t ALen, uint32_t AX, uint32_t* AZ, int32_t AZPos);
    static uint32_t Add33At(int32_t ALen, uint32_t AX, uint32_t* AZ, int32_t AZOff, int32_t AZPos);
    static uint32_t Add33To(int32_t ALen, uint32_t AX, uint32_t* AZ);
    static uint32_t Add33To(int32_t ALen, uint32_t AX, uint32_t* AZ, int32_t AZOff);
    // Adds a 64-bit value at words zPos, zPos+1, then carries up; carry.
    static uint32_t AddDWordAt(int32_t ALen, uint64_t AX, uint32_t* AZ, int32_t AZPos);
    static uint32_t AddDWordAt(int32_t ALen, uint64_t AX, uint32_t* AZ, int32_t AZOff,
                               int32_t AZPos);
    static uint32_t AddDWordTo(int32_t ALen, uint64_t AX, uint32_t* AZ);
    static uint32_t AddDWordTo(int32_t ALen, uint64_t AX, uint32_t* AZ, int32_t AZOff);
    // Adds one word at word zPos, then carries up; carry.
    static uint32_t AddWordAt(int32_t ALen, uint32_t AX, uint32_t* AZ, int32_t AZPos);
    static uint32_t AddWordAt(int32_t ALen, uint32_t AX, uint32_t* AZ, int32_t AZOff,
                              int32_t AZPos);
    static uint32_t AddWordTo(int32_t ALen, uint32_t AX, uint32_t* AZ);
    static uint32_t AddWordTo(int32_t ALen, uint32_t AX, uint32_t* AZ, int32_t AZOff);

    // Branch-free on AMask (only bit 0 counts): z := x + (y AND mask); carry.
    static uint32_t CAdd(int32_t ALen, int32_t AMask, const uint32_t* AX, const uint32_t* AY,
                         uint32_t* AZ);
    // Branch-free on AMask: z := x when bit 0 of AMask is set, else unchanged.
    static void CMov(int32_t ALen, int32_t AMask, const uint32_t* AX, int32_t AXOff, uint32_t* AZ,
                     int32_t AZOff);
    // Branch-free on AMask: z := x - (y AND mask); borrow.
    static int32_t CSub(int32_t ALen, int32_t AMask, const uint32_t* AX, const uint32_t* AY,
                        uint32_t* AZ);
    static int32_t CSub(int32_t ALen, int32_t AMask, const uint32_t* AX, int32_t AXOff,
                        const uint32_t* AY, int32_t AYOff, uint32_t* AZ, int32_t AZOff);

    static void Copy(int32_t ALen, const uint32_t* AX, uint32_t* AZ);
    static TUInt32Array Copy(int32_t ALen, const uint32_t* AX);
    static void Copy(int32_t ALen, const uint32_t* AX, int32_t AXOff, uint32_t* AZ, int32_t AZOff);
    static void Copy64(int32_t ALen, const uint64_t* AX, uint64_t* AZ);
    static TUInt64Array Copy64(int32_t ALen, const uint64_t* AX);
    static void Copy64(int32_t ALen, const uint64_t* AX, int32_t AXOff, uint64_t* AZ,
                       int32_t AZOff);

    static TUInt32Array Create(int32_t ALen);
    static TUInt64Array Create64(int32_t ALen);

    // Subtracts 1 (in place, or from x into z); 0, or -1 when the borrow
    // leaves the top word.
    static int32_t Dec(int32_t ALen, uint32_t* AZ);
    static int32_t Dec(int32_t ALen, const uint32_t* AX, uint32_t* AZ);
    // Dec starting at word zPos.
    static int32_t DecAt(int32_t ALen, uint32_t* AZ, int32_t AZPos);
    static int32_t DecAt(int32_t ALen, uint32_t* AZ, int32_t AZOff, int32_t AZPos);

    // z := |x - y|; true when x >= y.
    static bool Diff(int32_t ALen, const uint32_t* AX, int32_t AXOff, const uint32_t* AY,
                     int32_t AYOff, uint32_t* AZ, int32_t AZOff);

    static bool Eq(int32_t ALen, const uint32_t* AX, const uint32_t* AY);

    // ceil(bits/32) (or /64) words of a non-negative value of at most ABits
    // bits; otherwise EArgumentTesselException with an empty message.
    static TUInt32Array FromBigInteger(int32_t ABits, const TBigInteger& AX);
    static TUInt64Array FromBigInteger64(int32_t ABits, const TBigInteger& AX);

    // Bit ABit (bit 0 is word 0 bit 0); 0 for a negative index or one past the
    // ALen words.
    static uint32_t GetBit(const uint32_t* AX, int32_t ALen, int32_t ABit);
    static uint32_t GetBit(const TUInt32Array& AX, int32_t ABit);

    static bool Gte(int32_t ALen, const uint32_t* AX, const uint32_t* AY);
    static bool Gte(int32_t ALen, const uint32_t* AX, int32_t AXOff, const uint32_t* AY,
                    int32_t AYOff);

    // Adds 1 (in place, or from x into z); 1 when the carry leaves the top word.
    static uint32_t Inc(int32_t ALen, uint32_t* AZ);
    static uint32_t Inc(int32_t ALen, const uint32_t* AX, uint32_t* AZ);
    // Inc starting at word zPos.
    static uint32_t IncAt(int32_t ALen, uint32_t* AZ, int32_t AZPos);
    static uint32_t IncAt(int32_t ALen, uint32_t* AZ, int32_t AZOff, int32_t AZPos);

    static bool IsOne(int32_t ALen, const uint32_t* AX);
    static bool IsZero(int32_t ALen, const uint32_t* AX);

    // zz (2*ALen words) := x * y.
    static void Mul(int32_t ALen, const uint32_t* AX, const uint32_t* AY, uint32_t* AZZ);
    static void Mul(int32_t ALen, const uint32_t* AX, int32_t AXOff, const uint32_t* AY,
                    int32_t AYOff, uint32_t* AZZ, int32_t AZZOff);
    // zz (xLen + yLen words) := x * y.
    static void Mul(const uint32_t* AX, int32_t AXOff, int32_t AXLen, const uint32_t* AY,
                    int32_t AYOff, int32_t AYLen, uint32_t* AZZ, int32_t AZZOff);
    // zz (2*ALen words) := zz + x * y; carry out of the 2*ALen words.
    static uint32_t MulAddTo(int32_t ALen, const uint32_t* AX, const uint32_t* AY, uint32_t* AZZ);
    static uint32_t MulAddTo(int32_t ALen, const uint32_t* AX, int32_t AXOff, const uint32_t* AY,
                             int32_t AYOff, uint32_t* AZZ, int32_t AZZOff);
    // z := z + a*x + b*y for words a, b below 2^31; top carry word.
    static uint32_t Mul31BothAdd(int32_t ALen, uint32_t AA, const uint32_t* AX, uint32_t AB,
                                 const uint32_t* AY, uint32_t* AZ, int32_t AZOff);
    // z := x * y for the word x; the top word is returned.
    static uint32_t MulWord(int32_t ALen, uint32_t AX, const uint32_t* AY, uint32_t* AZ);
    static uint32_t MulWord(int32_t ALen, uint32_t AX, const uint32_t* AY, int32_t AYOff,
                            uint32_t* AZ, int32_t AZOff);
    // z := z + x * y for the word x; top carry word.
    static uint32_t MulWordAddTo(int32_t ALen, uint32_t AX, const uint32_t* AY, int32_t AYOff,
                                 uint32_t* AZ, int32_t AZOff);
    // Adds (32-bit x) * (64-bit y) at words zPos..zPos+2, then carries up; carry.
    static uint32_t MulWordDwordAddAt(int32_t ALen, uint32_t AX, uint64_t AY, uint32_t* AZ,
                                      int32_t AZPos);

    // Right by one bit; bit 0 of c enters at the top; returns the bit shifted
    // out in bit 31.
    static uint32_t ShiftDownBit(int32_t ALen, uint32_t* AZ, uint32_t AC);
    static uint32_t ShiftDownBit(int32_t ALen, uint32_t* AZ, int32_t AZOff, uint32_t AC);
    static uint32_t ShiftDownBit(int32_t ALen, const uint32_t* AX, uint32_t AC, uint32_t* AZ);
    static uint32_t ShiftDownBit(int32_t ALen, const uint32_t* AX, int32_t AXOff, uint32_t AC,
                                 uint32_t* AZ, int32_t AZOff);
    // Right by 1..31 bits; the low bits of c enter at the top; returns the bits
    // shifted out, aligned at the top.
    static uint32_t ShiftDownBits(int32_t ALen, uint32_t* AZ, int32_t ABits, uint32_t AC);
    static uint32_t ShiftDownBits(int32_t ALen, uint32_t* AZ, int32_t AZOff, int32_t ABits,
                                  uint32_t AC);
    static uint32_t ShiftDownBits(int32_t ALen, const uint32_t* AX, int32_t ABits, uint32_t AC,
                                  uint32_t* AZ);
    static uint32_t ShiftDownBits(int32_t ALen, const uint32_t* AX, int32_t AXOff, int32_t ABits,
                                  uint32_t AC, uint32_t* AZ, int32_t AZOff);
    // Right by one word; c enters as the top word; returns the word shifted out.
    static uint32_t ShiftDownWord(int32_t ALen, uint32_t* AZ, uint32_t AC);
    // Left by one bit; bit 31 (63) of c enters at bit 0; returns the bit
    // shifted out (0 or 1).
    static uint32_t ShiftUpBit(int32_t ALen, uint32_t* AZ, uint32_t AC);
    static uint32_t ShiftUpBit(int32_t ALen, uint32_t* AZ, int32_t AZOff, uint32_t AC);
    static uint32_t ShiftUpBit(int32_t ALen, const uint32_t* AX, uint32_t AC, uint32_t* AZ);
    static uint32_t ShiftUpBit(int32_t ALen, const uint32_t* AX, int32_t AXOff, uint32_t AC,
                               uint32_t* AZ, int32_t AZOff);
    static uint64_t ShiftUpBit64(int32_t ALen, const uint64_t* AX, int32_t AXOff, uint64_t AC,
                                 uint64_t* AZ, int32_t AZOff);
    // Left by 1..31 (1..63) bits; the high bits of c enter at the bottom;
    // returns the bits shifted out, aligned at bit 0.
    static uint32_t ShiftUpBits(int32_t ALen, uint32_t* AZ, int32_t ABits, uint32_t AC);
    static uint32_t ShiftUpBits(int32_t ALen, uint32_t* AZ, int32_t AZOff, int32_t ABits,
                                uint32_t AC);
    static uint32_t ShiftUpBits(int32_t ALen, const uint32_t* AX, int32_t ABits, uint32_t AC,
                                uint32_t* AZ);
    static uint32_t ShiftUpBits(int32_t ALen, const uint32_t* AX, int32_t AXOff, int32_t ABits,
                                uint32_t AC, uint32_t* AZ, int32_t AZOff);
    static uint64_t ShiftUpBits64(int32_t ALen, uint64_t* AZ, int32_t ABits, uint64_t AC);
    static uint64_t ShiftUpBits64(int32_t ALen, uint64_t* AZ, int32_t AZOff, int32_t ABits,
                                  uint64_t AC);
    static uint64_t ShiftUpBits64(int32_t ALen, const uint64_t* AX, int32_t ABits, uint64_t AC,
                                  uint64_t* AZ);
    static uint64_t ShiftUpBits64(int32_t ALen, const uint64_t* AX, int32_t AXOff, int32_t ABits,
                                  uint64_t AC, uint64_t* AZ, int32_t AZOff);

    // zz (2*ALen words) := x^2.
    static void Square(int32_t ALen, const uint32_t* AX, uint32_t* AZZ);
    static void Square(int32_t ALen, const uint32_t* AX, int32_t AXOff, uint32_t* AZZ,
                       int32_t AZZOff);
    // z := z + x[xPos] * x[0..xPos-1] at word position xPos; top carry word.
    static uint32_t SquareWordAddTo(const uint32_t* AX, int32_t AXPos, uint32_t* AZ);
    static uint32_t SquareWordAddTo(const uint32_t* AX, int32_t AXOff, int32_t AXPos, uint32_t* AZ,
                                    int32_t AZOff);

    // z := x - y; borrow.
    static int32_t Sub(int32_t ALen, const uint32_t* AX, const uint32_t* AY, uint32_t* AZ);
    static int32_t Sub(int32_t ALen, const uint32_t* AX, int32_t AXOff, const uint32_t* AY,
                       int32_t AYOff, uint32_t* AZ, int32_t AZOff);
    // z := z - x - y; borrow 0, -1 or -2.
    static int32_t SubBothFrom(int32_t ALen, const uint32_t* AX, const uint32_t* AY, uint32_t* AZ);
    static int32_t SubBothFrom(int32_t ALen, const uint32_t* AX, int32_t AXOff, const uint32_t* AY,
                               int32_t AYOff, uint32_t* AZ, int32_t AZOff);
    // z := z - x; borrow.
    static int32_t SubFrom(int32_t ALen, const uint32_t* AX, uint32_t* AZ);
    static int32_t SubFrom(int32_t ALen, const uint32_t* AX, int32_t AXOff, uint32_t* AZ,
                           int32_t AZOff);
    // Subtracts 2^32 + x at word zPos, then borrows up; borrow.
    static int32_t Sub33At(int32_t ALen, uint32_t AX, uint32_t* AZ, int32_t AZPos);
    static int32_t Sub33At(int32_t ALen, uint32_t AX, uint32_t* AZ, int32_t AZOff, int32_t AZPos);
    static int32_t Sub33From(int32_t ALen, uint32_t AX, uint32_t* AZ);
    static int32_t Sub33From(int32_t ALen, uint32_t AX, uint32_t* AZ, int32_t AZOff);
    // Subtracts a 64-bit value at words zPos, zPos+1, then borrows up; borrow.
    static int32_t SubDWordAt(int32_t ALen, uint64_t AX, uint32_t* AZ, int32_t AZPos);
    static int32_t SubDWordAt(int32_t ALen, uint64_t AX, uint32_t* AZ, int32_t AZOff,
                              int32_t AZPos);
    static int32_t SubDWordFrom(int32_t ALen, uint64_t AX, uint32_t* AZ);
    static int32_t SubDWordFrom(int32_t ALen, uint64_t AX, uint32_t* AZ, int32_t AZOff);
    // Subtracts one word at word zPos, then borrows up; borrow.
    static int32_t SubWordAt(int32_t ALen, uint32_t AX, uint32_t* AZ, int32_t AZPos);
    static int32_t SubWordAt(int32_t ALen, uint32_t AX, uint32_t* AZ, int32_t AZOff, int32_t AZPos);
    static int32_t SubWordFrom(int32_t ALen, uint32_t AX, uint32_t* AZ);
    static int32_t SubWordFrom(int32_t ALen, uint32_t AX, uint32_t* AZ, int32_t AZOff);

    // The non-negative value of the ALen words.
    static TBigInteger ToBigInteger(int32_t ALen, const uint32_t* AX);

    static void Zero(int32_t ALen, uint32_t* AZ);
    static void Zero(int32_t ALen, uint32_t* AZ, int32_t AZOff);
};
