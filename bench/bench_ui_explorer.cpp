// The explorer tab on the main thread: switching pages (first, middle, last) and tickers, each
// from the press to the new rows shown and drawn, over the chain store of a generated chain
// (ZORVIK_BENCH_LARGE=1: 1,000,000 coin blocks and 10 tokens; a small chain in the smoke run),
// read through the program's core. Every switch is checked against the generated chain: the rows
// must be that page's blocks, newest first.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <memory>
#include <string>

#include "BenchMain.h"
#include "BenchUIChain.h"
#include "UI/Form.Main.Explorer.h"
#include "UI/Frame.Explorer.h"
#include "UI/Frame.Ticker.h"
#include "UI/Styles.h"

namespace {

TChainGenOptions Options() { return UIBenchChainOptions("ui-explorer", 42); }

struct TData {
    TChainGenOptions Opt = Options();
    std::unique_ptr<QApplication> App;
    std::unique_ptr<TUIBenchCore> Core;
    std::unique_ptr<TExplorerPage> Page;
    std::vector<std::pair<QString, Integer>> Tokens;  // ticker, token ID
    std::string Error;

    TData() {
        App = MakeUIBenchApp("bench_ui_explorer");
        TChainGen gen(Opt);
        WriteUIBenchChainOnce(gen, Opt);
        Core = std::make_unique<TUIBenchCore>(Opt.OutDir);
        Page = std::make_unique<TExplorerPage>();
        Page->resize(1200, 900);
        for (Integer k = 0; k < Opt.Tokens; ++k) {
            Tokens.emplace_back(QString::fromStdString(TChainGen::Ticker(k)),
                                TChainGen::TokenID(k));
            Page->AddTickerFrame(Tokens.back().first, Tokens.back().second);
        }
        Page->show();
        if (!Shows([&] { Page->SelectVarnel(); })) Error = "the first page never came";
    }
    ~TData() {
        Page.reset();
        Core.reset();
    }

    // Runs AAction and turns the event loop until the page shows its new rows, then draws them.
    bool Shows(const std::function<void()>& AAction) {
        bool shown = false;
        bool failed = false;
        auto connection =
            QObject::connect(Page.get(), &TExplorerPage::Refreshed, [&] { shown = true; });
        auto failure = QObject::connect(Page.get(), &TExplorerPage::Failed, [&](const QString& A) {
            Error = "the page failed: " + A.toStdString();
            failed = true;
        });
        AAction();
        QElapsedTimer timer;
        timer.start();
        while (!shown && !failed && timer.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QObject::disconnect(connection);
        QObject::disconnect(failure);
        if (shown) Page->findChild<TExplorerView*>("ExplorerVertScrollBox")->viewport()->repaint();
        return shown;
    }

    // The rows shown are page APage of a chain of ACount blocks, newest first; otherwise
    // Error says what is shown instead.
    bool RowsAre(Integer ACount, int APage, const QString& ATicker) {
        const auto& rows =
            Page->findChild<TExplorerView*>("ExplorerVertScrollBox")->Model()->Rows();
        const Integer first = ACount - 1 - static_cast<Integer>(APage - 1) * 18;
        const Integer expected = std::min<Integer>(18, first + 1);
        bool ok = static_cast<Integer>(rows.size()) == expected && Page->PageNum() == APage;
        for (size_t i = 0; ok && i < rows.size(); ++i)
            ok = rows[i].Block == QString::number(first - static_cast<Integer>(i)) &&
                 rows[i].Ticker.Plain == ATicker;
        if (!ok)
            Error = "page " + std::to_string(APage) + " of " + ATicker.toStdString() + ": " +
                    std::to_string(rows.size()) + " rows, the first block " +
                    (rows.empty() ? std::string("none") : rows[0].Block.toStdString()) + " " +
                    (rows.empty() ? std::string() : rows[0].Ticker.Plain.toStdString()) + ", expected " +
                    std::to_string(expected) + " rows from block " + std::to_string(first);
        return ok;
    }
};

TData& Data() {
    static TData d;
    return d;
}

// Switches between page AWhich (0 first, 1 middle, 2 last) and its neighbour.
void BM_ExplorerPageSwitch(benchmark::State& AState) {
    TData& d = Data();
    if (!d.Error.empty()) {
        BenchFail(AState, d.Error);
        return;
    }
    if (!d.Page->SelectedFrame()->IsVarnel() && !d.Shows([&] { d.Page->SelectVarnel(); })) {
        BenchFail(AState, "the coin chain's page never came");
        return;
    }
    const Integer count = d.Opt.Blocks;
    const int pages = static_cast<int>((count + 17) / 18);
    const int target = AState.range(0) == 0 ? 1 : AState.range(0) == 1 ? pages / 2 : pages;
    const int neighbour = target == pages ? target - 1 : target + 1;
    // Google Benchmark calls this more than once: the page may already be the neighbour.
    bool ok =
        d.Page->PageNum() == neighbour || d.Shows([&] { d.Page->PageNumFrameClick(neighbour); });
    int page = neighbour;
    for (auto _ : AState) {
        page = page == target ? neighbour : target;
        if (!d.Shows([&] { d.Page->PageNumFrameClick(page); }) || !d.RowsAre(count, page, "QRV")) {
            ok = false;
            break;
        }
    }
    BenchCheck(AState, ok,
               d.Error.empty() ? "page " + std::to_string(page) + " never came" : d.Error);
    d.Error.clear();
    AState.counters["pages"] = pages;
}
BENCHMARK(BM_ExplorerPageSwitch)
    ->ArgName("first_middle_last")
    ->DenseRange(0, 2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Switches from the coin to each token in turn and back: page 1 of each chain.
void BM_ExplorerTickerSwitch(benchmark::State& AState) {
    TData& d = Data();
    if (!d.Error.empty() || d.Tokens.empty()) {
        BenchFail(AState, d.Error.empty() ? "no tokens" : d.Error);
        return;
    }
    const Integer coinCount = d.Opt.Blocks;
    // Start from the coin's first page, whatever an earlier run left selected.
    if (!d.Page->SelectedFrame()->IsVarnel() && !d.Shows([&] { d.Page->SelectVarnel(); })) {
        BenchFail(AState, "the coin chain's page never came");
        return;
    }
    if (d.Page->PageNum() != 1 && !d.Shows([&] { d.Page->PageNumFrameClick(1); })) {
        BenchFail(AState, "the coin chain's first page never came");
        return;
    }
    size_t next = 0;
    bool toToken = true;
    bool ok = true;
    for (auto _ : AState) {
        if (toToken) {
            const auto& [ticker, id] = d.Tokens[next++ % d.Tokens.size()];
            auto* frame = d.Page->findChild<TTickerFrame*>("TickerItem" + ticker);
            ok = frame && d.Shows([&] { frame->Press(); }) &&
                 d.RowsAre(d.Opt.TokenBlocks, 1, ticker);
        } else {
            ok = d.Shows([&] { d.Page->SelectVarnel(); }) && d.RowsAre(coinCount, 1, "QRV");
        }
        toToken = !toToken;
        if (!ok) break;
    }
    BenchCheck(AState, ok, d.Error.empty() ? "a ticker switch never came" : d.Error);
    d.Error.clear();
}
BENCHMARK(BM_ExplorerTickerSwitch)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

ZORVIK_BENCHMARK_MAIN();
