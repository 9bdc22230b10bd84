// The wallet histories over a core double: the texts of a row (dates, amounts with the chain's
// decimals, direction), the detail page a click opens, the empty list, rebuilds, the query's
// arguments, overlapping refreshes, failing queries, the column sizing and the copy areas.
#include <gtest/gtest.h>

#include <cmath>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <atomic>
#include <future>
#include <map>
#include <mutex>

#include "UI/Form.Main.History.h"
#include "UI/Form.Main.h"
#include "UI/Frame.Explorer.h"
#include "UI/Frame.History.h"
#include "UI/Styles.h"
#include "UITestSupport.h"

namespace {

// A stored time for a calendar date and time (days since 1899-12-30).
TDateTime StoredTime(int ADaysSince1899, int AHour, int AMinute, int ASecond) {
    // Adds the time of day as a fraction of a day, dividing by 86400.0 so the integer seconds are
    // not cut to 0. For example, 12:00:01 is 43201 seconds, so day 45000 becomes about
    // 45000.500012.
    return ADaysSince1899 + (AHour * 3600 + AMinute * 60 + ASecond) / 86400.0;
}

// One history record for the fake core to answer. Every record has the same date and, by default,
// the same peer. Units stay unset here because THistoryCore::Answer fills them from Value when it
// answers.
THistoryTransactionInfo Info(Int64 ABlock, double AValue, bool AIncom,
                             const std::string& AAddress = "0xpeer") {
    THistoryTransactionInfo info;
    info.DateTime = StoredTime(45000, 12, 0, 1);  // 15.03.2023 12:00:01
    info.BlockNum = ABlock;
    // The hash is derived from the block, so block 20 gives "hash20". The click and copy tests
    // identify the shown record by that text.
    info.Hash = "hash" + std::to_string(ABlock);
    info.Address = AAddress;
    info.Value = AValue;
    info.Incom = AIncom;
    return info;
}

// A registration as the fake core answers it. The detail page shows it as "ticker (short name)"
// with the full name as its info text, as ClickOpensTheDetailsOfThatRow checks.
TTokenICODat Registration(const std::string& ATicker, const std::string& AShortName,
                          const std::string& AFullName, uint8_t ADecimals) {
    TTokenICODat ico;
    ico.SetAbreviature(ATicker);
    ico.SetShortName(AShortName);
    ico.SetFullName(AFullName);
    // The decimals that TryGetTokenICO copies into LastDecimals, and so the scale that Answer
    // applies to a token's units.
    ico.SetFloatSize(ADecimals);
    return ico;
}

// Marks the end of the thread that touched it: its destructor runs when that thread exits.
struct TThreadExitProbe {
    // Stays null until Answer points it at ThreadExited, so a probe on a thread that never held a
    // query writes nothing.
    std::atomic<bool>* Exited = nullptr;
    // A thread_local object is destroyed when its thread ends, so this store happens only after
    // the worker that waited in Answer has exited.
    ~TThreadExitProbe() {
        if (Exited) Exited->store(true);
    }
};

// The chain-store queries of the histories, answered from tables the test fills; called on the
// windows' worker threads.
class THistoryCore : public TFakeAppCore {
public:
    // One query's arguments as the test asserts them. TokenID is -1 for the coin query, and Last
    // is always false for the coin query.
    struct TCall {
        Integer TokenID, UserID, Skip, Rows;
        bool Last;
    };

    // Every recorded call must carry this user ID; QueriesAskForTheUsersTwentyNewestRows checks 77
    // in both calls.
    Integer GetUserID() override { return 77; }
    std::vector<THistoryTransactionInfo> GetQRVUserLastTransactions(Integer AUserID, Integer ASkip,
                                                                    Integer ARows) override {
        // The coin query is logged with token ID -1 and answered from the -1 table at 8 decimals.
        return Answer({-1, AUserID, ASkip, ARows, false}, -1);
    }
    std::vector<THistoryTransactionInfo> GetTokenUserTransactions(Integer ATokenID, Integer AUserID,
                                                                  Integer ASkip, Integer ARows,
                                                                  bool ALast) override {
        // A token query is answered from the table under its own token ID and scaled by
        // LastDecimals.
        return Answer({ATokenID, AUserID, ASkip, ARows, ALast}, ATokenID);
    }
    // Throws while RegistrationRaises is set and returns false for an unknown ticker;
    // ClickWithoutRegistrationDoesNothing uses both paths. On success it stores the decimals for
    // the next query on the same thread.
    bool TryGetTokenICO(const std::string& ATicker, TTokenICODat& ATokenICO) override {
        std::lock_guard guard(Lock);
        if (RegistrationRaises) throw std::runtime_error("registrations unreadable");
        auto it = Registrations.find(ATicker);
        if (it == Registrations.end()) return false;
        ATokenICO = it->second;
        // LastDecimals is per thread, so only a later query on this same worker thread scales its
        // units with these decimals.
        LastDecimals = it->second.FloatSize();
        return true;
    }

    // A registration by token ID: the one of the ticker the test named for that token (record 1
    // is the coin's).
    bool TryGetTokenICOByID(Integer ATokenID, TTokenICODat& ATokenICO) override {
        // The lock is released before TryGetTokenICO is called. That method takes Lock again, and
        // std::mutex is not recursive, so holding the lock across the call would deadlock.
        std::string ticker;
        {
            std::lock_guard guard(Lock);
            const auto it = TickerOf.find(ATokenID);
            if (it == TickerOf.end()) return false;
            ticker = it->second;
        }
        return TryGetTokenICO(ticker, ATokenICO);
    }
    // The fixture's Refresh helper calls this before every token refresh, so a lookup by ID
    // reaches the ticker that the case names.
    void Bind(Integer ATokenID, const std::string& ATicker) {
        std::lock_guard guard(Lock);
        TickerOf[ATokenID] = ATicker;
    }

    // Replaces a chain's whole answer; -1 stands for the coin. An empty vector makes the next
    // refresh show the empty label.
    void SetRows(Integer AChain, std::vector<THistoryTransactionInfo> ARows) {
        std::lock_guard guard(Lock);
        Rows[AChain] = std::move(ARows);
    }
    // Returns a copy taken under the lock, so the test can inspect it while worker threads keep
    // appending.
    std::vector<TCall> Calls() {
        std::lock_guard guard(Lock);
        return FCalls;
    }

    // Taken by the queries, the setters, Calls and the registration lookups, because the histories
    // call this core from worker threads while the test thread writes.
    std::mutex Lock;
    std::map<Integer, std::vector<THistoryTransactionInfo>> Rows;  // -1: the coin
    // Keyed by ticker. SetUp fills QRV with 8 decimals and TWO with 2; single tests add or erase
    // entries.
    std::map<std::string, TTokenICODat> Registrations;
    std::map<Integer, std::string> TickerOf{{1, "QRV"}};  // the ticker of each token ID
    std::string QueryRaises;  // the message a query raises, when not empty
    // While true, every registration read throws, and the history is expected to report the
    // message through its Failed signal.
    bool RegistrationRaises = false;
    // When set, the next query answers the rows it finds, but only once this future is ready;
    // ThreadExited turns true when its worker thread has ended.
    std::shared_future<void> HoldNext;
    std::atomic<bool> ThreadExited{false};

private:
    // Logs the call, may throw, copies the chain's rows and takes the hold. All of this happens
    // under one lock, so a concurrent SetRows never lands halfway through an answer.
    std::vector<THistoryTransactionInfo> Answer(const TCall& ACall, Integer AChain) {
        std::shared_future<void> hold;
        std::vector<THistoryTransactionInfo> rows;
        {
            std::lock_guard guard(Lock);
            FCalls.push_back(ACall);
            // The throw comes after the call is logged, so a failing query still counts in Calls.
            if (!QueryRaises.empty()) throw std::runtime_error(QueryRaises);
            // operator[] inserts an empty vector for a chain nobody set, so an unset chain answers
            // no rows rather than failing.
            rows = Rows[AChain];
            // Exchanging the hold with an empty future means only the next query waits. In
            // OlderSlowRefreshDoesNotOverwriteANewerOne the second refresh therefore answers at
            // once.
            hold = std::exchange(HoldNext, {});
        }
        // The store answers every row with its units beside the scaled value: the fixtures give
        // the value, the units are the value's at the decimals of the coin, or of the token whose
        // registration the same worker read just before.
        const int decimals = AChain < 0 ? 8 : LastDecimals;
        for (THistoryTransactionInfo& row : rows)
            row.Units = std::llround(row.Value * std::pow(10.0, decimals));
        if (hold.valid()) {
            // Constructed only on a thread that holds a query. It lives until that thread ends,
            // which is what lets the test detect the worker's exit.
            thread_local TThreadExitProbe probe;
            probe.Exited = &ThreadExited;
            // Blocks the worker with its rows already read until the test calls set_value, so the
            // older result can arrive after a newer refresh.
            hold.wait();
        }
        return rows;
    }
    // Every query in arrival order, guarded by Lock.
    std::vector<TCall> FCalls;
    // Each thread starts with 0 and keeps its own value, so decimals read by one worker never leak
    // into another worker's scaling.
    static inline thread_local int LastDecimals = 0;
};

class HistoryUnits : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        // Created once, with qApp as its parent, and reused by every later test in the process.
        if (!StylesForm) StylesForm = new TStylesForm(qApp);
        Core = std::make_shared<THistoryCore>();
        Core->Registrations["QRV"] = Registration("QRV", "Varnel coin", "The network's coin", 8);
        Core->Registrations["TWO"] = Registration("TWO", "Two decimals", "A token of cents", 2);
        // The fake becomes the core the histories query. Core keeps the typed pointer so tests can
        // fill its tables.
        AppCore = Core;
        // Has no parent; each tab control and history the tests make hangs under it, and TearDown
        // deletes them all at once.
        Host = new QWidget();
        Host->resize(1300, 800);
        new QVBoxLayout(Host);
    }
    void TearDown() override {
        // The widgets go while the fake core is still installed, and the core is released after
        // them.
        delete Host;
        AppCore.reset();
    }

    // A history on a tab control of its own (page 0 holding the list), placed in the host.
    TWalletHistory* Make(THistoryKind AKind) {
        // A fresh tab control on every call. Tabs then names only the latest, which is why tests
        // that make two histories save it in between.
        Tabs = new QStackedWidget(Host);
        Host->layout()->addWidget(Tabs);
        auto* page = new QWidget(Tabs);
        Tabs->addWidget(page);
        auto* listArea = new QWidget(page);
        (new QVBoxLayout(page))->addWidget(listArea);
        // The history gets the tab control whose page 1 becomes its detail page, and the area on
        // page 0 that holds its list.
        auto* history = new TWalletHistory(AKind, Tabs, listArea, Host);
        // The Refresh helper waits on this counter, and tests assert it to show that a result was
        // or was not applied.
        QObject::connect(history, &TWalletHistory::Refreshed, [this] { ++Refreshes; });
        QObject::connect(history, &TWalletHistory::Failed,
                         [this](const QString& AMessage) { Failures.push_back(AMessage); });
        Tabs->show();
        return history;
    }
    // Refreshes and waits until the rows are shown.
    void Refresh(TWalletHistory* AHistory, Integer ATokenID = -1, const QString& ATicker = "QRV") {
        // Remembering the count first lets the wait succeed on any increase, however many
        // refreshes came earlier.
        const int before = Refreshes;
        // Only token refreshes need the binding; the coin's registration is found by its ticker
        // directly.
        if (ATokenID >= 0) Core->Bind(ATokenID, ATicker.toStdString());
        AHistory->Refresh(ATokenID);
        // An ASSERT in a void helper returns only from the helper; the failure is still recorded,
        // but the calling test goes on.
        ASSERT_TRUE(WaitEvents([&] { return Refreshes > before; }));
    }
    QLabel* Label(const char* AName) { return Child<QLabel>(Host, AName); }
    // isVisibleTo(Host) judges visibility relative to Host, so it gives an answer even before Host
    // is shown; a missing widget counts as not shown.
    bool Shown(const char* AName) {
        QWidget* widget = Child(Host, AName);
        return widget && widget->isVisibleTo(Host);
    }
    static QString RowText(TWalletHistory* AHistory, int ARow, int ARole) {
        const QAbstractItemModel* model = AHistory->View()->model();
        return model->data(model->index(ARow, 0), ARole).toString();
    }
    // visualRect is invalid for a row that is missing or not yet laid out, so the assert stops the
    // click from landing on nothing.
    static void ClickRow(TWalletHistory* AHistory, int ARow) {
        THistoryView* view = AHistory->View();
        const QRect rect = view->visualRect(view->model()->index(ARow, 0));
        ASSERT_TRUE(rect.isValid());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    }

    std::shared_ptr<THistoryCore> Core;
    QWidget* Host = nullptr;
    QStackedWidget* Tabs = nullptr;  // of the history made last
    int Refreshes = 0;
    std::vector<QString> Failures;
};

TEST(HistoryTexts, DatesAndValues) {
    struct TDate {
        TDateTime Stored;
        const char* Text;
        const char* Why;
    };
    // The stored days are counted from 1899-12-30, so day 25569 is the first of January 1970.
    const TDate dates[] = {
        {StoredTime(45000, 12, 0, 1), "15.03.2023 12:00:01", "a second past noon is not cut short"},
        {StoredTime(46370, 9, 5, 7), "14.12.2026 09:05:07", "two-digit fields with leading zeros"},
        {StoredTime(25569, 0, 0, 0), "01.01.1970 00:00:00", "midnight"},
        {StoredTime(45000, 23, 59, 59), "15.03.2023 23:59:59", "the last second of a day"},
    };
    // Each stored time must become dd.MM.yyyy hh:mm:ss with two-digit fields.
    for (const TDate& d : dates) EXPECT_EQ(HistoryDateTimeText(d.Stored), d.Text) << d.Why;

    struct TValue {
        double Value;
        int Decimals;
        const char* Text;
        const char* Why;
    };
    const TValue values[] = {
        {1.5, 8, "1.50000000", "the coin always shows 8 fraction digits"},
        {0, 8, "0.00000000", "zero"},
        {123456789.12345678, 8, "123456789.12345678", "large amounts are not written as exponents"},
        {0.00000001, 8, "0.00000001", "the smallest coin amount"},
        {1.5, 2, "1.50", "a token with 2 decimals"},
        {1234.5, 5, "1234.50000", "a token with 5 decimals"},
        {3, 0, "3", "no decimals"},
    };
    // The text has exactly the given number of fraction digits and never uses an exponent; with 0
    // decimals there is no point at all.
    for (const TValue& v : values)
        EXPECT_EQ(HistoryValueText(v.Value, v.Decimals), v.Text) << v.Why;
}

// History rows and explorer rows both format through the default locale, which each case sets for
// its scope; the balance text is the reference they must match.
TEST(HistoryTexts, AmountsUseTheLocalesSeparatorAsBalancesDo) {
    TestApp();
    struct TCase {
        QLocale Locale;
        const char *CoinRow, *TokenRow, *Balance;
    };
    const TCase cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "1234.50000000", "0.25", "1234.5"},
        {QLocale(QLocale::German, QLocale::Germany), "1234,50000000", "0,25", "1234,5"},
        {QLocale(QLocale::French, QLocale::France), "1234,50000000", "0,25", "1234,5"},
    };
    for (const TCase& c : cases) {
        const TDefaultLocale locale(c.Locale);
        SCOPED_TRACE(c.Locale.name().toStdString());
        THistoryTransactionInfo history;
        history.Value = 1234.5;
        // Units agree with the value at the row's decimals: 1234.5 × 10⁸ = 123450000000, and later
        // 0.25 × 10² = 25.
        history.Units = 123450000000;
        EXPECT_EQ(MakeHistoryRow(history, 8).Value, c.CoinRow);
        history.Value = 0.25;
        history.Units = 25;
        EXPECT_EQ(MakeHistoryRow(history, 2).Value, c.TokenRow);
        TExplorerTransactionInfo explorer;
        explorer.Amount = 1234.5;
        explorer.Units = 123450000000;
        explorer.FloatSize = 8;
        EXPECT_EQ(MakeExplorerRow(explorer).Amount, c.CoinRow);
        explorer.Amount = 0.25;
        explorer.Units = 25;
        explorer.FloatSize = 2;
        EXPECT_EQ(MakeExplorerRow(explorer).Amount, c.TokenRow);
        EXPECT_EQ(TMainForm::FormatAmount(1234.5), c.Balance) << "the balance, for comparison";
    }
}

TEST(HistoryTexts, RowColumnsShareTheRest) {
    // Address and hash share what 150 + 72 + 110 + 70 and 80 of spacing leave: 40 % and 60 %.
    // Where that leaves the address less than 64 or the hash less than 96, the date (90 wide)
    // goes over the time and the two share what 90 + 72 + 110 + 70 + 80 leave; an address still
    // under 64 is left out and the hash takes its room and its gap of 20. Worked out by hand.
    struct TCase {
        int Width, Date, Address, Hash;
        const char* Why;
    };
    // Worked from the rule above: 1078 − 150 − 72 − 110 − 70 − 80 = 596, and 40 % of that is
    // 238.4, so the address gets 238 and the hash the remaining 358. At 641 the folded date leaves
    // 219, split 87 and 132.
    const TCase cases[] = {
        {1078, 150, 238, 358, "the coin's fallback width"},
        {1482, 150, 400, 600, "wide"},
        {642, 150, 64, 96, "the narrowest row with the date on one line"},
        {641, 90, 87, 132, "a pixel less: the date over the time"},
        {600, 90, 71, 107, "the box at the window's minimum width"},
        {582, 90, 64, 96, "the narrowest row with an address"},
        {581, 90, 0, 179, "no address: the hash takes 63 and the gap of 20"},
        {482, 90, 0, 80, "the old fixed columns' width"},
        {300, 90, 0, 20, "narrower than the fixed columns"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Why) + ": width " + std::to_string(c.Width));
        const auto columns = THistoryTransactionFrame::Columns(QRect(0, 0, c.Width, 48));
        EXPECT_EQ(columns.DateTime.width(), c.Date);
        EXPECT_EQ(columns.DateFolded, c.Date == 90);
        EXPECT_EQ(columns.Address.width(), c.Address);
        EXPECT_EQ(columns.Hash.width(), c.Hash);
        EXPECT_EQ(columns.Block.width(), 72);
        EXPECT_EQ(columns.Value.width(), 110);
        EXPECT_EQ(columns.Incom.width(), 70);
        // QRect::right() is left + width − 1, so right() + 11 is a 10-pixel gap and right() + 21 a
        // 20-pixel gap. Without an address, the hash follows the block with the 10-pixel gap.
        EXPECT_EQ(columns.Block.left(), columns.DateTime.right() + 11);
        EXPECT_EQ(columns.Hash.left(),
                  c.Address > 0 ? columns.Address.right() + 21 : columns.Block.right() + 11);
        EXPECT_EQ(columns.Value.left(), columns.Hash.right() + 11);
        // Checked only from 422 up, where 90 + 72 + 110 + 70 + 80 of fixed columns and spacing
        // fit. The badge then ends 10 pixels before the row's right edge.
        if (c.Width >= 422) {
            EXPECT_EQ(columns.Incom.right(), c.Width - 11) << "the badge ends at the last gap";
        }
    }
    // The folded date breaks at its space into two lines.
    EXPECT_EQ(FoldedDateTimeText("15.03.2023 12:00:01"), "15.03.2023\n12:00:01");
}

TEST(RowViews, RowsAreAsWideAsTheirBoxAfterItNarrowsOrWidens) {
    TestApp();
    THistoryTransactionModel historyRows;
    historyRows.SetRows(
        {MakeHistoryRow(Info(1, 1, true), 8), MakeHistoryRow(Info(2, 1, false), 8)});
    THistoryView history("HistoryQRVVertScrollBox", &historyRows, nullptr);
    TExplorerView explorer(nullptr);
    // Two default rows, so that index 1 exists in the explorer model too.
    explorer.Model()->SetRows(std::vector<TExplorerRow>(2), false);
    for (QListView* view : std::initializer_list<QListView*>{&history, &explorer}) {
        SCOPED_TRACE(view->metaObject()->className());
        view->resize(1150, 400);
        view->show();
        auto row = [&] { return view->visualRect(view->model()->index(1, 0)); };
        // Narrowing from 1150 to 600 and then widening to 900 tests both directions of the resize.
        for (int width : {1150, 600, 900}) {
            view->resize(width, 400);
            EXPECT_TRUE(WaitEvents(
                [&] {
                    // First waits until the viewport has taken the new size, which is narrower
                    // than the view by its frame; then the row must span exactly that viewport.
                    return view->viewport()->width() < width &&
                           row().width() == view->viewport()->width();
                },
                2000))
                << "a row " << row().width() << " wide in a box of " << view->viewport()->width();
        }
        view->hide();
    }
}

TEST(HistoryTexts, RowIsDrawnWithItsBadgeAndHover) {
    TestApp();
    THistoryTransactionModel model;
    std::vector<THistoryRow> rows = {MakeHistoryRow(Info(1, 1, true), 8),
                                     MakeHistoryRow(Info(2, 1, false), 8)};
    model.SetRows(rows);
    THistoryTransactionFrame frame;
    struct TCase {
        int Row;
        bool Hover;
        QColor Badge;
    };
    const TCase cases[] = {{0, false, ShownColour::Incoming}, {1, true, ShownColour::Outgoing}};
    for (const TCase& c : cases) {
        // The same 1078 width that the columns test calls the coin's fallback width, at the height
        // of one row.
        QImage image(1078, THistoryTransactionFrame::RowHeight, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QStyleOptionViewItem option;
        option.rect = image.rect();
        if (c.Hover) option.state |= QStyle::State_MouseOver;
        {
            QPainter painter(&image);
            // The painter is scoped so that it ends before pixels are read from the image.
            frame.paint(&painter, option, model.index(c.Row, 0));
        }
        const QRect badge = THistoryTransactionFrame::Columns(image.rect()).Incom;
        // A pixel 12 into the badge at its vertical middle must carry the badge colour for the
        // row's direction: row 0 is incoming, row 1 outgoing.
        EXPECT_EQ(image.pixelColor(badge.left() + 12, badge.center().y()), c.Badge) << c.Row;
        EXPECT_EQ(image.pixelColor(1, 1),
                  c.Hover ? THistoryTransactionFrame::HoverColor : QColor(Qt::transparent))
            << "the hover background only while the mouse is over the row";
    }
}

TEST_F(HistoryUnits, ComponentsAreNamedAndTheDetailPageIsPageOne) {
    TWalletHistory* coin = Make(THistoryKind::QRV);
    // Saved because the next Make replaces Tabs.
    QStackedWidget* coinTabs = Tabs;
    TWalletHistory* token = Make(THistoryKind::Token);
    QStackedWidget* tokenTabs = Tabs;

    const char* names[] = {"HistoryQRVLabel",
                           "HistoryQRVHeaderLayout",
                           "AddressQRVHeaderLabel",
                           "HashQRVHeaderLabel",
                           "NoQRVHistoryLabel",
                           "HistoryQRVVertScrollBox",
                           "QRVBackCircle",
                           "QRVHashDetailsText",
                           "QRVCopyLoginLayout",
                           "QRVBlockDetailsText",
                           "QRVDateTimeDetailsText",
                           "QRVAddressDetailsLabel",
                           "QRVAddressDetailsText",
                           "QRVCopyAddressLayout",
                           "QRVAmountDetailsText",
                           "QRVDetailsText",
                           "QRVInfoDetailsLabelValue",
                           "HistoryTokenLabel",
                           "HistoryTokenHeaderLayout",
                           "AddressTokenHeaderLabel",
                           "HashTokenHeaderLabel",
                           "NoTokenHistoryLabel",
                           "HistoryTokenVertScrollBox",
                           "TokenBackCircle",
                           "TokenHashDetailsText",
                           "TokenCopyLoginLayout",
                           "TokenBlockDetailsText",
                           "TokenDateTimeDetailsText",
                           "TokenAddressDetailsLabel",
                           "TokenAddressDetailsText",
                           "TokenCopyAddressLayout",
                           "TokenAmountDetailsText",
                           "TokenDetailsAdvText",
                           "TokenInfoDetailsAdvLabelValue"};
    // Each name must be found under Host for both kinds; later tests look these widgets up by the
    // same names.
    for (const char* name : names) EXPECT_NE(Child(Host, name), nullptr) << name;

    EXPECT_EQ(Label("HistoryQRVLabel")->text(), "Recent history");
    EXPECT_EQ(Label("NoQRVHistoryLabel")->text(), "No QRV transactions yet");
    EXPECT_FALSE(Shown("NoQRVHistoryLabel")) << "hidden at first";
    QStringList headers;
    // The header texts are compared in the order findChildren returns them, which must match the
    // columns' left-to-right order.
    for (QLabel* label : Child(Host, "HistoryQRVHeaderLayout")->findChildren<QLabel*>())
        headers << label->text();
    EXPECT_EQ(headers, QStringList({"Date/Time", "Block", "Address", "Hash", "Amount", "Status"}));
    EXPECT_EQ(Child(Host, "QRVCopyLoginLayout")->toolTip(), "Copy hash");
    EXPECT_EQ(Child(Host, "QRVCopyAddressLayout")->toolTip(), "Copy address from");
    EXPECT_EQ(Child(Host, "TokenCopyLoginLayout")->toolTip(), "Copy hash");
    EXPECT_NE(Child(Host, "QRVTransactionDetailsLabel"), nullptr);
    EXPECT_EQ(Label("QRVTransactionDetailsLabel")->text(), "Transaction Details");
    EXPECT_EQ(Label("QRVFeeDetailsText")->text(), "0 QRV");
    EXPECT_EQ(Label("TokenFeeDetailsText")->text(), "0 QRV");

    // Page 0 holds the list and page 1 the details.
    ASSERT_EQ(coinTabs->count(), 2);
    ASSERT_EQ(tokenTabs->count(), 2);
    EXPECT_TRUE(coinTabs->widget(1)->isAncestorOf(Child(Host, "QRVHashDetailsText")));
    EXPECT_TRUE(tokenTabs->widget(1)->isAncestorOf(Child(Host, "TokenHashDetailsText")));
    EXPECT_EQ(coin->View()->viewport()->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(token->View(), Child(Host, "HistoryTokenVertScrollBox"));

    // SetEmptyText replaces the empty-list text, which is how a token's own ticker reaches it.
    token->SetEmptyText(TShownText::Own("No TWO transactions yet"));
    EXPECT_EQ(Label("NoTokenHistoryLabel")->text(), "No TWO transactions yet");
}

TEST_F(HistoryUnits, RowsCarryTheRecordsTexts) {
    TWalletHistory* history = Make(THistoryKind::QRV);
    Core->SetRows(-1, {Info(1234567, 1.5, true, "0xsender"), Info(8, 0.25, false, "0xreceiver")});
    Refresh(history);
    ASSERT_EQ(history->View()->model()->rowCount(), 2);
    using M = THistoryTransactionModel;
    // All records share the date from Info; the hash and block texts come from the record's block
    // number.
    EXPECT_EQ(RowText(history, 0, M::DateTimeRole), "15.03.2023 12:00:01");
    EXPECT_EQ(RowText(history, 0, M::BlockRole), "1234567");
    EXPECT_EQ(RowText(history, 0, M::AddressRole), "0xsender");
    EXPECT_EQ(RowText(history, 0, M::HashRole), "hash1234567");
    EXPECT_EQ(RowText(history, 0, M::ValueRole), "1.50000000");
    // Incoming records read IN and outgoing ones OUT.
    EXPECT_EQ(RowText(history, 0, M::IncomTextRole), "IN");
    EXPECT_EQ(RowText(history, 1, M::ValueRole), "0.25000000");
    EXPECT_EQ(RowText(history, 1, M::IncomTextRole), "OUT");
    EXPECT_EQ(RowText(history, 1, M::AddressRole), "0xreceiver");
}

TEST_F(HistoryUnits, TokenValuesHaveTheRegistrationsDecimals) {
    struct TCase {
        const char* Ticker;
        Integer TokenID;
        double Value;
        const char* Text;
    };
    Core->Registrations["EIGHT"] = Registration("EIGHT", "Eight", "Eight decimals", 8);
    // The same history is refreshed for two tokens, so each value's digits must follow the
    // registration read on that refresh: 1.5 gives "1.50" at 2 decimals and "1.50000000" at 8.
    const TCase cases[] = {{"TWO", 5, 1.5, "1.50"}, {"EIGHT", 6, 1.5, "1.50000000"}};
    TWalletHistory* history = Make(THistoryKind::Token);
    for (const TCase& c : cases) {
        Core->SetRows(c.TokenID, {Info(1, c.Value, true)});
        Refresh(history, c.TokenID, c.Ticker);
        EXPECT_EQ(RowText(history, 0, THistoryTransactionModel::ValueRole), c.Text) << c.Ticker;
        EXPECT_EQ(history->ShownTokenID(), c.TokenID);
    }
}

TEST_F(HistoryUnits, QueriesAskForTheUsersTwentyNewestRows) {
    TWalletHistory* coin = Make(THistoryKind::QRV);
    std::vector<THistoryTransactionInfo> many;
    // 25 records with blocks 100 down to 76, newest first; only the first 20 may appear.
    for (int i = 0; i < 25; ++i) many.push_back(Info(100 - i, 1, true));
    Core->SetRows(-1, many);
    Refresh(coin);
    EXPECT_EQ(coin->View()->model()->rowCount(), 20) << "at most 20 rows, whatever the answer";
    EXPECT_EQ(RowText(coin, 0, THistoryTransactionModel::BlockRole), "100");

    TWalletHistory* token = Make(THistoryKind::Token);
    Refresh(token, 9, "TWO");
    // A token history with no token chosen must not query at all; the call count of 2 below proves
    // that.
    token->Refresh(-1);  // no token chosen: no query

    const auto calls = Core->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].TokenID, -1);
    EXPECT_EQ(calls[0].UserID, 77);
    EXPECT_EQ(calls[0].Skip, 0);
    EXPECT_EQ(calls[0].Rows, 20);
    EXPECT_EQ(calls[1].TokenID, 9);
    EXPECT_EQ(calls[1].UserID, 77);
    EXPECT_EQ(calls[1].Skip, 0);
    EXPECT_EQ(calls[1].Rows, 20);
    // Only the token query carries Last, and it must be set there.
    EXPECT_TRUE(calls[1].Last);
}

TEST_F(HistoryUnits, EmptyListShowsItsLabelAndNoHeaders) {
    TWalletHistory* history = Make(THistoryKind::QRV);
    Refresh(history);
    EXPECT_TRUE(Shown("NoQRVHistoryLabel"));
    EXPECT_EQ(Label("NoQRVHistoryLabel")->text(), "No QRV transactions yet");
    EXPECT_FALSE(Shown("HistoryQRVHeaderLayout"));
    EXPECT_FALSE(Shown("HistoryQRVVertScrollBox"));

    // A single record turns the list on and the empty label off again.
    Core->SetRows(-1, {Info(1, 1, true)});
    Refresh(history);
    EXPECT_FALSE(Shown("NoQRVHistoryLabel"));
    EXPECT_TRUE(Shown("HistoryQRVHeaderLayout"));
    EXPECT_TRUE(Shown("HistoryQRVVertScrollBox"));

    Core->SetRows(-1, {});
    Refresh(history);
    EXPECT_TRUE(Shown("NoQRVHistoryLabel")) << "the last transaction gone again";
    EXPECT_FALSE(Shown("HistoryQRVHeaderLayout"));
    EXPECT_EQ(history->View()->model()->rowCount(), 0);
}

TEST_F(HistoryUnits, RebuildReplacesEveryRowAndKeepsTheBox) {
    TWalletHistory* history = Make(THistoryKind::QRV);
    Core->SetRows(-1, {Info(3, 3, true), Info(2, 2, false), Info(1, 1, true)});
    Refresh(history);
    // The viewport and the count of the view's children are kept to show that a rebuild changes
    // the model's rows, not the view.
    QWidget* viewport = history->View()->viewport();
    const auto boxChildren = history->View()->children().size();

    Core->SetRows(-1, {Info(5, 5, false), Info(4, 4, true)});
    Refresh(history);
    ASSERT_EQ(history->View()->model()->rowCount(), 2);
    EXPECT_EQ(RowText(history, 0, THistoryTransactionModel::BlockRole), "5");
    EXPECT_EQ(RowText(history, 1, THistoryTransactionModel::BlockRole), "4");
    EXPECT_EQ(history->View()->viewport(), viewport);
    EXPECT_EQ(history->View()->children().size(), boxChildren) << "the box's other children stay";
}

TEST_F(HistoryUnits, ClickOpensTheDetailsOfThatRow) {
    struct TCase {
        THistoryKind Kind;
        Integer TokenID;
        const char* Ticker;
        const char* Prefix;
        const char* TokenName;
        const char* InfoName;
        const char* TokenText;
        const char* InfoText;
    };
    const TCase cases[] = {
        {THistoryKind::QRV, -1, "QRV", "QRV", "QRVDetailsText", "QRVInfoDetailsLabelValue",
         "QRV (Varnel coin)", "The network's coin"},
        {THistoryKind::Token, 4, "TWO", "Token", "TokenDetailsAdvText",
         "TokenInfoDetailsAdvLabelValue", "TWO (Two decimals)", "A token of cents"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Ticker);
        TWalletHistory* history = Make(c.Kind);
        Host->show();
        Core->SetRows(c.TokenID,
                      {Info(20, 2.5, false, "0xreceiver"), Info(19, 0.75, true, "0xsender")});
        Refresh(history, c.TokenID, c.Ticker);
        auto text = [&](const char* AName) {
            return Label((QString(c.Prefix) + AName).toLatin1().constData())->text();
        };
        struct TRow {
            int Row;
            const char *AddressLabel, *Address, *Block, *Hash;
        };
        // Row 0 is outgoing, so its counterpart is labelled To; row 1 is incoming and labelled
        // From.
        const TRow rows[] = {{0, "To", "0xreceiver", "20", "hash20"},
                             {1, "From", "0xsender", "19", "hash19"}};
        for (const TRow& r : rows) {
            // Returns to page 0 before each click, so every row's click is what opens page 1.
            history->ShowList();
            ASSERT_EQ(Tabs->currentIndex(), 0);
            ClickRow(history, r.Row);
            ASSERT_EQ(Tabs->currentIndex(), 1) << "the row click opens the detail page";
            EXPECT_EQ(text("AddressDetailsLabel"), r.AddressLabel);
            EXPECT_EQ(text("AddressDetailsText"), r.Address);
            EXPECT_EQ(text("BlockDetailsText"), r.Block);
            EXPECT_EQ(text("HashDetailsText"), r.Hash);
            EXPECT_EQ(text("DateTimeDetailsText"), "15.03.2023 12:00:01");
            EXPECT_EQ(text("AmountDetailsText"),
                      RowText(history, r.Row, THistoryTransactionModel::ValueRole));
            EXPECT_EQ(Label(c.TokenName)->text(), c.TokenText);
            EXPECT_EQ(Label(c.InfoName)->text(), c.InfoText);
            QWidget* rectangle =
                Child(Host, (QString(c.Prefix) + "DetailsRectangle").toLatin1().constData());
            // The rectangle is the info label's height plus 381, the same offset the
            // DetailsInfoLabel tests pass to its constructor.
            EXPECT_EQ(rectangle->height(), Label(c.InfoName)->height() + 381);
        }
        // Row 1 was shown last, so the amount is its 0.75: 8 digits for the coin and 2 for TWO.
        EXPECT_EQ(text("AmountDetailsText"), c.Kind == THistoryKind::QRV ? "0.75000000" : "0.75");

        // The back button leaves the detail page.
        QTest::mousePress(Child(Host, (QString(c.Prefix) + "BackCircle").toLatin1().constData()),
                          Qt::LeftButton);
        EXPECT_EQ(Tabs->currentIndex(), 0);
        // Deleting the history and its tab control leaves the next case's widgets as the only ones
        // under Host with those names.
        delete history;
        delete Tabs;
    }
    EXPECT_TRUE(Failures.empty());
}

TEST_F(HistoryUnits, ClickWithoutRegistrationDoesNothing) {
    // Without the coin's registration a click finds nothing to show.
    Core->Registrations.erase("QRV");
    TWalletHistory* history = Make(THistoryKind::QRV);
    Host->show();
    Core->SetRows(-1, {Info(20, 2.5, false)});
    Refresh(history);
    ClickRow(history, 0);
    // Lets any queued work from the click run before the page is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(Tabs->currentIndex(), 0);
    EXPECT_EQ(Label("QRVHashDetailsText")->text(), "");
    EXPECT_EQ(Label("QRVAmountDetailsText")->text(), "");
    EXPECT_TRUE(Failures.empty());

    // A registration read that raises is reported, and the page stays as it was.
    Core->RegistrationRaises = true;
    // The second click runs the same lookup, now throwing; its message arrives through Failed and
    // the page stays on 0.
    ClickRow(history, 0);
    EXPECT_EQ(Tabs->currentIndex(), 0);
    ASSERT_EQ(Failures.size(), 1u);
    EXPECT_EQ(Failures[0], "registrations unreadable");
}

TEST_F(HistoryUnits, OlderSlowRefreshDoesNotOverwriteANewerOne) {
    TWalletHistory* history = Make(THistoryKind::QRV);
    std::promise<void> release;
    Core->SetRows(-1, {Info(1, 1, true)});
    // The first query will read the one old row and then wait in Answer.
    Core->HoldNext = release.get_future().share();
    history->Refresh();  // reads the one old row, then waits

    // Waits until the first query has read its rows, so that the replacement below cannot be what
    // it answers.
    ASSERT_TRUE(WaitEvents([&] { return Core->Calls().size() == 1; }));
    Core->SetRows(-1, {Info(3, 3, true), Info(2, 2, true)});
    // HoldNext is already cleared, so this refresh answers at once with two rows and is counted.
    Refresh(history);
    ASSERT_EQ(history->View()->model()->rowCount(), 2);

    // Releases the older query, whose result must now be dropped.
    release.set_value();
    ASSERT_TRUE(WaitEvents([&] { return Core->ThreadExited.load(); }));
    // The old result was posted before its thread ended; a call posted now comes after it.
    bool marker = false;
    // A queued call posted after the old result; once it has run, that result has been handled.
    QMetaObject::invokeMethod(
        history, [&] { marker = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(WaitEvents([&] { return marker; }));
    // Still one: only the newer refresh was applied.
    EXPECT_EQ(Refreshes, 1) << "the older result was not shown";
    ASSERT_EQ(history->View()->model()->rowCount(), 2);
    EXPECT_EQ(RowText(history, 0, THistoryTransactionModel::BlockRole), "3");
}

TEST_F(HistoryUnits, FailingQueryIsReportedAndChangesNothing) {
    TWalletHistory* history = Make(THistoryKind::QRV);
    Core->SetRows(-1, {Info(1, 1, true)});
    Refresh(history);
    // From now on every query throws this message after being logged.
    Core->QueryRaises = "chain file unreadable";
    history->Refresh();
    ASSERT_TRUE(WaitEvents([&] { return !Failures.empty(); }));
    EXPECT_EQ(Failures[0], "chain file unreadable");
    // The failure adds no refresh, and the old row, header and list stay as they were.
    EXPECT_EQ(Refreshes, 1);
    EXPECT_EQ(history->View()->model()->rowCount(), 1);
    EXPECT_TRUE(Shown("HistoryQRVHeaderLayout"));
    EXPECT_FALSE(Shown("NoQRVHistoryLabel"));

    Core->QueryRaises.clear();  // the next refresh works again
    Core->SetRows(-1, {});
    Refresh(history);
    EXPECT_TRUE(Shown("NoQRVHistoryLabel"));
}

TEST_F(HistoryUnits, HeaderWidths) {
    struct TCase {
        int Content, Fallback, Address, Hash;
        const char* Why;
    };
    const TCase cases[] = {
        {0, 1078, 236, 354, "coin fallback: 40 % and 60 % of 1078 - 487"},
        {0, 1094, 242, 364, "token fallback: of 1094 - 487"},
        {-10, 1078, 236, 354, "a negative width falls back too"},
        {1487, 1078, 400, 600, "the box's own width"},
        {642, 1078, 62, 93, "the narrowest box with the date on one line"},
        {600, 1078, 71, 107, "the date over the time: the rows' widths"},
        {400, 1078, 0, 20, "a box narrower than the fixed columns: the rows' widths"},
    };
    for (const TCase& c : cases) {
        const auto widths = TWalletHistory::HeaderWidths(c.Content, c.Fallback);
        EXPECT_EQ(widths.Address, c.Address) << c.Why;
        EXPECT_EQ(widths.Hash, c.Hash) << c.Why;
    }

    // Never shown, the headers are sized for the fallback width; shown, for the box's width.
    TWalletHistory* history = Make(THistoryKind::Token);
    // Before Host is shown, the token headers use the 1094 fallback: 607 split into 242 and 364.
    EXPECT_EQ(Label("AddressTokenHeaderLabel")->width(), 242);
    EXPECT_EQ(Label("HashTokenHeaderLabel")->width(), 364);
    Core->SetRows(3, {Info(1, 1, true)});
    Refresh(history, 3, "TWO");
    Host->show();
    THistoryView* view = history->View();
    // The fallback of 0 is never used here, because the viewport's own positive width applies.
    auto expected = [&] { return TWalletHistory::HeaderWidths(view->viewport()->width(), 0); };
    ASSERT_TRUE(WaitEvents([&] {
        return view->viewport()->width() > 600 &&
               Label("AddressTokenHeaderLabel")->width() == expected().Address &&
               Label("HashTokenHeaderLabel")->width() == expected().Hash;
    }));
    const int before = view->viewport()->width();
    // Resizing Host changes the viewport, and the headers must follow the new width.
    Host->resize(1100, 700);
    ASSERT_TRUE(WaitEvents([&] {
        return view->viewport()->width() != before &&
               Label("AddressTokenHeaderLabel")->width() == expected().Address;
    })) << "a resized box sizes its headers again";
}

TEST_F(HistoryUnits, HeadersStandOverTheirColumnsUnclippedAtEveryWidth) {
    TWalletHistory* history = Make(THistoryKind::QRV);
    // A 42-character address, so a long text sits in the address column.
    Core->SetRows(-1, {Info(1, 1, true, std::string(42, 'a'))});
    Refresh(history);
    Host->show();
    QWidget* viewport = history->View()->viewport();
    QWidget* strip = Child(Host, "HistoryQRVHeaderLayout");
    const QList<QLabel*> headers = strip->findChildren<QLabel*>();
    ASSERT_EQ(headers.size(), 6);
    ASSERT_TRUE(WaitEvents([&] { return viewport->isVisible() && viewport->width() > 0; }));
    // Margins and frame between Host and viewport. Resizing Host to width + around makes the
    // viewport exactly width.
    const int around = Host->width() - viewport->width();  // margins and the box's frame
    // Around the widths where the date goes over the time and where the address is left out.
    for (int width : {1260, 700, 642, 641, 600, 582, 581}) {
        SCOPED_TRACE("rows " + std::to_string(width) + " wide");
        Host->resize(width + around, 700);
        ASSERT_TRUE(WaitEvents([&] {
            return viewport->width() == width &&
                   headers[0]->width() ==
                       THistoryTransactionFrame::Columns(viewport->rect()).DateTime.width();
        }));
        const auto c = THistoryTransactionFrame::Columns(viewport->rect());
        const auto widths = TWalletHistory::HeaderWidths(viewport->width(), 0);
        // In header order. The address and hash headers take HeaderWidths, and every other header
        // takes its whole column.
        const std::pair<QRect, int> columns[] = {
            {c.DateTime, c.DateTime.width()}, {c.Block, c.Block.width()},
            {c.Address, widths.Address},      {c.Hash, widths.Hash},
            {c.Value, c.Value.width()},       {c.Incom, c.Incom.width()}};
        for (qsizetype i = 0; i < headers.size(); ++i) {
            QLabel* header = headers[i];
            const auto& [column, headerWidth] = columns[i];
            SCOPED_TRACE(header->text().toStdString());
            // A header is hidden exactly when its column is zero wide, which happens to the
            // address below 582.
            ASSERT_EQ(header->isHidden(), column.width() == 0);
            if (header->isHidden()) continue;
            // The header's x, measured from the viewport's left edge, must equal its column's x.
            EXPECT_EQ(header->mapTo(Host, QPoint()).x() - viewport->mapTo(Host, QPoint()).x(),
                      column.x())
                << "over its column";
            EXPECT_EQ(header->width(), headerWidth);
            EXPECT_LE(headerWidth, column.width()) << "never over the next column";
            EXPECT_LE(header->fontMetrics().horizontalAdvance(header->text()),
                      header->contentsRect().width())
                << "the header's word is whole";
            EXPECT_GE(header->height(), header->sizeHint().height()) << "its line is whole";
        }
    }
}

TEST_F(HistoryUnits, CopyAreasPutTheDetailsOnTheClipboard) {
    TWalletHistory* history = Make(THistoryKind::QRV);
    Host->show();
    Core->SetRows(-1, {Info(20, 2.5, true, "0xsender")});
    Refresh(history);
    ClickRow(history, 0);
    ASSERT_EQ(Tabs->currentIndex(), 1);
    // Cleared so that the text checked next can only come from the copy area.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(Child(Host, "QRVCopyLoginLayout"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "hash20");
    QWidget* address = Child(Host, "QRVCopyAddressLayout");
    // The press alone colours the icon; the address reaches the clipboard only after the release
    // below.
    QTest::mousePress(address, Qt::LeftButton);
    EXPECT_EQ(address->findChild<TPathIcon*>()->Color(), ShownColour::IconPressed)
        << "the shared copy-icon reaction is attached";
    QTest::mouseRelease(address, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "0xsender");
}

TEST(DetailsInfoLabel, ItsLinesFollowItsWidthBothWays) {
    TestApp();
    QWidget rectangle;
    // 381 is the offset between the rectangle and the label, as the last check in the loop shows.
    auto* info = new TDetailsInfoLabel("Info", &rectangle, 560, 381);
    info->setText("A token made by the screenshot tool, to show the wallet of a token.");
    rectangle.resize(700, 600);
    rectangle.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rectangle));
    info->Fit();
    const QFontMetrics metrics(info->font());
    // Narrowing and widening back, so the height must shrink as well as grow.
    for (int width : {560, 150, 560, 300}) {
        SCOPED_TRACE(width);
        info->resize(width, info->height());
        // The wrapped text's height at this width; the expected height is at least one line of the
        // font.
        const int lines =
            metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, info->text())
                .height();
        EXPECT_TRUE(
            WaitEvents([&] { return info->height() == std::max(metrics.height(), lines); }, 2000))
            << info->height() << " for " << lines;
        // The rectangle follows the label, keeping the 381 offset.
        EXPECT_EQ(rectangle.height(), info->height() + 381);
    }
}

// A word wider than the line (the hex form of a full name that is no UTF-8, 255 bytes: 516
// characters) wraps inside itself: every character is shown, on as many lines as it takes. It used
// to be cut at the label's edge after about 70 digits, with no mark and no closing ">".
TEST(DetailsInfoLabel, AWordWiderThanTheLineWrapsInsideItselfAndIsNeverCut) {
    TestApp();
    QWidget rectangle;
    auto* info = new TDetailsInfoLabel("Info", &rectangle, 560, 381);
    rectangle.resize(700, 600);
    rectangle.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rectangle));
    const TShownText hex = ShownText(std::string(254, 'x') + "\xFF");
    ASSERT_TRUE(hex.Hex);
    ASSERT_EQ(hex.Plain.size(), 516);
    info->SetShown(hex);
    const QFontMetrics metrics(info->font());
    for (int width : {560, 200}) {
        SCOPED_TRACE(width);
        info->resize(width, info->height());
        // At least as many lines as the text is wide, each a line of the font.
        const int lines = (metrics.horizontalAdvance(hex.Plain) + width - 1) / width;
        ASSERT_GT(lines, 2);
        EXPECT_TRUE(WaitEvents([&] { return info->height() >= lines * metrics.height(); }, 2000))
            << info->height() << " for " << lines << " lines";
        EXPECT_EQ(rectangle.height(), info->height() + 381);
        // All of it is there, and nothing of it beyond the label's edge.
        EXPECT_EQ(info->View()->toPlainText(), hex.Plain);
        // An ideal width no greater than the label's width means no line reaches past its edge.
        EXPECT_LE(info->View()->document()->idealWidth(), width);
        // The inner view fills the label exactly.
        EXPECT_EQ(info->View()->geometry(), info->rect());
    }
}

TEST_F(HistoryUnits, DetailPageIconsSitOnTheirTextLineUnderAHeading) {
    for (const THistoryKind kind : {THistoryKind::QRV, THistoryKind::Token}) {
        const bool coin = kind == THistoryKind::QRV;
        const QString prefix = coin ? "QRV" : "Token";
        SCOPED_TRACE(prefix.toStdString());
        TWalletHistory* history = Make(kind);
        Host->show();
        Core->SetRows(coin ? -1 : 4, {Info(20, 2.5, true, "0xsender")});
        Refresh(history, coin ? -1 : 4, coin ? "QRV" : "TWO");
        ClickRow(history, 0);
        ASSERT_EQ(Tabs->currentIndex(), 1);
        auto* rectangle = Child(Host, (prefix + "DetailsRectangle").toLatin1().constData());
        ASSERT_TRUE(WaitEvents([&] { return rectangle->isVisible(); }));
        // The vertical middle of a widget in the rectangle's coordinates, so icon and text are
        // compared on the same scale.
        auto middle = [&](QWidget* AWidget) {
            return AWidget->mapTo(rectangle, AWidget->rect().center()).y();
        };
        for (const auto& [value, copy] : {std::pair{"HashDetailsText", "CopyLoginLayout"},
                                          std::pair{"AddressDetailsText", "CopyAddressLayout"}}) {
            SCOPED_TRACE(value);
            QWidget* text = Label((prefix + value).toLatin1().constData());
            auto* icon =
                Child(Host, (prefix + copy).toLatin1().constData())->findChild<TPathIcon*>();
            ASSERT_TRUE(icon);
            // Within one pixel, to allow for rounding of odd heights.
            EXPECT_NEAR(middle(icon), middle(text), 1) << "the icon on its text line";
        }
        QLabel* title = Label((prefix + "TransactionDetailsLabel").toLatin1().constData());
        EXPECT_TRUE(title->font().bold());
        // The title must be bold and larger in pixels than the body text.
        EXPECT_GT(
            title->fontInfo().pixelSize(),
            Label((prefix + "BlockDetailsText").toLatin1().constData())->fontInfo().pixelSize())
            << "a heading";
        delete history;
        delete Tabs;
    }
}

}  // namespace
