// Fuzz target of the API's request handler: any method, raw target (path and query), central-node
// reply and body give exactly one answer, never a crash: a JSON object with a known status, and
// for every failure {"error","message"} with the error name its status allows.
//
// Input: one byte for the method, then the target up to the first line feed, then the reply that
// every central-node operation of the core double answers up to the next line feed, then the body.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "App/App.Exceptions.h"
#include "App/App.Intf.h"
#include "Web/server/server.HTTP.h"
#include "support/FakeAppCore.h"

namespace {

// A core that answers from a little fixed data and one fuzzed reply text.
class TFuzzCore : public TFakeAppCore {
public:
    std::string Reply;

    std::string GetVersion() override { return "v1.0.0"; }
    bool GetLoadingStatus() override { return true; }
    Integer GetQRVChainBlocksCount() override { return 20; }
    Double GetQRVBalance(const std::string& AAddress) override {
        if (AAddress.size() % 3 == 0) throw EAddressNotExistsError();
        return static_cast<double>(AAddress.size()) / 7.0;
    }
    std::vector<TExplorerTransactionInfo> GetQRVTransactions(Integer ASkip, Integer ARows,
                                                             bool) override {
        std::vector<TExplorerTransactionInfo> rows;
        if (ARows < 1 || ARows > 50 || ASkip < 0) throw EValidError("invalid \"rows\" value");
        for (Integer i = 0; i < ARows && i < 3; ++i) {
            TExplorerTransactionInfo row;
            row.BlockNum = ASkip + i;
            row.DateTime = 45000.0 + i;
            row.Hash = Reply;  // any bytes, also not UTF-8
            row.Amount = 1.0 / (i + 3);
            row.FloatSize = static_cast<uint8_t>(ARows % 20);  // 0 and 19 are refused
            rows.push_back(row);
        }
        return rows;
    }
    bool TryGetSmartKey(const std::string& ATickerOrAddress, TCSmartKey& AKey) override {
        AKey.SetAbreviature(ATickerOrAddress);
        AKey.Setkey1("0x11");
        return !ATickerOrAddress.empty() && ATickerOrAddress[0] < 'M';
    }
    bool TryGetTokenICO(const std::string&, TTokenICODat& AICO) override {
        AICO.SetFloatSize(2);
        return true;
    }
    std::string GetQRVBlocksTotalCount(const std::string&) override { return Reply; }
    std::string DoReg(const std::string&, const std::string&, std::string& APubKey,
                      std::string& APrKey, std::string& ALogin, std::string& APassword,
                      std::string& AAddress, std::string&) override {
        APubKey = APrKey = ALogin = APassword = AAddress = Reply;
        return Reply;
    }
    std::string DoAuth(const std::string&, const std::string&, const std::string&) override {
        return Reply;
    }
    std::string DoQRVTransfer(const std::string&, const std::string&, const std::string&,
                              Double) override {
        return Reply;
    }
    std::string DoRecoverKeys(const std::string& ASeed, std::string& APubKey,
                              std::string& APrKey) override {
        APubKey = APrKey = ASeed;
        return std::string();
    }
    std::string DoNewToken(const std::string&, const std::string&, const std::string&,
                           const std::string&, const std::string&, Int64, Integer) override {
        return Reply;
    }
    Integer GetNewTokenFee(Int64, Integer ADecimals) override {
        if (ADecimals < 1 || ADecimals > 18) throw EValidError("invalid decimals value");
        return 10;
    }
    std::string DoTokenTransfer(const std::string&, const std::string&, const std::string&,
                                const std::string&, Double, const std::string&,
                                const std::string&) override {
        return Reply;
    }
    std::string GetPubKeyByID(const std::string&, Integer) override { return Reply; }
    std::string GetPubKeyBySessionKey(const std::string&, const std::string&) override {
        return Reply;
    }
};

const char* const kMethods[] = {"GET", "POST", "HEAD", "PUT"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static THTTPServer* server = new THTTPServer();
    static std::shared_ptr<TFuzzCore> core = [] {
        auto c = std::make_shared<TFuzzCore>();
        AppCore = c;
        return c;
    }();
    if (ASize == 0) return 0;
    const std::string method = kMethods[AData[0] % 4];
    const std::string rest(reinterpret_cast<const char*>(AData) + 1, ASize - 1);
    const size_t targetEnd = std::min(rest.find('\n'), rest.size());
    const size_t replyEnd = std::min(rest.find('\n', targetEnd + 1), rest.size());
    THTTPRequestInfo request;
    request.Target = rest.substr(0, targetEnd);
    request.RequestLine = method + " " + request.Target + " HTTP/1.1";
    request.Command = CommandTypeOf(method);
    core->Reply = targetEnd < rest.size() ? rest.substr(targetEnd + 1, replyEnd - targetEnd - 1)
                                          : std::string();
    request.Body = replyEnd < rest.size() ? rest.substr(replyEnd + 1) : std::string();

    const THTTPAnswer answer = server->HandleRequest(request);
    const auto json = nlohmann::json::parse(answer.Text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) std::abort();
    switch (answer.Status) {
        case 200:
            if (json.contains("error")) std::abort();
            break;
        case 400:
        case 404:
        case 500:
        case 503:
            if (json.size() != 2 || !json["error"].is_string() || !json["message"].is_string())
                std::abort();
            break;
        default:
            std::abort();
    }
    return 0;
}
