// The main window over the real core and the local stand-in network: balances after sync, both
// transfers seen in the balances and histories when their blocks arrive, new blocks and a new
// token while the window is open, an account whose record arrives after the window opened, no
// tokens at all, a missing key file and the key saved through the dialog, the core's own input
// check, and closing the window during a send.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <chrono>

#include "MainWindowSession.h"
#include "UI/Form.EnterKey.h"
#include "UI/Form.Main.History.h"
#include "UI/Frame.Ticker.h"

namespace {

class MainWindow : public TMainWindowSession {
protected:
    void SetUp() override {
        TStatusLabel::FadeMs = 10;
        TStatusLabel::StayMs = 100;
        TMainForm::RecordRetryMs = 50;
    }
    void TearDown() override {
        TMainWindowSession::TearDown();
        TStatusLabel::FadeMs = 200;
        TStatusLabel::StayMs = 5000;
        TMainForm::RecordRetryMs = 1000;
    }
    // Looks the name up as a label first and falls back to a line edit, because the addresses and
    // balances are labels while the token name and short name are edits.
    QString Text(const char* AName) {
        if (auto* label = Child<QLabel>(Window, AName)) return label->text();
        return Child<QLineEdit>(Window, AName)->text();
    }
    QLineEdit* Edit(const char* AName) { return Child<QLineEdit>(Window, AName); }
    QPushButton* Button(const char* AName) { return Child<QPushButton>(Window, AName); }
    TBusyIndicator* Indicator(const char* AName) { return Child<TBusyIndicator>(Window, AName); }
    QTabWidget* Tabs() { return Child<QTabWidget>(Window, "Tabs"); }
    // The token list as "TICKER=balance", top to bottom.
    std::vector<std::string> TokenRows() {
        std::vector<std::string> rows;
        // Reads the list's model rather than the view, so every row counts whether or not it is
        // painted; the ticker is the display role and the balance text comes from a separate role.
        auto* model = Child<QListView>(Window, "TokensListBox")->model();
        for (int r = 0; r < model->rowCount(); ++r)
            rows.push_back(
                model->index(r, 0).data().toString().toStdString() + "=" +
                model->index(r, 0).data(TTokenListModel::BalanceTextRole).toString().toStdString());
        return rows;
    }
    // Counts the model rows behind a history view; tests take this count before a transfer and
    // then expect exactly one more row.
    int HistoryRows(TWalletHistory* AHistory) { return AHistory->View()->model()->rowCount(); }
    // Types a transfer into a wallet tab and clicks its button.
    void Send(const char* ATo, const char* AAmount, const char* AButton,
              const std::string& AAddress, const QString& AAmountText) {
        Edit(ATo)->setText(QString::fromStdString(AAddress));
        Edit(AAmount)->setText(AAmountText);
        // The enabled check comes before the click, because clicking a disabled button does
        // nothing and the test would then only time out in a later wait.
        ASSERT_TRUE(Button(AButton)->isEnabled());
        Button(AButton)->click();
    }
};

TEST_F(MainWindow, BalancesAndTheTokenListAfterSync) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    const Integer token = CreateToken(User, "WINA", 1000, 2);
    ASSERT_GE(token, 0);
    // The user starts with 1000 QRV and creating a token costs 10, so waiting for 990 makes sure
    // the fee's block has arrived before the window reads any balance.
    ASSERT_TRUE(WaitQRVBalance(User.Address, 990)) << "the token's fee";
    ASSERT_NE(OpenMainWindow(), nullptr);
    EXPECT_EQ(Window->windowTitle(), "Zorvik v1.0.0");
    EXPECT_EQ(Tabs()->currentIndex(), 0);
    EXPECT_EQ(Text("AddressQRVLabel").toStdString(), User.Address);
    EXPECT_EQ(Text("AddressTokenLabel").toStdString(), User.Address);
    EXPECT_EQ(Text("BalanceQRVValueLabel"), "990 QRV");
    // The user's token first, the generated ones (no balance of the user's) after it by ticker.
    const std::vector<std::string> rows = TokenRows();
    // The small chain has two generated tokens, so WINA plus those two gives three rows.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], "WINA=1000");
    EXPECT_EQ(rows[1], TChainGen::Ticker(0) + "=0");
    EXPECT_EQ(rows[2], TChainGen::Ticker(1) + "=0");
    // The top row is chosen when the window opens, so the token tab shows WINA's name, balance and
    // short name without a click.
    EXPECT_EQ(Window->ChosenTokenID(), token);
    EXPECT_EQ(Text("TokenNameEdit"), "WINA");
    EXPECT_EQ(Text("BalanceTokenValueLabel"), "1000 WINA");
    EXPECT_EQ(Text("TokenShortNameEdit"), "Token WINA");
    EXPECT_TRUE(Edit("RecepientAddressEdit")->isEnabled());
    // The coin history is read for the tab shown first.
    EXPECT_TRUE(WaitEvents([&] { return HistoryRows(Window->CoinHistory()) >= 1; }));
}

TEST_F(MainWindow, BothTransfersMoveTheBalancesAndHistoriesWhenTheirBlocksArrive) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    const Integer token = CreateToken(User, "WINA", 1000, 2);
    ASSERT_GE(token, 0);
    ASSERT_TRUE(WaitQRVBalance(User.Address, 990));
    const std::string to = Other().Address;
    ASSERT_NE(OpenMainWindow(), nullptr);
    ASSERT_TRUE(WaitEvents([&] { return HistoryRows(Window->CoinHistory()) >= 1; }));
    const int coinRows = HistoryRows(Window->CoinHistory());

    ASSERT_NO_FATAL_FAILURE(Send("SendQRVToEdit", "AmountQRVEdit", "SendQRVButton", to, "2.5"));
    // A stopped indicator means the send's reply has come back, so the status text and the cleared
    // edits are checked only after this.
    ASSERT_TRUE(WaitEvents([&] { return !Indicator("TransQRVAniIndicator")->IsAnimating(); }));
    EXPECT_EQ(Text("TransferQRVStatusLabel"), "Transaction successful");
    EXPECT_TRUE(Edit("SendQRVToEdit")->text().isEmpty());
    EXPECT_TRUE(Edit("AmountQRVEdit")->text().isEmpty());
    // 990 minus 2.5 is 987.5, and the receiver's 1000 becomes 1002.5; the label changes only when
    // the transfer's block reaches the program.
    EXPECT_TRUE(WaitEvents([&] { return Text("BalanceQRVValueLabel") == "987.5 QRV"; }))
        << Text("BalanceQRVValueLabel").toStdString();
    EXPECT_TRUE(WaitEvents([&] { return HistoryRows(Window->CoinHistory()) == coinRows + 1; }));
    EXPECT_TRUE(WaitQRVBalance(to, 1002.5));

    // Switching to the token tab makes its history load for the chosen token; the row count is
    // taken only after that load, so the later +1 counts just the new transfer.
    Tabs()->setCurrentIndex(1);
    ASSERT_TRUE(WaitEvents([&] { return Window->TokenHistory()->ShownTokenID() == token; }));
    const int tokenRows = HistoryRows(Window->TokenHistory());
    ASSERT_NO_FATAL_FAILURE(
        Send("RecepientAddressEdit", "AmountTokenEdit", "SendTokenButton", to, "1.25"));
    ASSERT_TRUE(WaitEvents([&] { return !Indicator("TransTokenAniIndicator")->IsAnimating(); }));
    // A token send reports a different status text than the coin send above, which reports
    // success.
    EXPECT_EQ(Text("TransferTokenStatusLabel"), "Transaction accepted for processing");
    EXPECT_TRUE(Edit("RecepientAddressEdit")->text().isEmpty());
    // 1000 minus 1.25 is 998.75, and the same value must show both in the balance label and in
    // WINA's list row.
    EXPECT_TRUE(WaitEvents([&] { return Text("BalanceTokenValueLabel") == "998.75 WINA"; }))
        << Text("BalanceTokenValueLabel").toStdString();
    EXPECT_EQ(TokenRows()[0], "WINA=998.75");
    EXPECT_TRUE(WaitEvents([&] { return HistoryRows(Window->TokenHistory()) == tokenRows + 1; }));
    EXPECT_TRUE(WaitTokenBalance(token, to, 1.25));
}

TEST_F(MainWindow, NewBlocksAndANewTokenArriveWhileTheWindowIsOpen) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    const TUser& other = Other();
    ASSERT_NE(OpenMainWindow(), nullptr);
    // Without CreateToken the user holds only the starting 1000, and the list holds just the two
    // generated tokens at 0.
    EXPECT_EQ(Text("BalanceQRVValueLabel"), "1000 QRV");
    ASSERT_EQ(TokenRows().size(), 2u);

    ASSERT_TRUE(SendQRV(other, User.Address, "3"));
    // Here the other account sends the coins, so the label can only change through sync and not
    // through a send made in the window.
    EXPECT_TRUE(WaitEvents([&] { return Text("BalanceQRVValueLabel") == "1003 QRV"; }));

    const Integer token = CreateToken(other, "WINB", 5000, 3);
    ASSERT_GE(token, 0);
    // The token is created by the other account and the user holds none of it, yet its row still
    // appears.
    EXPECT_TRUE(WaitEvents([&] { return TokenRows().size() == 3; }));
    ASSERT_TRUE(SendToken(other, User.Address, token, "7.125"));
    // Once 7.125 arrives, WINB moves to the top because tokens the user holds a balance of come
    // first; the empty check guards the index.
    EXPECT_TRUE(WaitEvents([&] { return !TokenRows().empty() && TokenRows()[0] == "WINB=7.125"; }))
        << TokenRows()[0];
    EXPECT_EQ(TokenRows().size(), 3u) << "one row per token";
    // A notification for a token already listed adds nothing.
    TCSmartKey key;
    ASSERT_TRUE(Core->TryGetSmartKey("WINB", key));
    // Calls the notification directly with a key the list already holds, to check that a repeated
    // token is not added twice.
    Window->NewTokenEvent(key);
    EXPECT_EQ(TokenRows().size(), 3u);
    // The explorer got one ticker button for it.
    int buttons = 0;
    // Counts ticker frames among all of the window's children, so a second WINB button anywhere in
    // the window would fail the test.
    for (TTickerFrame* frame : Window->findChildren<TTickerFrame*>())
        if (frame->GetTickerText() == "WINB") ++buttons;
    EXPECT_EQ(buttons, 1);
}

TEST_F(MainWindow, ATokenCreatedWhileTheWindowIsOpenShowsItsBalanceAndRegistration) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    ASSERT_NE(OpenMainWindow(), nullptr);
    Tabs()->setCurrentIndex(1);
    ASSERT_EQ(TokenRows().size(), 2u);
    // The user chooses the new token as soon as its row appears, before its account, blocks and
    // registration have all arrived.
    auto* list = Child<QListView>(Window, "TokensListBox");
    // The handler runs on each row insertion and emits a click for WINC whenever it finds that
    // row, so the token is chosen in the same event that adds the row, before CreateToken's waits
    // let the balance and registration arrive.
    QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, Window, [list] {
        for (int r = 0; r < list->model()->rowCount(); ++r)
            if (list->model()->index(r, 0).data().toString() == "WINC")
                emit list->clicked(list->model()->index(r, 0));
    });
    const Integer token = CreateToken(User, "WINC", 2500000, 2);
    ASSERT_GE(token, 0);
    // CreateToken returns only after the key and the owner's balance have reached the program, so
    // the click has happened by now.
    ASSERT_EQ(Window->ChosenTokenID(), token);
    // The name and description CreateToken registers the token with.
    EXPECT_TRUE(WaitEvents([&] {
        return Text("BalanceTokenValueLabel") == "2500000 WINC" &&
               Text("TokenShortNameEdit") == "Token WINC" &&
               Child<QPlainTextEdit>(Window, "TokenInfoMemo")->toPlainText() ==
                   "Token WINC of the window tests";
    })) << Text("BalanceTokenValueLabel").toStdString()
        << " / " << Text("TokenShortNameEdit").toStdString();
    const auto rows = TokenRows();
    EXPECT_NE(std::find(rows.begin(), rows.end(), "WINC=2500000"), rows.end());
}

TEST_F(MainWindow, AJustRegisteredAccountUpdatesWhenItsRecordArrives) {
    // Without the account wait, the core's address can still be empty when the window opens, until
    // the window looks for the record again.
    ASSERT_NO_FATAL_FAILURE(StartSession(SmallChain(), false));
    ASSERT_NE(OpenMainWindow(), nullptr);
    // The send fields are filled while the record may still be missing; the Send button is checked
    // as enabled only after the record has arrived.
    Edit("SendQRVToEdit")->setText(QString::fromStdString(Other().Address));
    Edit("AmountQRVEdit")->setText("1");
    EXPECT_TRUE(WaitEvents([&] {
        return Text("BalanceQRVValueLabel") == "1000 QRV" &&
               Text("AddressQRVLabel").toStdString() == User.Address;
    })) << Text("BalanceQRVValueLabel").toStdString();
    EXPECT_TRUE(Window->HasAccountRecord());
    EXPECT_EQ(Core->GetQRVAddress(), User.Address);
    EXPECT_TRUE(Button("SendQRVButton")->isEnabled());
}

TEST_F(MainWindow, WithoutTokensTheTokensTabSaysSoAndStaysDisabled) {
    // Same accounts and coin blocks as the small chain, but with an empty token list.
    ASSERT_NO_FATAL_FAILURE(StartSession(synctest::TChainSpec{10, 20, {}, 7}));
    ASSERT_NE(OpenMainWindow(), nullptr);
    Tabs()->setCurrentIndex(1);
    EXPECT_EQ(Text("BalanceTokenValueLabel"), "No custom tokens yet");
    EXPECT_FALSE(Edit("TokenNameEdit")->isEnabled());
    EXPECT_FALSE(Edit("RecepientAddressEdit")->isEnabled());
    EXPECT_FALSE(Edit("AmountTokenEdit")->isEnabled());
    EXPECT_FALSE(Button("SendTokenButton")->isEnabled());
    EXPECT_TRUE(TokenRows().empty());
}

TEST_F(MainWindow, AMissingKeyFileAsksForTheKeyAndASavedKeySends) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    ASSERT_GE(CreateToken(User, "WINA", 1000, 2), 0);
    const std::string to = Other().Address;
    // Removing the key file makes the token send, which needs the user's keys, fail with a
    // keys-not-found status.
    ASSERT_TRUE(std::filesystem::remove(User.KeyFile));
    ASSERT_NE(OpenMainWindow(), nullptr);
    Tabs()->setCurrentIndex(1);
    // The key button stays hidden until a send has reported the keys missing.
    EXPECT_FALSE(Button("InputPrKeyButton")->isVisibleTo(Window));
    ASSERT_NO_FATAL_FAILURE(
        Send("RecepientAddressEdit", "AmountTokenEdit", "SendTokenButton", to, "1"));
    EXPECT_EQ(Text("TransferTokenStatusLabel"), "Unable to send transaction: keys not found");
    EXPECT_TRUE(Button("InputPrKeyButton")->isVisibleTo(Window));
    EXPECT_TRUE(Button("SendTokenButton")->isEnabled());
    EXPECT_FALSE(Indicator("TransTokenAniIndicator")->IsAnimating());

    const std::string key = User.PrivateKey;
    // The zero-delay timer runs only when events are next handled, after the click below has
    // opened the key form; since the status is checked right after that click, the click returns
    // only once the form has saved the key.
    QTimer::singleShot(0, [key] {
        Child<QLineEdit>(EnterPrivateKeyForm, "PrKeyMemo")->setText(QString::fromStdString(key));
        Child<QPushButton>(EnterPrivateKeyForm, "SaveKeyButton")->click();
    });
    Button("InputPrKeyButton")->click();
    EXPECT_EQ(Text("TransferTokenStatusLabel"), "Keys saved successfully");
    EXPECT_FALSE(Button("InputPrKeyButton")->isVisibleTo(Window));
    Button("SendTokenButton")->click();
    ASSERT_TRUE(WaitEvents([&] { return !Indicator("TransTokenAniIndicator")->IsAnimating(); }));
    EXPECT_EQ(Text("TransferTokenStatusLabel"), "Transaction accepted for processing");
}

TEST_F(MainWindow, TheCoreInputCheckRefusesASendAndEndsTheBusyState) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    ASSERT_NE(OpenMainWindow(), nullptr);
    // A malformed session key makes the core's own input check refuse the send, so nothing should
    // reach the network.
    Core->SetSessionKey("not a session key");
    ASSERT_NO_FATAL_FAILURE(
        Send("SendQRVToEdit", "AmountQRVEdit", "SendQRVButton", Other().Address, "1"));
    EXPECT_EQ(Text("TransferQRVStatusLabel"), "incorrect session key");
    // After the refusal the button is disabled and the indicator is stopped.
    EXPECT_FALSE(Button("SendQRVButton")->isEnabled());
    EXPECT_FALSE(Indicator("TransQRVAniIndicator")->IsAnimating()) << "nothing is under way";
    // The core's stop waits for every request it started: one sent would be recorded by then.
    Core->Stop();
    // Runs the work posted before the stop, so any late update from the refused send would have
    // happened by now.
    ASSERT_TRUE(DrainPosted());
    for (const std::string& line : Central->Requests()) {
        // rfind from position 0 is a prefix test: no recorded request may start with
        // TokenTransfer.
        EXPECT_NE(line.rfind("TokenTransfer", 0), 0u) << "nothing was sent: " << line;
    }
    EXPECT_FALSE(Indicator("TransQRVAniIndicator")->IsAnimating());
}

TEST_F(MainWindow, ClosingTheWindowDuringASendStopsCleanly) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    const std::string to = Other().Address;
    ASSERT_NE(OpenMainWindow(), nullptr);
    // The central node greets but answers nothing from now on. The core's stop waits for the
    // request's deadline, so it is short here.
    Core->NodeClient().SetCentralNodeTimings(TCentralNodeTimings().Scaled(0.1));
    // The command answers "ok" when the node accepts the faults, one for each of the three
    // entries.
    ASSERT_EQ(Central->Command("central-faults silent,silent,silent"), "ok");
    ASSERT_NO_FATAL_FAILURE(Send("SendQRVToEdit", "AmountQRVEdit", "SendQRVButton", to, "1"));
    // A running indicator shows the send is still waiting when the window is closed.
    EXPECT_TRUE(Indicator("TransQRVAniIndicator")->IsAnimating());
    const auto start = std::chrono::steady_clock::now();
    CloseAndStop();
    // Ten seconds is the bound on closing, which includes the core's wait for the pending request.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // CloseAndStop deletes the form, so the guarded pointer must read null afterwards.
    EXPECT_TRUE(MainForm.isNull());
}

}  // namespace
