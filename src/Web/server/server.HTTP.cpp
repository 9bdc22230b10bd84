#include "Web/server/server.HTTP.h"

#include <charconv>
#include <string_view>

#include "App/App.Logs.h"
#include "App/App.Strings.h"
#include "Net/Net.RequestGate.h"
#include "Web/server/server.Listener.h"
#include "Web/server/server.Workers.h"

namespace {

const char* const kSecretNames[] = {"session_key", "password", "private_key", "seed_phrase"};
const char* const kMask = "***";

// Compared as the endpoints compare parameter names.
bool IsSecretName(const std::string& AName) {
    for (const char* name : kSecretNames)
        if (CompareText(AName, name) == 0) return true;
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
class EHeaderTooLargeError : public Exception {};
class ERequestTimedOutError : public Exception {};
class EUnsupportedEncodingError : public Exception {};
// Refusals of a request that would wait for the central node or a validator.
class ETooManyWaitingError : public Exception {};
class ENoThreadError : public Exception {};
class EServerStoppingError : public Exception {};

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
    } catch (const EHeaderTooLargeError&) {
        return {431, TErrorCode::VALIDATION_FAILED, "request header too large"};
    } catch (const ERequestTimedOutError&) {
        return {408, TErrorCode::VALIDATION_FAILED, "request not received in time"};
    } catch (const EUnsupportedEncodingError&) {
        return {415, TErrorCode::VALIDATION_FAILED, "request body encoding not supported"};
    } catch (const ETooManyWaitingError&) {
        return {503, TErrorCode::SERVER_DID_NOT_RESPOND,
                "too many requests wait for the central node, try later"};
    } catch (const ENoThreadError&) {
        return {503, TErrorCode::SERVER_DID_NOT_RESPOND,
                "no thread could be started for the request, try later"};
    } catch (const EServerStoppingError&) {
        return {503, TErrorCode::SERVER_DID_NOT_RESPOND, "the program is stopping"};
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

// The route table's key of a raw target: its path, lower-cased and trimmed, neither decoded nor
// normalised.
std::string RouteKey(const std::string& ATarget) {
    return TrimSpaces(LowerCase(ATarget.substr(0, ATarget.find('?'))));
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

std::vector<TQueryPiece> SplitQuery(const std::string& AText) {
    std::vector<TQueryPiece> pieces;
    const size_t question = AText.find('?');
    if (question == std::string::npos) return pieces;
    size_t queryEnd = AText.find(' ', question);
    if (queryEnd == std::string::npos) queryEnd = AText.size();
    for (size_t start = question + 1; start <= queryEnd;) {
        size_t end = AText.find('&', start);
        if (end == std::string::npos || end > queryEnd) end = queryEnd;
        if (end > start) {
            const std::string piece = AText.substr(start, end - start);
            const size_t eq = piece.find('=');
            std::string line = eq == std::string::npos
                                   ? DecodeQueryText(piece)
                                   : DecodeQueryText(piece.substr(0, eq)) + "=" +
                                         DecodeQueryText(piece.substr(eq + 1));
            pieces.push_back({start, end, std::move(line)});
        }
        start = end + 1;
    }
    return pieces;
}

TParams ParseQueryParams(const std::string& ATarget) {
    TParams params;
    for (TQueryPiece& piece : SplitQuery(ATarget)) params.push_back(std::move(piece.Line));
    return params;
}

namespace {

// Appends ARequestLine to AOut with the values of its secret query pieces masked. APieces are the
// query's pieces as SplitQuery gives them, their places counted from AOffset in the request line.
void AppendMaskedRequestLine(std::string& AOut, const std::string& ARequestLine,
                             const std::vector<TQueryPiece>& APieces, size_t AOffset) {
    size_t copied = 0;
    for (const TQueryPiece& piece : APieces) {
        // The name is what the endpoints take it to be: the decoded line up to its first "=",
        // which may have been written as %3D.
        const size_t eq = piece.Line.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = piece.Line.substr(0, eq);
        if (!IsSecretName(name)) continue;
        const size_t start = piece.Start + AOffset;
        const size_t end = piece.End + AOffset;
        AOut.append(ARequestLine, copied, start - copied);
        const std::string raw = ARequestLine.substr(start, end - start);
        const size_t rawEq = raw.find('=');
        // The name as it was written when it stands alone before a written "=".
        if (rawEq != std::string::npos && DecodeQueryText(raw.substr(0, rawEq)) == name)
            AOut.append(raw, 0, rawEq);
        else
            AOut += name;
        AOut += '=';
        AOut += kMask;
        copied = end;
    }
    AOut.append(ARequestLine, copied);
}

// Appends the answer's JSON text to AOut with the string values of the secret members masked.
void AppendMaskedAnswer(std::string& AOut, const std::string& AJSONText) {
    // Most answers hold no secret: they are appended as they are, and only one that does is
    // copied to be masked.
    std::string masked;
    bool copied = false;
    for (const char* name : kSecretNames) {
        const std::string lead = std::string("\"") + name + "\":\"";
        for (size_t at = (copied ? masked : AJSONText).find(lead); at != std::string::npos;
             at = masked.find(lead, at)) {
            if (!copied) masked = AJSONText;
            copied = true;
            const size_t valueStart = at + lead.size();
            size_t end = valueStart;
            while (end < masked.size() && masked[end] != '"') end += masked[end] == '\\' ? 2 : 1;
            if (end > masked.size()) end = masked.size();
            masked.replace(valueStart, end - valueStart, kMask);
            at = valueStart;
        }
    }
    AOut += copied ? masked : AJSONText;
}

}  // namespace

std::string MaskSecretsInRequestLine(const std::string& ARequestLine) {
    std::string result;
    AppendMaskedRequestLine(result, ARequestLine, SplitQuery(ARequestLine), 0);
    return result;
}

std::string MaskSecretsInAnswer(const std::string& AJSONText) {
    std::string result;
    AppendMaskedAnswer(result, AJSONText);
    return result;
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
    // The routes marked true ask the central node or a validator.
    AddRoute("/blockscountl", bind(&FNodeEndpoints, &TNodeEndpoints::BlocksCountLocal), false);
    AddRoute("/blockscount", bind(&FNodeEndpoints, &TNodeEndpoints::BlocksCount), true);
    AddRoute("/version", bind(&FNodeEndpoints, &TNodeEndpoints::Version), false);
    AddRoute("/user/registration", bind(&FMainEndpoints, &TMainEndpoints::DoReg), true);
    AddRoute("/user/auth", bind(&FMainEndpoints, &TMainEndpoints::DoAuth), true);
    AddRoute("/keys/recover", bind(&FMainEndpoints, &TMainEndpoints::DoRecoverKeys), false);
    AddRoute("/keys/public/byuserid", bind(&FMainEndpoints, &TMainEndpoints::GetPublicKeyByAccID),
             true);
    AddRoute("/keys/public/byskey",
             bind(&FMainEndpoints, &TMainEndpoints::GetPublicKeyBySessionKey), true);
    AddRoute("/coins/transfer", bind(&FTokenEndpoints, &TTokenEndpoints::DoCoinTransfer), true);
    AddRoute("/coins/transfer/fee", bind(&FTokenEndpoints, &TTokenEndpoints::GetCoinTransferFee),
             false);
    AddRoute("/coins/balances", bind(&FTokenEndpoints, &TTokenEndpoints::GetCoinsBalances), false);
    AddRoute("/coins/transfers", bind(&FTokenEndpoints, &TTokenEndpoints::GetCoinsTransferHistory),
             false);
    AddRoute("/coins/transfers/user",
             bind(&FTokenEndpoints, &TTokenEndpoints::GetCoinsTransferHistoryUser), false);
    AddRoute("/tokens", bind(&FTokenEndpoints, &TTokenEndpoints::Tokens), true);
    AddRoute("/tokens/fee", bind(&FTokenEndpoints, &TTokenEndpoints::GetNewTokenFee), false);
    AddRoute("/tokens/transfer", bind(&FTokenEndpoints, &TTokenEndpoints::DoTokenTransfer), true);
    AddRoute("/tokens/transfer/fee", bind(&FTokenEndpoints, &TTokenEndpoints::GetTokenTransferFee),
             false);
    AddRoute("/tokens/balance/byaddress",
             bind(&FTokenEndpoints, &TTokenEndpoints::GetTokenBalanceWithAddress), false);
    AddRoute("/tokens/balance/byticker",
             bind(&FTokenEndpoints, &TTokenEndpoints::GetTokenBalanceWithTicker), false);
    AddRoute("/tokens/transfers",
             bind(&FTokenEndpoints, &TTokenEndpoints::GetTokensTransferHistory), false);
    AddRoute("/tokens/address/byid", bind(&FTokenEndpoints, &TTokenEndpoints::GetAddressByID),
             false);
    AddRoute("/tokens/address/byticker",
             bind(&FTokenEndpoints, &TTokenEndpoints::GetAddressByTicker), false);
}

THTTPServer::~THTTPServer() { Stop(); }

void THTTPServer::AddRoute(const std::string& APath, TEndpointFunc AFunc,
                           bool AWaitsForCentralNode) {
    FCommands.emplace(APath, TRoute{std::move(AFunc), AWaitsForCentralNode});
    FRouteOrder.push_back(APath);
}

const THTTPServer::TRoute* THTTPServer::FindRoute(const std::string& ATarget) const {
    auto route = FCommands.find(RouteKey(ATarget));
    return route == FCommands.end() ? nullptr : &route->second;
}

THTTPAnswer THTTPServer::HandleRequest(const THTTPRequestInfo& ARequest) {
    return Handle(ARequest, FindRoute(ARequest.Target));
}

THTTPAnswer THTTPServer::Handle(const THTTPRequestInfo& ARequest, const TRoute* ARoute,
                                TRefusal ARefusal) {
    char number[24];
    number[0] = 'R';
    const auto [numberEnd, ec] =
        std::to_chars(number + 1, number + sizeof number, ++FRequestCounter);
    (void)ec;
    const std::string reqID(number, numberEnd);

    // The query is split once: its pieces give the log's masking and the endpoint's parameters.
    // They are counted from the target; the request line holds the target after its method.
    std::vector<TQueryPiece> pieces = SplitQuery(ARequest.Target);
    const size_t targetAt = ARequest.RequestLine.find(' ') + 1;
    const bool lineHoldsTarget =
        targetAt > 0 && ARequest.RequestLine.compare(targetAt, ARequest.Target.size(),
                                                     ARequest.Target) == 0 &&
        (targetAt + ARequest.Target.size() == ARequest.RequestLine.size() ||
         ARequest.RequestLine[targetAt + ARequest.Target.size()] == ' ');

    std::string logLine;
    logLine.reserve(ARequest.RequestLine.size() + 32);
    logLine += '<';
    logLine += reqID;
    logLine += "> ";
    if (lineHoldsTarget)
        AppendMaskedRequestLine(logLine, ARequest.RequestLine, pieces, targetAt);
    else
        AppendMaskedRequestLine(logLine, ARequest.RequestLine, SplitQuery(ARequest.RequestLine),
                                0);
    DoLog(logLine, TLogType::INCOM, TLogFolder::http);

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
            case TRequestReading::HeaderTooLarge:
                throw EHeaderTooLargeError();
            case TRequestReading::TimedOut:
                throw ERequestTimedOutError();
            case TRequestReading::UnsupportedEncoding:
                throw EUnsupportedEncodingError();
        }
        if (!ARoute) throw ENotFoundError("unknown request");
        if (!IsBlocksLoadingDone())
            throw EDownloadingNotFinished("please wait until the blocks are loaded");
        switch (ARefusal) {
            case TRefusal::None:
                break;
            case TRefusal::TooManyWaiting:
                throw ETooManyWaitingError();
            case TRefusal::NoThread:
                throw ENoThreadError();
            case TRefusal::Stopping:
                throw EServerStoppingError();
        }
        TParams params;
        params.reserve(pieces.size());
        for (TQueryPiece& piece : pieces) params.push_back(std::move(piece.Line));
        TEvent event;
        answer = ARoute->Func(reqID, &event, ARequest.Command, params, ARequest.Body);
        if (!event.WaitFor(FEndpointWaitMs.load())) throw ESocketError();
    } catch (...) {
        const TErrorAnswer error = TranslateCurrentException();
        answer.Code = error.Status;
        answer.Response = BuildErrorJson(error.Code, error.Message);
    }

    // The handler's own ID, not the answer's: failures and the routes that leave the answer's ID
    // empty are matched to their requests as well.
    logLine.clear();
    logLine += '<';
    logLine += reqID;
    logLine += "> [";
    const auto [codeEnd, codeEc] = std::to_chars(number, number + sizeof number, answer.Code);
    (void)codeEc;
    logLine.append(number, codeEnd);
    logLine += "] ";
    AppendMaskedAnswer(logLine, answer.Response);
    DoLog(logLine, TLogType::OUTGO, TLogFolder::http);
    return {answer.Code, std::move(answer.Response)};
}

bool THTTPServer::Dispatch(THTTPRequestInfo&& ARequest, std::function<void(THTTPAnswer)>&& ADone,
                           std::function<void()>& AOnCallerGone) {
    // The route is found once, here, for the choice of thread and for the handler.
    const TRoute* route = FindRoute(ARequest.Target);
    const bool central =
        ARequest.Reading == TRequestReading::Whole && route && route->WaitsForCentralNode;
    if (!central) {
        ADone(Handle(ARequest, route));
        return true;
    }
    // A request that waits for the central node is answered from a worker thread, or refused at
    // once: nothing waits for a thread. Its gate lets its caller's going away withdraw it while it
    // has not been written to the central node.
    struct TJob {
        THTTPRequestInfo Request;
        std::function<void(THTTPAnswer)> Done;
        TCentralRequestGate Gate;
    };
    auto job = std::make_shared<TJob>();
    job->Request = std::move(ARequest);
    job->Done = std::move(ADone);
    TWorkerPool::TPosted posted = TWorkerPool::TPosted::Stopping;
    if (!FStopping.load()) {
        posted = FCentralWorkers->Post([this, route, job] {
            THTTPAnswer answer;
            {
                TCentralRequestGate::TScope scope(&job->Gate);
                answer = Handle(job->Request, route);
            }
            // Neither the request (its body) nor the connection is held by the job once the
            // answer is handed over.
            job->Request = THTTPRequestInfo();
            std::function<void(THTTPAnswer)> done = std::move(job->Done);
            job->Done = nullptr;
            done(std::move(answer));
        });
    }
    switch (posted) {
        case TWorkerPool::TPosted::Taken:
            AOnCallerGone = [job] { job->Gate.Withdraw(); };
            return true;
        case TWorkerPool::TPosted::Full:
            job->Done(Handle(job->Request, route, TRefusal::TooManyWaiting));
            return true;
        case TWorkerPool::TPosted::NoThread:
            job->Done(Handle(job->Request, route, TRefusal::NoThread));
            return true;
        case TWorkerPool::TPosted::Stopping:
            break;
    }
    job->Done(Handle(job->Request, route, TRefusal::Stopping));
    return true;
}

void THTTPServer::Start(uint16_t APort) {
    Stop();
    FCentralWorkers =
        std::make_unique<TWorkerPool>(kHTTPCentralWorkerThreads, FTimings.WorkerIdleMs);
    if (FWorkerStarter) FCentralWorkers->SetThreadStarter(FWorkerStarter);
    auto listener = std::make_unique<THTTPListener>(
        [this](THTTPRequestInfo&& ARequest, std::function<void(THTTPAnswer)>&& ADone,
               std::function<void()>& AOnCallerGone) {
            return Dispatch(std::move(ARequest), std::move(ADone), AOnCallerGone);
        },
        FTimings, kHTTPIOThreads);
    try {
        FPort = listener->Start(APort);
    } catch (...) {
        FCentralWorkers.reset();
        throw;
    }
    FStopping.store(false);
    FListener = std::move(listener);
    DoLog("HTTP server started", TLogType::NONE, TLogFolder::connections);
}

void THTTPServer::Stop() {
    if (!FListener) return;
    // From here on a request that would wait for the central node is refused (503) and every
    // answer ends its connection; no connection is accepted.
    FStopping.store(true);
    FListener->BeginStop();
    // The requests running end (the core's stop has ended their waits for the central node, a
    // written one after its grace) and hand their answers to their connections, which are still
    // served: every caller still connected gets its whole answer before the layer closes.
    FCentralWorkers->Stop();
    FListener->Stop();
    FListener.reset();
    FCentralWorkers.reset();
    FPort = 0;
    DoLog("HTTP server stoped", TLogType::NONE, TLogFolder::connections);
}
