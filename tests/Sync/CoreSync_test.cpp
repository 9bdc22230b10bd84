// The real core and chain store fed by the node client from the stand-in node,
// at the node's real time constants: the chain files end byte-identical to the
// node's.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "App/App.Core.h"
#include "Net/Net.Client.h"
#include "Net/Net.Data.h"
#include "Sync/SyncTestSupport.h"
#include "Web/HttpTestClient.h"
#include "support/LogLines.h"
#include "support/QueueDispatcher.h"

using namespace synctest;

namespace {

// The chain files of a chain with two tokens (IDs 2 and 3).
const char* const kTwoTokenChainFiles[] = {
    "/dbc/token.chn", "/dbc/token64.db", "/dbc/icodat.db", "/smartc/smartkey.db",
    "/smartc/2.chn",  "/smartc/2.tkn",   "/smartc/3.chn",  "/smartc/3.tkn"};

bool SameChainFiles(const std::string& ADir, const std::string& AOther) {
    for (const char* f : kTwoTokenChainFiles) {
        if (ReadFileBytes(ADir + f) != ReadFileBytes(AOther + f)) return false;
    }
    return true;
}

void ExpectSameChainFiles(const std::string& ADir, const std::string& AOther) {
    for (const char* f : kTwoTokenChainFiles) {
        EXPECT_EQ(ReadFileBytes(ADir + f), ReadFileBytes(AOther + f)) << f;
    }
}

}  // namespace

TEST(CoreSyncConcurrency, RealCoreFillsItsChainFilesFromTheNode) {
    TTempDir nodeDir, baseDir;
    WriteChainFolder(nodeDir.Path(),
                     {.Accounts = 300, .Blocks = 7000, .Tokens = {{50, 3500}, {50, 3500}}});
    TStandin node(nodeDir.Path());
    ASSERT_TRUE(node.Running());
    NodesManager.Clear();  // the pool is the process's: no node of an earlier test
    TLoopbackPorts ownPorts(2);
    WriteFileText(baseDir / "settings.ini", NodeSettings(node.Address(), ownPorts));

    auto ui = std::make_shared<TRecordingUI>();
    UI = ui;
    auto core = std::make_shared<TAppCore>(std::make_shared<TQueueDispatcher>(), baseDir.Path());
    AppCore = core;
    core->Run();
    auto same = [&] { return SameChainFiles(baseDir.Path(), nodeDir.Path()); };
    EXPECT_TRUE(WaitUntil(same, 30000));
    ExpectSameChainFiles(baseDir.Path(), nodeDir.Path());
    EXPECT_EQ(ui->Count("ShowDownloadingDone"), 1u);
    EXPECT_EQ(ui->Totals(), std::vector<uint64_t>{7300});
    // New blocks on the node reach the files while the core runs.
    EXPECT_EQ(node.Command("append-coin 10"), "ok coin 7010");
    EXPECT_EQ(node.Command("append-token 3 4"), "ok token 3 3504");
    EXPECT_TRUE(WaitUntil(same, 30000));
    EXPECT_EQ(core->GetQRVChainBlocksCount(), 7010);
    core->Stop();
    AppCore.reset();
    core.reset();
    UI.reset();
}

// Each way the stand-in can misbehave, met by the real core and store at the
// node's real time constants: the good prefix of the chain arrives, the bad data
// is refused (nothing beyond the prefix is kept, and the client logs what it
// met), and the core still answers reads while its threads deal with the node.
struct TCoreMisbehaviour {
    const char* Name;
    std::vector<std::string> Args;
    int32_t Accounts;  // coin accounts that must arrive, no more
    int32_t Blocks;    // coin blocks that must arrive, no more
    bool Tokens;       // the registry and the token's files arrive (else the registry stays empty)
    const char* LogLine;  // in the connections log, or empty
};

class CoreMisbehaviourConcurrency : public ::testing::TestWithParam<TCoreMisbehaviour> {
protected:
    static constexpr int32_t kNodeBlocks = 4000;
};

// Every record of a chain file (records of ASize bytes) as the core reads it out,
// batch after batch.
TBytes ReadThroughCore(const std::function<TBytes(Integer)>& AGet, size_t ASize) {
    TBytes all;
    for (;;) {
        TBytes part = AGet(static_cast<Integer>(all.size() / ASize));
        if (part.empty()) return all;
        all.insert(all.end(), part.begin(), part.end());
    }
}

TEST_P(CoreMisbehaviourConcurrency, ProgramKeepsRunning) {
    const TCoreMisbehaviour& m = GetParam();
    TTempDir nodeDir, baseDir;
    WriteChainFolder(nodeDir.Path(),
                     {.Accounts = 100, .Blocks = kNodeBlocks, .Tokens = {{10, 50}}});
    TStandin node(nodeDir.Path(), m.Args);
    ASSERT_TRUE(node.Running());
    NodesManager.Clear();  // the pool is the process's: no node of an earlier case
    TLoopbackPorts ownPorts(2);
    WriteFileText(baseDir / "settings.ini", NodeSettings(node.Address(), ownPorts));
    auto ui = std::make_shared<TRecordingUI>();
    UI = ui;
    auto core = std::make_shared<TAppCore>(std::make_shared<TQueueDispatcher>(), baseDir.Path());
    AppCore = core;
    core->Run();
    auto prefix = [&](const char* AFile, int32_t ARecords, int32_t ASize) {
        TBytes bytes = ReadFileBytes(nodeDir.Path() + AFile);
        bytes.resize(static_cast<size_t>(ARecords) * ASize);
        return bytes;
    };
    auto arrived = [&] {
        auto accounts =
            ReadThroughCore([&](Integer ASkip) { return core->GetDynQRVChainBlocks(ASkip); },
                            kDynQRVChainBlockSize);
        auto blocks = ReadThroughCore([&](Integer ASkip) { return core->GetQRVChainBlocks(ASkip); },
                                      kQRVChainBlockSize);
        // The store moves each account's latest block on as blocks arrive: the
        // accounts are the node's once every block has arrived.
        TBytes wantAccounts = prefix("/dbc/token64.db", m.Accounts, kDynQRVChainBlockSize);
        if (m.Blocks < kNodeBlocks) accounts.resize(std::min(accounts.size(), wantAccounts.size()));
        if (accounts.size() != wantAccounts.size() ||
            (m.Blocks == kNodeBlocks && accounts != wantAccounts) ||
            blocks != prefix("/dbc/token.chn", m.Blocks, kQRVChainBlockSize)) {
            return false;
        }
        if (!m.Tokens) return core->GetSmartKeyBlocksCount() == 0;
        auto keys = ReadThroughCore([&](Integer ASkip) { return core->GetSmartKeyBlocks(ASkip); },
                                    kSmartKeyBlockSize);
        keys.resize(std::min(keys.size(), size_t{kSmartKeyBlockSize}));
        return keys == ReadFileBytes(nodeDir.Path() + "/smartc/smartkey.db") &&
               ReadFileBytes(baseDir.Path() + "/smartc/2.chn") ==
                   ReadFileBytes(nodeDir.Path() + "/smartc/2.chn") &&
               ReadFileBytes(baseDir.Path() + "/smartc/2.tkn") ==
                   ReadFileBytes(nodeDir.Path() + "/smartc/2.tkn");
    };
    EXPECT_TRUE(WaitUntil(arrived, 30000))
        << ReadLogStream(baseDir.Path(), "connections") << ReadLogStream(baseDir.Path(), "sync");
    if (m.LogLine[0] != 0) {
        EXPECT_TRUE(WaitUntil(
            [&] {
                return ReadLogStream(baseDir.Path(), "connections").find(m.LogLine) !=
                       std::string::npos;
            },
            30000))
            << ReadLogStream(baseDir.Path(), "connections");
    }
    // Nothing beyond the good prefix, and the core answers.
    EXPECT_EQ(core->GetDynQRVChainBlocksCount(), m.Accounts)
        << ReadLogStream(baseDir.Path(), "connections") << ReadLogStream(baseDir.Path(), "sync");
    EXPECT_EQ(core->GetQRVChainBlocksCount(), m.Blocks);
    core->Stop();
    AppCore.reset();
    core.reset();
    UI.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Switches, CoreMisbehaviourConcurrency,
    ::testing::Values(
        // Three answers (the totals, the accounts, the first 3000 blocks), then silence.
        TCoreMisbehaviour{"StallAfter", {"--stall-after", "3"}, 100, 3000, false, ""},
        // The first block batch is cut: the thread fails over to the node again.
        TCoreMisbehaviour{
            "CloseMidBatch", {"--close-mid-batch", "2"}, 100, 4000, true, "<dbc> Cant reconnect"},
        // Good counts for the first two batches, then a count no node sends.
        TCoreMisbehaviour{"CountTooLarge",
                          {"--bad-count", "2000000000", "--bad-count-at", "3"},
                          100,
                          3000,
                          false,
                          "<dbc> Protocol error: [102] record count 2000000000 outside 0..3000"},
        TCoreMisbehaviour{"CountNegative",
                          {"--bad-count", "-7", "--bad-count-at", "3"},
                          100,
                          3000,
                          false,
                          "<dbc> Protocol error: [102] record count -7 outside 0..3000"},
        // More announced than served: what is served arrives.
        TCoreMisbehaviour{"TotalsTooLarge", {"--inflate-totals", "5000"}, 100, 4000, true, ""},
        // No coin data from totals that cannot be; the token thread is not affected.
        TCoreMisbehaviour{
            "NegativeTotals", {"--inflate-totals", "-5000"}, 0, 0, true, "negative totals"},
        // The registry record and its duplicate: the token is followed once.
        TCoreMisbehaviour{"DuplicateSmartID", {"--duplicate-smartid"}, 100, 4000, true, ""},
        TCoreMisbehaviour{
            "SlowTrickle", {"--trickle-ms", "1", "--trickle-bytes", "8192"}, 100, 4000, true, ""}),
    [](const ::testing::TestParamInfo<TCoreMisbehaviour>& AInfo) {
        return std::string(AInfo.param.Name);
    });

// A node that misbehaves, listed beside a sound node that serves the same chain, met by the real
// core and store. The threads named in each case start on the bad node (the others on the sound
// one); each leaves it for the sound node with the reason it met. Whatever happens, the files end
// byte-identical to the sound node's, and the API opens once, over the whole chain the sound node
// served (the chain generator wrote it), never over less.
enum TSyncThreads : unsigned { stNone = 0, stDbc = 1, stSmartc = 2, stBoth = 3 };

// What the case does once the threads run.
enum class TCaseEvent {
    None,
    // The sound node grows once the download is done: the bad node, a copy of it, does not.
    SoundNodeGrows,
    // Once the files are the sound node's, the bad node starts to lie (it announces the largest
    // counts and closes every coin request) and the sound node registers a new token.
    BadNodeTurnsLiar,
    // A chain file of the program is a folder until its thread has met that twice.
    TokenChainFileUnreadable,
    CoinChainFileUnreadable,
};

struct TBesideASoundNode {
    const char* Name;
    std::vector<std::string> Args;  // the bad node's switches
    unsigned OnBad;                 // the threads that start on the bad node
    // Per thread on the bad node, a text its move to the sound node logs ("{sound}" stands for
    // the sound node's address).
    std::vector<std::pair<const char*, const char*>> Reasons;
    TCaseEvent Event = TCaseEvent::None;
    int PoolProbeMs = 300;  // how often another node of the pool is asked at most
};

class BesideASoundNodeConcurrency : public ::testing::TestWithParam<TBesideASoundNode> {};

// The window double that opens the API when the download ends, as the UI object does, and
// notes the chain the API first opened over.
class TApiOpeningUI : public TRecordingUI {
public:
    void ShowDownloadingDone() override {
        TRecordingUI::ShowDownloadingDone();
        auto core = AppCore;
        if (!core) return;
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (!FOpened) {
                FOpened = true;
                FOpenedOver = {core->GetDynQRVChainBlocksCount(), core->GetQRVChainBlocksCount()};
                FOpenedWithRegistrations = core->GetTokenICOBlocksCount();
            }
        }
        core->SetLoadingStatus(true);
    }
    // The coin accounts and blocks held when the API first opened; false before.
    bool OpenedOver(std::pair<Integer, Integer>& ACounts) {
        std::lock_guard<std::mutex> guard(FLock);
        ACounts = FOpenedOver;
        return FOpened;
    }
    // The token registrations held when the API first opened.
    Integer OpenedWithRegistrations() {
        std::lock_guard<std::mutex> guard(FLock);
        return FOpenedWithRegistrations;
    }

private:
    std::mutex FLock;
    bool FOpened = false;
    std::pair<Integer, Integer> FOpenedOver;
    Integer FOpenedWithRegistrations = -1;
};

// A socket bound in the place of the file APath: the name exists, but nobody (root included) can
// open it as a file.
void PlaceSocketAt(const std::string& APath) {
    std::filesystem::create_directories(std::filesystem::path(APath).parent_path());
    std::filesystem::remove(APath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(APath.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, APath.data(), APath.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
}

std::string Replaced(std::string AText, const std::string& AWhat, const std::string& AWith) {
    for (size_t at = AText.find(AWhat); at != std::string::npos; at = AText.find(AWhat, at)) {
        AText.replace(at, AWhat.size(), AWith);
        at += AWith.size();
    }
    return AText;
}

TEST_P(BesideASoundNodeConcurrency, FilesEndAsTheSoundNodesAndTheApiOpensOverTheWholeChain) {
    const TBesideASoundNode& m = GetParam();
    TTempDir badDir, soundDir, baseDir;
    const TChainSpec spec{.Accounts = 20, .Blocks = 200, .Tokens = {{5, 20}, {5, 20}}};
    WriteChainFolder(badDir.Path(), spec);
    WriteChainFolder(soundDir.Path(), spec);
    TStandin bad(badDir.Path(), m.Args);
    TStandin sound(soundDir.Path(), {}, 0);
    ASSERT_TRUE(bad.Running() && sound.Running());
    const auto registrations =
        static_cast<Integer>(ReadFileBytes(soundDir.Path() + "/dbc/icodat.db").size() /
                             kTokenICOBlockSize);
    ASSERT_GE(registrations, 4);
    NodesManager.Clear();
    TLoopbackPorts ownPorts(2);
    WriteFileText(baseDir / "settings.ini", NodeSettings(sound.Address(), ownPorts));
    std::string unreadable;
    if (m.Event == TCaseEvent::TokenChainFileUnreadable) unreadable = "/smartc/2.chn";
    if (m.Event == TCaseEvent::CoinChainFileUnreadable) unreadable = "/dbc/token.chn";
    // A token's chain file is first opened once its token is followed, so it can be made
    // unreadable before the start; the coin chain file is refused at the start when it is not a
    // regular file, so it is swapped for a socket once the core runs, its content kept aside.
    if (m.Event == TCaseEvent::TokenChainFileUnreadable) PlaceSocketAt(baseDir.Path() + unreadable);
    auto ui = std::make_shared<TApiOpeningUI>();
    UI = ui;
    auto core = std::make_shared<TAppCore>(std::make_shared<TQueueDispatcher>(), baseDir.Path());
    AppCore = core;
    // The node's time constants at a twentieth, the receive limit long enough for a loaded run,
    // the other nodes asked every 300 ms unless the case says otherwise.
    TSyncTimings t = TSyncTimings().Scaled(0.05);
    t.ReceivePollMs = 10;
    t.ReceiveTimeoutMs = 3000;
    t.PoolProbeMs = m.PoolProbeMs;
    core->NodeClient().SetTimings(t);
    auto calls = std::make_shared<std::atomic<int>>(0);
    TNodeClient::TNodeSource source;
    // "dbc" is started first.
    source.GetNodeToConnect = [&, calls] {
        const unsigned thread = calls->fetch_add(1) == 0 ? stDbc : stSmartc;
        return (m.OnBad & thread) != 0 ? bad.Address() : sound.Address();
    };
    source.GetAnotherNodeToConnect = [&](const std::string& ACur) {
        return ACur == bad.Address() ? sound.Address() : bad.Address();
    };
    source.Nodes = [&] { return std::vector<std::string>{bad.Address(), sound.Address()}; };
    core->NodeClient().SetNodeSource(source);
    core->Run();
    const std::string kept = baseDir.Path() + unreadable + ".kept";
    if (m.Event == TCaseEvent::CoinChainFileUnreadable) {
        const std::string path = baseDir.Path() + unreadable;
        ASSERT_EQ(::link(path.c_str(), kept.c_str()), 0);
        PlaceSocketAt(path + ".sock");
        ASSERT_EQ(::rename((path + ".sock").c_str(), path.c_str()), 0);
    }
    auto conn = [&] { return ReadLogStream(baseDir.Path(), "connections"); };
    auto same = [&] { return SameChainFiles(baseDir.Path(), soundDir.Path()); };
    if (!unreadable.empty()) {
        // Met twice: the thread was started again after the first time, and the error is logged
        // each time it is met.
        const std::string stopped =
            std::string(m.Event == TCaseEvent::CoinChainFileUnreadable ? "<dbc>" : "<smartc>") +
            " Stopped by an error: ";
        EXPECT_TRUE(WaitUntil([&] { return CountOf(conn(), stopped) >= 2; }, 30000)) << conn();
        // Readable again: the coin chain file as it was, the token's made by its next write.
        if (m.Event == TCaseEvent::CoinChainFileUnreadable) {
            ASSERT_EQ(::rename(kept.c_str(), (baseDir.Path() + unreadable).c_str()), 0);
        } else {
            std::filesystem::remove(baseDir.Path() + unreadable);
        }
    }
    if (m.Event == TCaseEvent::SoundNodeGrows) {
        ASSERT_TRUE(WaitUntil(same, 60000)) << conn();
        EXPECT_EQ(sound.Command("append-coin 5"), "ok coin 205");
        EXPECT_EQ(sound.Command("append-token 2 4"), "ok token 2 24");
    }
    EXPECT_TRUE(WaitUntil(same, 60000)) << conn();
    ExpectSameChainFiles(baseDir.Path(), soundDir.Path());
    std::pair<Integer, Integer> openedOver;
    EXPECT_TRUE(WaitUntil([&] { return ui->OpenedOver(openedOver); }, 30000)) << conn();
    EXPECT_EQ(openedOver, std::make_pair(spec.Accounts, spec.Blocks));
    // A balance is computed with the registrations: the API opens with all of them here.
    EXPECT_EQ(ui->OpenedWithRegistrations(), registrations);
    if (m.Event == TCaseEvent::BadNodeTurnsLiar) {
        EXPECT_EQ(bad.Command("lie"), "ok lie");
        EXPECT_EQ(sound.Command("new-token 3 5"), "ok new-token 4");
        // The new registration, its registry record and its files arrive from the sound node.
        const char* const added[] = {"/dbc/icodat.db", "/smartc/smartkey.db", "/smartc/4.chn",
                                     "/smartc/4.tkn"};
        auto arrived = [&] {
            for (const char* f : added) {
                if (ReadFileBytes(baseDir.Path() + f) != ReadFileBytes(soundDir.Path() + f)) {
                    return false;
                }
            }
            return true;
        };
        EXPECT_TRUE(WaitUntil(arrived, 60000)) << conn();
        EXPECT_TRUE(SameChainFiles(baseDir.Path(), soundDir.Path())) << conn();
    }
    EXPECT_EQ(ui->Count("ShowDownloadingDone") > 0, true);
    THttpTestClient http(ownPorts[1]);
    const THttpResult count = http.Get("/blockscountl");
    EXPECT_EQ(count.Status, 200);
    EXPECT_EQ(count.Body, "{\"blocksCount\":" + std::to_string(core->GetQRVChainBlocksCount()) +
                              "}");
    const THttpResult tokens = http.Get("/tokens");
    EXPECT_EQ(tokens.Status, 200) << tokens.Body;
    EXPECT_EQ(CountOf(tokens.Body, "\"ticker\":"),
              m.Event == TCaseEvent::BadNodeTurnsLiar ? 3u : 2u)
        << tokens.Body;
    const std::string log = conn();
    for (const auto& [thread, reason] : m.Reasons) {
        const std::string move = std::string("<") + thread + "> Moving from " + bad.Address() +
                                 " to " + sound.Address() + ": ";
        const std::string want = Replaced(reason, "{sound}", sound.Address());
        bool found = false;
        std::istringstream lines(log);
        for (std::string line; !found && std::getline(lines, line);) {
            const size_t at = line.find(move);
            found = at != std::string::npos && line.find(want, at) != std::string::npos;
        }
        EXPECT_TRUE(found) << move << "..." << want << "\n" << log;
    }
    core->Stop();
    AppCore.reset();
    core.reset();
    UI.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Switches, BesideASoundNodeConcurrency,
    ::testing::Values(
        TBesideASoundNode{"AnnouncesFiveMore",
                          {"--inflate-totals", "5"},
                          stDbc,
                          {{"dbc", "too few records in 3 replies although it announced 230 "
                                   "(220 here)"}}},
        TBesideASoundNode{"AnnouncesTheLargestCount",
                          {"--inflate-totals", "2147483647"},
                          stDbc,
                          {{"dbc", "too few records in 3 replies although it announced "
                                   "4294967294 (220 here)"}}},
        TBesideASoundNode{"ServesNothing",
                          {"--serve-nothing"},
                          stDbc,
                          {{"dbc", "no new records in 3 replies although it announced 220 (0 "
                                   "here)"}}},
        TBesideASoundNode{"TokenRegistrationWithoutDecimals",
                          {"--bad-decimals", "0"},
                          stDbc,
                          {{"dbc", "the chain store refused its records: registration 2 has 0 "
                                   "decimals, outside 1..18"}}},
        TBesideASoundNode{"CoinRegistrationWithNineteenDecimals",
                          {"--bad-decimals", "19", "--bad-decimals-at", "1"},
                          stDbc,
                          {{"dbc", "the chain store refused its records: registration 1 has 19 "
                                   "decimals, outside 1..18"}}},
        // The coin chain in full, nothing of the tokens: the coin thread may stay.
        TBesideASoundNode{"ServesNoTokenRecords",
                          {"--no-token-records"},
                          stBoth,
                          {{"smartc", "no new registry records in 3 rounds although {sound} has 2 "
                                      "(0 here)"}}},
        TBesideASoundNode{"DripsOneRecordEverySecondReply",
                          {"--drip"},
                          stBoth,
                          {{"dbc", " records in 3 replies although it announced 220 ("},
                           {"smartc", " in 3 rounds although {sound} has "}}},
        // The other nodes asked at the node's own interval: the token thread's first probe of the
        // sound node comes before the registry records, and it learns what the sound node has of
        // the tokens once it can ask, not a minute later.
        TBesideASoundNode{"DripsTokenRecordsAndTheSoundNodeIsAskedAtTheNodesInterval",
                          {"--drip"},
                          stSmartc,
                          {{"smartc", " in 3 rounds although {sound} has "}},
                          TCaseEvent::None,
                          60000},
        TBesideASoundNode{"AnnouncesZero",
                          {"--announce-zero"},
                          stDbc,
                          {{"dbc", "{sound} announced 220 records (0 here, 0 announced by this "
                                   "node)"}}},
        TBesideASoundNode{"StopsGrowingWhileTheSoundNodeGrows",
                          {},
                          stBoth,
                          {{"dbc", "{sound} is ahead by 5 blocks and 0 accounts, more than this "
                                   "node brought in the last 300 ms (0 and 0)"},
                           {"smartc", "no new blocks of token 2 in 3 rounds although {sound} has "
                                      "24 (20 here)"}},
                          TCaseEvent::SoundNodeGrows},
        TBesideASoundNode{"SendsBytesBeforeItsReplies",
                          {"--bytes-before-replies", "8"},
                          stBoth,
                          {{"dbc", "protocol error: bytes arrived before a request was sent, "
                                   "beyond the reply to command 101"},
                           {"smartc", "protocol error: bytes arrived before a request was sent, "
                                      "beyond the reply to command 105"}}},
        // Announces more than it serves and fails every request for it: left once, its totals no
        // longer hold the download open.
        TBesideASoundNode{"AnnouncesMoreAndClosesOnEveryCoinRequest",
                          {"--inflate-totals", "2147483647", "--fail-coin-batches", "close"},
                          stDbc,
                          {{"dbc", "connection closed by the node"}}},
        TBesideASoundNode{"AnnouncesMoreAndFallsSilentOnEveryCoinRequest",
                          {"--inflate-totals", "2147483647", "--fail-coin-batches", "stall"},
                          stDbc,
                          {{"dbc", "receive timeout"}}},
        TBesideASoundNode{"AnnouncesMoreAndAnswersAnImpossibleCount",
                          {"--inflate-totals", "2147483647", "--fail-coin-batches", "bad-count"},
                          stDbc,
                          {{"dbc", "protocol error: [103] record count 2147483647 outside "
                                   "0..3000"}}},
        TBesideASoundNode{"TurnsLiarWhileFollowed",
                          {},
                          stDbc,
                          {{"dbc", "connection closed by the node"}},
                          TCaseEvent::BadNodeTurnsLiar},
        TBesideASoundNode{"ServesNoRegistrations",
                          {"--no-registrations"},
                          stDbc,
                          {{"dbc", "no registrations in 3 replies although every node has the two "
                                   "leading ones"}}},
        TBesideASoundNode{"TokenChainFileUnreadableForAWhile",
                          {},
                          stNone,
                          {},
                          TCaseEvent::TokenChainFileUnreadable},
        TBesideASoundNode{"CoinChainFileUnreadableForAWhile",
                          {},
                          stNone,
                          {},
                          TCaseEvent::CoinChainFileUnreadable}),
    [](const ::testing::TestParamInfo<TBesideASoundNode>& AInfo) {
        return std::string(AInfo.param.Name);
    });

// A token with no records anywhere, whose own registration issued none, beside tokens whose
// registrations issued some: the token thread counts the token short only by its own
// registration (record 2 of the registrations is token 2's), so no node is left for it.
TEST(CoreSyncConcurrency, ATokenWhoseRegistrationIssuedNothingLeavesNoNodeForHavingNoRecords) {
    TTempDir firstDir, secondDir, baseDir;
    const TChainSpec spec{.Accounts = 20, .Blocks = 200, .Tokens = {{5, 20}, {5, 20}, {5, 20}}};
    WriteChainFolder(firstDir.Path(), spec);
    {
        // Token 2 issued nothing and has no records; tokens 3 and 4 issued some.
        const std::string icodat = firstDir.Path() + "/dbc/icodat.db";
        std::vector<TTokenICODat> registrations =
            RecordsFromBytes<TTokenICODat>(ReadFileBytes(icodat));
        ASSERT_EQ(registrations.size(), 5u);
        registrations[2].SetTockenCount(0);
        ASSERT_GT(registrations[4].TockenCount(), 0);
        TChainGen::WriteRecords(icodat, registrations);
        std::filesystem::remove(firstDir.Path() + "/smartc/2.chn");
        std::filesystem::remove(firstDir.Path() + "/smartc/2.tkn");
    }
    std::filesystem::copy(firstDir.Dir(), secondDir.Dir(),
                          std::filesystem::copy_options::recursive);
    TStandin first(firstDir.Path()), second(secondDir.Path());
    ASSERT_TRUE(first.Running() && second.Running());
    NodesManager.Clear();
    TLoopbackPorts ownPorts(2);
    WriteFileText(baseDir / "settings.ini", NodeSettings(first.Address(), ownPorts));
    auto ui = std::make_shared<TRecordingUI>();
    UI = ui;
    auto core = std::make_shared<TAppCore>(std::make_shared<TQueueDispatcher>(), baseDir.Path());
    AppCore = core;
    TSyncTimings t = TSyncTimings().Scaled(0.05);
    t.ReceivePollMs = 10;
    t.ReceiveTimeoutMs = 3000;
    t.PoolProbeMs = 300;
    core->NodeClient().SetTimings(t);
    TNodeClient::TNodeSource source;
    source.GetNodeToConnect = [&] { return first.Address(); };
    source.GetAnotherNodeToConnect = [&](const std::string&) { return second.Address(); };
    source.Nodes = [&] { return std::vector<std::string>{first.Address(), second.Address()}; };
    core->NodeClient().SetNodeSource(source);
    core->Run();
    auto conn = [&] { return ReadLogStream(baseDir.Path(), "connections"); };
    // Six rounds of the token thread on the first node, each asking for token 3's blocks: twice
    // the rounds after which a token counted short leaves its node.
    auto rounds = [&] {
        size_t n = 0;
        for (const auto& connection : ParseHistory(first.Command("history")))
            for (const std::string& request : connection) n += request == "106:3:20";
        return n;
    };
    EXPECT_TRUE(WaitUntil([&] { return rounds() >= 6; }, 60000)) << conn();
    EXPECT_EQ(CountOf(conn(), "Moving from"), 0u) << conn();
    EXPECT_EQ(CountOf(conn(), "no new records of token 2"), 0u) << conn();
    core->Stop();
    AppCore.reset();
    core.reset();
    UI.reset();
}
