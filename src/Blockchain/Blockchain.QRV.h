// The coin chain: dbc/token.chn, one Tbc2 a record.
#pragma once

#include "Blockchain/Blockchain.Intf.h"

class TBlockchainQRV : public TTypedChainFile<Tbc2> {
public:
    // Creates the empty file when it is missing.
    explicit TBlockchainQRV(const std::string& ABaseFolder = {});
};
