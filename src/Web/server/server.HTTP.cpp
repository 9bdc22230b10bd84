#include "Web/server/server.HTTP.h"

#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

#include "App/App.Logs.h"
#include "App/App.Strings.h"
#include "Net/Net.RequestGate.h"
#include "Web/server/server.Listener.h"
#include "Web/server/server.Workers.h"

namespace {

// Lower case: each is matched as the endpoints match parameter names, without regard to case.
const char* const kSecretNames[] = {"session_key", "password", "private_key", "seed_phrase"};
const char* const kMask = "***";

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

constexpr const char* kOutcomeUnknownMessage =
    "sent, but no answer came: the outcome is unknown, look at the history before sending again";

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
    } catch (const EOutcomeUnknownError&) {
        // Not "try later": sent again, it could be carried out twice.
        return {504, TErrorCode::OUTCOME_UNKNOWN, kOutcomeUnknownMessage};
    } catch (const EValidatorDidNotAnswerError&) {
        return {500, TErrorCode::VALIDATOR_DID_NOT_ANSWER, "validator did not answer, try later"};
    } catch (const EValidatorsBusyError&) {
        return {503, TErrorCode::SERVER_DID_NOT_RESPOND,
                "too many transfers wait for validators, try later"};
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
    } catch (const ETokenNotHereYetError&) {
        return {500, TErrorCode::NO_INFO_FOR_THIS_ACCOUNT,
                "the balance of this account is not known yet: the token's blocks have not "
                "arrived"};
    } catch (const EBalanceNotKnownYetError&) {
        // The account's last block does not name it (it has not arrived yet): no balance to give,
        // and no code either.
        return {500, TErrorCode::NO_INFO_FOR_THIS_ACCOUNT,
                "the balance of this account is not known yet: its last block has not arrived"};
    } catch (const EUnknownError& e) {
        // Every answer names what failed: an error without a code says so.
        const std::string code = e.what();
        return {500, TErrorCode::UNKNOWN_ERROR,
                code.empty() ? std::string("unknown error without a code")
                             : "unknown error with code " + code};
    } catch (const std::exception& e) {
        const std::string message = e.what();
        return {500, TErrorCode::UNKNOWN_ERROR,
                message.empty() ? std::string("unknown error without a message")
                                : "unknown error with message:" + message};
    } catch (...) {
        return {500, TErrorCode::UNKNOWN_ERROR, "unknown error without a message"};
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

size_t HTTPConnectionLimit() {
    constexpr size_t kLeast = kHTTPLeastConnections;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return kLeast;
    if (limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    const size_t descriptors = static_cast<size_t>(limit.rlim_cur);
    return descriptors > kHTTPDescriptorReserve + kLeast ? descriptors - kHTTPDescriptorReserve
                                                         : kLeast;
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

// Whether the byte ACode is the lower-case letter AName as the endpoints compare names
// (std::tolower, which follows the locale for bytes above 127). ASCII is folded by hand, as often
// as the masking looks at a byte: a locale that folds an ASCII letter otherwise only masks more.
bool FoldsTo(int ACode, char AName) {
    if (ACode < 0x80) return (ACode >= 'A' && ACode <= 'Z' ? ACode + 32 : ACode) == AName;
    return std::tolower(ACode) == AName;
}

// The bytes at AText[AAt] that spell the lower-case letter AName, as the routes would read them:
// the letter itself in any case (compared as the routes compare names), "%XX" (a query's
// encoding) or "\\uXXXX" (a JSON string's). Their count; 0 when they spell another character.
// ACode gets the character they stand for.
size_t SpelledLetter(std::string_view AText, size_t AAt, char AName, int& ACode) {
    const size_t n = AText.size();
    int code = static_cast<unsigned char>(AText[AAt]);
    size_t length = 1;
    if (code == '%') {
        if (AAt + 2 >= n || HexValue(AText[AAt + 1]) < 0 || HexValue(AText[AAt + 2]) < 0) return 0;
        code = HexValue(AText[AAt + 1]) * 16 + HexValue(AText[AAt + 2]);
        length = 3;
    } else if (code == '\\') {
        if (AAt + 5 >= n || AText[AAt + 1] != 'u') return 0;
        code = 0;
        for (size_t i = AAt + 2; i < AAt + 6; ++i) {
            if (HexValue(AText[i]) < 0) return 0;
            code = code * 16 + HexValue(AText[i]);
        }
        if (code > 0xFF) return 0;
        length = 6;
    }
    ACode = code;
    return FoldsTo(code, AName) ? length : 0;
}

// Where the spelling of AName that starts at AAt ends; npos when none starts there. ADecoded gets
// the name as it decodes.
size_t SpelledNameEnd(std::string_view AText, size_t AAt, const char* AName,
                      std::string& ADecoded) {
    ADecoded.clear();
    for (const char* c = AName; *c; ++c) {
        if (AAt >= AText.size()) return std::string_view::npos;
        int code = 0;
        const size_t length = SpelledLetter(AText, AAt, *c, code);
        if (length == 0) return std::string_view::npos;
        ADecoded += static_cast<char>(code);
        AAt += length;
    }
    return AAt;
}

bool IsJSONBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

// The end of a JSON value that starts at AAt and is not a string: the matching bracket of an
// array or object (strings inside skipped), else the next "," or "}" (or the end).
size_t JSONValueEnd(std::string_view AText, size_t AAt) {
    const size_t n = AText.size();
    if (AAt < n && (AText[AAt] == '[' || AText[AAt] == '{')) {
        int depth = 0;
        bool inString = false;
        for (size_t i = AAt; i < n; ++i) {
            const char c = AText[i];
            if (inString) {
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    inString = false;
            } else if (c == '"') {
                inString = true;
            } else if (c == '[' || c == '{') {
                ++depth;
            } else if ((c == ']' || c == '}') && --depth == 0) {
                return i + 1;
            }
        }
        return n;
    }
    const size_t end = AText.find_first_of(",}", AAt);
    return end == std::string_view::npos ? n : end;
}

// A request line's version at its end (" HTTP/1.1"): kept when a query value runs to the end.
size_t VersionAtEnd(std::string_view AText) {
    constexpr size_t kLength = 9;
    if (AText.size() < kLength) return 0;
    const std::string_view tail = AText.substr(AText.size() - kLength);
    const bool version = tail.compare(0, 6, " HTTP/") == 0 && tail[6] >= '0' && tail[6] <= '9' &&
                         tail[7] == '.' && tail[8] >= '0' && tail[8] <= '9';
    return version ? kLength : 0;
}

struct TMaskedValue {
    size_t Start = 0, End = 0;      // the bytes replaced by the mask
    std::string Name;               // the name as it decodes, written in place of "name%3D"
    bool EncodedSeparator = false;  // "=" was written "%3D"
};

// The secret value whose name starts at AAt, if one does: the name in any spelling the routes
// accept, then the separator of a query ("=", "%3D") or of a JSON member (the name's closing
// quote, blanks, ":"). A query's value runs to the next "&" or the end: the routes' own reading
// stops at a blank, but a blank the caller did not encode may stand anywhere in what arrived, and
// a refused request's line is not split at all. A JSON value is the string (to its closing
// quote), array or object, or else runs to the next "," or "}".
bool FindSecretValue(std::string_view AText, size_t AAt, TMaskedValue& AValue) {
    const size_t n = AText.size();
    for (const char* name : kSecretNames) {
        const size_t nameEnd = SpelledNameEnd(AText, AAt, name, AValue.Name);
        if (nameEnd == std::string_view::npos) continue;
        size_t at = nameEnd;
        if (at < n &&
            (AText[at] == '=' || (AText[at] == '%' && at + 2 < n && AText[at + 1] == '3' &&
                                  (AText[at + 2] == 'D' || AText[at + 2] == 'd')))) {
            AValue.EncodedSeparator = AText[at] == '%';
            AValue.Start = at + (AValue.EncodedSeparator ? 3 : 1);
            const size_t amp = AText.find('&', AValue.Start);
            AValue.End = amp != std::string_view::npos ? amp : n - VersionAtEnd(AText);
            if (AValue.End < AValue.Start) AValue.End = AValue.Start;
            return true;
        }
        // A JSON member's name, also one inside a JSON string (\").
        if (at < n && AText[at] == '"') {
            ++at;
        } else if (at + 1 < n && AText[at] == '\\' && AText[at + 1] == '"') {
            at += 2;
        }
        while (at < n && IsJSONBlank(AText[at])) ++at;
        if (at >= n || AText[at] != ':') continue;
        ++at;
        while (at < n && IsJSONBlank(AText[at])) ++at;
        AValue.EncodedSeparator = false;
        if (at < n && AText[at] == '"') {
            AValue.Start = at + 1;
            size_t end = AValue.Start;
            while (end < n && AText[end] != '"') end += AText[end] == '\\' ? 2 : 1;
            AValue.End = std::min(end, n);
        } else if (at + 1 < n && AText[at] == '\\' && AText[at + 1] == '"') {
            AValue.Start = at + 2;
            const size_t end = AText.find("\\\"", AValue.Start);
            AValue.End = end == std::string_view::npos ? n : end;
        } else {
            AValue.Start = at;
            AValue.End = JSONValueEnd(AText, at);
        }
        return true;
    }
    return false;
}

// Whether a name may start with this byte: a letter that folds to one the names start with, or
// the start of an encoded letter.
bool MayStartName(unsigned char AByte) {
    if (AByte < 0x80) {
        const unsigned char c = AByte >= 'A' && AByte <= 'Z' ? AByte + 32 : AByte;
        return c == 's' || c == 'p' || c == '%' || c == '\\';
    }
    return FoldsTo(AByte, 's') || FoldsTo(AByte, 'p');
}

}  // namespace

void AppendMaskedSecrets(std::string& AOut, std::string_view AText) {
    // Every place a secret's name stands is looked at, also inside the value of another one, so
    // that no way of reading the text (a value cut short by a quote, a name hidden in an earlier
    // value) leaves one out; the values found are masked together.
    size_t copied = 0;     // bytes of AText already in AOut
    size_t maskedEnd = 0;  // the end of the last value masked
    TMaskedValue value;
    for (size_t i = 0; i < AText.size(); ++i) {
        if (!MayStartName(static_cast<unsigned char>(AText[i]))) continue;
        if (!FindSecretValue(AText, i, value)) continue;
        if (value.Start < maskedEnd) {
            // Within a value masked already: it only reaches further.
            if (value.End > maskedEnd) {
                copied = maskedEnd = value.End;
            }
            continue;
        }
        if (value.EncodedSeparator && i >= copied) {
            // "name%3D" is written as the routes read it: "name=".
            AOut.append(AText.data() + copied, i - copied);
            AOut += value.Name;
            AOut += '=';
        } else {
            AOut.append(AText.data() + copied, value.Start - copied);
        }
        AOut += kMask;
        copied = maskedEnd = value.End;
    }
    if (copied < AText.size()) AOut.append(AText.data() + copied, AText.size() - copied);
}

std::string MaskSecrets(std::string_view AText) {
    std::string result;
    result.reserve(AText.size() + 8);
    AppendMaskedSecrets(result, AText);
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
    // The routes that ask the central node or a validator, and when.
    const TWaits never = TWaits::Never, always = TWaits::Always;
    AddRoute("/blockscountl", bind(&FNodeEndpoints, &TNodeEndpoints::BlocksCountLocal), never);
    AddRoute("/blockscount", bind(&FNodeEndpoints, &TNodeEndpoints::BlocksCount), always);
    AddRoute("/version", bind(&FNodeEndpoints, &TNodeEndpoints::Version), never);
    AddRoute("/user/registration", bind(&FMainEndpoints, &TMainEndpoints::DoReg), always);
    AddRoute("/user/auth", bind(&FMainEndpoints, &TMainEndpoints::DoAuth), always);
    AddRoute("/keys/recover", bind(&FMainEndpoints, &TMainEndpoints::DoRecoverKeys), never);
    AddRoute("/keys/public/byuserid", bind(&FMainEndpoints, &TMainEndpoints::GetPublicKeyByAccID),
             always);
    AddRoute("/keys/public/byskey",
             bind(&FMainEndpoints, &TMainEndpoints::GetPublicKeyBySessionKey), always);
    AddRoute("/coins/transfer", bind(&FTokenEndpoints, &TTokenEndpoints::DoCoinTransfer), always);
    AddRoute("/coins/transfer/fee", bind(&FTokenEndpoints, &TTokenEndpoints::GetCoinTransferFee),
             never);
    AddRoute("/coins/balances", bind(&FTokenEndpoints, &TTokenEndpoints::GetCoinsBalances), never);
    AddRoute("/coins/transfers", bind(&FTokenEndpoints, &TTokenEndpoints::GetCoinsTransferHistory),
             never);
    AddRoute("/coins/transfers/user",
             bind(&FTokenEndpoints, &TTokenEndpoints::GetCoinsTransferHistoryUser), never);
    AddRoute("/tokens", bind(&FTokenEndpoints, &TTokenEndpoints::Tokens), TWaits::OnPost);
    AddRoute("/tokens/fee", bind(&FTokenEndpoints, &TTokenEndpoints::GetNewTokenFee), never);
    AddRoute("/tokens/transfer", bind(&FTokenEndpoints, &TTokenEndpoints::DoTokenTransfer), always);
    AddRoute("/tokens/transfer/fee", bind(&FTokenEndpoints, &TTokenEndpoints::GetTokenTransferFee),
             never);
    AddRoute("/tokens/balance/byaddress",
             bind(&FTokenEndpoints, &TTokenEndpoints::GetTokenBalanceWithAddress), never);
    AddRoute("/tokens/balance/byticker",
             bind(&FTokenEndpoints, &TTokenEndpoints::GetTokenBalanceWithTicker), never);
    AddRoute("/tokens/transfers",
             bind(&FTokenEndpoints, &TTokenEndpoints::GetTokensTransferHistory), never);
    AddRoute("/tokens/address/byid", bind(&FTokenEndpoints, &TTokenEndpoints::GetAddressByID),
             never);
    AddRoute("/tokens/address/byticker",
             bind(&FTokenEndpoints, &TTokenEndpoints::GetAddressByTicker), never);
}

THTTPServer::~THTTPServer() { Stop(); }

void THTTPServer::AddRoute(const std::string& APath, TEndpointFunc AFunc, TWaits AWaits) {
    FCommands.emplace(APath, TRoute{std::move(AFunc), AWaits});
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

    // What arrived is masked as it arrived, however the layer read it: a refused request's line
    // may hold anything, its header and body included.
    std::string logLine;
    logLine.reserve(ARequest.RequestLine.size() + 32);
    logLine += '<';
    logLine += reqID;
    logLine += "> ";
    AppendMaskedSecrets(logLine, ARequest.RequestLine);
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
        const TParams params = ParseQueryParams(ARequest.Target);
        TEvent event;
        answer = ARoute->Func(reqID, &event, ARequest.Command, params, ARequest.Body);
        if (!event.WaitFor(FEndpointWaitMs.load())) throw ESocketError();
    } catch (...) {
        const TErrorAnswer error = TranslateCurrentException();
        answer.Code = error.Status;
        answer.Response = BuildErrorJson(error.Code, error.Message);
    }

    // The handler's own ID, not the answer's: failures and the routes that leave the answer's ID
    // empty are matched to their requests as well. Logged by the HTTP layer as the answer goes
    // out: an answer that never reaches its caller is never logged as given.
    logLine.clear();
    logLine += '<';
    logLine += reqID;
    logLine += "> [";
    const auto [codeEnd, codeEc] = std::to_chars(number, number + sizeof number, answer.Code);
    (void)codeEc;
    logLine.append(number, codeEnd);
    logLine += "] ";
    AppendMaskedSecrets(logLine, answer.Response);
    return {answer.Code, std::move(answer.Response), std::move(logLine), "<" + reqID + ">"};
}

bool THTTPServer::Dispatch(THTTPRequestInfo&& ARequest, std::function<void(THTTPAnswer)>&& ADone,
                           std::function<void()>& AOnCallerGone) {
    // The route is found once, here, for the choice of thread and for the handler.
    const TRoute* route = FindRoute(ARequest.Target);
    const bool central = ARequest.Reading == TRequestReading::Whole && route &&
                         route->WaitsForCentralNode(ARequest.Command);
    if (!central) {
        ADone(Handle(ARequest, route));
        return true;
    }
    // A request that waits for the central node is answered from a worker thread, or refused at
    // once (or, when no thread can be made for it, as soon as that is known): nothing waits for a
    // thread. Its gate lets its caller's going away withdraw it while it has not been written to
    // the central node.
    struct TJob {
        THTTPRequestInfo Request;
        std::function<void(THTTPAnswer)> Done;
        TCentralRequestGate Gate;
    };
    auto job = std::make_shared<TJob>();
    // A caller gone before its request was handed over never has it sent: withdrawn before a
    // worker can take its turn, it is answered "no answer" as one withdrawn while it waits.
    if (ARequest.CallerEnded) job->Gate.Withdraw();
    job->Request = std::move(ARequest);
    job->Done = std::move(ADone);
    // Answers the job, with its handler or a refusal, on the calling thread. Neither the request
    // (its body) nor the connection is held by the job once the answer is handed over.
    auto answer = [this, route, job](TRefusal ARefusal) {
        THTTPAnswer answer;
        if (ARefusal == TRefusal::None) {
            TCentralRequestGate::TScope scope(&job->Gate);
            answer = Handle(job->Request, route);
        } else {
            answer = Handle(job->Request, route, ARefusal);
        }
        job->Request = THTTPRequestInfo();
        std::function<void(THTTPAnswer)> done = std::move(job->Done);
        job->Done = nullptr;
        if (done) done(std::move(answer));
    };
    TWorkerPool::TPosted posted = TWorkerPool::TPosted::Stopping;
    if (!FStopping.load()) {
        posted = FCentralWorkers->Post([answer] { answer(TRefusal::None); },
                                       [answer] { answer(TRefusal::NoThread); });
    }
    switch (posted) {
        case TWorkerPool::TPosted::Taken:
            AOnCallerGone = [job] { job->Gate.Withdraw(); };
            return true;
        case TWorkerPool::TPosted::Full:
            answer(TRefusal::TooManyWaiting);
            return true;
        case TWorkerPool::TPosted::NoThread:
            answer(TRefusal::NoThread);
            return true;
        case TWorkerPool::TPosted::Stopping:
            break;
    }
    answer(TRefusal::Stopping);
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
    listener->SetMaxConnections(FMaxConnections > 0 ? FMaxConnections : HTTPConnectionLimit());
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
