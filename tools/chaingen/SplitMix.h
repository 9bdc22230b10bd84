// splitmix64: the small deterministic generator behind generated chains, test operands and
// benchmark inputs, so that a seed gives the same values on every run and machine.
#pragma once

#include <cstdint>

// The step added to the state before each value.
constexpr uint64_t kSplitMixGamma = 0x9E3779B97F4A7C15ULL;

// The next value of the sequence whose state is AState (advanced by one step).
inline uint64_t SplitMix64(uint64_t& AState) {
    uint64_t z = (AState += kSplitMixGamma);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}
