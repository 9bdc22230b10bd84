// Sync thread "smartc": loads and follows the token registry and the chains of
// the followed tokens.
#pragma once

#include "Blockchain/Blockchain.BaseTypes.h"
#include "Sync/Sync.Base.h"

class TTokensChainsBlocksUpdater : public TSyncChain {
public:
    TTokensChainsBlocksUpdater(const std::string& AAddress, uint16_t APort,
                               const TSyncTimings& ATimings);

protected:
    void Execute() override;

private:
    void SyncRound();
    // One exchange each; they answer whether the token's file is complete for now
    // (fewer than 3000 records came), and false on a stop request too (the caller
    // looks at Terminated). A batch the store refuses raises EChainStoreRefused.
    bool RequestDynTokenChainBlocks(Integer ATokenID);
    bool RequestTokenChainBlocks(Integer ATokenID);
    bool RequestTokenBatch(uint8_t ACode, Integer ATokenID);
};
