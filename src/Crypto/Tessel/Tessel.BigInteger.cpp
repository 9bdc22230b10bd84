#include "Crypto/Tessel/Tessel.BigInteger.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.Messages.h"

// Limb arithmetic: magnitudes are arrays of 64-bit limbs, least significant
// first, with 128-bit intermediate products. The routines below work on raw
// arrays; "n" counts limbs. A normalised array has no leading zero limb.
namespace {

using limb = uint64_t;
using u128 = unsigned __int128;
using TLimbsPtr = std::shared_ptr<uint64_t[]>;

TLimbsPtr NewLimbs(int32_t AN) {
    return std::make_shared_for_overwrite<uint64_t[]>(std::max(AN, 1));
}

int32_t Normalized(const limb* A, int32_t AN) {
    while (AN > 0 && A[AN - 1] == 0) --AN;
    return AN;
}

int32_t LimbBitLen(limb AW) { return AW == 0 ? 0 : 64 - __builtin_clzll(AW); }

// Compares two normalised arrays.
int32_t CmpN(const limb* A, int32_t AN, const limb* B, int32_t BN) {
    if (AN != BN) return AN < BN ? -1 : 1;
    for (int32_t i = AN - 1; i >= 0; --i) {
        if (A[i] != B[i]) return A[i] < B[i] ? -1 : 1;
    }
    return 0;
}

// R := A + B with AN >= BN; R has room for AN limbs and may alias A. Returns the carry.
limb AddN(limb* R, const limb* A, int32_t AN, const limb* B, int32_t BN) {
    limb c = 0;
    int32_t i = 0;
    for (; i < BN; ++i) {
        u128 s = (u128)A[i] + B[i] + c;
        R[i] = (limb)s;
        c = (limb)(s >> 64);
    }
    for (; i < AN; ++i) {
        limb s = A[i] + c;
        c = s < c;
        R[i] = s;
    }
    return c;
}

// R := A - B with AN >= BN; R has room for AN limbs and may alias A. Returns the borrow.
limb SubN(limb* R, const limb* A, int32_t AN, const limb* B, int32_t BN) {
    limb bw = 0;
    int32_t i = 0;
    for (; i < BN; ++i) {
        limb a = A[i], b = B[i];
        limb d = a - b;
        limb b1 = a < b;
        limb d2 = d - bw;
        limb b2 = d < bw;
        R[i] = d2;
        bw = b1 | b2;
    }
    for (; i < AN; ++i) {
        limb a = A[i];
        R[i] = a - bw;
        bw = a < bw;
    }
    return bw;
}

// R[0 .. AN + BN) := A * B; R must not overlap A or B.
void MulN(limb* R, const limb* A, int32_t AN, const limb* B, int32_t BN) {
    std::memset(R, 0, sizeof(limb) * (AN + BN));
    for (int32_t j = 0; j < BN; ++j) {
        limb bj = B[j];
        if (bj == 0) continue;
        limb c = 0;
        limb* r = R + j;
        for (int32_t i = 0; i < AN; ++i) {
            u128 t = (u128)A[i] * bj + r[i] + c;
            r[i] = (limb)t;
            c = (limb)(t >> 64);
        }
        r[AN] = c;
    }
}

// R[0 .. 2 AN) := A * A, each cross product computed once; R must not overlap A.
void SqrN(limb* R, const limb* A, int32_t AN) {
    std::memset(R, 0, sizeof(limb) * 2 * AN);
    for (int32_t i = 0; i < AN - 1; ++i) {
        limb ai = A[i];
        if (ai == 0) continue;
        limb c = 0;
        limb* r = R + i;
        for (int32_t j = i + 1; j < AN; ++j) {
            u128 t = (u128)ai * A[j] + r[j] + c;
            r[j] = (limb)t;
            c = (limb)(t >> 64);
        }
        r[AN] = c;
    }
    // Double the cross products, then add the squares on the diagonal.
    limb top = 0;
    for (int32_t i = 0; i < 2 * AN; ++i) {
        limb w = R[i];
        R[i] = (w << 1) | top;
        top = w >> 63;
    }
    limb c = 0;
    for (int32_t i = 0; i < AN; ++i) {
        u128 sq = (u128)A[i] * A[i];
        u128 lo = (u128)R[2 * i] + (limb)sq + c;
        R[2 * i] = (limb)lo;
        u128 hi = (u128)R[2 * i + 1] + (limb)(sq >> 64) + (limb)(lo >> 64);
        R[2 * i + 1] = (limb)hi;
        c = (limb)(hi >> 64);
    }
}

// R[0 .. AN + 1) := A shifted left by ABits (0 <= ABits < 64). R may alias A.
void ShlBits(limb* R, const limb* A, int32_t AN, int32_t ABits) {
    if (ABits == 0) {
        R[AN] = 0;
        std::memmove(R, A, sizeof(limb) * AN);
        return;
    }
    R[AN] = A[AN - 1] >> (64 - ABits);
    for (int32_t i = AN - 1; i > 0; --i) R[i] = (A[i] << ABits) | (A[i - 1] >> (64 - ABits));
    R[0] = A[0] << ABits;
}

// R[0 .. AN) := A shifted right by ABits (0 <= ABits < 64). R may alias A.
void ShrBits(limb* R, const limb* A, int32_t AN, int32_t ABits) {
    if (ABits == 0) {
        std::memmove(R, A, sizeof(limb) * AN);
        return;
    }
    for (int32_t i = 0; i < AN - 1; ++i) R[i] = (A[i] >> ABits) | (A[i + 1] << (64 - ABits));
    R[AN - 1] = A[AN - 1] >> ABits;
}

// (AHi:ALo) div AD with AHi < AD; the remainder goes to AR.
inline limb Div128(limb AHi, limb ALo, limb AD, limb& AR) {
#if defined(__x86_64__)
    limb q, r;
    __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(ALo), "d"(AHi), "rm"(AD));
    AR = r;
    return q;
#else
    const u128 num = ((u128)AHi << 64) | ALo;
    const limb q = (limb)(num / AD);
    AR = (limb)(num - (u128)q * AD);
    return q;
#endif
}

// Q := A div D (Q may be null or alias A); returns A mod D. D != 0.
limb DivRem1(limb* Q, const limb* A, int32_t AN, limb D) {
    limb r = 0;
    for (int32_t i = AN - 1; i >= 0; --i) {
        limb q = Div128(r, A[i], D, r);
        if (Q) Q[i] = q;
    }
    return r;
}

// Knuth's long division: Q[0 .. AN - BN + 1) := A div B, Rm[0 .. BN) := A mod B.
// A and B normalised, BN >= 2, AN >= BN. Q or Rm may be null.
void DivRemN(limb* Q, limb* Rm, const limb* A, int32_t AN, const limb* B, int32_t BN) {
    const int32_t s = __builtin_clzll(B[BN - 1]);
    limb vbuf[16], ubuf[33];
    std::vector<limb> vvec, uvec;
    limb* v = vbuf;
    limb* u = ubuf;
    if (BN > 16 || AN + 1 > 33) {
        vvec.resize(BN);
        uvec.resize(AN + 1);
        v = vvec.data();
        u = uvec.data();
    }
    // v := B << s (BN limbs, top bit set); u := A << s (AN + 1 limbs).
    if (s == 0) {
        std::memcpy(v, B, sizeof(limb) * BN);
        std::memcpy(u, A, sizeof(limb) * AN);
        u[AN] = 0;
    } else {
        for (int32_t i = BN - 1; i > 0; --i) v[i] = (B[i] << s) | (B[i - 1] >> (64 - s));
        v[0] = B[0] << s;
        ShlBits(u, A, AN, s);
    }
    const limb vtop = v[BN - 1], vnext = v[BN - 2];
    for (int32_t j = AN - BN; j >= 0; --j) {
        // Trial quotient from the top two limbs (at most one too large after the test).
        limb q;
        u128 rhat;
        if (u[j + BN] >= vtop) {
            q = ~0ull;
            rhat = (u128)u[j + BN - 1] + vtop;
        } else {
            limb r;
            q = Div128(u[j + BN], u[j + BN - 1], vtop, r);
            rhat = r;
        }
        while ((rhat >> 64) == 0 && (u128)q * vnext > ((rhat << 64) | u[j + BN - 2])) {
            --q;
            rhat += vtop;
        }
        // u[j .. j + BN] -= q * v
        limb mulc = 0, bw = 0;
        for (int32_t i = 0; i < BN; ++i) {
            u128 p = (u128)q * v[i] + mulc;
            mulc = (limb)(p >> 64);
            limb pl = (limb)p;
            limb ui = u[i + j];
            limb d = ui - pl;
            limb b1 = ui < pl;
            limb d2 = d - bw;
            limb b2 = d < bw;
            u[i + j] = d2;
            bw = b1 | b2;
        }
        limb top = u[j + BN];
        u128 sub = (u128)mulc + bw;
        u[j + BN] = top - (limb)sub;
        if ((u128)top < sub) {
            // qhat was one too large: add v back.
            --q;
            limb c = 0;
            for (int32_t i = 0; i < BN; ++i) {
                u128 t = (u128)u[i + j] + v[i] + c;
                u[i + j] = (limb)t;
                c = (limb)(t >> 64);
            }
            u[j + BN] += c;
        }
        if (Q) Q[j] = q;
    }
    if (Rm) {
        if (s == 0) {
            std::memcpy(Rm, u, sizeof(limb) * BN);
        } else {
            for (int32_t i = 0; i < BN; ++i) Rm[i] = (u[i] >> s) | (u[i + 1] << (64 - s));
        }
    }
}

// Q := A div B and Rm := A mod B for normalised A, B (B non-zero) of any sizes.
// Q needs max(AN - BN + 1, 1) limbs, Rm needs BN limbs.
void DivRemAny(limb* Q, limb* Rm, const limb* A, int32_t AN, const limb* B, int32_t BN) {
    if (CmpN(A, AN, B, BN) < 0) {
        if (Q) Q[0] = 0;
        if (Rm) {
            std::memset(Rm, 0, sizeof(limb) * BN);
            std::memcpy(Rm, A, sizeof(limb) * AN);
        }
        return;
    }
    if (BN == 1) {
        limb r = DivRem1(Q, A, AN, B[0]);
        if (Rm) Rm[0] = r;
        return;
    }
    DivRemN(Q, Rm, A, AN, B, BN);
}

// -m^-1 mod 2^64 of an odd limb.
limb NegInverse64(limb AM0) {
    limb x = AM0;  // correct to 3 bits
    for (int i = 0; i < 5; ++i) x *= 2 - AM0 * x;
    return 0 - x;
}

// Compares two arrays of the same fixed length (leading zeros allowed).
int32_t CmpFixed(const limb* A, const limb* B, int32_t AN) {
    for (int32_t i = AN - 1; i >= 0; --i) {
        if (A[i] != B[i]) return A[i] < B[i] ? -1 : 1;
    }
    return 0;
}

// Montgomery product R := A * B * 2^(-64 N) mod M, operands below M. T is
// scratch of N + 2 limbs. R may alias A or B.
void MontMul(limb* R, const limb* A, const limb* B, const limb* M, int32_t AN, limb AMInv,
             limb* T) {
    std::memset(T, 0, sizeof(limb) * (AN + 2));
    for (int32_t i = 0; i < AN; ++i) {
        limb bi = B[i];
        limb c = 0;
        for (int32_t j = 0; j < AN; ++j) {
            u128 s = (u128)A[j] * bi + T[j] + c;
            T[j] = (limb)s;
            c = (limb)(s >> 64);
        }
        u128 s = (u128)T[AN] + c;
        T[AN] = (limb)s;
        T[AN + 1] = (limb)(s >> 64);
        limb q = T[0] * AMInv;
        s = (u128)q * M[0] + T[0];
        c = (limb)(s >> 64);
        for (int32_t j = 1; j < AN; ++j) {
            s = (u128)q * M[j] + T[j] + c;
            T[j - 1] = (limb)s;
            c = (limb)(s >> 64);
        }
        s = (u128)T[AN] + c;
        T[AN - 1] = (limb)s;
        T[AN] = T[AN + 1] + (limb)(s >> 64);
    }
    if (T[AN] != 0 || CmpFixed(T, M, AN) >= 0) {
        SubN(R, T, AN, M, AN);
    } else {
        std::memcpy(R, T, sizeof(limb) * AN);
    }
}

// Montgomery square R := A * A * 2^(-64 N) mod M: the square, then N reduction
// steps. T is scratch of 2 N + 1 limbs. R may alias A.
void MontSqr(limb* R, const limb* A, const limb* M, int32_t AN, limb AMInv, limb* T) {
    SqrN(T, A, AN);
    T[2 * AN] = 0;
    limb top = 0;  // carry that falls out above T[i + AN]
    for (int32_t i = 0; i < AN; ++i) {
        limb q = T[i] * AMInv;
        limb c = 0;
        for (int32_t j = 0; j < AN; ++j) {
            u128 s = (u128)q * M[j] + T[i + j] + c;
            T[i + j] = (limb)s;
            c = (limb)(s >> 64);
        }
        u128 s = (u128)T[i + AN] + c + top;
        T[i + AN] = (limb)s;
        top = (limb)(s >> 64);
    }
    limb* hi = T + AN;
    if (top != 0 || CmpFixed(hi, M, AN) >= 0) {
        SubN(R, hi, AN, M, AN);
    } else {
        std::memcpy(R, hi, sizeof(limb) * AN);
    }
}

// The odd primes from 3 to 1289 in 64 groups (8, 5, 5, seven of 4, fifty-four of 3).
const int32_t kSmallPrimes[208] = {
    3,    5,    7,    11,   13,   17,   19,   23,   29,   31,   37,   41,   43,   47,   53,   59,
    61,   67,   71,   73,   79,   83,   89,   97,   101,  103,  107,  109,  113,  127,  131,  137,
    139,  149,  151,  157,  163,  167,  173,  179,  181,  191,  193,  197,  199,  211,  223,  227,
    229,  233,  239,  241,  251,  257,  263,  269,  271,  277,  281,  283,  293,  307,  311,  313,
    317,  331,  337,  347,  349,  353,  359,  367,  373,  379,  383,  389,  397,  401,  409,  419,
    421,  431,  433,  439,  443,  449,  457,  461,  463,  467,  479,  487,  491,  499,  503,  509,
    521,  523,  541,  547,  557,  563,  569,  571,  577,  587,  593,  599,  601,  607,  613,  617,
    619,  631,  641,  643,  647,  653,  659,  661,  673,  677,  683,  691,  701,  709,  719,  727,
    733,  739,  743,  751,  757,  761,  769,  773,  787,  797,  809,  811,  821,  823,  827,  829,
    839,  853,  857,  859,  863,  877,  881,  883,  887,  907,  911,  919,  929,  937,  941,  947,
    953,  967,  971,  977,  983,  991,  997,  1009, 1013, 1019, 1021, 1031, 1033, 1039, 1049, 1051,
    1061, 1063, 1069, 1087, 1091, 1093, 1097, 1103, 1109, 1117, 1123, 1129, 1151, 1153, 1163, 1171,
    1181, 1187, 1193, 1201, 1213, 1217, 1223, 1229, 1231, 1237, 1249, 1259, 1277, 1279, 1283, 1289};

struct TPrimeGroups {
    int32_t Start[64];
    int32_t Count[64];
    int32_t Product[64];
};

const TPrimeGroups& SmallPrimeGroups() {
    static const TPrimeGroups groups = [] {
        TPrimeGroups g{};
        int32_t pos = 0;
        for (int32_t i = 0; i < 64; ++i) {
            int32_t count = i == 0 ? 8 : (i < 3 ? 5 : (i < 10 ? 4 : 3));
            g.Start[i] = pos;
            g.Count[i] = count;
            int64_t prod = 1;
            for (int32_t k = 0; k < count; ++k) prod *= kSmallPrimes[pos + k];
            g.Product[i] = (int32_t)prod;
            pos += count;
        }
        return g;
    }();
    return groups;
}

const int32_t kWindowSizeLimits[8] = {7, 25, 81, 241, 673, 1793, 4609, 2147483647};

int32_t WindowExtraBits(int32_t AExpBits) {
    int32_t i = 0;
    while (kWindowSizeLimits[i] < AExpBits) ++i;
    return i;
}

// The sliding windows of an exponent, most significant first: odd multiplier in
// the low 8 bits, the count of zero bits that follow it above.
std::vector<int32_t> BuildWindowList(const limb* AE, int32_t AEBits, int32_t AExtraBits) {
    std::vector<int32_t> result;
    result.reserve(AEBits / (1 + AExtraBits) + 2);
    const int32_t limit = 1 << AExtraBits;
    int32_t mult = 1, zeros = 0;
    auto close = [&]() {
        while ((mult & 1) == 0) {
            mult >>= 1;
            ++zeros;
        }
        result.push_back(mult | (zeros << 8));
    };
    for (int32_t i = AEBits - 2; i >= 0; --i) {
        int32_t bit = (int32_t)((AE[i >> 6] >> (i & 63)) & 1);
        if (mult < limit) {
            mult = mult * 2 + bit;
        } else if (bit) {
            close();
            mult = 1;
            zeros = 0;
        } else {
            ++zeros;
        }
    }
    close();
    return result;
}

[[noreturn]] void RaiseArith(const char* AMsg) { throw EArithmeticTesselException(AMsg); }

}  // namespace

// ---------------------------------------------------------------------------
// Records and constants

TBigInteger::TBigInteger() noexcept = default;

// Everything but the magnitude.
void TBigInteger::CopyFields(const TBigInteger& AOther) noexcept {
    FLen = AOther.FLen;
    Fsign = AOther.Fsign;
    FnBits.store(AOther.FnBits.load(std::memory_order_relaxed), std::memory_order_relaxed);
    FnBitLength.store(AOther.FnBitLength.load(std::memory_order_relaxed),
                      std::memory_order_relaxed);
    FmQuote.store(AOther.FmQuote.load(std::memory_order_relaxed), std::memory_order_relaxed);
    FIsInitialized = AOther.FIsInitialized;
}

TBigInteger::TBigInteger(const TBigInteger& AOther) noexcept : Fmagnitude(AOther.Fmagnitude) {
    CopyFields(AOther);
}

TBigInteger::TBigInteger(TBigInteger&& AOther) noexcept : Fmagnitude(std::move(AOther.Fmagnitude)) {
    CopyFields(AOther);
}

TBigInteger& TBigInteger::operator=(const TBigInteger& AOther) noexcept {
    if (this != &AOther) {
        Fmagnitude = AOther.Fmagnitude;
        CopyFields(AOther);
    }
    return *this;
}

TBigInteger& TBigInteger::operator=(TBigInteger&& AOther) noexcept {
    if (this != &AOther) {
        Fmagnitude = std::move(AOther.Fmagnitude);
        CopyFields(AOther);
    }
    return *this;
}

TBigInteger::TBigInteger(int32_t ASign, TLimbs ALimbs, int32_t ALen) noexcept
    : FIsInitialized(true) {
    ALen = ALimbs ? Normalized(ALimbs.get(), ALen) : 0;
    if (ALen == 0 || ASign == 0) {
        Fsign = 0;
        FLen = 0;
    } else {
        Fmagnitude = std::move(ALimbs);
        FLen = ALen;
        Fsign = ASign < 0 ? -1 : 1;
    }
}

TBigInteger TBigInteger::FromLimbs(int32_t ASign, const uint64_t* ALimbs, int32_t ALen) {
    ALen = Normalized(ALimbs, ALen);
    if (ALen == 0) return Zero();
    TLimbs l = NewLimbs(ALen);
    std::memcpy(l.get(), ALimbs, sizeof(limb) * ALen);
    return TBigInteger(ASign, std::move(l), ALen);
}

TBigInteger TBigInteger::FromUInt64(uint64_t AV) {
    if (AV == 0) return Zero();
    TLimbs l = NewLimbs(1);
    l[0] = AV;
    TBigInteger r(1, std::move(l), 1);
    if ((AV & (AV - 1)) == 0) r.FnBits.store(1, std::memory_order_relaxed);
    return r;
}

TBigInteger TBigInteger::FromInt64(int64_t AV) {
    if (AV >= 0) return FromUInt64((uint64_t)AV);
    return FromUInt64(0 - (uint64_t)AV).Negate();
}

const TBigInteger& TBigInteger::Zero() {
    static const TBigInteger zero = [] {
        TBigInteger z(0, nullptr, 0);
        z.FnBits.store(0);
        z.FnBitLength.store(0);
        return z;
    }();
    return zero;
}

// Index 0 is Zero, index i (1..16) the value i.
const std::array<TBigInteger, 17>& TBigInteger::SmallValues() {
    static const std::array<TBigInteger, 17> smallValues = [] {
        std::array<TBigInteger, 17> a;
        a[0] = Zero();
        for (int32_t i = 1; i <= 16; ++i) a[i] = FromUInt64((uint64_t)i);
        return a;
    }();
    return smallValues;
}

TBigInteger TBigInteger::ValueOf(int64_t AValue) {
    if (AValue >= 0 && AValue <= 16) return SmallValues()[AValue];
    return FromInt64(AValue);
}

const TBigInteger& TBigInteger::One() { return SmallValues()[1]; }
const TBigInteger& TBigInteger::Two() { return SmallValues()[2]; }
const TBigInteger& TBigInteger::Three() { return SmallValues()[3]; }
const TBigInteger& TBigInteger::Four() { return SmallValues()[4]; }
const TBigInteger& TBigInteger::Ten() { return SmallValues()[10]; }

const std::shared_ptr<ISecureRandom>& TBigInteger::DefaultRandom() {
    static const std::shared_ptr<ISecureRandom> random = [] {
        TSecureRandom::Boot();
        return std::shared_ptr<ISecureRandom>(std::make_shared<TSecureRandom>());
    }();
    return random;
}

TBigInteger TBigInteger::Arbitrary(int32_t ASizeInBits) {
    return TBigInteger(ASizeInBits, DefaultRandom());
}

TBigInteger TBigInteger::ProbablePrime(int32_t ABitLength,
                                       const std::shared_ptr<IRandom>& ARandom) {
    return TBigInteger(ABitLength, 100, ARandom);
}

int32_t TBigInteger::BitCnt(uint32_t AI) {
    uint32_t u = AI;
    u = u - ((u >> 1) & 0x55555555u);
    u = (u & 0x33333333u) + ((u >> 2) & 0x33333333u);
    u = (u + (u >> 4)) & 0x0F0F0F0Fu;
    u += (u >> 8);
    u += (u >> 16);
    return (int32_t)(u & 0x3F);
}

int32_t TBigInteger::BitLen(uint32_t AW) { return AW == 0 ? 0 : 32 - __builtin_clz(AW); }

int32_t TBigInteger::CalcBitLength(int32_t ASign, int32_t AStart,
                                   const std::vector<uint32_t>& AMagnitude) {
    const int32_t n = (int32_t)AMagnitude.size();
    while (true) {
        if (AStart >= n) return 0;
        if (AMagnitude[AStart] != 0) break;
        ++AStart;
    }
    const uint32_t first = AMagnitude[AStart];
    int32_t bitLength = 32 * (n - AStart - 1) + BitLen(first);
    if (ASign < 0 && (first & (first - 1)) == 0) {
        bool rest = false;
        for (int32_t i = AStart + 1; i < n && !rest; ++i) rest = AMagnitude[i] != 0;
        if (!rest) --bitLength;
    }
    return bitLength;
}

// ---------------------------------------------------------------------------
// Construction

TBigInteger::TBigInteger(const std::string& AValue) { ParseText(AValue, 10); }

TBigInteger::TBigInteger(const std::string& AStr, int32_t ARadix) { ParseText(AStr, ARadix); }

TBigInteger::TBigInteger(const TBytes& ABytes) {
    InitFromSignedBytes(ABytes, 0, (int32_t)ABytes.size());
}

TBigInteger::TBigInteger(const TBytes& ABytes, int32_t AOffset, int32_t ALength) {
    InitFromSignedBytes(ABytes, AOffset, ALength);
}

TBigInteger::TBigInteger(int32_t ASign, const TBytes& ABytes) {
    InitFromSignAndBytes(ASign, ABytes, 0, (int32_t)ABytes.size());
}

TBigInteger::TBigInteger(int32_t ASign, const TBytes& ABytes, int32_t AOffset, int32_t ALength) {
    InitFromSignAndBytes(ASign, ABytes, AOffset, ALength);
}

TBigInteger::TBigInteger(int32_t ASizeInBits, const std::shared_ptr<IRandom>& ARandom) {
    if (ASizeInBits < 0) throw EArgumentTesselException(TesselMessages::SSizeInBitsNegative);
    FIsInitialized = true;
    if (ASizeInBits == 0) return;
    const int32_t nBytes = (int32_t)(((int64_t)ASizeInBits + 7) / 8);
    TBytes b(nBytes);
    ARandom->NextBytes(b);
    b[0] &= (uint8_t)(255u >> (8 * nBytes - ASizeInBits));
    SetMagnitudeFromBytes(b.data(), nBytes);
}

namespace {
void CheckRange(const TBytes& ABytes, int32_t AOffset, int32_t ALength) {
    if (AOffset < 0 || ALength < 0 || (int64_t)AOffset + ALength > (int64_t)ABytes.size()) {
        throw EIndexOutOfRangeTesselException(TesselMessages::SBigIntegerRangeOutOfArray);
    }
}
}  // namespace

// Sets the magnitude (sign 1, or 0 when it is zero) from big-endian bytes.
void TBigInteger::SetMagnitudeFromBytes(const uint8_t* ABytes, int32_t ALength) {
    while (ALength > 0 && *ABytes == 0) {
        ++ABytes;
        --ALength;
    }
    FIsInitialized = true;
    if (ALength == 0) {
        Fmagnitude.reset();
        FLen = 0;
        Fsign = 0;
        return;
    }
    const int32_t n = (ALength + 7) / 8;
    TLimbs l = NewLimbs(n);
    for (int32_t i = 0; i < n; ++i) l[i] = 0;
    for (int32_t k = 0; k < ALength; ++k) {
        const int32_t pos = ALength - 1 - k;  // byte index from the least significant end
        l[pos >> 3] |= (limb)ABytes[k] << (8 * (pos & 7));
    }
    Fmagnitude = std::move(l);
    FLen = n;
    Fsign = 1;
}

void TBigInteger::InitFromSignedBytes(const TBytes& ABytes, int32_t AOffset, int32_t ALength) {
    CheckRange(ABytes, AOffset, ALength);
    if (ALength == 0) throw EFormatTesselException(TesselMessages::SZeroLengthBigInteger);
    const uint8_t* p = ABytes.data() + AOffset;
    if (p[0] < 0x80) {
        SetMagnitudeFromBytes(p, ALength);
        return;
    }
    // Negative: the magnitude is the two's complement of the bytes. The first
    // byte is 0x80 or above, so the complement plus one never carries out.
    TBytes mag(p, p + ALength);
    for (auto& b : mag) b = (uint8_t)~b;
    for (int32_t i = ALength - 1; i >= 0; --i) {
        if (++mag[i] != 0) break;
    }
    SetMagnitudeFromBytes(mag.data(), ALength);
    Fsign = -1;
}

void TBigInteger::InitFromSignAndBytes(int32_t ASign, const TBytes& ABytes, int32_t AOffset,
                                       int32_t ALength) {
    if (ASign < -1 || ASign > 1) throw EFormatTesselException(TesselMessages::SInvalidSignValue);
    CheckRange(ABytes, AOffset, ALength);
    FIsInitialized = true;
    if (ASign == 0) return;
    SetMagnitudeFromBytes(ABytes.data() + AOffset, ALength);
    if (Fsign != 0) Fsign = ASign;
}

void TBigInteger::ParseText(const std::string& AStr, int32_t ARadix) {
    if (AStr.empty()) throw EFormatTesselException(TesselMessages::SZeroLengthBigInteger);
    if (ARadix != 2 && ARadix != 8 && ARadix != 10 && ARadix != 16) {
        throw EFormatTesselException(TesselMessages::SParseRadixNotAllowed);
    }
    int32_t sign = 1;
    size_t index = 0;
    if (AStr[0] == '-') {
        if (AStr.size() == 1) throw EFormatTesselException(TesselMessages::SZeroLengthBigInteger);
        sign = -1;
        index = 1;
    }
    FIsInitialized = true;
    while (index < AStr.size() && AStr[index] == '0') ++index;
    if (index >= AStr.size()) return;  // zero

    auto digit = [ARadix](char c) -> int32_t {
        if (c >= '0' && c <= '9') return c - '0';
        if (ARadix == 16) {
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        }
        return -1;
    };
    // The conversion error names the text converted: hexadecimal text carries the "$" that
    // marks it, and the first significant character is converted on its own (while leading
    // zeros are skipped), the rest chunk by chunk.
    auto notValid = [ARadix](const std::string& APiece) {
        const std::string text = ARadix == 16 ? "$" + APiece : APiece;
        return EFormatTesselException(TesselFormat(TesselMessages::SNotValidInteger, text.c_str()));
    };
    if (digit(AStr[index]) < 0) throw notValid(AStr.substr(index, 1));
    // Check the chunks in order, so the first bad one is reported.
    const size_t chunk = ARadix == 10 ? 19 : (ARadix == 16 ? 16 : 1);
    for (size_t pos = index; pos < AStr.size(); pos += chunk) {
        const size_t len = std::min(chunk, AStr.size() - pos);
        for (size_t k = 0; k < len; ++k) {
            const int32_t d = digit(AStr[pos + k]);
            if (d >= 0 && d < ARadix) continue;
            const std::string piece = AStr.substr(pos, len);
            if (d < 0) throw notValid(piece);
            if (ARadix == 2 && d >= 2) {
                throw EFormatTesselException(
                    TesselFormat(TesselMessages::SBadCharacterRadix2, piece.c_str()));
            }
            if (ARadix == 8 && d >= 8) {
                throw EFormatTesselException(
                    TesselFormat(TesselMessages::SBadCharacterRadix8, piece.c_str()));
            }
        }
    }
    const size_t nDigits = AStr.size() - index;
    if (ARadix != 10) {
        // Power-of-two radix: place the bits of each digit directly.
        const int32_t bitsPerDigit = ARadix == 2 ? 1 : (ARadix == 8 ? 3 : 4);
        const int64_t totalBits = (int64_t)nDigits * bitsPerDigit;
        const int32_t n = (int32_t)((totalBits + 63) / 64);
        TLimbs l = NewLimbs(n);
        for (int32_t i = 0; i < n; ++i) l[i] = 0;
        int64_t bitPos = 0;
        for (size_t k = AStr.size(); k-- > index;) {
            const limb d = (limb)digit(AStr[k]);
            const int32_t w = (int32_t)(bitPos >> 6), b = (int32_t)(bitPos & 63);
            l[w] |= d << b;
            if (b + bitsPerDigit > 64) l[w + 1] |= d >> (64 - b);
            bitPos += bitsPerDigit;
        }
        *this = TBigInteger(sign, std::move(l), n);
        return;
    }
    // Decimal: multiply-and-add per chunk of 19 digits (one 64-bit word each).
    static const limb kPow10[20] = {1ull,
                                    10ull,
                                    100ull,
                                    1000ull,
                                    10000ull,
                                    100000ull,
                                    1000000ull,
                                    10000000ull,
                                    100000000ull,
                                    1000000000ull,
                                    10000000000ull,
                                    100000000000ull,
                                    1000000000000ull,
                                    10000000000000ull,
                                    100000000000000ull,
                                    1000000000000000ull,
                                    10000000000000000ull,
                                    100000000000000000ull,
                                    1000000000000000000ull,
                                    10000000000000000000ull};
    const int32_t n = (int32_t)(nDigits / 19 + 2);
    TLimbs l = NewLimbs(n);
    for (int32_t i = 0; i < n; ++i) l[i] = 0;
    int32_t used = 0;
    for (size_t pos = index; pos < AStr.size(); pos += 19) {
        const size_t len = std::min<size_t>(19, AStr.size() - pos);
        limb v = 0;
        for (size_t k = 0; k < len; ++k) v = v * 10 + (limb)(AStr[pos + k] - '0');
        const limb mul = kPow10[len];
        limb c = v;
        for (int32_t i = 0; i < used; ++i) {
            u128 t = (u128)l[i] * mul + c;
            l[i] = (limb)t;
            c = (limb)(t >> 64);
        }
        if (c != 0) l[used++] = c;
    }
    *this = TBigInteger(sign, std::move(l), used);
}

// ---------------------------------------------------------------------------
// Conversions and queries

TBytes TBigInteger::ToByteArray() const { return EncodeBytes(false); }

TBytes TBigInteger::ToByteArrayUnsigned() const { return EncodeBytes(true); }

TBytes TBigInteger::EncodeBytes(bool AUnsigned) const {
    if (Fsign == 0) return AUnsigned ? TBytes() : TBytes(1, 0);
    const int32_t nBits = (AUnsigned && Fsign > 0) ? GetBitLength() : GetBitLength() + 1;
    const int32_t nBytes = (nBits + 7) / 8;
    TBytes out(nBytes, 0);
    const limb* m = Limbs();
    for (int32_t k = 0; k < nBytes; ++k) {
        const int32_t w = k >> 3;
        if (w >= FLen) break;
        out[nBytes - 1 - k] = (uint8_t)(m[w] >> (8 * (k & 7)));
    }
    if (Fsign < 0) {
        for (auto& b : out) b = (uint8_t)~b;
        for (int32_t i = nBytes - 1; i >= 0; --i) {
            if (++out[i] != 0) break;
        }
    }
    return out;
}

int32_t TBigInteger::GetBitLength() const {
    int32_t cached = FnBitLength.load(std::memory_order_relaxed);
    if (cached != -1) return cached;
    int32_t bl = 0;
    if (Fsign != 0) {
        const limb* m = Limbs();
        bl = 64 * (FLen - 1) + LimbBitLen(m[FLen - 1]);
        if (Fsign < 0 && IsPowerOfTwo()) --bl;
    }
    FnBitLength.store(bl, std::memory_order_relaxed);
    return bl;
}

// Whether the magnitude is a power of two (the sign is not looked at).
bool TBigInteger::IsPowerOfTwo() const {
    if (Fsign == 0) return false;
    const limb* m = Limbs();
    const limb top = m[FLen - 1];
    if ((top & (top - 1)) != 0) return false;
    for (int32_t i = 0; i < FLen - 1; ++i) {
        if (m[i] != 0) return false;
    }
    return true;
}

int32_t TBigInteger::GetBitCount() const {
    int32_t cached = FnBits.load(std::memory_order_relaxed);
    if (cached != -1) return cached;
    int32_t count = 0;
    const limb* m = Limbs();
    if (Fsign > 0) {
        for (int32_t i = 0; i < FLen; ++i) count += __builtin_popcountll(m[i]);
    } else if (Fsign < 0) {
        // Bit count of Not(value) = |value| - 1.
        limb borrow = 1;
        for (int32_t i = 0; i < FLen; ++i) {
            limb w = m[i] - borrow;
            borrow = m[i] < borrow;
            count += __builtin_popcountll(w);
        }
    }
    FnBits.store(count, std::memory_order_relaxed);
    return count;
}

int32_t TBigInteger::GetInt32Value() const {
    if (Fsign == 0) return 0;
    const uint32_t low = (uint32_t)Limbs()[0];
    return (int32_t)(Fsign < 0 ? 0u - low : low);
}

int32_t TBigInteger::CompareTo(const TBigInteger& AValue) const {
    if (Fsign != AValue.Fsign) return Fsign < AValue.Fsign ? -1 : 1;
    if (Fsign == 0) return 0;
    return Fsign * CmpN(Limbs(), FLen, AValue.Limbs(), AValue.FLen);
}

bool TBigInteger::Equals(const TBigInteger& AOther) const {
    return Fsign == AOther.Fsign && IsEqualMagnitude(AOther);
}

bool TBigInteger::IsEqualMagnitude(const TBigInteger& AX) const {
    return FLen == AX.FLen && (FLen == 0 || Limbs() == AX.Limbs() ||
                               std::memcmp(Limbs(), AX.Limbs(), sizeof(limb) * FLen) == 0);
}

int32_t TBigInteger::GetHashCode() const {
    // Over the 32-bit words of the magnitude, most significant first.
    int32_t words = 0;
    uint32_t first = 0, last = 0;
    if (Fsign != 0) {
        const limb* m = Limbs();
        words = (64 * (FLen - 1) + LimbBitLen(m[FLen - 1]) + 31) / 32;
        const int32_t topIndex = words - 1;  // 32-bit word index from the least significant end
        first = (uint32_t)(m[topIndex >> 1] >> (32 * (topIndex & 1)));
        last = (uint32_t)m[0];
    }
    uint32_t h = (uint32_t)words;
    if (words > 0) h ^= first;
    if (words > 1) h ^= last;
    return (int32_t)(Fsign < 0 ? ~h : h);
}

TBigInteger TBigInteger::Clone() const {
    TBigInteger r(*this);
    if (FLen > 0) {
        TLimbs l = NewLimbs(FLen);
        std::memcpy(l.get(), Limbs(), sizeof(limb) * FLen);
        r.Fmagnitude = std::move(l);
    }
    return r;
}

std::string TBigInteger::ToString() const { return ToString(10); }

std::string TBigInteger::ToString(int32_t ARadix) const {
    if (ARadix != 2 && ARadix != 8 && ARadix != 10 && ARadix != 16) {
        throw EFormatTesselException(TesselMessages::SToStringRadixNotAllowed);
    }
    if (!FIsInitialized && !Fmagnitude) return "Nil";
    if (Fsign == 0) return "0";
    std::string digits;
    const limb* m = Limbs();
    if (ARadix == 10) {
        std::vector<limb> q(m, m + FLen);
        int32_t n = FLen;
        std::vector<limb> chunks;  // base 10^19, least significant first
        while (n > 0) {
            chunks.push_back(DivRem1(q.data(), q.data(), n, 10000000000000000000ull));
            n = Normalized(q.data(), n);
        }
        char buf[24];
        snprintf(buf, sizeof buf, "%llu", (unsigned long long)chunks.back());
        digits = buf;
        for (size_t i = chunks.size() - 1; i-- > 0;) {
            snprintf(buf, sizeof buf, "%019llu", (unsigned long long)chunks[i]);
            digits += buf;
        }
    } else {
        const int32_t bitsPerDigit = ARadix == 2 ? 1 : (ARadix == 8 ? 3 : 4);
        const int64_t totalBits = 64 * (int64_t)(FLen - 1) + LimbBitLen(m[FLen - 1]);
        const int64_t nDigits = (totalBits + bitsPerDigit - 1) / bitsPerDigit;
        digits.resize(nDigits);
        static const char kDigits[] = "0123456789abcdef";
        for (int64_t k = 0; k < nDigits; ++k) {
            const int64_t bitPos = k * bitsPerDigit;
            const int32_t w = (int32_t)(bitPos >> 6), b = (int32_t)(bitPos & 63);
            limb d = m[w] >> b;
            if (b + bitsPerDigit > 64 && w + 1 < FLen) d |= m[w + 1] << (64 - b);
            digits[nDigits - 1 - k] = kDigits[d & ((1u << bitsPerDigit) - 1)];
        }
        // Hexadecimal: the leading 32-bit word has at least two digits.
        if (ARadix == 16 && nDigits % 8 == 1) digits.insert(digits.begin(), '0');
    }
    return Fsign < 0 ? "-" + digits : digits;
}

// ---------------------------------------------------------------------------
// Arithmetic

TBigInteger TBigInteger::Abs() const { return Fsign >= 0 ? *this : Negate(); }

TBigInteger TBigInteger::Negate() const {
    if (Fsign == 0) return *this;
    return TBigInteger(-Fsign, Fmagnitude, FLen);
}

TBigInteger TBigInteger::Inc() const {
    if (Fsign == 0) return One();
    return Add(One());
}

TBigInteger TBigInteger::AddMagnitude(const TBigInteger& AOther) const {
    const TBigInteger& big = FLen >= AOther.FLen ? *this : AOther;
    const TBigInteger& small = FLen >= AOther.FLen ? AOther : *this;
    TLimbs l = NewLimbs(big.FLen + 1);
    l[big.FLen] = AddN(l.get(), big.Limbs(), big.FLen, small.Limbs(), small.FLen);
    return TBigInteger(Fsign, std::move(l), big.FLen + 1);
}

TBigInteger TBigInteger::Add(const TBigInteger& AValue) const {
    if (Fsign == 0) return AValue;
    if (Fsign != AValue.Fsign) {
        if (AValue.Fsign == 0) return *this;
        if (AValue.Fsign < 0) return Subtract(AValue.Negate());
        return AValue.Subtract(Negate());
    }
    return AddMagnitude(AValue);
}

TBigInteger TBigInteger::Subtract(const TBigInteger& AN) const {
    if (AN.Fsign == 0) return *this;
    if (Fsign == 0) return AN.Negate();
    if (Fsign != AN.Fsign) return Add(AN.Negate());
    const int32_t c = CmpN(Limbs(), FLen, AN.Limbs(), AN.FLen);
    if (c == 0) return Zero();
    const TBigInteger& big = c > 0 ? *this : AN;
    const TBigInteger& small = c > 0 ? AN : *this;
    TLimbs l = NewLimbs(big.FLen);
    SubN(l.get(), big.Limbs(), big.FLen, small.Limbs(), small.FLen);
    return TBigInteger(Fsign * c, std::move(l), big.FLen);
}

TBigInteger TBigInteger::Multiply(const TBigInteger& AVal) const {
    if (Fsign == 0 || AVal.Fsign == 0) return Zero();
    if (&AVal == this || (Limbs() == AVal.Limbs() && FLen == AVal.FLen)) {
        if (Fsign == AVal.Fsign) return Square();
    }
    const int32_t n = FLen + AVal.FLen;
    TLimbs l = NewLimbs(n);
    if (FLen >= AVal.FLen) {
        MulN(l.get(), Limbs(), FLen, AVal.Limbs(), AVal.FLen);
    } else {
        MulN(l.get(), AVal.Limbs(), AVal.FLen, Limbs(), FLen);
    }
    return TBigInteger(Fsign * AVal.Fsign, std::move(l), n);
}

TBigInteger TBigInteger::Square() const {
    if (Fsign == 0) return Zero();
    TLimbs l = NewLimbs(2 * FLen);
    SqrN(l.get(), Limbs(), FLen);
    return TBigInteger(1, std::move(l), 2 * FLen);
}

std::array<TBigInteger, 2> TBigInteger::DivideAndRemainder(const TBigInteger& AVal) const {
    if (AVal.Fsign == 0) RaiseArith(TesselMessages::SDivisionByZero);
    if (Fsign == 0) return {Zero(), Zero()};
    const int32_t c = CmpN(Limbs(), FLen, AVal.Limbs(), AVal.FLen);
    if (c < 0) return {Zero(), *this};
    if (c == 0) return {Fsign == AVal.Fsign ? One() : ValueOf(-1), Zero()};
    const int32_t qn = FLen - AVal.FLen + 1;
    TLimbs q = NewLimbs(qn);
    TLimbs r = NewLimbs(AVal.FLen);
    DivRemAny(q.get(), r.get(), Limbs(), FLen, AVal.Limbs(), AVal.FLen);
    return {TBigInteger(Fsign * AVal.Fsign, std::move(q), qn),
            TBigInteger(Fsign, std::move(r), AVal.FLen)};
}

TBigInteger TBigInteger::Divide(const TBigInteger& AVal) const {
    if (AVal.Fsign == 0) RaiseArith(TesselMessages::SDivisionByZero);
    if (Fsign == 0) return Zero();
    const int32_t c = CmpN(Limbs(), FLen, AVal.Limbs(), AVal.FLen);
    if (c < 0) return Zero();
    if (c == 0) return Fsign == AVal.Fsign ? One() : ValueOf(-1);
    const int32_t qn = FLen - AVal.FLen + 1;
    TLimbs q = NewLimbs(qn);
    DivRemAny(q.get(), nullptr, Limbs(), FLen, AVal.Limbs(), AVal.FLen);
    return TBigInteger(Fsign * AVal.Fsign, std::move(q), qn);
}

TBigInteger TBigInteger::Remainder(const TBigInteger& AN) const {
    if (AN.Fsign == 0) RaiseArith(TesselMessages::SDivisionByZero);
    if (Fsign == 0) return Zero();
    const int32_t c = CmpN(Limbs(), FLen, AN.Limbs(), AN.FLen);
    if (c < 0) return *this;
    if (c == 0) return Zero();
    if (AN.FLen == 1) {
        const limb r = DivRem1(nullptr, Limbs(), FLen, AN.Limbs()[0]);
        if (r == 0) return Zero();
        TLimbs l = NewLimbs(1);
        l[0] = r;
        return TBigInteger(Fsign, std::move(l), 1);
    }
    TLimbs r = NewLimbs(AN.FLen);
    DivRemN(nullptr, r.get(), Limbs(), FLen, AN.Limbs(), AN.FLen);
    return TBigInteger(Fsign, std::move(r), AN.FLen);
}

TBigInteger TBigInteger::Pow(int32_t AExp) const {
    if (AExp < 0) RaiseArith(TesselMessages::SNegativeExponent);
    if (AExp == 0) return One();
    if (Fsign == 0) return *this;
    // The result has at least (bits of |value| - 1) * exp + 1 bits.
    const int64_t magBits = 64 * (int64_t)(FLen - 1) + LimbBitLen(Limbs()[FLen - 1]);
    const int64_t p = (magBits - 1) * (int64_t)AExp;
    if (p > 2147483647) RaiseArith(TesselMessages::SResultTooLarge);
    if (Fsign > 0 && IsPowerOfTwo()) return One().ShiftLeft((int32_t)p);
    TBigInteger y = One();
    TBigInteger z = *this;
    uint32_t e = (uint32_t)AExp;
    while (true) {
        if (e & 1) y = y.Multiply(z);
        e >>= 1;
        if (e == 0) break;
        z = z.Square();
    }
    return y;
}

TBigInteger TBigInteger::Max(const TBigInteger& AValue) const {
    return CompareTo(AValue) > 0 ? *this : AValue;
}

TBigInteger TBigInteger::Min(const TBigInteger& AValue) const {
    return CompareTo(AValue) < 0 ? *this : AValue;
}

// ---------------------------------------------------------------------------
// Shifts and bit operations

TBigInteger TBigInteger::ShiftLeft(int32_t AN) const {
    if (Fsign == 0) return Zero();
    if (AN == 0) return *this;
    if (AN < 0) {
        if (AN == INT32_MIN) return Fsign > 0 ? Zero() : ValueOf(-1);
        return ShiftRight(-AN);
    }
    // Bit lengths are 32-bit counts: a longer result cannot be represented.
    const int64_t magBits = 64 * (int64_t)(FLen - 1) + LimbBitLen(Limbs()[FLen - 1]);
    if (magBits + AN > INT32_MAX) RaiseArith(TesselMessages::SResultTooLarge);
    const int32_t words = AN >> 6, bits = AN & 63;
    const int32_t n = FLen + words + 1;
    TLimbs l = NewLimbs(n);
    for (int32_t i = 0; i < words; ++i) l[i] = 0;
    ShlBits(l.get() + words, Limbs(), FLen, bits);
    TBigInteger r(Fsign, std::move(l), n);
    const int32_t bl = FnBitLength.load(std::memory_order_relaxed);
    if (bl != -1 && (int64_t)bl + AN <= INT32_MAX) {
        r.FnBitLength.store(bl + AN, std::memory_order_relaxed);
    }
    return r;
}

TBigInteger TBigInteger::ShiftRight(int32_t AN) const {
    if (AN == 0) return *this;
    if (Fsign == 0) return Zero();
    if (AN < 0) {
        if (AN == INT32_MIN) RaiseArith(TesselMessages::SResultTooLarge);
        return ShiftLeft(-AN);
    }
    if (AN >= GetBitLength()) return Fsign > 0 ? Zero() : ValueOf(-1);
    const int32_t words = AN >> 6, bits = AN & 63;
    const int32_t n = FLen - words;
    TLimbs l = NewLimbs(n);
    ShrBits(l.get(), Limbs() + words, n, bits);
    return TBigInteger(Fsign, std::move(l), n);
}

TBigInteger TBigInteger::Not() const { return Inc().Negate(); }

// AOp: 0 and, 1 or, 2 xor, on the two's complement forms.
TBigInteger TBigInteger::Bitwise(const TBigInteger& AValue, int32_t AOp) const {
    const int32_t n = std::max(FLen, AValue.FLen) + 1;
    std::vector<limb> a(n, 0), b(n, 0);
    auto load = [n](const TBigInteger& v, std::vector<limb>& out) {
        if (v.FLen > 0) std::memcpy(out.data(), v.Limbs(), sizeof(limb) * v.FLen);
        if (v.Fsign < 0) {
            limb c = 1;
            for (int32_t i = 0; i < n; ++i) {
                limb w = ~out[i] + c;
                c = (c && w == 0) ? 1 : 0;
                out[i] = w;
            }
        }
    };
    load(*this, a);
    load(AValue, b);
    for (int32_t i = 0; i < n; ++i) {
        a[i] = AOp == 0 ? (a[i] & b[i]) : (AOp == 1 ? (a[i] | b[i]) : (a[i] ^ b[i]));
    }
    int32_t sign = 1;
    if (a[n - 1] >> 63) {
        sign = -1;
        limb c = 1;
        for (int32_t i = 0; i < n; ++i) {
            limb w = ~a[i] + c;
            c = (c && w == 0) ? 1 : 0;
            a[i] = w;
        }
    }
    return FromLimbs(sign, a.data(), n);
}

TBigInteger TBigInteger::And(const TBigInteger& AValue) const {
    if (Fsign == 0 || AValue.Fsign == 0) return Zero();
    return Bitwise(AValue, 0);
}

TBigInteger TBigInteger::Or(const TBigInteger& AValue) const {
    if (Fsign == 0) return AValue;
    if (AValue.Fsign == 0) return *this;
    return Bitwise(AValue, 1);
}

TBigInteger TBigInteger::Xor(const TBigInteger& AValue) const {
    if (Fsign == 0) return AValue;
    if (AValue.Fsign == 0) return *this;
    return Bitwise(AValue, 2);
}

TBigInteger TBigInteger::AndNot(const TBigInteger& AVal) const { return And(AVal.Not()); }

bool TBigInteger::TestBit(int32_t AN) const {
    if (AN < 0) RaiseArith(TesselMessages::SNegativeBitPosition);
    if (Fsign == 0) return false;
    const limb* m = Limbs();
    auto magBit = [&](int32_t i) {
        const int32_t w = i >> 6;
        return w < FLen && ((m[w] >> (i & 63)) & 1) != 0;
    };
    if (Fsign > 0) return magBit(AN);
    // -x: bits below the lowest set bit of x are 0, that bit is 1, the rest inverted.
    const int32_t low = LowestSetBitMasked(~0ull);
    if (AN < low) return false;
    if (AN == low) return true;
    return !magBit(AN);
}

TBigInteger TBigInteger::SetBit(int32_t AN) const {
    if (AN < 0) RaiseArith(TesselMessages::SBitAddressLessThanZero);
    if (TestBit(AN)) return *this;
    return Or(One().ShiftLeft(AN));
}

TBigInteger TBigInteger::ClearBit(int32_t AN) const {
    if (AN < 0) RaiseArith(TesselMessages::SBitAddressLessThanZero);
    if (!TestBit(AN)) return *this;
    return AndNot(One().ShiftLeft(AN));
}

TBigInteger TBigInteger::FlipBit(int32_t AN) const {
    if (AN < 0) RaiseArith(TesselMessages::SBitAddressLessThanZero);
    return Xor(One().ShiftLeft(AN));
}

bool TBigInteger::IsEven() const { return !TestBit(0); }

int32_t TBigInteger::GetLowestSetBit() const {
    if (Fsign == 0) return -1;
    return LowestSetBitMasked(~0ull);
}

int32_t TBigInteger::LowestSetBitMasked(uint64_t AMask) const {
    const limb* m = Limbs();
    int32_t i = 0;
    limb w = m[0] & AMask;
    while (w == 0) {
        ++i;
        if (i >= FLen) return -1;
        w = m[i];
    }
    return 64 * i + __builtin_ctzll(w);
}

// ---------------------------------------------------------------------------
// Modular arithmetic

TBigInteger TBigInteger::Mod(const TBigInteger& AM) const {
    if (AM.Fsign <= 0) RaiseArith(TesselMessages::SModulusPositive);
    TBigInteger r = Remainder(AM);
    return r.Fsign >= 0 ? r : r.Add(AM);
}

uint64_t TBigInteger::GetMontgomeryQuote() const {
    uint64_t q = FmQuote.load(std::memory_order_relaxed);
    if (q == 0) {
        q = NegInverse64(Limbs()[0]);
        FmQuote.store(q, std::memory_order_relaxed);
    }
    return q;
}

TBigInteger TBigInteger::ModInverse(const TBigInteger& AM) const {
    if (AM.Fsign <= 0) RaiseArith(TesselMessages::SModulusPositive);
    // Every value is invertible modulo 1, whose only residue is 0.
    if (AM.FLen == 1 && AM.Limbs()[0] == 1) return Zero();
    if (AM.IsPowerOfTwo()) return ModInverseOfPowerOfTwo(AM);
    const TBigInteger d = Mod(AM);
    if ((AM.Limbs()[0] & 1) != 0) return d.ModInverseOdd(AM);
    // Even modulus: extended Euclid.
    TBigInteger c = One(), cNext = Zero(), g = d, gNext = AM;
    while (gNext.Fsign > 0) {
        auto qr = g.DivideAndRemainder(gNext);
        g = gNext;
        gNext = qr[1];
        TBigInteger t = c;
        c = cNext;
        if (gNext.Fsign <= 0) break;
        cNext = t.Subtract(cNext.Multiply(qr[0]));
    }
    if (!g.Equals(One())) RaiseArith(TesselMessages::SNotRelativelyPrime);
    return c.Fsign < 0 ? c.Add(AM) : c;
}

// The receiver in [0, m) and m odd: binary extended Euclid on fixed-size arrays.
TBigInteger TBigInteger::ModInverseOdd(const TBigInteger& AM) const {
    if (Fsign == 0) RaiseArith(TesselMessages::SNotRelativelyPrime);
    const int32_t n = AM.FLen;
    const limb* m = AM.Limbs();
    const limb mInv = AM.GetMontgomeryQuote();
    std::vector<limb> buf(5 * n + 1, 0);
    limb* u = buf.data();
    limb* v = u + n;
    limb* x1 = v + n;
    limb* x2 = x1 + n;
    limb* t = x2 + n;  // n + 1 limbs
    std::memcpy(u, Limbs(), sizeof(limb) * FLen);
    std::memcpy(v, m, sizeof(limb) * n);
    x1[0] = 1;
    int32_t un = FLen, vn = n;

    // x := x / 2^k mod m (k < 64): x + q m is divisible by 2^k for q = x (-m^-1) mod 2^k.
    auto divPow2 = [&](limb* x, int32_t k) {
        const limb q = (x[0] * mInv) & ((k == 64 ? 0 : (1ull << k)) - 1);
        limb c = 0;
        for (int32_t i = 0; i < n; ++i) {
            u128 s = (u128)q * m[i] + x[i] + c;
            t[i] = (limb)s;
            c = (limb)(s >> 64);
        }
        t[n] = c;
        ShrBits(t, t, n + 1, k);
        if (t[n] != 0 || CmpFixed(t, m, n) >= 0) {
            SubN(x, t, n, m, n);
        } else {
            std::memcpy(x, t, sizeof(limb) * n);
        }
    };
    auto stripTwos = [&](limb* w, int32_t& wn, limb* x) {
        while ((w[0] & 1) == 0) {
            int32_t k;
            if (w[0] == 0) {
                // Whole zero limb: divide by 2^63 then 2^1 to stay below 64.
                std::memmove(w, w + 1, sizeof(limb) * (wn - 1));
                w[--wn] = 0;
                divPow2(x, 63);
                divPow2(x, 1);
                continue;
            }
            k = __builtin_ctzll(w[0]);
            ShrBits(w, w, wn, k);
            wn = Normalized(w, wn);
            divPow2(x, k);
        }
    };
    auto subMod = [&](limb* x, const limb* y) {
        if (SubN(x, x, n, y, n) != 0) AddN(x, x, n, m, n);
    };
    while (true) {
        stripTwos(u, un, x1);
        stripTwos(v, vn, x2);
        const int32_t c = CmpN(u, un, v, vn);
        if (c == 0) break;
        if (c > 0) {
            SubN(u, u, un, v, vn);
            un = Normalized(u, un);
            subMod(x1, x2);
        } else {
            SubN(v, v, vn, u, un);
            vn = Normalized(v, vn);
            subMod(x2, x1);
        }
    }
    if (un != 1 || u[0] != 1) RaiseArith(TesselMessages::SNotRelativelyPrime);
    return FromLimbs(1, x1, n);
}

TBigInteger TBigInteger::ModInverseOfPowerOfTwo(const TBigInteger& AM) const {
    if (!TestBit(0)) RaiseArith(TesselMessages::SNotRelativelyPrime);
    const int32_t p = AM.GetBitLength() - 1;
    const TBigInteger d = Mod(AM);
    const limb d0 = d.Limbs()[0];
    limb x = 0 - NegInverse64(d0);  // d0^-1 mod 2^64
    if (p <= 64) {
        if (p < 64) x &= (1ull << p) - 1;
        return FromUInt64(x);
    }
    TBigInteger r = FromUInt64(x);
    for (int32_t correct = 64; correct < p; correct *= 2) {
        TBigInteger t = r.Multiply(d).Mod(AM);
        r = r.Multiply(Two().Subtract(t)).Mod(AM);
    }
    return r;
}

TBigInteger TBigInteger::ModPow(const TBigInteger& AE, const TBigInteger& AM) const {
    if (AM.Fsign <= 0) RaiseArith(TesselMessages::SModulusPositive);
    if (AM.FLen == 1 && AM.Limbs()[0] == 1) return Zero();
    if (AE.Fsign == 0) return One();
    if (Fsign == 0) {
        // 0 has no inverse: a negative power of it does not exist.
        if (AE.Fsign < 0) RaiseArith(TesselMessages::SNotRelativelyPrime);
        return Zero();
    }
    const bool negative = AE.Fsign < 0;
    const TBigInteger e = negative ? AE.Negate() : AE;
    TBigInteger result = Mod(AM);
    if (!(e.FLen == 1 && e.Limbs()[0] == 1) && result.Fsign != 0) {
        result = (AM.Limbs()[0] & 1) != 0 ? AM.ModPowByMontgomery(result, e)
                                          : AM.ModPowGeneral(result, e);
    }
    return negative ? result.ModInverse(AM) : result;
}

// The receiver is the odd modulus m; AB in (0, m), AE positive.
TBigInteger TBigInteger::ModPowByMontgomery(const TBigInteger& AB, const TBigInteger& AE) const {
    const int32_t n = FLen;
    const limb* m = Limbs();
    const limb mInv = GetMontgomeryQuote();
    const int32_t eBits = AE.GetBitLength();
    int32_t extraBits = 0;
    if (!(eBits <= 32 && AE.GetBitCount() <= 2)) extraBits = WindowExtraBits(eBits);
    const int32_t tableSize = 1 << extraBits;

    std::vector<limb> mem((size_t)n * (tableSize + 3) + 2 * n + 2 + AB.FLen + n, 0);
    limb* table = mem.data();
    limb* y = table + (size_t)n * tableSize;
    limb* z2 = y + n;
    limb* one = z2 + n;
    limb* scratch = one + n;           // 2 n + 2 limbs
    limb* wide = scratch + 2 * n + 2;  // AB.FLen + n limbs

    // b in Montgomery form: (b * 2^(64 n)) mod m.
    std::memcpy(wide + n, AB.Limbs(), sizeof(limb) * AB.FLen);
    DivRemAny(nullptr, table, wide, Normalized(wide, n + AB.FLen), m, n);
    if (tableSize > 1) {
        MontSqr(z2, table, m, n, mInv, scratch);
        for (int32_t i = 1; i < tableSize; ++i) {
            MontMul(table + (size_t)n * i, table + (size_t)n * (i - 1), z2, m, n, mInv, scratch);
        }
    }
    const std::vector<int32_t> windows = BuildWindowList(AE.Limbs(), eBits, extraBits);
    std::memcpy(y, table + (size_t)n * ((windows[0] & 0xFF) >> 1), sizeof(limb) * n);
    int32_t zeros = windows[0] >> 8;
    for (size_t k = 1; k < windows.size(); ++k) {
        const int32_t mult = windows[k] & 0xFF;
        for (int32_t s = zeros + BitLen((uint32_t)mult); s > 0; --s) {
            MontSqr(y, y, m, n, mInv, scratch);
        }
        MontMul(y, y, table + (size_t)n * (mult >> 1), m, n, mInv, scratch);
        zeros = windows[k] >> 8;
    }
    for (; zeros > 0; --zeros) MontSqr(y, y, m, n, mInv, scratch);
    // Out of Montgomery form.
    one[0] = 1;
    MontMul(y, y, one, m, n, mInv, scratch);
    return FromLimbs(1, y, n);
}

// The receiver is the (even) modulus m; AB in (0, m), AE positive.
TBigInteger TBigInteger::ModPowGeneral(const TBigInteger& AB, const TBigInteger& AE) const {
    const int32_t eBits = AE.GetBitLength();
    const int32_t extraBits = WindowExtraBits(eBits);
    const int32_t tableSize = 1 << extraBits;
    std::vector<TBigInteger> table(tableSize);
    table[0] = AB;
    if (tableSize > 1) {
        const TBigInteger b2 = AB.Square().Remainder(*this);
        for (int32_t i = 1; i < tableSize; ++i)
            table[i] = table[i - 1].Multiply(b2).Remainder(*this);
    }
    const std::vector<int32_t> windows = BuildWindowList(AE.Limbs(), eBits, extraBits);
    TBigInteger y = table[(windows[0] & 0xFF) >> 1];
    int32_t zeros = windows[0] >> 8;
    for (size_t k = 1; k < windows.size(); ++k) {
        const int32_t mult = windows[k] & 0xFF;
        for (int32_t s = zeros + BitLen((uint32_t)mult); s > 0; --s) {
            y = y.Square().Remainder(*this);
        }
        y = y.Multiply(table[mult >> 1]).Remainder(*this);
        zeros = windows[k] >> 8;
    }
    for (; zeros > 0; --zeros) y = y.Square().Remainder(*this);
    return y;
}

TBigInteger TBigInteger::Gcd(const TBigInteger& AValue) const {
    if (AValue.Fsign == 0) return Abs();
    if (Fsign == 0) return AValue.Abs();
    TBigInteger u = *this, v = AValue;
    while (v.Fsign != 0) {
        TBigInteger r = u.Mod(v);
        u = v;
        v = r;
    }
    return u;
}

int32_t TBigInteger::Jacobi(const TBigInteger& AA, const TBigInteger& AB) {
    // Outside its domain the loop below would read a modulus with no words.
    if (AB.Fsign <= 0 || (AB.Limbs()[0] & 1) == 0 || AA.Fsign < 0)
        throw EArgumentTesselException(TesselMessages::SJacobiArguments);
    TBigInteger a = AA, b = AB;
    int32_t s = 1;
    while (true) {
        if (a.Fsign == 0) return 0;
        if (a.FLen == 1 && a.Limbs()[0] == 1) return s;
        const int32_t e = a.GetLowestSetBit();
        const limb bl = b.Limbs()[0];
        if ((e & 1) != 0 && ((bl & 7) == 3 || (bl & 7) == 5)) s = -s;
        if (a.GetBitLength() == e + 1) return s;
        const TBigInteger a1 = a.ShiftRight(e);
        if ((bl & 3) == 3 && (a1.Limbs()[0] & 3) == 3) s = -s;
        a = b.Remainder(a1);
        b = a1;
    }
}

// ---------------------------------------------------------------------------
// Primality

bool TBigInteger::IsProbablePrime(int32_t ACertainty) const {
    return IsProbablePrime(ACertainty, false);
}

bool TBigInteger::IsProbablePrime(int32_t ACertainty, bool ARandomlySelected) const {
    if (ACertainty <= 0) return true;
    const TBigInteger n = Abs();
    if (n.Fsign == 0) return false;
    if ((n.Limbs()[0] & 1) == 0) return n.FLen == 1 && n.Limbs()[0] == 2;
    if (n.FLen == 1 && n.Limbs()[0] == 1) return false;
    return n.CheckPrimality(ACertainty, DefaultRandom(), ARandomlySelected);
}

// The receiver is odd and above 2.
bool TBigInteger::CheckPrimality(int32_t ACertainty, const std::shared_ptr<IRandom>& ARandom,
                                 bool ARandomlySelected) const {
    const TPrimeGroups& groups = SmallPrimeGroups();
    const int32_t bitLength = GetBitLength();
    const int32_t numGroups = std::min(bitLength - 1, 64);
    for (int32_t i = 0; i < numGroups; ++i) {
        const limb t = DivRem1(nullptr, Limbs(), FLen, (limb)groups.Product[i]);
        for (int32_t k = 0; k < groups.Count[i]; ++k) {
            const int32_t p = kSmallPrimes[groups.Start[i] + k];
            if (t % (limb)p == 0) return bitLength < 16 && GetInt32Value() == p;
        }
    }
    return RabinMillerTest(ACertainty, ARandom, ARandomlySelected);
}

bool TBigInteger::RabinMillerTest(int32_t ACertainty,
                                  const std::shared_ptr<IRandom>& ARandom) const {
    return RabinMillerTest(ACertainty, ARandom, false);
}

bool TBigInteger::RabinMillerTest(int32_t ACertainty, const std::shared_ptr<IRandom>& ARandom,
                                  bool ARandomlySelected) const {
    // Below 5 no witness exists to draw (the draw would never end).
    if (CompareTo(ValueOf(5)) < 0) return Equals(Two()) || Equals(Three());
    const int32_t bits = GetBitLength();
    int32_t iterations = ((ACertainty - 1) >> 1) + 1;
    if (ARandomlySelected) {
        const int32_t limit = bits >= 1024 ? 4 : (bits >= 512 ? 8 : (bits >= 256 ? 16 : 50));
        if (ACertainty < 100) {
            iterations = std::min(limit, iterations);
        } else {
            iterations = iterations - 50 + limit;
        }
    }
    // Only an odd n has the Montgomery residues below; an even one is composite.
    if (IsEven()) return false;
    const int32_t s = LowestSetBitMasked(~1ull);
    const TBigInteger r = ShiftRight(s);
    const TBigInteger& one = One();
    const TBigInteger minusOne = Subtract(one);
    // Each drawn value a is a Montgomery residue modulo R = 2^(32 w), w the number of
    // 32-bit words of n: it stands for the witness a R^-1 mod n. R mod n and n - (R mod n),
    // the residues of 1 and -1, are drawn again.
    const TBigInteger rModN = One().ShiftLeft(32 * ((bits + 31) / 32)).Remainder(*this);
    const TBigInteger minusRModN = Subtract(rModN);
    const TBigInteger rInverse = rModN.ModInverse(*this);
    for (int32_t i = 0; i < iterations; ++i) {
        TBigInteger a;
        do {
            a = TBigInteger(bits, ARandom);
        } while (a.Fsign == 0 || a.CompareTo(*this) >= 0 || a.Equals(rModN) ||
                 a.Equals(minusRModN));
        TBigInteger y = a.Multiply(rInverse).Remainder(*this).ModPow(r, *this);
        if (!y.Equals(one)) {
            int32_t j = 0;
            while (!y.Equals(minusOne)) {
                if (++j == s) return false;
                y = y.Square().Remainder(*this);
                if (y.Equals(one)) return false;
            }
        }
    }
    return true;
}

TBigInteger TBigInteger::NextProbablePrime() const {
    if (Fsign < 0) RaiseArith(TesselMessages::SNextPrimeNegative);
    if (CompareTo(Two()) < 0) return Two();
    TBigInteger n = Inc().SetBit(0);
    while (!n.CheckPrimality(100, DefaultRandom(), false)) n = n.Add(Two());
    return n;
}

TBigInteger::TBigInteger(int32_t ABitLength, int32_t ACertainty,
                         const std::shared_ptr<IRandom>& ARandom) {
    if (ABitLength < 2) RaiseArith(TesselMessages::SPrimeBitLengthTooSmall);
    if (ABitLength == 2) {
        *this = ARandom->Next(2) == 0 ? ValueOf(2) : ValueOf(3);
        FnBitLength.store(2, std::memory_order_relaxed);
        return;
    }
    const int32_t nBytes = (ABitLength + 7) / 8;
    const int32_t xBits = 8 * nBytes - ABitLength;
    const uint8_t mask = (uint8_t)(255u >> xBits);
    const uint8_t lead = (uint8_t)(1u << (7 - xBits));
    TBytes b(nBytes);
    const int32_t words = (nBytes + 3) / 4;  // 32-bit words of the candidate
    while (true) {
        ARandom->NextBytes(b);
        b[0] = (uint8_t)((b[0] & mask) | lead);
        b[nBytes - 1] |= 1;
        SetMagnitudeFromBytes(b.data(), nBytes);
        FnBits.store(-1, std::memory_order_relaxed);
        FnBitLength.store(ABitLength, std::memory_order_relaxed);
        FmQuote.store(0, std::memory_order_relaxed);
        if (ACertainty < 1) return;
        if (CheckPrimality(ACertainty, ARandom, true)) return;
        // Re-draw the inner 32-bit words (the first keeps the top bit, the last the low bit).
        for (int32_t j = 1; j <= words - 2; ++j) {
            const int32_t fromLow = words - 1 - j;
            limb* l = Fmagnitude.get();
            l[fromLow >> 1] ^= (limb)(uint32_t)ARandom->Next() << (32 * (fromLow & 1));
            FnBits.store(-1, std::memory_order_relaxed);
            FmQuote.store(0, std::memory_order_relaxed);
            if (CheckPrimality(ACertainty, ARandom, true)) return;
        }
    }
}
