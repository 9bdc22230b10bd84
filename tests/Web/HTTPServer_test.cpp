// The API over real HTTP on 127.0.0.1, served from a core double: the route table and the members
// of every answer, the error table, the path rules, the loading gate, the log lines, the limits
// the server keeps (body size, loopback only) and many clients at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "Web/WebTestSupport.h"
#include "support/LogLines.h"
#include "support/Wait.h"

using namespace webtest;

namespace {

using TJson = nlohmann::ordered_json;

// 's' string, 'i' integer, 'n' any number, 'b' boolean, 'a' array.
bool HasType(const TJson& AValue, char AType) {
    switch (AType) {
        case 's':
            return AValue.is_string();
        case 'i':
            return AValue.is_number_integer();
        case 'n':
            return AValue.is_number();
        case 'b':
            return AValue.is_boolean();
        case 'a':
            return AValue.is_array();
    }
    return false;
}

// The http log's lines of one direction (" <- " requests, " -> " answers) by request ID: the text
// after "<ID> ", one entry per line.
std::map<std::string, std::vector<std::string>> LinesByID(const std::string& ALog,
                                                          const std::string& AMarker) {
    std::map<std::string, std::vector<std::string>> lines;
    std::istringstream in(ALog);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t at = line.find(AMarker + "<");
        if (at == std::string::npos) continue;
        const size_t start = at + AMarker.size() + 1;
        const size_t end = line.find('>', start);
        if (end == std::string::npos) continue;
        lines[line.substr(start, end - start)].push_back(
            end + 2 <= line.size() ? line.substr(end + 2) : std::string());
    }
    return lines;
}

// How often ANeedle stands in AText.
size_t CountLines(const std::string& AText, const std::string& ANeedle) {
    size_t count = 0;
    for (size_t at = AText.find(ANeedle); at != std::string::npos; at = AText.find(ANeedle, at + 1))
        ++count;
    return count;
}

// The members of an object, in order, as "name:type".
std::string Shape(const TJson& AObject) {
    std::string shape;
    for (auto it = AObject.begin(); it != AObject.end(); ++it) {
        if (!shape.empty()) shape += ',';
        char type = '?';
        for (char t : {'s', 'i', 'b', 'a', 'n'})
            if (HasType(it.value(), t)) {
                type = t;
                break;
            }
        shape += it.key() + ":" + type;
    }
    return shape;
}

struct TRoute {
    const char* Method;
    const char* Target;
    const char* Body;
    const char* Shape;      // members of the answer in order
    const char* ItemShape;  // members of the first array item, when the answer holds a list
};

const TRoute kRoutes[] = {
    {"GET", "/blockscountl", "", "blocksCount:i", nullptr},
    {"GET", "/blockscount", "", "blocksCount:i", nullptr},
    {"GET", "/version", "", "version:s", nullptr},
    {"POST", "/user/registration", "not even JSON",
     "client_ID:i,seed_phrase:s,login:s,password:s,address:s,private_key:s,public_key:s", nullptr},
    {"POST", "/user/auth", R"({"login":"a@b.c","password":"123456789"})", "user_id:i,session_key:s",
     nullptr},
    {"POST", "/keys/recover", R"({"seed_phrase":"w w w w w w w w w w w w"})",
     "private_key:s,public_key:s", nullptr},
    {"GET", "/keys/public/byuserid?user_id=57", "", "public_key:s", nullptr},
    {"GET", "/keys/public/byskey?session_key=ipa0123456789abcdef0123456789abcd", "", "public_key:s",
     nullptr},
    {"POST", "/coins/transfer",
     R"({"session_key":"ipa0123456789abcdef0123456789abcd","to":"0xbb","amount":0.5})", "hash:s",
     nullptr},
    {"GET", "/coins/transfer/fee", "", "fee:i", nullptr},
    {"GET", "/coins/balances?qrv_address=0x00000000000000000000000000000000000000aa", "",
     "qrv_balance:n", nullptr},
    {"GET", "/coins/transfers", "", "transactions:a",
     "date:i,block:i,address_from:s,address_to:s,hash:s,amount:n,fee:i"},
    {"GET", "/coins/transfers/user?user_id=57", "", "transactions:a",
     "date:i,block:i,address:s,incoming:b,hash:s,amount:n,fee:i"},
    {"GET", "/tokens", "", "tokens:a",
     "id:i,owner_id:i,name:s,date:i,ticker:s,amount:i,decimals:i,info:s,address:s"},
    {"GET", "/tokens/fee?token_amount=1000&decimals=2", "", "fee:i", nullptr},
    {"POST", "/tokens/transfer",
     R"({"from":"0xaa","to":"0xbb","smart_address":"0x1111111111111111111111111111111111111111","amount":1.25,"private_key":"ff","public_key":"04"})",
     "hash:s", nullptr},
    {"GET", "/tokens/transfer/fee", "", "fee:i", nullptr},
    {"GET",
     "/tokens/balance/byaddress?smart_address=0x1111111111111111111111111111111111111111&qrv_"
     "address=0x00000000000000000000000000000000000000aa",
     "", "balance:n", nullptr},
    {"GET",
     "/tokens/balance/byticker?ticker=alpha&qrv_address=0x00000000000000000000000000000000000000aa",
     "", "balance:n", nullptr},
    {"GET", "/tokens/transfers?ticker=alpha", "", "ticker:s,transactions:a",
     "date:i,block:i,address_from:s,address_to:s,hash:s,amount:n,fee:i"},
    {"GET", "/tokens/address/byid?smart_id=2", "", "smart_address:s", nullptr},
    {"GET", "/tokens/address/byticker?ticker=ALPHA", "", "smart_address:s", nullptr},
};

}  // namespace

TEST(HTTPServerRoutes, TheTwentyTwoRoutesInTheirOrder) {
    THTTPServer server;
    EXPECT_EQ(server.Routes(), (std::vector<std::string>{"/blockscountl",
                                                         "/blockscount",
                                                         "/version",
                                                         "/user/registration",
                                                         "/user/auth",
                                                         "/keys/recover",
                                                         "/keys/public/byuserid",
                                                         "/keys/public/byskey",
                                                         "/coins/transfer",
                                                         "/coins/transfer/fee",
                                                         "/coins/balances",
                                                         "/coins/transfers",
                                                         "/coins/transfers/user",
                                                         "/tokens",
                                                         "/tokens/fee",
                                                         "/tokens/transfer",
                                                         "/tokens/transfer/fee",
                                                         "/tokens/balance/byaddress",
                                                         "/tokens/balance/byticker",
                                                         "/tokens/transfers",
                                                         "/tokens/address/byid",
                                                         "/tokens/address/byticker"}));
}

class HTTPServerTest : public TWebServerFixture {};

TEST_F(HTTPServerTest, EveryRouteAnswersItsMembersInOrder) {
    std::set<std::string> served;
    for (const TRoute& route : kRoutes) {
        SCOPED_TRACE(route.Target);
        THttpResult r = Client().Request(route.Method, route.Target, route.Body);
        ASSERT_TRUE(r.Ok);
        EXPECT_EQ(r.Status, 200) << r.Body;
        TJson json = Json(r);
        ASSERT_TRUE(json.is_object()) << r.Body;
        EXPECT_EQ(Shape(json), route.Shape) << r.Body;
        if (route.ItemShape) {
            TJson list = json.back();
            ASSERT_FALSE(list.empty()) << r.Body;
            EXPECT_EQ(Shape(list.front()), route.ItemShape) << r.Body;
        }
        // Compact: no blank between tokens (no text member here holds one).
        if (std::string(route.Target) != "/user/registration") {
            EXPECT_EQ(r.Body, json.dump()) << "not compact";
        }
        std::string path = route.Target;
        served.insert(path.substr(0, path.find('?')));
    }
    EXPECT_EQ(served.size(), 22u);
}

TEST_F(HTTPServerTest, AnswersCarryTheCoreValues) {
    struct TCase {
        const char* Method;
        const char* Target;
        const char* Body;
        const char* Answer;
    } cases[] = {
        {"GET", "/blockscountl", "", R"({"blocksCount":20})"},
        {"GET", "/blockscount", "", R"({"blocksCount":5000})"},
        {"GET", "/version", "", R"({"version":"v1.0.0"})"},
        {"POST", "/user/auth", R"({"login":"a@b.c","password":"p"})",
         R"({"user_id":57,"session_key":"ipa0123456789abcdef0123456789abcd"})"},
        {"POST", "/coins/transfer", R"({"session_key":"k","to":"t","amount":1.5E-7})",
         R"({"hash":"0abcdef0123456789"})"},
        {"GET", "/coins/transfer/fee", "", R"({"fee":0})"},
        {"GET", "/tokens/transfer/fee", "", R"({"fee":0})"},
        {"GET", "/tokens/fee?token_amount=1000&decimals=2", "", R"({"fee":10})"},
        {"GET", "/coins/balances?qrv_address=0x00000000000000000000000000000000000000aa", "",
         R"({"qrv_balance":12.5})"},
        {"GET", "/coins/balances?qrv_address=0x00000000000000000000000000000000000000bb", "",
         R"({"qrv_balance":0})"},
        {"POST", "/coins/balances",
         R"({"qrv_address":"0x00000000000000000000000000000000000000aa"})",
         R"({"qrv_balance":12.5})"},
        {"GET",
         "/tokens/balance/byaddress?smart_address=0x1111111111111111111111111111111111111111&qrv_"
         "address=0x00000000000000000000000000000000000000aa",
         "", R"({"balance":12.5})"},
        {"GET",
         "/tokens/balance/byaddress?smart_address=0x1111111111111111111111111111111111111111&qrv_"
         "address=0x00000000000000000000000000000000000000bb",
         "", R"({"balance":0})"},
        {"POST", "/tokens",
         R"({"session_key":"k","full_name":"Full name of token","short_name":"Tok","ticker":"tkn","token_amount":1000,"decimals":2})",
         R"({"transaction_hash":"5a5a5a","smartcontract_ID":7})"},
        {"GET", "/tokens?rows=1", "",
         R"({"tokens":[{"id":2,"owner_id":57,"name":"Alpha","date":172800,"ticker":"ALPHA","amount":1000000,"decimals":2,"info":"Alpha token for tests","address":"0x1111111111111111111111111111111111111111"}]})"},
        {"GET", "/tokens/transfers?ticker=alpha&rows=1", "",
         R"({"ticker":"ALPHA","transactions":[{"date":0,"block":0,"address_from":"0x00000000000000000000000000000000000000aa","address_to":"0x00000000000000000000000000000000000000bb","hash":"hash0","amount":1.25,"fee":0}]})"},
        {"GET", "/coins/transfers/user?user_id=57&rows=1", "",
         R"({"transactions":[{"date":86400,"block":100,"address":"0x00000000000000000000000000000000000000bb","incoming":true,"hash":"ab0","amount":0.5,"fee":0}]})"},
        {"GET", "/tokens/address/byid?smart_id=2", "",
         R"({"smart_address":"0x1111111111111111111111111111111111111111"})"},
    };
    for (const TCase& c : cases) {
        THttpResult r = Client().Request(c.Method, c.Target, c.Body);
        EXPECT_EQ(r.Status, 200) << c.Target;
        EXPECT_EQ(r.Body, c.Answer) << c.Target;
    }
    // The token list skips a registration without a key; the ticker was trimmed and upper-cased.
    EXPECT_EQ(Json(Get("/tokens")).at("tokens").size(), 1u);
    EXPECT_EQ(Core->LastTicker, "TKN");
    // The amount 1.5E-7 passed the decimals check and reached the core as its own digits.
    EXPECT_EQ(Core->LastAmount, "0.00000015");
    // Names match without regard to case; of duplicates the first in sorted order wins, and an
    // exact repeat counts once.
    EXPECT_EQ(Json(Get("/coins/transfers?ROWS=5&rows=3&Skip=2")).at("transactions").size(), 3u);
    EXPECT_EQ(
        Json(Get("/coins/transfers?rows=4&rows=4&skip=2")).at("transactions").front().at("block"),
        2);
    EXPECT_EQ(Json(Get("/keys/public/byuserid?USER_ID=7")).value("public_key", ""), kPublicKey);
    EXPECT_EQ(Core->LastUserID.load(), 7);
    // Without rows and skip: the first 20 blocks, from block 0.
    TJson list = Json(Get("/coins/transfers")).at("transactions");
    ASSERT_EQ(list.size(), 20u);
    EXPECT_EQ(list.front().at("block"), 0);
    EXPECT_EQ(list.back().at("block"), 19);
}

namespace {

// Balances and history amounts of 17 and more digits, which a double rounds: answered only in
// smallest units (the Double operations give the rounded values).
class TBigAmountsCore : public TWebFakeCore {
public:
    static constexpr int64_t kCoinUnits = 12345678901234567;     // 8 decimals
    static constexpr int64_t kTokenUnits = 1234567890123456789;  // 18 decimals
    Int64 GetQRVBalanceUnits(const std::string&, uint8_t& AFloatSize) override {
        AFloatSize = 8;
        return kCoinUnits;
    }
    Int64 GetTokenBalanceUnitsWithTokenAddress(const std::string&, const std::string&,
                                               uint8_t& AFloatSize) override {
        AFloatSize = 18;
        return kTokenUnits;
    }
    Int64 GetTokenBalanceUnitsWithTicker(const std::string&, const std::string&,
                                         uint8_t& AFloatSize) override {
        AFloatSize = 18;
        return -kTokenUnits;
    }
    std::vector<THistoryTransactionUnits> GetQRVUserLastTransactionsUnits(Integer, Integer,
                                                                          Integer) override {
        THistoryTransactionInfo row;
        row.Value = static_cast<double>(kCoinUnits) / 1e8;
        return {{row, kCoinUnits, 8}};
    }
    std::vector<TExplorerTransactionUnits> GetQRVTransactionsUnits(Integer, Integer,
                                                                   bool) override {
        TExplorerTransactionInfo row = Row(0, 8);
        row.Amount = static_cast<double>(kCoinUnits) / 1e8;
        return {{row, kCoinUnits, 8}};
    }
    std::vector<TExplorerTransactionUnits> GetTokenTransactionsUnits(Integer, Integer, Integer,
                                                                     bool) override {
        TExplorerTransactionInfo row = Row(0, 18);
        row.Amount = static_cast<double>(kTokenUnits) / 1e18;
        return {{row, kTokenUnits, 18}};
    }
};

}  // namespace

TEST_F(HTTPServerTest, AmountsKeepDigitsADoubleWouldRound) {
    AppCore = std::make_shared<TBigAmountsCore>();
    struct TCase {
        const char* Target;
        const char* Member;  // in the answer, or in its first transaction
        const char* Amount;
    } cases[] = {
        {"/coins/balances?qrv_address=0x00000000000000000000000000000000000000aa", "qrv_balance",
         "123456789.01234567"},
        {"/tokens/balance/byaddress?smart_address=0x1111111111111111111111111111111111111111&qrv_"
         "address=0x00000000000000000000000000000000000000aa",
         "balance", "1.234567890123456789"},
        {"/tokens/balance/"
         "byticker?ticker=alpha&qrv_address=0x00000000000000000000000000000000000000"
         "aa",
         "balance", "-1.234567890123456789"},
        {"/coins/transfers?rows=1", "amount", "123456789.01234567"},
        {"/coins/transfers/user?user_id=57&rows=1", "amount", "123456789.01234567"},
        {"/tokens/transfers?ticker=alpha&rows=1", "amount", "1.234567890123456789"},
    };
    for (const TCase& c : cases) {
        THttpResult r = Get(c.Target);
        EXPECT_EQ(r.Status, 200) << c.Target << " " << r.Body;
        // The member's number as written: every digit, no exponent.
        const std::string written = std::string("\"") + c.Member + "\":" + c.Amount;
        const bool found = r.Body.find(written + ",") != std::string::npos ||
                           r.Body.find(written + "}") != std::string::npos;
        EXPECT_TRUE(found) << c.Target << " " << r.Body;
    }
}

TEST_F(HTTPServerTest, EachFailureClassHasItsErrorAnswer) {
    struct TCase {
        std::function<void()> Raise;
        int Status;
        const char* Error;
        const char* Message;
    } cases[] = {
        {[] { throw EValidError("incorrect amount"); }, 400, "VALIDATION_FAILED",
         "incorrect amount"},
        {[] { throw EAuthError(); }, 400, "AUTHORIZATION_FAILED", "incorrect login or password"},
        {[] { throw EKeyExpiredError(); }, 400, "KEY_EXPIRED", "key expired"},
        {[] { throw EAccAlreadyExistsError(); }, 400, "ACCOUNT_ALREADY_EXISTS",
         "account already exists"},
        {[] { throw EAddressNotExistsError(); }, 400, "ADDRESS_NOT_EXISTS",
         "the address does not exists"},
        {[] { throw EInsufficientFundsError(); }, 400, "INSUFFICIENT_FUNDS", "insufficient funds"},
        {[] { throw ETokenAlreadyExists(); }, 400, "TOKEN_ALREADY_EXISTS", "Token already exists"},
        {[] { throw ESameAddressesError("same"); }, 400, "SAME_ADDRESSES", "same"},
        {[] { throw EValidatorDidNotAnswerError("x"); }, 500, "VALIDATOR_DID_NOT_ANSWER",
         "validator did not answer, try later"},
        {[] { throw EValidatorsBusyError("x"); }, 503, "SERVER_DID_NOT_RESPOND",
         "too many transfers wait for validators, try later"},
        {[] { throw ESmartNotExistsError(); }, 400, "SMARTCONTRACT_NOT_EXISTS",
         "smart contract does not exists"},
        {[] { throw ENoInfoForThisSmartError(); }, 400, "NO_INFO_FOR_THIS_SMARTCONTRACT",
         "this smartcontract does not have the requested information"},
        {[] { throw ENoInfoForThisAccountError(); }, 500, "NO_INFO_FOR_THIS_ACCOUNT",
         "this account does not have the requested information"},
        {[] { throw ESocketError(); }, 500, "SERVER_DID_NOT_RESPOND",
         "server did not respond, try later"},
        {[] { throw EInvalidSignError(); }, 400, "INVALID_SIGN", "signature not verified"},
        {[] { throw ERequestInProgressError(); }, 400, "TRANSACTION_IN_PROGRESS",
         "the previous transaction has not yet been processed"},
        {[] { throw EUnknownError("41501"); }, 500, "UNKNOWN_ERROR",
         "unknown error with code 41501"},
        {[] { throw EUnknownError("15"); }, 500, "UNKNOWN_ERROR", "unknown error with code 15"},
        // A balance the core cannot read yet says so; no answer leaves its code or message empty.
        {[] { throw EBalanceNotKnownYetError(); }, 500, "NO_INFO_FOR_THIS_ACCOUNT",
         "the balance of this account is not known yet: its last block has not arrived"},
        {[] { throw EUnknownError(); }, 500, "UNKNOWN_ERROR", "unknown error without a code"},
        {[] { throw EFileNotExistsError("no key file"); }, 500, "UNKNOWN_ERROR",
         "unknown error with message:no key file"},
        {[] { throw std::logic_error("not implemented yet"); }, 500, "UNKNOWN_ERROR",
         "unknown error with message:not implemented yet"},
        {[] { throw std::logic_error(""); }, 500, "UNKNOWN_ERROR",
         "unknown error without a message"},
        {[] { throw 42; }, 500, "UNKNOWN_ERROR", "unknown error without a message"},
        // Raised by the handler and the endpoints themselves in real requests (also below).
        {[] { throw ENotSupportedError(); }, 400, "NOT_SUPPORTED", "method not supported"},
        {[] { throw EDownloadingNotFinished(); }, 503, "LOADING_OF_BLOCKS_IS_NOT_FINISHED",
         "please wait until the blocks are loaded"},
        {[] { throw ENotFoundError(); }, 404, "UNKNOWN_REQUEST", "unknown request"},
        {[] { throw EJSONParseException(); }, 400, "VALIDATION_FAILED",
         "request body parsing error"},
    };
    for (const TCase& c : cases) {
        Core->Fault = c.Raise;
        THttpResult r = Get("/version");
        EXPECT_EQ(r.Status, c.Status) << c.Message;
        EXPECT_EQ(r.Body, std::string(R"({"error":")") + c.Error + R"(","message":")" + c.Message +
                              R"("})");
    }
    Core->Fault = nullptr;
    EXPECT_EQ(Get("/version").Status, 200);
}

TEST_F(HTTPServerTest, FailuresOfTheRequestItselfAreAnsweredByClass) {
    struct TCase {
        const char* Method;
        const char* Target;
        const char* Body;
        int Status;
        const char* Error;
        const char* MessageStart;
    } cases[] = {
        {"GET", "/user/auth", "", 400, "NOT_SUPPORTED", "method not supported"},
        {"POST", "/version", "{}", 400, "NOT_SUPPORTED", "method not supported"},
        {"POST", "/user/auth", R"({"login":"a@b.c"})", 400, "VALIDATION_FAILED",
         "request parameters error"},
        {"POST", "/user/auth", "", 400, "VALIDATION_FAILED", "request body parsing error"},
        {"POST", "/user/auth", "{\"login\":", 400, "VALIDATION_FAILED",
         "request body parsing error"},
        {"POST", "/user/auth", "[1]", 400, "VALIDATION_FAILED", "request body parsing error"},
        {"POST", "/coins/balances", "\"0xaa\"", 400, "VALIDATION_FAILED",
         "request body parsing error"},
        {"GET", "/keys/public/byuserid?user_id=abc", "", 400, "VALIDATION_FAILED",
         "request parameters error"},
        {"GET", "/keys/public/byuserid?user_id=", "", 400, "VALIDATION_FAILED",
         "request parameters error"},
        {"GET", "/coins/transfers?rows=x", "", 400, "VALIDATION_FAILED",
         "request parameters error"},
        {"GET", "/coins/balances", "", 400, "VALIDATION_FAILED", "request parameters error"},
        {"POST", "/coins/transfer", R"({"session_key":"k","to":"t","amount":0.123456789})", 400,
         "VALIDATION_FAILED", "too much decimals"},
        {"POST", "/coins/transfer", R"({"session_key":"k","to":"t","amount":"1"})", 400,
         "VALIDATION_FAILED", "request parameters error"},
        {"POST", "/tokens/transfer",
         R"({"from":"a","to":"b","smart_address":"0x1111111111111111111111111111111111111111","amount":0.125,"private_key":"k","public_key":"p"})",
         400, "VALIDATION_FAILED", "too much decimals"},
        {"GET", "/tokens/fee?token_amount=abc&decimals=2", "", 400, "VALIDATION_FAILED",
         "request parameters error"},
        {"GET", "/tokens/fee?token_amount=1000", "", 400, "VALIDATION_FAILED",
         "request parameters error"},
        {"GET", "/tokens/transfers?ticker=none", "", 400, "SMARTCONTRACT_NOT_EXISTS",
         "smart contract does not exists"},
        {"GET", "/tokens/transfers", "", 400, "VALIDATION_FAILED", "request parameters error"},
        {"GET", "/coins/balances?qrv_address=0xcc", "", 400, "ADDRESS_NOT_EXISTS",
         "the address does not exists"},
        {"DELETE", "/version", "", 400, "NOT_SUPPORTED", "method not supported"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Method) + " " + c.Target + " " + c.Body);
        THttpResult r = Client().Request(c.Method, c.Target, c.Body);
        ASSERT_TRUE(r.Ok);
        EXPECT_EQ(r.Status, c.Status) << r.Body;
        TJson json = Json(r);
        EXPECT_EQ(Shape(json), "error:s,message:s") << r.Body;
        EXPECT_EQ(json.value("error", ""), c.Error) << r.Body;
        EXPECT_EQ(json.value("message", "").rfind(c.MessageStart, 0), 0u) << r.Body;
    }
    // The token transfer within the token's two decimals goes through.
    EXPECT_EQ(
        Post(
            "/tokens/transfer",
            R"({"from":"a","to":"b","smart_address":"0x1111111111111111111111111111111111111111","amount":0.12,"private_key":"k","public_key":"p"})")
            .Status,
        200);
}

TEST_F(HTTPServerTest, ReplyWordsThatAreMissingOrNotNumbersAreUnknownErrors) {
    struct TCase {
        const char* Operation;
        const char* Reply;
        const char* Method;
        const char* Target;
        const char* Body;
    } cases[] = {
        {"GetQRVBlocksTotalCount", "URKError * * abc", "GET", "/blockscount", ""},
        {"GetQRVBlocksTotalCount", "GetBlockCount1 R1 2147483648", "GET", "/blockscount", ""},
        {"GetQRVBlocksTotalCount", "GetBlockCount1", "GET", "/blockscount", ""},
        {"DoAuth", "CheckPW R1 ipa0123456789abcdef0123456789abcd x 5\"}", "POST", "/user/auth",
         R"({"login":"a@b.c","password":"p"})"},
        {"DoAuth", "CheckPW R1 key", "POST", "/user/auth", R"({"login":"a@b.c","password":"p"})"},
        {"DoReg", "RegLight R1", "POST", "/user/registration", ""},
        {"DoReg", "RegLight R1 abc", "POST", "/user/registration", ""},
        {"DoQRVTransfer", "TokenTransfer R1 *", "POST", "/coins/transfer",
         R"({"session_key":"k","to":"t","amount":1})"},
        {"DoNewToken", "AddNewIcoToken R1 hash x", "POST", "/tokens",
         R"({"session_key":"k","full_name":"Full name of token","short_name":"Tok","ticker":"tkn","token_amount":1000,"decimals":2})"},
        {"GetPubKeyByID", "", "GET", "/keys/public/byuserid?user_id=1", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Target) + " <- " + c.Reply);
        const std::string kept = Core->Replies[c.Operation];
        Core->Replies[c.Operation] = c.Reply;
        THttpResult r = Client().Request(c.Method, c.Target, c.Body);
        Core->Replies[c.Operation] = kept;
        EXPECT_EQ(r.Status, 500);
        TJson json = Json(r);
        ASSERT_TRUE(json.is_object()) << r.Body;
        EXPECT_EQ(json.value("error", ""), "UNKNOWN_ERROR");
        EXPECT_EQ(json.value("message", "").rfind("unknown error with message:", 0), 0u) << r.Body;
    }
}

// The block count's reply is handed back by the core as it came: an error reply is answered by
// its code, as every other route that asks the central node answers it ("URKError * * 15" is the
// central node that could not be reached), never read as a count.
TEST_F(HTTPServerTest, AnErrorReplyToTheBlockCountIsAnsweredByItsCode) {
    const struct {
        const char* Reply;
        const char* Message;
    } cases[] = {
        {"URKError * * 15", "unknown error with code 15"},
        {"URKError R7 x 41500", "unknown error with code 41500"},
        {"URKError * * 829", "unknown error with code 829"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Reply);
        Core->Replies["GetQRVBlocksTotalCount"] = c.Reply;
        const THttpResult r = Get("/blockscount");
        EXPECT_EQ(r.Status, 500);
        EXPECT_EQ(r.Body,
                  std::string(R"({"error":"UNKNOWN_ERROR","message":")") + c.Message + "\"}");
    }
}

TEST_F(HTTPServerTest, PathIsLowerCasedButNeitherDecodedNorNormalised) {
    struct TCase {
        const char* Target;
        int Status;
    } cases[] = {
        {"/VERSION", 200},
        {"/Version?x=1", 200},
        {"/version?x=1", 200},
        {"/version/", 404},
        {"/ver%73ion", 404},
        {"//version", 404},
        {"/version%20", 404},
        {"/nothing", 404},
        {"/tokens/FEE?token_amount=1000&decimals=2", 200},
        // Decoded, these hold line breaks, which the HTTP layer's route patterns do not match.
        {"/version%0A", 404},
        {"/ver%0Dsion", 404},
        {"/%0D%0A", 404},
        {"/x%0Ay?rows=1", 404},
        {"/version%00", 404},
    };
    for (const TCase& c : cases) {
        for (const char* method : {"GET", "POST"}) {
            SCOPED_TRACE(std::string(method) + " " + c.Target);
            // The POST carries a body, so it goes the way of a body that is read.
            THttpResult r = Client().Request(method, c.Target, method[0] == 'P' ? "{}" : "");
            if (c.Status == 404) {
                EXPECT_EQ(r.Status, 404);
                EXPECT_EQ(r.Body, R"({"error":"UNKNOWN_REQUEST","message":"unknown request"})");
                // Its request and its answer are logged.
                EXPECT_TRUE(HasLogLine(
                    HttpLog(), TLogType::OUTGO,
                    "<R" + std::to_string(CountLines(HttpLog(), " <- <R")) +
                        R"(> [404] {"error":"UNKNOWN_REQUEST","message":"unknown request"})"))
                    << HttpLog();
                EXPECT_NE(HttpLog().find(std::string("> ") + method + " " + c.Target + " HTTP/1.1"),
                          std::string::npos);
            } else if (method[0] == 'G') {
                EXPECT_EQ(r.Status, c.Status);
            }
        }
    }
}

TEST_F(HTTPServerTest, LoadingGateAnswers503ForKnownRoutesOnlyUntilReleased) {
    Core->Loaded = false;
    EXPECT_EQ(Get("/nothing").Status, 404);
    THttpResult r = Get("/blockscountl");
    EXPECT_EQ(r.Status, 503);
    EXPECT_EQ(
        r.Body,
        R"({"error":"LOADING_OF_BLOCKS_IS_NOT_FINISHED","message":"please wait until the blocks are loaded"})");
    EXPECT_EQ(Post("/user/registration", "").Status, 503);
    Core->Loaded = true;  // what SetLoadingStatus(true) does to the real core
    EXPECT_EQ(Get("/blockscountl").Status, 200);
    // Failures before an endpoint ran carry their request ID in the answer's log line too.
    EXPECT_NE(HttpLog().find("> [503] "), std::string::npos) << HttpLog();
    EXPECT_NE(HttpLog().find("> [404] "), std::string::npos);
    EXPECT_EQ(HttpLog().find(" -> <> "), std::string::npos) << HttpLog();
}

TEST_F(HTTPServerTest, HeadIsNotSupportedByAnyRoute) {
    THttpResult r = Client().Request("HEAD", "/version");
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Status, 400);
    EXPECT_NE(HttpLog().find(R"([400] {"error":"NOT_SUPPORTED","message":"method not supported"})"),
              std::string::npos);
    // The connection goes on serving.
    EXPECT_EQ(Get("/version").Status, 200);
}

TEST_F(HTTPServerTest, LogsEveryRequestAndAnswerWithAUniqueRequestID) {
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Get("/version?n=" + std::to_string(i)).Status, 200);
    ASSERT_EQ(Post("/keys/recover", R"({"seed_phrase":"a b c d e f g h i j k l"})").Status, 200);
    StopServer();
    const std::string log = HttpLog();
    std::set<std::string> ids;
    size_t at = 0;
    while ((at = log.find(" <- <R", at)) != std::string::npos) {
        const size_t end = log.find('>', at + 5);
        const std::string id = log.substr(at + 5, end - at - 5);
        const std::string incoming = log.substr(end + 2, log.find_first_of("\r\n", end) - end - 2);
        if (incoming.rfind("GET /version?n=", 0) == 0) {
            EXPECT_EQ(incoming, "GET /version?n=" + incoming.substr(15, 1) + " HTTP/1.1");
            EXPECT_NE(log.find(" -> <" + id + R"(> [200] {"version":"v1.0.0"})"), std::string::npos)
                << id;
        }
        if (incoming.rfind("POST /keys/recover", 0) == 0) {
            // The endpoint leaves its answer's ID empty; the log line still has the request's.
            EXPECT_NE(log.find(" -> <" + id + R"(> [200] {"private_key":"***","public_key":")"),
                      std::string::npos)
                << log;
        }
        ids.insert(id);
        at = end;
    }
    EXPECT_EQ(ids.size(), 6u) << log;
    const std::string connections = ConnectionsLog();
    EXPECT_NE(connections.find(" -- HTTP server started"), std::string::npos) << connections;
    EXPECT_NE(connections.find(" -- HTTP server stoped"), std::string::npos) << connections;
}

TEST_F(HTTPServerTest, NoSecretReachesTheHttpLog) {
    ASSERT_EQ(Post("/user/registration", "").Status, 200);
    const TJson reg = Json(Post("/user/registration", ""));
    ASSERT_EQ(Post("/user/auth", R"({"login":"a@b.c","password":"pw-secret-1"})").Status, 200);
    ASSERT_EQ(Get(std::string("/keys/public/byskey?session_key=") + kSessionKey).Status, 200);
    ASSERT_EQ(Get(std::string("/keys/public/byskey?SESSION_KEY=") + kSessionKey).Status, 200);
    ASSERT_EQ(Post("/keys/recover", R"({"seed_phrase":"a b c d e f g h i j k l"})").Status, 200);
    StopServer();
    const std::string log = HttpLog();
    for (const std::string& secret :
         {std::string(kSessionKey), std::string(kPrivateKey),
          reg.at("seed_phrase").get<std::string>(), reg.at("password").get<std::string>(),
          std::string("pw-secret-1")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
    // What is not secret is still logged.
    EXPECT_NE(log.find(kPublicKey), std::string::npos);
    EXPECT_NE(log.find(R"("client_ID":57,"seed_phrase":"***")"), std::string::npos) << log;
}

TEST_F(HTTPServerTest, BodiesAboveOneMebibyteAreRefusedUnread) {
    const std::string tooLarge =
        R"({"error":"VALIDATION_FAILED","message":"request body too large"})";
    // Only the headers are sent: the answer must come without the body ever arriving.
    THttpTestClient client(Server.Port());
    THttpResult r = client.SendRaw(
        "POST /user/auth HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2097152\r\n\r\n");
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Status, 413);
    EXPECT_EQ(r.Body, tooLarge);
    // A chunked body is held to the same limit while it is read: one chunk a byte over it (the
    // chunk is sent whole, the end of the body never, so the answer cannot wait for it).
    THttpTestClient chunked(Server.Port());
    char size[32];
    snprintf(size, sizeof size, "%zx", kMaxRequestBodyBytes + 1);
    r = chunked.SendRaw(
        "POST /user/auth HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
        std::string(size) + "\r\n" + std::string(kMaxRequestBodyBytes + 1, 'x'));
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Status, 413);
    EXPECT_EQ(r.Body, tooLarge);
    // A request without a length has no body (curl -X POST without data sends none).
    THttpTestClient bare(Server.Port(), "127.0.0.1", 3000);
    r = bare.SendRaw("POST /user/registration HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Status, 200) << r.Body;
    // A body right at the limit is read and parsed.
    std::string padded = R"({"login":"a@b.c","password":"p","pad":")";
    padded += std::string(kMaxRequestBodyBytes - padded.size() - 2, 'y') + "\"}";
    ASSERT_EQ(padded.size(), kMaxRequestBodyBytes);
    EXPECT_EQ(Post("/user/auth", padded).Status, 200);
    EXPECT_EQ(Get("/version").Status, 200);
}

TEST_F(HTTPServerTest, BodiesAreReadWhateverTheirContentType) {
    // curl -d labels its body as a form, which the HTTP layer alone would read up to 8 KiB and
    // split into fields; a body up to the limit is read as JSON whatever its label.
    std::string body = R"({"login":"a@b.c","password":"pw-)" + std::string(100000, 'p') + R"("})";
    std::string atLimit = std::string(R"({"qrv_address":")") + kAddressA + R"(","pad":")";
    atLimit += std::string(kMaxRequestBodyBytes - atLimit.size() - 2, 'z') + "\"}";
    ASSERT_EQ(atLimit.size(), kMaxRequestBodyBytes);
    for (const char* type :
         {"application/x-www-form-urlencoded", "multipart/form-data; boundary=zz",
          "multipart/form-data", "text/plain", "application/json"}) {
        SCOPED_TRACE(type);
        THttpTestClient client(Server.Port());
        THttpResult r = client.SendRaw(
            "POST /user/auth HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + std::string(type) +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        EXPECT_EQ(r.Status, 200) << r.Body;
        EXPECT_EQ(Core->LastPassword, "pw-" + std::string(100000, 'p'));
        r = client.SendRaw("POST /coins/balances HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " +
                           std::string(type) + "\r\nContent-Length: " +
                           std::to_string(atLimit.size()) + "\r\n\r\n" + atLimit);
        EXPECT_EQ(r.Status, 200) << r.Body;
        EXPECT_EQ(r.Body, R"({"qrv_balance":12.5})");
        // One byte more is refused, whatever the label.
        r = client.SendRaw("POST /coins/balances HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " +
                           std::string(type) + "\r\nContent-Length: " +
                           std::to_string(atLimit.size() + 1) + "\r\n\r\n");
        EXPECT_EQ(r.Status, 413) << r.Body;
        EXPECT_EQ(Json(r).value("error", ""), "VALIDATION_FAILED") << r.Body;
    }
}

TEST_F(HTTPServerTest, UnreachableOnAnyAddressButLoopback) {
    // Only addresses of this machine's own interfaces are tried.
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a; a = a->ifa_next) {
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
            if (a->ifa_flags & IFF_LOOPBACK) continue;
            char text[INET_ADDRSTRLEN];
            auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) addresses.push_back(text);
        }
        freeifaddrs(list);
    }
    // 127.0.0.2 is loopback too, but not the address the server is bound to.
    addresses.push_back("127.0.0.2");
    for (const std::string& address : addresses) {
        THttpTestClient client(Server.Port(), address, 2000);
        EXPECT_FALSE(client.Connect()) << address;
    }
    THttpTestClient loopback(Server.Port());
    EXPECT_TRUE(loopback.Connect());
    if (addresses.size() == 1) GTEST_SKIP() << "no non-loopback IPv4 interface on this host";
}

TEST_F(HTTPServerTest, SixtyFourClientsAtOnceEachGetTheirOwnAnswers) {
    constexpr int kClients = 64;
    constexpr int kRequests = 40;
    struct TExpected {
        const char* Method;
        const char* Target;
        const char* Body;
        const char* Answer;
    } mix[] = {
        {"GET", "/coins/balances?qrv_address=0x00000000000000000000000000000000000000aa", "",
         R"({"qrv_balance":12.5})"},
        {"GET", "/blockscountl", "", R"({"blocksCount":20})"},
        {"GET", "/version", "", R"({"version":"v1.0.0"})"},
        {"POST", "/coins/balances",
         R"({"qrv_address":"0x00000000000000000000000000000000000000bb"})", R"({"qrv_balance":0})"},
        {"GET", "/nothing", "", R"({"error":"UNKNOWN_REQUEST","message":"unknown request"})"},
        {"GET", "/tokens/address/byticker?ticker=ALPHA", "",
         R"({"smart_address":"0x1111111111111111111111111111111111111111"})"},
    };
    std::atomic<int> correct{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
        threads.emplace_back([&, t] {
            THttpTestClient client(Server.Port());
            for (int i = 0; i < kRequests; ++i) {
                const TExpected& e = mix[(t + i) % (sizeof mix / sizeof mix[0])];
                THttpResult r = client.Request(e.Method, e.Target, e.Body);
                if (r.Ok && r.Body == e.Answer) ++correct;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(correct.load(), kClients * kRequests);
}

namespace {

// "<header lines>" with every "{port}" replaced by the server's port.
std::string WithPort(std::string AText, int APort) {
    const std::string mark = "{port}";
    for (size_t at = AText.find(mark); at != std::string::npos; at = AText.find(mark, at))
        AText.replace(at, mark.size(), std::to_string(APort));
    return AText;
}

const char* const kForeignAnswer =
    R"({"error":"NOT_SUPPORTED","message":"requests from other sites are refused"})";

}  // namespace

TEST_F(HTTPServerTest, RequestsFromOtherSitesAreRefusedBeforeRouting) {
    struct TCase {
        const char* Headers;  // the request's header lines, "{port}" standing for the port
        bool Allowed;
    } cases[] = {
        // Local callers: curl, scripts, a page served from this machine.
        {"Host: 127.0.0.1:{port}\r\n", true},
        {"Host: 127.0.0.1\r\n", true},
        {"Host: localhost:{port}\r\n", true},
        {"Host: LocalHost:1\r\n", true},
        {"Host: [::1]:{port}\r\n", true},
        {"", true},  // no Host at all
        {"Host: 127.0.0.1:{port}\r\nOrigin: http://127.0.0.1:{port}\r\n", true},
        {"Host: 127.0.0.1:{port}\r\nOrigin: http://localhost:3000\r\n", true},
        {"Host: 127.0.0.1:{port}\r\nOrigin: https://localhost\r\n", true},
        {"Host: 127.0.0.1:{port}\r\nOrigin: http://[::1]:8080\r\n", true},
        {"Host: 127.0.0.1:{port}\r\nOrigin: HTTP://LOCALHOST:1\r\n", true},
        // A host name rebound to 127.0.0.1, or one that only starts like a loopback name.
        {"Host: evil.example\r\n", false},
        {"Host: evil.example:{port}\r\n", false},
        {"Host: 127.0.0.1.evil.example:{port}\r\n", false},
        {"Host: localhost.evil.example\r\n", false},
        {"Host: 127.0.0.2:{port}\r\n", false},
        {"Host: 127.0.0.1:{port}x\r\n", false},
        {"Host: 127.0.0.1@evil.example\r\n", false},
        {"Host: [::1]x\r\n", false},
        {"Host: 127.0.0.1\r\nHost: evil.example\r\n", false},
        // A page of another site, a sandboxed page or a file ("null"), other schemes.
        {"Host: 127.0.0.1:{port}\r\nOrigin: http://evil.example\r\n", false},
        {"Host: 127.0.0.1:{port}\r\nOrigin: null\r\n", false},
        {"Host: 127.0.0.1:{port}\r\nOrigin: https://127.0.0.1.evil.example\r\n", false},
        {"Host: 127.0.0.1:{port}\r\nOrigin: http://localhost.evil.example:80\r\n", false},
        {"Host: 127.0.0.1:{port}\r\nOrigin: file://\r\n", false},
        {"Host: 127.0.0.1:{port}\r\nOrigin: ws://127.0.0.1:{port}\r\n", false},
        {"Host: 127.0.0.1:{port}\r\nOrigin: http://127.0.0.1:{port}/\r\n", false},
        {"Host: 127.0.0.1:{port}\r\nOrigin: http://127.0.0.1\r\nOrigin: http://evil.example\r\n",
         false},
        {"Origin: http://evil.example\r\n", false},
    };
    size_t refused = 0;
    for (const TCase& c : cases) {
        const std::string headers = WithPort(c.Headers, Server.Port());
        SCOPED_TRACE(headers);
        THttpTestClient client(Server.Port());
        // A known route, an unknown one and a known one while the blocks load: a refusal comes
        // before routing and before the loading gate.
        THttpResult r = client.SendRaw("GET /version HTTP/1.1\r\n" + headers + "\r\n");
        ASSERT_TRUE(r.Ok);
        EXPECT_EQ(r.Status, c.Allowed ? 200 : 403);
        EXPECT_EQ(r.Body, c.Allowed ? R"({"version":"v1.0.0"})" : kForeignAnswer);
        r = client.SendRaw("GET /nothing HTTP/1.1\r\n" + headers + "\r\n");
        EXPECT_EQ(r.Status, c.Allowed ? 404 : 403) << r.Body;
        Core->Loaded = false;
        r = client.SendRaw("POST /user/registration HTTP/1.1\r\n" + headers + "\r\n");
        Core->Loaded = true;
        EXPECT_EQ(r.Status, c.Allowed ? 503 : 403) << r.Body;
        if (!c.Allowed) refused += 3;
    }
    // Each refusal is logged with its request's ID.
    const auto requests = LinesByID(HttpLog(), " <- ");
    size_t logged = 0;
    for (const auto& [id, lines] : LinesByID(HttpLog(), " -> ")) {
        ASSERT_EQ(lines.size(), 1u) << id;
        EXPECT_EQ(requests.count(id), 1u) << id;
        if (lines[0] == std::string("[403] ") + kForeignAnswer) ++logged;
    }
    EXPECT_EQ(logged, refused);
}

TEST_F(HTTPServerTest, ABodyLeftUnreadEndsTheConnection) {
    // A body the server does not read must never be taken for the next request: a page of
    // another site could hide requests without an Origin in it. Many copies, so that some lie
    // beyond what the server takes from the connection with the headers.
    std::string hidden;
    for (int i = 0; i < 400; ++i)
        hidden += "GET /version?hidden HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    struct TCase {
        std::string Request;
        int Status;
    } cases[] = {
        {"POST /user/registration HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
         "Content-Type: text/plain\r\nContent-Length: " +
             std::to_string(hidden.size()) + "\r\n\r\n" + hidden,
         403},
        {"POST /user/auth HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2097152\r\n\r\n" + hidden,
         413},
        {"POST /user/auth HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 12x\r\n\r\n" + hidden,
         400},
        {"POST /user/auth HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip\r\n\r\n" + hidden,
         400},
        {"PUT /version HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
             std::to_string(hidden.size()) + "\r\n\r\n" + hidden,
         400},
        {"GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
             std::to_string(hidden.size()) + "\r\n\r\n" + hidden,
         200},
        // Refused by the HTTP layer before any handler: a target above its limit (a form of
        // another site can post to any URL), a method it does not know.
        {"POST /" + std::string(9000, 'a') +
             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: " +
             std::to_string(hidden.size()) + "\r\n\r\n" + hidden,
         414},
        {"BREW /version HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
             std::to_string(hidden.size()) + "\r\n\r\n" + hidden,
         400},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Request.substr(0, c.Request.find("\r\n\r\n")));
        THttpTestClient client(Server.Port());
        std::string received;
        EXPECT_TRUE(client.SendAndReadToEnd(c.Request, received)) << received;
        EXPECT_EQ(CountLines(received, "HTTP/1.1 "), 1u) << received;
        EXPECT_EQ(received.rfind("HTTP/1.1 " + std::to_string(c.Status) + " ", 0), 0u) << received;
    }
    EXPECT_EQ(HttpLog().find("hidden"), std::string::npos) << HttpLog();
}

TEST_F(HTTPServerTest, EveryAnswerLineCarriesItsRequestsID) {
    struct TCase {
        std::string Request;
        int Status;
    } cases[] = {
        {"GET /nothing?case=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404},
        {"GET /version%0A?case=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404},
        {"POST /user/auth?case=3 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", 400},
        {"POST /user/auth?case=4 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\n[1]", 400},
        {"POST /keys/recover?case=5 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 41\r\n\r\n"
         R"({"seed_phrase":"a b c d e f g h i j k l"})",
         200},
        {"GET /version?case=6 HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: null\r\n\r\n", 403},
        {"POST /user/auth?case=7 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 9999999\r\n\r\n",
         413},
        {"BREW /version?case=8 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"GET /version?case=9 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\n\r\n{", 200},
        {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 414},
    };
    for (const TCase& c : cases) {
        THttpTestClient client(Server.Port());
        THttpResult r = client.SendRaw(c.Request);
        ASSERT_TRUE(r.Ok) << c.Request.substr(0, 60);
        EXPECT_EQ(r.Status, c.Status) << c.Request.substr(0, 60) << r.Body;
    }
    Core->Loaded = false;
    EXPECT_EQ(Get("/version?case=10").Status, 503);
    Core->Loaded = true;
    // Concurrent failures, each answer line matched to its own request.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this, t] {
            THttpTestClient client(Server.Port());
            for (int i = 0; i < 10; ++i) client.Get("/nothing?t=" + std::to_string(t));
        });
    }
    for (auto& th : threads) th.join();
    StopServer();

    const auto requests = LinesByID(HttpLog(), " <- ");
    const auto answers = LinesByID(HttpLog(), " -> ");
    EXPECT_EQ(requests.size(), 11u + 80u);
    EXPECT_EQ(answers.size(), requests.size());
    EXPECT_EQ(answers.count(""), 0u);
    for (const auto& [id, lines] : requests) {
        ASSERT_EQ(lines.size(), 1u) << id;
        ASSERT_EQ(answers.count(id), 1u) << id << " " << lines[0];
        ASSERT_EQ(answers.at(id).size(), 1u) << id;
        const std::string& answer = answers.at(id)[0];
        const size_t at = lines[0].find("?case=");
        if (at != std::string::npos) {
            const int n = std::atoi(lines[0].c_str() + at + 6);
            const int status = n == 10 ? 503 : cases[n - 1].Status;
            EXPECT_EQ(answer.rfind("[" + std::to_string(status) + "] {\"", 0), 0u)
                << lines[0] << " -> " << answer;
        } else if (lines[0].rfind("GET /nothing?t=", 0) == 0) {
            EXPECT_EQ(answer, R"([404] {"error":"UNKNOWN_REQUEST","message":"unknown request"})");
        } else {
            // Only the over-long target has no request line the HTTP layer could take.
            EXPECT_EQ(answer.rfind("[414] {\"", 0), 0u) << lines[0] << " -> " << answer;
        }
    }
}

TEST_F(HTTPServerTest, EveryMethodIsAnsweredWithJson) {
    struct TCase {
        std::string Request;
        int Status;
        const char* Error;
    } cases[] = {
        {"PUT /version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400, "NOT_SUPPORTED"},
        {"DELETE /tokens HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400, "NOT_SUPPORTED"},
        {"OPTIONS /user/registration HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400, "NOT_SUPPORTED"},
        {"PATCH /coins/balances HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400, "NOT_SUPPORTED"},
        {"TRACE /version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400, "NOT_SUPPORTED"},
        {"PRI /version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400, "NOT_SUPPORTED"},
        {"PUT /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404, "UNKNOWN_REQUEST"},
        {"OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404, "UNKNOWN_REQUEST"},
        {"CONNECT 127.0.0.1:80 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404, "UNKNOWN_REQUEST"},
        {"PUT /version HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}", 400,
         "NOT_SUPPORTED"},
        // Methods and request lines the HTTP layer itself refuses.
        {"BREW /version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400, "VALIDATION_FAILED"},
        {"GET /version HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", 400, "VALIDATION_FAILED"},
        {"GET /version\r\nHost: 127.0.0.1\r\n\r\n", 400, "VALIDATION_FAILED"},
        {"OPTIONS /version HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403, "NOT_SUPPORTED"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Request.substr(0, c.Request.find("\r\n")));
        THttpTestClient client(Server.Port());
        THttpResult r = client.SendRaw(c.Request);
        ASSERT_TRUE(r.Ok);
        EXPECT_EQ(r.Status, c.Status) << r.Body;
        EXPECT_NE(r.Headers.find("Content-Type: application/json"), std::string::npos) << r.Headers;
        const TJson json = Json(r);
        EXPECT_EQ(Shape(json), "error:s,message:s") << r.Body;
        EXPECT_EQ(json.value("error", ""), c.Error) << r.Body;
    }
}

TEST_F(HTTPServerTest, DeeplyNestedBodiesAreRefusedAndTheServerGoesOn) {
    // A million levels fit within the body limit unclosed; closed, about half a million.
    const std::string unclosed(1000000, '[');
    const size_t deepest = (kMaxRequestBodyBytes - 6) / 2;
    const std::string arrays =
        R"({"a":)" + std::string(deepest, '[') + std::string(deepest, ']') + "}";
    std::string objects;
    const size_t levels = (kMaxRequestBodyBytes - 1) / 6;
    for (size_t i = 0; i < levels; ++i) objects += R"({"a":)";
    objects += "0" + std::string(levels, '}');
    const std::string member =
        R"({"qrv_address":)" + std::string(500000, '[') + std::string(500000, ']') + "}";
    ASSERT_LE(arrays.size(), kMaxRequestBodyBytes);
    ASSERT_LE(objects.size(), kMaxRequestBodyBytes);
    ASSERT_LE(member.size(), kMaxRequestBodyBytes);
    const char* const posts[] = {"/user/auth",      "/keys/recover", "/coins/transfer",
                                 "/coins/balances", "/tokens",       "/tokens/transfer"};
    for (const std::string* body :
         std::vector<const std::string*>{&unclosed, &arrays, &objects, &member}) {
        for (const char* route : posts) {
            SCOPED_TRACE(std::string(route) + " " + body->substr(0, 20));
            THttpResult r = Post(route, *body);
            ASSERT_TRUE(r.Ok);
            EXPECT_EQ(r.Status, 400);
            EXPECT_EQ(r.Body,
                      R"({"error":"VALIDATION_FAILED","message":"request body parsing error"})");
            EXPECT_EQ(Get("/version").Status, 200);
        }
        // Registration never reads its body.
        EXPECT_EQ(Post("/user/registration", *body).Status, 200);
    }
}

// A request that would wait for the central node, for which no worker thread can be started (the
// first start fails here, as on a system with no thread to spare), is answered 503 at once and
// is never carried out: the next request, which finds a thread, is the only one that reaches the
// core. The refused request used to stay queued and be carried out later, after its caller had
// gone, and its caller got no answer.
// At stop, the answers owed to callers from before it go out before anything read after it began:
// a local request that a caller connected already sends once the stop has begun waits while a
// block count asked before the stop is still with the core, goes once that answer has gone out,
// and is answered then. Every answer line of logs/http belongs to an answer its caller received.
// Requests read after the stop began used to be served at once, ahead of the answers owed: with
// many of them, those answers were still queued when the stop's end closed their connections,
// while the log recorded an answer for each.
TEST_F(HTTPServerTest, AtStopTheAnswersOwedGoOutBeforeRequestsReadAfterTheStopBegan) {
    std::mutex lock;
    std::condition_variable wake;
    bool released = false;
    std::atomic<int> calls{0};
    // The first operation (the block count) is held until the test lets it go.
    Core->Fault = [&] {
        if (calls++ != 0) return;
        std::unique_lock<std::mutex> guard(lock);
        wake.wait(guard, [&] { return released; });
    };
    THttpTestClient owed(Server.Port(), "127.0.0.1", 60000);
    ASSERT_TRUE(owed.Send("GET /blockscount HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return calls.load() == 1; }));
    THttpTestClient local(Server.Port(), "127.0.0.1", 60000);
    EXPECT_EQ(local.Get("/version").Body, R"({"version":"v1.0.0"})");
    std::thread stop([&] { StopServer(); });
    // The stop has begun: no connection is accepted any more.
    EXPECT_TRUE(WaitUntil([&] {
        THttpTestClient probe(Server.Port());
        return !probe.Connect();
    }));
    ASSERT_TRUE(local.Send("GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    // Not served ahead of the answer owed.
    EXPECT_FALSE(local.WaitReadable(300));
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
    }
    wake.notify_all();
    const THttpResult owedAnswer = owed.ReadAnswer();
    EXPECT_EQ(owedAnswer.Body, R"({"blocksCount":5000})");
    const THttpResult localAnswer = local.ReadAnswer();
    EXPECT_EQ(localAnswer.Body, R"({"version":"v1.0.0"})");
    stop.join();
    EXPECT_EQ(CountLogged(HttpLog(), "> [200] "), 3u) << HttpLog();
}

TEST_F(HTTPServerTest, ARequestNoThreadCanBeStartedForIsAnswered503AndNeverCarriedOutLater) {
    StopServer();
    std::atomic<int> starts{0};
    Server.SetWorkerStarter([&starts](std::function<void()> ARun) {
        if (starts++ == 0) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return std::thread(std::move(ARun));
    });
    Server.Start(0);
    std::atomic<int> asked{0};
    Core->Replies["GetQRVBlocksTotalCount"] = "GetBlockCount1 R1 5000";
    Core->Fault = [&asked] { ++asked; };
    const THttpResult refused = Get("/blockscount");
    EXPECT_EQ(refused.Status, 503);
    EXPECT_EQ(refused.Body, R"({"error":"SERVER_DID_NOT_RESPOND","message":)"
                            R"("no thread could be started for the request, try later"})");
    EXPECT_EQ(asked.load(), 0);
    const THttpResult next = Get("/blockscount");
    EXPECT_EQ(next.Status, 200) << next.Body;
    EXPECT_EQ(next.Body, R"({"blocksCount":5000})");
    // Stopping runs whatever the workers were given: nothing more was.
    StopServer();
    EXPECT_EQ(asked.load(), 1);
    // The refused start, then a maker and the worker it made.
    EXPECT_EQ(starts.load(), 3);
}
