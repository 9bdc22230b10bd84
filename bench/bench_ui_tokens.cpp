// The main window's log-in over a chain of many tokens: from the press that logs in (the window
// made, shown, its token list, ticker strip, first explorer page and coin history filled) until the
// event loop is quiet, with 14, 2,000 and 10,000 token registrations (14 and 200 in the smoke run).
// Each count runs in a process of its own (three times; the run with the shortest longest wait
// counts), which reports:
// - latency_ms: the longest an event posted during the log-in waited to be handled (a probe thread
//   posts one every 2 ms);
// - login_ms: the time from the press until every token is listed;
// - rss_mb: the process's memory once the window is filled (before_login_mb: with the core and the
//   start window only), and records_mb, the bytes of the tokens' records (registrations, registry
//   records, blocks and accounts).
// Every run is checked: one picker row per token, one strip button per token and the window's two.
// Targets, printed at the end: with 2,000 tokens every event handled within 100 ms; memory within
// twice that of 14 tokens plus the tokens' records; time and memory growing no more than in
// proportion to the count (the 10,000 run against the 2,000 one).
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchMain.h"
#include "BenchUIChain.h"
#include "support/LookalikeChain.h"
#include "UI/Form.Main.Explorer.h"
#include "UI/Form.Main.h"
#include "UI/Form.Start.h"
#include "UI/Styles.h"

namespace {

using TClock = std::chrono::steady_clock;

std::vector<Integer> Counts() {
    if (Smoke()) return {14, 200};
    return {14, 2000, 10000};
}

TChainGenOptions Options(Integer ATokens) {
    namespace fs = std::filesystem;
    TChainGenOptions o = LookalikeChain(ATokens, 100, 2000);
    o.OutDir = (fs::path(ZORVIK_BINARY_DIR) / "bench-data" / ("ui-tokens-" + std::to_string(ATokens)))
                   .string();
    return o;
}

// The bytes of the tokens' records in the chain folder.
double RecordsMB(const TChainGenOptions& AOptions) {
    namespace fs = std::filesystem;
    uintmax_t bytes = fs::file_size(fs::path(AOptions.OutDir) / "dbc" / "icodat.db");
    for (const auto& entry : fs::directory_iterator(fs::path(AOptions.OutDir) / "smartc"))
        bytes += entry.file_size();
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

struct TResult {
    bool Ok = false;
    double LatencyMs = 0, LogInMs = 0, ResidentMB = 0, CoreMB = 0;
    std::string Error;
};

// In a process of its own: the core over the chain, then the log-in, measured.
TResult RunLogIn(const TChainGenOptions& AOptions) {
    TResult result;
    auto app = MakeUIBenchApp("bench_ui_tokens");
    TUIBenchCore core(AOptions.OutDir);
    core.Core->SetUserID(TChainGen::UserOf(0));
    std::unique_ptr<TMainForm> form;

    // The probe: an event every 2 ms, each noting how long it waited.
    std::atomic<bool> probing{true};
    double longest = 0;
    std::thread probe([&] {
        while (probing) {
            const auto posted = TClock::now();
            QMetaObject::invokeMethod(
                app.get(),
                [&longest, posted] {
                    const double waited =
                        std::chrono::duration<double, std::milli>(TClock::now() - posted).count();
                    if (waited > longest) longest = waited;
                },
                Qt::QueuedConnection);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // The start window shows first, as in the program: its fonts and styles are loaded before the
    // log-in. A few quiet turns, so the probe's own start is not counted either.
    QPointer<TStartForm> start = new TStartForm();
    start->show();
    const auto settle = TClock::now() + std::chrono::milliseconds(300);
    while (TClock::now() < settle) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    longest = 0;
    result.CoreMB = ResidentMB();

    const auto pressed = TClock::now();
    // What the UI object does on a successful log-in: the start window released, the main
    // window made and shown.
    QTimer::singleShot(0, app.get(), [&] {
        if (start) start->close();
        form = std::make_unique<TMainForm>();
        form->resize(1200, 960);
        form->show();
    });
    const size_t frames = static_cast<size_t>(AOptions.Tokens) + 2;
    auto filled = [&] {
        return form && form->TokensModel()->rowCount() == AOptions.Tokens &&
               form->ExplorerPage()->TickersFrames().size() == frames &&
               form->ExplorerPage()->PendingWork() == 0;
    };
    const auto deadline = TClock::now() + std::chrono::seconds(300);
    while (!filled() && TClock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    result.LogInMs = std::chrono::duration<double, std::milli>(TClock::now() - pressed).count();
    // Then half a second of what follows (the coin history, paints), still probed.
    const auto quiet = TClock::now() + std::chrono::milliseconds(500);
    while (TClock::now() < quiet) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    probing = false;
    probe.join();
    QCoreApplication::processEvents();
    result.LatencyMs = longest;
    result.ResidentMB = ResidentMB();
    result.Ok = filled();
    if (!result.Ok)
        result.Error = "the window lists " +
                       std::to_string(form ? form->TokensModel()->rowCount() : 0) + " tokens and " +
                       std::to_string(form ? form->ExplorerPage()->TickersFrames().size() : 0) +
                       " buttons, not " + std::to_string(AOptions.Tokens) + " and " +
                       std::to_string(frames);
    form.reset();
    return result;
}

// Runs the log-in in a child process (the parent never makes the application, so each count
// starts from nothing) and reads what it reports.
TResult RunChild(const TChainGenOptions& AOptions) {
    int fds[2];
    if (::pipe(fds) != 0) return {false, 0, 0, 0, 0, "no pipe"};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const TResult r = RunLogIn(AOptions);
        std::ostringstream out;
        out << r.Ok << ' ' << r.LatencyMs << ' ' << r.LogInMs << ' ' << r.ResidentMB << ' '
            << r.CoreMB << ' ' << r.Error << '\n';
        const std::string text = out.str();
        if (::write(fds[1], text.data(), text.size()) < 0) ::_exit(2);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    TResult r;
    std::istringstream in(text);
    in >> r.Ok >> r.LatencyMs >> r.LogInMs >> r.ResidentMB >> r.CoreMB;
    std::getline(in, r.Error);
    if (text.empty()) r.Error = "the measuring process ended without a report";
    return r;
}

struct TRun {
    TResult Result;
    double RecordsMB = 0;
};
std::map<Integer, TRun>& Runs() {
    static std::map<Integer, TRun> runs;
    return runs;
}

void BM_LogInWithTokens(benchmark::State& AState) {
    const Integer count = static_cast<Integer>(AState.range(0));
    const TChainGenOptions options = Options(count);
    {
        TChainGen gen(options);
        WriteUIBenchChainOnce(gen, options);
    }
    TRun run;
    run.RecordsMB = RecordsMB(options);
    for (auto _ : AState) {
        // The quietest of a few runs: other processes on the machine only ever add to a wait.
        for (int i = 0; i < (Smoke() ? 1 : 3); ++i) {
            const TResult r = RunChild(options);
            if (!r.Ok) {
                run.Result = r;
                break;
            }
            if (i == 0 || r.LatencyMs < run.Result.LatencyMs) run.Result = r;
        }
        if (!BenchCheck(AState, run.Result.Ok, run.Result.Error)) break;
        AState.SetIterationTime(run.Result.LogInMs / 1000.0);
    }
    AState.counters["tokens"] = count;
    AState.counters["latency_ms"] = run.Result.LatencyMs;
    AState.counters["login_ms"] = run.Result.LogInMs;
    AState.counters["rss_mb"] = run.Result.ResidentMB;
    AState.counters["before_login_mb"] = run.Result.CoreMB;
    AState.counters["records_mb"] = run.RecordsMB;
    Runs()[count] = run;
}

void Register() {
    for (Integer count : Counts())
        benchmark::RegisterBenchmark("BM_LogInWithTokens", BM_LogInWithTokens)
            ->Arg(count)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
}

void PrintTargets() {
    const auto& runs = Runs();
    const auto base = runs.find(14);
    for (const auto& [count, run] : runs) {
        if (count == 14 || base == runs.end()) continue;
        const double bound = 2 * (base->second.Result.ResidentMB + run.RecordsMB);
        std::printf(
            "%d tokens: longest wait %.1f ms%s; memory %.1f MB, bound 2 x (%.1f + %.1f) = %.1f MB "
            "(%s)\n",
            count, run.Result.LatencyMs,
            count == 2000 ? (run.Result.LatencyMs <= 100 ? " (target 100 ms: met)"
                                                         : " (target 100 ms: NOT met)")
                          : "",
            run.Result.ResidentMB, base->second.Result.ResidentMB, run.RecordsMB, bound,
            run.Result.ResidentMB <= bound ? "met" : "NOT met");
    }
    const auto small = runs.find(2000), large = runs.find(10000);
    if (small != runs.end() && large != runs.end())
        std::printf("10,000 against 2,000 tokens: log-in %.2fx, memory above 14 tokens %.2fx "
                    "(5x: in proportion)\n",
                    large->second.Result.LogInMs / small->second.Result.LogInMs,
                    (large->second.Result.ResidentMB - base->second.Result.ResidentMB) /
                        (small->second.Result.ResidentMB - base->second.Result.ResidentMB));
}

}  // namespace

int main(int argc, char** argv) {
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Register();
    const int failures = RunBenchmarksCounted();
    PrintTargets();
    ::benchmark::Shutdown();
    return BenchExitCode(failures);
}
