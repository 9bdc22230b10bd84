// zorvik-chaingen: writes a consistent set of chain files for tests, benchmarks
// and the local network stand-in.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "ChainGen.h"

namespace {

// Prints the help text to stderr; --help exits 0 after it, while a usage error exits 2 after it.
void Usage() {
    std::fprintf(stderr,
                 "usage: zorvik-chaingen --out DIR [--accounts N] [--blocks M] [--tokens T]\n"
                 "                       [--token-blocks K] [--token-accounts A] [--seed S]\n"
                 "                       [--hostile 1] [--lookalikes 1] [--odd-records 1]\n"
                 "                       [--arbitrary 1] [--shared-address 1]\n"
                 "                       [--first-address A]\n"
                 "Writes DIR/dbc/{icodat.db,token64.db,token.chn} and\n"
                 "DIR/smartc/{smartkey.db,<id>.chn,<id>.tkn}; token k has ID k+2.\n"
                 "Defaults: --accounts 100 --blocks 1000 --tokens 0 --token-blocks 0\n"
                 "--token-accounts min(accounts,1000) --seed 1\n"
                 "--hostile 1: the first token and the owners of its first parties get hostile texts.\n"
                 "--lookalikes 1: tokens with shared or look-alike tickers, held by the first\n"
                 "account's user, look-alike addresses, and coin amounts up to 10^10 QRV.\n"
                 "--odd-records 1: four tokens more whose registry record and registration\n"
                 "disagree (GOLD/SCAM), hold an empty or \" QRV\" ticker, or lack the registration,\n"
                 "and a registry record naming ID 1 (the coin's registration) as COIN1.\n"
                 "--arbitrary 1: transaction IDs of no pattern, random padding, statuses, fees\n"
                 "and unused string tails: whatever records carry as received.\n"
                 "--shared-address 1: token 1's registry record gives token 0's address.\n"
                 "--first-address A: the first coin account's address.\n");
}

// Parses the whole of AText as a base-10 number. It answers false when no digit was read (End
// equals AText, as for "") or when characters follow the number ("12x" leaves End at 'x').
bool ReadNumber(const char* AText, long long& AValue) {
    char* End = nullptr;
    AValue = std::strtoll(AText, &End, 10);
    return End && *End == 0 && End != AText;
}

}  // namespace

// Arguments come in flag/value pairs. Only --help and -h stand alone.
int main(int argc, char** argv) {
    TChainGenOptions Opt;
    for (int I = 1; I < argc; ++I) {
        const std::string Arg = argv[I];
        if (Arg == "--help" || Arg == "-h") {
            Usage();
            return 0;
        }
        // A flag in last place with no value after it is a usage error.
        if (I + 1 >= argc) {
            Usage();
            return 2;
        }
        const char* Value = argv[++I];
        long long N = 0;
        if (Arg == "--out") {
            Opt.OutDir = Value;
            continue;
        }
        // --out and --first-address keep their text as given. Every other flag must pass the
        // numeric check below.
        if (Arg == "--first-address") {
            Opt.FirstAddress = Value;
            continue;
        }
        // Negative values are rejected. Every flag but --seed is capped at 2000000000, so
        // "--blocks 3000000000" fails here, while --seed takes any non-negative long long. An
        // unknown flag with a non-numeric value is reported here as a bad value rather than as a
        // usage error.
        if (!ReadNumber(Value, N) || N < 0 || (Arg != "--seed" && N > 2000000000LL)) {
            std::fprintf(stderr, "bad value for %s: %s\n", Arg.c_str(), Value);
            return 2;
        }
        // The on/off flags take any number, and any nonzero value turns them on: "--hostile 2"
        // counts as "--hostile 1".
        if (Arg == "--accounts")
            Opt.Accounts = static_cast<Integer>(N);
        else if (Arg == "--blocks")
            Opt.Blocks = static_cast<Integer>(N);
        else if (Arg == "--tokens")
            Opt.Tokens = static_cast<Integer>(N);
        else if (Arg == "--token-blocks")
            Opt.TokenBlocks = static_cast<Integer>(N);
        else if (Arg == "--token-accounts")
            Opt.TokenAccounts = static_cast<Integer>(N);
        else if (Arg == "--seed")
            Opt.Seed = static_cast<uint64_t>(N);
        else if (Arg == "--hostile")
            Opt.Hostile = N != 0;
        else if (Arg == "--lookalikes")
            Opt.Lookalikes = N != 0;
        else if (Arg == "--odd-records")
            Opt.OddRecords = N != 0;
        else if (Arg == "--arbitrary")
            Opt.Arbitrary = N != 0;
        else if (Arg == "--shared-address")
            Opt.SharedAddress = N != 0;
        else {
            // Reached only for an unknown flag whose value was a valid number.
            Usage();
            return 2;
        }
    }
    // --out has no default. Without it nothing is written.
    if (Opt.OutDir.empty()) {
        Usage();
        return 2;
    }
    // A failure while building or writing exits 1, keeping it apart from the usage errors' 2.
    try {
        TChainGen Gen(Opt);
        Gen.WriteFiles();
        // The summary prints the generator's Options() rather than Opt, and it takes the coin
        // block count from the generator.
        const auto& O = Gen.Options();
        std::printf(
            "wrote %s: %d accounts, %d coin blocks, %d tokens of %d blocks and %d accounts\n",
            O.OutDir.c_str(), O.Accounts, Gen.CoinBlockCount(), O.Tokens, O.TokenBlocks,
            O.TokenAccounts);
    } catch (const std::exception& E) {
        std::fprintf(stderr, "zorvik-chaingen: %s\n", E.what());
        return 1;
    }
    return 0;
}
