#include "App/App.Core.h"

#include <stdexcept>

#include "App/App.Exceptions.h"
#include "App/App.Logs.h"
#include "App/App.Paths.h"
#include "App/App.Settings.h"
#include "Blockchain/Blockchain.Main.h"
#include "Net/Net.Client.h"
#include "Net/Net.Data.h"
#include "Net/Net.Server.h"
#include "Web/server/server.HTTP.h"

namespace {

[[noreturn]] void NotImplementedYet() { throw std::logic_error("not implemented yet"); }

}  // namespace

TAppCore::TAppCore(std::shared_ptr<IMainThreadDispatcher> ADispatcher, const std::string& ABaseDir)
    : FBaseDir(ABaseDir.empty() ? GetExeDir() : ABaseDir), FWindowRequests(std::move(ADispatcher)) {
    FLogs = std::make_unique<TLogs>(FBaseDir);
    Logs = FLogs.get();
    try {
        FSettings = std::make_unique<TSettingsFile>(FBaseDir);
        FNodeServer = std::make_unique<TNodeServer>();
        FNodeClient = std::make_unique<TNodeClient>();
        FHTTPServer = std::make_unique<THTTPServer>();
    } catch (...) {
        if (Logs == FLogs.get()) Logs = nullptr;
        throw;
    }
}

TAppCore::~TAppCore() {
    // No window request may outlive the core.
    FWindowRequests.Stop();
    FNodeServer.reset();
    FHTTPServer.reset();
    FNodeClient.reset();
    FSettings.reset();
    FBlockchain.reset();
    if (Logs == FLogs.get()) Logs = nullptr;
    FLogs.reset();
}

std::string TAppCore::GetVersion() { return "v1.0.0"; }

void TAppCore::Run() {
    try {
        FSettings->Init();
        FBlockchain = std::make_unique<TBlockchain>(FBaseDir);
        const size_t colon = ListenTo.find(':');
        const std::string host = ListenTo.substr(0, colon);
        const std::string port =
            colon == std::string::npos ? std::string() : ListenTo.substr(colon + 1);
        FNodeServer->Start(host, static_cast<uint16_t>(StrToInt(port)));
        FHTTPServer->Start(HTTPPort);
        FNodeClient->Start();
    } catch (const std::exception& e) {
        DoLog(std::string("Error starting node: ") + e.what(), TLogType::ERROR,
              TLogFolder::connections);
        throw;
    }
}

void TAppCore::Stop() {
    if (FStopped) return;
    FStopped = true;
    FWindowRequests.Refuse();
    FNodeServer->Stop();
    FHTTPServer->Stop();
    FNodeClient->Stop();
    FWindowRequests.Stop();
}

TBlockchain& TAppCore::Store() {
    if (!FBlockchain) throw Exception("The chain files are not open yet");
    return *FBlockchain;
}

void TAppCore::StartWindowRequest(const std::string& AName, std::function<std::string()> ARequest,
                                  TGetStrProc ACallBack) {
    FWindowRequests.Start(AName, std::move(ARequest), std::move(ACallBack));
}

// ---- session ----------------------------------------------------------------

std::string TAppCore::GetSessionKey() {
    std::lock_guard<std::mutex> guard(FSessionLock);
    return FSessionKey;
}

std::string TAppCore::GetQRVAddress() {
    std::lock_guard<std::mutex> guard(FSessionLock);
    return FQRVAddress;
}

Integer TAppCore::GetUserID() { return FUserID.load(); }

bool TAppCore::GetLoadingStatus() { return FStartLoadingDone.load(); }

void TAppCore::SetSessionKey(const std::string& ASessionKey) {
    std::lock_guard<std::mutex> guard(FSessionLock);
    FSessionKey = ASessionKey;
}

void TAppCore::SetUserID(const Integer AID) {
    std::string address;
    if (FBlockchain && !FBlockchain->TryGetQRVAddressByUserID(AID, address)) address.clear();
    std::lock_guard<std::mutex> guard(FSessionLock);
    FUserID.store(AID);
    FQRVAddress = address;
}

void TAppCore::SetLoadingStatus(const bool AIsDone) { FStartLoadingDone.store(AIsDone); }

// ---- chain store ------------------------------------------------------------

Integer TAppCore::GetQRVChainBlockSize() { return Store().GetQRVChainBlockSize(); }

Integer TAppCore::GetQRVChainBlocksCount() { return Store().GetQRVChainBlocksCount(); }

TBytes TAppCore::GetQRVChainBlocks(Integer ASkip) { return Store().GetQRVChainBlocks(ASkip); }

void TAppCore::SetQRVChainBlocks(Integer ASkip, const TBytes& ABytes) {
    Store().SetQRVChainBlocks(ASkip, ABytes);
}

Integer TAppCore::GetDynQRVChainBlockSize() { return Store().GetDynQRVChainBlockSize(); }

Integer TAppCore::GetDynQRVChainBlocksCount() { return Store().GetDynQRVChainBlocksCount(); }

TBytes TAppCore::GetDynQRVChainBlocks(Integer ASkip) { return Store().GetDynQRVChainBlocks(ASkip); }

void TAppCore::SetDynQRVChainBlocks(Integer ASkip, const TBytes& ABytes) {
    Store().SetDynQRVBlocks(ASkip, ABytes);
}

bool TAppCore::TryGetDynQRVBlock(const std::string& AQRVAddress, Integer& ABlockID,
                                 TTokenBase& AQRVDyn) {
    return Store().TryGetDynQRVBlock(AQRVAddress, ABlockID, AQRVDyn);
}

Integer TAppCore::GetTokenICOBlockSize() { return Store().GetICOBlockSize(); }

Integer TAppCore::GetTokenICOBlocksCount() { return Store().GetICOBlocksCount(); }

TBytes TAppCore::GetTokenICOBlocks(Integer ASkip) { return Store().GetICOBlocks(ASkip); }

void TAppCore::SetTokenICOBlocks(Integer ASkip, const TBytes& ABytes) {
    Store().SetICOBlocks(ASkip, ABytes);
}

bool TAppCore::TryGetTokenICO(const std::string& ATicker, TTokenICODat& ATokenICO) {
    return Store().TryGetICOBlock(ATicker, ATokenICO);
}

Integer TAppCore::GetSmartKeyBlocksCount() { return Store().GetSmartKeyBlocksCount(); }

Integer TAppCore::GetSmartKeyBlockSize() { return Store().GetSmartKeyBlockSize(); }

TBytes TAppCore::GetSmartKeyBlocks(Integer ASkip) { return Store().GetSmartKeyBlocks(ASkip); }

void TAppCore::SetSmartKeyBlocks(Integer ASkip, const TBytes& ABytes) {
    Store().SetSmartKeyBlocks(ASkip, ABytes);
}

bool TAppCore::TryGetSmartKey(const std::string& ATickerOrAddress, TCSmartKey& ASmartKey) {
    return Store().TryGetSmartKey(ATickerOrAddress, ASmartKey);
}

bool TAppCore::TryGetSmartKey(Integer ATokenID, TCSmartKey& ASmartKey) {
    return Store().TryGetSmartKey(ATokenID, ASmartKey);
}

void TAppCore::UpdateTokensList() { Store().UpdateTokensList(); }

Integer TAppCore::GetTokenChainBlocksCount(Integer ATokenID) {
    return Store().GetTokenChainBlocksCount(ATokenID);
}

// The size of a token chain block, known without any token chain.
Integer TAppCore::GetTokenChainBlockSize() { return TCbc4::Size; }

TBytes TAppCore::GetTokenChainBlocks(Integer ATokenID, Integer ASkip) {
    return Store().GetTokenChainBlocks(ATokenID, ASkip);
}

void TAppCore::SetTokenChainBlocks(Integer ATokenID, Integer ASkip, const TBytes& ABytes) {
    Store().SetTokenChainBlocks(ATokenID, ASkip, ABytes);
}

Integer TAppCore::GetDynTokenChainBlocksCount(Integer ATokenID) {
    return Store().GetDynTokenChainBlocksCount(ATokenID);
}

Integer TAppCore::GetDynTokenChainBlockSize() { return Store().GetDynTokenChainBlockSize(); }

TBytes TAppCore::GetDynTokenChainBlocks(Integer ATokenID, Integer ASkip) {
    return Store().GetDynTokenChainBlocks(ATokenID, ASkip);
}

void TAppCore::SetDynTokenChainBlocks(Integer ATokenID, Integer ASkip, const TBytes& ABytes) {
    Store().SetDynTokenChainBlocks(ATokenID, ASkip, ABytes);
}

std::vector<TExplorerTransactionInfo> TAppCore::SearchTransactionsByBlockNum(
    const Integer ABlockNum) {
    return Store().SearchTransactionsByBlockNum(ABlockNum);
}

bool TAppCore::SearchTransactionByHash(const std::string& AHash,
                                       TExplorerTransactionInfo& ATransaction) {
    return Store().SearchTransactionByHash(AHash, ATransaction);
}

std::vector<TExplorerTransactionInfo> TAppCore::SearchTransactionsByAddress(
    const std::string& AQRVAddress) {
    return Store().SearchTransactionsByAddress(AQRVAddress);
}

// ---- settings ---------------------------------------------------------------

std::vector<Integer> TAppCore::GetTokensToSynchronize() {
    return FSettings->GetTokensToSynchronize();
}

void TAppCore::AddTokenToSynchronize(Integer ATokenID) { FSettings->AddTokenToSync(ATokenID); }

void TAppCore::AddTokensToSynchronize(const std::vector<Integer>& ATokenIDs) {
    FSettings->AddTokensToSync(ATokenIDs);
}

void TAppCore::RemoveTokenFromSynchronize(Integer ATokenID) {
    FSettings->RemoveTokenToSync(ATokenID);
}

// Core queries
namespace {

// The checks of the paged lists, each with its own message.
void CheckUserID(Integer AUserID) {
    if (AUserID < 0) throw EValidError("invalid \"user id\" value");
}
void CheckTokenID(Integer ATokenID) {
    if (ATokenID < 0) throw EValidError("invalid \"token id\" value");
}
void CheckSkipAndRows(Integer ASkip, Integer ARows) {
    if (ASkip < 0) throw EValidError("invalid \"skip\" value");
    if (ARows < 1) throw EValidError("invalid \"rows\" value");
    if (ARows > 50) throw EValidError("\"rows\" value can't be more than 50");
}

// An amount in smallest units as a number of coins or tokens.
Double ScaledAmount(Int64 AAmount, uint8_t AFloatSize) {
    double Divisor = 1;
    for (uint8_t I = 0; I < AFloatSize; ++I) Divisor *= 10;
    return static_cast<Double>(AAmount) / Divisor;
}

// The amount of the party whose account index is AAccount; EUnknownError (empty
// message) when the block names neither party.
template <typename TSmart>
Int64 PartyAmount(const TSmart& ASmart, Integer AAccount) {
    if (ASmart.tkn(0).TokenID() == AAccount) return ASmart.tkn(0).Amount();
    if (ASmart.tkn(1).TokenID() == AAccount) return ASmart.tkn(1).Amount();
    throw EUnknownError("");
}

// A ticker: 3 to 8 characters, upper-case letters and digits, the first not a digit.
bool IsTickerText(const std::string& ATicker) {
    if (ATicker.size() < 3 || ATicker.size() > 8) return false;
    if (ATicker[0] >= '0' && ATicker[0] <= '9') return false;
    for (char C : ATicker)
        if (!((C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9'))) return false;
    return true;
}

// Trimmed of control characters and spaces at both ends, ASCII letters upper-cased.
std::string TrimUpper(const std::string& AText) {
    size_t First = 0, Last = AText.size();
    while (First < Last && static_cast<unsigned char>(AText[First]) <= ' ') ++First;
    while (Last > First && static_cast<unsigned char>(AText[Last - 1]) <= ' ') --Last;
    std::string Result = AText.substr(First, Last - First);
    for (char& C : Result)
        if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
    return Result;
}

}  // namespace

std::vector<THistoryTransactionInfo> TAppCore::GetQRVUserLastTransactions(Integer AUserID,
                                                                          Integer ASkip,
                                                                          Integer ARows) {
    CheckUserID(AUserID);
    CheckSkipAndRows(ASkip, ARows);
    return Store().GetQRVUserLastTransactions(AUserID, ASkip, ARows);
}

std::vector<TExplorerTransactionInfo> TAppCore::GetQRVTransactions(Integer ASkip, Integer ARows,
                                                                   bool AFromTheEnd) {
    CheckSkipAndRows(ASkip, ARows);
    return Store().GetQRVTransactions(ASkip, ARows, AFromTheEnd);
}

Double TAppCore::GetQRVBalance(Integer ABlockNum, const TTokenBase& AQRVDyn) {
    TTokenICODat ICO;
    Tbc2 Block;
    if (!Store().TryGetICOBlock(AQRVDyn.TokenDatID(), ICO) ||
        !Store().TryGetQRVChainBlock(AQRVDyn.LastBlock(), Block))
        return 0;
    return ScaledAmount(PartyAmount(Block.Smart(), ABlockNum), ICO.FloatSize());
}

Double TAppCore::GetQRVBalance(const std::string& AQRVAddress) {
    Integer Index;
    TTokenBase Account;
    if (!Store().TryGetDynQRVBlock(AQRVAddress, Index, Account)) throw EAddressNotExistsError();
    return GetQRVBalance(Index, Account);
}

std::vector<TTokenICODat> TAppCore::GetTokensICOs(Integer ASkip, Integer ARows) {
    CheckSkipAndRows(ASkip, ARows);
    return Store().GetTokenICOs(ASkip, ARows);
}

std::vector<TCSmartKey> TAppCore::GetAllSmartKeyBlocks() {
    return Store().GetSmartKeys(0, Store().GetSmartKeyBlocksCount());
}

Double TAppCore::GetTokenBalance(Integer ATokenID, Integer ABlockNum, const TTokenBase& AQRVDyn) {
    // The look-up replaces the coin account's index with the token account's.
    Integer Index = ABlockNum;
    TCTokensBase Account;
    TCbc4 Block;
    TTokenICODat ICO;
    if (!Store().TryGetDynTokenBlock(ATokenID, AQRVDyn, Index, Account) ||
        !Store().TryGetTokenChainBlock(ATokenID, Account.LastBlock(), Block) ||
        !Store().TryGetICOBlock(ATokenID, ICO))
        return 0;
    return ScaledAmount(PartyAmount(Block.Smart(), Index), ICO.FloatSize());
}

Double TAppCore::GetTokenBalance(Integer ATokenID, const std::string& AQRVAddress) {
    Integer Index;
    TTokenBase Account;
    if (!Store().TryGetDynQRVBlock(AQRVAddress, Index, Account)) return 0;
    return GetTokenBalance(ATokenID, Index, Account);
}

Double TAppCore::GetTokenBalanceWithTokenAddress(const std::string& AQRVAddress,
                                                 const std::string& ATokenAddress,
                                                 uint8_t& AFloatSize) {
    Integer UserID;
    if (!Store().TryGetUserIDByQRVAddress(AQRVAddress, UserID)) throw EAddressNotExistsError();
    TCSmartKey Key;
    if (!TryGetSmartKey(ATokenAddress, Key)) throw ESmartNotExistsError();
    TTokenICODat ICO;
    AFloatSize = TryGetTokenICO(Key.Abreviature(), ICO) ? ICO.FloatSize() : 0;
    return GetTokenBalance(Key.SmartID(), AQRVAddress);
}

Double TAppCore::GetTokenBalanceWithTicker(const std::string& AQRVAddress,
                                           const std::string& ATicker, uint8_t& AFloatSize) {
    if (ATicker.empty() || !IsTickerText(TrimUpper(ATicker))) throw EValidError("invalid ticker");
    Integer UserID;
    if (!Store().TryGetUserIDByQRVAddress(AQRVAddress, UserID)) throw EAddressNotExistsError();
    // The key is looked up with the ticker as given.
    TCSmartKey Key;
    if (!TryGetSmartKey(ATicker, Key)) throw ESmartNotExistsError();
    TTokenICODat ICO;
    AFloatSize = TryGetTokenICO(Key.Abreviature(), ICO) ? ICO.FloatSize() : 0;
    return GetTokenBalance(Key.SmartID(), AQRVAddress);
}

std::vector<THistoryTransactionInfo> TAppCore::GetTokenUserTransactions(Integer ATokenID,
                                                                        Integer AUserID,
                                                                        Integer ASkip,
                                                                        Integer ARows, bool ALast) {
    CheckUserID(AUserID);
    CheckTokenID(ATokenID);
    CheckSkipAndRows(ASkip, ARows);
    // Only the latest rows are offered; the skip is checked but not used.
    if (!ALast) return {};
    return Store().GetTokenUserLastTransactions(ATokenID, AUserID, ARows);
}

std::vector<TExplorerTransactionInfo> TAppCore::GetTokenTransactions(Integer ATokenID,
                                                                     Integer ASkip, Integer ARows,
                                                                     bool AFromTheEnd) {
    CheckTokenID(ATokenID);
    CheckSkipAndRows(ASkip, ARows);
    return Store().GetTokenTransactions(ATokenID, ASkip, ARows, AFromTheEnd);
}
// End of core queries

// ---- account, transfer and token commands -----------------------------------

std::string TAppCore::GetQRVBlocksTotalCount(const std::string&) { NotImplementedYet(); }

void TAppCore::DoReg(const std::string&, const std::string&, TGetStrProc) { NotImplementedYet(); }

std::string TAppCore::DoReg(const std::string&, const std::string&, std::string&, std::string&,
                            std::string&, std::string&, std::string&, std::string&) {
    NotImplementedYet();
}

void TAppCore::DoAuth(const std::string&, const std::string&, const std::string&, TGetStrProc) {
    NotImplementedYet();
}

std::string TAppCore::DoAuth(const std::string&, const std::string&, const std::string&) {
    NotImplementedYet();
}

void TAppCore::DoQRVTransfer(const std::string&, const std::string&, const std::string&, Double,
                             TGetStrProc) {
    NotImplementedYet();
}

std::string TAppCore::DoQRVTransfer(const std::string&, const std::string&, const std::string&,
                                    Double) {
    NotImplementedYet();
}

std::string TAppCore::DoRecoverKeys(const std::string&, std::string&, std::string&) {
    NotImplementedYet();
}

void TAppCore::DoNewToken(const std::string&, const std::string&, const std::string&,
                          const std::string&, const std::string&, Int64, Integer, TGetStrProc) {
    NotImplementedYet();
}

std::string TAppCore::DoNewToken(const std::string&, const std::string&, const std::string&,
                                 const std::string&, const std::string&, Int64, Integer) {
    NotImplementedYet();
}

Integer TAppCore::GetNewTokenFee(Int64, Integer) { NotImplementedYet(); }

void TAppCore::DoTokenTransfer(const std::string&, const std::string&, const std::string&,
                               const std::string&, Double, const std::string&, const std::string&,
                               TGetStrProc) {
    NotImplementedYet();
}

std::string TAppCore::DoTokenTransfer(const std::string&, const std::string&, const std::string&,
                                      const std::string&, Double, const std::string&,
                                      const std::string&) {
    NotImplementedYet();
}

std::string TAppCore::SendToConfirm(const std::string&, const std::string&) { NotImplementedYet(); }

std::string TAppCore::GetPubKeyByID(const std::string&, Integer) { NotImplementedYet(); }

std::string TAppCore::GetPubKeyBySessionKey(const std::string&, const std::string&) {
    NotImplementedYet();
}

std::string TAppCore::GetTokenAddress(Integer) { NotImplementedYet(); }

std::string TAppCore::GetTokenAddress(const std::string&) { NotImplementedYet(); }

bool TAppCore::TrySaveKeysToFile(const std::string&) { NotImplementedYet(); }

void TAppCore::TryExtractPrivateKeyFromFile(std::string&, std::string&) { NotImplementedYet(); }
