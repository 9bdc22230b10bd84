// Several threads multiplying the same points at once: the first uses race
// to build the tables of the shared points (comb, wNAF, endomorphism image,
// validity), and every result must still be right. Run under ThreadSanitizer
// with the other *Concurrency suites.

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "ECTestSupport.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 12;

struct TJob {
    TBigInteger A, B;
    std::string CombG, GlvP, Sum, PlainP;
};

TEST(ECConcurrency, ThreadsShareGeneratorAndPointsWhileTheirTablesAreBuilt) {
    const IECCurve& curve = Secp256k1()->Curve();
    // Fresh point objects: no thread finds their tables made beforehand.
    IECPoint g = curve->DecodePoint(Secp256k1()->G()->GetEncoded(false));
    uint64_t state = 4242;
    TBytes pEncoded = TSecpOracle::MulG(RandomScalar(state));
    IECPoint p = curve->DecodePoint(pEncoded);
    IECCurve plainCurve = std::make_shared<TSecP256K1Curve>();
    IECPoint plainP = plainCurve->DecodePoint(pEncoded);

    std::vector<std::vector<TJob>> jobs(kThreads);
    for (auto& list : jobs) {
        for (int i = 0; i < kRounds; ++i) {
            TJob job;
            job.A = RandomScalar(state);
            job.B = RandomScalar(state);
            job.CombG = Hex(TSecpOracle::MulG(job.A));
            job.GlvP = Hex(TSecpOracle::Mul(pEncoded, job.B));
            job.Sum =
                Hex(TSecpOracle::Sum(TSecpOracle::MulG(job.A), TSecpOracle::Mul(pEncoded, job.B)));
            job.PlainP = Hex(TSecpOracle::Mul(pEncoded, job.A));
            list.push_back(job);
        }
    }

    std::vector<std::vector<std::string>> got(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            TFixedPointCombMultiplier comb;
            start.arrive_and_wait();
            for (const TJob& job : jobs[size_t(t)]) {
                got[size_t(t)].push_back(Hex(comb.Multiply(g, job.A)->GetEncoded(false)));
                got[size_t(t)].push_back(Hex(p->Multiply(job.B)->GetEncoded(false)));
                got[size_t(t)].push_back(
                    Hex(TECAlgorithms::SumOfTwoMultiplies(g, job.A, p, job.B)->GetEncoded(false)));
                got[size_t(t)].push_back(Hex(plainP->Multiply(job.A)->GetEncoded(false)));
                got[size_t(t)].push_back(p->IsValid() ? "valid" : "invalid");
            }
        });
    }
    for (auto& thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(got[size_t(t)].size(), size_t(kRounds) * 5);
        for (int i = 0; i < kRounds; ++i) {
            const TJob& job = jobs[size_t(t)][size_t(i)];
            EXPECT_EQ(got[size_t(t)][size_t(i) * 5], job.CombG);
            EXPECT_EQ(got[size_t(t)][size_t(i) * 5 + 1], job.GlvP);
            EXPECT_EQ(got[size_t(t)][size_t(i) * 5 + 2], job.Sum);
            EXPECT_EQ(got[size_t(t)][size_t(i) * 5 + 3], job.PlainP);
            EXPECT_EQ(got[size_t(t)][size_t(i) * 5 + 4], "valid");
        }
    }
    // One comb table for the shared generator object, whoever built it.
    EXPECT_NE(curve->GetPreCompInfo(g, "bc_fixed_point"), nullptr);
}

TEST(ECConcurrency, FirstRequestsOfANamedCurveShareOneObject) {
    // The registry and the holder are built once whichever thread asks first.
    std::vector<IX9ECParameters> seen(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            seen[size_t(t)] = TCustomNamedCurves::GetByName(t % 2 ? "secp256k1" : "SECP256K1");
        });
    }
    for (auto& thread : threads) thread.join();
    for (const IX9ECParameters& params : seen) EXPECT_EQ(params, seen[0]);
    EXPECT_NE(seen[0], nullptr);
}

}  // namespace
