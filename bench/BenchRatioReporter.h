#pragma once

// A console reporter that also keeps the time per iteration of every
// benchmark by name, so a benchmark program can print ratios between an
// implementation of ours and a reference run in the same process.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

class TRatioReporter : public benchmark::ConsoleReporter {
public:
    TRatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& ARuns) override {
        for (const auto& run : ARuns) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                Times[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(ARuns);
    }
    // Time per iteration by benchmark name; 0 when the benchmark did not run.
    double Time(const std::string& AName) const {
        auto it = Times.find(AName);
        return it == Times.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> Times;
};
