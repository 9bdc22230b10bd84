#include "Sync/Sync.TokensChains.h"

#include "App/App.Intf.h"
#include "App/App.Logs.h"
#include "Net/Net.Protocol.h"

TTokensChainsBlocksUpdater::TTokensChainsBlocksUpdater(const std::string& AAddress, uint16_t APort,
                                                       const TSyncTimings& ATimings)
    : TSyncChain("smartc", AAddress, APort, ATimings) {}

void TTokensChainsBlocksUpdater::Execute() {
    RunSession([this] {
        while (!Terminated() && !IsError()) SyncRound();
    });
}

void TTokensChainsBlocksUpdater::SyncRound() {
    try {
        Delay(Timings().TokenRoundMs);
        if (Terminated()) return;
        int32_t from = AppCore->GetSmartKeyBlocksCount();
        TBytes& bytes = FBatch;
        int32_t n =
            FetchBatch(kCmdSmartKeyBlocks, -1, from, AppCore->GetSmartKeyBlockSize(), bytes);
        if (n < 0) return;
        if (n > 0) {
            DoLog("<DBC>[" + std::to_string(kCmdSmartKeyBlocks) +
                      "]: Blocks received = " + std::to_string(n),
                  TLogType::INCOM, TLogFolder::sync);
            StoreBatch(
                kCmdSmartKeyBlocks, from, [&] { AppCore->SetSmartKeyBlocks(from, bytes); },
                [] { return AppCore->GetSmartKeyBlocksCount(); });
        }
        for (Integer id : AppCore->GetTokensToSynchronize()) {
            if (Terminated()) return;
            // A followed token that the store has no registry record for has no
            // files to fill: skip it.
            TCSmartKey key;
            if (!AppCore->TryGetSmartKey(id, key)) continue;
            while (!Terminated() && !RequestDynTokenChainBlocks(id)) {
            }
            while (!Terminated() && !RequestTokenChainBlocks(id)) {
            }
        }
        if (!Terminated()) RoundCompleted();
    } catch (const EReceiveTimeout&) {
        if (!Reconnect()) throw;
    }
}

bool TTokensChainsBlocksUpdater::RequestTokenBatch(uint8_t ACode, Integer ATokenID) {
    bool chain = ACode == kCmdTokenChainBlocks;
    int32_t from = chain ? AppCore->GetTokenChainBlocksCount(ATokenID)
                         : AppCore->GetDynTokenChainBlocksCount(ATokenID);
    int32_t size = chain ? AppCore->GetTokenChainBlockSize() : AppCore->GetDynTokenChainBlockSize();
    TBytes& bytes = FBatch;
    int32_t n = FetchBatch(ACode, ATokenID, from, size, bytes);
    if (n < 0) return false;
    if (n > 0) {
        DoLog("<SmartC>[" + std::to_string(ACode) + "]: Token ID = " + std::to_string(ATokenID) +
                  ", Blocks received = " + std::to_string(n),
              TLogType::INCOM, TLogFolder::sync);
        StoreBatch(
            ACode, from,
            [&] {
                if (chain) {
                    AppCore->SetTokenChainBlocks(ATokenID, from, bytes);
                } else {
                    AppCore->SetDynTokenChainBlocks(ATokenID, from, bytes);
                }
            },
            [&] {
                return chain ? AppCore->GetTokenChainBlocksCount(ATokenID)
                             : AppCore->GetDynTokenChainBlocksCount(ATokenID);
            });
    }
    return n < kNodeBatchMax;
}

bool TTokensChainsBlocksUpdater::RequestDynTokenChainBlocks(Integer ATokenID) {
    return RequestTokenBatch(kCmdDynTokenChainBlocks, ATokenID);
}

bool TTokensChainsBlocksUpdater::RequestTokenChainBlocks(Integer ATokenID) {
    return RequestTokenBatch(kCmdTokenChainBlocks, ATokenID);
}
