// Two programs over real TCP: program A syncs from the stand-in node and serves its chain files
// to program B, whose only node is A's listen address; B's token transfers are validated by A,
// which relays them to the stand-in central node.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Sync/SyncTestSupport.h"
#include "Web/HttpTestClient.h"
#include "support/ProgramExe.h"
#include "support/ProgramRun.h"
#include "support/Wait.h"

// The stand-in central node is built beside this test; the relay test is skipped without it.
#ifndef ZORVIK_CENTRAL
#define ZORVIK_CENTRAL ZORVIK_BINARY_DIR "/tools/central/zorvik-central"
#endif
#include "support/CentralStandin.h"

namespace {

// A settings text: listening on AOwnPorts[0], HTTP on AOwnPorts[1], syncing from ANode only,
// with ACentral as the central node.
std::string Settings(const TLoopbackPorts& AOwnPorts, const std::string& ANode,
                     const std::string& ACentral) {
    // Unlike synctest::NodeSettings, the listen address is taken whole from AOwnPorts.Address(0)
    // and a central_node line is added; as there, tokens=[] names no token to follow.
    return "[connections]\nlisten_to=" + AOwnPorts.Address(0) + "\nnodes=[" + ANode +
           "]\ncentral_node=" + ACentral + "\n[http]\nport=" + std::to_string(AOwnPorts[1]) +
           "\n[sync]\ntokens=[]\n";
}

// True when every chain file of the two folders is byte-identical (a token's files included).
bool SameChainFiles(const std::string& AOne, const std::string& ATwo,
                    const std::vector<int>& ATokens) {
    // The four files that every comparison checks; each id in ATokens adds its smartc/<id>.chn and
    // .tkn, so {2, 3} checks eight files.
    std::vector<std::string> files = {"dbc/token.chn", "dbc/token64.db", "dbc/icodat.db",
                                      "smartc/smartkey.db"};
    for (int id : ATokens) {
        files.push_back("smartc/" + std::to_string(id) + ".chn");
        files.push_back("smartc/" + std::to_string(id) + ".tkn");
    }
    for (const auto& f : files) {
        const auto one = ReadFileBytes(AOne + "/" + f);
        // A missing or empty file in AOne fails the check even when ATwo lacks it too, so two
        // folders that are both still empty never count as synced.
        if (one.empty() || one != ReadFileBytes(ATwo + "/" + f)) return false;
    }
    return true;
}

}  // namespace

TEST(PeerSync, ProgramSyncsFromAnotherProgramsListenAddress) {
    SKIP_WITHOUT_PROGRAM();
    TTempDir nodeDir;
    // One token of 20 accounts and 3500 blocks; as the first token it gets ID 2, which is why the
    // comparisons below pass {2}.
    synctest::WriteChainFolder(nodeDir.Path(),
                               {.Accounts = 300, .Blocks = 7000, .Tokens = {{20, 3500}}});
    synctest::TStandin node(nodeDir.Path());
    ASSERT_TRUE(node.Running());

    TProgramDir dirA(kProgramExe), dirB(kProgramExe);
    TLoopbackPorts portsA(2), portsB(2);
    // The central_node setting needs an address; this one comes from FreeLoopbackPort and the test
    // starts nothing on it, as no transfer is made here.
    const std::string nowhere = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    dirA.WriteSettings(Settings(portsA, node.Address(), nowhere));
    // B names no node but A, so every block B holds must have come through A's listen address.
    dirB.WriteSettings(Settings(portsB, portsA.Address(0), nowhere));
    TProcess programA(dirA, "a");
    ASSERT_TRUE(programA.Started());
    TProcess programB(dirB, "b");
    ASSERT_TRUE(programB.Started());
    // Path("") is each program's folder root, so SameChainFiles can append "/dbc/..." to it.
    const std::string a = dirA.Path(""), b = dirB.Path("");
    // A must match the node before B can match A; each wait prints the lagging program's stderr or
    // log on timeout.
    EXPECT_TRUE(
        WaitUntil([&] { return SameChainFiles(nodeDir.Path(), a, {2}); }, std::chrono::seconds(60)))
        << programA.Stderr();
    EXPECT_TRUE(WaitUntil([&] { return SameChainFiles(a, b, {2}); }, std::chrono::seconds(60)))
        << programB.Stderr() << dirB.Log("connections");
    // Blocks that arrive while both run reach B through A.
    EXPECT_EQ(node.Command("append-coin 25"), "ok coin 7025");
    EXPECT_EQ(node.Command("append-token 2 7"), "ok token 2 3507");
    // Only the reply's prefix is checked; the token it adds is expected as ID 3, the next after 2,
    // in the comparisons below.
    EXPECT_EQ(node.Command("new-token 4 9").rfind("ok new-token ", 0), 0u);
    EXPECT_TRUE(WaitUntil(
        [&] {
            // Compares the node with B directly, so passing requires B to register token 3 and
            // fetch its files through A.
            return SameChainFiles(nodeDir.Path(), b, {2, 3});
        },
        std::chrono::seconds(60)))
        << dirB.Log("sync");
    // Once B matches the node, A, which lies between them, must match it too.
    EXPECT_TRUE(SameChainFiles(a, b, {2, 3}));
    // B's log must show its dbc connection to A, and A's log an accepted incoming connection.
    EXPECT_NE(dirB.Log("connections").find("<dbc> Connected to " + portsA.Address(0)),
              std::string::npos);
    EXPECT_NE(dirA.Log("connections").find(" connected, ID = C"), std::string::npos);
    // B stops first, while its only node is still up; each program must still be alive, end on
    // SIGTERM and exit with code 0.
    for (TProcess* program : {&programB, &programA}) {
        ASSERT_TRUE(program->Running()) << program->Stderr();
        program->Signal(SIGTERM);
        ASSERT_TRUE(program->WaitExit());
        EXPECT_EQ(program->ExitCode(), 0) << program->Stderr();
    }
}

TEST(PeerSync, TokenTransferOfOneProgramIsRelayedByTheOther) {
    SKIP_WITHOUT_PROGRAM();
    // ZORVIK_CENTRAL defaults to the tools build path above, so a build without that tool skips
    // rather than fails.
    if (!std::filesystem::exists(ZORVIK_CENTRAL)) GTEST_SKIP() << "zorvik-central is not built";
    using TJson = nlohmann::json;
    TTempDir nodeDir;
    // A small chain with no token, so the token made below is the only one.
    synctest::WriteChainFolder(nodeDir.Path(), {.Accounts = 10, .Blocks = 20});
    synctest::TStandin node(nodeDir.Path());
    ASSERT_TRUE(node.Running());
    // The central node writes the chain folder that the stand-in node serves.
    TCentralStandin central(nodeDir.Path(), node.Address());
    ASSERT_TRUE(central.Running());

    TProgramDir dirA(kProgramExe), dirB(kProgramExe);
    TLoopbackPorts portsA(2), portsB(2);
    // Both programs get the central node's real address here, unlike the first test.
    dirA.WriteSettings(Settings(portsA, node.Address(), central.Central()));
    dirB.WriteSettings(Settings(portsB, portsA.Address(0), central.Central()));
    TProcess programA(dirA, "a");
    TProcess programB(dirB, "b");
    ASSERT_TRUE(programA.Started() && programB.Started());
    // All HTTP calls go to B's HTTP port, portsB[1]; A is never asked over HTTP.
    THttpTestClient http(portsB[1]);
    auto get = [&](const std::string& ATarget) { return http.Get(ATarget); };
    auto post = [&](const std::string& ATarget, const TJson& ABody) {
        return http.Post(ATarget, ABody.dump());
    };
    // A 200 from /blockscountl is taken as the sign that B's HTTP server is up.
    ASSERT_TRUE(
        WaitUntil([&] { return get("/blockscountl").Status == 200; }, std::chrono::seconds(60)))
        << programB.Stderr();

    // Alice and Bob register through B; Alice creates a token of which B learns through A.
    TJson alice, bob;
    // Registration takes an empty body; the reply JSON is kept whole for the login, password,
    // address and keys used below.
    for (TJson* user : {&alice, &bob}) {
        THttpResult reg = post("/user/registration", TJson::object());
        ASSERT_EQ(reg.Status, 200) << reg.Body;
        *user = TJson::parse(reg.Body);
    }
    // Only Alice logs in; her session_key authorizes the token creation.
    THttpResult auth =
        post("/user/auth", {{"login", alice["login"]}, {"password", alice["password"]}});
    ASSERT_EQ(auth.Status, 200) << auth.Body;
    const std::string session = TJson::parse(auth.Body)["session_key"];
    // 1000 units with 2 decimals, so the transfer of 12.5 below stays within the token's two
    // decimal places.
    THttpResult created = post("/tokens", {{"session_key", session},
                                           {"full_name", "Token relayed by a peer"},
                                           {"short_name", "Relay"},
                                           {"ticker", "RLY"},
                                           {"token_amount", 1000},
                                           {"decimals", 2}});
    ASSERT_EQ(created.Status, 200) << created.Body;
    const int64_t id = TJson::parse(created.Body)["smartcontract_ID"];
    const std::string balanceOfAlice =
        "/tokens/balance/byticker?ticker=RLY&qrv_address=" + alice["address"].get<std::string>();
    // The ticker balance reads 1000 only after the creation block has reached B's chain files; the
    // body text must match exactly.
    ASSERT_TRUE(WaitUntil([&] { return get(balanceOfAlice).Body == R"({"balance":1000})"; },
                          std::chrono::seconds(60)))
        << get(balanceOfAlice).Body;
    // The token's smart address, looked up by the ID the creation returned, is what the transfer
    // and Bob's balance query name.
    const std::string smart = TJson::parse(
        get("/tokens/address/byid?smart_id=" + std::to_string(id)).Body)["smart_address"];

    // Requests the central node saw before the transfer are left out of the search below.
    const size_t requestsBefore = central.Requests().size();
    // 12.5 of Alice's 1000 go to Bob, with her key pair in the request body.
    THttpResult moved = post("/tokens/transfer", {{"from", alice["address"]},
                                                  {"to", bob["address"]},
                                                  {"smart_address", smart},
                                                  {"amount", 12.5},
                                                  {"private_key", alice["private_key"]},
                                                  {"public_key", alice["public_key"]}});
    // A's connection log is printed on failure since B's transfer is answered through A.
    ASSERT_EQ(moved.Status, 200) << moved.Body << dirA.Log("connections");
    // A answered B's command 100 with the central node's answer to the relayed request.
    const auto requests = central.Requests();
    ASSERT_GT(requests.size(), requestsBefore);
    bool relayed = false;
    // Any new request containing TknCTransfer counts; other new requests may come before or after
    // it.
    for (size_t i = requestsBefore; i < requests.size(); ++i)
        relayed = relayed || requests[i].find("TknCTransfer") != std::string::npos;
    EXPECT_TRUE(relayed);
    EXPECT_NE(dirA.Log("connections").find(" connected, ID = C"), std::string::npos);
    // The block reaches both programs through sync.
    const std::string balanceOfBob = "/tokens/balance/byaddress?smart_address=" + smart +
                                     "&qrv_address=" + bob["address"].get<std::string>();
    EXPECT_TRUE(WaitUntil([&] { return get(balanceOfBob).Body == R"({"balance":12.5})"; },
                          std::chrono::seconds(60)));
    const std::string a = dirA.Path(""), b = dirB.Path("");
    // SameChainFiles takes int IDs, while the smartcontract ID was read as int64_t.
    const int token = static_cast<int>(id);
    // The transfer's token files must reach A from the node and then B from A.
    EXPECT_TRUE(WaitUntil([&] { return SameChainFiles(nodeDir.Path(), a, {token}); },
                          std::chrono::seconds(60)));
    EXPECT_TRUE(WaitUntil([&] { return SameChainFiles(a, b, {token}); }, std::chrono::seconds(60)));
}
