#pragma once

// The smoke run of the benchmarks (CI, under sanitizers): ZORVIK_BENCH_SMOKE=1
// asks every benchmark for tiny sizes, so that a whole program ends in a few
// seconds.

#include <cstdlib>
#include <cstring>

inline bool Smoke() {
    const char* s = std::getenv("ZORVIK_BENCH_SMOKE");
    return s != nullptr && std::strcmp(s, "1") == 0;
}
