#pragma once

// TesselDeclassify marks bytes computed from secrets as public at the point where the
// algorithm publishes them or only a public fact about them is used: a signature's R and s,
// whether a nonce candidate fell in range (a rejected candidate is thrown away). Code after
// that point may branch on them.
//
// In the program it does nothing. The constant-time checks (tests/ct) build the crypto code
// with ZORVIK_CT_VALIDATION, where it tells valgrind's memcheck that the bytes are defined from
// here on, so that the checks follow a secret along the whole road and report any branch or
// memory index that depends on it before it is published.

#include <cstddef>

#ifdef ZORVIK_CT_VALIDATION
#include <valgrind/memcheck.h>
#endif

inline void TesselDeclassify([[maybe_unused]] const void* AData, [[maybe_unused]] size_t ALength) {
#ifdef ZORVIK_CT_VALIDATION
    VALGRIND_MAKE_MEM_DEFINED(AData, ALength);
#endif
}
