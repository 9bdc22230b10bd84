// The six chain files: creation, raw batch bounds, typed reads and the look-ups
// with their first-match semantics, also after records change.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include "Blockchain/Blockchain.ICODat.h"
#include "Blockchain/Blockchain.QRV.h"
#include "Blockchain/Blockchain.QRVDynamic.h"
#include "Blockchain/Blockchain.SmartKey.h"
#include "Blockchain/Blockchain.Token.h"
#include "Blockchain/Blockchain.TokenDynamic.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

Tbc2 CoinBlock(uint8_t AHashByte, Integer AFrom = 0, Integer ATo = 1) {
    Tbc2 B;
    THash H{};
    H.fill(AHashByte);
    B.SetHash(H);
    auto S = B.Smart();
    auto P = S.tkn(0);
    P.SetTokenID(AFrom);
    S.Settkn(0, P);
    P.SetTokenID(ATo);
    S.Settkn(1, P);
    S.SetDelta(AHashByte);
    B.SetSmart(S);
    return B;
}

TTokenBase CoinAccount(Integer AOwner, const std::string& AAddress, Integer ATokenDatID = 1) {
    TTokenBase A;
    A.SetOwnerID(AOwner);
    A.SetToken(AAddress);
    A.SetTokenDatID(ATokenDatID);
    return A;
}

template <typename TRecord>
TRecord Random(uint32_t ASeed) {
    TBytes Bytes(TRecord::Size);
    for (size_t I = 0; I < Bytes.size(); ++I) Bytes[I] = static_cast<uint8_t>(ASeed * 131 + I * 7);
    TRecord R;
    R.Assign(Bytes.data());
    return R;
}

class ChainFiles : public ::testing::Test {
protected:
    TTempDir Dir;
    std::string Base() const { return Dir.Dir(); }
};

TEST_F(ChainFiles, FilesAreCreatedWhereAndWhenExpected) {
    TBlockchainQRV Coin(Base());
    TBlockchainQRVDynamic Accounts(Base());
    TBlockchainICODat ICO(Base());
    TBlockchainSmartKey Keys(Base());
    for (const char* Name :
         {"dbc/token.chn", "dbc/token64.db", "dbc/icodat.db", "smartc/smartkey.db"}) {
        ASSERT_TRUE(fs::exists(Dir / Name)) << Name;
        EXPECT_EQ(fs::file_size(Dir / Name), 0u) << Name;
    }
    EXPECT_EQ(Coin.GetBlocksCount(), 0);
    EXPECT_EQ(Coin.FullFilePath(), Dir / "dbc/token.chn");

    TBlockchainToken Chain(Base(), 7);
    TBlockchainTokenDynamic TokenAccounts(Base(), 7);
    EXPECT_FALSE(fs::exists(Dir / "smartc/7.chn"));
    EXPECT_FALSE(fs::exists(Dir / "smartc/7.tkn"));
    EXPECT_EQ(Chain.GetBlocksCount(), 0);
    EXPECT_EQ(TokenAccounts.GetBlocksCount(), 0);
    EXPECT_TRUE(fs::exists(Dir / "smartc/7.chn"));
    EXPECT_TRUE(fs::exists(Dir / "smartc/7.tkn"));
}

// Every file keeps every byte of its records, padding included.
TEST_F(ChainFiles, AllSixFilesRoundTripTheirRecords) {
    TBlockchainQRV Coin(Base());
    TBlockchainQRVDynamic Accounts(Base());
    TBlockchainICODat ICO(Base());
    TBlockchainSmartKey Keys(Base());
    TBlockchainToken Chain(Base(), 3);
    TBlockchainTokenDynamic TokenAccounts(Base(), 3);
    std::vector<TChainFileBase*> Files = {&Coin, &Accounts, &ICO, &Keys, &Chain, &TokenAccounts};
    for (TChainFileBase* F : Files) {
        TBytes Bytes;
        for (int R = 0; R < 3; ++R)
            for (Integer I = 0; I < F->GetBlockSize(); ++I)
                Bytes.push_back(static_cast<uint8_t>(R * 31 + I * 13 + F->GetBlockSize()));
        ASSERT_TRUE(F->WriteBlocksAsBytes(0, Bytes)) << F->FileName();
        EXPECT_EQ(F->GetBlocksCount(), 3) << F->FileName();
        EXPECT_EQ(F->ReadBlocksAsBytes(0, 10), Bytes) << F->FileName();
        EXPECT_EQ(fs::file_size(F->FullFilePath()), Bytes.size()) << F->FileName();
    }
}

// Bad arguments are no failure: the write is refused, the read is empty.
TEST_F(ChainFiles, RawBatchBounds) {
    TBlockchainQRV Coin(Base());
    const TBytes Three =
        RecordsToBytes(std::vector<Tbc2>{CoinBlock(1), CoinBlock(2), CoinBlock(3)});
    struct TWrite {
        Integer Skip;
        size_t Length;
        bool Written;
    };
    const std::vector<TWrite> Writes = {
        {0, 121, false},   // no multiple of the record size
        {-1, 120, false},  // negative
        {0, 0, true},      // empty: nothing to write, not refused
        {1, 120, false},   // past the end: no hole of zero records
        {0, 360, true},    // at the end of an empty file
        {3, 120, true},    // at the end: appends
        {5, 120, false},   // past the end
        {1, 240, true},    // inside: overwrites
    };
    for (const auto& W : Writes) {
        TBytes Bytes(Three.begin(), Three.begin() + std::min(W.Length, Three.size()));
        Bytes.resize(W.Length, 9);
        const Integer Before = Coin.GetBlocksCount();
        EXPECT_EQ(Coin.WriteBlocksAsBytes(W.Skip, Bytes), W.Written) << W.Skip << "/" << W.Length;
        if (!W.Written) {
            EXPECT_EQ(Coin.GetBlocksCount(), Before);
        }
    }
    EXPECT_EQ(Coin.GetBlocksCount(), 4);

    struct TRead {
        Integer Skip, Number, Records;
    };
    for (const TRead R :
         std::vector<TRead>{{-1, 3, 0}, {0, 0, 0}, {0, 10, 4}, {3, 10, 1}, {4, 1, 0}, {1, 2, 2}})
        EXPECT_EQ(Coin.ReadBlocksAsBytes(R.Skip, R.Number).size(), R.Records * 120u)
            << R.Skip << "/" << R.Number;
}

TEST_F(ChainFiles, ReadBlocksFromTheEndGivesNewestFirst) {
    TBlockchainToken Chain(Base(), 4);
    std::vector<TCbc4> Blocks(3);
    for (int I = 0; I < 3; ++I) {
        THash H{};
        H[0] = static_cast<uint8_t>(I);
        Blocks[I].SetHash(H);
    }
    ASSERT_TRUE(Chain.WriteBlocksAsBytes(0, RecordsToBytes(Blocks)));
    auto Order = [&](Integer ASkip, Integer AN, bool AFromEnd) {
        std::vector<int> Result;
        for (const auto& B : Chain.ReadBlocks(ASkip, AN, AFromEnd)) Result.push_back(B.Hash()[0]);
        return Result;
    };
    EXPECT_EQ(Order(0, 10, true), (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(Order(1, 10, true), (std::vector<int>{1, 0}));
    EXPECT_EQ(Order(0, 2, true), (std::vector<int>{2, 1}));
    EXPECT_EQ(Order(1, 10, false), (std::vector<int>{1, 2}));
    EXPECT_TRUE(Order(3, 10, true).empty());
    EXPECT_TRUE(Order(-1, 10, false).empty());
}

TEST_F(ChainFiles, TokenListLeavesOutTheFirstTwoRegistrations) {
    TBlockchainICODat ICO(Base());
    std::vector<TTokenICODat> Records(2);
    ASSERT_TRUE(ICO.WriteBlocksAsBytes(0, RecordsToBytes(Records)));
    EXPECT_TRUE(ICO.ReadBlocks(0, 10).empty());
    Records.resize(5);
    for (int I = 0; I < 5; ++I) Records[I].SetICOID(I);
    ASSERT_TRUE(ICO.WriteBlocksAsBytes(0, RecordsToBytes(Records)));
    auto Ids = [&](Integer ASkip, Integer AN) {
        std::vector<int> Result;
        for (const auto& R : ICO.ReadBlocks(ASkip, AN)) Result.push_back(R.ICOID());
        return Result;
    };
    EXPECT_EQ(Ids(0, 10), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(Ids(2, 10), (std::vector<int>{4}));
    EXPECT_EQ(Ids(1, 1), (std::vector<int>{3}));
    EXPECT_TRUE(Ids(3, 10).empty());
    EXPECT_TRUE(Ids(-1, 10).empty());
    TTokenICODat One;
    ASSERT_TRUE(ICO.TryGet(1, One));  // by index: no skip
    EXPECT_EQ(One.ICOID(), 1);
    EXPECT_FALSE(ICO.TryGet(5, One));
}

TEST_F(ChainFiles, TickerAndRegistryLookupsMatchExactlyAndTakeTheFirst) {
    TBlockchainICODat ICO(Base());
    std::vector<TTokenICODat> Records(4);
    const char* Tickers[] = {"", "QRV", "ABC", "ABC"};
    for (int I = 0; I < 4; ++I) {
        Records[I].SetAbreviature(Tickers[I]);
        Records[I].SetICOID(I);
    }
    ASSERT_TRUE(ICO.WriteBlocksAsBytes(0, RecordsToBytes(Records)));
    TTokenICODat Found;
    ASSERT_TRUE(ICO.TryGet(std::string("ABC"), Found));
    EXPECT_EQ(Found.ICOID(), 2);
    EXPECT_FALSE(ICO.TryGet(std::string("abc"), Found));

    TBlockchainSmartKey Keys(Base());
    std::vector<TCSmartKey> K(3);
    K[0].SetAbreviature("AAA");
    K[0].Setkey1("0xaaa");
    K[0].SetSmartID(5);
    K[1].SetAbreviature("BBB");
    K[1].Setkey1("AAA");
    K[1].SetSmartID(6);
    K[2].SetAbreviature("CCC");
    K[2].Setkey1("0xccc");
    K[2].SetSmartID(5);
    ASSERT_TRUE(Keys.WriteBlocksAsBytes(0, RecordsToBytes(K)));
    TCSmartKey Key;
    ASSERT_TRUE(Keys.TryGet(std::string("AAA"), Key));
    EXPECT_EQ(Key.SmartID(), 5);
    ASSERT_TRUE(Keys.TryGet(std::string("0xccc"), Key));
    EXPECT_EQ(Key.Abreviature(), "CCC");
    EXPECT_FALSE(Keys.TryGet(std::string("ccc"), Key));
    ASSERT_TRUE(Keys.TryGet(5, Key));
    EXPECT_EQ(Key.Abreviature(), "AAA");
    EXPECT_FALSE(Keys.TryGet(7, Key));
    EXPECT_EQ(Keys.ReadBlocks(1, 5).size(), 2u);
}

TEST_F(ChainFiles, CoinAccountLookupsNeedTokenDatIDOne) {
    TBlockchainQRVDynamic Accounts(Base());
    const std::vector<TTokenBase> Records = {CoinAccount(5, "0xa", 2), CoinAccount(5, "0xa"),
                                             CoinAccount(5, "0xa"), CoinAccount(6, "0xb")};
    ASSERT_TRUE(Accounts.WriteBlocksAsBytes(0, RecordsToBytes(Records)));
    Integer Index = -1;
    TTokenBase A;
    ASSERT_TRUE(Accounts.TryGet(std::string("0xa"), Index, A));
    EXPECT_EQ(Index, 1);
    ASSERT_TRUE(Accounts.TryGet(5, Index, A));
    EXPECT_EQ(Index, 1);
    EXPECT_FALSE(Accounts.TryGet(std::string("0xA"), Index, A));
    EXPECT_FALSE(Accounts.TryGet(7, Index, A));

    // The indexes follow changed records: record 1 gets another address and
    // owner, so the next record matching is the first one now.
    Accounts.WriteBlock(1, CoinAccount(9, "0xz"));
    ASSERT_TRUE(Accounts.TryGet(std::string("0xa"), Index, A));
    EXPECT_EQ(Index, 2);
    ASSERT_TRUE(Accounts.TryGet(std::string("0xz"), Index, A));
    EXPECT_EQ(Index, 1);
    ASSERT_TRUE(Accounts.TryGet(5, Index, A));
    EXPECT_EQ(Index, 2);
    // A raw batch write too.
    ASSERT_TRUE(Accounts.WriteBlocksAsBytes(0, CoinAccount(5, "0xa").ToBytes()));
    ASSERT_TRUE(Accounts.TryGet(std::string("0xa"), Index, A));
    EXPECT_EQ(Index, 0);
}

TEST_F(ChainFiles, TokenAccountLookupsHaveNoTokenDatIDTest) {
    TBlockchainTokenDynamic Accounts(Base(), 2);
    std::vector<TCTokensBase> Records(2);
    Records[0].SetOwnerID(3);
    Records[0].SetToken("0xt0");
    Records[1].SetOwnerID(4);
    Records[1].SetToken("0xt1");
    ASSERT_TRUE(Accounts.WriteBlocksAsBytes(0, RecordsToBytes(Records)));
    Integer Index = -1;
    TCTokensBase A;
    ASSERT_TRUE(Accounts.TryGet(4, Index, A));
    EXPECT_EQ(Index, 1);
    ASSERT_TRUE(Accounts.TryGet(std::string("0xt0"), Index, A));
    EXPECT_EQ(Index, 0);
}

TEST_F(ChainFiles, AccountWritesReachTheFile) {
    TBlockchainQRVDynamic Accounts(Base());
    ASSERT_TRUE(Accounts.WriteBlocksAsBytes(0, RecordsToBytes(std::vector<TTokenBase>(3))));
    TTokenBase A = CoinAccount(1, "0x1");
    Accounts.WriteBlock(-1, A);  // nothing
    Accounts.WriteBlock(4, A);   // past the end: nothing
    EXPECT_EQ(Accounts.GetBlocksCount(), 3);
    Accounts.WriteBlock(3, A);  // at the end: appends
    EXPECT_EQ(fs::file_size(Dir / "dbc/token64.db"), 4u * 104);

    // Also inside one open of the file (as a batch of the store holds it).
    Accounts.DoOpen();
    A.SetLastBlock(77);
    Accounts.WriteBlock(1, A);
    TTokenBase Back;
    ASSERT_TRUE(Accounts.TryReadBlock(1, Back));
    EXPECT_EQ(Back.LastBlock(), 77);
    // In the file at once, before the operation ends: a process killed now
    // loses nothing.
    EXPECT_EQ(RecordsFromBytes<TTokenBase>(ReadFileBytes(Base() + "dbc/token64.db"))[1].LastBlock(),
              77);
    Accounts.DoClose();
    TBlockchainQRVDynamic Fresh(Base());
    ASSERT_TRUE(Fresh.TryReadBlock(1, Back));
    EXPECT_EQ(Back.ToBytes(), A.ToBytes());
    EXPECT_FALSE(Fresh.TryReadBlock(4, Back));
    EXPECT_FALSE(Fresh.TryReadBlock(-1, Back));
}

TEST_F(ChainFiles, HashLookupIsExactLowerCaseAndFirstMatch) {
    TBlockchainQRV Coin(Base());
    const std::vector<Tbc2> Blocks = {CoinBlock(0x10), CoinBlock(0xAB), CoinBlock(0x20),
                                      CoinBlock(0xAB)};
    ASSERT_TRUE(Coin.WriteBlocksAsBytes(0, RecordsToBytes(Blocks)));
    const std::string Hash = HashToHex(Blocks[1].Hash());
    std::string Upper = Hash;
    for (char& C : Upper) C = static_cast<char>(std::toupper(C));
    Integer Num = -1;
    Tbc2 Found;
    ASSERT_TRUE(Coin.TryGet(Hash, Num, Found));
    EXPECT_EQ(Num, 1);
    EXPECT_EQ(Found.ToBytes(), Blocks[1].ToBytes());
    EXPECT_FALSE(Coin.TryGet(Upper, Num, Found));
    EXPECT_FALSE(Coin.TryGet(Hash.substr(1), Num, Found));
    EXPECT_FALSE(Coin.TryGet(std::string(), Num, Found));

    // The index stays right while blocks change and arrive.
    ASSERT_TRUE(Coin.WriteBlocksAsBytes(1, CoinBlock(0x30).ToBytes()));
    ASSERT_TRUE(Coin.TryGet(Hash, Num, Found));
    EXPECT_EQ(Num, 3);
    ASSERT_TRUE(Coin.WriteBlocksAsBytes(4, CoinBlock(0x40).ToBytes()));
    ASSERT_TRUE(Coin.TryGet(HashToHex(CoinBlock(0x40).Hash()), Num, Found));
    EXPECT_EQ(Num, 4);
    ASSERT_TRUE(Coin.TryGet(HashToHex(CoinBlock(0x30).Hash()), Num, Found));
    EXPECT_EQ(Num, 1);
}

TEST_F(ChainFiles, HashIndexHoldsManyBlocks) {
    TBlockchainQRV Coin(Base());
    std::vector<Tbc2> Blocks(5000);
    for (size_t I = 0; I < Blocks.size(); ++I) {
        THash H{};
        StoreLE<uint32_t>(H.data(), static_cast<uint32_t>(I * 2654435761u));
        StoreLE<uint32_t>(H.data() + 28, static_cast<uint32_t>(I));
        Blocks[I].SetHash(H);
    }
    ASSERT_TRUE(Coin.WriteBlocksAsBytes(0, RecordsToBytes(Blocks)));
    Integer Num = -1;
    Tbc2 Found;
    for (size_t I : {0u, 1u, 2047u, 4999u}) {
        ASSERT_TRUE(Coin.TryGet(HashToHex(Blocks[I].Hash()), Num, Found)) << I;
        EXPECT_EQ(Num, static_cast<Integer>(I));
    }
    for (size_t I = 0; I < 3000; ++I) Blocks[I].Data()[5] ^= 0xFF;  // new hashes, appended
    ASSERT_TRUE(Coin.WriteBlocksAsBytes(
        5000, RecordsToBytes(std::vector<Tbc2>(Blocks.begin(), Blocks.begin() + 3000))));
    ASSERT_TRUE(Coin.TryGet(HashToHex(Blocks[2999].Hash()), Num, Found));
    EXPECT_EQ(Num, 7999);
}

// The index of a short chain starts small and grows as blocks arrive, one at a time and in
// batches, past its first sizes and past a whole chunk of 65,536 entries; every block stays found.
TEST_F(ChainFiles, HashIndexGrowsWithItsChainAcrossItsChunks) {
    TBlockchainQRV Coin(Base());
    auto block = [](size_t AIndex) {
        Tbc2 B;
        THash H{};
        StoreLE<uint32_t>(H.data(), static_cast<uint32_t>(AIndex * 2654435761u));
        StoreLE<uint32_t>(H.data() + 28, static_cast<uint32_t>(AIndex));
        B.SetHash(H);
        return B;
    };
    ASSERT_TRUE(Coin.WriteBlocksAsBytes(0, block(0).ToBytes()));
    Integer Num = -1;
    Tbc2 Found;
    ASSERT_TRUE(Coin.TryGet(HashToHex(block(0).Hash()), Num, Found));  // the index starts
    size_t Count = 1;
    for (; Count < 200; ++Count)
        ASSERT_TRUE(Coin.WriteBlocksAsBytes(static_cast<Integer>(Count), block(Count).ToBytes()));
    while (Count < 66000) {
        std::vector<Tbc2> Batch;
        for (size_t I = 0; I < 3000 && Count + I < 66000; ++I) Batch.push_back(block(Count + I));
        ASSERT_TRUE(Coin.WriteBlocksAsBytes(static_cast<Integer>(Count), RecordsToBytes(Batch)));
        Count += Batch.size();
    }
    for (size_t I : {0u, 63u, 64u, 65u, 127u, 128u, 199u, 65535u, 65536u, 65999u}) {
        ASSERT_TRUE(Coin.TryGet(HashToHex(block(I).Hash()), Num, Found)) << I;
        EXPECT_EQ(Num, static_cast<Integer>(I));
    }
}

// The index grows a step at a time (as the store's background indexing does)
// while blocks change and arrive; every answer stays the file's first match.
TEST_F(ChainFiles, HashIndexBuiltStepByStepStaysRight) {
    TBlockchainQRV Coin(Base());
    std::vector<Tbc2> Blocks;
    for (int I = 0; I < 10; ++I) Blocks.push_back(CoinBlock(static_cast<uint8_t>(0x10 + I)));
    ASSERT_TRUE(Coin.WriteBlocksAsBytes(0, RecordsToBytes(Blocks)));
    EXPECT_FALSE(Coin.IndexMore(3));
    ASSERT_TRUE(Coin.WriteBlocksAsBytes(5, CoinBlock(0xA5).ToBytes()));   // not indexed yet
    ASSERT_TRUE(Coin.WriteBlocksAsBytes(1, CoinBlock(0xA1).ToBytes()));   // indexed part
    ASSERT_TRUE(Coin.WriteBlocksAsBytes(10, CoinBlock(0xAA).ToBytes()));  // appended
    struct TCase {
        uint8_t Byte;
        Integer Expected;
    };
    for (const TCase C : std::vector<TCase>{
             {0x11, -1}, {0xA1, 1}, {0x15, -1}, {0xA5, 5}, {0xAA, 10}, {0x17, 7}, {0x10, 0}}) {
        Integer Num = -1;
        Tbc2 Found;
        EXPECT_EQ(Coin.TryGet(HashToHex(CoinBlock(C.Byte).Hash()), Num, Found), C.Expected >= 0)
            << int(C.Byte);
        if (C.Expected >= 0) {
            EXPECT_EQ(Num, C.Expected) << int(C.Byte);
        }
    }
    EXPECT_TRUE(Coin.IndexMore(1));
    ASSERT_TRUE(Coin.WriteBlocksAsBytes(11, CoinBlock(0xAB).ToBytes()));
    Integer Num = -1;
    Tbc2 Found;
    ASSERT_TRUE(Coin.TryGet(HashToHex(CoinBlock(0xAB).Hash()), Num, Found));
    EXPECT_EQ(Num, 11);
}

TEST_F(ChainFiles, QRVAddressesScanFromTheEnd) {
    TBlockchainQRVDynamic Accounts(Base());
    const std::vector<TTokenBase> Records = {CoinAccount(2, "0xold"), CoinAccount(3, "0xthree"),
                                             CoinAccount(2, "0xnew"), CoinAccount(4, "0xfour", 2)};
    ASSERT_TRUE(Accounts.WriteBlocksAsBytes(0, RecordsToBytes(Records)));
    std::unordered_map<Integer, std::string> Dict = {{2, ""}, {3, ""}};
    Accounts.GetQRVAddresses(Dict);
    EXPECT_EQ(Dict[2], "0xnew");
    EXPECT_EQ(Dict[3], "0xthree");

    // An unknown owner and an owner without a coin record stay empty; the scan
    // then runs to record 0.
    Dict = {{2, ""}, {4, ""}, {99, ""}};
    Accounts.GetQRVAddresses(Dict);
    EXPECT_EQ(Dict[2], "0xold");
    EXPECT_EQ(Dict[4], "");
    EXPECT_EQ(Dict[99], "");

    Dict.clear();
    Accounts.GetQRVAddresses(Dict);
    EXPECT_TRUE(Dict.empty());
}

TEST_F(ChainFiles, NestedOperationsKeepTheFileOpen) {
    TBlockchainQRV Coin(Base());
    EXPECT_TRUE(Coin.DoOpen());
    EXPECT_FALSE(Coin.DoOpen());
    EXPECT_TRUE(Coin.WriteBlocksAsBytes(0, CoinBlock(1).ToBytes()));
    EXPECT_TRUE(Coin.IsOpened());
    Coin.DoClose();
    EXPECT_FALSE(Coin.IsOpened());
    EXPECT_EQ(Coin.GetBlocksCount(), 1);
}

// Runs AWrite with writes past AMaxBytes of any file refused by the system (as
// a full disk would), so that a write fails part of the way through.
void WithFileSizeLimit(rlim_t AMaxBytes, const std::function<void()>& AWrite) {
    rlimit Old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Old), 0);
    const auto OldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit Limited = Old;
    Limited.rlim_cur = AMaxBytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Limited), 0);
    try {
        AWrite();
    } catch (...) {
        setrlimit(RLIMIT_FSIZE, &Old);
        std::signal(SIGXFSZ, OldHandler);
        throw;
    }
    setrlimit(RLIMIT_FSIZE, &Old);
    std::signal(SIGXFSZ, OldHandler);
}

// A write that fails part of the way: the file goes back to the records it held (whole records
// of the batch that reached it are cut away again, so that nothing stays that the store did not
// finish), and what the object keeps in memory agrees with the file.
TEST_F(ChainFiles, AWriteThatFailsPartOfTheWayLeavesMemoryAgreeingWithTheFile) {
    TBlockchainQRV Coin(Base());
    std::vector<Tbc2> Blocks;
    for (uint8_t I = 0; I < 4; ++I) Blocks.push_back(CoinBlock(I + 1));
    ASSERT_TRUE(Coin.WriteBlocksAsBytes(0, RecordsToBytes(Blocks)));
    ASSERT_EQ(Coin.FindHash(HashToHex(Blocks[3].Hash())), 3);  // the index is built
    std::vector<Tbc2> New;
    for (uint8_t I = 0; I < 4; ++I) New.push_back(CoinBlock(0x50 + I));
    // Blocks 2, 3 and 4 fit under the limit, block 5 does not.
    WithFileSizeLimit(5 * 120, [&] {
        EXPECT_THROW(Coin.WriteBlocksAsBytes(2, RecordsToBytes(New)), EInOutError);
    });
    // Back to four records: the two it held were overwritten in place, the one appended is gone.
    EXPECT_EQ(Coin.GetBlocksCount(), 4);
    EXPECT_EQ(fs::file_size(Dir / "dbc/token.chn"), 4u * 120);
    struct TCase {
        std::string Hash;
        Integer Index;
    };
    for (const auto& C : std::vector<TCase>{{HashToHex(New[0].Hash()), 2},
                                            {HashToHex(New[1].Hash()), 3},
                                            {HashToHex(New[2].Hash()), -1},
                                            {HashToHex(New[3].Hash()), -1},
                                            {HashToHex(Blocks[2].Hash()), -1},
                                            {HashToHex(Blocks[1].Hash()), 1}})
        EXPECT_EQ(Coin.FindHash(C.Hash), C.Index) << C.Hash;

    // Accounts: a batch that changes two records and appends past the limit.
    TBlockchainQRVDynamic Accounts(Base());
    std::vector<TTokenBase> Records;
    for (Integer I = 0; I < 4; ++I) Records.push_back(CoinAccount(I, "0x" + std::to_string(I)));
    ASSERT_TRUE(Accounts.WriteBlocksAsBytes(0, RecordsToBytes(Records)));
    ASSERT_EQ(Accounts.FindFirstByAddress("0x3", true), 3);  // the indexes are built
    std::vector<TTokenBase> Changed;
    for (Integer I = 2; I < 7; ++I)
        Changed.push_back(CoinAccount(10 + I, "0xn" + std::to_string(I)));
    // Records 2, 3 and 4 fit under the limit, 5 and 6 do not.
    WithFileSizeLimit(5 * 104, [&] {
        EXPECT_THROW(Accounts.WriteBlocksAsBytes(2, RecordsToBytes(Changed)), EInOutError);
    });
    const TBytes OnDisk = TBlockchainQRVDynamic(Base()).ReadBlocksAsBytes(0, 10);
    EXPECT_EQ(OnDisk.size(), 4u * 104);
    EXPECT_EQ(Accounts.ReadBlocksAsBytes(0, 10), OnDisk);
    EXPECT_EQ(Accounts.GetBlocksCount(), 4);
    struct TAddressCase {
        std::string Address;
        Integer Index;
    };
    for (const auto& C :
         std::vector<TAddressCase>{{"0xn2", 2}, {"0xn3", 3}, {"0xn4", -1}, {"0x3", -1}, {"0x1", 1}})
        EXPECT_EQ(Accounts.FindFirstByAddress(C.Address, true), C.Index) << C.Address;
}

// The owner and address indexes against a plain scan of the file, while
// records arrive and change keys (many of them sharing a key), through one
// object and through a second one on the same file.
TEST_F(ChainFiles, AccountIndexesAgreeWithAScanWhileRecordsArriveAndChange) {
    TBlockchainQRVDynamic Accounts(Base());
    TBlockchainQRVDynamic Other(Base());
    uint64_t Rng = 7;
    auto Next = [&](uint64_t AMod) {
        Rng = Rng * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<Integer>((Rng >> 33) % AMod);
    };
    // Few owners and addresses, so that most keys have many records; TokenDatID
    // 1 or 2, so that the first coin record is often not the first record.
    auto Make = [&] { return CoinAccount(Next(6), "0xa" + std::to_string(Next(5)), 1 + Next(2)); };
    auto Check = [&](TBlockchainQRVDynamic& AFile, const std::string& AWhen) {
        const auto All = RecordsFromBytes<TTokenBase>(ReadFileBytes(Base() + "/dbc/token64.db"));
        for (Integer Key = 0; Key < 7; ++Key) {
            const std::string Address = "0xa" + std::to_string(Key);
            std::vector<Integer> ByOwner, ByAddress;
            Integer FirstCoinOwner = -1, FirstCoinAddress = -1;
            for (Integer I = 0; I < static_cast<Integer>(All.size()); ++I) {
                const bool Coin = All[I].TokenDatID() == 1;
                if (All[I].OwnerID() == Key) {
                    ByOwner.push_back(I);
                    if (Coin && FirstCoinOwner < 0) FirstCoinOwner = I;
                }
                if (All[I].Token() == Address) {
                    ByAddress.push_back(I);
                    if (Coin && FirstCoinAddress < 0) FirstCoinAddress = I;
                }
            }
            ASSERT_EQ(AFile.FindAllByOwner(Key), ByOwner) << AWhen << " owner " << Key;
            ASSERT_EQ(AFile.FindAllByAddress(Address), ByAddress) << AWhen << " " << Address;
            ASSERT_EQ(AFile.FindFirstByOwner(Key, true), FirstCoinOwner) << AWhen;
            ASSERT_EQ(AFile.FindFirstByAddress(Address, true), FirstCoinAddress) << AWhen;
            ASSERT_EQ(AFile.FindFirstByOwner(Key, false), ByOwner.empty() ? -1 : ByOwner[0]);
        }
    };
    for (int Round = 0; Round < 60; ++Round) {
        TBlockchainQRVDynamic& Writer = Round % 5 == 4 ? Other : Accounts;
        const Integer Count = Writer.GetBlocksCount();
        switch (Next(4)) {
            case 0: {  // a batch appended
                std::vector<TTokenBase> Batch;
                for (Integer I = 1 + Next(40); I > 0; --I) Batch.push_back(Make());
                ASSERT_TRUE(Writer.WriteBlocksAsBytes(Count, RecordsToBytes(Batch)));
                break;
            }
            case 1: {  // a batch that overwrites and appends
                std::vector<TTokenBase> Batch;
                for (Integer I = 1 + Next(20); I > 0; --I) Batch.push_back(Make());
                ASSERT_TRUE(Writer.WriteBlocksAsBytes(Next(Count + 1), RecordsToBytes(Batch)));
                break;
            }
            default:  // one record changed (or appended at the end)
                Writer.WriteBlock(Next(Count + 1), Make());
                break;
        }
        Check(Accounts, "round " + std::to_string(Round));
        if (Round % 10 == 9) Check(Other, "other, round " + std::to_string(Round));
    }
    EXPECT_GT(Accounts.GetBlocksCount(), 200);
}

// Arriving records that all share one key are added at the end of that key's
// records at once: a file of such records loads and grows without a walk over
// them each time (this would take minutes otherwise).
TEST_F(ChainFiles, ManyRecordsWithOneKeyLoadAndGrowQuickly) {
    const Integer N = 200000;
    {
        TBlockchainQRVDynamic Accounts(Base());
        ASSERT_TRUE(Accounts.WriteBlocksAsBytes(
            0, RecordsToBytes(std::vector<TTokenBase>(N, CoinAccount(5, "0xsame", 2)))));
        for (Integer I = 0; I < 3; ++I)
            ASSERT_TRUE(Accounts.WriteBlocksAsBytes(
                N + I * 3000,
                RecordsToBytes(std::vector<TTokenBase>(3000, CoinAccount(5, "0xsame", 2)))));
        Accounts.WriteBlock(N + 9000, CoinAccount(5, "0xsame"));
        EXPECT_EQ(Accounts.FindFirstByOwner(5, true), N + 9000);
    }
    TBlockchainQRVDynamic Again(Base());
    EXPECT_EQ(Again.FindFirstByAddress("0xsame", true), N + 9000);
    EXPECT_EQ(Again.FindFirstByAddress("0xsame", false), 0);
    EXPECT_EQ(Again.FindAllByOwner(5).size(), static_cast<size_t>(N + 9001));
}

TEST_F(ChainFiles, AFileThatCannotBeOpenedRaisesAndReleasesTheLock) {
    TBlockchainToken Chain(Base(), 11);
    fs::create_directories(Dir / "smartc/11.chn");  // a folder where the file should be
    EXPECT_THROW(Chain.GetBlocksCount(), EInOutError);
    bool Free = false;
    std::thread([&] {
        Free = Chain.Lock().try_lock();
        if (Free) Chain.Lock().unlock();
    }).join();
    EXPECT_TRUE(Free);
}

}  // namespace
