#include "Blockchain/Blockchain.CrashZeros.h"

#include <algorithm>

TCrashZeros::TCrashZeros(Integer AFirstRecord, Integer ARecordSize)
    : FRecordSize(ARecordSize), FOffset(static_cast<int64_t>(AFirstRecord) * ARecordSize) {}

Integer TCrashZeros::RecordOfRun(int64_t ARunStart, int64_t AEnd, bool AAtEnd) const {
    int64_t first = -1;
    // A whole record of zeros inside the run.
    const int64_t record = (ARunStart + FRecordSize - 1) / FRecordSize;
    if ((record + 1) * FRecordSize <= AEnd) first = record;
    // A page of zeros, zeros from a page boundary to the end of the file, or from a page boundary
    // on through a record of zeros: the record the page begins in.
    const int64_t page = (ARunStart + kPage - 1) / kPage * kPage;
    if (page + kPage <= AEnd || (AAtEnd && page < AEnd) ||
        (first >= 0 && page <= first * FRecordSize)) {
        const int64_t inRecord = page / FRecordSize;
        first = first < 0 ? inRecord : std::min(first, inRecord);
    }
    return static_cast<Integer>(first);
}

void TCrashZeros::Feed(const uint8_t* AData, size_t ASize) {
    const auto nonZero = [](uint8_t AByte) { return AByte != 0; };
    for (size_t at = 0; FFound < 0 && at + FRecordSize <= ASize; at += FRecordSize) {
        const uint8_t* begin = AData + at;
        const uint8_t* end = begin + FRecordSize;
        const uint8_t* firstByte = std::find_if(begin, end, nonZero);
        if (firstByte == end) {
            if (FRunStart < 0) FRunStart = FOffset;
        } else {
            // The zeros before this record's first byte end a run; those inside the record are
            // shorter than a record and a page.
            const int64_t runStart = FRunStart < 0 ? FOffset : FRunStart;
            FFound = RecordOfRun(runStart, FOffset + (firstByte - begin), false);
            const uint8_t* lastByte = std::find_if(std::make_reverse_iterator(end),
                                                   std::make_reverse_iterator(begin), nonZero)
                                          .base();
            FRunStart = lastByte == end ? -1 : FOffset + (lastByte - begin);
        }
        FOffset += FRecordSize;
    }
}

Integer TCrashZeros::FirstRecord(bool AAtEnd) const {
    if (FFound >= 0 || FRunStart < 0) return FFound;
    return RecordOfRun(FRunStart, FOffset, AAtEnd);
}
