/*
 * Reads and writes the token registration file through TRecordsFile. The descriptor is kept open
 * and synced after each write, and the empty file is created at construction. Records are looked
 * up by index or by a linear scan for a ticker.
 */
#include "Blockchain/Blockchain.ICODat.h"

TBlockchainICODat::TBlockchainICODat(const std::string& ABaseFolder)
    : TRecordsFile(ABaseFolder, "dbc", "icodat.db", TTokenICODat::Size) {
    FKeepOpen = true;
    FSyncEachWrite = true;
    // No mark tells what is on disk: a crash's zeros are judged by the tail alone.
    FCutsPageTail = true;
    CreateIfMissing();
}

std::vector<TTokenICODat> TBlockchainICODat::ReadBlocks(Integer ASkip, Integer ANumber) {
    // The bound keeps ASkip + 2 from overflowing; e.g. ASkip 3 starts at record 5.
    if (ASkip < 0 || ASkip > INT32_MAX - 2) return {};
    return RecordsFromBytes<TTokenICODat>(ReadRecords(ASkip + 2, ANumber, false));
}

bool TBlockchainICODat::TryGet(Integer ASkip, TTokenICODat& AICOBlock) {
    return ReadRecord(ASkip, AICOBlock.Data());
}

bool TBlockchainICODat::TryGet(const std::string& ATicker, TTokenICODat& AICOBlock) {
    bool Found = false;
    // The callback returns true to go on and false once a ticker matches.
    ForEachRecord(0, [&](Integer, const uint8_t* ARec) {
        if (LoadShortString(ARec + TTokenICODat::AbreviatureOffset,
                            TTokenICODat::AbreviatureSpan) != ATicker)
            return true;
        AICOBlock.Assign(ARec);
        Found = true;
        return false;
    });
    return Found;
}
