// A token chain: smartc/<token ID>.chn, one TCbc4 a record. The file is created
// by its first open or write.
#pragma once

#include "Blockchain/Blockchain.Intf.h"

class TBlockchainToken : public TTypedChainFile<TCbc4> {
public:
    TBlockchainToken(const std::string& ABaseFolder, Integer ATokenID);
    Integer TokenID() const { return FTokenID; }
    // The file's name in the folder "smartc".
    static std::string FileName(Integer ATokenID) { return std::to_string(ATokenID) + ".chn"; }

private:
    Integer FTokenID;
};
