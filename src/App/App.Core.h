// The core object: owns the settings, the chain store, the peer server, the node client and the
// HTTP server, keeps the session of the window's user, and answers every IAppCore operation.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "App/App.Intf.h"
#include "App/App.WindowRequests.h"
#include "Blockchain/Blockchain.Main.h"

class TLogs;
class TSettingsFile;
class TBlockchain;
class TNodeServer;
class TNodeClient;
class THTTPServer;

// Besides the core's interface it offers the store one save of the settings for a whole batch
// of newly followed tokens.
class TAppCore : public IAppCore, public ITokensFollower {
public:
    // ADispatcher: the main thread, where the window requests call back. ABaseDir: the folder of
    // settings.ini, logs/, keys/ and the chain files (the executable's folder when empty).
    explicit TAppCore(std::shared_ptr<IMainThreadDispatcher> ADispatcher = nullptr,
                      const std::string& ABaseDir = std::string());
    ~TAppCore() override;
    TAppCore(const TAppCore&) = delete;
    TAppCore& operator=(const TAppCore&) = delete;

    std::string GetVersion() override;
    void Run() override;
    void Stop() override;
    std::string GetSessionKey() override;
    std::string GetQRVAddress() override;
    Integer GetUserID() override;
    bool GetLoadingStatus() override;
    void SetSessionKey(const std::string& ASessionKey) override;
    void SetUserID(const Integer AID) override;
    void SetLoadingStatus(const bool AIsDone) override;
    Integer GetQRVChainBlockSize() override;
    Integer GetQRVChainBlocksCount() override;
    TBytes GetQRVChainBlocks(Integer ASkip) override;
    void SetQRVChainBlocks(Integer ASkip, const TBytes& ABytes) override;
    std::vector<THistoryTransactionInfo> GetQRVUserLastTransactions(Integer AUserID, Integer ASkip,
                                                                    Integer ARows) override;
    std::vector<TExplorerTransactionInfo> GetQRVTransactions(Integer ASkip, Integer ARows,
                                                             bool AFromTheEnd) override;
    Double GetQRVBalance(Integer ABlockNum, const TTokenBase& AQRVDyn) override;
    Double GetQRVBalance(const std::string& AQRVAddress) override;
    Integer GetDynQRVChainBlockSize() override;
    Integer GetDynQRVChainBlocksCount() override;
    TBytes GetDynQRVChainBlocks(Integer ASkip) override;
    void SetDynQRVChainBlocks(Integer ASkip, const TBytes& ABytes) override;
    bool TryGetDynQRVBlock(const std::string& AQRVAddress, Integer& ABlockID,
                           TTokenBase& AQRVDyn) override;
    Integer GetTokenICOBlockSize() override;
    Integer GetTokenICOBlocksCount() override;
    TBytes GetTokenICOBlocks(Integer ASkip) override;
    void SetTokenICOBlocks(Integer ASkip, const TBytes& ABytes) override;
    std::vector<TTokenICODat> GetTokensICOs(Integer ASkip, Integer ARows) override;
    bool TryGetTokenICO(const std::string& ATicker, TTokenICODat& ATokenICO) override;
    Integer GetSmartKeyBlocksCount() override;
    Integer GetSmartKeyBlockSize() override;
    TBytes GetSmartKeyBlocks(Integer ASkip) override;
    void SetSmartKeyBlocks(Integer ASkip, const TBytes& ABytes) override;
    std::vector<TCSmartKey> GetAllSmartKeyBlocks() override;
    bool TryGetSmartKey(const std::string& ATickerOrAddress, TCSmartKey& ASmartKey) override;
    bool TryGetSmartKey(Integer ATokenID, TCSmartKey& ASmartKey) override;
    void UpdateTokensList() override;
    std::vector<Integer> GetTokensToSynchronize() override;
    void AddTokenToSynchronize(Integer ATokenID) override;
    void AddTokensToSynchronize(const std::vector<Integer>& ATokenIDs) override;
    void RemoveTokenFromSynchronize(Integer ATokenID) override;
    Integer GetTokenChainBlocksCount(Integer ATokenID) override;
    Integer GetTokenChainBlockSize() override;
    TBytes GetTokenChainBlocks(Integer ATokenID, Integer ASkip) override;
    void SetTokenChainBlocks(Integer ATokenID, Integer ASkip, const TBytes& ABytes) override;
    Double GetTokenBalance(Integer ATokenID, Integer ABlockNum, const TTokenBase& AQRVDyn) override;
    Double GetTokenBalance(Integer ATokenID, const std::string& AQRVAddress) override;
    Double GetTokenBalanceWithTokenAddress(const std::string& AQRVAddress,
                                           const std::string& ATokenAddress,
                                           uint8_t& AFloatSize) override;
    Double GetTokenBalanceWithTicker(const std::string& AQRVAddress, const std::string& ATicker,
                                     uint8_t& AFloatSize) override;
    std::vector<THistoryTransactionInfo> GetTokenUserTransactions(Integer ATokenID, Integer AUserID,
                                                                  Integer ASkip, Integer ARows,
                                                                  bool ALast) override;
    std::vector<TExplorerTransactionInfo> GetTokenTransactions(Integer ATokenID, Integer ASkip,
                                                               Integer ARows,
                                                               bool AFromTheEnd) override;
    Integer GetDynTokenChainBlocksCount(Integer ATokenID) override;
    Integer GetDynTokenChainBlockSize() override;
    TBytes GetDynTokenChainBlocks(Integer ATokenID, Integer ASkip) override;
    void SetDynTokenChainBlocks(Integer ATokenID, Integer ASkip, const TBytes& ABytes) override;
    std::vector<TExplorerTransactionInfo> SearchTransactionsByBlockNum(
        const Integer ABlockNum) override;
    bool SearchTransactionByHash(const std::string& AHash,
                                 TExplorerTransactionInfo& ATransaction) override;
    std::vector<TExplorerTransactionInfo> SearchTransactionsByAddress(
        const std::string& AQRVAddress) override;
    std::string GetQRVBlocksTotalCount(const std::string& AReqID) override;
    // Both variants write the keys ahead into a pending file of the key folder before anything is
    // sent; when they cannot be written whole, EKeyFolderError (naming the folder) is raised on
    // the caller's thread and nothing reaches the central node.
    void DoReg(const std::string& AReqID, const std::string& ASeed,
               TGetStrProc ACallBackProc) override;
    std::string DoReg(const std::string& AReqID, const std::string& ASeed, std::string& APubKey,
                      std::string& APrKey, std::string& ALogin, std::string& APassword,
                      std::string& AAddress, std::string& ASavingPath) override;
    void DoAuth(const std::string& AReqID, const std::string& ALogin, const std::string& APassword,
                TGetStrProc ACallBackProc) override;
    std::string DoAuth(const std::string& AReqID, const std::string& ALogin,
                       const std::string& APassword) override;
    void DoQRVTransfer(const std::string& AReqID, const std::string& ASessionKey,
                       const std::string& ATo, const TDecimalAmount& AAmount,
                       TGetStrProc ACallBackProc) override;
    std::string DoQRVTransfer(const std::string& AReqID, const std::string& ASessionKey,
                              const std::string& ATo, const TDecimalAmount& AAmount) override;
    std::string DoRecoverKeys(const std::string& ASeed, std::string& PubKey,
                              std::string& PrKey) override;
    void DoNewToken(const std::string& AReqID, const std::string& ASessionKey,
                    const std::string& AFullName, const std::string& AShortName,
                    const std::string& ATicker, Int64 AAmount, Integer ADecimals,
                    TGetStrProc ACallBackProc) override;
    std::string DoNewToken(const std::string& AReqID, const std::string& ASessionKey,
                           const std::string& AFullName, const std::string& AShortName,
                           const std::string& ATicker, Int64 AAmount, Integer ADecimals) override;
    Integer GetNewTokenFee(Int64 AAmount, Integer ADecimals) override;
    void DoTokenTransfer(const std::string& AReqID, const std::string& AAddrQRVFrom,
                         const std::string& AAddrQRVTo, const std::string& ASmartAddr,
                         const TDecimalAmount& AAmount, const std::string& APrKey,
                         const std::string& APubKey, TGetStrProc ACallBackProc) override;
    std::string DoTokenTransfer(const std::string& AReqID, const std::string& AAddrQRVFrom,
                                const std::string& AAddrQRVTo, const std::string& ASmartAddr,
                                const TDecimalAmount& AAmount, const std::string& APrKey,
                                const std::string& APubKey) override;
    std::string SendToConfirm(const std::string& AReqID, const std::string& AToSend) override;
    std::string GetPubKeyByID(const std::string& AReqID, Integer AUserID) override;
    std::string GetPubKeyBySessionKey(const std::string& AReqID,
                                      const std::string& ASessionKey) override;
    std::string GetTokenAddress(Integer ATokenID) override;
    std::string GetTokenAddress(const std::string& ATicker) override;
    bool TrySaveKeysToFile(const std::string& APrivateKey) override;
    void TryExtractPrivateKeyFromFile(std::string& PrKey, std::string& PubKey) override;
    Int64 GetQRVBalanceUnits(const std::string& AQRVAddress, uint8_t& AFloatSize) override;
    Int64 GetTokenBalanceUnitsWithTokenAddress(const std::string& AQRVAddress,
                                               const std::string& ATokenAddress,
                                               uint8_t& AFloatSize) override;
    Int64 GetTokenBalanceUnitsWithTicker(const std::string& AQRVAddress, const std::string& ATicker,
                                         uint8_t& AFloatSize) override;
    std::vector<THistoryTransactionUnits> GetQRVUserLastTransactionsUnits(Integer AUserID,
                                                                          Integer ASkip,
                                                                          Integer ARows) override;
    std::vector<TExplorerTransactionUnits> GetQRVTransactionsUnits(Integer ASkip, Integer ARows,
                                                                   bool AFromTheEnd) override;
    std::vector<TExplorerTransactionUnits> GetTokenTransactionsUnits(Integer ATokenID,
                                                                     Integer ASkip, Integer ARows,
                                                                     bool AFromTheEnd) override;
    Int64 GetQRVBalanceUnits(Integer ABlockNum, const TTokenBase& AQRVDyn,
                             uint8_t& AFloatSize) override;
    Int64 GetTokenBalanceUnits(Integer ATokenID, Integer ABlockNum, const TTokenBase& AQRVDyn,
                               uint8_t& AFloatSize) override;
    bool TryGetTokenICOByID(Integer ATokenID, TTokenICODat& ATokenICO) override;

    // The base folder of the program's files.
    const std::string& BaseDir() const { return FBaseDir; }
    // The node client (tests set its time limits).
    TNodeClient& NodeClient();

protected:
    // The window variants' second half: runs ARequest on a worker thread and calls ACallBack with
    // its reply on the main thread, exactly once (an error reply when ARequest raises). Raises,
    // starting nothing, once Stop has begun.
    void StartWindowRequest(const std::string& AName, std::function<std::string()> ARequest,
                            TGetStrProc ACallBack);

private:
    // Whether a token address (as a transfer carries it) is that of more than one token, read
    // from the registry when asked.
    std::function<bool(const std::string&)> SharedAddressTest();
    // The chain store; raises when it is not open yet (before Run has created it).
    TBlockchain& Store();
    // The balance of the account record AQRVDyn at index ABlockNum in smallest units, with the
    // decimals of its coin or token in AFloatSize; 0 when its registration or last block is
    // missing (for a token, ETokenNotHereYetError while they may be on their way: TokenOnItsWay).
    Int64 QRVBalanceUnits(Integer ABlockNum, const TTokenBase& AQRVDyn, uint8_t& AFloatSize);
    Int64 TokenBalanceUnits(Integer ATokenID, Integer ABlockNum, const TTokenBase& AQRVDyn,
                            uint8_t& AFloatSize);
    Int64 TokenBalanceUnits(Integer ATokenID, const std::string& AQRVAddress, uint8_t& AFloatSize);
    // Whether token ATokenID is followed and the sync has not brought its files up to its node's
    // since the start: a record of it missing here may be on its way.
    bool TokenOnItsWay(Integer ATokenID);
    // The token a balance by ticker or token address is asked of, checked as the Double queries
    // check it; AFloatSize gets its decimals (0 without a registration).
    Integer BalanceTokenByAddress(const std::string& AQRVAddress, const std::string& ATokenAddress,
                                  uint8_t& AFloatSize);
    Integer BalanceTokenByTicker(const std::string& AQRVAddress, const std::string& ATicker,
                                 uint8_t& AFloatSize);

    // The session: written by the main thread, read from any thread.
    mutable std::mutex FSessionLock;
    std::string FSessionKey;
    std::atomic<Integer> FUserID{-1};
    std::string FQRVAddress;
    std::atomic<bool> FStartLoadingDone{false};

    std::string FBaseDir;
    std::unique_ptr<TLogs> FLogs;
    std::unique_ptr<TSettingsFile> FSettings;
    std::unique_ptr<TBlockchain> FBlockchain;
    std::unique_ptr<TNodeServer> FNodeServer;
    std::unique_ptr<TNodeClient> FNodeClient;
    std::unique_ptr<THTTPServer> FHTTPServer;
    TWindowRequests FWindowRequests;
    bool FStopped = false;
};
