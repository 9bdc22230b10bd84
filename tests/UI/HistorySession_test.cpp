// The wallet histories over the real core and the local stand-in network: transfers of the user
// show up as rows with their direction and amount, and a row opens its detail page.
#include <gtest/gtest.h>

#include <QLabel>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include "MainWindowSession.h"
#include "UI/Form.Main.History.h"

namespace {

class HistorySession : public TMainWindowSession {
protected:
    // The row of AHistory with that counterpart, direction and amount text, or -1.
    static int FindRow(TWalletHistory* AHistory, const std::string& AAddress, bool AIncom,
                       const QString& AValue) {
        const QAbstractItemModel* model = AHistory->View()->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex index = model->index(r, 0);
            if (index.data(THistoryTransactionModel::AddressRole).toString().toStdString() ==
                    AAddress &&
                index.data(THistoryTransactionModel::IncomRole).toBool() == AIncom &&
                index.data(THistoryTransactionModel::ValueRole).toString() == AValue)
                return r;
        }
        return -1;
    }
    QString Text(const char* AName) { return Child<QLabel>(Window, AName)->text(); }
};

TEST_F(HistorySession, TransfersShowUpAsRowsAndOpenTheirDetails) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    const TUser& other = Other();
    ASSERT_NE(OpenMainWindow(), nullptr);
    Window->show();
    TWalletHistory* coin = Window->CoinHistory();
    ASSERT_NE(coin, nullptr);

    ASSERT_TRUE(SendQRV(User, other.Address, "12.5"));
    ASSERT_TRUE(SendQRV(other, User.Address, "3.25"));
    // The window rebuilds the list when the blocks concerning the user arrive.
    int out = -1, in = -1;
    ASSERT_TRUE(WaitEvents([&] {
        out = FindRow(coin, other.Address, false, "12.50000000");
        in = FindRow(coin, other.Address, true, "3.25000000");
        return out >= 0 && in >= 0;
    })) << "both transfers listed, each with its direction";
    EXPECT_LT(in, out) << "the newest first";
    EXPECT_EQ(coin->View()->model()->index(out, 0).data(THistoryTransactionModel::IncomTextRole),
              "OUT");

    auto* tabControl = Child<QStackedWidget>(Window, "QRVTabControl");
    ASSERT_NE(tabControl, nullptr);
    const QString hash =
        coin->View()->model()->index(out, 0).data(THistoryTransactionModel::HashRole).toString();
    EXPECT_EQ(hash.size(), 64);
    const QRect rect = coin->View()->visualRect(coin->View()->model()->index(out, 0));
    QTest::mouseClick(coin->View()->viewport(), Qt::LeftButton, {}, rect.center());
    ASSERT_EQ(tabControl->currentIndex(), 1) << "the detail page opens";
    EXPECT_EQ(Text("QRVAddressDetailsLabel"), "To");
    EXPECT_EQ(Text("QRVAddressDetailsText").toStdString(), other.Address);
    EXPECT_EQ(Text("QRVAmountDetailsText"), "12.50000000");
    EXPECT_EQ(Text("QRVHashDetailsText"), hash);
    EXPECT_EQ(Text("QRVDetailsText"), "QRV (QRV)");
    EXPECT_EQ(Text("QRVInfoDetailsLabelValue"), "Varnel coin");
    QTest::mousePress(Child(Window, "QRVBackCircle"), Qt::LeftButton);
    EXPECT_EQ(tabControl->currentIndex(), 0);

    // A token with 2 decimals: its amounts show two fraction digits. The list is a history of
    // its own here, so the window's own refreshes of its chosen token cannot interleave.
    const Integer token = CreateToken(User, "HIST", 5000, 2);
    ASSERT_GE(token, 0);
    ASSERT_TRUE(SendToken(User, other.Address, token, "1.5"));
    QWidget host;
    auto* tabs = new QStackedWidget(&host);
    (new QVBoxLayout(&host))->addWidget(tabs);
    auto* page = new QWidget(tabs);
    tabs->addWidget(page);
    auto* area = new QWidget(page);
    (new QVBoxLayout(page))->addWidget(area);
    auto* history = new TWalletHistory(THistoryKind::Token, tabs, area, &host);
    host.resize(1200, 700);
    host.show();
    int refreshed = 0;
    QObject::connect(history, &TWalletHistory::Refreshed, [&] { ++refreshed; });
    history->Refresh(token);
    ASSERT_TRUE(WaitEvents([&] { return refreshed == 1; }));
    const int row = FindRow(history, other.Address, false, "1.50");
    ASSERT_GE(row, 0) << "the token transfer listed with the token's decimals";
    QTest::mouseClick(
        history->View()->viewport(), Qt::LeftButton, {},
        history->View()->visualRect(history->View()->model()->index(row, 0)).center());
    ASSERT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(Child<QLabel>(&host, "TokenAddressDetailsLabel")->text(), "To");
    EXPECT_EQ(Child<QLabel>(&host, "TokenAmountDetailsText")->text(), "1.50");
    EXPECT_EQ(Child<QLabel>(&host, "TokenDetailsAdvText")->text(), "HIST (Token HIST)");
    EXPECT_EQ(Child<QLabel>(&host, "TokenInfoDetailsAdvLabelValue")->text(),
              "Token HIST of the window tests");
}

}  // namespace
