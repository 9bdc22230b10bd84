// A writer appends blocks while readers query: every answer must describe
// blocks as they were generated. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "StoreFixture.h"

namespace {

// Adds nothing to the base fixture.
class StoreConcurrency : public TStoreTest {};

// Every chain starts at 100 blocks while the account file already holds the final generated
// accounts. The writer appends coin blocks in batches of 50 from 100 up to 1500, which is 28
// batches.
TEST_F(StoreConcurrency, ReadersQueryWhileAWriterAppends) {
    TGenerated G(SmallChain(Dir.Path(), 1500, 2, 600));
    const TChainGen& Gen = G.Gen;
    // Start from the first 100 blocks of each chain; accounts as generated (the
    // writer moves them on again).
    WriteFile("dbc/icodat.db", Gen.ICOs());
    WriteFile("dbc/token64.db", Gen.Accounts());
    WriteFile("dbc/token.chn", std::vector<Tbc2>(G.Coin.begin(), G.Coin.begin() + 100));
    WriteFile("smartc/smartkey.db", Gen.SmartKeys());
    for (Integer K = 0; K < 2; ++K) {
        const std::string ID = std::to_string(TChainGen::TokenID(K));
        WriteFile("smartc/" + ID + ".chn",
                  std::vector<TCbc4>(G.Token[K].begin(), G.Token[K].begin() + 100));
        WriteFile("smartc/" + ID + ".tkn", Gen.TokenAccounts(K));
    }
    Core->UserID = TChainGen::UserOf(3);
    TBlockchain& S = Open();

    std::atomic<bool> Done{false};
    std::atomic<int> Checks{0};
    std::thread Writer([&] {
        // Waiting for Checks to change means at least one reader round finished since the last
        // batch. Without at least one reader still running, this wait would never end.
        for (Integer From = 100; From < 1500; From += 50) {
            // Each batch comes after the readers' latest round, so that the
            // batches and the queries interleave however fast the writes are.
            const int Seen = Checks.load();
            while (Checks.load() == Seen) std::this_thread::yield();
            S.SetQRVChainBlocks(From, RecordsToBytes(std::vector<Tbc2>(
                                          G.Coin.begin() + From, G.Coin.begin() + From + 50)));
            // The token chains stop at 600 blocks, so they get batches only for From 100 to 550,
            // ten of them.
            if (From < 600)
                for (Integer K = 0; K < 2; ++K)
                    S.SetTokenChainBlocks(
                        TChainGen::TokenID(K), From,
                        RecordsToBytes(std::vector<TCbc4>(G.Token[K].begin() + From,
                                                          G.Token[K].begin() + From + 50)));
        }
        Done = true;
    });

    // The range is checked before indexing G.Coin, so a stray BlockNum fails the check instead of
    // reading past the vector.
    auto CoinRowIsTrue = [&](const TExplorerTransactionInfo& R) {
        return R.BlockNum >= 0 && R.BlockNum < 1500 &&
               R.Hash == HashToHex(G.Coin[R.BlockNum].Hash());
    };
    std::vector<std::thread> Readers;
    Readers.emplace_back([&] {  // explorer pages and histories
        while (!Done) {
            for (const auto& R : S.GetQRVTransactions(0, 18, true)) EXPECT_TRUE(CoinRowIsTrue(R));
            // Chain ID 2 is token 0's chain, hence G.Token[0].
            for (const auto& R : S.GetTokenTransactions(2, 0, 18, true))
                EXPECT_EQ(R.Hash, HashToHex(G.Token[0][R.BlockNum].Hash()));
            for (const auto& R : S.GetQRVUserLastTransactions(TChainGen::UserOf(3), 0, 20))
                EXPECT_EQ(R.Hash, HashToHex(G.Coin[R.BlockNum].Hash()));
            ++Checks;
        }
    });
    Readers.emplace_back([&] {  // searches
        uint32_t Step = 0;
        while (!Done) {
            // The count is read each round, so the pick is always a stored block whose hash must
            // be found. Count starts at 100, so the modulo never divides by zero. For example,
            // step 1 with Count 100 picks 7919 % 100 = 19.
            const Integer Count = S.GetQRVChainBlocksCount();
            const Integer Pick =
                static_cast<Integer>((Step++ * 7919u) % static_cast<uint32_t>(Count));
            TExplorerTransactionInfo Row;
            EXPECT_TRUE(S.SearchTransactionByHash(HashToHex(G.Coin[Pick].Hash()), Row));
            EXPECT_EQ(Row.BlockNum, Pick);
            for (const auto& R : S.SearchTransactionsByBlockNum(Pick)) EXPECT_GE(R.BlockNum, 0);
            // Address search is the costliest query, so it runs every eighth round and checks only
            // the coin rows.
            if (Step % 8 == 0)
                for (const auto& R : S.SearchTransactionsByAddress(Gen.CoinAddress(5)))
                    if (R.Ticker == "QRV") {
                        EXPECT_TRUE(CoinRowIsTrue(R));
                    }
            ++Checks;
        }
    });
    Readers.emplace_back([&] {  // look-ups and the registry, as a peer thread does
        while (!Done) {
            Integer Index;
            TTokenBase Account;
            EXPECT_TRUE(S.TryGetDynQRVBlock(Gen.CoinAddress(3), Index, Account));
            Tbc2 Block;
            // Account 3's last block can lie past what is stored yet, so a miss is allowed. When
            // found, it must name account 3, unless the last block is 0.
            if (S.TryGetQRVChainBlock(Account.LastBlock(), Block)) {
                const auto Smart = Block.Smart();
                EXPECT_TRUE(Smart.tkn(0).TokenID() == 3 || Smart.tkn(1).TokenID() == 3 ||
                            Account.LastBlock() == 0);
            }
            S.UpdateTokensList();
            EXPECT_FALSE(S.GetSmartKeyBlocks(0).empty());
            ++Checks;
        }
    });
    // The writer goes first; the readers stop once it sets Done.
    Writer.join();
    for (auto& T : Readers) T.join();
    EXPECT_GT(Checks.load(), 0);
    // After every batch the chain holds all 1500 blocks, and each account's last block equals the
    // generated one. One notice is given per coin batch: (1500 - 100) / 50 = 28.
    EXPECT_EQ(S.GetQRVChainBlocksCount(), 1500);
    const auto Accounts = ReadFile<TTokenBase>("dbc/token64.db");
    for (size_t A = 0; A < Accounts.size(); ++A)
        EXPECT_EQ(Accounts[A].LastBlock(), Gen.Accounts()[A].LastBlock()) << A;
    EXPECT_EQ(Ui->Count("NotifyNewQRVBlocks"), 28u);
}

TEST_F(StoreConcurrency, TokensRegisterOnceWhileOthersEnumerate) {
    TBlockchain& S = Open();
    std::atomic<bool> Done{false};
    std::thread Writer([&] {
        for (Integer I = 0; I < 40; ++I) {
            TCSmartKey K;
            K.SetSmartID(100 + I);
            K.SetAbreviature("T" + std::to_string(I));
            S.SetSmartKeyBlocks(I, K.ToBytes());
        }
        Done = true;
    });
    std::thread Peer([&] {
        while (!Done) S.UpdateTokensList();
    });
    std::thread Reader([&] {
        while (!Done) {
            TExplorerTransactionInfo Row;
            S.SearchTransactionByHash(std::string(64, 'a'), Row);
            S.SearchTransactionsByBlockNum(0);
        }
    });
    Writer.join();
    Peer.join();
    Reader.join();
    TCbc4 Block;
    for (Integer I = 0; I < 40; ++I) {
        S.SetTokenChainBlocks(100 + I, 0, Block.ToBytes());
        EXPECT_EQ(S.GetTokenChainBlocksCount(100 + I), 1) << I;
    }
    EXPECT_EQ(Core->Followed.size(), 40u);
}

}  // namespace
