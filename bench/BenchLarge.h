#pragma once

// The network-scale run of the chain benchmarks: ZORVIK_BENCH_LARGE=1 asks for
// ten times the usual chain (10,000,000 coin blocks, 1,000,000 accounts). It is
// never on by default, so that the smoke run and an ordinary run stay short.

#include <cstdlib>
#include <cstring>

inline bool Large() {
    const char* s = std::getenv("ZORVIK_BENCH_LARGE");
    return s != nullptr && std::strcmp(s, "1") == 0;
}
