// The peer server under several threads: Stop with busy peers, the per-key check from many
// threads, peers served side by side.
#include <gtest/gtest.h>

#include <dirent.h>

#include <thread>

#include "Net/PeerServerTestSupport.h"
#include "support/Wait.h"

using namespace peertest;

namespace {

// Threads of this process.
int ThreadCount() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++n;
        closedir(dir);
    }
    return n;
}

}  // namespace

TEST(PeerServerConcurrency, StopWithThreeBusyPeersReturnsPromptlyAndJoinsEveryThread) {
    TScopedLogs log;
    TTempDir data;
    synctest::TChainSpec spec;
    spec.Accounts = 20;
    spec.Blocks = 6000;
    synctest::WriteChainFolder(data.Path(), spec);
    auto core = std::make_shared<TServerCore>();
    LoadChainFolder(*core, data.Path());
    // A central node that never answers: the relay ends with the client's deadline, here 3 s.
    std::atomic<int> relaying{0};
    std::atomic<bool> relayReturned{false};
    core->SetConfirm([&](const std::string&, const std::string&) {
        ++relaying;
        WaitUntil([] { return false; }, 3000);
        relayReturned = true;
        return std::string("URKError * * 15");
    });
    // A sanitizer's own background thread starts with the first thread of the process.
    std::thread([] {}).join();
    const int before = ThreadCount();
    AppCore = core;
    {
        // Default time limits: a silent peer would hold its thread 10 s, a relay's sender 8 s.
        TNodeServer server;
        server.Start("127.0.0.1", 0);
        TSigner signer;
        TPeer relayer(server.Port()), downloader(server.Port()), silent(server.Port());
        std::string relayReply;
        std::thread relayThread([&] { relayReply = relayer.Validate(signer.Transfer("X1")); });
        std::atomic<bool> downloading{true};
        std::atomic<int> batches{0};
        std::thread downloadThread([&] {
            while (downloading.load()) {
                if (downloader.Batch(NodeRequest(kCmdQRVChainBlocks, 0)).size() < 4) break;
                ++batches;
            }
        });
        ASSERT_TRUE(WaitUntil([&] {
            return relaying.load() == 1 && batches.load() > 0 && server.ClientCount() == 3;
        }));
        const auto start = std::chrono::steady_clock::now();
        server.Stop();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(10));
        // Stop waited for the relay in flight: nothing of the server runs on after it.
        EXPECT_TRUE(relayReturned.load());
        EXPECT_EQ(server.Status(), TNodeServer::TServerStatus::ssStoped);
        EXPECT_EQ(server.ClientCount(), 0u);
        EXPECT_TRUE(silent.ClosedByServer(1000));
        downloading.store(false);
        downloadThread.join();
        relayThread.join();
        // The relaying peer got its answer before its connection ended: its relay had not been
        // written, so it was withdrawn.
        EXPECT_EQ(relayReply, "URKError U16 * 41500 <UserKey:X1>");
        // A stopped server can be started again.
        server.Start("127.0.0.1", 0);
        TPeer again(server.Port());
        std::vector<uint8_t> totals;
        ASSERT_TRUE(again.Send(NodeRequest(kCmdTotals)) && again.Receive(totals, 8));
        EXPECT_EQ(GetInt32LE(totals.data() + 4), 6000);
        server.Stop();
    }
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= before; }));
    AppCore.reset();
}

TEST(PeerServerConcurrency, OnlyOneRequestPerKeyPassesWhateverTheThreads) {
    TNodeServer server;
    const std::string key = "04abcdef";
    std::atomic<int> passed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&, i] {
            if (server.NewValidationRequest(i % 2 ? key : "04ABCDEF")) ++passed;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(passed.load(), 1);
    server.ValidationDone("04ABCDef");
    EXPECT_TRUE(server.NewValidationRequest(key));
}

TEST(PeerServerConcurrency, PeersDownloadSideBySideWhileOthersComeAndGo) {
    TTempDir data;
    synctest::TChainSpec spec;
    spec.Accounts = 30;
    spec.Blocks = 5000;
    spec.Tokens = {{5, 200}};
    synctest::WriteChainFolder(data.Path(), spec);
    auto core = std::make_shared<TServerCore>();
    LoadChainFolder(*core, data.Path());
    const TBytes chain = core->ChainBytes();
    TRunningServer server(core, 0.1);
    std::vector<std::thread> peers;
    std::atomic<int> complete{0};
    for (int p = 0; p < 4; ++p) {
        peers.emplace_back([&] {
            TPeer peer(server.Port());
            TBytes copy;
            while (true) {
                auto reply = peer.Batch(
                    NodeRequest(kCmdQRVChainBlocks, static_cast<int32_t>(copy.size() / 120)));
                if (reply.size() < 4 || GetInt32LE(reply.data()) == 0) break;
                copy.insert(copy.end(), reply.begin() + 4, reply.end());
                peer.Batch(NodeRequest(kCmdSmartKeyBlocks, 0));
                TPeer passing(server.Port());  // comes and goes at once
            }
            if (copy == chain) ++complete;
            peer.Send(NodeRequest(kCmdGoodbye));
        });
    }
    for (auto& t : peers) t.join();
    EXPECT_EQ(complete.load(), 4);
    EXPECT_TRUE(WaitUntil([&] { return server.Server().ClientCount() == 0; }));
}
