// The two sync threads and the node client against the stand-in node over real
// TCP, with a core double that keeps the chain files in memory.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <tuple>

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

    // Fast timings: every constant at a twentieth of the node's value, except the
    // receive limit, which stays long enough for a loaded sanitizer run.
    static TSyncTimings Fast() {
        TSyncTimings t = TSyncTimings().Scaled(0.05);
        t.ReceivePollMs = 10;
        t.ReceiveTimeoutMs = 3000;
        return t;
    }

    void StartClient(const std::vector<std::string>& ANodes,
                     const TSyncTimings& ATimings = Fast()) {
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
    std::string LogText(const char* AFolder) { return ReadLogStream(LogDir.Path(), AFolder); }
    struct TLogLine {
        const char* Folder;
        TLogType Type;
        std::string Text;
    };
    // Each line is in its stream at least once, as its whole message after the
    // marker of its type.
    void ExpectLogLines(const std::vector<TLogLine>& ALines) {
        for (const auto& l : ALines) {
            std::string want = std::string(LogTypeMarker(l.Type)) + l.Text;
            std::istringstream in(LogText(l.Folder));
            bool found = false;
            for (std::string line; !found && std::getline(in, line);) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                found = line.size() >= want.size() &&
                        line.compare(line.size() - want.size(), want.size(), want) == 0;
            }
            EXPECT_TRUE(found) << l.Folder << ": \"" << want << "\"";
        }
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

int32_t ServedCount(TStandin& ANode, const std::string& AWhat) {
    // "append-coin 0" answers the node's block count without adding any.
    std::string reply = ANode.Command(AWhat);
    return std::stoi(reply.substr(reply.rfind(' ') + 1));
}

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
    EXPECT_EQ(CountOf(sync, "<DBC>[101]: Blocks to receive = 7040"), 1u);
    EXPECT_EQ(CountOf(sync, "<DBC>[103]: Blocks received = 40"), 1u);
    EXPECT_EQ(CountOf(sync, "<DBC>[102]: Blocks received = 3000"), 2u);
    EXPECT_EQ(CountOf(sync, "<DBC>[102]: Blocks received = 1000"), 1u);
    ExpectLogLines({
        {"connections", TLogType::NONE, "<dbc> Connected to " + node.Address()},
        {"connections", TLogType::NONE, "<smartc> Connected to " + node.Address()},
        {"sync", TLogType::INCOM, "<DBC>[103]: Blocks received = 40"},
    });
    EXPECT_EQ(Client->Status(), TNodeClient::TServerStatus::ssStoped);
}

TEST_F(SyncConcurrency, PollingPicksUpAppendedBlocks) {
    WriteChainFolder(Data, {.Accounts = 10, .Blocks = 50});
    TStandin node(Data);
    StartClient({node.Address()});
    ASSERT_TRUE(WaitUntil([&] { return Ui->Done.load() == 1; }, 20000));
    EXPECT_EQ(ServedCount(node, "append-coin 25"), 75);
    ASSERT_TRUE(WaitChain(75));
    EXPECT_EQ(Core->ChainBytes(), ReadWholeFile(Data + "/dbc/token.chn"));
    EXPECT_EQ(Ui->Done.load(), 1);  // polling reports no download
    Client->Stop();
}

TEST_F(SyncConcurrency, TokenRoundsDownloadANewTokensChain) {
    WriteChainFolder(Data, {.Accounts = 10, .Blocks = 10, .Tokens = {{5, 30}}});
    TStandin node(Data);
    StartClient({node.Address()});
    // The registered token is followed once its registry record arrives.
    ASSERT_TRUE(WaitUntil([&] { return Core->GetTokenChainBlocksCount(2) == 30; }, 20000));
    EXPECT_EQ(Core->TokenChainBytes(2), ReadWholeFile(Data + "/smartc/2.chn"));
    EXPECT_EQ(Core->TokenAccountBytes(2), ReadWholeFile(Data + "/smartc/2.tkn"));
    // A token registered later, with 7000 blocks: fetched as 3000, 3000, 1000.
    EXPECT_EQ(node.Command("new-token 4 7000"), "ok new-token 3");
    ASSERT_TRUE(WaitUntil([&] { return Core->GetTokenChainBlocksCount(3) == 7000; }, 20000));
    EXPECT_EQ(Core->TokenChainBytes(3), ReadWholeFile(Data + "/smartc/3.chn"));
    EXPECT_EQ(Core->TokenAccountBytes(3), ReadWholeFile(Data + "/smartc/3.tkn"));
    EXPECT_EQ(Core->SmartKeyBytes(), ReadWholeFile(Data + "/smartc/smartkey.db"));
    ASSERT_TRUE(WaitUntil(
        [&] { return Core->ICOBytes() == ReadWholeFile(Data + "/dbc/icodat.db"); }, 20000));
    Client->Stop();
    std::string sync = LogText("sync");
    EXPECT_EQ(CountOf(sync, "<SmartC>[106]: Token ID = 3, Blocks received = 3000"), 2u);
    EXPECT_EQ(CountOf(sync, "<SmartC>[106]: Token ID = 3, Blocks received = 1000"), 1u);
    EXPECT_EQ(CountOf(sync, "<SmartC>[107]: Token ID = 3, Blocks received = 4"), 1u);
    EXPECT_GE(CountOf(sync, "<DBC>[105]: Blocks received = 1"), 2u);
    ExpectLogLines({
        {"sync", TLogType::INCOM, "<DBC>[105]: Blocks received = 1"},
        {"sync", TLogType::INCOM, "<SmartC>[107]: Token ID = 3, Blocks received = 4"},
        {"sync", TLogType::INCOM, "<SmartC>[106]: Token ID = 3, Blocks received = 1000"},
        {"sync", TLogType::INCOM, "<DBC>[104]: Blocks received = 1"},
    });
}

TEST_F(SyncConcurrency, FollowedTokenWithoutRegistryRecordIsSkipped) {
    WriteChainFolder(Data, {.Accounts = 10, .Blocks = 10, .Tokens = {{5, 30}}});
    TStandin node(Data);
    Core->Follow(42);  // followed in the settings, unknown to the store and the node
    StartClient({node.Address()});
    ASSERT_TRUE(WaitUntil([&] { return Core->GetTokenChainBlocksCount(2) == 30; }, 20000));
    // Two more rounds go by: the unknown token is never asked for.
    int64_t before = std::stoll(node.Command("requests").substr(9));
    ASSERT_TRUE(WaitUntil(
        [&] { return std::stoll(node.Command("requests").substr(9)) > before + 8; }, 20000));
    Client->Stop();
    EXPECT_EQ(LogText("sync").find("Token ID = 42"), std::string::npos);
}

TEST_F(SyncConcurrency, FailsOverFromARefusingNodeToALiveOne) {
    WriteChainFolder(Data, {.Accounts = 10, .Blocks = 100});
    TStandin node(Data);
    std::string refusing = Local(RefusingPort());
    StartClient({refusing, node.Address()});
    ASSERT_TRUE(WaitUntil([&] { return Ui->Done.load() == 1; }, 20000));
    EXPECT_EQ(Core->ChainBytes(), ReadWholeFile(Data + "/dbc/token.chn"));
    Client->Stop();
    ExpectLogLines({
        {"connections", TLogType::ERROR, "<dbc> Cant connect to " + refusing},
        {"connections", TLogType::ERROR, "<smartc> Cant connect to " + refusing},
    });
    auto starts = StartsSeen();
    EXPECT_NE(std::find(starts.begin(), starts.end(), "dbc@" + node.Address()), starts.end());
    EXPECT_NE(std::find(starts.begin(), starts.end(), "smartc@" + node.Address()), starts.end());
}

TEST_F(SyncConcurrency, ReconnectsAfterAStallWhilePolling) {
    WriteChainFolder(Data, {.Accounts = 10, .Blocks = 100});
    TStandin node(Data);
    StartClient({node.Address()});
    ASSERT_TRUE(WaitUntil([&] { return Ui->Done.load() == 1; }, 20000));
    EXPECT_EQ(node.Command("stall"), "ok stall");
    ASSERT_TRUE(WaitUntil(
        [&] { return LogText("connections").find("Connection restored") != std::string::npos; },
        20000));
    EXPECT_EQ(ServedCount(node, "append-coin 5"), 105);
    ASSERT_TRUE(WaitChain(105));
    Client->Stop();
    std::string conn = LogText("connections");
    EXPECT_NE(conn.find("> Reconnect..."), std::string::npos);
    EXPECT_EQ(conn.find("Cant reconnect"), std::string::npos);
    // The thread that met the stall ("dbc" or "smartc") logs both lines.
    const char* name = conn.find("<dbc> Reconnect...") != std::string::npos ? "dbc" : "smartc";
    ExpectLogLines({
        {"connections", TLogType::NONE, std::string("<") + name + "> Reconnect..."},
        {"connections", TLogType::NONE, std::string("<") + name + "> Connection restored"},
    });
    EXPECT_EQ(StartsSeen().size(), 2u);  // the same threads go on
}

TEST_F(SyncConcurrency, FailsOverAfterThreeFailedReconnects) {
    WriteChainFolder(Data, {.Accounts = 10, .Blocks = 100});
    TStandin first(Data);
    StartClient({first.Address()});
    ASSERT_TRUE(WaitUntil([&] { return Ui->Done.load() == 1; }, 20000));
    // The first node goes away for good; a second one serves the same chain.
    TTempDir otherDir;
    WriteChainFolder(otherDir.Path(), {.Accounts = 10, .Blocks = 100});
    TStandin second(otherDir.Path());
    Client->SetNodeSource(TNodeList{{first.Address(), second.Address()}}.Source());
    EXPECT_EQ(first.Command("refuse"), "ok refuse");
    ASSERT_TRUE(WaitUntil([&] { return StartsSeen().size() >= 4; }, 20000));
    EXPECT_EQ(ServedCount(second, "append-coin 7"), 107);
    ASSERT_TRUE(WaitChain(107));
    EXPECT_EQ(Core->ChainBytes(), ReadWholeFile(otherDir.Path() + "/dbc/token.chn"));
    Client->Stop();
    // Each line of the lifecycle in its stream and with its type.
    ExpectLogLines({
        {"connections", TLogType::NONE, "<dbc> Connected to " + first.Address()},
        {"connections", TLogType::NONE, "<dbc> Reconnect..."},
        {"connections", TLogType::ERROR, "<dbc> Cant reconnect"},
        {"connections", TLogType::NONE, "<dbc> Connected to " + second.Address()},
        {"connections", TLogType::ERROR, "<smartc> Cant reconnect"},
        {"sync", TLogType::OUTGO, "<DBC>[101]"},
        {"sync", TLogType::INCOM, "<DBC>[101]: Blocks to receive = 110"},
        {"sync", TLogType::INCOM, "<DBC>[102]: Blocks received = 100"},
        {"sync", TLogType::INCOM, "<DBC>[102]: Blocks received = 7"},
    });
}

TEST_F(SyncConcurrency, ATimeoutDuringTheInitialDownloadFailsOverAtOnce) {
    WriteChainFolder(Data, {.Accounts = 10, .Blocks = 7000});
    // The first node answers three requests, then falls silent.
    TStandin stalling(Data, {"--stall-after", "3"});
    TTempDir otherDir;
    WriteChainFolder(otherDir.Path(), {.Accounts = 10, .Blocks = 7000});
    TStandin live(otherDir.Path());
    TNodeList nodes{{stalling.Address(), live.Address()}};
    auto source = nodes.Source();
    // A failover after a quick drop is paced by the wait after a refused connect;
    // made a minute here, it would hold a paced failover past the wait below.
    TSyncTimings t = Fast();
    t.ConnectFailDelayMs = 60000;
    Client = std::make_unique<TNodeClient>(t);
    source.GetNodeToConnect = [&] { return stalling.Address(); };
    Client->SetNodeSource(source);
    Client->Start();
    ASSERT_TRUE(WaitUntil([&] { return Ui->Done.load() == 1; }, 20000));
    EXPECT_EQ(Core->ChainBytes(), ReadWholeFile(Data + "/dbc/token.chn"));
    Client->Stop();
    std::string conn = LogText("connections");
    EXPECT_NE(conn.find("<dbc> Cant reconnect"), std::string::npos);
    EXPECT_EQ(conn.find("<dbc> Reconnect..."), std::string::npos);
    EXPECT_NE(conn.find("<dbc> Connected to " + live.Address()), std::string::npos);
}

// At the node's real time constants: a thread waiting 3 s after a refused
// connect, or still connecting to a node that does not answer (up to 5 s),
// notices Stop at once, and no thread is started in its place.
TEST_F(SyncConcurrency, StopDuringADelayReturnsPromptlyAndStartsNoReplacement) {
    TBlackHole hole;
    ASSERT_TRUE(hole.Full());
    const struct {
        const char* Name;
        std::string Node;
        const char* LogBeforeStop;  // waited for before Stop, or empty
    } cases[] = {
        {"delay after a refused connect", Local(RefusingPort()), "Cant connect"},
        {"connect in progress", hole.Address(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        {
            std::lock_guard<std::mutex> guard(StartsLock);
            Starts.clear();
        }
        StartClient({c.Node}, TSyncTimings());
        if (c.LogBeforeStop[0] != 0) {
            std::string smartc = std::string("<smartc> ") + c.LogBeforeStop;
            std::string dbc = std::string("<dbc> ") + c.LogBeforeStop;
            ASSERT_TRUE(WaitUntil(
                [&] {
                    std::string conn = LogText("connections");
                    return conn.find(smartc) != std::string::npos &&
                           conn.find(dbc) != std::string::npos;
                },
                10000));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        auto begin = std::chrono::steady_clock::now();
        Client->Stop();
        auto took = std::chrono::steady_clock::now() - begin;
        EXPECT_LT(took, std::chrono::milliseconds(1500));
        EXPECT_EQ(StartsSeen().size(), 2u);
        EXPECT_EQ(Client->Status(), TNodeClient::TServerStatus::ssStoped);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(StartsSeen().size(), 2u);
        Client.reset();
    }
    // A connect given up for the stop is no failure of the node.
    EXPECT_EQ(CountOf(LogText("connections"), "Cant connect to " + hole.Address()), 0u);
}

TEST_F(SyncConcurrency, StopAndStartAgain) {
    WriteChainFolder(Data, {.Accounts = 10, .Blocks = 100});
    TStandin node(Data);
    StartClient({node.Address()});
    ASSERT_TRUE(WaitUntil([&] { return Ui->Done.load() == 1; }, 20000));
    Client->Stop();
    Client->Stop();  // a second Stop does nothing
    EXPECT_EQ(ServedCount(node, "append-coin 3"), 103);
    Client->Start();
    ASSERT_TRUE(WaitChain(103));
    EXPECT_EQ(Ui->TotalsSeen().size(), 2u);
    Client->Stop();
}

// Each way the stand-in can misbehave: the client goes on running, keeps its
// memory bounded by what the node really has, and stops on request.
struct TMisbehaviour {
    const char* Name;
    std::vector<std::string> Args;
    const char* LogLine;  // expected in the connections log, or empty
};

class SyncMisbehaviourConcurrency : public SyncTest,
                                    public ::testing::WithParamInterface<TMisbehaviour> {};

TEST_P(SyncMisbehaviourConcurrency, ClientKeepsRunningWithBoundedMemory) {
    const TMisbehaviour& m = GetParam();
    WriteChainFolder(Data, {.Accounts = 20, .Blocks = 4000, .Tokens = {{5, 100}}});
    TStandin node(Data, m.Args);
    ASSERT_TRUE(node.Running());
    StartClient({node.Address()});
    // Until the client has met the misbehaviour, or long enough for the initial
    // download and a few polling rounds.
    if (m.LogLine[0] != 0) {
        EXPECT_TRUE(WaitUntil(
            [&] { return LogText("connections").find(m.LogLine) != std::string::npos; }, 20000));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    size_t served = ReadWholeFile(Data + "/dbc/token.chn").size() +
                    ReadWholeFile(Data + "/dbc/token64.db").size() +
                    ReadWholeFile(Data + "/dbc/icodat.db").size() +
                    ReadWholeFile(Data + "/smartc/smartkey.db").size() +
                    ReadWholeFile(Data + "/smartc/2.chn").size() +
                    ReadWholeFile(Data + "/smartc/2.tkn").size();
    EXPECT_LE(Core->TotalBytes(), served + kSmartKeyBlockSize);
    auto begin = std::chrono::steady_clock::now();
    Client->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(
    Switches, SyncMisbehaviourConcurrency,
    ::testing::Values(
        TMisbehaviour{"StallAfter", {"--stall-after", "5"}, "Reconnect..."},
        TMisbehaviour{"CloseMidBatch", {"--close-mid-batch", "2"}, "Cant reconnect"},
        TMisbehaviour{"CountTooLarge", {"--bad-count", "2000000000"}, "outside 0..3000"},
        TMisbehaviour{"CountNegative", {"--bad-count", "-5"}, "outside 0..3000"},
        TMisbehaviour{"TotalsTooLarge", {"--inflate-totals", "100000"}, ""},
        TMisbehaviour{"NegativeTotals", {"--inflate-totals", "-100000"}, "negative totals"},
        TMisbehaviour{"DuplicateSmartID", {"--duplicate-smartid"}, "<smartc> Stopped by an error"},
        TMisbehaviour{"SlowTrickle", {"--trickle-ms", "2", "--trickle-bytes", "4096"}, ""}),
    [](const ::testing::TestParamInfo<TMisbehaviour>& AInfo) {
        return std::string(AInfo.param.Name);
    });

TEST_F(SyncConcurrency, InflatedTotalsDoNotMakeTheDownloadSpin) {
    WriteChainFolder(Data, {.Accounts = 10, .Blocks = 100});
    TStandin node(Data, {"--inflate-totals", "50"});
    StartClient({node.Address()});
    ASSERT_TRUE(WaitChain(100));
    // With the pause between attempts (150 ms here) a second holds a handful of
    // exchanges, not thousands.
    int64_t before = std::stoll(node.Command("requests").substr(9));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    int64_t after = std::stoll(node.Command("requests").substr(9));
    Client->Stop();
    EXPECT_LT(after - before, 60);
    EXPECT_EQ(Ui->Done.load(), 0);
    EXPECT_GE(CountOf(LogText("sync"), "<DBC>[101]: Blocks to receive = 210"), 2u);
    // Stopped before the download was done, the thread still says goodbye.
    EXPECT_TRUE(WaitUntil(
        [&] {
            auto dbc = ConnectionStartingWith(ParseHistory(node.Command("history")), "101");
            return !dbc.empty() && dbc.back() == "0";
        },
        5000))
        << node.Command("history");
}

// Threads that fail over as fast as they can while Stop comes at any moment:
// Stop returns with both slots empty and nothing starts afterwards.
TEST_F(SyncConcurrency, StopWhileThreadsFailOverRapidly) {
    TSyncTimings t = Fast();
    t.ConnectFailDelayMs = 1;
    std::vector<std::string> nodes = {Local(RefusingPort()), Local(RefusingPort())};
    for (int round = 0; round < 20; ++round) {
        StartClient(nodes, t);
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 7));
        Client->Stop();
        EXPECT_EQ(Client->Status(), TNodeClient::TServerStatus::ssStoped);
        size_t starts = StartsSeen().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(StartsSeen().size(), starts);
        Client.reset();
    }
    EXPECT_GT(StartsSeen().size(), 40u);  // failovers did happen
}

// A node that breaks the protocol on every connection is not reconnected to in a
// tight loop: each failover waits as after a refused connect (150 ms here).
TEST_F(SyncConcurrency, FailoversAfterProtocolErrorsArePaced) {
    WriteChainFolder(Data, {.Accounts = 10, .Blocks = 100});
    TStandin node(Data, {"--bad-count", "5000"});
    StartClient({node.Address()});
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    Client->Stop();
    size_t connects = CountOf(LogText("connections"), "<dbc> Connected to");
    EXPECT_GE(connects, 2u);
    EXPECT_LE(connects, 10u);
    EXPECT_GE(CountOf(LogText("connections"),
                      "<dbc> Protocol error: [103] record count 5000 outside 0..3000"),
              1u);
}

// Polling after an empty coin-block reply waits the long pause (150 ms here),
// not the short one (5 ms here).
TEST_F(SyncConcurrency, IdlePollingWaitsTheLongPause) {
    WriteChainFolder(Data, {.Accounts = 10, .Blocks = 100});
    TStandin node(Data);
    TSyncTimings t = Fast();
    t.PollShortMs = 5;
    t.TokenRoundMs = 1000;
    StartClient({node.Address()}, t);
    ASSERT_TRUE(WaitUntil([&] { return Ui->Done.load() == 1; }, 20000));
    int64_t before = std::stoll(node.Command("requests").substr(9));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    int64_t after = std::stoll(node.Command("requests").substr(9));
    Client->Stop();
    // About seven rounds of three requests, and a token round or two; a round
    // every 5 ms would make hundreds.
    EXPECT_GE(after - before, 6);
    EXPECT_LE(after - before, 60);
}

// The requests in order, with the local record counts as their starting points:
// "dbc" asks the totals, the accounts, then the blocks in batches, then polls
// 104, 103, 102; "smartc" asks the registry, then each followed token's accounts
// and blocks; both say goodbye when stopped.
TEST_F(SyncConcurrency, RequestsGoOutInOrderFromTheLocalCounts) {
    WriteChainFolder(Data, {.Accounts = 10, .Blocks = 7000, .Tokens = {{5, 30}}});
    TStandin node(Data);
    StartClient({node.Address()});
    const std::vector<std::string> dbcWant = {"101",      "103:0",  "102:0",   "102:3000",
                                              "102:6000", "104:0",  "103:10",  "102:7000",
                                              "104:3",    "103:10", "102:7000"};
    const std::vector<std::string> smartcWant = {"105:0", "107:2:0", "106:2:0",
                                                 "105:1", "107:2:5", "106:2:30"};
    auto enough = [&] {
        auto h = ParseHistory(node.Command("history"));
        return ConnectionStartingWith(h, "101").size() >= dbcWant.size() &&
               ConnectionStartingWith(h, "105:0").size() >= smartcWant.size();
    };
    ASSERT_TRUE(WaitUntil(enough, 20000)) << node.Command("history");
    Client->Stop();
    EXPECT_EQ(Ui->TotalsSeen(), std::vector<uint64_t>{7010});
    EXPECT_EQ(Ui->Done.load(), 1);
    const struct {
        const char* First;
        const std::vector<std::string>& Want;
    } threads[] = {{"101", dbcWant}, {"105:0", smartcWant}};
    for (const auto& t : threads) {
        SCOPED_TRACE(t.First);
        std::vector<std::string> conn;
        ASSERT_TRUE(WaitUntil(
            [&] {
                conn = ConnectionStartingWith(ParseHistory(node.Command("history")), t.First);
                return !conn.empty() && conn.back() == "0";
            },
            5000))
            << node.Command("history");
        ASSERT_GE(conn.size(), t.Want.size());
        EXPECT_EQ(std::vector<std::string>(conn.begin(), conn.begin() + t.Want.size()), t.Want);
        // Every later round (three requests) asks the same again from the same counts.
        for (size_t i = t.Want.size(); i + 1 < conn.size(); ++i) {
            EXPECT_EQ(conn[i], t.Want[t.Want.size() - 3 + (i - t.Want.size()) % 3]) << i;
        }
    }
}

TEST(SyncTimings, DefaultsAreTheNodesTimeConstants) {
    const TSyncTimings t;
    const std::pair<int, int> cases[] = {
        {t.ConnectTimeoutMs, 5000}, {t.ReceiveTimeoutMs, 10000},  {t.ReceivePollMs, 50},
        {t.DelaySliceMs, 1000},     {t.ConnectFailDelayMs, 3000}, {t.ReconnectStepMs, 1000},
        {t.PollShortMs, 100},       {t.PollLongMs, 3000},         {t.TokenRoundMs, 1500},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
    const TSyncTimings fast = t.Scaled(0.01);
    EXPECT_EQ(fast.ReceiveTimeoutMs, 100);
    EXPECT_EQ(fast.ReceivePollMs, 1);  // never below 1 ms
}
