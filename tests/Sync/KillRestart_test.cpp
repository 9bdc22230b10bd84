// The program killed at moments of its initial download (while the accounts
// arrive, and at several points of the coin chain), then started again on the
// same folder: it resumes, and in the end every chain file is byte for byte the
// node's, the accounts' LastBlock included. A stop on either side of the save
// that follows newly registered tokens loses none of them, and a token taken out
// of the settings by hand stays out.
//
// ZORVIK_TEST_LARGE=1 runs it at network scale (10,000,000 coin blocks,
// 1,000,000 accounts, 10 tokens of 100,000 blocks); that takes minutes and is
// for a run by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "App/App.Core.h"
#include "App/App.Paths.h"
#include "App/App.Settings.h"
#include "Blockchain/Blockchain.Main.h"
#include "Net/Net.Client.h"
#include "Net/Net.Data.h"
#include "Sync/Sync.Base.h"
#include "Sync/SyncTestSupport.h"
#include "support/ChainModel.h"
#include "support/ProgramExe.h"
#include "support/QueueDispatcher.h"
#include "support/ProgramRun.h"
#include "support/Wait.h"
#include "support/DecimalText.h"
#include "Web/HttpTestClient.h"

// The stand-in node is built in every configuration; the program only with the UI.
#ifdef ZORVIK_STANDIN

namespace {

bool Large() {
    const char* s = std::getenv("ZORVIK_TEST_LARGE");
    return s != nullptr && std::strcmp(s, "1") == 0;
}

uintmax_t SizeOf(const std::string& APath) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(APath, error);
    return error ? 0 : size;
}

const char* const kCoinFiles[] = {"dbc/token.chn", "dbc/token64.db", "dbc/icodat.db",
                                  "smartc/smartkey.db"};

TEST(KillRestart, AKilledDownloadResumesToFilesIdenticalToTheNodes) {
    SKIP_WITHOUT_PROGRAM();
    const bool large = Large();
    TTempDir nodeDir;
    const int32_t tokens = large ? 10 : 2;
    synctest::TChainSpec spec;
    spec.Accounts = large ? 1000000 : 20000;
    spec.Blocks = large ? 10000000 : 150000;
    spec.Tokens.assign(static_cast<size_t>(tokens), {large ? 1000 : 300, large ? 100000 : 20000});
    synctest::WriteChainFolder(nodeDir.Path(), spec);
    std::vector<std::string> files(std::begin(kCoinFiles), std::end(kCoinFiles));
    for (int32_t k = 0; k < tokens; ++k) {
        files.push_back("smartc/" + std::to_string(k + 2) + ".chn");
        files.push_back("smartc/" + std::to_string(k + 2) + ".tkn");
    }
    // Served slowly enough (about 16 MB/s) that every kill below lands in the
    // middle of the download, also on a fast machine.
    std::vector<std::string> serving;
    if (!large) serving = {"--trickle-ms", "1", "--trickle-bytes", "16384"};
    synctest::TStandin node(nodeDir.Path(), serving);
    ASSERT_TRUE(node.Running());

    TProgramDir dir(kProgramExe);
    const std::vector<int> ownPorts = FreeLoopbackPorts(2);
    dir.WriteSettings(TProgramDir::Settings(ownPorts[0], ownPorts[1], node.Port()));
    const std::string chain = dir.Path("dbc/token.chn");
    const std::string accounts = dir.Path("dbc/token64.db");
    const uintmax_t fullChain = SizeOf(nodeDir.Path() + "/dbc/token.chn");
    const uintmax_t fullAccounts = SizeOf(nodeDir.Path() + "/dbc/token64.db");

    // Kill points: part of the accounts received, then a fifth, half and three
    // quarters of the coin chain. Each run is killed only once its own download
    // has moved the file on.
    struct TKillPoint {
        std::string File;
        uintmax_t Size;
    };
    const std::vector<TKillPoint> points = {{accounts, fullAccounts / 3},
                                            {chain, fullChain / 5},
                                            {chain, fullChain / 2},
                                            {chain, fullChain / 4 * 3}};
    for (size_t i = 0; i < points.size(); ++i) {
        const auto& point = points[i];
        const uintmax_t atStart = SizeOf(point.File);
        TProcess program(dir, "run" + std::to_string(i));
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(WaitUntil(
            [&] {
                const uintmax_t now = SizeOf(point.File);
                return (now >= point.Size && now > atStart) || !program.Running();
            },
            std::chrono::seconds(large ? 600 : 60)))
            << "kill point " << i << "\n"
            << dir.Log("connections");
        ASSERT_TRUE(program.Running()) << program.Stderr();
        program.Signal(SIGKILL);
        ASSERT_TRUE(program.WaitExit());
        // The kill came before the download was over.
        EXPECT_LT(SizeOf(chain), fullChain) << "kill point " << i;
    }

    TProcess program(dir, "final");
    ASSERT_TRUE(program.Started());
    auto same = [&] {
        for (const std::string& f : files) {
            if (SizeOf(dir.Path(f)) != SizeOf(nodeDir.Path() + "/" + f)) return false;
        }
        for (const std::string& f : files) {
            if (ReadFileBytes(dir.Path(f)) != ReadFileBytes(nodeDir.Path() + "/" + f)) return false;
        }
        return true;
    };
    EXPECT_TRUE(WaitUntil(same, std::chrono::seconds(large ? 1200 : 120)))
        << program.Stderr() << dir.Log("connections");
    for (const std::string& f : files) {
        EXPECT_EQ(SizeOf(dir.Path(f)), SizeOf(nodeDir.Path() + "/" + f)) << f;
    }
    ASSERT_TRUE(program.Running()) << program.Stderr();
    program.Signal(SIGTERM);
    ASSERT_TRUE(program.WaitExit(std::chrono::seconds(60)));
    EXPECT_EQ(program.ExitCode(), 0) << program.Stderr();
}

// ---- the followed tokens across a stop -------------------------------------------

// Stands for the program being killed at a chosen moment: nothing after it runs.
struct TKilled {};

// The core's side of storing new tokens' keys in a run that is killed when the store follows
// them: before the settings are saved, or right after. The settings are the folder's real
// settings.ini.
class TKilledWhileFollowingCore : public TFakeAppCore, public ITokensFollower {
public:
    TKilledWhileFollowingCore(const std::string& ABase, bool AAfterTheSave)
        : FSettings(ABase), FAfterTheSave(AAfterTheSave) {}
    Integer GetUserID() override { return -1; }
    std::vector<Integer> GetTokensToSynchronize() override {
        return FSettings.GetTokensToSynchronize();
    }
    void AddTokenToSynchronize(Integer ATokenID) override { AddTokensToSynchronize({ATokenID}); }
    void AddTokensToSynchronize(const std::vector<Integer>& ATokenIDs) override {
        if (FAfterTheSave) FSettings.AddTokensToSync(ATokenIDs);
        throw TKilled{};
    }

private:
    TSettingsFile FSettings;
    bool FAfterTheSave;
};

// The real core over ABase with the stand-in node; stopped and released with the object.
// AScale scales the sync's time constants (1: the program's own).
class TRunningCore {
public:
    explicit TRunningCore(const std::string& ABase, double AScale = 1.0) {
        UI = Ui;
        Core = std::make_shared<TAppCore>(std::make_shared<TQueueDispatcher>(), ABase);
        AppCore = Core;
        if (AScale != 1.0) Core->NodeClient().SetTimings(TSyncTimings().Scaled(AScale));
        Core->Run();
    }
    ~TRunningCore() {
        Core->Stop();
        AppCore.reset();
        Core.reset();
        UI.reset();
    }
    std::shared_ptr<TRecordingUI> Ui = std::make_shared<TRecordingUI>();
    std::shared_ptr<TAppCore> Core;
};

// True when every file of AFiles under AOurs holds the same bytes as under ANode.
bool SameFiles(const std::string& AOurs, const std::string& ANode,
               const std::vector<std::string>& AFiles) {
    for (const std::string& f : AFiles)
        if (ReadFileBytes(AOurs + "/" + f) != ReadFileBytes(ANode + "/" + f)) return false;
    return true;
}

// The first run receives the registry records of two new tokens and is killed while following
// them, on either side of the settings' save; the next start follows both and downloads their
// chains and accounts as the node has them.
TEST(KillRestart, AKillAroundFollowingNewTokensLosesNoneOfThem) {
    TTempDir nodeDir;
    synctest::WriteChainFolder(nodeDir.Path(),
                               {.Accounts = 40, .Blocks = 300, .Tokens = {{20, 400}, {20, 400}}});
    synctest::TStandin node(nodeDir.Path());
    ASSERT_TRUE(node.Running());
    const std::vector<std::string> files = {"smartc/smartkey.db", "smartc/2.chn", "smartc/2.tkn",
                                            "smartc/3.chn", "smartc/3.tkn"};
    for (const bool afterTheSave : {false, true}) {
        SCOPED_TRACE(afterTheSave ? "killed right after the save" : "killed before the save");
        NodesManager.Clear();
        TTempDir base;
        TLoopbackPorts ownPorts(2);
        WriteFileText(base / "settings.ini", synctest::NodeSettings(node.Address(), ownPorts));
        {
            AppCore = std::make_shared<TKilledWhileFollowingCore>(base.Path(), afterTheSave);
            TBlockchain store(base.Path());
            EXPECT_THROW(
                store.SetSmartKeyBlocks(0, ReadFileBytes(nodeDir.Path() + "/smartc/smartkey.db")),
                TKilled);
            AppCore.reset();
        }
        TRunningCore next(base.Path());
        EXPECT_TRUE(WaitUntil([&] { return SameFiles(base.Path(), nodeDir.Path(), files); },
                              std::chrono::seconds(60)))
            << ReadLogStream(base.Path(), "sync");
        EXPECT_EQ(next.Core->GetTokensToSynchronize(), (std::vector<Integer>{2, 3}));
    }
    NodesManager.Clear();
}

// Token 3 was taken out of [sync] tokens by hand while the program was closed; its registry
// record is stored. The next start follows token 2 only, and leaves the list as the user wrote
// it.
TEST(KillRestart, ATokenTakenOutOfTheSettingsByHandStaysOut) {
    TTempDir nodeDir;
    synctest::WriteChainFolder(nodeDir.Path(),
                               {.Accounts = 40, .Blocks = 300, .Tokens = {{20, 400}, {20, 400}}});
    synctest::TStandin node(nodeDir.Path());
    ASSERT_TRUE(node.Running());
    NodesManager.Clear();
    TTempDir base;
    TLoopbackPorts ownPorts(2);
    std::string settings = synctest::NodeSettings(node.Address(), ownPorts);
    settings.replace(settings.find("tokens=[]"), 9, "tokens=[2]");
    WriteFileText(base / "settings.ini", settings);
    std::filesystem::create_directories(base / "smartc");
    std::filesystem::copy_file(nodeDir / "smartc/smartkey.db", base / "smartc/smartkey.db");
    const std::vector<std::string> token2 = {"smartc/2.chn", "smartc/2.tkn"};
    {
        TRunningCore core(base.Path());
        ASSERT_TRUE(WaitUntil([&] { return SameFiles(base.Path(), nodeDir.Path(), token2); },
                              std::chrono::seconds(60)));
        // Two more rounds of the token sync go by: the round that fetched the first new block
        // had finished, token 3 included, before the second new block could be fetched.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(node.Command("append-token 2 1").rfind("ok token 2 ", 0), 0u);
            ASSERT_TRUE(WaitUntil([&] { return SameFiles(base.Path(), nodeDir.Path(), token2); },
                                  std::chrono::seconds(60)));
        }
        EXPECT_EQ(core.Core->GetTokensToSynchronize(), std::vector<Integer>{2});
    }
    EXPECT_NE(ReadFileText(base / "settings.ini").find("tokens=[2]\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(base / "smartc/3.chn"));
    EXPECT_FALSE(std::filesystem::exists(base / "smartc/3.tkn"));
    NodesManager.Clear();
}

// ---- whatever a crash, a kill or a hand leaves in the folder ---------------------------------

// The files a node serves, as the program must end with them (two tokens).
const std::vector<std::string> kNodeFiles = {
    "dbc/token.chn", "dbc/token64.db", "dbc/icodat.db", "smartc/smartkey.db",
    "smartc/2.chn",  "smartc/2.tkn",   "smartc/3.chn",  "smartc/3.tkn"};

// The party amount of account AAccount in the block at ABlock of the chain AChain (records of
// ASize bytes), or nothing when that block does not name it: what a balance is, read from a node's
// files by the test itself.
template <typename TBlock>
std::optional<Int64> PartyAmount(const TBytes& AChain, Integer ABlock, Integer AAccount) {
    const size_t at = static_cast<size_t>(ABlock) * TBlock::Size;
    if (ABlock < 0 || at + TBlock::Size > AChain.size()) return std::nullopt;
    TBlock block;
    block.Assign(AChain.data() + at);
    const auto smart = block.Smart();
    for (int party = 0; party < 2; ++party)
        if (smart.tkn(party).TokenID() == AAccount) return smart.tkn(party).Amount();
    return std::nullopt;
}

// Every balance the node's files give (each coin account by its address, each account of the two
// tokens by its owner's address) asked of the program's API on APort: the first answer that is
// not the node's, or empty. An account whose last block does not name it has no balance yet: its
// answer names that.
std::string FirstWrongApiBalance(int APort, const std::string& ANode) {
    const auto icos = RecordsFromBytes<TTokenICODat>(ReadFileBytes(ANode + "/dbc/icodat.db"));
    const auto keys = RecordsFromBytes<TCSmartKey>(ReadFileBytes(ANode + "/smartc/smartkey.db"));
    const auto coins = RecordsFromBytes<TTokenBase>(ReadFileBytes(ANode + "/dbc/token64.db"));
    const TBytes chain = ReadFileBytes(ANode + "/dbc/token.chn");
    const std::string notKnown =
        R"({"error":"NO_INFO_FOR_THIS_ACCOUNT","message":"the balance of this account is not )"
        R"(known yet: its last block has not arrived"})";
    THttpTestClient client(APort);
    auto Ask = [&](const std::string& ATarget, const std::string& AExpected) {
        const THttpResult answer = client.Get(ATarget);
        return answer.Body == AExpected ? std::string()
                                        : ATarget + " answered " + std::to_string(answer.Status) +
                                              " " + answer.Body + ", not " + AExpected;
    };
    std::map<Integer, std::string> addressOf;  // owner -> coin address
    for (Integer a = 0; a < static_cast<Integer>(coins.size()); ++a) {
        addressOf.emplace(coins[a].OwnerID(), coins[a].Token());
        const auto units = PartyAmount<Tbc2>(chain, coins[a].LastBlock(), a);
        const std::string wrong =
            Ask("/coins/balances?qrv_address=" + coins[a].Token(),
                units ? R"({"qrv_balance":)" + DecimalText(*units, icos[1].FloatSize()) + "}"
                      : notKnown);
        if (!wrong.empty()) return wrong;
    }
    for (const TCSmartKey& key : keys) {
        const std::string name = ANode + "/smartc/" + std::to_string(key.SmartID());
        const auto accounts = RecordsFromBytes<TCTokensBase>(ReadFileBytes(name + ".tkn"));
        const TBytes blocks = ReadFileBytes(name + ".chn");
        for (Integer a = 0; a < static_cast<Integer>(accounts.size()); ++a) {
            const auto units = PartyAmount<TCbc4>(blocks, accounts[a].LastBlock(), a);
            const std::string wrong =
                Ask("/tokens/balance/byaddress?smart_address=" + key.key1() +
                        "&qrv_address=" + addressOf.at(accounts[a].OwnerID()),
                    units ? R"({"balance":)" +
                                DecimalText(*units,
                                            icos[static_cast<size_t>(key.SmartID())].FloatSize()) +
                                "}"
                          : notKnown);
            if (!wrong.empty()) return wrong;
        }
    }
    return {};
}

// Writes ACount records of zeros over the end of APath (ASize bytes a record), or after it.
void ZerosAtTheEnd(const std::string& APath, Integer ASize, Integer ACount, bool AOver) {
    const auto size = static_cast<std::streamoff>(std::filesystem::file_size(APath));
    std::fstream file(APath, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(AOver ? size - ACount * ASize : size);
    const std::string zeros(static_cast<size_t>(ACount * ASize), '\0');
    file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

// The program (its core, over its real API) in every kind of state the issue's hostile reviews
// found it could not leave, on a chain from the generator with values of no pattern where the
// records carry them as received: at a start (the core stopped, the folder changed, the core
// started again) and while it runs. The folder holds the node's files and an older copy of them
// from before the node grew. Each case ends with every file the node's and every balance the
// API gives the node's; no temporary is left.
TEST(KillRestart, WhatACrashAKillOrAHandLeavesEndsWithTheNodesFilesAndBalances) {
    TTempDir nodeDir;
    synctest::TChainSpec spec;
    spec.Accounts = 300;
    spec.Blocks = 1500;
    spec.Tokens = {{100, 600}, {100, 600}};
    spec.Seed = 5;
    spec.Arbitrary = true;
    struct TCase {
        const char* Why;
        bool Running;
        // The change, given the program's folder and the older copy's.
        std::function<void(const std::string&, const std::string&)> Change;
        // What undoes a change made for a while, once the program has read the changed file
        // (empty: none).
        std::function<void(const std::string&, TAppCore&, synctest::TStandin&)> Undo;
    };
    const std::vector<TCase> cases = {
        {"the coin accounts replaced by an older copy", true,
         [](const std::string& ABase, const std::string& AOlder) {
             std::filesystem::copy_file(AOlder + "/dbc/token64.db", ABase + "/dbc/new.db");
             std::filesystem::rename(ABase + "/dbc/new.db", ABase + "/dbc/token64.db");
         },
         nullptr},
        {"token 2's accounts a link to an older copy for 3 s", true,
         [](const std::string& ABase, const std::string& AOlder) {
             std::filesystem::rename(ABase + "/smartc/2.tkn", AOlder + "/2.tkn.original");
             std::filesystem::create_symlink(AOlder + "/smartc/2.tkn", ABase + "/smartc/2.tkn");
         },
         [](const std::string& ABase, TAppCore& ACore, synctest::TStandin& ANode) {
             // Read through the link (the older copy's records); the token's new blocks arrive
             // meanwhile and move accounts on through it; the link stays 3 s in all.
             const std::string older = std::filesystem::path(ABase).parent_path() / "older";
             const auto start = std::chrono::steady_clock::now();
             EXPECT_TRUE(WaitUntil(
                 [&] {
                     ACore.GetDynTokenChainBlocksCount(2);
                     return ReadLogStream(ABase, "sync")
                                .find("smartc/2.tkn was replaced by another program") !=
                            std::string::npos;
                 },
                 std::chrono::seconds(30)));
             const Integer blocks = ACore.GetTokenChainBlocksCount(2);
             EXPECT_EQ(ANode.Command("append-token 2 100").rfind("ok ", 0), 0u);
             EXPECT_TRUE(
                 WaitUntil([&] { return ACore.GetTokenChainBlocksCount(2) >= blocks + 100; },
                           std::chrono::seconds(30)));
             std::this_thread::sleep_until(start + std::chrono::seconds(3));
             std::filesystem::remove(ABase + "/smartc/2.tkn");
             std::filesystem::rename(older + "/2.tkn.original", ABase + "/smartc/2.tkn");
         }},
        {"two records of zeros after the coin accounts", false,
         [](const std::string& ABase, const std::string&) {
             ZerosAtTheEnd(ABase + "/dbc/token64.db", 104, 2, false);
         },
         nullptr},
        {"a record of zeros in the registry where token 3's is", false,
         [](const std::string& ABase, const std::string&) {
             ::truncate((ABase + "/smartc/smartkey.db").c_str(), 316);
             ZerosAtTheEnd(ABase + "/smartc/smartkey.db", 316, 1, false);
             for (const char* f : {"/smartc/3.chn", "/smartc/3.tkn", "/smartc/3.chn.applied"})
                 std::filesystem::remove(ABase + f);
             std::string settings = ReadFileText(ABase + "/settings.ini");
             settings.replace(settings.find("tokens=[2,3]"), 12, "tokens=[2]");
             WriteFileText(ABase + "/settings.ini", settings);
         },
         nullptr},
        {"a record of zeros in the registrations where token 3's is", false,
         [](const std::string& ABase, const std::string&) {
             ZerosAtTheEnd(ABase + "/dbc/icodat.db", 360, 1, true);
         },
         nullptr},
        {"the coin chain's last 100 blocks zeros below an earlier version's mark", false,
         [](const std::string& ABase, const std::string&) {
             const std::string chain = ABase + "/dbc/token.chn";
             ZerosAtTheEnd(chain, 120, 100, true);
             uint8_t mark[8];
             StoreLE<int64_t>(mark, static_cast<int64_t>(std::filesystem::file_size(chain) / 120));
             WriteFileText(chain + ".applied", std::string(reinterpret_cast<char*>(mark), 8));
         },
         nullptr},
        {"temporaries left behind", false,
         [](const std::string& ABase, const std::string&) {
             WriteFileText(ABase + "/keys/.pending-0123456789abcdef",
                           "private key:" + std::string(64, '7'));
             WriteFileText(ABase + "/dbc/.token.chn.applied.tmp-0123456789abcdef", "half");
             WriteFileText(ABase + "/smartc/.2.chn.applied.tmp-0123456789abcdef", "half");
             WriteFileText(ABase + "/.settings.ini.tmp-0123456789abcdef", "[sync]\ntokens=[half");
         },
         nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Why) + (c.Running ? ", while running" : ", at a start"));
        std::filesystem::remove_all(nodeDir.Path());
        synctest::WriteChainFolder(nodeDir.Path(), spec);
        synctest::TStandin node(nodeDir.Path());
        ASSERT_TRUE(node.Running());
        NodesManager.Clear();
        TTempDir dir;
        const std::string base = dir / "program", older = dir / "older";
        std::filesystem::create_directories(base + "/keys");
        TLoopbackPorts ownPorts(2);
        WriteFileText(base + "/settings.ini", synctest::NodeSettings(node.Address(), ownPorts));
        auto core = std::make_unique<TRunningCore>(base, 0.1);
        auto synced = [&] { return SameFiles(base, nodeDir.Path(), kNodeFiles); };
        ASSERT_TRUE(WaitUntil(synced, std::chrono::seconds(60))) << ReadLogStream(base, "sync");
        // An older copy of the folder, then the node grows and the program follows.
        core.reset();
        std::filesystem::copy(base, older, std::filesystem::copy_options::recursive);
        core = std::make_unique<TRunningCore>(base, 0.1);
        for (const char* grow : {"append-coin 300", "append-token 2 150", "append-token 3 150"})
            ASSERT_EQ(node.Command(grow).rfind("ok ", 0), 0u) << grow;
        ASSERT_TRUE(WaitUntil(synced, std::chrono::seconds(60))) << ReadLogStream(base, "sync");
        if (!c.Running) core.reset();
        c.Change(base, older);
        if (!c.Running) core = std::make_unique<TRunningCore>(base, 0.1);
        if (c.Undo) c.Undo(base, *core->Core, node);
        std::string wrong;
        EXPECT_TRUE(WaitUntil(
            [&] {
                if (!synced()) return false;
                // The window opens the API once the download is over; here the test does.
                core->Core->SetLoadingStatus(true);
                wrong = FirstWrongApiBalance(ownPorts[1], nodeDir.Path());
                return wrong.empty();
            },
            std::chrono::seconds(60)))
            << wrong << "\n"
            << ReadLogStream(base, "sync");
        core.reset();
        // Another start keeps it so, and no temporary is left.
        core = std::make_unique<TRunningCore>(base, 0.1);
        EXPECT_TRUE(synced());
        for (const char* folder : {"", "/keys", "/dbc", "/smartc"})
            for (const auto& entry : std::filesystem::directory_iterator(base + folder))
                EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
                    << entry.path();
        EXPECT_TRUE(std::filesystem::is_empty(base + "/keys"));
        core.reset();
        NodesManager.Clear();
        if (HasFailure()) return;
    }
}

// ---- a full disk at chosen moments of the sync ---------------------------------------------

template <typename TAccount>
std::vector<Integer> LastBlocksIn(const std::string& APath) {
    return LastBlocksOf(RecordsFromBytes<TAccount>(ReadFileBytes(APath)));
}

// The program syncs from the stand-in node while the disk fills at a chosen moment: in the middle
// of a batch of the coin download, of a token chain, or at the settings' save that follows new
// tokens. Each store fails (twice at least, each time logged with the reason), and the files stay
// consistent with what they hold: the chain's records and the accounts they move on agree; the
// keys of new tokens are not stored while the settings cannot follow them. Space freed and the
// program started again: every file ends byte for byte as the node's, the new tokens followed, and
// a further start keeps it so.
TEST(FullDisk, EveryMomentOfTheSyncEndsAsTheNodesOnceSpaceIsBack) {
    TTempDir nodeDir;
    synctest::TChainSpec spec;
    spec.Accounts = 3000;
    spec.Blocks = 20000;
    spec.Tokens = {{400, 9000}, {400, 9000}};
    synctest::WriteChainFolder(nodeDir.Path(), spec);
    TChainGen gen(synctest::ChainGenOptions(nodeDir.Path(), spec));
    std::vector<Tbc2> coin;
    gen.CoinBlocks([&](const Tbc2& ABlock) { coin.push_back(ABlock); });
    std::vector<TCbc4> token;
    gen.TokenBlocks(0, [&](const TCbc4& ABlock) { token.push_back(ABlock); });
    synctest::TStandin node(nodeDir.Path());
    ASSERT_TRUE(node.Running());
    const std::vector<std::string> files = {"dbc/token.chn",      "dbc/token64.db", "dbc/icodat.db",
                                            "smartc/smartkey.db", "smartc/2.chn",   "smartc/2.tkn",
                                            "smartc/3.chn",       "smartc/3.tkn"};

    struct TCase {
        const char* Moment;
        std::string File;     // the file whose writes fail
        int64_t FailAt;       // bytes that still fit
        const char* Command;  // the node command whose records the store refuses
    };
    const TCase cases[] = {
        {"the coin download", "dbc/token.chn", 120 * 7500 + 77, "command 102"},
        {"a token chain", "smartc/2.chn", 264 * 4000 + 5, "command 106"},
        {"the settings' save on new tokens", "settings.ini", 0, "command 105"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Moment);
        NodesManager.Clear();
        TTempDir base;
        TLoopbackPorts ownPorts(2);
        WriteFileText(base / "settings.ini", synctest::NodeSettings(node.Address(), ownPorts));
        const std::string settingsBefore = ReadFileText(base / "settings.ini");
        SetWriteLimitForTests(c.FailAt, base / c.File);
        {
            TRunningCore full(base.Path());
            EXPECT_TRUE(WaitUntil(
                [&] {
                    return CountOf(ReadLogStream(base.Path(), "connections"),
                                   "refused the records of " + std::string(c.Command)) >= 2;
                },
                std::chrono::seconds(90)))
                << ReadLogStream(base.Path(), "connections");
            EXPECT_NE(ReadLogStream(base.Path(), "connections").find("No space left on device"),
                      std::string::npos);
        }
        // What the files hold agrees with itself.
        if (c.File == "dbc/token.chn") {
            const uintmax_t size = std::filesystem::file_size(base / "dbc/token.chn");
            EXPECT_EQ(size % 120, 0u);
            const Integer stored = static_cast<Integer>(size / 120);
            EXPECT_LT(stored, spec.Blocks);
            EXPECT_EQ(LastBlocksIn<TTokenBase>(base / "dbc/token64.db"),
                      LastBlocksAfter(coin, stored, gen.Accounts()));
        } else if (c.File == "smartc/2.chn") {
            const uintmax_t size = std::filesystem::file_size(base / "smartc/2.chn");
            EXPECT_EQ(size % 264, 0u);
            const Integer stored = static_cast<Integer>(size / 264);
            EXPECT_LT(stored, 9000);
            EXPECT_EQ(LastBlocksIn<TCTokensBase>(base / "smartc/2.tkn"),
                      LastBlocksAfter(token, stored, gen.TokenAccounts(0)));
        } else {
            // No token followed, no key stored.
            EXPECT_EQ(ReadFileText(base / "settings.ini"), settingsBefore);
            EXPECT_EQ(SizeOf(base / "smartc/smartkey.db"), 0u);
        }

        SetWriteLimitForTests(-1);
        {
            TRunningCore again(base.Path());
            EXPECT_TRUE(WaitUntil([&] { return SameFiles(base.Path(), nodeDir.Path(), files); },
                                  std::chrono::seconds(120)))
                << ReadLogStream(base.Path(), "connections");
            EXPECT_EQ(again.Core->GetTokensToSynchronize(), (std::vector<Integer>{2, 3}));
        }
        TRunningCore third(base.Path());
        EXPECT_TRUE(SameFiles(base.Path(), nodeDir.Path(), files));
        EXPECT_EQ(third.Core->GetTokensToSynchronize(), (std::vector<Integer>{2, 3}));
    }
    NodesManager.Clear();
}

}  // namespace

#endif  // ZORVIK_STANDIN
