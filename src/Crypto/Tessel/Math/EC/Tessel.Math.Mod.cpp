#include "Crypto/Tessel/Math/EC/Tessel.Math.Mod.h"

#include <algorithm>
#include <memory>
#include <mutex>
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
    const uint64_t* R2() const { return FR2.data(); }

    // AZ := a * b / R mod p for a, b below p (a below R is enough when b is
    // below p). AZ may be a or b; AT is scratch of n + 2 limbs.
    void Mul(const uint64_t* AA, const uint64_t* AB, uint64_t* AZ, uint64_t* AT) const {
        if (FN == 4) {
            MulN<4>(FP.data(), FPInv, AA, AB, AZ, AT);
        } else {
            MulN<0>(FP.data(), FPInv, AA, AB, AZ, AT, FN);
        }
    }

private:
    // The product for a limb count fixed at compile time (AN = 0: given at run
    // time), so that the common 256-bit case runs without loops to count.
    template <int32_t AN>
    static void MulN(const uint64_t* AP, uint64_t APInv, const uint64_t* AA, const uint64_t* AB,
                     uint64_t* AZ, uint64_t* AT, int32_t ARunN = AN) {
        const int32_t n = AN > 0 ? AN : ARunN;
        for (int32_t i = 0; i < n + 2; ++i) AT[i] = 0;
        for (int32_t i = 0; i < n; ++i) {
            u128 c = 0;
            const uint64_t bi = AB[i];
            for (int32_t j = 0; j < n; ++j) {
                c += (u128)AA[j] * bi + AT[j];
                AT[j] = (uint64_t)c;
                c >>= 64;
            }
            c += AT[n];
            AT[n] = (uint64_t)c;
            AT[n + 1] = (uint64_t)(c >> 64);
            const uint64_t m = AT[0] * APInv;
            c = (u128)m * AP[0] + AT[0];
            c >>= 64;
            for (int32_t j = 1; j < n; ++j) {
                c += (u128)m * AP[j] + AT[j];
                AT[j - 1] = (uint64_t)c;
                c >>= 64;
            }
            c += AT[n];
            AT[n - 1] = (uint64_t)c;
            AT[n] = AT[n + 1] + (uint64_t)(c >> 64);
        }
        // t < 2p: take p away when t >= p, by mask. The difference goes to
        // the spare limb of the scratch, one limb at a time.
        uint64_t b = 0;
        for (int32_t j = 0; j < n; ++j) {
            const u128 d = (u128)AT[j] - AP[j] - b;
            b = (uint64_t)(d >> 64) & 1;
            AT[j] = (uint64_t)d;  // t - p for now; restored below when t < p
        }
        // Keep t - p when t had a limb above n or no borrow; otherwise add p back.
        const uint64_t keep = 0 - (AT[n] | (b ^ 1));
        u128 c = 0;
        for (int32_t j = 0; j < n; ++j) {
            c += (u128)AT[j] + (AP[j] & ~keep);
            AZ[j] = (uint64_t)c;
            c >>= 64;
        }
    }

    int32_t FN;
    std::vector<uint64_t> FP;
    std::vector<uint64_t> FR2;
    uint64_t FPInv = 0;
};

// The Montgomery constants of the moduli met so far (the group order and the
// field prime in practice), made once each.
std::shared_ptr<const TMontgomery> MontgomeryOf(int32_t ALen, const uint32_t* AP) {
    static std::mutex lock;
    static std::vector<std::pair<TUInt32Array, std::shared_ptr<const TMontgomery>>> cache;
    const TUInt32Array key(AP, AP + ALen);
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& e : cache) {
            if (e.first == key) return e.second;
        }
    }
    auto made = std::make_shared<const TMontgomery>(ALen, AP);
    std::lock_guard<std::mutex> guard(lock);
    if (cache.size() < 16) cache.emplace_back(key, made);
    return made;
}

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
    const std::shared_ptr<const TMontgomery> mont = MontgomeryOf(ALen, AP);
    const int32_t n = mont->Limbs();
    // Limbs: x, 1, the accumulator, scratch, and x^0 .. x^15 for a 4-bit window.
    std::vector<uint64_t> work((size_t)n * 20 + 2, 0);
    uint64_t* x = work.data();
    uint64_t* one = x + n;
    uint64_t* acc = one + n;
    uint64_t* t = acc + n;
    uint64_t* table = t + n + 2;
    for (int32_t i = 0; i < ALen; ++i) x[i / 2] |= (uint64_t)AX[i] << (32 * (i % 2));
    one[0] = 1;
    mont->Mul(one, mont->R2(), table, t);
    mont->Mul(x, mont->R2(), table + n, t);
    for (int32_t i = 2; i < 16; ++i) mont->Mul(table + (i - 1) * n, table + n, table + i * n, t);
    // The exponent p - 2 is public: its windows may steer the loop.
    TUInt32Array e(AP, AP + ALen);
    TNat::SubWordFrom(ALen, 2, e.data());
    std::copy(table, table + n, acc);
    for (int32_t bit = ALen * 32 - 4; bit >= 0; bit -= 4) {
        for (int k = 0; k < 4; ++k) mont->Mul(acc, acc, acc, t);
        const uint32_t w = (e[(size_t)(bit >> 5)] >> (bit & 31)) & 15u;
        if (w != 0) mont->Mul(acc, table + w * n, acc, t);
    }
    mont->Mul(acc, one, acc, t);
    for (int32_t i = 0; i < ALen; ++i) AZ[i] = (uint32_t)(acc[i / 2] >> (32 * (i % 2)));
    // The powers of the secret are not left behind in freed memory.
    std::fill(work.begin(), work.end(), 0);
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
