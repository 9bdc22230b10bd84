/*
 * Computes the block compression of SHA-0, SHA-1, SHA-224 and SHA-256 for classes built on
 * TBlockHash, which hands them 64-byte blocks through ProcessBlock or ProcessBlocks. For SHA-1 and
 * the SHA-256 pair, each batch chooses between portable rounds and x86 SHA-extension code; SHA-0
 * always runs the portable rounds. CPU support is probed once and cached, and one atomic switch
 * shared by all instances can turn the hardware off. Both paths leave FState in the same word
 * order, so the choice may change between batches.
 */
#include "Crypto/Tessel/Tessel.SHA.h"

#include <atomic>
#include <cpuid.h>
#include <cstring>
#include <immintrin.h>
#include <string.h>

namespace {

// ---- Selection of the compression code --------------------------------------------------------

bool DetectShaExtensions() {
    // CPUID leaf 1 reports SSSE3 in ECX bit 9 and SSE4.1 in bit 19; leaf 7 subleaf 0 reports SHA
    // in EBX bit 29. All three instruction sets are enabled by the target attribute of the
    // hardware functions, so all three must be present.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    const bool sha = (ebx & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

bool ShaExtensionsPresent() {
    // A function-local static is initialized once and thread-safely, so CPUID runs only on first
    // use.
    static const bool present = DetectShaExtensions();
    return present;
}

std::atomic<bool>& ShaHardwareSwitch() {
    // Shared by every hash instance. Setting it false forces the portable code for later batches;
    // setting it true does nothing on a CPU without the extensions.
    static std::atomic<bool> enabled{true};
    return enabled;
}

bool UseShaHardware() {
    // Relaxed ordering is enough because the flag guards no other data and either path produces
    // the same output.
    return ShaExtensionsPresent() && ShaHardwareSwitch().load(std::memory_order_relaxed);
}

inline uint32_t ReadBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline void WriteBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Callers pass only fixed counts from 1 to 31; a count of 0 would shift by 32.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Indexed by round number: the portable code reads one constant per round, and the hardware code
// loads four at a time.
constexpr uint32_t KSha256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// ---- Portable SHA-0/SHA-1 rounds --------------------------------------------------------------

#define SHA1_ROUND(a, b, c, d, e, f, k, w) \
    e += Rotl(a, 5) + (f) + (k) + (w);     \
    b = Rotl(b, 30);

// Selects c or d per bit of b, equal to (b & c) | (~b & d) with one operation fewer.
#define SHA1_F1(b, c, d) (((c ^ d) & b) ^ d)
#define SHA1_F2(b, c, d) (b ^ c ^ d)
// Bitwise majority of b, c and d.
#define SHA1_F3(b, c, d) ((b & c) | (d & (b | c)))

// The variable names rotate by one place per round instead of moving words, so after five rounds a
// to e hold their usual roles again and the next group can reuse the macro.
#define SHA1_FIVE(F, k, t)                              \
    SHA1_ROUND(a, b, c, d, e, F(b, c, d), k, w[t + 0]); \
    SHA1_ROUND(e, a, b, c, d, F(a, b, c), k, w[t + 1]); \
    SHA1_ROUND(d, e, a, b, c, F(e, a, b), k, w[t + 2]); \
    SHA1_ROUND(c, d, e, a, b, F(d, e, a), k, w[t + 3]); \
    SHA1_ROUND(b, c, d, e, a, F(c, d, e), k, w[t + 4]);

// Runs all 80 rounds on an already expanded 80-word schedule and adds the result into AState.
// TSHA0 and TSHA1 both use it and differ only in how w was expanded.
void Sha1Rounds(uint32_t* AState, const uint32_t* w) {
    uint32_t a = AState[0], b = AState[1], c = AState[2], d = AState[3], e = AState[4];
    // Each constant and round function covers four groups of five rounds; rounds 20–39 and 60–79
    // both use the parity function.
    SHA1_FIVE(SHA1_F1, 0x5A827999u, 0)
    SHA1_FIVE(SHA1_F1, 0x5A827999u, 5)
    SHA1_FIVE(SHA1_F1, 0x5A827999u, 10)
    SHA1_FIVE(SHA1_F1, 0x5A827999u, 15)
    SHA1_FIVE(SHA1_F2, 0x6ED9EBA1u, 20)
    SHA1_FIVE(SHA1_F2, 0x6ED9EBA1u, 25)
    SHA1_FIVE(SHA1_F2, 0x6ED9EBA1u, 30)
    SHA1_FIVE(SHA1_F2, 0x6ED9EBA1u, 35)
    SHA1_FIVE(SHA1_F3, 0x8F1BBCDCu, 40)
    SHA1_FIVE(SHA1_F3, 0x8F1BBCDCu, 45)
    SHA1_FIVE(SHA1_F3, 0x8F1BBCDCu, 50)
    SHA1_FIVE(SHA1_F3, 0x8F1BBCDCu, 55)
    SHA1_FIVE(SHA1_F2, 0xCA62C1D6u, 60)
    SHA1_FIVE(SHA1_F2, 0xCA62C1D6u, 65)
    SHA1_FIVE(SHA1_F2, 0xCA62C1D6u, 70)
    SHA1_FIVE(SHA1_F2, 0xCA62C1D6u, 75)
    AState[0] += a;
    AState[1] += b;
    AState[2] += c;
    AState[3] += d;
    AState[4] += e;
}

// ---- Portable SHA-256 rounds ------------------------------------------------------------------

#define SHA256_ROUND(a, b, c, d, e, f, g, h, t)                                                   \
    {                                                                                             \
        const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + (((f ^ g) & e) ^ g) +  \
                            KSha256[t] + w[t];                                                    \
        const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) | (c & (a | b))); \
        d += t1;                                                                                  \
        h = t1 + t2;                                                                              \
    }

// SHA256_ROUND writes only d and h, which become e and a under the next round's shifted naming.
#define SHA256_EIGHT(t)                         \
    SHA256_ROUND(a, b, c, d, e, f, g, h, t + 0) \
    SHA256_ROUND(h, a, b, c, d, e, f, g, t + 1) \
    SHA256_ROUND(g, h, a, b, c, d, e, f, t + 2) \
    SHA256_ROUND(f, g, h, a, b, c, d, e, t + 3) \
    SHA256_ROUND(e, f, g, h, a, b, c, d, t + 4) \
    SHA256_ROUND(d, e, f, g, h, a, b, c, t + 5) \
    SHA256_ROUND(c, d, e, f, g, h, a, b, t + 6) \
    SHA256_ROUND(b, c, d, e, f, g, h, a, t + 7)

// Reads one 64-byte block as 16 big-endian words and extends it to 64, building word t from words
// t-16, t-15, t-7 and t-2.
void Sha256BlockPortable(uint32_t* AState, const uint8_t* AData) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = ReadBE32(AData + 4 * t);
    for (int t = 16; t < 64; ++t) {
        const uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = AState[0], b = AState[1], c = AState[2], d = AState[3];
    uint32_t e = AState[4], f = AState[5], g = AState[6], h = AState[7];
    SHA256_EIGHT(0)
    SHA256_EIGHT(8)
    SHA256_EIGHT(16)
    SHA256_EIGHT(24)
    SHA256_EIGHT(32)
    SHA256_EIGHT(40)
    SHA256_EIGHT(48)
    SHA256_EIGHT(56)
    AState[0] += a;
    AState[1] += b;
    AState[2] += c;
    AState[3] += d;
    AState[4] += e;
    AState[5] += f;
    AState[6] += g;
    AState[7] += h;
    // The schedule is derived from message data; explicit_bzero clears it and, unlike memset on a
    // dying array, is not dropped by the optimizer.
    explicit_bzero(w, sizeof(w));
}

// ---- SHA extensions ---------------------------------------------------------------------------

__attribute__((target("sha,sse4.1,ssse3"))) void Sha256BlocksHardware(uint32_t* AState,
                                                                      const uint8_t* AData,
                                                                      size_t ABlocks) {
    // Reverses the four bytes inside each 32-bit lane, turning the little-endian loads into
    // big-endian message words.
    const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AState));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AState + 4));
    tmp = _mm_shuffle_epi32(tmp, 0xB1);                // C D A B
    state1 = _mm_shuffle_epi32(state1, 0x1B);          // E F G H
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // A B E F
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // C D G H

    // The message schedule, cleared before returning like the portable code's.
    __m128i m[4];
    // The state stays in the ABEF/CDGH lane layout across the whole batch and is converted back
    // once after the last block.
    for (size_t block = 0; block < ABlocks; ++block, AData += 64) {
        const __m128i abefSave = state0;
        const __m128i cdghSave = state1;
#pragma GCC unroll 16
        // Each pass handles four message words and four rounds, so 16 passes cover 64 rounds. In
        // the four-vector ring, m[g & 3] holds the group from pass g-4 until it is replaced.
        for (int g = 0; g < 16; ++g) {
            if (g < 4) {
                m[g] = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(AData + 16 * g)), mask);
            } else {
                // For g = 5 this reads group 1 as w4, group 2 as w3, group 3 as w2 and group 4 as
                // w1, then overwrites m[1] with group 5.
                const __m128i w4 = m[g & 3];
                const __m128i w3 = m[(g - 3) & 3];
                const __m128i w2 = m[(g - 2) & 3];
                const __m128i w1 = m[(g - 1) & 3];
                __m128i x = _mm_sha256msg1_epu32(w4, w3);
                // alignr joins the top three words of w2 with the lowest word of w1, which
                // supplies the word seven positions back that msg1 does not add.
                x = _mm_add_epi32(x, _mm_alignr_epi8(w1, w2, 4));
                m[g & 3] = _mm_sha256msg2_epu32(x, w1);
            }
            __m128i msg = _mm_add_epi32(
                m[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(KSha256 + 4 * g)));
            // Each sha256rnds2 performs two rounds using the low two words of msg; shuffle 0x0E
            // moves the upper two down for the second pair.
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        }
        // Adds the state from before this block.
        state0 = _mm_add_epi32(state0, abefSave);
        state1 = _mm_add_epi32(state1, cdghSave);
    }

    tmp = _mm_shuffle_epi32(state0, 0x1B);        // F E B A
    state1 = _mm_shuffle_epi32(state1, 0xB1);     // D C H G
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // D C B A
    state1 = _mm_alignr_epi8(state1, tmp, 8);     // H G F E
    _mm_storeu_si128(reinterpret_cast<__m128i*>(AState), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(AState + 4), state1);
    explicit_bzero(m, sizeof(m));
}

__attribute__((target("sha,sse4.1,ssse3"))) void Sha1BlocksHardware(uint32_t* AState,
                                                                    const uint8_t* AData,
                                                                    size_t ABlocks) {
    // Reverses all 16 bytes, giving byte-swapped words in reversed lane order; this matches abcd
    // after the 0x1B shuffle.
    const __m128i mask = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
    __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AState));
    abcd = _mm_shuffle_epi32(abcd, 0x1B);
    // E sits alone in the top lane, where sha1nexte and sha1rnds4 use it.
    __m128i e0 = _mm_set_epi32(int(AState[4]), 0, 0, 0);

    // The message schedule, cleared before returning like the portable code's.
    __m128i m[4];
    for (size_t block = 0; block < ABlocks; ++block, AData += 64) {
        const __m128i abcdSave = abcd;
        const __m128i e0Save = e0;
        // saved keeps abcd from before the latest four rounds; sha1nexte derives the next E from
        // its A rotated by 30 and adds it to the next message words.
        __m128i saved = abcd;
        __m128i e = e0;
#pragma GCC unroll 20
        // Twenty passes of four rounds cover all 80. For example, g = 7 gives case 1, which covers
        // rounds 28–31.
        for (int g = 0; g < 20; ++g) {
            if (g < 4) {
                m[g] = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(AData + 16 * g)), mask);
            } else {
                __m128i x = _mm_sha1msg1_epu32(m[g & 3], m[(g - 3) & 3]);
                x = _mm_xor_si128(x, m[(g - 2) & 3]);
                m[g & 3] = _mm_sha1msg2_epu32(x, m[(g - 1) & 3]);
            }
            // The first pass has no earlier abcd to rotate, so the starting E is added directly.
            if (g == 0) {
                e = _mm_add_epi32(e0, m[0]);
            } else {
                e = _mm_sha1nexte_epu32(saved, m[g & 3]);
            }
            saved = abcd;
            // The last argument of sha1rnds4 must be a compile-time constant, so each value gets
            // its own case.
            switch (g / 5) {
                case 0:
                    abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
                    break;
                case 1:
                    abcd = _mm_sha1rnds4_epu32(abcd, e, 1);
                    break;
                case 2:
                    abcd = _mm_sha1rnds4_epu32(abcd, e, 2);
                    break;
                default:
                    abcd = _mm_sha1rnds4_epu32(abcd, e, 3);
                    break;
            }
        }
        // Derives the final E from the last saved abcd and adds the E from before the block in the
        // same instruction.
        e0 = _mm_sha1nexte_epu32(saved, e0Save);
        abcd = _mm_add_epi32(abcd, abcdSave);
    }

    abcd = _mm_shuffle_epi32(abcd, 0x1B);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(AState), abcd);
    // Lane 3 holds E, where it was placed at the start.
    AState[4] = uint32_t(_mm_extract_epi32(e0, 3));
    explicit_bzero(m, sizeof(m));
}

}  // namespace

// ---- TSHACompression --------------------------------------------------------------------------

bool TSHACompression::HardwareAvailable() { return ShaExtensionsPresent(); }
bool TSHACompression::HardwareEnabled() { return UseShaHardware(); }
void TSHACompression::SetHardwareEnabled(bool AEnabled) { ShaHardwareSwitch().store(AEnabled); }

// ---- TSHA0 / TSHA1 ----------------------------------------------------------------------------

TSHA0::TSHA0() : TBlockHash(20, 64, -1) {}

std::string TSHA0::GetName() const { return "TSHA0"; }

// Sets the initial words before the base Initialize runs.
void TSHA0::Initialize() {
    FState = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    TBlockHash::Initialize();
}

std::shared_ptr<IHash> TSHA0::Clone() const { return CloneAs<TSHA0>(); }

void TSHA0::PadAndFinish() { PadWithBitCount(); }

// Each new word is the XOR of words t-3, t-8, t-14 and t-16, with no rotation.
void TSHA0::ExpandSchedule(uint32_t* AData) const {
    for (int t = 16; t < 80; ++t)
        AData[t] = AData[t - 3] ^ AData[t - 8] ^ AData[t - 14] ^ AData[t - 16];
}

// Fills the first 16 of 80 words from the block at AIndex, then ExpandSchedule applies the
// variant's expansion before the shared rounds.
void TSHA0::ProcessBlock(const uint8_t* AData, int32_t /*ADataLength*/, int32_t AIndex) {
    uint32_t w[80];
    const uint8_t* block = AData + AIndex;
    for (int t = 0; t < 16; ++t) w[t] = ReadBE32(block + 4 * t);
    ExpandSchedule(w);
    Sha1Rounds(FState.data(), w);
    explicit_bzero(w, sizeof(w));
}

// Writes the five state words big-endian, 20 bytes in all.
void TSHA0::ReadResultInto(uint8_t* AOutput) const {
    for (int i = 0; i < 5; ++i) WriteBE32(AOutput + 4 * i, FState[i]);
}

TSHA1::TSHA1() = default;

std::string TSHA1::GetName() const { return "TSHA1"; }

std::shared_ptr<IHash> TSHA1::Clone() const { return CloneAs<TSHA1>(); }

// Unlike SHA-0, each new word is rotated left by one bit.
void TSHA1::ExpandSchedule(uint32_t* AData) const {
    for (int t = 16; t < 80; ++t) {
        AData[t] = Rotl(AData[t - 3] ^ AData[t - 8] ^ AData[t - 14] ^ AData[t - 16], 1);
    }
}

// Whole batches go to the hardware code when it is enabled; otherwise TBlockHash::ProcessBlocks
// handles them.
void TSHA1::ProcessBlocks(const uint8_t* AData, size_t ABlocks) {
    if (UseShaHardware()) {
        Sha1BlocksHardware(FState.data(), AData, ABlocks);
    } else {
        TBlockHash::ProcessBlocks(AData, ABlocks);
    }
}

// ---- TSHA2_256Base / TSHA2_224 / TSHA2_256 ----------------------------------------------------

TSHA2_256Base::TSHA2_256Base(int32_t AHashSize) : TBlockHash(AHashSize, 64, -1) {}

void TSHA2_256Base::PadAndFinish() { PadWithBitCount(); }

// Single blocks go through ProcessBlocks, so the hardware choice is made in one place.
void TSHA2_256Base::ProcessBlock(const uint8_t* AData, int32_t /*ADataLength*/, int32_t AIndex) {
    ProcessBlocks(AData + AIndex, 1);
}

void TSHA2_256Base::ProcessBlocks(const uint8_t* AData, size_t ABlocks) {
    if (UseShaHardware()) {
        Sha256BlocksHardware(FState.data(), AData, ABlocks);
    } else {
        for (size_t i = 0; i < ABlocks; ++i) Sha256BlockPortable(FState.data(), AData + 64 * i);
    }
}

// FHashSize / 4 words are written, so SHA-224 emits 7 of its 8 state words (28 bytes) and SHA-256
// emits all 8.
void TSHA2_256Base::ReadResultInto(uint8_t* AOutput) const {
    for (int i = 0; i < FHashSize / 4; ++i) WriteBE32(AOutput + 4 * i, FState[i]);
}

TSHA2_224::TSHA2_224() : TSHA2_256Base(28) {}

std::string TSHA2_224::GetName() const { return "TSHA2_224"; }

// Besides these initial words, SHA-224 differs from SHA-256 only in its shorter output.
void TSHA2_224::Initialize() {
    FState = {0xc1059ed8u, 0x367cd507u, 0x3070dd17u, 0xf70e5939u,
              0xffc00b31u, 0x68581511u, 0x64f98fa7u, 0xbefa4fa4u};
    TBlockHash::Initialize();
}

std::shared_ptr<IHash> TSHA2_224::Clone() const { return CloneAs<TSHA2_224>(); }

TSHA2_256::TSHA2_256() : TSHA2_256Base(32) {}

std::string TSHA2_256::GetName() const { return "TSHA2_256"; }

void TSHA2_256::Initialize() {
    FState = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
              0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
    TBlockHash::Initialize();
}

std::shared_ptr<IHash> TSHA2_256::Clone() const { return CloneAs<TSHA2_256>(); }
