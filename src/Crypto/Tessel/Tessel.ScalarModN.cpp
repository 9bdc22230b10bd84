#include "Crypto/Tessel/Tessel.ScalarModN.h"

#include <string.h>

namespace {

using u128 = unsigned __int128;

void Wipe(TScalarModN::TLimbs& ALimbs) { explicit_bzero(ALimbs.data(), sizeof(ALimbs)); }

}  // namespace

TScalarModN::TScalarModN(const TBigInteger& AN)
    : FN(ToLimbs(AN)), FExponent(ToLimbs(AN.Subtract(TBigInteger::Two()))) {
    // -n^-1 mod 2^64 by Newton's iteration (each step doubles the correct bits).
    uint64_t inverse = 1;
    for (int i = 0; i < 6; ++i) inverse *= 2 - FN[0] * inverse;
    FN0Inv = 0 - inverse;
    FR2 = ToLimbs(TBigInteger::One().ShiftLeft(512).Mod(AN));
}

bool TScalarModN::Supports(const TBigInteger& AN) {
    return AN.GetSignValue() > 0 && AN.TestBit(0) && AN.GetBitLength() <= 256;
}

TScalarModN::TLimbs TScalarModN::ToLimbs(const TBigInteger& AValue) {
    const TBytes bytes = AValue.ToByteArrayUnsigned();
    TLimbs limbs{};
    for (size_t i = 0; i < bytes.size(); ++i) {
        const size_t bit = (bytes.size() - 1 - i) * 8;
        limbs[bit / 64] |= uint64_t(bytes[i]) << (bit % 64);
    }
    return limbs;
}

TBigInteger TScalarModN::FromLimbs(const TLimbs& ALimbs) {
    TBytes bytes(32);
    for (size_t i = 0; i < 32; ++i) bytes[31 - i] = uint8_t(ALimbs[i / 8] >> (i % 8 * 8));
    return TBigInteger(1, bytes);
}

TScalarModN::TLimbs TScalarModN::FromBytes(const uint8_t* ABytes) {
    TLimbs limbs{};
    for (size_t i = 0; i < 32; ++i)
        limbs[(31 - i) / 8] |= uint64_t(ABytes[i]) << ((31 - i) % 8 * 8);
    return limbs;
}

bool TScalarModN::IsAcceptableScalar(const TLimbs& AD, int32_t AMinWeight) const {
    // d != 0
    uint64_t any = 0;
    for (uint64_t limb : AD) any |= limb;
    const uint64_t nonZero = (any | (0 - any)) >> 63;
    // d < n: the subtraction d - n borrows.
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 d = u128(AD[i]) - FN[i] - borrow;
        borrow = uint64_t(d >> 64) & 1;
    }
    // popcount((2d + d) xor d) over five limbs (3d may need 258 bits).
    int32_t weight = 0;
    uint64_t carry = 0;
    uint64_t shiftIn = 0;
    for (int i = 0; i < 4; ++i) {
        const uint64_t twice = (AD[i] << 1) | shiftIn;
        shiftIn = AD[i] >> 63;
        const u128 sum = u128(twice) + AD[i] + carry;
        carry = uint64_t(sum >> 64);
        weight += __builtin_popcountll(uint64_t(sum) ^ AD[i]);
    }
    weight += __builtin_popcountll(shiftIn + carry);
    const uint64_t heavy = uint64_t(int64_t(weight) - AMinWeight) >> 63 ^ 1;
    return (nonZero & borrow & heavy) != 0;
}

TScalarModN::TLimbs TScalarModN::MontMul(const TLimbs& AA, const TLimbs& AB) const {
    // Word-by-word Montgomery reduction (CIOS): after each word of b the low
    // word is cleared by adding a multiple of n and the whole shifted down.
    uint64_t t[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < 4; ++j) {
            const u128 product = u128(AA[j]) * AB[i] + t[j] + carry;
            t[j] = uint64_t(product);
            carry = uint64_t(product >> 64);
        }
        u128 sum = u128(t[4]) + carry;
        t[4] = uint64_t(sum);
        t[5] = uint64_t(sum >> 64);

        const uint64_t m = t[0] * FN0Inv;
        u128 reduce = u128(m) * FN[0] + t[0];
        carry = uint64_t(reduce >> 64);
        for (int j = 1; j < 4; ++j) {
            reduce = u128(m) * FN[j] + t[j] + carry;
            t[j - 1] = uint64_t(reduce);
            carry = uint64_t(reduce >> 64);
        }
        sum = u128(t[4]) + carry;
        t[3] = uint64_t(sum);
        t[4] = t[5] + uint64_t(sum >> 64);
    }
    // The scratch words are not wiped here (a signature takes some 350
    // products); SignatureS wipes the secret values it holds.
    return SubtractIfNotBelow({t[0], t[1], t[2], t[3]}, t[4]);
}

TScalarModN::TLimbs TScalarModN::Add(const TLimbs& AA, const TLimbs& AB) const {
    TLimbs sum;
    uint64_t carry = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 s = u128(AA[i]) + AB[i] + carry;
        sum[i] = uint64_t(s);
        carry = uint64_t(s >> 64);
    }
    return SubtractIfNotBelow(sum, carry);
}

TScalarModN::TLimbs TScalarModN::InverseMont(const TLimbs& AA) const {
    // Fixed 4-bit windows over the public exponent n - 2: the table index and
    // the skipped products depend on n only.
    std::array<TLimbs, 16> powers;
    powers[0] = ToMont(FOne);
    for (size_t i = 1; i < powers.size(); ++i) powers[i] = MontMul(powers[i - 1], AA);
    TLimbs result = powers[0];
    for (int window = 63; window >= 0; --window) {
        for (int i = 0; i < 4; ++i) result = MontMul(result, result);
        const unsigned digit = unsigned(FExponent[window / 16] >> (window % 16 * 4)) & 15;
        if (digit != 0) result = MontMul(result, powers[digit]);
    }
    for (TLimbs& power : powers) Wipe(power);
    return result;
}

TScalarModN::TLimbs TScalarModN::SignatureS(const TLimbs& AK, const TLimbs& AD, const TLimbs& AE,
                                            const TLimbs& AR) const {
    TLimbs d = ToMont(AD);
    TLimbs k = ToMont(AK);
    TLimbs kInverse = InverseMont(k);
    TLimbs dr = MontMul(d, ToMont(AR));
    TLimbs sum = Add(ToMont(AE), dr);
    const TLimbs s = FromMont(MontMul(kInverse, sum));
    for (TLimbs* secret : {&d, &k, &kInverse, &dr, &sum}) Wipe(*secret);
    return s;
}

TScalarModN::TLimbs TScalarModN::SubtractIfNotBelow(const TLimbs& AValue, uint64_t AHigh) const {
    TLimbs difference;
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 d = u128(AValue[i]) - FN[i] - borrow;
        difference[i] = uint64_t(d);
        borrow = uint64_t(d >> 64) & 1;
    }
    // Keep the difference when there was a top word or no borrow.
    const uint64_t keep = 0 - ((AHigh | (borrow ^ 1)) & 1);
    TLimbs result;
    for (int i = 0; i < 4; ++i) result[i] = (difference[i] & keep) | (AValue[i] & ~keep);
    return result;
}
