// The two sync threads and the node client against the stand-in node over real
// TCP, with a core double that keeps the chain files in memory.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "App/App.Logs.h"
#include "Net/Net.Client.h"
#include "Sync/SyncTestSupport.h"

using namespace synctest;

namespace {

// Nodes handed out in list order; another node is the next one in the list.
struct TNodeList {
    std::vector<std::string> Nodes;
    TNodeClient::TNodeSource Source() {
        auto nodes = Nodes;
        TNodeClient::TNodeSource s;
        s.GetNodeToConnect = [nodes] { return nodes.front(); };
        s.GetAnotherNodeToConnect = [nodes](const std::string& ACur) {
            for (size_t i = 0; i < nodes.size(); ++i) {
                if (nodes[i] == ACur) return nodes[(i + 1) % nodes.size()];
            }
            return nodes.front();
        };
        return s;
    }
};

class SyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        Core = std::make_shared<TMemoryCore>();
        Ui = std::make_shared<TRecordingUI>();
        AppCore = Core;
        UI = Ui;
        Logs = new TLogs(LogDir.Path());
        Data = DataDir.Path() + "/node";
    }
    void TearDown() override {
        Client.reset();
        delete Logs;
        Logs = nullptr;
        AppCore.reset();
        UI.reset();
    }

    // Fast timings: every constant at a twentieth of the node's value.
    static TSyncTimings Fast() {
        TSyncTimings t = TSyncTimings().Scaled(0.05);
        t.ReceivePollMs = 10;
        return t;
    }

    void StartClient(const std::vector<std::string>& ANodes, const TSyncTimings& ATimings = Fast()) {
        Client = std::make_unique<TNodeClient>(ATimings);
        Client->SetNodeSource(TNodeList{ANodes}.Source());
        Client->SetOnThreadStarted([this](const std::string& AName, const std::string& ANode) {
            std::lock_guard<std::mutex> guard(StartsLock);
            Starts.push_back(AName + "@" + ANode);
        });
        Client->Start();
    }

    std::vector<std::string> StartsSeen() {
        std::lock_guard<std::mutex> guard(StartsLock);
        return Starts;
    }

    // Every line written to one log stream so far.
    std::string LogText(const char* AFolder) {
        std::string all;
        std::error_code ec;
        for (auto& f : std::filesystem::directory_iterator(LogDir.Path() + "/logs/" + AFolder, ec)) {
            std::ifstream in(f.path());
            std::stringstream ss;
            ss << in.rdbuf();
            all += ss.str();
        }
        return all;
    }
    static size_t Occurrences(const std::string& AText, const std::string& AWhat) {
        size_t n = 0;
        for (size_t at = AText.find(AWhat); at != std::string::npos; at = AText.find(AWhat, at + 1)) ++n;
        return n;
    }

    bool WaitChain(int32_t ABlocks, int AMs = 20000) {
        return WaitUntil([&] { return Core->GetQRVChainBlocksCount() >= ABlocks; }, AMs);
    }

    TTempDir LogDir, DataDir;
    std::string Data;
    std::shared_ptr<TMemoryCore> Core;
    std::shared_ptr<TRecordingUI> Ui;
    std::unique_ptr<TNodeClient> Client;
    std::mutex StartsLock;
    std::vector<std::string> Starts;
};

std::string Local(int APort) { return "127.0.0.1:" + std::to_string(APort); }

}  // namespace

using SyncConcurrency = SyncTest;

TEST_F(SyncConcurrency, InitialDownloadFetchesSevenThousandBlocksInThreeBatches) {
    WriteChainFolder(Data, {.Accounts = 40, .Blocks = 7000});
    TStandin node(Data);
    ASSERT_TRUE(node.Running());
    StartClient({node.Address()});
    ASSERT_TRUE(WaitUntil([&] { return Ui->Done.load() == 1; }, 30000));
    EXPECT_EQ(Core->ChainBytes(), ReadWholeFile(Data + "/dbc/token.chn"));
    EXPECT_EQ(Core->AccountBytes(), ReadWholeFile(Data + "/dbc/token64.db"));
    EXPECT_EQ(Ui->TotalsSeen(), std::vector<uint64_t>{7040});
    EXPECT_EQ(Ui->Progress.load(), 4);  // one account batch, three block batches
    Client->Stop();
    std::string sync = LogText("sync");
    EXPECT_EQ(Occurrences(sync, "<DBC>[101]: Blocks to receive = 7040"), 1u);
    EXPECT_EQ(Occurrences(sync, "<DBC>[103]: Blocks received = 40"), 1u);
    EXPECT_EQ(Occurrences(sync, "<DBC>[102]: Blocks received = 3000"), 2u);
    EXPECT_EQ(Occurrences(sync, "<DBC>[102]: Blocks received = 1000"), 1u);
    std::string conn = LogText("connections");
    EXPECT_NE(conn.find("<dbc> Connected to " + node.Address()), std::string::npos);
    EXPECT_NE(conn.find("<smartc> Connected to " + node.Address()), std::string::npos);
    EXPECT_EQ(Client->Status(), TNodeClient::TServerStatus::ssStoped);
}
