/*
 * Binds a token's chain to smartc/<ID>.chn, which is created on its first open rather than here.
 */
#include "Blockchain/Blockchain.Token.h"

TBlockchainToken::TBlockchainToken(const std::string& ABaseFolder, Integer ATokenID)
    : TTypedChainFile<TCbc4>(ABaseFolder, "smartc", FileName(ATokenID)), FTokenID(ATokenID) {
    FCreateOnOpen = true;
}
