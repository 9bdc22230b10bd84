// The core outlives the window's work: an explorer search keeps its own reference to the core when
// the global lets go, and the program's end (in the entry's order) ends the main window and the
// search it still runs before it frees the core, which then goes on the main thread.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "UI/Desktop.h"
#include "UI/Form.Main.Explorer.h"
#include "UI/Form.Main.h"
#include "UI/Styles.h"
#include "UITestSupport.h"

namespace {

// What happened to a core, kept apart from it so it can be read after the core is gone.
struct TCoreLife {
    std::mutex Lock;
    std::condition_variable Changed;
    bool SearchMayEnd = false;
    int SearchesInside = 0;
    bool Released = false;
    bool ReleasedUnderSearch = false;
    std::thread::id ReleasedOn;
    std::vector<std::string> Events;

    void Event(const std::string& AEvent) {
        std::lock_guard guard(Lock);
        Events.push_back(AEvent);
    }
    void LetTheSearchEnd() {
        std::lock_guard guard(Lock);
        SearchMayEnd = true;
        Changed.notify_all();
    }
    int Inside() {
        std::lock_guard guard(Lock);
        return SearchesInside;
    }
    bool WasReleased() {
        std::lock_guard guard(Lock);
        return Released;
    }
};

// Enough of a core for the main window of a user without tokens; its address search waits until
// it may end (or until the core is freed under it, which the record shows).
class TLifeCore : public TWindowCore {
public:
    explicit TLifeCore(std::shared_ptr<TCoreLife> ALife) : Life(std::move(ALife)) {
        Address = "0x" + std::string(40, 'a');
    }
    ~TLifeCore() override {
        std::lock_guard guard(Life->Lock);
        Life->Released = true;
        Life->ReleasedUnderSearch = Life->SearchesInside > 0;
        Life->ReleasedOn = std::this_thread::get_id();
        Life->Events.push_back("core released");
        // A search left inside a freed core must not wait on for nothing.
        Life->SearchMayEnd = true;
        Life->Changed.notify_all();
    }
    void Stop() override { Life->Event("core stopped"); }
    Integer GetUserID() override { return 7; }
    void SetUserID(const Integer) override {}
    bool TryGetDynQRVBlock(const std::string&, Integer& ABlockID, TTokenBase& AQRVDyn) override {
        ABlockID = 3;
        AQRVDyn = TTokenBase();
        return true;
    }
    Double GetQRVBalance(Integer, const TTokenBase&) override { return 10; }
    using TWindowCore::GetQRVBalance;
    std::vector<TCSmartKey> GetAllSmartKeyBlocks() override { return {}; }
    bool TryGetTokenICO(const std::string&, TTokenICODat&) override { return false; }
    std::vector<THistoryTransactionInfo> GetQRVUserLastTransactions(Integer, Integer,
                                                                    Integer) override {
        return {};
    }
    std::vector<TExplorerTransactionInfo> GetQRVTransactions(Integer, Integer, bool) override {
        return {};
    }
    std::vector<TExplorerTransactionInfo> SearchTransactionsByAddress(
        const std::string& AAddress) override {
        // Only this copy is used from here on: the core may be freed while the search waits.
        const std::shared_ptr<TCoreLife> life = Life;
        std::unique_lock lock(life->Lock);
        ++life->SearchesInside;
        life->Changed.wait_for(lock, std::chrono::seconds(30), [&] { return life->SearchMayEnd; });
        --life->SearchesInside;
        life->Events.push_back("search returned");
        TExplorerTransactionInfo row;
        row.BlockNum = 4;
        row.TransFrom = AAddress;
        row.Ticker = "QRV";
        row.FloatSize = 8;
        return {row};
    }

    const std::shared_ptr<TCoreLife> Life;
};

// Types an address into a page's search field and presses Enter.
void SearchAddress(QWidget* APage) {
    auto* edit = APage->findChild<QLineEdit*>("SearchEdit");
    ASSERT_NE(edit, nullptr);
    edit->setText("0x12ab");
    QTest::keyClick(edit, Qt::Key_Return);
}

class ProgramEnd : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        if (!StylesForm) StylesForm = new TStylesForm(qApp);
        AppCore = std::make_shared<TLifeCore>(Life);
    }
    void TearDown() override {
        Life->LetTheSearchEnd();
        delete Page.data();
        if (Ui) Ui->Close();
        AppCore.reset();
        UI.reset();
        Ui.reset();
    }

    std::shared_ptr<TCoreLife> Life = std::make_shared<TCoreLife>();
    std::shared_ptr<TUICore> Ui;
    QPointer<TExplorerPage> Page;
};

TEST_F(ProgramEnd, AnExplorerSearchKeepsItsCoreWhenTheGlobalLetsGo) {
    Page = new TExplorerPage();
    int finished = 0;
    QObject::connect(Page, &TExplorerPage::SearchFinished, [&] { ++finished; });
    ASSERT_NO_FATAL_FAILURE(SearchAddress(Page));
    ASSERT_TRUE(WaitEvents([&] { return Life->Inside() == 1; }));

    AppCore.reset();
    EXPECT_FALSE(Life->WasReleased()) << "the search still holds the core";
    Life->LetTheSearchEnd();
    ASSERT_TRUE(WaitEvents([&] { return finished == 1; }));
    EXPECT_TRUE(WaitEvents([&] { return Life->WasReleased(); })) << "freed once the work ended";
    std::lock_guard guard(Life->Lock);
    EXPECT_FALSE(Life->ReleasedUnderSearch);
    EXPECT_EQ(Life->Events, (std::vector<std::string>{"search returned", "core released"}));
}

TEST_F(ProgramEnd, TheWindowAndItsSearchEndBeforeTheCoreIsFreed) {
    Ui = std::make_shared<TUICore>();
    UI = Ui;
    Ui->ShowMainForm();
    QPointer<TMainForm> window = MainForm;
    ASSERT_FALSE(window.isNull());
    ASSERT_NO_FATAL_FAILURE(SearchAddress(window->ExplorerPage()));
    ASSERT_TRUE(WaitEvents([&] { return Life->Inside() == 1; }));
    // The search may end once the window is ending: its children, the explorer page among them,
    // go right after this signal.
    QObject::connect(window, &QObject::destroyed, [life = Life] {
        life->Event("window ending");
        life->LetTheSearchEnd();
    });

    // The event loop has returned; the program ends as the entry ends it.
    EXPECT_TRUE(EndProgram(std::move(Ui), [&] { Life->Event("lock released"); }));

    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(AppCore, nullptr);
    EXPECT_EQ(UI, nullptr);
    std::lock_guard guard(Life->Lock);
    EXPECT_TRUE(Life->Released);
    EXPECT_FALSE(Life->ReleasedUnderSearch);
    EXPECT_EQ(Life->ReleasedOn, std::this_thread::get_id()) << "freed by the entry, not a worker";
    EXPECT_EQ(Life->Events,
              (std::vector<std::string>{"core stopped", "window ending", "search returned",
                                        "lock released", "core released"}));
}

}  // namespace
