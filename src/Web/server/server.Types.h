// The shared types of the HTTP API: what an endpoint is given and gives back, the error codes and
// their error answers, the per-request completion event, and the compact JSON writer every answer
// is made with.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "App/App.Exceptions.h"

// The request method as the server reports it.
enum class THTTPCommandType { hcUnknown, hcHEAD, hcGET, hcPOST, hcDELETE, hcPUT, hcOPTION };

// What the HTTP layer takes from a caller, counted as the bytes arrive: the request line and the
// header lines together (through the blank line that ends them), the header lines, the request
// target, the body (chunked included).
constexpr size_t kMaxRequestHeaderBytes = 16 * 1024;
constexpr size_t kMaxRequestHeaderLines = 100;
constexpr size_t kMaxRequestTargetBytes = 8 * 1024;
constexpr size_t kMaxRequestBodyBytes = 1024 * 1024;

// The HTTP layer's time limits. Tests scale them down.
struct THTTPTimings {
    int64_t IdleMs = 5000;      // a connection may wait this long for a request's first byte
    int64_t RequestMs = 10000;  // a request must arrive whole within this of its first byte
    int64_t WriteMs = 10000;    // an answer must be taken by the caller within this
    int64_t LingerMs = 2000;    // a closing connection's late bytes are read and dropped this long
    int64_t WorkerIdleMs = 5000;  // a worker thread without a request for this long ends
    // At stop, once the requests running have ended, their answers may take this long to be
    // written to their callers before the connections end.
    int64_t StopMs = 2000;

    THTTPTimings Scaled(double AFactor) const;
};

// How far the HTTP layer got with a request: read whole, or refused before any route is looked
// up because its body, its header or its target could not be taken.
enum class TRequestReading {
    Whole,
    BodyTooLarge,         // 413
    Unreadable,           // 400: malformed, or framed in a way that could be read two ways
    TargetTooLong,        // 414
    HeaderTooLarge,       // 431
    TimedOut,             // 408
    UnsupportedEncoding,  // 415
};

// One request as the handler sees it.
struct THTTPRequestInfo {
    std::string RequestLine;  // "GET /version?x=1 HTTP/1.1", as received
    std::string Target;       // the raw request target, not URL-decoded
    THTTPCommandType Command = THTTPCommandType::hcUnknown;
    std::string Body;
    // The Host and Origin headers as sent (several of one name joined by ", "); none when the
    // request has none.
    std::optional<std::string> Host;
    std::optional<std::string> Origin;
    TRequestReading Reading = TRequestReading::Whole;
    // The caller had closed its connection, or its sending side, when the request was handed
    // over (it was sent ahead of the end): nothing may be started for it that only its answer
    // needs.
    bool CallerEnded = false;
};

struct THTTPAnswer {
    int Status = 0;
    std::string Text;
    // The answer's line in the http log stream, written as the answer begins to go out to its
    // caller (never for one that does not: a caller that left, a stop that closed the connection
    // first); empty for none. LogID ("<R12>") names the request in the line written instead when
    // the answer cannot go out.
    std::string LogLine;
    std::string LogID;
};

// What every endpoint returns.
struct TEndpointResponse {
    std::string ReqID;
    int Code = 0;
    std::string Response;
};

// A manual-reset event, initially not signalled. Safe to use from any thread.
class TEvent {
public:
    void SetEvent();
    // True when the event is (or becomes) signalled within ATimeoutMs.
    bool WaitFor(int64_t ATimeoutMs);

private:
    std::mutex FLock;
    std::condition_variable FSignalled;
    bool FSet = false;
};

// The decoded query parameters, one "name=value" line each, in the order given.
using TParams = std::vector<std::string>;

// Every endpoint: request ID, completion event (may be null), method, query lines, body text.
using TEndpointFunc = std::function<TEndpointResponse(
    const std::string& AReqID, TEvent* AEvent, THTTPCommandType AComType, const TParams& AParams,
    const std::string& ABody)>;

enum class TErrorCode {
    UNKNOWN_ERROR,
    UNKNOWN_REQUEST,
    NOT_SUPPORTED,
    SERVER_DID_NOT_RESPOND,
    VALIDATION_FAILED,
    ACCOUNT_ALREADY_EXISTS,
    AUTHORIZATION_FAILED,
    KEY_EXPIRED,
    ADDRESS_NOT_EXISTS,
    INSUFFICIENT_FUNDS,
    TOKEN_ALREADY_EXISTS,
    SAME_ADDRESSES,
    SMARTCONTRACT_NOT_EXISTS,
    NO_INFO_FOR_THIS_SMARTCONTRACT,
    VALIDATOR_DID_NOT_ANSWER,
    NO_INFO_FOR_THIS_ACCOUNT,
    LOADING_OF_BLOCKS_IS_NOT_FINISHED,
    INVALID_SIGN,
    TRANSACTION_IN_PROGRESS,
    // Sent (to the central node or a validator) and not answered: it may have been carried out.
    OUTCOME_UNKNOWN
};

// The code's name ("UNKNOWN_ERROR", ...); empty for a value outside the enumeration.
std::string ErrorCodeName(TErrorCode ACode);

// {"error":<the code's name>,"message":<AMessage>} as compact JSON.
std::string BuildErrorJson(TErrorCode ACode, const std::string& AMessage);

// A request body that is not valid JSON (an empty body included).
class EJSONParseException : public Exception {
public:
    explicit EJSONParseException(const std::string& AMessage = std::string())
        : Exception(AMessage) {}
};

// A JSON string literal of AText; bytes that are not UTF-8 are replaced, never passed on.
std::string JSONQuote(const std::string& AText);

// Builds one compact JSON object, members in the order they are added.
class TJSONObjectWriter {
public:
    TJSONObjectWriter& AddString(const char* AName, const std::string& AValue);
    TJSONObjectWriter& AddInteger(const char* AName, int64_t AValue);
    TJSONObjectWriter& AddBoolean(const char* AName, bool AValue);
    // AJSONText is written as it stands: a number, an array or an object made by this writer.
    TJSONObjectWriter& AddRaw(const char* AName, const std::string& AJSONText);
    std::string Text() const { return "{" + FMembers + "}"; }

private:
    void Name(const char* AName);
    std::string FMembers;
};

// [AItems...] with each item's JSON text as it stands.
std::string JSONArray(const std::vector<std::string>& AItems);
