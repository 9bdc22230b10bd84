/*
 * Turns text into integers and turns error replies from the central node or a validator into the
 * program's exceptions. CheckReply passes a reply through unless it starts with "URKError". For an
 * error reply, RaiseErrorReply takes the fourth space-separated word as the code. It raises
 * EOutcomeUnknownError for code 41504, except for the three commands excluded below. Otherwise it
 * maps the code per command and falls back to EUnknownError carrying the code word.
 */
#include "App/App.Exceptions.h"

#include "App/App.Strings.h"

#include <charconv>
#include <vector>

bool TryStrToInt(const std::string& AText, int32_t& AValue) {
    if (AText.empty()) return false;
    const char* first = AText.data();
    const char* last = AText.data() + AText.size();
    // std::from_chars accepts a leading '-' but not '+', so a '+' is skipped by hand. "+" alone
    // and "+-5" are refused, while "+42" reads as 42.
    if (*first == '+') {
        ++first;
        if (first == last || *first == '-') return false;
    }
    int32_t value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value);
    // An out-of-range value such as "2147483648" sets an error code, and trailing text such as
    // "12a" leaves ptr short of last. Both cases answer false and leave AValue untouched.
    if (ec != std::errc() || ptr != last) return false;
    AValue = value;
    return true;
}

int32_t StrToInt(const std::string& AText) {
    int32_t value = 0;
    if (!TryStrToInt(AText, value))
        throw EConvertError("'" + AText + "' is not a valid integer value");
    return value;
}

bool IsErrorReply(const std::string& AReply) { return AReply.rfind("URKError", 0) == 0; }

namespace {

std::string CodeWord(const std::string& AReply) {
    std::vector<std::string> words = SplitString(AReply, ' ');
    // Splitting at every single space, "URKError * * 41504" gives four words with code word
    // "41504". A double space adds an empty word and shifts the index.
    if (words.size() < 4) throw EUnknownError(AReply);
    return words[3];
}

}  // namespace

int32_t GetErrorReplyCode(const std::string& AReply) { return StrToInt(CodeWord(AReply)); }

void RaiseErrorReply(TReplyCommand ACommand, const std::string& AReply) {
    const std::string word = CodeWord(AReply);
    // A code word that is not an integer raises EConvertError here, before any command mapping.
    const int32_t code = StrToInt(word);
    // Whatever the command, a request sent without an answer is not refused: it may be done.
    if (code == kOutcomeUnknownCode && ACommand != TReplyCommand::Auth &&
        ACommand != TReplyCommand::PubKeyByID && ACommand != TReplyCommand::PubKeyBySessionKey)
        throw EOutcomeUnknownError(
            "sent, but no answer came: it may have been carried out; look at the history "
            "before sending it again");
    switch (ACommand) {
        case TReplyCommand::Reg:
            if (code == 829) throw EAccAlreadyExistsError();
            break;
        case TReplyCommand::Auth:
            if (code == 93 || code == 816) throw EAuthError();
            break;
        case TReplyCommand::QRVTransfer:
            if (code == 20) throw EKeyExpiredError();
            if (code == 55) throw EAddressNotExistsError();
            if (code == 110) throw EInsufficientFundsError();
            if (code == 4042) throw ESameAddressesError();
            break;
        case TReplyCommand::NewToken:
            if (code == 20) throw EKeyExpiredError();
            if (code == 44) throw ETokenAlreadyExists();
            if (code == 3203) throw EInsufficientFundsError();
            break;
        case TReplyCommand::TokenTransfer:
            if (code == 110) throw EInsufficientFundsError();
            if (code == 41500) throw ESocketError();
            if (code == 41501) throw EUnknownError("41501");
            if (code == 41502) throw EInvalidSignError();
            if (code == 41505) throw ERequestInProgressError();
            break;
        case TReplyCommand::PubKeyByID:
            if (code == 31201) throw EAddressNotExistsError();
            if (code == 31202) throw ENoInfoForThisAccountError();
            break;
        case TReplyCommand::PubKeyBySessionKey:
            if (code == 20) throw EKeyExpiredError();
            if (code == 31202) throw ENoInfoForThisAccountError();
            break;
        case TReplyCommand::BlockCount:
            break;
    }
    // Reached for every code the command does not map and for every BlockCount error. That
    // includes 41504 for Auth, PubKeyByID and PubKeyBySessionKey.
    throw EUnknownError(word);
}

// Returns the caller's own string by reference, so the result lives only as long as AReply does.
const std::string& CheckReply(TReplyCommand ACommand, const std::string& AReply) {
    if (IsErrorReply(AReply)) RaiseErrorReply(ACommand, AReply);
    return AReply;
}
