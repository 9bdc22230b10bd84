// A token chain: smartc/<token ID>.chn, one TCbc4 a record. The file is created
// by its first open or write.
#pragma once

#include "Blockchain/Blockchain.Intf.h"

class TBlockchainToken : public TTypedChainFile<TCbc4> {
public:
    TBlockchainToken(const std::string& ABaseFolder, Integer ATokenID);
    Integer TokenID() const { return FTokenID; }

private:
    Integer FTokenID;
};
