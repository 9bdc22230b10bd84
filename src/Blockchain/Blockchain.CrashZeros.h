#pragma once

#include <cstddef>
#include <cstdint>

#include "Blockchain/Blockchain.BaseTypes.h"

// Where the zeros a crash leaves in a file of fixed-size records begin. A file system writes a
// file's pages (4 KiB, aligned in the file) whole or not at all, so after a crash a page the
// program had written may read as zeros: a page of zeros, or zeros from a page boundary to the
// end of the file or on through a record of zeros, which a record size that does not divide the
// page (120, 264) puts inside a record. No node sends a whole record of zeros, and a page of zeros
// holds several, so each of these marks a record never written whole; the zeros a node may send
// inside a record end before the next record's bytes. Fed the records in file order; FirstRecord
// answers the first record the zeros take, or -1.
class TCrashZeros {
public:
    static constexpr int64_t kPage = 4096;

    // AFirstRecord: the index of the first record fed; ARecordSize: its size in bytes.
    TCrashZeros(Integer AFirstRecord, Integer ARecordSize);
    // Whole records, in file order. Once a record is found, later ones change nothing.
    void Feed(const uint8_t* AData, size_t ASize);
    // The first record the zeros take; AAtEnd: the records fed reach the end of the file, so
    // zeros from a page boundary to there count as well.
    Integer FirstRecord(bool AAtEnd) const;

private:
    // A run of zeros from ARunStart to AEnd (offsets in the file) has ended.
    Integer RecordOfRun(int64_t ARunStart, int64_t AEnd, bool AAtEnd) const;

    Integer FRecordSize;
    int64_t FOffset;         // the file offset of the next byte fed
    int64_t FRunStart = -1;  // where the zeros that reach FOffset began, or -1
    Integer FFound = -1;
};
