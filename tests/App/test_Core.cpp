#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "App/App.Core.h"
#include "Net/Net.Client.h"
#include "App/App.Exceptions.h"
#include "App/App.Logs.h"
#include "Crypto/Crypto.h"
#include "Net/Net.Client.h"
#include "Net/Net.Data.h"
#include "Net/Net.TcpSocket.h"
#include "support/ExceptionMessage.h"
#include "support/ProgramRun.h"
#include "support/QueueDispatcher.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace {

class AppCore : public ::testing::Test {
protected:
    void SetUp() override {
        NodesManager.Clear();
        std::vector<int> ports = FreeLoopbackPorts(3);
        FListenPort = ports[0];
        FHTTPPort = ports[1];
        FNodePort = ports[2];
        WriteSettings(std::to_string(FHTTPPort));
    }
    void TearDown() override { NodesManager.Clear(); }
    void WriteSettings(const std::string& AHTTPPort) {
        WriteFileText(FDir / "settings.ini",
                      "[connections]\nlisten_to=127.0.0.1:" + std::to_string(FListenPort) +
                          "\nnodes=[127.0.0.1:" + std::to_string(FNodePort) +
                          "]\ncentral_node=" + "127.0.0.1:" + std::to_string(FNodePort) +
                          "\n[http]\nport=" + AHTTPPort + "\n[sync]\ntokens=[4]\n");
    }
    std::string ConnectionsLog() const { return ReadLogStream(FDir.Path(), "connections"); }

    TTempDir FDir;
    int FListenPort = 0;
    int FHTTPPort = 0;
    int FNodePort = 0;
};

}  // namespace

TEST_F(AppCore, StateAtCreation) {
    TAppCore core(nullptr, FDir.Path());
    EXPECT_EQ(core.GetVersion(), "v1.0.0");
    EXPECT_EQ(core.GetUserID(), -1);
    EXPECT_EQ(core.GetSessionKey(), "");
    EXPECT_EQ(core.GetQRVAddress(), "");
    EXPECT_FALSE(core.GetLoadingStatus());
    // Known without any chain file.
    EXPECT_EQ(core.GetTokenChainBlockSize(), 264);
    // Nothing is started and no chain file is opened; the store's operations refuse cleanly.
    EXPECT_FALSE(std::filesystem::exists(FDir / "dbc"));
    EXPECT_THROW(core.GetQRVChainBlocksCount(), Exception);
    EXPECT_FALSE(IsListening(FHTTPPort));
    // The global log object lives with the core.
    EXPECT_NE(Logs, nullptr);
}

TEST_F(AppCore, LogObjectGoesWithTheCore) {
    { TAppCore core(nullptr, FDir.Path()); }
    EXPECT_EQ(Logs, nullptr);
}

TEST_F(AppCore, RunStartsServersAndStopClosesThem) {
    auto core = std::make_unique<TAppCore>(nullptr, FDir.Path());
    core->Run();
    EXPECT_TRUE(IsListening(FHTTPPort));
    EXPECT_TRUE(IsListening(FListenPort));
    EXPECT_TRUE(std::filesystem::exists(FDir / "dbc"));
    EXPECT_EQ(core->GetQRVChainBlockSize(), 120);
    EXPECT_EQ(core->GetDynQRVChainBlockSize(), 104);
    EXPECT_EQ(core->GetTokenICOBlockSize(), 360);
    EXPECT_EQ(core->GetSmartKeyBlockSize(), 316);
    EXPECT_EQ(core->GetDynTokenChainBlockSize(), 96);
    EXPECT_EQ(core->GetQRVChainBlocksCount(), 0);
    core->Stop();
    EXPECT_FALSE(IsListening(FHTTPPort));
    EXPECT_FALSE(IsListening(FListenPort));
    core->Stop();  // a second stop does nothing
    core.reset();
    EXPECT_EQ(ConnectionsLog().find("Error starting node"), std::string::npos);
}

// Closing during a send: the requests waiting for a central node and a validator that have fallen
// silent end when the core stops, instead of after the central node's 15 s deadline: the coin
// transfer written to the central node after the stop's grace, the token transfer the validator
// received after its reply time (1 s here), both as "outcome unknown"; the log-in that waited for
// its turn at once, unsent. Those sent used to be heard as "no answer, try later".
TEST_F(AppCore, StopEndsTheRequestsWaitingForSilentNodesWithTheirOutcomes) {
    TSilentServer central, validator;
    WriteFileText(FDir / "settings.ini",
                  "[connections]\nlisten_to=127.0.0.1:" + std::to_string(FListenPort) +
                      "\nnodes=[" + validator.Address() + "]\ncentral_node=" + central.Address() +
                      "\n[http]\nport=" + std::to_string(FHTTPPort) + "\n[sync]\ntokens=[]\n");
    auto dispatcher = std::make_shared<TQueueDispatcher>();
    // The sync threads reach the core through the global, as in the program: they ask the node
    // (the silent validator here) once their first round's delay has passed.
    auto core = std::make_shared<TAppCore>(dispatcher, FDir.Path());
    ::AppCore = core;  // the fixture's own name hides the global
    TValidatorTimings validatorTimings;
    validatorTimings.ReplyWaitMs = 1000;
    core->NodeClient().SetValidatorTimings(validatorTimings);
    core->Run();
    std::vector<std::string> replies;  // filled on this thread, by the dispatcher
    const std::string session = "ipa" + std::string(31, 'k');
    core->DoQRVTransfer("*", session, "0x" + std::string(40, 'a'), TDecimalAmount("1.5"),
                        [&](const std::string& AReply) { replies.push_back("coin " + AReply); });
    const std::string privateKey(64, '3');
    std::string publicKey;
    ASSERT_TRUE(TryGetPublicKey(privateKey, publicKey));
    core->DoTokenTransfer("*", "0x" + publicKey.substr(90), "0x" + std::string(40, 'b'),
                          "0x" + std::string(40, 'c'), 2, privateKey, publicKey,
                          [&](const std::string& AReply) { replies.push_back("token " + AReply); });
    // An API caller's log-in, waiting behind the transfer for the central node (asked once the
    // transfer has its turn: asked before, it would take the turn itself).
    EXPECT_TRUE(WaitUntil([&] {
        return central.Received().find("TokenTransfer") != std::string::npos &&
               validator.Received().find("TknCTransfer") != std::string::npos;
    }));
    std::string authMessage;
    std::thread api([&] {
        authMessage = MessageOf<EUnknownError>([&] { core->DoAuth("R7", "a@b.c", "pw"); });
    });
    EXPECT_TRUE(WaitUntil([&] { return core->NodeClient().CentralRequestsWaiting() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    core->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    api.join();
    EXPECT_EQ(authMessage, "15");
    dispatcher->RunPending();
    std::sort(replies.begin(), replies.end());
    EXPECT_EQ(replies, (std::vector<std::string>{"coin URKError * * 41504",
                                                  "token URKError * * 41504"}));
    ::AppCore.reset();
}

// Addresses in the settings with zero-padded numbers are read in decimal, and every one of them
// (the peer server's, the node pool's, the central node's) is listened on or connected as that
// address: never as octal (010 is 8 there), never looked up as a name ("08" is no octal number),
// which would hold the central node's turn for as long as the lookup takes.
TEST_F(AppCore, SettingsAddressesAreConnectedAsTheirCheckReadsThem) {
    struct TCase {
        const char* Written;
        const char* Host;       // where it is read to be
        const char* Elsewhere;  // where a reader of octal would go, or nullptr
    };
    const TCase cases[] = {
        {"127.000.000.010", "127.0.0.10", "127.0.0.8"},
        {"127.0.0.08", "127.0.0.8", nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Written);
        NodesManager.Clear();
        TSilentServer central(c.Host), validator(c.Host);
        std::unique_ptr<TSilentServer> octalCentral, octalValidator;
        if (c.Elsewhere) {
            octalCentral = std::make_unique<TSilentServer>(c.Elsewhere, central.Port());
            octalValidator = std::make_unique<TSilentServer>(c.Elsewhere, validator.Port());
            ASSERT_NE(octalCentral->Port(), 0);
            ASSERT_NE(octalValidator->Port(), 0);
        }
        auto written = [&](int APort) {
            return std::string(c.Written) + ":" + std::to_string(APort);
        };
        WriteFileText(FDir / "settings.ini",
                      "[connections]\nlisten_to=" + written(FListenPort) + "\nnodes=[" +
                          written(validator.Port()) + "]\ncentral_node=" + written(central.Port()) +
                          "\n[http]\nport=" + std::to_string(FHTTPPort) + "\n[sync]\ntokens=[]\n");
        auto dispatcher = std::make_shared<TQueueDispatcher>();
        auto core = std::make_shared<TAppCore>(dispatcher, FDir.Path());
        ::AppCore = core;
        ASSERT_NO_THROW(core->Run());
        // The peer server listens on the address read.
        TTcpSocket peer;
        EXPECT_TRUE(peer.Connect(c.Host, static_cast<uint16_t>(FListenPort), 5000));
        const std::string session = "ipa" + std::string(31, 'k');
        core->DoQRVTransfer("*", session, "0x" + std::string(40, 'a'), 1,
                            [](const std::string&) {});
        const std::string privateKey(64, '3');
        std::string publicKey;
        ASSERT_TRUE(TryGetPublicKey(privateKey, publicKey));
        core->DoTokenTransfer("*", "0x" + publicKey.substr(90), "0x" + std::string(40, 'b'),
                              "0x" + std::string(40, 'c'), 2, privateKey, publicKey,
                              [](const std::string&) {});
        EXPECT_TRUE(WaitUntil([&] {
            return central.Received().find("TokenTransfer") != std::string::npos &&
                   validator.Received().find("TknCTransfer") != std::string::npos;
        }));
        core->Stop();
        dispatcher->RunPending();
        ::AppCore.reset();
        if (c.Elsewhere) {
            EXPECT_EQ(octalCentral->Received(), "");
            EXPECT_EQ(octalValidator->Received(), "");
        }
    }
}

TEST_F(AppCore, FailedRunLogsOnceAndRaisesTheSameException) {
    WriteSettings("abc");
    TAppCore core(nullptr, FDir.Path());
    EXPECT_EQ(MessageOf<Exception>([&] { core.Run(); }), "HTTP port \"abc\" is invalid");
    core.Stop();
    const std::string log = ConnectionsLog();
    EXPECT_EQ(CountOf(log, "Error starting node: "), 1u) << log;
    EXPECT_NE(log.find(" !! Error starting node: HTTP port \"abc\" is invalid\r\n"),
              std::string::npos)
        << log;
}

TEST_F(AppCore, PortInUseFailsRunAfterTheStoreIsOpen) {
    // One core only: the log object is the program's one global, so a second core beside a
    // running one would swap it under the first one's threads.
    TLoopbackListener busy;
    ASSERT_NE(busy.Port(), 0);
    for (int* port : {&FListenPort, &FHTTPPort}) {
        SCOPED_TRACE(port == &FListenPort ? "listen port" : "HTTP port");
        TTempDir dir;
        const int saved = *port;
        *port = busy.Port();
        WriteSettings(std::to_string(FHTTPPort));
        *port = saved;
        WriteFileText(dir / "settings.ini", ReadFileText(FDir / "settings.ini"));
        NodesManager.Clear();
        {
            TAppCore core(nullptr, dir.Path());
            EXPECT_EQ(MessageOf<Exception>([&] { core.Run(); }),
                      "Could not bind socket. Address and port are already in use.");
            // The store was opened before the servers were started, and is not undone.
            EXPECT_TRUE(std::filesystem::exists(dir / "dbc"));
            core.Stop();
        }
        const std::string log = ReadLogStream(dir.Path(), "connections");
        EXPECT_EQ(CountOf(log, "Error starting node: "), 1u) << log;
    }
}

TEST_F(AppCore, SessionAndAddressOfTheUser) {
    TAppCore core(nullptr, FDir.Path());
    core.SetSessionKey("key-1");
    core.SetLoadingStatus(true);
    EXPECT_EQ(core.GetSessionKey(), "key-1");
    EXPECT_TRUE(core.GetLoadingStatus());
    core.Run();
    TTokenBase account;
    account.SetOwnerID(57);
    account.SetTokenDatID(1);
    account.SetToken("0x00112233445566778899aabbccddeeff00112233");
    core.SetDynQRVChainBlocks(0, account.ToBytes());
    EXPECT_EQ(core.GetDynQRVChainBlocksCount(), 1);

    core.SetUserID(57);
    EXPECT_EQ(core.GetUserID(), 57);
    EXPECT_EQ(core.GetQRVAddress(), "0x00112233445566778899aabbccddeeff00112233");
    core.SetUserID(58);  // no account record
    EXPECT_EQ(core.GetUserID(), 58);
    EXPECT_EQ(core.GetQRVAddress(), "");
    core.Stop();
}

TEST_F(AppCore, TokensToFollowGoThroughTheSettings) {
    TAppCore core(nullptr, FDir.Path());
    core.Run();
    EXPECT_EQ(core.GetTokensToSynchronize(), std::vector<Integer>{4});
    core.AddTokenToSynchronize(12);
    EXPECT_EQ(core.GetTokensToSynchronize(), (std::vector<Integer>{12, 4}));
    EXPECT_NE(ReadFileText(FDir / "settings.ini").find("tokens=[12,4]"), std::string::npos);
    core.RemoveTokenFromSynchronize(4);
    EXPECT_EQ(core.GetTokensToSynchronize(), std::vector<Integer>{12});
    core.Stop();
}

TEST(AppCoreConcurrency, SessionReadFromAnyThread) {
    NodesManager.Clear();
    TTempDir dir;
    TAppCore core(nullptr, dir.Path());
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!done.load()) {
                std::string key = core.GetSessionKey();
                EXPECT_TRUE(key.empty() || key.rfind("key-", 0) == 0) << key;
                (void)core.GetUserID();
                (void)core.GetQRVAddress();
                (void)core.GetLoadingStatus();
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        core.SetSessionKey("key-" + std::to_string(i));
        core.SetUserID(i);
        core.SetLoadingStatus(i % 2 == 0);
    }
    done = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(core.GetSessionKey(), "key-299");
    EXPECT_EQ(core.GetUserID(), 299);
}

namespace {

// Opens the window variants' worker machinery of the core to the test.
class TWindowRequestCore : public TAppCore {
public:
    using TAppCore::StartWindowRequest;
    using TAppCore::TAppCore;
};

}  // namespace

TEST(AppCoreConcurrency, StopRefusesWindowRequestsAndWaitsForWorkers) {
    NodesManager.Clear();
    TTempDir dir;
    auto dispatcher = std::make_shared<TQueueDispatcher>();
    TWindowRequestCore core(dispatcher, dir.Path());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> workerDone{false};
    std::vector<std::string> replies;
    core.StartWindowRequest(
        "DoAuth",
        [&, released]() -> std::string {
            released.wait();
            workerDone = true;
            throw EValidatorDidNotAnswerError("no validator answered");
        },
        [&](const std::string& AReply) { replies.push_back(AReply); });

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        core.Stop();
        stopped = true;
    });
    ASSERT_TRUE(WaitUntil([&] {
        try {
            core.StartWindowRequest(
                "DoAuth", [] { return std::string(); },
                [&](const std::string& AReply) { replies.push_back(AReply); });
            return false;
        } catch (const Exception&) {
            return true;
        }
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(stopped.load());
    release.set_value();
    stopper.join();
    EXPECT_TRUE(workerDone.load());
    // Requests that slipped in before the refusal still answer; the blocked one answers with the
    // reply for a missing validator.
    dispatcher->RunPending();
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(std::count(replies.begin(), replies.end(), "URKError * * 41503"), 1);
    const std::string log = ReadLogStream(dir.Path(), "connections");
    EXPECT_NE(log.find(" !! DoAuth: no validator answered\r\n"), std::string::npos) << log;
}
