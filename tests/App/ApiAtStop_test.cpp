// Transfers through the API of the real program under way when it is stopped (SIGTERM), over TCP
// with the stand-in network: every caller still connected hears what the central node did before
// the program ends, compared with the central node's record of what it received and its ledger.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "../tools/chaingen/ChainGen.h"
#include "App/App.Strings.h"
#include "Sync/SyncTestSupport.h"
#include "Web/HttpTestClient.h"
#include "support/CentralStandin.h"
#include "support/LoopbackPorts.h"
#include "support/ProgramExe.h"
#include "support/ProgramRun.h"
#include "support/Wait.h"

namespace {

using TJson = nlohmann::ordered_json;

TJson Json(const THttpResult& AResult) { return TJson::parse(AResult.Body, nullptr, false); }

size_t Occurrences(const std::string& AText, const std::string& ANeedle) {
    size_t count = 0;
    for (size_t at = AText.find(ANeedle); at != std::string::npos; at = AText.find(ANeedle, at + 1))
        ++count;
    return count;
}

// The transfers the central node received whose amount (word 5) is AAmount.
size_t TransfersReceived(const TCentralStandin& ACentral, const std::string& AAmount) {
    size_t count = 0;
    for (const std::string& line : ACentral.Requests()) {
        const std::vector<std::string> words = SplitString(line, ' ');
        if (words.size() > 5 && words[0] == "TokenTransfer" && words[5] == AAmount) ++count;
    }
    return count;
}

// A transfer the central node answers 800 ms after it arrived is under way, a second waits for its
// turn, when the program is told to stop. The first was written: within the stop's grace (1.5 s)
// its answer comes, and its caller hears the transfer's hash, which the recipient's balance shows
// done. The second was never written: its caller hears "code 15", and the central node never
// received it. Both answers arrive whole before the program ends. The HTTP layer used to stop
// before the requests it had handed on: the first caller's connection was closed unanswered,
// though the transfer was carried out.
TEST(ApiAtStop, EveryCallerStillConnectedHearsWhatTheCentralNodeDid) {
    SKIP_WITHOUT_PROGRAM();
    TTempDir net;
    synctest::WriteChainFolder(net.Path(), synctest::TChainSpec{10, 20, {}, 7});
    synctest::TStandin node(net.Path());
    ASSERT_TRUE(node.Running());
    TCentralStandin central(net.Path(), node.Address(), {"--reply-delay", "TokenTransfer:800"});
    ASSERT_TRUE(central.Running());

    TProgramDir dir(kProgramExe);
    TLoopbackPorts ports(2);
    dir.WriteSettings("[connections]\nlisten_to=127.0.0.1:" + std::to_string(ports[0]) +
                      "\nnodes=[" + central.Node() + "]\ncentral_node=" + central.Central() +
                      "\n[http]\nport=" + std::to_string(ports[1]) + "\n[sync]\ntokens=[]\n");
    TProcess program(dir);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(WaitUntil([&] {
        THttpTestClient probe(ports[1]);
        return probe.Get("/blockscountl").Status == 200 || !program.Running();
    }));
    ASSERT_TRUE(program.Running()) << program.Stderr();

    THttpTestClient setup(ports[1]);
    const TJson reg = Json(setup.Post("/user/registration", ""));
    ASSERT_TRUE(reg.is_object() && reg.contains("login")) << reg.dump();
    const TJson auth = Json(setup.Post(
        "/user/auth", TJson{{"login", reg.at("login")}, {"password", reg.at("password")}}.dump()));
    ASSERT_TRUE(auth.is_object() && auth.contains("session_key")) << auth.dump();
    const std::string session = auth.at("session_key");
    const std::string to = TChainGen::AddressOf(7, 1, 1);  // account 1 of the chain
    auto balance = [&] {
        const std::string line = central.Command("balance " + to);
        return line.rfind("balance ", 0) == 0 ? std::stoll(line.substr(8)) : -1LL;
    };
    const long long before = balance();
    ASSERT_GE(before, 0);

    auto transfer = [&](const std::string& AAmount, THttpResult& AAnswer) {
        return std::thread([&, AAmount] {
            THttpTestClient client(ports[1], "127.0.0.1", 60000);
            AAnswer =
                client.Post("/coins/transfer", R"({"session_key":")" + session + R"(","to":")" +
                                                   to + R"(","amount":)" + AAmount + "}");
        });
    };
    THttpResult writtenAnswer, queuedAnswer;
    std::thread written = transfer("0.01", writtenAnswer);
    const bool arrived = WaitUntil([&] { return TransfersReceived(central, "0.01") == 1; });
    std::thread queued = transfer("0.02", queuedAnswer);
    // The second request has reached its handler, which waits for the central connection.
    const bool taken = WaitUntil(
        [&] { return Occurrences(dir.Log("http"), "> POST /coins/transfer HTTP/1.1") == 2; });
    program.Signal(SIGTERM);
    const bool ended = program.WaitExit();
    written.join();
    queued.join();
    ASSERT_TRUE(arrived);
    ASSERT_TRUE(taken);
    ASSERT_TRUE(ended);
    EXPECT_EQ(program.ExitCode(), 0) << program.Stderr();

    ASSERT_TRUE(writtenAnswer.Ok) << "no whole answer";
    EXPECT_EQ(writtenAnswer.Status, 200) << writtenAnswer.Body;
    EXPECT_EQ(Json(writtenAnswer).value("hash", std::string()).size(), 64u) << writtenAnswer.Body;
    EXPECT_EQ(TransfersReceived(central, "0.01"), 1u);
    EXPECT_EQ(balance() - before, 1000000);  // 0.01 of a coin of 8 decimals

    ASSERT_TRUE(queuedAnswer.Ok) << "no whole answer";
    EXPECT_EQ(queuedAnswer.Status, 500);
    EXPECT_EQ(queuedAnswer.Body,
              R"({"error":"UNKNOWN_ERROR","message":"unknown error with code 15"})");
    EXPECT_EQ(TransfersReceived(central, "0.02"), 0u);
}

}  // namespace
