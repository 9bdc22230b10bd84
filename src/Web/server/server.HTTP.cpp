#include "Web/server/server.HTTP.h"

#include <httplib.h>

#include <charconv>
#include <chrono>
#include <functional>

#include "App/App.Logs.h"

namespace {

const char* const kSecretNames[] = {"session_key", "password", "private_key", "seed_phrase"};
const char* const kMask = "***";

bool IsSecretName(const std::string& AName) {
    const std::string lower = LowerCase(AName);
    for (const char* name : kSecretNames)
        if (lower == name) return true;
    return false;
}

int HexValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

std::string DecodeQueryText(const std::string& AText) {
    std::string result;
    result.reserve(AText.size());
    for (size_t i = 0; i < AText.size(); ++i) {
        const char c = AText[i];
        if (c == '+') {
            result += ' ';
        } else if (c == '%' && i + 2 < AText.size() && HexValue(AText[i + 1]) >= 0 &&
                   HexValue(AText[i + 2]) >= 0) {
            result += static_cast<char>(HexValue(AText[i + 1]) * 16 + HexValue(AText[i + 2]));
            i += 2;
        } else {
            result += c;
        }
    }
    return result;
}

struct TErrorAnswer {
    int Status;
    TErrorCode Code;
    std::string Message;
};

// The error table: which failure answers with which status, error name and message.
TErrorAnswer TranslateCurrentException() {
    try {
        throw;
    } catch (const ENotFoundError&) {
        return {404, TErrorCode::UNKNOWN_REQUEST, "unknown request"};
    } catch (const EDownloadingNotFinished&) {
        return {503, TErrorCode::LOADING_OF_BLOCKS_IS_NOT_FINISHED,
                "please wait until the blocks are loaded"};
    } catch (const ENotSupportedError&) {
        return {400, TErrorCode::NOT_SUPPORTED, "method not supported"};
    } catch (const EJSONParseException&) {
        return {400, TErrorCode::VALIDATION_FAILED, "request body parsing error"};
    } catch (const EValidError& e) {
        return {400, TErrorCode::VALIDATION_FAILED, e.what()};
    } catch (const EAuthError&) {
        return {400, TErrorCode::AUTHORIZATION_FAILED, "incorrect login or password"};
    } catch (const EKeyExpiredError&) {
        return {400, TErrorCode::KEY_EXPIRED, "key expired"};
    } catch (const EAccAlreadyExistsError&) {
        return {400, TErrorCode::ACCOUNT_ALREADY_EXISTS, "account already exists"};
    } catch (const EAddressNotExistsError&) {
        return {400, TErrorCode::ADDRESS_NOT_EXISTS, "the address does not exists"};
    } catch (const EInsufficientFundsError&) {
        return {400, TErrorCode::INSUFFICIENT_FUNDS, "insufficient funds"};
    } catch (const ETokenAlreadyExists&) {
        return {400, TErrorCode::TOKEN_ALREADY_EXISTS, "Token already exists"};
    } catch (const ESameAddressesError& e) {
        return {400, TErrorCode::SAME_ADDRESSES, e.what()};
    } catch (const EValidatorDidNotAnswerError&) {
        return {500, TErrorCode::VALIDATOR_DID_NOT_ANSWER, "validator did not answer, try later"};
    } catch (const ESmartNotExistsError&) {
        return {400, TErrorCode::SMARTCONTRACT_NOT_EXISTS, "smart contract does not exists"};
    } catch (const ENoInfoForThisSmartError&) {
        return {400, TErrorCode::NO_INFO_FOR_THIS_SMARTCONTRACT,
                "this smartcontract does not have the requested information"};
    } catch (const ENoInfoForThisAccountError&) {
        return {500, TErrorCode::NO_INFO_FOR_THIS_ACCOUNT,
                "this account does not have the requested information"};
    } catch (const ESocketError&) {
        return {500, TErrorCode::SERVER_DID_NOT_RESPOND, "server did not respond, try later"};
    } catch (const EInvalidSignError&) {
        return {400, TErrorCode::INVALID_SIGN, "signature not verified"};
    } catch (const ERequestInProgressError&) {
        return {400, TErrorCode::TRANSACTION_IN_PROGRESS,
                "the previous transaction has not yet been processed"};
    } catch (const EUnknownError& e) {
        return {500, TErrorCode::UNKNOWN_ERROR, std::string("unknown error with code ") + e.what()};
    } catch (const std::exception& e) {
        return {500, TErrorCode::UNKNOWN_ERROR,
                std::string("unknown error with message:") + e.what()};
    } catch (...) {
        return {500, TErrorCode::UNKNOWN_ERROR, "unknown error with message:"};
    }
}

}  // namespace

THTTPCommandType CommandTypeOf(const std::string& AMethod) {
    if (AMethod == "GET") return THTTPCommandType::hcGET;
    if (AMethod == "POST") return THTTPCommandType::hcPOST;
    if (AMethod == "HEAD") return THTTPCommandType::hcHEAD;
    if (AMethod == "DELETE") return THTTPCommandType::hcDELETE;
    if (AMethod == "PUT") return THTTPCommandType::hcPUT;
    if (AMethod == "OPTIONS") return THTTPCommandType::hcOPTION;
    return THTTPCommandType::hcUnknown;
}

TParams ParseQueryParams(const std::string& ATarget) {
    TParams params;
    const size_t question = ATarget.find('?');
    if (question == std::string::npos) return params;
    size_t start = question + 1;
    while (start <= ATarget.size()) {
        size_t end = ATarget.find('&', start);
        if (end == std::string::npos) end = ATarget.size();
        const std::string piece = ATarget.substr(start, end - start);
        if (!piece.empty()) {
            const size_t eq = piece.find('=');
            if (eq == std::string::npos)
                params.push_back(DecodeQueryText(piece));
            else
                params.push_back(DecodeQueryText(piece.substr(0, eq)) + "=" +
                                 DecodeQueryText(piece.substr(eq + 1)));
        }
        start = end + 1;
    }
    return params;
}

std::string MaskSecretsInRequestLine(const std::string& ARequestLine) {
    const size_t question = ARequestLine.find('?');
    if (question == std::string::npos) return ARequestLine;
    size_t queryEnd = ARequestLine.find(' ', question);
    if (queryEnd == std::string::npos) queryEnd = ARequestLine.size();
    std::string result = ARequestLine.substr(0, question + 1);
    size_t start = question + 1;
    while (start <= queryEnd) {
        size_t end = ARequestLine.find('&', start);
        if (end == std::string::npos || end > queryEnd) end = queryEnd;
        const std::string piece = ARequestLine.substr(start, end - start);
        const size_t eq = piece.find('=');
        if (eq != std::string::npos && IsSecretName(DecodeQueryText(piece.substr(0, eq))))
            result += piece.substr(0, eq + 1) + kMask;
        else
            result += piece;
        if (end < queryEnd) result += '&';
        start = end + 1;
    }
    return result + ARequestLine.substr(queryEnd);
}

std::string MaskSecretsInAnswer(const std::string& AJSONText) {
    std::string text = AJSONText;
    for (const char* name : kSecretNames) {
        const std::string lead = std::string("\"") + name + "\":\"";
        size_t at = 0;
        while ((at = text.find(lead, at)) != std::string::npos) {
            const size_t valueStart = at + lead.size();
            size_t end = valueStart;
            while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
            if (end > text.size()) end = text.size();
            text.replace(valueStart, end - valueStart, kMask);
            at = valueStart;
        }
    }
    return text;
}

THTTPServer::THTTPServer() {
    using namespace std::placeholders;
    auto bind = [](auto* AObject, auto AMethod) -> TEndpointFunc {
        return
            [AObject, AMethod](const std::string& AReqID, TEvent* AEvent, THTTPCommandType AComType,
                               const TParams& AParams, const std::string& ABody) {
                return (AObject->*AMethod)(AReqID, AEvent, AComType, AParams, ABody);
            };
    };
    AddRoute("/blockscountl", bind(&FNodeEndpoints, &TNodeEndpoints::BlocksCountLocal));
    AddRoute("/blockscount", bind(&FNodeEndpoints, &TNodeEndpoints::BlocksCount));
    AddRoute("/version", bind(&FNodeEndpoints, &TNodeEndpoints::Version));
    AddRoute("/user/registration", bind(&FMainEndpoints, &TMainEndpoints::DoReg));
    AddRoute("/user/auth", bind(&FMainEndpoints, &TMainEndpoints::DoAuth));
    AddRoute("/keys/recover", bind(&FMainEndpoints, &TMainEndpoints::DoRecoverKeys));
    AddRoute("/keys/public/byuserid", bind(&FMainEndpoints, &TMainEndpoints::GetPublicKeyByAccID));
    AddRoute("/keys/public/byskey",
             bind(&FMainEndpoints, &TMainEndpoints::GetPublicKeyBySessionKey));
    AddRoute("/coins/transfer", bind(&FTokenEndpoints, &TTokenEndpoints::DoCoinTransfer));
    AddRoute("/coins/transfer/fee", bind(&FTokenEndpoints, &TTokenEndpoints::GetCoinTransferFee));
    AddRoute("/coins/balances", bind(&FTokenEndpoints, &TTokenEndpoints::GetCoinsBalances));
    AddRoute("/coins/transfers", bind(&FTokenEndpoints, &TTokenEndpoints::GetCoinsTransferHistory));
    AddRoute("/coins/transfers/user",
             bind(&FTokenEndpoints, &TTokenEndpoints::GetCoinsTransferHistoryUser));
    AddRoute("/tokens", bind(&FTokenEndpoints, &TTokenEndpoints::Tokens));
    AddRoute("/tokens/fee", bind(&FTokenEndpoints, &TTokenEndpoints::GetNewTokenFee));
    AddRoute("/tokens/transfer", bind(&FTokenEndpoints, &TTokenEndpoints::DoTokenTransfer));
    AddRoute("/tokens/transfer/fee", bind(&FTokenEndpoints, &TTokenEndpoints::GetTokenTransferFee));
    AddRoute("/tokens/balance/byaddress",
             bind(&FTokenEndpoints, &TTokenEndpoints::GetTokenBalanceWithAddress));
    AddRoute("/tokens/balance/byticker",
             bind(&FTokenEndpoints, &TTokenEndpoints::GetTokenBalanceWithTicker));
    AddRoute("/tokens/transfers",
             bind(&FTokenEndpoints, &TTokenEndpoints::GetTokensTransferHistory));
    AddRoute("/tokens/address/byid", bind(&FTokenEndpoints, &TTokenEndpoints::GetAddressByID));
    AddRoute("/tokens/address/byticker",
             bind(&FTokenEndpoints, &TTokenEndpoints::GetAddressByTicker));
}

THTTPServer::~THTTPServer() { Stop(); }

void THTTPServer::AddRoute(const std::string& APath, TEndpointFunc AFunc) {
    FCommands.emplace(APath, std::move(AFunc));
    FRouteOrder.push_back(APath);
}

THTTPAnswer THTTPServer::HandleRequest(const THTTPRequestInfo& ARequest) {
    const uint64_t requestNumber = ++FRequestCounter;
    const std::string target = ARequest.Target.substr(0, ARequest.Target.find('?'));
    const std::string key = TrimSpaces(LowerCase(target));
    DoLog("<R" + std::to_string(requestNumber) + "> " +
              MaskSecretsInRequestLine(ARequest.RequestLine),
          TLogType::INCOM, TLogFolder::http);

    TEndpointResponse answer;
    try {
        auto route = FCommands.find(key);
        if (route == FCommands.end()) throw ENotFoundError("unknown request");
        if (!IsBlocksLoadingDone())
            throw EDownloadingNotFinished("please wait until the blocks are loaded");
        TEvent event;
        const std::string reqID = "R" + std::to_string(requestNumber);
        answer = route->second(reqID, &event, ARequest.Command, ParseQueryParams(ARequest.Target),
                               ARequest.Body);
        if (!event.WaitFor(FEndpointWaitMs.load())) throw ESocketError();
    } catch (...) {
        const TErrorAnswer error = TranslateCurrentException();
        answer.Code = error.Status;
        answer.Response = BuildErrorJson(error.Code, error.Message);
    }

    DoLog("<" + answer.ReqID + "> [" + std::to_string(answer.Code) + "] " +
              MaskSecretsInAnswer(answer.Response),
          TLogType::OUTGO, TLogFolder::http);
    return {answer.Code, answer.Response};
}

void THTTPServer::Start(uint16_t APort) {
    Stop();
    auto server = std::make_unique<httplib::Server>();
    server->new_task_queue = [] { return new httplib::ThreadPool(kHTTPWorkerThreads); };
    server->set_payload_max_length(kMaxRequestBodyBytes);
    // Clients keep their connections for as many requests as they like.
    server->set_keep_alive_max_count(1000000);
    // Headers and body leave in separate writes: without this, Nagle's wait meets the client's
    // delayed acknowledgement on every answer.
    server->set_tcp_nodelay(true);
    // An idle connection holds a worker; the stop waits for it, so idle ones do not stay long.
    server->set_keep_alive_timeout(kKeepAliveIdleSeconds);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        THTTPRequestInfo info;
        info.RequestLine = req.method + " " + req.target + " " + req.version;
        info.Target = req.target;
        info.Command = CommandTypeOf(req.method);
        info.Body = req.body;
        THTTPAnswer answer = HandleRequest(info);
        res.status = answer.Status;
        res.set_content(answer.Text, "application/json");
    };
    server->set_pre_routing_handler([handler](const httplib::Request& req, httplib::Response& res) {
        const bool hasLength = req.has_header("Content-Length");
        if (!hasLength && req.get_header_value("Transfer-Encoding") != "chunked") {
            // A request without either header has no body; the HTTP layer would wait for the
            // end of the stream instead (curl -X POST without data sends such a request).
            if (req.method == "GET" || req.method == "HEAD" || req.method == "POST") {
                handler(req, res);
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        }
        // A body that would not fit is refused before it is read.
        bool tooLarge = false;
        if (hasLength) {
            uint64_t length = 0;
            const std::string text = req.get_header_value("Content-Length");
            auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
            tooLarge = ec != std::errc() || ptr != text.data() + text.size() ||
                       length > kMaxRequestBodyBytes;
        }
        if (!tooLarge) return httplib::Server::HandlerResponse::Unhandled;
        res.status = 413;
        res.set_header("Connection", "close");
        res.set_content(BuildErrorJson(TErrorCode::VALIDATION_FAILED, "request body too large"),
                        "application/json");
        return httplib::Server::HandlerResponse::Handled;
    });
    // Errors that the HTTP layer answers by itself (a body that could not be read) get a JSON
    // error answer too.
    server->set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            if (res.status == 413 || res.status == 400) {
                res.set_content(BuildErrorJson(TErrorCode::VALIDATION_FAILED,
                                               res.status == 413 ? "request body too large"
                                                                 : "request could not be read"),
                                "application/json");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        }));
    server->Get(".*", handler);
    server->Post(".*", handler);

    int port = APort;
    if (APort == 0) {
        port = server->bind_to_any_port("127.0.0.1");
    } else if (!server->bind_to_port("127.0.0.1", APort)) {
        port = -1;
    }
    if (port <= 0) {
        throw Exception("Could not bind socket. Address and port are already in use.");
    }
    FServer = std::move(server);
    FPort = port;
    httplib::Server* raw = FServer.get();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    FThread = std::thread([raw, finished]() {
        raw->listen_after_bind();
        finished->store(true);
    });
    // A stop before the accept loop runs would be lost: wait until it runs (or has ended).
    while (!raw->is_running() && !finished->load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    DoLog("HTTP server started", TLogType::NONE, TLogFolder::connections);
}

void THTTPServer::Stop() {
    if (!FServer) return;
    FServer->stop();
    if (FThread.joinable()) FThread.join();
    FServer.reset();
    FPort = 0;
    DoLog("HTTP server stoped", TLogType::NONE, TLogFolder::connections);
}
