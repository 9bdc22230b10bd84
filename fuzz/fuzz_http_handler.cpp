// Fuzz target of the API's request handler over the real core and a small generated chain store:
// any method, raw target, Host and Origin, central-node reply and body (nested as deep as a
// million levels) give exactly one answer, never a crash: a JSON object whose status and error
// name belong together. A 500 answer from a failure the error table does not map is a finding,
// except for the few conversions the routes answer that way on purpose.
//
// Input: one byte of flags, then (with the nesting flag) one byte of depth, then up to three
// texts ended by line feeds: the target, the reply the central node gives every request, and
// (when the header flags ask for one) a header value; the rest is the body.
// - flags & 7: the method, from kMethods;
// - flags >> 3 & 3: no Host and no Origin; the header value as Host; as Origin; or Host
//   127.0.0.1 and the header value as Origin;
// - flags & 32: the blocks are still loading;
// - flags & 64: the body is wrapped in depth * 4096 levels of arrays, of arrays inside an
//   object's member, or of objects (by depth % 3).
// In the target and the body, "@a<d>" stands for the address of coin account d of the store,
// "@s<d>" for the smart-contract address of token d and "@t<d>" for its ticker, so that the
// routes find what they look up.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "../tools/chaingen/ChainGen.h"
#include "App/App.Core.h"
#include "App/App.Exceptions.h"
#include "App/App.Intf.h"
#include "App/App.Logs.h"
#include "Web/server/server.HTTP.h"

namespace {

constexpr Integer kAccounts = 6;
constexpr Integer kTokens = 2;

// The real core over a generated store; only the central node and the validator are replaced:
// every request to them is answered with Reply, checked for error replies as the core checks
// the central node's.
class TFuzzCore : public TAppCore {
public:
    using TAppCore::DoAuth;
    using TAppCore::DoNewToken;
    using TAppCore::DoQRVTransfer;
    using TAppCore::DoReg;
    using TAppCore::DoTokenTransfer;
    using TAppCore::TAppCore;

    std::string Reply;

    std::string GetQRVBlocksTotalCount(const std::string&) override { return Reply; }
    std::string DoReg(const std::string&, const std::string&, std::string& APubKey,
                      std::string& APrKey, std::string& ALogin, std::string& APassword,
                      std::string& AAddress, std::string& ASavingPath) override {
        CheckReply(TReplyCommand::Reg, Reply);
        APubKey = APrKey = ALogin = APassword = AAddress = ASavingPath = Reply;
        return Reply;
    }
    std::string DoAuth(const std::string&, const std::string&, const std::string&) override {
        return CheckReply(TReplyCommand::Auth, Reply);
    }
    std::string DoQRVTransfer(const std::string&, const std::string&, const std::string&,
                              const TDecimalAmount&) override {
        return CheckReply(TReplyCommand::QRVTransfer, Reply);
    }
    std::string DoNewToken(const std::string&, const std::string&, const std::string&,
                           const std::string&, const std::string&, Int64, Integer) override {
        return CheckReply(TReplyCommand::NewToken, Reply);
    }
    std::string DoTokenTransfer(const std::string&, const std::string&, const std::string&,
                                const std::string&, const TDecimalAmount&, const std::string&,
                                const std::string&) override {
        return CheckReply(TReplyCommand::TokenTransfer, Reply);
    }
    std::string GetPubKeyByID(const std::string&, Integer) override {
        return CheckReply(TReplyCommand::PubKeyByID, Reply);
    }
    std::string GetPubKeyBySessionKey(const std::string&, const std::string&) override {
        return CheckReply(TReplyCommand::PubKeyBySessionKey, Reply);
    }
};

struct TFixture {
    std::unique_ptr<TChainGen> Chain;
    std::shared_ptr<TFuzzCore> Core;
    THTTPServer Server;
};

// Writes the store and opens it through the core: Run opens the chain files and starts the
// servers on ports the system chooses; Stop ends the servers and the sync, and the files stay
// open. Nothing is logged afterwards (a file line per request would only slow the fuzzer).
TFixture& Fixture() {
    static TFixture* fixture = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-http-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        static const std::string base = pattern;
        std::atexit([] { std::filesystem::remove_all(base); });
        TChainGenOptions options;
        options.OutDir = base;
        options.Accounts = kAccounts;
        options.Blocks = 30;
        options.Tokens = kTokens;
        options.TokenBlocks = 8;
        options.Seed = 5;
        auto* f = new TFixture;
        f->Chain = std::make_unique<TChainGen>(options);
        f->Chain->WriteFiles();
        std::ofstream(base + "/settings.ini")
            << "[connections]\nlisten_to=127.0.0.1:0\nnodes=[127.0.0.1:0]\n"
               "central_node=127.0.0.1:0\n[http]\nport=0\n[sync]\ntokens=[]\n";
        f->Core = std::make_shared<TFuzzCore>(nullptr, base);
        AppCore = f->Core;
        f->Core->Run();
        f->Core->Stop();
        Logs = nullptr;
        return f;
    }();
    return *fixture;
}

const char* const kMethods[] = {"GET", "POST", "HEAD", "PUT", "DELETE", "OPTIONS", "PATCH", "BREW"};

// The text with each "@a<d>", "@s<d>" and "@t<d>" replaced by what it stands for.
std::string WithStoreValues(const std::string& AText, const TChainGen& AChain) {
    std::string result;
    result.reserve(AText.size());
    for (size_t i = 0; i < AText.size(); ++i) {
        if (AText[i] == '@' && i + 2 < AText.size() && AText[i + 2] >= '0' && AText[i + 2] <= '9') {
            const Integer d = AText[i + 2] - '0';
            switch (AText[i + 1]) {
                case 'a':
                    result += AChain.CoinAddress(d % kAccounts);
                    i += 2;
                    continue;
                case 's':
                    result += AChain.TokenAddress(d % kTokens);
                    i += 2;
                    continue;
                case 't':
                    result += TChainGen::Ticker(d % kTokens);
                    i += 2;
                    continue;
            }
        }
        result += AText[i];
    }
    return result;
}

std::string Nested(const std::string& ABody, uint8_t ADepth) {
    const size_t levels = static_cast<size_t>(ADepth) * 4096;
    switch (ADepth % 3) {
        case 0:
            return std::string(levels, '[') + ABody + std::string(levels, ']');
        case 1:
            return R"({"qrv_address":)" + std::string(levels, '[') + ABody +
                   std::string(levels, ']') + "}";
    }
    std::string text;
    text.reserve(levels * 6 + ABody.size());
    for (size_t i = 0; i < levels; ++i) text += R"({"a":)";
    return text + (ABody.empty() ? "0" : ABody) + std::string(levels, '}');
}

// The error names each status may carry.
bool ErrorFitsStatus(int AStatus, const std::string& AError) {
    switch (AStatus) {
        case 400:
            return AError == "VALIDATION_FAILED" || AError == "NOT_SUPPORTED" ||
                   AError == "AUTHORIZATION_FAILED" || AError == "KEY_EXPIRED" ||
                   AError == "ACCOUNT_ALREADY_EXISTS" || AError == "ADDRESS_NOT_EXISTS" ||
                   AError == "INSUFFICIENT_FUNDS" || AError == "TOKEN_ALREADY_EXISTS" ||
                   AError == "SAME_ADDRESSES" || AError == "SMARTCONTRACT_NOT_EXISTS" ||
                   AError == "NO_INFO_FOR_THIS_SMARTCONTRACT" || AError == "INVALID_SIGN" ||
                   AError == "TRANSACTION_IN_PROGRESS";
        case 403:
            return AError == "NOT_SUPPORTED";
        case 404:
            return AError == "UNKNOWN_REQUEST";
        case 413:
        case 414:
            return AError == "VALIDATION_FAILED";
        case 500:
            return AError == "UNKNOWN_ERROR" || AError == "VALIDATOR_DID_NOT_ANSWER" ||
                   AError == "NO_INFO_FOR_THIS_ACCOUNT" || AError == "SERVER_DID_NOT_RESPOND";
        case 503:
            return AError == "LOADING_OF_BLOCKS_IS_NOT_FINISHED";
    }
    return false;
}

// A 500 "unknown error with message:" comes from a failure outside the error table. The routes
// give it on purpose for a body that is valid JSON but not an object, and for a reply word or a
// query text that should be an integer and is not (or is missing); any other is a fault.
bool IsIntendedUnmappedFailure(const std::string& AMessage) {
    const std::string lead = "unknown error with message:";
    if (AMessage.rfind(lead, 0) != 0) return true;  // a mapped failure
    const std::string what = AMessage.substr(lead.size());
    // "'<text>' is not a valid integer value", cut at the text's first NUL byte when it has one
    // (the message passes through what()).
    return what == "the request body is not a JSON object" ||
           what.rfind("the reply has no word ", 0) == 0 || what.rfind("'", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    TFixture& fixture = Fixture();
    if (ASize == 0) return 0;
    const uint8_t flags = AData[0];
    size_t at = 1;
    uint8_t depth = 0;
    if (flags & 64) {
        if (ASize < 2) return 0;
        depth = AData[at++];
    }
    const std::string rest(reinterpret_cast<const char*>(AData) + at, ASize - at);
    size_t start = 0;
    auto next = [&] {
        const size_t end = std::min(rest.find('\n', start), rest.size());
        std::string part = rest.substr(start, end - start);
        start = std::min(end + 1, rest.size());
        return part;
    };
    const std::string method = kMethods[flags & 7];
    THTTPRequestInfo request;
    request.Target = WithStoreValues(next(), *fixture.Chain);
    fixture.Core->Reply = next();
    switch (flags >> 3 & 3) {
        case 1:
            request.Host = next();
            break;
        case 2:
            request.Origin = next();
            break;
        case 3:
            request.Host = "127.0.0.1";
            request.Origin = next();
            break;
    }
    request.Body = WithStoreValues(rest.substr(start), *fixture.Chain);
    if (flags & 64) request.Body = Nested(request.Body, depth);
    request.RequestLine = method + " " + request.Target + " HTTP/1.1";
    request.Command = CommandTypeOf(method);
    fixture.Core->SetLoadingStatus(!(flags & 32));

    const THTTPAnswer answer = fixture.Server.HandleRequest(request);
    const auto json = nlohmann::json::parse(answer.Text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) std::abort();
    if (answer.Status == 200) {
        if (json.contains("error")) std::abort();
        return 0;
    }
    if (json.size() != 2 || !json.contains("error") || !json.contains("message") ||
        !json["error"].is_string() || !json["message"].is_string())
        std::abort();
    if (!ErrorFitsStatus(answer.Status, json["error"].get<std::string>())) std::abort();
    if (answer.Status == 500 && !IsIntendedUnmappedFailure(json["message"].get<std::string>()))
        std::abort();
    return 0;
}
