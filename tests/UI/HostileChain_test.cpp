// The main window over a chain whose records hold hostile values, served by the stand-in node to
// the real core: markup (an image of /dev/zero among it), bidirectional overrides and isolates,
// zero-width characters, combining marks at the start of a field, bytes that are no UTF-8,
// amounts of 2^53 + 1 and INT64_MAX units at 0, 8 and 18 decimals, dates out of the years 1 to
// 9999 or not numbers at all, an address whose last character straddles the row's byte capacity.
// The explorer's rows and detail page, the wallets' histories and detail pages, the token list and
// the balances show each as the rules say, written out below, and the copy areas copy the stored
// text. The window stays responsive: after painting every page, an event posted before the paint
// is handled.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QListView>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <climits>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "MainWindowSession.h"
#include "UI/Form.Main.Explorer.h"
#include "UI/Form.Main.History.h"
#include "UI/Frame.Explorer.h"
#include "UI/Frame.History.h"
#include "UI/Frame.Ticker.h"

namespace {

constexpr Int64 k2p53p1 = 9007199254740993;  // 2^53 + 1: the first integer a double cannot hold
constexpr Int64 kMax = INT64_MAX;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A valid address: "0x" and 40 lower-case hex digits.
std::string Address(char ADigit) { return "0x" + std::string(40, ADigit); }

// The address whose "é" (2 bytes) stands at bytes 63 and 64, where a row once cut it: rows keep it whole.
const std::string kStraddling = "0x" + std::string(61, 'a') + "\xC3\xA9" + "bbb";
const std::string kLink = "<a href=x>click me</a>";
const std::string kIsolated = "0x\u2067" "abc\u2069";

// One coin account of the chain (index = its place in token64.db), with what the window must show
// of it and what a copy must give. Independent of the program's formatting code.
struct TAccount {
    std::string Stored;
    QString Shown;
    std::string Copied;  // the bytes a copy gives
    bool Valid;
    const char* Why;
};
const std::vector<TAccount>& Accounts() {
    static const std::vector<TAccount> accounts = {
        {Address('0'), QString::fromStdString(Address('0')), Address('0'), true, "the user"},
        {"<b>0xB0LD</b>", "<b>0xB0LD</b>", "<b>0xB0LD</b>", false, "markup, shown as written"},
        {"\u202E" "BBBB2222VRQ", "<U+202E>BBBB2222VRQ", "\u202E" "BBBB2222VRQ", false,
         "a right-to-left override would show QRV2222BBBB"},
        {"Q\u200BR\u200BV1111AAAA", "Q<U+200B>R<U+200B>V1111AAAA", "Q\u200BR\u200BV1111AAAA",
         false, "zero-width spaces would show QRV1111AAAA"},
        {"\u0301\u0301" "0xc0ffee", "<U+0301><U+0301>0xc0ffee", "\u0301\u0301" "0xc0ffee", false,
         "combining marks at the start would stack over the row above"},
        {"0x\xC3\x28" "ab", "<hex:3078c3286162>", "0x\xC3\x28" "ab", false,
         "not UTF-8: the whole field in hex, its bytes copied as they are"},
        // Longer than an address: the row keeps all 68 bytes, shown and copied whole, marked as
        // no address.
        {kStraddling, QString::fromUtf8(kStraddling), kStraddling, false,
         "68 bytes kept whole, the \u00e9 too: not an address's length"},
        {Address('7'), QString::fromStdString(Address('7')), Address('7'), true, "a plain address"},
        // Owners of token accounts only.
        {kLink, QString::fromStdString(kLink), kLink, false, "a link, shown as written"},
        {kIsolated, "0x<U+2067>abc<U+2069>", kIsolated, false,
         "isolates would reorder what they enclose"},
    };
    return accounts;
}

// One coin block after the genesis: the other party (an account above), the direction, the
// amount and the date, with the texts the window must show.
struct TCoinBlock {
    int Other;
    bool ToUser;
    Int64 Units;
    TDateTime Date;
    const char* Amount;  // 8 decimals
    const char* DateText;
};
const std::vector<TCoinBlock>& CoinBlocks() {
    static const std::vector<TCoinBlock> blocks = {
        {1, false, k2p53p1, kNaN, "90071992.54740993", "invalid date"},
        {2, true, kMax, -693594.0, "92233720368.54775807", "invalid date"},  // 31.12.0000
        {3, false, 123456789012345678, 2958466.0, "1234567890.12345678",
         "invalid date"},  // 01.01.10000
        {4, true, 1, -693593.0, "0.00000001", "01.01.0001 00:00:00"},
        {5, false, 2, 2958465.0 + 86399.0 / 86400.0, "0.00000002", "31.12.9999 23:59:59"},
        {6, true, 100000000, kInf, "1.00000000", "invalid date"},
        {7, false, 5, 45000.5, "0.00000005", "15.03.2023 12:00:00"},
    };
    return blocks;
}

// The two tokens: ID 2 with a disguised ticker and markup in its names, 18 decimals; ID 3 with a
// ticker that is no UTF-8, 0 decimals.
const std::string kTicker2 = "\u202E" "KOT";
const std::string kTicker3 = "T\xFFK";
const QString kShownTicker2 = "<U+202E>KOT";
const QString kShownTicker3 = "<hex:54ff4b>";
const std::string kShortName2 = "<h1>HUGE</h1>";
const std::string kFullName2 = "<img src=/dev/zero>";
const std::string kShortName3 = "Zero\u200Bwidth";
const std::string kFullName3 = "<table width=100000><tr><td>x</td></tr></table>";

class HostileChain : public TMainWindowSession {
protected:
    void Start() {
        ASSERT_NO_FATAL_FAILURE(LaunchProgram(
            synctest::TChainSpec{2, 1, {}, 7}, {}, {},
            [this](TAppCore& A) {
                A.NodeClient().SetTimings(TSyncTimings().Scaled(0.1));
                A.NodeClient().SetCentralNodeTimings(TestCentralTimings());
                // A registration with 0 decimals is refused from nodes: the registrations are
                // stored before the core runs, as a program that took them earlier keeps them.
                std::filesystem::create_directories(Base + "/dbc");
                std::filesystem::copy_file(Data + "/dbc/icodat.db", Base + "/dbc/icodat.db");
            },
            [](const std::string& ADir) { WriteHostileChain(ADir); }));
        ASSERT_TRUE(WaitEvents([&] {
            TTokenICODat ico;
            return Core->GetQRVChainBlocksCount() == 1 + Integer(CoinBlocks().size()) &&
                   Core->GetDynQRVChainBlocksCount() == Integer(Accounts().size()) &&
                   Core->GetTokenChainBlocksCount(2) == 3 && Core->GetTokenChainBlocksCount(3) == 2 &&
                   Core->GetDynTokenChainBlocksCount(2) == 3 &&
                   Core->GetDynTokenChainBlocksCount(3) == 2 && Core->TryGetTokenICO(kTicker3, ico);
        })) << "the hostile chain did not arrive";
        Core->SetLoadingStatus(true);
        Core->SetUserID(1);  // the owner of account 0
        ASSERT_EQ(Core->GetQRVAddress(), Address('0'));
        ASSERT_NE(OpenMainWindow(), nullptr);
        Window->resize(1200, 960);
        Window->show();
    }

    static void WriteHostileChain(const std::string& ADir) {
        namespace fs = std::filesystem;
        const fs::path dbc = fs::path(ADir) / "dbc", smartc = fs::path(ADir) / "smartc";
        for (const auto& entry : fs::directory_iterator(smartc)) fs::remove(entry.path());

        std::vector<TTokenICODat> icos(4);
        auto registration = [&](int AID, const std::string& ATicker, const std::string& AShort,
                                const std::string& AFull, uint8_t ADecimals) {
            TTokenICODat& r = icos[static_cast<size_t>(AID)];
            r.SetOwnerID(1);
            r.SetICOID(AID);
            r.SetStatus(1);
            r.SetAbreviature(ATicker);
            r.SetShortName(AShort);
            r.SetFullName(AFull);
            r.SetFloatSize(ADecimals);
            r.SetTockenCount(kMax);
            r.SetRegDate(45000);
        };
        registration(1, "QRV", "QRV", "Varnel coin", 8);
        registration(2, kTicker2, kShortName2, kFullName2, 18);
        registration(3, kTicker3, kShortName3, kFullName3, 0);
        TChainGen::WriteRecords(dbc / "icodat.db", icos);

        std::vector<TCSmartKey> keys(2);
        for (int k = 0; k < 2; ++k) {
            keys[k].Setstatus(1);
            keys[k].SetAbreviature(k == 0 ? kTicker2 : kTicker3);
            keys[k].Setkey1(Address(k == 0 ? 'e' : 'f'));
            keys[k].SetSmartID(2 + k);
        }
        TChainGen::WriteRecords(smartc / "smartkey.db", keys);

        // The coin: a genesis for the user, then a block with each other account.
        std::vector<TTokenBase> accounts(Accounts().size());
        for (size_t i = 0; i < accounts.size(); ++i) {
            accounts[i].SetStatus(1);
            accounts[i].SetOwnerID(static_cast<Integer>(i) + 1);
            accounts[i].SetTokenDatID(1);
            accounts[i].SetToken(Accounts()[i].Stored);
        }
        std::vector<Tbc2> coin;
        coin.push_back(Block<Tbc2, TTknSmart, TTknFromTo>(0, 0, 0, 0, kMax, 0, 0, 45000));
        for (const TCoinBlock& b : CoinBlocks()) {
            const Integer index = static_cast<Integer>(coin.size());
            const Integer from = b.ToUser ? b.Other : 0, to = b.ToUser ? 0 : b.Other;
            // The user's last block holds its balance: INT64_MAX units.
            coin.push_back(Block<Tbc2, TTknSmart, TTknFromTo>(index, from, to, b.Units, kMax,
                                                             index - 1, 0, b.Date));
            accounts[static_cast<size_t>(b.Other)].SetLastBlock(index);
        }
        accounts[0].SetLastBlock(static_cast<Integer>(coin.size()) - 1);
        TChainGen::WriteRecords(dbc / "token.chn", coin);
        TChainGen::WriteRecords(dbc / "token64.db", accounts);

        // Token 2: the user's account 0 pays INT64_MAX units to the owner of the link (coin
        // account 8), and gets 2^53 + 1 from the owner of the isolates (account 9); the user's
        // balance stays INT64_MAX. Rows show the owners' coin addresses.
        WriteToken(smartc, 2, {1, 9, 10}, {{0, 1, kMax, 45001}, {2, 0, k2p53p1, 45002}}, kMax);
        // Token 3: the user pays 2^53 + 1 units to the zero-width one (account 3); its balance is
        // 2^53 + 1.
        WriteToken(smartc, 3, {1, 4}, {{0, 1, k2p53p1, 45003}}, k2p53p1);
    }

    struct TTransfer {
        Integer From, To;
        Int64 Units;
        TDateTime Date;
    };
    static void WriteToken(const std::filesystem::path& ASmartc, Integer AID,
                           const std::vector<Integer>& AOwners,
                           const std::vector<TTransfer>& ATransfers, Int64 AUserBalance) {
        std::vector<TCTokensBase> accounts(AOwners.size());
        for (size_t i = 0; i < accounts.size(); ++i) {
            accounts[i].SetStatus(1);
            // Token account 0 is the user's (owner 1).
            accounts[i].SetOwnerID(AOwners[i]);
            accounts[i].SetToken(Address(static_cast<char>('a' + i)));
        }
        std::vector<TCbc4> blocks;
        blocks.push_back(Block<TCbc4, TCSmart, TCTknFromTo>(0, 0, 0, 0, AUserBalance, 0, 0, 45000));
        for (const TTransfer& t : ATransfers) {
            const Integer index = static_cast<Integer>(blocks.size());
            blocks.push_back(Block<TCbc4, TCSmart, TCTknFromTo>(
                index, t.From, t.To, t.Units, AUserBalance, index - 1, 0, t.Date));
            accounts[static_cast<size_t>(t.From)].SetLastBlock(index);
            accounts[static_cast<size_t>(t.To)].SetLastBlock(index);
        }
        const std::string id = std::to_string(AID);
        TChainGen::WriteRecords(ASmartc / (id + ".chn"), blocks);
        TChainGen::WriteRecords(ASmartc / (id + ".tkn"), accounts);
    }

    // A block from AFrom to ATo; the user's party (account 0) has AUserAmount after it and its
    // previous block at AUserPrevious, the other party at AOtherPrevious.
    template <typename TBlock, typename TSmart, typename TParty>
    static TBlock Block(Integer AIndex, Integer AFrom, Integer ATo, Int64 ADelta,
                        Int64 AUserAmount, Integer AUserPrevious, Integer AOtherPrevious,
                        TDateTime ADate) {
        TBlock block;
        auto hash = block.Hash();
        for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<uint8_t>(AIndex * 7 + i);
        block.SetHash(hash);
        block.SetStatus(1);
        TSmart smart = block.Smart();
        smart.SetID(AIndex + 1);
        smart.SetStatus(1);
        smart.SetDelta(ADelta);
        for (int p = 0; p < 2; ++p) {
            const Integer account = p == 0 ? AFrom : ATo;
            TParty party;
            party.SetTokenID(account);
            party.SetAmount(account == 0 ? AUserAmount : 1);
            party.SetFromBlock(account == 0 ? AUserPrevious : AOtherPrevious);
            smart.Settkn(p, party);
        }
        smart.SetTimeEvent(ADate);
        block.SetSmart(smart);
        return block;
    }

    // The hash text of coin or token block AIndex, as lower-case hex written here.
    static QString HashText(Integer AIndex) {
        QString text;
        for (int i = 0; i < 32; ++i)
            text += QString("%1").arg((AIndex * 7 + i) & 0xFF, 2, 16, QChar('0'));
        return text;
    }

    // A detail value: what it shows as plain text, whether markup in the stored text stayed text,
    // and what its copy area gives.
    static void ExpectShown(TDetailsValueLabel* ALabel, const QString& AShown, const char* AWhy) {
        ASSERT_NE(ALabel, nullptr) << AWhy;
        EXPECT_EQ(ALabel->ShownText(), AShown) << AWhy;
        if (ALabel->textFormat() == Qt::PlainText) {
            EXPECT_EQ(ALabel->text(), AShown) << AWhy;
        } else {
            // Rich text the label built: read as a document, it is exactly the shown text.
            QTextDocument document;
            document.setHtml(ALabel->text());
            EXPECT_EQ(document.toPlainText(), AShown) << AWhy;
        }
    }
    // The clipboard's plain text after a click on the copy area: exactly AExpected's bytes.
    void ExpectCopies(QWidget* AArea, const QString& AExpected, const char* AWhy) {
        ExpectCopiedBytes(AArea, AExpected.toUtf8(), AWhy);
    }
    void ExpectCopiedBytes(QWidget* AArea, const QByteArray& AExpected, const char* AWhy) {
        ASSERT_NE(AArea, nullptr) << AWhy;
        QGuiApplication::clipboard()->setText("before the copy");
        QTest::mouseClick(AArea, Qt::LeftButton, {}, AArea->rect().center());
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        ASSERT_NE(data, nullptr) << AWhy;
        EXPECT_EQ(data->data("text/plain"), AExpected) << AWhy;
    }
    // Paints the whole window, then answers whether an event posted before the paint has been
    // handled after it: the window neither froze nor ended while laying out and drawing what it
    // shows.
    bool PaintsAndStaysResponsive() {
        bool handled = false;
        QTimer::singleShot(0, Window, [&] { handled = true; });
        const QPixmap picture = Window->grab();
        if (picture.isNull()) return false;
        return WaitEvents([&] { return handled; });
    }
    template <class T>
    T* Detail(const char* AName) {
        return Child<T>(Window, AName);
    }
};

TEST_F(HostileChain, PagesShowWhatIsStoredAndCopyTheStoredText) {
    ASSERT_NO_FATAL_FAILURE(Start());
    TExplorerPage* explorer = Window->ExplorerPage();
    ASSERT_NE(explorer, nullptr);

    // ---- explorer rows and detail page of the coin ----
    Window->findChild<QTabWidget*>("Tabs")->setCurrentIndex(3);
    TExplorerView* rows = Window->findChild<TExplorerView*>("ExplorerVertScrollBox");
    ASSERT_NE(rows, nullptr);
    ASSERT_TRUE(WaitEvents([&] {
        return rows->Model()->Rows().size() == 1 + CoinBlocks().size();
    }));
    using M = TExplorerTransactionModel;
    for (size_t b = 0; b < CoinBlocks().size(); ++b) {
        const TCoinBlock& block = CoinBlocks()[b];
        const TAccount& other = Accounts()[static_cast<size_t>(block.Other)];
        const TAccount& user = Accounts()[0];
        const TAccount& from = block.ToUser ? other : user;
        const TAccount& to = block.ToUser ? user : other;
        SCOPED_TRACE(std::string("coin block ") + std::to_string(b + 1) + ": " + other.Why);
        // Newest first: block b + 1 is row (count - 1) - (b + 1).
        const int row = static_cast<int>(CoinBlocks().size() - 1 - b);
        const QModelIndex index = rows->model()->index(row, 0);
        EXPECT_EQ(index.data(M::BlockRole).toString(), QString::number(b + 1));
        EXPECT_EQ(index.data(M::FromRole).toString(), from.Shown);
        EXPECT_EQ(index.data(M::ToRole).toString(), to.Shown);
        EXPECT_EQ(index.data(M::FromValidRole).toBool(), from.Valid);
        EXPECT_EQ(index.data(M::ToValidRole).toBool(), to.Valid);
        EXPECT_EQ(index.data(M::AmountRole).toString(), block.Amount);
        EXPECT_EQ(index.data(M::DateTimeRole).toString(), block.DateText);
        EXPECT_EQ(index.data(M::HashRole).toString(), HashText(static_cast<Integer>(b + 1)));

        // Its detail page.
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualRect(index).center());
        auto* tabs = Detail<QStackedWidget>("ExplorerTabControl");
        ASSERT_EQ(tabs->currentIndex(), 1);
        ExpectShown(Detail<TDetailsValueLabel>("FromDetailsText"), from.Shown, from.Why);
        ExpectShown(Detail<TDetailsValueLabel>("ToDetailsText"), to.Shown, to.Why);
        ExpectShown(Detail<TDetailsValueLabel>("AmountDetailsText"), block.Amount, "amount");
        ExpectShown(Detail<TDetailsValueLabel>("DateTimeDetailsText"), block.DateText, "date");
        EXPECT_EQ(Detail<QLabel>("FromDetailsText")->toolTip(),
                  from.Valid ? "" : "Not a valid address");
        ExpectCopiedBytes(Detail<QWidget>("CopyFromLayout"), QByteArray::fromStdString(from.Copied),
                          from.Why);
        ExpectCopiedBytes(Detail<QWidget>("CopyToLayout"), QByteArray::fromStdString(to.Copied),
                          to.Why);
        ExpectCopies(Detail<QWidget>("CopyLoginLayout"), HashText(static_cast<Integer>(b + 1)),
                     "hash");
        EXPECT_TRUE(PaintsAndStaysResponsive());
        QTest::mousePress(Detail<QWidget>("ExplorerBackCircle"), Qt::LeftButton);
    }

    // ---- explorer: the token with markup in its names, 18 decimals ----
    TTickerFrame* token2 = nullptr;
    for (TTickerFrame* frame : explorer->TickersFrames())
        if (frame->Tag() == 2) token2 = frame;
    ASSERT_NE(token2, nullptr);
    EXPECT_EQ(token2->Shown().Plain, kShownTicker2) << "the ticker button shows the override";
    EXPECT_EQ(token2->Shown().Kinds.front(), TShownKind::Escape);
    EXPECT_EQ(token2->toolTip(), "Not a valid ticker");
    QTest::mousePress(Child<QWidget>(Window, "ExplorerTickerStrip"), Qt::LeftButton, {},
                      token2->Rect().center());
    ASSERT_TRUE(WaitEvents([&] { return rows->Model()->Rows().size() == 3; }));
    const struct {
        int Row;
        QString From, To, Amount, Date;
    } tokenRows[] = {
        {0, "0x<U+2067>abc<U+2069>", QString::fromStdString(Address('0')), "0.009007199254740993",
         "17.03.2023 00:00:00"},
        {1, QString::fromStdString(Address('0')), QString::fromStdString(kLink),
         "9.223372036854775807", "16.03.2023 00:00:00"},
    };
    for (const auto& r : tokenRows) {
        SCOPED_TRACE("token row " + std::to_string(r.Row));
        const QModelIndex index = rows->model()->index(r.Row, 0);
        EXPECT_EQ(index.data(M::FromRole).toString(), r.From);
        EXPECT_EQ(index.data(M::ToRole).toString(), r.To);
        EXPECT_EQ(index.data(M::AmountRole).toString(), r.Amount);
        EXPECT_EQ(index.data(M::DateTimeRole).toString(), r.Date);
        EXPECT_EQ(index.data(M::TickerRole).toString(), kShownTicker2);
        EXPECT_FALSE(index.data(M::TickerValidRole).toBool());
    }
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {},
                      rows->visualRect(rows->model()->index(1, 0)).center());
    ASSERT_EQ(Detail<QStackedWidget>("ExplorerTabControl")->currentIndex(), 1);
    ExpectShown(Detail<TDetailsValueLabel>("TokenDetailsText"),
                kShownTicker2 + " (" + QString::fromStdString(kShortName2) + ")",
                "ticker and short name: the override escaped, the markup written");
    auto* info = Detail<TDetailsInfoLabel>("TokenInfoDetailsLabelValue");
    EXPECT_EQ(info->textFormat(), Qt::PlainText);
    EXPECT_EQ(info->text(), QString::fromStdString(kFullName2)) << "the image is text";
    ExpectShown(Detail<TDetailsValueLabel>("ToDetailsText"), QString::fromStdString(kLink),
                "a link is text");
    EXPECT_EQ(Detail<QLabel>("ToDetailsText")->textFormat(), Qt::PlainText);
    ExpectCopies(Detail<QWidget>("CopyToLayout"), QString::fromStdString(kLink), "the link");
    EXPECT_LT(info->height(), 100) << "one line of text, whatever the markup asks";
    EXPECT_TRUE(PaintsAndStaysResponsive()) << "the image of /dev/zero is never read";

    // ---- wallet: the coin's balance, history and detail page ----
    Window->findChild<QTabWidget*>("Tabs")->setCurrentIndex(0);
    EXPECT_EQ(Detail<QLabel>("BalanceQRVValueLabel")->text(), "92233720368.54775807 QRV");
    TWalletHistory* coin = Window->CoinHistory();
    const QAbstractItemModel* history = coin->View()->model();
    ASSERT_TRUE(WaitEvents([&] { return history->rowCount() >= int(CoinBlocks().size()); }));
    using H = THistoryTransactionModel;
    for (int r = 0; r < history->rowCount(); ++r) {
        const QModelIndex index = history->index(r, 0);
        const size_t b = index.data(H::BlockRole).toString().toULongLong();
        if (b == 0) continue;  // the genesis
        ASSERT_LE(b, CoinBlocks().size());
        const TCoinBlock& block = CoinBlocks()[b - 1];
        const TAccount& other = Accounts()[static_cast<size_t>(block.Other)];
        SCOPED_TRACE(std::string("coin history, block ") + std::to_string(b) + ": " + other.Why);
        EXPECT_EQ(index.data(H::AddressRole).toString(), other.Shown);
        EXPECT_EQ(index.data(H::AddressValidRole).toBool(), other.Valid);
        EXPECT_EQ(index.data(H::ValueRole).toString(), block.Amount);
        EXPECT_EQ(index.data(H::DateTimeRole).toString(), block.DateText);
        QTest::mouseClick(coin->View()->viewport(), Qt::LeftButton, {},
                          coin->View()->visualRect(index).center());
        ASSERT_EQ(Detail<QStackedWidget>("QRVTabControl")->currentIndex(), 1);
        ExpectShown(Detail<TDetailsValueLabel>("QRVAddressDetailsText"), other.Shown, other.Why);
        ExpectShown(Detail<TDetailsValueLabel>("QRVAmountDetailsText"), block.Amount, "amount");
        ExpectShown(Detail<TDetailsValueLabel>("QRVDateTimeDetailsText"), block.DateText, "date");
        ExpectCopiedBytes(Detail<QWidget>("QRVCopyAddressLayout"),
                          QByteArray::fromStdString(other.Copied), other.Why);
        EXPECT_TRUE(PaintsAndStaysResponsive());
        QTest::mousePress(Detail<QWidget>("QRVBackCircle"), Qt::LeftButton);
    }

    // ---- wallet: the token list, balances, history and detail page ----
    Window->findChild<QTabWidget*>("Tabs")->setCurrentIndex(1);
    TTokenListModel* tokens = Window->TokensModel();
    ASSERT_TRUE(WaitEvents([&] { return tokens->rowCount() == 2; }));
    // The larger balance first: token 3's 2^53 + 1 over token 2's 9.22...
    EXPECT_EQ(tokens->index(0).data(Qt::DisplayRole).toString(), kShownTicker3);
    EXPECT_EQ(tokens->index(0).data(TTokenListModel::BalanceTextRole).toString(),
              "9007199254740993");
    EXPECT_FALSE(tokens->index(0).data(TTokenListModel::TickerValidRole).toBool());
    EXPECT_EQ(tokens->index(1).data(Qt::DisplayRole).toString(), kShownTicker2);
    EXPECT_EQ(tokens->index(1).data(TTokenListModel::BalanceTextRole).toString(),
              "9.223372036854775807");
    EXPECT_FALSE(tokens->index(1).data(TTokenListModel::TickerValidRole).toBool());

    struct TChosen {
        int Row;
        QString Balance, Ticker, ShortName, FullName, Amount, Address;
    };
    const TChosen chosen[] = {
        {0, "9007199254740993 " + kShownTicker3, kShownTicker3, "Zero<U+200B>width",
         QString::fromStdString(kFullName3), "9007199254740993", "Q<U+200B>R<U+200B>V1111AAAA"},
        {1, "9.223372036854775807 " + kShownTicker2, kShownTicker2,
         QString::fromStdString(kShortName2), QString::fromStdString(kFullName2),
         "0.009007199254740993", "0x<U+2067>abc<U+2069>"},
    };
    for (const TChosen& c : chosen) {
        SCOPED_TRACE("token " + c.Ticker.toStdString());
        // Chosen in the picker as a user does.
        auto* list = Child<QListView>(Window, "TokensListBox");
        emit list->clicked(list->model()->index(c.Row, 0));
        auto* balance = Detail<QLabel>("BalanceTokenValueLabel");
        QTextDocument document;
        if (balance->textFormat() == Qt::PlainText)
            document.setPlainText(balance->text());
        else
            document.setHtml(balance->text());
        EXPECT_EQ(document.toPlainText(), c.Balance);
        EXPECT_EQ(Detail<QLineEdit>("TokenNameEdit")->text(), c.Ticker);
        EXPECT_EQ(Detail<QLineEdit>("TokenShortNameEdit")->text(), c.ShortName);
        EXPECT_EQ(Detail<QPlainTextEdit>("TokenInfoMemo")->toPlainText(), c.FullName);
        TWalletHistory* token = Window->TokenHistory();
        ASSERT_TRUE(WaitEvents([&] {
            return token->ShownTokenID() == Window->ChosenTokenID() &&
                   token->View()->model()->rowCount() > 0;
        }));
        const QModelIndex newest = token->View()->model()->index(0, 0);
        EXPECT_EQ(newest.data(H::ValueRole).toString(), c.Amount) << "the registration's decimals";
        EXPECT_EQ(newest.data(H::AddressRole).toString(), c.Address);
        QTest::mouseClick(token->View()->viewport(), Qt::LeftButton, {},
                          token->View()->visualRect(newest).center());
        ASSERT_EQ(Detail<QStackedWidget>("TokenTabControl")->currentIndex(), 1);
        auto* info = Detail<TDetailsInfoLabel>("TokenInfoDetailsAdvLabelValue");
        EXPECT_EQ(info->textFormat(), Qt::PlainText);
        EXPECT_EQ(info->text(), c.FullName);
        EXPECT_TRUE(PaintsAndStaysResponsive());
        QTest::mousePress(Detail<QWidget>("TokenBackCircle"), Qt::LeftButton);
    }
}

}  // namespace
