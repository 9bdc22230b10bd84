// The API of a running core over real HTTP, its chain written by the generator's look-alike
// option (GOLD twice with 2 and 18 decimals, a token named "QRV", tickers around a U+FEFF, a
// registration ticker longer than a registry record, GOLD followed by characters that draw
// nothing; dates that name no time; coin amounts up to
// 10^10 QRV and a negative one) and served by the stand-in node, zorvik-central as central node
// and validator. A route that names a ticker takes the first token with it, as always; everything
// after that choice, and every route that names a token by its address, is that token's own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../tools/chaingen/ChainGen.h"
#include "App/App.Strings.h"
#include "Web/ApiOverStandins.h"
#include "Web/HttpTestClient.h"
#include "support/CryptoTestHelpers.h"
#include "support/LookalikeChain.h"
#include "support/Wait.h"

namespace {

using TJson = nlohmann::ordered_json;

// Every look-alike and two ordinary tokens after them.
const Integer kTokens = static_cast<Integer>(TChainGen::Lookalikes().size()) + 2;
// The look-alike "GOLD " (a blank after it): trimmed, its ticker names the first GOLD, so
// "/tokens" leaves it out.
Integer GoldWithABlank() {
    const auto& tokens = TChainGen::Lookalikes();
    for (size_t k = 0; k < tokens.size(); ++k)
        if (std::string(tokens[k].Ticker) == "GOLD ") return static_cast<Integer>(k);
    return -1;
}

int64_t UnixSeconds(int64_t ASecondsAfterFirst) {
    return (static_cast<int64_t>(TChainGen::kFirstTime) - 25569) * 86400 + ASecondsAfterFirst;
}

class ApiLookalikes : public TApiOverStandins {
protected:
    void SetUp() override {
        PublicKey = LookalikePublicKey();
        ASSERT_EQ(PublicKey.size(), 130u);
        const TChainGenOptions options = LookalikeChain(kTokens);
        StartProgram(options, {}, true);
        if (IsSkipped() || HasFatalFailure()) return;
        Gen->CoinBlocks([](const Tbc2&) {});
        for (Integer k = 0; k < kTokens; ++k)
            Gen->TokenBlocks(k, [&](const TCbc4& ABlock) { Blocks[k].push_back(ABlock); });
        ASSERT_TRUE(WaitUntil([&] {
            if (Core->GetQRVChainBlocksCount() != Gen->CoinBlockCount() ||
                Core->GetDynQRVChainBlocksCount() != options.Accounts ||
                Core->GetTokenICOBlocksCount() != 2 + kTokens ||
                Core->GetSmartKeyBlocksCount() != kTokens)
                return false;
            for (Integer k = 0; k < kTokens; ++k)
                if (Core->GetDynTokenChainBlocksCount(TChainGen::TokenID(k)) != 2 ||
                    Core->GetTokenChainBlocksCount(TChainGen::TokenID(k)) != 3)
                    return false;
            return true;
        }));
        Core->SetLoadingStatus(true);
        Client = std::make_unique<THttpTestClient>(Ports[1]);
    }
    void TearDown() override {
        Client.reset();
        StopProgram();
    }

    // "/tokens/transfers" of token k as the chain holds it, written from the generated blocks.
    std::string Transfers(Integer AToken) {
        const int decimals = Gen->Lookalikes()[static_cast<size_t>(AToken)].Decimals;
        std::string rows;
        for (size_t b = 0; b < Blocks[AToken].size(); ++b) {
            const auto smart = Blocks[AToken][b].Smart();
            const THash hash = Blocks[AToken][b].Hash();
            auto owner = [&](int AParty) {
                const Integer account = smart.tkn(AParty).TokenID();
                // Token account 0 is the issuer's (the last coin account's user), 1 the holder's.
                return Gen->CoinAddress(account == 0 ? Gen->Options().Accounts - 1 : 0);
            };
            const bool infinite = AToken == TChainGen::kLookalikeQRV && b == 2;
            rows += std::string(b ? "," : "") + R"({"date":)" +
                    (infinite ? std::string("null") : std::to_string(UnixSeconds(int64_t(b)))) +
                    R"(,"block":)" + std::to_string(b) + R"(,"address_from":")" + owner(0) +
                    R"(","address_to":")" + owner(1) + R"(","hash":")" +
                    Hex(hash.data(), hash.size()) + R"(","amount":)" +
                    DecimalText(smart.Delta(), decimals) + R"(,"fee":0})";
        }
        return R"({"ticker":")" + std::string(Gen->Lookalikes()[size_t(AToken)].KeyTicker) +
               R"(","transactions":[)" + rows + "]}";
    }
    std::string Balance(Integer AToken) {
        const auto& look = Gen->Lookalikes()[static_cast<size_t>(AToken)];
        return R"({"balance":)" + DecimalText(look.Held, look.Decimals) + "}";
    }

    std::string PublicKey;
    std::map<Integer, std::vector<TCbc4>> Blocks;
    std::unique_ptr<THttpTestClient> Client;
};

TEST_F(ApiLookalikes, ATokenIsItsOwnAfterTheTickerHasChosenIt) {
    const std::string user = Gen->CoinAddress(0);
    auto address = [&](Integer AToken) { return Gen->TokenAddress(AToken); };
    struct TRoute {
        std::string Target, Answer;
        const char* Why;
    };
    const TRoute routes[] = {
        {"/tokens/balance/byaddress?smart_address=" + address(1) + "&qrv_address=" + user,
         Balance(1), "the second GOLD with its own 18 decimals"},
        {"/tokens/balance/byaddress?smart_address=" + address(0) + "&qrv_address=" + user,
         Balance(0), "the first GOLD with its 2"},
        {"/tokens/balance/byticker?ticker=GOLD&qrv_address=" + user, Balance(0),
         "a ticker names its first token"},
        {"/tokens/balance/byticker?ticker=qrv&qrv_address=" + user, Balance(2),
         "the token named QRV, never the coin"},
        {"/tokens/address/byticker?ticker=GOLD",
         R"({"smart_address":")" + address(0) + R"("})", "the first GOLD"},
        {"/tokens/transfers?ticker=GOLD", Transfers(0), "the first GOLD's rows with its decimals"},
        {"/tokens/transfers?ticker=QRV", Transfers(2), "an infinite date is null"},
    };
    for (const TRoute& r : routes) {
        const THttpResult answer = Client->Get(r.Target);
        EXPECT_EQ(answer.Status, 200) << r.Why;
        EXPECT_EQ(answer.Body, r.Answer) << r.Why;
    }

    // The list: each registration under its own ID and address, with its own decimals and date.
    const TJson list = TJson::parse(Client->Get("/tokens?rows=50").Body, nullptr, false);
    ASSERT_TRUE(list.contains("tokens"));
    ASSERT_GE(GoldWithABlank(), 0);
    ASSERT_EQ(list["tokens"].size(), size_t(kTokens - 1));
    size_t listed = 0;
    for (Integer k = 0; k < kTokens; ++k) {
        if (k == GoldWithABlank()) continue;
        SCOPED_TRACE("token " + std::to_string(k));
        const TJson& token = list["tokens"][listed++];
        const TTokenICODat& ico = Gen->ICOs()[size_t(TChainGen::TokenID(k))];
        EXPECT_EQ(token["id"], TChainGen::TokenID(k));
        EXPECT_EQ(token["address"], address(k));
        EXPECT_EQ(token["decimals"], ico.FloatSize());
        EXPECT_EQ(token["ticker"], ico.Abreviature());
        if (k == TChainGen::kLookalikeQRV || k == TChainGen::kLookalikeLong)
            EXPECT_TRUE(token["date"].is_null()) << "not a number, the year 10000";
        else
            EXPECT_EQ(token["date"], UnixSeconds(int64_t(k) * 86400));
    }
    EXPECT_EQ(list["tokens"][5]["ticker"], "GOLDBARS1234") << "the registration's own ticker";

    // The user's recent coin history: amounts of 1,000 to 10^10 QRV and a negative one, whole.
    const TJson history = TJson::parse(
        Client->Get("/coins/transfers/user?user_id=1&rows=6").Body, nullptr, false);
    ASSERT_EQ(history["transactions"].size(), 6u);
    std::vector<std::string> amounts;
    for (const TJson& row : history["transactions"]) amounts.push_back(row["amount"].dump());
    EXPECT_EQ(amounts, (std::vector<std::string>{"1000", "-10000000000", "10000000000", "100000",
                                                 "1000", "2000"}));
}

TEST_F(ApiLookalikes, ATransferOfTheSecondGoldIsCheckedWithItsOwnDecimalsAndSentAsItself) {
    // 0.001 has more fraction digits than the first GOLD's 2, fewer than the second's 18.
    const TJson body{{"from", Gen->CoinAddress(0)},      {"to", Gen->CoinAddress(5)},
                     {"smart_address", Gen->TokenAddress(1)}, {"amount", 0.001},
                     {"private_key", kLookalikeKey},     {"public_key", PublicKey}};
    const THttpResult answer = Client->Post("/tokens/transfer", body.dump());
    EXPECT_EQ(answer.Status, 200) << answer.Body;
    const TJson json = TJson::parse(answer.Body, nullptr, false);
    EXPECT_TRUE(json.contains("hash")) << answer.Body;
    std::vector<std::string> sent;
    for (const std::string& line : Central->Requests())
        if (line.rfind("100 ", 0) == 0) sent.push_back(line);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ("0x" + sent[0].substr(sent[0].rfind(' ') + 1), Gen->TokenAddress(1))
        << "the validator received the second GOLD";
    // Its balance moves by 0.001, the first GOLD's not at all.
    const std::string user = Gen->CoinAddress(0);
    EXPECT_TRUE(WaitUntil([&] {
        return Client->Get("/tokens/balance/byaddress?smart_address=" + Gen->TokenAddress(1) +
                           "&qrv_address=" + user)
                   .Body == R"({"balance":4.999})";
    }));
    EXPECT_EQ(Client->Get("/tokens/balance/byaddress?smart_address=" + Gen->TokenAddress(0) +
                          "&qrv_address=" + user)
                  .Body,
              Balance(0));
}

// Amounts posted at the edges of 18, 8, 2, 1 and 0 decimals, with exponents of any size: each
// reaches the central node or the validator as the digits it was written with, or is refused with
// its reason (400), never rounded and never a 500. Expected wire texts are the amounts as written.
TEST_F(ApiLookalikes, AmountsReachTheWireAsWrittenOrAreRefused) {
    // A session for the coin: a new account with its starting 1,000 QRV.
    const TJson reg = TJson::parse(Client->Post("/user/registration", "").Body, nullptr, false);
    ASSERT_TRUE(reg.contains("login")) << reg.dump();
    const TJson auth = TJson::parse(
        Client
            ->Post("/user/auth",
                   TJson{{"login", reg["login"]}, {"password", reg["password"]}}.dump())
            .Body,
        nullptr, false);
    ASSERT_TRUE(auth.contains("session_key")) << auth.dump();
    const std::string session = auth["session_key"];
    constexpr Integer kCoin = -1;
    struct TCase {
        Integer Token;  // kCoin, or the look-alike: 0 is GOLD with 2 decimals, 1 with 18
        const char* Written;
        int Status;
        const char* Error;    // the answer's error name ("" for none)
        const char* Message;  // its message, when refused here
        const char* Wire;     // the amount text received, or nullptr: nothing was sent
    };
    const char* const kRefused = "VALIDATION_FAILED";
    // Sent, and refused by the receiver: more than the sender holds, or more units than its
    // ledger counts.
    const char* const kFunds = "INSUFFICIENT_FUNDS";
    const char* const kTooLarge = "UNKNOWN_ERROR";
    const TCase cases[] = {
        {1, "0.123456789123456789", 400, kRefused, "too much decimals", nullptr},
        {1, "1E-8", 200, "", nullptr, "0.00000001"},
        {1, "4.99999999", 200, "", nullptr, "4.99999999"},
        {1, "1e-99999999999", 400, kRefused, "too much decimals", nullptr},
        {1, "0e99999999999", 400, kRefused, "invalid amount value", nullptr},
        {0, "12345678901234567.8", 400, kFunds, nullptr, "12345678901234567.8"},
        {0, "999999999999999999", 500, kTooLarge, nullptr, "999999999999999999"},
        {0, "1000000000000000000", 400, kRefused, "invalid amount value", nullptr},
        {0, "1.5E-1", 200, "", nullptr, "0.15"},
        {0, "-1", 400, kRefused, "invalid amount value", nullptr},
        {0, "1e400", 400, kRefused, "request body parsing error", nullptr},
        {kCoin, "1234567890.12345678", 400, kFunds, nullptr, "1234567890.12345678"},
        {kCoin, "12345678901.12345678", 400, kRefused, "incorrect amount", nullptr},
        {kCoin, "0.000000001", 400, kRefused, "too much decimals", nullptr},
        {kCoin, "1E-8", 200, "", nullptr, "0.00000001"},
        {kCoin, "-0", 400, kRefused, "incorrect amount", nullptr},
        {kCoin, "0e99999999999", 400, kRefused, "incorrect amount", nullptr},
        {kCoin, "1e-99999999999", 400, kRefused, "too much decimals", nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Token) + " " + c.Written);
        const bool coin = c.Token == kCoin;
        const std::string body = coin ? R"({"session_key":")" + session + R"(","to":")" +
                                            Gen->CoinAddress(5) + R"(","amount":)" + c.Written + "}"
                                      : R"({"from":")" + Gen->CoinAddress(0) + R"(","to":")" +
                                            Gen->CoinAddress(5) + R"(","smart_address":")" +
                                            Gen->TokenAddress(c.Token) + R"(","amount":)" +
                                            c.Written + R"(,"private_key":")" + kLookalikeKey +
                                            R"(","public_key":")" + PublicKey + R"("})";
        const size_t before = Central->Requests().size();
        const THttpResult answer =
            Client->Post(coin ? "/coins/transfer" : "/tokens/transfer", body);
        EXPECT_EQ(answer.Status, c.Status) << answer.Body;
        const TJson json = TJson::parse(answer.Body, nullptr, false);
        EXPECT_EQ(json.value("error", ""), c.Error) << answer.Body;
        if (c.Message) EXPECT_EQ(json.value("message", ""), c.Message);
        const std::vector<std::string> requests = Central->Requests();
        if (!c.Wire) {
            EXPECT_EQ(requests.size(), before) << "nothing is sent";
            continue;
        }
        ASSERT_EQ(requests.size(), before + 1);
        const std::vector<std::string> words = SplitString(requests.back(), ' ');
        ASSERT_GT(words.size(), 6u) << requests.back();
        if (coin) {
            // "TokenTransfer * <session> * <to> <amount> <amount> <request ID>"
            EXPECT_EQ(words[5], c.Wire);
            EXPECT_EQ(words[6], c.Wire);
        } else {
            // "100 TknCTransfer <request ID> <from> <to> <amount> <signed line> ..."
            EXPECT_EQ(words[5], c.Wire);
        }
    }
}

// The generator's odd records over the look-alikes: a registry record naming ID 1 (the coin's
// registration) as COIN1, a token whose registry record says GOLD and registration SCAM, and one
// without a registration. The routes answer for tokens only, and name a token by the ticker
// "/tokens" lists for it.
class ApiOddRecords : public TApiOverStandins {
protected:
    void SetUp() override {
        TChainGenOptions options = LookalikeChain(6);
        options.OddRecords = true;
        StartProgram(options, {}, true);
        if (IsSkipped() || HasFatalFailure()) return;
        const Integer tokens = Gen->Options().Tokens;
        FirstOdd = tokens - static_cast<Integer>(TChainGen::OddTokens().size());
        for (Integer k = 0; k < tokens; ++k) Gen->TokenBlocks(k, [](const TCbc4&) {});
        ASSERT_TRUE(WaitUntil([&] {
            if (Core->GetDynQRVChainBlocksCount() != options.Accounts ||
                Core->GetTokenICOBlocksCount() != 2 + tokens - 1 ||
                Core->GetSmartKeyBlocksCount() != tokens + 1)
                return false;
            for (Integer k = 0; k < tokens; ++k)
                if (Core->GetDynTokenChainBlocksCount(TChainGen::TokenID(k)) != 2 ||
                    Core->GetTokenChainBlocksCount(TChainGen::TokenID(k)) != 3)
                    return false;
            return true;
        }));
        Core->SetLoadingStatus(true);
        Client = std::make_unique<THttpTestClient>(Ports[1]);
    }
    void TearDown() override {
        Client.reset();
        StopProgram();
    }
    Integer FirstOdd = 0;
    std::unique_ptr<THttpTestClient> Client;
};

TEST_F(ApiOddRecords, OnlyTokensAnswerAndATickerNamesTheTokenListedWithIt) {
    const std::string user = Gen->CoinAddress(0);
    const Integer scam = FirstOdd;  // registry GOLD, registration SCAM
    const std::string notExists =
        R"({"error":"SMARTCONTRACT_NOT_EXISTS","message":"smart contract does not exists"})";
    const auto held = [&](Integer AOdd) {
        const auto& t = TChainGen::OddTokens()[static_cast<size_t>(AOdd)];
        return R"({"balance":)" + DecimalText(t.Held, t.Decimals) + "}";
    };
    struct TRoute {
        std::string Target;
        int Status;
        std::string Answer;
        const char* Why;
    };
    const TRoute routes[] = {
        {"/tokens/address/byid?smart_id=1", 400, notExists, "ID 1 is the coin's registration"},
        {"/tokens/balance/byticker?ticker=COIN1&qrv_address=" + user, 400, notExists,
         "the record naming ID 1 is no token by its ticker"},
        {"/tokens/address/byticker?ticker=COIN1", 400, notExists, "nor its address"},
        {"/tokens/balance/byaddress?smart_address=" + Gen->CoinIDTokenAddress() +
             "&qrv_address=" + user,
         400, notExists, "nor by its address"},
        {"/tokens/transfers?ticker=COIN1", 400, notExists, "nor its rows"},
        {"/tokens/address/byticker?ticker=SCAM", 200,
         R"({"smart_address":")" + Gen->TokenAddress(scam) + R"("})",
         "SCAM as \"/tokens\" lists it"},
        {"/tokens/balance/byticker?ticker=SCAM&qrv_address=" + user, 200, held(0),
         "SCAM's balance"},
        {"/tokens/address/byticker?ticker=GOLD", 200,
         R"({"smart_address":")" + Gen->TokenAddress(0) + R"("})",
         "GOLD is the first token registered so, not the record that only claims it"},
        {"/tokens/balance/byticker?ticker=REGONLY&qrv_address=" + user, 400, notExists,
         "a token without registration is not listed, so no ticker names it"},
    };
    for (const TRoute& r : routes) {
        const THttpResult answer = Client->Get(r.Target);
        EXPECT_EQ(answer.Status, r.Status) << r.Why;
        EXPECT_EQ(answer.Body, r.Answer) << r.Why;
    }
    // "/tokens" lists SCAM under its ID and address, nothing under ID 1, and not the token whose
    // ticker " QRV" trimmed would read as the coin's (and the look-alike QRV's).
    const TJson list = TJson::parse(Client->Get("/tokens?rows=50").Body, nullptr, false);
    ASSERT_TRUE(list.contains("tokens"));
    bool listed = false;
    for (const TJson& token : list["tokens"]) {
        EXPECT_NE(token["id"], CoinRegistrationID);
        EXPECT_NE(token["id"], TChainGen::TokenID(FirstOdd + 2)) << "\" QRV\" is not \"QRV\"";
        if (token["id"] == TChainGen::TokenID(scam)) {
            listed = true;
            EXPECT_EQ(token["ticker"], "SCAM");
            EXPECT_EQ(token["address"], Gen->TokenAddress(scam));
        }
    }
    EXPECT_TRUE(listed);
}

TEST_F(ApiOddRecords, AHistoryRowKeepsTheWholeStoredAddress) {
    // Coin account 3 holds an address of 70 bytes; the user's history names it whole.
    const std::string whole = Gen->CoinAddress(3);
    ASSERT_EQ(whole.size(), 70u);
    const TJson history = TJson::parse(
        Client->Get("/coins/transfers/user?user_id=1&rows=6").Body, nullptr, false);
    ASSERT_EQ(history["transactions"].size(), 6u);
    EXPECT_EQ(history["transactions"][1]["address"], whole);
    EXPECT_EQ(history["transactions"][2]["address"], whole);
}

}  // namespace
