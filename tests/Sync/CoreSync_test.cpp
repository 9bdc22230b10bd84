// The real core and chain store fed by the node client from the stand-in node,
// at the node's real time constants: the chain files end byte-identical to the
// node's.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "App/App.Core.h"
#include "ChainGen.h"
#include "Sync/SyncTestSupport.h"
#include "support/QueueDispatcher.h"

using namespace synctest;

namespace {

void WriteSettings(const std::string& ABase, const std::string& ANode) {
    std::ofstream out(ABase + "/settings.ini");
    out << "[connections]\nlisten_to=127.0.0.1:" << RefusingPort() << "\nnodes=[" << ANode
        << "]\n[http]\nport=" << RefusingPort() << "\n[sync]\ntokens=[]\n";
}

}  // namespace

TEST(CoreSyncConcurrency, RealCoreFillsItsChainFilesFromTheNode) {
    TTempDir nodeDir, baseDir;
    TChainGenOptions opt;
    opt.OutDir = nodeDir.Path();
    opt.Accounts = 300;
    opt.Blocks = 7000;
    opt.Tokens = 2;
    opt.TokenBlocks = 3500;
    opt.TokenAccounts = 50;
    TChainGen(opt).WriteFiles();
    TStandin node(nodeDir.Path());
    ASSERT_TRUE(node.Running());
    WriteSettings(baseDir.Path(), node.Address());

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
