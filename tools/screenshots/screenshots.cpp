// Draws the start window and the private-key dialog over the real core and writes PNG files:
// the log-in page during the download and after it (also with an error), the sign-up page, the
// registration result, and the dialog with its error. It registers and logs in a new account on
// the central node named in the program folder's settings.ini (the local stand-in network of
// scripts/screenshots).
//
// zorvik-screenshots --base <program folder with settings.ini> --out <folder for the PNG files>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "App/App.Core.h"
#include "UI/Desktop.h"
#include "UI/Form.EnterKey.h"
#include "UI/Form.Main.h"
#include "UI/Form.Start.h"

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

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::string base;
    QString out;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--base") base = argv[i + 1];
        if (a == "--out") out = argv[i + 1];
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
        failures += !Grab(form, out, "1-login-downloading.png");

        if (!WaitEvents([&] { return core->GetLoadingStatus() && !bar->isVisibleTo(form); },
                        120000)) {
            std::fprintf(stderr, "the download did not end\n");
            return 1;
        }
        Settle();
        failures += !Grab(form, out, "2-login.png");

        Child<QPushButton>(form, "LogInButton")->click();
        WaitEvents([&] { return Child<QPushButton>(form, "LogInButton")->isEnabled(); }, 30000);
        Settle();
        failures += !Grab(form, out, "3-login-error.png");

        Child<QTabWidget>(form, "AuthTabControl")->setCurrentIndex(1);
        Settle();
        failures += !Grab(form, out, "4-signup.png");

        Child<QPushButton>(form, "NextButton")->click();
        auto* tabs = Child<QStackedWidget>(form, "Tabs");
        if (!WaitEvents([&] { return tabs->currentIndex() == 1; }, 30000)) {
            std::fprintf(stderr, "the registration did not succeed\n");
            return 1;
        }
        Settle();
        failures += !Grab(form, out, "5-registration.png");

        const QString password = Child<QLabel>(form, "NewPassLabel")->text().mid(10);
        Child<QPushButton>(form, "LogInAfterRegButton")->click();
        Child<QLineEdit>(form, "PasswordEdit")->setText(password);
        Child<QPushButton>(form, "LogInButton")->click();
        if (!WaitEvents([] { return !MainForm.isNull(); }, 30000)) {
            std::fprintf(stderr, "the log-in did not succeed\n");
            return 1;
        }
        TEnterPrivateKeyForm dialog(MainForm);
        dialog.show();
        Child<QLineEdit>(&dialog, "PrKeyMemo")->setText(QString(64, 'A'));
        Child<QPushButton>(&dialog, "SaveKeyButton")->click();
        Settle();
        failures += !Grab(&dialog, out, "6-private-key.png");
        dialog.reject();
    } catch (const std::exception& e) {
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
