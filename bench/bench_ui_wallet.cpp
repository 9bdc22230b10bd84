// The wallets' balance refresh on the main thread (RefreshCoinBalance, then FillTokensList with
// AddOrRefreshBalance per token) through the program's core, over the chain files of a generated
// chain (ZORVIK_BENCH_LARGE=1: 1,000,000 coin blocks and 10 tokens; a small chain in the smoke
// run). The user is the account that registered the first token; a token it holds no account of
// costs the longest look-up. Every refresh is checked against the generated chain: the balances
// shown must be those its transfers leave, the token list one row per token, the largest balance
// first and equal ones by ticker.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "BenchUIChain.h"
#include "UI/Form.Main.h"
#include "UI/Styles.h"

namespace {

TChainGenOptions Options() { return UIBenchChainOptions("ui-wallet", 43); }

// What the generator's transfers leave each account, in smallest units: the first block gives
// the whole supply to its receiver, every later one moves its delta from the sender (party 0) to
// the receiver (party 1). A ledger of its own, not the program's way of reading a balance.
template <typename TBlock>
std::vector<Int64> Ledger(
    size_t AAccounts,
    const std::function<void(const std::function<void(const TBlock&)>&)>& AReplay) {
    std::vector<Int64> units(AAccounts, 0);
    bool first = true;
    AReplay([&](const TBlock& ABlock) {
        const auto smart = ABlock.Smart();
        if (!first) units[static_cast<size_t>(smart.tkn(0).TokenID())] -= smart.Delta();
        units[static_cast<size_t>(smart.tkn(1).TokenID())] += smart.Delta();
        first = false;
    });
    return units;
}

// An amount of AUnits smallest units with ADecimals decimals as the wallet shows it: the decimals
// it needs, at most ADecimals.
std::string AmountText(Int64 AUnits, int ADecimals) {
    Int64 scale = 1;
    for (int i = 0; i < ADecimals; ++i) scale *= 10;
    std::string text = std::to_string(AUnits / scale);
    std::string fraction = std::to_string(AUnits % scale);
    fraction.insert(0, static_cast<size_t>(ADecimals) - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return fraction.empty() ? text : text + "." + fraction;
}

// A balance the window must show: units, decimals, and the same as a number.
struct TExpected {
    Int64 Units = 0;
    int Decimals = 0;
    double Value() const { return static_cast<double>(Units) / std::pow(10.0, Decimals); }
    std::string Text() const { return AmountText(Units, Decimals); }
};

struct TData {
    TChainGenOptions Opt = Options();
    std::unique_ptr<QApplication> App;
    std::unique_ptr<TUIBenchCore> Core;
    std::unique_ptr<TMainForm> Form;
    TExpected QRV;
    std::vector<std::pair<std::string, TExpected>> Tokens;  // in the list's order
    std::string Error;

    TData() {
        App = MakeUIBenchApp("bench_ui_wallet");
        TChainGen gen(Opt);
        WriteUIBenchChainOnce(gen, Opt);
        const Integer account = gen.OwnerAccountOfTokenAccount(0, 0);
        if (!Expect(gen, account)) return;
        Core = std::make_unique<TUIBenchCore>(Opt.OutDir);
        Core->Core->SetUserID(TChainGen::UserOf(account));
        if (Core->Core->GetQRVAddress() != gen.CoinAddress(account)) {
            Error = "the core does not find the user's address";
            return;
        }
        Form = std::make_unique<TMainForm>();
        Form->resize(1200, 960);
        Form->show();
        QCoreApplication::processEvents();
    }
    ~TData() {
        Form.reset();
        Core.reset();
    }

    // The user's balances by the generated chain's ledgers.
    bool Expect(TChainGen& AGen, Integer AAccount) {
        const std::vector<Int64> coin = Ledger<Tbc2>(
            AGen.Accounts().size(), [&](const auto& ASink) { AGen.CoinBlocks(ASink); });
        QRV = {coin[static_cast<size_t>(AAccount)], AGen.ICOs()[1].FloatSize()};
        for (Integer k = 0; k < Opt.Tokens; ++k) {
            const auto& accounts = AGen.TokenAccounts(k);
            const std::vector<Int64> units = Ledger<TCbc4>(
                accounts.size(), [&](const auto& ASink) { AGen.TokenBlocks(k, ASink); });
            TExpected balance{0,
                              AGen.ICOs()[static_cast<size_t>(TChainGen::TokenID(k))].FloatSize()};
            int held = 0;
            for (size_t j = 0; j < accounts.size(); ++j)
                if (accounts[j].OwnerID() == TChainGen::UserOf(AAccount)) {
                    balance.Units = units[j];
                    ++held;
                }
            if (held > 1) {
                Error = "the user holds two accounts of token " + std::to_string(k);
                return false;
            }
            Tokens.emplace_back(TChainGen::Ticker(k), balance);
        }
        std::stable_sort(Tokens.begin(), Tokens.end(), [](const auto& A, const auto& B) {
            if (A.second.Value() != B.second.Value()) return A.second.Value() > B.second.Value();
            return A.first < B.first;
        });
        if (QRV.Units <= 0 || Tokens.empty() || Tokens.front().second.Units <= 0) {
            Error = "the user holds no coins or no tokens";
            return false;
        }
        return true;
    }

    // The window shows the expected balances: in its balance table, the QRV label and the list.
    bool Shows() {
        const std::optional<double> qrv = Form->CoinBalance();
        const QString label = Form->findChild<QLabel*>("BalanceQRVValueLabel")->text();
        if (!qrv || !Near(*qrv, QRV) || label.toStdString() != QRV.Text() + " QRV") {
            Error =
                "the QRV balance shown is " + label.toStdString() + ", the chain's " + QRV.Text();
            return false;
        }
        TTokenListModel* model = Form->TokensModel();
        if (model->rowCount() != static_cast<int>(Tokens.size())) {
            Error = "the token list has " + std::to_string(model->rowCount()) + " rows";
            return false;
        }
        for (int r = 0; r < model->rowCount(); ++r) {
            const auto& [ticker, expected] = Tokens[static_cast<size_t>(r)];
            const QString shown =
                model->index(r, 0).data(TTokenListModel::BalanceTextRole).toString();
            const std::optional<double> balance = Form->TokenBalance(model->Item(r).TokenID);
            if (model->Item(r).Ticker != ticker || !balance || !Near(*balance, expected) ||
                shown.toStdString() != expected.Text()) {
                Error = "token row " + std::to_string(r) + " shows " + model->Item(r).Ticker +
                        " " + shown.toStdString() + ", the chain's " + ticker + " " +
                        expected.Text();
                return false;
            }
        }
        return true;
    }

    // Within half a unit of the token's smallest unit.
    static bool Near(double AShown, const TExpected& AExpected) {
        return std::fabs(AShown - AExpected.Value()) <= 0.5 * std::pow(10.0, -AExpected.Decimals);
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
    AState.counters["tokens"] = static_cast<double>(d.Tokens.size());
    AState.counters["coin_blocks"] = d.Opt.Blocks;
}
BENCHMARK(BM_WalletBalanceRefresh)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

ZORVIK_BENCHMARK_MAIN();
