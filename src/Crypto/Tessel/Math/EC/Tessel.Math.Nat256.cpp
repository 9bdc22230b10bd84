/*
 * Fixes the TNat routines at 256 bits. Most entry points forward to TNat with the length set to 8
 * words, or 4 limbs for the 64-bit forms. The products and multiply-and-add helpers are written
 * out here. The full products copy the words into four 64-bit limbs on the stack, run the header's
 * Mul64Limbs and copy the result back, which relies on the little-endian layout the header
 * asserts. The word-times-dword helpers fill the low words of z by hand, then pass the running
 * carry to CarryUp8 for the remaining words up to word 7 of z. No routine keeps state between
 * calls.
 */
#include "Crypto/Tessel/Math/EC/Tessel.Math.Nat256.h"

namespace {

// The carry AC added into z from word APos to word 7, over every word.
uint32_t CarryUp8(uint32_t* AZ, int32_t APos, uint64_t AC) {
    // The loop always runs to word 7 with no early exit, whatever the carry. For example, AC = 1
    // with z[APos..7] all 0xFFFFFFFF leaves those words zero and returns 1.
    for (int32_t i = APos; i < 8; ++i) {
        AC += AZ[i];
        AZ[i] = (uint32_t)AC;
        AC >>= 32;
    }
    return (uint32_t)AC;
}

}  // namespace

uint32_t TNat256::Add(const uint32_t* AX, const uint32_t* AY, uint32_t* AZ) {
    return TNat::Add(8, AX, AY, AZ);
}

uint32_t TNat256::Add(const uint32_t* AX, int32_t AXOff, const uint32_t* AY, int32_t AYOff,
                      uint32_t* AZ, int32_t AZOff) {
    // The offsets are applied here as pointer arithmetic, so TNat sees plain arrays starting at
    // x[AXOff], y[AYOff] and z[AZOff].
    return TNat::Add(8, AX + AXOff, AY + AYOff, AZ + AZOff);
}

uint32_t TNat256::AddBothTo(const uint32_t* AX, const uint32_t* AY, uint32_t* AZ) {
    return TNat::AddBothTo(8, AX, AY, AZ);
}

uint32_t TNat256::AddBothTo(const uint32_t* AX, int32_t AXOff, const uint32_t* AY, int32_t AYOff,
                            uint32_t* AZ, int32_t AZOff) {
    return TNat::AddBothTo(8, AX, AXOff, AY, AYOff, AZ, AZOff);
}

uint32_t TNat256::AddTo(const uint32_t* AX, uint32_t* AZ) { return TNat::AddTo(8, AX, AZ); }

uint32_t TNat256::AddTo(const uint32_t* AX, int32_t AXOff, uint32_t* AZ, int32_t AZOff,
                        uint32_t ACIn) {
    return TNat::AddTo(8, AX, AXOff, AZ, AZOff, ACIn);
}

uint32_t TNat256::AddToEachOther(uint32_t* AU, uint32_t* AV) {
    return TNat::AddToEachOther(8, AU, 0, AV, 0);
}

uint32_t TNat256::AddToEachOther(uint32_t* AU, int32_t AUOff, uint32_t* AV, int32_t AVOff) {
    return TNat::AddToEachOther(8, AU, AUOff, AV, AVOff);
}

int32_t TNat256::Sub(const uint32_t* AX, const uint32_t* AY, uint32_t* AZ) {
    return TNat::Sub(8, AX, AY, AZ);
}

int32_t TNat256::Sub(const uint32_t* AX, int32_t AXOff, const uint32_t* AY, int32_t AYOff,
                     uint32_t* AZ, int32_t AZOff) {
    return TNat::Sub(8, AX, AXOff, AY, AYOff, AZ, AZOff);
}

int32_t TNat256::SubBothFrom(const uint32_t* AX, const uint32_t* AY, uint32_t* AZ) {
    return TNat::SubBothFrom(8, AX, AY, AZ);
}

int32_t TNat256::SubBothFrom(const uint32_t* AX, int32_t AXOff, const uint32_t* AY, int32_t AYOff,
                             uint32_t* AZ, int32_t AZOff) {
    return TNat::SubBothFrom(8, AX, AXOff, AY, AYOff, AZ, AZOff);
}

int32_t TNat256::SubFrom(const uint32_t* AX, uint32_t* AZ) { return TNat::SubFrom(8, AX, AZ); }

int32_t TNat256::SubFrom(const uint32_t* AX, int32_t AXOff, uint32_t* AZ, int32_t AZOff) {
    return TNat::SubFrom(8, AX, AXOff, AZ, AZOff);
}

void TNat256::Copy(const uint32_t* AX, uint32_t* AZ) { TNat::Copy(8, AX, AZ); }

TUInt32Array TNat256::Copy(const uint32_t* AX) { return TNat::Copy(8, AX); }

void TNat256::Copy(const uint32_t* AX, int32_t AXOff, uint32_t* AZ, int32_t AZOff) {
    TNat::Copy(8, AX, AXOff, AZ, AZOff);
}

void TNat256::Copy64(const uint64_t* AX, uint64_t* AZ) { TNat::Copy64(4, AX, AZ); }

TUInt64Array TNat256::Copy64(const uint64_t* AX) { return TNat::Copy64(4, AX); }

void TNat256::Copy64(const uint64_t* AX, int32_t AXOff, uint64_t* AZ, int32_t AZOff) {
    TNat::Copy64(4, AX, AXOff, AZ, AZOff);
}

// All four Create forms return zero-filled arrays; the Ext sizes are large enough for a full
// 512-bit product.
TUInt32Array TNat256::Create() { return TUInt32Array(8, 0); }
TUInt64Array TNat256::Create64() { return TUInt64Array(4, 0); }
TUInt32Array TNat256::CreateExt() { return TUInt32Array(16, 0); }
TUInt64Array TNat256::CreateExt64() { return TUInt64Array(8, 0); }

bool TNat256::Diff(const uint32_t* AX, int32_t AXOff, const uint32_t* AY, int32_t AYOff,
                   uint32_t* AZ, int32_t AZOff) {
    return TNat::Diff(8, AX, AXOff, AY, AYOff, AZ, AZOff);
}

bool TNat256::Eq(const uint32_t* AX, const uint32_t* AY) { return TNat::Eq(8, AX, AY); }

bool TNat256::Eq64(const uint64_t* AX, const uint64_t* AY) {
    // Every limb pair is XORed into one accumulator that is tested once at the end, so all four
    // limbs are read even when the first already differs.
    uint64_t d = 0;
    for (int i = 0; i < 4; ++i) d |= AX[i] ^ AY[i];
    return d == 0;
}

bool TNat256::Gte(const uint32_t* AX, const uint32_t* AY) { return TNat::Gte(8, AX, AY); }

bool TNat256::Gte(const uint32_t* AX, int32_t AXOff, const uint32_t* AY, int32_t AYOff) {
    return TNat::Gte(8, AX, AXOff, AY, AYOff);
}

bool TNat256::IsOne(const uint32_t* AX) { return TNat::IsOne(8, AX); }

// XOR with 1 clears limb 0 only when it is exactly 1, and OR-ing in the upper limbs makes any set
// high bit fail the test.
bool TNat256::IsOne64(const uint64_t* AX) { return ((AX[0] ^ 1u) | AX[1] | AX[2] | AX[3]) == 0; }

bool TNat256::IsZero(const uint32_t* AX) { return TNat::IsZero(8, AX); }

bool TNat256::IsZero64(const uint64_t* AX) { return (AX[0] | AX[1] | AX[2] | AX[3]) == 0; }

TUInt32Array TNat256::FromBigInteger(const TBigInteger& AX) {
    return TNat::FromBigInteger(256, AX);
}

TUInt64Array TNat256::FromBigInteger64(const TBigInteger& AX) {
    return TNat::FromBigInteger64(256, AX);
}

uint32_t TNat256::GetBit(const uint32_t* AX, int32_t ABit) { return TNat::GetBit(AX, 8, ABit); }

uint32_t TNat256::MulAddTo(const uint32_t* AX, const uint32_t* AY, uint32_t* AZZ) {
    // The inputs are read into limbs before anything is written, and zz is copied as well, so the
    // sum is formed on the stack and stored back once.
    uint64_t x[4], y[4], t[8], zz[8];
    std::memcpy(x, AX, 32);
    std::memcpy(y, AY, 32);
    std::memcpy(zz, AZZ, 64);
    // t holds the full 512-bit product, which the loop below adds to zz limb by limb through a
    // 128-bit carry.
    Mul64Limbs(x, y, t);
    unsigned __int128 c = 0;
    for (int i = 0; i < 8; ++i) {
        c += (unsigned __int128)zz[i] + t[i];
        zz[i] = (uint64_t)c;
        c >>= 64;
    }
    std::memcpy(AZZ, zz, 64);
    // zz + x*y stays below 2^513, so the returned carry is 0 or 1.
    return (uint32_t)c;
}

uint32_t TNat256::MulAddTo(const uint32_t* AX, int32_t AXOff, const uint32_t* AY, int32_t AYOff,
                           uint32_t* AZZ, int32_t AZZOff) {
    return MulAddTo(AX + AXOff, AY + AYOff, AZZ + AZZOff);
}

uint64_t TNat256::Mul33Add(uint32_t AW, const uint32_t* AX, int32_t AXOff, const uint32_t* AY,
                           int32_t AYOff, uint32_t* AZ, int32_t AZOff) {
    const uint32_t* x = AX + AXOff;
    const uint32_t* y = AY + AYOff;
    uint32_t* z = AZ + AZOff;
    // y + x*w + x*2^32; each column stays below 2^64 because w < 2^31.
    uint64_t c = 0;
    // prev holds x[i-1]: multiplying x by 2^32 shifts it up one word, so word i gets x[i-1] on top
    // of w*x[i].
    uint32_t prev = 0;
    for (int i = 0; i < 8; ++i) {
        const uint32_t xi = x[i];
        c += (uint64_t)AW * xi + y[i] + prev;
        z[i] = (uint32_t)c;
        c >>= 32;
        prev = xi;
    }
    // The last shifted word x[7] lands at word 8, above z, so it joins the final carry. For
    // example, w = 3, x = 1 and y = 0 give z = 3 in word 0 and 1 in word 1, and the call returns
    // 0.
    return c + prev;
}

uint32_t TNat256::Mul33DWordAdd(uint32_t AX, uint64_t AY, uint32_t* AZ, int32_t AZOff) {
    uint32_t* z = AZ + AZOff;
    // y*(2^32 + x) splits into x*y0 in word 0, x*y1 + y0 in word 1 and y1 in word 2, where y0 and
    // y1 are the low and high halves of AY.
    const uint64_t y0 = (uint32_t)AY, y1 = AY >> 32;
    uint64_t c = (uint64_t)AX * y0 + z[0];
    z[0] = (uint32_t)c;
    c >>= 32;
    c += (uint64_t)AX * y1 + y0 + z[1];
    z[1] = (uint32_t)c;
    c >>= 32;
    c += y1 + z[2];
    z[2] = (uint32_t)c;
    c >>= 32;
    // Word 3 receives only the carry; the run on to word 7 is left to CarryUp8.
    c += z[3];
    z[3] = (uint32_t)c;
    c >>= 32;
    return CarryUp8(z, 4, c);
}

uint32_t TNat256::Mul33WordAdd(uint32_t AX, uint32_t AY, uint32_t* AZ, int32_t AZOff) {
    uint32_t* z = AZ + AZOff;
    // For a 32-bit y, y*(2^32 + x) is x*y in word 0 plus y in word 1.
    uint64_t c = (uint64_t)AX * AY + z[0];
    z[0] = (uint32_t)c;
    c >>= 32;
    c += (uint64_t)AY + z[1];
    z[1] = (uint32_t)c;
    c >>= 32;
    c += z[2];
    z[2] = (uint32_t)c;
    c >>= 32;
    return CarryUp8(z, 3, c);
}

uint32_t TNat256::MulWordDwordAdd(uint32_t AX, uint64_t AY, uint32_t* AZ, int32_t AZOff) {
    uint32_t* z = AZ + AZOff;
    // Each half of the 64-bit y is multiplied by x: the low half's product goes into word 0 and
    // the high half's into word 1, each with the carry from the word below.
    uint64_t c = (uint64_t)AX * (uint32_t)AY + z[0];
    z[0] = (uint32_t)c;
    c >>= 32;
    c += (uint64_t)AX * (AY >> 32) + z[1];
    z[1] = (uint32_t)c;
    c >>= 32;
    c += z[2];
    z[2] = (uint32_t)c;
    c >>= 32;
    return CarryUp8(z, 3, c);
}

uint32_t TNat256::MulWord(uint32_t AX, const uint32_t* AY, uint32_t* AZ, int32_t AZOff) {
    return TNat::MulWord(8, AX, AY, 0, AZ, AZOff);
}

uint32_t TNat256::MulByWord(uint32_t AX, uint32_t* AZ) {
    uint64_t c = 0;
    for (int i = 0; i < 8; ++i) {
        // Each step is at most (2^32-1)^2 + (2^32-1) = 2^64 - 2^32, so the 64-bit accumulator
        // cannot overflow and the carry out stays within one word.
        c += (uint64_t)AX * AZ[i];
        AZ[i] = (uint32_t)c;
        c >>= 32;
    }
    return (uint32_t)c;
}

uint32_t TNat256::MulByWordAddTo(uint32_t AX, const uint32_t* AY, uint32_t* AZ) {
    uint64_t c = 0;
    for (int i = 0; i < 8; ++i) {
        // With y added, the bound becomes (2^32-1)^2 + 2(2^32-1) = 2^64 - 1, exactly the largest
        // value that fits.
        c += (uint64_t)AX * AZ[i] + AY[i];
        AZ[i] = (uint32_t)c;
        c >>= 32;
    }
    return (uint32_t)c;
}

uint32_t TNat256::MulWordAddTo(uint32_t AX, const uint32_t* AY, int32_t AYOff, uint32_t* AZ,
                               int32_t AZOff) {
    return TNat::MulWordAddTo(8, AX, AY, AYOff, AZ, AZOff);
}

TBigInteger TNat256::ToBigInteger(const uint32_t* AX) { return TNat::ToBigInteger(8, AX); }

TBigInteger TNat256::ToBigInteger64(const uint64_t* AX) {
    uint32_t w[8];
    // memcpy reinterprets the four limbs as eight words, which gives least-significant-first word
    // order because of the little-endian layout the header asserts.
    std::memcpy(w, AX, 32);
    return TNat::ToBigInteger(8, w);
}

void TNat256::Zero(uint32_t* AZ) { TNat::Zero(8, AZ); }
