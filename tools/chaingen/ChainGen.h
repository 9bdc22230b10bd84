// Chain generator for tests, benchmarks and the local network stand-in: a
// consistent set of chain files for N accounts, M coin blocks and T tokens with
// K blocks each. Header-only so that tests and benchmarks can call it directly.
//
// What it makes:
// - icodat.db: record 0 (a placeholder), record 1 the native coin QRV with
//   FloatSize 8, then one registration per token (token k has ID k + 2);
// - token64.db: N coin accounts, OwnerID i + 1, TokenDatID 1, StartBlock 0, a
//   real address ("0x" and 40 lower-case hex digits), LastBlock the index of the
//   account's latest block;
// - token.chn: a genesis block 0 that gives account 0 the whole supply, then
//   M - 1 transfers between existing accounts, each party's Amount the balance
//   after the block and FromBlock the party's previous block (0 for none);
// - smartkey.db: one registry record per token, SmartID = its registration index;
// - smartc/<id>.chn and <id>.tkn: each token's accounts (owned by coin users) and
//   K blocks built the same way.
// - with Hostile: the first token's ticker, names and decimals, two of its dates, and the
//   addresses of the coin accounts that own the parties of its first blocks are texts and values
//   a hostile node could send.
// - with Lookalikes: the first tokens (Lookalikes() lists them) have tickers that look alike or
//   are shared: GOLD twice with 2 and 18 decimals, the coin's "QRV", "GOLD" behind and around a
//   U+FEFF, a registration ticker longer than a registry record holds, and "GOLD" followed by a
//   blank, by a variation selector and by a Hangul filler, which draw nothing. Each has two
//   accounts, its issuer's (the last coin account's user) and the first coin account's user's, who
//   receives its Held units and 127 more, then sends the 127 back. The coin look-alike's
//   registration date is not a number and its last block's date infinite; the long ticker's registration is dated
//   in the year 10000. The coin's supply is large enough for
//   amounts of 10^10 QRV, coin accounts 1 to 4 get addresses that look like an address (the first
//   account's own followed by a U+FEFF, one behind a U+FEFF, one of 70 bytes, one of 41), and
//   LookalikeCoinBlocks blocks after the others move 1,000 to 10^10 QRV, and minus 10^10 QRV,
//   between the first account and those four.
// - with OddRecords: OddTokens() more tokens after the others, whose two records do not agree or
//   are missing: a registry record whose ticker (GOLD) is not its registration's (SCAM), a token
//   with an empty ticker, one whose ticker is " QRV", and a last one with a registry record and
//   chain but no registration; each held as the look-alikes are. And one registry record more,
//   after them, naming ID 1 (the coin's registration) with the ticker COIN1, whose chain files
//   are a copy of the first odd token's.
// - with Arbitrary: what a record's layout carries as received holds values a node of another
//   writer may send: transaction IDs of no pattern (negative ones among them, some 0), random
//   statuses, fees, hold amounts and signature parts, random padding bytes and random bytes in
//   the unused tails of short strings. Balances, links and texts stay as without it.
// - with SharedAddress: token 1's registry record gives token 0's address.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "Blockchain/Blockchain.BaseTypes.h"
#include "SplitMix.h"

struct TChainGenOptions {
    std::string OutDir;         // base folder: files go to OutDir/dbc and OutDir/smartc
    Integer Accounts = 100;     // coin accounts (at least 2)
    Integer Blocks = 1000;      // coin blocks, genesis included (at least 1)
    Integer Tokens = 0;         // tokens
    Integer TokenBlocks = 0;    // blocks per token chain, genesis included
    Integer TokenAccounts = 0;  // accounts per token; 0: min(Accounts, 1000)
    uint64_t Seed = 1;
    // The first token gets hostile texts, amounts and dates, and the coin accounts of the parties
    // of its first blocks hostile addresses: for pictures of how the window shows them.
    bool Hostile = false;
    // Tokens that look alike and addresses that look like others (see above). At least 5
    // accounts are made then.
    bool Lookalikes = false;
    // The first coin account's address (its user's key pair's address, for a test that signs as
    // that user); empty: generated like the others.
    std::string FirstAddress;
    // Tokens whose registry record and registration disagree or miss (see above).
    bool OddRecords = false;
    // Fields carried as received, padding and unused string tails filled at random (see above).
    bool Arbitrary = false;
    // The registry record of token 1 gives token 0's address: two tokens that a transfer, which
    // names its token by the address alone, cannot tell apart (a node can serve such records).
    bool SharedAddress = false;
};

class TChainGen {
public:
    static constexpr Int64 kCoinSupply = 21000000LL * 100000000LL;
    static constexpr TDateTime kFirstTime = 45000.0;  // 2023-03-15
    static constexpr TDateTime kSecond = 1.0 / 86400.0;

    // One token of the Lookalikes set: the registry record's ticker, the registration's, its
    // decimals and the units its holder (the first coin account's user) keeps.
    struct TLookalike {
        const char* KeyTicker;
        const char* Ticker;
        uint8_t Decimals;
        Int64 Held;
    };
    static const std::vector<TLookalike>& Lookalikes() {
        static const std::vector<TLookalike> tokens = {
            {"GOLD", "GOLD", 2, 12345},                         // 123.45
            {"GOLD", "GOLD", 18, 5000000000000000000LL},        // 5
            {"QRV", "QRV", 8, 9000000000000000000LL},          // 9 * 10^10, more than the coins
            {"\xEF\xBB\xBF" "GOLD", "\xEF\xBB\xBF" "GOLD", 2, 100},   // 1
            {"GO\xEF\xBB\xBF" "LD", "GO\xEF\xBB\xBF" "LD", 2, 200},   // 2
            {"GOLDBARS", "GOLDBARS1234", 2, 127},               // 1.27
            // GOLD followed by what draws nothing: a blank, a variation selector (U+FE0F), a
            // Hangul filler (U+3164).
            {"GOLD ", "GOLD ", 2, 300},                         // 3
            {"GOLD\xEF\xB8\x8F", "GOLD\xEF\xB8\x8F", 2, 400},   // 4
            {"GOLD\xE3\x85\xA4", "GOLD\xE3\x85\xA4", 2, 500},   // 5
        };
        return tokens;
    }
    // The OddRecords tokens, in that order after the others (the last has no registration).
    static const std::vector<TLookalike>& OddTokens() {
        static const std::vector<TLookalike> tokens = {
            {"GOLD", "SCAM", 2, 4200},     // 42
            {"", "", 2, 300},              // 3
            {" QRV", " QRV", 8, 700},      // 0.000007
            {"REGONLY", "REGONLY", 2, 12345},  // no registration: no decimals to read it with
        };
        return tokens;
    }
    static constexpr const char* kCoinIDTicker = "COIN1";
    // Token k's place in OddTokens(), or -1.
    Integer OddIndex(Integer AToken) const {
        const Integer Index = AToken - (FOpt.Tokens - static_cast<Integer>(OddTokens().size()));
        return FOpt.OddRecords && Index >= 0 ? Index : -1;
    }
    // The odd token that has chain files and a registry record but no registration.
    Integer UnregisteredToken() const { return FOpt.OddRecords ? FOpt.Tokens - 1 : -1; }
    // What the holder sends back after receiving Held and 127 more: a row of its history.
    static constexpr Int64 kLookalikeBack = 127;
    // The look-alike of the coin: its registration date is not a number and its last block's
    // date is infinite; the long ticker's registration is dated in the year 10000.
    static constexpr Integer kLookalikeQRV = 2;
    static constexpr Integer kLookalikeLong = 5;
    // The coin blocks the Lookalikes chain adds after the generated ones.
    static constexpr Integer LookalikeCoinBlocks = 6;
    static constexpr Int64 kQRV = 100000000;
    static constexpr Int64 kLookalikeSupply = 4000000000LL * 1000000000LL;  // 4 * 10^10 QRV

    explicit TChainGen(const TChainGenOptions& AOptions) : FOpt(AOptions) {
        if (FOpt.Accounts < 2) FOpt.Accounts = 2;
        if (FOpt.Lookalikes && FOpt.Accounts < 5) FOpt.Accounts = 5;
        if (FOpt.Blocks < 1) FOpt.Blocks = 1;
        if (FOpt.Tokens < 0) FOpt.Tokens = 0;
        if (FOpt.TokenBlocks < 0) FOpt.TokenBlocks = 0;
        if (FOpt.OddRecords) FOpt.Tokens += static_cast<Integer>(OddTokens().size());
        if (FOpt.TokenAccounts <= 0) FOpt.TokenAccounts = std::min<Integer>(FOpt.Accounts, 1000);
        FOpt.TokenAccounts = std::max<Integer>(2, std::min(FOpt.TokenAccounts, FOpt.Accounts));
        BuildRegistrations();
        BuildAccounts();
    }

    const TChainGenOptions& Options() const { return FOpt; }

    // ---- deterministic names ------------------------------------------------
    static std::string AddressOf(uint64_t ASeed, uint64_t AKind, uint64_t AIndex) {
        uint64_t S = ASeed * kSplitMixGamma ^ (AKind << 40) ^ AIndex;
        static const char Digits[] = "0123456789abcdef";
        std::string A = "0x";
        for (int W = 0; W < 3; ++W) {
            uint64_t V = Mix(S + static_cast<uint64_t>(W));
            for (int D = 0; D < 16 && A.size() < 42; ++D, V >>= 4) A += Digits[V & 15];
        }
        return A;
    }
    // Coin account i's address (with Lookalikes, accounts 1 to 4 get their look-alikes instead).
    std::string CoinAddress(Integer AIndex) const {
        if (AIndex == 0 && !FOpt.FirstAddress.empty()) return FOpt.FirstAddress;
        if (FOpt.Lookalikes && AIndex >= 1 && AIndex <= 4) {
            switch (AIndex) {
                case 1:
                    return CoinAddress(0) + "\xEF\xBB\xBF";
                case 2:
                    return "\xEF\xBB\xBF" + AddressOf(FOpt.Seed, 1, 2);
                case 3:
                    return AddressOf(FOpt.Seed, 1, 3) + AddressOf(FOpt.Seed, 1, 33).substr(2, 28);
                default:
                    return AddressOf(FOpt.Seed, 1, 4).substr(0, 41);
            }
        }
        return AddressOf(FOpt.Seed, 1, AIndex);
    }
    // The number of coin blocks written.
    Integer CoinBlockCount() const {
        return FOpt.Blocks + (FOpt.Lookalikes ? LookalikeCoinBlocks : 0);
    }
    // Token k's place in Lookalikes(), or -1 (with Hostile, the hostile first token comes
    // before them).
    Integer LookalikeIndex(Integer AToken) const {
        const Integer Index = AToken - (FOpt.Hostile ? 1 : 0);
        return FOpt.Lookalikes && Index >= 0 && Index < static_cast<Integer>(Lookalikes().size())
                   ? Index
                   : -1;
    }
    // The look-alikes and the odd tokens: two accounts and three blocks each.
    bool IsLookalike(Integer AToken) const {
        return LookalikeIndex(AToken) >= 0 || OddIndex(AToken) >= 0;
    }
    // Token k's ticker pair and holding when it is a look-alike or an odd token.
    const TLookalike& LookalikeOf(Integer AToken) const {
        const Integer Odd = OddIndex(AToken);
        return Odd >= 0 ? OddTokens()[static_cast<size_t>(Odd)]
                        : Lookalikes()[static_cast<size_t>(LookalikeIndex(AToken))];
    }
    std::string TokenAccountAddress(Integer AToken, Integer AIndex) const {
        return AddressOf(FOpt.Seed, 16 + static_cast<uint64_t>(AToken), AIndex);
    }
    // The address token k's registry record gives.
    std::string TokenAddress(Integer AToken) const {
        return AddressOf(FOpt.Seed, 2, FOpt.SharedAddress && AToken == 1 ? 0 : AToken);
    }
    static std::string Ticker(Integer AToken) {
        std::string Letters;
        Integer K = AToken;
        do {
            Letters.insert(Letters.begin(), static_cast<char>('A' + K % 26));
            K = K / 26 - 1;
        } while (K >= 0);
        return "TK" + Letters;
    }
    static Integer TokenID(Integer AToken) { return AToken + 2; }
    // Owner (user ID) of coin account i.
    static Integer UserOf(Integer AAccount) { return AAccount + 1; }
    // Coin account whose user owns token account j of a token.
    Integer OwnerAccountOfTokenAccount(Integer AToken, Integer AIndex) const {
        if (AIndex == 0) return AToken % FOpt.Accounts;  // the registering user
        return static_cast<Integer>((static_cast<Int64>(AIndex) * Stride() + AToken) %
                                    FOpt.Accounts);
    }

    // ---- records --------------------------------------------------------------
    const std::vector<TTokenICODat>& ICOs() const { return FICOs; }
    const std::vector<TCSmartKey>& SmartKeys() const { return FKeys; }
    // Coin accounts; LastBlock is final once CoinBlocks has run.
    const std::vector<TTokenBase>& Accounts() const { return FAccounts; }
    const std::vector<TCTokensBase>& TokenAccounts(Integer AToken) const {
        return FTokenAccounts[AToken];
    }
    // Balances in smallest units by account index, kept by the generator's own ledger (not read
    // back from the blocks): final once CoinBlocks (TokenBlocks for a token) has run.
    const std::vector<Int64>& CoinBalances() const { return FCoinBalances; }
    const std::vector<Int64>& TokenBalances(Integer AToken) const { return FTokenBalances[AToken]; }

    // Generates the coin blocks in order, handing each to ASink, and moves the
    // accounts' LastBlock on. Runs again give the same blocks.
    void CoinBlocks(const std::function<void(const Tbc2&)>& ASink0) {
        const auto ASink = WildSink<Tbc2>(0, ASink0);
        uint64_t Rng = Mix(FOpt.Seed ^ 0xC0111ULL);
        Transfers<Tbc2>(
            FAccounts, FCoinBalances, FOpt.Blocks,
            FOpt.Lookalikes ? kLookalikeSupply : kCoinSupply, 100000000000LL, Rng,
            [](Tbc2&, Integer) {}, ASink);
        if (!FOpt.Lookalikes) return;
        // The first account's latest history: 1,000 QRV in, 100,000 and 10^10 QRV out, a
        // negative amount, and 1,000 QRV out to an address of the wrong length.
        const struct {
            Integer From, To;
            Int64 Delta;
        } Fixed[LookalikeCoinBlocks] = {
            {0, 1, 2000 * kQRV},     {1, 0, 1000 * kQRV},          {0, 2, 100000 * kQRV},
            {0, 3, 10000000000 * kQRV}, {0, 3, -10000000000 * kQRV}, {0, 4, 1000 * kQRV},
        };
        Tbc2 Block;
        for (Integer I = 0; I < LookalikeCoinBlocks; ++I)
            Transfer(FAccounts, FCoinBalances, Block, Rng, FOpt.Blocks + I, Fixed[I].From,
                     Fixed[I].To, Fixed[I].Delta, [](Tbc2&, Integer) {}, ASink);
    }

    // The same for token k (0-based): its blocks and its accounts' LastBlock.
    void TokenBlocks(Integer AToken, const std::function<void(const TCbc4&)>& ASink0) {
        const auto ASink = WildSink<TCbc4>(1 + static_cast<uint64_t>(AToken), ASink0);
        uint64_t Rng = Mix(FOpt.Seed ^ (0x70CE00ULL + static_cast<uint64_t>(AToken)));
        const auto Finish = [Hostile = FOpt.Hostile && AToken == 0](TCbc4& ABlock,
                                                                   Integer AIndex) {
                TCSmart Smart = ABlock.Smart();
                Smart.Setfee1(1);
                Smart.Setfee2(2);
                // A date that is not a number and one in the year 10000.
                if (Hostile && AIndex == 1) Smart.SetTimeEvent(std::numeric_limits<double>::quiet_NaN());
                if (Hostile && AIndex == 2) Smart.SetTimeEvent(2958466.0);
                ABlock.SetSmart(Smart);
                TCSign Sign;
                Sign.SetSignLine("sig" + std::to_string(AIndex));
                Sign.SetCCount(1);
                ABlock.SetCSign(Sign);
        };
        if (IsLookalike(AToken)) {
            // The issuer's genesis, Held and 127 more to the holder, the 127 back.
            auto& Accs = FTokenAccounts[AToken];
            auto& Balance = FTokenBalances[AToken];
            for (auto& A : Accs) A.SetLastBlock(0);
            Balance.assign(Accs.size(), 0);
            const Integer Index = LookalikeIndex(AToken);
            const Int64 Held = LookalikeOf(AToken).Held;
            // The "QRV" token's last block has a date that is no time.
            const auto Dated = [&](TCbc4& ABlock, Integer AIndex) {
                Finish(ABlock, AIndex);
                if (Index != kLookalikeQRV || AIndex != 2) return;
                TCSmart Smart = ABlock.Smart();
                Smart.SetTimeEvent(std::numeric_limits<double>::infinity());
                ABlock.SetSmart(Smart);
            };
            TCbc4 Block;
            Transfer(Accs, Balance, Block, Rng, 0, 0, 0, FICOs[TokenID(AToken)].TockenCount(),
                     Dated, ASink);
            Transfer(Accs, Balance, Block, Rng, 1, 0, 1, Held + kLookalikeBack, Dated, ASink);
            Transfer(Accs, Balance, Block, Rng, 2, 1, 0, kLookalikeBack, Dated, ASink);
            return;
        }
        Transfers<TCbc4>(FTokenAccounts[AToken], FTokenBalances[AToken], FOpt.TokenBlocks,
                         FICOs[TokenID(AToken)].TockenCount(), INT64_MAX, Rng, Finish, ASink);
    }

    // Writes every file under OutDir, streaming the blocks in batches.
    void WriteFiles() {
        namespace fs = std::filesystem;
        const fs::path Dbc = fs::path(FOpt.OutDir) / "dbc";
        const fs::path Smartc = fs::path(FOpt.OutDir) / "smartc";
        fs::create_directories(Dbc);
        fs::create_directories(Smartc);
        {
            // The unregistered odd token is the last: its registration is left out.
            std::vector<TTokenICODat> ICOs = FICOs;
            if (FOpt.OddRecords) ICOs.pop_back();
            WriteRecords(Dbc / "icodat.db", ICOs);
        }
        WriteRecords(Smartc / "smartkey.db", FKeys);
        {
            TBatchWriter Out(Dbc / "token.chn", Tbc2::Size);
            CoinBlocks([&](const Tbc2& B) { Out.Add(B.Data()); });
        }
        if (FOpt.Hostile && FOpt.Tokens > 0) GiveHostileAddresses();
        WriteRecords(Dbc / "token64.db", FAccounts);
        for (Integer K = 0; K < FOpt.Tokens; ++K) {
            const std::string ID = std::to_string(TokenID(K));
            {
                TBatchWriter Out(Smartc / (ID + ".chn"), TCbc4::Size);
                TokenBlocks(K, [&](const TCbc4& B) { Out.Add(B.Data()); });
            }
            WriteRecords(Smartc / (ID + ".tkn"), FTokenAccounts[K]);
        }
        if (FOpt.OddRecords) {
            // The record naming the coin's registration has chain files too, as a token would.
            const std::string First = std::to_string(TokenID(FOpt.Tokens - static_cast<Integer>(OddTokens().size())));
            const std::string ID = std::to_string(CoinRegistrationID);
            for (const char* Ext : {".chn", ".tkn"})
                fs::copy_file(Smartc / (First + Ext), Smartc / (ID + Ext),
                              fs::copy_options::overwrite_existing);
        }
    }

    template <typename TRecord>
    static void WriteRecords(const std::filesystem::path& APath,
                             const std::vector<TRecord>& ARecords) {
        TBatchWriter Out(APath, TRecord::Size);
        for (const auto& R : ARecords) Out.Add(R.Data());
    }

private:
    class TBatchWriter {
    public:
        TBatchWriter(const std::filesystem::path& APath, Integer ASize) : FSize(ASize) {
            FFile = std::fopen(APath.string().c_str(), "wb");
            if (!FFile) throw std::runtime_error("cannot write " + APath.string());
        }
        ~TBatchWriter() {
            Flush();
            std::fclose(FFile);
        }
        void Add(const uint8_t* ARec) {
            FBuf.insert(FBuf.end(), ARec, ARec + FSize);
            if (FBuf.size() >= static_cast<size_t>(FSize) * 3000) Flush();
        }

    private:
        void Flush() {
            if (!FBuf.empty() && std::fwrite(FBuf.data(), 1, FBuf.size(), FFile) != FBuf.size())
                throw std::runtime_error("short write");
            FBuf.clear();
        }
        std::FILE* FFile;
        Integer FSize;
        std::vector<uint8_t> FBuf;
    };

    // The splitmix64 value that follows state X (X itself is not advanced).
    static uint64_t Mix(uint64_t X) { return SplitMix64(X); }
    // Advances AState and mixes it (the generated files depend on this exact sequence).
    static uint64_t Next(uint64_t& AState) {
        AState += kSplitMixGamma;
        return Mix(AState);
    }
    Integer Stride() const {
        // A step that spreads token accounts over the coin users.
        return std::max<Integer>(1, FOpt.Accounts / FOpt.TokenAccounts);
    }

    // A genesis block that gives account 0 the whole supply, then transfers
    // between random accounts of at most ACap each, every party's Amount its
    // balance after the block and FromBlock its previous block.
    template <typename TBlock, typename TAccount>
    static void Transfers(std::vector<TAccount>& AAccounts, std::vector<Int64>& ABalance,
                          Integer ABlocks, Int64 ASupply, Int64 ACap, uint64_t& ARng,
                          const std::function<void(TBlock&, Integer)>& AFinish,
                          const std::function<void(const TBlock&)>& ASink) {
        for (auto& A : AAccounts) A.SetLastBlock(0);
        const Integer N = static_cast<Integer>(AAccounts.size());
        ABalance.assign(N, 0);
        TBlock Block;
        for (Integer I = 0; I < ABlocks; ++I) {
            Integer From = 0, To = 0;
            Int64 Delta = ASupply;
            if (I == 0) {
                ABalance[0] = ASupply;
            } else {
                From = static_cast<Integer>(Next(ARng) % N);
                if (ABalance[From] < 2) From = 0;
                To = static_cast<Integer>(Next(ARng) % (N - 1));
                if (To >= From) ++To;
                const Int64 Cap = std::min<Int64>(ABalance[From] / 2, ACap);
                Delta =
                    Cap > 0 ? 1 + static_cast<Int64>(Next(ARng) % static_cast<uint64_t>(Cap)) : 0;
                ABalance[From] -= Delta;
                ABalance[To] += Delta;
            }
            MakeBlock(Block, ARng, I, Delta, From, ABalance[From], AAccounts[From].LastBlock(), To,
                      ABalance[To], AAccounts[To].LastBlock());
            AFinish(Block, I);
            AAccounts[From].SetLastBlock(I);
            AAccounts[To].SetLastBlock(I);
            ASink(Block);
        }
    }

    // Block AIndex moving ADelta from AFrom to ATo (block 0: ADelta to AFrom, the genesis), with
    // both parties' balances and back links kept.
    template <typename TBlock, typename TAccount, typename TFinish, typename TSink>
    static void Transfer(std::vector<TAccount>& AAccounts, std::vector<Int64>& ABalance,
                         TBlock& ABlock, uint64_t& ARng, Integer AIndex, Integer AFrom, Integer ATo,
                         Int64 ADelta, const TFinish& AFinish, const TSink& ASink) {
        if (AIndex == 0) {
            ABalance[static_cast<size_t>(AFrom)] = ADelta;
        } else {
            ABalance[static_cast<size_t>(AFrom)] -= ADelta;
            ABalance[static_cast<size_t>(ATo)] += ADelta;
        }
        MakeBlock(ABlock, ARng, AIndex, ADelta, AFrom, ABalance[static_cast<size_t>(AFrom)],
                  AAccounts[static_cast<size_t>(AFrom)].LastBlock(), ATo,
                  ABalance[static_cast<size_t>(ATo)], AAccounts[static_cast<size_t>(ATo)].LastBlock());
        AFinish(ABlock, AIndex);
        AAccounts[static_cast<size_t>(AFrom)].SetLastBlock(AIndex);
        AAccounts[static_cast<size_t>(ATo)].SetLastBlock(AIndex);
        ASink(ABlock);
    }

    template <typename TBlock>
    static void MakeBlock(TBlock& ABlock, uint64_t& ARng, Integer AIndex, Int64 ADelta,
                          Integer AFrom, Int64 AFromAmount, Integer AFromPrev, Integer ATo,
                          Int64 AToAmount, Integer AToPrev) {
        THash Hash;
        for (int W = 0; W < 4; ++W) StoreLE<uint64_t>(Hash.data() + 8 * W, Next(ARng));
        ABlock.SetHash(Hash);
        ABlock.SetStatus(1);
        auto Smart = ABlock.Smart();
        Smart.SetID(AIndex + 1);
        Smart.SetStatus(1);
        Smart.SetDelta(ADelta);
        TTknFromTo P;
        P.SetTokenID(AFrom);
        P.SetAmount(AFromAmount);
        P.SetFromBlock(AIndex == 0 ? 0 : AFromPrev);
        Smart.Settkn(0, P);
        P.SetTokenID(ATo);
        P.SetAmount(AToAmount);
        P.SetFromBlock(AIndex == 0 ? 0 : AToPrev);
        Smart.Settkn(1, P);
        Smart.SetTimeEvent(kFirstTime + AIndex * kSecond);
        ABlock.SetSmart(Smart);
    }

    // The hostile texts: the first token's ticker (a right-to-left override before "KOT", which
    // would show as "TOK"), short name and full name (markup, an image of /dev/zero among it),
    // and coin account addresses (markup, an override, zero-width spaces, bytes that are no
    // UTF-8).
    static constexpr const char* HostileTicker = "\xE2\x80\xAE" "KOT";
    static constexpr const char* HostileShortName = "<h1>HUGE</h1>";
    static constexpr const char* HostileFullName =
        "<img src=/dev/zero><b>BOLD</b> <font color=red size=7>RED</font> <a href=x>click me</a>";
    // The owners of the parties of the first token's first blocks (the registering user's
    // account 0 aside) get the hostile addresses, so the oldest page of that token shows them.
    void GiveHostileAddresses() {
        std::vector<Integer> Owners;
        Integer Index = 0;
        TokenBlocks(0, [&](const TCbc4& ABlock) {
            if (Index++ == 0) return;
            for (int P = 0; P < 2; ++P) {
                const Integer Owner = OwnerAccountOfTokenAccount(0, ABlock.Smart().tkn(P).TokenID());
                if (Owner != 0 && Owners.size() < 4 &&
                    std::find(Owners.begin(), Owners.end(), Owner) == Owners.end())
                    Owners.push_back(Owner);
            }
        });
        for (size_t I = 0; I < Owners.size(); ++I)
            FAccounts[static_cast<size_t>(Owners[I])].SetToken(
                HostileAddress(static_cast<Integer>(I) + 1));
    }
    static std::string HostileAddress(Integer AAccount) {
        switch (AAccount) {
            case 1:
                return "<b>0xB0LD</b>";
            case 2:
                return "\xE2\x80\xAE" "BBBB2222VRQ";
            case 3:
                return "Q\xE2\x80\x8BR\xE2\x80\x8BV1111AAAA";
            default:
                return "0x\xC3\x28" "ab";
        }
    }

    void BuildRegistrations() {
        FICOs.resize(2 + static_cast<size_t>(FOpt.Tokens));
        TTokenICODat& Coin = FICOs[1];
        Coin.SetOwnerID(1);
        Coin.SetICOID(1);
        Coin.SetStatus(1);
        Coin.SetFullName("Varnel coin");
        Coin.SetShortName("QRV");
        Coin.SetAbreviature("QRV");
        Coin.SetTockenCount(kCoinSupply);
        Coin.SetFloatSize(8);
        Coin.SetRegDate(kFirstTime);
        for (Integer K = 0; K < FOpt.Tokens; ++K) {
            TTokenICODat& R = FICOs[TokenID(K)];
            R.SetOwnerID(UserOf(K % FOpt.Accounts));
            R.SetICOID(TokenID(K));
            R.SetStatus(1);
            const bool Hostile = FOpt.Hostile && K == 0;
            R.SetFullName(Hostile ? HostileFullName : "Generated token number " + std::to_string(K));
            R.SetShortName(Hostile ? HostileShortName : "Token " + std::to_string(K));
            R.SetAbreviature(Hostile ? HostileTicker : Ticker(K));
            R.SetFloatSize(static_cast<uint8_t>(Hostile ? 18 : 2 + K % 7));
            R.SetTockenCount(Hostile ? INT64_MAX : 1000000LL * 100000000LL);
            R.SetRegDate(kFirstTime + K);
            std::string KeyTicker = Hostile ? HostileTicker : Ticker(K);
            if (IsLookalike(K)) {
                const TLookalike& L = LookalikeOf(K);
                R.SetAbreviature(L.Ticker);
                R.SetFloatSize(L.Decimals);
                R.SetShortName("Lookalike " + std::to_string(K));
                R.SetFullName("Looks like another token: number " + std::to_string(K));
                R.SetTockenCount(L.Held + kLookalikeBack);
                if (LookalikeIndex(K) == kLookalikeQRV)
                    R.SetRegDate(std::numeric_limits<double>::quiet_NaN());
                if (LookalikeIndex(K) == kLookalikeLong) R.SetRegDate(2958466.0);
                KeyTicker = L.KeyTicker;
            }
            TCSmartKey Key;
            Key.Setstatus(1);
            Key.SetAbreviature(KeyTicker);
            Key.Setkey1(TokenAddress(K));
            Key.Setkey2("key2-" + std::to_string(K));
            Key.SetSmartID(TokenID(K));
            FKeys.push_back(Key);
        }
        if (FOpt.OddRecords) {
            TCSmartKey Key;
            Key.Setstatus(1);
            Key.SetAbreviature(kCoinIDTicker);
            Key.Setkey1(CoinIDTokenAddress());
            Key.Setkey2("key2-coin");
            Key.SetSmartID(CoinRegistrationID);
            FKeys.push_back(Key);
        }
        if (!FOpt.Arbitrary) return;
        // Record 0 stays the placeholder every node keeps.
        for (size_t I = 1; I < FICOs.size(); ++I) Scramble(FICOs[I], 0x1C0, I);
        for (size_t I = 0; I < FKeys.size(); ++I) Scramble(FKeys[I], 0x5CE, I);
    }

public:
    // The address the registry record naming ID 1 gives.
    std::string CoinIDTokenAddress() const { return AddressOf(FOpt.Seed, 3, 1); }

private:

    void BuildAccounts() {
        FAccounts.resize(FOpt.Accounts);
        for (Integer I = 0; I < FOpt.Accounts; ++I) {
            TTokenBase& A = FAccounts[I];
            A.SetStatus(1);
            A.SetOwnerID(UserOf(I));
            A.SetTokenDatID(1);
            A.SetStartBlock(0);
            A.SetLastBlock(0);
            A.SetToken(CoinAddress(I));
        }
        FTokenAccounts.resize(FOpt.Tokens);
        FTokenBalances.resize(FOpt.Tokens);
        for (Integer K = 0; K < FOpt.Tokens; ++K) {
            auto& Accs = FTokenAccounts[K];
            if (IsLookalike(K)) {
                // The issuer (the last coin account's user) and the holder (the first's).
                Accs.resize(2);
                for (Integer J = 0; J < 2; ++J) {
                    Accs[J].SetStatus(1);
                    Accs[J].SetOwnerID(UserOf(J == 0 ? FOpt.Accounts - 1 : 0));
                    Accs[J].SetToken(TokenAccountAddress(K, J));
                }
                continue;
            }
            Accs.resize(FOpt.TokenAccounts);
            for (Integer J = 0; J < FOpt.TokenAccounts; ++J) {
                Accs[J].SetStatus(1);
                Accs[J].SetOwnerID(UserOf(OwnerAccountOfTokenAccount(K, J)));
                Accs[J].SetStartBlock(0);
                Accs[J].SetLastBlock(0);
                Accs[J].SetToken(TokenAccountAddress(K, J));
            }
        }
        if (!FOpt.Arbitrary) return;
        for (size_t I = 0; I < FAccounts.size(); ++I) Scramble(FAccounts[I], 0xACC, I);
        for (size_t K = 0; K < FTokenAccounts.size(); ++K)
            for (size_t J = 0; J < FTokenAccounts[K].size(); ++J)
                Scramble(FTokenAccounts[K][J], 0x7ACC0 + K, J);
    }

    // ---- Arbitrary: what a layout carries as received, filled at random -------------------

    // The byte ranges of a record that no reader interprets: (offset, length).
    using TRanges = std::vector<std::pair<size_t, size_t>>;
    static const TRanges& WildRanges(const Tbc2&) {
        // Status and its padding, the body's ID, Status and padding, each party's padding.
        static const TRanges R = {{32, 8}, {40, 16}, {68, 4}, {84, 4}, {92, 4}, {108, 4}};
        return R;
    }
    static const TRanges& WildRanges(const TCbc4&) {
        // As a coin block, then fee1, fee2 and the whole signature part.
        static const TRanges R = {{32, 8}, {40, 16}, {68, 4},   {84, 4},
                                  {92, 4}, {108, 4}, {112, 16}, {136, 128}};
        return R;
    }
    static const TRanges& WildRanges(const TTokenBase&) {
        // Status and padding, TCount, HoldAmount, Direct.
        static const TRanges R = {{0, 4}, {8, 4}, {24, 9}};
        return R;
    }
    static const TRanges& WildRanges(const TCTokensBase&) {
        // Status and padding, HoldAmount.
        static const TRanges R = {{0, 4}, {16, 8}};
        return R;
    }
    static const TRanges& WildRanges(const TTokenICODat&) {
        // ICOID and Status, the padding after FloatSize, BountyPcent, StartDate, EndDate, Fiat,
        // Valut and the last padding.
        static const TRanges R = {{4, 5}, {321, 7}, {336, 24}};
        return R;
    }
    static const TRanges& WildRanges(const TCSmartKey&) {
        // status, and key2 whole.
        static const TRanges R = {{0, 1}, {161, 151}};
        return R;
    }
    // The short strings of a record: (offset, span), whose bytes past the text are unused.
    static std::vector<std::pair<size_t, size_t>> ShortStrings(const Tbc2&) { return {}; }
    static std::vector<std::pair<size_t, size_t>> ShortStrings(const TCbc4&) { return {}; }
    static std::vector<std::pair<size_t, size_t>> ShortStrings(const TTokenBase&) {
        return {{33, 71}};
    }
    static std::vector<std::pair<size_t, size_t>> ShortStrings(const TCTokensBase&) {
        return {{24, 72}};
    }
    static std::vector<std::pair<size_t, size_t>> ShortStrings(const TTokenICODat&) {
        return {{9, 256}, {265, 33}, {298, 14}};
    }
    static std::vector<std::pair<size_t, size_t>> ShortStrings(const TCSmartKey&) {
        return {{1, 9}, {10, 151}};
    }

    // Fills the parts of ARecord that no reader interprets with bytes drawn from its kind and
    // index alone, so every run (and every rebuilt generator) gives the same records.
    template <typename TRecord>
    void Scramble(TRecord& ARecord, uint64_t AKind, uint64_t AIndex) const {
        uint64_t Rng = Mix(FOpt.Seed ^ (AKind << 48) ^ (AIndex * 0x100000001B3ULL));
        uint8_t* P = ARecord.Data();
        const auto Fill = [&](size_t AFrom, size_t ALength) {
            for (size_t I = 0; I < ALength; ++I) P[AFrom + I] = static_cast<uint8_t>(Next(Rng));
        };
        for (const auto& [At, Length] : WildRanges(ARecord)) Fill(At, Length);
        for (const auto& [At, Span] : ShortStrings(ARecord)) {
            const size_t Used = 1 + std::min<size_t>(P[At], Span - 1);
            Fill(At + Used, Span - Used);
        }
        if constexpr (std::is_same_v<TRecord, Tbc2> || std::is_same_v<TRecord, TCbc4>) {
            // Every fourth transaction ID is 0, the others of no pattern, negative ones too.
            if (Next(Rng) % 4 == 0) StoreLE<int64_t>(P + 40, 0);
        }
    }
    // ASink, with each block's carried fields filled at random first when Arbitrary.
    template <typename TBlock>
    std::function<void(const TBlock&)> WildSink(
        uint64_t AKind, const std::function<void(const TBlock&)>& ASink) const {
        if (!FOpt.Arbitrary) return ASink;
        return [this, AKind, ASink, Index = uint64_t(0)](const TBlock& ABlock) mutable {
            TBlock Block = ABlock;
            Scramble(Block, 0xB10C0 + AKind, Index++);
            ASink(Block);
        };
    }

    TChainGenOptions FOpt;
    std::vector<TTokenICODat> FICOs;
    std::vector<TCSmartKey> FKeys;
    std::vector<TTokenBase> FAccounts;
    std::vector<std::vector<TCTokensBase>> FTokenAccounts;
    std::vector<Int64> FCoinBalances;
    std::vector<std::vector<Int64>> FTokenBalances;
};
