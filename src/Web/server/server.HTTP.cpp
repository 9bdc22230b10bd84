#include "Web/server/server.HTTP.h"

#include <httplib.h>

#include <charconv>
#include <chrono>
#include <functional>
#include <optional>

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

// Refusals made before routing, on what the HTTP layer saw of the request.
class EForeignSiteError : public Exception {};
class EBodyTooLargeError : public Exception {};
class EUnreadableRequestError : public Exception {};
class ETargetTooLongError : public Exception {};

struct TErrorAnswer {
    int Status;
    TErrorCode Code;
    std::string Message;
};

// The error table: which failure answers with which status, error name and message.
TErrorAnswer TranslateCurrentException() {
    try {
        throw;
    } catch (const EForeignSiteError&) {
        return {403, TErrorCode::NOT_SUPPORTED, "requests from other sites are refused"};
    } catch (const EBodyTooLargeError&) {
        return {413, TErrorCode::VALIDATION_FAILED, "request body too large"};
    } catch (const EUnreadableRequestError&) {
        return {400, TErrorCode::VALIDATION_FAILED, "request could not be read"};
    } catch (const ETargetTooLongError&) {
        return {414, TErrorCode::VALIDATION_FAILED, "request target too long"};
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

// "127.0.0.1", "localhost" or "[::1]", alone or with a port (digits only, any number of them).
bool IsLoopbackAuthority(const std::string& AText) {
    const std::string text = LowerCase(AText);
    for (const std::string name : {"127.0.0.1", "localhost", "[::1]"}) {
        if (text.compare(0, name.size(), name) != 0) continue;
        if (text.size() == name.size()) return true;
        return text[name.size()] == ':' &&
               text.find_first_not_of("0123456789", name.size() + 1) == std::string::npos;
    }
    return false;
}

// A header's value; several headers of the name joined by ", ", which no check accepts.
std::optional<std::string> HeaderValue(const httplib::Request& ARequest, const char* AName) {
    const size_t count = ARequest.get_header_value_count(AName);
    if (count == 0) return std::nullopt;
    std::string value = ARequest.get_header_value(AName);
    for (size_t i = 1; i < count; ++i) value += ", " + ARequest.get_header_value(AName, i);
    return value;
}

THTTPRequestInfo RequestInfoOf(const httplib::Request& ARequest) {
    THTTPRequestInfo info;
    info.RequestLine = ARequest.method + " " + ARequest.target + " " + ARequest.version;
    info.Target = ARequest.target;
    info.Command = CommandTypeOf(ARequest.method);
    info.Host = HeaderValue(ARequest, "Host");
    info.Origin = HeaderValue(ARequest, "Origin");
    return info;
}

// Sets the answer. AClose: a body is left unread on the connection, so the connection ends after
// the answer; its bytes must never be taken for the next request (a cross-site page could hide a
// request of its own in a body). A content provider that reports failure once the whole answer
// is out is the HTTP layer's one way to end a kept connection.
void Respond(httplib::Response& ARes, const THTTPAnswer& AAnswer, bool AClose) {
    ARes.status = AAnswer.Status;
    if (!AClose) {
        ARes.set_content(AAnswer.Text, "application/json");
        return;
    }
    ARes.set_header("Connection", "close");
    ARes.set_content_provider(
        AAnswer.Text.size(), "application/json",
        [text = AAnswer.Text](size_t AOffset, size_t ALength, httplib::DataSink& ASink) {
            ASink.write(text.data() + AOffset, ALength);
            return false;
        });
}

}  // namespace

bool IsFromThisMachine(const THTTPRequestInfo& ARequest) {
    if (ARequest.Host && !IsLoopbackAuthority(*ARequest.Host)) return false;
    if (!ARequest.Origin) return true;
    // "null" (a sandboxed page, a local file) and every other scheme are refused too.
    const std::string origin = LowerCase(*ARequest.Origin);
    for (const std::string scheme : {"http://", "https://"}) {
        if (origin.rfind(scheme, 0) == 0) return IsLoopbackAuthority(origin.substr(scheme.size()));
    }
    return false;
}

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
    const std::string reqID = "R" + std::to_string(++FRequestCounter);
    const std::string target = ARequest.Target.substr(0, ARequest.Target.find('?'));
    const std::string key = TrimSpaces(LowerCase(target));
    DoLog("<" + reqID + "> " + MaskSecretsInRequestLine(ARequest.RequestLine), TLogType::INCOM,
          TLogFolder::http);

    TEndpointResponse answer;
    try {
        if (!IsFromThisMachine(ARequest)) throw EForeignSiteError();
        switch (ARequest.Reading) {
            case TRequestReading::Whole:
                break;
            case TRequestReading::BodyTooLarge:
                throw EBodyTooLargeError();
            case TRequestReading::Unreadable:
                throw EUnreadableRequestError();
            case TRequestReading::TargetTooLong:
                throw ETargetTooLongError();
        }
        auto route = FCommands.find(key);
        if (route == FCommands.end()) throw ENotFoundError("unknown request");
        if (!IsBlocksLoadingDone())
            throw EDownloadingNotFinished("please wait until the blocks are loaded");
        TEvent event;
        answer = route->second(reqID, &event, ARequest.Command, ParseQueryParams(ARequest.Target),
                               ARequest.Body);
        if (!event.WaitFor(FEndpointWaitMs.load())) throw ESocketError();
    } catch (...) {
        const TErrorAnswer error = TranslateCurrentException();
        answer.Code = error.Status;
        answer.Response = BuildErrorJson(error.Code, error.Message);
    }

    // The handler's own ID, not the answer's: failures and the routes that leave the answer's ID
    // empty are matched to their requests as well.
    DoLog("<" + reqID + "> [" + std::to_string(answer.Code) + "] " +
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
    // Every request is answered here before routing, except a POST whose body is still to be
    // read: the HTTP layer's routes match the decoded path with std::regex (no line breaks) and
    // its body reading parses forms (8 KiB at most) and multipart bodies by the content type.
    server->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        THTTPRequestInfo info = RequestInfoOf(req);
        const bool hasCoding = req.has_header("Transfer-Encoding");
        const bool chunked = LowerCase(req.get_header_value("Transfer-Encoding")) == "chunked";
        const bool hasLength = req.has_header("Content-Length");
        uint64_t length = 0;
        bool lengthRead = true;
        if (hasLength) {
            const std::string text = req.get_header_value("Content-Length");
            auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
            lengthRead = ec == std::errc() && ptr == text.data() + text.size();
        }
        // A request with neither header has no body; the HTTP layer would wait for the end of
        // the stream instead (curl -X POST without data sends such a request).
        const bool bodyFollows = hasCoding || (hasLength && (!lengthRead || length > 0));
        if (!bodyFollows) {
            Respond(res, HandleRequest(info), false);
            return httplib::Server::HandlerResponse::Handled;
        }
        const bool readable = hasCoding ? chunked : lengthRead && length <= kMaxRequestBodyBytes;
        if (info.Command == THTTPCommandType::hcPOST && IsFromThisMachine(info) && readable) {
            // The body is read whatever its type, as the raw bytes the endpoints parse as JSON;
            // the route then matches an empty path. The request is the HTTP layer's own object,
            // handed to this handler as const only.
            auto& raw = const_cast<httplib::Request&>(req);
            raw.headers.erase("Content-Type");
            raw.path.clear();
            return httplib::Server::HandlerResponse::Unhandled;
        }
        // Refused, or a method no route reads a body for: the body stays unread.
        if (!readable)
            info.Reading = hasCoding || !lengthRead ? TRequestReading::Unreadable
                                                    : TRequestReading::BodyTooLarge;
        Respond(res, HandleRequest(info), true);
        return httplib::Server::HandlerResponse::Handled;
    });
    server->Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) {
        THTTPRequestInfo info = RequestInfoOf(req);
        std::string body;
        bool tooLarge = false;
        // Chunked and compressed bodies are counted as they arrive, after decompression.
        const bool read = reader([&](const char* AData, size_t ASize) {
            if (ASize > kMaxRequestBodyBytes - body.size()) {
                tooLarge = true;
                return false;
            }
            body.append(AData, ASize);
            return true;
        });
        if (read)
            info.Body = std::move(body);
        else
            info.Reading = tooLarge ? TRequestReading::BodyTooLarge : TRequestReading::Unreadable;
        Respond(res, HandleRequest(info), !read);
    });
    // What the HTTP layer refuses by itself, before any handler (a request line or header it
    // cannot read, an unknown method, a target over its 8 KiB), is answered and logged too, and
    // the connection ends: what follows on it is no request the layer could tell apart. Answers
    // of the handler carry their content type and pass unchanged.
    server->set_error_handler(httplib::Server::HandlerWithResponse(
        [this](const httplib::Request& req, httplib::Response& res) {
            if (res.has_header("Content-Type")) return httplib::Server::HandlerResponse::Unhandled;
            THTTPRequestInfo info = RequestInfoOf(req);
            info.Reading = res.status == 414   ? TRequestReading::TargetTooLong
                           : res.status == 413 ? TRequestReading::BodyTooLarge
                                               : TRequestReading::Unreadable;
            Respond(res, HandleRequest(info), true);
            return httplib::Server::HandlerResponse::Handled;
        }));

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
