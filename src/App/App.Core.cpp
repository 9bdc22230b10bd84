#include "App/App.Core.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "App/App.Commands.h"
#include "App/App.Exceptions.h"
#include "App/App.KeyFiles.h"
#include "App/App.Logs.h"
#include "App/App.Paths.h"
#include "App/App.Settings.h"
#include "App/App.Strings.h"
#include "Blockchain/Blockchain.Main.h"
#include "Crypto/Crypto.h"
#include "Net/Net.Client.h"
#include "Net/Net.Data.h"
#include "Net/Net.Server.h"
#include "Web/server/server.HTTP.h"

TAppCore::TAppCore(std::shared_ptr<IMainThreadDispatcher> ADispatcher, const std::string& ABaseDir)
    : FBaseDir(ABaseDir.empty() ? GetExeDir() : ABaseDir), FWindowRequests(std::move(ADispatcher)) {
    FLogs = std::make_unique<TLogs>(FBaseDir);
    Logs = FLogs.get();
    try {
        FSettings = std::make_unique<TSettingsFile>(FBaseDir);
        FNodeServer = std::make_unique<TNodeServer>();
        FNodeClient = std::make_unique<TNodeClient>();
        // The chain files are under the program's folder: storing keeps a reserve of its disk.
        TSyncStorage storage;
        storage.Folder = FBaseDir;
        FNodeClient->SetStorage(storage);
        FHTTPServer = std::make_unique<THTTPServer>();
    } catch (...) {
        if (Logs == FLogs.get()) Logs = nullptr;
        throw;
    }
}

TAppCore::~TAppCore() {
    // No window request may outlive the core; none waits for a slow node meanwhile.
    if (FNodeClient) FNodeClient->CancelRequests();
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
        // Key temporaries of registrations and saves a stop or a kill cut short: the keys they
        // hold were never sent (or are in the file they became), so they go, wiped.
        RemoveKeyTemporaries(FBaseDir);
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
    // The requests waiting for the central node or a validator end now with their "no answer"
    // result: the peer server, the HTTP server and the window's workers wait for their callers.
    FNodeClient->CancelRequests();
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

bool TAppCore::TryGetTokenICOByID(Integer ATokenID, TTokenICODat& ATokenICO) {
    return ATokenID >= 0 && Store().TryGetICOBlock(ATokenID, ATokenICO);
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

bool TAppCore::TokenOnItsWay(Integer ATokenID) {
    if (!FNodeClient || !FNodeClient->TokenOnItsWay(ATokenID)) return false;
    const std::vector<Integer> Followed = GetTokensToSynchronize();
    return std::find(Followed.begin(), Followed.end(), ATokenID) != Followed.end();
}

std::vector<Integer> TAppCore::GetTokensToSynchronize() {
    return FSettings->GetTokensToSynchronize();
}

namespace {

// Tokens the settings did not take, as the sync log says it.
void LogNotFollowed(const std::vector<int32_t>& AIDs) {
    if (AIDs.empty()) return;
    const auto [least, most] = std::minmax_element(AIDs.begin(), AIDs.end());
    DoLog("Not followed: " + std::to_string(AIDs.size()) + " tokens of the registry (IDs " +
              std::to_string(*least) + " to " + std::to_string(*most) + "), as " +
              std::to_string(TSettingsFile::MaxFollowedTokens()) +
              " tokens are followed already, the most settings.ini keeps",
          TLogType::ERROR, TLogFolder::sync);
}

}  // namespace

void TAppCore::AddTokenToSynchronize(Integer ATokenID) {
    LogNotFollowed(FSettings->AddTokenToSync(ATokenID));
}

void TAppCore::AddTokensToSynchronize(const std::vector<Integer>& ATokenIDs) {
    LogNotFollowed(FSettings->AddTokensToSync(ATokenIDs));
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

// The decimals of the coin; its history rows are scaled by them.
constexpr uint8_t kCoinFloatSize = 8;

// The amount of the party whose account index is AAccount; when the block names neither party the
// balance is not known yet (an EUnknownError with an empty message).
template <typename TSmart>
Int64 PartyAmount(const TSmart& ASmart, Integer AAccount) {
    if (ASmart.tkn(0).TokenID() == AAccount) return ASmart.tkn(0).Amount();
    if (ASmart.tkn(1).TokenID() == AAccount) return ASmart.tkn(1).Amount();
    throw EBalanceNotKnownYetError();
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

Int64 TAppCore::QRVBalanceUnits(Integer ABlockNum, const TTokenBase& AQRVDyn, uint8_t& AFloatSize) {
    TTokenICODat ICO;
    Tbc2 Block;
    AFloatSize = kCoinFloatSize;
    if (!Store().TryGetICOBlock(AQRVDyn.TokenDatID(), ICO) ||
        !Store().TryGetQRVChainBlock(AQRVDyn.LastBlock(), Block))
        return 0;
    AFloatSize = ICO.FloatSize();
    return PartyAmount(Block.Smart(), ABlockNum);
}

Double TAppCore::GetQRVBalance(Integer ABlockNum, const TTokenBase& AQRVDyn) {
    uint8_t FloatSize = 0;
    const Int64 Units = QRVBalanceUnits(ABlockNum, AQRVDyn, FloatSize);
    return ScaledAmount(Units, FloatSize);
}

Int64 TAppCore::GetQRVBalanceUnits(Integer ABlockNum, const TTokenBase& AQRVDyn,
                                   uint8_t& AFloatSize) {
    return QRVBalanceUnits(ABlockNum, AQRVDyn, AFloatSize);
}

Double TAppCore::GetQRVBalance(const std::string& AQRVAddress) {
    uint8_t FloatSize = 0;
    const Int64 Units = GetQRVBalanceUnits(AQRVAddress, FloatSize);
    return ScaledAmount(Units, FloatSize);
}

Int64 TAppCore::GetQRVBalanceUnits(const std::string& AQRVAddress, uint8_t& AFloatSize) {
    Integer Index;
    TTokenBase Account;
    if (!Store().TryGetDynQRVBlock(AQRVAddress, Index, Account)) throw EAddressNotExistsError();
    return QRVBalanceUnits(Index, Account, AFloatSize);
}

std::vector<TTokenICODat> TAppCore::GetTokensICOs(Integer ASkip, Integer ARows) {
    CheckSkipAndRows(ASkip, ARows);
    return Store().GetTokenICOs(ASkip, ARows);
}

std::vector<TCSmartKey> TAppCore::GetAllSmartKeyBlocks() {
    return Store().GetSmartKeys(0, Store().GetSmartKeyBlocksCount());
}

Int64 TAppCore::TokenBalanceUnits(Integer ATokenID, Integer ABlockNum, const TTokenBase& AQRVDyn,
                                  uint8_t& AFloatSize) {
    // The look-up replaces the coin account's index with the token account's.
    Integer Index = ABlockNum;
    TCTokensBase Account;
    TCbc4 Block;
    TTokenICODat ICO;
    AFloatSize = 0;
    if (!IsTokenID(ATokenID)) return 0;
    if (!Store().TryGetDynTokenBlock(ATokenID, AQRVDyn, Index, Account) ||
        !Store().TryGetTokenChainBlock(ATokenID, Account.LastBlock(), Block) ||
        !Store().TryGetICOBlock(ATokenID, ICO)) {
        // A missing record is a balance of 0 only once the token's files hold what its node
        // had: before, the account or its block may be on its way.
        if (TokenOnItsWay(ATokenID)) throw ETokenNotHereYetError();
        return 0;
    }
    AFloatSize = ICO.FloatSize();
    return PartyAmount(Block.Smart(), Index);
}

Int64 TAppCore::TokenBalanceUnits(Integer ATokenID, const std::string& AQRVAddress,
                                  uint8_t& AFloatSize) {
    Integer Index;
    TTokenBase Account;
    AFloatSize = 0;
    if (!Store().TryGetDynQRVBlock(AQRVAddress, Index, Account)) return 0;
    return TokenBalanceUnits(ATokenID, Index, Account, AFloatSize);
}

Double TAppCore::GetTokenBalance(Integer ATokenID, Integer ABlockNum, const TTokenBase& AQRVDyn) {
    uint8_t FloatSize = 0;
    const Int64 Units = TokenBalanceUnits(ATokenID, ABlockNum, AQRVDyn, FloatSize);
    return ScaledAmount(Units, FloatSize);
}

Int64 TAppCore::GetTokenBalanceUnits(Integer ATokenID, Integer ABlockNum,
                                     const TTokenBase& AQRVDyn, uint8_t& AFloatSize) {
    return TokenBalanceUnits(ATokenID, ABlockNum, AQRVDyn, AFloatSize);
}

Double TAppCore::GetTokenBalance(Integer ATokenID, const std::string& AQRVAddress) {
    uint8_t FloatSize = 0;
    const Int64 Units = TokenBalanceUnits(ATokenID, AQRVAddress, FloatSize);
    return ScaledAmount(Units, FloatSize);
}

Integer TAppCore::BalanceTokenByAddress(const std::string& AQRVAddress,
                                        const std::string& ATokenAddress, uint8_t& AFloatSize) {
    Integer UserID;
    if (!Store().TryGetUserIDByQRVAddress(AQRVAddress, UserID)) throw EAddressNotExistsError();
    TCSmartKey Key;
    if (!TryGetNamedToken(*this, ATokenAddress, Key, TTokenName::Address))
        throw ESmartNotExistsError();
    // The token's own registration: another token may have registered the same ticker first.
    TTokenICODat ICO;
    AFloatSize = TryGetTokenICOByID(Key.SmartID(), ICO) ? ICO.FloatSize() : 0;
    return Key.SmartID();
}

Integer TAppCore::BalanceTokenByTicker(const std::string& AQRVAddress, const std::string& ATicker,
                                       uint8_t& AFloatSize) {
    if (ATicker.empty() || !IsValidTicker(TrimUpper(ATicker))) throw EValidError("invalid ticker");
    Integer UserID;
    if (!Store().TryGetUserIDByQRVAddress(AQRVAddress, UserID)) throw EAddressNotExistsError();
    // The token is looked up with the ticker as given.
    TCSmartKey Key;
    if (!TryGetNamedToken(*this, ATicker, Key, TTokenName::Ticker)) throw ESmartNotExistsError();
    // The first token with that ticker chosen, everything else is its own.
    TTokenICODat ICO;
    AFloatSize = TryGetTokenICOByID(Key.SmartID(), ICO) ? ICO.FloatSize() : 0;
    return Key.SmartID();
}

Double TAppCore::GetTokenBalanceWithTokenAddress(const std::string& AQRVAddress,
                                                 const std::string& ATokenAddress,
                                                 uint8_t& AFloatSize) {
    return GetTokenBalance(BalanceTokenByAddress(AQRVAddress, ATokenAddress, AFloatSize),
                           AQRVAddress);
}

Double TAppCore::GetTokenBalanceWithTicker(const std::string& AQRVAddress,
                                           const std::string& ATicker, uint8_t& AFloatSize) {
    return GetTokenBalance(BalanceTokenByTicker(AQRVAddress, ATicker, AFloatSize), AQRVAddress);
}

// The units are the token's own; AFloatSize is the decimals of its registration, as the Double
// queries give them.
Int64 TAppCore::GetTokenBalanceUnitsWithTokenAddress(const std::string& AQRVAddress,
                                                     const std::string& ATokenAddress,
                                                     uint8_t& AFloatSize) {
    uint8_t Scale = 0;
    return TokenBalanceUnits(BalanceTokenByAddress(AQRVAddress, ATokenAddress, AFloatSize),
                             AQRVAddress, Scale);
}

Int64 TAppCore::GetTokenBalanceUnitsWithTicker(const std::string& AQRVAddress,
                                               const std::string& ATicker, uint8_t& AFloatSize) {
    uint8_t Scale = 0;
    return TokenBalanceUnits(BalanceTokenByTicker(AQRVAddress, ATicker, AFloatSize), AQRVAddress,
                             Scale);
}

std::vector<THistoryTransactionInfo> TAppCore::GetTokenUserTransactions(Integer ATokenID,
                                                                        Integer AUserID,
                                                                        Integer ASkip,
                                                                        Integer ARows, bool ALast) {
    CheckUserID(AUserID);
    CheckTokenID(ATokenID);
    CheckSkipAndRows(ASkip, ARows);
    // Only the latest rows are offered; the skip is checked but not used.
    if (!ALast || !IsTokenID(ATokenID)) return {};
    return Store().GetTokenUserLastTransactions(ATokenID, AUserID, ARows);
}

std::vector<TExplorerTransactionInfo> TAppCore::GetTokenTransactions(Integer ATokenID,
                                                                     Integer ASkip, Integer ARows,
                                                                     bool AFromTheEnd) {
    CheckTokenID(ATokenID);
    CheckSkipAndRows(ASkip, ARows);
    if (!IsTokenID(ATokenID)) return {};
    return Store().GetTokenTransactions(ATokenID, ASkip, ARows, AFromTheEnd);
}

// The rows carry the stored amount; the units answers hand it on beside the decimals, those of
// the coin's own registration (record 1), which scale its balance and its history rows alike.
std::vector<THistoryTransactionUnits> TAppCore::GetQRVUserLastTransactionsUnits(Integer AUserID,
                                                                                Integer ASkip,
                                                                                Integer ARows) {
    std::vector<THistoryTransactionUnits> Result;
    std::vector<THistoryTransactionInfo> Rows = GetQRVUserLastTransactions(AUserID, ASkip, ARows);
    TTokenICODat Coin;
    const uint8_t FloatSize =
        Store().TryGetICOBlock(CoinRegistrationID, Coin) ? Coin.FloatSize() : kCoinFloatSize;
    for (THistoryTransactionInfo& Row : Rows) {
        const Int64 Units = Row.Units;
        Result.push_back({std::move(Row), Units, FloatSize});
    }
    return Result;
}

namespace {
std::vector<TExplorerTransactionUnits> WithUnits(std::vector<TExplorerTransactionInfo> ARows) {
    std::vector<TExplorerTransactionUnits> Result;
    Result.reserve(ARows.size());
    for (TExplorerTransactionInfo& Row : ARows) {
        const Int64 Units = Row.Units;
        const uint8_t FloatSize = Row.FloatSize;
        Result.push_back({std::move(Row), Units, FloatSize});
    }
    return Result;
}
}  // namespace

std::vector<TExplorerTransactionUnits> TAppCore::GetQRVTransactionsUnits(Integer ASkip,
                                                                         Integer ARows,
                                                                         bool AFromTheEnd) {
    return WithUnits(GetQRVTransactions(ASkip, ARows, AFromTheEnd));
}

std::vector<TExplorerTransactionUnits> TAppCore::GetTokenTransactionsUnits(Integer ATokenID,
                                                                           Integer ASkip,
                                                                           Integer ARows,
                                                                           bool AFromTheEnd) {
    return WithUnits(GetTokenTransactions(ATokenID, ASkip, ARows, AFromTheEnd));
}
// End of core queries

// ---- account, transfer and token commands -----------------------------------

namespace {

std::string LowerText(std::string AText) {
    for (char& C : AText)
        if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    return AText;
}

// The texts of the key pair of a seed phrase.
struct TPhraseKeys {
    std::string Public, Private, Address;
};

TPhraseKeys KeysOfPhrase(const std::string& APhrase) {
    if (!IsSeedPhrase(APhrase)) throw EValidError("incorrect seed phrase");
    const IAsymmetricCipherKeyPair Pair = KeyPairFromPhrase(APhrase);
    TPhraseKeys Keys;
    Keys.Public = LowerText(BytesToHex(
        std::static_pointer_cast<TECPublicKeyParameters>(Pair->Public())->Q()->GetEncoded()));
    Keys.Private = LowerText(BytesToHex(
        std::static_pointer_cast<TECPrivateKeyParameters>(Pair->Private())->D().ToByteArray()));
    Keys.Address = AddressOfPublicKey(Keys.Public);
    return Keys;
}

// What a registration sends and keeps: made once, before the request.
struct TRegistration {
    std::string Seed;
    TPhraseKeys Keys;
    std::string Login, Password;

    std::string Command() const {
        return "RegLight * " + Login + " " + Password + " 1 " + Password + " " + Keys.Public;
    }
};

TRegistration PrepareRegistration(const std::string& ASeed) {
    TRegistration Reg;
    Reg.Seed = ASeed;
    Reg.Keys = KeysOfPhrase(ASeed);
    Reg.Login = Reg.Keys.Address + kLoginDomain;
    // From the secure source: a password drawn from the clock could be guessed from the time of
    // the registration.
    Reg.Password = SecureRandomRange(100000000, 999999999);
    return Reg;
}

// The registration's lines of its key file.
std::string RegistrationLines(const TRegistration& AReg) {
    return RegistrationKeyLines(AReg.Keys.Public, AReg.Keys.Private, AReg.Seed, AReg.Login,
                                AReg.Password, AReg.Keys.Address);
}

// Writes the registration's keys into a pending file before the request goes out, and returns
// its path. Keys that cannot be written ahead whole stop the registration before anything is
// sent: the central node would create an account whose seed phrase is kept nowhere. Raises
// EKeyFolderError naming the key folder.
std::string WriteAheadRegistration(const std::string& ABaseDir, const TRegistration& AReg) {
    try {
        return WritePendingKeyFile(ABaseDir, AReg.Keys.Address, RegistrationLines(AReg));
    } catch (const std::exception& E) {
        const std::string Message =
            std::string("The registration was not sent, as its keys could not be written ahead: ") +
            E.what();
        DoLog("Registration of " + AReg.Keys.Address + ": " + Message, TLogType::ERROR,
              TLogFolder::connections);
        throw EKeyFolderError(Message);
    }
}

// An error reply of the central node refused the registration: no account exists, and its
// pending file goes. The client's own "sent, no answer" (a line written whose answer did not
// come, or was cut off by a stop) may have created the account, so the file stays; its code 15
// says the line was never written (withdrawn while it waited for its turn, its turn not come in
// time, no connection): nothing was created, and the file goes.
void ForgetRefusedRegistration(const std::string& APending, const std::string& AReply) {
    const std::vector<std::string> Words = SplitString(AReply, ' ');
    int32_t Code = 0;
    if (Words.size() > 3 && TryStrToInt(Words[3], Code) && Code == kOutcomeUnknownCode) return;
    RemovePendingKeyFile(APending);
}

// Gives the registration's keys to the account whose ID is word 2 of the reply, and returns the
// path of its key file. A reply without a decimal account ID names no file and raises; the
// pending file APending then stays, since the account may exist. Keys that cannot be placed in
// the account's file are logged and give the empty path (they stay in the pending file): the
// account exists by now, and its credentials must reach the caller all the same.
std::string SaveRegistration(const std::string& ABaseDir, const std::string& AReply,
                             const TRegistration& AReg, const std::string& APending) {
    const std::vector<std::string> Words = SplitString(AReply, ' ');
    const std::string ID = Words.size() > 2 ? Words[2] : std::string();
    if (!IsAccountIDText(ID)) {
        DoLog("Registration of " + AReg.Keys.Address +
                  ": the reply names no account ID; the keys stay in " + APending,
              TLogType::ERROR, TLogFolder::connections);
        throw Exception("The registration reply names no account ID; no key file was written");
    }
    try {
        return NamePendingKeyFile(ABaseDir, APending, ID);
    } catch (const std::exception& E) {
        DoLog("Registration of account " + ID + ": the key file was not written: " + E.what() +
                  "; the keys stay in " + APending,
              TLogType::ERROR, TLogFolder::connections);
        return std::string();
    }
}

// One registration's road from its keys, written ahead into APending, to their file: sent, then
// named after the account, removed after a refusal, or left pending when no usable answer came.
std::string SendRegistration(TNodeClient& AClient, const std::string& ABaseDir,
                             const std::string& AReqID, const TRegistration& AReg,
                             const std::string& APending, std::string& ASavingPath) {
    const std::string Reply = AClient.DoChangeRequest(AReqID, AReg.Command());
    if (IsErrorReply(Reply)) {
        ForgetRefusedRegistration(APending, Reply);
        return Reply;
    }
    ASavingPath = SaveRegistration(ABaseDir, Reply, AReg, APending);
    return Reply;
}

std::string AuthCommand(const std::string& ALogin, const std::string& APassword) {
    if (ALogin.find('@') == std::string::npos || ALogin.find('.') == std::string::npos ||
        !IsSingleWord(ALogin))
        throw EValidError("incorrect login");
    if (APassword.empty() || !IsSingleWord(APassword)) throw EValidError("incorrect password");
    return "CheckPW * " + ALogin + " " + APassword + " ipa";
}

void CheckSessionKey(const std::string& ASessionKey) {
    if (!IsSessionKey(ASessionKey)) throw EValidError("incorrect session key");
}

std::string QRVTransferCommand(const std::string& ASessionKey, const std::string& ATo,
                               const TDecimalAmount& AAmount) {
    CheckSessionKey(ASessionKey);
    if (!AAmount.IsInTransferRange()) throw EValidError("incorrect amount");
    // The amount goes as its own digits or not at all: one the text cannot carry is refused.
    if (!AAmount.FitsAmountText()) throw EValidError("incorrect amount");
    const std::string Amount = AAmount.Text();
    // The receiver is one word of the line.
    if (!IsSingleWord(ATo)) throw EValidError("invalid address \"to\"");
    return "TokenTransfer * " + ASessionKey + " * " + ATo + " " + Amount + " " + Amount;
}

// A new token's cleaned fields, checked in order; ATakeTime runs right after the session check.
struct TNewToken {
    std::string SessionKey, FullName, ShortName, Ticker;
    Int64 Amount = 0;
    Integer Decimals = 0;

    std::string Command(const std::string& AReqID, const std::string& ATime) const {
        return "AddNewIcoToken " + AReqID + " <" + SessionKey + "> <0> <" + FullName + "> <" +
               ShortName + "> <" + Ticker + "> <" + std::to_string(Amount) + "> <" +
               std::to_string(Decimals) + "> <6> <2> <" + ATime + "> <" + ATime + "> <3>";
    }
};

TNewToken CheckNewToken(const std::string& ASessionKey, const std::string& AFullName,
                        const std::string& AShortName, const std::string& ATicker, Int64 AAmount,
                        Integer ADecimals, const std::function<bool(const std::string&)>& AKnown,
                        const std::function<void()>& ATakeTime) {
    TNewToken T;
    CheckSessionKey(ASessionKey);
    T.SessionKey = ASessionKey;
    if (ATakeTime) ATakeTime();
    T.FullName = CleanTokenText(AFullName);
    // The limits count characters: a text in another script takes two or three bytes for each.
    const size_t FullNameLength = CodePointStarts(T.FullName).size();
    if (FullNameLength < 10 || FullNameLength > 255 || !HasNoControlCharacters(T.FullName))
        throw EValidError("invalid token information");
    T.ShortName = CleanTokenText(AShortName);
    if (!IsValidTokenName(T.ShortName)) throw EValidError("invalid token name");
    T.Ticker = TrimUpper(ATicker);
    if (!IsValidTicker(T.Ticker)) throw EValidError("invalid ticker");
    if (AKnown(T.Ticker)) throw ETokenAlreadyExists();
    CheckNewTokenAmount(AAmount, ADecimals);
    T.Amount = AAmount;
    T.Decimals = ADecimals;
    return T;
}

// A token transfer ready to send: checked, signed, and its command built.
std::string TokenTransferCommand(const std::string& AReqID, const std::string& AAddrQRVFrom,
                                 const std::string& AAddrQRVTo, const std::string& ASmartAddr,
                                 const TDecimalAmount& AAmount, const std::string& APrKey,
                                 const std::string& APubKey,
                                 const std::function<void()>& ALookUpToken,
                                 const std::function<bool(const std::string&)>& AIsShared) {
    const std::string From = StripHexPrefix(AAddrQRVFrom);
    if (From.size() != 40 || !IsSingleWord(From)) throw EValidError("invalid address \"from\"");
    const std::string To = StripHexPrefix(AAddrQRVTo);
    if (To.size() != 40 || !IsSingleWord(To)) throw EValidError("invalid address \"to\"");
    if (From == To) throw ESameAddressesError();
    if (ALookUpToken) ALookUpToken();
    const std::string Token = StripHexPrefix(ASmartAddr);
    if (Token.size() != 40 || !IsSingleWord(Token))
        throw EValidError("invalid smartcontract address");
    // The validator learns the token from its address alone: an address that names more than
    // one token would let it move another one than the caller chose.
    if (AIsShared(Token)) throw EValidError(kSharedTokenAddressMessage);
    if (!AAmount.IsInTransferRange()) throw EValidError("invalid amount value");
    if (!AAmount.FitsAmountText()) throw EValidError("incorrect amount");
    const std::string Amount = AAmount.Text();
    // A key below 2^247 has a shorter minimal text; zeros in front name the same key.
    if (APrKey.size() > 64 || APrKey.size() % 2 != 0 || !IsSingleWord(APrKey))
        throw EValidError("invalid private key");
    const std::string PrKey = std::string(64 - APrKey.size(), '0') + APrKey;
    if (APubKey.size() != 130 || !IsSingleWord(APubKey)) throw EValidError("invalid public key");
    const std::string SignLine = From + " " + To + " " + Token + " " + Amount;
    std::string Signature;
    SignMessage(SignLine, HexToBytes(PrKey), Signature);
    if (Signature.empty()) throw EValidError("invalid private key");
    return "TknCTransfer " + AReqID + " " + From + " " + To + " " + Amount + " <" + SignLine +
           "> " + LowerText(Signature) + " " + APubKey + " " + Token;
}

}  // namespace

TNodeClient& TAppCore::NodeClient() { return *FNodeClient; }

std::function<bool(const std::string&)> TAppCore::SharedAddressTest() {
    return [this](const std::string& AToken) {
        return TTokenAddressIndex(GetAllSmartKeyBlocks()).IsSharedAddress(AToken);
    };
}

std::string TAppCore::GetQRVBlocksTotalCount(const std::string& AReqID) {
    return FNodeClient->DoRequest(AReqID, "GetBlockCount1 * *");
}

void TAppCore::DoReg(const std::string& AReqID, const std::string& ASeed,
                     TGetStrProc ACallBackProc) {
    const TRegistration Reg = PrepareRegistration(ASeed);
    // On the caller's thread, so that a key folder that cannot take the keys reaches the window
    // as the failure of its call, with the folder named.
    const std::string Pending = WriteAheadRegistration(FBaseDir, Reg);
    TNodeClient* Client = FNodeClient.get();
    const std::string Base = FBaseDir;
    try {
        StartWindowRequest(
            "DoReg",
            [=]() {
                std::string Path;
                const std::string Reply =
                    SendRegistration(*Client, Base, AReqID, Reg, Pending, Path);
                if (IsErrorReply(Reply)) return Reply;
                return Reg.Keys.Public + " " + Reg.Keys.Private + " " + Reg.Login + " " +
                       Reg.Password + " " + Reg.Keys.Address + " \"" + Path + "\"";
            },
            std::move(ACallBackProc));
    } catch (...) {
        // Nothing was sent.
        RemovePendingKeyFile(Pending);
        throw;
    }
}

std::string TAppCore::DoReg(const std::string& AReqID, const std::string& ASeed,
                            std::string& APubKey, std::string& APrKey, std::string& ALogin,
                            std::string& APassword, std::string& AAddress,
                            std::string& ASavingPath) {
    APubKey.clear();
    APrKey.clear();
    ALogin.clear();
    APassword.clear();
    AAddress.clear();
    ASavingPath.clear();
    const TRegistration Reg = PrepareRegistration(ASeed);
    APubKey = Reg.Keys.Public;
    AAddress = Reg.Keys.Address;
    ALogin = Reg.Login;
    APassword = Reg.Password;
    const std::string Pending = WriteAheadRegistration(FBaseDir, Reg);
    std::string Path;
    const std::string Reply = CheckReply(
        TReplyCommand::Reg, SendRegistration(*FNodeClient, FBaseDir, AReqID, Reg, Pending, Path));
    APrKey = Reg.Keys.Private;
    ASavingPath = Path;
    return Reply;
}

void TAppCore::DoAuth(const std::string& AReqID, const std::string& ALogin,
                      const std::string& APassword, TGetStrProc ACallBackProc) {
    const std::string Command = AuthCommand(ALogin, APassword);
    TNodeClient* Client = FNodeClient.get();
    StartWindowRequest(
        "DoAuth", [=]() { return Client->DoRequest(AReqID, Command); }, std::move(ACallBackProc));
}

std::string TAppCore::DoAuth(const std::string& AReqID, const std::string& ALogin,
                             const std::string& APassword) {
    return CheckReply(TReplyCommand::Auth,
                      FNodeClient->DoRequest(AReqID, AuthCommand(ALogin, APassword)));
}

void TAppCore::DoQRVTransfer(const std::string& AReqID, const std::string& ASessionKey,
                             const std::string& ATo, const TDecimalAmount& AAmount,
                             TGetStrProc ACallBackProc) {
    const std::string Command = QRVTransferCommand(ASessionKey, ATo, AAmount);
    TNodeClient* Client = FNodeClient.get();
    StartWindowRequest(
        "DoQRVTransfer", [=]() { return Client->DoChangeRequest(AReqID, Command); },
        std::move(ACallBackProc));
}

std::string TAppCore::DoQRVTransfer(const std::string& AReqID, const std::string& ASessionKey,
                                    const std::string& ATo, const TDecimalAmount& AAmount) {
    return CheckReply(
        TReplyCommand::QRVTransfer,
        FNodeClient->DoChangeRequest(AReqID, QRVTransferCommand(ASessionKey, ATo, AAmount)));
}

std::string TAppCore::DoRecoverKeys(const std::string& ASeed, std::string& PubKey,
                                    std::string& PrKey) {
    const TPhraseKeys Keys = KeysOfPhrase(ASeed);
    PubKey = Keys.Public;
    PrKey = Keys.Private;
    return std::string();
}

void TAppCore::DoNewToken(const std::string& AReqID, const std::string& ASessionKey,
                          const std::string& AFullName, const std::string& AShortName,
                          const std::string& ATicker, Int64 AAmount, Integer ADecimals,
                          TGetStrProc ACallBackProc) {
    std::string Time;
    const TNewToken Token = CheckNewToken(
        ASessionKey, AFullName, AShortName, ATicker, AAmount, ADecimals,
        [this](const std::string& ATicker) {
            TCSmartKey Key;
            return TryGetSmartKey(ATicker, Key);
        },
        [&Time] { Time = CreationTimeText(); });
    const std::string Command = Token.Command(AReqID, Time);
    TNodeClient* Client = FNodeClient.get();
    StartWindowRequest(
        "DoNewToken", [=]() { return Client->DoChangeRequest(AReqID, Command); },
        std::move(ACallBackProc));
}

std::string TAppCore::DoNewToken(const std::string& AReqID, const std::string& ASessionKey,
                                 const std::string& AFullName, const std::string& AShortName,
                                 const std::string& ATicker, Int64 AAmount, Integer ADecimals) {
    const TNewToken Token = CheckNewToken(
        ASessionKey, AFullName, AShortName, ATicker, AAmount, ADecimals,
        [this](const std::string& ATicker) {
            TCSmartKey Key;
            return TryGetSmartKey(ATicker, Key);
        },
        nullptr);
    return CheckReply(
        TReplyCommand::NewToken,
        FNodeClient->DoChangeRequest(AReqID, Token.Command(AReqID, CreationTimeText())));
}

Integer TAppCore::GetNewTokenFee(Int64 AAmount, Integer ADecimals) {
    CheckNewTokenAmount(AAmount, ADecimals);
    const Int64 Fee = AAmount / (static_cast<Int64>(ADecimals) * 10) + 1;
    return Fee > 9 ? 10 : static_cast<Integer>(Fee);
}

void TAppCore::DoTokenTransfer(const std::string& AReqID, const std::string& AAddrQRVFrom,
                               const std::string& AAddrQRVTo, const std::string& ASmartAddr,
                               const TDecimalAmount& AAmount, const std::string& APrKey,
                               const std::string& APubKey, TGetStrProc ACallBackProc) {
    // The window's variant does not look the token up.
    const std::string Command =
        TokenTransferCommand(AReqID, AAddrQRVFrom, AAddrQRVTo, ASmartAddr, AAmount, APrKey, APubKey,
                             nullptr, SharedAddressTest());
    TNodeClient* Client = FNodeClient.get();
    StartWindowRequest(
        "DoTokenTransfer", [=]() { return Client->DoRequestToValidator(Command); },
        std::move(ACallBackProc));
}

std::string TAppCore::DoTokenTransfer(const std::string& AReqID, const std::string& AAddrQRVFrom,
                                      const std::string& AAddrQRVTo, const std::string& ASmartAddr,
                                      const TDecimalAmount& AAmount, const std::string& APrKey,
                                      const std::string& APubKey) {
    const std::string Command = TokenTransferCommand(
        AReqID, AAddrQRVFrom, AAddrQRVTo, ASmartAddr, AAmount, APrKey, APubKey,
        [&] {
            TCSmartKey Key;
            if (!TryGetNamedToken(*this, ASmartAddr, Key, TTokenName::Address))
                throw ESmartNotExistsError();
        },
        SharedAddressTest());
    return CheckReply(TReplyCommand::TokenTransfer, FNodeClient->DoRequestToValidator(Command));
}

std::string TAppCore::SendToConfirm(const std::string& AReqID, const std::string& AToSend) {
    // A line break would end the relayed request early and start another one on the connection.
    if (!HasNoControlCharacters(AToSend)) throw EValidError("invalid request");
    return FNodeClient->DoChangeRequest(AReqID, AToSend);
}

std::string TAppCore::GetPubKeyByID(const std::string& AReqID, Integer AUserID) {
    if (AUserID < 0) throw EValidError("invalid account ID");
    return CheckReply(
        TReplyCommand::PubKeyByID,
        FNodeClient->DoRequest(AReqID, std::string("GetUPubliKey * ") + kPublicKeyAccessCode + " " +
                                           std::to_string(AUserID)));
}

std::string TAppCore::GetPubKeyBySessionKey(const std::string& AReqID,
                                            const std::string& ASessionKey) {
    CheckSessionKey(ASessionKey);
    return CheckReply(TReplyCommand::PubKeyBySessionKey,
                      FNodeClient->DoRequest(AReqID, "GetMyPubliKey * " + ASessionKey));
}

std::string TAppCore::GetTokenAddress(Integer ATokenID) {
    if (ATokenID < 0) throw EValidError("invalid token ID");
    TCSmartKey Key;
    if (!IsTokenID(ATokenID) || !TryGetSmartKey(ATokenID, Key)) throw ESmartNotExistsError();
    return Key.key1();
}

std::string TAppCore::GetTokenAddress(const std::string& ATicker) {
    if (ATicker.empty() || !IsValidTicker(TrimUpper(ATicker))) throw EValidError("invalid ticker");
    // Looked up upper-cased but not trimmed.
    std::string Ticker = ATicker;
    for (char& C : Ticker)
        if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
    TCSmartKey Key;
    if (!TryGetNamedToken(*this, Ticker, Key, TTokenName::Ticker)) throw ESmartNotExistsError();
    return Key.key1();
}

bool TAppCore::TrySaveKeysToFile(const std::string& APrivateKey) {
    if (!IsSingleWord(APrivateKey)) return false;
    std::string PublicKey;
    if (!TryGetPublicKey(APrivateKey, PublicKey)) return false;
    AppendKeyFileLines(FBaseDir, KeyFilePath(FBaseDir, std::to_string(GetUserID())),
                       "public key:" + PublicKey + "\nprivate key:" + APrivateKey + "\n");
    return true;
}

void TAppCore::TryExtractPrivateKeyFromFile(std::string& PrKey, std::string& PubKey) {
    PrKey.clear();
    PubKey.clear();
    ExtractKeys(ReadKeyFile(KeyFilePath(FBaseDir, std::to_string(GetUserID()))), PrKey, PubKey);
}
