// Exception classes of the program and the reading of central-node and validator error replies.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// The base of every failure the program raises on purpose. A plain Exception carries the settings
// problems; the classes below carry one kind of failure each.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& AMessage = std::string())
        : std::runtime_error(AMessage) {}
};

#define ZORVIK_EXCEPTION_CLASS(Name)                                                        \
    class Name : public Exception {                                                         \
    public:                                                                                 \
        explicit Name(const std::string& AMessage = std::string()) : Exception(AMessage) {} \
    }

ZORVIK_EXCEPTION_CLASS(EReceiveTimeout);
ZORVIK_EXCEPTION_CLASS(EUnknownError);
ZORVIK_EXCEPTION_CLASS(ENotFoundError);
ZORVIK_EXCEPTION_CLASS(ENotSupportedError);
ZORVIK_EXCEPTION_CLASS(EValidError);
ZORVIK_EXCEPTION_CLASS(EAccAlreadyExistsError);
ZORVIK_EXCEPTION_CLASS(EAuthError);
ZORVIK_EXCEPTION_CLASS(EKeyExpiredError);
ZORVIK_EXCEPTION_CLASS(EAddressNotExistsError);
ZORVIK_EXCEPTION_CLASS(EInsufficientFundsError);
ZORVIK_EXCEPTION_CLASS(ETokenAlreadyExists);
ZORVIK_EXCEPTION_CLASS(ESameAddressesError);
ZORVIK_EXCEPTION_CLASS(ESmartNotExistsError);
ZORVIK_EXCEPTION_CLASS(ENoInfoForThisSmartError);
ZORVIK_EXCEPTION_CLASS(EValidatorDidNotAnswerError);
ZORVIK_EXCEPTION_CLASS(ENoInfoForThisAccountError);
ZORVIK_EXCEPTION_CLASS(EFileNotExistsError);
ZORVIK_EXCEPTION_CLASS(EDownloadingNotFinished);
ZORVIK_EXCEPTION_CLASS(EInvalidSignError);
ZORVIK_EXCEPTION_CLASS(ERequestInProgressError);

// A socket failure: a validator that refused the transfer with code 41500, reported by the HTTP
// server like a missing answer.
ZORVIK_EXCEPTION_CLASS(ESocketError);
// A text that should hold an integer does not.
ZORVIK_EXCEPTION_CLASS(EConvertError);
// The lock file exists but cannot be opened (another copy holds it, or no rights).
ZORVIK_EXCEPTION_CLASS(EFOpenError);
// The lock file (or its folder) is missing and cannot be created.
ZORVIK_EXCEPTION_CLASS(EFCreateError);
// The key folder cannot take the keys (no folder, a link to nothing, read-only, full); the
// message names the folder.
ZORVIK_EXCEPTION_CLASS(EKeyFolderError);
// As many token transfers as the program lets wait for validators at once are waiting: this one
// is refused before anything is sent.
ZORVIK_EXCEPTION_CLASS(EValidatorsBusyError);
// A request that left this program whole (to the central node, a validator, or through a relay)
// and got no answer: it may have been carried out. Its caller must look at the history before
// sending it again, never simply try later.
ZORVIK_EXCEPTION_CLASS(EOutcomeUnknownError);

#undef ZORVIK_EXCEPTION_CLASS

// A balance that cannot be read yet: the block an account record names as its last does not name
// the account (a new account's record does so until the block of its first transfer arrives). It
// is an EUnknownError with an empty message, as callers that only know that class expect; the
// window keeps the balance it showed and reads it again when blocks arrive.
class EBalanceNotKnownYetError : public EUnknownError {
public:
    EBalanceNotKnownYetError() : EUnknownError(std::string()) {}
};

// A token balance that cannot be read yet: a record on the way to it is missing while the token's
// accounts and chain have not been brought up to its node's since the start, so the record may be
// on its way (a balance of 0 would be told as current).
class ETokenNotHereYetError : public EBalanceNotKnownYetError {};

// The error code that says "sent, no answer, outcome unknown": the program's own reply for a
// transfer, registration or token creation written to the central node whose answer did not come,
// and the code a relaying node answers for a relay it wrote without getting an answer. Apart from
// code 15 (central node) and 41500 (relay), which say "not sent, safe to send again".
constexpr int32_t kOutcomeUnknownCode = 41504;
constexpr const char* kOutcomeUnknownReply = "URKError * * 41504";

// Reads a whole text as a 32-bit signed integer: an optional sign and decimal digits, nothing else.
bool TryStrToInt(const std::string& AText, int32_t& AValue);
// The same, raising EConvertError ("'%s' is not a valid integer value") on failure.
int32_t StrToInt(const std::string& AText);

// True when the reply is an error reply: it begins with "URKError" (exact case).
bool IsErrorReply(const std::string& AReply);

// The code of an error reply: word 3 of the reply split at every single space. Raises
// EConvertError when that word is not an integer, and EUnknownError (with the whole reply as its
// message) when the reply has fewer than four words.
int32_t GetErrorReplyCode(const std::string& AReply);

// The commands whose error replies map codes to exception classes.
enum class TReplyCommand {
    Reg,                 // "RegLight"
    Auth,                // "CheckPW"
    QRVTransfer,         // "TokenTransfer"
    NewToken,            // "AddNewIcoToken"
    TokenTransfer,       // "TknCTransfer", to a validator
    PubKeyByID,          // "GetUPubliKey"
    PubKeyBySessionKey,  // "GetMyPubliKey"
    BlockCount           // "GetBlockCount1": no code of its own, every one is an unknown error
};

// Raises the exception that the command maps the error reply's code to; a code the command does
// not know raises EUnknownError whose message is the code word as received.
[[noreturn]] void RaiseErrorReply(TReplyCommand ACommand, const std::string& AReply);

// Returns a reply that is not an error reply unchanged; raises for an error reply.
const std::string& CheckReply(TReplyCommand ACommand, const std::string& AReply);
