// The explorer tab over a core double: the page strip as a table and its invariants, pages of 18
// rows newest first with the arrows and the numbers, the ticker strip's order and selection, the
// three searches (hit, miss, overlapping, failing), the detail page and its copy areas, new
// blocks of the selected chain, failing reads, and closing the page while a search runs.
#include <gtest/gtest.h>

#include <cmath>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>

#include "UI/Form.Main.Explorer.h"
#include "UI/Frame.Explorer.h"
#include "UI/Frame.PageNum.h"
#include "UI/Frame.Ticker.h"
#include "UI/Styles.h"
#include "UITestSupport.h"

namespace {

// The entry ExplorerPageStrip puts where page numbers are left out, drawn as "..."; every other
// entry is a page number counted from 1.
constexpr int kGap = -1;

// ---- page strip ------------------------------------------------------------------

struct TStripCase {
    // Total is the number of pages and Page the current one, both counted from 1.
    int Total, Page;
    // The expected entries: page numbers, with kGap between runs that skip pages.
    std::vector<int> Strip;
    const char* Why;
};

// The numbers AFrom to ATo, both included; empty when AFrom is greater than ATo.
std::vector<int> Range(int AFrom, int ATo) {
    std::vector<int> r;
    for (int i = AFrom; i <= ATo; ++i) r.push_back(i);
    return r;
}

// Concatenates the parts in order, so a strip can be written as runs and gaps.
std::vector<int> Join(std::initializer_list<std::vector<int>> AParts) {
    std::vector<int> r;
    for (const auto& part : AParts) r.insert(r.end(), part.begin(), part.end());
    return r;
}

// Traced from the cases: with up to 15 pages every number shows; above that the strip has 15
// entries. Away from both ends it is 1, a gap, five pages either side, a gap and the last, so page
// 50 of 100 gives 1, gap, 45 to 55, gap, 100. Near the start it is 1 to 13, a gap and the last;
// near the end, 1, a gap and the last 13. A gap never hides a single page: page 8 of 20 would
// leave only 2 out, so its run starts at 1.
TEST(ExplorerPageStrip, ExamplesAndEdges) {
    const std::vector<TStripCase> cases = {
        {16, 1, Join({Range(1, 13), {kGap, 16}}), "first page of 16: gap before the last"},
        {30, 15, Join({{1, kGap}, Range(10, 20), {kGap, 30}}), "middle: gaps on both sides"},
        {30, 30, Join({{1, kGap}, Range(18, 30)}), "last page: one gap after the first"},
        {100, 50, Join({{1, kGap}, Range(45, 55), {kGap, 100}}), "five either side of 50"},
        {2, 1, {1, 2}, "19 rows: two pages"},
        {2, 2, {1, 2}, "second of two pages"},
        {15, 1, Range(1, 15), "15 pages: every number, no gap"},
        {15, 8, Range(1, 15), "15 pages, middle: no gap"},
        {15, 15, Range(1, 15), "15 pages, last: no gap"},
        {20, 8, Join({Range(1, 13), {kGap, 20}}), "page 8 starts one earlier so 2 is not lost"},
        {20, 9, Join({{1, kGap}, Range(4, 14), {kGap, 20}}), "page 9: first gap appears"},
        {16, 9, Join({{1, kGap}, Range(4, 16)}), "P + 5 = T - 2: the end reaches T - 1"},
        {16, 16, Join({{1, kGap}, Range(4, 16)}), "last of 16"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExplorerPageStrip(c.Total, c.Page), c.Strip)
            << c.Why << " (T=" << c.Total << ", P=" << c.Page << ")";
}

// Every total from 2 to 150 with every page: this checks the strip's shape, not its exact entries.
TEST(ExplorerPageStrip, InvariantsForEveryTotalAndPage) {
    for (int t = 2; t <= 150; ++t)
        for (int p = 1; p <= t; ++p) {
            const std::vector<int> strip = ExplorerPageStrip(t, p);
            SCOPED_TRACE("T=" + std::to_string(t) + " P=" + std::to_string(p));
            int gaps = 0, numbers = 0, last = 0;
            bool hasPage = false;
            for (size_t i = 0; i < strip.size(); ++i) {
                if (strip[i] == kGap) {
                    ++gaps;
                    // A gap is never first or last, and never followed by another gap.
                    ASSERT_TRUE(i > 0 && i + 1 < strip.size() && strip[i + 1] != kGap);
                    continue;
                }
                ++numbers;
                // Numbers rise; consecutive unless a gap stands between them.
                ASSERT_GT(strip[i], last);
                // Adjacent numbers differ by one. Numbers on either side of a gap differ by more,
                // so a gap always hides at least one page.
                if (i > 0 && strip[i - 1] != kGap) {
                    ASSERT_EQ(strip[i], last + 1);
                }
                if (i > 0 && strip[i - 1] == kGap) {
                    ASSERT_GT(strip[i], last + 1);
                }
                last = strip[i];
                hasPage = hasPage || strip[i] == p;
            }
            // The strip always starts at 1, ends at the last page, and contains the current page.
            ASSERT_EQ(strip.front(), 1);
            ASSERT_EQ(strip.back(), t);
            ASSERT_TRUE(hasPage);
            // Up to 15 pages: no gap and every number. Above that: exactly 15 entries, either one
            // gap and 14 numbers near an end, or two gaps and 13 numbers in the middle.
            if (t <= 15) {
                ASSERT_EQ(gaps, 0);
                ASSERT_EQ(numbers, t);
            } else {
                ASSERT_EQ(strip.size(), 15u);
                ASSERT_TRUE((gaps == 1 && numbers == 14) || (gaps == 2 && numbers == 13));
            }
        }
}

// ---- core double -------------------------------------------------------------------

// The tickers of the token IDs the rows carry: a row of a ticker other than "QRV" belongs to a
// token whose ID is that ticker's here, unless a token chain answered it with its own ID.
std::map<Integer, std::string>& TickerOfID() {
    // A function-local static, so the map is shared by every test in the program and keeps the
    // pairs of earlier tests.
    static std::map<Integer, std::string> tickers;
    return tickers;
}
// A ticker seen before gets its ID of 1000 or more back. Otherwise it gets 1000 plus the map's
// size: from an empty map, "GLD" gets 1000 and then "SHOT" gets 1001. IDs below 1000, entered by
// token chain reads, count in the size but are never handed out here.
Integer IDOfTicker(const std::string& ATicker) {
    for (const auto& [id, ticker] : TickerOfID())
        if (id >= 1000 && ticker == ATicker) return id;
    const Integer id = 1000 + static_cast<Integer>(TickerOfID().size());
    TickerOfID()[id] = ATicker;
    return id;
}

// Every field follows from the block number: block 2 has hash "QRVhash2", from "from2", to "to2"
// and amount 3.5. DateTime is a whole day number plus one second per block, so block 1 shows
// 00:00:01 on block 0's day. "QRV" takes the coin's ID; any other ticker takes the one IDOfTicker
// gives it.
TExplorerTransactionInfo Row(Integer ABlock, const std::string& ATicker, uint8_t ADecimals = 8) {
    TExplorerTransactionInfo info;
    info.TokenID = ATicker == "QRV" ? TExplorerTransactionInfo::CoinTokenID : IDOfTicker(ATicker);
    info.DateTime = 45000 + ABlock / 86400.0;  // 15.03.2023 from midnight, a second a block
    info.BlockNum = ABlock;
    info.Hash = ATicker + "hash" + std::to_string(ABlock);
    info.TransFrom = "from" + std::to_string(ABlock);
    info.TransTo = "to" + std::to_string(ABlock);
    info.Amount = 1.5 + ABlock;
    info.FloatSize = ADecimals;
    info.Ticker = ATicker;
    return info;
}

// A registration with only the ticker, the short name and the full name. The detail page shows
// "ticker (short name)", with the full name as the token's information.
TTokenICODat Registration(const std::string& ATicker, const std::string& AShortName,
                          const std::string& AFullName) {
    TTokenICODat ico;
    ico.SetAbreviature(ATicker);
    ico.SetShortName(AShortName);
    ico.SetFullName(AFullName);
    return ico;
}

// Chains as tables the test fills (oldest block first), and searches the test answers; called on
// the page's worker threads.
class TExplorerCore : public TFakeAppCore {
public:
    // Counts each read under Lock. Tests compare CoinCountReads before and after an action to show
    // whether the page read the coin chain.
    Integer GetQRVChainBlocksCount() override {
        std::lock_guard guard(Lock);
        ++CountReads;
        return static_cast<Integer>(Coin.size());
    }
    // Raises with a fixed message while ReadRaises is set, which the page reports through Failed;
    // otherwise returns a slice of Coin.
    std::vector<TExplorerTransactionInfo> GetQRVTransactions(Integer ASkip, Integer ARows,
                                                             bool AFromTheEnd) override {
        std::lock_guard guard(Lock);
        if (ReadRaises) throw std::runtime_error("the coin chain cannot be read");
        return Slice(Coin, ASkip, ARows, AFromTheEnd);
    }
    // Tokens.at throws std::out_of_range for an ID with no chain, which
    // AFailingHandlerIsShownAndTheProgramGoesOn relies on.
    Integer GetTokenChainBlocksCount(Integer ATokenID) override {
        std::lock_guard guard(Lock);
        ++TokenReads;
        return static_cast<Integer>(Tokens.at(ATokenID).size());
    }
    // Stamps each row with the chain's ID and records ID to ticker, so a later TryGetTokenICOByID
    // for that ID finds the registration.
    std::vector<TExplorerTransactionInfo> GetTokenTransactions(Integer ATokenID, Integer ASkip,
                                                               Integer ARows,
                                                               bool AFromTheEnd) override {
        std::lock_guard guard(Lock);
        std::vector<TExplorerTransactionInfo> rows =
            Slice(Tokens.at(ATokenID), ASkip, ARows, AFromTheEnd);
        // A token chain's rows are its own token's.
        for (TExplorerTransactionInfo& row : rows) {
            row.TokenID = ATokenID;
            TickerOfID()[ATokenID] = row.Ticker;
        }
        return rows;
    }
    // ID 1 is the coin and maps to "QRV"; any other ID goes through TickerOfID, and an unknown one
    // answers false. The map is read in its own scope, so Lock is released before TryGetTokenICO
    // takes it again; std::mutex cannot be locked twice by one thread.
    bool TryGetTokenICOByID(Integer ATokenID, TTokenICODat& ATokenICO) override {
        std::string ticker = "QRV";
        if (ATokenID != 1) {
            std::lock_guard guard(Lock);
            const auto it = TickerOfID().find(ATokenID);
            if (it == TickerOfID().end()) return false;
            ticker = it->second;
        }
        return TryGetTokenICO(ticker, ATokenICO);
    }
    // The ticker "BOOM" makes the lookup raise. A ticker with no entry in ICOs answers false, as
    // with the "NOREG" row.
    bool TryGetTokenICO(const std::string& ATicker, TTokenICODat& ATokenICO) override {
        std::lock_guard guard(Lock);
        if (ATicker == "BOOM") throw std::runtime_error("the registrations cannot be read");
        auto it = ICOs.find(ATicker);
        if (it == ICOs.end()) return false;
        ATokenICO = it->second;
        return true;
    }
    // Each search records its call with its argument, then answers from its own queue, so Calls
    // shows which of the three searches the typed text chose.
    std::vector<TExplorerTransactionInfo> SearchTransactionsByBlockNum(Integer ABlockNum) override {
        Calls.push("block " + std::to_string(ABlockNum));
        return Search(ByBlock);
    }
    std::vector<TExplorerTransactionInfo> SearchTransactionsByAddress(
        const std::string& AAddress) override {
        Calls.push("address " + AAddress);
        return Search(ByAddress);
    }
    // A hash search finds the first row of its answer; an empty answer, or no answer queued, is a
    // miss.
    bool SearchTransactionByHash(const std::string& AHash,
                                 TExplorerTransactionInfo& ATransaction) override {
        Calls.push("hash " + AHash);
        std::vector<TExplorerTransactionInfo> found = Search(ByHash);
        if (found.empty()) return false;
        ATransaction = found.front();
        return true;
    }

    // Appends ACount coin blocks numbered by position, so a chain of n blocks holds blocks 0 to n
    // - 1, oldest first.
    void AddCoinBlocks(int ACount) {
        std::lock_guard guard(Lock);
        for (int i = 0; i < ACount; ++i)
            Coin.push_back(Row(static_cast<Integer>(Coin.size()), "QRV"));
    }
    int CoinCountReads() {
        std::lock_guard guard(Lock);
        return CountReads;
    }
    int TokenCountReads() {
        std::lock_guard guard(Lock);
        return TokenReads;
    }

    // The calls the searches made, in order, safe from any thread.
    struct TCalls {
        // Searches run on the page's worker threads, so the list has its own mutex, and Get
        // returns a copy taken under it.
        std::mutex Lock;
        std::vector<std::string> List;
        void push(const std::string& A) {
            std::lock_guard guard(Lock);
            List.push_back(A);
        }
        std::vector<std::string> Get() {
            std::lock_guard guard(Lock);
            return List;
        }
    } Calls;

    // A search's answer: what it returns, whether it raises, and a gate it waits at first.
    struct TAnswer {
        // The rows are returned as given, with Units filled in by Stored. A non-empty Raise is
        // thrown as std::runtime_error with that text after the gate. A default Gate is not valid
        // and is not waited on; a gate from a promise holds the search until the test sets the
        // value.
        std::vector<TExplorerTransactionInfo> Rows;
        std::string Raise;
        std::shared_future<void> Gate;
    };
    std::mutex SearchLock;
    // An empty queue answers with no rows, which the page reports as not found.
    std::vector<TAnswer> ByBlock, ByAddress, ByHash;  // taken one per search, oldest first
    void Queue(std::vector<TAnswer>& AAnswers, TAnswer AAnswer) {
        std::lock_guard guard(SearchLock);
        AAnswers.push_back(std::move(AAnswer));
    }

    // Guards the chain tables, ICOs, ReadRaises and the read counters. Tests that change these
    // while the page may be reading take it too.
    std::mutex Lock;
    std::vector<TExplorerTransactionInfo> Coin;
    std::map<Integer, std::vector<TExplorerTransactionInfo>> Tokens;
    std::map<std::string, TTokenICODat> ICOs;
    bool ReadRaises = false;

private:
    // The store answers every row with its units beside the scaled amount: the fixtures give
    // the amount, the units are the amount's at the row's decimals.
    static TExplorerTransactionInfo Stored(TExplorerTransactionInfo ARow) {
        // Units is the amount at the row's decimals, rounded: 0.125 at 3 decimals gives 125, and
        // 1.5 at 8 gives 150000000.
        ARow.Units = std::llround(ARow.Amount * std::pow(10.0, ARow.FloatSize));
        return ARow;
    }
    // Takes rows ASkip to ASkip + ARows - 1, cut at the chain's end; AFromTheEnd counts from the
    // newest block. With 365 blocks, a skip of 18 and 18 rows from the end take indices 346 down
    // to 329: page 2, newest first.
    static std::vector<TExplorerTransactionInfo> Slice(
        const std::vector<TExplorerTransactionInfo>& AChain, Integer ASkip, Integer ARows,
        bool AFromTheEnd) {
        std::vector<TExplorerTransactionInfo> rows;
        const Integer count = static_cast<Integer>(AChain.size());
        for (Integer i = ASkip; i < ASkip + ARows && i < count; ++i)
            rows.push_back(Stored(AChain[static_cast<size_t>(AFromTheEnd ? count - 1 - i : i)]));
        return rows;
    }
    // The answer is taken off the queue under SearchLock, and the lock is dropped before the gate.
    // A later search can then take its own answer and finish while an earlier one is still held.
    std::vector<TExplorerTransactionInfo> Search(std::vector<TAnswer>& AAnswers) {
        TAnswer answer;
        {
            std::lock_guard guard(SearchLock);
            if (AAnswers.empty()) return {};
            answer = AAnswers.front();
            AAnswers.erase(AAnswers.begin());
        }
        if (answer.Gate.valid()) answer.Gate.wait();
        if (!answer.Raise.empty()) throw std::runtime_error(answer.Raise);
        for (TExplorerTransactionInfo& row : answer.Rows) row = Stored(row);
        return answer.Rows;
    }
    // Counts of the coin and token chain count reads, read only through CoinCountReads and
    // TokenCountReads under Lock.
    int CountReads = 0, TokenReads = 0;
};

class Explorer : public ::testing::Test {
protected:
    // The styles form is made once and kept for the whole program, with qApp as its parent. The
    // not-found message gets a 20 ms fade and a 60 ms stay; TearDown restores 400 and 3000. The
    // page is made but not shown, so tests can announce tickers before ShowPage.
    void SetUp() override {
        TestApp();
        if (!StylesForm) StylesForm = new TStylesForm(qApp);
        TExplorerPage::NotFoundFadeMs = 20;
        TExplorerPage::NotFoundStayMs = 60;
        Core = std::make_shared<TExplorerCore>();
        Core->ICOs["QRV"] = Registration("QRV", "QRV", "Varnel coin");
        Core->ICOs["GLD"] = Registration("GLD", "Gold", "A token backed by nothing at all");
        AppCore = Core;
        Page = new TExplorerPage();
        Page->resize(1200, 800);
    }
    // Deleted through the QPointer's pointer. If a test already deleted the page, the pointer is
    // null, and deleting null does nothing.
    void TearDown() override {
        delete Page.data();
        AppCore.reset();
        TExplorerPage::NotFoundFadeMs = 400;
        TExplorerPage::NotFoundStayMs = 3000;
    }

    // Runs AAction and waits until the page has shown rows again.
    bool Refreshes(const std::function<void()>& AAction) {
        // The counter is connected before AAction runs, so a refresh emitted during AAction itself
        // counts too. The disconnect keeps the lambda from reaching this frame's counter
        // afterwards.
        int refreshed = 0;
        auto connection = QObject::connect(Page, &TExplorerPage::Refreshed, [&] { ++refreshed; });
        AAction();
        const bool ok = WaitEvents([&] { return refreshed > 0; });
        QObject::disconnect(connection);
        return ok;
    }
    // Types a search and presses Enter; waits for the latest search's outcome.
    bool Search(const QString& AText) {
        // Uses setText and Return, the same path as a user's Enter. The handler is connected
        // first, so a search that finishes at once still counts.
        int finished = 0;
        auto connection =
            QObject::connect(Page, &TExplorerPage::SearchFinished, [&] { ++finished; });
        Edit()->setText(AText);
        QTest::keyClick(Edit(), Qt::Key_Return);
        const bool ok = WaitEvents([&] { return finished > 0; });
        QObject::disconnect(connection);
        return ok;
    }

    // Handles events until every read and search started so far is applied or dropped: what they
    // would change has changed by then.
    bool Settled() {
        // PendingWork counts the reads and searches started but not yet applied or dropped. At
        // zero, a check sees everything they would change.
        return WaitEvents([&] { return Page->PendingWork() == 0; });
    }

    QLineEdit* Edit() { return Child<QLineEdit>(Page, "SearchEdit"); }
    QPushButton* Button() { return Child<QPushButton>(Page, "SearchButton"); }
    TExplorerView* Rows() { return Child<TExplorerView>(Page, "ExplorerVertScrollBox"); }
    // The block column's texts, in the order the rows show them.
    std::vector<QString> Blocks() {
        std::vector<QString> blocks;
        for (const auto& row : Rows()->Model()->Rows()) blocks.push_back(row.Block);
        return blocks;
    }
    std::vector<QString> Newest(int AFrom, int ATo) {  // block numbers AFrom down to ATo
        std::vector<QString> blocks;
        for (int b = AFrom; b >= ATo; --b) blocks.push_back(QString::number(b));
        return blocks;
    }
    TTickerFrame* Ticker(const char* AName) { return Child<TTickerFrame>(Page, AName); }
    int DetailIndex() { return Child<QStackedWidget>(Page, "ExplorerTabControl")->currentIndex(); }
    QString Detail(const char* AName) { return Child<QLabel>(Page, AName)->text(); }
    void Press(QWidget* AWidget) { QTest::mousePress(AWidget, Qt::LeftButton); }
    // A press on a ticker button, where its strip draws it.
    void Press(TTickerFrame* AFrame) {
        // The strip widget draws its ticker frames, so the press goes to the strip at the centre
        // of the frame's Rect.
        QTest::mousePress(Child<QWidget>(Page, "ExplorerTickerStrip"), Qt::LeftButton, {},
                          AFrame->Rect().center());
    }
    // Visible frames sorted by their x. Hidden ones, such as "Search results" with no results, are
    // left out.
    std::vector<QString> StripOrder() {
        std::vector<std::pair<int, QString>> frames;
        for (TTickerFrame* f : Page->TickersFrames())
            if (!f->isHidden()) frames.emplace_back(f->x(), f->GetTickerText());
        std::sort(frames.begin(), frames.end());
        std::vector<QString> order;
        for (auto& f : frames) order.push_back(f.second);
        return order;
    }
    // Each header stands over its column of the rows, with the rows' widths.
    void ExpectHeadersOverTheirColumns() {
        QWidget* viewport = Rows()->viewport();
        const bool ticker = Rows()->Model()->ShowTicker();
        // The columns come from the same function the rows are drawn with, for the viewport's
        // current width, the ticker column and the amount width.
        const auto c = TExplorerTransactionFrame::Columns(viewport->rect(), ticker,
                                                          Rows()->Model()->AmountWidth());
        const std::vector<std::pair<const char*, QRect>> headers = {
            {"DateTimeExplorerHeaderLabel", c.DateTimeLabel},
            {"BlockExplorerHeaderLabel", c.BlockLabel},
            {"TickerExplorerHeaderLabel", c.TickerLabel},
            {"FromExplorerHeaderLabel", c.FromLabel},
            {"ToExplorerHeaderLabel", c.ToLabel},
            {"HashExplorerHeaderLabel", c.HashLabel},
            {"AmountExplorerHeaderLabel", c.AmountLabel}};
        for (const auto& [name, column] : headers) {
            auto* header = Child<QLabel>(Page, name);
            // A column with an invalid rect, such as the ticker column when every row is the
            // coin's, has its header hidden.
            EXPECT_EQ(header->isHidden(), !column.isValid()) << name;
            if (header->isHidden()) continue;
            // Measured from the viewport's left edge, where the columns start.
            EXPECT_EQ(header->mapTo(Page, QPoint()).x() - viewport->mapTo(Page, QPoint()).x(),
                      column.x())
                << name;
            EXPECT_EQ(header->width(), column.width()) << name;
        }
    }
    // Shows the page, then selects the coin's chain and asserts that it refreshed.
    void ShowPage() {
        Page->show();
        ASSERT_TRUE(Refreshes([&] { Page->SelectVarnel(); }));
    }

    std::shared_ptr<TExplorerCore> Core;
    QPointer<TExplorerPage> Page;
};

// ---- pages -----------------------------------------------------------------------

TEST_F(Explorer, EighteenBlocksAreOnePageWithoutStripNineteenAreTwo) {
    // Eighteen blocks fill exactly one page: no pagination and an empty strip. The 19th makes two
    // pages. ChainBlocksArrived(-1) announces the coin's chain, -1 being the Varnel button's tag.
    Core->AddCoinBlocks(18);
    ShowPage();
    EXPECT_EQ(Page->TotalPagesAmount(), 1);
    EXPECT_EQ(Blocks(), Newest(17, 0));
    EXPECT_TRUE(Child<QWidget>(Page, "PaginationBottomLayout")->isHidden());
    EXPECT_TRUE(Page->PageStrip().empty());

    Core->AddCoinBlocks(1);
    // Rows are newest first, so page 1 becomes blocks 18 to 1 and block 0 moves to page 2.
    ASSERT_TRUE(Refreshes([&] { Page->ChainBlocksArrived(-1); }));
    EXPECT_EQ(Page->TotalPagesAmount(), 2);
    EXPECT_EQ(Page->PageStrip(), (std::vector<int>{1, 2}));
    EXPECT_EQ(Blocks(), Newest(18, 1)) << "the new block leads page 1";
}

TEST_F(Explorer, PagesOfEighteenNewestFirstWithArrowsAndNumbers) {
    // 365 blocks: 20 full pages of 18 and a 21st page of 5.
    Core->AddCoinBlocks(18 * 20 + 5);  // 21 pages
    ShowPage();
    auto* prev = Child<QWidget>(Page, "PrevPageLayout");
    auto* next = Child<QWidget>(Page, "NextPageLayout");
    EXPECT_EQ(Page->TotalPagesAmount(), 21);
    // Page 1 holds the 18 newest blocks, 364 down to 347.
    EXPECT_EQ(Blocks(), Newest(364, 347));
    EXPECT_FALSE(prev->isEnabled()) << "page 1: no previous page";
    EXPECT_TRUE(next->isEnabled());
    EXPECT_EQ(Page->PageStrip(), ExplorerPageStrip(21, 1));
    // The current page's number is drawn in IconPressed.
    EXPECT_EQ(Child<TPageNumFrame>(Page, "TickerItem1")->TextColor(), ShownColour::IconPressed);

    // Page 2 holds the 19th to the 36th newest blocks.
    ASSERT_TRUE(Refreshes([&] { Press(next); }));
    EXPECT_EQ(Page->PageNum(), 2);
    EXPECT_EQ(Blocks(), Newest(346, 329));
    EXPECT_TRUE(prev->isEnabled());
    EXPECT_EQ(Child<TPageNumFrame>(Page, "TickerItem2")->TextColor(), ShownColour::IconPressed);
    EXPECT_EQ(Child<TPageNumFrame>(Page, "TickerItem1")->TextColor(), ShownColour::IconIdle);

    // A number in the strip, then the last page: a short page, and no next page.
    ASSERT_TRUE(Refreshes([&] { Press(Child<TPageNumFrame>(Page, "TickerItem13")); }));
    EXPECT_EQ(Page->PageNum(), 13);
    EXPECT_EQ(Page->PageStrip(), ExplorerPageStrip(21, 13));
    // Page 13 skips 12 × 18 = 216 blocks and shows 148 down to 131.
    EXPECT_EQ(Blocks(), Newest(364 - 12 * 18, 364 - 12 * 18 - 17));
    ASSERT_TRUE(Refreshes([&] { Press(Child<TPageNumFrame>(Page, "TickerItem21")); }));
    // Page 21 skips 360 blocks, leaving the short page of blocks 4 to 0.
    EXPECT_EQ(Blocks(), Newest(4, 0));
    EXPECT_FALSE(next->isEnabled()) << "last page: no next page";
    EXPECT_EQ(Page->PageStrip(), ExplorerPageStrip(21, 21));

    ASSERT_TRUE(Refreshes([&] { Press(prev); }));
    // Page 20 skips 19 × 18 = 342 blocks and shows 22 down to 5.
    EXPECT_EQ(Page->PageNum(), 20);
    EXPECT_EQ(Blocks(), Newest(22, 5));

    // A gap is not a page; the current page's number does nothing.
    const int reads = Core->CoinCountReads();
    // Pressing gaps and the current page's number must start no read. Settled ensures that any
    // read they started would have been counted.
    for (QObject* child : Child<QWidget>(Page, "PagesPanelLayout")->children())
        if (auto* frame = qobject_cast<TPageNumFrame*>(child); frame && frame->IsGap())
            Press(frame);
    Press(Child<TPageNumFrame>(Page, "TickerItem20"));
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Core->CoinCountReads(), reads);
}

TEST_F(Explorer, PageNumberHoverAndGapNames) {
    // 720 blocks make 40 pages. At page 13 the strip is 1, gap, 8 to 18, gap, 40, so there are two
    // gaps.
    Core->AddCoinBlocks(18 * 40);
    ShowPage();
    ASSERT_TRUE(Refreshes([&] { Press(Child<TPageNumFrame>(Page, "TickerItem13")); }));
    int gaps = 0;
    for (QObject* child : Child<QWidget>(Page, "PagesPanelLayout")->children())
        if (auto* frame = qobject_cast<TPageNumFrame*>(child); frame && frame->IsGap()) {
            ++gaps;
            EXPECT_TRUE(frame->objectName().startsWith("Ellipsis"));
            EXPECT_EQ(frame->PageNumText->text(), "...");
        }
    EXPECT_EQ(gaps, 2);
    auto* grey = Child<TPageNumFrame>(Page, "TickerItem12");
    // Hovering over another page's number changes its colour, and leaving restores it; the current
    // page's number keeps IconPressed.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(grey, &enter);
    EXPECT_EQ(grey->TextColor(), ShownColour::IconHover);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(grey, &leave);
    EXPECT_EQ(grey->TextColor(), ShownColour::IconIdle);
    auto* current = Child<TPageNumFrame>(Page, "TickerItem13");
    QCoreApplication::sendEvent(current, &enter);
    EXPECT_EQ(current->TextColor(), ShownColour::IconPressed) << "the current page stays blue";
}

TEST_F(Explorer, RowsShowTheirTextsAndAmountsWithTheChainsDecimals) {
    // Three blocks at 8, 2 and 0 decimals, shown newest first. Block 2 is 3.5 at 0 decimals,
    // rounded to "4". Block 1 is 2.5 at 2 decimals, "2.50". Block 0 is 1.5 at 8 decimals.
    Core->Coin = {Row(0, "QRV", 8), Row(1, "QRV", 2), Row(2, "QRV", 0)};
    ShowPage();
    const auto& rows = Rows()->Model()->Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].Amount, "4") << "3.5 with no decimals";
    EXPECT_EQ(rows[1].Amount, "2.50");
    EXPECT_EQ(rows[2].Amount, "1.50000000");
    EXPECT_EQ(rows[2].DateTime, "15.03.2023 00:00:00");
    EXPECT_EQ(rows[1].DateTime, "15.03.2023 00:00:01");
    EXPECT_EQ(rows[1].From.Plain, "from1");
    EXPECT_EQ(rows[1].To.Plain, "to1");
    EXPECT_EQ(rows[1].Hash.Plain, "QRVhash1");
    // Every row is the coin's, so there is no ticker column.
    EXPECT_FALSE(Rows()->Model()->ShowTicker());
    EXPECT_TRUE(Child<QLabel>(Page, "TickerExplorerHeaderLabel")->isHidden());
}

// The fixed columns come off the width first, including the ticker's 80 and its gap of 15 when
// shown. The rest goes a quarter to each address and half to the hash. Without tickers, 1094 - 402
// = 692 gives 173 each and 346 for the hash; with tickers, 597 gives 149 each and about 298.
TEST_F(Explorer, ColumnsShareTheRestQuarterQuarterHalf) {
    for (bool ticker : {false, true}) {
        const auto c = TExplorerTransactionFrame::Columns(QRect(0, 0, 1094, 48), ticker);
        const int rest = 1094 - 150 - 72 - 110 - 70 - (ticker ? 80 + 15 : 0);
        EXPECT_EQ(c.FromLabel.width(), rest / 4);
        EXPECT_EQ(c.ToLabel.width(), rest / 4);
        EXPECT_NEAR(c.HashLabel.width(), rest / 2, 1);
        EXPECT_EQ(c.TickerLabel.isValid(), ticker);
        if (ticker) {
            EXPECT_LT(c.TickerLabel.right(), c.FromLabel.left());
        }
        EXPECT_LE(c.AmountLabel.right(), 1094);
    }
    // A wide amount takes its width from the hash down to its minimum, then from the two
    // addresses; a narrow row writes the date over the time and leaves out addresses that would
    // show nothing, so the hash stays visible. The widths are worked out by hand from that rule
    // (seven gaps of 10; the ticker's column 80 and its gap 15).
    struct TWide {
        int Width, Amount;
        bool Ticker;
        int Date, Address, Hash;
        const char* Why;
    };
    // In these cases an amount width of 110 takes nothing from the other columns. Widths of 160
    // and 200 take 50 and 90 from the hash: about 298 - 50 = 249 and 346 - 90 = 256. Narrow rows
    // fold the date column to 90.
    const TWide cases[] = {
        {1094, 160, true, 150, 149, 249, "the hash gives the amount's 50"},
        {1094, 200, false, 150, 173, 256, "the hash gives the amount's 90"},
        {797, 210, true, 150, 52, 96, "the hash gives down to 96, the addresses 23 each"},
        {600, 200, true, 90, 0, 93, "date folded; addresses of 0 left out, gaps to the hash"},
        {560, 180, true, 90, 0, 73, "date folded, addresses left out"},
        {552, 158, true, 90, 0, 87, "search results at the window's minimum width"},
        {552, 110, false, 90, 52, 106, "a chain's page at the minimum width keeps every column"},
    };
    for (const TWide& w : cases) {
        SCOPED_TRACE(std::string(w.Why) + ": width " + std::to_string(w.Width) + ", amount " +
                     std::to_string(w.Amount));
        const auto c =
            TExplorerTransactionFrame::Columns(QRect(0, 0, w.Width, 48), w.Ticker, w.Amount);
        EXPECT_EQ(c.AmountLabel.width(), w.Amount);
        // QRect::right() is x + width - 1, so Width - 11 leaves the final gap of 10 after the
        // amount.
        EXPECT_EQ(c.AmountLabel.right(), w.Width - 11) << "the amount ends at the last gap";
        EXPECT_EQ(c.DateTimeLabel.width(), w.Date);
        EXPECT_EQ(c.DateFolded, w.Date == 90);
        EXPECT_EQ(c.FromLabel.width(), w.Address);
        EXPECT_EQ(c.ToLabel.width(), w.Address);
        EXPECT_EQ(c.HashLabel.width(), w.Hash);
        EXPECT_EQ(c.TickerLabel.width(), w.Ticker ? 80 : 0);
    }
    // A folded date puts the time on a second line.
    EXPECT_EQ(TExplorerTransactionFrame::DateTimeText("15.03.2023 00:00:12", true),
              "15.03.2023\n00:00:12");
    ShowPage();
    ExpectHeadersOverTheirColumns();
}

// A search mixes coin rows with a 4-decimal token row, so the ticker column shows and the amount
// column has to fit the widest amount text.
TEST_F(Explorer, AmountsAreNeverCutAtTheNormalAndTheMinimumWidth) {
    Core->AddCoinBlocks(3);
    ShowPage();
    std::vector<TExplorerTransactionInfo> found = {Row(3000, "QRV"), Row(0, "SHOT", 4),
                                                   Row(3001, "QRV"), Row(3002, "QRV")};
    found[0].Amount = 1000;
    found[1].Amount = 2500000;
    found[2].Amount = 12.5;
    found[3].Amount = 123456789.12345678;
    // Each hash is 64 copies of one character: '0', 'a', '1' or 'b'.
    for (size_t i = 0; i < found.size(); ++i) found[i].Hash = std::string(64, "0a1b"[i]);
    Core->Queue(Core->ByAddress, {found, "", {}});
    ASSERT_TRUE(Search("0xabc"));
    ASSERT_TRUE(Rows()->Model()->ShowTicker());
    // 1000 shown at the coin's 8 decimals; the search rows keep their own order.
    EXPECT_EQ(Rows()->Model()->Rows()[0].Amount, "1000.00000000");
    // The page in the window at its usual width, and at the window's minimum width.
    for (int width : {1152, 602}) {
        SCOPED_TRACE("page width " + std::to_string(width));
        Page->resize(width, 800);
        // Waits for the new layout: the viewport is narrower than the page by the margins and the
        // scroll bar, here by less than 80 pixels.
        ASSERT_TRUE(WaitEvents([&] {
            const int shown = Rows()->viewport()->width();
            return shown < width && shown > width - 80;
        })) << "the page's minimum width: "
            << Page->minimumSizeHint().width();
        const QRect viewport = Rows()->viewport()->rect();
        const auto c =
            TExplorerTransactionFrame::Columns(viewport, true, Rows()->Model()->AmountWidth());
        EXPECT_LE(c.AmountLabel.right(), viewport.right());
        const QFontMetrics metrics(Rows()->font());
        for (const auto& row : Rows()->Model()->Rows()) {
            // ElideLeft returns the text unchanged only when it fits the column's width.
            EXPECT_EQ(metrics.elidedText(row.Amount, Qt::ElideLeft, c.AmountLabel.width()),
                      row.Amount)
                << "drawn whole";
            EXPECT_GE(metrics.elidedText(row.Hash.Plain, Qt::ElideMiddle, c.HashLabel.width()).size(),
                      8)
                << "some of the hash shows";
            for (const QString& line :
                 TExplorerTransactionFrame::DateTimeText(row.DateTime, c.DateFolded).split('\n'))
                EXPECT_LE(metrics.horizontalAdvance(line), c.DateTimeLabel.width())
                    << "the date and the time are drawn whole";
        }
        ExpectHeadersOverTheirColumns();
    }
}

// ---- ticker strip ----------------------------------------------------------------

TEST_F(Explorer, TickerStripOrderAndNoSecondButtonForAKnownToken) {
    // Six announcements, including the two far-left buttons with tag -1, then "B" a second time.
    for (auto [name, id] : std::vector<std::pair<QString, Integer>>{
             {"b", 5}, {"B", 4}, {"a", 3}, {"Zed", 2}, {"Varnel", -1}, {"Search results", -1}})
        Page->AddTickerFrame(name, id);
    Page->AddTickerFrame("B", 4);  // announced again
    Page->show();
    ASSERT_TRUE(DrainPosted());  // the strip is laid out
    EXPECT_EQ(Page->TickersFrames().size(), 6u) << "two far-left buttons and four tokens";
    // "Search results" is hidden while there are no results, so it is not in the order. Tokens
    // sort by code point, so capitals come before lower case.
    EXPECT_EQ(StripOrder(), (std::vector<QString>{"Varnel", "B", "Zed", "a", "b"}))
        << "ordinal, case-sensitive, after the far-left buttons";
    auto* token = Ticker("TickerItemZed");
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->Tag(), 2);
    // The object name drops the space from the button's text.
    EXPECT_EQ(Ticker("TickerItemSearchresults")->Tag(), -1);
    EXPECT_TRUE(Ticker("TickerItemSearchresults")->isHidden());
    EXPECT_EQ(Page->TickersFrames().front()->GetTickerText(), "Search results");
}

// Tokens named like the far-left buttons get buttons of their own, told apart by their tags 5 and
// 6. They are neither the coin's button nor the results', and each reads its own chain.
TEST_F(Explorer, ATokenNamedAfterTheWindowsOwnButtonsIsStillAToken) {
    Core->AddCoinBlocks(3);
    Core->Tokens[5] = {Row(0, "Varnel"), Row(1, "Varnel")};
    Core->Tokens[6] = {Row(0, "Search results")};
    Page->AddTickerFrame("Varnel", 5);
    Page->AddTickerFrame("Search results", 6);
    ShowPage();
    TTickerFrame *token = nullptr, *results = nullptr;
    for (TTickerFrame* frame : Page->TickersFrames()) {
        if (frame->Tag() == 5) token = frame;
        if (frame->Tag() == 6) results = frame;
    }
    ASSERT_NE(token, nullptr) << "a button of its own, beside the coin's";
    ASSERT_NE(results, nullptr);
    EXPECT_FALSE(token->IsVarnel());
    EXPECT_FALSE(results->IsSearchResults());
    EXPECT_FALSE(results->isHidden()) << "shown as every token is";
    EXPECT_EQ(token->toolTip(), "Not a valid ticker");
    ASSERT_TRUE(Refreshes([&] { Press(token); }));
    EXPECT_EQ(Page->SelectedFrame(), token);
    EXPECT_EQ(Blocks(), (std::vector<QString>{"1", "0"})) << "the token's chain, not the coin's";
    EXPECT_EQ(Page->TotalPagesAmount(), 1);
}

TEST_F(Explorer, TickerSelectionColoursAndItsChain) {
    // Varnel starts selected; GLD shows the idle colours, the hover colours while the mouse is
    // over it, and the idle ones again on leaving.
    Core->AddCoinBlocks(3);
    Core->Tokens[2] = {Row(0, "GLD"), Row(1, "GLD")};
    Page->AddTickerFrame("GLD", 2);
    ShowPage();
    auto* varnel = Ticker("TickerItemVarnel");
    auto* gold = Ticker("TickerItemGLD");
    EXPECT_TRUE(varnel->IsSelected());
    EXPECT_EQ(varnel->Fill(), ShownColour::TickerSelectedFill);
    EXPECT_EQ(varnel->TextColor(), ShownColour::White);
    EXPECT_EQ(gold->Fill(), ShownColour::TickerIdleFill);
    EXPECT_EQ(gold->TextColor(), ShownColour::TickerIdleText);

    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(gold, &enter);
    EXPECT_EQ(gold->Fill(), ShownColour::TickerHoverFill);
    EXPECT_EQ(gold->TextColor(), ShownColour::White);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(gold, &leave);
    EXPECT_EQ(gold->Fill(), ShownColour::TickerIdleFill);
    EXPECT_EQ(gold->TextColor(), ShownColour::TickerIdleText);

    ASSERT_TRUE(Refreshes([&] { Press(gold); }));
    EXPECT_TRUE(gold->IsSelected());
    EXPECT_FALSE(varnel->IsSelected());
    EXPECT_EQ(varnel->Fill(), ShownColour::TickerIdleFill);
    EXPECT_EQ(Page->SelectedFrame(), gold);
    EXPECT_EQ(Blocks(), Newest(1, 0));
    EXPECT_EQ(Rows()->Model()->Rows()[0].Ticker.Plain, "GLD");

    // Pressing the selected button again reads nothing.
    const int reads = Core->CoinCountReads();
    // The first press on Varnel reads the coin chain once, hence reads + 1. The second press, with
    // Varnel already selected, reads nothing.
    Press(varnel);
    ASSERT_TRUE(WaitEvents([&] { return Blocks() == Newest(2, 0); }));
    Press(varnel);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Core->CoinCountReads(), reads + 1);
}

TEST_F(Explorer, NewBlocksRefreshOnlyTheSelectedChain) {
    Core->AddCoinBlocks(2);
    Core->Tokens[2] = {Row(0, "GLD")};
    Core->Tokens[3] = {Row(0, "SLV")};
    Page->AddTickerFrame("GLD", 2);
    Page->AddTickerFrame("SLV", 3);
    ShowPage();
    int refreshes = 0;
    QObject::connect(Page, &TExplorerPage::Refreshed, [&] { ++refreshes; });
    const int coinReads = Core->CoinCountReads();
    // Another token's chain is announced: there is no read and no refresh.
    Page->ChainBlocksArrived(2);  // another chain
    ASSERT_TRUE(Settled());
    EXPECT_EQ(refreshes, 0);
    EXPECT_EQ(Core->CoinCountReads(), coinReads);
    Core->AddCoinBlocks(1);
    Page->ChainBlocksArrived(-1);
    ASSERT_TRUE(WaitEvents([&] { return refreshes == 1; }));
    EXPECT_EQ(Blocks(), Newest(2, 0));

    ASSERT_TRUE(Refreshes([&] { Press(Ticker("TickerItemGLD")); }));
    refreshes = 0;
    const int tokenReads = Core->TokenCountReads();
    Page->ChainBlocksArrived(-1);
    Page->ChainBlocksArrived(3);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(refreshes, 0);
    EXPECT_EQ(Core->TokenCountReads(), tokenReads);
    {
        std::lock_guard guard(Core->Lock);
        Core->Tokens[2].push_back(Row(1, "GLD"));
    }
    Page->ChainBlocksArrived(2);
    ASSERT_TRUE(WaitEvents([&] { return refreshes == 1; }));
    EXPECT_EQ(Blocks(), Newest(1, 0));
}

TEST_F(Explorer, AStreamOfNewBlocksEndsOnTheLatestChain) {
    Core->AddCoinBlocks(5);
    ShowPage();
    // Thirty arrivals in quick succession. Reads that finish after a later one has started are
    // dropped, so the rows end on the latest chain: 35 blocks, page 1 from 34 down to 17.
    for (int i = 0; i < 30; ++i) {
        Core->AddCoinBlocks(1);
        Page->ChainBlocksArrived(-1);
    }
    ASSERT_TRUE(WaitEvents([&] { return Blocks() == Newest(34, 17); }));
    EXPECT_EQ(Page->TotalPagesAmount(), 2);
}

// ---- searches --------------------------------------------------------------------

TEST_F(Explorer, SearchInputAndWhichSearchRuns) {
    // The button is enabled only while there is text, and Return with a disabled button runs
    // nothing. The filter keeps letters and digits, up to 64 characters.
    ShowPage();
    EXPECT_FALSE(Button()->isEnabled());
    Edit()->setText("abc");
    EXPECT_TRUE(Button()->isEnabled());
    Edit()->clear();
    EXPECT_FALSE(Button()->isEnabled());
    QTest::keyClick(Edit(), Qt::Key_Return);  // disabled: nothing runs
    QTest::keyClicks(Edit(), "a b-c_9!");
    EXPECT_EQ(Edit()->text(), "abc9") << "letters and digits only";
    Edit()->clear();
    QTest::keyClicks(Edit(), QString(70, 'f'));
    EXPECT_EQ(Edit()->text().length(), 64);

    // The text picks the search: digits only are a block number, and exactly 64 characters are a
    // hash. Anything else, letters with digits or 63 characters, is an address.
    const QString hash(64, 'a');
    ASSERT_TRUE(Search("123"));
    ASSERT_TRUE(Search(hash));
    ASSERT_TRUE(Search("0x12ab"));
    ASSERT_TRUE(Search(QString(63, 'b')));
    EXPECT_EQ(Core->Calls.Get(),
              (std::vector<std::string>{"block 123", "hash " + hash.toStdString(), "address 0x12ab",
                                        "address " + std::string(63, 'b')}));
}

TEST_F(Explorer, ListSearchHitShowsSearchResultsAndSelectingVarnelHidesThem) {
    // Twenty found rows, alternating coin and GLD, make two pages of results; page 2 holds the
    // last two rows, blocks 18 and 19.
    Core->AddCoinBlocks(40);
    ShowPage();
    std::vector<TExplorerTransactionInfo> found;
    for (int i = 0; i < 20; ++i) found.push_back(Row(i, i % 2 ? "GLD" : "QRV"));
    Core->Queue(Core->ByAddress, {found, "", {}});
    ASSERT_TRUE(Search("0xabc"));
    auto* results = Ticker("TickerItemSearchresults");
    EXPECT_FALSE(results->isHidden());
    EXPECT_TRUE(results->IsSelected());
    EXPECT_FALSE(Ticker("TickerItemVarnel")->IsSelected());
    EXPECT_EQ(Edit()->text(), "") << "a hit clears the search text";
    EXPECT_EQ(Page->SearchResultTrans().size(), 20u);
    EXPECT_EQ(Page->PageNum(), 1);
    EXPECT_EQ(Page->TotalPagesAmount(), 2);
    EXPECT_TRUE(Rows()->Model()->ShowTicker());
    EXPECT_FALSE(Child<QLabel>(Page, "TickerExplorerHeaderLabel")->isHidden());
    ASSERT_EQ(Rows()->Model()->Rows().size(), 18u);
    // Results are not reordered newest first.
    EXPECT_EQ(Rows()->Model()->Rows()[0].Block, "0") << "results keep their own order";
    EXPECT_EQ(Rows()->Model()->Rows()[1].Ticker.Plain, "GLD");
    ASSERT_TRUE(Refreshes([&] { Press(Child<QWidget>(Page, "NextPageLayout")); }));
    EXPECT_EQ(Blocks(), (std::vector<QString>{"18", "19"}));

    // Pressing "Search results" does nothing; new coin blocks do not touch the results.
    int shown = 0;
    // The results are a snapshot: pressing their button, or a new coin block, starts no read and
    // no refresh.
    auto counting = QObject::connect(Page, &TExplorerPage::Refreshed, [&] { ++shown; });
    const int reads = Core->CoinCountReads();
    Press(results);
    Page->ChainBlocksArrived(-1);
    ASSERT_TRUE(Settled());
    QObject::disconnect(counting);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(Core->CoinCountReads(), reads);
    EXPECT_EQ(Blocks(), (std::vector<QString>{"18", "19"}));

    // Selecting Varnel hides and clears the results and shows page 1 of the 40 coin blocks, 39
    // down to 22.
    ASSERT_TRUE(Refreshes([&] { Press(Ticker("TickerItemVarnel")); }));
    EXPECT_TRUE(results->isHidden());
    EXPECT_TRUE(Page->SearchResultTrans().empty());
    EXPECT_FALSE(Rows()->Model()->ShowTicker());
    EXPECT_EQ(Blocks(), Newest(39, 22));

    // A later hit shows the button again, selected.
    Core->Queue(Core->ByBlock, {{Row(7, "QRV")}, "", {}});
    ASSERT_TRUE(Search("7"));
    EXPECT_FALSE(results->isHidden());
    EXPECT_TRUE(results->IsSelected());
    EXPECT_EQ(Blocks(), (std::vector<QString>{"7"}));
}

TEST_F(Explorer, MissFadesTheMessageInAndOutAndKeepsTheShownResults) {
    Core->AddCoinBlocks(3);
    ShowPage();
    Core->Queue(Core->ByAddress, {{Row(1, "QRV"), Row(2, "QRV")}, "", {}});
    ASSERT_TRUE(Search("0xabc"));
    EXPECT_EQ(Page->MessageOpacity(), 0);

    // No answer is queued for this address search, so it is a miss.
    ASSERT_TRUE(Search("0xnothing"));  // no answer queued: nothing found
    EXPECT_EQ(Page->MessageText(), "Transaction(s) not found");
    EXPECT_EQ(Edit()->text(), "0xnothing") << "a miss keeps the text";
    ASSERT_TRUE(WaitEvents([&] { return Page->MessageOpacity() == 1.0; })) << "fades in";
    auto* timer = Page->findChild<QTimer*>("HideTransactionNotFoundTimer");
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(WaitEvents([&] { return timer->isActive(); }));
    EXPECT_EQ(timer->interval(), TExplorerPage::NotFoundStayMs);
    auto* fade = Page->findChild<QPropertyAnimation*>("FloatAnimation4");
    ASSERT_NE(fade, nullptr);
    // After the stay the message fades out, and the animation's direction returns to Forward once
    // it stops, ready for the next fade-in.
    ASSERT_TRUE(WaitEvents([&] {
        return Page->MessageOpacity() == 0.0 && !timer->isActive() &&
               fade->direction() == QAbstractAnimation::Forward &&
               fade->state() == QAbstractAnimation::Stopped;
    })) << "fades out after its stay, and the direction flips back";
    EXPECT_FALSE(timer->isActive()) << "no timer after the fade-out";
    EXPECT_EQ(Page->MessageOpacity(), 0);

    // The results shown before the miss stay, and their pages still come from them.
    EXPECT_EQ(Page->SearchResultTrans().size(), 2u);
    EXPECT_TRUE(Ticker("TickerItemSearchresults")->IsSelected());
    // While the results are selected, a refresh rebuilds the rows from the kept results.
    ASSERT_TRUE(Refreshes([&] { Page->RefreshExplorerPage(); }));
    EXPECT_EQ(Blocks(), (std::vector<QString>{"1", "2"}));

    // A second miss shows the message again.
    ASSERT_TRUE(Search(QString(64, 'c')));
    ASSERT_TRUE(WaitEvents([&] { return Page->MessageOpacity() == 1.0; }));
}

TEST_F(Explorer, OverlappingSearchesShowOnlyTheLatest) {
    Core->AddCoinBlocks(3);
    ShowPage();
    // The address search waits at this promise's gate while the block search for "2" starts and
    // finishes.
    std::promise<void> release;
    Core->Queue(Core->ByAddress, {{Row(100, "QRV")}, "", release.get_future().share()});
    Core->Queue(Core->ByBlock, {{Row(2, "QRV")}, "", {}});
    Edit()->setText("0xslow");
    QTest::keyClick(Edit(), Qt::Key_Return);
    EXPECT_TRUE(Page->Searching());
    ASSERT_TRUE(Search("2"));
    // Searching reports on the latest search only.
    EXPECT_FALSE(Page->Searching()) << "the latest search ended";
    EXPECT_EQ(Blocks(), (std::vector<QString>{"2"}));

    // The earlier search ends later: its result is dropped.
    int shown = 0;
    QObject::connect(Page, &TExplorerPage::Refreshed, [&] { ++shown; });
    // The earlier search is released after a later one has finished, so its result is dropped: no
    // refresh, and the stored results stay at one row.
    release.set_value();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(Blocks(), (std::vector<QString>{"2"}));
    EXPECT_EQ(Page->SearchResultTrans().size(), 1u);
    EXPECT_FALSE(Page->Searching());

    // And the other way round: the earlier search answers first, then the later one.
    std::promise<void> later;
    // The earlier block search is not gated and may finish first. Its result is still dropped,
    // because the address search started after it.
    Core->Queue(Core->ByBlock, {{Row(1, "QRV")}, "", {}});
    Core->Queue(Core->ByAddress, {{Row(0, "QRV")}, "", later.get_future().share()});
    Edit()->setText("1");
    QTest::keyClick(Edit(), Qt::Key_Return);
    Edit()->setText("0xlater");
    QTest::keyClick(Edit(), Qt::Key_Return);
    // Only the later search, held at its gate, is left.
    ASSERT_TRUE(WaitEvents([&] { return Page->PendingWork() == 1; }));
    EXPECT_TRUE(Page->Searching()) << "the latest search still runs";
    EXPECT_EQ(Blocks(), (std::vector<QString>{"2"})) << "the earlier result is not shown";
    later.set_value();
    ASSERT_TRUE(WaitEvents([&] { return Blocks() == std::vector<QString>{"0"}; }));
    EXPECT_FALSE(Page->Searching());
}

// A search's exception text is shown as the message and sent with Failed; the rows stay as they
// were and the button stays enabled.
TEST_F(Explorer, FailedSearchStopsTheIndicatorAndShowsItsError) {
    Core->AddCoinBlocks(3);
    ShowPage();
    QString failed;
    QObject::connect(Page, &TExplorerPage::Failed, [&](const QString& A) { failed = A; });
    Core->Queue(Core->ByBlock, {{}, "the chain file is locked", {}});
    ASSERT_TRUE(Search("5"));
    EXPECT_FALSE(Page->Searching());
    EXPECT_EQ(Page->MessageText(), "the chain file is locked");
    EXPECT_EQ(failed, "the chain file is locked");
    ASSERT_TRUE(WaitEvents([&] { return Page->MessageOpacity() == 1.0; }));
    EXPECT_TRUE(Button()->isEnabled()) << "the button stays usable";
    EXPECT_EQ(Blocks(), Newest(2, 0)) << "the page is left as it was";

    // A hash search fails the same way.
    Core->Queue(Core->ByHash, {{}, "hash index broken", {}});
    ASSERT_TRUE(Search(QString(64, 'd')));
    EXPECT_FALSE(Page->Searching());
    EXPECT_EQ(Page->MessageText(), "hash index broken");

    // The next search works again.
    Core->Queue(Core->ByBlock, {{Row(1, "QRV")}, "", {}});
    ASSERT_TRUE(Search("1"));
    EXPECT_EQ(Blocks(), (std::vector<QString>{"1"}));
}

// A hash hit opens the detail page (stack index 1) and clears the text, but leaves the strip
// alone. Varnel stays selected, with no results button, no stored results and the coin rows
// unchanged.
TEST_F(Explorer, HashSearchOpensTheDetailPageWithoutTouchingTheStrip) {
    Core->AddCoinBlocks(3);
    ShowPage();
    // A GLD row at 3 decimals with amount 0.125. The detail shows "0.125", not padded to the
    // decimals, and finds the registration through the row's token ID.
    TExplorerTransactionInfo found = Row(12, "GLD", 3);
    found.Amount = 0.125;
    Core->Queue(Core->ByHash, {{found}, "", {}});
    const QString hash(64, 'e');
    ASSERT_TRUE(Search(hash));
    EXPECT_EQ(DetailIndex(), 1);
    EXPECT_EQ(Edit()->text(), "");
    EXPECT_EQ(Detail("HashDetailsText"), "GLDhash12");
    EXPECT_EQ(Detail("BlockDetailsText"), "12");
    EXPECT_EQ(Detail("DateTimeDetailsText"), "15.03.2023 00:00:12");
    EXPECT_EQ(Detail("FromDetailsText"), "from12");
    EXPECT_EQ(Detail("ToDetailsText"), "to12");
    EXPECT_EQ(Detail("AmountDetailsText"), "0.125") << "general format";
    EXPECT_EQ(Detail("TokenDetailsText"), "GLD (Gold)");
    EXPECT_EQ(Detail("TokenInfoDetailsLabelValue"), "A token backed by nothing at all");
    EXPECT_EQ(Detail("FeeDetailsText"), "0 QRV");
    EXPECT_TRUE(Ticker("TickerItemVarnel")->IsSelected());
    EXPECT_TRUE(Ticker("TickerItemSearchresults")->isHidden());
    EXPECT_TRUE(Page->SearchResultTrans().empty());
    EXPECT_EQ(Blocks(), Newest(2, 0));

    Press(Child<QWidget>(Page, "ExplorerBackCircle"));
    EXPECT_EQ(DetailIndex(), 0);
}

TEST_F(Explorer, AmountsOfRowsAndOfAFoundHashUseTheLocalesSeparator) {
    // TDefaultLocale sets German for this test's scope. rows[0] is block 1, 2.5 at 8 decimals,
    // shown with a comma.
    const TDefaultLocale locale(QLocale(QLocale::German, QLocale::Germany));
    Core->AddCoinBlocks(2);
    ShowPage();
    EXPECT_EQ(Rows()->Model()->Rows()[0].Amount, "2,50000000");
    TExplorerTransactionInfo found = Row(12, "GLD", 3);
    found.Amount = 0.125;
    Core->Queue(Core->ByHash, {{found}, "", {}});
    ASSERT_TRUE(Search(QString(64, 'e')));
    ASSERT_EQ(DetailIndex(), 1);
    EXPECT_EQ(Detail("AmountDetailsText"), "0,125");
}

// ---- detail page -----------------------------------------------------------------

TEST_F(Explorer, RowClickOpensDetailsAndCopyAreasFillTheClipboard) {
    Core->AddCoinBlocks(3);
    // A "NOREG" row as block 3, the newest, so it is the first row on page 1; it has no
    // registration.
    Core->Coin.push_back(Row(3, "NOREG"));  // a ticker without registration
    ShowPage();
    auto clickRow = [&](int ARow) {
        const QRect rect = Rows()->visualRect(Rows()->model()->index(ARow, 0));
        QTest::mouseClick(Rows()->viewport(), Qt::LeftButton, {}, rect.center());
    };
    clickRow(0);  // NOREG: handled at once, as the next click shows
    EXPECT_EQ(DetailIndex(), 0) << "no registration: nothing happens";

    clickRow(1);  // block 2
    ASSERT_EQ(DetailIndex(), 1);
    EXPECT_EQ(Detail("HashDetailsText"), "QRVhash2");
    EXPECT_EQ(Detail("BlockDetailsText"), "2");
    EXPECT_EQ(Detail("AmountDetailsText"), "3.50000000");
    EXPECT_EQ(Detail("TokenDetailsText"), "QRV (QRV)");
    EXPECT_EQ(Detail("TokenInfoDetailsLabelValue"), "Varnel coin");
    auto* rectangle = Child<QWidget>(Page, "ExplorerDetailsRectangle");
    // The details rectangle's minimum height follows the information label, plus a fixed 424 for
    // the other rows.
    EXPECT_EQ(rectangle->minimumHeight(),
              Child<QLabel>(Page, "TokenInfoDetailsLabelValue")->height() + 424);

    // Each copy area puts its text on the clipboard. The clipboard is cleared first, so text left
    // by an earlier click cannot pass the check.
    const std::vector<std::pair<const char*, QString>> copies = {
        {"CopyLoginLayout", "QRVhash2"}, {"CopyFromLayout", "from2"}, {"CopyToLayout", "to2"}};
    for (const auto& [area, text] : copies) {
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(Child<QWidget>(Page, area), Qt::LeftButton);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), text) << area;
    }
    EXPECT_EQ(Child<QWidget>(Page, "CopyLoginLayout")->toolTip(), "Copy hash");
    EXPECT_EQ(Child<QWidget>(Page, "CopyFromLayout")->toolTip(), "Copy address from");
    EXPECT_EQ(Child<QWidget>(Page, "CopyToLayout")->toolTip(), "Copy address to");

    Press(Child<QWidget>(Page, "ExplorerBackCircle"));
    EXPECT_EQ(DetailIndex(), 0);
    clickRow(2);
    EXPECT_EQ(DetailIndex(), 1);
    // Entering the tab returns from the details to the list.
    Page->Enter();
    EXPECT_EQ(DetailIndex(), 0) << "entering the tab shows the list";
}

// A description of forty repeats wraps over several lines. The rectangle is the information
// label's height plus 424. Each caption is an unnamed label level with its value, and each copy
// icon is centred on its value's line within 1 pixel.
TEST_F(Explorer, DetailPageShowsCaptionsBesideValuesWithTheIconsOnTheirLines) {
    Core->AddCoinBlocks(2);
    Core->ICOs["QRV"] = Registration("QRV", "QRV", QString("a coin ").repeated(40).toStdString());
    ShowPage();
    const QRect rect = Rows()->visualRect(Rows()->model()->index(0, 0));
    QTest::mouseClick(Rows()->viewport(), Qt::LeftButton, {}, rect.center());
    ASSERT_EQ(DetailIndex(), 1);
    auto* rectangle = Child<QWidget>(Page, "ExplorerDetailsRectangle");
    auto* info = Child<QLabel>(Page, "TokenInfoDetailsLabelValue");
    ASSERT_TRUE(WaitEvents([&] { return rectangle->isVisible() && info->height() > 0; }));
    EXPECT_GT(info->height(), 2 * info->fontMetrics().height()) << "a long description wraps";
    EXPECT_EQ(rectangle->height(), info->height() + 424) << "as high as its rows";
    EXPECT_LE(rectangle->layout()->minimumSize().height(), rectangle->height()) << "every row fits";
    EXPECT_LT(rectangle->mapTo(Page, QPoint()).y() + rectangle->height(), Page->height() - 24)
        << "top-aligned, not stretched to the page's foot";

    // Captions are the unnamed labels; the first with the text is taken, and the test fails when
    // there is none.
    auto caption = [&](const QString& AText) {
        for (QLabel* label : rectangle->findChildren<QLabel*>())
            if (label->objectName().isEmpty() && label->text() == AText) return label;
        ADD_FAILURE() << "no caption " << AText.toStdString();
        return static_cast<QLabel*>(nullptr);
    };
    auto middle = [&](QWidget* AWidget) {
        return AWidget->mapTo(rectangle, AWidget->rect().center()).y();
    };
    const std::vector<std::tuple<QString, const char*, const char*>> rows = {
        {"Hash", "HashDetailsText", "CopyLoginLayout"},
        {"Block", "BlockDetailsText", nullptr},
        {"From", "FromDetailsText", "CopyFromLayout"},
        {"To", "ToDetailsText", "CopyToLayout"},
        {"Fee", "FeeDetailsText", nullptr}};
    for (const auto& [text, valueName, copyName] : rows) {
        SCOPED_TRACE(text.toStdString());
        QLabel* label = caption(text);
        ASSERT_TRUE(label);
        auto* value = Child<QLabel>(Page, valueName);
        EXPECT_EQ(label->y(), value->y()) << "the caption beside its value";
        EXPECT_LT(label->x() + label->width(), value->x());
        if (copyName) {
            auto* icon = Child<QWidget>(Page, copyName)->findChild<TPathIcon*>();
            ASSERT_TRUE(icon);
            EXPECT_NEAR(middle(icon), middle(value), 1) << "the icon on its text line";
        }
    }
    auto* title = Child<QLabel>(Page, "ExplorerTransactionDetailsLabel");
    EXPECT_TRUE(title->font().bold());
    EXPECT_GT(title->fontInfo().pixelSize(), caption("Hash")->fontInfo().pixelSize())
        << "a heading";
}

// 20 blocks, so page 2 holds blocks 1 and 0. Four more arrive unannounced, and Enter re-reads the
// selected chain at the same page. With 24 blocks, page 2 skips 18 and shows 5 to 0, and page 1
// shows 23 to 6.
TEST_F(Explorer, EnteringTheTabShowsBlocksThatArrivedWhileAnotherTabWasOpen) {
    Core->AddCoinBlocks(20);
    ShowPage();
    ASSERT_TRUE(Refreshes([&] { Press(Child<QWidget>(Page, "NextPageLayout")); }));
    EXPECT_EQ(Blocks(), Newest(1, 0));
    // Another tab is open: the window does not pass the new blocks on.
    Core->AddCoinBlocks(4);
    ASSERT_TRUE(Refreshes([&] { Page->Enter(); }));
    EXPECT_EQ(Page->PageNum(), 2) << "the page shown stays";
    EXPECT_TRUE(Ticker("TickerItemVarnel")->IsSelected());
    EXPECT_EQ(Blocks(), Newest(5, 0));
    EXPECT_EQ(Page->TotalPagesAmount(), 2);
    ASSERT_TRUE(Refreshes([&] { Press(Child<QWidget>(Page, "PrevPageLayout")); }));
    EXPECT_EQ(Blocks(), Newest(23, 6));

    // Search results are a snapshot: entering keeps them and reads no chain.
    Core->Queue(Core->ByBlock, {{Row(7, "QRV"), Row(7, "GLD")}, "", {}});
    // Two results at block 7. Enter keeps them and reads no chain, although a coin block is added
    // afterwards.
    ASSERT_TRUE(Search("7"));
    const int reads = Core->CoinCountReads();
    Core->AddCoinBlocks(1);
    Page->Enter();
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(Ticker("TickerItemSearchresults")->IsSelected());
    EXPECT_EQ(Blocks(), (std::vector<QString>{"7", "7"}));
    EXPECT_EQ(Core->CoinCountReads(), reads);
}

// ---- failures and closing --------------------------------------------------------

TEST_F(Explorer, AFailingPageReadIsShownAndTheNextOneWorks) {
    // Next is pressed while reads raise, and the message and Failed carry the read's text. The
    // page number had moved to 2 regardless: the next refresh of the 40 blocks skips 18, showing
    // 21 to 4, with previous enabled.
    Core->AddCoinBlocks(40);
    ShowPage();
    QString failed;
    QObject::connect(Page, &TExplorerPage::Failed, [&](const QString& A) { failed = A; });
    {
        std::lock_guard guard(Core->Lock);
        Core->ReadRaises = true;
    }
    Press(Child<QWidget>(Page, "NextPageLayout"));
    ASSERT_TRUE(WaitEvents([&] { return !failed.isEmpty(); }));
    EXPECT_EQ(failed, "the coin chain cannot be read");
    EXPECT_EQ(Page->MessageText(), failed);
    {
        std::lock_guard guard(Core->Lock);
        Core->ReadRaises = false;
    }
    ASSERT_TRUE(Refreshes([&] { Page->RefreshExplorerPage(); }));
    EXPECT_EQ(Blocks(), Newest(21, 4));
    EXPECT_TRUE(Child<QWidget>(Page, "PrevPageLayout")->isEnabled());
}

TEST_F(Explorer, AFailingHandlerIsShownAndTheProgramGoesOn) {
    Core->AddCoinBlocks(3);
    // GLD has a button but no chain here, so selecting it raises std::out_of_range from Tokens.at,
    // reported through Failed; the coin's chain still reads afterwards.
    Page->AddTickerFrame("GLD", 2);  // no chain in the double: reading it raises
    ShowPage();
    QString failed;
    QObject::connect(Page, &TExplorerPage::Failed, [&](const QString& A) { failed = A; });
    Press(Ticker("TickerItemGLD"));
    ASSERT_TRUE(WaitEvents([&] { return !failed.isEmpty(); }));
    ASSERT_TRUE(Refreshes([&] { Press(Ticker("TickerItemVarnel")); }));
    EXPECT_EQ(Blocks(), Newest(2, 0));
}

TEST_F(Explorer, AFailingRowClickIsShownAndTheNextClickWorks) {
    Core->AddCoinBlocks(2);
    // The BOOM row is block 2, the newest, so it is the first row; its registration lookup raises.
    Core->Coin.push_back(Row(2, "BOOM"));  // its registration lookup raises
    ShowPage();
    QString failed;
    QObject::connect(Page, &TExplorerPage::Failed, [&](const QString& A) { failed = A; });
    auto clickRow = [&](int ARow) {
        const QRect rect = Rows()->visualRect(Rows()->model()->index(ARow, 0));
        QTest::mouseClick(Rows()->viewport(), Qt::LeftButton, {}, rect.center());
    };
    clickRow(0);
    EXPECT_EQ(failed, "the registrations cannot be read");
    EXPECT_EQ(Page->MessageText(), failed);
    EXPECT_EQ(DetailIndex(), 0);
    // Row 1 is block 1, whose "QRV" registration is found, so the detail page opens.
    clickRow(1);
    EXPECT_EQ(DetailIndex(), 1);
    EXPECT_EQ(Detail("BlockDetailsText"), "1");
}

// The search is held at its gate until the core has received its call. Deleting the page must wait
// for that running search, which GoneBeforeItsWorkEnded checks together with release. DrainPosted
// then handles any result posted late, which finds no page.
TEST_F(Explorer, ClosingThePageDuringASearchWaitsForItAndDropsItsResult) {
    Core->AddCoinBlocks(3);
    ShowPage();
    std::promise<void> release;
    Core->Queue(Core->ByAddress, {{Row(1, "QRV")}, "", release.get_future().share()});
    Edit()->setText("0xslow");
    QTest::keyClick(Edit(), Qt::Key_Return);
    ASSERT_TRUE(WaitEvents([&] { return Core->Calls.Get().size() == 1; }));
    EXPECT_FALSE(GoneBeforeItsWorkEnded([&] { delete Page.data(); }, release))
        << "the page's destruction must wait for the search still running";
    ASSERT_TRUE(DrainPosted());  // a result posted late is dropped, not delivered
}

}  // namespace
