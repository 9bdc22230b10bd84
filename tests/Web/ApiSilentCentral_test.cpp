// The running core's API beside many callers of a central node that takes requests and never
// answers (zorvik-central with silent connections): the routes that answer from this machine are
// answered while every one of those callers still waits.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Web/ApiOverStandins.h"
#include "Web/HttpTestClient.h"
#include "support/Wait.h"

namespace {

constexpr int kBlocks = 12;
constexpr int kCallers = 200;

class ApiSilentCentral : public TApiOverStandins {
protected:
    void SetUp() override {
        TChainGenOptions options;
        options.Accounts = 4;
        options.Blocks = kBlocks;
        options.Seed = 11;
        // Every connection to the central node greets and then answers nothing, however often
        // the program connects again.
        std::string silent = "silent";
        for (int i = 0; i < 50; ++i) silent += ",silent";
        StartProgram(options, {"--central-faults", silent}, false);
        if (IsSkipped() || HasFatalFailure()) return;
        // Its callers wait far beyond what the answers looked for here take, also on a loaded
        // machine under a sanitizer, where making the workers of 200 callers alone can take
        // longer than the program's own 15 s: nothing but the stop ends their waits.
        TCentralNodeTimings timings;
        timings.ReplyDeadlineMs = 600000;
        Core->NodeClient().SetCentralNodeTimings(timings);
        ASSERT_TRUE(WaitUntil([&] {
            return Core->GetQRVChainBlocksCount() >= kBlocks &&
                   Core->GetDynQRVChainBlocksCount() >= Gen->Options().Accounts &&
                   Core->GetTokenICOBlocksCount() >= static_cast<Integer>(Gen->ICOs().size());
        }));
        Core->SetLoadingStatus(true);
    }
    void TearDown() override {
        Callers.clear();
        StopProgram();
    }
    size_t LoggedRequests(const std::string& ARequestLine) {
        const std::string log = ReadLogStream(Base, "http");
        size_t count = 0;
        const std::string needle = "> " + ARequestLine + "\r\n";
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
            ++count;
        return count;
    }

    std::vector<std::unique_ptr<THttpTestClient>> Callers;
};

}  // namespace

TEST_F(ApiSilentCentral, LocalRoutesAnswerWhileTwoHundredCallersWaitForIt) {
    for (int i = 0; i < kCallers; ++i) {
        Callers.push_back(std::make_unique<THttpTestClient>(Ports[1]));
        ASSERT_TRUE(Callers.back()->Send("GET /blockscount HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    }
    // Every caller's request has reached its handler, and the central node has been asked.
    EXPECT_TRUE(WaitUntil([&] { return LoggedRequests("GET /blockscount HTTP/1.1") == kCallers; }))
        << LoggedRequests("GET /blockscount HTTP/1.1") << " of " << kCallers << " taken";
    EXPECT_TRUE(WaitUntil([&] {
        for (const std::string& line : Central->Requests())
            if (line.rfind("GetBlockCount", 0) == 0) return true;
        return false;
    }));

    THttpTestClient version(Ports[1]);
    const THttpResult versionAnswer = version.Get("/version");
    THttpTestClient balance(Ports[1]);
    const THttpResult balanceAnswer =
        balance.Get("/coins/balances?qrv_address=" + Gen->CoinAddress(0));
    size_t ended = 0;
    for (auto& caller : Callers)
        if (caller->WaitReadable(0)) ++ended;

    EXPECT_EQ(versionAnswer.Body, R"({"version":"v1.0.0"})");
    EXPECT_EQ(balanceAnswer.Body, R"({"qrv_balance":)" + DecimalText(Gen->CoinBalances()[0], 8) + "}");
    // Both were answered before any caller of the central node had its answer.
    EXPECT_EQ(ended, 0u);
}
