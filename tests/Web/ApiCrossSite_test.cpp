// The running core's API against a page of another site: a registration it sends is refused
// before it reaches the central node (the stand-in zorvik-central records every request it gets),
// while the same registration from this machine goes through.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../tools/chaingen/ChainGen.h"
#include "App/App.Core.h"
#include "App/App.Intf.h"
#include "Net/Net.Client.h"
#include "Net/Net.Data.h"
#include "Web/HttpTestClient.h"
#include "support/LoopbackPorts.h"
#include "support/QueueDispatcher.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#ifndef ZORVIK_CENTRAL
#define ZORVIK_CENTRAL ZORVIK_BINARY_DIR "/tools/central/zorvik-central"
#endif
#include "support/CentralStandin.h"

namespace {

class ApiCrossSite : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(ZORVIK_CENTRAL))
            GTEST_SKIP() << "the stand-in central node (zorvik-central) is not built";
        NodesManager.Clear();
        const std::string data = Dir.Path() + "/net";
        TChainGenOptions options;
        options.OutDir = data;
        options.Accounts = 2;
        options.Blocks = 2;
        TChainGen(options).WriteFiles();
        Central = std::make_unique<TCentralStandin>(data, "");
        ASSERT_TRUE(Central->Running());
        const std::string base = Dir.Path() + "/program";
        std::filesystem::create_directories(base);
        // No node answers (Ports[2] is held, nothing listens): only the central node is asked.
        WriteFileText(base + "/settings.ini",
                      "[connections]\nlisten_to=127.0.0.1:" + std::to_string(Ports[0]) +
                          "\nnodes=[" + Ports.Address(2) + "]\ncentral_node=" + Central->Central() +
                          "\n[http]\nport=" + std::to_string(Ports[1]) + "\n[sync]\ntokens=[]\n");
        Core = std::make_shared<TAppCore>(std::make_shared<TQueueDispatcher>(), base);
        AppCore = Core;
        Core->NodeClient().SetTimings(TSyncTimings().Scaled(0.1));
        Core->NodeClient().SetCentralNodeTimings(TestCentralTimings());
        Core->Run();
        Core->SetLoadingStatus(true);
    }
    void TearDown() override {
        if (Core) Core->Stop();
        AppCore.reset();
        Core.reset();
        Central.reset();
        NodesManager.Clear();
        CentralNodeHost = kDefaultCentralNodeHost;
        CentralNodePort = kDefaultCentralNodePort;
    }
    // A registration with the given header lines besides the request line.
    THttpResult Register(const std::string& AHeaders) {
        THttpTestClient client(Ports[1]);
        return client.SendRaw("POST /user/registration HTTP/1.1\r\n" + AHeaders +
                              "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}");
    }

    TTempDir Dir;
    TLoopbackPorts Ports{3};
    std::unique_ptr<TCentralStandin> Central;
    std::shared_ptr<TAppCore> Core;
};

}  // namespace

TEST_F(ApiCrossSite, ARegistrationFromAnotherSiteNeverReachesTheCentralNode) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(Ports[1]) + "\r\n";
    // A form posted by a page of another site, and one from a host name rebound to 127.0.0.1.
    for (const std::string& headers : {host + "Origin: http://evil.example\r\n",
                                       "Host: evil.example:" + std::to_string(Ports[1]) + "\r\n"}) {
        THttpResult r = Register(headers);
        ASSERT_TRUE(r.Ok);
        EXPECT_EQ(r.Status, 403);
        EXPECT_EQ(r.Body,
                  R"({"error":"NOT_SUPPORTED","message":"requests from other sites are refused"})");
    }
    EXPECT_TRUE(Central->Requests().empty());
    // The same registration from this machine reaches it and creates the account.
    THttpResult r =
        Register(host + "Origin: http://localhost:" + std::to_string(Ports[1]) + "\r\n");
    ASSERT_EQ(r.Status, 200) << r.Body;
    EXPECT_TRUE(nlohmann::json::parse(r.Body).contains("client_ID")) << r.Body;
    const std::vector<std::string> requests = Central->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("RegLight ", 0), 0u) << requests[0];
}
