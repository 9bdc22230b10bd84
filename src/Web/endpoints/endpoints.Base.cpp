/*
 * Holds the helpers every endpoint class shares. Query strings are read through TParamList, which
 * works on "name=value" lines. JSON bodies are read through TJSONBody, which checks nesting depth
 * with an event parser before building the object and keeps the written text of top-level numbers.
 * TEndpointsBase checks methods, picks words from AppCore replies and builds answers. Bad client
 * input ends in EValidError with one fixed message, a body that cannot be parsed in
 * EJSONParseException, and a wrong method in ENotSupportedError.
 */
#include "Web/endpoints/endpoints.Base.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "App/App.Intf.h"
#include "App/App.Strings.h"

const char* const kParamsErrorMessage = "request parameters error";

namespace {

[[noreturn]] void ParamsError() { throw EValidError(kParamsErrorMessage); }

// Collects the text of every number that is a direct member of the top-level object, and stops
// the parse at the first array or object nested deeper than kMaxJSONDepth. A member written twice
// keeps its last value, as the parsed object does: a number followed by another value under the
// same name leaves no text.
class TNumberTextReader : public nlohmann::json_sax<nlohmann::ordered_json> {
public:
    explicit TNumberTextReader(std::map<std::string, std::string>& ATexts) : FTexts(ATexts) {}
    bool null() override {
        Drop();
        return true;
    }
    bool boolean(bool) override {
        Drop();
        return true;
    }
    bool number_integer(number_integer_t AValue) override {
        Take(std::to_string(AValue));
        return true;
    }
    bool number_unsigned(number_unsigned_t AValue) override {
        Take(std::to_string(AValue));
        return true;
    }
    bool number_float(number_float_t, const string_t& AText) override {
        Take(AText);
        return true;
    }
    bool string(string_t&) override {
        Drop();
        return true;
    }
    bool binary(binary_t&) override {
        Drop();
        return true;
    }
    // Drop runs before the depth rises, so at depth 1 it erases the key whose value is this nested
    // object. The top-level object itself counts as depth 1, so a limit of N allows N-1 levels
    // below it. Returning false ends sax_parse with false.
    bool start_object(std::size_t) override {
        Drop();
        return ++FDepth <= kMaxJSONDepth;
    }
    bool key(string_t& AKey) override {
        // Only keys of the top-level object are remembered; keys inside nested values never
        // replace FKey.
        if (FDepth == 1) FKey = AKey;
        return true;
    }
    bool end_object() override {
        --FDepth;
        return true;
    }
    bool start_array(std::size_t) override {
        Drop();
        return ++FDepth <= kMaxJSONDepth;
    }
    bool end_array() override {
        --FDepth;
        return true;
    }
    // Returning false makes sax_parse return false rather than throw, and the constructor treats
    // that as an invalid body.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    void Take(const std::string& AText) {
        if (FDepth == 1) FTexts[FKey] = AText;
    }
    // A value of the top-level object that is no number.
    void Drop() {
        if (FDepth == 1) FTexts.erase(FKey);
    }
    std::map<std::string, std::string>& FTexts;
    int FDepth = 0;
    std::string FKey;
};

}  // namespace

// ---- query parameters ---------------------------------------------------------

TParamList::TParamList(const TParams& AParams) : FLines(AParams) {
    // The lines are sorted with CompareText, then unique drops whole lines CompareText finds
    // equal. So "a=1" and "A=1" collapse into one line, but "a=1" and "a=2" both stay.
    std::stable_sort(FLines.begin(), FLines.end(), [](const std::string& A, const std::string& B) {
        return CompareText(A, B) < 0;
    });
    FLines.erase(std::unique(FLines.begin(), FLines.end(),
                             [](const std::string& A, const std::string& B) {
                                 return CompareText(A, B) == 0;
                             }),
                 FLines.end());
}

std::string TParamList::Value(const std::string& AName) const {
    for (const std::string& line : FLines) {
        const size_t eq = line.find('=');
        // A line without '=' never matches. When a name appears more than once, the first line in
        // sorted order wins.
        if (eq != std::string::npos && CompareText(line.substr(0, eq), AName) == 0)
            return line.substr(eq + 1);
    }
    return std::string();
}

std::string TParamList::Required(const std::string& AName) const {
    std::string value = Value(AName);
    // A present but empty value is treated like a missing one.
    if (value.empty()) ParamsError();
    return value;
}

int32_t TParamList::RequiredInteger(const std::string& AName) const {
    int32_t value = 0;
    if (!TryStrToInt(Value(AName), value)) ParamsError();
    return value;
}

int64_t TParamList::RequiredInt64(const std::string& AName) const {
    int64_t value = 0;
    // A missing name gives empty text, and TryStrToInt64 rejects empty text, so absence is an
    // error here.
    if (!TryStrToInt64(Value(AName), value)) ParamsError();
    return value;
}

int32_t TParamList::OptionalInteger(const std::string& AName, int32_t ADefault) const {
    const std::string text = Value(AName);
    // Only empty or absent text falls back to the default; text that is present but not a number
    // still throws.
    if (text.empty()) return ADefault;
    int32_t value = 0;
    if (!TryStrToInt(text, value)) ParamsError();
    return value;
}

// ---- JSON bodies --------------------------------------------------------------

TJSONBody::TJSONBody(const std::string& ABody) {
    // The event parser keeps no tree and no stack of its own, so the depth is checked before any
    // value is built: a deep value would exhaust the stack of whatever walks it later.
    bool valid = false;
    try {
        TNumberTextReader reader(FNumberTexts);
        // The text is parsed twice: first for depth and number texts, then, only if that passed,
        // into FObject. The second parse is called with exceptions off, so a failure gives a
        // discarded value instead of throwing.
        valid = nlohmann::ordered_json::sax_parse(ABody, &reader);
        if (valid) FObject = nlohmann::ordered_json::parse(ABody, nullptr, false);
    } catch (const nlohmann::json::exception&) {
        // A number out of the double's range may throw instead of failing the parse.
        valid = false;
    }
    if (!valid || FObject.is_discarded()) throw EJSONParseException("request body parsing error");
    // Every route reads members of an object: any other JSON value cannot be read either.
    if (!FObject.is_object()) throw EJSONParseException("request body parsing error");
}

bool TJSONBody::TryGetString(const std::string& AName, std::string& AValue) const {
    auto it = FObject.find(AName);
    if (it == FObject.end() || !it->is_string()) return false;
    AValue = it->get<std::string>();
    return true;
}

bool TJSONBody::TryGetInt64(const std::string& AName, int64_t& AValue) const {
    auto it = FObject.find(AName);
    if (it == FObject.end()) return false;
    // Floats are rejected even when whole, so {"n":5.0} fails here.
    if (it->is_number_integer() && !it->is_number_unsigned()) {
        AValue = it->get<int64_t>();
        return true;
    }
    if (it->is_number_unsigned()) {
        const uint64_t value = it->get<uint64_t>();
        // Unsigned values above INT64_MAX are refused rather than wrapped into negative numbers.
        if (value > static_cast<uint64_t>(INT64_MAX)) return false;
        AValue = static_cast<int64_t>(value);
        return true;
    }
    return false;
}

bool TJSONBody::TryGetInt32(const std::string& AName, int32_t& AValue) const {
    int64_t value = 0;
    // The range is checked after the 64-bit read, so 3000000000 passes TryGetInt64 but fails here.
    if (!TryGetInt64(AName, value) || value < INT32_MIN || value > INT32_MAX) return false;
    AValue = static_cast<int32_t>(value);
    return true;
}

bool TJSONBody::TryGetDouble(const std::string& AName, double& AValue) const {
    auto it = FObject.find(AName);
    // Any JSON number is accepted, and integers are converted to double.
    if (it == FObject.end() || !it->is_number()) return false;
    AValue = it->get<double>();
    return true;
}

std::string TJSONBody::NumberText(const std::string& AName) const {
    auto it = FNumberTexts.find(AName);
    // The result is empty when the member is absent or its last value was not a number.
    return it == FNumberTexts.end() ? std::string() : it->second;
}

std::string TJSONBody::String(const std::string& AName) const {
    std::string value;
    if (!TryGetString(AName, value)) ParamsError();
    return value;
}

int64_t TJSONBody::Int64(const std::string& AName) const {
    int64_t value = 0;
    if (!TryGetInt64(AName, value)) ParamsError();
    return value;
}

int32_t TJSONBody::Int32(const std::string& AName) const {
    int32_t value = 0;
    if (!TryGetInt32(AName, value)) ParamsError();
    return value;
}

double TJSONBody::Number(const std::string& AName) const {
    double value = 0;
    if (!TryGetDouble(AName, value)) ParamsError();
    return value;
}

TDecimalAmount TJSONBody::Amount(const std::string& AName) const {
    // From the digits the client wrote, never from the double the parser made of them.
    TDecimalAmount amount;
    if (!TDecimalAmount::TryParse(NumberText(AName), amount)) ParamsError();
    return amount;
}

// ---- base ---------------------------------------------------------------------

std::vector<std::string> TEndpointsBase::JSONObjectToStrings(
    const nlohmann::ordered_json& AObject) {
    std::vector<std::string> lines;
    for (auto it = AObject.begin(); it != AObject.end(); ++it) {
        // Each member is written as the quoted key, a colon and the compact dump of its value.
        // Invalid UTF-8 in the value is replaced rather than thrown on.
        std::string text =
            JSONQuote(it.key()) + ":" +
            it.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        std::string line;
        for (char c : text) {
            // Every colon becomes '=' and quotes and brackets are dropped, including those inside
            // strings. For example, {"ids":[1,2]} gives "ids=1,2" and {"t":"a:b"} gives "t=a=b".
            if (c == ':')
                line += '=';
            else if (c != '"' && c != '[' && c != ']')
                line += c;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

void TEndpointsBase::CheckMethod(THTTPCommandType AComType,
                                 std::initializer_list<THTTPCommandType> AAccepted) {
    // The comparison is an exact match against the accepted list; any other method throws before
    // the route reads its input.
    if (std::find(AAccepted.begin(), AAccepted.end(), AComType) == AAccepted.end())
        throw ENotSupportedError("method not supported");
}

std::string TEndpointsBase::ReplyWord(const std::string& AReply, size_t AIndex) {
    // Words are split on single spaces and indexed from zero, so in "ok 7 k" index 2 is "k" and
    // index 3 throws.
    std::vector<std::string> words = SplitString(AReply, ' ');
    if (AIndex >= words.size())
        throw std::runtime_error("the reply has no word " + std::to_string(AIndex));
    return words[AIndex];
}

int64_t TEndpointsBase::WordToInt64(const std::string& AWord) {
    int64_t value = 0;
    if (!TryStrToInt64(AWord, value))
        throw EConvertError("'" + AWord + "' is not a valid integer value");
    return value;
}

int32_t TEndpointsBase::WordToInt32(const std::string& AWord) { return StrToInt(AWord); }

TEndpointResponse TEndpointsBase::Answer(const std::string& AReqID, TEvent* AEvent,
                                         const std::string& AResponse) {
    TEndpointResponse answer{AReqID, 200, AResponse};
    // The event is set before the answer is returned, and only when the caller passed one.
    if (AEvent) AEvent->SetEvent();
    return answer;
}

// While AppCore does not exist yet, this returns false.
bool IsBlocksLoadingDone() { return AppCore && AppCore->GetLoadingStatus(); }

std::string UpperCase(const std::string& AText) {
    std::string result = AText;
    // Only ASCII letters change; every other byte, including UTF-8 sequences, is copied as is.
    for (char& c : result)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return result;
}

std::string LowerCase(const std::string& AText) {
    std::string result = AText;
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

bool TryStrToInt64(const std::string& AText, int64_t& AValue) {
    // Read like the 32-bit reader: one optional sign, "+" included, then digits only.
    const bool plus = !AText.empty() && AText[0] == '+';
    const char* first = AText.data() + (plus ? 1 : 0);
    const char* last = AText.data() + AText.size();
    // from_chars accepts no '+', so a leading plus is skipped here. "+-5", "+" and "" are
    // rejected. Leading spaces and trailing characters fail the full-length check below, and
    // overflow fails through ec.
    if (first == last || (plus && *first == '-')) return false;
    int64_t value = 0;
    const auto result = std::from_chars(first, last, value);
    if (result.ec != std::errc() || result.ptr != last) return false;
    AValue = value;
    return true;
}

std::optional<int64_t> DateTimeToUnixSeconds(TDateTime AValue) {
    int64_t ms = 0;
    if (!TryDateTimeToUnixMs(AValue, ms)) return std::nullopt;
    // Whole seconds, rounded down also before 1970.
    return ms / 1000 - ((ms % 1000 < 0) ? 1 : 0);
}

std::string JSONDate(TDateTime AValue) {
    const std::optional<int64_t> seconds = DateTimeToUnixSeconds(AValue);
    // A date that cannot be converted is written as the JSON literal null.
    return seconds ? std::to_string(*seconds) : std::string("null");
}
