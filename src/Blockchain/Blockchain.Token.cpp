#include "Blockchain/Blockchain.Token.h"

TBlockchainToken::TBlockchainToken(const std::string& ABaseFolder, Integer ATokenID)
    : TTypedChainFile<TCbc4>(ABaseFolder, "smartc", std::to_string(ATokenID) + ".chn"),
      FTokenID(ATokenID) {
    FCreateOnOpen = true;
}
