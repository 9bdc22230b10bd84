// The secure random: the digest generator's known answers (from an independent
// model of the generator over SHA-256, tests/Crypto/models/secure_random_model.py),
// its counter and seed cycle, the integer and double draws, the OS-backed
// generator and concurrent use.

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "Crypto/Tessel/Tessel.Digest.h"
#include "Crypto/Tessel/Tessel.DigestUtilities.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.RandomGenerators.h"
#include "Crypto/Tessel/Tessel.SHA.h"
#include "Crypto/Tessel/Tessel.SecureRandom.h"
#include "support/CryptoTestHelpers.h"

namespace {

// Each call builds a fresh, unseeded SHA-256 digest generator, so two of them produce the same
// stream until one is seeded differently.
std::shared_ptr<TDigestRandomGenerator> Sha256Generator() {
    return std::make_shared<TDigestRandomGenerator>(
        std::make_shared<TDigest>(std::make_shared<TSHA2_256>()));
}

// Each call is a single NextBytes request, which matters because the digest generator advances its
// state counter once per request block.
TBytes Draw(IRandomGenerator& AGenerator, size_t ACount) {
    TBytes out(ACount);
    AGenerator.NextBytes(out);
    return out;
}

// A generator whose every byte is AValue.
class TConstantGenerator : public IRandomGenerator {
public:
    explicit TConstantGenerator(uint8_t AValue) : FValue(AValue) {}
    void AddSeedMaterial(const TBytes&) override {}
    void AddSeedMaterial(int64_t) override {}
    void NextBytes(TBytes& ABytes) override { std::fill(ABytes.begin(), ABytes.end(), FValue); }
    void NextBytes(TBytes& ABytes, int32_t AStart, int32_t ALength) override {
        // This fills exactly [AStart, AStart + ALength) and does no range check of its own.
        std::fill(ABytes.begin() + AStart, ABytes.begin() + AStart + ALength, FValue);
    }

private:
    uint8_t FValue;
};

// The provider always writes 0xAB, so tests can see exactly which positions the OS generator
// touched.
class TConstantProvider : public IRandomNumberGenerator {
public:
    void GetBytes(TBytes& AData) override { std::fill(AData.begin(), AData.end(), 0xAB); }
    void GetNonZeroBytes(TBytes& AData) override { GetBytes(AData); }
};

TEST(SecureRandom, DigestGeneratorKnownAnswers) {
    // Expected values come from an independent model of the generator over
    // Python's SHA-256; regenerate them with
    //   python3 tests/Crypto/models/secure_random_model.py
    // which prints every draw below (hex) with the counters after it.
    auto generator = Sha256Generator();
    // The long seed is added before the byte seed; the known answers depend on this order.
    generator->AddSeedMaterial(int64_t(0x0123456789ABCDEF));
    TBytes seed(32);
    for (int i = 0; i < 32; ++i) seed[size_t(i)] = uint8_t(i);
    generator->AddSeedMaterial(seed);

    EXPECT_EQ(Hex(Draw(*generator, 40)),
              "6fb5fbb4688f90ad5fed5b783306bfb248ce3063bde3c79af98928763bd8d16ea6814b235aed5fba");
    // A fresh counter is 1, and 40 bytes need two 32-byte state steps, so it becomes 3.
    EXPECT_EQ(generator->StateCounter(), 3);
    EXPECT_EQ(Hex(Draw(*generator, 0)), "");
    // Even a zero-byte request takes one state step: 3 becomes 4.
    EXPECT_EQ(generator->StateCounter(), 4);
    EXPECT_EQ(Hex(Draw(*generator, 100)),
              "cd36415447f448e27e14e8313a5f539ddfd36a557fc1b84fcaf05ce6d0ec10a021bee2e4219005a534ff"
              "f4f9a22a1826e14066f256ffaf5567e78b2620ffc1e7f8bcbf08d04a734c3bf49593edb94df8f286f7c9"
              "2a83b4f87353a561b02ea0d3f618c6bb");
    // 100 bytes need ceil(100/32) = 4 steps, so 4 becomes 8.
    EXPECT_EQ(generator->StateCounter(), 8);
    // The seed has not cycled yet, because the counter has not reached 10.
    EXPECT_EQ(generator->SeedCounter(), 1);
    // This call passes the tenth state step, which re-hashes the seed.
    EXPECT_EQ(Hex(Draw(*generator, 200)),
              "eab9925a2e0e83f2ffddb887ee9bb8a300208709b34f954e39a33fc397d9914d9a60efe502cef5a28b"
              "82c07bb6d9b57cfbcbec5c137bc907f01849c51df60778b5e0564e43a6c362ee6f7615bba21b6e0c6d"
              "2aff199585fe8923634dfbb9e36d496177b24fde4b60318168b6455d4d1c46cebb0a3089c666b2137a"
              "a2b9269ef7ed31f7a5f0e30df415081d23de04801ba16246776416de07b30b23ea21962cba23b9c6cd"
              "ee02f014153e40f67af9a641048147b181ddccf99705c4adf8e488608ac2ab4c62ccd537");
    // 200 bytes need ceil(200/32) = 7 steps, so 8 becomes 15; passing 10 re-hashes the seed, and
    // the seed counter goes from 1 to 2.
    EXPECT_EQ(generator->StateCounter(), 15);
    EXPECT_EQ(generator->SeedCounter(), 2);

    auto negative = Sha256Generator();
    negative->AddSeedMaterial(int64_t(-5));
    // A negative long seed is accepted and gives its own stream.
    EXPECT_EQ(Hex(Draw(*negative, 8)), "e4707794c776ad44");
    EXPECT_EQ(Hex(Draw(*negative, 4)), "0497c6cb");
}

TEST(SecureRandom, StateStepsPerRequest) {
    // Each pair maps a request size to its state steps: up to 32 bytes is one SHA-256 block, 33
    // bytes needs two, and 0 still takes one.
    const std::pair<size_t, int64_t> cases[] = {{0, 1}, {1, 1}, {32, 1}, {33, 2}, {64, 2}, {65, 3}};
    for (const auto& [count, steps] : cases) {
        auto generator = Sha256Generator();
        Draw(*generator, count);
        // The counter starts at 1 on a fresh generator, so the expected value is 1 plus the steps.
        EXPECT_EQ(generator->StateCounter(), 1 + steps) << count;
    }
}

TEST(SecureRandom, FirstSeedCycleAtTheNinthStep) {
    auto generator = Sha256Generator();
    // Eight empty draws move the counter from 1 to 9 with no seed cycle.
    for (int step = 1; step <= 8; ++step) Draw(*generator, 0);
    EXPECT_EQ(generator->SeedCounter(), 1);
    Draw(*generator, 0);  // the counter becomes 10
    EXPECT_EQ(generator->SeedCounter(), 2);
    // The counter goes from 11 to 19 here, so the next cycle waits for the counter to reach 20.
    for (int step = 0; step < 9; ++step) Draw(*generator, 0);
    EXPECT_EQ(generator->SeedCounter(), 2);
    Draw(*generator, 0);  // 20
    EXPECT_EQ(generator->SeedCounter(), 3);
}

TEST(SecureRandom, DigestGeneratorRangeChecks) {
    auto generator = Sha256Generator();
    TBytes buffer(5, 0xEE);
    // The range 2 to 6 runs past a 5-byte buffer, and a negative start is refused too.
    EXPECT_THROW(generator->NextBytes(buffer, 2, 4), EArgumentTesselException);
    EXPECT_THROW(generator->NextBytes(buffer, -1, 1), EArgumentTesselException);
    // Only indices 1 to 3 are written, so the bytes at 0 and 4 must keep 0xEE.
    generator->NextBytes(buffer, 1, 3);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(buffer[4], 0xEE);
}

TEST(SecureRandom, IntegerDrawsComeFromTheGeneratorBigEndian) {
    auto a = Sha256Generator();
    auto b = Sha256Generator();
    TSecureRandom random(a);
    // b repeats NextInt64's requests as two 4-byte draws, high word first, each taking its own
    // state step, and the result must equal them read big-endian.
    const int64_t value = random.NextInt64();
    const TBytes high = Draw(*b, 4), low = Draw(*b, 4);
    EXPECT_EQ(Hex(high) + Hex(low), [&] {
        char text[17];
        snprintf(text, sizeof(text), "%016llx", (unsigned long long)value);
        return std::string(text);
    }());
    // NextInt32 takes the next four bytes of the same stream, most significant first.
    const int32_t int32 = random.NextInt32();
    const TBytes next = Draw(*b, 4);
    EXPECT_EQ(uint32_t(int32), (uint32_t(next[0]) << 24) | (uint32_t(next[1]) << 16) |
                                   (uint32_t(next[2]) << 8) | next[3]);
}

TEST(SecureRandom, BoundedDraws) {
    TSecureRandom random;
    // Bounds 0 and 1 both leave 0 as the only possible result.
    EXPECT_EQ(random.Next(0), 0);
    EXPECT_EQ(random.Next(1), 0);
    EXPECT_EQ(MessageOf<EArgumentOutOfRangeTesselException>([&] { random.Next(-1); }),
              "Cannot be Negative  \"maxValue\"");
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { random.Next(5, 4); }),
              "maxValue Cannot be Less Than minValue");
    // Equal bounds return that bound instead of raising an error.
    EXPECT_EQ(random.Next(7, 7), 7);
    std::set<int32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        const int32_t v16 = random.Next(16);
        ASSERT_GE(v16, 0);
        ASSERT_LT(v16, 16);
        seen.insert(v16);
        const int32_t v1000 = random.Next(1000);
        ASSERT_GE(v1000, 0);
        ASSERT_LT(v1000, 1000);
        // 0x60000000 is not a power of two and lies above 2^30, so the bounded draw must still
        // stay in range for a large bound.
        const int32_t big = random.Next(0x60000000);
        ASSERT_GE(big, 0);
        ASSERT_LT(big, 0x60000000);
        const int32_t span = random.Next(-10, 10);
        ASSERT_GE(span, -10);
        ASSERT_LT(span, 10);
        // This span is 2^32 - 2, which does not fit in int32, and the result must still stay below
        // the upper bound.
        const int32_t wide = random.Next(INT32_MIN + 1, INT32_MAX);
        ASSERT_LT(wide, INT32_MAX);
        ASSERT_GE(random.Next(), 0);
        const double d = random.NextDouble();
        ASSERT_GE(d, 0.0);
        ASSERT_LT(d, 1.0);
    }
    // 2000 draws below 16 are expected to produce all 16 values.
    EXPECT_EQ(seen.size(), 16u);
}

TEST(SecureRandom, NextDoubleNeverReachesOne) {
    // All-ones draws: 2^64 - 1 divided by 2^64 would round to 1.0.
    TSecureRandom random(std::make_shared<TConstantGenerator>(0xFF));
    // With every byte 0xFF, the result must still stay below 1.0.
    EXPECT_LT(random.NextDouble(), 1.0);
    TSecureRandom zeros(std::make_shared<TConstantGenerator>(0x00));
    // All-zero bytes must give exactly 0.0.
    EXPECT_EQ(zeros.NextDouble(), 0.0);
}

TEST(SecureRandom, DefaultInstancesDiffer) {
    // Two default instances are expected to be seeded independently, so their outputs differ.
    TSecureRandom a, b;
    TBytes x(32), y(32);
    a.NextBytes(x);
    b.NextBytes(y);
    EXPECT_NE(x, y);
    EXPECT_EQ(a.GenerateSeed(16).size(), 16u);
    // A zero-length seed request returns an empty buffer.
    EXPECT_TRUE(a.GenerateSeed(0).empty());
    EXPECT_EQ(TSecureRandom::GetNextBytes(a, 5).size(), 5u);
}

TEST(SecureRandom, SettingTheSeedChangesTheOutput) {
    auto a = Sha256Generator();
    auto b = Sha256Generator();
    TSecureRandom ra(a), rb(b);
    // Seeding rb reaches its digest generator, so its stream departs from ra's, which is otherwise
    // identical.
    rb.SetSeed(int64_t(1));
    EXPECT_NE(ra.NextInt64(), rb.NextInt64());
    // After ra is reseeded, drawing straight from a and b shows that SetSeed changed the
    // underlying generator's state.
    ra.SetSeed(TBytes{1, 2, 3});
    EXPECT_NE(Hex(Draw(*a, 8)), Hex(Draw(*b, 8)));
}

TEST(SecureRandom, OperatingSystemGenerator) {
    TCryptoApiRandomGenerator os(std::make_shared<TConstantProvider>());
    TBytes buffer(5, 0);
    // Offset 2 plus length 4 exceeds the 5-byte buffer, and a negative offset has its own message.
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { os.NextBytes(buffer, 2, 4); }),
              "Byte Array Too Small For Requested Offset and Length");
    EXPECT_EQ(MessageOf<EArgumentTesselException>([&] { os.NextBytes(buffer, -1, 1); }),
              "Start Offset Cannot be Negative, \"Start\"");
    os.NextBytes(buffer, 1, 3);
    // Only positions 1 to 3 take the provider's 0xAB.
    EXPECT_EQ(buffer, (TBytes{0, 0xAB, 0xAB, 0xAB, 0}));
    os.NextBytes(buffer, 0, 5);
    EXPECT_EQ(buffer, TBytes(5, 0xAB));

    EXPECT_EQ(MessageOf<EArgumentTesselException>([] {
                  // The AES mode is refused by CreateRNG with this message.
                  TRandomNumberGenerator::CreateRNG(
                      TRandomNumberGenerator::TRandomNumberGeneratorMode::rngmAES);
              }),
              "Unknown Random Generation Algorithm Requested");

    TBytes nonZero(4096);
    // A buffer of 4096 bytes must come back with no zero byte at all.
    TOSRandom::GetNonZeroBytes(nonZero);
    EXPECT_EQ(std::count(nonZero.begin(), nonZero.end(), 0), 0);
    TBytes empty;
    // An empty buffer is accepted without error.
    TOSRandom::GetBytes(empty);
    TCryptoApiRandomGenerator real;
    TBytes a(32), b(32);
    real.NextBytes(a);
    real.NextBytes(b);
    EXPECT_NE(a, b);
}

TEST(SecureRandom, NonZeroBytesRedrawOnlyTheZeroBytes) {
    // Whole-buffer redraws would need about 256^n / 255^n rounds for n bytes
    // (10^7 rounds for 4096 bytes); only the zero bytes are drawn again.
    const std::vector<uint8_t> script = {0, 5, 0, 7, /* redraws: */ 0, 9, 3};
    size_t next = 0;
    std::vector<size_t> requests;
    TBytes data(4);
    TOSRandom::GetNonZeroBytes(data, [&](uint8_t* AOut, size_t ALength) {
        requests.push_back(ALength);
        for (size_t i = 0; i < ALength; ++i) AOut[i] = script[next++];
    });
    EXPECT_EQ(data, (TBytes{9, 5, 3, 7}));
    EXPECT_EQ(requests, (std::vector<size_t>{4, 1, 1, 1}));
}

TEST(SecureRandom, BaseGeneratorArguments) {
    // Two base generators with the same seed must give identical sequences.
    TRandom seeded(42), same(42);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(seeded.Next(), same.Next());
    EXPECT_EQ(MessageOf<EArgumentOutOfRangeTesselException>([&] { seeded.Next(-1); }),
              "maxValue Must be Positive");
    EXPECT_EQ(MessageOf<EArgumentOutOfRangeTesselException>([&] { seeded.Next(3, 2); }),
              "minValue Cannot be Greater Than maxValue");
    const double d = seeded.NextDouble();
    EXPECT_GE(d, 0.0);
    EXPECT_LT(d, 1.0);
}

TEST(SecureRandomConcurrency, SharedAndPrivateInstances) {
    // All eight threads draw from one shared instance, and each also draws from its own.
    auto shared = std::make_shared<TSecureRandom>();
    std::vector<std::thread> threads;
    std::vector<TBytes> results(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            TSecureRandom own;
            for (int i = 0; i < 50; ++i) {
                TBytes buffer(40);
                shared->NextBytes(buffer);
                own.NextBytes(buffer);
                // Only the last buffer is kept, and own's draw overwrites shared's, so results
                // come from the per-thread instances.
                results[size_t(t)] = buffer;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The set drops duplicates, so its size equals the thread count only if every thread's result
    // is different.
    std::set<TBytes> distinct(results.begin(), results.end());
    EXPECT_EQ(distinct.size(), results.size());
}

TEST(SecureRandom, InstancesByName) {
    // Names are matched without regard to case, and both SHA-1 and SHA-256 forms are accepted.
    for (const char* name : {"SHA256PRNG", "sha-1prng", "SHA-256PRNG"}) {
        auto random = TSecureRandom::GetInstance(name);
        TBytes a(16), b(16);
        random->NextBytes(a);
        random->NextBytes(b);
        EXPECT_NE(a, b) << name;
    }
    // Without auto-seeding two instances of one digest give the same output.
    auto x = TSecureRandom::GetInstance("SHA256PRNG", false);
    auto y = TSecureRandom::GetInstance("SHA256PRNG", false);
    EXPECT_EQ(x->NextInt64(), y->NextInt64());
    // A name without the PRNG suffix is refused as an algorithm.
    EXPECT_EQ(MessageOf<EArgumentTesselException>([] { TSecureRandom::GetInstance("SHA256"); }),
              "Unrecognised PRNG Algorithm: SHA256 \"algorithm\"");
    // The name passes the suffix check, but the digest lookup fails on the upper-cased MD7.
    EXPECT_EQ(
        MessageOf<ESecurityUtilityTesselException>([] { TSecureRandom::GetInstance("md7prng"); }),
        "Digest \"MD7\" not recognised.");
}

}  // namespace
