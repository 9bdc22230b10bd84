/*
 * The adding, subtracting and multiplying routines of TNat each keep a 64-bit accumulator. The low
 * half of each step is stored as the result word, and the high half, shifted down, becomes the
 * carry (unsigned) or the borrow (signed, by arithmetic shift) for the next word. Most short
 * overloads forward to the fullest form with zero offsets or positions. The single-value add and
 * subtract routines settle their first one or two words by hand, then pass what is left to CarryUp
 * or BorrowUp. Mul, MulAddTo and Square are built from MulWord, MulWordAddTo and SquareWordAddTo,
 * so the carry words those return must stay exact.
 */
#include "Crypto/Tessel/Math/EC/Tessel.Math.Nat.h"

#include <cstring>

#include "Crypto/Tessel/Tessel.Exceptions.h"

namespace {

// Adds the carry AC into z from word APos up to the top, over every word (a
// carry that dies early still walks on as 0, so the time does not tell where
// it died); the carry out of the top.
uint32_t CarryUp(int32_t ALen, uint32_t* AZ, int32_t APos, uint64_t AC) {
    // When APos is already ALen or beyond, the loop is skipped and AC is returned as the carry
    // out. For example, Add33At on a two-word array hands back the carry out of word 1 unchanged.
    for (int32_t i = APos; i < ALen; ++i) {
        AC += AZ[i];
        // The low 32 bits become the word, and the shift leaves the carry, 0 or 1, for the word
        // above.
        AZ[i] = (uint32_t)AC;
        AC >>= 32;
    }
    return (uint32_t)AC;
}

// The same for a borrow AC of 0 or -1; the borrow out of the top.
int32_t BorrowUp(int32_t ALen, uint32_t* AZ, int32_t APos, int64_t AC) {
    for (int32_t i = APos; i < ALen; ++i) {
        // The signed accumulator keeps the borrow. z[i] - 1 goes negative only when z[i] is 0,
        // giving word 0xFFFFFFFF and, after the arithmetic shift, a borrow of -1 again. Any other
        // word stops the borrow at 0, but the loop still visits every word.
        AC += AZ[i];
        AZ[i] = (uint32_t)AC;
        AC >>= 32;
    }
    return (int32_t)AC;
}

// Turns bit 0 of AMask into all ones or all zeros without a branch. 1 gives 0 - 1, all ones; 0
// gives 0; 3 counts as 1 because only bit 0 is kept.
uint32_t MaskOf(int32_t AMask) { return 0u - ((uint32_t)AMask & 1u); }

}  // namespace

uint32_t TNat::Add(int32_t ALen, const uint32_t* AX, const uint32_t* AY, uint32_t* AZ) {
    uint64_t c = 0;
    for (int32_t i = 0; i < ALen; ++i) {
        // Two words plus a carry of 1 stay below 2^33, so the accumulator cannot overflow and the
        // carry after the shift is 0 or 1.
        c += (uint64_t)AX[i] + AY[i];
        AZ[i] = (uint32_t)c;
        c >>= 32;
    }
    return (uint32_t)c;
}

uint32_t TNat::AddBothTo(int32_t ALen, const uint32_t* AX, const uint32_t* AY, uint32_t* AZ) {
    return AddBothTo(ALen, AX, 0, AY, 0, AZ, 0);
}

uint32_t TNat::AddBothTo(int32_t ALen, const uint32_t* AX, int32_t AXOff, const uint32_t* AY,
                         int32_t AYOff, uint32_t* AZ, int32_t AZOff) {
    uint64_t c = 0;
    for (int32_t i = 0; i < ALen; ++i) {
        // Three words plus a carry of up to 2 stay below 2^34. For example, all three words
        // 0xFFFFFFFF with c = 0 give word 0xFFFFFFFD and a carry of 2.
        c += (uint64_t)AX[AXOff + i] + AY[AYOff + i] + AZ[AZOff + i];
        AZ[AZOff + i] = (uint32_t)c;
        c >>= 32;
    }
    return (uint32_t)c;
}

uint32_t TNat::AddTo(int32_t ALen, const uint32_t* AX, uint32_t* AZ) {
    return AddTo(ALen, AX, 0, AZ, 0, 0);
}

uint32_t TNat::AddTo(int32_t ALen, const uint32_t* AX, int32_t AXOff, uint32_t* AZ, int32_t AZOff) {
    return AddTo(ALen, AX, AXOff, AZ, AZOff, 0);
}

uint32_t TNat::AddTo(int32_t ALen, const uint32_t* AX, int32_t AXOff, uint32_t* AZ, int32_t AZOff,
                     uint32_t ACIn) {
    // ACIn seeds the accumulator, so the carry out of an earlier AddTo on lower words can be
    // chained into this one.
    uint64_t c = ACIn;
    for (int32_t i = 0; i < ALen; ++i) {
        c += (uint64_t)AX[AXOff + i] + AZ[AZOff + i];
        AZ[AZOff + i] = (uint32_t)c;
        c >>= 32;
    }
    return (uint32_t)c;
}

uint32_t TNat::AddToEachOther(int32_t ALen, uint32_t* AU, int32_t AUOff, uint32_t* AV,
                              int32_t AVOff) {
    uint64_t c = 0;
    for (int32_t i = 0; i < ALen; ++i) {
        c += (uint64_t)AU[AUOff + i] + AV[AVOff + i];
        // Both outputs are written from one sum after both inputs are read, so the routine still
        // works when u and v are the same words.
        AU[AUOff + i] = (uint32_t)c;
        AV[AVOff + i] = (uint32_t)c;
        c >>= 32;
    }
    return (uint32_t)c;
}

uint32_t TNat::Add33At(int32_t ALen, uint32_t AX, uint32_t* AZ, int32_t AZPos) {
    return Add33At(ALen, AX, AZ, 0, AZPos);
}

uint32_t TNat::Add33At(int32_t ALen, uint32_t AX, uint32_t* AZ, int32_t AZOff, int32_t AZPos) {
    uint32_t* z = AZ + AZOff;
    uint64_t c = (uint64_t)z[AZPos] + AX;
    z[AZPos] = (uint32_t)c;
    c >>= 32;
    // The added 1 is the 2^32 part of the 33-bit value. For example, AX = 5 at AZPos = 0 adds 2^32
    // + 5. The carry left after this word is at most 1.
    c += (uint64_t)z[AZPos + 1] + 1;
    z[AZPos + 1] = (uint32_t)c;
    c >>= 32;
    // The array needs at least AZPos + 2 words. The carry walks on from AZPos + 2 to word ALen -
    // 1.
    return CarryUp(ALen, z, AZPos + 2, c);
}

uint32_t TNat::Add33To(int32_t ALen, uint32_t AX, uint32_t* AZ) {
    // The To forms are the At forms with the position fixed at 0.
    return Add33At(ALen, AX, AZ, 0, 0);
}

uint32_t TNat::Add33To(int32_t ALen, uint32_t AX, uint32_t* AZ, int32_t AZOff) {
    return Add33At(ALen, AX, AZ, AZOff, 0);
}

uint32_t TNat::AddDWordAt(int32_t ALen, uint64_t AX, uint32_t* AZ, int32_t AZPos) {
    return AddDWordAt(ALen, AX, AZ, 0, AZPos);
}

uint32_t TNat::AddDWordAt(int32_t ALen, uint64_t AX, uint32_t* AZ, int32_t AZOff, int32_t AZPos) {
    uint32_t* z = AZ + AZOff;
    // The low half of AX goes into word AZPos. Its carry, at most 1, joins the high half at AZPos
    // + 1, and that sum again carries at most 1.
    uint64_t c = (uint64_t)z[AZPos] + (uint32_t)AX;
    z[AZPos] = (uint32_t)c;
    c >>= 32;
    c += (uint64_t)z[AZPos + 1] + (AX >> 32);
    z[AZPos + 1] = (uint32_t)c;
    c >>= 32;
    return CarryUp(ALen, z, AZPos + 2, c);
}

uint32_t TNat::AddDWordTo(int32_t ALen, uint64_t AX, uint32_t* AZ) {
    return AddDWordAt(ALen, AX, AZ, 0, 0);
}

uint32_t TNat::AddDWordTo(int32_t ALen, uint64_t AX, uint32_t* AZ, int32_t AZOff) {
    return AddDWordAt(ALen, AX, AZ, AZOff, 0);
}

uint32_t TNat::AddWordAt(int32_t ALen, uint32_t AX, uint32_t* AZ, int32_t AZPos) {
    return AddWordAt(ALen, AX, AZ, 0, AZPos);
}

uint32_t TNat::AddWordAt(int32_t ALen, uint32_t AX, uint32_t* AZ, int32_t AZOff, int32_t AZPos) {
    uint32_t* z = AZ + AZOff;
    // One word plus one word carries at most 1 into CarryUp.
    uint64_t c = (uint64_t)z[AZPos] + AX;
    z[AZPos] = (uint32_t)c;
    c >>= 32;
    return CarryUp(ALen, z, AZPos + 1, c);
}

uint32_t TNat::AddWordTo(int32_t ALen, uint32_t AX, uint32_t* AZ) {
    return AddWordAt(ALen, AX, AZ, 0, 0);
}

uint32_t TNat::AddWordTo(int32_t ALen, uint32_t AX, uint32_t* AZ, int32_t AZOff) {
    return AddWordAt(ALen, AX, AZ, AZOff, 0);
}

uint32_t TNat::CAdd(int32_t ALen, int32_t AMask, const uint32_t* AX, const uint32_t* AY,
                    uint32_t* AZ) {
    const uint32_t m = MaskOf(AMask);
    uint64_t c = 0;
    for (int32_t i = 0; i < ALen; ++i) {
        // y either joins the sum (m all ones) or adds 0, while the loop does the same loads and
        // adds either way.
        c += (uint64_t)AX[i] + (AY[i] & m);
        AZ[i] = (uint32_t)c;
        c >>= 32;
    }
    return (uint32_t)c;
}

void TNat::CMov(int32_t ALen, int32_t AMask, const uint32_t* AX, int32_t AXOff, uint32_t* AZ,
                int32_t AZOff) {
    const uint32_t m = MaskOf(AMask);
    for (int32_t i = 0; i < ALen; ++i) {
        uint32_t zi = AZ[AZOff + i];
        // zi ^ ((zi ^ x) & m) equals x when m is all ones and zi when m is 0, with the same loads
        // and stores in both cases.
        AZ[AZOff + i] = zi ^ ((zi ^ AX[AXOff + i]) & m);
    }
}

int32_t TNat::CSub(int32_t ALen, int32_t AMask, const uint32_t* AX, const uint32_t* AY,
                   uint32_t* AZ) {
    return CSub(ALen, AMask, AX, 0, AY, 0, AZ, 0);
}

int32_t TNat::CSub(int32_t ALen, int32_t AMask, const uint32_t* AX, int32_t AXOff,
                   const uint32_t* AY, int32_t AYOff, uint32_t* AZ, int32_t AZOff) {
    const uint32_t m = MaskOf(AMask);
    int64_t c = 0;
    for (int32_t i = 0; i < ALen; ++i) {
        // x - (y & m) + borrow lies between -2^32 and 2^32 - 1, so the arithmetic shift leaves a
        // borrow of 0 or -1.
        c += (int64_t)AX[AXOff + i] - (AY[AYOff + i] & m);
        AZ[AZOff + i] = (uint32_t)c;
        c >>= 32;
    }
    return (int32_t)c;
}

void TNat::Copy(int32_t ALen, const uint32_t* AX, uint32_t* AZ) {
    // memmove copies overlapping source and target correctly. A length of zero or below copies
    // nothing.
    if (ALen > 0) std::memmove(AZ, AX, (size_t)ALen * 4);
}

TUInt32Array TNat::Copy(int32_t ALen, const uint32_t* AX) { return TUInt32Array(AX, AX + ALen); }

void TNat::Copy(int32_t ALen, const uint32_t* AX, int32_t AXOff, uint32_t* AZ, int32_t AZOff) {
    Copy(ALen, AX + AXOff, AZ + AZOff);
}

void TNat::Copy64(int32_t ALen, const uint64_t* AX, uint64_t* AZ) {
    if (ALen > 0) std::memmove(AZ, AX, (size_t)ALen * 8);
}

TUInt64Array TNat::Copy64(int32_t ALen, const uint64_t* AX) { return TUInt64Array(AX, AX + ALen); }

void TNat::Copy64(int32_t ALen, const uint64_t* AX, int32_t AXOff, uint64_t* AZ, int32_t AZOff) {
    Copy64(ALen, AX + AXOff, AZ + AZOff);
}

// A zero-filled array of ALen words.
TUInt32Array TNat::Create(int32_t ALen) { return TUInt32Array((size_t)ALen, 0); }

TUInt64Array TNat::Create64(int32_t ALen) { return TUInt64Array((size_t)ALen, 0); }

// Adds -1 from word 0. For example, {0, 5} becomes {0xFFFFFFFF, 4} and returns 0, while an
// all-zero array becomes all ones and returns -1.
int32_t TNat::Dec(int32_t ALen, uint32_t* AZ) { return BorrowUp(ALen, AZ, 0, -1); }

int32_t TNat::Dec(int32_t ALen, const uint32_t* AX, uint32_t* AZ) {
    // The accumulator is seeded with -1 rather than subtracting afterwards, so x is copied into z
    // while the borrow runs. This is also why z may be x.
    int64_t c = -1;
    for (int32_t i = 0; i < ALen; ++i) {
        c += AX[i];
        AZ[i] = (uint32_t)c;
        c >>= 32;
    }
    return (int32_t)c;
}

int32_t TNat::DecAt(int32_t ALen, uint32_t* AZ, int32_t AZPos) {
    // The words below AZPos are left untouched.
    return BorrowUp(ALen, AZ, AZPos, -1);
}

int32_t TNat::DecAt(int32_t ALen, uint32_t* AZ, int32_t AZOff, int32_t AZPos) {
    return BorrowUp(ALen, AZ + AZOff, AZPos, -1);
}

bool TNat::Diff(int32_t ALen, const uint32_t* AX, int32_t AXOff, const uint32_t* AY, int32_t AYOff,
                uint32_t* AZ, int32_t AZOff) {
    // x - y, then negated by mask when it borrowed: |x - y| without a branch.
    const int32_t b = Sub(ALen, AX, AXOff, AY, AYOff, AZ, AZOff);
    // m is all ones only when Sub borrowed. The loop then forms ~z + 1, the two's-complement
    // negation. For example, one word with x = 3 and y = 5 first gives 0xFFFFFFFE, whose
    // complement 1 plus 1 is 2. When m is 0, c starts at 0, each word is XORed with 0 and z keeps
    // x - y.
    const uint32_t m = (uint32_t)b;
    uint64_t c = m & 1u;
    for (int32_t i = 0; i < ALen; ++i) {
        c += (uint64_t)(AZ[AZOff + i] ^ m);
        AZ[AZOff + i] = (uint32_t)c;
        c >>= 32;
    }
    return b == 0;
}

bool TNat::Eq(int32_t ALen, const uint32_t* AX, const uint32_t* AY) {
    uint32_t d = 0;
    // ORs the XOR of every word pair and decides only after all are read, so the time does not
    // depend on where the numbers differ.
    for (int32_t i = ALen - 1; i >= 0; --i) d |= AX[i] ^ AY[i];
    return d == 0;
}

TUInt32Array TNat::FromBigInteger(int32_t ABits, const TBigInteger& AX) {
    // Rejects negative values and values wider than ABits. Zero passes and gives an all-zero
    // array.
    if (AX.GetSignValue() < 0 || AX.GetBitLength() > ABits) throw EArgumentTesselException("");
    // Rounds the bit count up to whole words: ABits = 256 gives 8 words, and ABits = 257 gives 9.
    const int32_t len = (ABits + 31) >> 5;
    TUInt32Array z((size_t)len, 0);
    // Zero is given no bytes, so the loop does nothing and z stays all zero.
    const TBytes b = AX.GetSignValue() == 0 ? TBytes() : AX.ToByteArrayUnsigned();
    const int32_t n = (int32_t)b.size();
    for (int32_t i = 0; i < n; ++i) {
        // The bytes are big-endian, so byte i belongs (n - 1 - i) * 8 bits up. For example, with n
        // = 5, byte 0 goes to bit 32 (word 1, bit 0) and byte 4 to bit 0 of word 0.
        const int32_t bit = (n - 1 - i) * 8;
        // bit & 31 is 0, 8, 16 or 24, so a byte never spans two words. The OR builds each word
        // from up to four bytes.
        z[(size_t)(bit >> 5)] |= (uint32_t)b[(size_t)i] << (bit & 31);
    }
    return z;
}

TUInt64Array TNat::FromBigInteger64(int32_t ABits, const TBigInteger& AX) {
    if (AX.GetSignValue() < 0 || AX.GetBitLength() > ABits) throw EArgumentTesselException("");
    // The 64-bit words follow the same rounding: 256 bits give 4 words and 257 give 5.
    const int32_t len = (ABits + 63) >> 6;
    TUInt64Array z((size_t)len, 0);
    const TBytes b = AX.GetSignValue() == 0 ? TBytes() : AX.ToByteArrayUnsigned();
    const int32_t n = (int32_t)b.size();
    for (int32_t i = 0; i < n; ++i) {
        const int32_t bit = (n - 1 - i) * 8;
        // bit & 63 is a multiple of 8 below 64, so each byte again falls inside one word.
        z[(size_t)(bit >> 6)] |= (uint64_t)b[(size_t)i] << (bit & 63);
    }
    return z;
}

uint32_t TNat::GetBit(const uint32_t* AX, int32_t ALen, int32_t ABit) {
    // Indexes below 0 or at or past ALen * 32 read as 0, so no word outside the array is touched.
    if (ABit < 0) return 0;
    const int32_t w = ABit >> 5;
    if (w >= ALen) return 0;
    // For example, ABit = 37 reads word 1, bit 5.
    return (AX[w] >> (ABit & 31)) & 1u;
}

uint32_t TNat::GetBit(const TUInt32Array& AX, int32_t ABit) {
    return GetBit(AX.data(), (int32_t)AX.size(), ABit);
}

bool TNat::Gte(int32_t ALen, const uint32_t* AX, const uint32_t* AY) {
    return Gte(ALen, AX, 0, AY, 0);
}

bool TNat::Gte(int32_t ALen, const uint32_t* AX, int32_t AXOff, const uint32_t* AY, int32_t AYOff) {
    // The borrow of x - y over every word: x >= y exactly when none is left.
    int64_t c = 0;
    for (int32_t i = 0; i < ALen; ++i) {
        // Only the borrow is kept; the difference words are dropped. For one word, x = 5 and y = 7
        // give -2, which shifts to -1, so the result is false. x = 7 and y = 5 give 2, which
        // shifts to 0, so the result is true.
        c += (int64_t)AX[AXOff + i] - AY[AYOff + i];
        c >>= 32;
    }
    return c == 0;
}

// For example, {0xFFFFFFFF, 2} becomes {0, 3} and returns 0.
uint32_t TNat::Inc(int32_t ALen, uint32_t* AZ) { return CarryUp(ALen, AZ, 0, 1); }

uint32_t TNat::Inc(int32_t ALen, const uint32_t* AX, uint32_t* AZ) {
    // The accumulator is seeded with 1, so x is copied into z while the carry runs, and z may be
    // x.
    uint64_t c = 1;
    for (int32_t i = 0; i < ALen; ++i) {
        c += AX[i];
        AZ[i] = (uint32_t)c;
        c >>= 32;
    }
    return (uint32_t)c;
}

uint32_t TNat::IncAt(int32_t ALen, uint32_t* AZ, int32_t AZPos) {
    return CarryUp(ALen, AZ, AZPos, 1);
}

uint32_t TNat::IncAt(int32_t ALen, uint32_t* AZ, int32_t AZOff, int32_t AZPos) {
    return CarryUp(ALen, AZ + AZOff, AZPos, 1);
}

bool TNat::IsOne(int32_t ALen, const uint32_t* AX) {
    // Word 0 must equal 1 and every higher word must be 0. All words are read before the answer is
    // given.
    uint32_t d = AX[0] ^ 1u;
    for (int32_t i = 1; i < ALen; ++i) d |= AX[i];
    return d == 0;
}

bool TNat::IsZero(int32_t ALen, const uint32_t* AX) {
    uint32_t d = 0;
    // The OR of all words is zero only when every word is zero, and every word is read.
    for (int32_t i = 0; i < ALen; ++i) d |= AX[i];
    return d == 0;
}

void TNat::Mul(int32_t ALen, const uint32_t* AX, const uint32_t* AY, uint32_t* AZZ) {
    // Both operands have ALen words, so the product fills 2 * ALen words.
    Mul(AX, 0, ALen, AY, 0, ALen, AZZ, 0);
}

void TNat::Mul(int32_t ALen, const uint32_t* AX, int32_t AXOff, const uint32_t* AY, int32_t AYOff,
               uint32_t* AZZ, int32_t AZZOff) {
    Mul(AX, AXOff, ALen, AY, AYOff, ALen, AZZ, AZZOff);
}

void TNat::Mul(const uint32_t* AX, int32_t AXOff, int32_t AXLen, const uint32_t* AY, int32_t AYOff,
               int32_t AYLen, uint32_t* AZZ, int32_t AZZOff) {
    uint32_t* zz = AZZ + AZZOff;
    // MulWord writes row 0 into zz[0..AYLen-1] and its top word into zz[AYLen], so zz need not be
    // cleared first.
    zz[AYLen] = MulWord(AYLen, AX[AXOff], AY, AYOff, zz, 0);
    for (int32_t i = 1; i < AXLen; ++i) {
        // Row i adds x[i] * y at word i, reading the words earlier rows left there. Its carry word
        // lands at zz[i + AYLen], which no earlier row has written. For example, with two words
        // each, row 0 fills zz[2] and row 1 fills zz[3].
        zz[i + AYLen] = MulWordAddTo(AYLen, AX[AXOff + i], AY, AYOff, zz, i);
    }
}

uint32_t TNat::MulAddTo(int32_t ALen, const uint32_t* AX, const uint32_t* AY, uint32_t* AZZ) {
    return MulAddTo(ALen, AX, 0, AY, 0, AZZ, 0);
}

uint32_t TNat::MulAddTo(int32_t ALen, const uint32_t* AX, int32_t AXOff, const uint32_t* AY,
                        int32_t AYOff, uint32_t* AZZ, int32_t AZZOff) {
    uint64_t zc = 0;
    for (int32_t i = 0; i < ALen; ++i) {
        // Row i adds x[i] * y at word i, then its carry word must go into zz[i + ALen], which
        // already holds a value.
        uint64_t c = MulWordAddTo(ALen, AX[AXOff + i], AY, AYOff, AZZ, AZZOff + i);
        // That addition can carry again. zc, 0 or 1, passes this second carry to the next row, and
        // what is left after the last row is the carry out of all 2 * ALen words.
        c += zc + AZZ[AZZOff + i + ALen];
        AZZ[AZZOff + i + ALen] = (uint32_t)c;
        zc = c >> 32;
    }
    return (uint32_t)zc;
}

uint32_t TNat::Mul31BothAdd(int32_t ALen, uint32_t AA, const uint32_t* AX, uint32_t AB,
                            const uint32_t* AY, uint32_t* AZ, int32_t AZOff) {
    uint64_t c = 0;
    for (int32_t i = 0; i < ALen; ++i) {
        // With a and b below 2^31, both products plus a word of z and the carry stay below 2^64,
        // so the accumulator cannot overflow.
        c += (uint64_t)AA * AX[i] + (uint64_t)AB * AY[i] + AZ[AZOff + i];
        AZ[AZOff + i] = (uint32_t)c;
        c >>= 32;
    }
    return (uint32_t)c;
}

uint32_t TNat::MulWord(int32_t ALen, uint32_t AX, const uint32_t* AY, uint32_t* AZ) {
    return MulWord(ALen, AX, AY, 0, AZ, 0);
}

uint32_t TNat::MulWord(int32_t ALen, uint32_t AX, const uint32_t* AY, int32_t AYOff, uint32_t* AZ,
                       int32_t AZOff) {
    uint64_t c = 0;
    for (int32_t i = 0; i < ALen; ++i) {
        // x * y[i] + c is at most (2^32 - 1)^2 + 2^32 - 1 = 2^64 - 2^32, so it fits and the carry
        // word stays below 2^32.
        c += (uint64_t)AX * AY[AYOff + i];
        AZ[AZOff + i] = (uint32_t)c;
        c >>= 32;
    }
    return (uint32_t)c;
}

uint32_t TNat::MulWordAddTo(int32_t ALen, uint32_t AX, const uint32_t* AY, int32_t AYOff,
                            uint32_t* AZ, int32_t AZOff) {
    uint64_t c = 0;
    for (int32_t i = 0; i < ALen; ++i) {
        // Adding a word of z as well still fits: (2^32 - 1)^2 + 2 * (2^32 - 1) is exactly 2^64 -
        // 1.
        c += (uint64_t)AX * AY[AYOff + i] + AZ[AZOff + i];
        AZ[AZOff + i] = (uint32_t)c;
        c >>= 32;
    }
    return (uint32_t)c;
}

uint32_t TNat::MulWordDwordAddAt(int32_t ALen, uint32_t AX, uint64_t AY, uint32_t* AZ,
                                 int32_t AZPos) {
    // x times the low half of y goes into word AZPos. x times the high half, plus that carry, goes
    // into AZPos + 1.
    uint64_t c = (uint64_t)AX * (uint32_t)AY + AZ[AZPos];
    AZ[AZPos] = (uint32_t)c;
    c >>= 32;
    c += (uint64_t)AX * (AY >> 32) + AZ[AZPos + 1];
    AZ[AZPos + 1] = (uint32_t)c;
    c >>= 32;
    // The carry word of the second product still has to be added into AZPos + 2. This leaves at
    // most 1 for CarryUp from AZPos + 3, so the array needs at least AZPos + 3 words.
    c += AZ[AZPos + 2];
    AZ[AZPos + 2] = (uint32_t)c;
    c >>= 32;
    return CarryUp(ALen, AZ, AZPos + 3, c);
}

uint32_t TNat::ShiftDownBit(int32_t ALen, uint32_t* AZ, uint32_t AC) {
    return ShiftDownBit(ALen, AZ, 0, AC, AZ, 0);
}

uint32_t TNat::ShiftDownBit(int32_t ALen, uint32_t* AZ, int32_t AZOff, uint32_t AC) {
    return ShiftDownBit(ALen, AZ, AZOff, AC, AZ, AZOff);
}

uint32_t TNat::ShiftDownBit(int32_t ALen, const uint32_t* AX, uint32_t AC, uint32_t* AZ) {
    return ShiftDownBit(ALen, AX, 0, AC, AZ, 0);
}

uint32_t TNat::ShiftDownBit(int32_t ALen, const uint32_t* AX, int32_t AXOff, uint32_t AC,
                            uint32_t* AZ, int32_t AZOff) {
    // The loop walks from the top so each old word's bit 0 can move into bit 31 of the word below.
    // For example, one word 5 with AC = 1 becomes 0x80000002, and 0x80000000 is returned.
    for (int32_t i = ALen - 1; i >= 0; --i) {
        const uint32_t next = AX[AXOff + i];
        AZ[AZOff + i] = (next >> 1) | (AC << 31);
        AC = next;
    }
    return AC << 31;
}

uint32_t TNat::ShiftDownBits(int32_t ALen, uint32_t* AZ, int32_t ABits, uint32_t AC) {
    return ShiftDownBits(ALen, AZ, 0, ABits, AC, AZ, 0);
}

uint32_t TNat::ShiftDownBits(int32_t ALen, uint32_t* AZ, int32_t AZOff, int32_t ABits,
                             uint32_t AC) {
    return ShiftDownBits(ALen, AZ, AZOff, ABits, AC, AZ, AZOff);
}

uint32_t TNat::ShiftDownBits(int32_t ALen, const uint32_t* AX, int32_t ABits, uint32_t AC,
                             uint32_t* AZ) {
    return ShiftDownBits(ALen, AX, 0, ABits, AC, AZ, 0);
}

uint32_t TNat::ShiftDownBits(int32_t ALen, const uint32_t* AX, int32_t AXOff, int32_t ABits,
                             uint32_t AC, uint32_t* AZ, int32_t AZOff) {
    for (int32_t i = ALen - 1; i >= 0; --i) {
        const uint32_t next = AX[AXOff + i];
        // ABits must be 1..31 because 32 - ABits is a shift count. For example, ABits = 4 turns
        // 0x12345678 with AC = 0xF into 0xF1234567 and returns 0x80000000.
        AZ[AZOff + i] = (next >> ABits) | (AC << (32 - ABits));
        AC = next;
    }
    return AC << (32 - ABits);
}

uint32_t TNat::ShiftDownWord(int32_t ALen, uint32_t* AZ, uint32_t AC) {
    // Each word moves down one place, AC fills the top, and the old word 0 comes back. For
    // example, {1, 2} with AC = 9 becomes {2, 9} and returns 1.
    for (int32_t i = ALen - 1; i >= 0; --i) {
        const uint32_t next = AZ[i];
        AZ[i] = AC;
        AC = next;
    }
    return AC;
}

uint32_t TNat::ShiftUpBit(int32_t ALen, uint32_t* AZ, uint32_t AC) {
    return ShiftUpBit(ALen, AZ, 0, AC, AZ, 0);
}

uint32_t TNat::ShiftUpBit(int32_t ALen, uint32_t* AZ, int32_t AZOff, uint32_t AC) {
    return ShiftUpBit(ALen, AZ, AZOff, AC, AZ, AZOff);
}

uint32_t TNat::ShiftUpBit(int32_t ALen, const uint32_t* AX, uint32_t AC, uint32_t* AZ) {
    return ShiftUpBit(ALen, AX, 0, AC, AZ, 0);
}

uint32_t TNat::ShiftUpBit(int32_t ALen, const uint32_t* AX, int32_t AXOff, uint32_t AC,
                          uint32_t* AZ, int32_t AZOff) {
    // The loop walks upward, so bit 31 of each old word enters bit 0 of the next. For example,
    // {0x80000001} with AC = 0 becomes {2} and returns 1.
    for (int32_t i = 0; i < ALen; ++i) {
        const uint32_t next = AX[AXOff + i];
        AZ[AZOff + i] = (next << 1) | (AC >> 31);
        AC = next;
    }
    return AC >> 31;
}

uint64_t TNat::ShiftUpBit64(int32_t ALen, const uint64_t* AX, int32_t AXOff, uint64_t AC,
                            uint64_t* AZ, int32_t AZOff) {
    for (int32_t i = 0; i < ALen; ++i) {
        const uint64_t next = AX[AXOff + i];
        // The same as ShiftUpBit on 64-bit words: bit 63 of each old word moves into bit 0 of the
        // next.
        AZ[AZOff + i] = (next << 1) | (AC >> 63);
        AC = next;
    }
    return AC >> 63;
}

uint32_t TNat::ShiftUpBits(int32_t ALen, uint32_t* AZ, int32_t ABits, uint32_t AC) {
    return ShiftUpBits(ALen, AZ, 0, ABits, AC, AZ, 0);
}

uint32_t TNat::ShiftUpBits(int32_t ALen, uint32_t* AZ, int32_t AZOff, int32_t ABits, uint32_t AC) {
    return ShiftUpBits(ALen, AZ, AZOff, ABits, AC, AZ, AZOff);
}

uint32_t TNat::ShiftUpBits(int32_t ALen, const uint32_t* AX, int32_t ABits, uint32_t AC,
                           uint32_t* AZ) {
    return ShiftUpBits(ALen, AX, 0, ABits, AC, AZ, 0);
}

uint32_t TNat::ShiftUpBits(int32_t ALen, const uint32_t* AX, int32_t AXOff, int32_t ABits,
                           uint32_t AC, uint32_t* AZ, int32_t AZOff) {
    for (int32_t i = 0; i < ALen; ++i) {
        const uint32_t next = AX[AXOff + i];
        // ABits must be 1..31 so 32 - ABits is a valid shift. For example, ABits = 8 turns
        // {0xAB000001} with AC = 0xCD000000 into {0x000001CD} and returns 0xAB.
        AZ[AZOff + i] = (next << ABits) | (AC >> (32 - ABits));
        AC = next;
    }
    return AC >> (32 - ABits);
}

uint64_t TNat::ShiftUpBits64(int32_t ALen, uint64_t* AZ, int32_t ABits, uint64_t AC) {
    return ShiftUpBits64(ALen, AZ, 0, ABits, AC, AZ, 0);
}

uint64_t TNat::ShiftUpBits64(int32_t ALen, uint64_t* AZ, int32_t AZOff, int32_t ABits,
                             uint64_t AC) {
    return ShiftUpBits64(ALen, AZ, AZOff, ABits, AC, AZ, AZOff);
}

uint64_t TNat::ShiftUpBits64(int32_t ALen, const uint64_t* AX, int32_t ABits, uint64_t AC,
                             uint64_t* AZ) {
    return ShiftUpBits64(ALen, AX, 0, ABits, AC, AZ, 0);
}

uint64_t TNat::ShiftUpBits64(int32_t ALen, const uint64_t* AX, int32_t AXOff, int32_t ABits,
                             uint64_t AC, uint64_t* AZ, int32_t AZOff) {
    for (int32_t i = 0; i < ALen; ++i) {
        const uint64_t next = AX[AXOff + i];
        // Here ABits must be 1..63, so 64 - ABits is a valid shift.
        AZ[AZOff + i] = (next << ABits) | (AC >> (64 - ABits));
        AC = next;
    }
    return AC >> (64 - ABits);
}

void TNat::Square(int32_t ALen, const uint32_t* AX, uint32_t* AZZ) { Square(ALen, AX, 0, AZZ, 0); }

void TNat::Square(int32_t ALen, const uint32_t* AX, int32_t AXOff, uint32_t* AZZ, int32_t AZZOff) {
    const uint32_t* x = AX + AXOff;
    uint32_t* zz = AZZ + AZZOff;
    // The squares on the diagonal, halved: the whole value is doubled at the
    // end, which doubles the cross products added in between.
    uint32_t c = 0;
    // The loop runs from the top word down, putting half of x[j]^2 into zz[2j] and zz[2j+1]. c
    // keeps the low word of the square above, whose bit 0, dropped by the halving, becomes bit 31
    // of the word just below.
    int32_t j = ALen, i = ALen << 1;
    do {
        const uint64_t xv = x[--j];
        const uint64_t p = xv * xv;
        zz[--i] = (c << 31) | (uint32_t)(p >> 33);
        zz[--i] = (uint32_t)(p >> 1);
        c = (uint32_t)p;
    } while (j > 0);
    for (int32_t k = 1; k < ALen; ++k) {
        // Row k adds x[k] * x[0..k-1] starting at word k. Each cross product appears once and is
        // doubled by the final shift, as x[i]x[k] + x[k]x[i] requires.
        c = SquareWordAddTo(x, k, zz);
        // The row's carry word goes in at word 2k, which already holds a halved square, so it is
        // carried up through the rest of zz.
        AddWordAt(ALen << 1, c, zz, k << 1);
    }
    // The doubling shift brings in x[0] << 31, whose bit 31 is bit 0 of x[0]. That equals bit 0 of
    // x[0]^2, the one bit the halving lost. For example, x = {3} is halved to 4 and shifted back
    // up to 9.
    ShiftUpBit(ALen << 1, zz, x[0] << 31);
}

uint32_t TNat::SquareWordAddTo(const uint32_t* AX, int32_t AXPos, uint32_t* AZ) {
    return SquareWordAddTo(AX, 0, AXPos, AZ, 0);
}

uint32_t TNat::SquareWordAddTo(const uint32_t* AX, int32_t AXOff, int32_t AXPos, uint32_t* AZ,
                               int32_t AZOff) {
    // The product x[AXPos] * x[i] lands at word AXPos + i, its place in the square. The carry word
    // is left to the caller, which Square adds at word 2 * AXPos.
    const uint64_t xv = AX[AXOff + AXPos];
    uint64_t c = 0;
    for (int32_t i = 0; i < AXPos; ++i) {
        c += xv * AX[AXOff + i] + AZ[AZOff + AXPos + i];
        AZ[AZOff + AXPos + i] = (uint32_t)c;
        c >>= 32;
    }
    return (uint32_t)c;
}

int32_t TNat::Sub(int32_t ALen, const uint32_t* AX, const uint32_t* AY, uint32_t* AZ) {
    return Sub(ALen, AX, 0, AY, 0, AZ, 0);
}

int32_t TNat::Sub(int32_t ALen, const uint32_t* AX, int32_t AXOff, const uint32_t* AY,
                  int32_t AYOff, uint32_t* AZ, int32_t AZOff) {
    int64_t c = 0;
    for (int32_t i = 0; i < ALen; ++i) {
        // x[i] - y[i] plus the borrow lies between -2^32 and 2^32 - 1 and shifts to -1 or 0. For
        // example, 0 - 1 gives word 0xFFFFFFFF and a borrow of -1.
        c += (int64_t)AX[AXOff + i] - AY[AYOff + i];
        AZ[AZOff + i] = (uint32_t)c;
        c >>= 32;
    }
    return (int32_t)c;
}

int32_t TNat::SubBothFrom(int32_t ALen, const uint32_t* AX, const uint32_t* AY, uint32_t* AZ) {
    return SubBothFrom(ALen, AX, 0, AY, 0, AZ, 0);
}

int32_t TNat::SubBothFrom(int32_t ALen, const uint32_t* AX, int32_t AXOff, const uint32_t* AY,
                          int32_t AYOff, uint32_t* AZ, int32_t AZOff) {
    int64_t c = 0;
    for (int32_t i = 0; i < ALen; ++i) {
        // The lowest value, -2^33, shifts to -2. For example, z = 0 with x = y = 0xFFFFFFFF gives
        // word 2 and a borrow of -2.
        c += (int64_t)AZ[AZOff + i] - AX[AXOff + i] - AY[AYOff + i];
        AZ[AZOff + i] = (uint32_t)c;
        c >>= 32;
    }
    return (int32_t)c;
}

int32_t TNat::SubFrom(int32_t ALen, const uint32_t* AX, uint32_t* AZ) {
    return SubFrom(ALen, AX, 0, AZ, 0);
}

int32_t TNat::SubFrom(int32_t ALen, const uint32_t* AX, int32_t AXOff, uint32_t* AZ,
                      int32_t AZOff) {
    int64_t c = 0;
    for (int32_t i = 0; i < ALen; ++i) {
        // Unlike Sub, the target z is the number subtracted from.
        c += (int64_t)AZ[AZOff + i] - AX[AXOff + i];
        AZ[AZOff + i] = (uint32_t)c;
        c >>= 32;
    }
    return (int32_t)c;
}

int32_t TNat::Sub33At(int32_t ALen, uint32_t AX, uint32_t* AZ, int32_t AZPos) {
    return Sub33At(ALen, AX, AZ, 0, AZPos);
}

int32_t TNat::Sub33At(int32_t ALen, uint32_t AX, uint32_t* AZ, int32_t AZOff, int32_t AZPos) {
    uint32_t* z = AZ + AZOff;
    int64_t c = (int64_t)z[AZPos] - AX;
    z[AZPos] = (uint32_t)c;
    c >>= 32;
    // The extra 1 is the 2^32 part of the 33-bit value. This word can end at -2 at worst, which
    // still shifts to a borrow of -1.
    c += (int64_t)z[AZPos + 1] - 1;
    z[AZPos + 1] = (uint32_t)c;
    c >>= 32;
    // The array needs at least AZPos + 2 words. The borrow, 0 or -1, walks on from AZPos + 2.
    return BorrowUp(ALen, z, AZPos + 2, c);
}

int32_t TNat::Sub33From(int32_t ALen, uint32_t AX, uint32_t* AZ) {
    return Sub33At(ALen, AX, AZ, 0, 0);
}

int32_t TNat::Sub33From(int32_t ALen, uint32_t AX, uint32_t* AZ, int32_t AZOff) {
    return Sub33At(ALen, AX, AZ, AZOff, 0);
}

int32_t TNat::SubDWordAt(int32_t ALen, uint64_t AX, uint32_t* AZ, int32_t AZPos) {
    return SubDWordAt(ALen, AX, AZ, 0, AZPos);
}

int32_t TNat::SubDWordAt(int32_t ALen, uint64_t AX, uint32_t* AZ, int32_t AZOff, int32_t AZPos) {
    uint32_t* z = AZ + AZOff;
    // Both halves of AX are widened to int64_t before subtracting, so the difference goes negative
    // instead of wrapping as unsigned.
    int64_t c = (int64_t)z[AZPos] - (int64_t)(uint32_t)AX;
    z[AZPos] = (uint32_t)c;
    c >>= 32;
    c += (int64_t)z[AZPos + 1] - (int64_t)(AX >> 32);
    z[AZPos + 1] = (uint32_t)c;
    c >>= 32;
    return BorrowUp(ALen, z, AZPos + 2, c);
}

int32_t TNat::SubDWordFrom(int32_t ALen, uint64_t AX, uint32_t* AZ) {
    return SubDWordAt(ALen, AX, AZ, 0, 0);
}

int32_t TNat::SubDWordFrom(int32_t ALen, uint64_t AX, uint32_t* AZ, int32_t AZOff) {
    return SubDWordAt(ALen, AX, AZ, AZOff, 0);
}

int32_t TNat::SubWordAt(int32_t ALen, uint32_t AX, uint32_t* AZ, int32_t AZPos) {
    return SubWordAt(ALen, AX, AZ, 0, AZPos);
}

int32_t TNat::SubWordAt(int32_t ALen, uint32_t AX, uint32_t* AZ, int32_t AZOff, int32_t AZPos) {
    uint32_t* z = AZ + AZOff;
    // One word less the value gives a borrow of 0 or -1 for BorrowUp.
    int64_t c = (int64_t)z[AZPos] - AX;
    z[AZPos] = (uint32_t)c;
    c >>= 32;
    return BorrowUp(ALen, z, AZPos + 1, c);
}

int32_t TNat::SubWordFrom(int32_t ALen, uint32_t AX, uint32_t* AZ) {
    return SubWordAt(ALen, AX, AZ, 0, 0);
}

int32_t TNat::SubWordFrom(int32_t ALen, uint32_t AX, uint32_t* AZ, int32_t AZOff) {
    return SubWordAt(ALen, AX, AZ, AZOff, 0);
}

TBigInteger TNat::ToBigInteger(int32_t ALen, const uint32_t* AX) {
    // Word i goes to bytes (ALen - 1 - i) * 4 onward, most significant byte first, so the bytes
    // are the big-endian form of the whole number. For example, {1, 2} gives 00 00 00 02 00 00 00
    // 01, the value 2^33 + 1.
    TBytes b((size_t)ALen * 4);
    for (int32_t i = 0; i < ALen; ++i) {
        const uint32_t w = AX[i];
        const size_t at = (size_t)(ALen - 1 - i) * 4;
        b[at] = (uint8_t)(w >> 24);
        b[at + 1] = (uint8_t)(w >> 16);
        b[at + 2] = (uint8_t)(w >> 8);
        b[at + 3] = (uint8_t)w;
    }
    return TBigInteger(1, b);
}

void TNat::Zero(int32_t ALen, uint32_t* AZ) {
    // A length of zero or below clears nothing.
    if (ALen > 0) std::memset(AZ, 0, (size_t)ALen * 4);
}

void TNat::Zero(int32_t ALen, uint32_t* AZ, int32_t AZOff) { Zero(ALen, AZ + AZOff); }
