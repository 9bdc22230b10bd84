// Draws the program's windows over the real core and writes PNG files: the start window (the
// log-in page during the download and after it, also with an error, the sign-up page, the
// registration result), the private-key dialog with its error, and the main window (both wallets
// with their histories, a transaction's detail page, token creation before and after the request,
// the explorer on its first page, on a middle page, a search result and a detail page, and, over a
// chain made with --hostile, the hostile token's rows and a detail page), each
// window also at its minimum size (the same name ending in "-min.png"). It
// registers and logs in a new account on the central node named in the program folder's
// settings.ini (the local stand-in network of scripts/screenshots), and drives the windows the way
// a user does, finding every component by its object name.
//
// With a chain made with --lookalikes, also the token picker showing tokens that share a ticker
// and the wallet of the second GOLD, and the explorer's strip at the GOLDs. With
// --late-registration 1 (over a chain made with --odd-records, before any token was created on
// the network), the main window shows, in place of its other pages, a registration that arrives
// while it is open: the explorer's strip before and after, and the picker.
//
// zorvik-screenshots --base <program folder with settings.ini> --out <folder for the PNG files>
//                    [--start-amount QRV] (the new account's starting amount, 1000 by default)
//                    [--late-registration 1]
#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QThread>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "App/App.Core.h"
#include "UI/Desktop.h"
#include "UI/Form.EnterKey.h"
#include "UI/Form.Main.CreateToken.h"
#include "UI/Form.Main.Explorer.h"
#include "UI/Form.Main.h"
#include "UI/Form.Start.h"
#include "UI/Frame.Explorer.h"
#include "UI/Frame.PageNum.h"
#include "UI/Frame.Ticker.h"
#include "UI/ShownText.h"

namespace {

bool WaitEvents(const std::function<bool()>& ACondition, int ATimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (ACondition()) return true;
        QThread::msleep(5);
    }
    return ACondition();
}

// Lets pending paints and animations settle before a picture is taken.
void Settle(int AMs = 400) {
    WaitEvents([] { return false; }, AMs);
}

template <class T = QWidget>
T* Child(QWidget* AWindow, const char* AName) {
    return AWindow ? AWindow->findChild<T*>(AName) : nullptr;
}

bool Grab(QWidget* AWidget, const QString& AOut, const char* AName) {
    const QString path = AOut + "/" + AName;
    const bool ok = AWidget && AWidget->grab().save(path, "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.toUtf8().constData());
    return ok;
}

// Draws AWindow at its size (AName) and at its minimum size (AName with "-min" before ".png"),
// then gives it its size back. Answers the number of failures.
int GrabBoth(QWidget* AWindow, const QString& AOut, const char* AName) {
    int failures = !Grab(AWindow, AOut, AName);
    const QSize size = AWindow->size();
    if (AWindow->minimumSize() == size || AWindow->minimumSize().isEmpty()) return failures;
    AWindow->resize(AWindow->minimumSize());
    Settle();
    QByteArray name(AName);
    name.replace(".png", "-min.png");
    failures += !Grab(AWindow, AOut, name.constData());
    AWindow->resize(size);
    Settle();
    return failures;
}

// A press and release in the middle of a widget (or at APos), as the mouse gives it.
void Click(QWidget* AWidget, QPoint APos = QPoint()) {
    if (AWidget) QTest::mouseClick(AWidget, Qt::LeftButton, Qt::NoModifier, APos);
}

// A click on a ticker button, where its strip draws it.
void Click(TTickerFrame* AFrame) {
    if (!AFrame) return;
    auto* strip = qobject_cast<QWidget*>(AFrame->parent());
    Click(strip, AFrame->Rect().center());
}

// A click on row ARow of a list view.
bool ClickRow(QAbstractItemView* AView, int ARow) {
    if (!AView || !AView->model() || AView->model()->rowCount() <= ARow) return false;
    const QModelIndex index = AView->model()->index(ARow, 0);
    AView->scrollTo(index);
    Click(AView->viewport(), AView->visualRect(index).center());
    return true;
}

int Rows(QWidget* AWindow, const char* AName) {
    auto* view = Child<QAbstractItemView>(AWindow, AName);
    return view && view->model() ? view->model()->rowCount() : 0;
}

// Fails loudly: the step and what it waited for.
bool Expect(bool AOk, const QByteArray& AWhat) {
    if (!AOk) std::fprintf(stderr, "zorvik-screenshots: %s\n", AWhat.constData());
    return AOk;
}

// Clicks the first row of the list AList, waits for the detail page (page 1 of ATabControl) and
// draws it; then back to the list with ABack, if given. Answers the number of failures.
int DetailShot(QWidget* AWindow, const char* AList, const char* ATabControl, const QString& AOut,
               const char* AFile, const char* ABack) {
    auto* pages = Child<QStackedWidget>(AWindow, ATabControl);
    ClickRow(Child<QAbstractItemView>(AWindow, AList), 0);
    if (!Expect(pages && WaitEvents([&] { return pages->currentIndex() == 1; }, 5000),
                QByteArray("no detail page from ") + AList)) {
        return 1;
    }
    Settle();
    const int failures = GrabBoth(AWindow, AOut, AFile);
    if (ABack) Click(Child<QWidget>(AWindow, ABack));
    return failures;
}

// The main window after the log-in, driven the way a user does. Answers the number of failures.
int MainWindowShots(TMainForm* AWindow, const QString& AOut, const QString& AStartAmount) {
    int failures = 0;
    auto* tabs = Child<QTabWidget>(AWindow, "Tabs");
    if (!Expect(tabs != nullptr, "the main window has no tabs")) return 1;
    AWindow->raise();
    AWindow->activateWindow();

    // ---- the QRV wallet: the starting amount arrives through sync, then two sends.
    tabs->setCurrentIndex(0);
    auto* balance = Child<QLabel>(AWindow, "BalanceQRVValueLabel");
    failures += !Expect(
        WaitEvents([&] { return balance && balance->text() == AStartAmount + " QRV"; }, 60000),
        "the starting amount did not arrive");
    // The account's address as the wallet shows it (the core learns it once the record is there).
    auto* addressLabel = Child<QLabel>(AWindow, "AddressQRVLabel");
    failures += !Expect(WaitEvents([&] { return !addressLabel->text().isEmpty(); }, 30000),
                        "the wallet shows no address");
    const std::string address = addressLabel->text().toStdString();
    // Two other accounts of the chain to send to.
    std::vector<std::string> others;
    for (const TExplorerTransactionInfo& t : AppCore->GetQRVTransactions(0, 50, true)) {
        for (const std::string& a : {t.TransTo, t.TransFrom}) {
            // Accounts whose address is no address (a hostile chain has some) are not sent to.
            if (a != address && others.size() < 2 && ShownAddress(a).Valid &&
                std::find(others.begin(), others.end(), a) == others.end()) {
                others.push_back(a);
            }
        }
    }
    // With a large starting amount, also amounts of thousands: the history shows each whole.
    std::vector<const char*> amounts = {"12.5", "0.75"};
    if (AStartAmount.toDouble() >= 100000) amounts.insert(amounts.end(), {"1000", "25000"});
    for (size_t i = 0; !others.empty() && i < amounts.size(); ++i) {
        auto* to = Child<QLineEdit>(AWindow, "SendQRVToEdit");
        auto* amount = Child<QLineEdit>(AWindow, "AmountQRVEdit");
        auto* send = Child<QPushButton>(AWindow, "SendQRVButton");
        auto* status = Child<QLabel>(AWindow, "TransferQRVStatusLabel");
        status->clear();
        to->setText(QString::fromStdString(others[i % others.size()]));
        amount->clear();
        QTest::keyClicks(amount, amounts[i]);
        if (!Expect(send->isEnabled(), "the QRV send button stayed disabled")) {
            ++failures;
            break;
        }
        send->click();
        failures +=
            !Expect(WaitEvents([&] { return status->text() == "Transaction successful"; }, 30000),
                    "a QRV transfer did not succeed: " + status->text().toUtf8());
    }
    // The history leaves out the block that opened the account (the starting amount).
    failures += !Expect(WaitEvents(
                            [&] {
                                return Rows(AWindow, "HistoryQRVVertScrollBox") >=
                                       static_cast<int>(amounts.size());
                            },
                            60000),
                        "the QRV history did not show the transfers");
    Settle(600);
    failures += GrabBoth(AWindow, AOut, "7-wallet-qrv.png");

    failures += DetailShot(AWindow, "HistoryQRVVertScrollBox", "QRVTabControl", AOut,
                           "8-qrv-details.png", "QRVBackCircle");

    // ---- token creation: the form with its fee, then the result.
    tabs->setCurrentIndex(2);
    const QString ticker = "SHOT";
    QTest::keyClicks(Child<QLineEdit>(AWindow, "CreateTokenShortNameEdit"), "Screenshot Token");
    QTest::keyClicks(Child<QLineEdit>(AWindow, "CreateTokenSymbolEdit"), "shot");
    QTest::keyClicks(Child<QLineEdit>(AWindow, "CreateTokenAmountEdit"), "2500000");
    QTest::keyClicks(Child<QLineEdit>(AWindow, "DecimalsEdit"), "4");
    QTest::keyClicks(Child<QPlainTextEdit>(AWindow, "CreateTokenInformationMemo"),
                     "A token made by the screenshot tool, to show the wallet of a token.");
    Settle();
    failures += GrabBoth(AWindow, AOut, "9-create-token.png");
    auto* create = Child<QPushButton>(AWindow, "CreateTokenButton");
    auto* createStatus = Child<QLabel>(AWindow, "TokenCreatingStatusLabel");
    if (Expect(create->isEnabled(), "the Create Token button stayed disabled")) {
        create->click();
        failures += !Expect(
            WaitEvents([&] { return createStatus->text() == "Token successfully created"; }, 30000),
            "the token was not created");
        Settle(400);
        failures += GrabBoth(AWindow, AOut, "10-create-token-done.png");
    } else {
        ++failures;
    }

    // ---- the token wallet: the new token chosen in the picker, then a send.
    TCSmartKey key;
    failures += !Expect(
        WaitEvents([&] { return AppCore->TryGetSmartKey(ticker.toStdString(), key); }, 60000),
        "the new token did not arrive");
    tabs->setCurrentIndex(1);
    auto* tokenName = Child<QLineEdit>(AWindow, "TokenNameEdit");
    failures += !Expect(WaitEvents([&] { return tokenName->isEnabled(); }, 30000),
                        "the token picker stayed disabled");
    Click(tokenName);
    auto* list = Child<QListView>(AWindow, "TokensListBox");
    Settle(200);
    failures += GrabBoth(AWindow, AOut, "11-token-picker.png");
    // Tokens that share a ticker (a chain made with --lookalikes): the picker searched for "GO",
    // then the second GOLD chosen, its wallet shown. Each is named with its ID.
    TTokenListModel* model = AWindow->TokensModel();
    int marked = -1;
    for (int i = 0; i < model->rowCount(); ++i)
        if (model->index(i, 0).data(TTokenListModel::MarkedRole).toBool() &&
            model->index(i, 0).data().toString().startsWith("GOLD #"))
            marked = i;
    if (marked >= 0) {
        QTest::keyClicks(Child<QLineEdit>(AWindow, "SearchTokenEdit"), "GO");
        Settle(200);
        failures += GrabBoth(AWindow, AOut, "11a-token-picker-shared-ticker.png");
        const Integer id = model->Item(marked).TokenID;
        const QString shown = model->index(marked, 0).data().toString();
        failures += !Expect(ClickRow(list, model->RowOf(id)), "the shared ticker's row");
        failures += !Expect(WaitEvents([&] { return tokenName->text() == shown; }, 5000),
                            "the token sharing its ticker was not chosen");
        Settle(600);
        failures += GrabBoth(AWindow, AOut, "11b-wallet-shared-ticker.png");
        Click(tokenName);
        Settle(200);
    }
    int row = -1;
    WaitEvents(
        [&] {
            for (int i = 0; list && list->model() && i < list->model()->rowCount(); ++i) {
                if (list->model()->index(i, 0).data(Qt::DisplayRole).toString() == ticker) row = i;
            }
            return row >= 0;
        },
        30000);
    failures += !Expect(row >= 0 && ClickRow(list, row), "the new token is not in the picker");
    failures += !Expect(WaitEvents([&] { return tokenName->text() == ticker; }, 5000),
                        "the token was not chosen");
    // The emission reaches the program through sync; the wallet shows it by itself.
    auto* tokenBalance = Child<QLabel>(AWindow, "BalanceTokenValueLabel");
    if (!WaitEvents([&] { return tokenBalance->text() == "2500000 " + ticker; }, 60000)) {
        // Whether the store has the emission tells the window's fault from a missing sync.
        QByteArray core;
        try {
            core = QByteArray::number(AppCore->GetTokenBalance(key.SmartID(), address), 'f', 4);
            Integer index = -1;
            TTokenBase account;
            if (AppCore->TryGetDynQRVBlock(address, index, account)) {
                core += " by address, " +
                        QByteArray::number(AppCore->GetTokenBalance(key.SmartID(), index, account),
                                           'f', 4) +
                        " by the account record";
            }
        } catch (const std::exception& e) {
            core = e.what();
        }
        Expect(false, "the new token's balance was not shown: " + tokenBalance->text().toUtf8() +
                          "; the core answers " + core);
        ++failures;
    }
    if (!others.empty()) {
        Child<QLineEdit>(AWindow, "RecepientAddressEdit")
            ->setText(QString::fromStdString(others[0]));
        QTest::keyClicks(Child<QLineEdit>(AWindow, "AmountTokenEdit"), "1250.5");
        auto* send = Child<QPushButton>(AWindow, "SendTokenButton");
        auto* status = Child<QLabel>(AWindow, "TransferTokenStatusLabel");
        if (Expect(send->isEnabled(), "the token send button stayed disabled")) {
            send->click();
            failures += !Expect(
                WaitEvents([&] { return status->text() == "Transaction accepted for processing"; },
                           30000),
                "the token transfer did not succeed: " + status->text().toUtf8());
        } else {
            ++failures;
        }
    }
    // The emission opened the account and is left out; the transfer is listed.
    failures +=
        !Expect(WaitEvents([&] { return Rows(AWindow, "HistoryTokenVertScrollBox") >= 1; }, 60000),
                "the token history did not show the transfer");
    Settle(600);
    failures += GrabBoth(AWindow, AOut, "12-wallet-token.png");
    failures += DetailShot(AWindow, "HistoryTokenVertScrollBox", "TokenTabControl", AOut,
                           "13-token-details.png", "TokenBackCircle");

    // ---- the explorer: page 1, a middle page reached through the page strip, a search.
    tabs->setCurrentIndex(3);
    TExplorerPage* explorer = AWindow->ExplorerPage();
    failures +=
        !Expect(WaitEvents([&] { return Rows(AWindow, "ExplorerVertScrollBox") > 0; }, 30000),
                "the explorer showed no rows");
    Settle();
    failures += GrabBoth(AWindow, AOut, "14-explorer-page1.png");
    const int middle = std::max(1, explorer->TotalPagesAmount() / 2);
    for (int step = 0; step < 60 && explorer->PageNum() != middle; ++step) {
        // The largest number the strip shows up to the middle page.
        TPageNumFrame* best = nullptr;
        for (TPageNumFrame* frame : AWindow->findChildren<TPageNumFrame*>()) {
            if (!frame->IsGap() && frame->Tag() <= middle && (!best || frame->Tag() > best->Tag()))
                best = frame;
        }
        if (!best) break;
        const int target = best->Tag();
        Click(best);
        WaitEvents([&] { return explorer->PageNum() == target; }, 5000);
        Settle(50);
    }
    failures += !Expect(explorer->PageNum() == middle, "the middle page was not reached");
    Settle();
    failures += GrabBoth(AWindow, AOut, "15-explorer-middle.png");

    auto* search = Child<QLineEdit>(AWindow, "SearchEdit");
    search->setText(QString::fromStdString(address));
    Child<QPushButton>(AWindow, "SearchButton")->click();
    failures += !Expect(
        WaitEvents([&] { return !explorer->Searching() && !explorer->SearchResultTrans().empty(); },
                   30000),
        "the address search found nothing");
    Settle();
    failures += GrabBoth(AWindow, AOut, "16-explorer-search.png");
    failures += DetailShot(AWindow, "ExplorerVertScrollBox", "ExplorerTabControl", AOut,
                           "17-explorer-details.png", "ExplorerBackCircle");

    // ---- a hostile token (a chain made with --hostile): its oldest page, whose first blocks have
    // hostile dates and parties, and the detail page of its block 1.
    // The hostile token's ticker begins with a right-to-left override; look-alikes are not valid
    // either, so the override names it.
    TTickerFrame* hostile = nullptr;
    for (TTickerFrame* frame : explorer->TickersFrames())
        if (frame->Tag() >= 0 && !frame->Shown().Valid &&
            (!hostile || frame->Shown().Plain.startsWith("<U+202E>")))
            hostile = frame;
    if (hostile) {
        Click(hostile);
        failures += !Expect(WaitEvents(
                                [&] {
                                    return explorer->SelectedFrame() == hostile &&
                                           Rows(AWindow, "ExplorerVertScrollBox") > 0 &&
                                           !explorer->PendingWork();
                                },
                                30000),
                            "the hostile token's rows did not show");
        const int last = explorer->TotalPagesAmount();
        explorer->PageNumFrameClick(last);
        failures += !Expect(WaitEvents(
                                [&] {
                                    return explorer->PageNum() == last && !explorer->PendingWork();
                                },
                                30000),
                            "the hostile token's last page did not show");
        auto* rows = Child<QAbstractItemView>(AWindow, "ExplorerVertScrollBox");
        rows->scrollToTop();
        Settle();
        failures += GrabBoth(AWindow, AOut, "18-explorer-hostile-token.png");
        int blockOne = -1;
        for (int r = 0; rows->model() && r < rows->model()->rowCount(); ++r)
            if (rows->model()->index(r, 0).data(TExplorerTransactionModel::BlockRole) == "1")
                blockOne = r;
        auto* pages = Child<QStackedWidget>(AWindow, "ExplorerTabControl");
        if (Expect(blockOne >= 0 && ClickRow(rows, blockOne) &&
                       WaitEvents([&] { return pages->currentIndex() == 1; }, 5000),
                   "no detail page of the hostile token's block 1")) {
            Settle();
            failures += GrabBoth(AWindow, AOut, "19-explorer-hostile-details.png");
        } else {
            ++failures;
        }
    }

    // ---- tokens whose tickers look alike (a chain made with --lookalikes): the explorer's strip
    // at the first GOLD, each of them named with its ID.
    auto* strip = Child<QScrollArea>(AWindow, "ExplorerHorzScrollBox");
    auto stripAt = [&](const TTickerFrame* AFrame) {
        strip->horizontalScrollBar()->setValue(std::max(0, AFrame->x() - 40));
        Settle();
    };
    TTickerFrame* gold = nullptr;
    for (TTickerFrame* frame : explorer->TickersFrames())
        if (frame->Tag() >= 0 && frame->Marked() && frame->Shown().Plain.startsWith("GOLD") &&
            (!gold || frame->x() < gold->x()))
            gold = frame;
    if (gold) {
        // Back from the detail page to the list.
        if (Child<QStackedWidget>(AWindow, "ExplorerTabControl")->currentIndex() != 0)
            QTest::mousePress(Child<QWidget>(AWindow, "ExplorerBackCircle"), Qt::LeftButton);
        Click(gold);
        WaitEvents([&] { return explorer->SelectedFrame() == gold && !explorer->PendingWork(); },
                   30000);
        stripAt(gold);
        failures += GrabBoth(AWindow, AOut, "20-explorer-lookalikes.png");
    }

    return failures;
}

// A registration that arrives while the window is open (a chain made with --odd-records holds a
// token without one, at the end of the registrations): it arrives as the sync stores it, naming
// the token GOLD; the explorer's button and the picker take its ticker, and it is marked with the
// other GOLDs. Run on a network where no token was created since the chain was made (a created
// token would take the registration's place).
int LateRegistrationShots(TMainForm* AWindow, const QString& AOut) {
    TCSmartKey late;
    bool waiting = false;
    for (const TCSmartKey& key : AppCore->GetAllSmartKeyBlocks()) {
        TTokenICODat registration;
        if (IsTokenID(key.SmartID()) && !AppCore->TryGetTokenICOByID(key.SmartID(), registration) &&
            AppCore->GetTokenICOBlocksCount() == key.SmartID()) {
            late = key;
            waiting = true;
        }
    }
    if (!Expect(waiting, "no token waits for its registration (a chain made with --odd-records)"))
        return 1;
    int failures = 0;
    auto* tabs = Child<QTabWidget>(AWindow, "Tabs");
    TExplorerPage* explorer = AWindow->ExplorerPage();
    tabs->setCurrentIndex(3);
    TTickerFrame* button = nullptr;
    for (TTickerFrame* frame : explorer->TickersFrames())
        if (frame->Tag() == late.SmartID()) button = frame;
    if (!Expect(button != nullptr, "the token waiting for its registration has no button"))
        return 1;
    auto* strip = Child<QScrollArea>(AWindow, "ExplorerHorzScrollBox");
    auto showButton = [&] {
        Click(button);
        WaitEvents([&] { return explorer->SelectedFrame() == button && !explorer->PendingWork(); },
                   30000);
        strip->horizontalScrollBar()->setValue(std::max(0, button->x() - 40));
        Settle();
    };
    showButton();
    failures += GrabBoth(AWindow, AOut, "21-late-registration-before.png");

    TTokenICODat registration;
    registration.SetOwnerID(1);
    registration.SetFullName("A registration that came after the window opened");
    registration.SetShortName("Late");
    registration.SetAbreviature("GOLD");
    registration.SetTockenCount(1000000);
    registration.SetFloatSize(2);
    registration.SetRegDate(45000.0);
    AppCore->SetTokenICOBlocks(late.SmartID(), registration.ToBytes());
    const QString named = "GOLD #" + QString::number(late.SmartID());
    failures += !Expect(WaitEvents([&] { return button->Shown().Plain == named; }, 30000),
                        "the late registration did not name its explorer button");
    showButton();
    failures += GrabBoth(AWindow, AOut, "22-late-registration-explorer.png");

    tabs->setCurrentIndex(1);
    Settle();
    Click(Child<QLineEdit>(AWindow, "TokenNameEdit"));
    QTest::keyClicks(Child<QLineEdit>(AWindow, "SearchTokenEdit"), "GO");
    Settle(200);
    auto* list = Child<QListView>(AWindow, "TokensListBox");
    list->scrollTo(list->model()->index(AWindow->TokensModel()->RowOf(late.SmartID()), 0),
                   QAbstractItemView::PositionAtCenter);
    Settle(200);
    failures += GrabBoth(AWindow, AOut, "23-late-registration-picker.png");
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::string base;
    QString out;
    QString startAmount = "1000";
    bool lateRegistration = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--base") base = argv[i + 1];
        if (a == "--out") out = argv[i + 1];
        if (a == "--start-amount") startAmount = argv[i + 1];
        if (a == "--late-registration") lateRegistration = std::string(argv[i + 1]) == "1";
    }
    if (base.empty() || out.isEmpty()) {
        std::fprintf(stderr, "usage: zorvik-screenshots --base <folder> --out <folder>\n");
        return 2;
    }
    int failures = 0;
    auto ui = std::make_shared<TUICore>();
    UI = ui;
    try {
        auto core = std::make_shared<TAppCore>(ui->Dispatcher(), base);
        AppCore = core;
        core->Run();
        QPointer<TStartForm> form = ui->CreateStartForm();
        form->show();
        auto* bar = Child<QProgressBar>(form, "DownloadProgressBar");
        auto* progress = Child<QLabel>(form, "ProgressLabel");
        Child<QLineEdit>(form, "EmailEdit")->setText("someone@mail.example");
        Child<QLineEdit>(form, "PasswordEdit")->setText("secret");

        // During the download: wait for a report with some progress.
        if (!WaitEvents(
                [&] {
                    return bar->isVisibleTo(form) && !progress->text().startsWith("0 of") &&
                           !progress->text().isEmpty();
                },
                30000)) {
            std::fprintf(stderr, "the download bar did not show\n");
            ++failures;
        }
        Settle(100);
        failures += GrabBoth(form, out, "1-login-downloading.png");

        if (!WaitEvents([&] { return core->GetLoadingStatus() && !bar->isVisibleTo(form); },
                        120000)) {
            throw std::runtime_error("the download did not end");
        }
        Settle();
        failures += GrabBoth(form, out, "2-login.png");

        Child<QPushButton>(form, "LogInButton")->click();
        // Both pictures are taken while the error shows (it stays until the fields change).
        auto* loginError = Child<QLabel>(form, "ErrorLoginLabel");
        failures += !Expect(WaitEvents(
                                [&] {
                                    return loginError->isVisible() &&
                                           !loginError->text().isEmpty() &&
                                           Child<QPushButton>(form, "LogInButton")->isEnabled();
                                },
                                30000),
                            "the log-in with a wrong password showed no error");
        Settle();
        failures += GrabBoth(form, out, "3-login-error.png");

        Child<QTabWidget>(form, "AuthTabControl")->setCurrentIndex(1);
        Settle();
        failures += GrabBoth(form, out, "4-signup.png");

        Child<QPushButton>(form, "NextButton")->click();
        auto* tabs = Child<QStackedWidget>(form, "Tabs");
        if (!WaitEvents([&] { return tabs->currentIndex() == 1; }, 30000)) {
            throw std::runtime_error("the registration did not succeed");
        }
        Settle();
        failures += GrabBoth(form, out, "5-registration.png");

        const QString password = Child<QLabel>(form, "NewPassLabel")->text().mid(10);
        Child<QPushButton>(form, "LogInAfterRegButton")->click();
        Child<QLineEdit>(form, "PasswordEdit")->setText(password);
        Child<QPushButton>(form, "LogInButton")->click();
        if (!WaitEvents([] { return !MainForm.isNull(); }, 30000)) {
            throw std::runtime_error("the log-in did not succeed");
        }
        TEnterPrivateKeyForm dialog(MainForm);
        dialog.show();
        Child<QLineEdit>(&dialog, "PrKeyMemo")->setText(QString(64, 'A'));
        Child<QPushButton>(&dialog, "SaveKeyButton")->click();
        Settle();
        failures += !Grab(&dialog, out, "6-private-key.png");
        dialog.reject();
        failures += lateRegistration ? LateRegistrationShots(MainForm.data(), out)
                                     : MainWindowShots(MainForm.data(), out, startAmount);
    } catch (const std::exception& e) {
        // Also a step the others cannot go on without: the run still ends through the clean-up
        // below, so the core's threads stop before the application and the globals go.
        std::fprintf(stderr, "zorvik-screenshots: %s\n", e.what());
        ++failures;
    }
    ui->Close();
    if (AppCore) AppCore->Stop();
    AppCore.reset();
    UI.reset();
    ui.reset();
    return failures == 0 ? 0 : 1;
}
