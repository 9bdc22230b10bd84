// Initial download of program B from program A's peer server over loopback, side by side with the
// same download from the stand-in node: the real core, node client and chain store on B's side;
// on A's side the real core (store and peer server) in a child process over a copy of the chain.
// Counter: blocks/s; the ratio A/stand-in is printed at the end (target: at least 0.8).
//
// Full size: 1,000,000 blocks and 100,000 accounts. ZORVIK_BENCH_SMOKE=1 shrinks the chain.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "BenchMain.h"
#include "BenchRatioReporter.h"
#include "BenchSmoke.h"
#include "../tests/support/LoopbackPorts.h"
#include "../tools/chaingen/ChainGen.h"
#include "App/App.Core.h"
#include "App/App.Intf.h"
#include "Net/Net.Data.h"
#include "Net/Net.TcpSocket.h"

namespace {

int32_t BlockCount() { return Smoke() ? 20000 : 1000000; }
int32_t AccountCount() { return Smoke() ? 2000 : 100000; }

std::string BenchDir() { return std::string(ZORVIK_BINARY_DIR) + "/bench-data"; }

// The generated chain, in a folder of this benchmark's own: CTest runs the sync benchmark at the
// same time, and a folder it is still writing gave program A a chain cut short.
std::string DataDir() {
    const std::string dir = BenchDir() + "/peer-chain-" + std::to_string(BlockCount()) + "-" +
                            std::to_string(AccountCount());
    if (!std::filesystem::exists(dir + "/done")) {
        std::filesystem::remove_all(dir);
        TChainGenOptions opt;
        opt.OutDir = dir;
        opt.Accounts = AccountCount();
        opt.Blocks = BlockCount();
        TChainGen(opt).WriteFiles();
        std::ofstream(dir + "/done") << "ok\n";
    }
    return dir;
}

// A copy of the chain as program A's folder (its store may add files of its own).
std::string ProgramADir(const std::string& AData) {
    const std::string dir = BenchDir() + "/peer-program-a-" + std::to_string(BlockCount());
    if (!std::filesystem::exists(dir + "/done")) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        for (const char* sub : {"dbc", "smartc"}) {
            std::filesystem::copy(AData + "/" + sub, dir + "/" + sub,
                                  std::filesystem::copy_options::recursive);
        }
        std::ofstream(dir + "/done") << "ok\n";
    }
    return dir;
}

std::string Settings(int AListenPort, const std::string& ANode) {
    return "[connections]\nlisten_to=127.0.0.1:" + std::to_string(AListenPort) + "\nnodes=[" +
           ANode + "]\n[http]\nport=" + std::to_string(FreeLoopbackPort()) +
           "\n[sync]\ntokens=[]\n";
}

bool Answers(const std::string& AHost, int APort) {
    TTcpSocket socket;
    return socket.Connect(AHost, static_cast<uint16_t>(APort), 1000);
}

// A node in a child process: the stand-in (exec'd) or program A (this program's own core,
// forked before any thread of this process is started).
class TNodeProcess {
public:
    static TNodeProcess Standin(const std::string& AData, int APort) {
        TNodeProcess node;
        const std::string exe = std::string(ZORVIK_BINARY_DIR) + "/tools/standin/zorvik-standin";
        if (!std::filesystem::exists(exe)) return node;
        node.FPid = ::fork();
        if (node.FPid == 0) {
            ::execl(exe.c_str(), exe.c_str(), "--data", AData.c_str(), "--port",
                    std::to_string(APort).c_str(), nullptr);
            ::_exit(127);
        }
        node.FPort = APort;
        return node;
    }
    static TNodeProcess ProgramA(const std::string& ADir, int APort) {
        TNodeProcess node;
        std::ofstream(ADir + "/settings.ini")
            << Settings(APort, "127.0.0.1:" + std::to_string(FreeLoopbackPort()));
        node.FPid = ::fork();
        if (node.FPid == 0) {
            auto core = std::make_shared<TAppCore>(nullptr, ADir);
            AppCore = core;
            core->Run();
            for (;;) ::pause();
        }
        node.FPort = APort;
        return node;
    }
    TNodeProcess() = default;
    TNodeProcess(TNodeProcess&& AOther) noexcept : FPid(AOther.FPid), FPort(AOther.FPort) {
        AOther.FPid = -1;
    }
    ~TNodeProcess() {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
    }
    // Waits until the node accepts connections; false when it never does.
    bool Ready() const {
        for (int i = 0; FPid > 0 && i < 600; ++i) {
            if (Answers("127.0.0.1", FPort)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(FPort); }

private:
    pid_t FPid = -1;
    int FPort = 0;
};

// A window that only hears when the download is done.
class TDoneUI : public IUI {
public:
    void Run() override {}
    void ShowMainForm() override {}
    void ShowEnterPrivateKeyForm() override {}
    void ShowTotalBlocksToDownload(uint64_t) override {}
    void ShowDownloadProgress() override {}
    void ShowDownloadingDone() override {
        std::lock_guard<std::mutex> guard(FLock);
        FDone = true;
        FCond.notify_all();
    }
    void NotifyNewQRVBlocks(bool) override {}
    void NotifyNewToken(const TCSmartKey&) override {}
    void NotifyNewTokenBlocks(const TCSmartKey&, bool) override {}
    void NotifyNewICOBlocks() override {}
    void NotifyNewDynTokenBlocks(const TCSmartKey&, bool) override {}
    bool WaitDone(int ASeconds) {
        std::unique_lock<std::mutex> lock(FLock);
        return FCond.wait_for(lock, std::chrono::seconds(ASeconds), [this] { return FDone; });
    }

private:
    std::mutex FLock;
    std::condition_variable FCond;
    bool FDone = false;
};

// Program B's initial download from ANode; false when it did not complete.
bool Download(const std::string& ANode) {
    const std::string base = BenchDir() + "/peer-b";
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base);
    std::ofstream(base + "/settings.ini") << Settings(FreeLoopbackPort(), ANode);
    // The pool of the previous download is not B's.
    NodesManager.Clear();
    auto ui = std::make_shared<TDoneUI>();
    UI = ui;
    auto core = std::make_shared<TAppCore>(nullptr, base);
    AppCore = core;
    core->Run();
    const bool done = ui->WaitDone(600);
    const bool complete = done && core->GetQRVChainBlocksCount() == BlockCount() &&
                          core->GetDynQRVChainBlocksCount() == AccountCount();
    core->Stop();
    AppCore.reset();
    core.reset();
    UI.reset();
    return complete;
}

void RunDownloads(benchmark::State& AState, TNodeProcess& ANode) {
    if (!ANode.Ready()) {
        BenchFail(AState, "the node does not answer");
        return;
    }
    for (auto _ : AState) {
        if (!Download(ANode.Address())) {
            BenchFail(AState, "the download did not complete");
            break;
        }
    }
    AState.counters["blocks/s"] = benchmark::Counter(static_cast<double>(BlockCount()),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DownloadFromStandin(benchmark::State& AState) {
    TNodeProcess node = TNodeProcess::Standin(DataDir(), FreeLoopbackPort());
    RunDownloads(AState, node);
}
BENCHMARK(BM_DownloadFromStandin)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(Smoke() ? 1 : 2);

// Forked by main before any benchmark has started a thread.
std::unique_ptr<TNodeProcess> GProgramA;

void BM_DownloadFromProgram(benchmark::State& AState) { RunDownloads(AState, *GProgramA); }
BENCHMARK(BM_DownloadFromProgram)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(Smoke() ? 1 : 2);

}  // namespace

int main(int argc, char** argv) {
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    GProgramA = std::make_unique<TNodeProcess>(
        TNodeProcess::ProgramA(ProgramADir(DataDir()), FreeLoopbackPort()));
    TRatioReporter reporter;
    const int failures = RunBenchmarksCounted(&reporter);
    const double standin = reporter.Time("BM_DownloadFromStandin");
    const double program = reporter.Time("BM_DownloadFromProgram");
    if (standin > 0 && program > 0) {
        std::printf(
            "download from program A: %.2fx the speed of the download from the stand-in "
            "node (target at least 0.80)\n",
            standin / program);
    }
    GProgramA.reset();
    ::benchmark::Shutdown();
    return BenchExitCode(failures);
}
