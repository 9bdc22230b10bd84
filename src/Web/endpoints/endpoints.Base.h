// What every endpoint object shares: reading query parameters and JSON bodies the same way, the
// words of a central-node reply, and the conversions of reply words to numbers.
//
// Endpoint objects hold no state: any number of connection threads may call them at once.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "App/App.Amount.h"
#include "App/App.Commands.h"
#include "Blockchain/Blockchain.BaseTypes.h"
#include "Web/server/server.Types.h"

// The message of every missing or unreadable parameter.
extern const char* const kParamsErrorMessage;

// The deepest nesting of arrays and objects a request body may have (the body's own object is
// level 1). No route reads anything below its top-level members; the cap keeps every walk over a
// parsed body (writing a member's JSON text, freeing the value) within a few stack frames.
constexpr int kMaxJSONDepth = 64;

// The query parameters as the endpoints read them: sorted and de-duplicated without regard to
// case, a name matching without regard to case, the first matching line winning, and an empty
// value counting as missing.
class TParamList {
public:
    explicit TParamList(const TParams& AParams);
    // The value of the first line named AName; empty when there is none.
    std::string Value(const std::string& AName) const;
    // The value; EValidError "request parameters error" when it is missing.
    std::string Required(const std::string& AName) const;
    // The value as a 32-bit integer; missing or not an integer: EValidError.
    int32_t RequiredInteger(const std::string& AName) const;
    // The value as a 64-bit integer; missing or not an integer: EValidError.
    int64_t RequiredInt64(const std::string& AName) const;
    // ADefault when missing; a value that is not a 32-bit integer: EValidError.
    int32_t OptionalInteger(const std::string& AName, int32_t ADefault) const;

private:
    std::vector<std::string> FLines;
};

// A request body read as a JSON object. Text that is not valid JSON, or that nests deeper than
// kMaxJSONDepth, raises EJSONParseException before any value is built; so does valid JSON that is
// not an object, which no route can read its members from.
// Members keep the text they were written with, so an amount's own digits can be counted.
class TJSONBody {
public:
    explicit TJSONBody(const std::string& ABody);
    // Each is false when the member is absent or not of that type.
    bool TryGetString(const std::string& AName, std::string& AValue) const;
    bool TryGetInt64(const std::string& AName, int64_t& AValue) const;
    bool TryGetInt32(const std::string& AName, int32_t& AValue) const;
    bool TryGetDouble(const std::string& AName, double& AValue) const;
    // The JSON text of a number member as the client wrote it; empty for other members.
    std::string NumberText(const std::string& AName) const;
    // The same readers raising EValidError "request parameters error" for a missing member.
    std::string String(const std::string& AName) const;
    int64_t Int64(const std::string& AName) const;
    int32_t Int32(const std::string& AName) const;
    double Number(const std::string& AName) const;
    // A number member as an exact amount: the digits it was written with, exponent included.
    TDecimalAmount Amount(const std::string& AName) const;
    const nlohmann::ordered_json& Object() const { return FObject; }

private:
    nlohmann::ordered_json FObject;
    std::map<std::string, std::string> FNumberTexts;
};

class TEndpointsBase {
public:
    TEndpointsBase() = default;
    virtual ~TEndpointsBase() = default;

    // One "name=value" line per member of AObject, in member order: the member's JSON text with
    // every ":" turned into "=" and every double quote, "[" and "]" removed. Writing a member's
    // text recurses once per level: AObject comes from a TJSONBody, whose depth is capped.
    static std::vector<std::string> JSONObjectToStrings(const nlohmann::ordered_json& AObject);

protected:
    // ENotSupportedError unless AComType is one of AAccepted.
    static void CheckMethod(THTTPCommandType AComType,
                            std::initializer_list<THTTPCommandType> AAccepted);
    // Word AIndex of a reply split at every blank (two blanks give an empty word). A reply with
    // fewer words is an unknown error, never an out-of-range read.
    static std::string ReplyWord(const std::string& AReply, size_t AIndex);
    // A reply word as a number; EConvertError when it is not one.
    static int64_t WordToInt64(const std::string& AWord);
    static int32_t WordToInt32(const std::string& AWord);
    // A finished answer: code 200, the event signalled.
    static TEndpointResponse Answer(const std::string& AReqID, TEvent* AEvent,
                                    const std::string& AResponse);
};

// The stored date-time (days since 1899-12-30, taken as UTC) as whole seconds since 1970-01-01;
// nothing for a value that names no time (not finite, or outside the years 1 to 9999, where the
// window shows "invalid date").
std::optional<int64_t> DateTimeToUnixSeconds(TDateTime AValue);
// The JSON form of a date: those seconds, or null.
std::string JSONDate(TDateTime AValue);

// True once the core reports the end of the initial download (false without a core).
bool IsBlocksLoadingDone();

// Blanks and control characters at either end are cut by TrimSpaces (App.Commands).
// The ASCII letters of AText in upper case.
std::string UpperCase(const std::string& AText);
// The ASCII letters of AText in lower case.
std::string LowerCase(const std::string& AText);
// Reads a whole text as a 64-bit signed integer: an optional sign and decimal digits.
bool TryStrToInt64(const std::string& AText, int64_t& AValue);
