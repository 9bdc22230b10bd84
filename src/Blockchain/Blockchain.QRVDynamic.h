// The coin accounts: dbc/token64.db, one TTokenBase a record.
#pragma once

#include <string>
#include <unordered_map>

#include "Blockchain/Blockchain.Intf.h"

class TBlockchainQRVDynamic : public TTypedAccountsFile<TTokenBase> {
public:
    // Creates the empty file when it is missing.
    explicit TBlockchainQRVDynamic(const std::string& ABaseFolder = {});

    // ADict maps user IDs to addresses, the unknown ones empty: fills in the
    // address of each user's coin account, scanning from the last record down
    // and stopping once no value is empty.
    void GetQRVAddresses(std::unordered_map<Integer, std::string>& ADict) { FillAddresses(ADict); }
};
