// The explorer tab over the real core and the local stand-in network (a small synced chain with
// two tokens, a logged-in user): coin and token pages, the three searches and new blocks arriving
// for the selected chain, each checked against the generated chain and the transfers the test
// made; and closing the page during a search.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>

#include <algorithm>
#include <map>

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

    // The generated chain's blocks as the explorer must show them, by block index: the parties'
    // coin addresses (a token account's owner's), the amount with the chain's decimals.
    struct TGenerated {
        std::vector<TExplorerRow> Coin;
        std::vector<std::vector<TExplorerRow>> Tokens;  // token k has ID k + 2
    };
    TGenerated Generated() {
        TChainGen gen(synctest::ChainGenOptions(Data, Spec));
        std::map<Integer, std::string> addressOf;  // coin address by owner
        for (const TTokenBase& account : gen.Accounts())
            addressOf[account.OwnerID()] = account.Token();
        TGenerated chain;
        gen.CoinBlocks([&](const Tbc2& ABlock) {
            const auto smart = ABlock.Smart();
            chain.Coin.push_back(Row(chain.Coin.size(), "QRV", ABlock.Hash(), smart.Delta(), 8,
                                     gen.Accounts()[smart.tkn(0).TokenID()].Token(),
                                     gen.Accounts()[smart.tkn(1).TokenID()].Token()));
        });
        for (Integer k = 0; k < static_cast<Integer>(Spec.Tokens.size()); ++k) {
            const TTokenICODat& ico = gen.ICOs()[static_cast<size_t>(TChainGen::TokenID(k))];
            const auto& accounts = gen.TokenAccounts(k);
            auto& rows = chain.Tokens.emplace_back();
            gen.TokenBlocks(k, [&](const TCbc4& ABlock) {
                const auto smart = ABlock.Smart();
                rows.push_back(Row(rows.size(), ico.Abreviature(), ABlock.Hash(), smart.Delta(),
                                   ico.FloatSize(),
                                   addressOf[accounts[smart.tkn(0).TokenID()].OwnerID()],
                                   addressOf[accounts[smart.tkn(1).TokenID()].OwnerID()]));
            });
        }
        return chain;
    }
    // One row's texts, written out here: the date of the generator's block AIndex (a second
    // apart from 15.03.2023 00:00:00), the hash as lower-case hex, AUnits with ADecimals decimals.
    static TExplorerRow Row(size_t AIndex, const std::string& ATicker, const THash& AHash,
                            Int64 AUnits, int ADecimals, const std::string& AFrom,
                            const std::string& ATo) {
        TExplorerRow row;
        const size_t second = AIndex % 86400;
        row.DateTime = QString("15.03.2023 %1:%2:%3")
                           .arg(second / 3600, 2, 10, QChar('0'))
                           .arg(second / 60 % 60, 2, 10, QChar('0'))
                           .arg(second % 60, 2, 10, QChar('0'));
        row.Block = QString::number(AIndex);
        row.Ticker = TShownText::Own(QString::fromStdString(ATicker));
        row.From = TShownText::Own(QString::fromStdString(AFrom));
        row.To = TShownText::Own(QString::fromStdString(ATo));
        QString hash;
        for (uint8_t byte : AHash) hash += QString("%1").arg(byte, 2, 16, QChar('0'));
        row.Hash = TShownText::Own(hash);
        row.Amount = Units(AUnits, ADecimals);
        return row;
    }
    // AUnits smallest units with exactly ADecimals decimals.
    static QString Units(Int64 AUnits, int ADecimals) {
        Int64 scale = 1;
        for (int i = 0; i < ADecimals; ++i) scale *= 10;
        QString text = QString::number(AUnits / scale);
        if (ADecimals > 0)
            text += "." + QString("%1").arg(AUnits % scale, ADecimals, 10, QChar('0'));
        return text;
    }

    QPointer<TExplorerPage> Page;
};

TEST_F(ExplorerSession, CoinAndTokenPagesFollowTheChainFiles) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    ASSERT_NO_FATAL_FAILURE(OpenPage());
    const TGenerated chain = Generated();
    // The generated blocks and the block that paid the user's starting amount.
    const Integer count = Spec.Blocks + 1;
    EXPECT_EQ(Page->TotalPagesAmount(), 2);
    ASSERT_EQ(Rows().size(), 18u);
    EXPECT_EQ(Rows()[0].Block, QString::number(count - 1));
    EXPECT_EQ(Rows()[0].To.Plain.toStdString(), User.Address);
    EXPECT_EQ(Rows()[0].Amount, "1000.00000000");
    for (size_t i = 1; i < Rows().size(); ++i)
        EXPECT_EQ(Rows()[i], chain.Coin[static_cast<size_t>(count - 1) - i]) << i;

    ASSERT_TRUE(Refreshes(
        [&] { QTest::mousePress(Child<QWidget>(Page, "NextPageLayout"), Qt::LeftButton); }));
    EXPECT_EQ(Rows().front(), chain.Coin[static_cast<size_t>(count) - 19])
        << "page 2 starts at the 19th newest";
    EXPECT_EQ(Rows().back(), chain.Coin[0]);

    const std::vector<TCSmartKey> keys = Core->GetAllSmartKeyBlocks();
    ASSERT_GE(keys.size(), 2u);
    const std::string ticker = keys[0].Abreviature();
    auto* frame = Child<TTickerFrame>(Page, ("TickerItem" + ticker).c_str());
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(Refreshes([&] {
        QTest::mousePress(Child<QWidget>(Page, "ExplorerTickerStrip"), Qt::LeftButton, {},
                          frame->Rect().center());
    }));
    EXPECT_EQ(Page->PageNum(), 1);
    const auto& tokenRows = chain.Tokens[static_cast<size_t>(keys[0].SmartID() - 2)];
    ASSERT_EQ(Rows().size(), tokenRows.size());
    for (size_t i = 0; i < Rows().size(); ++i)
        EXPECT_EQ(Rows()[i], tokenRows[tokenRows.size() - 1 - i]) << i;
    EXPECT_EQ(Rows().front().Ticker.Plain, QString::fromStdString(ticker));
}

TEST_F(ExplorerSession, SearchesByBlockHashAndAddress) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    ASSERT_NO_FATAL_FAILURE(OpenPage());
    // Block 3 of every chain: the coin's and each token's.
    const TGenerated chain = Generated();
    ASSERT_TRUE(Search("3"));
    ASSERT_EQ(Rows().size(), 1 + chain.Tokens.size());
    EXPECT_EQ(Rows()[0], chain.Coin[3]) << "the coin's row first";
    // The tokens' rows in no defined order.
    std::vector<TExplorerRow> tokenRows(Rows().begin() + 1, Rows().end());
    std::sort(tokenRows.begin(), tokenRows.end(),
              [](const auto& A, const auto& B) { return A.Ticker.Plain < B.Ticker.Plain; });
    for (size_t k = 0; k < chain.Tokens.size(); ++k)
        EXPECT_EQ(tokenRows[k], chain.Tokens[k][3]) << k;
    EXPECT_TRUE(Child<TTickerFrame>(Page, "TickerItemSearchresults")->IsSelected());
    EXPECT_TRUE(Child<TExplorerView>(Page, "ExplorerVertScrollBox")->Model()->ShowTicker());

    // The user's starting amount came to its address.
    ASSERT_TRUE(Search(User.Address));
    bool toUser = false;
    for (const auto& row : Rows()) toUser = toUser || row.To.Plain.toStdString() == User.Address;
    EXPECT_TRUE(toUser);

    // A coin block by its hash: the detail page opens.
    const TExplorerRow& block = chain.Coin[5];
    ASSERT_TRUE(Search(block.Hash.Plain.toStdString()));
    EXPECT_EQ(Child<QStackedWidget>(Page, "ExplorerTabControl")->currentIndex(), 1);
    EXPECT_EQ(Child<QLabel>(Page, "HashDetailsText")->text(), block.Hash.Plain);
    EXPECT_EQ(Child<QLabel>(Page, "BlockDetailsText")->text(), "5");
    EXPECT_EQ(Child<QLabel>(Page, "FromDetailsText")->text(), block.From.Plain);
    EXPECT_EQ(Child<QLabel>(Page, "ToDetailsText")->text(), block.To.Plain);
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
    ASSERT_TRUE(SendQRV(User, Other().Address, "2.5"));
    // What the window does when the store reports new coin blocks.
    ASSERT_TRUE(Refreshes([&] { Page->ChainBlocksArrived(-1); }));
    // The generated blocks, the two starting amounts and the transfer.
    const Integer after = Spec.Blocks + 3;
    EXPECT_EQ(Rows().front().Block, QString::number(after - 1));
    EXPECT_EQ(Rows().front().From.Plain.toStdString(), User.Address);
    EXPECT_EQ(Rows().front().To.Plain.toStdString(), Other().Address);
    EXPECT_EQ(Rows().front().Amount, "2.50000000");
    EXPECT_EQ(Rows()[1].To.Plain.toStdString(), Other().Address) << "the other's starting amount";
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
