// The chain store applying received batches: account updates, notifications,
// token registration and following, and the mended faults.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "StoreFixture.h"
#include "App/App.Exceptions.h"
#include "support/ExceptionMessage.h"

namespace {

namespace fs = std::filesystem;

// A generated chain whose first APresent coin blocks are already on disk; the
// accounts are as before any block (LastBlock 0).
class StoreApply : public TStoreTest {
protected:
    void Prepare(Integer APresent, Integer ABlocks = 13) {
        Gen = std::make_unique<TGenerated>(SmallChain(Dir.Path(), ABlocks, 2, 20));
        Initial = std::vector<TTokenBase>(Gen->Gen.Accounts());
        for (auto& A : Initial) A.SetLastBlock(0);
        WriteFile("dbc/icodat.db", Gen->Gen.ICOs());
        WriteFile("dbc/token64.db", Initial);
        WriteFile("dbc/token.chn",
                  std::vector<Tbc2>(Gen->Coin.begin(), Gen->Coin.begin() + APresent));
    }
    TBytes CoinBytes(Integer AFrom, Integer ATo) {
        return RecordsToBytes(
            std::vector<Tbc2>(Gen->Coin.begin() + AFrom, Gen->Coin.begin() + ATo));
    }
    // The account records the batch [AFrom, ATo) names, in block order.
    std::vector<Integer> Named(Integer AFrom, Integer ATo) {
        std::vector<Integer> Result;
        for (Integer I = AFrom; I < ATo; ++I)
            for (int P = 0; P < 2; ++P) Result.push_back(Gen->Coin[I].Smart().tkn(P).TokenID());
        return Result;
    }

    std::unique_ptr<TGenerated> Gen;
    std::vector<TTokenBase> Initial;
};

TEST_F(StoreApply, ABatchAtTheEndMovesTheNamedAccountsOn) {
    Prepare(10);
    TBlockchain& S = Open();
    S.SetQRVChainBlocks(10, CoinBytes(10, 13));
    EXPECT_EQ(S.GetQRVChainBlocksCount(), 13);
    const auto Accounts = ReadFile<TTokenBase>("dbc/token64.db");
    // Each account ends at the latest block naming it (the generator's value);
    // those named by the batch end at 10, 11 or 12.
    for (size_t A = 0; A < Accounts.size(); ++A) {
        EXPECT_EQ(Accounts[A].LastBlock(), Gen->Gen.Accounts()[A].LastBlock()) << A;
        // Nothing but LastBlock changes.
        TTokenBase Back = Accounts[A];
        Back.SetLastBlock(0);
        EXPECT_EQ(Back.ToBytes(), Initial[A].ToBytes());
    }
    EXPECT_EQ(Ui->Calls(), (std::vector<std::string>{"NotifyNewQRVBlocks false"}));
}

TEST_F(StoreApply, TheMineFlagTellsWhetherTheUsersAccountWasTouched) {
    Prepare(10);
    const Integer Touched = Named(10, 11).front();
    Integer Stranger = 0;
    const auto All = Named(10, 13);
    while (std::find(All.begin(), All.end(), Stranger) != All.end()) ++Stranger;

    struct TCase {
        Integer User;
        const char* Expected;
    };
    const std::vector<TCase> Cases = {{TChainGen::UserOf(Stranger), "NotifyNewQRVBlocks false"},
                                      {TChainGen::UserOf(Touched), "NotifyNewQRVBlocks true"},
                                      {-1, "NotifyNewQRVBlocks false"}};
    TBlockchain& S = Open();
    for (const auto& C : Cases) {
        Core->UserID = C.User;
        Ui->Clear();
        S.SetQRVChainBlocks(10, CoinBytes(10, 13));  // overwrites the same blocks
        EXPECT_EQ(Ui->Calls(), (std::vector<std::string>{C.Expected})) << C.User;
    }
}

// A refused write touches no account and notifies nothing.
TEST_F(StoreApply, ARefusedBatchChangesNothing) {
    Prepare(10);
    TBlockchain& S = Open();
    const auto Before = ReadFile<TTokenBase>("dbc/token64.db");
    TBytes Odd = CoinBytes(10, 12);
    Odd.pop_back();
    struct TCase {
        Integer Skip;
        TBytes Bytes;
    };
    const std::vector<TCase> Cases = {
        {10, Odd}, {-1, CoinBytes(10, 12)}, {11, CoinBytes(10, 12)}, {11, {}}};
    for (const auto& C : Cases) S.SetQRVChainBlocks(C.Skip, C.Bytes);
    EXPECT_TRUE(Ui->Calls().empty());
    EXPECT_EQ(S.GetQRVChainBlocksCount(), 10);
    EXPECT_EQ(RecordsToBytes(ReadFile<TTokenBase>("dbc/token64.db")), RecordsToBytes(Before));

    // An empty batch at the end is no refused write: nothing moves, one notification.
    S.SetQRVChainBlocks(10, {});
    EXPECT_EQ(Ui->Calls(), (std::vector<std::string>{"NotifyNewQRVBlocks false"}));
    EXPECT_EQ(RecordsToBytes(ReadFile<TTokenBase>("dbc/token64.db")), RecordsToBytes(Before));
}

// An overwrite inside the chain gives each block its own index, not one counted
// back from the end of the file.
TEST_F(StoreApply, AnOverwriteUsesTheIndexesItWrote) {
    Prepare(13);
    TBlockchain& S = Open();
    S.SetQRVChainBlocks(4, CoinBytes(4, 5));
    const auto Accounts = ReadFile<TTokenBase>("dbc/token64.db");
    EXPECT_EQ(Accounts[Named(4, 5)[1]].LastBlock(), 4);
}

TEST_F(StoreApply, GetBlocksReturnsAtMostOneBatch) {
    Gen = std::make_unique<TGenerated>(SmallChain(Dir.Path(), 5000, 0, 0));
    WriteFile("dbc/token.chn", Gen->Coin);
    TBlockchain& S = Open();
    struct TCase {
        Integer Skip;
        size_t Records;
    };
    for (const TCase C :
         std::vector<TCase>{{0, 3000}, {1000, 3000}, {4000, 1000}, {5000, 0}, {-1, 0}})
        EXPECT_EQ(S.GetQRVChainBlocks(C.Skip).size(), C.Records * 120) << C.Skip;
    EXPECT_EQ(S.GetQRVChainBlockSize(), 120);
    EXPECT_EQ(S.GetDynQRVChainBlockSize(), 104);
    EXPECT_EQ(S.GetICOBlockSize(), 360);
    EXPECT_EQ(S.GetSmartKeyBlockSize(), 316);
    EXPECT_EQ(S.GetTokenChainBlockSize(), 264);
    EXPECT_EQ(S.GetDynTokenChainBlockSize(), 96);
}

// Crash between the block write and the account write-back: the next start
// moves the accounts of the last batch on.
TEST_F(StoreApply, OpeningRepairsAccountsLeftBehindByACrash) {
    Prepare(13);
    Open();
    const auto Accounts = ReadFile<TTokenBase>("dbc/token64.db");
    for (size_t A = 0; A < Accounts.size(); ++A)
        EXPECT_EQ(Accounts[A].LastBlock(), Gen->Gen.Accounts()[A].LastBlock()) << A;
    EXPECT_TRUE(Ui->Calls().empty());

    // On sound files opening changes nothing.
    Store.reset();
    const auto Before = fs::last_write_time(PathOf("dbc/token64.db"));
    const auto Bytes = RecordsToBytes(ReadFile<TTokenBase>("dbc/token64.db"));
    Open();
    EXPECT_EQ(RecordsToBytes(ReadFile<TTokenBase>("dbc/token64.db")), Bytes);
    EXPECT_EQ(fs::last_write_time(PathOf("dbc/token64.db")), Before);
}

TEST_F(StoreApply, TokenRepairOnOpenToo) {
    Prepare(1);
    const TChainGen& G = Gen->Gen;
    WriteFile("smartc/smartkey.db", G.SmartKeys());
    std::vector<TCTokensBase> Stale = G.TokenAccounts(0);
    for (auto& A : Stale) A.SetLastBlock(0);
    WriteFile("smartc/2.chn", Gen->Token[0]);
    WriteFile("smartc/2.tkn", Stale);
    Open();
    const auto Accounts = ReadFile<TCTokensBase>("smartc/2.tkn");
    for (size_t A = 0; A < Accounts.size(); ++A)
        EXPECT_EQ(Accounts[A].LastBlock(), G.TokenAccounts(0)[A].LastBlock()) << A;
    EXPECT_FALSE(Exists("smartc/3.chn"));  // never stored: left alone
}

// Two stores on the same files (each with its records and indexes in memory):
// what one writes, the other answers from then on, and a batch of one never
// writes back old copies of records the other changed.
TEST_F(StoreApply, TwoStoresOnTheSameFilesSeeEachOthersWrites) {
    Prepare(10, 16);
    TBlockchain& A = Open();
    TBlockchain B(Dir.Dir());
    const std::string OldHash = HashToHex(Gen->Coin[3].Hash());
    const std::string OldAddress = Initial[0].Token();
    TExplorerTransactionInfo Row;
    Integer Index = -1;
    TTokenBase Account;
    // B reads the accounts and indexes the chain before A writes.
    ASSERT_TRUE(B.SearchTransactionByHash(OldHash, Row));
    ASSERT_TRUE(B.TryGetDynQRVBlock(OldAddress, Index, Account));

    Tbc2 Changed = Gen->Coin[3];
    THash Hash = Changed.Hash();
    Hash[0] ^= 0xFF;
    Changed.SetHash(Hash);
    A.SetQRVChainBlocks(3, Changed.ToBytes());
    TTokenBase Moved = Initial[0];
    Moved.SetToken("0xmoved");
    A.SetDynQRVBlocks(0, Moved.ToBytes());
    A.SetQRVChainBlocks(10, CoinBytes(10, 13));
    TTokenBase Other = Initial[5];
    Other.SetToken("0xother");
    A.SetDynQRVBlocks(5, Other.ToBytes());

    struct THashCase {
        std::string Hash;
        bool Found;
        Integer BlockNum;
    };
    for (const auto& C : std::vector<THashCase>{{HashToHex(Hash), true, 3},
                                                {OldHash, false, 0},
                                                {HashToHex(Gen->Coin[12].Hash()), true, 12}}) {
        TExplorerTransactionInfo Found;
        EXPECT_EQ(B.SearchTransactionByHash(C.Hash, Found), C.Found) << C.Hash;
        if (C.Found) {
            EXPECT_EQ(Found.BlockNum, C.BlockNum) << C.Hash;
        }
    }
    struct TAddressCase {
        std::string Address;
        bool Found;
        Integer Index;
    };
    for (const auto& C : std::vector<TAddressCase>{
             {"0xmoved", true, 0}, {OldAddress, false, 0}, {"0xother", true, 5}}) {
        EXPECT_EQ(B.TryGetDynQRVBlock(C.Address, Index, Account), C.Found) << C.Address;
        if (C.Found) {
            EXPECT_EQ(Index, C.Index) << C.Address;
        }
    }
    const TBytes OnDisk = RecordsToBytes(ReadFile<TTokenBase>("dbc/token64.db"));
    EXPECT_EQ(B.GetDynQRVChainBlocks(0), OnDisk);

    // B applies the next batch: the records A changed stay as A wrote them.
    A.SetDynQRVBlocks(7, Other.ToBytes());
    B.SetQRVChainBlocks(13, CoinBytes(13, 16));
    const auto After = ReadFile<TTokenBase>("dbc/token64.db");
    EXPECT_EQ(After[0].Token(), "0xmoved");
    EXPECT_EQ(After[5].Token(), "0xother");
    EXPECT_EQ(After[7].Token(), "0xother");
    EXPECT_EQ(A.GetDynQRVChainBlocks(0), RecordsToBytes(After));
}

class StoreTokens : public TStoreTest {
protected:
    static TCSmartKey Key(Integer AID, const std::string& ATicker) {
        TCSmartKey K;
        K.SetSmartID(AID);
        K.SetAbreviature(ATicker);
        K.Setkey1("0x" + ATicker);
        return K;
    }
};

TEST_F(StoreTokens, RegistryRecordsRegisterAndFollowNewTokens) {
    TBlockchain& S = Open();
    S.SetSmartKeyBlocks(0, RecordsToBytes(std::vector<TCSmartKey>{Key(7, "SEV"), Key(9, "NIN")}));
    EXPECT_FALSE(Exists("smartc/7.chn"));
    EXPECT_FALSE(Exists("smartc/9.tkn"));
    EXPECT_EQ(Core->Followed, (std::vector<Integer>{7, 9}));
    EXPECT_EQ(Ui->Calls(), (std::vector<std::string>{"NotifyNewToken", "NotifyNewToken"}));
    ASSERT_EQ(Ui->SmartKeys().size(), 2u);
    EXPECT_EQ(Ui->SmartKeys()[0].SmartID(), 7);
    EXPECT_EQ(Ui->SmartKeys()[1].SmartID(), 9);
    // Registered: the token operations reach the files now.
    EXPECT_EQ(S.GetTokenChainBlocksCount(7), 0);
    EXPECT_TRUE(Exists("smartc/7.chn"));
    EXPECT_EQ(S.GetTokenChainBlocksCount(8), 0);
    EXPECT_FALSE(Exists("smartc/8.chn"));
}

// A registry record that overwrites an entry with another token ID registers
// that token's chains at once, as the next start would; the earlier token
// stays registered.
TEST_F(StoreTokens, AnOverwrittenRegistryRecordRegistersItsNewToken) {
    TBlockchain& S = Open();
    S.SetSmartKeyBlocks(0, RecordsToBytes(std::vector<TCSmartKey>{Key(7, "SEV"), Key(9, "NIN")}));
    S.SetSmartKeyBlocks(1, Key(12, "TWE").ToBytes());
    EXPECT_EQ(Core->Followed, (std::vector<Integer>{7, 9, 12}));
    TCbc4 Block;
    for (Integer ID : {7, 9, 12}) {
        S.SetTokenChainBlocks(ID, 0, Block.ToBytes());
        EXPECT_EQ(S.GetTokenChainBlocksCount(ID), 1) << ID;
    }
    TBlockchain& Again = Open();
    EXPECT_EQ(Again.GetTokenChainBlocksCount(12), 1);
    EXPECT_EQ(Again.GetTokenChainBlocksCount(9), 0);
}

TEST_F(StoreTokens, FollowingABatchSavesTheSettingsOnce) {
    Install(std::make_shared<TBatchFollowingCore>());
    TBlockchain& S = Open();
    S.SetSmartKeyBlocks(
        0, RecordsToBytes(std::vector<TCSmartKey>{Key(7, "SEV"), Key(9, "NIN"), Key(11, "ELE")}));
    EXPECT_EQ(Core->Saves, 1);
    EXPECT_EQ(Core->Followed, (std::vector<Integer>{7, 9, 11}));
    EXPECT_EQ(Ui->Count("NotifyNewToken"), 3u);
}

TEST_F(StoreTokens, WithoutTheBatchFormTokensAlreadyFollowedAreNotSavedAgain) {
    Core->Followed = {9};
    TBlockchain& S = Open();
    S.SetSmartKeyBlocks(0, RecordsToBytes(std::vector<TCSmartKey>{Key(7, "SEV"), Key(9, "NIN")}));
    EXPECT_EQ(Core->Saves, 1);
    EXPECT_EQ(Core->Followed, (std::vector<Integer>{9, 7}));
}

TEST_F(StoreTokens, ARepeatedTokenIDIsSkippedAndLaterTokensStillRegister) {
    TBlockchain& S = Open();
    S.SetSmartKeyBlocks(
        0, RecordsToBytes(std::vector<TCSmartKey>{Key(7, "SEV"), Key(7, "DUP"), Key(9, "NIN")}));
    S.SetSmartKeyBlocks(3, Key(11, "ELE").ToBytes());
    for (Integer ID : {7, 9, 11}) {
        S.GetDynTokenChainBlocksCount(ID);
        EXPECT_TRUE(Exists("smartc/" + std::to_string(ID) + ".tkn")) << ID;
    }
    // The next start registers the same tokens without failing.
    Store.reset();
    TBlockchain& Again = Open();
    TCbc4 Block;
    Again.SetTokenChainBlocks(11, 0, Block.ToBytes());
    EXPECT_EQ(Again.GetTokenChainBlocksCount(11), 1);
}

TEST_F(StoreTokens, ARefusedRegistryBatchRegistersAndNotifiesNothing) {
    TBlockchain& S = Open();
    TBytes Bytes = Key(7, "SEV").ToBytes();
    Bytes.push_back(0);
    S.SetSmartKeyBlocks(0, Bytes);
    S.SetSmartKeyBlocks(-1, Key(7, "SEV").ToBytes());
    EXPECT_TRUE(Ui->Calls().empty());
    EXPECT_TRUE(Core->Followed.empty());
    EXPECT_EQ(S.GetSmartKeyBlocksCount(), 0);
}

// Cores that call OnFollow whenever the store asks them to follow tokens, one token at a time or
// a batch at once.
class TWatchingCore : public TStoreTestCore {
public:
    void AddTokenToSynchronize(Integer ATokenID) override {
        if (OnFollow) OnFollow();
        TStoreTestCore::AddTokenToSynchronize(ATokenID);
    }
    std::function<void()> OnFollow;
};
class TWatchingBatchCore : public TBatchFollowingCore {
public:
    void AddTokensToSynchronize(const std::vector<Integer>& ATokenIDs) override {
        if (OnFollow) OnFollow();
        TBatchFollowingCore::AddTokensToSynchronize(ATokenIDs);
    }
    std::function<void()> OnFollow;
};

// The tokens are followed while their keys are not stored yet, so a stop between the two steps
// never leaves stored keys that nothing follows (the node never sends stored keys again). A save
// of the settings that fails stores nothing, and the same batch fetched again is followed and
// stored.
TEST_F(StoreTokens, NewTokensAreFollowedBeforeTheirKeysAreStored) {
    const TBytes Batch = RecordsToBytes(std::vector<TCSmartKey>{Key(7, "SEV"), Key(9, "NIN")});
    for (const bool Batched : {false, true}) {
        SCOPED_TRACE(Batched ? "one save for the batch" : "one save per token");
        auto Single = std::make_shared<TWatchingCore>();
        auto Whole = std::make_shared<TWatchingBatchCore>();
        std::function<void()>& OnFollow = Batched ? Whole->OnFollow : Single->OnFollow;
        Install(Batched ? std::shared_ptr<TStoreTestCore>(Whole) : Single);
        const std::string Folder = Dir / (Batched ? "batch" : "single");
        TBlockchain S(Folder);
        const std::string Registry = Folder + "/smartc/smartkey.db";
        std::vector<uintmax_t> StoredAtFollow;

        OnFollow = [&] {
            StoredAtFollow.push_back(fs::file_size(Registry));
            throw std::runtime_error("No space left on device");
        };
        EXPECT_THROW(S.SetSmartKeyBlocks(0, Batch), std::runtime_error);
        EXPECT_EQ(fs::file_size(Registry), 0u);
        EXPECT_TRUE(Ui->Calls().empty());

        OnFollow = [&] { StoredAtFollow.push_back(fs::file_size(Registry)); };
        S.SetSmartKeyBlocks(0, Batch);
        EXPECT_EQ(StoredAtFollow, std::vector<uintmax_t>(StoredAtFollow.size(), 0u));
        EXPECT_GE(StoredAtFollow.size(), 2u);
        EXPECT_EQ(fs::file_size(Registry), Batch.size());
        EXPECT_EQ(Core->Followed, (std::vector<Integer>{7, 9}));
        EXPECT_EQ(Ui->Count("NotifyNewToken"), 2u);
    }
}

TEST_F(StoreTokens, MoreThanOneBatchOfRegistryRecordsIsRegisteredAtOpen) {
    std::vector<TCSmartKey> Keys;
    for (Integer I = 0; I < 3002; ++I) Keys.push_back(Key(100 + I, "T"));
    WriteFile("smartc/smartkey.db", Keys);
    TBlockchain& S = Open();
    TCbc4 Block;
    S.SetTokenChainBlocks(3101, 0, Block.ToBytes());
    EXPECT_EQ(S.GetTokenChainBlocksCount(3101), 1);
}

TEST_F(StoreTokens, TokenBlocksMoveTokenAccountsOnAndNotifyWithTheRegistryRecord) {
    TGenerated G(SmallChain(Dir.Path(), 5, 1, 12));
    WriteFile("dbc/icodat.db", G.Gen.ICOs());
    WriteFile("dbc/token64.db", G.Gen.Accounts());
    WriteFile("smartc/smartkey.db", G.Gen.SmartKeys());
    std::vector<TCTokensBase> Accounts = G.Gen.TokenAccounts(0);
    for (auto& A : Accounts) A.SetLastBlock(0);
    WriteFile("smartc/2.tkn", Accounts);
    TBlockchain& S = Open();

    // The user owning the receiver of block 11 is logged in.
    const Integer Receiver = G.Token[0][11].Smart().tkn(1).TokenID();
    Core->UserID = Accounts[Receiver].OwnerID();
    S.SetTokenChainBlocks(
        2, 0, RecordsToBytes(std::vector<TCbc4>(G.Token[0].begin(), G.Token[0].begin() + 6)));
    S.SetTokenChainBlocks(
        2, 6, RecordsToBytes(std::vector<TCbc4>(G.Token[0].begin() + 6, G.Token[0].end())));
    const auto After = ReadFile<TCTokensBase>("smartc/2.tkn");
    for (size_t A = 0; A < After.size(); ++A)
        EXPECT_EQ(After[A].LastBlock(), G.Gen.TokenAccounts(0)[A].LastBlock()) << A;
    ASSERT_EQ(Ui->Calls().size(), 2u);
    EXPECT_EQ(Ui->Calls()[1], "NotifyNewTokenBlocks true");
    EXPECT_EQ(Ui->SmartKeys()[1].ToBytes(), G.Gen.SmartKeys()[0].ToBytes());

    // An unknown token: nothing written, nothing notified.
    Ui->Clear();
    S.SetTokenChainBlocks(99, 0, G.Token[0][0].ToBytes());
    S.SetDynTokenChainBlocks(99, 0, Accounts[0].ToBytes());
    EXPECT_TRUE(Ui->Calls().empty());
    EXPECT_FALSE(Exists("smartc/99.chn"));
    EXPECT_EQ(S.GetTokenChainBlocksCount(99), 0);
    EXPECT_TRUE(S.GetTokenChainBlocks(99, 0).empty());
    EXPECT_TRUE(S.GetDynTokenChainBlocks(99, 0).empty());
}

TEST_F(StoreTokens, RawAccountAndRegistrationBatchesAreWrittenAsTheyAre) {
    TBlockchain& S = Open();
    TTokenBase A;
    A.SetOwnerID(3);
    A.SetToken("0x3");
    A.SetTokenDatID(1);
    A.SetLastBlock(55);
    S.SetDynQRVBlocks(0, A.ToBytes());
    EXPECT_EQ(S.GetDynQRVChainBlocks(0), A.ToBytes());
    EXPECT_EQ(S.GetDynQRVChainBlocksCount(), 1);
    TTokenICODat R;
    R.SetAbreviature("ABC");
    S.SetICOBlocks(0, R.ToBytes());
    EXPECT_EQ(S.GetICOBlocks(0), R.ToBytes());
    EXPECT_EQ(S.GetICOBlocksCount(), 1);
    // Only the registrations are announced (the coin accounts come with the coin blocks).
    EXPECT_EQ(Ui->Calls(), (std::vector<std::string>{"NotifyNewICOBlocks"}));
}

// Amounts are written with 1 to 18 decimals: a batch holding a registration with other decimals
// is refused whole (nothing written, nothing announced), as the coin's and every token's answers
// would fail on it for good. Record 0 describes no coin or token and is taken as it is.
TEST_F(StoreTokens, ARegistrationWithDecimalsOutsideOneToEighteenRefusesItsBatch) {
    const std::vector<TTokenICODat> ICOs = TGenerated(SmallChain(Dir.Path(), 5, 3, 4)).Gen.ICOs();
    ASSERT_EQ(ICOs.size(), 5u);
    ASSERT_EQ(ICOs[0].FloatSize(), 0);  // the placeholder
    struct TCase {
        Integer From;     // the batch is records From.. of the file
        Integer Changed;  // the record given Decimals
        int Decimals;
        const char* Refusal;  // the message, empty when the batch is stored
    } cases[] = {
        {0, 0, 0, ""},
        {0, 0, 19, ""},
        {0, 1, 19, "registration 1 has 19 decimals, outside 1..18"},
        {0, 1, 0, "registration 1 has 0 decimals, outside 1..18"},
        {0, 2, 0, "registration 2 has 0 decimals, outside 1..18"},
        {0, 3, 19, "registration 3 has 19 decimals, outside 1..18"},
        {0, 4, 255, "registration 4 has 255 decimals, outside 1..18"},
        {0, 2, 1, ""},
        {0, 4, 18, ""},
        // The good records ahead of the bad one in its batch are not kept either.
        {2, 4, 0, "registration 4 has 0 decimals, outside 1..18"},
        {2, 2, 18, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Changed) + " with " + std::to_string(c.Decimals));
        fs::remove(PathOf("dbc/icodat.db"));
        WriteFile("dbc/icodat.db", std::vector<TTokenICODat>(ICOs.begin(), ICOs.begin() + c.From));
        TBlockchain& S = Open();
        Ui->Clear();
        std::vector<TTokenICODat> Batch(ICOs.begin() + c.From, ICOs.end());
        Batch[c.Changed - c.From].SetFloatSize(static_cast<uint8_t>(c.Decimals));
        const std::string Raised =
            MessageOf<Exception>([&] { S.SetICOBlocks(c.From, RecordsToBytes(Batch)); });
        if (c.Refusal[0] == 0) {
            EXPECT_EQ(Raised, kNoException);
            EXPECT_EQ(S.GetICOBlocksCount(), 5);
            EXPECT_EQ(S.GetICOBlocks(c.From), RecordsToBytes(Batch));
            EXPECT_EQ(Ui->Calls(), (std::vector<std::string>{"NotifyNewICOBlocks"}));
        } else {
            EXPECT_EQ(Raised, c.Refusal);
            EXPECT_EQ(S.GetICOBlocksCount(), c.From);
            EXPECT_TRUE(Ui->Calls().empty());
        }
    }
}

// A window that, when told of records, reads their file from another thread: a file lock still
// held by the storing thread would keep that read waiting.
class TReadingUI : public TRecordingUI {
public:
    std::function<void()> Read;
    std::vector<bool> ReadFinished;

    void NotifyNewICOBlocks() override {
        TRecordingUI::NotifyNewICOBlocks();
        ReadElsewhere();
    }
    void NotifyNewDynTokenBlocks(const TCSmartKey& ASmartKey, bool ANeedRefreshBalance) override {
        TRecordingUI::NotifyNewDynTokenBlocks(ASmartKey, ANeedRefreshBalance);
        ReadElsewhere();
    }

private:
    void ReadElsewhere() {
        if (!Read) return;
        auto done = std::async(std::launch::async, Read);
        // Never waited for unless the lock is held (a fault this test is there to show).
        ReadFinished.push_back(done.wait_for(std::chrono::seconds(30)) ==
                               std::future_status::ready);
    }
};

TEST_F(StoreTokens, TokenAccountsAndRegistrationsAreAnnouncedOncePerBatchWithNoLockHeld) {
    TGenerated G(SmallChain(Dir.Path(), 5, 1, 12));
    const Integer ID = TChainGen::TokenID(0);
    WriteFile("dbc/token64.db", G.Gen.Accounts());
    WriteFile("smartc/smartkey.db", G.Gen.SmartKeys());
    auto Reading = std::make_shared<TReadingUI>();
    Ui = Reading;
    UI = Reading;
    TBlockchain& S = Open();
    Reading->Read = [&] {
        S.GetDynTokenChainBlocksCount(ID);
        S.GetICOBlocksCount();
    };
    const std::vector<TCTokensBase>& Accounts = G.Gen.TokenAccounts(0);
    ASSERT_GE(Accounts.size(), 5u);
    auto Batch = [&](size_t AFrom, size_t ATo) {
        return RecordsToBytes(
            std::vector<TCTokensBase>(Accounts.begin() + AFrom, Accounts.begin() + ATo));
    };
    // The owner of token account 1 is logged in; then nobody is.
    Core->UserID = Accounts[1].OwnerID();
    for (size_t A = 2; A < Accounts.size(); ++A) ASSERT_NE(Accounts[A].OwnerID(), Core->UserID);
    S.SetDynTokenChainBlocks(ID, 0, Batch(0, 2));
    S.SetDynTokenChainBlocks(ID, 2, Batch(2, 4));
    Core->UserID = -1;
    S.SetDynTokenChainBlocks(ID, 4, Batch(4, Accounts.size()));
    // Registrations: two in one batch, then one.
    const std::vector<TTokenICODat>& ICOs = G.Gen.ICOs();
    S.SetICOBlocks(0, RecordsToBytes(std::vector<TTokenICODat>(ICOs.begin(), ICOs.begin() + 2)));
    S.SetICOBlocks(2, RecordsToBytes(std::vector<TTokenICODat>(ICOs.begin() + 2, ICOs.end())));
    EXPECT_EQ(S.GetDynTokenChainBlocks(ID, 0), RecordsToBytes(Accounts));
    EXPECT_EQ(S.GetICOBlocks(0), RecordsToBytes(ICOs));
    EXPECT_EQ(Ui->Calls(),
              (std::vector<std::string>{
                  "NotifyNewDynTokenBlocks true", "NotifyNewDynTokenBlocks false",
                  "NotifyNewDynTokenBlocks false", "NotifyNewICOBlocks", "NotifyNewICOBlocks"}));
    // Each account batch comes with the token's registry record.
    ASSERT_EQ(Ui->SmartKeys().size(), 3u);
    for (const TCSmartKey& Key : Ui->SmartKeys())
        EXPECT_EQ(Key.ToBytes(), G.Gen.SmartKeys()[0].ToBytes());
    EXPECT_EQ(Reading->ReadFinished, std::vector<bool>(5, true));

    // Refused, empty and unknown-token batches announce nothing.
    Ui->Clear();
    TBytes Odd = Accounts[0].ToBytes();
    Odd.push_back(0);
    S.SetDynTokenChainBlocks(ID, 0, Odd);
    S.SetDynTokenChainBlocks(ID, 1000, Accounts[0].ToBytes());
    S.SetDynTokenChainBlocks(ID, 0, TBytes());
    S.SetDynTokenChainBlocks(99, 0, Accounts[0].ToBytes());
    TBytes OddICO = ICOs[0].ToBytes();
    OddICO.push_back(0);
    S.SetICOBlocks(0, OddICO);
    S.SetICOBlocks(0, TBytes());
    EXPECT_TRUE(Ui->Calls().empty());
}

}  // namespace
