// The real core and chain store fed by the node client from the stand-in node,
// at the node's real time constants: the chain files end byte-identical to the
// node's.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <memory>

#include "App/App.Core.h"
#include "Sync/SyncTestSupport.h"
#include "support/QueueDispatcher.h"

using namespace synctest;

TEST(CoreSyncConcurrency, RealCoreFillsItsChainFilesFromTheNode) {
    TTempDir nodeDir, baseDir;
    WriteChainFolder(nodeDir.Path(),
                     {.Accounts = 300, .Blocks = 7000, .Tokens = {{50, 3500}, {50, 3500}}});
    TStandin node(nodeDir.Path());
    ASSERT_TRUE(node.Running());
    WriteFileText(baseDir / "settings.ini", NodeSettings(node.Address()));

    auto ui = std::make_shared<TRecordingUI>();
    UI = ui;
    auto core = std::make_shared<TAppCore>(std::make_shared<TQueueDispatcher>(), baseDir.Path());
    AppCore = core;
    core->Run();
    const char* files[] = {"/dbc/token.chn",      "/dbc/token64.db", "/dbc/icodat.db",
                           "/smartc/smartkey.db", "/smartc/2.chn",   "/smartc/2.tkn",
                           "/smartc/3.chn",       "/smartc/3.tkn"};
    auto same = [&] {
        for (const char* f : files) {
            if (ReadWholeFile(baseDir.Path() + f) != ReadWholeFile(nodeDir.Path() + f))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(WaitUntil(same, 30000));
    for (const char* f : files) {
        EXPECT_EQ(ReadWholeFile(baseDir.Path() + f), ReadWholeFile(nodeDir.Path() + f)) << f;
    }
    EXPECT_EQ(ui->Done.load(), 1);
    EXPECT_EQ(ui->TotalsSeen(), std::vector<uint64_t>{7300});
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

// Each way the stand-in can misbehave, met by the real core and store: the
// program goes on running, its files never hold more than the node has, and it
// stops on request.
class CoreMisbehaviourConcurrency : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(CoreMisbehaviourConcurrency, ProgramKeepsRunning) {
    TTempDir nodeDir, baseDir;
    WriteChainFolder(nodeDir.Path(), {.Accounts = 100, .Blocks = 4000, .Tokens = {{10, 50}}});
    TStandin node(nodeDir.Path(), GetParam());
    ASSERT_TRUE(node.Running());
    WriteFileText(baseDir / "settings.ini", NodeSettings(node.Address()));
    UI = std::make_shared<TRecordingUI>();
    auto core = std::make_shared<TAppCore>(std::make_shared<TQueueDispatcher>(), baseDir.Path());
    AppCore = core;
    core->Run();
    // Past the first token round (1.5 s) at the node's real time constants.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_LE(core->GetQRVChainBlocksCount(), 4000);
    EXPECT_LE(core->GetDynQRVChainBlocksCount(), 100);
    EXPECT_LE(core->GetSmartKeyBlocksCount(), 2);  // the node's one record, and its duplicate
    EXPECT_LE(core->GetTokenChainBlocksCount(2), 50);
    core->Stop();
    AppCore.reset();
    core.reset();
    UI.reset();
}

INSTANTIATE_TEST_SUITE_P(Switches, CoreMisbehaviourConcurrency,
                         ::testing::Values(std::vector<std::string>{"--stall-after", "3"},
                                           std::vector<std::string>{"--close-mid-batch", "2"},
                                           std::vector<std::string>{"--bad-count", "2000000000"},
                                           std::vector<std::string>{"--bad-count", "-7"},
                                           std::vector<std::string>{"--inflate-totals", "5000"},
                                           std::vector<std::string>{"--inflate-totals", "-5000"},
                                           std::vector<std::string>{"--duplicate-smartid"},
                                           std::vector<std::string>{"--trickle-ms", "1",
                                                                    "--trickle-bytes", "8192"}));
