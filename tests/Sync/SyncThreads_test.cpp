// The two sync threads and the node client against the stand-in node over real
// TCP, with a core double that keeps the chain files in memory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <tuple>

#include "App/App.Logs.h"
#include "Net/Net.Client.h"
#include "Sync/SyncTestSupport.h"
#include "support/LogLines.h"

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
        s.Nodes = [nodes] { return nodes; };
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
            StartTimes.push_back(std::chrono::steady_clock::now());
        });
        Client->Start();
    }

    // A case of a table starts afresh: its own log folder (ALogs, kept until the
    // case ends), core and record of started threads.
    void NewCase(const TTempDir& ALogs,
                 std::shared_ptr<TMemoryCore> ACore = std::make_shared<TMemoryCore>()) {
        Client.reset();
        delete Logs;
        Logs = new TLogs(ALogs.Path());
        Core = std::move(ACore);
        AppCore = Core;
        std::lock_guard<std::mutex> guard(StartsLock);
        Starts.clear();
        StartTimes.clear();
    }

    std::vector<std::string> StartsSeen() {
        std::lock_guard<std::mutex> guard(StartsLock);
        return Starts;
    }
    // How many threads named AName ("dbc", "smartc") were started so far.
    size_t StartsOf(const std::string& AName) {
        size_t n = 0;
        for (const auto& s : StartsSeen()) n += s.rfind(AName + "@", 0) == 0 ? 1 : 0;
        return n;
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
    std::vector<std::chrono::steady_clock::time_point> StartTimes;
};

// Counts the events ACount reports while at least AEvents more happen, and
// checks that they came no faster than one per AGapMs: a correct client makes at
// most (elapsed / AGapMs) + 1 of them in any window, however loaded the machine
// (load only slows it down). The window is measured around the two readings, so
// it is never shorter than the time the counted events took.
void ExpectPacedEvents(const std::function<int64_t()>& ACount, int64_t AEvents, int AGapMs,
                       int64_t AExtra = 0) {
    auto begin = std::chrono::steady_clock::now();
    int64_t before = ACount();
    int64_t after = before;
    ASSERT_TRUE(WaitUntil(
        [&] {
            after = ACount();
            return after >= before + AEvents;
        },
        30000));
    after = ACount();
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - begin)
                       .count();
    EXPECT_LE(after - before, elapsed / AGapMs + 1 + AExtra)
        << (after - before) << " events in " << elapsed << " ms";
}

// The records the "received" lines of ALog that begin with APrefix count, summed.
int64_t ReceivedIn(const std::string& ALog, const std::string& APrefix) {
    int64_t sum = 0;
    std::istringstream in(ALog);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(APrefix);
        if (at != std::string::npos) sum += std::stoll(line.substr(at + APrefix.size()));
    }
    return sum;
}

int64_t RequestsServed(TStandin& ANode) { return std::stoll(ANode.Command("requests").substr(9)); }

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
    ASSERT_TRUE(WaitUntil([&] { return Ui->Count("ShowDownloadingDone") == 1; }, 30000));
    EXPECT_EQ(Core->ChainBytes(), ReadFileBytes(Data + "/dbc/token.chn"));
    EXPECT_EQ(Core->AccountBytes(), ReadFileBytes(Data + "/dbc/token64.db"));
    EXPECT_EQ(Ui->Totals(), std::vector<uint64_t>{7040});
    EXPECT_EQ(Ui->Count("ShowDownloadProgress"), 4u);  // one account batch, three block batches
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
    ASSERT_TRUE(WaitUntil([&] { return Ui->Count("ShowDownloadingDone") == 1; }, 20000));
    EXPECT_EQ(ServedCount(node, "append-coin 25"), 75);
    ASSERT_TRUE(WaitChain(75));
    EXPECT_EQ(Core->ChainBytes(), ReadFileBytes(Data + "/dbc/token.chn"));
    EXPECT_EQ(Ui->Count("ShowDownloadingDone"), 1u);  // polling reports no download
    Client->Stop();
}

TEST_F(SyncConcurrency, TokenRoundsDownloadANewTokensChain) {
    WriteChainFolder(Data, {.Accounts = 10, .Blocks = 10, .Tokens = {{5, 30}}});
    TStandin node(Data);
    StartClient({node.Address()});
    // The registered token is followed once its registry record arrives.
    ASSERT_TRUE(WaitUntil([&] { return Core->GetTokenChainBlocksCount(2) == 30; }, 20000));
    EXPECT_EQ(Core->TokenChainBytes(2), ReadFileBytes(Data + "/smartc/2.chn"));
    EXPECT_EQ(Core->TokenAccountBytes(2), ReadFileBytes(Data + "/smartc/2.tkn"));
    // A token registered later, with 7000 blocks: fetched as 3000, 3000, 1000.
    EXPECT_EQ(node.Command("new-token 4 7000"), "ok new-token 3");
    ASSERT_TRUE(WaitUntil([&] { return Core->GetTokenChainBlocksCount(3) == 7000; }, 20000));
    EXPECT_EQ(Core->TokenChainBytes(3), ReadFileBytes(Data + "/smartc/3.chn"));
    EXPECT_EQ(Core->TokenAccountBytes(3), ReadFileBytes(Data + "/smartc/3.tkn"));
    EXPECT_EQ(Core->SmartKeyBytes(), ReadFileBytes(Data + "/smartc/smartkey.db"));
    ASSERT_TRUE(WaitUntil(
        [&] { return Core->ICOBytes() == ReadFileBytes(Data + "/dbc/icodat.db"); }, 20000));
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
    });
    // The registrations (the two leading ones and the two tokens') come in one reply or two, as
    // the coin thread's first round falls before or after the new token.
    EXPECT_EQ(ReceivedIn(sync, "<DBC>[104]: Blocks received = "), 4) << sync;
}

TEST_F(SyncConcurrency, FollowedTokenWithoutRegistryRecordIsSkipped) {
    WriteChainFolder(Data, {.Accounts = 10, .Blocks = 10, .Tokens = {{5, 30}}});
    TStandin node(Data);
    Core->Follow(42);  // followed in the settings, unknown to the store and the node
    StartClient({node.Address()});
    ASSERT_TRUE(WaitUntil([&] { return Core->GetTokenChainBlocksCount(2) == 30; }, 20000));
    // Two more rounds go by: the unknown token is never asked for.
    int64_t before = RequestsServed(node);
    ASSERT_TRUE(WaitUntil([&] { return RequestsServed(node) > before + 8; }, 20000));
    Client->Stop();
    EXPECT_EQ(LogText("sync").find("Token ID = 42"), std::string::npos);
}

TEST_F(SyncConcurrency, FailsOverFromARefusingNodeToALiveOne) {
    WriteChainFolder(Data, {.Accounts = 10, .Blocks = 100});
    TStandin node(Data);
    TLoopbackPorts closed;  // held, nobody listens: connections are refused
    std::string refusing = closed.Address();
    StartClient({refusing, node.Address()});
    ASSERT_TRUE(WaitUntil([&] { return Ui->Count("ShowDownloadingDone") == 1; }, 20000));
    EXPECT_EQ(Core->ChainBytes(), ReadFileBytes(Data + "/dbc/token.chn"));
    // The token thread fails over on its own clock: the download may end before it has.
    auto startedOnTheLiveNode = [&](const std::string& AThread) {
        const auto starts = StartsSeen();
        return std::find(starts.begin(), starts.end(), AThread + "@" + node.Address()) !=
               starts.end();
    };
    EXPECT_TRUE(startedOnTheLiveNode("dbc"));
    EXPECT_TRUE(WaitUntil([&] { return startedOnTheLiveNode("smartc"); }, 20000));
    Client->Stop();
    ExpectLogLines({
        {"connections", TLogType::ERROR, "<dbc> Cant connect to " + refusing},
        {"connections", TLogType::ERROR, "<smartc> Cant connect to " + refusing},
    });
}

TEST_F(SyncConcurrency, ReconnectsAfterAStallWhilePolling) {
    WriteChainFolder(Data, {.Accounts = 10, .Blocks = 100});
    TStandin node(Data);
    StartClient({node.Address()});
    ASSERT_TRUE(WaitUntil([&] { return Ui->Count("ShowDownloadingDone") == 1; }, 20000));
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
    ASSERT_TRUE(WaitUntil([&] { return Ui->Count("ShowDownloadingDone") == 1; }, 20000));
    // The first node goes away for good; a second one serves the same chain.
    TTempDir otherDir;
    WriteChainFolder(otherDir.Path(), {.Accounts = 10, .Blocks = 100});
    TStandin second(otherDir.Path());
    Client->SetNodeSource(TNodeList{{first.Address(), second.Address()}}.Source());
    EXPECT_EQ(first.Command("refuse"), "ok refuse");
    ASSERT_TRUE(WaitUntil([&] { return StartsSeen().size() >= 4; }, 20000));
    EXPECT_EQ(ServedCount(second, "append-coin 7"), 107);
    ASSERT_TRUE(WaitChain(107));
    EXPECT_EQ(Core->ChainBytes(), ReadFileBytes(otherDir.Path() + "/dbc/token.chn"));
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

// A node that answers one command on each connection once polling has begun: the
// thread polling it ("dbc" or "smartc") reconnects, each round falls short again, and
// after three reconnects without a whole round it moves to the sound node, whose newer
// records then arrive. The other thread stays on the sound node throughout.
TEST_F(SyncConcurrency, ANodeThatAnswersOneCommandPerConnectionIsLeftWhilePolling) {
    const struct {
        const char* Thread;
        // Requests the node answers in full first: the download and one round of "dbc"
        // (101, 103:0, 102:0, 104:0, 103:10, 102:100) and the other thread's first look at the
        // pool (105:0, from "smartc" with no token yet); one round of "smartc" (105:0, 107:2:0,
        // 106:2:0) and the totals "dbc" asks first (101).
        const char* AnsweredInFull;
        const char* Grow;  // makes the sound node's files newer than the bad node's
        // Files the thread fills, and the local copy of each (the account files are left
        // out: the memory core does not move their latest blocks on as the store does).
        std::vector<std::pair<const char*, std::function<TBytes()>>> Files;
    } cases[] = {
        {"dbc",
         "7",
         "append-coin 5",
         {{"/dbc/token.chn", [&] { return Core->ChainBytes(); }},
          {"/dbc/icodat.db", [&] { return Core->ICOBytes(); }}}},
        {"smartc",
         "4",
         "append-token 2 4",
         {{"/smartc/smartkey.db", [&] { return Core->SmartKeyBytes(); }},
          {"/smartc/2.chn", [&] { return Core->TokenChainBytes(2); }}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Thread);
        TTempDir logs, badDir, soundDir;
        NewCase(logs);
        const TChainSpec spec{.Accounts = 10, .Blocks = 100, .Tokens = {{5, 30}}};
        WriteChainFolder(badDir.Path(), spec);
        WriteChainFolder(soundDir.Path(), spec);
        TStandin bad(badDir.Path(), {"--one-reply-per-connection-after", c.AnsweredInFull});
        TStandin sound(soundDir.Path());
        ASSERT_TRUE(bad.Running() && sound.Running());
        // The thread of the case starts on the bad node, the other one on the sound node.
        const bool dbcOnBad = std::string(c.Thread) == "dbc";
        auto calls = std::make_shared<std::atomic<int>>(0);
        TNodeClient::TNodeSource source;
        source.GetNodeToConnect = [&, calls, dbcOnBad] {
            const bool first = calls->fetch_add(1) == 0;  // "dbc" is started first
            return first == dbcOnBad ? bad.Address() : sound.Address();
        };
        source.GetAnotherNodeToConnect = [&](const std::string& ACur) {
            return ACur == bad.Address() ? sound.Address() : bad.Address();
        };
        source.Nodes = [&] { return std::vector<std::string>{bad.Address(), sound.Address()}; };
        // The pool is looked at when the threads start, not again while they poll: the sound
        // node's growth below is not seen that way, so the thread must find it by leaving.
        TSyncTimings t = Fast();
        t.PoolProbeMs = 600000;
        Client = std::make_unique<TNodeClient>(t);
        Client->SetNodeSource(source);
        Client->Start();
        // The sound node grows once the thread polls the bad node.
        ASSERT_TRUE(
            WaitUntil([&] { return RequestsServed(bad) >= std::stoll(c.AnsweredInFull); }, 20000));
        EXPECT_NE(sound.Command(c.Grow), "");
        auto same = [&] {
            for (const auto& [file, local] : c.Files) {
                if (local() != ReadFileBytes(soundDir.Path() + file)) return false;
            }
            return true;
        };
        EXPECT_TRUE(WaitUntil(same, 60000)) << ReadLogStream(logs.Path(), "connections");
        Client->Stop();
        const std::string conn = ReadLogStream(logs.Path(), "connections");
        const std::string name = std::string("<") + c.Thread + "> ";
        EXPECT_NE(conn.find(name + "Moving from " + bad.Address() + " to " + sound.Address() +
                            ": no whole round answered in 3 reconnects"),
                  std::string::npos)
            << conn;
        // The node did answer on each new connection: the reconnects were restored.
        EXPECT_TRUE(WaitUntil([&] {
            return CountLogged(ReadLogStream(logs.Path(), "connections"), name + "Reconnect...") >=
                   3;
        })) << conn;
        EXPECT_GE(CountOf(conn, name + "Connection restored"), 3u) << conn;
        Client.reset();
    }
}

// A node that serves nothing, met once every coin block is here: its totals are reached at
// once, so the coin files cannot tell; the registrations it never serves (every node has the two
// leading ones), which the download takes too, make it be left after three replies, for the sound
// node.
TEST_F(SyncConcurrency, ANodeThatServesNothingIsLeftOnceTheBlocksAreAllHere) {
    TTempDir nothingDir, soundDir;
    const TChainSpec spec{.Accounts = 10, .Blocks = 100, .Tokens = {{5, 30}}};
    WriteChainFolder(nothingDir.Path(), spec);
    WriteChainFolder(soundDir.Path(), spec);
    TStandin nothing(nothingDir.Path(), {"--serve-nothing"});
    TStandin sound(soundDir.Path());
    ASSERT_TRUE(nothing.Running() && sound.Running());
    Core->SetDynQRVChainBlocks(0, ReadFileBytes(soundDir.Path() + "/dbc/token64.db"));
    Core->SetQRVChainBlocks(0, ReadFileBytes(soundDir.Path() + "/dbc/token.chn"));
    auto calls = std::make_shared<std::atomic<int>>(0);
    TNodeClient::TNodeSource source;
    source.GetNodeToConnect = [&, calls] {  // "dbc" is started first
        return calls->fetch_add(1) == 0 ? nothing.Address() : sound.Address();
    };
    source.GetAnotherNodeToConnect = [&](const std::string& ACur) {
        return ACur == nothing.Address() ? sound.Address() : nothing.Address();
    };
    source.Nodes = [&] { return std::vector<std::string>{nothing.Address(), sound.Address()}; };
    Client = std::make_unique<TNodeClient>(Fast());
    Client->SetNodeSource(source);
    Client->Start();
    EXPECT_TRUE(WaitUntil(
        [&] { return Core->ICOBytes() == ReadFileBytes(soundDir.Path() + "/dbc/icodat.db"); },
        20000))
        << LogText("connections");
    Client->Stop();
    EXPECT_TRUE(HasLogLine(LogText("connections"), TLogType::NONE,
                           "<dbc> Moving from " + nothing.Address() + " to " + sound.Address() +
                               ": no registrations in 3 replies although every node has the two "
                               "leading ones"))
        << LogText("connections");
    EXPECT_EQ(Core->ChainBytes(), ReadFileBytes(soundDir.Path() + "/dbc/token.chn"));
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
    ASSERT_TRUE(WaitUntil([&] { return Ui->Count("ShowDownloadingDone") == 1; }, 20000));
    EXPECT_EQ(Core->ChainBytes(), ReadFileBytes(Data + "/dbc/token.chn"));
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
    TLoopbackPorts closed;  // held, nobody listens: connections are refused
    const struct {
        const char* Name;
        std::string Node;
        const char* LogBeforeStop;  // waited for before Stop, or empty
    } cases[] = {
        {"delay after a refused connect", closed.Address(), "Cant connect"},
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
            // Both threads' connection requests are out and unanswered.
            ASSERT_TRUE(WaitUntil([&] { return ConnectsInProgressTo(hole.Port()) >= 2; }, 10000));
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
    ASSERT_TRUE(WaitUntil([&] { return Ui->Count("ShowDownloadingDone") == 1; }, 20000));
    Client->Stop();
    Client->Stop();  // a second Stop does nothing
    EXPECT_EQ(ServedCount(node, "append-coin 3"), 103);
    Client->Start();
    ASSERT_TRUE(WaitChain(103));
    EXPECT_EQ(Ui->Totals().size(), 2u);
    Client->Stop();
}

// Each way the stand-in can misbehave: the client meets it (its log line), goes
// on to fetch whatever good data the node still serves, keeps its memory bounded
// by what the node really has, and stops on request.
enum TNodeFiles : unsigned {
    nfNone = 0,
    nfCoin = 1,           // dbc/token.chn, dbc/token64.db
    nfRegistrations = 2,  // dbc/icodat.db (asked once the initial download is done)
    nfRegistry = 4,       // smartc/smartkey.db
    nfTokenChains = 8,    // smartc/2.chn, smartc/2.tkn
    nfAll = 15,
};

struct TMisbehaviour {
    const char* Name;
    std::vector<std::string> Args;
    // Any of these in the connections log shows the client met it (whichever
    // thread met it first); empty: no line.
    std::vector<std::string> LogLines;
    unsigned Complete;  // the files (TNodeFiles) that must end as the node's
};

class SyncMisbehaviourConcurrency : public SyncTest,
                                    public ::testing::WithParamInterface<TMisbehaviour> {};

TEST_P(SyncMisbehaviourConcurrency, ClientKeepsRunningWithBoundedMemory) {
    const TMisbehaviour& m = GetParam();
    WriteChainFolder(Data, {.Accounts = 20, .Blocks = 4000, .Tokens = {{5, 100}}});
    TStandin node(Data, m.Args);
    ASSERT_TRUE(node.Running());
    StartClient({node.Address()});
    const struct {
        TNodeFiles Group;
        const char* File;
        std::function<TBytes()> Local;
    } files[] = {
        {nfCoin, "/dbc/token.chn", [&] { return Core->ChainBytes(); }},
        {nfCoin, "/dbc/token64.db", [&] { return Core->AccountBytes(); }},
        {nfRegistrations, "/dbc/icodat.db", [&] { return Core->ICOBytes(); }},
        {nfRegistry, "/smartc/smartkey.db", [&] { return Core->SmartKeyBytes(); }},
        {nfTokenChains, "/smartc/2.chn", [&] { return Core->TokenChainBytes(2); }},
        {nfTokenChains, "/smartc/2.tkn", [&] { return Core->TokenAccountBytes(2); }},
    };
    auto complete = [&] {
        for (const auto& f : files) {
            if ((m.Complete & f.Group) != 0 && f.Local() != ReadFileBytes(Data + f.File)) {
                return false;
            }
        }
        return true;
    };
    if (!m.LogLines.empty()) {
        EXPECT_TRUE(WaitUntil(
            [&] {
                std::string conn = LogText("connections");
                for (const auto& line : m.LogLines) {
                    if (conn.find(line) != std::string::npos) return true;
                }
                return false;
            },
            20000))
            << LogText("connections");
    }
    EXPECT_TRUE(WaitUntil(complete, 20000)) << LogText("connections");
    size_t served = 0;
    for (const auto& f : files) served += ReadFileBytes(Data + f.File).size();
    EXPECT_LE(Core->TotalBytes(), served + kSmartKeyBlockSize);
    auto begin = std::chrono::steady_clock::now();
    Client->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(
    Switches, SyncMisbehaviourConcurrency,
    ::testing::Values(
        TMisbehaviour{
            "StallAfter", {"--stall-after", "5"}, {"Reconnect...", "Cant reconnect"}, nfNone},
        TMisbehaviour{
            "CloseMidBatch", {"--close-mid-batch", "2"}, {"Cant reconnect", "Reconnect..."}, nfAll},
        TMisbehaviour{"CountTooLarge", {"--bad-count", "2000000000"}, {"outside 0..3000"}, nfNone},
        TMisbehaviour{"CountNegative", {"--bad-count", "-5"}, {"outside 0..3000"}, nfNone},
        // The node serves less than it announces: everything it has arrives but
        // the registrations, which are asked for once the download is done.
        TMisbehaviour{"TotalsTooLarge",
                      {"--inflate-totals", "100000"},
                      {},
                      nfCoin | nfRegistry | nfTokenChains},
        TMisbehaviour{"NegativeTotals",
                      {"--inflate-totals", "-100000"},
                      {"negative totals"},
                      nfRegistry | nfTokenChains},
        // The store double refuses the second record of the token: the thread is
        // started again and fetches the token's chain; the registry keeps both.
        TMisbehaviour{"DuplicateSmartID",
                      {"--duplicate-smartid"},
                      {"<smartc> The chain store refused the records of command 105 from 0: token "
                       "ID registered twice"},
                      nfCoin | nfRegistrations | nfTokenChains},
        TMisbehaviour{"SlowTrickle", {"--trickle-ms", "2", "--trickle-bytes", "4096"}, {}, nfAll}),
    [](const ::testing::TestParamInfo<TMisbehaviour>& AInfo) {
        return std::string(AInfo.param.Name);
    });

TEST_F(SyncConcurrency, InflatedTotalsDoNotMakeTheDownloadSpin) {
    WriteChainFolder(Data, {.Accounts = 10, .Blocks = 100});
    TStandin node(Data, {"--inflate-totals", "50"});
    StartClient({node.Address()});
    ASSERT_TRUE(WaitChain(100));
    // The totals are asked again after each pause (150 ms here), not in a spin, and the node
    // is left once it brings nothing new; alone in the pool, it is reached again, each time
    // after a pause at least.
    ExpectPacedEvents(
        [&] { return static_cast<int64_t>(CountOf(LogText("connections"), "<dbc> Connected to")); },
        3, TSyncTimings().Scaled(0.05).PollLongMs);
    Client->Stop();
    EXPECT_GE(CountOf(LogText("sync"), "<DBC>[101]: Blocks to receive = 210"), 2u);
    EXPECT_EQ(Core->ChainBytes(), ReadFileBytes(Data + "/dbc/token.chn"));
}

// A node whose chain grows (new blocks every 50 ms) while its accounts and blocks stay short of
// what it announces: the new blocks do not keep it, the replies short of its totals make it be
// left, and the download counts as done (it is the only node).
TEST_F(SyncConcurrency, NewBlocksDoNotKeepANodeWhoseAccountsNeverCome) {
    WriteChainFolder(Data, {.Accounts = 10, .Blocks = 100});
    TStandin node(Data, {"--inflate-totals", "5", "--grow-ms", "50"});
    StartClient({node.Address()});
    const std::string left = "<dbc> " + node.Address() + ": too few records in 3 replies";
    EXPECT_TRUE(
        WaitUntil([&] { return LogText("connections").find(left) != std::string::npos; }, 20000))
        << LogText("connections");
    EXPECT_TRUE(WaitUntil([&] { return Ui->Count("ShowDownloadingDone") >= 1; }, 20000));
    Client->Stop();
    EXPECT_GE(Core->GetQRVChainBlocksCount(), 100);
}

TEST_F(SyncConcurrency, StoppedBeforeTheDownloadWasDoneTheThreadStillSaysGoodbye) {
    WriteChainFolder(Data, {.Accounts = 10, .Blocks = 100});
    TStandin node(Data, {"--inflate-totals", "50"});
    // A pause of a minute after the node fell short: Stop comes during it.
    TSyncTimings t = Fast();
    t.PollLongMs = 60000;
    StartClient({node.Address()}, t);
    auto dbc = [&] { return ConnectionStartingWith(ParseHistory(node.Command("history")), "101"); };
    ASSERT_TRUE(WaitUntil(
        [&] {
            auto requests = dbc();
            return std::find(requests.begin(), requests.end(), "102:100") != requests.end();
        },
        20000))
        << node.Command("history");
    Client->Stop();
    EXPECT_EQ(Ui->Count("ShowDownloadingDone"), 0u);
    EXPECT_TRUE(WaitUntil(
        [&] {
            auto requests = dbc();
            return !requests.empty() && requests.back() == "0";
        },
        5000))
        << node.Command("history");
}

// Threads that fail over as fast as they can while Stop comes at any moment:
// Stop returns with both slots empty and nothing starts afterwards.
TEST_F(SyncConcurrency, StopWhileThreadsFailOverRapidly) {
    TSyncTimings t = Fast();
    t.ConnectFailDelayMs = 1;
    TLoopbackPorts closed(2);  // held, nobody listens: connections are refused
    std::vector<std::string> nodes = {closed.Address(0), closed.Address(1)};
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
    ExpectPacedEvents(
        [&] { return static_cast<int64_t>(CountOf(LogText("connections"), "<dbc> Connected to")); },
        3, Fast().ConnectFailDelayMs);
    Client->Stop();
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
    ASSERT_TRUE(WaitUntil([&] { return Ui->Count("ShowDownloadingDone") == 1; }, 20000));
    // Rounds of three requests, one per long pause; the token rounds (one request
    // each, no token followed) come far less often and are allowed for apart.
    ExpectPacedEvents([&] { return RequestsServed(node) / 3; }, 4, t.PollLongMs, 2);
    Client->Stop();
}

// The requests in order, with the local record counts as their starting points:
// "dbc" asks the totals, the accounts, then the blocks in batches, then polls
// 104, 103, 102; "smartc" asks the registry, then each followed token's accounts
// and blocks; both say goodbye when stopped.
TEST_F(SyncConcurrency, RequestsGoOutInOrderFromTheLocalCounts) {
    WriteChainFolder(Data, {.Accounts = 10, .Blocks = 7000, .Tokens = {{5, 30}}});
    TStandin node(Data);
    StartClient({node.Address()});
    // The registrations belong to the download (a balance needs them), then the rounds poll.
    const std::vector<std::string> dbcWant = {"101",      "103:0", "102:0",  "102:3000",
                                              "102:6000", "104:0", "104:3",  "103:10",
                                              "102:7000", "104:3", "103:10", "102:7000"};
    const std::vector<std::string> smartcWant = {"105:0", "107:2:0", "106:2:0",
                                                 "105:1", "107:2:5", "106:2:30"};
    auto enough = [&] {
        auto h = ParseHistory(node.Command("history"));
        return ConnectionStartingWith(h, "101").size() >= dbcWant.size() &&
               ConnectionStartingWith(h, "105:0").size() >= smartcWant.size();
    };
    ASSERT_TRUE(WaitUntil(enough, 20000)) << node.Command("history");
    Client->Stop();
    EXPECT_EQ(Ui->Totals(), std::vector<uint64_t>{7010});
    EXPECT_EQ(Ui->Count("ShowDownloadingDone"), 1u);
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

// A copy of the node folder ASource in which every chain file holds the first
// half of its records (rounded up): a node that lags behind, whose files are a
// prefix of the source's.
void WriteLaggingCopy(const std::string& ASource, const std::string& ATarget) {
    namespace fs = std::filesystem;
    for (const char* sub : {"dbc", "smartc"}) {
        fs::create_directories(fs::path(ATarget) / sub);
        for (const auto& entry : fs::directory_iterator(fs::path(ASource) / sub)) {
            const std::string name = entry.path().filename().string();
            const std::string ext = entry.path().extension().string();
            size_t size = name == "token.chn"     ? kQRVChainBlockSize
                          : name == "token64.db"  ? kDynQRVChainBlockSize
                          : name == "icodat.db"   ? kTokenICOBlockSize
                          : name == "smartkey.db" ? kSmartKeyBlockSize
                          : ext == ".chn"         ? kTokenChainBlockSize
                          : ext == ".tkn"         ? kDynTokenChainBlockSize
                                                  : 0;
            if (size == 0) continue;
            TBytes bytes = ReadFileBytes(entry.path().string());
            bytes.resize((bytes.size() / size + 1) / 2 * size);
            std::ofstream((fs::path(ATarget) / sub / name).string(), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        }
    }
}

// Every chain file the memory core holds against the node folder ANode: the coin
// chain, the accounts, the registrations, the registry, and each token's chain and
// accounts. Empty when all are byte-identical, else the first file that differs.
std::string FirstDifference(TMemoryCore& ACore, const std::string& ANode) {
    const std::pair<const char*, TBytes> coin[] = {
        {"/dbc/token.chn", ACore.ChainBytes()},
        {"/dbc/token64.db", ACore.AccountBytes()},
        {"/dbc/icodat.db", ACore.ICOBytes()},
        {"/smartc/smartkey.db", ACore.SmartKeyBytes()},
    };
    for (const auto& [file, bytes] : coin) {
        if (bytes != ReadFileBytes(ANode + file)) return file;
    }
    for (const auto& key :
         RecordsFromBytes<TCSmartKey>(ReadFileBytes(ANode + "/smartc/smartkey.db"))) {
        const std::string id = std::to_string(key.SmartID());
        if (ACore.TokenChainBytes(key.SmartID()) !=
            ReadFileBytes(ANode + "/smartc/" + id + ".chn")) {
            return "/smartc/" + id + ".chn";
        }
        if (ACore.TokenAccountBytes(key.SmartID()) !=
            ReadFileBytes(ANode + "/smartc/" + id + ".tkn")) {
            return "/smartc/" + id + ".tkn";
        }
    }
    return std::string();
}

// A node that takes connections but never serves them: each request is dropped (or left half
// answered). Beside a node that answers, a thread never reconnects to it: it goes to the node that
// answered at its first failure, so a silent or failing node costs one reply limit, not four.
// Alone in the pool, the thread reconnects three times, none counting as restored, and fails over
// (to the same node) as three failed reconnects do.
TEST_F(SyncConcurrency,
       ANodeThatNeverAnswersIsLeftAtOnceForOneThatAnswersElseAfterThreeReconnects) {
    WriteChainFolder(Data, {.Accounts = 10, .Blocks = 100, .Tokens = {{5, 30}}});
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        const char* Reason;  // of the move to the sound node
    } cases[] = {
        {"drops every request", {"--drop-after", "0"}, "connection closed by the node"},
        {"stalls in every reply", {"--stall-mid-reply-after", "0"}, "receive timeout"},
    };
    for (const auto& c : cases) {
        for (const bool alone : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (alone ? ", alone" : ", beside a sound node"));
            TTempDir logs;
            NewCase(logs);
            TStandin bad(Data, c.Args);
            TStandin sound(Data);
            TSyncTimings t = Fast();
            t.ReceiveTimeoutMs = 1000;
            if (alone) {
                StartClient({bad.Address()}, t);
                EXPECT_TRUE(WaitUntil(
                    [&] {
                        const std::string conn = ReadLogStream(logs.Path(), "connections");
                        return CountLogged(conn, "<smartc> Reconnect...") >= 3 &&
                               HasLogLine(conn, TLogType::ERROR, "<smartc> Cant reconnect");
                    },
                    60000))
                    << ReadLogStream(logs.Path(), "connections");
                Client->Stop();
                EXPECT_EQ(CountOf(ReadLogStream(logs.Path(), "connections"),
                                  "<smartc> Connection restored"),
                          0u);
                Client.reset();
                continue;
            }
            // The token thread's first request comes once the coin thread's look at the pool has
            // found the sound node answering.
            t.TokenRoundMs = 1000;
            StartClient({bad.Address(), sound.Address()}, t);
            ASSERT_TRUE(WaitUntil([&] { return FirstDifference(*Core, Data).empty(); }, 60000))
                << FirstDifference(*Core, Data) << ReadLogStream(logs.Path(), "connections");
            Client->Stop();
            const std::string conn = ReadLogStream(logs.Path(), "connections");
            for (const char* thread : {"dbc", "smartc"}) {
                EXPECT_TRUE(HasLogLine(conn, TLogType::NONE,
                                       std::string("<") + thread + "> Moving from " +
                                           bad.Address() + " to " + sound.Address() + ": " +
                                           c.Reason))
                    << thread << "\n"
                    << conn;
            }
            EXPECT_EQ(CountLogged(conn, "<smartc> Reconnect..."), 0u) << conn;
            Client.reset();
        }
    }
}

// A pool of a node that drops every request after its first few answers, one
// that stalls in the middle of every reply after its first few, and a sound one
// that is ahead of both. Whichever node each thread starts on, both end with
// every file as the sound node has it.
TEST_F(SyncConcurrency, APoolWithNodesThatStopServingEndsOnTheSoundNode) {
    TTempDir soundDir, dropDir, stallDir;
    WriteChainFolder(soundDir.Path(),
                     {.Accounts = 10, .Blocks = 100, .Tokens = {{5, 40}, {5, 40}}});
    WriteLaggingCopy(soundDir.Path(), dropDir.Path());
    WriteLaggingCopy(soundDir.Path(), stallDir.Path());
    enum { kDrop, kStall, kSound };
    const struct {
        const char* Name;
        int Dbc, Smartc;  // the node each thread starts on
    } cases[] = {
        {"dbc on the dropping node, smartc on the stalling one", kDrop, kStall},
        {"dbc on the stalling node, smartc on the dropping one", kStall, kDrop},
        {"dbc on the sound node, smartc on the dropping one", kSound, kDrop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir logs;
        NewCase(logs);
        // A few answers each, so that both threads get past their first requests
        // (the coin thread past its initial download) before the node goes bad.
        TStandin drop(dropDir.Path(), {"--drop-after", "4"});
        TStandin stall(stallDir.Path(), {"--stall-mid-reply-after", "4"});
        TStandin sound(soundDir.Path());
        const std::vector<std::string> pool = {drop.Address(), stall.Address(), sound.Address()};
        TSyncTimings t = Fast();
        t.ReceiveTimeoutMs = 1000;
        Client = std::make_unique<TNodeClient>(t);
        auto source = TNodeList{pool}.Source();
        // The first node asked for goes to "dbc", the second to "smartc".
        auto firsts = std::make_shared<std::vector<std::string>>(
            std::vector<std::string>{pool[c.Dbc], pool[c.Smartc]});
        source.GetNodeToConnect = [firsts] {
            std::string node = firsts->front();
            firsts->erase(firsts->begin());
            return node;
        };
        Client->SetNodeSource(source);
        Client->Start();
        ASSERT_TRUE(
            WaitUntil([&] { return FirstDifference(*Core, soundDir.Path()).empty(); }, 60000))
            << FirstDifference(*Core, soundDir.Path()) << ReadLogStream(logs.Path(), "connections");
        Client->Stop();
        std::string conn = ReadLogStream(logs.Path(), "connections");
        // "smartc" meets the node's fault in its rounds and leaves after its reconnects; "dbc"
        // leaves its lagging node, for the sound one that announced more once it has what its
        // node served, or at the fault when it comes first.
        if (c.Smartc != kSound) {
            EXPECT_TRUE(HasLogLine(conn, TLogType::ERROR, "<smartc> Cant reconnect")) << conn;
        }
        if (c.Dbc != kSound) {
            EXPECT_NE(conn.find("<dbc> Moving from " + pool[c.Dbc] + " to "), std::string::npos)
                << conn;
        }
        Client.reset();
    }
}

// A batch the chain store refuses (a write error, a full disk, or nothing kept)
// does not end syncing: the thread logs it, ends with the error flag, and its
// successor starts after the wait that follows a failed connect and asks again
// from the local count.
class TRefusingCore : public TMemoryCore {
public:
    enum class TMode { Raise, KeepNothing };
    TRefusingCore(uint8_t ACode, TMode AMode) : FCode(ACode), FMode(AMode) {}

    void SetQRVChainBlocks(Integer ASkip, const TBytes& ABytes) override {
        if (!Refuse(kCmdQRVChainBlocks)) TMemoryCore::SetQRVChainBlocks(ASkip, ABytes);
    }
    void SetTokenChainBlocks(Integer ATokenID, Integer ASkip, const TBytes& ABytes) override {
        if (!Refuse(kCmdTokenChainBlocks))
            TMemoryCore::SetTokenChainBlocks(ATokenID, ASkip, ABytes);
    }
    // When the batch was refused (zero until then).
    std::chrono::steady_clock::time_point RefusedAt() {
        std::lock_guard<std::mutex> guard(FLock);
        return FRefusedAt;
    }

private:
    bool Refuse(uint8_t ACode) {
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (ACode != FCode || FRefused) return false;
            FRefused = true;
            FRefusedAt = std::chrono::steady_clock::now();
        }
        if (FMode == TMode::Raise) throw std::runtime_error("No space left on device");
        return true;
    }

    const uint8_t FCode;
    const TMode FMode;
    std::mutex FLock;
    bool FRefused = false;
    std::chrono::steady_clock::time_point FRefusedAt{};
};

TEST_F(SyncConcurrency, ABatchTheStoreRefusesIsAskedForAgainByANewThread) {
    WriteChainFolder(Data, {.Accounts = 10, .Blocks = 100, .Tokens = {{5, 30}}});
    TStandin node(Data);
    using TMode = TRefusingCore::TMode;
    const struct {
        uint8_t Code;
        TMode Mode;
        const char* Thread;
        const char* Why;
    } cases[] = {
        {kCmdQRVChainBlocks, TMode::Raise, "dbc", "No space left on device"},
        {kCmdQRVChainBlocks, TMode::KeepNothing, "dbc", "no record was kept"},
        {kCmdTokenChainBlocks, TMode::Raise, "smartc", "No space left on device"},
        {kCmdTokenChainBlocks, TMode::KeepNothing, "smartc", "no record was kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Thread) + ": " + c.Why);
        TTempDir logs;
        auto core = std::make_shared<TRefusingCore>(c.Code, c.Mode);
        NewCase(logs, core);
        TSyncTimings t = Fast();
        t.ConnectFailDelayMs = 300;
        StartClient({node.Address()}, t);
        ASSERT_TRUE(WaitUntil([&] { return FirstDifference(*Core, Data).empty(); }, 20000))
            << FirstDifference(*Core, Data) << ReadLogStream(logs.Path(), "connections");
        Client->Stop();
        std::string conn = ReadLogStream(logs.Path(), "connections");
        std::string from = c.Code == kCmdQRVChainBlocks ? "102 from 0" : "106 from 0";
        EXPECT_TRUE(HasLogLine(conn, TLogType::ERROR,
                               std::string("<") + c.Thread +
                                   "> The chain store refused the records of command " + from +
                                   ": " + c.Why))
            << conn;
        // Started again, on the only node, after the whole wait.
        EXPECT_GE(StartsOf(c.Thread), 2u);
        {
            std::lock_guard<std::mutex> guard(StartsLock);
            size_t next = 0;
            while (next < Starts.size() &&
                   (Starts[next].rfind(std::string(c.Thread) + "@", 0) != 0 ||
                    StartTimes[next] < core->RefusedAt())) {
                ++next;
            }
            ASSERT_LT(next, Starts.size());
            EXPECT_GE(StartTimes[next] - core->RefusedAt(), std::chrono::milliseconds(300));
        }
        Client.reset();
    }
}

// The free space read through the storage's seam: a disk of a given size holding what the memory
// core stores. A node without end alone in the pool: the coin thread stores until the free space
// is below the reserve, says so once, and the download counts as done with what is stored; while
// space is short nothing more is stored though the node is still asked (its totals); once the
// disk is larger, storing resumes and stops again at the reserve.
TEST_F(SyncConcurrency, StoringStopsBelowTheReserveAndResumesWhenSpaceIsBack) {
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    WriteChainFolder(Data, {.Accounts = 10, .Blocks = 100});
    TStandin node(Data, {"--endless"});
    ASSERT_TRUE(node.Running());
    auto disk = std::make_shared<std::atomic<uint64_t>>(4 * kMiB);
    TSyncStorage storage;
    storage.Folder = DataDir.Path();
    storage.ReserveBytes = kMiB;
    auto core = Core;
    storage.FreeSpace = [core, disk](const std::string&, uint64_t& AFree) {
        const uint64_t used = core->TotalBytes();
        AFree = used >= disk->load() ? 0 : disk->load() - used;
        return true;
    };
    const uint64_t batch = uint64_t{kNodeBatchMax} * kQRVChainBlockSize;
    Client = std::make_unique<TNodeClient>(Fast());
    Client->SetNodeSource(TNodeList{{node.Address()}}.Source());
    Client->SetStorage(storage);
    Client->Start();
    ASSERT_TRUE(WaitUntil([&] { return Ui->Count("ShowDownloadingDone") == 1; }, 30000))
        << LogText("connections");
    EXPECT_EQ(CountOf(LogText("connections"), "<dbc> Storing stopped: "), 1u);
    const uint64_t stored = Core->TotalBytes();
    EXPECT_GE(stored + storage.ReserveBytes + batch, 4 * kMiB);
    EXPECT_LE(stored + storage.ReserveBytes, 4 * kMiB + batch);
    const int64_t asked = RequestsServed(node);
    ASSERT_TRUE(WaitUntil([&] { return RequestsServed(node) >= asked + 5; }, 30000));
    EXPECT_EQ(Core->TotalBytes(), stored);
    disk->store(8 * kMiB);
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::string conn = LogText("connections");
            return CountOf(conn, "<dbc> Storing resumed: ") == 1 &&
                   CountOf(conn, "<dbc> Storing stopped: ") == 2;
        },
        30000))
        << LogText("connections");
    EXPECT_GE(Core->TotalBytes() + storage.ReserveBytes + batch, 8 * kMiB);
    EXPECT_LE(Core->TotalBytes() + storage.ReserveBytes, 8 * kMiB + batch);
    Client->Stop();
}

TEST(SyncTimings, DefaultsAreTheNodesTimeConstants) {
    const TSyncTimings t;
    const std::pair<int, int> cases[] = {
        {t.ConnectTimeoutMs, 5000},  {t.ReceiveTimeoutMs, 10000},  {t.ReceivePollMs, 50},
        {t.DelaySliceMs, 1000},      {t.ConnectFailDelayMs, 3000}, {t.ReconnectStepMs, 1000},
        {t.PollShortMs, 100},        {t.PollLongMs, 3000},         {t.TokenRoundMs, 1500},
        {t.ErrorPauseFirstMs, 1000}, {t.ErrorPauseMaxMs, 60000},   {t.PoolProbeMs, 60000},
        {t.LogSummaryMs, 1000},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
    const TSyncTimings fast = t.Scaled(0.01);
    EXPECT_EQ(fast.ReceiveTimeoutMs, 100);
    EXPECT_EQ(fast.ReceivePollMs, 1);  // never below 1 ms
}

// The pause before a thread stopped by an error starts again: a second, doubled with each error
// in a row, never more than a minute.
TEST(SyncTimings, TheErrorPauseDoublesUpToAMinute) {
    const std::pair<int, int> cases[] = {{0, 1000},  {1, 1000},  {2, 2000},  {3, 4000},
                                         {6, 32000}, {7, 60000}, {8, 60000}, {1000000, 60000}};
    for (const auto& [streak, pause] : cases) {
        EXPECT_EQ(TSyncChain::ErrorPauseMs(TSyncTimings(), streak), pause) << streak;
    }
}

// A chain file that cannot be opened for a while (no descriptor left, say): the token thread is
// stopped by the error each time it meets it, logs it each time, and is started again after a
// pause that doubles while no progress comes between the errors; once the file opens, the
// token's files end as the node's.
class TTokenFileFailingCore : public TMemoryCore {
public:
    explicit TTokenFileFailingCore(int AFailures) : FFailuresLeft(AFailures) {}
    Integer GetTokenChainBlocksCount(Integer ATokenID) override {
        if (FFailuresLeft.fetch_sub(1) > 0) throw std::runtime_error("Too many open files");
        return TMemoryCore::GetTokenChainBlocksCount(ATokenID);
    }

private:
    std::atomic<int> FFailuresLeft;
};

TEST_F(SyncConcurrency, AThreadStoppedByAnErrorStartsAgainAfterAGrowingPause) {
    WriteChainFolder(Data, {.Accounts = 10, .Blocks = 20, .Tokens = {{5, 30}}});
    TStandin node(Data);
    TTempDir logs;
    NewCase(logs, std::make_shared<TTokenFileFailingCore>(4));
    StartClient({node.Address()});
    ASSERT_TRUE(WaitUntil([&] { return FirstDifference(*Core, Data).empty(); }, 30000))
        << FirstDifference(*Core, Data) << ReadLogStream(logs.Path(), "connections");
    Client->Stop();
    const std::string conn = ReadLogStream(logs.Path(), "connections");
    // The first error follows the registry's arrival (progress): the streak starts there.
    size_t at = 0;
    for (int pause : {50, 100, 200, 400}) {
        const std::string line =
            "<smartc> Stopped by an error: Too many open files; starting "
            "again in " +
            std::to_string(pause) + " ms";
        at = conn.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << conn;
    }
    EXPECT_EQ(CountOf(conn, "Stopped by an error"), 4u) << conn;
    EXPECT_EQ(CountOf(conn, "Syncing stopped"), 0u) << conn;
    // Started again on its node each time.
    EXPECT_EQ(StartsOf("smartc"), 5u);
}

// A node whose chain grows a block at a time (every 50 ms), polled every 2 ms: the replies bring a
// block each now and then. The sync log writes at most one line of them per LogSummaryMs (200 ms
// here), and its lines still count every block received.
TEST_F(SyncConcurrency, ShortRepliesShareOneSyncLogLinePerSummaryTime) {
    WriteChainFolder(Data, {.Accounts = 10, .Blocks = 20});
    TStandin node(Data, {"--grow-ms", "50"});
    TSyncTimings t = Fast();
    t.PollShortMs = 2;
    t.PollLongMs = 2;
    t.LogSummaryMs = 200;
    StartClient({node.Address()}, t);
    ASSERT_TRUE(WaitUntil([&] { return Ui->Count("ShowDownloadingDone") == 1; }, 20000));
    auto lines = [&] {
        return static_cast<int64_t>(CountOf(LogText("sync"), "<DBC>[102]: Blocks received = "));
    };
    ExpectPacedEvents(lines, 5, t.LogSummaryMs);
    Client->Stop();
    // Every block here came in a reply, and every reply is counted in a line.
    EXPECT_EQ(ReceivedIn(LogText("sync"), "<DBC>[102]: Blocks received = "),
              Core->GetQRVChainBlocksCount());
    EXPECT_GT(Core->GetQRVChainBlocksCount(), 20);
}

// No descriptor can be made while it lives (the soft limit below every open one); those open stay
// usable. The limit is put back as it was at the end.
class TNoDescriptorLeft {
public:
    TNoDescriptorLeft() {
        if (::getrlimit(RLIMIT_NOFILE, &FSaved) != 0) return;
        rlimit none = FSaved;
        none.rlim_cur = 3;
        FLowered = ::setrlimit(RLIMIT_NOFILE, &none) == 0;
    }
    ~TNoDescriptorLeft() {
        if (FLowered) ::setrlimit(RLIMIT_NOFILE, &FSaved);
    }
    bool Lowered() const { return FLowered; }

private:
    rlimit FSaved{};
    bool FLowered = false;
};

// No descriptor left here is no fault of the node: the threads stop by an error (on standard
// error, every time) and start again on the same node after their pause, rather than moving from
// node to node; once descriptors are free again they follow the node on.
#if defined(__SANITIZE_ADDRESS__)
#define ZORVIK_UNDEFINED_CHECKS_NEED_DESCRIPTORS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORVIK_UNDEFINED_CHECKS_NEED_DESCRIPTORS 1
#endif
#endif

TEST_F(SyncConcurrency, NoDescriptorLeftStopsTheThreadsWithoutLeavingTheirNode) {
#ifdef ZORVIK_UNDEFINED_CHECKS_NEED_DESCRIPTORS
    // The sanitizer build also checks each exception's type, with a pipe to probe the memory: with
    // no descriptor left, that check itself fails.
    GTEST_SKIP() << "the sanitizers' own checks need descriptors";
#endif
    WriteChainFolder(Data, {.Accounts = 10, .Blocks = 20, .Tokens = {{5, 30}}});
    TStandin node(Data), other(Data);
    StartClient({node.Address(), other.Address()});
    ASSERT_TRUE(WaitUntil([&] { return FirstDifference(*Core, Data).empty(); }, 30000))
        << FirstDifference(*Core, Data) << LogText("connections");
    ASSERT_EQ(StartsOf("dbc"), 1u);
    ASSERT_EQ(StartsOf("smartc"), 1u);
    ::testing::internal::CaptureStderr();
    {
        TNoDescriptorLeft none;
        ASSERT_TRUE(none.Lowered());
        // Every connection dropped: both threads must connect again, and cannot.
        EXPECT_EQ(node.Command("drop"), "ok drop");
        EXPECT_TRUE(
            WaitUntil([&] { return StartsOf("dbc") >= 3 && StartsOf("smartc") >= 3; }, 30000));
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    for (const std::string& s : StartsSeen()) EXPECT_EQ(s.substr(s.find('@') + 1), node.Address());
    for (const char* thread : {"dbc", "smartc"}) {
        EXPECT_NE(err.find(std::string("Zorvik: <") + thread +
                           "> Stopped by an error: no socket could be made to connect to " +
                           node.Address() + ": Too many open files; starting again in "),
                  std::string::npos)
            << err;
    }
    EXPECT_EQ(node.Command("append-coin 5"), "ok coin 25");
    EXPECT_TRUE(WaitChain(25)) << LogText("connections");
    EXPECT_EQ(CountOf(LogText("connections"), "Moving from"), 0u) << LogText("connections");
}
