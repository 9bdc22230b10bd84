// The store's queries: histories, explorer lists and the searches, checked
// against references computed straight from generated chains, plus small
// hand-made chains for the walk's limits.
#include <gtest/gtest.h>

#include <cmath>

#include "App/App.Exceptions.h"
#include "StoreFixture.h"
#include "support/ExceptionMessage.h"

namespace {

// Fixture over a generated chain: the files are written before Open, so the store starts over a
// complete chain. CoinRow and TokenRow build the expected explorer rows straight from the
// generated blocks, not through the store.
class StoreQueries : public TStoreTest {
protected:
    void SetUp() override {
        TStoreTest::SetUp();
        G = std::make_unique<TGenerated>(SmallChain(Dir.Path(), 300, 3, 150));
        WriteAll(*G);
        Open();
    }
    const TChainGen& Gen() const { return G->Gen; }

    // Both parties' TokenIDs are coin account indices and are turned into addresses. The amount is
    // Delta over 1e8, so a Delta of 150000000 gives 1.5.
    TExplorerTransactionInfo CoinRow(Integer AIndex) {
        const auto S = G->Coin[AIndex].Smart();
        TExplorerTransactionInfo R;
        R.DateTime = S.TimeEvent();
        R.BlockNum = AIndex;
        R.Hash = HashToHex(G->Coin[AIndex].Hash());
        R.TransFrom = Gen().CoinAddress(S.tkn(0).TokenID());
        R.TransTo = Gen().CoinAddress(S.tkn(1).TokenID());
        R.Amount = static_cast<double>(S.Delta()) / 1e8;
        R.Units = S.Delta();
        R.FloatSize = 8;
        R.Ticker = "QRV";
        return R;
    }
    // Coin address of the owner of token account AAccount of token K.
    std::string OwnerAddress(Integer K, Integer AAccount) {
        return Gen().CoinAddress(Gen().OwnerAccountOfTokenAccount(K, AAccount));
    }
    // Token parties are token account indices, shown as the address of the coin account that owns
    // them. FloatSize is 2 + K % 7, so token 1 has 3 decimals, and a Delta of 12345 gives 12.345.
    TExplorerTransactionInfo TokenRow(Integer K, Integer AIndex) {
        const auto& B = G->Token[K][AIndex];
        const auto S = B.Smart();
        TExplorerTransactionInfo R;
        R.DateTime = S.TimeEvent();
        R.BlockNum = AIndex;
        R.Hash = HashToHex(B.Hash());
        R.TransFrom = OwnerAddress(K, S.tkn(0).TokenID());
        R.TransTo = OwnerAddress(K, S.tkn(1).TokenID());
        R.FloatSize = static_cast<uint8_t>(2 + K % 7);
        R.Amount = static_cast<double>(S.Delta()) / std::pow(10.0, R.FloatSize);
        R.Units = S.Delta();
        R.Ticker = TChainGen::Ticker(K);
        R.TokenID = TChainGen::TokenID(K);
        return R;
    }

    // Held by pointer because it can only be built in SetUp, after the base fixture has made the
    // folder.
    std::unique_ptr<TGenerated> G;
};

// The second and third arguments are skip and count over the newest-first history. Skip 5 with
// count 3 gives entries 5 to 7, and a skip past the end gives an empty list. The size check of
// more than 25 keeps both the 20-row page and the 5..8 slice inside the reference.
TEST_F(StoreQueries, CoinHistoryMatchesTheChain) {
    for (Integer A : {0, 3, 11}) {
        const auto Expected = G->CoinHistory(A);
        ASSERT_GT(Expected.size(), 25u) << A;
        // The store takes a user ID, not an account index, so the account is mapped to its user
        // first.
        const Integer User = TChainGen::UserOf(A);
        EXPECT_EQ(Store->GetQRVUserLastTransactions(User, 0, 20),
                  std::vector<THistoryTransactionInfo>(Expected.begin(), Expected.begin() + 20))
            << A;
        EXPECT_EQ(Store->GetQRVUserLastTransactions(User, 5, 3),
                  std::vector<THistoryTransactionInfo>(Expected.begin() + 5, Expected.begin() + 8));
        EXPECT_EQ(Store->GetQRVUserLastTransactions(User, 0, 1000), Expected);
        EXPECT_TRUE(Store->GetQRVUserLastTransactions(User, 1000, 20).empty());
    }
}

// User 999 owns no coin account, and this query raises instead of returning an empty list.
TEST_F(StoreQueries, CoinHistoryOfAUserWithoutAccountRaises) {
    EXPECT_EQ(
        MessageOf<EAddressNotExistsError>([&] { Store->GetQRVUserLastTransactions(999, 0, 20); }),
        "Error Message");
}

// Token history takes no skip, only a row limit, so only prefixes of the reference can be checked.
TEST_F(StoreQueries, TokenHistoryGivesAtMostTheRowsAskedFor) {
    const Integer K = 1, ID = TChainGen::TokenID(K);
    const Integer Me = 2;  // token account index
    // The store is asked by the owning user, so the user ID is read from token account Me.
    const Integer User = Gen().TokenAccounts(K)[Me].OwnerID();
    const auto Expected = G->TokenHistory(K, Me);
    ASSERT_GT(Expected.size(), 20u);
    EXPECT_EQ(Store->GetTokenUserLastTransactions(ID, User, 20),
              std::vector<THistoryTransactionInfo>(Expected.begin(), Expected.begin() + 20));
    EXPECT_EQ(Store->GetTokenUserLastTransactions(ID, User, 1000), Expected);
    // Anything missing gives an empty list, never an exception.
    EXPECT_TRUE(Store->GetTokenUserLastTransactions(99, User, 20).empty());
    // An unknown user and a limit of zero both fall under the empty-list rule above.
    EXPECT_TRUE(Store->GetTokenUserLastTransactions(ID, 9999, 20).empty());
    EXPECT_TRUE(Store->GetTokenUserLastTransactions(ID, User, 0).empty());
}

// The arguments are skip, count and newest-first. With true, skip 0 count 2 gives Count-1 then
// Count-2. With false, skip 3 gives 3 then 4. Skip Count-1 from the end leaves only block 0 even
// though 18 are asked for, and skip Count leaves nothing.
TEST_F(StoreQueries, ExplorerListsNumberRowsFromTheEnd) {
    const Integer Count = static_cast<Integer>(G->Coin.size());
    auto Rows = Store->GetQRVTransactions(0, 2, true);
    EXPECT_EQ(Rows,
              (std::vector<TExplorerTransactionInfo>{CoinRow(Count - 1), CoinRow(Count - 2)}));
    Rows = Store->GetQRVTransactions(3, 2, false);
    EXPECT_EQ(Rows, (std::vector<TExplorerTransactionInfo>{CoinRow(3), CoinRow(4)}));
    Rows = Store->GetQRVTransactions(Count - 1, 18, true);
    EXPECT_EQ(Rows, (std::vector<TExplorerTransactionInfo>{CoinRow(0)}));
    EXPECT_TRUE(Store->GetQRVTransactions(Count, 18, true).empty());

    const Integer K = 2, ID = TChainGen::TokenID(K);
    const Integer TokenCount = static_cast<Integer>(G->Token[K].size());
    // Newest-first with skip 1 passes over TokenCount-1 and gives the next two.
    EXPECT_EQ(Store->GetTokenTransactions(ID, 1, 2, true),
              (std::vector<TExplorerTransactionInfo>{TokenRow(K, TokenCount - 2),
                                                     TokenRow(K, TokenCount - 3)}));
    EXPECT_EQ(Store->GetTokenTransactions(ID, 0, 1, false),
              (std::vector<TExplorerTransactionInfo>{TokenRow(K, 0)}));
    // No token has ID 77, so the list is empty, not an exception.
    EXPECT_TRUE(Store->GetTokenTransactions(77, 0, 10, true).empty());
}

// Token 0's block 5 is given a party-0 account index, 999, that no token account has. It is then
// stored on chain 2, token 0's chain, as block 150.
TEST_F(StoreQueries, AMissingTokenAccountLeavesItsAddressEmpty) {
    TCbc4 Block = G->Token[0][5];
    auto Smart = Block.Smart();
    auto Party = Smart.tkn(0);
    Party.SetTokenID(999);
    Smart.Settkn(0, Party);
    Block.SetSmart(Smart);
    // Stored at index 150, just past the generated token chain, so a newest-first page of one row
    // returns it.
    Store->SetTokenChainBlocks(2, 150, Block.ToBytes());
    const auto Rows = Store->GetTokenTransactions(2, 0, 1, true);
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_EQ(Rows[0].BlockNum, 150);
    // The row is still listed; only the side whose account is missing gets an empty address, and
    // the other side keeps its owner's address.
    EXPECT_EQ(Rows[0].TransFrom, "");
    EXPECT_EQ(Rows[0].TransTo, OwnerAddress(0, Smart.tkn(1).TokenID()));
}

// The first four registrations are written both through the store and to the file, so the
// registration read for token 4 is absent while token 3's remains.
TEST_F(StoreQueries, TokenListNeedsTheRegistration) {
    // Token 4's registration goes missing: its list is empty.
    std::vector<TTokenICODat> ICOs(Gen().ICOs().begin(), Gen().ICOs().begin() + 4);
    Store->SetICOBlocks(0, RecordsToBytes(ICOs));
    TStoreTest::WriteFile("dbc/icodat.db", ICOs);
    EXPECT_TRUE(Store->GetTokenTransactions(4, 0, 10, true).empty());
    EXPECT_FALSE(Store->GetTokenTransactions(3, 0, 10, true).empty());
}

// The coin row comes first, then the token chains in order. Block 200 lies past every token chain,
// so it yields only the coin row. Block 5000 lies past every chain, and -1 is below all of them.
TEST_F(StoreQueries, SearchByBlockNumberGivesTheCoinRowFirst) {
    const auto Rows = Store->SearchTransactionsByBlockNum(140);
    EXPECT_EQ(Rows, (std::vector<TExplorerTransactionInfo>{CoinRow(140), TokenRow(0, 140),
                                                           TokenRow(1, 140), TokenRow(2, 140)}));
    EXPECT_EQ(Store->SearchTransactionsByBlockNum(200),
              (std::vector<TExplorerTransactionInfo>{CoinRow(200)}));
    EXPECT_TRUE(Store->SearchTransactionsByBlockNum(5000).empty());
    EXPECT_TRUE(Store->SearchTransactionsByBlockNum(-1).empty());
}

// Hex hashes are matched exactly, so the upper-cased copy of a real hash finds nothing. A token
// block's hash gives its token row, with token 1's ticker and 2 + 1 % 7 = 3 decimals.
TEST_F(StoreQueries, SearchByHash) {
    TExplorerTransactionInfo Row;
    ASSERT_TRUE(Store->SearchTransactionByHash(HashToHex(G->Coin[123].Hash()), Row));
    EXPECT_EQ(Row, CoinRow(123));

    std::string Upper = HashToHex(G->Coin[123].Hash());
    for (char& C : Upper) C = static_cast<char>(std::toupper(C));
    EXPECT_FALSE(Store->SearchTransactionByHash(Upper, Row));
    EXPECT_FALSE(Store->SearchTransactionByHash("nothing", Row));

    ASSERT_TRUE(Store->SearchTransactionByHash(HashToHex(G->Token[1][77].Hash()), Row));
    EXPECT_EQ(Row, TokenRow(1, 77));
    EXPECT_EQ(Row.Ticker, TChainGen::Ticker(1));
    EXPECT_EQ(Row.FloatSize, 3);
}

// The reference lists coin blocks naming account A as either party, then, for tokens 0 to 2 in
// turn, the blocks where either party's token account is owned by A's user, each in chain order.
// The store's result must keep that same order.
TEST_F(StoreQueries, SearchByAddressCoversCoinAndTokenChains) {
    const Integer A = 4;
    const std::string Address = Gen().CoinAddress(A);
    std::vector<TExplorerTransactionInfo> Expected;
    for (Integer I = 0; I < static_cast<Integer>(G->Coin.size()); ++I) {
        const auto S = G->Coin[I].Smart();
        if (S.tkn(0).TokenID() == A || S.tkn(1).TokenID() == A) Expected.push_back(CoinRow(I));
    }
    const Integer User = TChainGen::UserOf(A);
    size_t TokenRows = 0;
    for (Integer K = 0; K < 3; ++K) {
        const auto& Accounts = Gen().TokenAccounts(K);
        for (Integer I = 0; I < static_cast<Integer>(G->Token[K].size()); ++I) {
            const auto S = G->Token[K][I].Smart();
            if (Accounts[S.tkn(0).TokenID()].OwnerID() == User ||
                Accounts[S.tkn(1).TokenID()].OwnerID() == User) {
                Expected.push_back(TokenRow(K, I));
                ++TokenRows;
            }
        }
    }
    // Makes sure the token part of the search is exercised at all.
    ASSERT_GT(TokenRows, 0u);
    EXPECT_EQ(Store->SearchTransactionsByAddress(Address), Expected);
    EXPECT_TRUE(
        Store->SearchTransactionsByAddress("0x0000000000000000000000000000000000000000").empty());
    // Addresses compare exactly: upper-case hex digits find nothing.
    std::string Upper = Address;
    // Starts at 2 so the "0x" prefix stays as it is; the ASSERT_NE below proves at least one hex
    // letter changed.
    for (size_t I = 2; I < Upper.size(); ++I) Upper[I] = static_cast<char>(std::toupper(Upper[I]));
    ASSERT_NE(Upper, Address);
    EXPECT_TRUE(Store->SearchTransactionsByAddress(Upper).empty());
}

// Each Try look-up returns false on a miss. A missed address look-up also leaves its out-argument
// empty, as the check just after it shows. Registrations and smart keys can be found both by name
// or address and by numeric ID.
TEST_F(StoreQueries, LookUps) {
    std::string Address;
    ASSERT_TRUE(Store->TryGetQRVAddressByUserID(TChainGen::UserOf(5), Address));
    EXPECT_EQ(Address, Gen().CoinAddress(5));
    EXPECT_FALSE(Store->TryGetQRVAddressByUserID(999, Address));
    EXPECT_EQ(Address, "");
    Integer User = -1;
    ASSERT_TRUE(Store->TryGetUserIDByQRVAddress(Gen().CoinAddress(7), User));
    EXPECT_EQ(User, TChainGen::UserOf(7));
    Integer Index = -1;
    TTokenBase Coin;
    ASSERT_TRUE(Store->TryGetDynQRVBlock(Gen().CoinAddress(7), Index, Coin));
    EXPECT_EQ(Index, 7);
    TCTokensBase TokenAccount;
    Integer TokenIndex = -1;
    ASSERT_TRUE(Store->TryGetDynTokenBlock(2, Gen().Accounts()[0], TokenIndex, TokenAccount));
    EXPECT_EQ(TokenIndex, 0);
    EXPECT_FALSE(Store->TryGetDynTokenBlock(42, Gen().Accounts()[0], TokenIndex, TokenAccount));
    TTokenICODat ICO;
    ASSERT_TRUE(Store->TryGetICOBlock(std::string("TKB"), ICO));
    EXPECT_EQ(ICO, Gen().ICOs()[3]);
    ASSERT_TRUE(Store->TryGetICOBlock(1, ICO));
    EXPECT_EQ(ICO.FloatSize(), 8);
    TCSmartKey Key;
    ASSERT_TRUE(Store->TryGetSmartKey(Gen().TokenAddress(2), Key));
    EXPECT_EQ(Key.SmartID(), 4);
    ASSERT_TRUE(Store->TryGetSmartKey(3, Key));
    EXPECT_EQ(Key.Abreviature(), "TKB");
    TCbc4 Block;
    EXPECT_TRUE(Store->TryGetTokenChainBlock(3, 10, Block));
    EXPECT_FALSE(Store->TryGetTokenChainBlock(33, 10, Block));
    EXPECT_EQ(Store->GetTokenICOs(0, 10).size(), 3u);
    EXPECT_EQ(Store->GetSmartKeys(1, 10).size(), 2u);
}

// Small hand-made chains for the limits of the history walk.
class HistoryWalk : public TStoreTest {
protected:
    // Party 0 is AFrom and party 1 is ATo, each with its back link in FromBlock. The hash's first
    // byte takes the delta's low byte, so blocks whose deltas differ there get different hashes.
    static Tbc2 Block(Integer AFrom, Integer AFromLink, Integer ATo, Integer AToLink,
                      Int64 ADelta = 100) {
        Tbc2 B;
        THash H{};
        H[0] = static_cast<uint8_t>(ADelta);
        B.SetHash(H);
        auto S = B.Smart();
        auto P = S.tkn(0);
        P.SetTokenID(AFrom);
        P.SetFromBlock(AFromLink);
        S.Settkn(0, P);
        P.SetTokenID(ATo);
        P.SetFromBlock(AToLink);
        S.Settkn(1, P);
        S.SetDelta(ADelta);
        B.SetSmart(S);
        return B;
    }
    // The chain and registrations go to disk before Open. The accounts then go through the store,
    // with owner IDs 10 to 12 and TokenDatID 1, which points at the registration with 8 decimals.
    // Only account 0 (user 10) gets AStart and ALast, which bound the walk.
    void Make(const std::vector<Tbc2>& ABlocks, Integer AStart, Integer ALast) {
        std::vector<TTokenICODat> ICOs(2);
        ICOs[1].SetFloatSize(8);
        WriteFile("dbc/icodat.db", ICOs);
        WriteFile("dbc/token.chn", ABlocks);
        Open();
        std::vector<TTokenBase> Accounts(3);
        for (Integer I = 0; I < 3; ++I) {
            Accounts[I].SetOwnerID(10 + I);
            Accounts[I].SetTokenDatID(1);
            Accounts[I].SetToken("0xacc" + std::to_string(I));
        }
        Accounts[0].SetStartBlock(AStart);
        Accounts[0].SetLastBlock(ALast);
        Store->SetDynQRVBlocks(0, RecordsToBytes(Accounts));
    }
    // Block numbers of user 10's history, that is account 0's.
    std::vector<Int64> Nums(Integer ASkip, Integer ARows) {
        std::vector<Int64> Result;
        for (const auto& R : Store->GetQRVUserLastTransactions(10, ASkip, ARows))
            Result.push_back(R.BlockNum);
        return Result;
    }
};

// Block 9 (account 0 sends) links back to 7, and 7 (account 0 receives 1.5) links to 5. Block 5 is
// the start block and names account 0, yet it is not listed, so the walk ends there.
TEST_F(HistoryWalk, StopsAtTheStartBlock) {
    std::vector<Tbc2> Blocks(10, Block(1, 0, 2, 0));
    Blocks[5] = Block(0, 3, 1, 0);
    Blocks[7] = Block(1, 0, 0, 5, 150000000);
    Blocks[9] = Block(0, 7, 2, 0);
    Make(Blocks, 5, 9);
    EXPECT_EQ(Nums(0, 20), (std::vector<Int64>{9, 7}));
    EXPECT_EQ(Nums(1, 20), (std::vector<Int64>{7}));
    EXPECT_EQ(Nums(0, 1), (std::vector<Int64>{9}));
    const auto Rows = Store->GetQRVUserLastTransactions(10, 0, 20);
    ASSERT_EQ(Rows.size(), 2u);
    EXPECT_FALSE(Rows[0].Incom);
    EXPECT_EQ(Rows[0].Address, "0xacc2");
    EXPECT_TRUE(Rows[1].Incom);
    EXPECT_EQ(Rows[1].Address, "0xacc1");  // the sender
    EXPECT_DOUBLE_EQ(Rows[1].Value, 1.5);
}

// Hostile links never make the walk loop.
TEST_F(HistoryWalk, EndsOnBlocksThatNameNeitherPartyOrLinkForwards) {
    // Each case starts from ten blocks between accounts 1 and 2 and changes block 9, or blocks 9
    // and 8. The walk runs from last block 9 back to start 0. In "cycle", 9 links to 8 and 8 links
    // back to 9, and each block is listed once.
    struct TCase {
        const char* Name;
        std::vector<Tbc2> Blocks;
        std::vector<Int64> Expected;
    };
    std::vector<Tbc2> Base(10, Block(1, 0, 2, 0));
    auto With = [&](Integer AAt, const Tbc2& B, Integer AAt2 = -1, const Tbc2& B2 = Tbc2()) {
        auto C = Base;
        C[AAt] = B;
        if (AAt2 >= 0) C[AAt2] = B2;
        return C;
    };
    const std::vector<TCase> Cases = {
        {"neither party", With(9, Block(1, 0, 2, 0)), {}},
        {"link to itself", With(9, Block(0, 9, 1, 0)), {9}},
        {"link forwards", With(9, Block(0, 12, 1, 0)), {9}},
        {"link to a block naming neither", With(9, Block(0, 6, 1, 0)), {9}},
        {"cycle", With(9, Block(0, 8, 1, 0), 8, Block(1, 0, 0, 9)), {9, 8}},
    };
    for (const auto& C : Cases) {
        // The store is closed before Make rewrites its files and opens a new one.
        Store.reset();
        Make(C.Blocks, 0, 9);
        EXPECT_EQ(Nums(0, 50), C.Expected) << C.Name;
        // Skipping a row never yields more rows than not skipping.
        EXPECT_LE(Nums(1, 50).size(), C.Expected.size()) << C.Name;
    }
}

// The last block, 7, lies past a chain of three blocks, so the walk finds nothing to start from.
TEST_F(HistoryWalk, MissingLastBlockOrRegistrationGivesNothing) {
    std::vector<Tbc2> Blocks(3, Block(0, 0, 1, 0));
    Make(Blocks, 0, 7);
    EXPECT_TRUE(Nums(0, 20).empty());
}

}  // namespace
