// The windows over a core double: the log-in button rule, the download reports (also those made
// before the window exists, from another thread, or after it is gone), failures of the log-in
// request and malformed replies, the private-key dialog, the shared icon handlers and the link
// opener.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringListModel>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <thread>

#include "App/App.Commands.h"
#include "App/App.Exceptions.h"
#include "App/App.WindowRequests.h"
#include "Crypto/Crypto.h"
#include "UI/Desktop.h"
#include "UI/Form.EnterKey.h"
#include "UI/Form.Main.h"
#include "UI/Form.Start.h"
#include "UI/OpenURL.h"
#include "UI/Styles.h"
#include "UITestSupport.h"
#include "support/LogLines.h"

namespace {

class WindowUnits : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        // The scale is a static setting of TStartForm, so it outlives each fixture; it is set to
        // 0.1 here and TearDown puts it back to 1, so tests outside this fixture run at the normal
        // scale.
        TStartForm::SetAnimationScale(0.1);
        Ui = std::make_shared<TUICore>();
        // The global UI shares ownership of the same TUICore as the member Ui, so code that
        // reaches the UI through the global works on this test's instance.
        UI = Ui;
        Core = std::make_shared<TWindowCore>();
        // The double takes the UI's own dispatcher, so work the core side posts and work the UI
        // side posts go through the same object.
        Core->Dispatcher = Ui->Dispatcher();
        AppCore = Core;
    }
    // TearDown closes the UI first, so work still queued is dropped instead of running against a
    // released core; the globals are released before the member, so Ui holds the last reference it
    // drops.
    void TearDown() override {
        Ui->Close();
        AppCore.reset();
        UI.reset();
        Ui.reset();
        TStartForm::SetAnimationScale(1);
    }
    // The bar is looked up by object name and may be absent, so a null is read as not shown;
    // isVisibleTo asks about visibility relative to the start window, so the answer holds even
    // when that window is never put on screen.
    bool BarShown() {
        auto* bar = Child<QProgressBar>(StartForm, "DownloadProgressBar");
        return bar && bar->isVisibleTo(StartForm);
    }
    // Reads a label of the current start window by its object name; it is used both for progress
    // text and for error texts.
    QString Text(const char* AName) { return Child<QLabel>(StartForm, AName)->text(); }
    // Fills the e-mail and password fields programmatically; the log-in button's state then
    // depends on these texts together with the download state, which the tests vary.
    void TypeLogin(const QString& AEmail, const QString& APassword) {
        Child<QLineEdit>(StartForm, "EmailEdit")->setText(AEmail);
        Child<QLineEdit>(StartForm, "PasswordEdit")->setText(APassword);
    }
    QPushButton* LogInButton() { return Child<QPushButton>(StartForm, "LogInButton"); }

    std::shared_ptr<TUICore> Ui;
    std::shared_ptr<TWindowCore> Core;
};

// IsLoginInputComplete is static and is checked here without any window. By the rows, a password
// must be present, and the address needs an at sign after its first character, a dot after that at
// sign and five characters in all: "a@.c" fails on length alone, and "a.b@cd" fails because its
// only dot is before the at sign.
TEST(LogInButtonRule, Table) {
    struct TCase {
        const char* Email;
        const char* Password;
        bool Enabled;
        const char* Why;
    };
    const TCase cases[] = {
        {"a@b.c", "p", true, "five characters, at sign second, a dot after it"},
        {"user@mail.example", "secret", true, "an ordinary address"},
        {"@ab.cd", "p", false, "the at sign first"},
        {"ab@cdef", "p", false, "no dot after the at sign"},
        {"a.b@cd", "p", false, "the last dot before the at sign"},
        {"a@.c", "p", false, "four characters only"},
        {"a@b.c", "", false, "no password"},
        {"abcdef", "p", false, "no at sign"},
        {"x.y@a.b", "p", true, "a dot before and after the at sign"},
    };
    // Each row's Why text is printed on failure, so a broken rule names itself.
    for (const TCase& c : cases) {
        EXPECT_EQ(TStartForm::IsLoginInputComplete(c.Email, c.Password), c.Enabled) << c.Why;
    }
}

TEST_F(WindowUnits, ReportsBeforeTheWindowAreAppliedWhenItIsCreated) {
    // The sync thread reports the total before the event loop has created the window.
    Core->Loaded = 3;
    // The join makes sure the report has been handed to the dispatcher before the queue is
    // drained.
    std::thread([this] { Ui->ShowTotalBlocksToDownload(10); }).join();
    // With no window yet, the total must be kept by the UI object and not passed to the core, so
    // the core double counts no loading-status calls.
    ASSERT_TRUE(DrainPosted());
    EXPECT_EQ(Core->LoadingStatusCalls.load(), 0);
    // Creating the window applies the kept total at once: with 3 loaded of 10, the bar shows "3 of
    // 10 blocks loaded".
    TStartForm* form = Ui->CreateStartForm();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(BarShown());
    EXPECT_EQ(Text("ProgressLabel"), "3 of 10 blocks loaded");
    EXPECT_FALSE(Core->LoadingDone.load());
    TypeLogin("a@b.c", "p");
    EXPECT_FALSE(LogInButton()->isEnabled()) << "log-in waits for the download";

    // Progress from another thread reaches the window through the event loop.
    Core->Loaded = 7;
    // ShowDownloadProgress carries no count; the window asks the core again, so setting Loaded to
    // 7 first is what makes the label read 7 of 10.
    std::thread([this] { Ui->ShowDownloadProgress(); }).join();
    ASSERT_TRUE(WaitEvents([&] { return Text("ProgressLabel") == "7 of 10 blocks loaded"; }));
    EXPECT_EQ(Child<QProgressBar>(form, "DownloadProgressBar")->value(), 7);
    EXPECT_FALSE(Core->LoadingDone.load());
    EXPECT_FALSE(LogInButton()->isEnabled());
    // Tab 1 of AuthTabControl is the sign-up page (the sign-up tests switch to index 1 to reach
    // NextButton); it stays closed for the whole download, as log-in does.
    EXPECT_FALSE(Child<QTabWidget>(form, "AuthTabControl")->isTabEnabled(1));

    Core->Loaded = 10;
    // Both reports come from one thread in this order, so the last progress (10 of 10) is drawn
    // before the end of the download is handled.
    std::thread([this] {
        Ui->ShowDownloadProgress();
        Ui->ShowDownloadingDone();
    }).join();
    ASSERT_TRUE(WaitEvents([&] { return Core->LoadingDone.load(); }));
    // Nothing is typed after the end is reported, so the button is enabled by the end report
    // together with the credentials typed earlier.
    EXPECT_TRUE(LogInButton()->isEnabled()) << "enabled without further typing";
    EXPECT_TRUE(Child<QTabWidget>(form, "AuthTabControl")->isTabEnabled(1));
    // WaitEvents keeps the event loop running until the condition holds, which lets the fade-out
    // animation finish and hide the bar.
    EXPECT_TRUE(WaitEvents([&] { return !BarShown(); })) << "the bar fades out and hides";
}

TEST_F(WindowUnits, LoadingIsNotDoneBeforeATotalIsKnown) {
    TStartForm* form = Ui->CreateStartForm();
    ASSERT_NE(form, nullptr);
    // A progress report without a total (or with a zero total while the download runs) does not
    // open the HTTP API.
    Ui->ShowDownloadProgress();
    ASSERT_TRUE(DrainPosted());
    EXPECT_FALSE(Core->LoadingDone.load());
    // A total of zero while the download is still running neither shows the bar nor sets the flag;
    // only the later end report does.
    Ui->ShowTotalBlocksToDownload(0);
    ASSERT_TRUE(DrainPosted());
    EXPECT_FALSE(BarShown()) << "a zero total never shows the bar";
    EXPECT_FALSE(Core->LoadingDone.load());
    Ui->ShowDownloadingDone();
    EXPECT_TRUE(WaitEvents([&] { return Core->LoadingDone.load(); }))
        << "an empty chain is loaded once the download ended";
}

// With 5 blocks loaded and a total of 5, the download counts as complete as soon as the total
// arrives, so the flag is set and the bar never appears.
TEST_F(WindowUnits, ATotalAlreadyReachedNeverShowsTheBar) {
    Core->Loaded = 5;
    Ui->CreateStartForm();
    Ui->ShowTotalBlocksToDownload(5);
    ASSERT_TRUE(WaitEvents([&] { return Core->LoadingDone.load(); }));
    EXPECT_FALSE(BarShown());
}

TEST_F(WindowUnits, ReportsAfterTheStartWindowIsGoneAreDroppedButTheEndStillOpensTheApi) {
    Ui->CreateStartForm();
    Ui->ShowTotalBlocksToDownload(10);
    // Exactly one loading-status call comes from the total reported while the start window exists;
    // the later reports must not add to it.
    ASSERT_TRUE(WaitEvents([&] { return Core->LoadingStatusCalls.load() == 1; }));
    Ui->ShowMainForm();
    ASSERT_TRUE(WaitEvents([] { return StartForm.isNull() && !MainForm.isNull(); }));
    // Every report here targets the start window, which is gone by now; they come from another
    // thread, as they would from the sync thread.
    std::thread([this] {
        Ui->ShowTotalBlocksToDownload(20);
        Ui->ShowDownloadProgress();
        TCSmartKey key{};
        Ui->NotifyNewToken(key);
        Ui->NotifyNewQRVBlocks(true);
    }).join();
    ASSERT_TRUE(DrainPosted());
    // The count is still 1, so the total of 20 sent after the hand-over never reached the core.
    EXPECT_EQ(Core->LoadingStatusCalls.load(), 1);
    EXPECT_FALSE(Core->LoadingDone.load());
    EXPECT_TRUE(StartForm.isNull());

    // The end of the download still sets the loading flag, which opens the HTTP API.
    std::thread([this] { Ui->ShowDownloadingDone(); }).join();
    EXPECT_TRUE(WaitEvents([&] { return Core->LoadingDone.load(); }));
    EXPECT_TRUE(StartForm.isNull()) << "no start window comes back";
}

// Each case gives Loaded at the start and a list of reports; after each report the test checks the
// button and the flag. In the second case, with 4 loaded and a total of 9, raising Loaded to 9
// sets the flag, but log-in stays closed until the end is reported. In the last case the download
// ends at 4 of 9, and a later total of 20 opens nothing again.
TEST_F(WindowUnits, LogInWaitsUntilTheDownloadIsOver) {
    // After each report: whether "Log In" is enabled (valid credentials typed) and whether the
    // core's loading flag, which opens the HTTP API, is set.
    struct TStep {
        // A null Report means the state is checked before anything is reported.
        std::function<void()> Report;
        bool LogIn;
        bool Api;
        const char* What;
    };
    struct TCase {
        int Loaded;
        std::vector<TStep> Steps;
    };
    const TCase cases[] = {
        {0,
         {{nullptr, false, false, "no total reported yet: the download has not begun"},
          {[&] { Ui->ShowTotalBlocksToDownload(0); }, false, false, "an empty chain, running"},
          {[&] { Ui->ShowDownloadingDone(); }, true, true, "the download ended"}}},
        {4,
         {{nullptr, false, false, "no total reported yet"},
          {[&] { Ui->ShowTotalBlocksToDownload(9); }, false, false, "blocks missing"},
          {[&] {
               Core->Loaded = 9;
               Ui->ShowDownloadProgress();
           },
           false, true, "the total is reached; the bar shows until the end is reported"},
          {[&] { Ui->ShowDownloadingDone(); }, true, true, "the download ended"}}},
        {5, {{[&] { Ui->ShowTotalBlocksToDownload(5); }, true, true, "a total reached at once"}}},
        {4,
         {{[&] { Ui->ShowTotalBlocksToDownload(9); }, false, false, "blocks missing"},
          {[&] { Ui->ShowDownloadingDone(); }, true, true, "ended short of a node's total"},
          {[&] { Ui->ShowTotalBlocksToDownload(20); }, true, true,
           "a node reached after the end reports a larger total: the download stays ended"},
          {[&] { Ui->ShowDownloadProgress(); }, true, true, "its blocks arrive as new blocks"}}},
    };
    for (const TCase& c : cases) {
        // A fresh UI object: it keeps what was reported so far.
        Ui->Close();
        Ui = std::make_shared<TUICore>();
        UI = Ui;
        Core->Loaded = c.Loaded;
        // The core double lives across cases, so its loading flag is cleared by hand.
        Core->LoadingDone = false;
        TStartForm* form = Ui->CreateStartForm();
        ASSERT_NE(form, nullptr);
        TypeLogin("user@mail.example", "secret");
        for (const TStep& step : c.Steps) {
            if (step.Report) step.Report();
            // Posted work runs in order: the marker runs after the report's reaction.
            bool drained = false;
            // The dispatcher runs posted work in order, so once this marker has run, every
            // reaction posted by the report before it has run too.
            Ui->Dispatcher()->Post([&] { drained = true; });
            ASSERT_TRUE(WaitEvents([&] { return drained; }));
            EXPECT_EQ(LogInButton()->isEnabled(), step.LogIn) << step.What;
            EXPECT_EQ(Core->LoadingDone.load(), step.Api) << step.What;
        }
        // The window is deleted so the next case's CreateStartForm starts without a start window.
        delete form;
    }
}

TEST_F(WindowUnits, WorkPostedAfterCloseIsDropped) {
    Ui->CreateStartForm();
    // The total is only queued here; Close is called before the loop can run it.
    Ui->ShowTotalBlocksToDownload(10);  // queued, not yet run
    Ui->Close();
    // This progress report is made after Close, so it is dropped as well: the core sees no
    // loading-status call and the label keeps its empty text.
    Ui->ShowDownloadProgress();
    ASSERT_TRUE(DrainPosted());
    EXPECT_EQ(Core->LoadingStatusCalls.load(), 0);
    EXPECT_EQ(Text("ProgressLabel"), "");
}

// AuthRaises makes the double's log-in call throw. An EValidError shows its own message, and any
// other exception shows a generic text. Return in the password field submits like the button. The
// checks follow keyClick directly, so the failure has already been drawn and the button re-enabled
// by the time the key press returns.
TEST_F(WindowUnits, AFailedLogInRequestStopsTheIndicatorAndReenablesTheButton) {
    struct TCase {
        std::function<void()> Raise;
        const char* Shown;
    };
    const TCase cases[] = {
        {[] { throw EValidError("Invalid login"); }, "Invalid login"},
        {[] { throw std::runtime_error("socket gone"); }, "Unknown error, try later"},
    };
    TStartForm* form = Ui->CreateStartForm();
    // A zero total followed by the end report is the quickest way to set the loading flag, which
    // the button needs before it can be enabled.
    Ui->ShowTotalBlocksToDownload(0);
    Ui->ShowDownloadingDone();
    ASSERT_TRUE(WaitEvents([&] { return Core->LoadingDone.load(); }));
    for (const TCase& c : cases) {
        Core->AuthRaises = c.Raise;
        TypeLogin("a@b.c", "p");
        ASSERT_TRUE(LogInButton()->isEnabled());
        QTest::keyClick(Child<QLineEdit>(form, "PasswordEdit"), Qt::Key_Return);
        EXPECT_EQ(Text("ErrorLoginLabel"), c.Shown);
        EXPECT_TRUE(Child<QLabel>(form, "ErrorLoginLabel")->isVisibleTo(form));
        EXPECT_FALSE(Child<TBusyIndicator>(form, "LogInIndicator")->IsAnimating());
        EXPECT_TRUE(LogInButton()->isEnabled());
    }
}

// Replies are split into words. For "URKError", the fourth word is a numeric code: 15 maps to "no
// response", 93 and 816 to a wrong login, and any other number, such as 777, to "Unknown error
// with code 777". A missing or non-numeric code, a "CheckPW" reply with too few words or a
// non-numeric last word, and an empty reply all show the generic text.
TEST_F(WindowUnits, RepliesAreReadDefensively) {
    struct TCase {
        const char* Reply;
        const char* Shown;
    };
    const TCase cases[] = {
        {"URKError * * 15", "Server did not respond, try later"},
        {"URKError * * 93", "Incorrect login or password"},
        {"URKError * * 816", "Incorrect login or password"},
        {"URKError * * 777", "Unknown error with code 777"},
        {"URKError", "Unknown error, try later"},
        {"URKError * * abc", "Unknown error, try later"},
        {"CheckPW * ipakey", "Unknown error, try later"},
        {"CheckPW * ipakey 0xabc notanumber", "Unknown error, try later"},
        {"", "Unknown error, try later"},
    };
    TStartForm* form = Ui->CreateStartForm();
    Ui->ShowTotalBlocksToDownload(0);
    Ui->ShowDownloadingDone();
    ASSERT_TRUE(WaitEvents([&] { return Core->LoadingDone.load(); }));
    for (const TCase& c : cases) {
        Core->AuthReply = c.Reply;
        TypeLogin("a@b.c", "p");
        LogInButton()->click();
        // The request runs after the click returns, so the button is disabled until WaitEvents
        // sees it enabled again.
        EXPECT_FALSE(LogInButton()->isEnabled()) << "disabled while the request runs";
        ASSERT_TRUE(WaitEvents([&] { return LogInButton()->isEnabled(); })) << c.Reply;
        EXPECT_EQ(Text("ErrorLoginLabel"), c.Shown) << c.Reply;
        EXPECT_FALSE(Child<TBusyIndicator>(form, "LogInIndicator")->IsAnimating());
    }
    // After every failed reply the start window is still open.
    EXPECT_FALSE(StartForm.isNull());
    // A good reply sets the session and hands over to the main window.
    Core->AuthReply = "CheckPW * ipasession 0xabc 42";
    LogInButton()->click();
    ASSERT_TRUE(WaitEvents([] { return StartForm.isNull() && !MainForm.isNull(); }));
    EXPECT_EQ(Core->SessionKey, "ipasession");
    EXPECT_EQ(Core->UserID, 42);
}

// Codes the sign-up page knows (15, 829, 41504) are shown and not logged as unknown. Unknown
// codes, including 93, which only log-in knows, are shown with their code and logged as errors. A
// non-numeric code logs the whole reply. An EValidError or an EKeyFolderError shows its message
// and is not logged, an EUnknownError logs its code, and any other exception logs its message.
TEST_F(WindowUnits, SignUpFailuresShowOnTheSignUpPageAndUnknownOnesAreLogged) {
    struct TCase {
        const char* Reply;
        std::function<void()> Raise;
        const char* Shown;
        const char* Logged;     // nullptr: not logged
        const char* NotLogged;  // the line a known failure must not leave
    };
    // Each use captures a copy of the exception object, and the returned thrower throws that copy
    // with its own type, so handlers that catch by type see the right class.
    auto raise = [](auto AError) { return [AError] { throw AError; }; };
    const TCase cases[] = {
        {"URKError * * 15", nullptr, "Server did not respond, try later", nullptr,
         "Unknown error during reg with code 15"},
        {"URKError * * 829", nullptr, "Account already exists, try again", nullptr,
         "Unknown error during reg with code 829"},
        {"URKError * * 41504", nullptr, kOutcomeUnknownText, nullptr,
         "Unknown error during reg with code 41504"},
        {"URKError * * 777", nullptr, "Unknown error eith code 777",
         "Unknown error during reg with code 777", nullptr},
        {"URKError * * 93", nullptr, "Unknown error eith code 93",
         "Unknown error during reg with code 93", nullptr},  // a log-in code, unknown here
        {"URKError * * 9x", nullptr, "Unknown error, try later",
         "Unknown error during reg with message: URKError * * 9x", nullptr},
        {"", raise(EValidError("invalid seed phrase")), "invalid seed phrase", nullptr,
         "Unknown error during reg with message: invalid seed phrase"},
        {"", raise(EUnknownError("4711")), "Unknown error, try later",
         "Unknown error during reg with code 4711", nullptr},
        {"", raise(std::runtime_error("socket gone")), "Unknown error, try later",
         "Unknown error during reg with message: socket gone", nullptr},
        // Nothing was sent: the user is told which folder to put right.
        {"",
         raise(EKeyFolderError("The registration was not sent, as its keys could not be written "
                               "ahead: Cannot write in the key folder \"/x/keys\". It is not a "
                               "folder")),
         "The registration was not sent, as its keys could not be written ahead: Cannot write in "
         "the key folder \"/x/keys\". It is not a folder",
         nullptr, "Unknown error during reg with message"},
    };
    // The capture is read after every case. The last case forbids a prefix that earlier cases do
    // log, so these checks depend on each Read returning only the lines logged since the one
    // before.
    TLogCapture logs;
    TStartForm* form = Ui->CreateStartForm();
    Ui->ShowTotalBlocksToDownload(0);
    Ui->ShowDownloadingDone();
    ASSERT_TRUE(WaitEvents([&] { return Core->LoadingDone.load(); }));
    // Index 1 is the sign-up page, where NextButton sends the registration.
    Child<QTabWidget>(form, "AuthTabControl")->setCurrentIndex(1);
    auto* next = Child<QPushButton>(form, "NextButton");
    auto* error = Child<QLabel>(form, "ErrorSignUpLabel");
    EXPECT_FALSE(error->isVisibleTo(form));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Shown);
        Core->RegReply = c.Reply;
        Core->RegRaises = c.Raise;
        ASSERT_TRUE(next->isEnabled());
        next->click();
        // The request's end shows as NextButton becoming enabled again and going back to the text
        // "Next".
        ASSERT_TRUE(WaitEvents([&] { return next->isEnabled(); }));
        EXPECT_EQ(next->text(), "Next");
        EXPECT_FALSE(Child<TBusyIndicator>(form, "RegIndicator")->IsAnimating());
        EXPECT_EQ(Text("ErrorSignUpLabel").toStdString(), c.Shown);
        EXPECT_TRUE(error->isVisibleTo(form));
        // The Tabs stack stays on page 0, so a failure never moves on to a result page.
        EXPECT_EQ(Child<QStackedWidget>(form, "Tabs")->currentIndex(), 0) << "no result page";
        const std::string log = logs.Read("tcp");
        if (c.Logged) {
            EXPECT_TRUE(HasLogLine(log, TLogType::ERROR, c.Logged)) << log;
        }
        if (c.NotLogged) {
            EXPECT_FALSE(HasLogLine(log, TLogType::ERROR, c.NotLogged)) << log;
        }
    }
    EXPECT_TRUE(Text("ErrorLoginLabel").isEmpty()) << "the log-in page shows none of them";
}

// Splitting is on spaces, but a quoted part stays one word and keeps its quotes; a reply with no
// space gives a single word.
TEST(ReplySplit, AQuotedPartIsOneWord) {
    EXPECT_EQ(TStartForm::SplitReply("a b \"c d\" e"),
              (std::vector<std::string>{"a", "b", "\"c d\"", "e"}));
    EXPECT_EQ(TStartForm::SplitReply("x"), (std::vector<std::string>{"x"}));
}

// ---- the private-key dialog ----------------------------------------------------------------

class KeyDialog : public WindowUnits {
protected:
    // The core double's address is derived from OwnKey's public key, so the dialog can tell this
    // account's key apart from another account's key.
    void SetUp() override {
        WindowUnits::SetUp();
        // A key of the account and one of another account: any scalar below the group order.
        OwnKey = "4b7c0d2e9f1a3b5c6d7e8f9011223344556677889900aabbccddeeff01234567";
        OtherKey = "1c2d3e4f5a6b7c8d9e0f112233445566778899aabbccddeeff00112233445566";
        std::string pub;
        // If the key gave no public key, nothing in these tests would mean anything, so the setup
        // stops here.
        ASSERT_TRUE(TryGetPublicKey(OwnKey, pub));
        Core->Address = AddressOfPublicKey(pub);
    }
    std::string OwnKey, OtherKey;
};

// Save is enabled by length alone: 64 or 62 characters enable it whatever they contain, and 63 do
// not. A key is accepted only when it derives this account's address in lower-case hex; any other
// key leaves the dialog open with the error shown.
TEST_F(KeyDialog, ChecksOfTheTypedKey) {
    struct TCase {
        std::string Key;
        bool SaveEnabled;
        bool Accepted;
        const char* Why;
    };
    std::string upper = OwnKey;
    // The cast to unsigned char keeps toupper defined for every char value.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::vector<TCase> cases = {
        {OwnKey, true, true, "the account's own key"},
        {upper, true, false, "upper-case hex"},
        {std::string(64, '0'), true, false, "all zeros: the trial signature fails"},
        {OtherKey, true, false, "a valid key of another account"},
        {OwnKey.substr(0, 63), false, false, "63 digits"},
        {std::string(62, 'g'), true, false, "62 characters that are not hex"},
    };
    for (const TCase& c : cases) {
        TEnterPrivateKeyForm dialog;
        dialog.show();
        auto* memo = Child<QLineEdit>(&dialog, "PrKeyMemo");
        auto* save = Child<QPushButton>(&dialog, "SaveKeyButton");
        auto* error = Child<QLabel>(&dialog, "ErrorLabel");
        EXPECT_FALSE(save->isEnabled());
        memo->setText(QString::fromStdString(c.Key));
        EXPECT_EQ(save->isEnabled(), c.SaveEnabled) << c.Why;
        // A disabled Save button cannot be clicked, so there is nothing more to check for that
        // row.
        if (!c.SaveEnabled) continue;
        save->click();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.Accepted) << c.Why;
        EXPECT_EQ(error->isVisibleTo(&dialog), !c.Accepted) << c.Why;
        if (!c.Accepted) {
            EXPECT_EQ(error->text(), "The private key entered is invalid. Please try again.");
        }
    }
    EXPECT_TRUE(TEnterPrivateKeyForm::IsKeyLength(62)) << "one account in 256 has a 62-digit key";
}

TEST_F(KeyDialog, AWholeKeyShowsAtOnceInAMonospaceFontAndAClickSelectsIt) {
    TEnterPrivateKeyForm dialog;
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    auto* memo = Child<QLineEdit>(&dialog, "PrKeyMemo");
    // QFontInfo reports the font actually resolved for the field, not only the one requested.
    EXPECT_TRUE(QFontInfo(memo->font()).fixedPitch()) << memo->font().family().toStdString();
    memo->setText(QString::fromStdString(OwnKey));
    // A field too narrow for the key scrolls it while the cursor is after the last digit: the
    // cursor then stands less than the key's width right of where it stands before the first.
    // (The field scrolls when it paints.)
    memo->end(false);
    // The field moves its scroll offset while it paints, so it is repainted before the cursor
    // rectangle is read. If the whole key shows, moving the cursor from the first digit to after
    // the last one moves it by at least the text's width; one pixel is allowed for rounding.
    memo->repaint();
    const int atEnd = memo->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
    memo->home(false);
    memo->repaint();
    const int atStart = memo->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
    EXPECT_GE(atEnd - atStart, memo->fontMetrics().horizontalAdvance(memo->text()) - 1)
        << "the key fits at once";

    // The focus is moved elsewhere first, so the next click is the one that enters the field.
    Child<QPushButton>(&dialog, "CancelButton")->setFocus();
    ASSERT_FALSE(memo->hasFocus());
    QTest::mouseClick(memo, Qt::LeftButton, {}, QPoint(memo->width() / 2, memo->height() / 2));
    EXPECT_TRUE(memo->hasFocus());
    EXPECT_EQ(memo->selectedText().toStdString(), OwnKey) << "entered by a click: all selected";
    // Inside the field, a click places the cursor as usual.
    QTest::mouseClick(memo, Qt::LeftButton, {}, QPoint(memo->width() / 2, memo->height() / 2));
    // The second click lands while the field already has focus, so the select-all is not repeated
    // and the selection is cleared.
    EXPECT_FALSE(memo->hasSelectedText());
}

// ShowEnterPrivateKeyForm returns only after the dialog closes, so each singleShot(0) is set up
// beforehand and fires inside the dialog's own loop to drive it.
TEST_F(KeyDialog, SavedOnlyWhenAcceptedAndTheMainWindowHearsOfIt) {
    Ui->CreateStartForm();
    Ui->ShowMainForm();
    ASSERT_TRUE(WaitEvents([] { return !MainForm.isNull(); }));
    // Cancel first, then the account's key after a wrong one.
    QTimer::singleShot(0, [] { Child<QPushButton>(EnterPrivateKeyForm, "CancelButton")->click(); });
    Ui->ShowEnterPrivateKeyForm();
    EXPECT_TRUE(Core->SavedKeys.empty());
    EXPECT_TRUE(EnterPrivateKeyForm.isNull()) << "the next call makes a fresh dialog";

    const std::string own = OwnKey, other = OtherKey;
    // The wrong key shows the error and leaves the dialog open; the account's key then closes it.
    // The checks after the call show that only that key was saved and that the main window's
    // status label was updated.
    QTimer::singleShot(0, [own, other] {
        auto* memo = Child<QLineEdit>(EnterPrivateKeyForm, "PrKeyMemo");
        EXPECT_TRUE(memo->text().isEmpty());
        memo->setText(QString::fromStdString(other));
        Child<QPushButton>(EnterPrivateKeyForm, "SaveKeyButton")->click();
        EXPECT_TRUE(
            Child<QLabel>(EnterPrivateKeyForm, "ErrorLabel")->isVisibleTo(EnterPrivateKeyForm));
        memo->setText(QString::fromStdString(own));
        Child<QPushButton>(EnterPrivateKeyForm, "SaveKeyButton")->click();
    });
    Ui->ShowEnterPrivateKeyForm();
    ASSERT_EQ(Core->SavedKeys.size(), 1u);
    EXPECT_EQ(Core->SavedKeys[0], OwnKey);
    EXPECT_EQ(Child<QLabel>(MainForm, "TransferTokenStatusLabel")->text(),
              "Keys saved successfully");
    // The dialog is deleted after each use, so its guarded pointer is empty again.
    EXPECT_TRUE(EnterPrivateKeyForm.isNull());
}

// How AWidget shows in AWindow drawn as it is: whether some pixel has AColour (the text at full
// strength), and whether some pixel is tinted towards it at all.
struct TDrawnText {
    bool Full = false;
    bool Tinted = false;
};
// Grabs the whole window and scans only the widget's rectangle, mapped into window coordinates.
// Full needs all three channels within 6 of the colour. Tinted needs green below 235 and red more
// than 20 above green: a pixel (250, 200, 200) counts, while (240, 240, 240) does not.
TDrawnText Drawn(QWidget* AWindow, QWidget* AWidget, const QColor& AColour) {
    const QImage image = AWindow->grab().toImage();
    const QRect rect(AWidget->mapTo(AWindow, QPoint()), AWidget->size());
    TDrawnText drawn;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            drawn.Full |= std::abs(c.red() - AColour.red()) <= 6 &&
                          std::abs(c.green() - AColour.green()) <= 6 &&
                          std::abs(c.blue() - AColour.blue()) <= 6;
            drawn.Tinted |= c.green() < 235 && c.red() > c.green() + 20;
        }
    }
    return drawn;
}

// Each error label fades in through a QPropertyAnimation child. The test freezes that fade halfway
// to see a partly drawn error, then lets it finish and checks the error is still fully drawn after
// resizing to the minimum size and back.
TEST_F(WindowUnits, ErrorsStayDrawnWhenTheWindowIsResizedAfterTheirFade) {
    struct TCase {
        int Page;  // of AuthTabControl
        const char* Label;
        const char* Button;
    };
    const TCase cases[] = {{0, "ErrorLoginLabel", "LogInButton"},
                           {1, "ErrorSignUpLabel", "NextButton"}};
    TStartForm* form = Ui->CreateStartForm();
    form->show();
    Ui->ShowTotalBlocksToDownload(0);
    Ui->ShowDownloadingDone();
    ASSERT_TRUE(WaitEvents([&] { return Core->LoadingDone.load(); }));
    Core->AuthRaises = [] { throw EValidError("Invalid login"); };
    Core->RegRaises = [] { throw EValidError("invalid seed phrase"); };
    TypeLogin("a@b.c", "p");
    const QSize normal = form->size();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        Child<QTabWidget>(form, "AuthTabControl")->setCurrentIndex(c.Page);
        auto* button = Child<QPushButton>(form, c.Button);
        ASSERT_TRUE(button->isEnabled());
        button->click();
        auto* error = Child<QLabel>(form, c.Label);
        auto drawn = [&] { return Drawn(form, error, ShownColour::StatusError); };
        // The screen draws the error halfway through its fade.
        auto* fade = error->findChild<QPropertyAnimation*>();
        ASSERT_NE(fade, nullptr);
        fade->pause();
        // While paused, the animation is set to half its duration and the window is repainted, so
        // the grab shows that frame.
        fade->setCurrentTime(fade->duration() / 2);
        form->repaint();
        const TDrawnText half = drawn();
        EXPECT_TRUE(half.Tinted && !half.Full) << "drawn half faded in";
        fade->resume();
        ASSERT_TRUE(WaitEvents([&] { return drawn().Full; })) << "drawn once it has faded in";
        // The page moves with the window's centre.
        for (const QSize& size : {form->minimumSize(), normal}) {
            form->resize(size);
            ASSERT_TRUE(WaitEvents([&] { return form->size() == size; }));
            // Resizing also relays out the page, so the wait for a full redraw is given a longer
            // limit of 2000.
            EXPECT_TRUE(WaitEvents([&] { return drawn().Full; }, 2000))
                << "at " << size.width() << " x " << size.height();
        }
    }
}

// ---- shared handlers and the link opener ------------------------------------------------------

TEST_F(WindowUnits, CopyIconsDarkenOnHoverTurnBlueOnPressAndGreyOnLeave) {
    // Events go to the layout widget that holds each icon, not to the icon, so the colour handlers
    // work on the container: Enter darkens the icon, a press turns it blue, a release returns it
    // to the hover colour and Leave turns it grey.
    TStartForm* form = Ui->CreateStartForm();
    for (const char* name : {"CopyLoginLayout", "CopyPassLayout", "EyeLayout"}) {
        QWidget* layout = Child(form, name);
        auto* icon = layout->findChild<TPathIcon*>();
        ASSERT_NE(icon, nullptr) << name;
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(layout, &enter);
        EXPECT_EQ(icon->Color(), QColor(0x32, 0x32, 0x32)) << name;
        QTest::mousePress(layout, Qt::LeftButton);
        EXPECT_EQ(icon->Color(), QColor(0x42, 0x85, 0xF4)) << name;
        QTest::mouseRelease(layout, Qt::LeftButton);
        EXPECT_EQ(icon->Color(), QColor(0x32, 0x32, 0x32)) << name;
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(layout, &leave);
        EXPECT_EQ(icon->Color(), QColor(0x5A, 0x67, 0x73)) << name;
    }
    // The eye shows the password only while it is held down.
    auto* password = Child<QLineEdit>(form, "PasswordEdit");
    // The password is shown in plain text only between press and release.
    QTest::mousePress(Child(form, "EyeLayout"), Qt::LeftButton);
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    QTest::mouseRelease(Child(form, "EyeLayout"), Qt::LeftButton);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
}

// The handlers keep a colour per row of the list; hover and press colours are semi-transparent
// (alpha 0x99) and idle is opaque white. They are driven first by calling the handlers directly,
// then with real mouse events on the view.
TEST(TokenItemHandlers, TheItemsColourFollowsTheMouse) {
    TestApp();
    TStylesForm styles;
    QStringListModel model({"ABC", "DEF"});
    QListView list;
    list.setModel(&model);
    list.resize(200, 120);
    styles.TokenItemHandlers()->Attach(&list);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    using H = TTokenItemHandlers;
    const QColor hover(0xE0, 0xE0, 0xE0, 0x99), pressed(0x42, 0x85, 0xF4, 0x99),
        idle(0xFF, 0xFF, 0xFF, 0xFF);
    // The list may appear under the pointer; the pointer leaves it first.
    QEvent gone(QEvent::Leave);
    // Otherwise a pointer that happened to rest over the new list could leave row 0 in its hover
    // colour.
    QApplication::sendEvent(list.viewport(), &gone);
    EXPECT_EQ(H::ItemColour(&list, 0), idle);
    H::OnTokenItemMouseEnter(&list, 0);
    EXPECT_EQ(H::ItemColour(&list, 0), hover);
    EXPECT_EQ(H::ItemColour(&list, 1), idle);
    H::OnTokenItemMouseDown(&list, 0);
    EXPECT_EQ(H::ItemColour(&list, 0), pressed);
    H::OnTokenItemMouseUp(&list, 0);
    EXPECT_EQ(H::ItemColour(&list, 0), hover);
    H::OnTokenItemMouseLeave(&list, 0);
    EXPECT_EQ(H::ItemColour(&list, 0), idle);

    // The mouse itself: over an item, to the next, pressed there, released, gone.
    const QPoint first = list.visualRect(model.index(0)).center();
    const QPoint second = list.visualRect(model.index(1)).center();
    // A list view receives mouse events on its viewport, so moves and clicks are sent there at the
    // rows' centres.
    QTest::mouseMove(list.viewport(), first);
    EXPECT_TRUE(WaitEvents([&] { return H::ItemColour(&list, 0) == hover; }, 2000));
    QTest::mouseMove(list.viewport(), second);
    EXPECT_TRUE(WaitEvents([&] { return H::ItemColour(&list, 1) == hover; }, 2000));
    // Moving to the second row must take the hover colour off the first.
    EXPECT_EQ(H::ItemColour(&list, 0), idle) << "left for the next item";
    QTest::mousePress(list.viewport(), Qt::LeftButton, {}, second);
    EXPECT_EQ(H::ItemColour(&list, 1), pressed);
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, second);
    EXPECT_EQ(H::ItemColour(&list, 1), hover);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(list.viewport(), &leave);
    EXPECT_EQ(H::ItemColour(&list, 1), idle);
}

// The first posted reaction throws; the second still running proves the dispatcher keeps going
// after a reaction fails.
TEST_F(WindowUnits, AFailingPostedReactionIsLoggedAndTheLoopGoesOn) {
    bool ranAfter = false;
    Ui->Dispatcher()->Post([] { throw std::runtime_error("window reaction failed"); });
    Ui->Dispatcher()->Post([&] { ranAfter = true; });
    EXPECT_TRUE(WaitEvents([&] { return ranAfter; }));
}

// Records the URLs QDesktopServices hands to it instead of opening them. The handler is registered
// by slot name, so Open must be a slot, which is why the class has Q_OBJECT and the moc output is
// included at the end of the file.
class TUrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> Opened;
public slots:
    void Open(const QUrl& AUrl) { Opened.push_back(AUrl); }
};

// Handlers for file and ftp are installed too, so a non-web address that got through would be
// recorded and break the count of two.
TEST(OpenURL, OnlyWebAddressesAreOpened) {
    TestApp();
    TUrlCatcher catcher;
    for (const char* scheme : {"http", "https", "file", "ftp"}) {
        QDesktopServices::setUrlHandler(scheme, &catcher, "Open");
    }
    EXPECT_TRUE(TOpenURL::Open("https://wallet.example.com/login"));
    EXPECT_TRUE(TOpenURL::Open("http://example.com"));
    // Rejected: non-web schemes, a script scheme, text with no scheme, an address without one, and
    // https with no host.
    for (const char* bad : {"file:///etc/passwd", "ftp://example.com/x", "javascript:alert(1)",
                            "; rm -rf ~", "example.com", "https://"}) {
        EXPECT_FALSE(TOpenURL::Open(bad)) << bad;
    }
    // The handlers are removed before the assertions, so a failing ASSERT cannot leave them
    // registered for later tests.
    for (const char* scheme : {"http", "https", "file", "ftp"}) {
        QDesktopServices::unsetUrlHandler(scheme);
    }
    ASSERT_EQ(catcher.Opened.size(), 2);
    EXPECT_EQ(catcher.Opened[0], QUrl("https://wallet.example.com/login"));
    // The address the private-key dialog links to must pass the same web-address check.
    EXPECT_TRUE(TOpenURL::IsWebAddress(TEnterPrivateKeyForm::LinkAddress()));
}

}  // namespace

#include "StartFormUnits_test.moc"
