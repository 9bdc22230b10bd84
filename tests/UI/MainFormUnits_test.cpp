// The main window's wallets over a core double: the send rules, fraction digits and amount
// texts as tables, the order of the token list, both reply-code tables (also a code word that is
// not a number), the core's input check refusing a transfer, an account whose record arrives
// after the window opened, a failing reaction, and a token announced twice.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include "App/App.Exceptions.h"
#include "App/App.Logs.h"
#include "App/App.WindowRequests.h"
#include "UI/Desktop.h"
#include "UI/Form.Main.CreateToken.h"
#include "UI/Form.Main.h"
#include "UI/Frame.History.h"
#include "UI/StatusLabel.h"
#include "UI/Styles.h"
#include "UITestSupport.h"
#include "support/LogLines.h"
#include "support/TempDir.h"

namespace {

// The user's own address, which the double reports only once the account record is ready;
// kRecipient is a different address of the same length (42 characters) that the tests send to.
const std::string kAddress = "0x" + std::string(40, 'a');
const std::string kRecipient = "0x" + std::string(40, 'b');

// The wallet's side of the core: an account whose record may arrive late, tokens with balances
// and registrations, and transfers answered with a chosen reply. Reads of the other pages answer
// empty lists. Main thread, except the page reads (guarded by the lock).
class TWalletCore : public TWindowCore {
public:
    // Address starts empty, so the window sees no account until SetUserID runs.
    TWalletCore() { Address.clear(); }
    Integer GetUserID() override { return UserID; }
    // The window's user is set by Open(). The address follows RecordReady at the moment of this
    // call, so a test that wants a late record sets RecordReady before Open().
    void SetUserID(const Integer AID) override {
        UserID = AID;
        Address = RecordReady ? kAddress : std::string();
    }
    std::string GetSessionKey() override { return SessionKey; }
    // Succeeds only for the user's own address and only once the record is ready. The block number
    // 3 it hands out is the one GetQRVBalance insists on, which proves the window reads the
    // balance from the block it just looked up.
    bool TryGetDynQRVBlock(const std::string& AAddress, Integer& ABlockID,
                           TTokenBase& AQRVDyn) override {
        if (!RecordReady || AAddress != kAddress) return false;
        ABlockID = 3;
        AQRVDyn = TTokenBase();
        return true;
    }
    // BalanceRaises runs before the value is returned, so a test can make a balance read throw any
    // exception and then set it back to nullptr to let reads succeed again.
    Double GetQRVBalance(Integer ABlockNum, const TTokenBase&) override {
        EXPECT_EQ(ABlockNum, 3);
        if (BalanceRaises) BalanceRaises();
        return QRVBalance;
    }
    using TWindowCore::GetQRVBalance;
    std::vector<TCSmartKey> GetAllSmartKeyBlocks() override { return Keys; }
    // A linear search over Keys by ticker: the first key with that ticker wins, and false leaves
    // AKey untouched.
    bool TryGetSmartKey(const std::string& ATicker, TCSmartKey& AKey) override {
        for (const TCSmartKey& key : Keys)
            if (key.Abreviature() == ATicker) {
                AKey = key;
                return true;
            }
        return false;
    }
    // The same search by token ID, used for the registry record of a token the window knows only
    // by number.
    bool TryGetSmartKey(Integer AID, TCSmartKey& AKey) override {
        for (const TCSmartKey& key : Keys)
            if (key.SmartID() == AID) {
                AKey = key;
                return true;
            }
        return false;
    }
    // TokenBalanceRaises runs first, as BalanceRaises does for the coin. The map's operator[]
    // inserts 0 for an ID it does not hold, so an unknown token reads as a zero balance rather
    // than failing.
    Double GetTokenBalance(Integer ATokenID, Integer, const TTokenBase&) override {
        if (TokenBalanceRaises) TokenBalanceRaises();
        return TokenBalances[ATokenID];
    }
    using TWindowCore::GetTokenBalance;
    // A token counts as registered only while Decimals holds its ticker. Erasing that entry makes
    // the lookup fail, which is how a test models a registration that has not arrived. The names
    // are built from the ticker (for example "Name of TKA"), so the tests can check which token's
    // info is shown.
    bool TryGetTokenICO(const std::string& ATicker, TTokenICODat& AICO) override {
        const auto it = Decimals.find(ATicker);
        if (it == Decimals.end()) return false;
        AICO = TTokenICODat();
        AICO.SetAbreviature(ATicker);
        AICO.SetShortName("Name of " + ATicker);
        AICO.SetFullName("Description of " + ATicker);
        // The decimals become the record's float size; every table value used here lies between 0
        // and 18, so the narrowing cast keeps them.
        AICO.SetFloatSize(static_cast<uint8_t>(it->second));
        return true;
    }
    // KeyRaises runs first, so a test can make the key read fail with any error. With KeyFile
    // false the read reports a missing file. Otherwise it yields keys of fixed lengths: 64
    // characters for the private key and "04" plus 128 for the public key.
    void TryExtractPrivateKeyFromFile(std::string& APrKey, std::string& APubKey) override {
        if (KeyRaises) KeyRaises();
        if (!KeyFile) throw EFileNotExistsError();
        APrKey = std::string(64, '1');
        APubKey = "04" + std::string(128, '2');
    }
    // The session check comes before TransferRaises and before anything is recorded, so a wrong
    // session key refuses the transfer synchronously inside the click. A transfer that passes is
    // recorded as "recipient amount". Its reply is posted to the UI object's dispatcher, so the
    // callback runs on a later turn of the event loop and the window is seen busy in between.
    void DoQRVTransfer(const std::string&, const std::string& ASessionKey, const std::string& ATo,
                       const TDecimalAmount& AAmount, TGetStrProc ACallBack) override {
        if (ASessionKey != kSession) throw EValidError("incorrect session key");
        if (TransferRaises) TransferRaises();
        Sent.push_back(ATo + " " + AAmount.Text());
        Dispatcher->Post([this, ACallBack] { ACallBack(Reply); });
    }
    using TWindowCore::DoQRVTransfer;
    // The same-address check comes first, so sending to the user's own address throws before the
    // hook runs or anything is recorded. A transfer that passes is recorded as "smart recipient
    // amount"; the tests expect the token's key1 in the smart position.
    void DoTokenTransfer(const std::string&, const std::string& AFrom, const std::string& ATo,
                         const std::string& ASmart, const TDecimalAmount& AAmount,
                         const std::string&, const std::string&, TGetStrProc ACallBack) override {
        if (AFrom == ATo) throw ESameAddressesError();
        if (TransferRaises) TransferRaises();
        Sent.push_back(ASmart + " " + ATo + " " + AAmount.Text());
        Dispatcher->Post([this, ACallBack] { ACallBack(Reply); });
    }
    using TWindowCore::DoTokenTransfer;
    // The other pages' reads.
    std::vector<THistoryTransactionInfo> GetQRVUserLastTransactions(Integer, Integer,
                                                                    Integer) override {
        // The thrown text "Error Message" is the text the history test looks for after "Window
        // error in ...:" in the connections log.
        if (HistoryRaises) throw EAddressNotExistsError("Error Message");
        return HistoryRows;
    }
    std::vector<THistoryTransactionInfo> GetTokenUserTransactions(Integer, Integer, Integer,
                                                                  Integer, bool) override {
        if (HistoryRaises) throw EAddressNotExistsError("Error Message");
        return HistoryRows;
    }
    // The chain length is the row count, so the explorer page sees exactly the rows set in
    // CoinChain.
    Integer GetQRVChainBlocksCount() override { return static_cast<Integer>(CoinChain.size()); }
    std::vector<TExplorerTransactionInfo> GetQRVTransactions(Integer, Integer, bool) override {
        return CoinChain;
    }
    std::vector<TExplorerTransactionInfo> GetTokenTransactions(Integer, Integer, Integer,
                                                               bool) override {
        return {};
    }
    Integer GetTokenChainBlocksCount(Integer) override { return 0; }
    std::vector<TTokenICODat> GetTokensICOs(Integer, Integer) override { return {}; }

    // Registers a token in all three places at once: the key list, the balance map and the
    // decimals map. Its key1 is "0x" followed by 40 copies of the ID's last digit; for example, ID
    // 2 gives "0x" and forty '2'. IDs whose last digits differ therefore get different key1
    // values.
    void AddToken(Integer AID, const std::string& ATicker, double ABalance, int ADecimals) {
        TCSmartKey key;
        key.SetAbreviature(ATicker);
        key.SetSmartID(AID);
        key.Setkey1("0x" + std::string(40, static_cast<char>('0' + AID % 10)));
        Keys.push_back(key);
        TokenBalances[AID] = ABalance;
        Decimals[ATicker] = ADecimals;
    }

    // The only session key DoQRVTransfer accepts. Setting SessionKey to anything else makes every
    // coin transfer fail the core's input check.
    static inline const std::string kSession = "ipa" + std::string(31, 'k');
    std::string SessionKey = kSession;
    // When false, SetUserID leaves the address empty and TryGetDynQRVBlock fails, which is what
    // the window sees as an account without a record.
    bool RecordReady = true;
    double QRVBalance = 10;
    // Empty by default; when set, each one runs at the start of its read and may throw.
    std::function<void()> BalanceRaises, TokenBalanceRaises;
    std::vector<TCSmartKey> Keys;
    std::map<Integer, double> TokenBalances;
    std::map<std::string, int> Decimals;
    bool KeyFile = true;
    std::function<void()> KeyRaises, TransferRaises;  // raised by the key file and both sends
    // The reply handed to every transfer callback; tests put an error reply such as "URKError * *
    // 110" here before a click.
    std::string Reply = "TokenTransfer * ok";
    // One entry per transfer that got past the double's checks and hooks, in call order.
    std::vector<std::string> Sent;
    // Atomic because the history pages call the reads on their worker threads while the test flips
    // this on the main thread.
    std::atomic<bool> HistoryRaises{false};  // read on the history workers
    // Rows of both histories and of the coin's chain; set before the window opens (the pages
    // read them on their workers).
    std::vector<THistoryTransactionInfo> HistoryRows;
    std::vector<TExplorerTransactionInfo> CoinChain;
};

// Builds a fresh UI object and core double for each test, and opens the main window only when a
// test calls Open().
class MainWindowUnits : public ::testing::Test {
protected:
    // Short fade, stay and record-retry times keep the waits of each test in milliseconds. The
    // core double shares the UI object's dispatcher, so its posted replies are handled in the same
    // queue as the window's own work.
    void SetUp() override {
        TestApp();
        TStatusLabel::FadeMs = 10;
        TStatusLabel::StayMs = 50;
        TMainForm::RecordRetryMs = 20;
        Ui = std::make_shared<TUICore>();
        UI = Ui;
        Core = std::make_shared<TWalletCore>();
        Core->Dispatcher = Ui->Dispatcher();
        AppCore = Core;
    }
    // The window is deleted before the UI object closes. The 20 ms spin then lets already posted
    // work run while the core still exists, and only after that are the shared objects released.
    // Finally the timing statics get back the values the other tests expect.
    void TearDown() override {
        delete Form.data();
        Ui->Close();
        WaitEvents([] { return false; }, 20);
        AppCore.reset();
        UI.reset();
        Ui.reset();
        TStatusLabel::FadeMs = 200;
        TStatusLabel::StayMs = 5000;
        TMainForm::RecordRetryMs = 1000;
    }
    // The ticker of the chosen token's registry record ("" for none).
    std::string ChosenTicker() {
        // Maps the window's chosen token ID back to a ticker through the double's keys; an ID that
        // no key has yields "".
        for (const TCSmartKey& key : Core->Keys)
            if (key.SmartID() == Form->ChosenTokenID()) return key.Abreviature();
        return {};
    }
    // The window as the UI object makes it after the log-in.
    void Open() {
        // The user must be set before the main form is shown, so the window reads the account, or
        // finds it missing, while it is being made.
        Core->SetUserID(7);
        Ui->ShowMainForm();
        Form = MainForm;
        // Fails the whole test through ASSERT_NO_FATAL_FAILURE at the call site when the UI object
        // made no main form. The 10 ms spin runs the work the new window posted while opening.
        ASSERT_NE(Form.data(), nullptr);
        WaitEvents([] { return false; }, 10);
    }
    // Log lines go to a folder of the test's.
    void CaptureLogs() { FLogs.emplace(); }
    std::string TcpLog() { return FLogs->Read("tcp"); }
    // Looks for a QLabel of that name first and then for a QLineEdit, so one helper serves both
    // status labels and edit fields.
    QString Text(const char* AName) {
        if (auto* label = Child<QLabel>(Form, AName)) return label->text();
        return Child<QLineEdit>(Form, AName)->text();
    }
    QLineEdit* Edit(const char* AName) { return Child<QLineEdit>(Form, AName); }
    QPushButton* Button(const char* AName) { return Child<QPushButton>(Form, AName); }
    TStatusLabel* Status(const char* AName) { return Child<TStatusLabel>(Form, AName); }
    TBusyIndicator* Indicator(const char* AName) { return Child<TBusyIndicator>(Form, AName); }
    QTabWidget* Tabs() { return Child<QTabWidget>(Form, "Tabs"); }
    // Handles what the UI object has posted so far (it runs in order, before a marker posted now).
    void Drain() {
        bool drained = false;
        Ui->Dispatcher()->Post([&] { drained = true; });
        ASSERT_TRUE(WaitEvents([&] { return drained; }));
    }
    // One entry per model row, in model order, of the form "ticker=balance text", for example
    // "TKA=4" or "TKC=unknown".
    std::vector<QString> TokenRows() {
        std::vector<QString> rows;
        auto* model = Child<QListView>(Form, "TokensListBox")->model();
        for (int r = 0; r < model->rowCount(); ++r)
            rows.push_back(model->index(r, 0).data().toString() + "=" +
                           model->index(r, 0).data(TTokenListModel::BalanceTextRole).toString());
        return rows;
    }

    std::optional<TLogCapture> FLogs;
    std::shared_ptr<TUICore> Ui;
    std::shared_ptr<TWalletCore> Core;
    QPointer<TMainForm> Form;
};

// ---- rules as tables -------------------------------------------------------------------------

TEST(WalletRules, QRVSendRule) {
    // Each row gives a recipient, an amount text, whether a balance is known and its value, the
    // expected Send state, the expected warning and the reason shown when the row fails.
    struct TCase {
        const char* Recipient;
        const char* Amount;
        bool HasBalance;
        double Balance;
        bool Enabled;
        const char* Warning;
        const char* Why;
    };
    // Ten characters is a recipient length the rule accepts and nine is one it refuses, so the
    // other rows use ten and vary only what they test.
    const std::string ten = std::string(10, 'r'), nine = std::string(9, 'r');
    // Only too many fraction digits, an amount above the balance and the other decimal mark come
    // with a warning; the other refusals just leave Send disabled. With no balance known (the last
    // row) the rule warns of insufficient funds, as it does for an amount above the balance.
    const TCase cases[] = {
        {ten.c_str(), "0.12345678", true, 1, true, "", "eight fraction digits are accepted"},
        {ten.c_str(), "0.123456789", true, 1, false, "Too much digits", "nine fraction digits"},
        {ten.c_str(), "1.5", true, 1, false, "Insufficient funds", "above the balance"},
        {ten.c_str(), "1", true, 1, true, "", "the whole balance"},
        {nine.c_str(), "0.5", true, 1, false, "", "a recipient of nine characters"},
        {ten.c_str(), "0", true, 1, false, "", "nothing to send"},
        {ten.c_str(), "", true, 1, false, "", "no amount"},
        {ten.c_str(), ".", true, 1, false, "", "a separator without digits"},
        {ten.c_str(), "0,5", true, 1, false, "Use \".\" as the decimal mark",
         "the other mark is refused with a message"},
        {ten.c_str(), "1.2.3", true, 5, false, "", "two separators do not parse"},
        {ten.c_str(), "1e2", true, 500, false, "", "no exponent"},
        {ten.c_str(), "-1", true, 5, false, "", "no sign"},
        {"rrrrr rrrrr", "0.5", true, 1, false, "", "a blank in the recipient"},
        {"rrrrrrrrrr\n", "0.5", true, 1, false, "", "a control character in the recipient"},
        {ten.c_str(), "0.5", false, 0, false, "Insufficient funds", "no account record yet"},
    };
    for (const TCase& c : cases) {
        // The rule is static and needs no window, so the table runs without opening one.
        const TMainForm::TSendCheck check =
            TMainForm::QRVSendRule(c.Recipient, c.Amount, c.HasBalance, c.Balance);
        EXPECT_EQ(check.Enabled, c.Enabled) << c.Why;
        EXPECT_EQ(check.Warning.toStdString(), c.Warning) << c.Why;
    }
}

TEST(WalletRules, TokenSendRule) {
    struct TCase {
        const char* Amount;
        int Decimals;
        double Balance;
        bool Enabled;
        const char* Warning;
        const char* Why;
    };
    // The fraction digits allowed follow the token's decimals instead of the coin's eight. A
    // decimals value of -1 stands for a token with no registration and disables Send without a
    // warning. The "6.123" row shows that the balance check wins over the digit check when both
    // fail.
    const TCase cases[] = {
        {"0.12", 2, 5, true, "", "as many digits as the token's decimals"},
        {"0.123", 2, 5, false, "Too much digits", "one digit more than the decimals"},
        {"0.12345678", 8, 5, true, "", "eight decimals"},
        {"6", 2, 5, false, "Insufficient funds", "above the balance"},
        {"6.123", 2, 5, false, "Insufficient funds", "the balance is checked first"},
        {"5", 2, 5, true, "", "the whole balance"},
        {"1", -1, 5, false, "", "a token without registration"},
    };
    const QString recipient(10, 'r');
    for (const TCase& c : cases) {
        const TMainForm::TSendCheck check =
            TMainForm::TokenSendRule(recipient, c.Amount, c.Decimals, true, c.Balance);
        EXPECT_EQ(check.Enabled, c.Enabled) << c.Why;
        EXPECT_EQ(check.Warning.toStdString(), c.Warning) << c.Why;
    }
    // The token rule refuses a nine-character recipient just as the coin rule does.
    EXPECT_FALSE(TMainForm::TokenSendRule(QString(9, 'r'), "1", 2, true, 5).Enabled);
}

TEST(WalletRules, FractionDigitsAndAmountTexts) {
    // Blanks around the text are ignored (" 0.123456789 " counts 9), a comma counts as a mark
    // ("1,25" counts 2), and a trailing mark or an empty text counts 0.
    const std::pair<const char*, int> digits[] = {
        {"1", 0}, {"1.5", 1}, {" 0.123456789 ", 9}, {"1,25", 2}, {"1.", 0}, {"", 0}, {"1.2.3", 3}};
    for (const auto& [text, count] : digits)
        EXPECT_EQ(TMainForm::CountFractionDigits(text), count) << text;
    // Amount texts carry no trailing zeros and whole values carry no point. The last row feeds in
    // 0.1 + 0.2, which as a double is slightly above 0.3, and expects the text "0.3".
    const std::pair<double, const char*> amounts[] = {
        {1000, "1000"}, {997.5, "997.5"}, {0.12345678, "0.12345678"}, {0, "0"}, {0.1 + 0.2, "0.3"}};
    for (const auto& [value, text] : amounts)
        EXPECT_EQ(TMainForm::FormatAmount(value).toStdString(), text) << value;
}

TEST(WalletRules, TokenOrderIsBalanceDescendingThenTicker) {
    TTokenListModel model;
    // The rows are added out of order, with two ties in balance: AAA and BBB at 5, ALSO and ZERO
    // at 0.
    const TTokenListModel::TItem items[] = {
        {2, "ZERO", 0}, {3, "BBB", 5}, {4, "AAA", 5}, {5, "TOP", 12.5}, {6, "ALSO", 0}};
    for (const auto& item : items) model.AddOrUpdate(item);
    std::vector<std::string> order;
    for (int r = 0; r < model.rowCount(); ++r) order.push_back(model.Item(r).Ticker);
    // Balance descending, with ties broken by ticker ascending: TOP (12.5), then AAA before BBB
    // (5), then ALSO before ZERO (0).
    EXPECT_EQ(order, (std::vector<std::string>{"TOP", "AAA", "BBB", "ALSO", "ZERO"}));
    // A refreshed balance moves the row; it is the same row, not a second one.
    model.AddOrUpdate({2, "ZERO", 20});
    EXPECT_EQ(model.rowCount(), 5);
    EXPECT_EQ(model.Item(0).Ticker, "ZERO");
    // The item name role joins the ticker with "TokenItem".
    EXPECT_EQ(model.index(0, 0).data(TTokenListModel::ItemNameRole).toString(), "ZEROTokenItem");
}

TEST(WalletRules, ReplyCodeTables) {
    struct TCase {
        bool Coin;
        const char* Code;
        const char* Text;
        const char* Logged;
    };
    // Known codes map to fixed texts and log nothing. Any other code, including one that is not a
    // number ("x1") or an empty one, is echoed into "Unknown error with code ..." and logged with
    // the kind of transfer. Code 20 is known to the coin table but unknown to the token table, and
    // 41504 maps to the same outcome-unknown text in both.
    const TCase cases[] = {
        {true, "20", "Session key expired. Please relogin", ""},
        {true, "55", "Address does not exists", ""},
        {true, "110", "Insufficient funds", ""},
        {true, "4042", "Unable to send to yourself", ""},
        {true, "41504", kOutcomeUnknownText, ""},
        {true, "7", "Unknown error with code 7", "Unknown error during QRV transfer with code 7"},
        {true, "x1", "Unknown error with code x1",
         "Unknown error during QRV transfer with code x1"},
        {false, "110", "Insufficient funds", ""},
        {false, "41500", "RemoteServer did not respond. Try later", ""},
        {false, "41501", "Validator returned an error with code 41501", ""},
        {false, "41502", "Validator did not confirm the signature", ""},
        {false, "41503", "Validator did not respond. Try later", ""},
        {false, "41504", kOutcomeUnknownText, ""},
        {false, "41505", "Previous transaction has not yet been processed. Try later", ""},
        {false, "20", "Unknown error with code 20",
         "Unknown error during token transfer with code 20"},
        {false, "", "Unknown error with code ", "Unknown error during token transfer with code "},
    };
    for (const TCase& c : cases) {
        // The tables fill this string only for codes they do not know, and it stays empty for
        // known ones.
        std::string logged;
        const QString text = c.Coin ? TMainForm::CoinTransferErrorText(c.Code, logged)
                                    : TMainForm::TokenTransferErrorText(c.Code, logged);
        EXPECT_EQ(text.toStdString(), c.Text) << c.Code;
        EXPECT_EQ(logged, c.Logged) << c.Code;
    }
}

// ---- the window over the double --------------------------------------------------------------

TEST_F(MainWindowUnits, RepliesReachTheStatusLineAndUnknownCodesTheLog) {
    CaptureLogs();
    ASSERT_NO_FATAL_FAILURE(Open());
    struct TCase {
        const char* Reply;
        const char* Shown;
        bool Error;
    };
    // The first two replies carry an error code; the third is a success. The rows check both the
    // status text and whether it is shown as an error.
    const TCase cases[] = {
        {"URKError * * 110", "Insufficient funds", true},
        {"URKError * * abc", "Unknown error with code abc", true},
        {"TokenTransfer * done", "Transaction successful", false},
    };
    for (const TCase& c : cases) {
        Core->Reply = c.Reply;
        // The reply leaves the button to the rule, which decides at the next edit.
        Edit("AmountQRVEdit")->clear();
        Edit("SendQRVToEdit")->setText(QString::fromStdString(kRecipient));
        Edit("AmountQRVEdit")->setText("1.5");
        // A balance of 10 covers 1.5 in each round, so every round can send.
        ASSERT_TRUE(Button("SendQRVButton")->isEnabled()) << c.Reply;
        Button("SendQRVButton")->click();
        // Right after the click the reply is still queued on the dispatcher: the button is
        // disabled and the busy indicator runs until the reply is handled.
        EXPECT_FALSE(Button("SendQRVButton")->isEnabled());
        EXPECT_TRUE(Indicator("TransQRVAniIndicator")->IsAnimating());
        ASSERT_TRUE(WaitEvents([&] { return !Indicator("TransQRVAniIndicator")->IsAnimating(); }));
        EXPECT_EQ(Text("TransferQRVStatusLabel").toStdString(), c.Shown);
        EXPECT_EQ(Status("TransferQRVStatusLabel")->IsError(), c.Error);
        // The amount field is cleared only after a success; after an error it keeps the amount
        // that was refused.
        EXPECT_EQ(Edit("AmountQRVEdit")->text().isEmpty(), !c.Error) << "cleared on success";
    }
    EXPECT_TRUE(
        HasLogLine(TcpLog(), TLogType::ERROR, "Unknown error during QRV transfer with code abc"));
    // Each of the three clicks reached the core, whatever its reply was.
    EXPECT_EQ(Core->Sent.size(), 3u);
}

TEST_F(MainWindowUnits, AFailingHistoryReadIsLoggedAndLeavesTheTransferMessage) {
    CaptureLogs();
    Core->AddToken(2, "TKA", 4, 2);
    ASSERT_NO_FATAL_FAILURE(Open());
    // A long stay keeps the transfer's message from fading while the refresh failures are awaited,
    // so the final check sees whether the failures replaced it.
    TStatusLabel::StayMs = 30000;  // the transfer's message stays while the refreshes fail
    struct TCase {
        int Tab;
        const char* To;
        const char* Amount;
        const char* Button;
        const char* Status;
        const char* Logged;
    };
    // One row per page: the tab, the fields and button of its send row, its status line, and the
    // log line its failing history refresh must write.
    const TCase cases[] = {
        {0, "SendQRVToEdit", "AmountQRVEdit", "SendQRVButton", "TransferQRVStatusLabel",
         "Window error in RefreshCoinHistory: Error Message"},
        {1, "RecepientAddressEdit", "AmountTokenEdit", "SendTokenButton",
         "TransferTokenStatusLabel", "Window error in RefreshTokenHistory: Error Message"},
    };
    for (const TCase& c : cases) {
        // The history must not fail yet: the transfer itself may trigger a refresh, and only the
        // refresh after the new blocks is meant to fail.
        Core->HistoryRaises = false;
        Tabs()->setCurrentIndex(c.Tab);
        Core->Reply = "URKError * * 110";
        Edit(c.To)->setText(QString::fromStdString(kRecipient));
        Edit(c.Amount)->setText("1");
        ASSERT_TRUE(Button(c.Button)->isEnabled()) << c.Button;
        Button(c.Button)->click();
        // The code 110 reply puts an error text on the status line, which the failing refresh must
        // then leave alone.
        ASSERT_TRUE(WaitEvents([&] { return Text(c.Status) == "Insufficient funds"; }));
        // Blocks arrive and the history read that follows fails with the store's text.
        Core->HistoryRaises = true;
        if (c.Tab == 0) {
            Form->NewQRVChainBlocksEvent(true);
        } else {
            Form->NewTokenBlocksEvent(Core->Keys[0], true);
        }
        EXPECT_TRUE(WaitEvents([&] {
            // Logs may be buffered, so they are flushed on every poll before the connections log
            // is read.
            FlushLogs();
            return HasLogLine(FLogs->Read("connections"), TLogType::ERROR, c.Logged);
        })) << c.Logged;
        // Runs what the failing refresh posted before the status line is read.
        ASSERT_TRUE(DrainPosted());
        EXPECT_EQ(Text(c.Status).toStdString(), "Insufficient funds") << c.Status;
        EXPECT_TRUE(Status(c.Status)->IsError());
    }
    // Turned off again so no refresh still running on a worker fails during teardown.
    Core->HistoryRaises = false;
}

TEST_F(MainWindowUnits, ATokenWhoseRegistrationOrAccountArrivesLateGetsItsBalanceAndInfo) {
    // Open() chooses TKA, with a balance of 4 and 2 decimals, before the late tokens are added.
    Core->AddToken(2, "TKA", 4, 2);
    ASSERT_NO_FATAL_FAILURE(Open());
    Tabs()->setCurrentIndex(1);
    // A new token is announced before its registration and the user's account in it.
    Core->AddToken(5, "TKC", 0, 2);
    // Erasing the decimals removes TKC's registration from the double, so its registry lookup
    // fails while its key and balance exist.
    Core->Decimals.erase("TKC");
    Form->NewTokenEvent(Core->Keys[1]);
    Form->NewTokenBlocksEvent(Core->Keys[1], false);
    // Without its registration there are no decimals to read its units with: not known yet.
    EXPECT_EQ(TokenRows(), (std::vector<QString>{"TKA=4", "TKC=unknown"}));
    auto* list = Child<QListView>(Form, "TokensListBox");
    // A click on the second row chooses TKC; ChosenTicker confirms that the choice went by that
    // row's token.
    emit list->clicked(list->model()->index(1, 0));
    ASSERT_EQ(ChosenTicker(), "TKC");
    EXPECT_EQ(Text("BalanceTokenValueLabel"), "unknown TKC");
    EXPECT_EQ(Text("TokenShortNameEdit"), "");
    Edit("RecepientAddressEdit")->setText(QString::fromStdString(kRecipient));
    Edit("AmountTokenEdit")->setText("1");
    // A valid recipient and amount are not enough: the token rule disables Send while the chosen
    // token's decimals are unknown.
    EXPECT_FALSE(Button("SendTokenButton")->isEnabled());

    // The registration arrives, and with it the balance the core reads from it.
    Core->TokenBalances[5] = 2500000;
    Core->Decimals["TKC"] = 2;
    Ui->NotifyNewICOBlocks();
    EXPECT_TRUE(WaitEvents([&] {
        return Text("BalanceTokenValueLabel") == "2500000 TKC" &&
               Text("TokenShortNameEdit") == "Name of TKC" &&
               Child<QPlainTextEdit>(Form, "TokenInfoMemo")->toPlainText() == "Description of TKC";
    })) << Text("BalanceTokenValueLabel").toStdString();
    // TKC now sorts first with 2500000 against TKA's 4.
    EXPECT_EQ(TokenRows(), (std::vector<QString>{"TKC=2500000", "TKA=4"}));
    EXPECT_TRUE(Button("SendTokenButton")->isEnabled()) << "the decimals are known now";

    // A registered token whose balance was read as 0 because the user's account in it came after
    // the blocks naming it: the account's arrival brings the balance, with no blocks after it.
    Core->AddToken(6, "TKD", 0, 1);
    Form->NewTokenEvent(Core->Keys[2]);
    Core->TokenBalances[6] = 3;
    // With false, the blocks name only other users' accounts, so the window keeps the 0 it read
    // even though the double now holds 3. Drain proves that nothing posted for it changes the row.
    Ui->NotifyNewDynTokenBlocks(Core->Keys[2], false);  // other users' accounts
    Drain();
    EXPECT_EQ(TokenRows(), (std::vector<QString>{"TKC=2500000", "TKA=4", "TKD=0"}));
    // With true, the blocks name the user's account and the balance is read again.
    Ui->NotifyNewDynTokenBlocks(Core->Keys[2], true);
    EXPECT_TRUE(WaitEvents([&] {
        return TokenRows() == std::vector<QString>{"TKC=2500000", "TKA=4", "TKD=3"};
    }));
    // A balance already read stays as it is for blocks that do not concern the user.
    Core->TokenBalances[6] = 9;
    // A direct call runs synchronously, so the rows can be checked right away: they still show 3,
    // not the 9 the double now holds.
    Form->NewTokenBlocksEvent(Core->Keys[2], false);
    EXPECT_EQ(TokenRows(), (std::vector<QString>{"TKC=2500000", "TKA=4", "TKD=3"}));
}

TEST_F(MainWindowUnits, ABalanceNotKnownYetKeepsTheLastValueAndIsReadAgainWithTheNextBlocks) {
    Core->AddToken(2, "TKA", 4, 2);
    // Before any balance was read: "0 QRV", no error text, and nothing can be sent yet.
    Core->BalanceRaises = [] { throw EBalanceNotKnownYetError(); };
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(Text("BalanceQRVValueLabel"), "0 QRV");
    Edit("SendQRVToEdit")->setText(QString::fromStdString(kRecipient));
    Edit("AmountQRVEdit")->setText("1");
    // With no balance read yet, the rule refuses even an amount of 1.
    EXPECT_FALSE(Button("SendQRVButton")->isEnabled());
    // Blocks that do not name the account still make the window read again.
    Core->BalanceRaises = nullptr;
    // Blocks that do not name the account still trigger a read, because no balance has been read
    // so far.
    Ui->NotifyNewQRVBlocks(false);
    EXPECT_TRUE(WaitEvents([&] { return Text("BalanceQRVValueLabel") == "10 QRV"; }));
    // Only an edit re-runs the send rule, so a new amount is typed after the balance arrives.
    Edit("AmountQRVEdit")->setText("2");  // the send rule decides at the next edit
    EXPECT_TRUE(Button("SendQRVButton")->isEnabled());

    // After a balance was shown, it stays while the next one cannot be read.
    Core->QRVBalance = 12;
    Core->BalanceRaises = [] { throw EBalanceNotKnownYetError(); };
    // This read throws, so the label keeps "10 QRV" rather than falling back to "0 QRV".
    Ui->NotifyNewQRVBlocks(true);
    Drain();
    EXPECT_EQ(Text("BalanceQRVValueLabel"), "10 QRV");
    Edit("AmountQRVEdit")->setText("3");
    // An amount of 3 is within the last balance read, 10, so Send is enabled.
    EXPECT_TRUE(Button("SendQRVButton")->isEnabled()) << "the balance read last still counts";
    Core->BalanceRaises = nullptr;
    // The last read failed, so these blocks are read again even though they do not name the
    // account.
    Ui->NotifyNewQRVBlocks(false);
    EXPECT_TRUE(WaitEvents([&] { return Text("BalanceQRVValueLabel") == "12 QRV"; }));
    // Once read, blocks that do not name the account leave it alone.
    Core->QRVBalance = 13;
    // Once a balance has been read, blocks that do not name the account cause no read, so 13 never
    // shows.
    Ui->NotifyNewQRVBlocks(false);
    Drain();
    EXPECT_EQ(Text("BalanceQRVValueLabel"), "12 QRV");

    // A token's balance alike: the value read last stays, the other tokens are still listed,
    // and the token's next blocks read it again.
    Core->AddToken(3, "TKB", 1, 3);
    Core->TokenBalances[2] = 5;
    // From here on every token balance read throws: first for the new TKB, then for TKA's blocks.
    Core->TokenBalanceRaises = [] { throw EBalanceNotKnownYetError(); };
    Form->NewTokenEvent(Core->Keys[1]);
    Ui->NotifyNewTokenBlocks(Core->Keys[0], true);
    Drain();
    // TKB was never read and shows 0, not its balance of 1. TKA keeps its 4 rather than the
    // double's new 5.
    EXPECT_EQ(TokenRows(), (std::vector<QString>{"TKA=4", "TKB=0"}));
    Core->TokenBalanceRaises = nullptr;
    // Both notifications say the blocks do not name the user, yet both tokens are read again,
    // because their last reads failed.
    Ui->NotifyNewTokenBlocks(Core->Keys[0], false);
    Ui->NotifyNewTokenBlocks(Core->Keys[1], false);
    EXPECT_TRUE(WaitEvents([&] { return TokenRows() == std::vector<QString>{"TKA=5", "TKB=1"}; }));
}

TEST_F(MainWindowUnits, TheTokenPageRowsSitAtTheTopAndAnEmptyHistoryRightBelowThem) {
    Core->AddToken(2, "TKA", 4, 2);
    ASSERT_NO_FATAL_FAILURE(Open());
    // A fixed window size makes the pixel limits below independent of the default geometry.
    Form->resize(1200, 960);
    Tabs()->setCurrentIndex(1);
    auto* empty = Child<QLabel>(Form, "NoTokenHistoryLabel");
    ASSERT_TRUE(WaitEvents([&] { return empty->isVisible(); }));
    // An extra 20 ms lets the layouts settle after the empty-history text first shows.
    WaitEvents([] { return false; }, 20);
    // The widget's top edge in the window's coordinates.
    auto top = [&](const char* AName) {
        auto* widget = Child<QWidget>(Form, AName);
        return widget->mapTo(Form, QPoint(0, 0)).y();
    };
    auto bottom = [&](const char* AName) {
        return top(AName) + Child<QWidget>(Form, AName)->height();
    };
    // The picker field lines up with the top of the token's info, not with its middle.
    EXPECT_EQ(top("TokenNameEdit"), top("TokenInfoRectangle"));
    // The history follows the send row and its status line; the empty-list text follows the
    // title instead of sinking into the spare height of the page.
    EXPECT_LT(top("HistoryTokenLabel") - bottom("SendTokenButton"), 80);
    EXPECT_LT(top("NoTokenHistoryLabel") - bottom("HistoryTokenLabel"), 80);
    // The empty-list text must end within the upper half of the 960-pixel window.
    EXPECT_LT(bottom("NoTokenHistoryLabel"), Form->height() / 2);
}

TEST_F(MainWindowUnits, ACoreInputCheckShowsItsMessageAndEndsTheBusyState) {
    ASSERT_NO_FATAL_FAILURE(Open());
    // Any key other than kSession makes the double throw EValidError("incorrect session key")
    // inside the click, before anything is recorded.
    Core->SessionKey = "expired";
    Edit("SendQRVToEdit")->setText(QString::fromStdString(kRecipient));
    Edit("AmountQRVEdit")->setText("2");
    Button("SendQRVButton")->click();
    // The check's message is shown as it stands, and synchronously: the click itself fails, so
    // there is no reply to wait for.
    EXPECT_EQ(Text("TransferQRVStatusLabel"), "incorrect session key");
    EXPECT_TRUE(Status("TransferQRVStatusLabel")->IsError());
    // The button stays disabled after a refusal until the next edit lets the rule decide again.
    EXPECT_FALSE(Button("SendQRVButton")->isEnabled());
    EXPECT_FALSE(Indicator("TransQRVAniIndicator")->IsAnimating()) << "nothing is under way";
    EXPECT_TRUE(Core->Sent.empty());
    // The next edit lets the rule decide again.
    Edit("AmountQRVEdit")->setText("3");
    EXPECT_TRUE(Button("SendQRVButton")->isEnabled());
}

TEST_F(MainWindowUnits, AnAccountWithoutRecordShowsZeroAndUpdatesWhenTheRecordArrives) {
    // Cleared before Open(), so the address SetUserID sets is empty and the record lookup fails
    // from the start.
    Core->RecordReady = false;
    Core->AddToken(2, "TKA", 4, 2);
    ASSERT_NO_FATAL_FAILURE(Open());
    // Without a record the window shows a zero balance and no address, and the rules disable both
    // sends.
    EXPECT_FALSE(Form->HasAccountRecord());
    EXPECT_EQ(Text("BalanceQRVValueLabel"), "0 QRV");
    EXPECT_EQ(Text("AddressQRVLabel"), "");
    Edit("SendQRVToEdit")->setText(QString::fromStdString(kRecipient));
    Edit("AmountQRVEdit")->setText("1");
    EXPECT_FALSE(Button("SendQRVButton")->isEnabled());
    Tabs()->setCurrentIndex(1);
    Edit("RecepientAddressEdit")->setText(QString::fromStdString(kRecipient));
    Edit("AmountTokenEdit")->setText("1");
    EXPECT_FALSE(Button("SendTokenButton")->isEnabled());
    // The test returns to the coin page, whose balance label the wait below watches.
    Tabs()->setCurrentIndex(0);

    // The record arrives through sync, with no notification of its own.
    Core->RecordReady = true;
    // No notification is sent, so the wait relies on the window reading again by itself; SetUp
    // shortens TMainForm::RecordRetryMs to 20 for this.
    ASSERT_TRUE(WaitEvents([&] { return Text("BalanceQRVValueLabel") == "10 QRV"; }));
    EXPECT_TRUE(Form->HasAccountRecord());
    EXPECT_EQ(Text("AddressQRVLabel").toStdString(), kAddress);
    EXPECT_EQ(Text("AddressTokenLabel").toStdString(), kAddress);
    EXPECT_TRUE(Button("SendQRVButton")->isEnabled());
    // The token page's balance and Send follow the record as well: TKA's 4 shows and the kept
    // amount of 1 can be sent.
    EXPECT_EQ(Text("BalanceTokenValueLabel"), "4 TKA");
    EXPECT_TRUE(Button("SendTokenButton")->isEnabled());
}

TEST_F(MainWindowUnits, AFailingBalanceQueryShowsUnknownErrorAndNoInfoShowsDataNotFound) {
    // Any exception other than the known ones shows as "<UNKNOWN ERROR>" in the balance label.
    Core->BalanceRaises = [] { throw std::runtime_error("disk on fire"); };
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(Text("BalanceQRVValueLabel"), "<UNKNOWN ERROR>");
    Core->BalanceRaises = [] { throw ENoInfoForThisAccountError(); };
    // ENoInfoForThisAccountError has its own text. The event is called directly, so the label is
    // checked with no wait.
    Form->NewQRVChainBlocksEvent(true);
    EXPECT_EQ(Text("BalanceQRVValueLabel"), "<ERROR: DATA NOT FOUND>");
    Core->BalanceRaises = nullptr;
    Form->NewQRVChainBlocksEvent(true);
    // Once reads succeed again, the double's 10 replaces the error text.
    EXPECT_EQ(Text("BalanceQRVValueLabel"), "10 QRV");
}

TEST_F(MainWindowUnits, AFailingReactionIsLoggedAndLeavesNoButtonDisabled) {
    CaptureLogs();
    Core->AddToken(2, "TKA", 4, 2);
    ASSERT_NO_FATAL_FAILURE(Open());
    Edit("SendQRVToEdit")->setText(QString::fromStdString(kRecipient));
    Edit("AmountQRVEdit")->setText("1");
    ASSERT_TRUE(Button("SendQRVButton")->isEnabled());
    // The exception is thrown from inside NewTokenBlocksEvent, a reaction to blocks and not to a
    // click.
    Core->TokenBalanceRaises = [] { throw std::runtime_error("token file vanished"); };
    Form->NewTokenBlocksEvent(Core->Keys[0], true);
    // The coin page's Send, enabled before the reaction, is still enabled after it fails.
    EXPECT_TRUE(Button("SendQRVButton")->isEnabled());
    FlushLogs();
    // The reaction's failure goes to the connections log, with the event's name and the
    // exception's message.
    EXPECT_TRUE(HasLogLine(FLogs->Read("connections"), TLogType::ERROR,
                           "Window error in NewTokenBlocksEvent: token file vanished"));
    Core->TokenBalanceRaises = nullptr;
    Core->TokenBalances[2] = 6;
    // The next successful reaction reads the balance and shows it, so the earlier failure left
    // nothing stuck.
    Form->NewTokenBlocksEvent(Core->Keys[0], true);
    EXPECT_EQ(Text("BalanceTokenValueLabel"), "6 TKA");
}

TEST_F(MainWindowUnits, ATokenAnnouncedAgainKeepsOneRowAndTheChoice) {
    Core->AddToken(2, "TKA", 4, 2);
    Core->AddToken(3, "TKB", 1, 3);
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(TokenRows(), (std::vector<QString>{"TKA=4", "TKB=1"}));
    // TKA's balance of 4 beats TKB's 1, so TKA is the first row and the one chosen on open.
    EXPECT_EQ(ChosenTicker(), "TKA");
    EXPECT_EQ(Text("TokenShortNameEdit"), "Name of TKA");
    EXPECT_EQ(Child<QPlainTextEdit>(Form, "TokenInfoMemo")->toPlainText(), "Description of TKA");
    // TKA's balance drops below TKB's: its row moves, the choice follows the ticker.
    Core->TokenBalances[2] = 0.5;
    // The same key is announced again with its new balance, and its blocks follow.
    Form->NewTokenEvent(Core->Keys[0]);
    Form->NewTokenBlocksEvent(Core->Keys[0], true);
    // Still two rows, now in the order of the new balances: TKB's 1 above TKA's 0.5.
    EXPECT_EQ(TokenRows(), (std::vector<QString>{"TKB=1", "TKA=0.5"}));
    // The choice stays with TKA after its row moved from first to second place.
    EXPECT_EQ(ChosenTicker(), "TKA");
    EXPECT_EQ(Text("BalanceTokenValueLabel"), "0.5 TKA");
    EXPECT_EQ(Text("TokenNameEdit"), "TKA");
}

TEST_F(MainWindowUnits, TheFirstTokenToArriveOpensTheTokensPage) {
    ASSERT_NO_FATAL_FAILURE(Open());
    // With no tokens the balance label carries a message and the token fields are disabled.
    EXPECT_EQ(Text("BalanceTokenValueLabel"), "No custom tokens yet");
    EXPECT_FALSE(Edit("TokenNameEdit")->isEnabled());
    EXPECT_FALSE(Edit("RecepientAddressEdit")->isEnabled());
    EXPECT_FALSE(Edit("AmountTokenEdit")->isEnabled());
    // The token is registered with 2 decimals and a zero balance; the announcement alone makes it
    // the only row and the chosen token.
    Core->AddToken(4, "NEWT", 0, 2);
    Form->NewTokenEvent(Core->Keys[0]);
    EXPECT_EQ(TokenRows(), (std::vector<QString>{"NEWT=0"}));
    EXPECT_TRUE(Edit("TokenNameEdit")->isEnabled());
    EXPECT_TRUE(Edit("AmountTokenEdit")->isEnabled());
    EXPECT_EQ(Text("BalanceTokenValueLabel"), "0 NEWT");
}

TEST_F(MainWindowUnits, TokenTransferFailuresOfTheClick) {
    CaptureLogs();
    Core->AddToken(2, "TKA", 4, 2);
    ASSERT_NO_FATAL_FAILURE(Open());
    Tabs()->setCurrentIndex(1);
    Edit("RecepientAddressEdit")->setText(QString::fromStdString(kRecipient));
    Edit("AmountTokenEdit")->setText("1.25");
    ASSERT_TRUE(Button("SendTokenButton")->isEnabled());

    // With no key file the key read throws a missing-file error before any transfer starts.
    Core->KeyFile = false;
    Button("SendTokenButton")->click();
    EXPECT_EQ(Text("TransferTokenStatusLabel"), "Unable to send transaction: keys not found");
    EXPECT_TRUE(Button("InputPrKeyButton")->isVisibleTo(Form));
    // The key read comes before any send, so the button stays enabled and the busy indicator never
    // starts; the private-key input button appears instead.
    EXPECT_TRUE(Button("SendTokenButton")->isEnabled()) << "nothing was sent";
    EXPECT_FALSE(Indicator("TransTokenAniIndicator")->IsAnimating());
    // The key-saving callbacks drive the same status line: an error keeps the key button visible,
    // and success hides it and shows a message that is not an error.
    Form->onKeysSavingError();
    EXPECT_EQ(Text("TransferTokenStatusLabel"), "Error saving keys: invalid private key");
    EXPECT_TRUE(Button("InputPrKeyButton")->isVisibleTo(Form));
    Form->onKeysSaved();
    EXPECT_EQ(Text("TransferTokenStatusLabel"), "Keys saved successfully");
    EXPECT_FALSE(Status("TransferTokenStatusLabel")->IsError());
    EXPECT_FALSE(Button("InputPrKeyButton")->isVisibleTo(Form));
    Core->KeyFile = true;

    // The user's own address as recipient makes DoTokenTransfer throw ESameAddressesError, which
    // is shown as "Unable to send to yourself".
    Edit("RecepientAddressEdit")->setText(QString::fromStdString(kAddress));
    Button("SendTokenButton")->click();
    EXPECT_EQ(Text("TransferTokenStatusLabel"), "Unable to send to yourself");
    EXPECT_FALSE(Button("SendTokenButton")->isEnabled());
    EXPECT_FALSE(Indicator("TransTokenAniIndicator")->IsAnimating()) << "refused, nothing sent";

    Core->Reply = "URKError * * 41502";
    // Changing the recipient back is an edit, so the rule enables Send again after the refusal.
    Edit("RecepientAddressEdit")->setText(QString::fromStdString(kRecipient));
    Button("SendTokenButton")->click();
    ASSERT_TRUE(WaitEvents([&] { return !Indicator("TransTokenAniIndicator")->IsAnimating(); }));
    EXPECT_EQ(Text("TransferTokenStatusLabel"), "Validator did not confirm the signature");
    Core->Reply = "TknCTransfer * ok";
    // After the error reply Send waits for the next edit; changing the amount from 1.25 to 1 is
    // that edit.
    Edit("AmountTokenEdit")->setText("1");
    Button("SendTokenButton")->click();
    ASSERT_TRUE(WaitEvents([&] { return !Indicator("TransTokenAniIndicator")->IsAnimating(); }));
    // This success reply's text differs from the coin's "Transaction successful", and a success
    // clears the recipient field.
    EXPECT_EQ(Text("TransferTokenStatusLabel"), "Transaction accepted for processing");
    EXPECT_TRUE(Edit("RecepientAddressEdit")->text().isEmpty());
    // Two transfers were recorded: the one answered with 41502 and this one. The refusals before
    // them never got that far.
    ASSERT_EQ(Core->Sent.size(), 2u);
    // The token transfer carries the token's key1, then the recipient, then the amount's text.
    EXPECT_EQ(Core->Sent[1], Core->Keys[0].key1() + " " + kRecipient + " 1");
}

TEST_F(MainWindowUnits, EnterInTheCoinFieldsSendsWhenSendIsEnabled) {
    ASSERT_NO_FATAL_FAILURE(Open());  // a balance of 10 QRV
    struct TCase {
        const char* Field;
        std::string Recipient;
        const char* Amount;
        Qt::Key Key;
        const char* Sent;  // the transfer made, or nullptr when Send is disabled
    };
    // Return and the keypad's Enter both send from either field when Send is enabled. The last
    // three rows are refused by the rule (above the balance of 10, a nine-character recipient,
    // nine fraction digits), so the key must do nothing.
    const TCase cases[] = {
        {"SendQRVToEdit", kRecipient, "1.5", Qt::Key_Return, "1.5"},
        {"AmountQRVEdit", kRecipient, "2", Qt::Key_Return, "2"},
        {"AmountQRVEdit", kRecipient, "0.25", Qt::Key_Enter, "0.25"},  // the keypad's
        {"AmountQRVEdit", kRecipient, "11", Qt::Key_Return, nullptr},  // above the balance
        {"SendQRVToEdit", std::string(9, 'b'), "1", Qt::Key_Return, nullptr},
        {"AmountQRVEdit", kRecipient, "0.123456789", Qt::Key_Return, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Field) + " with " + c.Amount);
        // Both fields are cleared first, so setting the new texts is always an edit and the rule
        // runs for each row.
        Edit("SendQRVToEdit")->clear();
        Edit("AmountQRVEdit")->clear();
        Edit("SendQRVToEdit")->setText(QString::fromStdString(c.Recipient));
        Edit("AmountQRVEdit")->setText(c.Amount);
        // The rule's state must match the row before the key is pressed; otherwise the key's
        // effect would prove nothing.
        ASSERT_EQ(Button("SendQRVButton")->isEnabled(), c.Sent != nullptr);
        const size_t before = Core->Sent.size();
        QTest::keyClick(Edit(c.Field), c.Key);
        if (!c.Sent) {
            EXPECT_EQ(Core->Sent.size(), before) << "Send is disabled: Enter sends nothing";
            EXPECT_FALSE(Indicator("TransQRVAniIndicator")->IsAnimating());
            continue;
        }
        ASSERT_EQ(Core->Sent.size(), before + 1);
        // The recorded transfer carries the recipient and the amount as they were typed.
        EXPECT_EQ(Core->Sent.back(), c.Recipient + " " + c.Sent);
        EXPECT_FALSE(Button("SendQRVButton")->isEnabled());
        // The reply is awaited so the next row starts with the window no longer busy.
        ASSERT_TRUE(WaitEvents([&] { return !Indicator("TransQRVAniIndicator")->IsAnimating(); }));
    }
}

TEST_F(MainWindowUnits, ASendClickThatRaisesShowsItsMessageOrUnknownErrorAndLogsTheUnknown) {
    CaptureLogs();
    Core->AddToken(2, "TKA", 4, 2);
    ASSERT_NO_FATAL_FAILURE(Open());
    struct TCase {
        bool Coin;
        // Points at the double's hook that the row's error goes into: the key read or the send.
        std::function<void()>* Hook;
        std::function<void()> Raise;
        const char* Shown;
        const char* Logged;  // nullptr: an input check, shown and not logged
        bool Started;        // the button disabled (the indicator stops with the refusal)
    };
    // Builds a hook that throws a copy of the given error each time it runs.
    auto raise = [](auto AError) { return [AError] { throw AError; }; };
    // An EValidError is an input check: its message is shown and nothing is logged. Any other
    // exception shows "Unknown error" and logs its message with the kind of transfer. A failing
    // key read leaves the token's Send enabled, because the send never started.
    const TCase cases[] = {
        {true, &Core->TransferRaises, raise(EValidError("incorrect amount")), "incorrect amount",
         nullptr, true},
        {true, &Core->TransferRaises, raise(std::runtime_error("no node answers")), "Unknown error",
         "Unknown error during QRV transfer with message: no node answers", true},
        {false, &Core->KeyRaises, raise(std::runtime_error("key file unreadable")), "Unknown error",
         "Unknown error during token transfer with message: key file unreadable", false},
        {false, &Core->TransferRaises, raise(EValidError("invalid address \"to\"")),
         "invalid address \"to\"", nullptr, true},
        {false, &Core->TransferRaises, raise(std::runtime_error("validator list empty")),
         "Unknown error", "Unknown error during token transfer with message: validator list empty",
         true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Shown);
        Tabs()->setCurrentIndex(c.Coin ? 0 : 1);
        const char* to = c.Coin ? "SendQRVToEdit" : "RecepientAddressEdit";
        const char* amount = c.Coin ? "AmountQRVEdit" : "AmountTokenEdit";
        const char* button = c.Coin ? "SendQRVButton" : "SendTokenButton";
        const char* status = c.Coin ? "TransferQRVStatusLabel" : "TransferTokenStatusLabel";
        const char* indicator = c.Coin ? "TransQRVAniIndicator" : "TransTokenAniIndicator";
        const char* what = c.Coin ? "QRV transfer" : "token transfer";
        // Clearing the amount makes setting "1" an edit even when the previous row left "1" in the
        // field.
        Edit(amount)->clear();
        Edit(to)->setText(QString::fromStdString(kRecipient));
        Edit(amount)->setText("1");
        ASSERT_TRUE(Button(button)->isEnabled());
        *c.Hook = c.Raise;
        Button(button)->click();
        *c.Hook = nullptr;
        EXPECT_EQ(Text(status).toStdString(), c.Shown);
        EXPECT_TRUE(Status(status)->IsError());
        // A refusal of the send itself leaves the button disabled until the next edit; a refusal
        // of the key read leaves it enabled.
        EXPECT_EQ(Button(button)->isEnabled(), !c.Started);
        EXPECT_FALSE(Indicator(indicator)->IsAnimating()) << "the busy state ends with a refusal";
        const std::string log = TcpLog();
        if (c.Logged) {
            EXPECT_TRUE(HasLogLine(log, TLogType::ERROR, c.Logged)) << log;
        } else {
            // For an input check, its message must not appear in the log in the unknown-error
            // form.
            EXPECT_FALSE(HasLogLine(
                log, TLogType::ERROR,
                std::string("Unknown error during ") + what + " with message: " + c.Shown))
                << log;
        }
    }
    // Each hook throws before the double records anything, so no row produced a transfer.
    EXPECT_TRUE(Core->Sent.empty());
}

TEST_F(MainWindowUnits, RecipientFieldsRefuseBlanksAndControlCharactersAsTyped) {
    Core->AddToken(2, "TKA", 4, 2);
    ASSERT_NO_FATAL_FAILURE(Open());
    for (const char* name : {"SendQRVToEdit", "RecepientAddressEdit"}) {
        QLineEdit* edit = Edit(name);
        edit->clear();
        edit->setFocus();
        // The blank and the tab are dropped as they are typed, so only the address's characters
        // arrive.
        QTest::keyClicks(edit, "0xab cd\tef");
        EXPECT_EQ(edit->text(), "0xabcdef") << name;
        // Text inserted by code goes through the same filter: "12 34" arrives as "1234".
        edit->insert("12 34");  // an insertion loses only its blank
        EXPECT_EQ(edit->text(), "0xabcdef1234") << name;
    }
    for (const char* name : {"AmountQRVEdit", "AmountTokenEdit"}) {
        QLineEdit* edit = Edit(name);
        edit->clear();
        // An amount field keeps only digits and the point: the blank, the letters and the minus
        // sign are dropped, which turns "1 a2.-5e" into "12.5".
        QTest::keyClicks(edit, "1 a2.-5e");
        EXPECT_EQ(edit->text(), "12.5") << name;
    }
}

TEST_F(MainWindowUnits, ThePickerIsAsHighAsItsSearchFieldAndAtMostThreeItems) {
    const std::pair<Integer, const char*> tokens[] = {
        {2, "AAA"}, {3, "AAB"}, {4, "AAC"}, {5, "AAD"}, {6, "BBB"}};
    // Five tokens, all with the same balance, four of which start with "A".
    for (const auto& [id, ticker] : tokens) Core->AddToken(id, ticker, 1, 2);
    ASSERT_NO_FATAL_FAILURE(Open());
    Form->resize(1200, 960);
    Tabs()->setCurrentIndex(1);
    // A click on the token name field opens the picker's popup.
    QTest::mouseClick(Edit("TokenNameEdit"), Qt::LeftButton);
    QWidget* popup = Child(Form, "PopupRectangle");
    QLineEdit* search = Edit("SearchTokenEdit");
    auto* list = Child<QListView>(Form, "TokensListBox");
    ASSERT_TRUE(popup->isVisibleTo(Form));
    // The search field's height, 40 for each item shown up to three, and 36.
    struct TCase {
        const char* Search;
        int Shown;
    };
    // The search matches ticker starts: "A" shows the four AA.. tickers, "B" only BBB, and "X"
    // none. The last row checks that an empty search brings every row back.
    const TCase cases[] = {{"", 5}, {"A", 4}, {"AAD", 1}, {"B", 1}, {"X", 0}, {"", 5}};
    for (const TCase& c : cases) {
        search->setText(c.Search);
        int shown = 0;
        for (int r = 0; r < list->model()->rowCount(); ++r) shown += list->isRowHidden(r) ? 0 : 1;
        EXPECT_EQ(shown, c.Shown) << c.Search;
        // For example, 5 rows shown give the search height plus 120 (three items at most) plus 36,
        // one row gives plus 76, and none gives plus 36.
        EXPECT_EQ(popup->height(), search->height() + 40 * std::min(c.Shown, 3) + 36) << c.Search;
    }
}

TEST_F(MainWindowUnits, APasteLosesOnlyTheCharactersItsFieldDoesNotTake) {
    // A point locale is fixed for the whole test, so the amount fields take "." as their mark.
    const TDefaultLocale locale(QLocale(QLocale::English, QLocale::UnitedStates));
    Core->AddToken(2, "TKA", 4, 2);
    ASSERT_NO_FATAL_FAILURE(Open());
    const QString address = "0x" + QString(40, 'c');
    const QString hash(64, 'e');
    struct TCase {
        const char* Field;
        QString Pasted, Kept;
        const char* Why;
    };
    // Each field drops a different set of characters: address and hash fields drop blanks and line
    // breaks, amount fields drop blanks, units and group separators, ticker-like fields
    // upper-case, and the name field keeps blanks inside the text.
    const TCase cases[] = {
        {"SendQRVToEdit", " " + address + "\n", address, "blanks and a line feed around it"},
        {"SendQRVToEdit", "\t" + hash + "\r\n", hash, "64 characters after a tab: not cut"},
        {"RecepientAddressEdit", address + " \r\n", address, "a trailing blank and line break"},
        {"AmountQRVEdit", " 12.5\n", "12.5", "blanks around an amount"},
        {"AmountQRVEdit", "1 000 QRV", "1000", "a group blank and a unit"},
        {"AmountTokenEdit", "\t3.25 TKA\n", "3.25", "a token amount with its ticker"},
        {"SearchTokenEdit", " tka\n", "TKA", "the picker's search, upper-cased"},
        {"SearchEdit", " " + hash + "\n", hash, "a hash to search for"},
        {"SearchEdit", "0x12-34 56", "0x123456", "an address with dashes and a blank"},
        {"CreateTokenShortNameEdit", "\nMy Token!\n", "My Token", "blanks inside a name stay"},
        {"CreateTokenSymbolEdit", " mtn\n", "MTN", "a ticker, shown upper-cased"},
        {"CreateTokenAmountEdit", "1,000,000\n", "1000000", "group separators"},
        {"DecimalsEdit", " 4\n", "4", "one digit"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Field) + ": " + c.Why);
        QLineEdit* edit = Edit(c.Field);
        ASSERT_NE(edit, nullptr);
        // Some fields may start disabled; enabling each one first makes sure the paste reaches it.
        edit->setEnabled(true);
        edit->clear();
        QGuiApplication::clipboard()->setText(c.Pasted);
        edit->paste();
        EXPECT_EQ(edit->text(), c.Kept);
        // The field was cleared first, so the cursor stands right after everything that was kept.
        EXPECT_EQ(edit->cursorPosition(), c.Kept.size()) << "the cursor after the paste";
    }
    // Pasted into the middle: the cursor stands after what was kept of the paste.
    QLineEdit* to = Edit("SendQRVToEdit");
    to->setText("0xabcd");
    // The cursor sits between "0xab" and "cd". The paste " 12\n" is kept as "12", which gives
    // "0xab12cd" with the cursor at 4 + 2 = 6.
    to->setCursorPosition(4);
    QGuiApplication::clipboard()->setText(" 12\n");
    to->paste();
    EXPECT_EQ(to->text(), "0xab12cd");
    EXPECT_EQ(to->cursorPosition(), 6);
    // A full field keeps its text; a paste over the limit keeps the paste's start.
    to->setText(hash);
    QGuiApplication::clipboard()->setText("ff");
    to->paste();
    EXPECT_EQ(to->text(), hash);
    to->setText("0x");
    // With "0x" already in the field, a 70-character paste keeps only its first 62 characters,
    // which fills the field to 64.
    QGuiApplication::clipboard()->setText(QString(70, '1'));
    to->paste();
    EXPECT_EQ(to->text(), "0x" + QString(62, '1'));
}

// Amounts typed and pasted with either decimal mark under a point and a comma locale, at the
// edges of what a command carries: the locale's mark is the decimal mark; the other one stays in
// the field and is refused with a message, never dropped (typed "1,5" became 15); what Send hands
// the core is the amount's own digits, never a neighbour of them.
TEST_F(MainWindowUnits, AnAmountIsSentAsWrittenAndTheOtherDecimalMarkIsRefusedWithAMessage) {
    // A balance large enough that the coin rows below are refused for their digits and never for
    // funds; for example, 12345678901 is still below 2 * 10^10.
    Core->QRVBalance = 20000000000.0;   // 2 * 10^10 QRV
    Core->AddToken(2, "DEC18", 5, 18);  // the most decimals a token has
    // With one decimal, "12345678901234567.8" has 18 significant digits, more than a double holds
    // exactly. The expected sent text therefore proves the amount reaches the core digit for
    // digit.
    Core->AddToken(3, "ONE", 5e16, 1);  // one decimal, 18 digits
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    struct TCase {
        Integer Token;  // 0: the coin
        bool Typed;     // typed key by key, or pasted
        QString Written, Kept, Warning;
        const char* Sent;  // the amount the core was given, or nullptr: Send stays disabled
    };
    const QString point = "Use \".\" as the decimal mark", comma = "Use \",\" as the decimal mark";
    struct TLocaleCases {
        QLocale Locale;
        std::vector<TCase> Cases;
    };
    // Under the English locale the rows try the coin's limits of eight fraction digits and ten
    // integer digits, a comma refused with the point warning, and the two tokens' limits. Under
    // the German locale a comma amount is sent with a point, and a point is refused with the comma
    // warning.
    const TLocaleCases table[] = {
        {english,
         {
             {0, true, "1234567890.12345678", "1234567890.12345678", "", "1234567890.12345678"},
             {0, true, "0.00000001", "0.00000001", "", "0.00000001"},
             {0, true, "0.000000001", "0.000000001", "Too much digits", nullptr},
             {0, true, "12345678901.12345678", "12345678901.12345678", "Too much digits", nullptr},
             {0, true, "1,5", "1,5", point, nullptr},
             {0, false, "1,000.50", "1,000.50", point, nullptr},
             {2, true, "0.123456789123456789", "0.123456789123456789", "Too much digits", nullptr},
             {2, false, "4.99999999", "4.99999999", "", "4.99999999"},
             {3, true, "12345678901234567.8", "12345678901234567.8", "", "12345678901234567.8"},
             {3, false, "12345678901234567", "12345678901234567", "", "12345678901234567"},
         }},
        {german,
         {
             {0, true, "1,5", "1,5", "", "1.5"},
             {0, true, "1.5", "1.5", comma, nullptr},
             {2, false, "0,00000001", "0,00000001", "", "0.00000001"},
             {3, false, " 2,5 ONE\n", "2,5", "", "2.5"},
         }},
    };
    for (const TLocaleCases& l : table) {
        const TDefaultLocale locale(l.Locale);
        // The window is remade for each locale, since it takes its decimal mark when it is made.
        delete Form.data();
        ASSERT_NO_FATAL_FAILURE(Open());  // the window reads its decimal mark when it is made
        for (const TCase& c : l.Cases) {
            SCOPED_TRACE(l.Locale.name().toStdString() + " " + std::to_string(c.Token) + ": " +
                         c.Written.toStdString() + (c.Typed ? " typed" : " pasted"));
            const bool coin = c.Token == 0;
            Tabs()->setCurrentIndex(coin ? 0 : 1);
            if (!coin) {
                auto* list = Child<QListView>(Form, "TokensListBox");
                // Chooses the row's token through the model's row for that ID; the assertion
                // confirms the choice before the amount is entered.
                emit list->clicked(list->model()->index(Form->TokensModel()->RowOf(c.Token), 0));
                ASSERT_EQ(Form->ChosenTokenID(), c.Token);
            }
            QLineEdit* amount = Edit(coin ? "AmountQRVEdit" : "AmountTokenEdit");
            Edit(coin ? "SendQRVToEdit" : "RecepientAddressEdit")
                ->setText(QString::fromStdString(kRecipient));
            amount->clear();
            amount->setFocus();
            if (c.Typed) {
                QTest::keyClicks(amount, c.Written);
            } else {
                QGuiApplication::clipboard()->setText(c.Written);
                amount->paste();
            }
            EXPECT_EQ(amount->text(), c.Kept);
            const char* status = coin ? "TransferQRVStatusLabel" : "TransferTokenStatusLabel";
            // A warning counts only while its label is visible; a faded label counts as no text.
            EXPECT_EQ(Status(status)->Opacity() > 0 ? Text(status) : QString(), c.Warning);
            QPushButton* send = Button(coin ? "SendQRVButton" : "SendTokenButton");
            ASSERT_EQ(send->isEnabled(), c.Sent != nullptr);
            if (!c.Sent) continue;
            const size_t before = Core->Sent.size();
            send->click();
            ASSERT_EQ(Core->Sent.size(), before + 1);
            // The expected record is "recipient amount" for the coin and "key1 recipient amount"
            // for a token. The token IDs start at 2, so ID minus 2 is the token's place in the key
            // list.
            const std::string to =
                coin ? kRecipient : Core->Keys[size_t(c.Token - 2)].key1() + " " + kRecipient;
            EXPECT_EQ(Core->Sent.back(), to + " " + c.Sent);
            const char* indicator = coin ? "TransQRVAniIndicator" : "TransTokenAniIndicator";
            // The reply is awaited so the next row starts with the window no longer busy.
            ASSERT_TRUE(WaitEvents([&] { return !Indicator(indicator)->IsAnimating(); }));
        }
    }
}

TEST_F(MainWindowUnits, PickerItemsAreColouredByTheSharedTokenItemHandlers) {
    Core->AddToken(2, "ABC", 2, 2);
    Core->AddToken(3, "XYZ", 1, 2);
    ASSERT_NO_FATAL_FAILURE(Open());
    Form->resize(1200, 960);
    Tabs()->setCurrentIndex(1);
    QTest::mouseClick(Edit("TokenNameEdit"), Qt::LeftButton);
    auto* list = Child<QListView>(Form, "TokensListBox");
    ASSERT_TRUE(WaitEvents([&] { return list->isVisible(); }));
    QWidget* viewport = list->viewport();
    // The item rectangles are taken once, while the picker is open; the mouse moves below do not
    // move the items.
    const QRect first = list->visualRect(list->model()->index(0, 0));
    const QRect second = list->visualRect(list->model()->index(1, 0));
    // A point of an item's rounded rectangle that no text covers.
    auto colour = [&](const QRect& AItem) {
        // The sample sits 8 pixels inside the item's left edge, at its vertical middle, where no
        // text is drawn.
        return viewport->grab().toImage().pixelColor(AItem.left() + 8, AItem.center().y());
    };
    // The handlers' colours over the list's white: alpha 0x99 of #E0E0E0 and of #4285F4.
    auto over = [](int AChannel) { return (0x99 * AChannel + (255 - 0x99) * 255 + 127) / 255; };
    const QColor idle(255, 255, 255), hover(over(0xE0), over(0xE0), over(0xE0)),
        pressed(over(0x42), over(0x85), over(0xF4));
    // A tolerance of 2 per channel allows for rounding in the painting.
    auto near = [](const QColor& A, const QColor& B) {
        return std::abs(A.red() - B.red()) <= 2 && std::abs(A.green() - B.green()) <= 2 &&
               std::abs(A.blue() - B.blue()) <= 2;
    };
    auto expect = [&](const QColor& AFirst, const QColor& ASecond, const char* AWhen) {
        EXPECT_TRUE(WaitEvents(
            [&] { return near(colour(first), AFirst) && near(colour(second), ASecond); }, 2000))
            << AWhen << ": " << colour(first).name().toStdString() << " "
            << colour(second).name().toStdString();
    };
    // A leave event clears any hover state left by wherever the pointer was when the picker
    // opened.
    QEvent leave(QEvent::Leave);  // wherever the pointer stood when the picker opened
    QApplication::sendEvent(viewport, &leave);
    expect(idle, idle, "before the mouse comes");
    QTest::mouseMove(viewport, first.center());
    expect(hover, idle, "over the first item");
    QTest::mouseMove(viewport, second.center());
    expect(idle, hover, "over the second item");
    // The press goes to the second item, whose colour must change while the first stays idle.
    QTest::mousePress(viewport, Qt::LeftButton, {}, second.center());
    expect(idle, pressed, "pressed on the second");
    QApplication::sendEvent(viewport, &leave);
    expect(idle, idle, "after the mouse left");
    // The items take the colours the style form's shared handlers give them.
    TTokenItemHandlers::OnTokenItemMouseDown(list, 0);
    expect(pressed, idle, "the shared press handler");
    TTokenItemHandlers::OnTokenItemMouseUp(list, 0);
    expect(hover, idle, "the shared release handler");
    TTokenItemHandlers::OnTokenItemMouseLeave(list, 0);
    expect(idle, idle, "the shared leave handler");
}

// Whether AWidget lies whole inside each of its parents up to AWindow: nothing of it is clipped
// away or scrolled out of sight.
bool WholeInside(QWidget* AWidget, QWidget* AWindow) {
    // Starts from the widget's own rectangle and moves it into each parent's coordinates in turn.
    // It fails at the first parent whose rectangle does not hold it whole, so anything clipped or
    // scrolled away fails. AWindow must be an ancestor of AWidget.
    QRect rect = AWidget->rect();
    for (QWidget* w = AWidget; w != AWindow; w = w->parentWidget()) {
        rect.translate(w->pos());
        if (!w->parentWidget()->rect().contains(rect)) return false;
    }
    return true;
}

TEST_F(MainWindowUnits, DetailPagesKeepTheirCopyIconsInTheWindowAtItsMinimumSize) {
    Core->AddToken(2, "TKA", 4, 2);
    // Registers the coin's ticker with 8 decimals in the double, so a registry lookup for "QRV"
    // succeeds.
    Core->Decimals["QRV"] = 8;
    // The row's hash, address and amount are as long as their fields allow, so they take the most
    // room in the detail pages.
    THistoryTransactionInfo history;
    history.DateTime = 45000.5;
    history.BlockNum = 1234567;
    history.Hash = std::string(64, 'd');
    history.Address = kRecipient;
    history.Value = 123456789.12345678;
    Core->HistoryRows = {history};
    TExplorerTransactionInfo coin;
    coin.DateTime = 45000.5;
    coin.BlockNum = 1234567;
    coin.Hash = std::string(64, 'e');
    coin.TransFrom = kAddress;
    coin.TransTo = kRecipient;
    coin.Amount = 123456789.12345678;
    coin.FloatSize = 8;
    coin.Ticker = "QRV";
    Core->CoinChain = {coin};
    ASSERT_NO_FATAL_FAILURE(Open());
    // 650 x 610 is the window's least size, where the detail rows have the least room.
    Form->resize(650, 610);
    ASSERT_TRUE(WaitEvents([&] { return Form->size() == QSize(650, 610); }))
        << "the window takes its minimum size: " << Form->width() << " x " << Form->height();
    using TCopy = std::pair<const char*, const char*>;  // a value and its copy area
    struct TPage {
        int Tab;
        const char *List, *Pages;
        std::vector<TCopy> Copies;
    };
    // For each page: its tab, the list whose first row opens the details, the stack that shows
    // them, and pairs of a value and its copy area.
    const TPage pages[] = {
        {0,
         "HistoryQRVVertScrollBox",
         "QRVTabControl",
         {{"QRVHashDetailsText", "QRVCopyLoginLayout"},
          {"QRVAddressDetailsText", "QRVCopyAddressLayout"}}},
        {1,
         "HistoryTokenVertScrollBox",
         "TokenTabControl",
         {{"TokenHashDetailsText", "TokenCopyLoginLayout"},
          {"TokenAddressDetailsText", "TokenCopyAddressLayout"}}},
        {3,
         "ExplorerVertScrollBox",
         "ExplorerTabControl",
         {{"HashDetailsText", "CopyLoginLayout"},
          {"FromDetailsText", "CopyFromLayout"},
          {"ToDetailsText", "CopyToLayout"}}},
    };
    for (const TPage& page : pages) {
        SCOPED_TRACE(page.Pages);
        Tabs()->setCurrentIndex(page.Tab);
        auto* list = Child<QAbstractItemView>(Form, page.List);
        ASSERT_TRUE(WaitEvents([&] { return list->isVisible() && list->model()->rowCount() > 0; }));
        const QRect row = list->visualRect(list->model()->index(0, 0));
        // Clicking the first row switches the page's stack to its details, which are at index 1.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
        auto* details = Child<QStackedWidget>(Form, page.Pages);
        ASSERT_TRUE(WaitEvents([&] { return details->currentIndex() == 1; }));
        for (const auto& [valueName, copyName] : page.Copies) {
            SCOPED_TRACE(copyName);
            QWidget* copy = Child(Form, copyName);
            QWidget* value = Child(Form, valueName);
            ASSERT_TRUE(copy && value);
            EXPECT_TRUE(
                WaitEvents([&] { return copy->isVisible() && WholeInside(copy, Form); }, 2000))
                << "the icon at " << copy->mapTo(Form, QPoint()).x() << " in a window "
                << Form->width() << " wide";
            EXPECT_TRUE(WholeInside(value, Form));
            QWidget* rectangle = copy->parentWidget();
            // A row that shrank below its layout's least width would overlap or clip its parts.
            EXPECT_LE(rectangle->layout()->minimumSize().width(), rectangle->width())
                << "no row squeezed below its least width (overlapping or clipped)";
            // The value's right edge must lie left of the icon's left edge, in window coordinates.
            EXPECT_LT(value->mapTo(Form, QPoint(value->width(), 0)).x(),
                      copy->mapTo(Form, QPoint()).x())
                << "the value ends before its icon";
        }
    }
}

// Whether two widgets of a window overlap on screen.
bool Overlap(QWidget* A, QWidget* B, QWidget* AWindow) {
    return QRect(A->mapTo(AWindow, QPoint()), A->size())
        .intersects(QRect(B->mapTo(AWindow, QPoint()), B->size()));
}

TEST_F(MainWindowUnits, WalletHistoriesKeepReadableColumnsAndWholeHeadersAtTheMinimumSize) {
    Core->AddToken(2, "TKA", 4, 2);
    Core->Decimals["QRV"] = 8;
    THistoryTransactionInfo history;
    // The date and time named here are the ones the folded date must show below.
    history.DateTime = 45000.5;  // 15.03.2023 12:00:00
    history.BlockNum = 1234567;
    history.Hash = std::string(64, 'd');
    history.Address = kRecipient;
    history.Value = 1000;
    Core->HistoryRows = {history};
    ASSERT_NO_FATAL_FAILURE(Open());
    Form->resize(650, 610);
    ASSERT_TRUE(WaitEvents([&] { return Form->size() == QSize(650, 610); }));
    struct TTab {
        int Tab;
        const char *List, *Header;
    };
    const TTab tabs[] = {{0, "HistoryQRVVertScrollBox", "HistoryQRVHeaderLayout"},
                         {1, "HistoryTokenVertScrollBox", "HistoryTokenHeaderLayout"}};
    for (const TTab& tab : tabs) {
        SCOPED_TRACE(tab.List);
        Tabs()->setCurrentIndex(tab.Tab);
        auto* list = Child<QAbstractItemView>(Form, tab.List);
        ASSERT_TRUE(WaitEvents([&] { return list->isVisible() && list->model()->rowCount() > 0; }));
        QWidget* viewport = list->viewport();
        auto row = [&] { return list->visualRect(list->model()->index(0, 0)); };
        // The row's rectangle reaches the viewport's width only after the list has laid itself
        // out, hence the wait.
        EXPECT_TRUE(WaitEvents([&] { return row().width() == viewport->width(); }, 2000))
            << "a row as wide as its box: " << row().width() << " in " << viewport->width();
        // Computes the column rectangles for a row of this width, using the same split as the
        // history frame's drawing.
        const auto c = THistoryTransactionFrame::Columns(row());
        // A few characters either side of the ellipsis and the headers' words: at least 64
        // pixels for the address and 96 for the hash.
        EXPECT_GE(c.Address.width(), 64);
        EXPECT_GE(c.Hash.width(), 96);
        EXPECT_LE(c.Incom.right(), viewport->width()) << "the badge within the box";
        const QFontMetrics metrics(list->font());
        // At least 6 characters of the address survive the middle ellipsis at the address column's
        // width.
        EXPECT_GE(
            metrics
                .elidedText(QString::fromStdString(kRecipient), Qt::ElideMiddle, c.Address.width())
                .size(),
            6)
            << "some of the address shows";
        EXPECT_GE(metrics.elidedText(QString(64, 'd'), Qt::ElideMiddle, c.Hash.width()).size(), 10)
            << "some of the hash shows";
        // The date goes over the time: both drawn whole, on two lines within the row.
        ASSERT_TRUE(c.DateFolded);
        // Each line of the folded date must fit the date column on its own.
        for (const QString line : {QString("15.03.2023"), QString("12:00:00")})
            EXPECT_LE(metrics.horizontalAdvance(line), c.DateTime.width()) << line.toStdString();
        // Scans the date column of the drawn row for dark pixels and records the highest and
        // lowest rows of ink. Subtracting the row's left edge turns viewport x into image x.
        const QImage drawn = viewport->grab(row()).toImage();
        int top = drawn.height(), bottom = -1;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = c.DateTime.left(); x <= c.DateTime.right(); ++x)
                if (qGray(drawn.pixel(x - row().left(), y)) < 128) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        // More than one font height of ink means the date and the time were drawn on two lines.
        EXPECT_GT(bottom - top, metrics.height()) << "more than one line of ink";

        const QList<QLabel*> headers =
            Child(Form, tab.Header)->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
        // The header row has six direct label children; each must show whole, unclipped and apart
        // from the others.
        ASSERT_EQ(headers.size(), 6);
        for (QLabel* header : headers) {
            SCOPED_TRACE(header->text().toStdString());
            EXPECT_TRUE(header->isVisible());
            EXPECT_TRUE(WholeInside(header, Form));
            EXPECT_LE(header->fontMetrics().horizontalAdvance(header->text()),
                      header->contentsRect().width())
                << "not clipped";
            for (QLabel* other : headers)
                if (other != header) {
                    EXPECT_FALSE(Overlap(header, other, Form))
                        << "over " << other->text().toStdString();
                }
        }
    }
}

// The scroll box AWidget lies in, if any.
QScrollArea* ScrollBoxOf(QWidget* AWidget) {
    // Walks up from the widget's parent and returns the nearest QScrollArea, or nullptr when no
    // ancestor is one.
    for (QWidget* w = AWidget->parentWidget(); w; w = w->parentWidget())
        if (auto* box = qobject_cast<QScrollArea*>(w)) return box;
    return nullptr;
}

TEST_F(MainWindowUnits, CreateTokenPartsAreWholeApartAndReachableAtEverySize) {
    ASSERT_NO_FATAL_FAILURE(Open());
    Tabs()->setCurrentIndex(2);
    // The longest status text: the live check's warning.
    Edit("CreateTokenAmountEdit")->setText("1234567890123456");
    Edit("DecimalsEdit")->setText("4");
    ASSERT_EQ(Text("TokenCreatingStatusLabel"), TCreateTokenPage::SumOfDigitsWarning());
    const char* parts[] = {"CreateTokenHeaderLabel",
                           "CreateTokenShortNameLabel",
                           "CreateTokenShortNameEdit",
                           "CreateTokenSymbolLabel",
                           "CreateTokenSymbolEdit",
                           "CreateTokenAmountLabel",
                           "CreateTokenAmountEdit",
                           "DecimalsLabel",
                           "DecimalsEdit",
                           "CreateTokenInformationLabel",
                           "CreateTokenInformationMemo",
                           "TokenCreationFeeLabel",
                           "CreateTokenButton",
                           "TokenCreatingStatusLabel",
                           "NewTokenHelpHeaderLabel",
                           "NewTokenHelpTextLabel"};
    QWidget* card = Child(Form, "CreateTokenLayout");
    QWidget* help = Child(Form, "NewTokenHelpInfoRectangle");
    auto rect = [&](QWidget* A) { return QRect(A->mapTo(Form, QPoint()), A->size()); };
    // The window's least size, short, narrow and tall, and its first size.
    const QSize sizes[] = {{650, 610}, {800, 610}, {700, 1000}, {1000, 700}, {1200, 960}};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()));
        Form->resize(size);
        ASSERT_TRUE(WaitEvents([&] { return Form->size() == size; }));
        WaitEvents([] { return false; }, 50);  // the layouts settle
        EXPECT_FALSE(rect(card).intersects(rect(help))) << "the help apart from the form";
        for (const char* name : parts) {
            SCOPED_TRACE(name);
            QWidget* part = Child(Form, name);
            ASSERT_NE(part, nullptr);
            // Reached by scrolling, where the page scrolls.
            if (QScrollArea* box = ScrollBoxOf(part)) box->ensureWidgetVisible(part, 0, 0);
            EXPECT_TRUE(
                WaitEvents([&] { return part->isVisible() && WholeInside(part, Form); }, 1000))
                << "whole in the window";
            // A part smaller than its minimum size hint has been squeezed by its layout.
            EXPECT_GE(part->width(), part->minimumSizeHint().width()) << "not squeezed";
            EXPECT_GE(part->height(), part->minimumSizeHint().height()) << "not squeezed";
            // A word-wrapped label needs at least the height its width calls for, or its last
            // lines are cut off.
            if (auto* label = qobject_cast<QLabel*>(part); label && label->wordWrap()) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << "every line of the text shows";
            }
            for (const char* otherName : parts) {
                QWidget* other = Child(Form, otherName);
                if (other != part) {
                    EXPECT_FALSE(rect(part).intersects(rect(other))) << "over " << otherName;
                }
            }
        }
        // The information memo keeps a height of 96 at every size.
        EXPECT_EQ(Child(Form, "CreateTokenInformationMemo")->height(), 96);
    }
    // The first size keeps the help beside the form, tops level; the least puts it under.
    EXPECT_GT(rect(help).left(), rect(card).right());
    EXPECT_EQ(rect(help).top(), rect(card).top());
    Form->resize(650, 610);
    // At the least size the layout moves the help below the form, which may take a moment.
    EXPECT_TRUE(WaitEvents([&] { return rect(help).top() > rect(card).bottom(); }, 1000));
}

TEST_F(MainWindowUnits, ThePickerFiltersByTickerStartAndAClickChooses) {
    Core->AddToken(2, "ABC", 1, 2);
    Core->AddToken(3, "ABD", 2, 2);
    Core->AddToken(4, "XYZ", 3, 2);
    ASSERT_NO_FATAL_FAILURE(Open());
    Form->resize(1200, 960);
    Tabs()->setCurrentIndex(1);
    auto* picker = Child(Form, "MainRectangle");
    auto* list = Child<QListView>(Form, "TokensListBox");
    QTest::mouseClick(Edit("TokenNameEdit"), Qt::LeftButton);
    ASSERT_TRUE(picker->isVisibleTo(Form));
    // With three tokens the popup's height counts three items.
    const int full = Child(Form, "PopupRectangle")->height();
    QTest::keyClicks(Edit("SearchTokenEdit"), "ab");
    // The search field upper-cases what is typed.
    EXPECT_EQ(Edit("SearchTokenEdit")->text(), "AB");
    std::vector<QString> shown;
    for (int r = 0; r < list->model()->rowCount(); ++r)
        if (!list->isRowHidden(r)) shown.push_back(list->model()->index(r, 0).data().toString());
    // ABD's balance of 2 puts it above ABC's 1; XYZ does not start with "AB" and is hidden.
    EXPECT_EQ(shown, (std::vector<QString>{"ABD", "ABC"}));
    // Two items shown instead of three take 40 pixels less.
    EXPECT_EQ(Child(Form, "PopupRectangle")->height(), full - 40);
    // Finds ABC's row by its display text wherever the sort put it.
    const QModelIndex abc =
        list->model()->match(list->model()->index(0, 0), Qt::DisplayRole, "ABC").value(0);
    ASSERT_TRUE(abc.isValid());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(abc).center());
    // Choosing a token shows its balance, closes the picker and clears the search.
    EXPECT_EQ(ChosenTicker(), "ABC");
    EXPECT_EQ(Text("BalanceTokenValueLabel"), "1 ABC");
    EXPECT_FALSE(picker->isVisibleTo(Form));
    EXPECT_TRUE(Edit("SearchTokenEdit")->text().isEmpty());
    // A press outside the popup closes it.
    QTest::mouseClick(Edit("TokenNameEdit"), Qt::LeftButton);
    ASSERT_TRUE(picker->isVisibleTo(Form));
    // The popup lies inside the outer rectangle; a click near the rectangle's bottom-right corner
    // lands outside the popup.
    QTest::mouseClick(picker, Qt::LeftButton, {},
                      QPoint(picker->width() - 5, picker->height() - 5));
    EXPECT_FALSE(picker->isVisibleTo(Form));
}

}  // namespace
