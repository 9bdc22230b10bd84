#pragma once

// A benchmark program must fail when the work it measures fails: a timing of a
// download that never completed, or of a digest that came out wrong, is not a
// number anyone should read. Benchmarks report such a failure with BenchFail
// (or BenchCheck), and ZORVIK_BENCHMARK_MAIN() in place of BENCHMARK_MAIN()
// then ends the program with a non-zero status, so the smoke run in CI fails.
// A run that Google Benchmark itself reports as errored counts too.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

// Failures recorded so far in this program.
// The process's resident memory now, in MiB (VmRSS of /proc/self/status; 0 when unreadable).
inline double ResidentMB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

inline std::atomic<int>& BenchFailures() {
    static std::atomic<int> count{0};
    return count;
}

// A failure outside any benchmark (setup, a result checked after the runs).
inline void BenchFail(const std::string& AWhy) {
    ++BenchFailures();
    std::fprintf(stderr, "FAILED: %s\n", AWhy.c_str());
}

// A failure of the measured work: recorded, and the benchmark ends with it
// (shown under its name). Inside the timed loop, leave the loop after it
// (break): the remaining iterations would still run.
inline void BenchFail(benchmark::State& AState, const std::string& AWhy) {
    BenchFail(AWhy);
    AState.SkipWithError(AWhy.c_str());
}

// Records a failure when AOk is false; returns AOk.
inline bool BenchCheck(benchmark::State& AState, bool AOk, const std::string& AWhat) {
    if (!AOk) BenchFail(AState, AWhat);
    return AOk;
}

// Wraps a display reporter and counts the runs that ended with an error, so a
// SkipWithError that did not go through BenchFail still fails the program.
class TErrorCountingReporter : public benchmark::BenchmarkReporter {
public:
    explicit TErrorCountingReporter(benchmark::BenchmarkReporter& AInner) : FInner(AInner) {}
    bool ReportContext(const Context& AContext) override { return FInner.ReportContext(AContext); }
    void ReportRuns(const std::vector<Run>& ARuns) override {
        for (const auto& run : ARuns) {
            if (run.error_occurred) ++FErrors;
        }
        FInner.ReportRuns(ARuns);
    }
    void Finalize() override { FInner.Finalize(); }
    int Errors() const { return FErrors; }

private:
    benchmark::BenchmarkReporter& FInner;
    int FErrors = 0;
};

// Runs the registered benchmarks through AReporter (nullptr: the display the
// command line asks for) and returns the number of failures; call between
// Initialize and Shutdown.
inline int RunBenchmarksCounted(benchmark::BenchmarkReporter* AReporter = nullptr) {
    TErrorCountingReporter counting(
        AReporter != nullptr ? *AReporter : *benchmark::CreateDefaultDisplayReporter());
    benchmark::RunSpecifiedBenchmarks(&counting);
    // Every errored run also shows as a recorded failure when it came through
    // BenchFail; the larger count is the number of distinct failures.
    return std::max(counting.Errors(), BenchFailures().load());
}

// The exit status of a benchmark program after its runs.
inline int BenchExitCode(int AFailures) {
    if (AFailures > 0) {
        std::fprintf(stderr,
                     "%d benchmark(s) failed: the measured work failed or gave a wrong result.\n",
                     AFailures);
        return 1;
    }
    return 0;
}

#define ZORVIK_BENCHMARK_MAIN()                                             \
    int main(int argc, char** argv) {                                       \
        ::benchmark::Initialize(&argc, argv);                               \
        if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
        const int failures = RunBenchmarksCounted();                        \
        ::benchmark::Shutdown();                                            \
        return BenchExitCode(failures);                                     \
    }                                                                       \
    int main(int, char**)
