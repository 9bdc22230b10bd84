/*
 * Tests that CheckReply turns an error reply into the exception class chosen by the command and
 * the numeric code in the reply's fourth space-separated word. Each row of a table is run through
 * RaisedBy, which yields the thrown exception's class name and message for comparison. Smaller
 * tests pin down the exact prefix test in IsErrorReply, how GetErrorReplyCode reads the code word,
 * that each exception class keeps its message when caught as Exception, and which texts
 * TryStrToInt accepts as a 32-bit integer.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "App/App.Exceptions.h"
#include "support/ExceptionMessage.h"

namespace {

// One row: the command the reply answers, the raw reply, and the expected class name and message.
// Mapped codes expect an empty message. Unmapped codes expect the code word exactly as received,
// so "+830" stays "+830".
struct TReplyCase {
    TReplyCommand Command;
    const char* Reply;
    const char* Class;
    const char* Message;
};

// The same code maps differently per command. For example, 110 is EInsufficientFundsError for
// QRVTransfer and TokenTransfer but EUnknownError for NewToken, and 20 is EKeyExpiredError for
// PubKeyBySessionKey but EUnknownError for PubKeyByID.
const TReplyCase kReplyCases[] = {
    {TReplyCommand::Reg, "URKError * * 829", "EAccAlreadyExistsError", ""},
    {TReplyCommand::Reg, "URKError * * 830", "EUnknownError", "830"},
    {TReplyCommand::Auth, "URKError * * 93", "EAuthError", ""},
    {TReplyCommand::Auth, "URKError * * 816", "EAuthError", ""},
    {TReplyCommand::Auth, "URKError * * 15", "EUnknownError", "15"},
    {TReplyCommand::QRVTransfer, "URKError * * 20", "EKeyExpiredError", ""},
    {TReplyCommand::QRVTransfer, "URKError * * 55", "EAddressNotExistsError", ""},
    {TReplyCommand::QRVTransfer, "URKError * * 110", "EInsufficientFundsError", ""},
    {TReplyCommand::QRVTransfer, "URKError * * 4042", "ESameAddressesError", ""},
    {TReplyCommand::QRVTransfer, "URKError * * 44", "EUnknownError", "44"},
    {TReplyCommand::NewToken, "URKError * * 20", "EKeyExpiredError", ""},
    {TReplyCommand::NewToken, "URKError * * 44", "ETokenAlreadyExists", ""},
    {TReplyCommand::NewToken, "URKError * * 3203", "EInsufficientFundsError", ""},
    {TReplyCommand::NewToken, "URKError * * 110", "EUnknownError", "110"},
    {TReplyCommand::TokenTransfer, "URKError * * 110", "EInsufficientFundsError", ""},
    {TReplyCommand::TokenTransfer, "URKError * * 41500", "ESocketError", ""},
    {TReplyCommand::TokenTransfer, "URKError * * 41501", "EUnknownError", "41501"},
    {TReplyCommand::TokenTransfer, "URKError * * 41502", "EInvalidSignError", ""},
    {TReplyCommand::TokenTransfer, "URKError * * 41505", "ERequestInProgressError", ""},
    {TReplyCommand::TokenTransfer, "URKError * * 41503", "EUnknownError", "41503"},
    {TReplyCommand::PubKeyByID, "URKError * * 31201", "EAddressNotExistsError", ""},
    {TReplyCommand::PubKeyByID, "URKError * * 31202", "ENoInfoForThisAccountError", ""},
    {TReplyCommand::PubKeyByID, "URKError * * 20", "EUnknownError", "20"},
    {TReplyCommand::PubKeyBySessionKey, "URKError * * 20", "EKeyExpiredError", ""},
    {TReplyCommand::PubKeyBySessionKey, "URKError * * 31202", "ENoInfoForThisAccountError", ""},
    {TReplyCommand::PubKeyBySessionKey, "URKError * * 31201", "EUnknownError", "31201"},
    // More words after the code, and the code word kept as received.
    {TReplyCommand::Reg, "URKError R12 x 829 extra words", "EAccAlreadyExistsError", ""},
    {TReplyCommand::Reg, "URKError * * +830", "EUnknownError", "+830"},
    // A code word that is not a number: the conversion error, whatever the command.
    {TReplyCommand::Reg, "URKError * * abc", "EConvertError", "'abc' is not a valid integer value"},
    {TReplyCommand::Auth, "URKError * * 12x", "EConvertError",
     "'12x' is not a valid integer value"},
    {TReplyCommand::Auth, "URKError * * 99999999999", "EConvertError",
     "'99999999999' is not a valid integer value"},
    // Double spaces make empty words: word 3 is then empty.
    {TReplyCommand::Auth, "URKError * *  93", "EConvertError", "'' is not a valid integer value"},
    {TReplyCommand::Auth, "URKError  * 93", "EAuthError", ""},
    // Fewer than four words: EUnknownError with the whole reply.
    {TReplyCommand::Auth, "URKError * 93", "EUnknownError", "URKError * 93"},
    {TReplyCommand::Reg, "URKError", "EUnknownError", "URKError"},
};

}  // namespace

TEST(AppExceptions, ErrorReplyCodeTable) {
    for (const TReplyCase& c : kReplyCases) {
        // All rows run inside one test, so each failure is labelled with the reply that caused it.
        SCOPED_TRACE(c.Reply);
        TRaised raised = RaisedBy([&] { CheckReply(c.Command, c.Reply); });
        EXPECT_EQ(raised.Class, c.Class);
        EXPECT_EQ(raised.Message, c.Message);
    }
}

// The prefix must match at position 0 with exact case. Any characters may follow it, so
// "URKErrorX" counts, while a leading space or different case does not.
TEST(AppExceptions, IsErrorReplyNeedsExactPrefix) {
    EXPECT_TRUE(IsErrorReply("URKError * * 15"));
    EXPECT_TRUE(IsErrorReply("URKError"));
    EXPECT_TRUE(IsErrorReply("URKErrorX"));
    EXPECT_FALSE(IsErrorReply("urkerror * * 15"));
    EXPECT_FALSE(IsErrorReply("URKERROR * * 15"));
    EXPECT_FALSE(IsErrorReply(" URKError * * 15"));
    EXPECT_FALSE(IsErrorReply(""));
}

// Each of these lacks the exact prefix, the empty string included, so no exception is raised and
// the reply comes back unchanged.
TEST(AppExceptions, ReplyThatIsNoErrorIsReturnedUnchanged) {
    for (const char* reply : {"OK 123", "urkerror * * 829", "", "Urkerror * * 20"}) {
        EXPECT_EQ(CheckReply(TReplyCommand::Reg, reply), reply);
    }
}

TEST(AppExceptions, ReadsTheCodeWord) {
    EXPECT_EQ(GetErrorReplyCode("URKError * * 15"), 15);
    // A leading minus sign parses, and words after the code word are ignored.
    EXPECT_EQ(GetErrorReplyCode("URKError * * -3 more"), -3);
    EXPECT_THROW(GetErrorReplyCode("URKError * * x"), EConvertError);
    // With only three words there is no code word, so the result is EUnknownError rather than a
    // conversion error.
    EXPECT_THROW(GetErrorReplyCode("URKError * *"), EUnknownError);
}

// Catching through the Exception base only succeeds if each class derives from it.
TEST(AppExceptions, EveryClassIsAnExceptionWithItsMessage) {
    EXPECT_EQ(MessageOf<Exception>([] { throw EReceiveTimeout("Receive timeout"); }),
              "Receive timeout");
    EXPECT_EQ(MessageOf<Exception>([] { throw EDownloadingNotFinished("wait"); }), "wait");
    // A default-constructed exception reports an empty message.
    EXPECT_STREQ(ENoInfoForThisSmartError().what(), "");
    EXPECT_STREQ(EValidatorDidNotAnswerError("none").what(), "none");
}

TEST(AppExceptions, StrToIntAcceptsOnlyWholeIntegers) {
    struct TCase {
        const char* Text;
        bool Ok;
        int32_t Value;
    };
    // These rows mark the accepted range and format. Both int32 bounds parse, and one past the
    // maximum fails. Surrounding spaces, a doubled sign, hex notation, a lone sign and the empty
    // string are all rejected.
    const TCase cases[] = {{"0", true, 0},
                           {"+7", true, 7},
                           {"-2147483648", true, INT32_MIN},
                           {"2147483647", true, INT32_MAX},
                           {"2147483648", false, 0},
                           {"", false, 0},
                           {" 1", false, 0},
                           {"1 ", false, 0},
                           {"+-1", false, 0},
                           {"0x10", false, 0},
                           {"-", false, 0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        int32_t value = 0;
        EXPECT_EQ(TryStrToInt(c.Text, value), c.Ok);
        // The output value is compared only on success. Nothing is expected of it after a failed
        // parse.
        if (c.Ok) {
            EXPECT_EQ(value, c.Value);
        }
    }
}
