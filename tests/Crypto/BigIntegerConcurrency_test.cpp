// Big integers shared between threads: the caches of one value (bit length,
// bit count, Montgomery factor) and the class constants are filled from
// several threads at once. Runs under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Crypto/Tessel/Tessel.BigInteger.h"

TEST(BigIntegerConcurrency, SharedValuesFillCachesOnce) {
    const std::string modulusHex =
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141";
    for (int round = 0; round < 20; ++round) {
        // Fresh records each round, so every cache starts unfilled.
        const TBigInteger modulus(modulusHex, 16);
        const TBigInteger negative = modulus.Negate();
        const TBigInteger base("123456789abcdef0123456789abcdef", 16);
        const TBigInteger expected = base.Clone().ModPow(TBigInteger("65537"), modulus.Clone());
        const TBigInteger expectedInverse = base.Clone().ModInverse(modulus.Clone());
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                if (modulus.GetBitLength() != 256 || negative.GetBitLength() != 256) ++failures;
                if (modulus.GetBitCount() != 192 || negative.GetBitCount() != 191) ++failures;
                if (!base.ModPow(TBigInteger::ValueOf(65537), modulus).Equals(expected)) {
                    ++failures;
                }
                if (!base.ModInverse(modulus).Equals(expectedInverse)) ++failures;
                if (modulus.GetHashCode() != modulus.Clone().GetHashCode()) ++failures;
                // The shared default random serves every thread's witnesses.
                if (!TBigInteger("1000003").IsProbablePrime(20)) ++failures;
                if (TBigInteger("1000036000099").IsProbablePrime(20))
                    ++failures;  // 1000003 * 1000033
                if (!TBigInteger::ValueOf(16)
                         .Add(TBigInteger::One())
                         .Equals(TBigInteger::ValueOf(17))) {
                    ++failures;
                }
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_EQ(0, failures.load()) << "round " << round;
    }
}
