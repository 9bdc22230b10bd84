#pragma once

// Shared pieces of the word-arithmetic and field tests: word arrays to and
// from GMP values, and operand sets (random words from a fixed seed plus the
// values at the word boundaries where carries and folds go wrong).

#include <gmp.h>

#include <cstdint>
#include <vector>

#include "Crypto/BigIntegerTestSupport.h"

using TWords = std::vector<uint32_t>;

inline TMpz MpzOf(const uint32_t* AX, int32_t ALen) {
    TMpz r;
    mpz_import(r.v, (size_t)ALen, -1, 4, 0, 0, AX);
    return r;
}

inline TMpz MpzOf(const TWords& AX) { return MpzOf(AX.data(), (int32_t)AX.size()); }

// ALen words of AX modulo 2^(32 ALen) (AX non-negative).
inline TWords WordsOf(const TMpz& AX, int32_t ALen) {
    TMpz m;
    mpz_fdiv_r_2exp(m.v, AX.v, 32 * (unsigned long)ALen);
    TWords w((size_t)ALen, 0);
    size_t count = 0;
    mpz_export(w.data(), &count, -1, 4, 0, 0, m.v);
    return w;
}

inline TWords WordsOfHex(const char* AHex, int32_t ALen) { return WordsOf(TMpz(AHex), ALen); }

inline TWords RandomWords(TTestRandom& ARandom, int32_t ALen) {
    TWords w((size_t)ALen);
    for (auto& x : w) x = (uint32_t)ARandom.Next64();
    return w;
}

// Words that are random, or (one time in four) all ones or zero, so that long
// carry and borrow chains come up often.
inline TWords EdgyWords(TTestRandom& ARandom, int32_t ALen) {
    TWords w((size_t)ALen);
    for (auto& x : w) {
        const uint64_t r = ARandom.Next64();
        switch (r & 7) {
            case 0:
                x = 0xFFFFFFFF;
                break;
            case 1:
                x = 0;
                break;
            default:
                x = (uint32_t)(r >> 32);
        }
    }
    return w;
}

inline ::testing::AssertionResult SameWords(const TWords& AActual, const TMpz& AExpected) {
    const TMpz actual = MpzOf(AActual);
    TMpz expected;
    mpz_fdiv_r_2exp(expected.v, AExpected.v, 32 * AActual.size());
    if (mpz_cmp(actual.v, expected.v) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got " << actual.Hex() << " expected " << expected.Hex();
}
