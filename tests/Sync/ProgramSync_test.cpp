// The program itself, started with a reachable node, fills its chain files from
// the stand-in node, follows new blocks, and stops in order on SIGTERM.
#include <gtest/gtest.h>

#include "Sync/SyncTestSupport.h"
#include "support/ProgramExe.h"
#include "support/ProgramRun.h"
#include "support/Wait.h"

TEST(ProgramSync, FillsAndFollowsItsChainFilesFromANode) {
    SKIP_WITHOUT_PROGRAM();
    TTempDir nodeDir;
    // 200 accounts, 5000 blocks and one token (ID 2) of 20 accounts and 300 blocks.
    synctest::WriteChainFolder(nodeDir.Path(),
                               {.Accounts = 200, .Blocks = 5000, .Tokens = {{20, 300}}});
    synctest::TStandin node(nodeDir.Path());
    ASSERT_TRUE(node.Running());

    TProgramDir dir(kProgramExe);
    TLoopbackPorts ownPorts(2);
    dir.WriteSettings(synctest::NodeSettings(node.Address(), ownPorts));
    TProcess program(dir);
    ASSERT_TRUE(program.Started());
    const char* files[] = {"dbc/token.chn",      "dbc/token64.db", "dbc/icodat.db",
                           "smartc/smartkey.db", "smartc/2.chn",   "smartc/2.tkn"};
    // Exact byte comparison of all six files against the node's copies, rerun on each poll.
    auto same = [&] {
        for (const char* f : files) {
            if (ReadFileBytes(dir.Path(f)) != ReadFileBytes(nodeDir.Path() + "/" + f)) {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(WaitUntil(same)) << program.Stderr() << dir.Log("connections");
    // Replies report the new counts: 5000 + 12 = 5012 coin blocks, 300 + 5 = 305 blocks of token
    // 2.
    EXPECT_EQ(node.Command("append-coin 12"), "ok coin 5012");
    EXPECT_EQ(node.Command("append-token 2 5"), "ok token 2 305");
    EXPECT_TRUE(WaitUntil(same));
    // The program must still be alive after syncing; then SIGTERM must end it with exit code 0.
    ASSERT_TRUE(program.Running()) << program.Stderr();
    program.Signal(SIGTERM);
    ASSERT_TRUE(program.WaitExit());
    EXPECT_EQ(program.ExitCode(), 0) << program.Stderr();
    std::string connections = dir.Log("connections");
    // Both the dbc and smartc channels must have connected to the node.
    EXPECT_NE(connections.find("<dbc> Connected to " + node.Address()), std::string::npos);
    EXPECT_NE(connections.find("<smartc> Connected to " + node.Address()), std::string::npos);
    EXPECT_NE(dir.Log("sync").find("<DBC>[101]: Blocks to receive = 5200"), std::string::npos);
}
