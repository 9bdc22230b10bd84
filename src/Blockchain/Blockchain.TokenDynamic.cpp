/*
 * Binds a token's accounts to smartc/<ID>.tkn, which, unlike the coin accounts, is created on its
 * first open.
 */
#include "Blockchain/Blockchain.TokenDynamic.h"

TBlockchainTokenDynamic::TBlockchainTokenDynamic(const std::string& ABaseFolder, Integer ATokenID)
    : TTypedAccountsFile<TCTokensBase>(ABaseFolder, "smartc", FileName(ATokenID), 4, -1),
      FTokenID(ATokenID) {
    FCreateOnOpen = true;
}
