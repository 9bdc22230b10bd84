// Relay throughput of the peer server: peers send signed token transfers (command 100) to a
// running program, which relays them to the stand-in central node; the central node answers at
// once. Senders of one key (one after another: a key has one request in progress at a time) and
// of 8 keys side by side. Counter: relays/s, each checked to be the central node's answer.
//
// The program is this build's executable; with ZORVIK_OLD_EXE naming an executable of an older
// build, the same runs are made against it in the same run, and the ratios new/old are printed
// at the end (target: at least 0.90).
//
// ZORVIK_BENCH_SMOKE=1 makes each run a few relays.
#include <benchmark/benchmark.h>

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchMain.h"
#include "BenchRatioReporter.h"
#include "BenchSmoke.h"
#include "../tools/chaingen/ChainGen.h"
#include "App/App.Logs.h"
#include "Crypto/Crypto.h"
#include "Net/Net.Protocol.h"
#include "Net/Net.TcpSocket.h"
#include "support/CentralStandin.h"
#include "support/ProgramRun.h"

namespace {

// Relays per benchmark iteration, per sender.
int RelaysPerSender(int ASenders) { return Smoke() ? 2 : (ASenders == 1 ? 24 : 4); }

// A key and the transfers it signs, as the program's token transfer builds them.
struct TSigner {
    std::string PrivateKey, PublicKey;
    explicit TSigner(int AIndex) {
        char first[3];
        std::snprintf(first, sizeof first, "%02x", 0x30 + AIndex);
        PrivateKey = first + std::string("2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a7988");
        TryGetPublicKey(PrivateKey, PublicKey);
    }
    std::string Transfer(const std::string& AReqID) const {
        const std::string from = PublicKey.substr(PublicKey.size() - 40), to(40, 'b'),
                          token(40, 'c');
        const std::string line = from + " " + to + " " + token + " 1.5";
        std::string signature;
        SignMessage(line, HexToBytes(PrivateKey), signature);
        return "TknCTransfer " + AReqID + " " + from + " " + to + " 1.5 <" + line + "> " +
               signature + " " + PublicKey + " " + token;
    }
};

// One command 100 on a connection of its own; the reply text, or "" when none came.
std::string Relay(int APort, const std::string& AText) {
    TTcpSocket socket;
    if (!socket.Connect("127.0.0.1", static_cast<uint16_t>(APort), 5000)) return std::string();
    std::vector<uint8_t> request(5);
    request[0] = kCmdValidation;
    PutInt32LE(request.data() + 1, static_cast<int32_t>(AText.size()));
    request.insert(request.end(), AText.begin(), AText.end());
    uint8_t head[4];
    if (!socket.SendAll(request.data(), request.size()) ||
        socket.ReceiveExact(head, 4, 20000, 0, nullptr) != TTcpSocket::TReadResult::rrDone)
        return std::string();
    const int32_t length = GetInt32LE(head);
    if (length <= 0 || length > (1 << 20)) return std::string();
    std::string reply(static_cast<size_t>(length), '\0');
    if (socket.ReceiveExact(reinterpret_cast<uint8_t*>(reply.data()), reply.size(), 20000, 0,
                            nullptr) != TTcpSocket::TReadResult::rrDone)
        return std::string();
    const uint8_t goodbye = 0;
    socket.SendAll(&goodbye, 1);
    return reply;
}

// The central node's own answer to request AReqID ("<command> <ID> ..." or "URKError <ID> ..."),
// not one of the relaying program's error replies.
bool IsCentralAnswer(const std::string& AReply, const std::string& AReqID) {
    const size_t space = AReply.find(' ');
    return space != std::string::npos && AReply.compare(space + 1, AReqID.size() + 1, AReqID + " ") == 0;
}

// The stand-in central node and a program relaying to it.
class TRelayRig {
public:
    explicit TRelayRig(const std::string& AExe) : FExe(AExe) {
        TChainGenOptions opt;
        opt.OutDir = FData.Path();
        opt.Accounts = 10;
        opt.Blocks = 20;
        TChainGen(opt).WriteFiles();
        FCentral = std::make_unique<TCentralStandin>(FData.Path(), "");
        if (!FCentral->Running() || !std::filesystem::exists(AExe)) return;
        FDir = std::make_unique<TProgramDir>(AExe);
        const std::vector<int> ports = FreeLoopbackPorts(3);
        FPort = ports[0];
        FDir->WriteSettings("[connections]\nlisten_to=127.0.0.1:" + std::to_string(ports[0]) +
                            "\nnodes=[127.0.0.1:" + std::to_string(ports[1]) +
                            "]\ncentral_node=" + FCentral->Central() + "\n[http]\nport=" +
                            std::to_string(ports[2]) + "\n[sync]\ntokens=[]\n");
        FProgram = std::make_unique<TProcess>(*FDir);
        FReady = WaitUntil([&] { return IsListening(FPort) || !FProgram->Running(); }, 60000) &&
                 FProgram->Running();
    }
    ~TRelayRig() {
        if (FProgram) {
            FProgram->Signal(SIGTERM);
            FProgram->WaitExit();
        }
    }
    bool Ready() const { return FReady; }
    int Port() const { return FPort; }

private:
    std::string FExe;
    TTempDir FData;
    std::unique_ptr<TCentralStandin> FCentral;
    std::unique_ptr<TProgramDir> FDir;
    std::unique_ptr<TProcess> FProgram;
    int FPort = 0;
    bool FReady = false;
};

void RunRelays(benchmark::State& AState, const std::string& AExe, int ASenders) {
    TRelayRig rig(AExe);
    if (!rig.Ready()) {
        BenchFail(AState, "the program does not relay (" + AExe + ")");
        return;
    }
    std::vector<TSigner> signers;
    for (int i = 0; i < ASenders; ++i) signers.emplace_back(i);
    const int each = RelaysPerSender(ASenders);
    std::atomic<int> failed{0};
    int round = 0;
    for (auto _ : AState) {
        ++round;
        std::vector<std::thread> senders;
        for (int s = 0; s < ASenders; ++s) {
            senders.emplace_back([&, s] {
                for (int i = 0; i < each; ++i) {
                    const std::string id =
                        "B" + std::to_string(round) + "x" + std::to_string(s) + "x" + std::to_string(i);
                    if (!IsCentralAnswer(Relay(rig.Port(), signers[s].Transfer(id)), id)) ++failed;
                }
            });
        }
        for (auto& t : senders) t.join();
        if (failed.load() > 0) {
            BenchFail(AState, std::to_string(failed.load()) + " relays not answered by the central node");
            break;
        }
    }
    AState.counters["relays/s"] = benchmark::Counter(static_cast<double>(each * ASenders),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

std::string NewExe() {
#ifdef ZORVIK_EXE
    return ZORVIK_EXE;
#else
    return std::string();
#endif
}

std::string OldExe() {
    const char* old = std::getenv("ZORVIK_OLD_EXE");
    return old ? old : "";
}

void BM_RelayOneKey(benchmark::State& AState) { RunRelays(AState, NewExe(), 1); }
void BM_RelayEightKeys(benchmark::State& AState) { RunRelays(AState, NewExe(), 8); }
void BM_RelayOneKeyOld(benchmark::State& AState) { RunRelays(AState, OldExe(), 1); }
void BM_RelayEightKeysOld(benchmark::State& AState) { RunRelays(AState, OldExe(), 8); }

}  // namespace

int main(int argc, char** argv) {
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // No log object: the relaying happens in the program's process.
    const int iterations = Smoke() ? 1 : 3;
    if (NewExe().empty()) {
        std::printf("the program is not built in this configuration (it needs the UI)\n");
        return 0;
    }
    benchmark::RegisterBenchmark("BM_RelayOneKey", BM_RelayOneKey)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations);
    benchmark::RegisterBenchmark("BM_RelayEightKeys", BM_RelayEightKeys)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations);
    if (!OldExe().empty()) {
        benchmark::RegisterBenchmark("BM_RelayOneKeyOld", BM_RelayOneKeyOld)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations);
        benchmark::RegisterBenchmark("BM_RelayEightKeysOld", BM_RelayEightKeysOld)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations);
    }
    TRatioReporter reporter;
    const int failures = RunBenchmarksCounted(&reporter);
    for (const char* name : {"BM_RelayOneKey", "BM_RelayEightKeys"}) {
        const double now = reporter.Time(name), before = reporter.Time(std::string(name) + "Old");
        if (now > 0 && before > 0) {
            std::printf("%s: %.2fx the relays per second of the older build (target at least 0.90)\n",
                        name, before / now);
        }
    }
    ::benchmark::Shutdown();
    return BenchExitCode(failures);
}
