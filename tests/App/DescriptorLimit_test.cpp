// The real program under a small descriptor limit: it raises its limit to the hard limit at start,
// and the API serves at most that limit less the reserve the rest of the program needs, so a
// flood of API connections leaves the sync, the central node's connection and the log files their
// descriptors. Over TCP with the stand-in network.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Sync/SyncTestSupport.h"
#include "Web/HttpTestClient.h"
#include "Web/server/server.HTTP.h"
#include "support/CentralStandin.h"
#include "support/LogLines.h"
#include "support/ProgramExe.h"
#include "support/ProgramRun.h"
#include "support/Wait.h"

namespace {

// The soft and hard "Max open files" of a process, from /proc.
std::pair<long, long> DescriptorLimitsOf(pid_t APid) {
    std::ifstream in("/proc/" + std::to_string(APid) + "/limits");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Max open files", 0) != 0) continue;
        long soft = 0, hard = 0;
        std::istringstream(line.substr(14)) >> soft >> hard;
        return {soft, hard};
    }
    return {-1, -1};
}

// Raises the test's own soft limit so that it can hold ANeeded descriptors; false when the hard
// limit is lower.
bool CanHoldDescriptors(rlim_t ANeeded) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < ANeeded) return false;
    if (limit.rlim_cur >= ANeeded) return true;
    limit.rlim_cur = ANeeded;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// The program over a stand-in node and a stand-in central node, started under ALimits; the API
// open (the initial download over).
struct TNetworkRun {
    explicit TNetworkRun(const TDescriptorLimits& ALimits)
        : Node((synctest::WriteChainFolder(Net.Path(),
                                           {.Accounts = 20, .Blocks = 200, .Tokens = {{5, 40}}}),
                Net.Path())),
          Central(Net.Path(), std::string()),
          Dir(kProgramExe) {
        Dir.WriteSettings("[connections]\nlisten_to=127.0.0.1:" + std::to_string(Ports[0]) +
                          "\nnodes=[" + Node.Address() + "]\ncentral_node=" + Central.Central() +
                          "\n[http]\nport=" + std::to_string(Ports[1]) + "\n[sync]\ntokens=[]\n");
        Program = std::make_unique<TProcess>(Dir, "run", std::vector<std::string>{}, ALimits);
    }
    bool ApiOpen() {
        const bool answered = WaitUntil([&] {
            THttpTestClient probe(Ports[1]);
            return probe.Get("/blockscountl").Status == 200 || !Program->Running();
        });
        return answered && Program->Running();
    }
    // The program's chain files are the node's.
    bool SameFilesAsTheNode() const {
        for (const char* f : {"dbc/token.chn", "dbc/token64.db", "dbc/icodat.db",
                              "smartc/smartkey.db", "smartc/2.chn", "smartc/2.tkn"}) {
            if (ReadFileBytes(Dir.Path(f)) != ReadFileBytes(Net.Path() + "/" + f)) return false;
        }
        return true;
    }

    TTempDir Net;
    synctest::TStandin Node;
    TCentralStandin Central;
    TProgramDir Dir;
    TLoopbackPorts Ports{2};
    std::unique_ptr<TProcess> Program;
};

}  // namespace

TEST(ProgramDescriptors, TheLimitIsRaisedToTheHardLimitAtStart) {
    SKIP_WITHOUT_PROGRAM();
    if (!CanHoldDescriptors(2048)) GTEST_SKIP() << "the hard descriptor limit is below 2048";
    TNetworkRun run({1024, 2048});
    ASSERT_TRUE(run.ApiOpen()) << run.Program->Stderr();
    EXPECT_EQ(DescriptorLimitsOf(run.Program->Pid()), std::make_pair(2048L, 2048L));
}

// 1,100 API connections under a limit of 1,024 descriptors: those beyond 1,024 less the reserve
// are answered 503 at once and closed; the others are served. Meanwhile the node drops the sync's
// connections and grows: the sync connects again and follows it; a route that asks the central
// node is served (its tcp log file made) once a connection is free; the API answers after.
TEST(ProgramDescriptors, ApiConnectionsBeyondTheLimitLeaveTheSyncItsDescriptors) {
    SKIP_WITHOUT_PROGRAM();
    constexpr int kLimit = 1024;
    constexpr size_t kConnections = 1100;
    constexpr size_t kServed = kLimit - kHTTPDescriptorReserve;
    if (!CanHoldDescriptors(kConnections + 256)) GTEST_SKIP() << "too few descriptors for the test";
    TNetworkRun run({kLimit, kLimit});
    ASSERT_TRUE(run.ApiOpen()) << run.Program->Stderr();
    ASSERT_TRUE(WaitUntil([&] { return run.SameFilesAsTheNode(); }));
    // Nothing has asked the central node yet.
    ASSERT_FALSE(std::filesystem::exists(run.Dir.Path("logs/tcp")));

    std::vector<std::unique_ptr<THttpTestClient>> clients;
    for (size_t i = 0; i < kConnections; ++i) {
        clients.push_back(std::make_unique<THttpTestClient>(run.Ports[1]));
        ASSERT_TRUE(clients.back()->Connect()) << i;
    }
    // The refused ones hear 503 at once and are closed; the served ones hear nothing yet.
    std::vector<bool> refused(kConnections, false);
    size_t refusedCount = 0;
    WaitUntil([&] {
        for (size_t i = 0; i < kConnections; ++i) {
            if (refused[i] || !clients[i]->WaitReadable(0)) continue;
            const THttpResult r = clients[i]->ReadAnswer();
            std::string rest;
            EXPECT_TRUE(r.Ok && r.Status == 503) << i << " " << r.Headers;
            EXPECT_TRUE(clients[i]->SendAndReadToEnd("", rest) && rest.empty()) << i;
            refused[i] = true;
            ++refusedCount;
        }
        return refusedCount >= kConnections - kServed;
    });
    ASSERT_EQ(refusedCount, kConnections - kServed);
    std::vector<THttpTestClient*> served;
    for (size_t i = 0; i < kConnections; ++i)
        if (!refused[i]) served.push_back(clients[i].get());
    // One place is given up, for a route that asks the central node below.
    served.back()->Close();
    served.pop_back();
    // The served connections are kept: each asks again well within the idle limit (all ask at
    // once, then all answers are read, so a round takes what the server takes for them).
    std::atomic<bool> keep{true};
    std::atomic<size_t> answered{0}, failed{0};
    std::thread keeper([&] {
        while (keep.load()) {
            for (THttpTestClient* client : served)
                client->Send("GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            for (THttpTestClient* client : served) {
                const THttpResult r = client->ReadAnswer();
                ++(r.Ok && r.Status == 200 ? answered : failed);
            }
        }
    });
    EXPECT_TRUE(WaitUntil([&] { return answered.load() >= served.size(); }));
    // The node drops the sync's connections and grows: the sync needs new descriptors.
    EXPECT_EQ(run.Node.Command("drop"), "ok drop");
    EXPECT_EQ(run.Node.Command("append-coin 40"), "ok coin 240");
    EXPECT_EQ(run.Node.Command("append-token 2 15"), "ok token 2 55");
    EXPECT_TRUE(WaitUntil([&] { return run.SameFilesAsTheNode(); }, 60000))
        << run.Dir.Log("connections");
    // The place given up is taken by a route that asks the central node: its connection and the
    // tcp log's file are made beside the flood.
    EXPECT_TRUE(WaitUntil([&] {
        THttpTestClient client(run.Ports[1]);
        return client.Get("/blockscount").Status == 200;
    }));
    EXPECT_NE(run.Dir.Log("tcp").find("GetBlockCount1"), std::string::npos)
        << run.Dir.Log("connections");
    keep.store(false);
    keeper.join();
    EXPECT_EQ(failed.load(), 0u);
    // Every refusal is in the http log, a line a second with its count.
    EXPECT_TRUE(WaitUntil([&] {
        return CountLogged(run.Dir.Log("http"), "Connection refused with 503") >=
               kConnections - kServed;
    })) << CountLogged(run.Dir.Log("http"), "Connection refused with 503");
    // The API answers once the flood is gone.
    clients.clear();
    EXPECT_TRUE(WaitUntil([&] {
        THttpTestClient client(run.Ports[1]);
        return client.Get("/version").Status == 200;
    }));
    ASSERT_TRUE(run.Program->Running()) << run.Program->Stderr();
    run.Program->Signal(SIGTERM);
    ASSERT_TRUE(run.Program->WaitExit());
    EXPECT_EQ(run.Program->ExitCode(), 0) << run.Program->Stderr();
    EXPECT_EQ(run.Dir.Log("connections").find("Syncing stopped"), std::string::npos);
}

// A hard limit below what the program needs to serve ends the start before any window, with the
// limit and the figure needed named (under a hard limit of 64 it used to start and run, its API
// never answering and its logs never written, with nothing said). At that figure it serves.
TEST(ProgramDescriptors, AHardLimitBelowWhatTheProgramNeedsEndsTheStartNamingBoth) {
    SKIP_WITHOUT_PROGRAM();
    if (!CanHoldDescriptors(kLeastDescriptors))
        GTEST_SKIP() << "the hard descriptor limit is below " << kLeastDescriptors;
    const std::string needed = std::to_string(kLeastDescriptors);
    for (const int limit : {64, static_cast<int>(kLeastDescriptors) - 1}) {
        SCOPED_TRACE(limit);
        TProgramDir dir(kProgramExe);
        TLoopbackPorts ports(3);
        dir.WriteSettings(TProgramDir::Settings(ports[0], ports[1], ports[2]));
        TProcess program(dir, "run", {}, {limit, limit});
        ASSERT_TRUE(program.WaitExit()) << "it started under a limit of " << limit;
        EXPECT_EQ(program.ExitCode(), 1);
        EXPECT_EQ(program.Stderr(), "Zorvik: the descriptor limit (ulimit -n) is " +
                                        std::to_string(limit) + ", below the " + needed +
                                        " the program needs to serve; raise the hard limit "
                                        "(ulimit -Hn " +
                                        needed + ") and start it again\n");
        EXPECT_FALSE(std::filesystem::exists(dir.RuntimeDir() + "/tmp")) << "nor took the lock";
    }
    TNetworkRun run({static_cast<int>(kLeastDescriptors), static_cast<int>(kLeastDescriptors)});
    ASSERT_TRUE(run.ApiOpen()) << run.Program->Stderr();
    EXPECT_TRUE(WaitUntil([&] { return run.SameFilesAsTheNode(); }));
    EXPECT_NE(run.Dir.Log("connections").find("HTTP server started"), std::string::npos);
    run.Program->Signal(SIGTERM);
    ASSERT_TRUE(run.Program->WaitExit());
    EXPECT_EQ(run.Program->ExitCode(), 0) << run.Program->Stderr();
}
