/*
 * Holds the small shared helpers of the HTTP layer: scaling a set of timings by one factor, a
 * one-way event that threads can wait on with a timeout, names for error codes, and a builder of
 * JSON text. The builder adds comma-separated members to FMembers through Name, in the order the
 * Add calls are made. BuildErrorJson uses it to turn an error code and a message into an error
 * answer's text.
 */
#include "Web/server/server.Types.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

THTTPTimings THTTPTimings::Scaled(double AFactor) const {
    auto scale = [AFactor](int64_t AMs) {
        // Truncates toward zero and never goes below 1 ms: 500 ms scaled by 0.001 gives 0.5, which
        // truncates to 0 and is raised to 1, so no scaled timing becomes zero or negative.
        return std::max<int64_t>(1, static_cast<int64_t>(AMs * AFactor));
    };
    THTTPTimings t;
    t.IdleMs = scale(IdleMs);
    t.RequestMs = scale(RequestMs);
    t.WriteMs = scale(WriteMs);
    t.LingerMs = scale(LingerMs);
    t.WorkerIdleMs = scale(WorkerIdleMs);
    t.StopMs = scale(StopMs);
    return t;
}

// The flag is set under the lock, so a waiter cannot miss it between checking and sleeping. It
// stays set, so every later WaitFor returns true at once.
void TEvent::SetEvent() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FSet = true;
    }
    FSignalled.notify_all();
}

// True when the event was set before the timeout, including before the call. False when the time
// ran out. The predicate also absorbs spurious wakeups.
bool TEvent::WaitFor(int64_t ATimeoutMs) {
    std::unique_lock<std::mutex> guard(FLock);
    return FSignalled.wait_for(guard, std::chrono::milliseconds(ATimeoutMs),
                               [this] { return FSet; });
}

std::string ErrorCodeName(TErrorCode ACode) {
    switch (ACode) {
        case TErrorCode::UNKNOWN_ERROR:
            return "UNKNOWN_ERROR";
        case TErrorCode::UNKNOWN_REQUEST:
            return "UNKNOWN_REQUEST";
        case TErrorCode::NOT_SUPPORTED:
            return "NOT_SUPPORTED";
        case TErrorCode::SERVER_DID_NOT_RESPOND:
            return "SERVER_DID_NOT_RESPOND";
        case TErrorCode::VALIDATION_FAILED:
            return "VALIDATION_FAILED";
        case TErrorCode::ACCOUNT_ALREADY_EXISTS:
            return "ACCOUNT_ALREADY_EXISTS";
        case TErrorCode::AUTHORIZATION_FAILED:
            return "AUTHORIZATION_FAILED";
        case TErrorCode::KEY_EXPIRED:
            return "KEY_EXPIRED";
        case TErrorCode::ADDRESS_NOT_EXISTS:
            return "ADDRESS_NOT_EXISTS";
        case TErrorCode::INSUFFICIENT_FUNDS:
            return "INSUFFICIENT_FUNDS";
        case TErrorCode::TOKEN_ALREADY_EXISTS:
            return "TOKEN_ALREADY_EXISTS";
        case TErrorCode::SAME_ADDRESSES:
            return "SAME_ADDRESSES";
        case TErrorCode::SMARTCONTRACT_NOT_EXISTS:
            return "SMARTCONTRACT_NOT_EXISTS";
        case TErrorCode::NO_INFO_FOR_THIS_SMARTCONTRACT:
            return "NO_INFO_FOR_THIS_SMARTCONTRACT";
        case TErrorCode::VALIDATOR_DID_NOT_ANSWER:
            return "VALIDATOR_DID_NOT_ANSWER";
        case TErrorCode::NO_INFO_FOR_THIS_ACCOUNT:
            return "NO_INFO_FOR_THIS_ACCOUNT";
        case TErrorCode::LOADING_OF_BLOCKS_IS_NOT_FINISHED:
            return "LOADING_OF_BLOCKS_IS_NOT_FINISHED";
        case TErrorCode::INVALID_SIGN:
            return "INVALID_SIGN";
        case TErrorCode::TRANSACTION_IN_PROGRESS:
            return "TRANSACTION_IN_PROGRESS";
        case TErrorCode::OUTCOME_UNKNOWN:
            return "OUTCOME_UNKNOWN";
    }
    // A value outside the listed codes gives an empty name.
    return std::string();
}

// Adds "error" with the code's name, then "message", with both texts quoted by JSONQuote.
std::string BuildErrorJson(TErrorCode ACode, const std::string& AMessage) {
    return TJSONObjectWriter()
        .AddString("error", ErrorCodeName(ACode))
        .AddString("message", AMessage)
        .Text();
}

std::string JSONQuote(const std::string& AText) {
    // Texts from files and replies may hold any bytes; the answer must stay valid JSON.
    return nlohmann::json(AText).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void TJSONObjectWriter::Name(const char* AName) {
    // Every member except the first is preceded by a comma.
    if (!FMembers.empty()) FMembers += ',';
    FMembers += JSONQuote(AName);
    FMembers += ':';
}

TJSONObjectWriter& TJSONObjectWriter::AddString(const char* AName, const std::string& AValue) {
    Name(AName);
    FMembers += JSONQuote(AValue);
    return *this;
}

TJSONObjectWriter& TJSONObjectWriter::AddInteger(const char* AName, int64_t AValue) {
    Name(AName);
    FMembers += std::to_string(AValue);
    return *this;
}

TJSONObjectWriter& TJSONObjectWriter::AddBoolean(const char* AName, bool AValue) {
    Name(AName);
    FMembers += AValue ? "true" : "false";
    return *this;
}

TJSONObjectWriter& TJSONObjectWriter::AddRaw(const char* AName, const std::string& AJSONText) {
    Name(AName);
    // Inserted unchanged, so the caller must pass valid JSON.
    FMembers += AJSONText;
    return *this;
}

// Items are joined as given, so each must already be JSON text. An empty list gives "[]".
std::string JSONArray(const std::vector<std::string>& AItems) {
    std::string text = "[";
    for (size_t i = 0; i < AItems.size(); ++i) {
        if (i > 0) text += ',';
        text += AItems[i];
    }
    return text + "]";
}
