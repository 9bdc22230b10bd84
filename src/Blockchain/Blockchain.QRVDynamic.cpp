/*
 * Opens the coin accounts, dbc/token64.db, keeping the file open and creating it empty when
 * missing.
 */
#include "Blockchain/Blockchain.QRVDynamic.h"

TBlockchainQRVDynamic::TBlockchainQRVDynamic(const std::string& ABaseFolder)
    : TTypedAccountsFile<TTokenBase>(ABaseFolder, "dbc", "token64.db", 4, 12) {
    FKeepOpen = true;
    CreateIfMissing();
}
