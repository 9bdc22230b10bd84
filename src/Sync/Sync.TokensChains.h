// Sync thread "smartc": loads and follows the token registry and the chains of
// the followed tokens.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Blockchain/Blockchain.BaseTypes.h"
#include "Sync/Sync.Base.h"

class TTokensChainsBlocksUpdater : public TSyncChain {
public:
    TTokensChainsBlocksUpdater(const std::string& AAddress, uint16_t APort,
                               const TSyncTimings& ATimings);

protected:
    void Execute() override;

private:
    // One round: the registry, then each followed token's accounts and blocks. A node whose
    // replies for one file (the registry, a token's accounts or blocks, or a token as a whole)
    // bring fewer records than are known to be there, TShortReplies::kToLeave rounds in a row, is
    // left for another node of the pool. Known to be there: registry records of the tokens the
    // registrations name; a record of a token whose registration issued tokens while nothing of
    // it is here; what another node of the pool brought when asked (each node at most once per
    // PoolProbeMs, one node a round).
    void SyncRound();
    // One exchange each; they answer the record count received (3000: ask again), or -1 on a stop
    // request. A batch the store refuses raises EChainStoreRefused.
    int32_t RequestDynTokenChainBlocks(Integer ATokenID);
    int32_t RequestTokenChainBlocks(Integer ATokenID);
    int32_t RequestTokenBatch(uint8_t ACode, Integer ATokenID);

    // What is known to be there for a file, and who said so (a node of the pool, or empty for the
    // registrations stored here).
    struct TKnown {
        int64_t Count = 0;
        std::string Node;
        std::string Evidence;
    };
    void Know(const std::string& AFile, int64_t ACount, const std::string& ANode,
              const std::string& AEvidence);
    // A reply (or a round's replies, for a token as a whole) to AFile: counted when short.
    void NoteReply(const std::string& AFile, int64_t AFrom, int32_t ACount);
    // Asks the other node due for it what it would bring for the registry and each followed token.
    void ProbeOneNode();
    // Leaves the node when a file fell short kToLeave rounds in a row and some other node of the
    // pool was not left for the same file; true when it does.
    bool LeaveForShortFiles();

    TShortReplies FShort;
    std::vector<std::string> FShortFiles;  // the files of this round that fell short kToLeave times
    std::map<std::string, TKnown> FKnown;
    std::map<std::string, int64_t> FLocal;  // the local count of each file when last noted
    // How many tokens each node of the pool was asked about by this thread's last probe of it
    // (bounded by the pool's entries).
    std::map<std::string, size_t> FAskedTokens;
};
