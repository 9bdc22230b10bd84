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

#include "App/App.Core.h"
#include "App/App.Paths.h"
#include "App/App.Settings.h"
#include "Blockchain/Blockchain.Main.h"
#include "Net/Net.Data.h"
#include "Sync/SyncTestSupport.h"
#include "support/ChainModel.h"
#include "support/ProgramExe.h"
#include "support/QueueDispatcher.h"
#include "support/ProgramRun.h"
#include "support/Wait.h"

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
class TRunningCore {
public:
    explicit TRunningCore(const std::string& ABase) {
        UI = Ui;
        Core = std::make_shared<TAppCore>(std::make_shared<TQueueDispatcher>(), ABase);
        AppCore = Core;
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
