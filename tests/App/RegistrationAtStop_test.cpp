// A registration through the API (POST /user/registration) under way when the real program is
// stopped (SIGTERM) or killed (SIGKILL), over TCP with the stand-in network: the central node
// creates the account at once and answers only later. Whatever the moment, the account's keys
// stay in the key folder: under the account's name when the answer came, in a pending file when
// it did not.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Sync/SyncTestSupport.h"
#include "Web/HttpTestClient.h"
#include "support/CentralStandin.h"
#include "support/ProgramExe.h"
#include "support/ProgramRun.h"
#include "support/RegistrationKeys.h"
#include "support/Wait.h"

namespace {

int ModeOf(const std::string& APath) {
    struct stat st {};
    return ::stat(APath.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

struct TStopCase {
    const char* Name;
    int ReplyDelayMs;  // the central node's answer comes this long after it created the account
    int Signal;
    bool Named;  // the keys end in the account's key file, else in a pending file
};

void PrintTo(const TStopCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class RegistrationAtStop : public ::testing::TestWithParam<TStopCase> {};

TEST_P(RegistrationAtStop, TheAccountsKeysOutlastTheProgram) {
    SKIP_WITHOUT_PROGRAM();
    const TStopCase& c = GetParam();
    TTempDir net;
    synctest::WriteChainFolder(net.Path(), synctest::TChainSpec{10, 20, {}, 7});
    synctest::TStandin node(net.Path());
    ASSERT_TRUE(node.Running());
    TCentralStandin central(net.Path(), node.Address(),
                            {"--reg-delay-ms", std::to_string(c.ReplyDelayMs)});
    ASSERT_TRUE(central.Running());

    TProgramDir dir(kProgramExe);
    TLoopbackPorts ports(2);
    dir.WriteSettings("[connections]\nlisten_to=127.0.0.1:" + std::to_string(ports[0]) +
                      "\nnodes=[" + central.Node() + "]\ncentral_node=" + central.Central() +
                      "\n[http]\nport=" + std::to_string(ports[1]) + "\n[sync]\ntokens=[]\n");
    TProcess program(dir);
    ASSERT_TRUE(program.Started());
    // The API opens once the initial download is over.
    ASSERT_TRUE(WaitUntil([&] {
        THttpTestClient probe(ports[1]);
        return probe.Get("/blockscountl").Status == 200 || !program.Running();
    }));
    ASSERT_TRUE(program.Running()) << program.Stderr();

    THttpResult answer;
    std::thread caller([&] {
        THttpTestClient client(ports[1], "127.0.0.1", 60000);
        answer = client.Post("/user/registration", "");
    });
    TCentralAccount account;
    const bool created = WaitUntil([&] { return LastCentralAccount(net.Path(), account); });
    program.Signal(c.Signal);
    const bool ended = program.WaitExit();
    caller.join();
    ASSERT_TRUE(created) << dir.Log("connections");
    ASSERT_TRUE(ended);
    if (c.Signal == SIGTERM) EXPECT_EQ(program.ExitCode(), 0) << program.Stderr();

    const std::string keys = dir.Path("keys");
    const std::string address = "0x" + account.PublicKey.substr(90);
    const std::string file =
        c.Named ? "keys_" + account.ID + ".txt" : "pending_" + address + ".txt";
    EXPECT_EQ(KeyFolderNames(dir.Path("")), std::vector<std::string>{file})
        << dir.Log("connections");
    EXPECT_TRUE(HoldsTheKeysOf(keys + "/" + file, account));
    EXPECT_EQ(ModeOf(keys + "/" + file), 0600);
    EXPECT_EQ(ModeOf(keys), 0700);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationAtStop,
    ::testing::Values(
        TStopCase{"SigtermBeforeAnAnswerThatComesAfterOneSecond", 1000, SIGTERM, true},
        TStopCase{"SigtermBeforeAnAnswerThatComesAfterThirtySeconds", 30000, SIGTERM, false},
        TStopCase{"SigkillBeforeTheAnswer", 30000, SIGKILL, false}),
    [](const ::testing::TestParamInfo<TStopCase>& AInfo) { return AInfo.param.Name; });

}  // namespace
