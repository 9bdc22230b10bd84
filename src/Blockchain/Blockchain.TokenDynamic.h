// A token's accounts: smartc/<token ID>.tkn, one TCTokensBase a record. The file
// is created by its first open.
#pragma once

#include "Blockchain/Blockchain.Intf.h"

class TBlockchainTokenDynamic : public TTypedAccountsFile<TCTokensBase> {
public:
    TBlockchainTokenDynamic(const std::string& ABaseFolder, Integer ATokenID);
    Integer TokenID() const { return FTokenID; }
    // The file's name in the folder "smartc".
    static std::string FileName(Integer ATokenID) { return std::to_string(ATokenID) + ".tkn"; }

private:
    Integer FTokenID;
};
