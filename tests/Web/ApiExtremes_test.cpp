// Every numeric query and body parameter of the routes at its extremes, over the real API of a
// running core and a generated chain: each value a route can take is answered, each one it
// cannot take is refused with 400 and its reason, and none ends in an arithmetic overflow (run
// under UndefinedBehaviorSanitizer, which ends the process on one) or in a 500. The expected
// answers are written out from the README's rules: a text that is not a 32-bit integer (a 64-bit
// one for token amounts) is a parameter that cannot be read, a skip below 0 and rows outside 1 to
// 50 have their own messages, a page past the end is empty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Web/ApiOverStandins.h"
#include "Web/HttpTestClient.h"
#include "support/Wait.h"

namespace {

constexpr int kBlocks = 12;

std::string Refused(const std::string& AMessage) {
    return R"({"error":"VALIDATION_FAILED","message":")" + AMessage + R"("})";
}
const std::string kUnreadable = Refused("request parameters error");
const std::string kSkip = Refused(R"(invalid \"skip\" value)");
const std::string kRows = Refused(R"(invalid \"rows\" value)");
const std::string kRowsAbove = Refused(R"(\"rows\" value can't be more than 50)");
const std::string kNoToken =
    R"({"error":"SMARTCONTRACT_NOT_EXISTS","message":"smart contract does not exists"})";

class ApiExtremes : public TApiOverStandins {
protected:
    void SetUp() override {
        TChainGenOptions options;
        options.Accounts = 4;
        options.Blocks = kBlocks;
        options.Tokens = 1;
        options.TokenBlocks = 3;
        options.Seed = 5;
        StartProgram(options, {}, true);
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(WaitUntil([&] {
            return Core->GetQRVChainBlocksCount() >= kBlocks &&
                   Core->GetDynQRVChainBlocksCount() >= options.Accounts &&
                   Core->GetTokenICOBlocksCount() >= static_cast<Integer>(Gen->ICOs().size()) &&
                   Core->GetSmartKeyBlocksCount() >= 1 &&
                   Core->GetTokenChainBlocksCount(TChainGen::TokenID(0)) >= 3;
        }));
        Core->SetLoadingStatus(true);
    }
    void TearDown() override { StopProgram(); }
};

struct TCase {
    std::string Method, Target, Body;
    int Status;
    std::string Answer;  // empty: any answer of that status
};

// A paged list at the extremes of its skip and rows; AEmpty: its answer for a page past the end.
void AddPaged(std::vector<TCase>& ACases, const std::string& ARoute, const std::string& AEmpty) {
    const std::string at = ARoute + (ARoute.find('?') == std::string::npos ? "?" : "&");
    const struct {
        std::string Query;
        int Status;
        std::string Answer;
    } values[] = {
        {"skip=-2147483648", 400, kSkip},
        {"skip=-1", 400, kSkip},
        {"skip=0&rows=1", 200, ""},
        {"skip=2147483646", 200, AEmpty},
        {"skip=2147483647&rows=50", 200, AEmpty},
        {"skip=2147483648", 400, kUnreadable},
        {"skip=-2147483649", 400, kUnreadable},
        {"skip=9223372036854775808", 400, kUnreadable},
        {"skip=1e3", 400, kUnreadable},
        {"skip=0x10", 400, kUnreadable},
        {"rows=-2147483648", 400, kRows},
        {"rows=0", 400, kRows},
        {"rows=50", 200, ""},
        {"rows=51", 400, kRowsAbove},
        {"rows=2147483647", 400, kRowsAbove},
        {"rows=2147483648", 400, kUnreadable},
        {"rows=18446744073709551616", 400, kUnreadable},
    };
    for (const auto& v : values) ACases.push_back({"GET", at + v.Query, "", v.Status, v.Answer});
}

// A new token's body with AAmount and ADecimals as JSON texts; the other members pass every check
// that comes before them.
std::string NewToken(const std::string& AAmount, const std::string& ADecimals) {
    return R"({"session_key":"ipa)" + std::string(31, 'k') +
           R"(","full_name":"A token at the extremes","short_name":"Extreme","ticker":"XTRM",)"
           R"("token_amount":)" +
           AAmount + R"(,"decimals":)" + ADecimals + "}";
}

}  // namespace

TEST_F(ApiExtremes, EveryNumericParameterAtItsExtremesIsAnsweredOrRefusedWithItsReason) {
    const std::string ticker = TChainGen::Ticker(0);
    std::vector<TCase> cases;
    AddPaged(cases, "/coins/transfers", R"({"transactions":[]})");
    AddPaged(cases, "/coins/transfers/user?user_id=1", R"({"transactions":[]})");
    AddPaged(cases, "/tokens", R"({"tokens":[]})");
    AddPaged(cases, "/tokens/transfers?ticker=" + ticker,
             R"({"ticker":")" + ticker + R"(","transactions":[]})");

    const std::string kAmount = Refused("invalid amount value");
    const std::string kDecimals = Refused("invalid decimals value");
    const std::string kAddress =
        R"({"error":"ADDRESS_NOT_EXISTS","message":"the address does not exists"})";
    const TCase more[] = {
        // Account IDs.
        {"GET", "/coins/transfers/user?user_id=-2147483648", "", 400,
         Refused(R"(invalid \"user id\" value)")},
        {"GET", "/coins/transfers/user?user_id=2147483647", "", 400, kAddress},
        {"GET", "/coins/transfers/user?user_id=2147483648", "", 400, kUnreadable},
        {"GET", "/keys/public/byuserid?user_id=-2147483648", "", 400,
         Refused("invalid account ID")},
        {"GET", "/keys/public/byuserid?user_id=2147483648", "", 400, kUnreadable},
        {"GET", "/keys/public/byuserid?user_id=-9223372036854775809", "", 400, kUnreadable},
        // Token IDs: 0 and 1 name no token.
        {"GET", "/tokens/address/byid?smart_id=-2147483648", "", 400, Refused("invalid token ID")},
        {"GET", "/tokens/address/byid?smart_id=0", "", 400, kNoToken},
        {"GET", "/tokens/address/byid?smart_id=1", "", 400, kNoToken},
        {"GET", "/tokens/address/byid?smart_id=2", "", 200,
         R"({"smart_address":")" + Gen->TokenAddress(0) + R"("})"},
        {"GET", "/tokens/address/byid?smart_id=2147483647", "", 400, kNoToken},
        {"GET", "/tokens/address/byid?smart_id=2147483648", "", 400, kUnreadable},
        // A new token's fee: its amount a 64-bit integer, its decimals a 32-bit one.
        {"GET", "/tokens/fee?token_amount=1000&decimals=2", "", 200, R"({"fee":10})"},
        {"GET", "/tokens/fee?token_amount=9223372036854775807&decimals=2", "", 400, kAmount},
        {"GET", "/tokens/fee?token_amount=-9223372036854775808&decimals=2", "", 400, kAmount},
        {"GET", "/tokens/fee?token_amount=9223372036854775808&decimals=2", "", 400, kUnreadable},
        {"GET", "/tokens/fee?token_amount=-9223372036854775809&decimals=2", "", 400, kUnreadable},
        {"GET", "/tokens/fee?token_amount=1e3&decimals=2", "", 400, kUnreadable},
        {"GET", "/tokens/fee?token_amount=1000&decimals=-2147483648", "", 400, kDecimals},
        {"GET", "/tokens/fee?token_amount=1000&decimals=2147483647", "", 400, kDecimals},
        {"GET", "/tokens/fee?token_amount=1000&decimals=2147483648", "", 400, kUnreadable},
        {"GET", "/tokens/fee?token_amount=1000&decimals=two", "", 400, kUnreadable},
        // The same in a new token's body: refused before anything is sent.
        {"POST", "/tokens", NewToken("9223372036854775807", "2"), 400, kAmount},
        {"POST", "/tokens", NewToken("-9223372036854775808", "2"), 400, kAmount},
        {"POST", "/tokens", NewToken("9223372036854775808", "2"), 400, kUnreadable},
        {"POST", "/tokens", NewToken("18446744073709551616", "2"), 400, kUnreadable},
        {"POST", "/tokens", NewToken("1e400", "2"), 400, Refused("request body parsing error")},
        {"POST", "/tokens", NewToken("1000.5", "2"), 400, kUnreadable},
        {"POST", "/tokens", NewToken("1000", "-2147483648"), 400, kDecimals},
        {"POST", "/tokens", NewToken("1000", "2147483647"), 400, kDecimals},
        {"POST", "/tokens", NewToken("1000", "2147483648"), 400, kUnreadable},
        {"POST", "/tokens", NewToken("1000", "-9223372036854775809"), 400, kUnreadable},
    };
    cases.insert(cases.end(), std::begin(more), std::end(more));

    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Method + " " + c.Target + " " + c.Body);
        THttpTestClient client(Ports[1]);
        const THttpResult answer = client.Request(c.Method, c.Target, c.Body);
        ASSERT_TRUE(answer.Ok) << "no answer: the program failed on it";
        EXPECT_EQ(answer.Status, c.Status) << answer.Body;
        if (!c.Answer.empty()) EXPECT_EQ(answer.Body, c.Answer);
    }
    // Nothing of it reached the central node.
    for (const std::string& line : Central->Requests())
        EXPECT_NE(line.rfind("AddNewIcoToken", 0), 0u) << line;
}
