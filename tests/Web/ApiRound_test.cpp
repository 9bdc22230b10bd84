// The API of a running core over real HTTP, its network the local stand-in (the stand-in node
// serving a generated chain, zorvik-central as central node and validator): the download gate,
// the paged lists from the synced chain, and a whole round of register, log in, transfer, balance
// and history, with tokens, through the API only; afterwards no secret stands in the http log.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../tools/chaingen/ChainGen.h"
#include "App/App.Core.h"
#include "App/App.Intf.h"
#include "App/App.Logs.h"
#include "Net/Net.Client.h"
#include "Net/Net.Data.h"
#include "Sync/Sync.Base.h"
#include "Web/ApiOverStandins.h"
#include "Web/HttpTestClient.h"
#include "Web/endpoints/endpoints.Base.h"
#include "support/CryptoTestHelpers.h"
#include "support/LookalikeChain.h"
#include "support/LoopbackPorts.h"
#include "support/QueueDispatcher.h"
#include "support/TempDir.h"
#include "support/Wait.h"


namespace {

using TJson = nlohmann::ordered_json;

constexpr int kBlocks = 20;

TJson Json(const THttpResult& AResult) { return TJson::parse(AResult.Body, nullptr, false); }

// Unix seconds of a generated time: the generator puts record i at kFirstTime plus i seconds.
int64_t GeneratedUnixSeconds(int64_t ASecondsAfterFirst) {
    return (static_cast<int64_t>(TChainGen::kFirstTime) - 25569) * 86400 + ASecondsAfterFirst;
}

class ApiRound : public TApiOverStandins {
protected:
    void SetUp() override {
        TChainGenOptions options;
        options.Accounts = 10;
        options.Blocks = kBlocks;
        options.Tokens = 1;
        options.TokenBlocks = 4;
        options.Seed = 7;
        StartProgram(options, {}, true);
        if (IsSkipped() || HasFatalFailure()) return;
        Gen->CoinBlocks([&](const Tbc2& ABlock) { CoinBlocks.push_back(ABlock); });
        Client = std::make_unique<THttpTestClient>(Ports[1]);
    }
    void TearDown() override {
        Client.reset();
        StopProgram();
    }
    // What the start window does once the initial download has finished. Balances and lists
    // need more than the coin blocks: the accounts, the registrations (a balance reads its
    // decimals there and is 0 without them) and the registry keys (the token list).
    void FinishDownload() {
        ASSERT_TRUE(WaitUntil([&] {
            return Core->GetQRVChainBlocksCount() >= kBlocks &&
                   Core->GetDynQRVChainBlocksCount() >= Gen->Options().Accounts &&
                   Core->GetTokenICOBlocksCount() >= static_cast<Integer>(Gen->ICOs().size()) &&
                   Core->GetSmartKeyBlocksCount() >= static_cast<Integer>(Gen->SmartKeys().size());
        }));
        Core->SetLoadingStatus(true);
    }
    THttpResult Get(const std::string& ATarget) { return Client->Get(ATarget); }
    THttpResult Post(const std::string& ATarget, const std::string& ABody) {
        return Client->Post(ATarget, ABody);
    }
    // The answer of a GET once it is AAnswer (blocks reach the chain files through sync).
    bool WaitForAnswer(const std::string& ATarget, const std::string& AAnswer) {
        return WaitUntil([&] { return Get(ATarget).Body == AAnswer; });
    }

    std::vector<Tbc2> CoinBlocks;
    std::unique_ptr<THttpTestClient> Client;
};

}  // namespace

TEST_F(ApiRound, DuringTheDownloadKnownRoutesAnswer503AndUnknownOnes404) {
    THttpResult r = Get("/blockscountl");
    EXPECT_EQ(r.Status, 503);
    EXPECT_EQ(Json(r).value("error", ""), "LOADING_OF_BLOCKS_IS_NOT_FINISHED");
    EXPECT_EQ(Get("/nothing").Status, 404);
    FinishDownload();
    EXPECT_EQ(Get("/blockscountl").Body, R"({"blocksCount":20})");
    EXPECT_EQ(Get("/nothing").Status, 404);
    EXPECT_EQ(Get("/VERSION").Body, R"({"version":"v1.0.0"})");
    EXPECT_EQ(Get("/coins/transfer/fee").Body, R"({"fee":0})");
    EXPECT_EQ(Get("/tokens/transfer/fee").Body, R"({"fee":0})");
    EXPECT_EQ(Get("/tokens/fee?token_amount=1000&decimals=2").Body, R"({"fee":10})");
    EXPECT_EQ(Get("/tokens/fee?token_amount=999&decimals=2").Body,
              R"({"error":"VALIDATION_FAILED","message":"invalid amount value"})");
}

TEST_F(ApiRound, SixtyFourClientsOnMixedRoutesAllGetTheirAnswers) {
    FinishDownload();
    // Every expected answer is written from the generated chain, none from an earlier reply.
    const std::string address = Gen->CoinAddress(0);
    std::string transfers = R"({"transactions":[)";
    for (int block = 3; block < 3 + 5; ++block) {
        const auto smart = CoinBlocks[block].Smart();
        const THash hash = CoinBlocks[block].Hash();
        if (block > 3) transfers += ",";
        transfers += R"({"date":)" + std::to_string(GeneratedUnixSeconds(block)) + R"(,"block":)" +
                     std::to_string(block) + R"(,"address_from":")" +
                     Gen->CoinAddress(smart.tkn(0).TokenID()) + R"(","address_to":")" +
                     Gen->CoinAddress(smart.tkn(1).TokenID()) + R"(","hash":")" +
                     Hex(hash.data(), hash.size()) + R"(","amount":)" +
                     DecimalText(smart.Delta(), 8) + R"(,"fee":0})";
    }
    transfers += "]}";
    const TTokenICODat& ico = Gen->ICOs()[TChainGen::TokenID(0)];
    const std::string tokens =
        R"({"tokens":[{"id":)" + std::to_string(TChainGen::TokenID(0)) + R"(,"owner_id":)" +
        std::to_string(ico.OwnerID()) + R"(,"name":"Token 0","date":)" +
        std::to_string(GeneratedUnixSeconds(0)) + R"(,"ticker":")" + TChainGen::Ticker(0) +
        R"(","amount":)" + std::to_string(ico.TockenCount()) + R"(,"decimals":)" +
        std::to_string(ico.FloatSize()) + R"(,"info":"Generated token number 0","address":")" +
        Gen->TokenAddress(0) + R"("}]})";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/coins/balances?qrv_address=" + address,
         R"({"qrv_balance":)" + DecimalText(Gen->CoinBalances()[0], 8) + "}"},
        {"/blockscountl", R"({"blocksCount":)" + std::to_string(kBlocks) + "}"},
        {"/version", R"({"version":"v1.0.0"})"},
        {"/coins/transfers?rows=5&skip=3", transfers},
        {"/coins/transfer/fee", R"({"fee":0})"},
        {"/nothing", R"({"error":"UNKNOWN_REQUEST","message":"unknown request"})"},
        {"/tokens", tokens}};
    for (const auto& [target, expected] : cases) EXPECT_EQ(Get(target).Body, expected) << target;
    std::atomic<int> correct{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 64; ++c) {
        clients.emplace_back([&, c] {
            THttpTestClient client(Ports[1]);
            for (int i = 0; i < 20; ++i) {
                const auto& [target, expected] = cases[static_cast<size_t>(c + i) % cases.size()];
                if (client.Get(target).Body == expected) ++correct;
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(correct.load(), 64 * 20);
}

TEST_F(ApiRound, PagedListsFromTheSyncedChain) {
    FinishDownload();
    TJson first = Json(Get("/coins/transfers"));
    ASSERT_EQ(first.at("transactions").size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(first["transactions"][i].at("block"), i);
    THttpResult r = Get("/coins/transfers?rows=51");
    EXPECT_EQ(r.Status, 400);
    EXPECT_EQ(r.Body,
              R"({"error":"VALIDATION_FAILED","message":"\"rows\" value can't be more than 50"})");
    EXPECT_EQ(Json(Get("/coins/transfers?rows=50&skip=15")).at("transactions").size(), 5u);
    EXPECT_EQ(Get("/coins/transfers?skip=-1").Body,
              R"({"error":"VALIDATION_FAILED","message":"invalid \"skip\" value"})");
}

// The key folder cannot take the keys of a registration (a plain file holds its name): the
// registration is not sent, and the caller hears why, with the key folder named.
TEST_F(ApiRound, ARegistrationWhoseKeysCannotBeWrittenAheadIsNotSentAndNamesTheKeyFolder) {
    FinishDownload();
    const std::string folder = Base + "/keys";
    WriteFileText(folder, "x");
    const THttpResult reg = Post("/user/registration", "ignored");
    EXPECT_EQ(reg.Status, 500);
    EXPECT_EQ(Json(reg), (TJson{{"error", "UNKNOWN_ERROR"},
                                {"message",
                                 "unknown error with message:The registration was not sent, as "
                                 "its keys could not be written ahead: Cannot write in the key "
                                 "folder \"" +
                                     folder + "\". It is not a folder"}}));
    for (const std::string& request : Central->Requests())
        EXPECT_EQ(request.rfind("RegLight", 0), std::string::npos) << request;
}

TEST_F(ApiRound, RegisterLogInTransferBalanceAndHistoryThroughTheApi) {
    FinishDownload();
    struct TUser {
        TJson Reg, Auth;
        std::string Address() const { return Reg.at("address"); }
        std::string Session() const { return Auth.at("session_key"); }
    } alice, bob;
    for (TUser* user : {&alice, &bob}) {
        THttpResult reg = Post("/user/registration", "ignored");
        ASSERT_EQ(reg.Status, 200) << reg.Body;
        user->Reg = Json(reg);
        THttpResult auth = Post(
            "/user/auth",
            TJson{{"login", user->Reg.at("login")}, {"password", user->Reg.at("password")}}.dump());
        ASSERT_EQ(auth.Status, 200) << auth.Body;
        user->Auth = Json(auth);
        EXPECT_EQ(user->Auth.at("user_id"), user->Reg.at("client_ID"));
    }
    EXPECT_NE(alice.Reg.at("seed_phrase"), bob.Reg.at("seed_phrase"));
    EXPECT_EQ(
        Post("/user/auth", TJson{{"login", alice.Reg.at("login")}, {"password", "1"}}.dump()).Body,
        R"({"error":"AUTHORIZATION_FAILED","message":"incorrect login or password"})");

    // Keys: by account, by session, and recovered from the phrase.
    const int64_t aliceID = alice.Reg.at("client_ID");
    EXPECT_EQ(
        Json(Get("/keys/public/byuserid?user_id=" + std::to_string(aliceID))).at("public_key"),
        alice.Reg.at("public_key"));
    EXPECT_EQ(Json(Get("/keys/public/byskey?session_key=" + bob.Session())).at("public_key"),
              bob.Reg.at("public_key"));
    TJson recovered =
        Json(Post("/keys/recover", TJson{{"seed_phrase", alice.Reg.at("seed_phrase")}}.dump()));
    EXPECT_EQ(recovered.at("private_key"), alice.Reg.at("private_key"));
    EXPECT_EQ(recovered.at("public_key"), alice.Reg.at("public_key"));

    // Coins: too many decimals refused, then 12.5 sent and seen in both balances and the history.
    EXPECT_EQ(
        Post("/coins/transfer",
             TJson{{"session_key", alice.Session()}, {"to", bob.Address()}, {"amount", 0.123456789}}
                 .dump())
            .Body,
        R"({"error":"VALIDATION_FAILED","message":"too much decimals"})");
    THttpResult sent =
        Post("/coins/transfer", R"({"session_key":")" + alice.Session() + R"(","to":")" +
                                    bob.Address() + R"(","amount":12.5})");
    ASSERT_EQ(sent.Status, 200) << sent.Body;
    const std::string hash = Json(sent).at("hash");
    EXPECT_EQ(hash.size(), 64u);
    EXPECT_TRUE(
        WaitForAnswer("/coins/balances?qrv_address=" + bob.Address(), R"({"qrv_balance":1012.5})"));
    EXPECT_EQ(Get("/coins/balances?qrv_address=" + alice.Address()).Body,
              R"({"qrv_balance":987.5})");
    EXPECT_EQ(Post("/coins/balances", TJson{{"qrv_address", alice.Address()}}.dump()).Body,
              R"({"qrv_balance":987.5})");
    TJson history =
        Json(Get("/coins/transfers/user?user_id=" + bob.Auth.at("user_id").dump() + "&rows=50"));
    bool found = false;
    for (const TJson& row : history.at("transactions")) {
        if (row.at("hash") != hash) continue;
        found = true;
        EXPECT_EQ(row.at("address"), alice.Address());
        EXPECT_EQ(row.at("incoming"), true);
        EXPECT_EQ(row.at("amount").dump(), "12.5");
        EXPECT_EQ(row.at("fee"), 0);
    }
    EXPECT_TRUE(found) << history.dump();
    EXPECT_EQ(Json(Get("/blockscount")).at("blocksCount").is_number_integer(), true);

    // Tokens: created, followed through sync, listed, transferred with the keys of the
    // registration, and seen in both balances and the token history.
    THttpResult created = Post("/tokens", TJson{{"session_key", alice.Session()},
                                                {"full_name", "Token of the API round"},
                                                {"short_name", "Round"},
                                                {"ticker", "rnd"},
                                                {"token_amount", 1000},
                                                {"decimals", 2}}
                                              .dump());
    ASSERT_EQ(created.Status, 200) << created.Body;
    const int64_t id = Json(created).at("smartcontract_ID");
    ASSERT_TRUE(
        WaitUntil([&] { return Get("/tokens/address/byticker?ticker=RND").Status == 200; }));
    const std::string smart =
        Json(Get("/tokens/address/byid?smart_id=" + std::to_string(id))).at("smart_address");
    EXPECT_EQ(Json(Get("/tokens/address/byticker?ticker=RND")).at("smart_address"), smart);
    EXPECT_TRUE(WaitForAnswer("/tokens/balance/byticker?ticker=rnd&qrv_address=" + alice.Address(),
                              R"({"balance":1000})"));
    TJson transfer{{"from", alice.Address()},
                   {"to", bob.Address()},
                   {"smart_address", smart},
                   {"amount", 0.125},
                   {"private_key", alice.Reg.at("private_key")},
                   {"public_key", alice.Reg.at("public_key")}};
    EXPECT_EQ(Post("/tokens/transfer", transfer.dump()).Body,
              R"({"error":"VALIDATION_FAILED","message":"too much decimals"})");
    transfer["amount"] = 12.5;
    THttpResult moved = Post("/tokens/transfer", transfer.dump());
    ASSERT_EQ(moved.Status, 200) << moved.Body;
    EXPECT_TRUE(WaitForAnswer(
        "/tokens/balance/byaddress?smart_address=" + smart + "&qrv_address=" + bob.Address(),
        R"({"balance":12.5})"));
    EXPECT_EQ(Get("/tokens/balance/byticker?ticker=RND&qrv_address=" + alice.Address()).Body,
              R"({"balance":987.5})");
    TJson tokenHistory = Json(Get("/tokens/transfers?ticker=rnd"));
    EXPECT_EQ(tokenHistory.at("ticker"), "RND");
    EXPECT_FALSE(tokenHistory.at("transactions").empty());
    // The list writes the registered count as it is stored.
    TTokenICODat registration;
    ASSERT_TRUE(Core->TryGetTokenICO("RND", registration));
    bool listed = false;
    const TJson tokens = Json(Get("/tokens?rows=50"));
    for (const TJson& token : tokens.at("tokens"))
        listed = listed ||
                 (token.at("ticker") == "RND" && token.at("amount") == registration.TockenCount() &&
                  token.at("decimals") == 2 && token.at("address") == smart);
    EXPECT_TRUE(listed) << tokens.dump();

    // No secret of the round stands in the http log.
    Client.reset();
    Core->Stop();
    const std::string log = ReadLogStream(Base, "http");
    ASSERT_NE(log.find("/coins/transfer"), std::string::npos);
    for (const TUser* user : {&alice, &bob}) {
        for (const char* secret : {"seed_phrase", "password", "private_key"}) {
            EXPECT_EQ(log.find(user->Reg.at(secret).get<std::string>()), std::string::npos)
                << secret;
        }
        EXPECT_EQ(log.find(user->Session()), std::string::npos);
    }
}

// A core over chain files already stored, with one record of a node changed, and no node or
// central node that answers: what the API makes of records that came before they were checked.
// Expected answers come from the generated chain.
class ApiStoredRecords : public ::testing::Test {
protected:
    void TearDown() override {
        Client.reset();
        if (Core) Core->Stop();
        AppCore.reset();
        Core.reset();
        NodesManager.Clear();
        CentralNodeHost = kDefaultCentralNodeHost;
        CentralNodePort = kDefaultCentralNodePort;
    }

    // Writes a chain of three tokens, lets AChange alter its registrations and registry records
    // before they are stored, and runs the core on it with the API open.
    void Launch(
        const std::function<void(std::vector<TTokenICODat>&, std::vector<TCSmartKey>&)>& AChange) {
        TChainGenOptions options;
        options.OutDir = Dir.Path();
        options.Accounts = 10;
        options.Blocks = 30;
        options.Tokens = 3;
        options.TokenBlocks = 6;
        options.Seed = 11;
        Gen = std::make_unique<TChainGen>(options);
        Gen->WriteFiles();
        ICOs = Gen->ICOs();
        std::vector<TCSmartKey> keys = Gen->SmartKeys();
        AChange(ICOs, keys);
        TChainGen::WriteRecords(Dir.Path() + "/dbc/icodat.db", ICOs);
        TChainGen::WriteRecords(Dir.Path() + "/smartc/smartkey.db", keys);
        NodesManager.Clear();
        WriteFileText(Dir.Path() + "/settings.ini",
                      "[connections]\nlisten_to=127.0.0.1:" + std::to_string(Ports[0]) +
                          "\nnodes=[" + Ports.Address(2) + "]\ncentral_node=" + Ports.Address(2) +
                          "\n[http]\nport=" + std::to_string(Ports[1]) + "\n[sync]\ntokens=[]\n");
        Core = std::make_shared<TAppCore>(std::make_shared<TQueueDispatcher>(), Dir.Path());
        AppCore = Core;
        Core->NodeClient().SetTimings(TSyncTimings().Scaled(0.1));
        Core->Run();
        Core->SetLoadingStatus(true);
        Client = std::make_unique<THttpTestClient>(Ports[1]);
    }

    // Token k's first account belongs to coin account k, which asks for its balances.
    std::string TokenBalance(Integer AToken) const {
        return R"({"balance":)" +
               DecimalText(Gen->TokenBalances(AToken)[0],
                           ICOs[static_cast<size_t>(TChainGen::TokenID(AToken))].FloatSize()) +
               "}";
    }
    std::string ByTicker(Integer AToken) const {
        return "/tokens/balance/byticker?ticker=" + TChainGen::Ticker(AToken) +
               "&qrv_address=" + Gen->CoinAddress(AToken);
    }
    std::string ByAddress(Integer AToken) const {
        return "/tokens/balance/byaddress?smart_address=" + Gen->TokenAddress(AToken) +
               "&qrv_address=" + Gen->CoinAddress(AToken);
    }
    // The tickers /tokens lists.
    std::vector<std::string> Listed() {
        const THttpResult list = Client->Get("/tokens?rows=50");
        EXPECT_EQ(list.Status, 200) << list.Body;
        std::vector<std::string> tickers;
        const TJson tokens = Json(list);
        for (const TJson& token : tokens.value("tokens", TJson::array()))
            tickers.push_back(token.value("ticker", ""));
        return tickers;
    }
    size_t TransfersOf(const std::string& ATarget) {
        const TJson answer = Json(Client->Get(ATarget));
        return answer.value("transactions", TJson::array()).size();
    }

    static inline const std::string kNoInfo =
        R"({"error":"NO_INFO_FOR_THIS_SMARTCONTRACT",)"
        R"("message":"this smartcontract does not have the requested information"})";

    TTempDir Dir;
    TLoopbackPorts Ports{3};  // the peer server, the API, a node nobody serves
    std::unique_ptr<TChainGen> Gen;
    std::vector<TTokenICODat> ICOs;
    std::shared_ptr<TAppCore> Core;
    std::unique_ptr<THttpTestClient> Client;
};

// A stored registration with decimals no amount can be written with: that coin's or token's own
// routes answer a clear error, and every other route and token answers as before.
TEST_F(ApiStoredRecords, AnUnusableDecimalsCountFailsOnlyItsOwnCoinOrToken) {
    struct TRoute {
        std::string Target;
        std::string Body;  // empty for a GET
        std::string Answer;
    };
    struct TCase {
        const char* Name;
        Integer Record;  // the registration given Decimals
        uint8_t Decimals;
    } cases[] = {
        {"a token without decimals", TChainGen::TokenID(0), 0},
        {"a token with 19 decimals", TChainGen::TokenID(0), 19},
        {"the coin with 19 decimals", 1, 19},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        Launch([&](std::vector<TTokenICODat>& AICOs, std::vector<TCSmartKey>&) {
            AICOs[static_cast<size_t>(c.Record)].SetFloatSize(c.Decimals);
        });
        const bool coinBad = c.Record == 1;
        const TJson transfer{{"from", Gen->CoinAddress(0)},
                             {"to", Gen->CoinAddress(1)},
                             {"smart_address", Gen->TokenAddress(0)},
                             {"amount", 1.5},
                             {"private_key", "01"},
                             {"public_key", "04"}};
        std::vector<TRoute> routes = {
            {"/coins/balances?qrv_address=" + Gen->CoinAddress(0), "",
             coinBad ? kNoInfo
                     : R"({"qrv_balance":)" + DecimalText(Gen->CoinBalances()[0], 8) + "}"},
            {ByTicker(0), "", coinBad ? TokenBalance(0) : kNoInfo},
            {ByAddress(0), "", coinBad ? TokenBalance(0) : kNoInfo},
            {ByTicker(1), "", TokenBalance(1)},
            {ByAddress(2), "", TokenBalance(2)},
        };
        if (!coinBad) {
            routes.push_back({"/tokens/transfers?ticker=" + TChainGen::Ticker(0), "", kNoInfo});
            routes.push_back({"/tokens/transfer", transfer.dump(), kNoInfo});
        }
        for (const TRoute& r : routes) {
            const THttpResult answer =
                r.Body.empty() ? Client->Get(r.Target) : Client->Post(r.Target, r.Body);
            EXPECT_EQ(answer.Body, r.Answer) << r.Target;
            EXPECT_EQ(answer.Status, r.Answer == kNoInfo ? 400 : 200) << r.Target;
        }
        // Every other route answers as before: the lists, the other tokens' histories.
        std::vector<std::string> expected;
        for (Integer k = coinBad ? 0 : 1; k < 3; ++k) expected.push_back(TChainGen::Ticker(k));
        EXPECT_EQ(Listed(), expected);
        EXPECT_EQ(TransfersOf("/coins/transfers?rows=50"), 30u);
        EXPECT_EQ(TransfersOf("/tokens/transfers?ticker=" + TChainGen::Ticker(1)), 6u);
    }
}

// A registry record that names a token ID below 0: the history of that token answers a clear
// error (no "token id" was asked for), and the others answer as before.
TEST_F(ApiStoredRecords, ANegativeTokenIDFromANodeFailsOnlyItsOwnHistory) {
    Launch([](std::vector<TTokenICODat>&, std::vector<TCSmartKey>& AKeys) {
        AKeys[0].SetSmartID(-7);
    });
    const THttpResult history = Client->Get("/tokens/transfers?ticker=" + TChainGen::Ticker(0));
    EXPECT_EQ(history.Status, 400);
    EXPECT_EQ(history.Body, kNoInfo);
    EXPECT_EQ(TransfersOf("/tokens/transfers?ticker=" + TChainGen::Ticker(1)), 6u);
    EXPECT_EQ(Client->Get(ByTicker(1)).Body, TokenBalance(1));
    // The list pairs each registration with the registry record of its own token ID: no record
    // names token 2 now, so its registration is left out as one without a key.
    EXPECT_EQ(Listed(), (std::vector<std::string>{TChainGen::Ticker(1), TChainGen::Ticker(2)}));
}

// A node's registry records that give two tokens one address (the second in upper-case digits,
// which a validator may read as the same): a transfer names its token by the address alone, so
// neither is sent by it, and every route that gives an address marks it; the routes by ID and by
// ticker answer the record of the token asked for.
TEST_F(ApiStoredRecords, TokensSharingAnAddressAreMarkedAndNeverSentByIt) {
    std::string shared, sharedUpper;
    Launch([&](std::vector<TTokenICODat>&, std::vector<TCSmartKey>& AKeys) {
        shared = AKeys[0].key1();
        sharedUpper = "0x" + UpperCase(shared.substr(2));
        AKeys[1].Setkey1(sharedUpper);
    });
    const std::string own = Gen->TokenAddress(2);
    auto marked = [](const std::string& AAddress) {
        return R"({"smart_address":")" + AAddress + R"(","address_shared":true})";
    };
    const std::pair<std::string, std::string> routes[] = {
        {"/tokens/address/byid?smart_id=2", marked(shared)},
        {"/tokens/address/byid?smart_id=3", marked(sharedUpper)},
        {"/tokens/address/byticker?ticker=" + TChainGen::Ticker(1), marked(sharedUpper)},
        {"/tokens/address/byid?smart_id=4", R"({"smart_address":")" + own + R"("})"},
    };
    for (const auto& [target, answer] : routes) {
        const THttpResult got = Client->Get(target);
        EXPECT_EQ(got.Status, 200) << target;
        EXPECT_EQ(got.Body, answer) << target;
    }
    const TJson list = Json(Client->Get("/tokens?rows=50"));
    ASSERT_EQ(list.value("tokens", TJson::array()).size(), 3u) << list.dump();
    for (const TJson& token : list.at("tokens"))
        EXPECT_EQ(token.value("address_shared", false), token.at("id") != 4) << token.dump();

    for (const std::string& address : {shared, sharedUpper, own}) {
        const TJson transfer{{"from", LookalikeAddress()},   {"to", Gen->CoinAddress(1)},
                             {"smart_address", address},     {"amount", 1},
                             {"private_key", kLookalikeKey}, {"public_key", LookalikePublicKey()}};
        const THttpResult answer = Client->Post("/tokens/transfer", transfer.dump());
        if (address == own) {
            // Signed and sent: no validator serves here.
            EXPECT_EQ(Json(answer).value("error", ""), "VALIDATOR_DID_NOT_ANSWER") << answer.Body;
        } else {
            EXPECT_EQ(answer.Status, 400) << address;
            EXPECT_EQ(answer.Body,
                      R"({"error":"VALIDATION_FAILED","message":")"
                      R"(the smartcontract address is shared by more than one token"})")
                << address;
        }
    }
}
