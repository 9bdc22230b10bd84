// Chain store speed on a generated chain (1,000,000 coin blocks, 100,000
// accounts, 10 tokens of 100,000 blocks; ZORVIK_BENCH_LARGE=1: 10,000,000 coin
// blocks and 1,000,000 accounts; tiny sizes with ZORVIK_BENCH_SMOKE=1), side by
// side with a plain sequential read of the same files (the I/O floor).
//
// Targets: applying coin blocks in batches of 3000 at 2,000,000 blocks/s or more
// (1,500,000 at the large size); balance by address, a 20-row history and an
// 18-row explorer page under 100 us at the median; a store opened on the synced
// folder answers those within 2 s and a search by hash within 5 s; search by
// address across every chain under 1 s at the usual size; memory (max_rss_mb)
// under 300 MB; a registry record of a token without chains under 400 bytes of
// memory (in a build without a sanitizer). A query that answers wrong, or blocks
// that were not all applied, fail the program.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "BenchLarge.h"
#include "BenchMain.h"
#include "BenchSmoke.h"
#include "../tools/chaingen/ChainGen.h"
#include "Blockchain/Blockchain.Main.h"

namespace {

namespace fs = std::filesystem;

TChainGenOptions Options() {
    TChainGenOptions O;
    if (Smoke()) {
        O.Accounts = 200;
        O.Blocks = 6000;
        O.Tokens = 2;
        O.TokenBlocks = 1000;
        O.TokenAccounts = 50;
    } else if (Large()) {
        O.Accounts = 1000000;
        O.Blocks = 10000000;
        O.Tokens = 10;
        O.TokenBlocks = 100000;
        O.TokenAccounts = 1000;
    } else {
        O.Accounts = 100000;
        O.Blocks = 1000000;
        O.Tokens = 10;
        O.TokenBlocks = 100000;
        O.TokenAccounts = 1000;
    }
    O.Seed = 42;
    O.OutDir = (fs::path(ZORVIK_BINARY_DIR) / "bench-data" /
                ("chain-" + std::to_string(O.Accounts) + "-" + std::to_string(O.Blocks) + "-" +
                 std::to_string(O.Tokens) + "-" + std::to_string(O.TokenBlocks)))
                   .string();
    return O;
}

double MaxRssMB() {
    struct rusage U;
    getrusage(RUSAGE_SELF, &U);
    return U.ru_maxrss / 1024.0;  // kilobytes on Linux
}

// The generated chain, written once and kept between runs.
struct TData {
    TChainGenOptions Opt = Options();
    std::unique_ptr<TChainGen> Gen;
    std::unique_ptr<TBlockchain> Store;

    TData() {
        Gen = std::make_unique<TChainGen>(Opt);
        const fs::path Done = fs::path(Opt.OutDir) / "complete";
        if (!fs::exists(Done)) {
            Gen->WriteFiles();
            std::ofstream(Done) << "ok\n";
        }
        Store = std::make_unique<TBlockchain>(Opt.OutDir + "/");
    }
};

TData& Data() {
    static TData D;
    return D;
}

// Repeated runs reported as mean, median and spread (one run in the smoke run).
void Medians(benchmark::internal::Benchmark* ABench) {
    if (!Smoke()) ABench->Repetitions(5)->ReportAggregatesOnly(true);
}

// ---- the I/O floor ------------------------------------------------------------

void BM_SequentialRead(benchmark::State& State) {
    TData& D = Data();
    const std::string Path = D.Opt.OutDir + "/dbc/token.chn";
    std::vector<uint8_t> Buf(3000 * 120);
    int64_t Blocks = 0;
    for (auto _ : State) {
        const int Fd = ::open(Path.c_str(), O_RDONLY);
        off_t Off = 0;
        ssize_t R;
        while ((R = ::pread(Fd, Buf.data(), Buf.size(), Off)) > 0) {
            Off += R;
            Blocks += R / 120;
            benchmark::DoNotOptimize(Buf.data());
        }
        ::close(Fd);
        if (Off != static_cast<off_t>(D.Opt.Blocks) * 120) {
            BenchFail(State, "the chain file was not read whole");
            break;
        }
    }
    State.SetItemsProcessed(Blocks);
    State.counters["max_rss_mb"] = MaxRssMB();
}
BENCHMARK(BM_SequentialRead)->Unit(benchmark::kMillisecond);

// ---- applying received blocks ------------------------------------------------------

void BM_ApplyCoinBlocks(benchmark::State& State) {
    TData& D = Data();
    const fs::path Work = fs::path(D.Opt.OutDir).parent_path() / "apply";
    fs::create_directories(Work / "dbc");
    fs::copy_file(fs::path(D.Opt.OutDir) / "dbc/icodat.db", Work / "dbc/icodat.db",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(fs::path(D.Opt.OutDir) / "dbc/token64.db", Work / "dbc/token64.db",
                  fs::copy_options::overwrite_existing);
    const std::string Source = D.Opt.OutDir + "/dbc/token.chn";
    const int Fd = ::open(Source.c_str(), O_RDONLY);
    TBytes Batch(3000 * 120);
    int64_t Blocks = 0;
    for (auto _ : State) {
        State.PauseTiming();
        std::ofstream((Work / "dbc/token.chn").string(), std::ios::trunc);
        auto Store = std::make_unique<TBlockchain>(Work.string() + "/");
        State.ResumeTiming();
        Integer Skip = 0;
        for (;;) {
            Batch.resize(3000 * 120);
            const ssize_t R =
                ::pread(Fd, Batch.data(), Batch.size(), static_cast<off_t>(Skip) * 120);
            if (R <= 0) break;
            Batch.resize(static_cast<size_t>(R));
            Store->SetQRVChainBlocks(Skip, Batch);
            Skip += static_cast<Integer>(R / 120);
        }
        Blocks += Skip;
        if (Skip != D.Opt.Blocks || Store->GetQRVChainBlocksCount() != D.Opt.Blocks) {
            BenchFail(State, "not every block was applied");
            break;
        }
        State.PauseTiming();
        Store.reset();
        State.ResumeTiming();
    }
    ::close(Fd);
    State.SetItemsProcessed(Blocks);
    State.counters["max_rss_mb"] = MaxRssMB();
}
BENCHMARK(BM_ApplyCoinBlocks)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(Smoke()   ? 1
                 : Large() ? 2
                           : 3);

// ---- queries ----------------------------------------------------------------------

void BM_BalanceByAddress(benchmark::State& State) {
    TData& D = Data();
    uint64_t Rng = 1;
    for (auto _ : State) {
        const std::string Address =
            D.Gen->CoinAddress(static_cast<Integer>(SplitMix64(Rng) % D.Opt.Accounts));
        Integer Index;
        TTokenBase Account;
        TTokenICODat ICO;
        Tbc2 Block;
        double Balance = 0;
        if (D.Store->TryGetDynQRVBlock(Address, Index, Account) &&
            D.Store->TryGetICOBlock(Account.TokenDatID(), ICO) &&
            D.Store->TryGetQRVChainBlock(Account.LastBlock(), Block)) {
            const auto Smart = Block.Smart();
            const int Party = Smart.tkn(0).TokenID() == Index ? 0 : 1;
            Balance = static_cast<double>(Smart.tkn(Party).Amount()) / 1e8;
        } else {
            BenchFail(State, "no balance for " + Address);
            break;
        }
        benchmark::DoNotOptimize(Balance);
    }
    State.counters["max_rss_mb"] = MaxRssMB();
}
BENCHMARK(BM_BalanceByAddress)->Unit(benchmark::kMicrosecond)->Apply(Medians);

void BM_History20(benchmark::State& State) {
    TData& D = Data();
    uint64_t Rng = 2;
    size_t Rows = 0;
    for (auto _ : State) {
        const Integer User =
            TChainGen::UserOf(static_cast<Integer>(SplitMix64(Rng) % D.Opt.Accounts));
        const auto History = D.Store->GetQRVUserLastTransactions(User, 0, 20);
        if (History.size() > 20) {
            BenchFail(State, "a history of more than 20 rows");
            break;
        }
        Rows += History.size();
    }
    // Accounts without a transfer have an empty history, but not every one.
    BenchCheck(State, Rows > 0, "every history was empty");
    State.counters["max_rss_mb"] = MaxRssMB();
}
BENCHMARK(BM_History20)->Unit(benchmark::kMicrosecond)->Apply(Medians);

void BM_ExplorerPage18(benchmark::State& State) {
    TData& D = Data();
    uint64_t Rng = 3;
    for (auto _ : State) {
        const Integer Skip =
            static_cast<Integer>(SplitMix64(Rng) % static_cast<uint64_t>(D.Opt.Blocks - 18));
        if (D.Store->GetQRVTransactions(Skip, 18, true).size() != 18) {
            BenchFail(State, "an explorer page without 18 rows");
            break;
        }
    }
    State.counters["max_rss_mb"] = MaxRssMB();
}
BENCHMARK(BM_ExplorerPage18)->Unit(benchmark::kMicrosecond)->Apply(Medians);

void BM_TokenExplorerPage18(benchmark::State& State) {
    TData& D = Data();
    uint64_t Rng = 4;
    for (auto _ : State) {
        const Integer K = static_cast<Integer>(SplitMix64(Rng) % D.Opt.Tokens);
        const Integer Skip =
            static_cast<Integer>(SplitMix64(Rng) % static_cast<uint64_t>(D.Opt.TokenBlocks - 18));
        if (D.Store->GetTokenTransactions(TChainGen::TokenID(K), Skip, 18, true).size() != 18) {
            BenchFail(State, "a token explorer page without 18 rows");
            break;
        }
    }
    State.counters["max_rss_mb"] = MaxRssMB();
}
BENCHMARK(BM_TokenExplorerPage18)->Unit(benchmark::kMicrosecond)->Apply(Medians);

// A restart on the synced folder: the time from opening the store to the first
// answer of each kind (balance, 20-row history, 18-row explorer page, then a
// search by the hash of the last coin block, the one an index reaches last).
void BM_RestartAnswers(benchmark::State& State) {
    TData& D = Data();
    Tbc2 LastBlock;
    D.Store->TryGetQRVChainBlock(D.Opt.Blocks - 1, LastBlock);
    const std::string Hash = HashToHex(LastBlock.Hash());
    const std::string Address = D.Gen->CoinAddress(D.Opt.Accounts / 2);
    const Integer User = TChainGen::UserOf(D.Opt.Accounts / 2);
    using TClock = std::chrono::steady_clock;
    double Balance = 0, History = 0, Explorer = 0, Search = 0;
    auto Ms = [](TClock::time_point AFrom) {
        return std::chrono::duration<double, std::milli>(TClock::now() - AFrom).count();
    };
    for (auto _ : State) {
        const auto Start = TClock::now();
        auto Store = std::make_unique<TBlockchain>(D.Opt.OutDir + "/");
        Integer Index;
        TTokenBase Account;
        Tbc2 Block;
        if (!Store->TryGetDynQRVBlock(Address, Index, Account) ||
            !Store->TryGetQRVChainBlock(Account.LastBlock(), Block)) {
            BenchFail(State, "no balance for " + Address);
            break;
        }
        Balance += Ms(Start);
        if (Store->GetQRVUserLastTransactions(User, 0, 20).empty()) {
            BenchFail(State, "an empty history after the restart");
            break;
        }
        History += Ms(Start);
        if (Store->GetQRVTransactions(0, 18, true).size() != 18) {
            BenchFail(State, "an explorer page without 18 rows after the restart");
            break;
        }
        Explorer += Ms(Start);
        TExplorerTransactionInfo Row;
        if (!Store->SearchTransactionByHash(Hash, Row) || Row.BlockNum != D.Opt.Blocks - 1) {
            BenchFail(State, "the search after the restart did not find " + Hash);
            break;
        }
        Search += Ms(Start);
        State.PauseTiming();
        Store.reset();
        State.ResumeTiming();
    }
    const double N = static_cast<double>(std::max<int64_t>(1, State.iterations()));
    State.counters["balance_ms"] = Balance / N;
    State.counters["history_ms"] = History / N;
    State.counters["explorer_ms"] = Explorer / N;
    State.counters["hash_search_ms"] = Search / N;
    State.counters["max_rss_mb"] = MaxRssMB();
}
BENCHMARK(BM_RestartAnswers)->Unit(benchmark::kMillisecond)->Iterations(Smoke() ? 1 : 3);

// The memory target of a registry record, held by a build without a sanitizer: a sanitizer's
// build gives every small allocation redzones and keeps freed blocks a while (a record measures
// about twenty times its release size there), so it reports the figure and holds no bound.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kRegistryBytesPerRecord = 0;
#else
constexpr double kRegistryBytesPerRecord = 400;
#endif

// A registry a node makes endless: the memory each record of it costs the store once stored (a
// token with no chain files here costs its ID; target under 400 bytes a record), and the time to
// store it in batches of 3000. A record that was not stored fails the program.
void BM_RegistryOfManyTokens(benchmark::State& State) {
    const Integer Records = Smoke() ? 30000 : 300000;
    for (auto _ : State) {
        State.PauseTiming();
        const fs::path Dir = fs::path(ZORVIK_BINARY_DIR) / "bench-data" / "registry";
        fs::remove_all(Dir);
        fs::create_directories(Dir);
        auto Store = std::make_unique<TBlockchain>(Dir.string());
        const double Before = ResidentMB();
        State.ResumeTiming();
        for (Integer From = 0; From < Records; From += TBlockchain::BatchCap) {
            std::vector<TCSmartKey> Keys(static_cast<size_t>(TBlockchain::BatchCap));
            for (Integer I = 0; I < TBlockchain::BatchCap; ++I) {
                Keys[static_cast<size_t>(I)].SetSmartID(From + I + 2);
                Keys[static_cast<size_t>(I)].SetAbreviature("T" + std::to_string(From + I));
            }
            Store->SetSmartKeyBlocks(From, RecordsToBytes(Keys));
        }
        State.PauseTiming();
        const double Grown = ResidentMB() - Before;
        const double PerRecord = Grown * 1024 * 1024 / Records;
        State.counters["bytes_per_record"] = PerRecord;
        const bool Ok =
            BenchCheck(State, Store->GetSmartKeyBlocksCount() == Records,
                       "the registry was not stored whole") &&
            BenchCheck(State, kRegistryBytesPerRecord == 0 || PerRecord < kRegistryBytesPerRecord,
                       "the registry costs " + std::to_string(PerRecord) +
                           " bytes a record, the target is under " +
                           std::to_string(kRegistryBytesPerRecord));
        Store.reset();
        fs::remove_all(Dir);
        if (!Ok) break;
        State.ResumeTiming();
    }
}
BENCHMARK(BM_RegistryOfManyTokens)->Unit(benchmark::kMillisecond)->Iterations(1);

// The first search of a store reads every chain once to build its hash index.
void BM_SearchByHashFirst(benchmark::State& State) {
    TData& D = Data();
    std::vector<TCbc4> Last;
    for (auto _ : State) {
        State.PauseTiming();
        auto Store = std::make_unique<TBlockchain>(D.Opt.OutDir + "/");
        TCbc4 Block;
        Store->TryGetTokenChainBlock(TChainGen::TokenID(D.Opt.Tokens - 1), D.Opt.TokenBlocks - 1,
                                     Block);
        State.ResumeTiming();
        // A hash of the last token chain: every chain is indexed on the way.
        TExplorerTransactionInfo Row;
        const std::string Hash = HashToHex(Block.Hash());
        if (!Store->SearchTransactionByHash(Hash, Row) || Row.Hash != Hash) {
            BenchFail(State, "the search did not find " + Hash);
            break;
        }
        State.PauseTiming();
        Store.reset();
        State.ResumeTiming();
    }
    State.counters["max_rss_mb"] = MaxRssMB();
}
BENCHMARK(BM_SearchByHashFirst)->Unit(benchmark::kMillisecond)->Iterations(Smoke() ? 1 : 3);

void BM_SearchByHash(benchmark::State& State) {
    TData& D = Data();
    uint64_t Rng = 5;
    for (auto _ : State) {
        State.PauseTiming();
        TCbc4 Block;
        const Integer K = static_cast<Integer>(SplitMix64(Rng) % D.Opt.Tokens);
        D.Store->TryGetTokenChainBlock(TChainGen::TokenID(K),
                                       static_cast<Integer>(SplitMix64(Rng) % D.Opt.TokenBlocks),
                                       Block);
        const std::string Hash = HashToHex(Block.Hash());
        State.ResumeTiming();
        TExplorerTransactionInfo Row;
        if (!D.Store->SearchTransactionByHash(Hash, Row) || Row.Hash != Hash) {
            BenchFail(State, "the search did not find " + Hash);
            break;
        }
    }
    State.counters["max_rss_mb"] = MaxRssMB();
}
BENCHMARK(BM_SearchByHash)->Unit(benchmark::kMicrosecond)->Apply(Medians);

void BM_SearchByAddress(benchmark::State& State) {
    TData& D = Data();
    uint64_t Rng = 6;
    size_t Found = 0;
    for (auto _ : State) {
        const std::string Address =
            D.Gen->CoinAddress(static_cast<Integer>(SplitMix64(Rng) % D.Opt.Accounts));
        const auto Rows = D.Store->SearchTransactionsByAddress(Address);
        const bool Named = std::all_of(Rows.begin(), Rows.end(), [&](const auto& ARow) {
            return ARow.TransFrom == Address || ARow.TransTo == Address;
        });
        if (!Named) {
            BenchFail(State, "a row found by address that does not name " + Address);
            break;
        }
        Found += Rows.size();
    }
    BenchCheck(State, Found > 0, "no search by address found a row");
    State.counters["max_rss_mb"] = MaxRssMB();
}
BENCHMARK(BM_SearchByAddress)->Unit(benchmark::kMillisecond)->Apply(Medians);

}  // namespace

ZORVIK_BENCHMARK_MAIN();
