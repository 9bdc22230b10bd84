// The main window over a chain whose tokens share or imitate tickers, written by the chain
// generator's look-alike option and served by the stand-in node to the real core: GOLD twice (2
// and 18 decimals), a token named "QRV", "GOLD" behind and around a U+FEFF, a registration ticker
// longer than a registry record holds; coin addresses that imitate the user's own (with a U+FEFF
// after it or before another) or have the wrong length; coin amounts of 1,000 to 10^10 QRV and a
// negative one in the user's recent history. The user is the first account, whose address is its
// key pair's, so the window can sign its transfers. Every page shows each token as its own, the
// validator receives the token of the row that was chosen, and the copies are the stored bytes.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "MainWindowSession.h"
#include "UI/Form.Main.Explorer.h"
#include "UI/Form.Main.History.h"
#include "UI/Frame.Explorer.h"
#include "UI/Frame.History.h"
#include "UI/Frame.Ticker.h"
#include "support/LookalikeChain.h"

namespace {

// AUnits with ADecimals fraction digits, each one (AExact) or without trailing zeros: written
// here in whole numbers, not with the window's own code.
QString Amount(Int64 AUnits, int ADecimals, bool AExact) {
    const bool negative = AUnits < 0;
    const uint64_t magnitude =
        negative ? 0 - static_cast<uint64_t>(AUnits) : static_cast<uint64_t>(AUnits);
    uint64_t scale = 1;
    for (int i = 0; i < ADecimals; ++i) scale *= 10;
    QString text = QString::number(magnitude / scale);
    QString fraction = QString::number(magnitude % scale).rightJustified(ADecimals, '0');
    if (!AExact)
        while (fraction.endsWith('0')) fraction.chop(1);
    if (!fraction.isEmpty()) text += "." + fraction;
    return negative ? "-" + text : text;
}

// One look-alike token as the window must name and count it, written out; Index is its place in
// the generator's table (its token ID is Index + 2).
struct TToken {
    int Index;
    QString Shown;        // the ticker as every page names it
    int Escapes;          // how many of its characters are escapes or the ID mark
    bool Valid;           // within the ticker's character set
    QString Balance;      // the holder's balance
    QString Back, In;     // its two history rows: the 127 units sent back, what came in
    QString Registration; // the detail pages' "Token" row
};
const std::vector<TToken>& Tokens() {
    static const std::vector<TToken> tokens = {
        {0, "GOLD #2", 3, true, "123.45", "1.27", "124.72", "GOLD #2 (Lookalike 0)"},
        {1, "GOLD #3", 3, true, "5", "0.000000000000000127", "5.000000000000000127",
         "GOLD #3 (Lookalike 1)"},
        {2, "QRV #4", 3, true, "90000000000", "0.00000127", "90000000000.00000127",
         "QRV #4 (Lookalike 2)"},
        // Escaped, and what is left when the escape is dropped reads GOLD: marked too.
        {3, "<U+FEFF>GOLD #5", 11, false, "1", "1.27", "2.27", "<U+FEFF>GOLD #5 (Lookalike 3)"},
        {4, "GO<U+FEFF>LD #6", 11, false, "2", "1.27", "3.27", "GO<U+FEFF>LD #6 (Lookalike 4)"},
        // Named by its registration; not valid, as its registry record says GOLDBARS.
        {5, "GOLDBARS1234", 0, false, "1.27", "1.27", "2.54", "GOLDBARS1234 (Lookalike 5)"},
        // GOLD and what draws nothing: a blank (not valid, drawn as it is), a variation selector
        // and a Hangul filler (escaped). All used to be drawn as a red "GOLD" with no mark.
        {6, "GOLD  #8", 3, false, "3", "1.27", "4.27", "GOLD  #8 (Lookalike 6)"},
        {7, "GOLD<U+FE0F> #9", 11, false, "4", "1.27", "5.27", "GOLD<U+FE0F> #9 (Lookalike 7)"},
        {8, "GOLD<U+3164> #10", 12, false, "5", "1.27", "6.27", "GOLD<U+3164> #10 (Lookalike 8)"},
    };
    return tokens;
}

// How many pixels of AImage are within a few steps of AColour: the glyphs drawn in it.
int PixelsOf(const QImage& AImage, const QColor& AColour) {
    int count = 0;
    for (int y = 0; y < AImage.height(); ++y)
        for (int x = 0; x < AImage.width(); ++x) {
            const QColor c = AImage.pixelColor(x, y);
            if (std::abs(c.red() - AColour.red()) < 24 && std::abs(c.green() - AColour.green()) < 24 &&
                std::abs(c.blue() - AColour.blue()) < 24)
                ++count;
        }
    return count;
}
const QColor kEscapeColour = QColor::fromRgba(0xFF803FC4);    // the escapes' colour
const QColor kNotValidColour = QColor::fromRgba(0xFFFC4949);  // what is not valid

class LookalikeTokens : public TMainWindowSession {
protected:
    // The generated chain of ATokens tokens (the look-alikes first) in the node's folder; with
    // AInProgramFolder the program has the chain files before it starts, as after a restart.
    // AOdd: the generator's odd records too (tokens whose two records disagree or miss, and a
    // registry record naming the coin's registration). AShared: the two GOLD tokens' registry
    // records give one address.
    void Start(Integer ATokens, bool AInProgramFolder, bool AOdd = false, bool AShared = false) {
        Options = LookalikeChain(ATokens);
        Options.OddRecords = AOdd;
        Options.SharedAddress = AShared;
        Address = Options.FirstAddress;
        ASSERT_EQ(Address.size(), 42u);
        ASSERT_NO_FATAL_FAILURE(LaunchProgram(
            synctest::TChainSpec{2, 1, {}, 7}, {}, {},
            [&](TAppCore& A) {
                A.NodeClient().SetTimings(TSyncTimings().Scaled(0.1));
                A.NodeClient().SetCentralNodeTimings(TestCentralTimings());
                if (AInProgramFolder)
                    for (const char* folder : {"dbc", "smartc"})
                        std::filesystem::copy(Data + "/" + folder, Base + "/" + folder,
                                              std::filesystem::copy_options::recursive |
                                                  std::filesystem::copy_options::overwrite_existing);
            },
            [&](const std::string& ADir) {
                Options.OutDir = ADir;
                Gen = std::make_unique<TChainGen>(Options);
                Gen->WriteFiles();
            }));
        // The ledgers of the generator, for the balances the window must show.
        Gen = std::make_unique<TChainGen>(Options);
        Gen->CoinBlocks([](const Tbc2&) {});
        const Integer tokens = Gen->Options().Tokens;
        for (Integer k = 0; k < tokens; ++k) Gen->TokenBlocks(k, [](const TCbc4&) {});
        ASSERT_TRUE(WaitEvents(
            [&] {
                // The unregistered odd token has no registration.
                if (Core->GetQRVChainBlocksCount() != Gen->CoinBlockCount() ||
                    Core->GetTokenICOBlocksCount() != 2 + tokens - (AOdd ? 1 : 0) ||
                    Core->GetSmartKeyBlocksCount() != tokens + (AOdd ? 1 : 0))
                    return false;
                for (Integer k = 0; k < tokens; ++k)
                    if (Core->GetTokenChainBlocksCount(TChainGen::TokenID(k)) != 3) return false;
                return true;
            },
            120000))
            << "the chain did not arrive";
        Core->SetLoadingStatus(true);
        Core->SetUserID(TChainGen::UserOf(0));
        ASSERT_EQ(Core->GetQRVAddress(), Address);
        ASSERT_TRUE(Core->TrySaveKeysToFile(kLookalikeKey));
        ASSERT_NE(OpenMainWindow(), nullptr);
        Window->resize(1200, 960);
        Window->show();
    }

    Int64 HeldUnits(Integer AToken) const {
        const auto& accounts = Gen->TokenAccounts(AToken);
        for (size_t j = 0; j < accounts.size(); ++j)
            if (accounts[j].OwnerID() == TChainGen::UserOf(0))
                return Gen->TokenBalances(AToken)[j];
        return 0;
    }
    template <class T = QWidget>
    T* Find(const char* AName) {
        return Child<T>(Window, AName);
    }
    QString Plain(QLabel* ALabel) {
        if (ALabel->textFormat() == Qt::PlainText) return ALabel->text();
        QTextDocument document;
        document.setHtml(ALabel->text());
        return document.toPlainText();
    }
    int PickerRow(Integer ATokenID) { return Window->TokensModel()->RowOf(ATokenID); }
    void Choose(Integer ATokenID) {
        auto* list = Find<QListView>("TokensListBox");
        emit list->clicked(list->model()->index(PickerRow(ATokenID), 0));
    }
    TTickerFrame* Frame(Integer ATokenID) {
        for (TTickerFrame* frame : Window->ExplorerPage()->TickersFrames())
            if (frame->Tag() == ATokenID) return frame;
        return nullptr;
    }
    // The bytes the clipboard holds as plain text after a click on the copy area.
    QByteArray Copied(QWidget* AArea) {
        QGuiApplication::clipboard()->setText("before the copy");
        QTest::mouseClick(AArea, Qt::LeftButton, {}, AArea->rect().center());
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        return data ? data->data("text/plain") : QByteArray();
    }
    // An event posted before the window is painted whole is handled after it.
    bool PaintsAndStaysResponsive() {
        bool handled = false;
        QTimer::singleShot(0, Window, [&] { handled = true; });
        if (Window->grab().isNull()) return false;
        return WaitEvents([&] { return handled; });
    }

    TChainGenOptions Options;
    std::unique_ptr<TChainGen> Gen;
    std::string Address;
};

TEST_F(LookalikeTokens, EachTokenIsItsOwnOnEveryPageAndTheChosenOneIsSent) {
    const Integer lookalikes = static_cast<Integer>(TChainGen::Lookalikes().size());
    ASSERT_NO_FATAL_FAILURE(Start(lookalikes + 2, false));
    TTokenListModel* model = Window->TokensModel();
    ASSERT_TRUE(WaitEvents([&] { return model->rowCount() == lookalikes + 2; }));

    // ---- the picker: a row per token, look-alikes told apart ----
    for (const TToken& t : Tokens()) {
        const Integer id = TChainGen::TokenID(t.Index);
        SCOPED_TRACE(t.Shown.toStdString());
        const int row = PickerRow(id);
        ASSERT_GE(row, 0);
        const QModelIndex index = model->index(row, 0);
        EXPECT_EQ(index.data(Qt::DisplayRole).toString(), t.Shown);
        EXPECT_EQ(index.data(TTokenListModel::TickerValidRole).toBool(), t.Valid);
        EXPECT_EQ(index.data(TTokenListModel::BalanceTextRole).toString(), t.Balance);
        const TShownText shown = model->ShownTickerOf(row);
        EXPECT_EQ(std::count_if(shown.Kinds.begin(), shown.Kinds.end(),
                                [](TShownKind A) { return A == TShownKind::Escape; }),
                  t.Escapes)
            << "escapes and the ID mark in the escapes' colour";
        // The generator's ledger holds what the window shows.
        EXPECT_EQ(Amount(HeldUnits(t.Index), TChainGen::Lookalikes()[size_t(t.Index)].Decimals,
                         false),
                  t.Balance);
    }
    // The other tokens keep their plain tickers.
    for (Integer k = lookalikes; k < lookalikes + 2; ++k)
        EXPECT_EQ(model->index(PickerRow(TChainGen::TokenID(k)), 0).data().toString(),
                  QString::fromStdString(TChainGen::Ticker(k)));

    // ---- the tokens tab, each token chosen in turn ----
    Window->findChild<QTabWidget*>("Tabs")->setCurrentIndex(1);
    for (const TToken& t : Tokens()) {
        const Integer id = TChainGen::TokenID(t.Index);
        SCOPED_TRACE(t.Shown.toStdString());
        Choose(id);
        ASSERT_EQ(Window->ChosenTokenID(), id);
        auto* field = Find<TShownLineEdit>("TokenNameEdit");
        EXPECT_EQ(field->text(), t.Shown);
        EXPECT_EQ(field->Shown().Valid, t.Valid);
        EXPECT_EQ(Plain(Find<QLabel>("BalanceTokenValueLabel")), t.Balance + " " + t.Shown);
        EXPECT_EQ(Find<QLineEdit>("TokenShortNameEdit")->text(),
                  "Lookalike " + QString::number(t.Index));
        EXPECT_EQ(Find<QPlainTextEdit>("TokenInfoMemo")->toPlainText(),
                  "Looks like another token: number " + QString::number(t.Index));
        // The field draws what is not valid and the escapes in their colours, as the balance.
        const QImage picture = field->grab().toImage();
        EXPECT_EQ(PixelsOf(picture, kNotValidColour) > 0, !t.Valid) << "not valid: red";
        EXPECT_EQ(PixelsOf(picture, kEscapeColour) > 0, t.Escapes > 0) << "escapes: their colour";

        TWalletHistory* history = Window->TokenHistory();
        ASSERT_TRUE(WaitEvents([&] {
            return history->ShownTokenID() == id && history->View()->model()->rowCount() == 2;
        }));
        using H = THistoryTransactionModel;
        const QAbstractItemModel* rows = history->View()->model();
        EXPECT_EQ(rows->index(0, 0).data(H::ValueRole).toString(), t.Back)
            << "the token's own decimals";
        EXPECT_EQ(rows->index(1, 0).data(H::ValueRole).toString(), t.In);
        EXPECT_EQ(rows->index(0, 0).data(H::AddressRole).toString().toStdString(),
                  Gen->CoinAddress(Options.Accounts - 1))
            << "the issuer's address";
        QTest::mouseClick(history->View()->viewport(), Qt::LeftButton, {},
                          history->View()->visualRect(rows->index(0, 0)).center());
        ASSERT_EQ(Find<QStackedWidget>("TokenTabControl")->currentIndex(), 1);
        EXPECT_EQ(Find<TDetailsValueLabel>("TokenDetailsAdvText")->ShownText(), t.Registration);
        EXPECT_EQ(Find<TDetailsValueLabel>("TokenAmountDetailsText")->ShownText(), t.Back);
        QTest::mousePress(Find<QWidget>("TokenBackCircle"), Qt::LeftButton);
    }

    // ---- "Send" sends the token of the chosen row: GOLD #3, not the first GOLD ----
    const TToken& gold3 = Tokens()[1];
    const Integer gold3ID = TChainGen::TokenID(gold3.Index);
    Choose(gold3ID);
    const std::string to = Gen->CoinAddress(5);
    Find<QLineEdit>("RecepientAddressEdit")->setText(QString::fromStdString(to));
    Find<QLineEdit>("AmountTokenEdit")->setText("1");
    ASSERT_TRUE(Find<QPushButton>("SendTokenButton")->isEnabled());
    Find<QPushButton>("SendTokenButton")->click();
    ASSERT_TRUE(WaitEvents([&] {
        return Plain(Find<QLabel>("TransferTokenStatusLabel")) ==
               "Transaction accepted for processing";
    })) << Plain(Find<QLabel>("TransferTokenStatusLabel")).toStdString();
    std::vector<std::string> sent;
    for (const std::string& line : Central->Requests())
        if (line.rfind("100 ", 0) == 0) sent.push_back(line);
    ASSERT_EQ(sent.size(), 1u);
    // The request carries the smart address's 40 digits.
    EXPECT_EQ("0x" + sent[0].substr(sent[0].rfind(' ') + 1), Gen->TokenAddress(gold3.Index))
        << "the validator received the chosen token's smart address";
    EXPECT_TRUE(WaitEvents([&] {
        return Plain(Find<QLabel>("BalanceTokenValueLabel")) == "4 " + gold3.Shown;
    })) << Plain(Find<QLabel>("BalanceTokenValueLabel")).toStdString();
    EXPECT_EQ(model->index(PickerRow(TChainGen::TokenID(0)), 0)
                  .data(TTokenListModel::BalanceTextRole)
                  .toString(),
              Tokens()[0].Balance)
        << "the other GOLD keeps its balance";

    // ---- the coin is the coin: a token named "QRV" holding more changes nothing of it ----
    Window->findChild<QTabWidget*>("Tabs")->setCurrentIndex(0);
    const Int64 coinUnits = Gen->CoinBalances()[0];
    EXPECT_EQ(Find<QLabel>("BalanceQRVValueLabel")->text(), Amount(coinUnits, 8, false) + " QRV");
    TCSmartKey qrvKey;
    ASSERT_TRUE(Core->TryGetSmartKey(TChainGen::TokenID(Tokens()[2].Index), qrvKey));
    Ui->NotifyNewTokenBlocks(qrvKey, true);  // the token's balance is read again
    ASSERT_TRUE(DrainPosted());
    const Int64 between = 50000000000LL * TChainGen::kQRV;  // 5 * 10^10 QRV
    ASSERT_GT(between, coinUnits);
    ASSERT_LT(between, HeldUnits(Tokens()[2].Index));
    Find<QLineEdit>("SendQRVToEdit")->setText(QString::fromStdString(to));
    Find<QLineEdit>("AmountQRVEdit")->setText("50000000000");
    EXPECT_FALSE(Find<QPushButton>("SendQRVButton")->isEnabled());
    EXPECT_EQ(Plain(Find<QLabel>("TransferQRVStatusLabel")), "Insufficient funds");
    Find<QLineEdit>("AmountQRVEdit")->setText("1000");
    EXPECT_TRUE(Find<QPushButton>("SendQRVButton")->isEnabled());

    // ---- the explorer: buttons, rows and detail pages of each token's own ----
    Window->findChild<QTabWidget*>("Tabs")->setCurrentIndex(3);
    auto* explorerRows = Find<TExplorerView>("ExplorerVertScrollBox");
    using M = TExplorerTransactionModel;
    for (const TToken& t : Tokens()) {
        const Integer id = TChainGen::TokenID(t.Index);
        SCOPED_TRACE("explorer " + t.Shown.toStdString());
        TTickerFrame* frame = Frame(id);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->Shown().Plain, t.Shown);
        QTest::mousePress(Find<QWidget>("ExplorerTickerStrip"), Qt::LeftButton, {},
                          frame->Rect().center());
        ASSERT_TRUE(WaitEvents([&] {
            const auto& rows = explorerRows->Model()->Rows();
            return rows.size() >= 3 && rows[0].Info.TokenID == id;
        }));
        const QModelIndex newest = explorerRows->model()->index(0, 0);
        const bool sent3 = id == gold3ID;  // the transfer above is its newest block
        const QModelIndex back = explorerRows->model()->index(sent3 ? 1 : 0, 0);
        EXPECT_EQ(back.data(M::AmountRole).toString(), t.Back);
        EXPECT_EQ(explorerRows->model()->index(sent3 ? 2 : 1, 0).data(M::AmountRole).toString(),
                  t.In);
        if (sent3) {
            EXPECT_EQ(newest.data(M::AmountRole).toString(), "1.000000000000000000");
        }
        QTest::mouseClick(explorerRows->viewport(), Qt::LeftButton, {},
                          explorerRows->visualRect(back).center());
        ASSERT_EQ(Find<QStackedWidget>("ExplorerTabControl")->currentIndex(), 1)
            << "its row opens";
        EXPECT_EQ(Find<TDetailsValueLabel>("TokenDetailsText")->ShownText(), t.Registration);
        EXPECT_EQ(Find<TDetailsValueLabel>("AmountDetailsText")->ShownText(), t.Back);
        EXPECT_TRUE(PaintsAndStaysResponsive());
        QTest::mousePress(Find<QWidget>("ExplorerBackCircle"), Qt::LeftButton);
    }
    // Block 1 of every chain: the coin's row says "QRV", the token named so says which it is.
    Find<QLineEdit>("SearchEdit")->setText("1");
    QTest::keyClick(Find<QLineEdit>("SearchEdit"), Qt::Key_Return);
    ASSERT_TRUE(WaitEvents([&] {
        return explorerRows->Model()->Rows().size() == static_cast<size_t>(lookalikes + 3);
    }));
    std::map<Integer, QString> tickers;
    for (const TExplorerRow& row : explorerRows->Model()->Rows())
        tickers[row.Info.TokenID] = row.Ticker.Plain;
    EXPECT_EQ(tickers[TExplorerTransactionInfo::CoinTokenID], "QRV");
    for (const TToken& t : Tokens())
        EXPECT_EQ(tickers[TChainGen::TokenID(t.Index)], t.Index == 5 ? "GOLDBARS" : t.Shown);
}

// The two GOLD tokens' registry records give one address, as a node may serve them: a transfer
// names its token by the address alone, so either GOLD is marked and Send refuses it with the
// reason. Another token goes as typed, 18 digits and none rounded, and the other decimal mark is
// refused with a message instead of being dropped ("1,5" became 15). The validator's record
// shows what was sent.
TEST_F(LookalikeTokens, TokensSharingAnAddressAreNotSentAndAmountsGoAsTyped) {
    ASSERT_NO_FATAL_FAILURE(Start(8, false, false, true));
    ASSERT_EQ(Gen->TokenAddress(1), Gen->TokenAddress(0));
    TTokenListModel* model = Window->TokensModel();
    ASSERT_TRUE(WaitEvents([&] { return model->rowCount() == 8; }));
    Window->findChild<QTabWidget*>("Tabs")->setCurrentIndex(1);
    auto* recipient = Find<QLineEdit>("RecepientAddressEdit");
    auto* amount = Find<QLineEdit>("AmountTokenEdit");
    auto* send = Find<QPushButton>("SendTokenButton");
    auto* status = Find<QLabel>("TransferTokenStatusLabel");
    recipient->setText(QString::fromStdString(Gen->CoinAddress(5)));
    for (Integer k : {0, 1}) {
        const Integer id = TChainGen::TokenID(k);
        SCOPED_TRACE("GOLD #" + std::to_string(id));
        Choose(id);
        ASSERT_EQ(Window->ChosenTokenID(), id);
        EXPECT_FALSE(model->index(PickerRow(id), 0).data(TTokenListModel::TickerValidRole).toBool())
            << "shown as not valid";
        EXPECT_FALSE(Find<TShownLineEdit>("TokenNameEdit")->Shown().Valid);
        amount->setText("1");
        EXPECT_FALSE(send->isEnabled());
        EXPECT_EQ(Plain(status), "the smartcontract address is shared by more than one token");
    }
    // The token named QRV: 8 decimals, 9 * 10^10 held.
    const Integer qrv = TChainGen::TokenID(Tokens()[2].Index);
    Choose(qrv);
    amount->clear();
    amount->setFocus();
    QTest::keyClicks(amount, "1,5");
    EXPECT_EQ(amount->text(), "1,5") << "the mark stays in the field";
    EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(Plain(status), "Use \".\" as the decimal mark");
    amount->clear();
    QTest::keyClicks(amount, "9999999999.99999999");
    ASSERT_TRUE(send->isEnabled());
    send->click();
    ASSERT_TRUE(WaitEvents([&] { return Plain(status) == "Transaction accepted for processing"; }))
        << Plain(status).toStdString();
    std::vector<std::string> sent;
    for (const std::string& line : Central->Requests())
        if (line.rfind("100 ", 0) == 0) sent.push_back(line);
    ASSERT_EQ(sent.size(), 1u) << "neither GOLD was sent";
    const std::vector<std::string> words = SplitString(sent[0], ' ');
    ASSERT_GT(words.size(), 5u);
    EXPECT_EQ(words[5], "9999999999.99999999");
    EXPECT_EQ("0x" + words.back(), Gen->TokenAddress(Tokens()[2].Index));
}

TEST_F(LookalikeTokens, RecentHistoryShowsWholeAmountsAndMarksImitatedAddresses) {
    ASSERT_NO_FATAL_FAILURE(Start(6, false));
    TWalletHistory* coin = Window->CoinHistory();
    const QAbstractItemModel* rows = coin->View()->model();
    ASSERT_TRUE(WaitEvents([&] { return rows->rowCount() >= 6; }));
    const std::string user = Address;
    // The account holds 70 bytes: the row keeps them all.
    const std::string whole70 = Gen->CoinAddress(3);
    ASSERT_EQ(whole70.size(), 70u);
    // The six newest blocks, newest first, written out: amount, the other party as shown,
    // whether it is valid, and what its copy gives.
    struct TRow {
        QString Value;
        bool Incom;
        QString Shown;
        std::string Copied;
        bool Valid;
        const char* Why;
    };
    const TRow expected[] = {
        {"1000.00000000", false, QString::fromStdString(Gen->CoinAddress(4)), Gen->CoinAddress(4),
         false, "41 characters"},
        {"-10000000000.00000000", false, QString::fromStdString(whole70), whole70, false,
         "70 bytes, whole"},
        {"10000000000.00000000", false, QString::fromStdString(whole70), whole70, false,
         "70 bytes, whole"},
        {"100000.00000000", false, "<U+FEFF>" + QString::fromStdString(Gen->CoinAddress(2).substr(3)),
         Gen->CoinAddress(2), false, "a U+FEFF before an address"},
        {"1000.00000000", true, QString::fromStdString(user) + "<U+FEFF>", user + "\xEF\xBB\xBF",
         false, "the user's own address and a U+FEFF: 45 bytes"},
        {"2000.00000000", false, QString::fromStdString(user) + "<U+FEFF>", user + "\xEF\xBB\xBF",
         false, "the same"},
    };
    using H = THistoryTransactionModel;
    for (int r = 0; r < 6; ++r) {
        const TRow& e = expected[r];
        SCOPED_TRACE(std::to_string(r) + ": " + e.Why);
        const QModelIndex index = rows->index(r, 0);
        EXPECT_EQ(index.data(H::ValueRole).toString(), e.Value);
        EXPECT_EQ(index.data(H::IncomRole).toBool(), e.Incom);
        EXPECT_EQ(index.data(H::AddressRole).toString(), e.Shown);
        EXPECT_EQ(index.data(H::AddressValidRole).toBool(), e.Valid);
        QTest::mouseClick(coin->View()->viewport(), Qt::LeftButton, {},
                          coin->View()->visualRect(index).center());
        ASSERT_EQ(Find<QStackedWidget>("QRVTabControl")->currentIndex(), 1);
        EXPECT_EQ(Find<QLabel>("QRVAddressDetailsText")->toolTip(), "Not a valid address");
        EXPECT_EQ(Copied(Find<QWidget>("QRVCopyAddressLayout")), QByteArray::fromStdString(e.Copied))
            << "the stored bytes";
        QTest::mousePress(Find<QWidget>("QRVBackCircle"), Qt::LeftButton);
    }

    // Every amount whole, sign included, at the window's usual and at its minimum size.
    for (const QSize size : {QSize(1200, 960), Window->minimumSize()}) {
        SCOPED_TRACE("window " + std::to_string(size.width()) + "x" +
                     std::to_string(size.height()));
        Window->resize(size);
        ASSERT_TRUE(WaitEvents([&] { return Window->size() == size; }));
        DrainPosted();
        const QWidget* viewport = coin->View()->viewport();
        const auto* model = static_cast<const THistoryTransactionModel*>(rows);
        const auto c = THistoryTransactionFrame::Columns(viewport->rect(), model->ValueWidth());
        const QFontMetrics metrics(coin->View()->font());
        EXPECT_LE(c.Incom.right(), viewport->rect().right()) << "the row fits the box";
        for (int r = 0; r < 6; ++r) {
            const QString value = rows->index(r, 0).data(H::ValueRole).toString();
            EXPECT_LE(metrics.horizontalAdvance(value), c.Value.width())
                << value.toStdString() << " fits its column";
        }
        EXPECT_TRUE(PaintsAndStaysResponsive());
    }
}

TEST_F(LookalikeTokens, TwoThousandTokensAreListedAtLogIn) {
    ASSERT_NO_FATAL_FAILURE(Start(2000, true));
    TTokenListModel* model = Window->TokensModel();
    ASSERT_TRUE(WaitEvents([&] { return model->rowCount() == 2000; }));
    EXPECT_EQ(Window->ExplorerPage()->TickersFrames().size(), 2002u)
        << "two buttons of the window's own and one per token";
    // Each token once, by its ID; the look-alikes still told apart.
    std::vector<Integer> ids;
    for (int r = 0; r < model->rowCount(); ++r) ids.push_back(model->Item(r).TokenID);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(ids.front(), 2);
    EXPECT_EQ(ids.back(), 2001);
    for (const TToken& t : Tokens())
        EXPECT_EQ(model->index(PickerRow(TChainGen::TokenID(t.Index)), 0).data().toString(),
                  t.Shown);
    EXPECT_TRUE(PaintsAndStaysResponsive());
}

// The generator's odd records: a registry record naming ID 1 (the coin's registration) as
// COIN1, with chain files the user holds units in; a token whose registry record says GOLD and
// whose registration says SCAM; one with an empty ticker; one without a registration. None passes
// for the coin or for another token, and a balance that cannot be read is not shown as 0.
TEST_F(LookalikeTokens, RecordsThatDisagreeOrNameNoTokenAreNeverTakenForAnother) {
    ASSERT_NO_FATAL_FAILURE(Start(6, true, true));
    const Integer tokens = Gen->Options().Tokens;  // 6 look-alikes and the 4 odd ones
    const Integer firstOdd = tokens - static_cast<Integer>(TChainGen::OddTokens().size());
    TTokenListModel* model = Window->TokensModel();
    ASSERT_TRUE(WaitEvents([&] { return model->rowCount() == tokens; }))
        << "one row per token, none for the record naming the coin's registration";
    EXPECT_EQ(PickerRow(CoinRegistrationID), -1);
    EXPECT_EQ(Frame(CoinRegistrationID), nullptr) << "no explorer button either";
    for (int r = 0; r < model->rowCount(); ++r)
        EXPECT_NE(model->index(r, 0).data().toString(), "COIN1");

    // Each odd token: what its picker row and explorer button show, whether that is valid, and
    // its balance (written out from the generator's table).
    struct TOdd {
        Integer Index;  // in OddTokens()
        QString Shown;
        bool Valid;
        QString Balance;
        const char* Why;
    };
    const TOdd odd[] = {
        {0, "SCAM", false, "42", "the registration's ticker, not valid: the registry says GOLD"},
        {1, "<empty>", false, "3", "an empty ticker, listed and marked"},
        {2, " QRV #10", false, "0.000007",
         "a blank before QRV: not valid, never the coin, and marked with its ID as it looks "
         "like the coin"},
        {3, "REGONLY", true, "unknown", "no registration: no decimals to read the units with"},
    };
    for (const TOdd& o : odd) {
        SCOPED_TRACE(o.Why);
        const Integer id = TChainGen::TokenID(firstOdd + o.Index);
        const int row = PickerRow(id);
        ASSERT_GE(row, 0);
        const QModelIndex index = model->index(row, 0);
        EXPECT_EQ(index.data(Qt::DisplayRole).toString(), o.Shown);
        EXPECT_EQ(index.data(TTokenListModel::TickerValidRole).toBool(), o.Valid);
        EXPECT_EQ(index.data(TTokenListModel::BalanceTextRole).toString(), o.Balance);
        if (o.Balance != "unknown")
            EXPECT_EQ(Amount(HeldUnits(firstOdd + o.Index),
                             TChainGen::OddTokens()[size_t(o.Index)].Decimals, false),
                      o.Balance);
        TTickerFrame* frame = Frame(id);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->Shown().Plain, o.Shown);
        EXPECT_EQ(frame->Shown().Valid, o.Valid);
    }
    // The empty ticker's mark is drawn in the escapes' colour and copies as nothing.
    const TShownText empty = model->ShownTickerOf(PickerRow(TChainGen::TokenID(firstOdd + 1)));
    EXPECT_TRUE(std::all_of(empty.Kinds.begin(), empty.Kinds.end(),
                            [](TShownKind A) { return A == TShownKind::Escape; }));
    EXPECT_TRUE(empty.Copy.isEmpty());
    // The real GOLDs are two, each marked with its ID; SCAM is not counted among them.
    EXPECT_EQ(model->index(PickerRow(TChainGen::TokenID(0)), 0).data().toString(), "GOLD #2");
    EXPECT_EQ(model->index(PickerRow(TChainGen::TokenID(1)), 0).data().toString(), "GOLD #3");

    // A token whose balance is not known cannot be sent.
    Window->findChild<QTabWidget*>("Tabs")->setCurrentIndex(1);
    Choose(TChainGen::TokenID(firstOdd + 3));
    ASSERT_EQ(Window->ChosenTokenID(), TChainGen::TokenID(firstOdd + 3));
    Find<QLineEdit>("RecepientAddressEdit")->setText(QString::fromStdString(Gen->CoinAddress(5)));
    Find<QLineEdit>("AmountTokenEdit")->setText("1");
    EXPECT_FALSE(Find<QPushButton>("SendTokenButton")->isEnabled());

    // The explorer's search by the user's address: the chain filed under ID 1 gives no rows (its
    // rows would read "QRV"); the coin's rows are the coin's, each token's its own.
    Window->findChild<QTabWidget*>("Tabs")->setCurrentIndex(3);
    auto* explorerRows = Find<TExplorerView>("ExplorerVertScrollBox");
    Find<QLineEdit>("SearchEdit")->setText(QString::fromStdString(Address));
    QTest::keyClick(Find<QLineEdit>("SearchEdit"), Qt::Key_Return);
    // The user's coin blocks, and the two blocks of every token that the user (the holder, token
    // account 1) is a party of; the issuer's genesis is not the user's.
    size_t coinRows = 0;
    TChainGen counter(Options);
    counter.CoinBlocks([&](const Tbc2& ABlock) {
        const auto smart = ABlock.Smart();
        if (smart.tkn(0).TokenID() == 0 || smart.tkn(1).TokenID() == 0) ++coinRows;
    });
    const size_t expectedRows = coinRows + 2 * static_cast<size_t>(tokens);
    // What the search found, all of it (the window shows it a page at a time).
    const std::vector<TExplorerTransactionInfo> found = Core->SearchTransactionsByAddress(Address);
    EXPECT_EQ(found.size(), expectedRows);
    size_t coinFound = 0;
    for (const TExplorerTransactionInfo& row : found) {
        EXPECT_NE(row.TokenID, CoinRegistrationID);
        if (row.TokenID == TExplorerTransactionInfo::CoinTokenID) ++coinFound;
    }
    EXPECT_EQ(coinFound, coinRows);
    // The window's first page: none of ID 1, SCAM's rows marked as its button is.
    ASSERT_TRUE(WaitEvents([&] { return !explorerRows->Model()->Rows().empty(); }));
    for (const TExplorerRow& row : explorerRows->Model()->Rows()) {
        EXPECT_NE(row.Info.TokenID, CoinRegistrationID);
        if (row.Info.TokenID == TChainGen::TokenID(firstOdd)) EXPECT_FALSE(row.Ticker.Valid);
    }
}

// A token whose registration arrives after the window opened (the odd token REGONLY: a registry
// record and a chain, no registration) is named by its registry record until then, and by its
// registration's ticker everywhere once it arrives: the picker, the chosen field and balance, the
// explorer's button (moved to its place in the strip) and rows. The registration says GOLD: the
// token now looks like the two GOLDs, so all three carry their IDs, and it is not valid (its
// registry record says REGONLY). The explorer's button used to keep the registry record's ticker
// until a restart.
TEST_F(LookalikeTokens, ALateRegistrationNamesItsTokenEverywhereAndMarksItsLookalikes) {
    ASSERT_NO_FATAL_FAILURE(Start(6, true, true));
    const Integer tokens = Gen->Options().Tokens;
    const Integer late = Gen->UnregisteredToken();
    const Integer id = TChainGen::TokenID(late);
    TTokenListModel* model = Window->TokensModel();
    ASSERT_TRUE(WaitEvents([&] { return model->rowCount() == tokens; }));
    ASSERT_EQ(model->index(PickerRow(id), 0).data().toString(), "REGONLY");
    ASSERT_EQ(Frame(id)->Shown().Plain, "REGONLY");

    // The token chosen in the wallet, its button pressed in the explorer.
    Window->findChild<QTabWidget*>("Tabs")->setCurrentIndex(1);
    Choose(id);
    ASSERT_EQ(Find<TShownLineEdit>("TokenNameEdit")->text(), "REGONLY");
    EXPECT_EQ(Plain(Find<QLabel>("BalanceTokenValueLabel")), "unknown REGONLY");
    Window->findChild<QTabWidget*>("Tabs")->setCurrentIndex(3);
    QTest::mousePress(Find<QWidget>("ExplorerTickerStrip"), Qt::LeftButton, {},
                      Frame(id)->Rect().center());
    auto* explorerRows = Find<TExplorerView>("ExplorerVertScrollBox");
    // Without its registration its rows have no decimals to be read with: none yet.
    ASSERT_TRUE(WaitEvents([&] {
        return Window->ExplorerPage()->SelectedFrame() == Frame(id) &&
               Window->ExplorerPage()->PendingWork() == 0;
    }));
    EXPECT_TRUE(explorerRows->Model()->Rows().empty());

    // The registration arrives as the sync stores it: the record at the token's ID.
    TTokenICODat registration = Gen->ICOs()[static_cast<size_t>(id)];
    registration.SetAbreviature("GOLD");
    ASSERT_EQ(Core->GetTokenICOBlocksCount(), id);
    Core->SetTokenICOBlocks(id, registration.ToBytes());
    const QString shown = "GOLD #" + QString::number(id);
    const QString balance = Amount(HeldUnits(late), TChainGen::OddTokens().back().Decimals, false);
    ASSERT_TRUE(WaitEvents([&] { return Frame(id)->Shown().Plain == shown; }))
        << Frame(id)->Shown().Plain.toStdString();

    EXPECT_FALSE(Frame(id)->Shown().Valid) << "its registry record names another ticker";
    EXPECT_EQ(Frame(TChainGen::TokenID(0))->Shown().Plain, "GOLD #2");
    EXPECT_EQ(Frame(TChainGen::TokenID(1))->Shown().Plain, "GOLD #3");
    // At its place among the buttons: after the two GOLDs, before GOLDBARS1234.
    EXPECT_LT(Frame(TChainGen::TokenID(1))->x(), Frame(id)->x());
    EXPECT_LT(Frame(id)->x(), Frame(TChainGen::TokenID(TChainGen::kLookalikeLong))->x());
    // Its rows shown in the explorer name it so.
    EXPECT_TRUE(WaitEvents([&] {
        const auto& rows = explorerRows->Model()->Rows();
        return rows.size() == 3 && rows[0].Info.TokenID == id && rows[0].Ticker.Plain == shown &&
               !rows[0].Ticker.Valid;
    }));
    // The wallet: the picker's row, the chosen field and the balance, now known.
    const int row = PickerRow(id);
    EXPECT_EQ(model->index(row, 0).data().toString(), shown);
    EXPECT_FALSE(model->index(row, 0).data(TTokenListModel::TickerValidRole).toBool());
    EXPECT_EQ(model->index(row, 0).data(TTokenListModel::BalanceTextRole).toString(), balance);
    EXPECT_EQ(Find<TShownLineEdit>("TokenNameEdit")->text(), shown);
    EXPECT_EQ(Plain(Find<QLabel>("BalanceTokenValueLabel")), balance + " " + shown);
    EXPECT_TRUE(PaintsAndStaysResponsive());
}

}  // namespace
