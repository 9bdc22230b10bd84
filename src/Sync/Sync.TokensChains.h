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

    // Followed tokens asked about in one round (and in one probe of another node), taken in turn
    // from the followed list: a round's requests, the files it opens and its time stay bounded
    // however many tokens are followed; the others come in the next rounds.
    static constexpr size_t kTokensPerRound = 500;

protected:
    void Execute() override;

private:
    // One round: the registry, then the accounts and blocks of the followed tokens of the round
    // (kTokensPerRound at most). While storing is stopped, the round only keeps the connection in
    // use. A node whose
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
    // Asks the other node due for it what it would bring for the registry and each of ATokens.
    // Only a node that answered the last time it was asked or connected to is asked: a silent one
    // would hold the round for the whole reply limit.
    void ProbeOneNode(const std::vector<Integer>& ATokens);
    // Whether the registry here holds a record of token ATokenID (looked up in the pool's index of
    // the registry, which the store's own look-up would read whole for each token).
    bool HasRegistryRecord(Integer ATokenID);
    // The followed tokens of this round: kTokensPerRound of them from where the last round ended
    // (the next round begins after them when AAdvance).
    std::vector<Integer> RoundTokens(bool AAdvance);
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
    // Where the next round's tokens begin in the followed list.
    size_t FTokenCursor = 0;
};
