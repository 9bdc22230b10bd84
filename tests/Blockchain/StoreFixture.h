// Shared helpers of the chain-store tests: a core double that knows the
// logged-in user and records the tokens it is asked to follow, the recording
// window, a fresh base folder per test, and generated chains.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../../tools/chaingen/ChainGen.h"
#include "App/App.Intf.h"
#include "Blockchain/Blockchain.Main.h"
#include "support/FakeAppCore.h"
#include "support/RecordingUI.h"
#include "support/TempDir.h"

class TStoreTestCore : public TFakeAppCore {
public:
    Integer GetUserID() override { return UserID; }
    std::vector<Integer> GetTokensToSynchronize() override {
        std::lock_guard<std::mutex> Guard(Lock);
        return Followed;
    }
    void AddTokenToSynchronize(Integer ATokenID) override {
        std::lock_guard<std::mutex> Guard(Lock);
        ++Saves;
        if (std::find(Followed.begin(), Followed.end(), ATokenID) == Followed.end())
            Followed.push_back(ATokenID);
    }

    Integer UserID = -1;
    std::mutex Lock;
    std::vector<Integer> Followed;
    int Saves = 0;  // one settings save per call
};

// A core that can follow a whole batch of tokens with one save.
class TBatchFollowingCore : public TStoreTestCore, public ITokensFollower {
public:
    void AddTokensToSynchronize(const std::vector<Integer>& ATokenIDs) override {
        std::lock_guard<std::mutex> Guard(Lock);
        ++Saves;
        for (Integer ID : ATokenIDs)
            if (std::find(Followed.begin(), Followed.end(), ID) == Followed.end())
                Followed.push_back(ID);
    }
};

struct TGenerated;

class TStoreTest : public ::testing::Test {
protected:
    void SetUp() override { Install(std::make_shared<TStoreTestCore>()); }
    void TearDown() override {
        Store.reset();
        AppCore.reset();
        UI.reset();
    }

    void Install(std::shared_ptr<TStoreTestCore> ACore) {
        Core = ACore;
        Ui = std::make_shared<TRecordingUI>();
        AppCore = Core;
        UI = Ui;
    }

    TBlockchain& Open() {
        Store.reset();
        Store = std::make_unique<TBlockchain>(Dir.Dir());
        return *Store;
    }

    std::string PathOf(const std::string& AName) const { return Dir / AName; }
    bool Exists(const std::string& AName) const { return std::filesystem::exists(PathOf(AName)); }

    template <typename TRecord>
    void WriteFile(const std::string& AName, const std::vector<TRecord>& ARecords) {
        std::filesystem::create_directories(std::filesystem::path(PathOf(AName)).parent_path());
        TChainGen::WriteRecords(PathOf(AName), ARecords);
    }

    template <typename TRecord>
    std::vector<TRecord> ReadFile(const std::string& AName) {
        return RecordsFromBytes<TRecord>(ReadFileBytes(PathOf(AName)));
    }

    void WriteAll(const TGenerated& AGen);

    TTempDir Dir;
    std::shared_ptr<TStoreTestCore> Core;
    std::shared_ptr<TRecordingUI> Ui;
    std::unique_ptr<TBlockchain> Store;
};

// Every coin and token block of a generated chain, kept in memory.
struct TGenerated {
    explicit TGenerated(const TChainGenOptions& AOptions) : Gen(AOptions) {
        Gen.CoinBlocks([this](const Tbc2& B) { Coin.push_back(B); });
        for (Integer K = 0; K < Gen.Options().Tokens; ++K) {
            Token.emplace_back();
            Gen.TokenBlocks(K, [this](const TCbc4& B) { Token.back().push_back(B); });
        }
    }
    // Reference coin history of account AAccount: every block after 0 that names it, newest
    // first, worked out from the generated blocks.
    std::vector<THistoryTransactionInfo> CoinHistory(Integer AAccount) const {
        return History(Coin, AAccount, 8, [&](Integer AOther) { return Gen.CoinAddress(AOther); });
    }
    // The same for token account AAccount of token K; the other party shows its owner's coin
    // address.
    std::vector<THistoryTransactionInfo> TokenHistory(Integer K, Integer AAccount) const {
        return History(Token[K], AAccount, 2 + K % 7, [&](Integer AOther) {
            return Gen.CoinAddress(Gen.OwnerAccountOfTokenAccount(K, AOther));
        });
    }

    TChainGen Gen;
    std::vector<Tbc2> Coin;
    std::vector<std::vector<TCbc4>> Token;

private:
    template <typename TBlock>
    static std::vector<THistoryTransactionInfo> History(
        const std::vector<TBlock>& ABlocks, Integer AAccount, int ADecimals,
        const std::function<std::string(Integer)>& AAddressOf) {
        std::vector<THistoryTransactionInfo> Rows;
        for (Integer I = static_cast<Integer>(ABlocks.size()) - 1; I > 0; --I) {
            const auto S = ABlocks[I].Smart();
            const int Party = S.tkn(0).TokenID() == AAccount   ? 0
                              : S.tkn(1).TokenID() == AAccount ? 1
                                                               : -1;
            if (Party < 0) continue;
            THistoryTransactionInfo R;
            R.DateTime = S.TimeEvent();
            R.BlockNum = I;
            R.Hash = HashToHex(ABlocks[I].Hash());
            R.Address = AAddressOf(S.tkn(1 - Party).TokenID());
            R.Value = static_cast<double>(S.Delta()) / std::pow(10.0, ADecimals);
            R.Units = S.Delta();
            R.Incom = Party == 1;
            Rows.push_back(R);
        }
        return Rows;
    }
};

inline void TStoreTest::WriteAll(const TGenerated& AGen) {
    WriteFile("dbc/icodat.db", AGen.Gen.ICOs());
    WriteFile("dbc/token64.db", AGen.Gen.Accounts());
    WriteFile("dbc/token.chn", AGen.Coin);
    WriteFile("smartc/smartkey.db", AGen.Gen.SmartKeys());
    for (Integer K = 0; K < AGen.Gen.Options().Tokens; ++K) {
        const std::string ID = std::to_string(TChainGen::TokenID(K));
        WriteFile("smartc/" + ID + ".chn", AGen.Token[K]);
        WriteFile("smartc/" + ID + ".tkn", AGen.Gen.TokenAccounts(K));
    }
}

inline TChainGenOptions SmallChain(const std::string& AOut, Integer ABlocks = 200,
                                   Integer ATokens = 2, Integer ATokenBlocks = 120) {
    TChainGenOptions O;
    O.OutDir = AOut;
    O.Accounts = 12;
    O.Blocks = ABlocks;
    O.Tokens = ATokens;
    O.TokenBlocks = ATokenBlocks;
    O.TokenAccounts = 6;
    O.Seed = 7;
    // What the records carry as received holds values of no pattern, as from any node.
    O.Arbitrary = true;
    return O;
}

// A coin block in which account AFrom is left with AFromAmount units and account ATo with
// AToAmount units, ADelta units moved.
inline Tbc2 CoinTransferBlock(Integer AFrom, Int64 AFromAmount, Integer ATo, Int64 AToAmount,
                              Int64 ADelta) {
    Tbc2 Block;
    auto S = Block.Smart();
    auto P = S.tkn(0);
    P.SetTokenID(AFrom);
    P.SetAmount(AFromAmount);
    S.Settkn(0, P);
    P.SetTokenID(ATo);
    P.SetAmount(AToAmount);
    S.Settkn(1, P);
    S.SetDelta(ADelta);
    Block.SetSmart(S);
    return Block;
}
