// Program entry: takes the single-instance lock, creates the core, starts it, runs the event loop
// until the application ends (or SIGINT/SIGTERM arrives), then stops the core and frees the lock.
// SIGINT and SIGTERM before the core runs end the program at once.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "App/App.Core.h"
#include "App/App.Exceptions.h"
#include "App/App.Intf.h"
#include "App/App.Mutex.h"
#include "App/App.Process.h"
#include "UI/Desktop.h"
#include "Web/server/server.HTTP.h"

// The lock's name.
std::string LockName;

namespace {

int GSignalPipe[2] = {-1, -1};
// 0 while the program starts (before the core runs): nothing is running that a stop would have to
// end, so SIGINT and SIGTERM take their default action and the program ends at once, however the
// start is held up. 1 once the core runs and until the event loop turns: a signal asks for the
// stop through the pipe, which the loop reads as soon as it turns; a second one before that ends
// the program at once. 2 while the event loop turns.
volatile sig_atomic_t GStage = 0;
volatile sig_atomic_t GStopAsked = 0;

// Async-signal-safe: the default action (see GStage), or one byte to the pipe that the event loop
// watches.
void OnTerminateSignal(int ASignal) {
    if (GStage == 0 || (GStage == 1 && GStopAsked)) {
        signal(ASignal, SIG_DFL);
        raise(ASignal);
        return;
    }
    GStopAsked = 1;
    const int saved = errno;
    const char byte = 1;
    ssize_t ignored = write(GSignalPipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

void InstallSignalHandlers() {
    signal(SIGPIPE, SIG_IGN);
    if (pipe2(GSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = OnTerminateSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Whether a window reaches anyone: not under Qt's offscreen or minimal platform (as a headless
// run uses), nor on a display-server platform without a display. Platforms that draw on the
// screen directly (eglfs, linuxfb) count as a display.
bool HasDisplay() {
    const QString platform = QGuiApplication::platformName();
    if (platform == "offscreen" || platform == "minimal") return false;
    if (platform == "xcb" || platform.startsWith("wayland")) {
        return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    }
    return true;
}

// The descriptor limit as high as the system lets the process raise it: the HTTP layer serves
// connections up to the limit less what the sync, the peer server and the files need, and a
// desktop session's usual soft limit (1,024) would leave few of either.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    rlim_t most = limit.rlim_max;
    if (most == RLIM_INFINITY) {
        // No descriptor limit may be infinite; the system's own ceiling stands for it.
        std::ifstream in("/proc/sys/fs/nr_open");
        unsigned long long ceiling = 0;
        if (!(in >> ceiling) || ceiling == 0) return;
        most = static_cast<rlim_t>(ceiling);
    }
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= most) return;
    limit.rlim_cur = most;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// False, with the reason on standard error, when the descriptor limit (raised as far as it goes)
// is below what the program needs to serve: it would start, and its API and sync would find no
// descriptor to serve with, and its logs none to be written with.
bool EnoughDescriptors() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= kLeastDescriptors)
        return true;
    fprintf(stderr,
            "Zorvik: the descriptor limit (ulimit -n) is %llu, below the %zu the program needs to "
            "serve; raise the hard limit (ulimit -Hn %zu) and start it again\n",
            static_cast<unsigned long long>(limit.rlim_cur), kLeastDescriptors, kLeastDescriptors);
    fflush(stderr);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything holds a secret.
    if (!ForbidCoreDumps()) fprintf(stderr, "Zorvik: core dumps could not be turned off\n");
    RaiseDescriptorLimit();
    if (!EnoughDescriptors()) return 1;
    InstallSignalHandlers();
    QApplication app(argc, argv);

    // SIGINT and SIGTERM end every running event loop (the main one or the message box's), as
    // closing the main window does.
    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (GSignalPipe[0] >= 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(GSignalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, [] {
            char buf[16];
            while (read(GSignalPipe[0], buf, sizeof buf) > 0) {
            }
            QCoreApplication::exit(0);
        });
    }

    LockName = "Zorvik";
    std::unique_ptr<TMutex> lock;
    try {
        lock = std::make_unique<TMutex>(LockName);
    } catch (const EFOpenError&) {
        fprintf(stderr, "Zorvik is already started\n");
        fflush(stderr);
        // Without a display nobody could close the box, and the copy would never end.
        if (HasDisplay()) {
            GStage = 1;
            QMessageBox box(QMessageBox::Warning, "Zorvik", "Zorvik is already started",
                            QMessageBox::Ok);
            box.exec();
        }
        return 1;
    } catch (const std::exception& e) {
        fprintf(stderr, "Zorvik: %s\n", e.what());
        return 1;
    }

    // The window side first: the core reaches the main thread through it.
    auto ui = std::make_shared<TUICore>();
    UI = ui;
    int status = 0;
    try {
        AppCore = std::make_shared<TAppCore>(ui->Dispatcher());
        GStage = 1;
        AppCore->Run();
        QTimer::singleShot(0, [] { GStage = 2; });
        UI->Run();
    } catch (const std::exception& e) {
        // A failed start: the core has logged "Error starting node: ..."; no window is shown.
        fprintf(stderr, "Zorvik: %s\n", e.what());
        status = 1;
    }

    if (!EndProgram(std::move(ui), [&lock] { lock.reset(); })) status = 1;
    return status;
}
