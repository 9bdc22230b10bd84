// The ways a disk fails a write, as the tests of whole-or-nothing files ask for them through the
// write seam (SetWriteLimitForTests): full before the first byte, full within the data, or the
// sync failing; with the reason the program's message gives for each.
#pragma once

#include <cstdint>
#include <vector>

struct TDiskFailure {
    const char* Why;
    int64_t Bytes;  // bytes that still fit; -1: no limit
    bool FailSync;
    const char* Reason;
};

// AWithin: the bytes that fit in the "full within" case (less than the data written).
inline std::vector<TDiskFailure> DiskFailures(int64_t AWithin) {
    return {{"full at once", 0, false, "No space left on device"},
            {"full within the data", AWithin, false, "No space left on device"},
            {"the sync fails", -1, true, "Input/output error"}};
}
