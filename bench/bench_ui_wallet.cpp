// The wallets' balance refresh on the main thread (RefreshCoinBalance, then FillTokensList with
// AddOrRefreshBalance per token), over the chain store of a generated chain
// (ZORVIK_BENCH_LARGE=1: 1,000,000 coin blocks and 10 tokens; a small chain in the smoke run).
// The user is the account that registered the first token; a token it holds no account of
// costs the longest look-up. Every refresh is checked: the balances shown must be those the
// store's blocks give, the token list one row per token in the list's order.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>

#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "../tests/support/FakeAppCore.h"
#include "BenchMain.h"
#include "BenchUIChain.h"
#include "Blockchain/Blockchain.Main.h"
#include "UI/Form.Main.h"
#include "UI/Styles.h"

namespace {

TChainGenOptions Options() { return UIBenchChainOptions("ui-wallet", 43); }

// The amount of the party whose account index is AAccount in a block (-1: neither party).
template <typename TSmart>
Int64 PartyUnits(const TSmart& ASmart, Integer AAccount) {
    if (ASmart.tkn(0).TokenID() == AAccount) return ASmart.tkn(0).Amount();
    if (ASmart.tkn(1).TokenID() == AAccount) return ASmart.tkn(1).Amount();
    return -1;
}

double Scaled(Int64 AUnits, int ADecimals) { return AUnits / std::pow(10.0, ADecimals); }

// The window's queries answered by the chain store, the way the core answers them.
class TStoreCore : public TFakeAppCore {
public:
    TStoreCore(TBlockchain& AStore, Integer AUserID, std::string AAddress)
        : FStore(AStore), FUserID(AUserID), FAddress(std::move(AAddress)) {}
    std::string GetVersion() override { return "v1.0.0"; }
    std::string GetQRVAddress() override { return FAddress; }
    Integer GetUserID() override { return FUserID; }
    void SetUserID(const Integer) override {}
    std::vector<TCSmartKey> GetAllSmartKeyBlocks() override {
        return FStore.GetSmartKeys(0, FStore.GetSmartKeyBlocksCount());
    }
    bool TryGetSmartKey(const std::string& ATicker, TCSmartKey& AKey) override {
        return FStore.TryGetSmartKey(ATicker, AKey);
    }
    bool TryGetDynQRVBlock(const std::string& AAddress, Integer& AIndex,
                           TTokenBase& ARecord) override {
        return FStore.TryGetDynQRVBlock(AAddress, AIndex, ARecord);
    }
    Double GetQRVBalance(Integer AIndex, const TTokenBase& ARecord) override {
        Tbc2 block;
        TTokenICODat ico;
        if (!FStore.TryGetICOBlock(ARecord.TokenDatID(), ico) ||
            !FStore.TryGetQRVChainBlock(ARecord.LastBlock(), block))
            return 0;
        return Scaled(PartyUnits(block.Smart(), AIndex), ico.FloatSize());
    }
    Double GetTokenBalance(Integer ATokenID, Integer, const TTokenBase& ARecord) override {
        Integer index = -1;
        TCTokensBase account;
        TCbc4 block;
        TTokenICODat ico;
        if (!FStore.TryGetDynTokenBlock(ATokenID, ARecord, index, account) ||
            !FStore.TryGetTokenChainBlock(ATokenID, account.LastBlock(), block) ||
            !FStore.TryGetICOBlock(ATokenID, ico))
            return 0;
        return Scaled(PartyUnits(block.Smart(), index), ico.FloatSize());
    }
    bool TryGetTokenICO(const std::string& ATicker, TTokenICODat& AICO) override {
        return FStore.TryGetICOBlock(ATicker, AICO);
    }
    // The other pages' reads, on their worker threads.
    std::vector<THistoryTransactionInfo> GetQRVUserLastTransactions(Integer AUserID, Integer ASkip,
                                                                    Integer ARows) override {
        return FStore.GetQRVUserLastTransactions(AUserID, ASkip, ARows);
    }
    std::vector<THistoryTransactionInfo> GetTokenUserTransactions(Integer ATokenID, Integer AUserID,
                                                                  Integer, Integer ARows,
                                                                  bool) override {
        return FStore.GetTokenUserLastTransactions(ATokenID, AUserID, ARows);
    }
    Integer GetQRVChainBlocksCount() override { return FStore.GetQRVChainBlocksCount(); }
    std::vector<TExplorerTransactionInfo> GetQRVTransactions(Integer ASkip, Integer ARows,
                                                             bool AFromTheEnd) override {
        return FStore.GetQRVTransactions(ASkip, ARows, AFromTheEnd);
    }
    Integer GetTokenChainBlocksCount(Integer ATokenID) override {
        return FStore.GetTokenChainBlocksCount(ATokenID);
    }
    std::vector<TExplorerTransactionInfo> GetTokenTransactions(Integer ATokenID, Integer ASkip,
                                                               Integer ARows,
                                                               bool AFromTheEnd) override {
        return FStore.GetTokenTransactions(ATokenID, ASkip, ARows, AFromTheEnd);
    }

private:
    TBlockchain& FStore;
    Integer FUserID;
    std::string FAddress;
};

struct TData {
    TChainGenOptions Opt = Options();
    std::unique_ptr<QApplication> App;
    std::unique_ptr<TBlockchain> Store;
    std::unique_ptr<TMainForm> Form;
    double ExpectedQRV = 0;
    std::map<std::string, double> ExpectedTokens;  // by ticker
    std::string Error;

    TData() {
        App = MakeUIBenchApp("bench_ui_wallet");
        TChainGen gen(Opt);
        WriteUIBenchChainOnce(gen, Opt);
        Store = std::make_unique<TBlockchain>(Opt.OutDir + "/");
        const Integer account = gen.OwnerAccountOfTokenAccount(0, 0);
        const std::string address = gen.CoinAddress(account);
        auto core = std::make_shared<TStoreCore>(*Store, TChainGen::UserOf(account), address);
        AppCore = core;
        if (!Expect(*core, address)) return;
        Form = std::make_unique<TMainForm>();
        Form->resize(1200, 960);
        Form->show();
        QCoreApplication::processEvents();
    }
    ~TData() {
        Form.reset();
        AppCore.reset();
        Store.reset();
    }

    // The balances the store gives the user, read here before the window exists.
    bool Expect(TStoreCore& ACore, const std::string& AAddress) {
        Integer index = -1;
        TTokenBase record;
        if (!ACore.TryGetDynQRVBlock(AAddress, index, record)) {
            Error = "the user's coin account is missing";
            return false;
        }
        ExpectedQRV = ACore.GetQRVBalance(index, record);
        for (const TCSmartKey& key : ACore.GetAllSmartKeyBlocks())
            ExpectedTokens[key.Abreviature()] = ACore.GetTokenBalance(key.SmartID(), index, record);
        if (ExpectedQRV <= 0 || static_cast<Integer>(ExpectedTokens.size()) != Opt.Tokens) {
            Error = "the user holds no coins, or the tokens are not all registered";
            return false;
        }
        return true;
    }

    // The window shows the expected balances: in its balance table, the QRV label and the list.
    bool Shows() {
        const auto& balances = Form->Balances();
        auto qrv = balances.find("QRV");
        if (qrv == balances.end() || qrv->second != ExpectedQRV ||
            Form->findChild<QLabel*>("BalanceQRVValueLabel")->text() !=
                TMainForm::FormatAmount(ExpectedQRV) + " QRV") {
            Error = "the QRV balance shown is not the store's";
            return false;
        }
        TTokenListModel* model = Form->TokensModel();
        if (model->rowCount() != static_cast<int>(ExpectedTokens.size())) {
            Error = "the token list has " + std::to_string(model->rowCount()) + " rows";
            return false;
        }
        for (int r = 0; r < model->rowCount(); ++r) {
            const auto& item = model->Item(r);
            const auto expected = ExpectedTokens.find(item.Ticker.toStdString());
            if (expected == ExpectedTokens.end() || expected->second != item.Balance ||
                (r > 0 && TMainForm::CompareTokenItems(item, model->Item(r - 1)))) {
                Error = "token row " + std::to_string(r) + " is wrong or out of order";
                return false;
            }
        }
        return true;
    }
};

TData& Data() {
    static TData d;
    return d;
}

void BM_WalletBalanceRefresh(benchmark::State& AState) {
    TData& d = Data();
    if (!d.Error.empty() || !d.Form) {
        BenchFail(AState, d.Error);
        return;
    }
    bool ok = true;
    for (auto _ : AState) {
        d.Form->RefreshBalances();
        if (!d.Shows()) {
            ok = false;
            break;
        }
    }
    BenchCheck(AState, ok, d.Error);
    AState.counters["tokens"] = static_cast<double>(d.ExpectedTokens.size());
    AState.counters["coin_blocks"] = d.Opt.Blocks;
}
BENCHMARK(BM_WalletBalanceRefresh)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

ZORVIK_BENCHMARK_MAIN();
