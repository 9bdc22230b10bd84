// The program executable for end-to-end tests. It is built only in the Qt build (ZORVIK_UI=ON);
// elsewhere the tests that start it are still listed, as skipped with the reason, instead of
// vanishing from the run.
#pragma once

#include <gtest/gtest.h>

#ifdef ZORVIK_EXE
inline constexpr const char* kProgramExe = ZORVIK_EXE;
#else
inline constexpr const char* kProgramExe = nullptr;
#endif

inline constexpr const char* kNoProgramReason =
    "the program is not built in this configuration (it needs the UI: ZORVIK_UI=ON)";

// Ends the current test (or SetUp) as skipped when the program is not built.
#define SKIP_WITHOUT_PROGRAM()                                        \
    do {                                                              \
        if (kProgramExe == nullptr) GTEST_SKIP() << kNoProgramReason; \
    } while (false)
