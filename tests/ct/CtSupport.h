#pragma once

// Support of the constant-time checks. Each ct_*.cpp program runs secret-road
// code with its secret bytes marked undefined for valgrind's memcheck: any
// branch or memory index that depends on them is then reported ("Conditional
// jump or move depends on uninitialised value(s)", or a use in an address),
// and valgrind --error-exitcode=1 fails the test. Results are marked defined
// again before the program looks at them. Outside valgrind the marks do
// nothing and the programs only check their results.
//
// Each program also takes the argument --leak, on which it runs a known
// variable-time routine on a secret instead: CTest expects memcheck to report
// that run (tests/ct/CMakeLists.txt), which shows the check can fail.

#include <valgrind/memcheck.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Marks ALength bytes at AData as secret (undefined to memcheck).
inline void CtSecret(const void* AData, size_t ALength) {
    VALGRIND_MAKE_MEM_UNDEFINED(AData, ALength);
}

// Marks ALength bytes at AData as public again.
inline void CtPublic(const void* AData, size_t ALength) {
    VALGRIND_MAKE_MEM_DEFINED(AData, ALength);
}

// Makes bit 0 of the word at AWord public, the other 31 bits staying as they
// are (for a secret whose low bit a test fixes, so that a branch on "is it
// zero" is decided).
inline void CtPublicBit0(const uint32_t* AWord) {
    unsigned char vbits[4];
    if (VALGRIND_GET_VBITS(AWord, vbits, 4) != 1) return;  // not under valgrind
    vbits[0] &= 0xFE;                                      // a set vbit marks an undefined bit
    VALGRIND_SET_VBITS(AWord, vbits, 4);
}

// A value of a secret computation made public, for the checks of the result.
template <class T>
T CtDeclassify(T AValue) {
    CtPublic(&AValue, sizeof AValue);
    return AValue;
}

// Deterministic test data (splitmix64): the checks do not depend on the values.
class TCtRandom {
public:
    explicit TCtRandom(uint64_t ASeed) : FState(ASeed) {}
    uint64_t Next() {
        uint64_t z = (FState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    void Fill(uint32_t* AWords, int ACount) {
        for (int i = 0; i < ACount; ++i) AWords[i] = (uint32_t)Next();
    }

private:
    uint64_t FState;
};

// Counts failed result checks; the program's exit status.
inline int& CtFailures() {
    static int count = 0;
    return count;
}

inline void CtExpect(bool AOk, const char* AWhat) {
    if (!AOk) {
        ++CtFailures();
        std::fprintf(stderr, "FAILED: %s\n", AWhat);
    }
}
