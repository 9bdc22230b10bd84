// The two service interfaces through which the parts of the program reach each other: the core
// (IAppCore, held in AppCore) and the window (IUI, held in UI). Also the core's door to the main
// thread (IMainThreadDispatcher), which the window side implements.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "App/App.Amount.h"
#include "Blockchain/Blockchain.BaseTypes.h"

using Double = double;

// The callback of the core's window requests; always called on the main thread.
using TGetStrProc = std::function<void(const std::string&)>;

// Runs a function on the main thread later, without waiting. The window side implements it with
// its event loop; tests implement it with a plain queue that they drain.
class IMainThreadDispatcher {
public:
    virtual ~IMainThreadDispatcher() = default;
    virtual void Post(std::function<void()> AProc) = 0;
};

// A history row with its amount as stored: Units smallest units, of which the row's Amount (or
// Value) is the double Units / 10^FloatSize, rounded where it has more than 15 to 17 digits.
struct TExplorerTransactionUnits {
    TExplorerTransactionInfo Row;
    Int64 Units = 0;
    uint8_t FloatSize = 0;
};
struct THistoryTransactionUnits {
    THistoryTransactionInfo Row;
    Int64 Units = 0;
    uint8_t FloatSize = 0;
};

class IAppCore {
public:
    virtual ~IAppCore() = default;

    virtual std::string GetVersion() = 0;                                     // 1
    virtual void Run() = 0;                                                   // 2
    virtual void Stop() = 0;                                                  // 3
    virtual std::string GetSessionKey() = 0;                                  // 4
    virtual std::string GetQRVAddress() = 0;                                  // 5
    virtual Integer GetUserID() = 0;                                          // 6
    virtual bool GetLoadingStatus() = 0;                                      // 7
    virtual void SetSessionKey(const std::string& ASessionKey) = 0;           // 8
    virtual void SetUserID(const Integer AID) = 0;                            // 9
    virtual void SetLoadingStatus(const bool AIsDone) = 0;                    // 10
    virtual Integer GetQRVChainBlockSize() = 0;                               // 11
    virtual Integer GetQRVChainBlocksCount() = 0;                             // 12
    virtual TBytes GetQRVChainBlocks(Integer ASkip) = 0;                      // 13
    virtual void SetQRVChainBlocks(Integer ASkip, const TBytes& ABytes) = 0;  // 14
    virtual std::vector<THistoryTransactionInfo> GetQRVUserLastTransactions(  // 15
        Integer AUserID, Integer ASkip, Integer ARows) = 0;
    virtual std::vector<TExplorerTransactionInfo> GetQRVTransactions(  // 16
        Integer ASkip, Integer ARows, bool AFromTheEnd) = 0;
    virtual Double GetQRVBalance(Integer ABlockNum, const TTokenBase& AQRVDyn) = 0;    // 17
    virtual Double GetQRVBalance(const std::string& AQRVAddress) = 0;                  // 18
    virtual Integer GetDynQRVChainBlockSize() = 0;                                     // 19
    virtual Integer GetDynQRVChainBlocksCount() = 0;                                   // 20
    virtual TBytes GetDynQRVChainBlocks(Integer ASkip) = 0;                            // 21
    virtual void SetDynQRVChainBlocks(Integer ASkip, const TBytes& ABytes) = 0;        // 22
    virtual bool TryGetDynQRVBlock(const std::string& AQRVAddress, Integer& ABlockID,  // 23
                                   TTokenBase& AQRVDyn) = 0;
    virtual Integer GetTokenICOBlockSize() = 0;                                            // 24
    virtual Integer GetTokenICOBlocksCount() = 0;                                          // 25
    virtual TBytes GetTokenICOBlocks(Integer ASkip) = 0;                                   // 26
    virtual void SetTokenICOBlocks(Integer ASkip, const TBytes& ABytes) = 0;               // 27
    virtual std::vector<TTokenICODat> GetTokensICOs(Integer ASkip, Integer ARows) = 0;     // 28
    virtual bool TryGetTokenICO(const std::string& ATicker, TTokenICODat& ATokenICO) = 0;  // 29
    virtual Integer GetSmartKeyBlocksCount() = 0;                                          // 30
    virtual Integer GetSmartKeyBlockSize() = 0;                                            // 31
    virtual TBytes GetSmartKeyBlocks(Integer ASkip) = 0;                                   // 32
    virtual void SetSmartKeyBlocks(Integer ASkip, const TBytes& ABytes) = 0;               // 33
    virtual std::vector<TCSmartKey> GetAllSmartKeyBlocks() = 0;                            // 34
    virtual bool TryGetSmartKey(const std::string& ATickerOrAddress,                       // 35
                                TCSmartKey& ASmartKey) = 0;
    virtual bool TryGetSmartKey(Integer ATokenID, TCSmartKey& ASmartKey) = 0;  // 36
    virtual void UpdateTokensList() = 0;                                       // 37
    virtual std::vector<Integer> GetTokensToSynchronize() = 0;                 // 38
    virtual void AddTokenToSynchronize(Integer ATokenID) = 0;                  // 39
    virtual void RemoveTokenFromSynchronize(Integer ATokenID) = 0;             // 40
    virtual Integer GetTokenChainBlocksCount(Integer ATokenID) = 0;            // 41
    virtual Integer GetTokenChainBlockSize() = 0;                              // 42
    virtual TBytes GetTokenChainBlocks(Integer ATokenID, Integer ASkip) = 0;   // 43
    virtual void SetTokenChainBlocks(Integer ATokenID, Integer ASkip,          // 44
                                     const TBytes& ABytes) = 0;
    virtual Double GetTokenBalance(Integer ATokenID, Integer ABlockNum,  // 45
                                   const TTokenBase& AQRVDyn) = 0;
    virtual Double GetTokenBalance(Integer ATokenID, const std::string& AQRVAddress) = 0;  // 46
    virtual Double GetTokenBalanceWithTokenAddress(const std::string& AQRVAddress,         // 47
                                                   const std::string& ATokenAddress,
                                                   uint8_t& AFloatSize) = 0;
    virtual Double GetTokenBalanceWithTicker(const std::string& AQRVAddress,  // 48
                                             const std::string& ATicker, uint8_t& AFloatSize) = 0;
    virtual std::vector<THistoryTransactionInfo> GetTokenUserTransactions(  // 49
        Integer ATokenID, Integer AUserID, Integer ASkip, Integer ARows, bool ALast) = 0;
    virtual std::vector<TExplorerTransactionInfo> GetTokenTransactions(  // 50
        Integer ATokenID, Integer ASkip, Integer ARows, bool AFromTheEnd) = 0;
    virtual Integer GetDynTokenChainBlocksCount(Integer ATokenID) = 0;           // 51
    virtual Integer GetDynTokenChainBlockSize() = 0;                             // 52
    virtual TBytes GetDynTokenChainBlocks(Integer ATokenID, Integer ASkip) = 0;  // 53
    virtual void SetDynTokenChainBlocks(Integer ATokenID, Integer ASkip,         // 54
                                        const TBytes& ABytes) = 0;
    virtual std::vector<TExplorerTransactionInfo> SearchTransactionsByBlockNum(  // 55
        const Integer ABlockNum) = 0;
    virtual bool SearchTransactionByHash(const std::string& AHash,  // 56
                                         TExplorerTransactionInfo& ATransaction) = 0;
    virtual std::vector<TExplorerTransactionInfo> SearchTransactionsByAddress(  // 57
        const std::string& AQRVAddress) = 0;
    virtual std::string GetQRVBlocksTotalCount(const std::string& AReqID) = 0;  // 58
    virtual void DoReg(const std::string& AReqID, const std::string& ASeed,     // 59
                       TGetStrProc ACallBackProc) = 0;
    virtual std::string DoReg(const std::string& AReqID, const std::string& ASeed,  // 60
                              std::string& APubKey, std::string& APrKey, std::string& ALogin,
                              std::string& APassword, std::string& AAddress,
                              std::string& ASavingPath) = 0;
    virtual void DoAuth(const std::string& AReqID, const std::string& ALogin,  // 61
                        const std::string& APassword, TGetStrProc ACallBackProc) = 0;
    virtual std::string DoAuth(const std::string& AReqID, const std::string& ALogin,  // 62
                               const std::string& APassword) = 0;
    // The transfers send the amount's own digits: one the command text cannot carry exactly (more
    // than 8 decimals, 19 digits or more) is refused with EValidError, never rounded. A token
    // transfer is refused the same way when its smart address is another token's too.
    virtual void DoQRVTransfer(const std::string& AReqID, const std::string& ASessionKey,  // 63
                               const std::string& ATo, const TDecimalAmount& AAmount,
                               TGetStrProc ACallBackProc) = 0;
    virtual std::string DoQRVTransfer(const std::string& AReqID,  // 64
                                      const std::string& ASessionKey, const std::string& ATo,
                                      const TDecimalAmount& AAmount) = 0;
    virtual std::string DoRecoverKeys(const std::string& ASeed, std::string& PubKey,  // 65
                                      std::string& PrKey) = 0;
    virtual void DoNewToken(const std::string& AReqID, const std::string& ASessionKey,  // 66
                            const std::string& AFullName, const std::string& AShortName,
                            const std::string& ATicker, Int64 AAmount, Integer ADecimals,
                            TGetStrProc ACallBackProc) = 0;
    virtual std::string DoNewToken(const std::string& AReqID,  // 67
                                   const std::string& ASessionKey, const std::string& AFullName,
                                   const std::string& AShortName, const std::string& ATicker,
                                   Int64 AAmount, Integer ADecimals) = 0;
    virtual Integer GetNewTokenFee(Int64 AAmount, Integer ADecimals) = 0;  // 68
    virtual void DoTokenTransfer(const std::string& AReqID,                // 69
                                 const std::string& AAddrQRVFrom, const std::string& AAddrQRVTo,
                                 const std::string& ASmartAddr, const TDecimalAmount& AAmount,
                                 const std::string& APrKey, const std::string& APubKey,
                                 TGetStrProc ACallBackProc) = 0;
    virtual std::string DoTokenTransfer(const std::string& AReqID,  // 70
                                        const std::string& AAddrQRVFrom,
                                        const std::string& AAddrQRVTo,
                                        const std::string& ASmartAddr,
                                        const TDecimalAmount& AAmount, const std::string& APrKey,
                                        const std::string& APubKey) = 0;
    virtual std::string SendToConfirm(const std::string& AReqID,  // 71
                                      const std::string& AToSend) = 0;
    virtual std::string GetPubKeyByID(const std::string& AReqID, Integer AUserID) = 0;  // 72
    virtual std::string GetPubKeyBySessionKey(const std::string& AReqID,                // 73
                                              const std::string& ASessionKey) = 0;
    virtual std::string GetTokenAddress(Integer ATokenID) = 0;                               // 74
    virtual std::string GetTokenAddress(const std::string& ATicker) = 0;                     // 75
    virtual bool TrySaveKeysToFile(const std::string& APrivateKey) = 0;                      // 76
    virtual void TryExtractPrivateKeyFromFile(std::string& PrKey, std::string& PubKey) = 0;  // 77

    // The balances and histories above with every amount in smallest units (the HTTP API writes
    // them digit for digit). Each checks and raises as its Double twin; AFloatSize (or each row's
    // FloatSize) is the count of decimals the units are scaled by.
    virtual Int64 GetQRVBalanceUnits(const std::string& AQRVAddress, uint8_t& AFloatSize) = 0;
    virtual Int64 GetTokenBalanceUnitsWithTokenAddress(const std::string& AQRVAddress,
                                                       const std::string& ATokenAddress,
                                                       uint8_t& AFloatSize) = 0;
    virtual Int64 GetTokenBalanceUnitsWithTicker(const std::string& AQRVAddress,
                                                 const std::string& ATicker,
                                                 uint8_t& AFloatSize) = 0;
    virtual std::vector<THistoryTransactionUnits> GetQRVUserLastTransactionsUnits(
        Integer AUserID, Integer ASkip, Integer ARows) = 0;
    virtual std::vector<TExplorerTransactionUnits> GetQRVTransactionsUnits(Integer ASkip,
                                                                           Integer ARows,
                                                                           bool AFromTheEnd) = 0;
    virtual std::vector<TExplorerTransactionUnits> GetTokenTransactionsUnits(Integer ATokenID,
                                                                             Integer ASkip,
                                                                             Integer ARows,
                                                                             bool AFromTheEnd) = 0;
    // The balances of an account record (GetQRVBalance and GetTokenBalance by record) in smallest
    // units, for the window, which writes them digit for digit.
    virtual Int64 GetQRVBalanceUnits(Integer ABlockNum, const TTokenBase& AQRVDyn,
                                     uint8_t& AFloatSize) = 0;
    virtual Int64 GetTokenBalanceUnits(Integer ATokenID, Integer ABlockNum,
                                       const TTokenBase& AQRVDyn, uint8_t& AFloatSize) = 0;
    // The registration of token ATokenID (the record of icodat.db at that index; 1 is the coin's):
    // a token's name, ticker and decimals, whatever other tokens share its ticker.
    virtual bool TryGetTokenICOByID(Integer ATokenID, TTokenICODat& ATokenICO) = 0;
};

class IUI {
public:
    virtual ~IUI() = default;

    virtual void Run() = 0;
    virtual void ShowMainForm() = 0;
    virtual void ShowEnterPrivateKeyForm() = 0;
    virtual void ShowTotalBlocksToDownload(uint64_t ABlocksNumberToLoad) = 0;
    virtual void ShowDownloadProgress() = 0;
    virtual void ShowDownloadingDone() = 0;
    virtual void NotifyNewQRVBlocks(bool ANeedRefreshBalance) = 0;
    virtual void NotifyNewToken(const TCSmartKey& ASmartKey) = 0;
    virtual void NotifyNewTokenBlocks(const TCSmartKey& ASmartKey, bool ANeedRefreshBalance) = 0;
    // Records a token balance is read from that arrive apart from the blocks, once per stored
    // batch: token registrations, and the account records of token ASmartKey (ANeedRefreshBalance:
    // one of them is the logged-in user's).
    virtual void NotifyNewICOBlocks() = 0;
    virtual void NotifyNewDynTokenBlocks(const TCSmartKey& ASmartKey, bool ANeedRefreshBalance) = 0;
};

// The two program-wide service references. The entry sets them and releases AppCore first,
// then UI. Code that runs without them (tests of one subsystem) must check for null.
extern std::shared_ptr<IAppCore> AppCore;
extern std::shared_ptr<IUI> UI;

// ---- tokens as their registrations ----------------------------------------------------
// A token is its ID: a registry record (smartkey.db) with a token ID names it and gives its
// address; its registration (the record of icodat.db at that index) gives its ticker, names and
// decimals. These two functions are the one place where either is read for the window and the
// API alike.

// The token's ticker as its registration has it (the registry record's while the registration
// has not arrived). Disagrees: both records are there and name the token differently, so the
// ticker must not pass for the one the registry record claims.
struct TTokenTicker {
    std::string Ticker;
    bool Registered = false;
    bool Disagrees = false;
};
TTokenTicker TokenTickerOf(IAppCore& ACore, const TCSmartKey& AKey);

// The token a caller names: the first registry record with a token ID whose address (key1) is
// the text; else, by ticker, the token with the lowest ID whose registration's ticker is the text
// and that has a registry record (the first registered keeps a shared ticker). A record naming
// no token ID is never the answer.
bool TryGetNamedToken(IAppCore& ACore, const std::string& ATickerOrAddress, TCSmartKey& AKey);

// The registry records by the address a transfer carries (without "0x", in any letter case): a
// transfer names its token by that address alone, so when records of two token IDs give one
// address, which token it moves is the validator's choice. No token whose address another ID's
// record gives too is sent by it; the window and the API mark such tokens. Built record by record.
class TTokenAddressIndex {
public:
    TTokenAddressIndex() = default;
    explicit TTokenAddressIndex(const std::vector<TCSmartKey>& AKeys);
    // Adds a record; answers the IDs whose IsShared may have changed with it.
    std::vector<Integer> Add(const TCSmartKey& AKey);
    // Whether the address of token ATokenID (its first record's, the one a transfer sends) is
    // given by a record of another ID too.
    bool IsShared(Integer ATokenID) const;
    // Whether AAddress (as a transfer is given it) is given by records of more than one ID.
    bool IsSharedAddress(const std::string& AAddress) const;
    // The IDs for which IsShared holds.
    std::set<Integer> SharedTokens() const;

private:
    std::map<std::string, std::set<Integer>> FIDsOf;  // by address
    std::map<Integer, std::string> FAddressOf;        // each ID's first record's address
};
// Why a transfer by such an address is refused.
extern const char* const kSharedTokenAddressMessage;
