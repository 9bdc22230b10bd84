// The token registrations: dbc/icodat.db, one TTokenICODat a record. The record
// at index i describes the token whose ID is i; records 0 and 1 are left out of
// the token list.
#pragma once

#include <string>
#include <vector>

#include "Blockchain/Blockchain.Intf.h"

class TBlockchainICODat : public TRecordsFile {
public:
    // Creates the empty file when it is missing.
    explicit TBlockchainICODat(const std::string& ABaseFolder = {});

    // The token list: element i is record ASkip + 2 + i.
    std::vector<TTokenICODat> ReadBlocks(Integer ASkip, Integer ANumber);
    // Record ASkip of the file itself: the registration of token ASkip.
    bool TryGet(Integer ASkip, TTokenICODat& AICOBlock);
    // The first record whose ticker equals ATicker exactly.
    bool TryGet(const std::string& ATicker, TTokenICODat& AICOBlock);
};
