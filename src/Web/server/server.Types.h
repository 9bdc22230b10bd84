// The shared types of the HTTP API: what an endpoint is given and gives back, the error codes and
// their error answers, the per-request completion event, and the compact JSON writer every answer
// is made with.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "App/App.Exceptions.h"

// The request method as the server reports it.
enum class THTTPCommandType { hcUnknown, hcHEAD, hcGET, hcPOST, hcDELETE, hcPUT, hcOPTION };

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
    TRANSACTION_IN_PROGRESS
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
