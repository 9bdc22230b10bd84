// The running core's API beside many callers of a central node that takes requests and never
// answers (zorvik-central with silent connections): the routes that answer from this machine are
// answered while every one of those callers still waits.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../tools/chaingen/ChainGen.h"
#include "App/App.Core.h"
#include "App/App.Intf.h"
#include "Net/Net.Client.h"
#include "Net/Net.Data.h"
#include "Web/HttpTestClient.h"
#include "support/LoopbackPorts.h"
#include "support/QueueDispatcher.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#ifndef ZORVIK_CENTRAL
#define ZORVIK_CENTRAL ZORVIK_BINARY_DIR "/tools/central/zorvik-central"
#endif
#ifndef ZORVIK_STANDIN_NODE
#define ZORVIK_STANDIN_NODE ZORVIK_BINARY_DIR "/tools/standin/zorvik-standin"
#endif
#include "support/CentralStandin.h"

namespace {

constexpr int kBlocks = 12;
constexpr int kCallers = 200;

// The decimal text of an amount in smallest units with 8 decimals, trailing zeros dropped.
std::string CoinText(Int64 AUnits) {
    std::string text = std::to_string(AUnits / 100000000);
    std::string fraction = std::to_string(AUnits % 100000000);
    fraction.insert(0, 8 - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return fraction.empty() ? text : text + "." + fraction;
}

class ApiSilentCentral : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(ZORVIK_CENTRAL) ||
            !std::filesystem::exists(ZORVIK_STANDIN_NODE)) {
            GTEST_SKIP() << "the stand-in network (zorvik-standin, zorvik-central) is not built";
        }
        NodesManager.Clear();
        const std::string data = Dir.Path() + "/net";
        TChainGenOptions options;
        options.OutDir = data;
        options.Accounts = 4;
        options.Blocks = kBlocks;
        options.Seed = 11;
        Gen = std::make_unique<TChainGen>(options);
        Gen->WriteFiles();
        Node = std::make_unique<TControlledProcess>(std::vector<std::string>{
            ZORVIK_STANDIN_NODE, "--data", data, "--port", "0", "--control"});
        const std::string listening = Node->ReadLine();
        ASSERT_EQ(listening.rfind("listening ", 0), 0u) << listening;
        // Every connection to the central node greets and then answers nothing, however often
        // the program connects again.
        std::string silent = "silent";
        for (int i = 0; i < 50; ++i) silent += ",silent";
        Central = std::make_unique<TCentralStandin>(
            data, listening.substr(10), std::vector<std::string>{"--central-faults", silent});
        ASSERT_TRUE(Central->Running());
        Base = Dir.Path() + "/program";
        std::filesystem::create_directories(Base);
        WriteFileText(Base + "/settings.ini",
                      "[connections]\nlisten_to=127.0.0.1:" + std::to_string(Ports[0]) +
                          "\nnodes=[" + Central->Node() + "]\ncentral_node=" + Central->Central() +
                          "\n[http]\nport=" + std::to_string(Ports[1]) + "\n[sync]\ntokens=[]\n");
        Core = std::make_shared<TAppCore>(std::make_shared<TQueueDispatcher>(), Base);
        AppCore = Core;
        Core->NodeClient().SetTimings(TSyncTimings().Scaled(0.1));
        // The central node's own time limits stay as they are: its callers wait their full
        // reply time, far beyond what the answers looked for here take.
        Core->Run();
        ASSERT_TRUE(WaitUntil([&] {
            return Core->GetQRVChainBlocksCount() >= kBlocks &&
                   Core->GetDynQRVChainBlocksCount() >= Gen->Options().Accounts &&
                   Core->GetTokenICOBlocksCount() >= static_cast<Integer>(Gen->ICOs().size());
        }));
        Core->SetLoadingStatus(true);
    }
    void TearDown() override {
        Callers.clear();
        // The stop ends the requests waiting for the central node.
        if (Core) Core->Stop();
        AppCore.reset();
        Core.reset();
        Central.reset();
        Node.reset();
        NodesManager.Clear();
        CentralNodeHost = kDefaultCentralNodeHost;
        CentralNodePort = kDefaultCentralNodePort;
    }
    size_t LoggedRequests(const std::string& ARequestLine) {
        const std::string log = ReadLogStream(Base, "http");
        size_t count = 0;
        const std::string needle = "> " + ARequestLine + "\r\n";
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
            ++count;
        return count;
    }

    TTempDir Dir;
    TLoopbackPorts Ports{2};
    std::unique_ptr<TChainGen> Gen;
    std::string Base;
    std::unique_ptr<TControlledProcess> Node;
    std::unique_ptr<TCentralStandin> Central;
    std::shared_ptr<TAppCore> Core;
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
    EXPECT_EQ(balanceAnswer.Body, R"({"qrv_balance":)" + CoinText(Gen->CoinBalances()[0]) + "}");
    // Both were answered before any caller of the central node had its answer.
    EXPECT_EQ(ended, 0u);
}
