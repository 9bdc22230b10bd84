#include "Crypto/Tessel/Math/EC/Tessel.Math.Mod.h"

#include <memory>
#include <vector>

#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.SecureRandom.h"

namespace {

using u128 = unsigned __int128;

// Montgomery arithmetic modulo an odd p on 64-bit limbs (R = 2^(64n)). The
// multiply runs the same steps for every value and ends in a subtraction of
// p chosen by mask, so it may take secrets; only p steers it.
class TMontgomery {
public:
    TMontgomery(int32_t ALen, const uint32_t* AP) : FN((ALen + 1) / 2), FP((size_t)FN, 0) {
        for (int32_t i = 0; i < ALen; ++i) FP[(size_t)(i / 2)] |= (uint64_t)AP[i] << (32 * (i % 2));
        // -p^-1 mod 2^64 by Newton's iteration (each step doubles the good bits).
        uint64_t inv = FP[0];
        for (int i = 0; i < 6; ++i) inv *= 2 - FP[0] * inv;
        FPInv = 0 - inv;
        // R^2 mod p; p is public, so the big-integer reduction may take its time.
        const TBigInteger r2 =
            TBigInteger::One().ShiftLeft(128 * FN).Mod(TNat::ToBigInteger(ALen, AP));
        const TUInt64Array w = TNat::FromBigInteger64(64 * FN, r2);
        FR2.assign(w.begin(), w.end());
    }

    int32_t Limbs() const { return FN; }

    // AZ := a * b / R mod p for a, b below p (a below R is enough when b is
    // below p). AZ may be a or b.
    void Mul(const uint64_t* AA, const uint64_t* AB, uint64_t* AZ) const {
        const int32_t n = FN;
        std::vector<uint64_t>& t = Scratch(n + 2);
        for (int32_t i = 0; i < n + 2; ++i) t[(size_t)i] = 0;
        for (int32_t i = 0; i < n; ++i) {
            u128 c = 0;
            const uint64_t bi = AB[i];
            for (int32_t j = 0; j < n; ++j) {
                c += (u128)AA[j] * bi + t[(size_t)j];
                t[(size_t)j] = (uint64_t)c;
                c >>= 64;
            }
            c += t[(size_t)n];
            t[(size_t)n] = (uint64_t)c;
            t[(size_t)n + 1] = (uint64_t)(c >> 64);
            const uint64_t m = t[0] * FPInv;
            c = (u128)m * FP[0] + t[0];
            c >>= 64;
            for (int32_t j = 1; j < n; ++j) {
                c += (u128)m * FP[(size_t)j] + t[(size_t)j];
                t[(size_t)j - 1] = (uint64_t)c;
                c >>= 64;
            }
            c += t[(size_t)n];
            t[(size_t)n - 1] = (uint64_t)c;
            t[(size_t)n] = t[(size_t)n + 1] + (uint64_t)(c >> 64);
        }
        // t < 2p: take p away when t >= p, by mask.
        uint64_t b = 0;
        std::vector<uint64_t>& d = Scratch2(n);
        for (int32_t j = 0; j < n; ++j) {
            const u128 s = (u128)t[(size_t)j] - FP[(size_t)j] - b;
            d[(size_t)j] = (uint64_t)s;
            b = (uint64_t)(s >> 64) & 1;
        }
        const uint64_t mask = 0 - (t[(size_t)n] | (b ^ 1));
        for (int32_t j = 0; j < n; ++j) {
            AZ[j] = (d[(size_t)j] & mask) | (t[(size_t)j] & ~mask);
        }
    }

    const uint64_t* R2() const { return FR2.data(); }

private:
    static std::vector<uint64_t>& Scratch(int32_t ALen) {
        thread_local std::vector<uint64_t> s;
        if ((int32_t)s.size() < ALen) s.resize((size_t)ALen);
        return s;
    }
    static std::vector<uint64_t>& Scratch2(int32_t ALen) {
        thread_local std::vector<uint64_t> s;
        if ((int32_t)s.size() < ALen) s.resize((size_t)ALen);
        return s;
    }

    int32_t FN;
    std::vector<uint64_t> FP;
    std::vector<uint64_t> FR2;
    uint64_t FPInv = 0;
};

// The binary Euclid's reduction of u by its factors of two, with r halved as
// often modulo p (rc counts whether r holds the value or the value minus p).
void InversionStep(int32_t ALen, const uint32_t* AP, uint32_t* AU, int32_t AULen, uint32_t* AR,
                   int32_t& ARC) {
    int32_t count = 0;
    while (AU[0] == 0) {
        TNat::ShiftDownWord(AULen, AU, 0);
        count += 32;
    }
    const int32_t zeroes = TMod::GetTrailingZeroes(AU[0]);
    if (zeroes > 0) {
        TNat::ShiftDownBits(AULen, AU, zeroes, 0);
        count += zeroes;
    }
    for (int32_t i = 0; i < count; ++i) {
        if ((AR[0] & 1) != 0) {
            if (ARC < 0) {
                ARC += (int32_t)TNat::AddTo(ALen, AP, AR);
            } else {
                ARC += TNat::SubFrom(ALen, AP, AR);
            }
        }
        TNat::ShiftDownBit(ALen, AR, (uint32_t)ARC);
    }
}

void InversionResult(int32_t ALen, const uint32_t* AP, int32_t AC, const uint32_t* AX,
                     uint32_t* AZ) {
    if (AC < 0) {
        TNat::Add(ALen, AX, AP, AZ);
    } else {
        TNat::Copy(ALen, AX, AZ);
    }
}

const std::shared_ptr<ISecureRandom>& RandomSource() {
    static const std::shared_ptr<ISecureRandom> source = std::make_shared<TSecureRandom>();
    return source;
}

}  // namespace

void TMod::Invert(int32_t ALen, const uint32_t* AP, const uint32_t* AX, uint32_t* AZ) {
    if (TNat::IsZero(ALen, AX)) throw EArgumentTesselException(TesselMessages::SCannotBeZeroX);
    const TMontgomery mont(ALen, AP);
    const int32_t n = mont.Limbs();
    std::vector<uint64_t> x((size_t)n, 0), one((size_t)n, 0), acc((size_t)n, 0);
    for (int32_t i = 0; i < ALen; ++i) x[(size_t)(i / 2)] |= (uint64_t)AX[i] << (32 * (i % 2));
    one[0] = 1;
    // The powers x^0 .. x^15 in Montgomery form for a 4-bit window.
    std::vector<std::vector<uint64_t>> table(16, std::vector<uint64_t>((size_t)n, 0));
    mont.Mul(one.data(), mont.R2(), table[0].data());
    mont.Mul(x.data(), mont.R2(), table[1].data());
    for (int i = 2; i < 16; ++i)
        mont.Mul(table[(size_t)i - 1].data(), table[1].data(), table[(size_t)i].data());
    // The exponent p - 2 is public: its windows may steer the loop.
    std::vector<uint32_t> e(AP, AP + ALen);
    TNat::SubWordFrom(ALen, 2, e.data());
    acc = table[0];
    for (int32_t bit = ALen * 32 - 4; bit >= 0; bit -= 4) {
        for (int k = 0; k < 4; ++k) mont.Mul(acc.data(), acc.data(), acc.data());
        const uint32_t w = (e[(size_t)(bit >> 5)] >> (bit & 31)) & 15u;
        if (w != 0) mont.Mul(acc.data(), table[w].data(), acc.data());
    }
    mont.Mul(acc.data(), one.data(), acc.data());
    for (int32_t i = 0; i < ALen; ++i) AZ[i] = (uint32_t)(acc[(size_t)(i / 2)] >> (32 * (i % 2)));
}

void TMod::InvertVar(int32_t ALen, const uint32_t* AP, const uint32_t* AX, uint32_t* AZ) {
    if (TNat::IsZero(ALen, AX)) throw EArgumentTesselException(TesselMessages::SCannotBeZeroX);
    if (TNat::IsOne(ALen, AX)) {
        TNat::Copy(ALen, AX, AZ);
        return;
    }
    TUInt32Array u = TNat::Copy(ALen, AX);
    TUInt32Array a = TNat::Create(ALen);
    a[0] = 1;
    int32_t ac = 0;
    if ((u[0] & 1) == 0) InversionStep(ALen, AP, u.data(), ALen, a.data(), ac);
    if (TNat::IsOne(ALen, u.data())) {
        InversionResult(ALen, AP, ac, a.data(), AZ);
        return;
    }
    TUInt32Array v = TNat::Copy(ALen, AP);
    TUInt32Array b = TNat::Create(ALen);
    int32_t bc = 0;
    int32_t uvLen = ALen;
    for (;;) {
        while (u[(size_t)uvLen - 1] == 0 && v[(size_t)uvLen - 1] == 0) --uvLen;
        if (TNat::Gte(ALen, u.data(), v.data())) {
            TNat::SubFrom(ALen, v.data(), u.data());
            ac += TNat::SubFrom(ALen, b.data(), a.data()) - bc;
            InversionStep(ALen, AP, u.data(), uvLen, a.data(), ac);
            if (TNat::IsOne(ALen, u.data())) {
                InversionResult(ALen, AP, ac, a.data(), AZ);
                return;
            }
        } else {
            TNat::SubFrom(ALen, u.data(), v.data());
            bc += TNat::SubFrom(ALen, a.data(), b.data()) - ac;
            InversionStep(ALen, AP, v.data(), uvLen, b.data(), bc);
            if (TNat::IsOne(ALen, v.data())) {
                InversionResult(ALen, AP, bc, b.data(), AZ);
                return;
            }
        }
    }
}

void TMod::Add(int32_t ALen, const uint32_t* AP, const uint32_t* AX, const uint32_t* AY,
               uint32_t* AZ) {
    // A sum at or above p is brought below it even without a carry out of the
    // top word (a sum between p and 2^(32 len) would otherwise stay unreduced).
    const uint32_t c = TNat::Add(ALen, AX, AY, AZ);
    const uint32_t geP = TNat::Gte(ALen, AZ, AP) ? 1u : 0u;
    TNat::CSub(ALen, (int32_t)(c | geP), AZ, AP, AZ);
}

void TMod::Subtract(int32_t ALen, const uint32_t* AP, const uint32_t* AX, const uint32_t* AY,
                    uint32_t* AZ) {
    const int32_t b = TNat::Sub(ALen, AX, AY, AZ);
    TNat::CAdd(ALen, b, AZ, AP, AZ);
}

TUInt32Array TMod::Random(int32_t ALen, const uint32_t* AP) {
    uint32_t m = AP[ALen - 1];
    m |= m >> 1;
    m |= m >> 2;
    m |= m >> 4;
    m |= m >> 8;
    m |= m >> 16;
    TUInt32Array s = TNat::Create(ALen);
    TBytes bytes((size_t)ALen * 4);
    do {
        RandomSource()->NextBytes(bytes);
        for (int32_t i = 0; i < ALen; ++i) {
            const uint8_t* q = bytes.data() + (size_t)i * 4;
            s[(size_t)i] = (uint32_t)q[0] << 24 | (uint32_t)q[1] << 16 | (uint32_t)q[2] << 8 | q[3];
        }
        s[(size_t)ALen - 1] &= m;
    } while (TNat::Gte(ALen, s.data(), AP));
    return s;
}

TUInt32Array TMod::Random(const TUInt32Array& AP) { return Random((int32_t)AP.size(), AP.data()); }

int32_t TMod::GetTrailingZeroes(uint32_t AX) { return __builtin_ctz(AX); }
