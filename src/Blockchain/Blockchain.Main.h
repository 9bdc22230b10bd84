// The local chain store: owns every chain file, serves and accepts raw batches
// of records, keeps the account records current when blocks arrive, and
// answers the balance, history and explorer queries.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Blockchain/Blockchain.BaseTypes.h"

class TBlockchainQRV;
class TBlockchainQRVDynamic;
class TBlockchainICODat;
class TBlockchainSmartKey;
class TBlockchainToken;
class TBlockchainTokenDynamic;
class TAppliedMark;

// How far a chain's accounts follow its blocks.
struct TAppliedState {
    // Serialises the stores of the chain's batches and of its account records with the moves of
    // the accounts, and the marks that claim them.
    std::mutex ApplyLock;
    // The leading blocks whose accounts are moved on (under ApplyLock), and where that is kept.
    Integer Applied = 0;
    std::unique_ptr<TAppliedMark> Mark;
    // The counts of the last durable mark (-1: none yet).
    Int64 DurableApplied = -1;
    Int64 DurableAccounts = -1;
    // Marks stored since the last durable one, and when the first of them was.
    bool Unsynced = false;
    std::chrono::steady_clock::time_point UnsyncedSince;
    // Every mark stored counts here: a sync that raced a store is made again.
    uint64_t Stores = 0;
    TAppliedState();
    ~TAppliedState();
};

// The coin chain and the coin accounts.
struct TQRVChainsPair : TAppliedState {
    std::unique_ptr<TBlockchainQRV> Trans;
    std::unique_ptr<TBlockchainQRVDynamic> DynBlocks;
    TQRVChainsPair();
    ~TQRVChainsPair();
};

// One token's chain and its accounts.
struct TTokenChainsPair : TAppliedState {
    std::unique_ptr<TBlockchainToken> Trans;
    std::unique_ptr<TBlockchainTokenDynamic> DynBlocks;
    TTokenChainsPair();
    ~TTokenChainsPair();
};

// Optional side of the core: follows several tokens with one save of the
// settings. When the core offers it, the store follows a batch of new tokens
// through it; otherwise it follows them one by one.
class ITokensFollower {
public:
    virtual ~ITokensFollower() = default;
    virtual void AddTokensToSynchronize(const std::vector<Integer>& ATokenIDs) = 0;
};

class TBlockchain {
public:
    // The node protocol carries at most this many records a batch, and the store
    // reads at most this many records per request.
    static constexpr Integer BatchCap = 3000;

    // ABaseFolder: the folder that holds "dbc" and "smartc"; empty means the
    // executable's folder. Opens (and creates when missing) every chain file and repairs what a
    // stop, a kill, a crash or a hand left: temporaries of the store's own go; a part of a record
    // and whole records of zeros at the end of any file are cut (to be asked for again); an
    // account file that holds other records than its chain's mark claims is rebuilt from the
    // chain; the accounts of every chain are moved on from the first block whose accounts may not
    // all have been moved on. Raises ENotRegularFileError, naming the file, when something other
    // than a regular file stands at a chain file's name.
    //
    // While it runs, an account file another program replaced, cut or extended is rebuilt from
    // its chain as soon as it is read again (at most 0.1 s after the change, or with the next
    // batch), and the chains and accounts are synced to disk, with a durable mark, at most a
    // second after they change and when the store is freed.
    explicit TBlockchain(const std::string& ABaseFolder = {});
    ~TBlockchain();
    TBlockchain(const TBlockchain&) = delete;
    TBlockchain& operator=(const TBlockchain&) = delete;

    // ---- raw batches: the coin chain --------------------------------------
    Integer GetQRVChainBlockSize();
    Integer GetQRVChainBlocksCount();
    TBytes GetQRVChainBlocks(Integer ASkip);
    // Stores the blocks and moves their accounts on: both, or neither. A write that fails part-way
    // leaves the chain as it was before the batch (whole records that reached the file are cut
    // away again) and raises; so does a failure of the moves. Records the store holds without
    // their moves (a cut that failed too) are moved on before the next batch is stored.
    void SetQRVChainBlocks(Integer ASkip, const TBytes& ABytes);

    // ---- raw batches: the coin accounts -----------------------------------
    Integer GetDynQRVChainBlockSize();
    Integer GetDynQRVChainBlocksCount();
    TBytes GetDynQRVChainBlocks(Integer ASkip);
    void SetDynQRVBlocks(Integer ASkip, const TBytes& ABytes);

    // ---- raw batches: the token registrations -----------------------------
    Integer GetICOBlockSize();
    Integer GetICOBlocksCount();
    TBytes GetICOBlocks(Integer ASkip);
    // A batch holding a registration (other than record 0) whose decimals lie outside 1..18 is
    // refused whole: nothing is written, nothing is notified, and an Exception names the record.
    void SetICOBlocks(Integer ASkip, const TBytes& ABytes);

    // ---- raw batches: the token registry ----------------------------------
    Integer GetSmartKeyBlockSize();
    Integer GetSmartKeyBlocksCount();
    TBytes GetSmartKeyBlocks(Integer ASkip);
    // Follows the batch's tokens (one save of the settings), then stores the records, registers
    // the new tokens' chains and notifies the window. A failed save raises before anything is
    // stored; a batch the file refuses (a partial record, ASkip outside 0..count) follows,
    // stores and notifies nothing.
    void SetSmartKeyBlocks(Integer ASkip, const TBytes& ABytes);
    // Registers the chains of registry records not yet registered.
    void UpdateTokensList();

    // ---- raw batches: token chains and token accounts ---------------------
    Integer GetTokenChainBlockSize();
    Integer GetTokenChainBlocksCount(Integer ATokenID);
    TBytes GetTokenChainBlocks(Integer ATokenID, Integer ASkip);
    // As SetQRVChainBlocks, for a token's chain and accounts.
    void SetTokenChainBlocks(Integer ATokenID, Integer ASkip, const TBytes& ABytes);
    Integer GetDynTokenChainBlockSize();
    Integer GetDynTokenChainBlocksCount(Integer ATokenID);
    TBytes GetDynTokenChainBlocks(Integer ATokenID, Integer ASkip);
    void SetDynTokenChainBlocks(Integer ATokenID, Integer ASkip, const TBytes& ABytes);

    // ---- look-ups ----------------------------------------------------------
    bool TryGetQRVChainBlock(Integer ASkip, Tbc2& ABlock);
    bool TryGetTokenChainBlock(Integer ATokenID, Integer ASkip, TCbc4& ABlock);
    // The coin account (TokenDatID 1) with that address, and its index.
    bool TryGetDynQRVBlock(const std::string& AQRVAddress, Integer& ABlockID, TTokenBase& AQRVDyn);
    // The token account of the coin account's owner, and its index.
    bool TryGetDynTokenBlock(Integer ATokenID, const TTokenBase& ADynQRV, Integer& ABlockNum,
                             TCTokensBase& ADynToken);
    bool TryGetICOBlock(Integer ASkip, TTokenICODat& AICOBlock);
    bool TryGetICOBlock(const std::string& ATicker, TTokenICODat& AICOBlock);
    bool TryGetSmartKey(const std::string& ATickerOrAddress, TCSmartKey& ASmartKey);
    bool TryGetSmartKey(Integer ATokenID, TCSmartKey& ASmartKey);
    bool TryGetQRVAddressByUserID(Integer AUserID, std::string& AQRVAddress);
    bool TryGetUserIDByQRVAddress(const std::string& AQRVAddress, Integer& AUserID);

    // ---- lists -------------------------------------------------------------
    // Token registrations without the first two records of icodat.db.
    std::vector<TTokenICODat> GetTokenICOs(Integer ASkip, Integer ARows);
    std::vector<TCSmartKey> GetSmartKeys(Integer ASkip, Integer ARows);
    // History of the user's coin account, newest first. Raises
    // EAddressNotExistsError when the user has no coin account.
    std::vector<THistoryTransactionInfo> GetQRVUserLastTransactions(Integer AUserID, Integer ASkip,
                                                                    Integer ARows);
    // History of the user's account of a token, newest first, at most ANumber rows.
    std::vector<THistoryTransactionInfo> GetTokenUserLastTransactions(Integer ATokenID,
                                                                      Integer AUserID,
                                                                      Integer ANumber);
    std::vector<TExplorerTransactionInfo> GetQRVTransactions(Integer ASkip, Integer ARows,
                                                             bool AFromTheEnd);
    std::vector<TExplorerTransactionInfo> GetTokenTransactions(Integer ATokenID, Integer ASkip,
                                                               Integer ARows, bool AFromTheEnd);

    // ---- explorer searches ------------------------------------------------
    std::vector<TExplorerTransactionInfo> SearchTransactionsByBlockNum(Integer ABlockNum);
    bool SearchTransactionByHash(const std::string& AHash, TExplorerTransactionInfo& ATransaction);
    std::vector<TExplorerTransactionInfo> SearchTransactionsByAddress(
        const std::string& AQRVAddress);

    const std::string& BaseFolder() const { return FBaseFolder; }

private:
    using TTokenPairPtr = std::shared_ptr<TTokenChainsPair>;

    TTokenPairPtr FindTokenPair(Integer ATokenID);
    std::vector<std::pair<Integer, TTokenPairPtr>> CopyTokenPairs();
    // The same without the chains of IDs that name no token: what the searches go through.
    std::vector<std::pair<Integer, TTokenPairPtr>> CopySearchedTokenPairs();
    // Adds the chains of a token ID not in the dictionary (the caller holds
    // FRegisterLock); ACountKey: the ID comes from the next registry record. A token with
    // nothing at its files' names is only noted (FUnopened): its chains are made at its first
    // use, so that a registry a node makes endless costs a number per token, not two file
    // objects, and the rounds over the chains go through the tokens that have some.
    void RegisterToken(Integer AID, bool ACountKey);
    TTokenPairPtr MakeTokenPair(Integer AID);
    void RepairAccounts();
    void RepairTokenAccounts(TTokenChainsPair& APair);
    // The keeper: rebuilds account files found changed by another program, and makes the chains
    // and accounts durable a second after they changed.
    void Keep(std::stop_token AStop);
    void WakeKeeper();
    // One round of the keeper; AForce: sync whatever changed, however recently (at the end).
    void KeepRound(bool AForce);
    void FollowTokens(const std::vector<TCSmartKey>& AKeys);
    void IndexChains(std::stop_token AStop);
    TExplorerTransactionInfo CoinRow(const Tbc2& ABlock, Integer ABlockNum);
    std::vector<TExplorerTransactionInfo> TokenRowsWithOwners(
        TTokenChainsPair& APair, Integer ATokenID, const TTokenICODat& AICO,
        const std::vector<std::pair<Integer, TCbc4>>& ABlocks);

    std::string FBaseFolder;
    TQRVChainsPair FQRVChains;
    std::unique_ptr<TBlockchainICODat> FTokenICO;
    std::unique_ptr<TBlockchainSmartKey> FSmartKey;
    // Token ID -> its chain pair. Guarded by FTokensLock; pairs are never removed.
    std::unordered_map<Integer, TTokenPairPtr> FTokensChains;
    // Token IDs of the registry whose chains are not made yet (none of their files exists); a
    // token is in one of the two. Guarded by FTokensLock.
    std::unordered_set<Integer> FUnopened;
    // Registry records already taken into the dictionary (duplicates included).
    Integer FRegisteredKeys = 0;
    std::mutex FTokensLock;
    // Serialises registration so two threads never register the same records.
    std::mutex FRegisterLock;
    // True while the constructor runs: a token file that is no regular file then ends the start.
    bool FStarting = true;
    // Builds the hash indexes of the chains in the background after opening, a
    // step at a time, so that the first search by hash need not read them all.
    std::jthread FIndexer;
    std::mutex FKeeperLock;
    std::condition_variable_any FKeeperWake;
    bool FKeeperWoken = false;
    std::jthread FKeeper;
};
