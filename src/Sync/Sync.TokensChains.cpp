#include "Sync/Sync.TokensChains.h"

#include <algorithm>

#include "App/App.Intf.h"
#include "App/App.Logs.h"
#include "Net/Net.Protocol.h"
#include "Sync/Sync.Pool.h"

namespace {

// The files the rounds count short replies for, and the pool's marks of nodes left for them.
const std::string kRegistryFile = std::to_string(kCmdSmartKeyBlocks);
std::string TokenFile(uint8_t ACode, Integer AID) {
    return std::to_string(ACode) + ":" + std::to_string(AID);
}
std::string WholeTokenFile(Integer AID) { return "token " + std::to_string(AID); }

// The pool's mark of when a node was last asked what it would bring.
const char* const kProbed = "tokens";

// How a file is named in the log.
std::string Describe(const std::string& AFile) {
    if (AFile == kRegistryFile) return "registry records";
    if (AFile.rfind("token ", 0) == 0) return "records of " + AFile;
    const std::string id = AFile.substr(AFile.find(':') + 1);
    return (AFile.rfind(std::to_string(kCmdTokenChainBlocks), 0) == 0 ? "blocks" : "accounts") +
           std::string(" of token ") + id;
}

// Every registration from index 2 on names a token, and every token has its registry record.
constexpr int64_t kLeadingRegistrations = 2;

}  // namespace

TTokensChainsBlocksUpdater::TTokensChainsBlocksUpdater(const std::string& AAddress, uint16_t APort,
                                                       const TSyncTimings& ATimings)
    : TSyncChain("smartc", AAddress, APort, ATimings) {
    FFolder = "smartc";
}

void TTokensChainsBlocksUpdater::Execute() {
    if (Pool()) Pool()->TokenThreadRuns();
    RunSession([this] {
        while (!Terminated() && !IsError()) SyncRound();
    });
}

void TTokensChainsBlocksUpdater::Know(const std::string& AFile, int64_t ACount,
                                      const std::string& ANode, const std::string& AEvidence) {
    TKnown& known = FKnown[AFile];
    if (ACount <= known.Count) return;
    known = TKnown{ACount, ANode, AEvidence};
}

void TTokensChainsBlocksUpdater::NoteReply(const std::string& AFile, int64_t AFrom,
                                           int32_t ACount) {
    auto it = FKnown.find(AFile);
    const int64_t known = it == FKnown.end() ? 0 : it->second.Count;
    FLocal[AFile] = AFrom + std::max(0, ACount);
    if (FShort.Note(AFile, AFrom, ACount, known) >= TShortReplies::kToLeave) {
        FShortFiles.push_back(AFile);
    }
    // A node that brings records for a file it was left for serves it again.
    if (ACount > 0 && Pool()) Pool()->ClearNoProgress(Node(), AFile);
}

bool TTokensChainsBlocksUpdater::HasRegistryRecord(Integer ATokenID) {
    if (Pool()) return Pool()->RegistryHolds(ATokenID);
    TCSmartKey key;
    return AppCore->TryGetSmartKey(ATokenID, key);
}

std::vector<Integer> TTokensChainsBlocksUpdater::RoundTokens(bool AAdvance) {
    const std::vector<Integer> followed = AppCore->GetTokensToSynchronize();
    if (followed.size() <= kTokensPerRound) {
        if (AAdvance) FTokenCursor = 0;
        return followed;
    }
    std::vector<Integer> tokens;
    tokens.reserve(kTokensPerRound);
    const size_t start = FTokenCursor % followed.size();
    for (size_t k = 0; k < kTokensPerRound; ++k) {
        tokens.push_back(followed[(start + k) % followed.size()]);
    }
    if (AAdvance) FTokenCursor = (start + kTokensPerRound) % followed.size();
    return tokens;
}

void TTokensChainsBlocksUpdater::ProbeOneNode(const std::vector<Integer>& ATokens) {
    if (!Pool()) return;
    // The followed tokens that can be asked about: those whose registry record is here.
    std::vector<Integer> askable;
    for (Integer id : ATokens) {
        if (HasRegistryRecord(id)) askable.push_back(id);
    }
    // A node is due once per probe interval, and also when more tokens can be asked about than
    // when this thread last asked it: a probe made before the registrations or the registry
    // records were here learnt nothing of the tokens, and a node that drips them would otherwise
    // keep the thread until the interval is over.
    std::string node;
    for (const std::string& n : Pool()->Nodes()) {
        if (n == Node() || !Pool()->Answering(n)) continue;
        auto asked = FAskedTokens.find(n);
        const bool more =
            asked != FAskedTokens.end() ? askable.size() > asked->second : !askable.empty();
        if (more || Pool()->ProbeDue(n, kProbed, Timings().PoolProbeMs)) {
            node = n;
            break;
        }
    }
    if (node.empty()) return;
    Pool()->NoteProbe(node, kProbed);
    FAskedTokens[node] = askable.size();
    TNodeProbe probe(Timings(), [this] { return Terminated(); });
    if (!probe.Open(node)) return;
    auto ask = [&](uint8_t ACode, Integer AID, int64_t AFrom, const std::string& AFile) {
        const int32_t n = probe.Batch(ACode, AID, static_cast<int32_t>(AFrom));
        if (n > 0) Know(AFile, AFrom + n, node, node + " has " + std::to_string(AFrom + n));
        return n >= 0;
    };
    if (!ask(kCmdSmartKeyBlocks, -1, AppCore->GetSmartKeyBlocksCount(), kRegistryFile)) return;
    for (Integer id : askable) {
        if (Terminated()) return;
        if (!ask(kCmdDynTokenChainBlocks, id, AppCore->GetDynTokenChainBlocksCount(id),
                 TokenFile(kCmdDynTokenChainBlocks, id)) ||
            !ask(kCmdTokenChainBlocks, id, AppCore->GetTokenChainBlocksCount(id),
                 TokenFile(kCmdTokenChainBlocks, id))) {
            return;
        }
    }
}

bool TTokensChainsBlocksUpdater::LeaveForShortFiles() {
    for (const std::string& file : FShortFiles) {
        // Only another node can bring what this one does not; when every other node of the pool
        // was left for the same file, what was known to be there is doubtful: stay.
        std::vector<std::string> others;
        if (Pool()) {
            for (const std::string& n : Pool()->Nodes()) {
                if (n != Node() && !Pool()->NoProgress(n, file)) others.push_back(n);
            }
        }
        if (others.empty()) {
            FShort.Forget(file);
            continue;
        }
        const TKnown& known = FKnown[file];
        const std::string reason = std::string(FShort.NothingIn(file) ? "no new " : "too few ") +
                                   Describe(file) + " in " +
                                   std::to_string(TShortReplies::kToLeave) + " rounds although " +
                                   known.Evidence + " (" + std::to_string(FLocal[file]) + " here)";
        DoLog("<" + FName + "> " + Address() + ": " + reason, TLogType::ERROR,
              TLogFolder::connections);
        Pool()->MarkNoProgress(Node(), file);
        const bool toWitness = std::find(others.begin(), others.end(), known.Node) != others.end();
        MoveTo(toWitness ? known.Node : std::string(), reason);
        return true;
    }
    return false;
}

void TTokensChainsBlocksUpdater::SyncRound() {
    try {
        Delay(Timings().TokenRoundMs);
        if (Terminated()) return;
        FlushReceived(false);
        const bool stopped = StoringStopped();
        if (Pool()) Pool()->SetRegistryStoringStopped(stopped);
        if (stopped) {
            // Nothing is asked that could not be stored; the connection is kept in use.
            if (KeepAlive()) RoundCompleted();
            return;
        }
        // The tokens this round will ask about, as far as they are followed now.
        ProbeOneNode(RoundTokens(false));
        if (Terminated()) return;
        // Every token a registration here names has a registry record.
        const int64_t registered = AppCore->GetTokenICOBlocksCount() - kLeadingRegistrations;
        if (registered > 0) {
            Know(kRegistryFile, registered, std::string(),
                 std::to_string(registered) + " tokens are registered");
        }
        int32_t from = AppCore->GetSmartKeyBlocksCount();
        TBytes& bytes = FBatch;
        int32_t n =
            FetchBatch(kCmdSmartKeyBlocks, -1, from, AppCore->GetSmartKeyBlockSize(), bytes);
        if (n < 0) return;
        {
            // The window and the API wait for the registry: they hear of each fetch, whatever the
            // store made of it, once it is stored.
            struct TFetched {
                TSyncPool* Pool;
                ~TFetched() {
                    try {
                        if (Pool) Pool->RegistryFetched();
                    } catch (...) {
                        // Asked again at the next fetch.
                    }
                }
            } fetched{Pool()};
            if (n > 0) {
                LogReceived("<DBC>[" + std::to_string(kCmdSmartKeyBlocks) + "]: Blocks received = ",
                            n);
                StoreBatch(
                    kCmdSmartKeyBlocks, from, [&] { AppCore->SetSmartKeyBlocks(from, bytes); },
                    [] { return AppCore->GetSmartKeyBlocksCount(); });
            }
        }
        FShortFiles.clear();
        NoteReply(kRegistryFile, from, n);
        // Taken after the registry: the tokens its new records name are followed now.
        for (Integer id : RoundTokens(true)) {
            if (Terminated()) return;
            if (StoringStopped()) break;
            // A followed token that the store has no registry record for has no
            // files to fill: skip it.
            if (!HasRegistryRecord(id)) continue;
            const std::string whole = WholeTokenFile(id);
            const int64_t accountsFrom = AppCore->GetDynTokenChainBlocksCount(id);
            const int64_t blocksFrom = AppCore->GetTokenChainBlocksCount(id);
            if (accountsFrom == 0 && blocksFrom == 0 && id >= kLeadingRegistrations &&
                FKnown.count(whole) == 0) {
                // Issued tokens are held by an account and were issued by a block: a token whose
                // registration issued some has records, and a node that brings none for it has
                // not got them.
                TTokenICODat registration;
                if (AppCore->TryGetTokenICOByID(id, registration) &&
                    registration.TockenCount() > 0) {
                    Know(whole, 1, std::string(), "its registration issued tokens");
                }
            }
            int64_t brought = 0;
            for (uint8_t code : {kCmdDynTokenChainBlocks, kCmdTokenChainBlocks}) {
                const std::string file = TokenFile(code, id);
                for (;;) {
                    const int64_t at = code == kCmdTokenChainBlocks
                                           ? AppCore->GetTokenChainBlocksCount(id)
                                           : AppCore->GetDynTokenChainBlocksCount(id);
                    const int32_t got = RequestTokenBatch(code, id);
                    if (got < 0) return;
                    NoteReply(file, at, got);
                    brought += got;
                    if (got < kNodeBatchMax || Terminated()) break;
                }
            }
            NoteReply(whole, accountsFrom + blocksFrom,
                      static_cast<int32_t>(std::min<int64_t>(brought, kNodeBatchMax)));
            // Both files hold what the node had: its balances here are current.
            if (Pool() && !Terminated()) Pool()->TokenBroughtUp(id);
        }
        if (Terminated()) return;
        RoundCompleted();
        LeaveForShortFiles();
    } catch (const EReceiveTimeout&) {
        if (!Reconnect()) throw;
    }
}

int32_t TTokensChainsBlocksUpdater::RequestTokenBatch(uint8_t ACode, Integer ATokenID) {
    bool chain = ACode == kCmdTokenChainBlocks;
    int32_t from = chain ? AppCore->GetTokenChainBlocksCount(ATokenID)
                         : AppCore->GetDynTokenChainBlocksCount(ATokenID);
    int32_t size = chain ? AppCore->GetTokenChainBlockSize() : AppCore->GetDynTokenChainBlockSize();
    TBytes& bytes = FBatch;
    int32_t n = FetchBatch(ACode, ATokenID, from, size, bytes);
    if (n <= 0) return n;
    LogReceived("<SmartC>[" + std::to_string(ACode) + "]: Token ID = " + std::to_string(ATokenID) +
                    ", Blocks received = ",
                n);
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
    return n;
}

int32_t TTokensChainsBlocksUpdater::RequestDynTokenChainBlocks(Integer ATokenID) {
    return RequestTokenBatch(kCmdDynTokenChainBlocks, ATokenID);
}

int32_t TTokensChainsBlocksUpdater::RequestTokenChainBlocks(Integer ATokenID) {
    return RequestTokenBatch(kCmdTokenChainBlocks, ATokenID);
}
