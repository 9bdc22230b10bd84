// The token registry: smartc/smartkey.db, one TCSmartKey a record.
#pragma once

#include <string>
#include <vector>

#include "Blockchain/Blockchain.Intf.h"

class TBlockchainSmartKey : public TRecordsFile {
public:
    // Creates the empty file when it is missing.
    explicit TBlockchainSmartKey(const std::string& ABaseFolder = {});

    std::vector<TCSmartKey> ReadBlocks(Integer ASkip, Integer ANumber);
    // The first record whose ticker, or else address (key1), equals the text.
    bool TryGet(const std::string& ATickerOrAddress, TCSmartKey& ASmartKey);
    // The first record with that SmartID.
    bool TryGet(Integer ATokenID, TCSmartKey& ASmartKey);
};
