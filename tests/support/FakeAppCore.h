// A core double for tests: every IAppCore operation raises std::logic_error("not used in this
// test"). Subclass it and override the few operations a test needs (calls through IAppCore reach
// every overload; calls on the subclass itself may need "using TFakeAppCore::Name;").
#pragma once

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "App/App.Intf.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

// A test double of IAppCore whose operations all throw std::logic_error through NotUsed unless a
// subclass overrides them. The balance and history operations in smallest units, and
// TryGetTokenICOByID, are not stubs: they call other virtual operations of the core, such as the
// Double balances, transaction lists, smart keys and ICO registrations, and convert what those
// return. A test that overrides those few base operations therefore gets the derived ones working
// too. A test that leaves a base operation throwing makes every operation built on it throw the
// same error. ToUnits scales and rounds a Double by a count of decimals, and WithUnits applies it
// to each explorer row with that row's own decimals.
class TFakeAppCore : public IAppCore {
public:
    // NotUsed is [[noreturn]], so stubs that return a value need no return statement, and the
    // compiler accepts them without a dummy value.
    std::string GetVersion() override { NotUsed(); }
    void Run() override { NotUsed(); }
    void Stop() override { NotUsed(); }
    std::string GetSessionKey() override { NotUsed(); }
    std::string GetQRVAddress() override { NotUsed(); }
    Integer GetUserID() override { NotUsed(); }
    bool GetLoadingStatus() override { NotUsed(); }
    void SetSessionKey(const std::string& ASessionKey) override { NotUsed(); }
    void SetUserID(const Integer AID) override { NotUsed(); }
    void SetLoadingStatus(const bool AIsDone) override { NotUsed(); }
    Integer GetQRVChainBlockSize() override { NotUsed(); }
    Integer GetQRVChainBlocksCount() override { NotUsed(); }
    TBytes GetQRVChainBlocks(Integer ASkip) override { NotUsed(); }
    void SetQRVChainBlocks(Integer ASkip, const TBytes& ABytes) override { NotUsed(); }
    std::vector<THistoryTransactionInfo> GetQRVUserLastTransactions(Integer AUserID, Integer ASkip,
                                                                    Integer ARows) override {
        NotUsed();
    }
    std::vector<TExplorerTransactionInfo> GetQRVTransactions(Integer ASkip, Integer ARows,
                                                             bool AFromTheEnd) override {
        NotUsed();
    }
    // Both overloads are reached from the units layer: the record form from
    // GetQRVBalanceUnits(ABlockNum, AQRVDyn, ...), the address form from
    // GetQRVBalanceUnits(AQRVAddress, ...). A test overrides the form it needs.
    Double GetQRVBalance(Integer ABlockNum, const TTokenBase& AQRVDyn) override { NotUsed(); }
    Double GetQRVBalance(const std::string& AQRVAddress) override { NotUsed(); }
    Integer GetDynQRVChainBlockSize() override { NotUsed(); }
    Integer GetDynQRVChainBlocksCount() override { NotUsed(); }
    TBytes GetDynQRVChainBlocks(Integer ASkip) override { NotUsed(); }
    void SetDynQRVChainBlocks(Integer ASkip, const TBytes& ABytes) override { NotUsed(); }
    bool TryGetDynQRVBlock(const std::string& AQRVAddress, Integer& ABlockID,
                           TTokenBase& AQRVDyn) override {
        NotUsed();
    }
    Integer GetTokenICOBlockSize() override { NotUsed(); }
    Integer GetTokenICOBlocksCount() override { NotUsed(); }
    TBytes GetTokenICOBlocks(Integer ASkip) override { NotUsed(); }
    void SetTokenICOBlocks(Integer ASkip, const TBytes& ABytes) override { NotUsed(); }
    std::vector<TTokenICODat> GetTokensICOs(Integer ASkip, Integer ARows) override { NotUsed(); }
    // GetTokenBalanceUnits and TryGetTokenICOByID call this with a smart key's Abreviature, and
    // TryGetTokenICOByID also calls it with "QRV" for ID 1. Overriding this one lookup by ticker
    // therefore also serves lookups by ID.
    bool TryGetTokenICO(const std::string& ATicker, TTokenICODat& ATokenICO) override { NotUsed(); }
    Integer GetSmartKeyBlocksCount() override { NotUsed(); }
    Integer GetSmartKeyBlockSize() override { NotUsed(); }
    TBytes GetSmartKeyBlocks(Integer ASkip) override { NotUsed(); }
    void SetSmartKeyBlocks(Integer ASkip, const TBytes& ABytes) override { NotUsed(); }
    // GetTokenBalanceUnits and TryGetTokenICOByID (for any ID but 1) scan this list. A test of
    // either must override it, or they throw before looking up any registration.
    std::vector<TCSmartKey> GetAllSmartKeyBlocks() override { NotUsed(); }
    bool TryGetSmartKey(const std::string& ATickerOrAddress, TCSmartKey& ASmartKey) override {
        NotUsed();
    }
    bool TryGetSmartKey(Integer ATokenID, TCSmartKey& ASmartKey) override { NotUsed(); }
    void UpdateTokensList() override { NotUsed(); }
    std::vector<Integer> GetTokensToSynchronize() override { NotUsed(); }
    void AddTokenToSynchronize(Integer ATokenID) override { NotUsed(); }
    void RemoveTokenFromSynchronize(Integer ATokenID) override { NotUsed(); }
    Integer GetTokenChainBlocksCount(Integer ATokenID) override { NotUsed(); }
    Integer GetTokenChainBlockSize() override { NotUsed(); }
    TBytes GetTokenChainBlocks(Integer ATokenID, Integer ASkip) override { NotUsed(); }
    void SetTokenChainBlocks(Integer ATokenID, Integer ASkip, const TBytes& ABytes) override {
        NotUsed();
    }
    Double GetTokenBalance(Integer ATokenID, Integer ABlockNum,
                           const TTokenBase& AQRVDyn) override {
        NotUsed();
    }
    Double GetTokenBalance(Integer ATokenID, const std::string& AQRVAddress) override { NotUsed(); }
    Double GetTokenBalanceWithTokenAddress(const std::string& AQRVAddress,
                                           const std::string& ATokenAddress,
                                           uint8_t& AFloatSize) override {
        NotUsed();
    }
    Double GetTokenBalanceWithTicker(const std::string& AQRVAddress, const std::string& ATicker,
                                     uint8_t& AFloatSize) override {
        NotUsed();
    }
    std::vector<THistoryTransactionInfo> GetTokenUserTransactions(Integer ATokenID, Integer AUserID,
                                                                  Integer ASkip, Integer ARows,
                                                                  bool ALast) override {
        NotUsed();
    }
    std::vector<TExplorerTransactionInfo> GetTokenTransactions(Integer ATokenID, Integer ASkip,
                                                               Integer ARows,
                                                               bool AFromTheEnd) override {
        NotUsed();
    }
    Integer GetDynTokenChainBlocksCount(Integer ATokenID) override { NotUsed(); }
    Integer GetDynTokenChainBlockSize() override { NotUsed(); }
    TBytes GetDynTokenChainBlocks(Integer ATokenID, Integer ASkip) override { NotUsed(); }
    void SetDynTokenChainBlocks(Integer ATokenID, Integer ASkip, const TBytes& ABytes) override {
        NotUsed();
    }
    std::vector<TExplorerTransactionInfo> SearchTransactionsByBlockNum(
        const Integer ABlockNum) override {
        NotUsed();
    }
    bool SearchTransactionByHash(const std::string& AHash,
                                 TExplorerTransactionInfo& ATransaction) override {
        NotUsed();
    }
    std::vector<TExplorerTransactionInfo> SearchTransactionsByAddress(
        const std::string& AQRVAddress) override {
        NotUsed();
    }
    std::string GetQRVBlocksTotalCount(const std::string& AReqID) override { NotUsed(); }
    void DoReg(const std::string& AReqID, const std::string& ASeed,
               TGetStrProc ACallBackProc) override {
        NotUsed();
    }
    std::string DoReg(const std::string& AReqID, const std::string& ASeed, std::string& APubKey,
                      std::string& APrKey, std::string& ALogin, std::string& APassword,
                      std::string& AAddress, std::string& ASavingPath) override {
        NotUsed();
    }
    void DoAuth(const std::string& AReqID, const std::string& ALogin, const std::string& APassword,
                TGetStrProc ACallBackProc) override {
        NotUsed();
    }
    std::string DoAuth(const std::string& AReqID, const std::string& ALogin,
                       const std::string& APassword) override {
        NotUsed();
    }
    void DoQRVTransfer(const std::string& AReqID, const std::string& ASessionKey,
                       const std::string& ATo, const TDecimalAmount& AAmount,
                       TGetStrProc ACallBackProc) override {
        NotUsed();
    }
    std::string DoQRVTransfer(const std::string& AReqID, const std::string& ASessionKey,
                              const std::string& ATo, const TDecimalAmount& AAmount) override {
        NotUsed();
    }
    std::string DoRecoverKeys(const std::string& ASeed, std::string& PubKey,
                              std::string& PrKey) override {
        NotUsed();
    }
    void DoNewToken(const std::string& AReqID, const std::string& ASessionKey,
                    const std::string& AFullName, const std::string& AShortName,
                    const std::string& ATicker, Int64 AAmount, Integer ADecimals,
                    TGetStrProc ACallBackProc) override {
        NotUsed();
    }
    std::string DoNewToken(const std::string& AReqID, const std::string& ASessionKey,
                           const std::string& AFullName, const std::string& AShortName,
                           const std::string& ATicker, Int64 AAmount, Integer ADecimals) override {
        NotUsed();
    }
    Integer GetNewTokenFee(Int64 AAmount, Integer ADecimals) override { NotUsed(); }
    void DoTokenTransfer(const std::string& AReqID, const std::string& AAddrQRVFrom,
                         const std::string& AAddrQRVTo, const std::string& ASmartAddr,
                         const TDecimalAmount& AAmount, const std::string& APrKey,
                         const std::string& APubKey, TGetStrProc ACallBackProc) override {
        NotUsed();
    }
    std::string DoTokenTransfer(const std::string& AReqID, const std::string& AAddrQRVFrom,
                                const std::string& AAddrQRVTo, const std::string& ASmartAddr,
                                const TDecimalAmount& AAmount, const std::string& APrKey,
                                const std::string& APubKey) override {
        NotUsed();
    }
    std::string SendToConfirm(const std::string& AReqID, const std::string& AToSend) override {
        NotUsed();
    }
    std::string GetPubKeyByID(const std::string& AReqID, Integer AUserID) override { NotUsed(); }
    std::string GetPubKeyBySessionKey(const std::string& AReqID,
                                      const std::string& ASessionKey) override {
        NotUsed();
    }
    std::string GetTokenAddress(Integer ATokenID) override { NotUsed(); }
    std::string GetTokenAddress(const std::string& ATicker) override { NotUsed(); }
    bool TrySaveKeysToFile(const std::string& APrivateKey) override { NotUsed(); }
    void TryExtractPrivateKeyFromFile(std::string& PrKey, std::string& PubKey) override {
        NotUsed();
    }

    // The amounts in smallest units answer from the Double operations above, rounded to units
    // (coins have 8 decimals): a double that gives those serves these too. A test of amounts a
    // double cannot hold overrides them.
    Int64 GetQRVBalanceUnits(const std::string& AQRVAddress, uint8_t& AFloatSize) override {
        // AFloatSize is set before the balance is asked for, so it already holds 8 when
        // GetQRVBalance throws. For example, a balance of 1.5 gives 150000000 units.
        AFloatSize = 8;
        return ToUnits(GetQRVBalance(AQRVAddress), AFloatSize);
    }
    Int64 GetTokenBalanceUnitsWithTokenAddress(const std::string& AQRVAddress,
                                               const std::string& ATokenAddress,
                                               uint8_t& AFloatSize) override {
        // The overridden Double operation fills AFloatSize, and that same value then scales the
        // balance. For example, 2.25 with AFloatSize 2 gives 225 units.
        const Double balance =
            GetTokenBalanceWithTokenAddress(AQRVAddress, ATokenAddress, AFloatSize);
        return ToUnits(balance, AFloatSize);
    }
    Int64 GetTokenBalanceUnitsWithTicker(const std::string& AQRVAddress, const std::string& ATicker,
                                         uint8_t& AFloatSize) override {
        const Double balance = GetTokenBalanceWithTicker(AQRVAddress, ATicker, AFloatSize);
        return ToUnits(balance, AFloatSize);
    }
    std::vector<THistoryTransactionUnits> GetQRVUserLastTransactionsUnits(Integer AUserID,
                                                                          Integer ASkip,
                                                                          Integer ARows) override {
        std::vector<THistoryTransactionUnits> rows;
        // Every history row is taken at the coin's 8 decimals, whatever it holds. For example, a
        // Value of 0.00000001 becomes 1 unit. An empty list from the base operation gives an empty
        // result.
        for (const THistoryTransactionInfo& row : GetQRVUserLastTransactions(AUserID, ASkip, ARows))
            rows.push_back({row, ToUnits(row.Value, 8), 8});
        return rows;
    }
    std::vector<TExplorerTransactionUnits> GetQRVTransactionsUnits(Integer ASkip, Integer ARows,
                                                                   bool AFromTheEnd) override {
        // Unlike the history rows, explorer rows are scaled by their own FloatSize inside
        // WithUnits. The token variant below works the same way.
        return WithUnits(GetQRVTransactions(ASkip, ARows, AFromTheEnd));
    }
    std::vector<TExplorerTransactionUnits> GetTokenTransactionsUnits(Integer ATokenID,
                                                                     Integer ASkip, Integer ARows,
                                                                     bool AFromTheEnd) override {
        return WithUnits(GetTokenTransactions(ATokenID, ASkip, ARows, AFromTheEnd));
    }

    // The balances of a record: the coin's decimals are 8; a token's are its registration's,
    // found through its key (0 without one, as the core answers).
    Int64 GetQRVBalanceUnits(Integer ABlockNum, const TTokenBase& AQRVDyn,
                             uint8_t& AFloatSize) override {
        AFloatSize = 8;
        return ToUnits(GetQRVBalance(ABlockNum, AQRVDyn), AFloatSize);
    }
    Int64 GetTokenBalanceUnits(Integer ATokenID, Integer ABlockNum, const TTokenBase& AQRVDyn,
                               uint8_t& AFloatSize) override {
        // The balance is fetched first, so a GetTokenBalance that throws stops the call before any
        // key is scanned and before AFloatSize is touched.
        const Double balance = GetTokenBalance(ATokenID, ABlockNum, AQRVDyn);
        // AFloatSize stays 0 when no key has ATokenID or no registration is found for its ticker.
        // The loop does not stop at a match, so the last matching key with a registration sets the
        // decimals.
        AFloatSize = 0;
        // This is a scratch record filled by TryGetTokenICO; only its FloatSize is read.
        TTokenICODat registration;
        for (const TCSmartKey& key : GetAllSmartKeyBlocks())
            if (key.SmartID() == ATokenID && TryGetTokenICO(key.Abreviature(), registration))
                AFloatSize = registration.FloatSize();
        return ToUnits(balance, AFloatSize);
    }

    // A token's registration: the coin's (ID 1) is the one of ticker "QRV"; a token's is found
    // through its key's ticker, as a double that keeps registrations by ticker answers.
    bool TryGetTokenICOByID(Integer ATokenID, TTokenICODat& ATokenICO) override {
        // ID 1 is answered from the "QRV" registration without scanning the keys. A test of the
        // coin therefore needs only TryGetTokenICO, not GetAllSmartKeyBlocks.
        if (ATokenID == 1) return TryGetTokenICO("QRV", ATokenICO);
        // The first key with ATokenID decides the answer: if its ticker has no registration, false
        // is returned, and later keys with the same ID are not tried.
        for (const TCSmartKey& key : GetAllSmartKeyBlocks())
            if (key.SmartID() == ATokenID) return TryGetTokenICO(key.Abreviature(), ATokenICO);
        // No key carries ATokenID, so ATokenICO is left as the caller passed it.
        return false;
    }

protected:
    // logic_error is thrown rather than a test assertion, so the stub works outside a test body
    // too and unwinds through the caller under test.
    [[noreturn]] static void NotUsed() { throw std::logic_error("not used in this test"); }
    static Int64 ToUnits(Double AValue, uint8_t AFloatSize) {
        // The value is multiplied by 10 to the power AFloatSize and rounded to the nearest
        // integer, with halves going away from zero. For example, 0.125 at 2 decimals gives 12.5,
        // which rounds to 13, and -0.125 gives -13. A Double holds up to about 15 to 16
        // significant digits, so larger unit counts can be off by more than the rounding.
        return static_cast<Int64>(std::llround(AValue * std::pow(10.0, AFloatSize)));
    }
    static std::vector<TExplorerTransactionUnits> WithUnits(
        const std::vector<TExplorerTransactionInfo>& ARows) {
        std::vector<TExplorerTransactionUnits> rows;
        // Each row is copied whole and paired with its Amount in units and its FloatSize, so rows
        // with different decimals keep their own scale. For example, an Amount of 3.5 with
        // FloatSize 1 gives 35.
        for (const TExplorerTransactionInfo& row : ARows)
            rows.push_back({row, ToUnits(row.Amount, row.FloatSize), row.FloatSize});
        return rows;
    }
};

#pragma GCC diagnostic pop
