// The start window over the real core and the local stand-in network (the stand-in node serving a
// generated chain, zorvik-central as central node and validator): the download bar from the
// first report to its fade-out, log-in with good and bad credentials and with the central node
// down, sign-up to the result page and its key file, and closing the window while a download or
// a log-in is under way.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>

#include <chrono>
#include <filesystem>

#include "App/App.Commands.h"
#include "App/App.Strings.h"
#include "ProgramOverStandins.h"
#include "UI/Form.Main.h"
#include "UI/Form.Start.h"
#include "UI/Styles.h"
#include "support/RegistrationKeys.h"

namespace {

class StartWindow : public TProgramOverStandins {
protected:
    // AStandinArgs slow the stand-in node down; ACentralArgs give the central node faults.
    void Start(std::vector<std::string> AStandinArgs = {},
               std::vector<std::string> ACentralArgs = {},
               synctest::TChainSpec ASpec = synctest::TChainSpec{10, 20, {}, 7}) {
        TStartForm::SetAnimationScale(0.1);
        ASSERT_NO_FATAL_FAILURE(LaunchProgram(ASpec, AStandinArgs, ACentralArgs, [](TAppCore& A) {
            A.NodeClient().SetCentralNodeTimings(TestCentralTimings());
        }));
        Form = Ui->CreateStartForm();
        ASSERT_NE(Form.data(), nullptr);
        Form->show();
    }
    void TearDown() override {
        StopProgram();
        FreeProgram();
        TStartForm::SetAnimationScale(1);
    }
    // Stops the way the entry does after the window closed; answers how long the stop took.
    std::chrono::milliseconds CloseAndStop() {
        if (Form) Form->close();
        return StopProgram();
    }
    bool BarShown() {
        auto* bar = Child<QProgressBar>(Form, "DownloadProgressBar");
        return bar && bar->isVisibleTo(Form);
    }
    bool WaitLoaded() {
        return WaitEvents(
            [&] { return Core->GetLoadingStatus() && !BarShown() && AuthTabs()->isTabEnabled(1); });
    }
    QString Text(const char* AName) { return Child<QLabel>(Form, AName)->text(); }
    QLineEdit* Edit(const char* AName) { return Child<QLineEdit>(Form, AName); }
    QPushButton* Button(const char* AName) { return Child<QPushButton>(Form, AName); }
    QTabWidget* AuthTabs() { return Child<QTabWidget>(Form, "AuthTabControl"); }
    void LogIn(const std::string& ALogin, const std::string& APassword) {
        Edit("EmailEdit")->setText(QString::fromStdString(ALogin));
        Edit("PasswordEdit")->setText(QString::fromStdString(APassword));
        ASSERT_TRUE(Button("LogInButton")->isEnabled());
        QTest::keyClick(Edit("PasswordEdit"), Qt::Key_Return);
        EXPECT_FALSE(Button("LogInButton")->isEnabled());
        EXPECT_TRUE(Child<TBusyIndicator>(Form, "LogInIndicator")->IsAnimating());
    }
    // The error shown after a log-in that fails.
    QString LogInError(const std::string& ALogin, const std::string& APassword) {
        LogIn(ALogin, APassword);
        EXPECT_TRUE(WaitEvents([&] { return Button("LogInButton")->isEnabled(); }));
        EXPECT_FALSE(Child<TBusyIndicator>(Form, "LogInIndicator")->IsAnimating());
        EXPECT_TRUE(Child<QLabel>(Form, "ErrorLoginLabel")->isVisibleTo(Form));
        return Text("ErrorLoginLabel");
    }

    QPointer<TStartForm> Form;
};

TEST_F(StartWindow, DownloadBarFromTheFirstReportToTheFadeOut) {
    // A slow node: the download lasts long enough to be watched.
    Start({"--trickle-ms", "5", "--trickle-bytes", "256"}, {},
          synctest::TChainSpec{10, 600, {}, 7});
    Edit("EmailEdit")->setText("someone@mail.example");
    Edit("PasswordEdit")->setText("secret");
    EXPECT_FALSE(Button("LogInButton")->isEnabled());
    EXPECT_FALSE(AuthTabs()->isTabEnabled(1));

    const QRegularExpression format("^(\\d+) of (\\d+) blocks loaded$");
    ASSERT_TRUE(
        WaitEvents([&] { return BarShown() && format.match(Text("ProgressLabel")).hasMatch(); }));
    const qint64 total = 600 + 10;  // the generated chain's blocks and its accounts' records
    EXPECT_EQ(format.match(Text("ProgressLabel")).captured(2).toLongLong(), total);
    // While the bar shows, each report moves it and log-in stays impossible.
    int reportsSeen = 0;
    qint64 last = -1;
    while (BarShown() && !Core->GetLoadingStatus()) {
        const auto m = format.match(Text("ProgressLabel"));
        ASSERT_TRUE(m.hasMatch());
        const qint64 loaded = m.captured(1).toLongLong();
        EXPECT_EQ(m.captured(2).toLongLong(), total);
        EXPECT_GE(loaded, last);
        if (loaded != last && loaded < total) ++reportsSeen;
        last = loaded;
        EXPECT_EQ(Child<QProgressBar>(Form, "DownloadProgressBar")->value(), loaded);
        EXPECT_FALSE(Button("LogInButton")->isEnabled());
        EXPECT_FALSE(AuthTabs()->isTabEnabled(1));
        WaitEvents([] { return false; }, 20);
    }
    EXPECT_GE(reportsSeen, 1);
    ASSERT_TRUE(WaitLoaded());
    EXPECT_EQ(Text("ProgressLabel"), QString("%1 of %1 blocks loaded").arg(total));
    EXPECT_TRUE(Button("LogInButton")->isEnabled()) << "enabled without further typing";
    EXPECT_TRUE(AuthTabs()->isTabEnabled(1));
}

TEST_F(StartWindow, LogInWithGoodAndBadCredentials) {
    Start();
    ASSERT_TRUE(WaitLoaded());
    std::string pub, pr, login, password, address, path;
    const std::string reply = Core->DoReg(
        "*", "zoo abandon ability able about above absent absorb abstract absurd abuse access", pub,
        pr, login, password, address, path);
    EXPECT_EQ(LogInError(login, password + "1").toStdString(), "Incorrect login or password");
    EXPECT_EQ(LogInError("nobody@mail.example", "secret").toStdString(),
              "Incorrect login or password");
    ASSERT_NO_FATAL_FAILURE(LogIn(login, password));
    ASSERT_TRUE(WaitEvents([] { return !MainForm.isNull() && StartForm.isNull(); }));
    EXPECT_EQ(std::to_string(Core->GetUserID()), SplitString(reply, ' ')[2]);
    EXPECT_FALSE(Core->GetSessionKey().empty());
    EXPECT_TRUE(MainForm->isVisibleTo(nullptr) || MainForm->isVisible());
}

TEST_F(StartWindow, LogInWithTheCentralNodeDown) {
    Start();
    ASSERT_TRUE(WaitLoaded());
    Central.reset();
    EXPECT_EQ(LogInError("someone@mail.example", "secret").toStdString(),
              "Server did not respond, try later");
    EXPECT_FALSE(StartForm.isNull());
}

TEST_F(StartWindow, SignUpShowsTwelveWordsThenTheCredentialsAndTheirKeyFile) {
    Start();
    ASSERT_TRUE(WaitLoaded());
    auto words = [&] {
        std::string phrase;
        for (int i = 1; i <= 12; ++i) {
            QLineEdit* edit = Edit(QString("Word%1Edit").arg(i).toUtf8().constData());
            EXPECT_TRUE(edit->isReadOnly());
            EXPECT_FALSE(edit->text().isEmpty());
            phrase += (i > 1 ? " " : "") + edit->text().toStdString();
        }
        return phrase;
    };
    AuthTabs()->setCurrentIndex(1);
    const std::string first = words();
    EXPECT_EQ(first, Form->SeedPhrase());
    EXPECT_EQ(SplitString(first, ' ').size(), 12u);
    AuthTabs()->setCurrentIndex(0);
    AuthTabs()->setCurrentIndex(1);
    const std::string phrase = words();
    EXPECT_NE(phrase, first) << "each visit draws a new phrase";

    Button("NextButton")->click();
    EXPECT_FALSE(Button("NextButton")->isEnabled());
    EXPECT_EQ(Button("NextButton")->text(), "");
    EXPECT_TRUE(Child<TBusyIndicator>(Form, "RegIndicator")->IsAnimating());
    // While the registration runs, the phrase it was sent with stays.
    AuthTabs()->setCurrentIndex(0);
    AuthTabs()->setCurrentIndex(1);
    EXPECT_EQ(words(), phrase);

    auto* tabs = Child<QStackedWidget>(Form, "Tabs");
    ASSERT_TRUE(WaitEvents([&] { return tabs->currentWidget()->objectName() == "SuccessRegTab"; }));
    EXPECT_TRUE(Button("NextButton")->isEnabled());
    EXPECT_EQ(Button("NextButton")->text(), "Next");
    EXPECT_FALSE(Child<TBusyIndicator>(Form, "RegIndicator")->IsAnimating());
    const QString loginText = Text("NewLogInLabel"), passText = Text("NewPassLabel");
    ASSERT_TRUE(loginText.startsWith("Your Log In: "));
    ASSERT_TRUE(passText.startsWith("Password: "));
    const std::string login = loginText.mid(13).toStdString();
    const std::string password = passText.mid(10).toStdString();
    EXPECT_NE(login.find(kLoginDomain), std::string::npos);
    const std::string keyFile =
        Child<QPlainTextEdit>(Form, "PathMemo")->toPlainText().toStdString();
    ASSERT_TRUE(std::filesystem::exists(keyFile)) << keyFile;
    const std::string keys = ReadFileText(keyFile);
    EXPECT_NE(keys.find("seed phrase:\"" + phrase + "\""), std::string::npos);
    EXPECT_NE(keys.find("login:" + login), std::string::npos);
    EXPECT_NE(keys.find("password:" + password), std::string::npos);

    QTest::mouseClick(Child(Form, "CopyLoginLayout"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), login);
    QTest::mouseClick(Child(Form, "CopyPassLayout"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), password);

    Button("LogInAfterRegButton")->click();
    EXPECT_EQ(tabs->currentWidget()->objectName(), "AuthTab");
    EXPECT_EQ(AuthTabs()->currentIndex(), 0);
    EXPECT_EQ(Edit("EmailEdit")->text().toStdString(), login);
    EXPECT_TRUE(Edit("PasswordEdit")->text().isEmpty());
    ASSERT_NO_FATAL_FAILURE(LogIn(login, password));
    ASSERT_TRUE(WaitEvents([] { return !MainForm.isNull(); }));
}

TEST_F(StartWindow, AnAccountThatExistsIsRefusedOnTheSignUpPage) {
    Start({}, {});
    ASSERT_TRUE(WaitLoaded());
    AuthTabs()->setCurrentIndex(1);
    std::string pub, pr, login, password, address, path;
    Core->DoReg("*", Form->SeedPhrase(), pub, pr, login, password, address, path);
    Button("NextButton")->click();
    ASSERT_TRUE(WaitEvents([&] { return Button("NextButton")->isEnabled(); }));
    EXPECT_EQ(Text("ErrorSignUpLabel"), "Account already exists, try again")
        << Text("NewLogInLabel").toStdString() << " " << login << " " << Form->SeedPhrase();
    EXPECT_TRUE(Child<QLabel>(Form, "ErrorSignUpLabel")->isVisibleTo(Form));
}

TEST_F(StartWindow, ClosingDuringADownloadStopsCleanly) {
    Start({"--trickle-ms", "5", "--trickle-bytes", "128"}, {},
          synctest::TChainSpec{10, 2000, {}, 7});
    ASSERT_TRUE(WaitEvents([&] { return BarShown(); }));
    EXPECT_FALSE(Core->GetLoadingStatus());
    EXPECT_LT(CloseAndStop(), std::chrono::seconds(10));
    EXPECT_TRUE(StartForm.isNull());
    EXPECT_FALSE(Core->GetLoadingStatus());
}

TEST_F(StartWindow, ClosingDuringAPendingLogInStopsCleanly) {
    // The central node greets but never answers.
    Start({}, {"--central-faults", "silent,silent,silent"});
    ASSERT_TRUE(WaitLoaded());
    ASSERT_NO_FATAL_FAILURE(LogIn("someone@mail.example", "secret"));
    EXPECT_LT(CloseAndStop(), std::chrono::seconds(10));
    EXPECT_TRUE(StartForm.isNull());
    EXPECT_TRUE(MainForm.isNull());
}

// The window is closed while its sign-up waits for the central node, which has created the
// account and answers only later: the account's keys stay in the key folder, under the account's
// name when the answer came within the stop, in a pending file when it did not.
struct TSignUpStop {
    const char* Name;
    int ReplyDelayMs;
    bool Named;
};

void PrintTo(const TSignUpStop& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class SignUpAtClose : public StartWindow, public ::testing::WithParamInterface<TSignUpStop> {};

TEST_P(SignUpAtClose, TheAccountsKeysOutlastTheWindow) {
    Start({}, {"--reg-delay-ms", std::to_string(GetParam().ReplyDelayMs)});
    ASSERT_TRUE(WaitLoaded());
    // The fixture's shortened limits cut the stop's grace to 150 ms: give the one-second answer
    // the room a loaded machine needs (the 30 s answer never comes within it either way).
    TCentralNodeTimings timings = TestCentralTimings();
    timings.StopGraceMs = 5000;
    Core->NodeClient().SetCentralNodeTimings(timings);
    AuthTabs()->setCurrentIndex(1);
    const std::string phrase = Form->SeedPhrase();
    Button("NextButton")->click();
    TCentralAccount account;
    ASSERT_TRUE(WaitEvents([&] { return LastCentralAccount(Data, account); }));
    CloseAndStop();
    const std::string address = "0x" + account.PublicKey.substr(90);
    const std::string file =
        GetParam().Named ? "keys_" + account.ID + ".txt" : "pending_" + address + ".txt";
    EXPECT_EQ(KeyFolderNames(Base), std::vector<std::string>{file});
    EXPECT_TRUE(HoldsTheKeysOf(KeyFolder(Base) + "/" + file, account));
    // The phrase the window showed.
    EXPECT_NE(ReadFileText(KeyFolder(Base) + "/" + file).find("seed phrase:\"" + phrase + "\""),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, SignUpAtClose,
                         ::testing::Values(TSignUpStop{"AnswerAfterOneSecond", 1000, true},
                                           TSignUpStop{"AnswerAfterThirtySeconds", 30000, false}),
                         [](const ::testing::TestParamInfo<TSignUpStop>& AInfo) {
                             return AInfo.param.Name;
                         });

}  // namespace
