// Where the zeros of a crash begin in a file of fixed-size records: whole records of zeros, a page
// of zeros, or zeros from a page boundary to the end of the file.
#include "Blockchain/Blockchain.CrashZeros.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// AFirst records of ASize bytes, none of them zero anywhere, from record AFirstRecord on; then the
// bytes [AZeroFrom, AZeroTo) of the file (offsets from the file's start) set to zero.
std::vector<uint8_t> Records(int AFirstRecord, int ACount, int ASize, int64_t AZeroFrom,
                             int64_t AZeroTo) {
    std::vector<uint8_t> bytes(static_cast<size_t>(ACount) * ASize, 0x5a);
    const int64_t base = static_cast<int64_t>(AFirstRecord) * ASize;
    for (int64_t at = AZeroFrom; at < AZeroTo; ++at) {
        if (at >= base && at - base < static_cast<int64_t>(bytes.size()))
            bytes[static_cast<size_t>(at - base)] = 0;
    }
    return bytes;
}

TEST(CrashZeros, TableOfFiles) {
    struct TCase {
        const char* Why;
        int FirstRecord, Count, Size;
        int64_t ZeroFrom, ZeroTo;  // ZeroTo -1: to the end of what is fed
        bool AtEnd;
        Integer Want;
    };
    const TCase cases[] = {
        {"no zeros", 30, 20, 120, 0, 0, true, -1},
        {"zeros inside a record, short of a page boundary", 30, 20, 120, 3610, 3700, true, -1},
        {"a record's last bytes zero, the file's end on no boundary", 30, 20, 120, 5950, -1, true,
         -1},
        {"zeros from the boundary inside the last record, 34, to the end", 30, 5, 120, 4096, -1,
         true, 34},
        {"the same, but the file goes on past what was fed", 30, 5, 120, 4096, -1, false, -1},
        {"zeros from the boundary inside record 34 on, records of zeros after it", 30, 10, 120,
         4096, -1, false, 34},
        {"zeros from before the boundary, inside record 34, to the end", 30, 10, 120, 4090, -1,
         true, 34},
        {"a whole page of zeros, then records", 30, 80, 120, 4096, 8192, false, 34},
        {"a whole page of zeros, then records (264 bytes)", 30, 40, 264, 8192, 12288, false, 31},
        {"one whole record of zeros, then records", 30, 20, 120, 3720, 3840, false, 31},
        {"a record of zeros beginning exactly on a page", 0, 80, 128, 4096, 4224, false, 32},
        {"zeros across two records, no whole one", 30, 20, 120, 3650, 3760, false, -1},
    };
    for (const TCase& c : cases) {
        const int64_t end = static_cast<int64_t>(c.FirstRecord + c.Count) * c.Size;
        const std::vector<uint8_t> bytes =
            Records(c.FirstRecord, c.Count, c.Size, c.ZeroFrom, c.ZeroTo < 0 ? end : c.ZeroTo);
        // Whole, and a record at a time: where the feeding is split changes nothing.
        TCrashZeros whole(c.FirstRecord, c.Size);
        whole.Feed(bytes.data(), bytes.size());
        EXPECT_EQ(whole.FirstRecord(c.AtEnd), c.Want) << c.Why;
        TCrashZeros parts(c.FirstRecord, c.Size);
        for (size_t at = 0; at < bytes.size(); at += static_cast<size_t>(c.Size))
            parts.Feed(bytes.data() + at, static_cast<size_t>(c.Size));
        EXPECT_EQ(parts.FirstRecord(c.AtEnd), c.Want) << c.Why;
    }
}

}  // namespace
