#include "UI/Desktop.h"

#include <QApplication>
#include <QMetaObject>

#include <cstdio>
#include <exception>
#include <string>

#include "App/App.Logs.h"
#include "UI/Form.EnterKey.h"
#include "UI/Form.Main.h"
#include "UI/Form.Start.h"
#include "UI/Styles.h"

bool RunGuarded(const char* AWhere, const std::function<void()>& AProc) noexcept {
    try {
        AProc();
        return true;
    } catch (const std::exception& e) {
        DoLog(std::string("Window error in ") + AWhere + ": " + e.what(), TLogType::ERROR,
              TLogFolder::connections);
    } catch (...) {
        DoLog(std::string("Window error in ") + AWhere, TLogType::ERROR, TLogFolder::connections);
    }
    return false;
}

// Shared by the UI object and every posted closure, so a closure that runs late never reaches a
// freed UI object.
struct TUICore::TShared : public IMainThreadDispatcher {
    std::atomic<bool> Closed{false};
    // Lives on the main thread; queued calls are delivered through it and die with it.
    std::unique_ptr<QObject> Context = std::make_unique<QObject>();
    mutable std::mutex Lock;
    TDownloadReport Report;

    void Post(std::function<void()> AProc) override {
        if (Closed.load()) return;
        QMetaObject::invokeMethod(
            Context.get(),
            [this, proc = std::move(AProc)] {
                if (Closed.load()) return;
                RunGuarded("posted work", proc);
            },
            Qt::QueuedConnection);
    }
};

TUICore::TUICore() : FShared(std::make_shared<TShared>()) {
    if (!StylesForm) StylesForm = new TStylesForm(qApp);
    qApp->setStyleSheet(TStylesForm::StyleSheet());
}

TUICore::~TUICore() {
    Close();
    EndWindows();
}

void TUICore::EndWindows() {
    delete EnterPrivateKeyForm.data();
    delete MainForm.data();
    delete StartForm.data();
}

bool EndProgram(std::shared_ptr<TUICore> AUi, const std::function<void()>& AReleaseLock) {
    // Nothing waits for the main thread from here on: the sync threads' reports and the window
    // requests' replies are dropped.
    if (AUi) AUi->Close();
    bool stopped = true;
    try {
        if (AppCore) AppCore->Stop();
    } catch (const std::exception& e) {
        fprintf(stderr, "Zorvik: %s\n", e.what());
        stopped = false;
    }
    // The windows' searches and reads hold the core: they end first, so the core is freed here,
    // on the main thread, and never under a worker that is still inside it.
    if (AUi) AUi->EndWindows();
    if (AReleaseLock) AReleaseLock();
    AppCore.reset();
    UI.reset();
    AUi.reset();
    return stopped;
}

std::shared_ptr<IMainThreadDispatcher> TUICore::Dispatcher() { return FShared; }

void TUICore::Close() { FShared->Closed.store(true); }

bool TUICore::Closed() const { return FShared->Closed.load(); }

TDownloadReport TUICore::DownloadReport() const {
    std::lock_guard<std::mutex> guard(FShared->Lock);
    return FShared->Report;
}

void TUICore::Post(std::function<void()> AProc) { FShared->Post(std::move(AProc)); }

TStartForm* TUICore::CreateStartForm() {
    if (StartForm || MainForm) return StartForm.data();
    StartForm = new TStartForm();
    const TDownloadReport report = DownloadReport();
    if (report.TotalKnown) StartForm->SetProgressBarMaxValue(report.Total);
    if (report.Done) StartForm->HideProgressBar();
    return StartForm.data();
}

void TUICore::Run() {
    RunGuarded("Run", [this] {
        if (TStartForm* form = CreateStartForm()) form->show();
    });
    QApplication::exec();
}

void TUICore::ShowMainForm() {
    RunGuarded("ShowMainForm", [] {
        if (!MainForm) MainForm = new TMainForm();
        MainForm->show();
        // The main window is shown before the start window goes, so the application never
        // sees its last window close.
        if (TStartForm* start = StartForm.data()) {
            StartForm = nullptr;
            start->hide();
            start->deleteLater();
        }
    });
}

void TUICore::ShowEnterPrivateKeyForm() {
    RunGuarded("ShowEnterPrivateKeyForm", [] {
        if (!EnterPrivateKeyForm) EnterPrivateKeyForm = new TEnterPrivateKeyForm(MainForm.data());
        QPointer<TEnterPrivateKeyForm> dialog = EnterPrivateKeyForm;
        const int result = dialog->exec();
        // The text is taken while the dialog surely exists.
        const std::string key = dialog ? dialog->KeyText() : std::string();
        delete dialog.data();
        EnterPrivateKeyForm = nullptr;
        if (result != QDialog::Accepted || !AppCore) return;
        const bool saved = AppCore->TrySaveKeysToFile(key);
        if (!MainForm) return;
        if (saved) {
            MainForm->onKeysSaved();
        } else {
            MainForm->onKeysSavingError();
        }
    });
}

void TUICore::ShowTotalBlocksToDownload(uint64_t ABlocksNumberToLoad) {
    if (Closed()) return;
    {
        std::lock_guard<std::mutex> guard(FShared->Lock);
        FShared->Report.TotalKnown = true;
        FShared->Report.Total = ABlocksNumberToLoad;
    }
    Post([ABlocksNumberToLoad] {
        if (StartForm) StartForm->SetProgressBarMaxValue(ABlocksNumberToLoad);
    });
}

void TUICore::ShowDownloadProgress() {
    if (Closed()) return;
    Post([] {
        if (StartForm) StartForm->ShowProgress();
    });
}

void TUICore::ShowDownloadingDone() {
    if (Closed()) return;
    {
        std::lock_guard<std::mutex> guard(FShared->Lock);
        FShared->Report.Done = true;
    }
    Post([] {
        // The end of the initial download opens the HTTP API also when the start window is gone.
        if (AppCore) AppCore->SetLoadingStatus(true);
        if (StartForm) StartForm->HideProgressBar();
    });
}

void TUICore::NotifyNewQRVBlocks(bool ANeedRefreshBalance) {
    Post([ANeedRefreshBalance] {
        if (MainForm) MainForm->NewQRVChainBlocksEvent(ANeedRefreshBalance);
    });
}

void TUICore::NotifyNewToken(const TCSmartKey& ASmartKey) {
    Post([ASmartKey] {
        if (MainForm) MainForm->NewTokenEvent(ASmartKey);
    });
}

void TUICore::NotifyNewTokenBlocks(const TCSmartKey& ASmartKey, bool ANeedRefreshBalance) {
    Post([ASmartKey, ANeedRefreshBalance] {
        if (MainForm) MainForm->NewTokenBlocksEvent(ASmartKey, ANeedRefreshBalance);
    });
}

void TUICore::NotifyNewICOBlocks() {
    Post([] {
        if (MainForm) MainForm->NewICOBlocksEvent();
    });
}

void TUICore::NotifyNewDynTokenBlocks(const TCSmartKey& ASmartKey, bool ANeedRefreshBalance) {
    Post([ASmartKey, ANeedRefreshBalance] {
        if (MainForm) MainForm->NewDynTokenBlocksEvent(ASmartKey, ANeedRefreshBalance);
    });
}
