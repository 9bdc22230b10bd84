// The program killed at moments of its initial download (while the accounts
// arrive, and at several points of the coin chain), then started again on the
// same folder: it resumes, and in the end every chain file is byte for byte the
// node's, the accounts' LastBlock included.
//
// ZORVIK_TEST_LARGE=1 runs it at network scale (10,000,000 coin blocks,
// 1,000,000 accounts, 10 tokens of 100,000 blocks); that takes minutes and is
// for a run by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "Sync/SyncTestSupport.h"
#include "support/ProgramExe.h"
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

}  // namespace

#endif  // ZORVIK_STANDIN
