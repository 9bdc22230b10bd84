/*
 * Opens the coin chain, dbc/token.chn, keeping it open and creating it empty when missing.
 */
#include "Blockchain/Blockchain.QRV.h"

TBlockchainQRV::TBlockchainQRV(const std::string& ABaseFolder)
    : TTypedChainFile<Tbc2>(ABaseFolder, "dbc", "token.chn") {
    FKeepOpen = true;
    CreateIfMissing();
}
