#include "Sync/Sync.QRVChain.h"

#include <algorithm>

#include "App/App.Intf.h"
#include "App/App.Logs.h"
#include "Net/Net.Protocol.h"

namespace {

void LogSync(const std::string& AText, TLogType AType) { DoLog(AText, AType, TLogFolder::sync); }

const std::string kAccountsFile = std::to_string(kCmdDynQRVChainBlocks);
const std::string kBlocksFile = std::to_string(kCmdQRVChainBlocks);
const std::string kRegistrationsFile = std::to_string(kCmdTokenICOBlocks);

// Every node keeps the two leading registrations (record 0 and the coin's).
constexpr int64_t kLeadingRegistrations = 2;

int64_t LocalAccounts() { return AppCore->GetDynQRVChainBlocksCount(); }
int64_t LocalBlocks() { return AppCore->GetQRVChainBlocksCount(); }

}  // namespace

TQRVChainBlocksUpdater::TQRVChainBlocksUpdater(const std::string& AAddress, uint16_t APort,
                                               const TSyncTimings& ATimings)
    : TSyncChain("dbc", AAddress, APort, ATimings) {
    FFolder = "dbc";
}

void TQRVChainBlocksUpdater::Execute() {
    // The other nodes' totals are asked side by side while this node serves: a silent node of
    // the pool costs one reply limit before the download can end, not one per node.
    SurveyPool();
    RunSession([this] {
        // A stop during the initial download ends it without polling; the node
        // still gets the goodbye.
        if (InitialDownload()) {
            while (!Terminated() && !IsError()) Poll();
        }
    });
}

void TQRVChainBlocksUpdater::SurveyPool() {
    if (!Pool()) return;
    std::vector<std::string> others;
    for (const std::string& node : Pool()->Nodes()) {
        if (node != Node()) others.push_back(node);
    }
    Pool()->SurveyTotals(others);
}

void TQRVChainBlocksUpdater::MoveToANewlyAnsweredNode() {
    if (!Pool()) return;
    std::string best;
    int64_t bestHas = -1;
    auto newest = FSurveySeenAt;
    for (const std::string& node : Pool()->Nodes()) {
        TSyncPool::TTotals t;
        if (node == Node() || !Pool()->Totals(node, t) || t.AskedAt <= FSurveySeenAt) continue;
        newest = std::max(newest, t.AskedAt);
        const int64_t has = static_cast<int64_t>(t.Accounts) + t.Blocks;
        if (has > bestHas) {
            bestHas = has;
            best = node;
        }
    }
    FSurveySeenAt = newest;
    if (!best.empty()) MoveWhenFarAhead(best);
}

bool TQRVChainBlocksUpdater::BestAhead(std::string& ANode, TSyncPool::TTotals& ATotals) {
    if (!Pool()) return false;
    const int64_t accounts = LocalAccounts(), blocks = LocalBlocks();
    int64_t bestBy = 0;
    for (const std::string& node : Pool()->Nodes()) {
        TSyncPool::TTotals t;
        if (node == Node() || !Pool()->Totals(node, t) ||
            Pool()->NoProgress(node, TSyncPool::kTotalsMark)) {
            continue;
        }
        const int64_t by =
            std::max<int64_t>(0, t.Accounts - accounts) + std::max<int64_t>(0, t.Blocks - blocks);
        if (by > bestBy) {
            bestBy = by;
            ANode = node;
            ATotals = t;
        }
    }
    return bestBy > 0;
}

void TQRVChainBlocksUpdater::ShowTarget() {
    int64_t target =
        static_cast<int64_t>(FDynQRVChainTotalBlocksToLoad) + FQRVChainTotalBlocksToLoad;
    if (Pool()) {
        for (const std::string& node : Pool()->Nodes()) {
            TSyncPool::TTotals t;
            if (node != Node() && Pool()->Totals(node, t) &&
                !Pool()->NoProgress(node, TSyncPool::kTotalsMark)) {
                target = std::max(target, static_cast<int64_t>(t.Accounts) + t.Blocks);
            }
        }
    }
    // Asked again when a node served less than it announced: the window hears of
    // a changed total only.
    if (target != FShownTotal) {
        FShownTotal = target;
        if (UI) UI->ShowTotalBlocksToDownload(static_cast<uint64_t>(target));
    }
}

bool TQRVChainBlocksUpdater::RequestTotals() {
    SendCommand(kCmdTotals);
    LogSync("<DBC>[" + std::to_string(kCmdTotals) + "]", TLogType::OUTGO);
    int32_t dyn = 0, chain = 0;
    if (!ReadInt32(dyn) || Terminated()) return false;
    if (!ReadInt32(chain)) return false;
    if (Terminated()) return false;
    CheckNothingBeyondReply(kCmdTotals);
    ExchangeCompleted();
    if (dyn < 0 || chain < 0) {
        ProtocolError("[101] negative totals " + std::to_string(dyn) + ", " +
                      std::to_string(chain));
    }
    FDynQRVChainTotalBlocksToLoad = dyn;
    FQRVChainTotalBlocksToLoad = chain;
    if (Pool()) Pool()->NoteTotals(Node(), dyn, chain);
    int64_t sum = static_cast<int64_t>(dyn) + chain;
    LogSync("<DBC>[" + std::to_string(kCmdTotals) + "]: Blocks to receive = " + std::to_string(sum),
            TLogType::INCOM);
    ShowTarget();
    return true;
}

void TQRVChainBlocksUpdater::LeaveShortNode(const std::string& AFile) {
    const int64_t have = LocalAccounts() + LocalBlocks();
    const int64_t announced =
        static_cast<int64_t>(FDynQRVChainTotalBlocksToLoad) + FQRVChainTotalBlocksToLoad;
    const std::string reason = std::string(FShort.NothingIn(AFile) ? "no new" : "too few") +
                               " records in " + std::to_string(TShortReplies::kToLeave) +
                               " replies although it announced " + std::to_string(announced) +
                               " (" + std::to_string(have) + " here)";
    DoLog("<" + FName + "> " + Address() + ": " + reason, TLogType::ERROR, TLogFolder::connections);
    if (Pool()) Pool()->MarkNoProgress(Node(), TSyncPool::kTotalsMark);
    std::string best;
    TSyncPool::TTotals totals;
    if (BestAhead(best, totals)) {
        // Another node announces more and was not left: the download goes on there.
        MoveTo(best, reason);
        return;
    }
    // Every node announcing more than is here has been left as making no progress: the download
    // ends with what the nodes serve, so a node that lies about its totals keeps the API closed
    // only until it is left. The registrations come first: a balance is only known with them.
    if (FetchRegistrations()) DownloadDone();
    if (!IsError()) Fail(reason);
}

void TQRVChainBlocksUpdater::DownloadDone() {
    const bool stopped = StoringStopped();
    if (Pool()) {
        Pool()->CoinDownloadDone(stopped);
    } else if (UI) {
        UI->ShowDownloadingDone();
    }
}

bool TQRVChainBlocksUpdater::AwaitSurvey() {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(Timings().PollLongMs);
    while (!Terminated() && Pool()->Surveying() && std::chrono::steady_clock::now() < until) {
        Delay(Timings().PollShortMs);
    }
    return !Terminated() && RequestTotals();
}

void TQRVChainBlocksUpdater::LeftBeforeAnyProgress() {
    TSyncPool::TTotals t;
    if (!Pool() || !Pool()->Totals(Node(), t)) return;
    const int64_t accounts = LocalAccounts(), blocks = LocalBlocks();
    if (t.Accounts <= accounts && t.Blocks <= blocks) return;
    // A sound node may close one connection (a restart, its places full, a blip): it is tried
    // again. Failing so again and again, its totals would hold the download open and draw the
    // thread back to it after every failover: they count for nothing until its pause is over.
    const int failures = Pool()->NoteFailedBeforeServing(Node());
    if (failures < TShortReplies::kToLeave) return;
    Pool()->MarkNoProgress(Node(), TSyncPool::kTotalsMark);
    DoLog("<" + FName + "> " + ConfiguredAddress() +
              ": left as making no progress: " + std::to_string(failures) +
              " connections in a row failed before it served any of the " +
              std::to_string(static_cast<int64_t>(t.Accounts) + t.Blocks) +
              " records it announced (" + std::to_string(accounts + blocks) + " here)",
          TLogType::ERROR, TLogFolder::connections);
}

bool TQRVChainBlocksUpdater::FetchRegistrations() {
    for (;;) {
        // Nothing more can be stored: the download is done with what is here.
        if (StoringStopped()) return true;
        const int64_t from = AppCore->GetTokenICOBlocksCount();
        const int32_t n = RequestTokenICOBlocks();
        if (n < 0 || Terminated()) return false;
        const int run = FShort.Note(kRegistrationsFile, from, n, kLeadingRegistrations);
        if (n >= kNodeBatchMax) continue;
        if (run == 0) {
            if (Pool()) Pool()->ClearNoProgress(Node(), kRegistrationsFile);
            return true;
        }
        if (run >= TShortReplies::kToLeave) return LeaveForRegistrations();
        Delay(Timings().PollLongMs);
        if (Terminated()) return false;
    }
}

bool TQRVChainBlocksUpdater::LeaveForRegistrations() {
    const std::string reason = "no registrations in " + std::to_string(TShortReplies::kToLeave) +
                               " replies although every node has the two leading ones";
    DoLog("<" + FName + "> " + Address() + ": " + reason, TLogType::ERROR, TLogFolder::connections);
    FShort.Forget(kRegistrationsFile);
    std::string next;
    if (Pool()) {
        Pool()->MarkNoProgress(Node(), kRegistrationsFile);
        // A node whose totals answered is likely to answer the next request too.
        TSyncPool::TTotals t;
        for (const std::string& node : Pool()->Nodes()) {
            if (node == Node() || Pool()->NoProgress(node, kRegistrationsFile)) continue;
            if (next.empty() || (Pool()->Totals(node, t) && !Pool()->Totals(next, t))) next = node;
        }
    }
    // Every other node of the pool was left for the same: the registrations are not to be had
    // from any of them, and holding the API closed would not bring them.
    if (next.empty()) return true;
    MoveTo(next, reason);
    return false;
}

bool TQRVChainBlocksUpdater::InitialDownload() {
    if (!RequestTotals()) return false;
    FShort.Clear();
    // Each file on its own, so that new blocks (a growing chain) do not keep a node whose
    // accounts never come. A reply that brings fewer records than asked while the totals say
    // more remain falls short, whatever it brings.
    // A reply that is not fetched: storing has stopped for lack of space.
    constexpr int32_t kNotFetched = -2;
    auto fetch = [this](const std::string& AFile, bool AAccounts) -> int32_t {
        if (StoringStopped()) return kNotFetched;
        const int64_t from = AAccounts ? LocalAccounts() : LocalBlocks();
        const int32_t n = AAccounts ? RequestDynQRVChainBlocks() : RequestQRVChainBlocks();
        if (n < 0) return n;
        const int64_t total =
            AAccounts ? FDynQRVChainTotalBlocksToLoad : FQRVChainTotalBlocksToLoad;
        if (FShort.Note(AFile, from, n, total) >= TShortReplies::kToLeave) {
            LeaveShortNode(AFile);
            return -1;
        }
        return n;
    };
    for (;;) {
        // An empty reply before a total is reached ends that phase for now; the
        // blocks are still fetched when the accounts fell short.
        bool shortOfTotals = false, full = false;
        while (!Terminated() && LocalAccounts() < FDynQRVChainTotalBlocksToLoad) {
            int32_t n = fetch(kAccountsFile, true);
            if (n == kNotFetched) {
                full = true;
                break;
            }
            if (n < 0) return false;
            if (n == 0) {
                shortOfTotals = true;
                break;
            }
        }
        while (!full && !Terminated() && !IsError() && LocalBlocks() < FQRVChainTotalBlocksToLoad) {
            int32_t n = fetch(kBlocksFile, false);
            if (n == kNotFetched) {
                full = true;
                break;
            }
            if (n < 0) return false;
            if (n == 0) {
                shortOfTotals = true;
                break;
            }
        }
        if (Terminated() || IsError()) return false;
        // No room for more: what is stored counts as the download, so the API opens and answers.
        if (full) break;
        if (shortOfTotals) {
            // The node announced more than it served so far: wait, then ask its totals
            // again instead of asking for the same records without pause.
            Delay(Timings().PollLongMs);
            if (Terminated() || !RequestTotals()) return false;
            continue;
        }
        // What this node announced is here: it serves what it announces.
        if (Pool()) Pool()->ClearNoProgress(Node(), TSyncPool::kTotalsMark);
        // Other nodes' totals on their way: the download does not end before they came (or
        // their limits passed), so it does not end short of a node that is about to answer.
        if (Pool() && Pool()->Surveying()) {
            if (!AwaitSurvey()) return false;
            continue;
        }
        std::string best;
        TSyncPool::TTotals totals;
        if (!BestAhead(best, totals)) {
            if (!FetchRegistrations()) return false;
            break;
        }
        // Another node of the pool announced more. This node may have grown meanwhile.
        if (!RequestTotals()) return false;
        if (FDynQRVChainTotalBlocksToLoad >= totals.Accounts &&
            FQRVChainTotalBlocksToLoad >= totals.Blocks) {
            continue;
        }
        MoveTo(best, best + " announced " +
                         std::to_string(static_cast<int64_t>(totals.Accounts) + totals.Blocks) +
                         " records (" + std::to_string(LocalAccounts() + LocalBlocks()) +
                         " here, " +
                         std::to_string(static_cast<int64_t>(FDynQRVChainTotalBlocksToLoad) +
                                        FQRVChainTotalBlocksToLoad) +
                         " announced by this node)");
        return false;
    }
    DownloadDone();
    // The totals looked at so far were weighed by the download; polling weighs those that come.
    FSurveySeenAt = std::chrono::steady_clock::now();
    return true;
}

void TQRVChainBlocksUpdater::MoveWhenFarAhead(const std::string& ANode) {
    TSyncPool::TTotals t;
    if (!Pool()->Totals(ANode, t) || Pool()->NoProgress(ANode, TSyncPool::kTotalsMark)) return;
    const int64_t accounts = LocalAccounts(), blocks = LocalBlocks();
    // What this node brought over the last probe interval (or since the session began).
    int64_t grewAccounts = 0, grewBlocks = 0;
    if (!FGrowth.empty()) {
        grewAccounts = accounts - FGrowth.front().Accounts;
        grewBlocks = blocks - FGrowth.front().Blocks;
    }
    const int64_t aheadAccounts = t.Accounts - accounts, aheadBlocks = t.Blocks - blocks;
    if (aheadAccounts <= grewAccounts && aheadBlocks <= grewBlocks) return;
    const std::string reason =
        ANode + " is ahead by " + std::to_string(std::max<int64_t>(0, aheadBlocks)) +
        " blocks and " + std::to_string(std::max<int64_t>(0, aheadAccounts)) +
        " accounts, more than this node brought in the last " +
        std::to_string(Timings().PoolProbeMs) + " ms (" + std::to_string(grewBlocks) + " and " +
        std::to_string(grewAccounts) + ")";
    DoLog("<" + FName + "> " + Address() + ": " + reason, TLogType::NONE, TLogFolder::connections);
    MoveTo(ANode, reason);
}

void TQRVChainBlocksUpdater::Poll() {
    try {
        Delay(FNeedDelay ? Timings().PollLongMs : Timings().PollShortMs);
        FlushReceived(false);
        if (Terminated()) return;
        if (StoringStopped()) {
            // Nothing is asked that could not be stored, and no node is moved to; the node's
            // totals keep the connection in use until space is back.
            FNeedDelay = true;
            if (RequestTotals()) RoundCompleted();
            return;
        }
        const int64_t registrationsFrom = AppCore->GetTokenICOBlocksCount();
        int32_t registrations = 0;
        if (Terminated() || (registrations = RequestTokenICOBlocks()) < 0) return;
        const int64_t accountsFrom = LocalAccounts();
        int32_t accounts = 0;
        if (Terminated() || (accounts = RequestDynQRVChainBlocks()) < 0) return;
        const int64_t blocksFrom = LocalBlocks();
        int32_t blocks = 0;
        if (Terminated() || (blocks = RequestQRVChainBlocks()) < 0) return;
        RoundCompleted();
        // A node that serves nothing, met once every coin block is here, falls short of the two
        // leading registrations every node has; one still short of its own totals falls short
        // of them.
        if (FShort.Note(kRegistrationsFile, registrationsFrom, registrations,
                        kLeadingRegistrations) >= TShortReplies::kToLeave) {
            const std::string reason = "no registrations in " +
                                       std::to_string(TShortReplies::kToLeave) +
                                       " rounds although every node has the two leading ones";
            DoLog("<" + FName + "> " + Address() + ": " + reason, TLogType::ERROR,
                  TLogFolder::connections);
            Fail(reason);
            return;
        }
        const bool accountsShort =
            FShort.Note(kAccountsFile, accountsFrom, accounts, FDynQRVChainTotalBlocksToLoad) >=
            TShortReplies::kToLeave;
        const bool blocksShort = FShort.Note(kBlocksFile, blocksFrom, blocks,
                                             FQRVChainTotalBlocksToLoad) >= TShortReplies::kToLeave;
        if (accountsShort || blocksShort) {
            LeaveShortNode(accountsShort ? kAccountsFile : kBlocksFile);
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        FGrowth.push_back({now, LocalAccounts(), LocalBlocks()});
        while (FGrowth.size() > 1 &&
               now - FGrowth[1].At >= std::chrono::milliseconds(Timings().PoolProbeMs)) {
            FGrowth.pop_front();
        }
        // Now and then, the totals of the other nodes, asked side by side without holding the
        // round: one ahead by more than this node's usual growth is the one to follow.
        MoveToANewlyAnsweredNode();
        if (!IsError()) SurveyPool();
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
    LogReceived("<DBC>[" + std::to_string(ACode) + "]: Blocks received = ", n);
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
    LogReceived("<DBC>[" + std::to_string(kCmdTokenICOBlocks) + "]: Blocks received = ", n);
    StoreBatch(
        kCmdTokenICOBlocks, from, [&] { AppCore->SetTokenICOBlocks(from, bytes); },
        [] { return AppCore->GetTokenICOBlocksCount(); });
    return n;
}
