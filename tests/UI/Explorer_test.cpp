// The explorer tab over the real core and the local stand-in network (a small synced chain with
// two tokens, a logged-in user): coin and token pages against the chain files, the three
// searches, new blocks arriving for the selected chain, and closing the page during a search.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>

#include "MainWindowSession.h"
#include "UI/Form.Main.Explorer.h"
#include "UI/Frame.Explorer.h"
#include "UI/Frame.Ticker.h"

namespace {

class ExplorerSession : public TMainWindowSession {
protected:
    void OpenPage() {
        TExplorerPage::NotFoundFadeMs = 20;
        TExplorerPage::NotFoundStayMs = 60;
        Page = new TExplorerPage();
        Page->resize(1200, 800);
        for (const TCSmartKey& key : Core->GetAllSmartKeyBlocks())
            Page->AddTickerFrame(QString::fromStdString(key.Abreviature()), key.SmartID());
        Page->show();
        ASSERT_TRUE(Refreshes([&] { Page->SelectVarnel(); }));
    }
    void TearDown() override {
        delete Page.data();
        TExplorerPage::NotFoundFadeMs = 400;
        TExplorerPage::NotFoundStayMs = 3000;
        TMainWindowSession::TearDown();
    }
    bool Refreshes(const std::function<void()>& AAction) {
        int refreshed = 0;
        auto c = QObject::connect(Page, &TExplorerPage::Refreshed, [&] { ++refreshed; });
        AAction();
        const bool ok = WaitEvents([&] { return refreshed > 0; });
        QObject::disconnect(c);
        return ok;
    }
    bool Search(const std::string& AText) {
        int finished = 0;
        auto c = QObject::connect(Page, &TExplorerPage::SearchFinished, [&] { ++finished; });
        auto* edit = Child<QLineEdit>(Page, "SearchEdit");
        edit->setText(QString::fromStdString(AText));
        QTest::keyClick(edit, Qt::Key_Return);
        const bool ok = WaitEvents([&] { return finished > 0; });
        QObject::disconnect(c);
        return ok;
    }
    const std::vector<TExplorerRow>& Rows() {
        return Child<TExplorerView>(Page, "ExplorerVertScrollBox")->Model()->Rows();
    }
    std::vector<TExplorerRow> Expected(const std::vector<TExplorerTransactionInfo>& AInfos) {
        std::vector<TExplorerRow> rows;
        for (const auto& info : AInfos) rows.push_back(MakeExplorerRow(info));
        return rows;
    }

    QPointer<TExplorerPage> Page;
};

TEST_F(ExplorerSession, CoinAndTokenPagesFollowTheChainFiles) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    ASSERT_NO_FATAL_FAILURE(OpenPage());
    const Integer count = Core->GetQRVChainBlocksCount();
    ASSERT_GT(count, 18) << "a chain of two pages at least";
    EXPECT_EQ(Page->TotalPagesAmount(), (count + 17) / 18);
    ASSERT_EQ(Rows().size(), 18u);
    for (size_t i = 0; i < Rows().size(); ++i)
        EXPECT_EQ(Rows()[i].Block, QString::number(count - 1 - static_cast<Integer>(i)));
    EXPECT_EQ(Rows(), Expected(Core->GetQRVTransactions(0, 18, true)));

    ASSERT_TRUE(Refreshes(
        [&] { QTest::mousePress(Child<QWidget>(Page, "NextPageLayout"), Qt::LeftButton); }));
    EXPECT_EQ(Rows().front().Block, QString::number(count - 19))
        << "page 2 starts at the 19th newest";

    const std::vector<TCSmartKey> keys = Core->GetAllSmartKeyBlocks();
    ASSERT_GE(keys.size(), 2u);
    const std::string ticker = keys[0].Abreviature();
    auto* frame = Child<TTickerFrame>(Page, ("TickerItem" + ticker).c_str());
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(Refreshes([&] { QTest::mousePress(frame, Qt::LeftButton); }));
    EXPECT_EQ(Page->PageNum(), 1);
    const Integer tokenCount = Core->GetTokenChainBlocksCount(keys[0].SmartID());
    EXPECT_EQ(static_cast<Integer>(Rows().size()), std::min<Integer>(tokenCount, 18));
    EXPECT_EQ(Rows().front().Block, QString::number(tokenCount - 1));
    EXPECT_EQ(Rows().front().Ticker, QString::fromStdString(ticker));
}

TEST_F(ExplorerSession, SearchesByBlockHashAndAddress) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    ASSERT_NO_FATAL_FAILURE(OpenPage());
    // Block 3 of every chain: the coin's and each token's.
    ASSERT_TRUE(Search("3"));
    const auto byBlock = Core->SearchTransactionsByBlockNum(3);
    EXPECT_GE(byBlock.size(), 3u);
    EXPECT_EQ(Rows(), Expected(byBlock));
    EXPECT_TRUE(Child<TTickerFrame>(Page, "TickerItemSearchresults")->IsSelected());
    EXPECT_TRUE(Child<TExplorerView>(Page, "ExplorerVertScrollBox")->Model()->ShowTicker());

    // The user's starting amount came to its address.
    ASSERT_TRUE(Search(User.Address));
    bool toUser = false;
    for (const auto& row : Rows()) toUser = toUser || row.To.toStdString() == User.Address;
    EXPECT_TRUE(toUser);

    // A coin block by its hash: the detail page opens.
    const TExplorerTransactionInfo block = Core->GetQRVTransactions(5, 1, false).front();
    ASSERT_EQ(block.Hash.size(), 64u);
    ASSERT_TRUE(Search(block.Hash));
    EXPECT_EQ(Child<QStackedWidget>(Page, "ExplorerTabControl")->currentIndex(), 1);
    EXPECT_EQ(Child<QLabel>(Page, "HashDetailsText")->text().toStdString(), block.Hash);
    EXPECT_EQ(Child<QLabel>(Page, "BlockDetailsText")->text(), "5");
    EXPECT_EQ(Child<QLabel>(Page, "TokenDetailsText")->text(), "QRV (QRV)");

    // Misses.
    for (const std::string& text :
         std::vector<std::string>{"999999", std::string(64, 'f'), "nobody"}) {
        ASSERT_TRUE(Search(text));
        EXPECT_EQ(Page->MessageText(), "Transaction(s) not found") << text;
    }
}

TEST_F(ExplorerSession, NewCoinBlocksRefreshThePage) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    ASSERT_NO_FATAL_FAILURE(OpenPage());
    const Integer before = Core->GetQRVChainBlocksCount();
    ASSERT_TRUE(SendQRV(User, Other().Address, 2.5));
    // What the window does when the store reports new coin blocks.
    ASSERT_TRUE(Refreshes([&] { Page->ChainBlocksArrived(-1); }));
    const Integer after = Core->GetQRVChainBlocksCount();
    EXPECT_GT(after, before);
    EXPECT_EQ(Rows().front().Block, QString::number(after - 1));
    EXPECT_EQ(Rows().front().Amount, "2.50000000");
}

TEST_F(ExplorerSession, ClosingThePageDuringSearchesStopsCleanly) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    ASSERT_NO_FATAL_FAILURE(OpenPage());
    auto* edit = Child<QLineEdit>(Page, "SearchEdit");
    for (const std::string& text :
         std::vector<std::string>{User.Address, "3", std::string(64, 'a')}) {
        edit->setText(QString::fromStdString(text));
        QTest::keyClick(edit, Qt::Key_Return);
    }
    EXPECT_TRUE(Page->Searching());
    delete Page.data();
    EXPECT_TRUE(Page.isNull());
    ASSERT_TRUE(DrainPosted());  // results posted late are dropped, not delivered
}

}  // namespace
