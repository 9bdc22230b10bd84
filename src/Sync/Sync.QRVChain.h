// Sync thread "dbc": loads and follows the coin chain, the coin accounts and the
// token registrations.
#pragma once

#include "Blockchain/Blockchain.BaseTypes.h"
#include "Sync/Sync.Base.h"

class TQRVChainBlocksUpdater : public TSyncChain {
public:
    TQRVChainBlocksUpdater(const std::string& AAddress, uint16_t APort,
                           const TSyncTimings& ATimings);

protected:
    void Execute() override;

private:
    // Asks the node's totals. False on a stop request.
    bool RequestTotals();
    // The initial download: accounts, then blocks, until the totals are reached.
    // False on a stop request, and when the node is left for bringing nothing new
    // in kIdleRepliesToLeave replies in a row while its totals say there are more
    // (the download then counts as done, and the error flag moves the thread on).
    bool InitialDownload();
    static constexpr int kIdleRepliesToLeave = 3;
    // One polling round: 104, 103, 102. A node that brings nothing in kIdleRepliesToLeave rounds
    // in a row while the two leading registrations are missing here is left (error flag).
    void Poll();
    // One exchange each. They answer the record count received, or -1 when the
    // thread was asked to terminate.
    int32_t RequestQRVChainBlocks();
    int32_t RequestDynQRVChainBlocks();
    int32_t RequestTokenICOBlocks();
    // Stores one coin or account batch received for ACode at AFrom.
    int32_t RequestCoinBatch(uint8_t ACode);

    Integer FDynQRVChainTotalBlocksToLoad = 0;
    Integer FQRVChainTotalBlocksToLoad = 0;
    bool FNeedDelay = false;
    int64_t FShownTotal = -1;
    int FIdleRounds = 0;  // polling rounds in a row that brought nothing (see Poll)
};
