#include "Sync/Sync.QRVChain.h"

#include "App/App.Intf.h"
#include "App/App.Logs.h"
#include "Net/Net.Protocol.h"

namespace {

void LogSync(const std::string& AText, TLogType AType) { DoLog(AText, AType, TLogFolder::sync); }

}  // namespace

TQRVChainBlocksUpdater::TQRVChainBlocksUpdater(const std::string& AAddress, uint16_t APort,
                                               const TSyncTimings& ATimings)
    : TSyncChain("dbc", AAddress, APort, ATimings) {}

void TQRVChainBlocksUpdater::Execute() {
    RunSession([this] {
        // A stop during the initial download ends it without polling; the node
        // still gets the goodbye.
        if (InitialDownload()) {
            while (!Terminated() && !IsError()) Poll();
        }
    });
}

bool TQRVChainBlocksUpdater::RequestTotals() {
    SendCommand(kCmdTotals);
    LogSync("<DBC>[" + std::to_string(kCmdTotals) + "]", TLogType::OUTGO);
    int32_t dyn = 0, chain = 0;
    if (!ReadInt32(dyn) || Terminated()) return false;
    if (!ReadInt32(chain)) return false;
    ExchangeCompleted();
    if (Terminated()) return false;
    if (dyn < 0 || chain < 0) {
        ProtocolError("[101] negative totals " + std::to_string(dyn) + ", " +
                      std::to_string(chain));
    }
    FDynQRVChainTotalBlocksToLoad = dyn;
    FQRVChainTotalBlocksToLoad = chain;
    int64_t sum = static_cast<int64_t>(dyn) + chain;
    LogSync("<DBC>[" + std::to_string(kCmdTotals) + "]: Blocks to receive = " + std::to_string(sum),
            TLogType::INCOM);
    // Asked again when a node served less than it announced: the window hears of
    // a changed total only.
    if (sum != FShownTotal) {
        FShownTotal = sum;
        if (UI) UI->ShowTotalBlocksToDownload(static_cast<uint64_t>(sum));
    }
    return true;
}

bool TQRVChainBlocksUpdater::InitialDownload() {
    if (!RequestTotals()) return false;
    // For each file, the replies in a row that brought no record although the node's
    // totals say there are more: a node that announces more than it serves, or serves
    // nothing. Counted for each file on its own, so that new blocks (a growing chain)
    // do not keep a node whose accounts never come.
    int idleAccounts = 0, idleBlocks = 0;
    auto leaveIdleNode = [&](int& AIdle) {
        if (++AIdle < kIdleRepliesToLeave) return false;
        const int64_t have = static_cast<int64_t>(AppCore->GetDynQRVChainBlocksCount()) +
                             AppCore->GetQRVChainBlocksCount();
        const int64_t announced =
            static_cast<int64_t>(FDynQRVChainTotalBlocksToLoad) + FQRVChainTotalBlocksToLoad;
        const std::string reason = "no new records in " + std::to_string(AIdle) +
                                   " replies although it announced " + std::to_string(announced) +
                                   " (" + std::to_string(have) + " here)";
        DoLog("<" + FName + "> " + Address() + ": " + reason, TLogType::ERROR,
              TLogFolder::connections);
        // Everything this node serves is here: the download ends with what the
        // nodes reached have, so a node that lies about its totals keeps the API
        // closed only until it is left. Another node brings the rest, if any.
        if (UI) UI->ShowDownloadingDone();
        Fail(reason);
        return true;
    };
    for (;;) {
        // An empty reply before a total is reached ends that phase for now; the
        // blocks are still fetched when the accounts fell short.
        bool shortOfTotals = false;
        while (!Terminated() &&
               AppCore->GetDynQRVChainBlocksCount() < FDynQRVChainTotalBlocksToLoad) {
            int32_t n = RequestDynQRVChainBlocks();
            if (n < 0) return false;
            if (n == 0) {
                if (leaveIdleNode(idleAccounts)) return false;
                shortOfTotals = true;
                break;
            }
            idleAccounts = 0;
        }
        while (!Terminated() && AppCore->GetQRVChainBlocksCount() < FQRVChainTotalBlocksToLoad) {
            int32_t n = RequestQRVChainBlocks();
            if (n < 0) return false;
            if (n == 0) {
                if (leaveIdleNode(idleBlocks)) return false;
                shortOfTotals = true;
                break;
            }
            idleBlocks = 0;
        }
        if (Terminated()) return false;
        if (!shortOfTotals) break;
        // The node announced more than it served so far: wait, then ask its totals
        // again instead of asking for the same records without pause.
        Delay(Timings().PollLongMs);
        if (Terminated() || !RequestTotals()) return false;
    }
    if (UI) UI->ShowDownloadingDone();
    return true;
}

void TQRVChainBlocksUpdater::Poll() {
    try {
        Delay(FNeedDelay ? Timings().PollLongMs : Timings().PollShortMs);
        int32_t registrations = 0, accounts = 0, blocks = 0;
        if (Terminated() || (registrations = RequestTokenICOBlocks()) < 0) return;
        if (Terminated() || (accounts = RequestDynQRVChainBlocks()) < 0) return;
        if (Terminated() || (blocks = RequestQRVChainBlocks()) < 0) return;
        RoundCompleted();
        // Every node keeps the two leading registrations (record 0 and the coin's): one that
        // serves nothing while they are missing here makes no progress, though its totals were
        // reached (a node that serves nothing at all, met once the blocks are all here).
        if (registrations + accounts + blocks > 0 || AppCore->GetTokenICOBlocksCount() >= 2) {
            FIdleRounds = 0;
        } else if (++FIdleRounds >= kIdleRepliesToLeave) {
            const std::string reason = "no registrations in " + std::to_string(FIdleRounds) +
                                       " rounds although every node has the two leading ones";
            DoLog("<" + FName + "> " + Address() + ": " + reason, TLogType::ERROR,
                  TLogFolder::connections);
            Fail(reason);
        }
    } catch (const EReceiveTimeout&) {
        if (!Reconnect()) throw;
    }
}

int32_t TQRVChainBlocksUpdater::RequestCoinBatch(uint8_t ACode) {
    bool chain = ACode == kCmdQRVChainBlocks;
    int32_t from = chain ? AppCore->GetQRVChainBlocksCount() : AppCore->GetDynQRVChainBlocksCount();
    int32_t size = chain ? AppCore->GetQRVChainBlockSize() : AppCore->GetDynQRVChainBlockSize();
    TBytes& bytes = FBatch;
    int32_t n = FetchBatch(ACode, -1, from, size, bytes);
    if (n < 0) {
        FNeedDelay = true;
        return -1;
    }
    if (n == 0) {
        FNeedDelay = true;
        return 0;
    }
    FNeedDelay = false;
    LogSync("<DBC>[" + std::to_string(ACode) + "]: Blocks received = " + std::to_string(n),
            TLogType::INCOM);
    StoreBatch(
        ACode, from,
        [&] {
            if (chain) {
                AppCore->SetQRVChainBlocks(from, bytes);
            } else {
                AppCore->SetDynQRVChainBlocks(from, bytes);
            }
        },
        [&] {
            return chain ? AppCore->GetQRVChainBlocksCount() : AppCore->GetDynQRVChainBlocksCount();
        });
    if (!AppCore->GetLoadingStatus() && UI) UI->ShowDownloadProgress();
    return n;
}

int32_t TQRVChainBlocksUpdater::RequestQRVChainBlocks() {
    return RequestCoinBatch(kCmdQRVChainBlocks);
}

int32_t TQRVChainBlocksUpdater::RequestDynQRVChainBlocks() {
    return RequestCoinBatch(kCmdDynQRVChainBlocks);
}

int32_t TQRVChainBlocksUpdater::RequestTokenICOBlocks() {
    int32_t from = AppCore->GetTokenICOBlocksCount();
    TBytes& bytes = FBatch;
    int32_t n = FetchBatch(kCmdTokenICOBlocks, -1, from, AppCore->GetTokenICOBlockSize(), bytes);
    if (n <= 0) return n;
    LogSync(
        "<DBC>[" + std::to_string(kCmdTokenICOBlocks) + "]: Blocks received = " + std::to_string(n),
        TLogType::INCOM);
    StoreBatch(
        kCmdTokenICOBlocks, from, [&] { AppCore->SetTokenICOBlocks(from, bytes); },
        [] { return AppCore->GetTokenICOBlocksCount(); });
    return n;
}
