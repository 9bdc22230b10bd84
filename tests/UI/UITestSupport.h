// Shared pieces of the window tests: the application object on Qt's offscreen platform, waits
// that keep the event loop turning, and the widgets of a window by object name.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QLocale>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "App/App.Intf.h"
#include "App/App.Logs.h"
#include "UI/Styles.h"
#include "support/FakeAppCore.h"
#include "support/TempDir.h"
#include "support/Wait.h"

// Made on first use; freed after the last test (its font caches are released with it).
inline QApplication& TestApp() {
    class TAppEnvironment : public ::testing::Environment {
    public:
        QApplication* App = nullptr;
        void TearDown() override {
            delete App;
            App = nullptr;
        }
    };
    static TAppEnvironment* environment = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "test_ui";
        static char* argv[] = {name, nullptr};
        auto* env = new TAppEnvironment();
        env->App = new QApplication(argc, argv);
        // Every test sees the widgets as the program shows them: the UI object installs the
        // sheet when it is made, and layouts measured without it come out otherwise.
        env->App->setStyleSheet(TStylesForm::StyleSheet());
        ::testing::AddGlobalTestEnvironment(env);
        return env;
    }();
    return *environment->App;
}

// The colours the windows must show, as ARGB numbers written down from the windows' description
// rather than taken from the program's own constants, so a changed constant is caught.
namespace ShownColour {
inline QColor Argb(QRgb AValue) { return QColor::fromRgba(AValue); }
inline const QColor StatusError = Argb(0xFFFC4949);
inline const QColor StatusSuccess = Argb(0xFF2E9806);
inline const QColor IconHover = Argb(0xFF323232);  // copy icons and page numbers
inline const QColor IconIdle = Argb(0xFF5A6773);
inline const QColor IconPressed = Argb(0xFF4285F4);  // also the current page's number
inline const QColor Incoming = Argb(0xFF0F9A62);
inline const QColor Outgoing = Argb(0xFFE85D42);
inline const QColor TickerIdleFill = Argb(0xFFF3F3F3);
inline const QColor TickerIdleText = Argb(0xFD000000);
inline const QColor TickerSelectedFill = Argb(0xFF0072D5);
inline const QColor TickerHoverFill = Argb(0xFF489FE5);
inline const QColor White = Argb(0xFFFFFFFF);
}  // namespace ShownColour

// Handles events until ACondition holds or ATimeoutMs passes; answers its last value.
inline bool WaitEvents(const std::function<bool()>& ACondition, int ATimeoutMs = 30000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (ACondition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return ACondition();
}

// Handles every event posted to the main thread before the call: a marker posted now runs after
// them (timers are not posted events and are not waited for). A check that something posted was
// dropped holds once this answers true.
inline bool DrainPosted() {
    auto ran = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [ran] { *ran = true; }, Qt::QueuedConnection);
    return WaitEvents([ran] { return *ran; });
}

// Whether the owner of background work (a page, a window) is gone while its work still runs:
// ADestroy destroys the owner while that work waits at AGate. The gate opens as soon as the owner
// is gone, or after AGraceMs while its destruction waits for the work, as it must: an owner that
// left its work running is gone well within that time. Answers true for such an owner.
inline bool GoneBeforeItsWorkEnded(const std::function<void()>& ADestroy, std::promise<void>& AGate,
                                   int AGraceMs = 200) {
    std::atomic<bool> gone{false};
    bool goneFirst = false;
    std::thread opener([&] {
        goneFirst = WaitUntil([&] { return gone.load(); }, AGraceMs);
        AGate.set_value();
    });
    ADestroy();
    gone = true;
    opener.join();
    return goneFirst;
}

// Makes ALocale the default locale while it lives: the windows write numbers with it.
class TDefaultLocale {
public:
    explicit TDefaultLocale(const QLocale& ALocale) { QLocale::setDefault(ALocale); }
    ~TDefaultLocale() { QLocale::setDefault(FBefore); }
    TDefaultLocale(const TDefaultLocale&) = delete;
    TDefaultLocale& operator=(const TDefaultLocale&) = delete;

private:
    QLocale FBefore;  // the default before
};

template <class T = QWidget>
T* Child(QWidget* AWindow, const char* AName) {
    return AWindow ? AWindow->findChild<T*>(AName) : nullptr;
}

// A core double for the window alone: a download the test moves by hand, an account address,
// and the calls the windows make recorded.
class TWindowCore : public TFakeAppCore {
public:
    std::string GetVersion() override { return "1.0.0"; }
    Integer GetQRVChainBlocksCount() override { return Loaded.load(); }
    Integer GetDynQRVChainBlocksCount() override { return 0; }
    bool GetLoadingStatus() override { return LoadingDone.load(); }
    void SetLoadingStatus(const bool AIsDone) override {
        LoadingDone.store(AIsDone);
        ++LoadingStatusCalls;
    }
    std::string GetQRVAddress() override { return Address; }
    bool TrySaveKeysToFile(const std::string& APrivateKey) override {
        SavedKeys.push_back(APrivateKey);
        return true;
    }
    void DoAuth(const std::string&, const std::string&, const std::string&,
                TGetStrProc ACallBackProc) override {
        if (AuthRaises) AuthRaises();
        Dispatcher->Post([this, ACallBackProc] { ACallBackProc(AuthReply); });
    }
    using TFakeAppCore::DoAuth;
    void DoReg(const std::string&, const std::string&, TGetStrProc ACallBackProc) override {
        if (RegRaises) RegRaises();
        Dispatcher->Post([this, ACallBackProc] { ACallBackProc(RegReply); });
    }
    using TFakeAppCore::DoReg;
    void SetSessionKey(const std::string& AKey) override { SessionKey = AKey; }
    void SetUserID(const Integer AID) override { UserID = AID; }

    std::atomic<Integer> Loaded{0};
    std::atomic<bool> LoadingDone{false};
    std::atomic<int> LoadingStatusCalls{0};
    std::string Address;
    std::vector<std::string> SavedKeys;
    std::string AuthReply, RegReply;
    std::function<void()> AuthRaises, RegRaises;
    std::shared_ptr<IMainThreadDispatcher> Dispatcher;
    std::string SessionKey;
    Integer UserID = -1;
};

// The program's log lines go to a folder of the test's while this object lives.
class TLogCapture {
public:
    TLogCapture() : FLogs(std::make_unique<TLogs>(FDir.Path())) { Logs = FLogs.get(); }
    ~TLogCapture() {
        if (Logs == FLogs.get()) Logs = nullptr;
    }
    TLogCapture(const TLogCapture&) = delete;
    TLogCapture& operator=(const TLogCapture&) = delete;
    // The text of one stream ("tcp", "connections"), every line queued so far included.
    std::string Read(const std::string& AStream) { return ReadLogStream(FDir.Path(), AStream); }

private:
    TTempDir FDir;
    std::unique_ptr<TLogs> FLogs;
};
