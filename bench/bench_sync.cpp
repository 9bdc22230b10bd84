// Initial download of the coin chain from the stand-in node over loopback: the
// real core, node client and chain store, with a window double that does
// nothing. Side by side: the same bytes sent raw over a loopback socket in the
// same batches (the floor). Counters: blocks/s and the peak resident memory
// during the download (MB).
//
// Full size: 1,000,000 blocks and 100,000 accounts. ZORVIK_BENCH_LARGE=1: the
// network scale, 10,000,000 blocks and 1,000,000 accounts, with 10 tokens of
// 100,000 blocks that the program downloads beside the coin chain (targets: at
// least 1,000,000 blocks/s, peak under 300 MB). ZORVIK_BENCH_SMOKE=1 shrinks the
// chain so the program ends in a few seconds.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchLarge.h"
#include "BenchMain.h"
#include "BenchRatioReporter.h"
#include "BenchSmoke.h"
#include "../tests/support/FakeAppCore.h"
#include "../tests/support/LoopbackPorts.h"
#include "../tests/support/TempDir.h"
#include "../tools/chaingen/ChainGen.h"
#include "App/App.Core.h"
#include "App/App.Intf.h"
#include "Net/Net.Client.h"
#include "Net/Net.Protocol.h"
#include "Net/Net.TcpSocket.h"

namespace {

int32_t BlockCount() { return Smoke() ? 20000 : Large() ? 10000000 : 1000000; }
int32_t AccountCount() { return Smoke() ? 2000 : Large() ? 1000000 : 100000; }
int32_t TokenCount() { return Large() && !Smoke() ? 10 : 0; }

// The generated chain, made once per size and kept under the build folder.
std::string DataDir() {
    std::string dir = std::string(ZORVIK_BINARY_DIR) + "/bench-data/sync-" +
                      std::to_string(BlockCount()) + "-" + std::to_string(AccountCount());
    if (TokenCount() > 0) dir += "-" + std::to_string(TokenCount());
    if (!std::filesystem::exists(dir + "/done")) {
        std::filesystem::remove_all(dir);
        TChainGenOptions opt;
        opt.OutDir = dir;
        opt.Accounts = AccountCount();
        opt.Blocks = BlockCount();
        opt.Tokens = TokenCount();
        opt.TokenBlocks = 100000;
        opt.TokenAccounts = 1000;
        TChainGen(opt).WriteFiles();
        std::ofstream(dir + "/done") << "ok\n";
    }
    return dir;
}

// The stand-in node as a child process (with the switches AArgs); its first line names its
// address.
class TStandinProcess {
public:
    explicit TStandinProcess(const std::string& AData, std::vector<std::string> AArgs = {}) {
        std::string exe = std::string(ZORVIK_BINARY_DIR) + "/tools/standin/zorvik-standin";
        int out[2];
        if (!std::filesystem::exists(exe) || ::pipe(out) != 0) return;
        std::vector<std::string> args = {exe, "--data", AData, "--port", "0"};
        args.insert(args.end(), AArgs.begin(), AArgs.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        FPid = ::fork();
        if (FPid == 0) {
            ::dup2(out[1], 1);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        if (line.rfind("listening ", 0) == 0) FAddress = line.substr(10);
    }
    ~TStandinProcess() {
        if (FPid > 0) {
            ::kill(FPid, SIGTERM);
            ::waitpid(FPid, nullptr, 0);
        }
    }
    const std::string& Address() const { return FAddress; }

private:
    pid_t FPid = -1;
    std::string FAddress;
};

// A window that only hears when the download is done.
class TQuietUI : public IUI {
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

// Peak resident memory since the last reset, in MB.
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double PeakMemoryMB() {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmHWM:") {
            double kb = 0;
            in >> kb;
            return kb / 1024.0;
        }
    }
    return 0;
}

// The program's core over a fresh folder under the build folder (ASub), syncing from the node at
// ANode, with a window that only hears when the download is done (AUi); not started yet.
std::shared_ptr<TAppCore> NewClientCore(const std::string& ASub, const std::string& ANode,
                                        std::shared_ptr<TQuietUI>& AUi) {
    std::string base = std::string(ZORVIK_BINARY_DIR) + "/bench-data/" + ASub;
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base);
    std::ofstream(base + "/settings.ini")
        << "[connections]\nlisten_to=127.0.0.1:" << FreeLoopbackPort() << "\nnodes=[" << ANode
        << "]\n[http]\nport=" << FreeLoopbackPort() << "\n[sync]\ntokens=[]\n";
    AUi = std::make_shared<TQuietUI>();
    UI = AUi;
    auto core = std::make_shared<TAppCore>(nullptr, base);
    AppCore = core;
    return core;
}

// Stops the core and releases it with the window; answers whether the download ended (ADone)
// with every block of the chain.
bool StopClientCore(std::shared_ptr<TAppCore>& ACore, bool ADone) {
    const bool complete = ADone && ACore->GetQRVChainBlocksCount() == BlockCount();
    ACore->Stop();
    AppCore.reset();
    ACore.reset();
    UI.reset();
    return complete;
}

void BM_InitialDownload(benchmark::State& AState) {
    std::string data = DataDir();
    TStandinProcess node(data);
    if (node.Address().empty()) {
        BenchFail(AState, "zorvik-standin is not built");
        return;
    }
    double peak = 0;
    for (auto _ : AState) {
        AState.PauseTiming();
        std::shared_ptr<TQuietUI> ui;
        auto core = NewClientCore("sync-client", node.Address(), ui);
        ResetPeakMemory();
        AState.ResumeTiming();
        core->Run();
        bool done = ui->WaitDone(600);
        AState.PauseTiming();
        peak = std::max(peak, PeakMemoryMB());
        if (!StopClientCore(core, done)) {
            BenchFail(AState, "the download did not complete");
            break;
        }
        AState.ResumeTiming();
    }
    AState.SetItemsProcessed(AState.iterations() * BlockCount());
    AState.counters["blocks/s"] = benchmark::Counter(static_cast<double>(BlockCount()),
                                                     benchmark::Counter::kIsIterationInvariantRate);
    AState.counters["peak_MB"] = peak;
}
BENCHMARK(BM_InitialDownload)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(Smoke() ? 1 : 2);

// Time to the API (the end of the initial download, the token registry included) from the
// program's start beside ASilent nodes that accept connections and never answer, both sync
// threads starting on a silent node when there is one; the pool's sound node serves the chain.
// At the node's time constants (each silent node costs a 10 s reply limit when waited for); the
// smoke run scales them down. Printed after the runs: the time with 12 silent nodes as a ratio to
// the time with the sound node alone (target: the API within 30 s).
void TimeToApiBesideSilentNodes(benchmark::State& AState, int ASilent) {
    const int silentCount = ASilent;
    std::string data = DataDir();
    TStandinProcess node(data);
    const std::string silentDir = std::string(ZORVIK_BINARY_DIR) + "/bench-data/sync-silent";
    std::filesystem::create_directories(silentDir);
    std::vector<std::unique_ptr<TStandinProcess>> silent;
    std::vector<std::string> pool;
    for (int i = 0; i < silentCount; ++i) {
        silent.push_back(std::make_unique<TStandinProcess>(
            silentDir, std::vector<std::string>{"--stall-after", "0"}));
        pool.push_back(silent.back()->Address());
    }
    pool.push_back(node.Address());
    for (const std::string& address : pool) {
        if (address.empty()) {
            BenchFail(AState, "zorvik-standin is not built");
            return;
        }
    }
    TSyncTimings timings;
    if (Smoke()) {
        timings = timings.Scaled(0.05);
        timings.ReceivePollMs = 10;
        timings.ReceiveTimeoutMs = 1000;
    }
    for (auto _ : AState) {
        AState.PauseTiming();
        std::shared_ptr<TQuietUI> ui;
        auto core = NewClientCore("sync-client-silent", node.Address(), ui);
        core->NodeClient().SetTimings(timings);
        auto calls = std::make_shared<std::atomic<int>>(0);
        TNodeClient::TNodeSource source;
        source.GetNodeToConnect = [pool, calls] {
            return pool[std::min<size_t>(static_cast<size_t>(calls->fetch_add(1)),
                                         pool.size() - 1)];
        };
        source.GetAnotherNodeToConnect = [pool](const std::string& ACur) {
            auto at = std::find(pool.begin(), pool.end(), ACur);
            return at == pool.end() || at + 1 == pool.end() ? pool.front() : *(at + 1);
        };
        source.Nodes = [pool] { return pool; };
        core->NodeClient().SetNodeSource(source);
        AState.ResumeTiming();
        core->Run();
        bool done = ui->WaitDone(600);
        AState.PauseTiming();
        if (!StopClientCore(core, done)) {
            BenchFail(AState, "the download did not complete");
            break;
        }
        AState.ResumeTiming();
    }
}
void BM_TimeToApiSoundNodeAlone(benchmark::State& AState) { TimeToApiBesideSilentNodes(AState, 0); }
BENCHMARK(BM_TimeToApiSoundNodeAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
void BM_TimeToApiBesideTwelveSilentNodes(benchmark::State& AState) {
    TimeToApiBesideSilentNodes(AState, 12);
}
BENCHMARK(BM_TimeToApiBesideTwelveSilentNodes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// A core that only counts what it is given: the node client and the protocol
// alone, without the chain store.
class TCountingCore : public TFakeAppCore {
public:
    Integer GetUserID() override { return -1; }
    bool GetLoadingStatus() override { return false; }
    Integer GetQRVChainBlockSize() override { return kQRVChainBlockSize; }
    Integer GetQRVChainBlocksCount() override { return FBlocks.load(); }
    void SetQRVChainBlocks(Integer, const TBytes& ABytes) override {
        FBlocks += static_cast<Integer>(ABytes.size() / kQRVChainBlockSize);
    }
    Integer GetDynQRVChainBlockSize() override { return kDynQRVChainBlockSize; }
    Integer GetDynQRVChainBlocksCount() override { return FAccounts.load(); }
    void SetDynQRVChainBlocks(Integer, const TBytes& ABytes) override {
        FAccounts += static_cast<Integer>(ABytes.size() / kDynQRVChainBlockSize);
    }
    Integer GetTokenICOBlockSize() override { return kTokenICOBlockSize; }
    // The download takes the registrations too before it counts as done.
    Integer GetTokenICOBlocksCount() override { return FRegistrations.load(); }
    void SetTokenICOBlocks(Integer, const TBytes& ABytes) override {
        FRegistrations += static_cast<Integer>(ABytes.size() / kTokenICOBlockSize);
    }
    Integer GetSmartKeyBlocksCount() override { return 0; }
    Integer GetSmartKeyBlockSize() override { return kSmartKeyBlockSize; }
    void SetSmartKeyBlocks(Integer, const TBytes&) override {}
    std::vector<Integer> GetTokensToSynchronize() override { return {}; }

private:
    std::atomic<Integer> FBlocks{0}, FAccounts{0}, FRegistrations{0};
};

void BM_InitialDownloadClientOnly(benchmark::State& AState) {
    std::string data = DataDir();
    TStandinProcess node(data);
    if (node.Address().empty()) {
        BenchFail(AState, "zorvik-standin is not built");
        return;
    }
    for (auto _ : AState) {
        auto ui = std::make_shared<TQuietUI>();
        UI = ui;
        auto core = std::make_shared<TCountingCore>();
        AppCore = core;
        TNodeClient client;
        std::string address = node.Address();
        client.SetNodeSource(
            {[address] { return address; }, [address](const std::string&) { return address; }});
        client.Start();
        const bool done = ui->WaitDone(600);
        AState.PauseTiming();
        const bool complete = done && core->GetQRVChainBlocksCount() == BlockCount() &&
                              core->GetDynQRVChainBlocksCount() == AccountCount();
        client.Stop();
        AppCore.reset();
        UI.reset();
        if (!complete) {
            BenchFail(AState, "the download did not complete");
            break;
        }
        AState.ResumeTiming();
    }
    AState.counters["blocks/s"] = benchmark::Counter(static_cast<double>(BlockCount()),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_InitialDownloadClientOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the chain's bytes in batches of 3000 records behind a 4-byte count,
// from a writer thread to a reader over a loopback socket.
void BM_RawLoopbackFloor(benchmark::State& AState) {
    std::string data = DataDir();
    const std::vector<uint8_t> chain = ReadFileBytes(data + "/dbc/token.chn");
    TLoopbackListener listener;
    for (auto _ : AState) {
        std::thread writer([&] {
            int fd = listener.Accept();
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            uint8_t req[5];
            const size_t batch = static_cast<size_t>(kNodeBatchMax) * kQRVChainBlockSize;
            std::vector<uint8_t> reply;
            reply.reserve(4 + batch);
            for (size_t at = 0; at <= chain.size(); at += batch) {
                if (::recv(fd, req, 5, MSG_WAITALL) != 5) break;
                size_t n = std::min(batch, chain.size() - at);
                reply.resize(4 + n);
                PutInt32LE(reply.data(), static_cast<int32_t>(n / kQRVChainBlockSize));
                std::memcpy(reply.data() + 4, chain.data() + at, n);
                ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                if (n == 0) break;
            }
            ::close(fd);
        });
        TTcpSocket sock;
        sock.Connect("127.0.0.1", listener.Port(), 5000);
        std::vector<uint8_t> buf;
        int32_t from = 0;
        for (;;) {
            auto req = NodeRequest(kCmdQRVChainBlocks, from);
            sock.SendAll(req.data(), req.size());
            uint8_t c[4];
            if (sock.ReceiveExact(c, 4, 10000, 0, nullptr) != TTcpSocket::TReadResult::rrDone)
                break;
            int32_t n = GetInt32LE(c);
            if (n <= 0) break;
            buf.resize(static_cast<size_t>(n) * kQRVChainBlockSize);
            sock.ReceiveExact(buf.data(), buf.size(), 10000, 0, nullptr);
            from += n;
        }
        sock.Close();
        writer.join();
        benchmark::DoNotOptimize(from);
        if (from != BlockCount()) {
            BenchFail(AState, "the raw transfer did not complete");
            break;
        }
    }
    AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(chain.size()));
    AState.counters["blocks/s"] = benchmark::Counter(static_cast<double>(BlockCount()),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RawLoopbackFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TRatioReporter reporter;
    const int failures = RunBenchmarksCounted(&reporter);
    const double alone = reporter.Time("BM_TimeToApiSoundNodeAlone");
    const double silent = reporter.Time("BM_TimeToApiBesideTwelveSilentNodes");
    if (alone > 0 && silent > 0) {
        std::printf(
            "API beside 12 silent nodes: %.1f s, %.1fx the time with the sound node alone "
            "(%.1f s); target: within 30 s at the node's time constants\n",
            silent / 1000.0, silent / alone, alone / 1000.0);
    }
    ::benchmark::Shutdown();
    return BenchExitCode(failures);
}
