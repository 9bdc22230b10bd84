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

void TAppCore::RemoveTokenFromSynchronize(Integer ATokenID) {
    FSettings->RemoveTokenToSync(ATokenID);
}

// Core queries
std::vector<THistoryTransactionInfo> TAppCore::GetQRVUserLastTransactions(Integer, Integer,
                                                                          Integer) {
    NotImplementedYet();
}
std::vector<TExplorerTransactionInfo> TAppCore::GetQRVTransactions(Integer, Integer, bool) {
    NotImplementedYet();
}
Double TAppCore::GetQRVBalance(Integer, const TTokenBase&) { NotImplementedYet(); }
Double TAppCore::GetQRVBalance(const std::string&) { NotImplementedYet(); }
std::vector<TTokenICODat> TAppCore::GetTokensICOs(Integer, Integer) { NotImplementedYet(); }
std::vector<TCSmartKey> TAppCore::GetAllSmartKeyBlocks() { NotImplementedYet(); }
Double TAppCore::GetTokenBalance(Integer, Integer, const TTokenBase&) { NotImplementedYet(); }
Double TAppCore::GetTokenBalance(Integer, const std::string&) { NotImplementedYet(); }
Double TAppCore::GetTokenBalanceWithTokenAddress(const std::string&, const std::string&, uint8_t&) {
    NotImplementedYet();
}
Double TAppCore::GetTokenBalanceWithTicker(const std::string&, const std::string&, uint8_t&) {
    NotImplementedYet();
}
std::vector<THistoryTransactionInfo> TAppCore::GetTokenUserTransactions(Integer, Integer, Integer,
                                                                        Integer, bool) {
    NotImplementedYet();
}
std::vector<TExplorerTransactionInfo> TAppCore::GetTokenTransactions(Integer, Integer, Integer,
                                                                     bool) {
    NotImplementedYet();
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
