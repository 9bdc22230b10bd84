// The "Create Token" page over a core double: the creation rule and the field filters as tables,
// the fee the core computes for the typed amount and decimals, the amount's commit, the Enter key,
// the central node's replies and the core's synchronous refusals, a failing reaction, and a
// result that arrives after the page is gone.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "App/App.Exceptions.h"
#include "App/App.Logs.h"
#include "App/App.WindowRequests.h"
#include "UI/Desktop.h"
#include "CreateTokenView.h"
#include "UITestSupport.h"
#include "support/LogLines.h"
#include "support/TempDir.h"

namespace {

// The core as the token page uses it: the session key, the fee and the creation request, each
// recorded; the reply is posted to the main thread like the core's, or held for the test.
class TTokenCore : public TWindowCore {
public:
    // One DoNewToken call as the page made it, field for field; the tests compare these with what
    // was typed, so a swapped argument, such as the name for the information, shows up as a
    // mismatch.
    struct TRequest {
        std::string ReqID, SessionKey, FullName, ShortName, Ticker;
        Int64 Amount = 0;
        Integer Decimals = 0;
    };

    // Answers whatever SessionKey holds; SetUp sets it to "ipasession", which
    // ATickerTypedInLowerCaseIsShownAndSentInUpperCase then expects in the recorded request.
    std::string GetSessionKey() override { return SessionKey; }
    // Records every ask before anything else, so a test can see which inputs reached the core even
    // when the fee raises. The answer is AAmount % 1000 + ADecimals: 1234 and 2 give 234 + 2 =
    // 236, 5000 and 4 give 0 + 4 = 4, and 999999999999999 and 3 give 999 + 3 = 1002.
    Integer GetNewTokenFee(Int64 AAmount, Integer ADecimals) override {
        FeeAsked.emplace_back(AAmount, ADecimals);
        if (FeeRaises) throw std::runtime_error("fee table missing");
        // Not the core's formula: the page must show what the core answers for these inputs.
        return static_cast<Integer>(AAmount % 1000) + ADecimals;
    }
    // Records the request, then runs Raise, then either keeps the callback or posts the reply.
    // Because the reply is posted rather than called here, the click returns with the indicator
    // still animating, and the result arrives only when the test handles events.
    void DoNewToken(const std::string& AReqID, const std::string& ASessionKey,
                    const std::string& AFullName, const std::string& AShortName,
                    const std::string& ATicker, Int64 AAmount, Integer ADecimals,
                    TGetStrProc ACallBackProc) override {
        Requests.push_back(
            {AReqID, ASessionKey, AFullName, AShortName, ATicker, AAmount, ADecimals});
        // A throw here leaves the request recorded, but no callback is kept or posted, as with a
        // core that refuses before sending anything.
        if (Raise) Raise();
        // The request stays pending until the test calls Held itself. That keeps the button
        // disabled between Enter presses, or lets a reply arrive after the page is gone.
        if (HoldReply) {
            Held = std::move(ACallBackProc);
            return;
        }
        // Reply is copied into the closure now, so a test may change Reply for its next case
        // without touching a reply already posted.
        Dispatcher->Post([ACallBackProc, reply = Reply] { ACallBackProc(reply); });
    }
    using TWindowCore::DoNewToken;

    // Every (amount, decimals) pair the page asked the fee for, oldest first.
    std::vector<std::pair<Int64, Integer>> FeeAsked;
    bool FeeRaises = false;
    std::vector<TRequest> Requests;
    // Empty by default; when set, it throws from inside DoNewToken after the request is recorded,
    // as a core refusing synchronously.
    std::function<void()> Raise;
    // A success reply; the RepliesOfTheCentralNode cases replace it with URKError lines.
    std::string Reply = "AddNewIcoToken * 0a0b 4";
    bool HoldReply = false;
    // The callback of the latest held request; empty until HoldReply catches one.
    TGetStrProc Held;
};

class CreateTokenPage : public ::testing::Test, public TCreateTokenView {
protected:
    // The Qt application comes first, then the logs so that errors can be written. The token core
    // takes the UI core's dispatcher, so posted replies run where the page's events are handled.
    // The page opens last, once AppCore and UI are set.
    void SetUp() override {
        TestApp();
        Logs = new TLogs(LogDir.Path());
        // A 20 ms fade and a 400 ms stay keep the waits for a message to show and go short;
        // TearDown puts back 200 and 5000.
        TStatusLabel::FadeMs = 20;
        TStatusLabel::StayMs = 400;
        Ui = std::make_shared<TUICore>();
        UI = Ui;
        Core = std::make_shared<TTokenCore>();
        Core->Dispatcher = Ui->Dispatcher();
        Core->SessionKey = "ipasession";
        AppCore = Core;
        OpenPage();
    }
    // Undoes SetUp in reverse: the page goes first, then the UI core closes. Events are handled
    // for 20 so that posted work still queued runs before the cores it may reach are released. The
    // logs are deleted last.
    void TearDown() override {
        Page.reset();
        Ui->Close();
        // The predicate is never true, so this only handles events until the limit of 20 runs out.
        WaitEvents([] { return false; }, 20);
        AppCore.reset();
        UI.reset();
        Ui.reset();
        TStatusLabel::FadeMs = 200;
        TStatusLabel::StayMs = 5000;
        delete Logs;
        Logs = nullptr;
    }

    // The "all valid" row of CreationRule; the core's fee for it is 5000 % 1000 + 4 = 4.
    void FillValid() { Fill("My Token", "MTN", "5000", "4", "A token for the tests"); }
    std::string TcpLog() { return ReadLogStream(LogDir.Path(), "tcp"); }

    TTempDir LogDir;
    std::shared_ptr<TUICore> Ui;
    std::shared_ptr<TTokenCore> Core;
};

const char* kWarning =
    "The sum of the digits of the quantity and the value of the \"Decimal\" field must not be "
    "greater than 18";

// The starting state: placeholders, labels and a zero fee, a disabled button, a hidden indicator,
// and a transparent status line with its named animation and a stopped hide timer. Enter puts the
// focus on the name field.
TEST_F(CreateTokenPage, ComponentsStartAsTheFormDescribes) {
    EXPECT_EQ(Edit("CreateTokenShortNameEdit")->placeholderText(), "e.g. My Token Name");
    EXPECT_EQ(Edit("CreateTokenSymbolEdit")->placeholderText(), "e.g. MTN");
    EXPECT_EQ(Edit("CreateTokenAmountEdit")->placeholderText(), "1000 - 9 999 999 999 999 999");
    EXPECT_EQ(Edit("DecimalsEdit")->placeholderText(), "2 - 8");
    EXPECT_EQ(Fee(), "Token creation fee: 0 QRV");
    EXPECT_FALSE(Button()->isEnabled());
    EXPECT_EQ(Button()->text(), "Create Token");
    EXPECT_FALSE(Indicator()->isVisibleTo(Page.get()));
    EXPECT_EQ(Status()->Opacity(), 0);
    EXPECT_EQ(Status()->Animation()->objectName(), "FloatAnimation3");
    EXPECT_EQ(Status()->HideTimer()->objectName(), "HideCreatingMessageTimer");
    EXPECT_FALSE(Status()->HideTimer()->isActive());
    ASSERT_NE(Child<QWidget>(Page.get(), "NewTokenHelpInfoRectangle"), nullptr);
    const std::pair<const char*, const char*> labels[] = {
        {"CreateTokenShortNameLabel", "Token name (3 - 32 characters)"},
        {"CreateTokenSymbolLabel", "Ticker Symbol (3 - 8 characters)"},
        {"CreateTokenAmountLabel", "Amount"},
        {"DecimalsLabel", "Decimals"},
        {"CreateTokenInformationLabel", "Token information (10 - 255 characters)"},
    };
    for (const auto& [name, text] : labels) {
        ASSERT_NE(Child<QLabel>(Page.get(), name), nullptr) << name;
        EXPECT_EQ(Child<QLabel>(Page.get(), name)->text(), text);
    }
    Page->Enter();
    EXPECT_EQ(Page->focusWidget(), Edit("CreateTokenShortNameEdit"));
}

// Each row fills all five fields with setText and checks the button, the warning and the fee, with
// no events handled in between. The rows mark the edges: the name and the ticker need 3
// characters, the amount at least 1000, and the information 10. The amount's digits plus the
// decimals may be at most 18, so 16 digits with 3 decimals (19) warn, while 15 with 3 or 16 with 2
// (18) pass.
TEST_F(CreateTokenPage, CreationRule) {
    struct TCase {
        const char *Name, *Ticker, *Amount, *Decimals, *Information;
        bool Enabled, Warning;
        const char* Why;
    };
    const TCase cases[] = {
        {"My Token", "MTN", "5000", "4", "A token for the tests", true, false, "all valid"},
        {"My", "MTN", "5000", "4", "A token for the tests", false, false, "name of 2"},
        {"Myt", "MTN", "5000", "4", "A token for the tests", true, false, "name of 3"},
        {"My Token", "MT", "5000", "4", "A token for the tests", false, false, "ticker of 2"},
        {"My Token", "MTN", "999", "4", "A token for the tests", false, false, "amount 999"},
        {"My Token", "MTN", "1000", "4", "A token for the tests", true, false, "amount 1000"},
        {"My Token", "MTN", "0001000", "4", "A token for the tests", true, false,
         "leading zeros still parse"},
        {"My Token", "MTN", "", "4", "A token for the tests", false, false, "no amount"},
        {"My Token", "MTN", "5000", "", "A token for the tests", false, false, "no decimals"},
        {"My Token", "MTN", "5000", "4", "123456789", false, false, "information of 9"},
        {"My Token", "MTN", "5000", "4", "1234567890", true, false, "information of 10"},
        {"My Token", "MTN", "9999999999999999", "3", "A token for the tests", false, true,
         "16 digits and 3 decimals exceed 18"},
        {"My Token", "MTN", "999999999999999", "3", "A token for the tests", true, false,
         "15 digits and 3 decimals make 18"},
        {"My Token", "MTN", "9999999999999999", "2", "A token for the tests", true, false,
         "16 digits and 2 decimals make 18"},
        {"My", "MT", "00000000000000001", "8", "short", false, true,
         "the warning does not depend on the other fields"},
    };
    for (const TCase& c : cases) {
        Fill(c.Name, c.Ticker, c.Amount, c.Decimals, c.Information);
        EXPECT_EQ(Button()->isEnabled(), c.Enabled) << c.Why;
        // Checked right after Fill, with no waiting: the warning appears at full opacity without a
        // fade. Every other row has opacity 0, including rows that only disable the button.
        EXPECT_EQ(Status()->Opacity(), c.Warning ? 1.0 : 0.0) << c.Why;
        if (c.Warning) {
            EXPECT_EQ(Status()->text(), kWarning) << c.Why;
            EXPECT_TRUE(Status()->IsError());
        }
        // A disabled button always comes with a zero fee.
        if (!c.Enabled) {
            EXPECT_EQ(Fee(), "Creation token fee: 0 QRV") << c.Why;
        }
    }
}

// The fee label shows the core's answer for the typed inputs, worked out as in GetNewTokenFee. The
// "999" row shows 0 because an amount below 1000 fails the creation rule.
TEST_F(CreateTokenPage, TheFeeIsTheCoresForTheTypedAmountAndDecimals) {
    struct TCase {
        const char *Amount, *Decimals, *Fee;
    };
    const TCase cases[] = {
        {"5000", "4", "Creation token fee: 4 QRV"},
        {"1234", "2", "Creation token fee: 236 QRV"},
        {"1234", "8", "Creation token fee: 242 QRV"},
        {"999999999999999", "3", "Creation token fee: 1002 QRV"},
        {"999", "3", "Creation token fee: 0 QRV"},
    };
    for (const TCase& c : cases) {
        Fill("My Token", "MTN", c.Amount, c.Decimals, "A token for the tests");
        EXPECT_EQ(Fee(), c.Fee) << c.Amount << " " << c.Decimals;
    }
    // The last pair asked is the fourth row's, not the fifth's: the "999" row never reached the
    // core.
    ASSERT_FALSE(Core->FeeAsked.empty());
    EXPECT_EQ(Core->FeeAsked.back(), (std::pair<Int64, Integer>(999999999999999LL, 3)));
    // The warning hides the fee again.
    Edit("CreateTokenAmountEdit")->setText("9999999999999999");
    // The decimals are still 3, so 16 digits make 19: the warning shows and the fee falls back to
    // 0.
    EXPECT_EQ(Fee(), "Creation token fee: 0 QRV");
}

// Every case types key by key into a cleared field, so the field's filter and length limit act on
// each key. The name drops "_" and "!" and stops at 32. The ticker keeps letters and digits in
// upper case, up to 8. The amount keeps digits, up to 16. Decimals take one digit from 2 to 8, so
// "9" and "1" are refused and "58" keeps only "5".
TEST_F(CreateTokenPage, FieldsTakeOnlyTheirCharactersAndLengths) {
    struct TCase {
        const char* Field;
        const char* Typed;
        const char* Kept;
    };
    const TCase cases[] = {
        {"CreateTokenShortNameEdit", "My_Token! v1.0, x-y", "MyToken v1.0, x-y"},
        {"CreateTokenShortNameEdit", "abcdefghijklmnopqrstuvwxyz0123456789",
         "abcdefghijklmnopqrstuvwxyz012345"},
        {"CreateTokenSymbolEdit", "ab-c 1", "ABC1"},
        {"CreateTokenSymbolEdit", "abcdefghij", "ABCDEFGH"},
        {"CreateTokenAmountEdit", "12a3.4-5", "12345"},
        {"CreateTokenAmountEdit", "123456789012345678", "1234567890123456"},
        {"DecimalsEdit", "9", ""},
        {"DecimalsEdit", "1", ""},
        {"DecimalsEdit", "58", "5"},
    };
    for (const TCase& c : cases) {
        QLineEdit* edit = Edit(c.Field);
        edit->clear();
        QTest::keyClicks(edit, c.Typed);
        EXPECT_EQ(edit->text(), c.Kept) << c.Field << " " << c.Typed;
    }
    Memo()->clear();
    // setPlainText also goes through the memo's limit: 300 characters are cut to 255.
    Memo()->setPlainText(QString(300, 'x'));
    EXPECT_EQ(Memo()->toPlainText().size(), 255);
    // A character beyond the BMP (two UTF-16 units) across the limit goes whole, never half.
    Memo()->setPlainText(QString(254, 'x') + QString::fromUtf8("\xF0\x9F\x98\x80") + "yy");
    // The character's two units would sit at positions 255 and 256, past the limit. It goes
    // together with the "yy" after it, leaving the 254 "x".
    EXPECT_EQ(Memo()->toPlainText(), QString(254, 'x'));
}

// Committing (editingFinished) rewrites the amount. Leading zeros go, so "000123" becomes "123";
// zeros alone become "1"; empty stays empty. The static CommittedAmountText must give the same
// text for each case.
TEST_F(CreateTokenPage, TheAmountIsRewrittenWhenCommitted) {
    struct TCase {
        const char *Typed, *Committed;
    };
    const TCase cases[] = {
        {"0", "1"}, {"000123", "123"}, {"0000", "1"}, {"1000", "1000"}, {"", ""}};
    QLineEdit* amount = Edit("CreateTokenAmountEdit");
    for (const TCase& c : cases) {
        amount->setText(c.Typed);
        emit amount->editingFinished();
        EXPECT_EQ(amount->text(), c.Committed) << c.Typed;
        EXPECT_EQ(TCreateTokenPage::CommittedAmountText(c.Typed), c.Committed);
    }
}

// The click reaches DoNewToken before it returns, so the request is already recorded when the
// checks run.
TEST_F(CreateTokenPage, ATickerTypedInLowerCaseIsShownAndSentInUpperCase) {
    Fill("My Token", "", "5000", "4", "A token for the tests");
    QTest::keyClicks(Edit("CreateTokenSymbolEdit"), "abc");
    EXPECT_EQ(Edit("CreateTokenSymbolEdit")->text(), "ABC");
    ASSERT_TRUE(Button()->isEnabled());
    Button()->click();
    ASSERT_EQ(Core->Requests.size(), 1u);
    const TTokenCore::TRequest& r = Core->Requests[0];
    EXPECT_EQ(r.Ticker, "ABC");
    // The request ID is "*". Of the core's two name parameters, FullName gets the memo's
    // information text and ShortName gets the name field.
    EXPECT_EQ(r.ReqID, "*");
    EXPECT_EQ(r.SessionKey, "ipasession");
    EXPECT_EQ(r.FullName, "A token for the tests");
    EXPECT_EQ(r.ShortName, "My Token");
    EXPECT_EQ(r.Amount, 5000);
    EXPECT_EQ(r.Decimals, 4);
}

// HoldReply keeps each request pending, so after the first Enter the button is disabled, and a
// second Enter (the keypad key this time) must send nothing. Each pass refills the fields before
// pressing Enter in the next input.
TEST_F(CreateTokenPage, EnterInAnyInputCreatesOnlyWhenTheButtonIsEnabled) {
    const char* inputs[] = {"CreateTokenShortNameEdit", "CreateTokenSymbolEdit",
                            "CreateTokenAmountEdit", "DecimalsEdit", "CreateTokenInformationMemo"};
    Core->HoldReply = true;
    size_t expected = 0;
    for (const char* name : inputs) {
        FillValid();
        auto* input = Child<QWidget>(Page.get(), name);
        QTest::keyClick(input, Qt::Key_Return);
        EXPECT_EQ(Core->Requests.size(), ++expected) << name;
        EXPECT_FALSE(Button()->isEnabled()) << name;
        // Pressed again while the request runs: nothing more is sent.
        QTest::keyClick(input, Qt::Key_Enter);
        EXPECT_EQ(Core->Requests.size(), expected) << name;
    }
    // Return in the memo created the token instead of adding a line break, so the memo's text is
    // unchanged.
    EXPECT_EQ(Memo()->toPlainText(), "A token for the tests") << "no line break in the memo";
    // Enter in the amount commits it first: "01000" is sent as 1000.
    FillValid();
    Edit("CreateTokenAmountEdit")->setText("01000");
    QTest::keyClick(Edit("CreateTokenAmountEdit"), Qt::Key_Return);
    EXPECT_EQ(Edit("CreateTokenAmountEdit")->text(), "1000");
    ASSERT_EQ(Core->Requests.size(), expected + 1);
    EXPECT_EQ(Core->Requests.back().Amount, 1000);
}

// The reply's code picks the message. Codes 20, 44, 3203 and 41504 have texts of their own and are
// not logged. Any other number is shown and logged with its code. A code that is not a number, or
// no code at all, shows "Unknown error" and logs the whole reply.
TEST_F(CreateTokenPage, RepliesOfTheCentralNode) {
    struct TCase {
        const char* Reply;
        const char* Shown;
        const char* Logged;  // in the tcp log as an error, or null
    };
    const TCase cases[] = {
        {"URKError * * 20", "Session key expired. Please relogin", nullptr},
        {"URKError * * 44", "Token already exists", nullptr},
        {"URKError * * 3203", "Insufficient funds", nullptr},
        {"URKError * * 15", "Unknown error with code 15",
         "Unknown error during token creating with code 15"},
        {"URKError * * 41504", kOutcomeUnknownText, nullptr},
        {"URKError * * 777", "Unknown error with code 777",
         "Unknown error during token creating with code 777"},
        {"URKError * * x7", "Unknown error",
         "Unknown error during token creating with message: URKError * * x7"},
        {"URKError", "Unknown error", "Unknown error during token creating with message: URKError"},
    };
    for (const TCase& c : cases) {
        FillValid();
        Core->Reply = c.Reply;
        Button()->click();
        // Right after the click the reply has only been posted, so the button is disabled and the
        // indicator runs until events are handled.
        EXPECT_FALSE(Button()->isEnabled());
        EXPECT_TRUE(Indicator()->IsAnimating());
        ASSERT_TRUE(WaitEvents([&] { return !Indicator()->IsAnimating(); })) << c.Reply;
        EXPECT_FALSE(Indicator()->isVisibleTo(Page.get()));
        EXPECT_EQ(Status()->text(), c.Shown) << c.Reply;
        EXPECT_TRUE(Status()->IsError()) << c.Reply;
        // The inputs stay for another try; the message keeps the button disabled.
        EXPECT_EQ(Edit("CreateTokenSymbolEdit")->text(), "MTN");
        EXPECT_FALSE(Button()->isEnabled()) << c.Reply;
        // The error fades in; the button stays disabled while it shows, although the inputs are
        // still valid.
        ASSERT_TRUE(WaitEvents([&] { return Status()->Opacity() == 1; })) << c.Reply;
        EXPECT_FALSE(Button()->isEnabled()) << "disabled while the message shows";
        if (c.Logged) {
            EXPECT_TRUE(HasLogLine(TcpLog(), TLogType::ERROR, c.Logged)) << c.Logged;
        }
        // Each case waits for the message to fade fully, so the next click starts from a
        // transparent status line and an enabled button.
        ASSERT_TRUE(WaitEvents([&] { return Faded(); }));
    }
    // Code 44 has its own text, so its log line must be absent even after every case has run.
    EXPECT_FALSE(
        HasLogLine(TcpLog(), TLogType::ERROR, "Unknown error during token creating with code 44"));
}

// A success clears all five inputs, shows the message in green rather than as an error, and resets
// the fee to 0.
TEST_F(CreateTokenPage, SuccessClearsTheInputsAndShowsTheResult) {
    FillValid();
    Button()->click();
    ASSERT_TRUE(WaitEvents([&] { return !Indicator()->IsAnimating(); }));
    for (const char* name : {"CreateTokenShortNameEdit", "CreateTokenSymbolEdit",
                             "CreateTokenAmountEdit", "DecimalsEdit"}) {
        EXPECT_EQ(Edit(name)->text(), "") << name;
    }
    EXPECT_EQ(Memo()->toPlainText(), "");
    EXPECT_EQ(Status()->text(), "Token successfully created");
    EXPECT_FALSE(Status()->IsError());
    EXPECT_EQ(Status()->styleSheet(), "color: #ff2e9806");
    ASSERT_TRUE(WaitEvents([&] { return Status()->Opacity() == 1; }));
    EXPECT_EQ(Fee(), "Creation token fee: 0 QRV");
    EXPECT_FALSE(Button()->isEnabled());
    // The message goes after its time; the next valid input enables the button again.
    ASSERT_TRUE(WaitEvents([&] { return Faded(); }));
    FillValid();
    EXPECT_TRUE(Button()->isEnabled());
}

// Each Raise throws inside DoNewToken before a reply could be posted, so the indicator is already
// stopped when the click returns. An EValidError shows its own text and ETokenAlreadyExists has a
// fixed text. Any other exception shows "Unknown error" and logs its message.
TEST_F(CreateTokenPage, ARefusalBeforeSendingIsShownAndTheButtonComesBack) {
    struct TCase {
        std::function<void()> Raise;
        const char* Shown;
        const char* Logged;
    };
    const TCase cases[] = {
        {[] { throw EValidError("invalid token name"); }, "invalid token name", nullptr},
        {[] { throw EValidError("incorrect session key"); }, "incorrect session key", nullptr},
        {[] { throw ETokenAlreadyExists(); }, "Token already exists", nullptr},
        {[] { throw std::runtime_error("the core is stopping"); }, "Unknown error",
         "Unknown error during token creating with message: the core is stopping"},
    };
    for (const TCase& c : cases) {
        FillValid();
        Core->Raise = c.Raise;
        Button()->click();
        EXPECT_FALSE(Indicator()->IsAnimating()) << c.Shown;
        EXPECT_EQ(Status()->text(), c.Shown);
        EXPECT_TRUE(Status()->IsError());
        EXPECT_FALSE(Button()->isEnabled()) << "disabled while the message shows";
        if (c.Logged) {
            EXPECT_TRUE(HasLogLine(TcpLog(), TLogType::ERROR, c.Logged)) << c.Logged;
        }
        // Nothing was sent: once the message has gone, the button is back for the same input.
        ASSERT_TRUE(WaitEvents([&] { return Faded() && Button()->isEnabled(); })) << c.Shown;
        EXPECT_EQ(Edit("CreateTokenSymbolEdit")->text(), "MTN");
    }
}

// The fee's exception is caught by the page. It is shown as "Unknown error" and logged to the
// connections log with the handler's name, and the button stays disabled.
TEST_F(CreateTokenPage, AFailingFeeIsShownNotPassedOn) {
    Core->FeeRaises = true;
    FillValid();
    EXPECT_EQ(Status()->text(), "Unknown error");
    EXPECT_FALSE(Button()->isEnabled());
    EXPECT_TRUE(HasLogLine(ReadLogStream(LogDir.Path(), "connections"), TLogType::ERROR,
                           "Window error in CreateTokenEditChangeTracking: fee table missing"));
    // After the message the rule runs once more, fails again, and then stays quiet until the
    // next edit instead of showing the message over and over.
    const size_t asked = Core->FeeAsked.size();
    // Faded: the second message's fade-out has finished, where a third check would start.
    ASSERT_TRUE(WaitEvents([&] { return Core->FeeAsked.size() == asked + 1 && Faded(); }));
    // Exactly one more ask after the first message, and none after the second has faded.
    EXPECT_EQ(Core->FeeAsked.size(), asked + 1);
    EXPECT_TRUE(Faded());
    // With the fee working again, one edit runs the rule: 5000 % 1000 + 5 = 5.
    Core->FeeRaises = false;
    Edit("DecimalsEdit")->setText("5");
    EXPECT_TRUE(Button()->isEnabled());
    EXPECT_EQ(Fee(), "Creation token fee: 5 QRV");
}

// Both replies go to the held callback after the page is destroyed. DrainPosted runs whatever they
// posted, and the missing log line for code 777 shows that the error reply reached no handler.
TEST_F(CreateTokenPage, AResultAfterThePageIsGoneIsDropped) {
    Core->HoldReply = true;
    FillValid();
    Button()->click();
    ASSERT_TRUE(Core->Held);
    Page.reset();
    Core->Held("URKError * * 777");
    Core->Held("AddNewIcoToken * 0a0b 4");
    ASSERT_TRUE(DrainPosted());
    EXPECT_FALSE(
        HasLogLine(TcpLog(), TLogType::ERROR, "Unknown error during token creating with code 777"));
}

}  // namespace
