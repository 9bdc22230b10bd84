#pragma once

// Shared pieces of the big-integer tests: a deterministic random source and
// conversions between TBigInteger and GMP values (through the byte forms).

#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../tools/chaingen/SplitMix.h"
#include "Crypto/Tessel/Tessel.BigInteger.h"

// A deterministic IRandom (splitmix64) so that random draws repeat run to run.
class TTestRandom : public IRandom {
public:
    explicit TTestRandom(uint64_t ASeed) : FState(ASeed) {}

    uint64_t Next64() { return SplitMix64(FState); }
    void NextBytes(TBytes& ABuf) override {
        ++FBytesCalls;
        for (auto& b : ABuf) b = (uint8_t)Next64();
    }
    double NextDouble() override { return (double)(Next64() >> 11) / 9007199254740992.0; }
    int32_t Next() override { return (int32_t)(Next64() & 0x7FFFFFFF); }
    int32_t Next(int32_t AMaxValue) override {
        return AMaxValue <= 1 ? 0 : (int32_t)(Next64() % (uint64_t)AMaxValue);
    }
    int32_t Next(int32_t AMinValue, int32_t AMaxValue) override {
        return AMinValue + Next(AMaxValue - AMinValue);
    }

    int32_t FBytesCalls = 0;

private:
    uint64_t FState;
};

// An IRandom that hands out the bytes of a script, one byte per requested
// byte, and raises once the script is used up (so that a draw loop cannot spin).
class TScriptedRandom : public IRandom {
public:
    explicit TScriptedRandom(std::vector<uint8_t> ABytes) : FBytes(std::move(ABytes)) {}

    void NextBytes(TBytes& ABuf) override {
        ++FBytesCalls;
        for (auto& b : ABuf) {
            if (FPos >= FBytes.size()) throw std::runtime_error("random script used up");
            b = FBytes[FPos++];
        }
    }
    double NextDouble() override { throw std::runtime_error("not scripted"); }
    int32_t Next() override { throw std::runtime_error("not scripted"); }
    int32_t Next(int32_t) override { throw std::runtime_error("not scripted"); }
    int32_t Next(int32_t, int32_t) override { throw std::runtime_error("not scripted"); }

    int32_t FBytesCalls = 0;

private:
    std::vector<uint8_t> FBytes;
    size_t FPos = 0;
};

// RAII holder of an mpz_t.
struct TMpz {
    mpz_t v;
    TMpz() { mpz_init(v); }
    explicit TMpz(const char* AHex) { mpz_init_set_str(v, AHex, 16); }
    TMpz(const TMpz& AOther) { mpz_init_set(v, AOther.v); }
    TMpz& operator=(const TMpz& AOther) {
        mpz_set(v, AOther.v);
        return *this;
    }
    ~TMpz() { mpz_clear(v); }
    operator mpz_ptr() { return v; }
    operator mpz_srcptr() const { return v; }
    std::string Hex() const {
        char* s = mpz_get_str(nullptr, 16, v);
        std::string r(s);
        void (*freefunc)(void*, size_t);
        mp_get_memory_functions(nullptr, nullptr, &freefunc);
        freefunc(s, r.size() + 1);
        return r;
    }
};

inline TBigInteger FromMpz(const TMpz& AX) {
    size_t count = 0;
    TBytes bytes((mpz_sizeinbase(AX.v, 2) + 7) / 8 + 1);
    mpz_export(bytes.data(), &count, 1, 1, 1, 0, AX.v);
    bytes.resize(count);
    return TBigInteger(mpz_sgn(AX.v), bytes);
}

inline TMpz ToMpz(const TBigInteger& AX) {
    TMpz r;
    const TBytes mag = AX.Abs().ToByteArrayUnsigned();
    if (!mag.empty()) mpz_import(r.v, mag.size(), 1, 1, 1, 0, mag.data());
    if (AX.GetSignValue() < 0) mpz_neg(r.v, r.v);
    return r;
}

inline ::testing::AssertionResult SameValue(const TBigInteger& AActual, const TMpz& AExpected) {
    const TMpz actual = ToMpz(AActual);
    if (mpz_cmp(actual.v, AExpected.v) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got " << actual.Hex() << " expected " << AExpected.Hex();
}
