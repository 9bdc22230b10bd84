/*
 * Implements TRandom, a subtractive generator over a 56-entry table, and TSecureRandom, which
 * takes every output from an IRandomGenerator. Process-wide state is built once, on first use: a
 * counter, guarded by a mutex, and a master TSecureRandom over the operating-system generator. The
 * parameterless constructor, and GetInstance with auto-seeding, seed a fresh digest generator from
 * the next counter value and digest-size bytes of the master. The integer and double draws are all
 * built from NextInt32, which takes four bytes from the generator.
 */
#include "Crypto/Tessel/Tessel.SecureRandom.h"

#include <climits>
#include <cmath>
#include <mutex>

#include "Crypto/Tessel/Tessel.Digest.h"
#include "Crypto/Tessel/Tessel.DigestUtilities.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.Messages.h"
#include "Crypto/Tessel/Tessel.RandomGenerators.h"

using namespace TesselMessages;

namespace {

constexpr int32_t KMBig = INT32_MAX;
constexpr int32_t KMSeed = 161803398;

// Class-level state of TSecureRandom, built once on first use.
struct TSecureRandomState {
    std::mutex Lock;
    int64_t Counter;
    std::shared_ptr<ISecureRandom> Master;
};

TSecureRandomState& State() {
    // A function-local static is initialised once even when the first calls are concurrent; the
    // state is never deleted, so it outlives the destructors of other statics.
    static TSecureRandomState* state = [] {
        auto* s = new TSecureRandomState();
        s->Counter = TTimes::NanoTime();
        // The master is built with the explicit constructor, which does no seeding; the
        // parameterless one would call State() again from inside its own initialisation.
        s->Master = std::make_shared<TSecureRandom>(std::make_shared<TCryptoApiRandomGenerator>());
        TOSRandom::Boot();
        return s;
    }();
    return *state;
}

int64_t NextCounter() {
    TSecureRandomState& state = State();
    std::lock_guard<std::mutex> guard(state.Lock);
    // The increment runs in unsigned arithmetic, so INT64_MAX wraps to INT64_MIN instead of
    // overflowing a signed value.
    state.Counter = int64_t(uint64_t(state.Counter) + 1);
    return state.Counter;
}

// Seeds a fresh digest generator from the class counter and the master.
std::shared_ptr<IRandomGenerator> SeededGenerator(std::shared_ptr<IDigest> ADigest) {
    // The master supplies as many seed bytes as the digest produces, e.g. 32 for SHA256.
    const int32_t size = ADigest->GetDigestSize();
    auto prng = std::make_shared<TDigestRandomGenerator>(std::move(ADigest));
    prng->AddSeedMaterial(NextCounter());
    prng->AddSeedMaterial(TSecureRandom::GetNextBytes(*State().Master, size));
    return prng;
}

}  // namespace

// ---- TRandom ----------------------------------------------------------------------------------

TRandom::TRandom() = default;

TRandom::TRandom(int32_t ASeed) {
    // std::abs(INT32_MIN) cannot be represented, so that seed is treated as INT32_MAX.
    const int32_t subtraction = ASeed == INT32_MIN ? INT32_MAX : std::abs(ASeed);
    int32_t mj = KMSeed - subtraction;
    FSeedArray[55] = mj;
    int32_t mk = 1;
    // 21 and 55 share no factor, so (21 * i) % 55 for i = 1 .. 54 visits each of slots 1 .. 54
    // once (i = 1 gives 21, i = 2 gives 42, i = 3 gives 8); slot 0 is never filled.
    for (int i = 1; i < 55; ++i) {
        const int ii = (21 * i) % 55;
        FSeedArray[size_t(ii)] = mk;
        mk = mj - mk;
        if (mk < 0) mk += KMBig;
        mj = FSeedArray[size_t(ii)];
    }
    // Four passes subtract from each entry the entry 31 slots on, wrapping within 1 .. 55: slot 1
    // minus slot 32, slot 25 minus slot 1, slot 30 minus slot 6.
    for (int k = 1; k < 5; ++k) {
        for (int i = 1; i < 56; ++i) {
            FSeedArray[size_t(i)] -= FSeedArray[size_t(1 + (i + 30) % 55)];
            if (FSeedArray[size_t(i)] < 0) FSeedArray[size_t(i)] += KMBig;
        }
    }
    // The two indices start 21 apart and advance together, so the first sample is slot 1 minus
    // slot 22.
    FInext = 0;
    FInextp = 21;
}

int32_t TRandom::InternalSample() {
    int32_t next = FInext + 1;
    int32_t nextp = FInextp + 1;
    // Indices run 1 .. 55 and wrap back to 1; slot 0 takes no part.
    if (next >= 56) next = 1;
    if (nextp >= 56) nextp = 1;
    int32_t value = FSeedArray[size_t(next)] - FSeedArray[size_t(nextp)];
    if (value == KMBig) --value;
    if (value < 0) value += KMBig;
    FSeedArray[size_t(next)] = value;
    FInext = next;
    FInextp = nextp;
    return value;
}

double TRandom::Sample() { return InternalSample() * (1.0 / KMBig); }

int32_t TRandom::Next() { return InternalSample(); }

int32_t TRandom::Next(int32_t AMaxValue) {
    if (AMaxValue < 0) throw EArgumentOutOfRangeTesselException(SMaxValueMustBePositive);
    return int32_t(Sample() * AMaxValue);
}

int32_t TRandom::Next(int32_t AMinValue, int32_t AMaxValue) {
    if (AMinValue > AMaxValue) {
        throw EArgumentOutOfRangeTesselException(SMinValueGreaterThanMaxValue);
    }
    // The span is formed in 64 bits: for -2^31 .. 2^31 - 1 it is 2^32 - 1, which int32 cannot
    // hold.
    const int64_t range = int64_t(AMaxValue) - AMinValue;
    return int32_t(int64_t(Sample() * double(range)) + AMinValue);
}

double TRandom::NextDouble() { return Sample(); }

void TRandom::NextBytes(TBytes& ABuf) {
    // Each byte is the low eight bits of one sample.
    for (uint8_t& b : ABuf) b = uint8_t(InternalSample() % 256);
}

// ---- TSecureRandom ----------------------------------------------------------------------------

void TSecureRandom::Boot() { State(); }

// SeededGenerator builds the class state if needed, so no separate Boot call is required first.
TSecureRandom::TSecureRandom()
    : FGenerator(SeededGenerator(TDigestUtilities::GetDigest("SHA256"))) {}

std::shared_ptr<ISecureRandom> TSecureRandom::GetInstance(const std::string& AAlgorithm,
                                                          bool AAutoSeed) {
    // Only ASCII letters are upper-cased, so the suffix matches in any case, e.g. "sha256prng"
    // selects the digest "SHA256".
    std::string upper = AAlgorithm;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    const std::string suffix = "PRNG";
    if (upper.size() < suffix.size() ||
        upper.compare(upper.size() - suffix.size(), suffix.size(), suffix) != 0) {
        throw EArgumentTesselException(TesselFormat(SUnrecognisedPrng, AAlgorithm.c_str()));
    }
    auto digest = TDigestUtilities::GetDigest(upper.substr(0, upper.size() - suffix.size()));
    // Without auto-seeding, the generator receives no seed material here; seeding is left to
    // SetSeed.
    std::shared_ptr<IRandomGenerator> prng =
        AAutoSeed ? SeededGenerator(std::move(digest))
                  : std::make_shared<TDigestRandomGenerator>(std::move(digest));
    return std::make_shared<TSecureRandom>(std::move(prng));
}

TSecureRandom::TSecureRandom(std::shared_ptr<IRandomGenerator> AGenerator)
    : FGenerator(std::move(AGenerator)) {
    if (!FGenerator) throw EArgumentNilTesselException(SElementNil);
}

TBytes TSecureRandom::GetNextBytes(ISecureRandom& AGenerator, int32_t ALength) {
    // A negative length is refused before allocating; zero gives an empty array.
    if (ALength < 0) throw EArgumentTesselException(SByteArrayTooSmall);
    TBytes result(static_cast<size_t>(ALength));
    AGenerator.NextBytes(result);
    return result;
}

void TSecureRandom::NextBytes(TBytes& ABuf) { FGenerator->NextBytes(ABuf); }

void TSecureRandom::NextBytes(TBytes& ABuf, int32_t AStart, int32_t ALength) {
    FGenerator->NextBytes(ABuf, AStart, ALength);
}

int32_t TSecureRandom::NextInt32() {
    TBytes bytes(4);
    NextBytes(bytes);
    // Big-endian: the first byte drawn becomes the top byte.
    return int32_t((uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) |
                   (uint32_t(bytes[2]) << 8) | bytes[3]);
}

int64_t TSecureRandom::NextInt64() {
    // The first draw fills the high 32 bits, the second the low 32.
    const uint64_t high = uint32_t(NextInt32());
    const uint64_t low = uint32_t(NextInt32());
    return int64_t((high << 32) | low);
}

// Clearing the sign bit gives 0 .. 2^31 - 1.
int32_t TSecureRandom::Next() { return NextInt32() & INT32_MAX; }

int32_t TSecureRandom::Next(int32_t AMaxValue) {
    if (AMaxValue < 0) throw EArgumentOutOfRangeTesselException(SCannotBeNegative);
    // 0 and 1 both allow only the result 0, so no bytes are drawn.
    if (AMaxValue < 2) return 0;
    if ((AMaxValue & (AMaxValue - 1)) == 0) {
        // For a power of two the top bits of the 31-bit draw are taken, e.g. AMaxValue 8 gives (8
        // * bits) >> 31, the top three bits.
        return int32_t((int64_t(AMaxValue) * (NextInt32() & INT32_MAX)) >> 31);
    }
    // Rejection: draws whose block of AMaxValue values would pass 2^31 - 1
    // are drawn again, so every result is equally likely.
    int32_t bits, value;
    do {
        bits = NextInt32() & INT32_MAX;
        // With AMaxValue 3, bits 2147483647 gives value 1; its block 2147483646 .. 2147483648
        // passes 2^31 - 1, so it is drawn again.
        value = bits % AMaxValue;
    } while (int64_t(bits) - value + (AMaxValue - 1) > INT32_MAX);
    return value;
}

int32_t TSecureRandom::Next(int32_t AMinValue, int32_t AMaxValue) {
    if (AMaxValue <= AMinValue) {
        if (AMaxValue == AMinValue) return AMinValue;
        throw EArgumentTesselException(SMaxValueLessThanMinValue);
    }
    // The difference is taken unsigned and is positive only when the span fits int32; min -2^31
    // and max 1 give 2^31 + 1, which wraps negative and falls to the loop below.
    const int32_t diff = int32_t(uint32_t(AMaxValue) - uint32_t(AMinValue));
    if (diff > 0) return AMinValue + Next(diff);
    // A span above 2^31 - 1 covers at least half of all int32 values, so whole 32-bit draws land
    // in range within two tries on average.
    while (true) {
        const int32_t i = NextInt32();
        if (i >= AMinValue && i < AMaxValue) return i;
    }
}

double TSecureRandom::NextDouble() {
    // The top 53 bits of an unsigned 64-bit draw, scaled by 2^-53: every value
    // lies in [0, 1), where dividing all 64 bits by 2^64 can round up to 1.0.
    return double(uint64_t(NextInt64()) >> 11) * 0x1.0p-53;
}

TBytes TSecureRandom::GenerateSeed(int32_t ALength) {
    // Seed bytes come from the process-wide master, not from this instance's generator.
    return GetNextBytes(*State().Master, ALength);
}

void TSecureRandom::SetSeed(const TBytes& ASeed) { FGenerator->AddSeedMaterial(ASeed); }
void TSecureRandom::SetSeed(int64_t ASeed) { FGenerator->AddSeedMaterial(ASeed); }
