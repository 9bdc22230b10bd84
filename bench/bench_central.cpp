// The central-node text client finding its reply: the node client's request to the stand-in
// central node, its reply alone, and its reply after a megabyte of empty lines or of lines for
// another request (sent in one burst). Each reply is checked. The ratios flood/alone are printed
// at the end (target: a reply after the lines is found about as fast as without them; the lines
// cost their reading, not a search of everything queued on every read).
//
// ZORVIK_BENCH_SMOKE=1 makes the floods smaller.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "BenchMain.h"
#include "BenchRatioReporter.h"
#include "BenchSmoke.h"
#include "../tools/chaingen/ChainGen.h"
#include "Net/Net.Client.h"
#include "Net/Net.Data.h"
#include "support/CentralStandin.h"

namespace {

int64_t FloodBytes() { return Smoke() ? 100000 : 1000000; }

// The stand-in central node over a small generated chain and a node client asking it.
struct TRig {
    TTempDir Data;
    std::unique_ptr<TCentralStandin> Central;
    std::unique_ptr<TNodeClient> Client;

    TRig() {
        TChainGenOptions opt;
        opt.OutDir = Data.Path();
        opt.Accounts = 10;
        opt.Blocks = 20;
        TChainGen(opt).WriteFiles();
        Central = std::make_unique<TCentralStandin>(Data.Path(), "");
        CentralNodeHost = "127.0.0.1";
        CentralNodePort = Central->CentralPort();
        Client = std::make_unique<TNodeClient>();
        TCentralNodeTimings t;
        t.AfterSendPauseMs = 0;  // the pause would be most of each request
        Client->SetCentralNodeTimings(t);
    }
};

TRig& Rig() {
    static TRig rig;
    return rig;
}

void Request(benchmark::State& AState, const std::string& AFlood) {
    TRig& rig = Rig();
    if (!rig.Central->Running()) {
        BenchFail(AState, "the stand-in central node does not run");
        return;
    }
    rig.Central->Command("reply-flood " + AFlood);
    for (auto _ : AState) {
        const std::string reply = rig.Client->DoRequest("R1", "GetBlockCount1 * *");
        if (reply != "GetBlockCount1 R1 20") {
            BenchFail(AState, "the reply was not found: " + reply);
            break;
        }
    }
    rig.Central->Command("reply-flood empty 0");
}

void BM_ReplyAlone(benchmark::State& AState) { Request(AState, "empty 0"); }
void BM_ReplyAfterEmptyLines(benchmark::State& AState) {
    Request(AState, "empty " + std::to_string(FloodBytes()) + " 1048576");
}
void BM_ReplyAfterForeignLines(benchmark::State& AState) {
    Request(AState, "foreign " + std::to_string(FloodBytes()) + " 1048576");
}

BENCHMARK(BM_ReplyAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReplyAfterEmptyLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReplyAfterForeignLines)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TRatioReporter reporter;
    const int failures = RunBenchmarksCounted(&reporter);
    const double alone = reporter.Time("BM_ReplyAlone");
    for (const char* name : {"BM_ReplyAfterEmptyLines", "BM_ReplyAfterForeignLines"}) {
        const double flood = reporter.Time(name);
        if (alone > 0 && flood > 0) {
            std::printf("%s: %.1fx the time of a reply alone (%.1f ms more for %lld bytes)\n", name,
                        flood / alone, flood - alone, static_cast<long long>(FloodBytes()));
        }
    }
    ::benchmark::Shutdown();
    return BenchExitCode(failures);
}
