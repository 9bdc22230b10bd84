// The desktop side's service object: the global UI. It owns the event loop, the switch from the
// start window to the main window, and the door through which the sync and store threads reach
// the windows.
//
// Threads: Run, ShowMainForm, ShowEnterPrivateKeyForm and the windows run on the main thread.
// The reporting operations may be called from any thread: each posts a copy of its
// arguments to the main thread and returns at once (a sync thread never waits for the main
// thread, which at shutdown waits for the sync threads). Whether the window exists is decided
// on the main thread when the posted work runs; work posted after Close is dropped.
#pragma once

#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "App/App.Intf.h"

class TStartForm;
class TUICore;

// The program's end once its event loop has returned, in this order: work posted to the main
// thread is dropped from now on; the core stops; the windows end, after the work they run on
// worker threads; AReleaseLock runs; the core is released, then the UI object. Answers false
// when stopping the core failed (its message goes to stderr). Main thread.
bool EndProgram(std::shared_ptr<TUICore> AUi, const std::function<void()>& AReleaseLock);

// Runs AProc; an exception it raises is logged (with AWhere) and goes no further, so a window
// reaction can never end the event loop. Answers whether AProc ended normally.
bool RunGuarded(const char* AWhere, const std::function<void()>& AProc) noexcept;

// What the sync thread reported about the download so far. The start window applies it when it
// is created, so reports made before the event loop started are not lost.
struct TDownloadReport {
    bool TotalKnown = false;
    uint64_t Total = 0;
    bool Done = false;
};

class TUICore : public IUI, public std::enable_shared_from_this<TUICore> {
public:
    // Needs the QApplication. Creates the style form and applies the style sheet; the start
    // window is created when Run starts the event loop (or by CreateStartForm).
    TUICore();
    ~TUICore() override;
    TUICore(const TUICore&) = delete;
    TUICore& operator=(const TUICore&) = delete;

    // The main thread, for the core's window requests: posts without blocking, drops after Close.
    std::shared_ptr<IMainThreadDispatcher> Dispatcher();

    void Run() override;
    void ShowMainForm() override;
    void ShowEnterPrivateKeyForm() override;
    void ShowTotalBlocksToDownload(uint64_t ABlocksNumberToLoad) override;
    void ShowDownloadProgress() override;
    void ShowDownloadingDone() override;
    void NotifyNewQRVBlocks(bool ANeedRefreshBalance) override;
    void NotifyNewToken(const TCSmartKey& ASmartKey) override;
    void NotifyNewTokenBlocks(const TCSmartKey& ASmartKey, bool ANeedRefreshBalance) override;
    void NotifyNewICOBlocks() override;
    void NotifyNewDynTokenBlocks(const TCSmartKey& ASmartKey, bool ANeedRefreshBalance) override;

    // Shutdown began: from now on posted work is dropped, also work already queued.
    void Close();
    bool Closed() const;
    // Ends the windows, waiting for the work they still run on worker threads (which holds the
    // core). Main thread, after Close.
    void EndWindows();

    // Creates the start window (if there is none and no main window yet) and applies the
    // download reported so far; Run calls it. Main thread.
    TStartForm* CreateStartForm();
    TDownloadReport DownloadReport() const;

private:
    struct TShared;
    // Posts AProc to the main thread unless closed; AProc runs only if still not closed.
    void Post(std::function<void()> AProc);

    std::shared_ptr<TShared> FShared;
};
