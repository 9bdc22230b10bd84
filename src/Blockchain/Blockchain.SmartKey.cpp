/*
 * Reads the token registry, smartc/smartkey.db. Batches are decoded from the raw records that
 * ReadRecords returns. Each look-up walks the records from 0 with ForEachRecord and stops at the
 * first that matches, either by ticker or address, or by ID.
 */
#include "Blockchain/Blockchain.SmartKey.h"

TBlockchainSmartKey::TBlockchainSmartKey(const std::string& ABaseFolder)
    : TRecordsFile(ABaseFolder, "smartc", "smartkey.db", TCSmartKey::Size) {
    FKeepOpen = true;
    FSyncEachWrite = true;
    // No mark tells what is on disk: a crash's zeros are judged by the tail alone.
    FCutsPageTail = true;
    CreateIfMissing();
}

std::vector<TCSmartKey> TBlockchainSmartKey::ReadBlocks(Integer ASkip, Integer ANumber) {
    return RecordsFromBytes<TCSmartKey>(ReadRecords(ASkip, ANumber, false));
}

bool TBlockchainSmartKey::TryGet(const std::string& ATickerOrAddress, TCSmartKey& ASmartKey) {
    bool Found = false;
    ForEachRecord(0, [&](Integer, const uint8_t* ARec) {
        TCSmartKey Key;
        Key.Assign(ARec);
        // The ticker is compared before key1, so a ticker match in an earlier record wins over an
        // address match in a later one.
        if (Key.Abreviature() != ATickerOrAddress && Key.key1() != ATickerOrAddress) return true;
        ASmartKey = Key;
        Found = true;
        return false;
    });
    return Found;
}

bool TBlockchainSmartKey::TryGet(Integer ATokenID, TCSmartKey& ASmartKey) {
    bool Found = false;
    ForEachRecord(0, [&](Integer, const uint8_t* ARec) {
        // Reads only the little-endian 32-bit ID at byte 312, so a whole TCSmartKey is decoded
        // just for the record that matches.
        if (LoadLE<int32_t>(ARec + 312) != ATokenID) return true;
        ASmartKey.Assign(ARec);
        Found = true;
        return false;
    });
    return Found;
}
