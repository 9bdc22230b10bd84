// The chain store on a hostile disk and folder: a store that fails at any byte (a full disk)
// leaves the chain and its accounts agreeing, and ends byte for byte as the node's once space is
// back; the repair at start reaches back as far as accounts were left behind, and cuts a tail of
// records that are no blocks; things other than regular files at the files' names are refused at
// start; files cut or replaced by another program while the store runs are read again, and a cut
// in the very instant of a read ends the program with a message instead of a signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <random>

#include "StoreFixture.h"
#include "App/App.Paths.h"
#include "Blockchain/Blockchain.Intf.h"
#include "Blockchain/Blockchain.QRV.h"
#include "App/App.Logs.h"
#include "support/ChainModel.h"
#include "support/LogLines.h"
#include "support/Wait.h"
#include "support/ExceptionMessage.h"
#include "support/OddFiles.h"
#include "support/ScopedLogs.h"

namespace {

namespace fs = std::filesystem;

template <typename TRecord>
TBytes BytesOf(const std::vector<TRecord>& ARecords, Integer AFrom, Integer ATo) {
    return RecordsToBytes(std::vector<TRecord>(ARecords.begin() + AFrom, ARecords.begin() + ATo));
}

void WriteMark(const std::string& APath, int64_t ACount) {
    uint8_t Bytes[8];
    StoreLE<int64_t>(Bytes, ACount);
    WriteFileText(APath, std::string(reinterpret_cast<const char*>(Bytes), 8));
}

// A generated chain with many accounts (most named by few blocks, so that accounts left behind
// show), its coin chain and token 2's chain on disk up to a point with their accounts as before any
// block.
class StoreFailures : public TStoreTest {
protected:
    void TearDown() override {
        SetWriteLimitForTests(-1);
        SetAfterFileCheckForTests(nullptr);
        TStoreTest::TearDown();
    }
    void Prepare(Integer ACoinBlocks, Integer ATokenBlocks, Integer APresent,
                 Integer AAccounts = 400) {
        Store.reset();
        fs::remove_all(Dir / "dbc");
        fs::remove_all(Dir / "smartc");
        TChainGenOptions O;
        O.OutDir = Dir.Path();
        O.Accounts = AAccounts;
        O.Blocks = ACoinBlocks;
        O.Tokens = 1;
        O.TokenBlocks = ATokenBlocks;
        O.TokenAccounts = AAccounts * 3 / 4;
        O.Seed = 11;
        O.Arbitrary = true;
        Gen = std::make_unique<TGenerated>(O);
        CoinBefore = Gen->Gen.Accounts();
        for (auto& A : CoinBefore) A.SetLastBlock(0);
        TokenBefore = Gen->Gen.TokenAccounts(0);
        for (auto& A : TokenBefore) A.SetLastBlock(0);
        WriteFile("dbc/icodat.db", Gen->Gen.ICOs());
        WriteFile("dbc/token64.db", CoinBefore);
        WriteFile("dbc/token.chn",
                  std::vector<Tbc2>(Gen->Coin.begin(), Gen->Coin.begin() + APresent));
        WriteFile("smartc/smartkey.db", Gen->Gen.SmartKeys());
        WriteFile("smartc/2.tkn", TokenBefore);
        WriteFile("smartc/2.chn",
                  std::vector<TCbc4>(Gen->Token[0].begin(), Gen->Token[0].begin() + APresent));
    }
    std::vector<Integer> CoinLastBlocks() {
        return LastBlocksOf(ReadFile<TTokenBase>("dbc/token64.db"));
    }
    std::vector<Integer> TokenLastBlocks() {
        return LastBlocksOf(ReadFile<TCTokensBase>("smartc/2.tkn"));
    }

    std::unique_ptr<TGenerated> Gen;
    std::vector<TTokenBase> CoinBefore;
    std::vector<TCTokensBase> TokenBefore;
};

// The disk fills at a chosen byte of a batch of 20 blocks (before its first byte, within its first
// record, at a record's end, within a later record, one byte short of the end): the store raises,
// the chain holds the blocks it held, and the accounts are those of these blocks. Once space is
// back the next batch starts from what is really stored, and the files end as the node's, also
// after a restart.
TEST_F(StoreFailures, AStoreThatFailsAtAnyByteLeavesTheChainAndItsAccountsAgreeing) {
    struct TChain {
        const char* Name;
        std::string File;
        Integer RecordSize;
    };
    const TChain chains[] = {{"coin chain", "dbc/token.chn", 120},
                             {"token chain", "smartc/2.chn", 264}};
    for (const TChain& Chain : chains) {
        for (const int64_t FailAt :
             {int64_t(0), int64_t(1), int64_t(Chain.RecordSize - 1), int64_t(Chain.RecordSize),
              int64_t(5 * Chain.RecordSize + 60), int64_t(20 * Chain.RecordSize - 1)}) {
            SCOPED_TRACE(std::string(Chain.Name) + ", full at byte " + std::to_string(FailAt));
            Store.reset();
            Prepare(40, 40, 10);
            const bool Coin = Chain.RecordSize == 120;
            TBlockchain& S = Open();
            auto Count = [&] {
                return Coin ? S.GetQRVChainBlocksCount() : S.GetTokenChainBlocksCount(2);
            };
            auto StoreBlocks = [&](Integer AFrom, Integer ATo) {
                if (Coin) {
                    S.SetQRVChainBlocks(AFrom, BytesOf(Gen->Coin, AFrom, ATo));
                } else {
                    S.SetTokenChainBlocks(2, AFrom, BytesOf(Gen->Token[0], AFrom, ATo));
                }
            };
            auto Expected = [&](Integer ACount) {
                return Coin ? LastBlocksAfter(Gen->Coin, ACount, CoinBefore)
                            : LastBlocksAfter(Gen->Token[0], ACount, TokenBefore);
            };
            auto Accounts = [&] { return Coin ? CoinLastBlocks() : TokenLastBlocks(); };
            ASSERT_EQ(Accounts(), Expected(10));
            Ui->Clear();

            SetWriteLimitForTests(FailAt, Chain.File);
            EXPECT_THROW(StoreBlocks(10, 30), EInOutError);
            SetWriteLimitForTests(-1);
            EXPECT_EQ(Count(), 10);
            EXPECT_EQ(fs::file_size(PathOf(Chain.File)),
                      static_cast<uintmax_t>(10 * Chain.RecordSize));
            EXPECT_EQ(Accounts(), Expected(10));
            EXPECT_TRUE(Ui->Calls().empty());

            // Space is back: the sync asks from what is stored.
            StoreBlocks(Count(), 30);
            StoreBlocks(Count(), 40);
            EXPECT_EQ(Accounts(), Expected(40));
            const TBytes Node = Coin ? RecordsToBytes(Gen->Coin) : RecordsToBytes(Gen->Token[0]);
            EXPECT_EQ(ReadFileBytes(PathOf(Chain.File)), Node);
            const TBytes NodeAccounts = Coin ? RecordsToBytes(Gen->Gen.Accounts())
                                             : RecordsToBytes(Gen->Gen.TokenAccounts(0));
            const std::string AccountsFile = Coin ? "dbc/token64.db" : "smartc/2.tkn";
            EXPECT_EQ(ReadFileBytes(PathOf(AccountsFile)), NodeAccounts);
            Open();
            EXPECT_EQ(ReadFileBytes(PathOf(Chain.File)), Node);
            EXPECT_EQ(ReadFileBytes(PathOf(AccountsFile)), NodeAccounts);
        }
    }
}

// Blocks stored without their accounts moved on (a failed write whose cut back failed too): they
// are moved on before the next batch is stored, so the accounts agree with every stored block.
TEST_F(StoreFailures, BlocksStoredWithoutTheirAccountsAreMovedOnBeforeTheNextBatch) {
    Prepare(40, 40, 10);
    TBlockchain& S = Open();
    // Written behind the store's back, as the failed write left them.
    TBlockchainQRV Chain(Dir.Dir());
    ASSERT_TRUE(Chain.WriteBlocksAsBytes(10, BytesOf(Gen->Coin, 10, 25)));
    S.SetQRVChainBlocks(25, BytesOf(Gen->Coin, 25, 30));
    EXPECT_EQ(CoinLastBlocks(), LastBlocksAfter(Gen->Coin, 30, CoinBefore));
}

// The repair at start reaches back to the first block whose accounts were left behind, however
// far that is (here more than two batches of the node protocol before the end): from the mark of
// what was applied, or, with no usable mark (files of an earlier version, or a mark past the
// chain's end), from the first block.
TEST_F(StoreFailures, TheRepairAtStartReachesBackToTheFirstBlockLeftBehind) {
    struct TCase {
        const char* Why;
        int64_t Mark;  // -1: no mark file
    };
    const TCase cases[] = {
        {"marked at 1000", 1000}, {"no mark", -1}, {"a mark past the end", 99999}};
    for (const TCase& C : cases) {
        SCOPED_TRACE(C.Why);
        // Accounts enough that many are named by none of the last 3,000 blocks.
        Prepare(7000, 7000, 7000, 8000);
        // The accounts as the first 1000 blocks of each chain left them.
        std::vector<TTokenBase> Coin = CoinBefore;
        const auto CoinLast = LastBlocksAfter(Gen->Coin, 1000, CoinBefore);
        for (size_t A = 0; A < Coin.size(); ++A) Coin[A].SetLastBlock(CoinLast[A]);
        WriteFile("dbc/token64.db", Coin);
        std::vector<TCTokensBase> Token = TokenBefore;
        const auto TokenLast = LastBlocksAfter(Gen->Token[0], 1000, TokenBefore);
        for (size_t A = 0; A < Token.size(); ++A) Token[A].SetLastBlock(TokenLast[A]);
        WriteFile("smartc/2.tkn", Token);
        if (C.Mark >= 0) {
            WriteMark(PathOf("dbc/token.chn.applied"), C.Mark);
            WriteMark(PathOf("smartc/2.chn.applied"), C.Mark);
        }
        Open();
        EXPECT_EQ(ReadFileBytes(PathOf("dbc/token64.db")), RecordsToBytes(Gen->Gen.Accounts()));
        EXPECT_EQ(ReadFileBytes(PathOf("smartc/2.tkn")), RecordsToBytes(Gen->Gen.TokenAccounts(0)));
    }
}

// The tail a crash (a file extended but never written) leaves on a chain file after its last
// stored batch: whole records of zeros, possibly with a block written after them. The start cuts
// the chain back at the first of them before any account is moved onto them, with or without a
// mark of what was applied; the sync then asks for the rest, and the files end as the node's,
// also after a restart.
TEST_F(StoreFailures, ATailOfZeroRecordsIsCutAtStartAndAskedForAgain) {
    struct TChain {
        const char* Name;
        std::string File;
        std::string AccountsFile;
        Integer RecordSize;
    };
    const TChain chains[] = {{"coin chain", "dbc/token.chn", "dbc/token64.db", 120},
                             {"token chain", "smartc/2.chn", "smartc/2.tkn", 264}};
    struct TTail {
        const char* Name;
        Integer Records;
        bool BlockAfter;  // the node's next-but-one block written after the zeros
        // The node's next ten blocks written, and everything from the first page boundary past
        // the stored ones read back as zeros (pages the system never wrote): the boundary falls
        // inside a block, which is cut with the rest.
        bool ZerosFromAPage = false;
    };
    const TTail tails[] = {
        {"a record of zeros", 1, false},
        {"three records of zeros", 3, false},
        {"a record of zeros, then a block", 1, true},
        {"ten blocks, zeros from a page boundary inside one", 0, false, true},
    };
    constexpr Integer kStored = 30, kNode = 40;
    for (const TChain& Chain : chains) {
        for (const TTail& Tail : tails) {
            for (const bool WithMark : {true, false}) {
                SCOPED_TRACE(std::string(Chain.Name) + ", " + Tail.Name +
                             (WithMark ? ", applied mark at its blocks' end" : ", no mark"));
                Prepare(kNode, kNode, kStored);
                const bool Coin = Chain.RecordSize == 120;
                const auto Expected = [&](Integer ACount) {
                    return Coin ? LastBlocksAfter(Gen->Coin, ACount, CoinBefore)
                                : LastBlocksAfter(Gen->Token[0], ACount, TokenBefore);
                };
                const auto Accounts = [&] { return Coin ? CoinLastBlocks() : TokenLastBlocks(); };
                if (WithMark) {
                    // As a clean stop left them: every stored block applied and marked.
                    const auto Last = Expected(kStored);
                    if (Coin) {
                        std::vector<TTokenBase> A = CoinBefore;
                        for (size_t I = 0; I < A.size(); ++I) A[I].SetLastBlock(Last[I]);
                        WriteFile("dbc/token64.db", A);
                    } else {
                        std::vector<TCTokensBase> A = TokenBefore;
                        for (size_t I = 0; I < A.size(); ++I) A[I].SetLastBlock(Last[I]);
                        WriteFile("smartc/2.tkn", A);
                    }
                    WriteMark(PathOf(Chain.File + ".applied"), kStored);
                }
                std::string Garbage(static_cast<size_t>(Tail.Records * Chain.RecordSize), '\0');
                Integer Kept = kStored;
                if (Tail.ZerosFromAPage) {
                    const TBytes Blocks = Coin ? BytesOf(Gen->Coin, kStored, kStored + 10)
                                               : BytesOf(Gen->Token[0], kStored, kStored + 10);
                    const size_t Start = static_cast<size_t>(kStored) * Chain.RecordSize;
                    const size_t Page = (Start + 4095) / 4096 * 4096;
                    ASSERT_NE(Page % Chain.RecordSize, 0u);
                    Garbage.assign(Blocks.begin(), Blocks.end());
                    std::fill(Garbage.begin() + static_cast<std::ptrdiff_t>(Page - Start),
                              Garbage.end(), '\0');
                    Kept = static_cast<Integer>(Page / Chain.RecordSize);
                }
                if (Tail.BlockAfter) {
                    const TBytes Block = Coin ? BytesOf(Gen->Coin, kStored + 1, kStored + 2)
                                              : BytesOf(Gen->Token[0], kStored + 1, kStored + 2);
                    Garbage.append(Block.begin(), Block.end());
                }
                {
                    std::ofstream Out(PathOf(Chain.File), std::ios::binary | std::ios::app);
                    Out.write(Garbage.data(), static_cast<std::streamsize>(Garbage.size()));
                }
                TBlockchain& S = Open();
                const auto Count = [&] {
                    return Coin ? S.GetQRVChainBlocksCount() : S.GetTokenChainBlocksCount(2);
                };
                const TBytes Node =
                    Coin ? RecordsToBytes(Gen->Coin) : RecordsToBytes(Gen->Token[0]);
                const TBytes NodeAccounts = Coin ? RecordsToBytes(Gen->Gen.Accounts())
                                                 : RecordsToBytes(Gen->Gen.TokenAccounts(0));
                EXPECT_EQ(Count(), Kept);
                EXPECT_EQ(ReadFileBytes(PathOf(Chain.File)),
                          TBytes(Node.begin(), Node.begin() + Kept * Chain.RecordSize));
                EXPECT_EQ(Accounts(), Expected(Kept));
                EXPECT_EQ(TAppliedMark(PathOf(Chain.File), false).Load().Applied, Kept);

                // The sync asks from what is stored.
                if (Coin)
                    S.SetQRVChainBlocks(Count(), BytesOf(Gen->Coin, Kept, kNode));
                else
                    S.SetTokenChainBlocks(2, Count(), BytesOf(Gen->Token[0], Kept, kNode));
                EXPECT_EQ(ReadFileBytes(PathOf(Chain.File)), Node);
                EXPECT_EQ(ReadFileBytes(PathOf(Chain.AccountsFile)), NodeAccounts);
                Open();
                EXPECT_EQ(ReadFileBytes(PathOf(Chain.File)), Node);
                EXPECT_EQ(ReadFileBytes(PathOf(Chain.AccountsFile)), NodeAccounts);
            }
        }
    }
}

// A block's transaction ID is carried as the node sent it: whatever the IDs of a chain hold (none
// following its index, one value for all, negative ones), with or without a mark of what was
// applied, the start cuts nothing and the accounts follow the blocks.
TEST_F(StoreFailures, NoBlockIsCutForWhatItsTransactionIDHolds) {
    struct TCase {
        const char* Why;
        int64_t Mark;  // -1: no mark file
        std::function<int64_t(Integer)> IDOf;
    };
    const TCase cases[] = {
        {"IDs counted from 0, marked at 0", 0, [](Integer I) { return int64_t(I); }},
        {"every ID 0, no mark", -1, [](Integer) { return int64_t(0); }},
        {"every ID 7, marked at 0", 0, [](Integer) { return int64_t(7); }},
        {"IDs of no pattern, negative ones included, no mark", -1,
         [](Integer I) { return static_cast<int64_t>(0x9E3779B97F4A7C15ULL * (I + 1)); }},
        {"IDs that follow the index for 30 blocks, then none, no mark", -1,
         [](Integer I) {
             return I < 30 ? int64_t(I) + 1 : static_cast<int64_t>(0xC2B2AE3D27D4EB4FULL * I);
         }},
    };
    constexpr Integer kBlocks = 40;
    for (const TCase& C : cases) {
        SCOPED_TRACE(C.Why);
        Prepare(kBlocks, kBlocks, kBlocks);
        std::vector<Tbc2> Coin = Gen->Coin;
        std::vector<TCbc4> Token = Gen->Token[0];
        for (Integer I = 0; I < kBlocks; ++I) {
            TTknSmart S = Coin[I].Smart();
            S.SetID(C.IDOf(I));
            Coin[I].SetSmart(S);
            TCSmart T = Token[I].Smart();
            T.SetID(C.IDOf(I));
            Token[I].SetSmart(T);
        }
        WriteFile("dbc/token.chn", Coin);
        WriteFile("smartc/2.chn", Token);
        if (C.Mark >= 0) {
            WriteMark(PathOf("dbc/token.chn.applied"), C.Mark);
            WriteMark(PathOf("smartc/2.chn.applied"), C.Mark);
        }
        TBlockchain& S = Open();
        EXPECT_EQ(S.GetQRVChainBlocksCount(), kBlocks);
        EXPECT_EQ(S.GetTokenChainBlocksCount(2), kBlocks);
        EXPECT_EQ(ReadFileBytes(PathOf("dbc/token.chn")), RecordsToBytes(Coin));
        EXPECT_EQ(ReadFileBytes(PathOf("smartc/2.chn")), RecordsToBytes(Token));
        EXPECT_EQ(CoinLastBlocks(), LastBlocksAfter(Gen->Coin, kBlocks, CoinBefore));
        EXPECT_EQ(TokenLastBlocks(), LastBlocksAfter(Gen->Token[0], kBlocks, TokenBefore));
    }
}

// Each name the store opens at start, holding something other than a regular file: the start is
// refused with the file and what it is named, at once (a FIFO is never read).
TEST_F(StoreFailures, SomethingOtherThanAFileAtAChainFilesNameIsRefusedAtStart) {
    const char* const names[] = {"dbc/token.chn",        "dbc/token64.db", "dbc/icodat.db",
                                 "smartc/smartkey.db",   "smartc/2.chn",   "smartc/2.tkn",
                                 "dbc/token.chn.applied"};
    TChainGenOptions O = SmallChain(Dir.Path(), 20, 1, 20);
    const TChainGen G(O);
    for (const char* name : names) {
        for (const TOddFileCase& C : OddFileCases()) {
            SCOPED_TRACE(std::string(name) + " is " + C.Name);
            TTempDir Base;
            fs::create_directories(Base / "smartc");
            TChainGen::WriteRecords(Base / "smartc/smartkey.db", G.SmartKeys());
            if (std::string(name).rfind("smartc/2", 0) == 0)
                TChainGen::WriteRecords(Base / "smartc/2.chn", std::vector<TCbc4>{});
            fs::remove(Base / name);
            MakeOddFile(Base / name, C.Kind);
            TRaised Raised;
            EXPECT_TRUE(EndsWithin(
                [&] { Raised = RaisedBy([&] { TBlockchain Opened(Base.Dir()); }); },
                std::chrono::seconds(10), C.Kind == TOddFile::Fifo ? Base / name : std::string()));
            EXPECT_EQ(Raised.Class, "ENotRegularFileError");
            EXPECT_EQ(Raised.Message, "Cannot open file \"" + (Base / name) + "\". " + C.Words);
        }
    }
}

// A chain file that is a link to a regular file elsewhere is used through it; the link stays.
TEST_F(StoreFailures, AChainFileThatIsALinkToAFileIsUsedThroughIt) {
    Prepare(40, 40, 10);
    TTempDir Elsewhere;
    fs::rename(PathOf("dbc/token.chn"), Elsewhere / "coin.chn");
    fs::create_symlink(Elsewhere / "coin.chn", PathOf("dbc/token.chn"));
    TBlockchain& S = Open();
    S.SetQRVChainBlocks(10, BytesOf(Gen->Coin, 10, 40));
    EXPECT_TRUE(fs::is_symlink(PathOf("dbc/token.chn")));
    EXPECT_EQ(ReadFileBytes(Elsewhere / "coin.chn"), RecordsToBytes(Gen->Coin));
}

// Another program cuts, replaces or removes a chain file while the store has it open (the account
// file mapped): within a moment the store reads the file at the name again; nothing dies by a
// signal.
TEST_F(StoreFailures, AFileChangedByAnotherProgramWhileInUseIsReadAgain) {
    struct TCase {
        const char* Why;
        std::function<void(const std::string&, const TBytes&)> Change;
        Integer Records;  // what the file holds afterwards
    };
    const Integer Size = TTokenBase::Size;
    const TCase cases[] = {
        {"cut to three records",
         [&](const std::string& APath, const TBytes&) {
             ASSERT_EQ(::truncate(APath.c_str(), 3 * Size), 0);
         },
         3},
        {"replaced by a shorter copy",
         [&](const std::string& APath, const TBytes& ABytes) {
             WriteFileText(APath + ".new", std::string(ABytes.begin(), ABytes.begin() + 5 * Size));
             fs::rename(APath + ".new", APath);
         },
         5},
        {"removed", [&](const std::string& APath, const TBytes&) { fs::remove(APath); }, 0},
    };
    for (const TCase& C : cases) {
        SCOPED_TRACE(C.Why);
        Store.reset();
        Prepare(40, 40, 40);
        TBlockchain& S = Open();
        const std::string Path = PathOf("dbc/token64.db");
        const TBytes Before = ReadFileBytes(Path);
        ASSERT_EQ(S.GetDynQRVChainBlocksCount(), static_cast<Integer>(CoinBefore.size()));
        const std::string Last = CoinBefore.back().Token();
        Integer Index = -1;
        TTokenBase Account;
        ASSERT_TRUE(S.TryGetDynQRVBlock(Last, Index, Account));
        C.Change(Path, Before);
        // Looked at again within a moment (the count needs none of the file's pages meanwhile).
        EXPECT_TRUE(WaitUntil([&] { return S.GetDynQRVChainBlocksCount() == C.Records; }));
        EXPECT_FALSE(S.TryGetDynQRVBlock(Last, Index, Account));
        EXPECT_EQ(S.GetDynQRVChainBlocks(0),
                  TBytes(Before.begin(), Before.begin() + C.Records * Size));
        // The sync fills it again from where it stands.
        S.SetDynQRVBlocks(C.Records, TBytes(Before.begin() + C.Records * Size, Before.end()));
        EXPECT_EQ(ReadFileBytes(Path), Before);
        EXPECT_TRUE(S.TryGetDynQRVBlock(Last, Index, Account));
    }

    // The coin chain replaced by a copy of its first five blocks.
    Store.reset();
    Prepare(40, 40, 40);
    TBlockchain& S = Open();
    ASSERT_EQ(S.GetQRVChainBlocksCount(), 40);
    const std::string Path = PathOf("dbc/token.chn");
    TChainGen::WriteRecords(Path + ".new",
                            std::vector<Tbc2>(Gen->Coin.begin(), Gen->Coin.begin() + 5));
    fs::rename(Path + ".new", Path);
    EXPECT_TRUE(WaitUntil([&] { return S.GetQRVChainBlocksCount() == 5; }));
    EXPECT_EQ(S.GetQRVChainBlocks(0), BytesOf(Gen->Coin, 0, 5));
}

// ---- every state of every file, at a start and while the store runs ---------------------------

// What a crash or a hand can leave of a file of the folder.
enum class TFileState {
    CutAtARecord,    // cut to fewer whole records
    CutInARecord,    // cut in the middle of its last record
    ZeroTailOf1,     // extended with one record of zeros
    ZeroTailOf100,   // extended with a hundred records of zeros
    AnOlderCopy,     // replaced by a copy of itself from earlier in the sync
    ALinkForAWhile,  // a link to an older copy stands at its name for a while
    ATemporaryLeft,  // a temporary of its writer left beside it
    // Zeros from the file's last 4 KiB page boundary to its end (a page the system never wrote),
    // which falls inside a record.
    ZerosFromAPage,
    // One 4 KiB page of zeros in the middle of the file, records after it intact.
    AZeroPageInside,
};

struct TStateCase {
    TFileState State;
    const char* Name;
};

const TStateCase kStates[] = {
    {TFileState::CutAtARecord, "cut at a record boundary"},
    {TFileState::CutInARecord, "cut inside a record"},
    {TFileState::ZeroTailOf1, "a tail of one record of zeros"},
    {TFileState::ZeroTailOf100, "a tail of a hundred records of zeros"},
    {TFileState::AnOlderCopy, "replaced by an older copy"},
    {TFileState::ALinkForAWhile, "a link to an older copy for a while"},
    {TFileState::ATemporaryLeft, "a temporary left behind"},
    {TFileState::ZerosFromAPage, "zeros from its last page boundary on"},
    {TFileState::AZeroPageInside, "a page of zeros inside"},
};

// A node's folder (generated, with what records carry as received at random) and a store synced
// from it as the sync threads do, with a copy of the store's folder from half way through.
class StoreRepair : public TStoreTest {
protected:
    static void SetUpTestSuite() {
        Node = std::make_unique<TTempDir>();
        TChainGenOptions O;
        O.OutDir = Node->Path();
        O.Accounts = 240;
        O.Blocks = 900;
        // The registrations and the registry pass a page (4 KiB) even as far as a part of the
        // sync brings them; the chains of the first two tokens are followed.
        O.Tokens = 18;
        O.TokenBlocks = 500;
        O.TokenAccounts = 150;
        O.Seed = 23;
        O.Arbitrary = true;
        Gen = std::make_unique<TGenerated>(O);
        Gen->Gen.WriteFiles();
        // A store's folder synced half way, and one synced on to three quarters from there.
        Half = std::make_unique<TTempDir>();
        ThreeQuarters = std::make_unique<TTempDir>();
        SyncFromNode(*std::make_unique<TBlockchain>(Half->Dir()), 0.5);
        fs::copy(Half->Path(), ThreeQuarters->Path(), fs::copy_options::recursive);
        SyncFromNode(*std::make_unique<TBlockchain>(ThreeQuarters->Dir()), 0.75);
    }
    static void TearDownTestSuite() {
        ThreeQuarters.reset();
        Half.reset();
        Gen.reset();
        Node.reset();
    }
    // The store's folder as AFrom holds it.
    void FolderAs(const TTempDir& AFrom) {
        Store.reset();
        for (const char* Folder : {"dbc", "smartc"}) {
            fs::remove_all(PathOf(Folder));
            fs::copy(AFrom / Folder, PathOf(Folder), fs::copy_options::recursive);
        }
    }

    // Brings every file of the store up to AShare of the node's records, from what it holds, as
    // the sync threads ask for them (a batch of at most 3,000 records at a time).
    static void SyncFromNode(TBlockchain& S, double AShare = 1.0) {
        auto Feed = [&](const std::string& AFile, Integer ASize,
                        const std::function<Integer()>& ACount,
                        const std::function<void(Integer, const TBytes&)>& AStore) {
            const TBytes All = ReadFileBytes(*Node / AFile);
            const Integer Want = static_cast<Integer>(std::ceil(All.size() / ASize * AShare));
            for (Integer From = ACount(); From < Want; From = ACount()) {
                const Integer N = std::min<Integer>(3000, Want - From);
                AStore(From, TBytes(All.begin() + static_cast<std::ptrdiff_t>(From) * ASize,
                                    All.begin() + static_cast<std::ptrdiff_t>(From + N) * ASize));
                if (ACount() == From) break;  // refused: asked again next round
            }
        };
        Feed(
            "dbc/icodat.db", 360, [&] { return S.GetICOBlocksCount(); },
            [&](Integer F, const TBytes& B) { S.SetICOBlocks(F, B); });
        Feed(
            "smartc/smartkey.db", 316, [&] { return S.GetSmartKeyBlocksCount(); },
            [&](Integer F, const TBytes& B) { S.SetSmartKeyBlocks(F, B); });
        Feed(
            "dbc/token64.db", 104, [&] { return S.GetDynQRVChainBlocksCount(); },
            [&](Integer F, const TBytes& B) { S.SetDynQRVBlocks(F, B); });
        Feed(
            "dbc/token.chn", 120, [&] { return S.GetQRVChainBlocksCount(); },
            [&](Integer F, const TBytes& B) { S.SetQRVChainBlocks(F, B); });
        for (Integer ID : {2, 3}) {
            const std::string Name = "smartc/" + std::to_string(ID);
            Feed(
                Name + ".tkn", 96, [&] { return S.GetDynTokenChainBlocksCount(ID); },
                [&](Integer F, const TBytes& B) { S.SetDynTokenChainBlocks(ID, F, B); });
            Feed(
                Name + ".chn", 264, [&] { return S.GetTokenChainBlocksCount(ID); },
                [&](Integer F, const TBytes& B) { S.SetTokenChainBlocks(ID, F, B); });
        }
    }

    // The files of a node, as the store must end with them.
    static std::vector<std::string> NodeFiles() {
        return {"dbc/token.chn", "dbc/token64.db", "dbc/icodat.db", "smartc/smartkey.db",
                "smartc/2.chn",  "smartc/2.tkn",   "smartc/3.chn",  "smartc/3.tkn"};
    }
    // The first file of ours that is not the node's, or empty.
    std::string FirstFileNotTheNodes() {
        for (const std::string& F : NodeFiles())
            if (ReadFileBytes(PathOf(F)) != ReadFileBytes(*Node / F)) return F;
        return {};
    }
    // Whether ABlock names account AAccount as a party, and with what amount.
    template <typename TBlock>
    static std::optional<Int64> AmountIn(const TBlock& ABlock, Integer AAccount) {
        const auto Smart = ABlock.Smart();
        for (int Party = 0; Party < 2; ++Party)
            if (Smart.tkn(Party).TokenID() == AAccount) return Smart.tkn(Party).Amount();
        return std::nullopt;
    }
    // The first balance the store gives wrong (against the generator's ledger), or empty: every
    // coin account's by its address, every token account's through its owner's coin account. An
    // account no block names has no balance to give (its last block does not name it).
    std::string FirstWrongBalance(TBlockchain& S) {
        const TChainGen& G = Gen->Gen;
        for (Integer A = 0; A < G.Options().Accounts; ++A) {
            Integer Index = -1;
            TTokenBase Account;
            Tbc2 Block;
            if (!S.TryGetDynQRVBlock(G.CoinAddress(A), Index, Account) ||
                !S.TryGetQRVChainBlock(Account.LastBlock(), Block))
                return "coin account " + std::to_string(A) + " not found";
            const bool Named = AmountIn(Gen->Coin[G.Accounts()[A].LastBlock()], A).has_value();
            if (Index != A ||
                AmountIn(Block, A) !=
                    (Named ? std::optional<Int64>(G.CoinBalances()[A]) : std::nullopt))
                return "coin account " + std::to_string(A);
        }
        for (Integer K = 0; K < 2; ++K) {
            for (Integer J = 0; J < G.Options().TokenAccounts; ++J) {
                Integer Coin = -1, Index = -1;
                TTokenBase Owner;
                TCTokensBase Account;
                TCbc4 Block;
                const std::string Where =
                    "account " + std::to_string(J) + " of token " + std::to_string(K + 2);
                if (!S.TryGetDynQRVBlock(G.CoinAddress(G.OwnerAccountOfTokenAccount(K, J)), Coin,
                                         Owner) ||
                    !S.TryGetDynTokenBlock(K + 2, Owner, Index, Account) ||
                    !S.TryGetTokenChainBlock(K + 2, Account.LastBlock(), Block))
                    return Where + " not found";
                const bool Named =
                    AmountIn(Gen->Token[K][G.TokenAccounts(K)[J].LastBlock()], J).has_value();
                if (Index != J ||
                    AmountIn(Block, J) !=
                        (Named ? std::optional<Int64>(G.TokenBalances(K)[J]) : std::nullopt))
                    return Where;
            }
        }
        return {};
    }
    // The sync's rounds (asking for what the files lack) until every file is the node's and every
    // balance right, for at most 20 s: what was still wrong then, or empty.
    std::string SyncUntilTheNodes(TBlockchain& S) {
        std::string Wrong;
        WaitUntil(
            [&] {
                SyncFromNode(S);
                Wrong = FirstFileNotTheNodes();
                if (Wrong.empty()) Wrong = FirstWrongBalance(S);
                return Wrong.empty();
            },
            20000);
        return Wrong;
    }
    // What is left of the store's own temporaries.
    std::vector<std::string> Temporaries() {
        std::vector<std::string> Names;
        for (const char* Folder : {"dbc", "smartc"})
            for (const auto& E : fs::directory_iterator(PathOf(Folder)))
                if (E.path().filename().string().find(".tmp-") != std::string::npos)
                    Names.push_back(E.path().string());
        return Names;
    }

    // Changes AFile (ASize bytes a record) as AState says (an older copy: from the folder synced
    // half way). A link's original waits in Aside until PutBack.
    void Change(const std::string& AFile, Integer ASize, TFileState AState) {
        const std::string Path = PathOf(AFile);
        const auto Size = static_cast<Integer>(fs::file_size(Path));
        auto Append = [&](Integer ARecords) {
            std::ofstream Out(Path, std::ios::binary | std::ios::app);
            const std::string Zeros(static_cast<size_t>(ARecords * ASize), '\0');
            Out.write(Zeros.data(), static_cast<std::streamsize>(Zeros.size()));
        };
        switch (AState) {
            case TFileState::CutAtARecord:
                ASSERT_EQ(::truncate(Path.c_str(), Size / ASize / 2 * ASize), 0);
                break;
            case TFileState::CutInARecord:
                ASSERT_EQ(::truncate(Path.c_str(), Size - ASize / 2), 0);
                break;
            case TFileState::ZeroTailOf1:
                Append(1);
                break;
            case TFileState::ZeroTailOf100:
                Append(100);
                break;
            case TFileState::AnOlderCopy:
                fs::copy_file(*Half / AFile, Path + ".new");
                fs::rename(Path + ".new", Path);
                break;
            case TFileState::ALinkForAWhile:
                fs::rename(Path, Aside / "original");
                fs::copy_file(*Half / AFile, Aside / "older");
                fs::create_symlink(Aside / "older", Path);
                break;
            case TFileState::ATemporaryLeft:
                WriteFileText(
                    PathOf(FolderOf(AFile) + "/." + NameOf(AFile) + ".tmp-0123456789abcdef"),
                    "half written");
                break;
            case TFileState::ZerosFromAPage:
            case TFileState::AZeroPageInside: {
                constexpr Integer kPage = 4096;
                const Integer From = AState == TFileState::ZerosFromAPage
                                         ? (Size - 1) / kPage * kPage
                                         : Size / 2 / kPage * kPage;
                const Integer To = AState == TFileState::ZerosFromAPage ? Size : From + kPage;
                ASSERT_GT(From, 0);
                ASSERT_LE(To, Size);
                ASSERT_NE(From % ASize, 0);
                TBytes Bytes = ReadFileBytes(Path);
                std::fill(Bytes.begin() + From, Bytes.begin() + To, 0);
                // Written as another file put in its place, as a copy from a crashed system is.
                WriteFileText(Path + ".new", std::string(Bytes.begin(), Bytes.end()));
                fs::rename(Path + ".new", Path);
                break;
            }
        }
    }
    // The original back in place of the link.
    void PutBack(const std::string& AFile) {
        fs::remove(PathOf(AFile));
        fs::rename(Aside / "original", PathOf(AFile));
    }

    static std::unique_ptr<TTempDir> Node;
    static std::unique_ptr<TGenerated> Gen;
    static std::unique_ptr<TTempDir> Half, ThreeQuarters;
    TTempDir Aside;
};

std::unique_ptr<TTempDir> StoreRepair::Node;
std::unique_ptr<TGenerated> StoreRepair::Gen;
std::unique_ptr<TTempDir> StoreRepair::Half;
std::unique_ptr<TTempDir> StoreRepair::ThreeQuarters;

// Every file of the store's folder (each chain, its mark, its accounts, the registrations, the
// registry) in every state a crash or a hand can leave it, at a start and while the store runs
// (the sync going on after the change, through a link while it stands): the store repairs what is
// wrong, rebuilds an account file that is not what its mark claims from the chain, the sync asks
// for what went, and the files end byte for byte as the node's with the balances the node's
// ledger gives, also after a further start, with no temporary left.
TEST_F(StoreRepair, EveryStateOfEveryFileEndsAsTheNodesFilesWithTheRightBalances) {
    struct TFileCase {
        std::string File;
        Integer RecordSize;  // a mark's: its header's
        bool Mark;
    };
    const TFileCase files[] = {
        {"dbc/token.chn", 120, false},      {"dbc/token.chn.applied", 88, true},
        {"dbc/token64.db", 104, false},     {"dbc/icodat.db", 360, false},
        {"smartc/smartkey.db", 316, false}, {"smartc/2.chn", 264, false},
        {"smartc/2.chn.applied", 88, true}, {"smartc/2.tkn", 96, false},
    };
    for (const TFileCase& F : files) {
        for (const TStateCase& C : kStates) {
            // Only the marks are written through temporaries.
            if (C.State == TFileState::ATemporaryLeft && !F.Mark) continue;
            // Pages of zeros: in the files without a mark, and in account files, whose mark
            // claims their print. A chain's blocks below a mark of this boot are what was
            // written (a crash leaves no such mark; past the mark they are cut: above), and a
            // mark is shorter than a page.
            const bool Zeros =
                C.State == TFileState::ZerosFromAPage || C.State == TFileState::AZeroPageInside;
            const bool Accounts = F.File == "dbc/token64.db" || F.File.ends_with(".tkn");
            const bool Registry = F.File == "dbc/icodat.db" || F.File == "smartc/smartkey.db";
            if (Zeros && !Accounts && !(Registry && C.State == TFileState::ZerosFromAPage))
                continue;
            for (const bool Running : {false, true}) {
                SCOPED_TRACE(F.File + ", " + C.Name +
                             (Running ? ", while running" : ", at a start"));
                for (const char* Name : {"older", "original"}) fs::remove(Aside / Name);
                // Synced to three quarters of the node's, with an older copy from half way.
                FolderAs(*ThreeQuarters);
                if (Running) Open();
                TScopedLogs Logs;
                const std::string Path = PathOf(F.File);
                const bool Link = C.State == TFileState::ALinkForAWhile;
                Change(F.File, F.RecordSize, C.State);
                if (!Running) Open();
                TBlockchain& S = *Store;
                if (Link) {
                    // The store reads the file through the link (a mark with the next store).
                    const Integer Linked =
                        static_cast<Integer>(fs::file_size(Aside / "older") / F.RecordSize);
                    const std::map<std::string, std::function<Integer()>> Counts = {
                        {"dbc/token.chn", [&] { return S.GetQRVChainBlocksCount(); }},
                        {"dbc/token64.db", [&] { return S.GetDynQRVChainBlocksCount(); }},
                        {"dbc/icodat.db", [&] { return S.GetICOBlocksCount(); }},
                        {"smartc/smartkey.db", [&] { return S.GetSmartKeyBlocksCount(); }},
                        {"smartc/2.chn", [&] { return S.GetTokenChainBlocksCount(2); }},
                        {"smartc/2.tkn", [&] { return S.GetDynTokenChainBlocksCount(2); }}};
                    if (!F.Mark)
                        EXPECT_TRUE(
                            WaitUntil([&] { return Counts.at(F.File)() <= Linked; }, 10000));
                    // The sync goes on meanwhile, writing through the link.
                    SyncFromNode(S);
                    PutBack(F.File);
                }
                EXPECT_EQ(SyncUntilTheNodes(S), "") << Logs.Stream("sync");
                TBlockchain& Again = Open();
                EXPECT_EQ(FirstFileNotTheNodes(), "");
                EXPECT_EQ(FirstWrongBalance(Again), "");
                EXPECT_EQ(Temporaries(), std::vector<std::string>{});
                if (HasFailure()) return;
            }
        }
    }
}

// A kill between two writes that belong together: a batch of blocks written to the chain before
// its accounts moved on (before the mark was armed, armed before any move, in the middle of the
// moves, after the last one), or a batch of account records part written or written whole before
// the mark. The next start takes the change back to the mark (or finds nothing to take back) and
// goes on from there: no account file is rebuilt, only the blocks since the mark are read, and the
// files end as the node's with the right balances.
TEST_F(StoreRepair, AKillBetweenWritesThatBelongTogetherIsTakenBackToTheMark) {
    struct TCase {
        const char* Why;
        bool Accounts;  // a batch of account records rather than of blocks
        bool Armed;
        double Done;  // the share of the moves made, or of the records written
    };
    const TCase cases[] = {
        {"blocks written, the mark not armed yet", false, false, 0},
        {"blocks written, the mark armed, no move made", false, true, 0},
        {"blocks written, half their moves made", false, true, 0.5},
        {"blocks written, every move made, the mark not stored", false, true, 1},
        {"account records part written", true, true, 0.5},
        {"account records written whole, the mark not stored", true, true, 1},
    };
    constexpr Integer kBatch = 60;
    for (const TCase& C : cases) {
        SCOPED_TRACE(C.Why);
        FolderAs(*Half);
        const std::string Chain = PathOf("dbc/token.chn"), Accounts = PathOf("dbc/token64.db");
        const TBytes NodeChain = ReadFileBytes(*Node / "dbc/token.chn");
        const TBytes NodeAccounts = ReadFileBytes(*Node / "dbc/token64.db");
        TBytes Local = ReadFileBytes(Accounts);
        const auto Blocks = static_cast<Integer>(fs::file_size(Chain) / 120);
        const auto Records = static_cast<Integer>(Local.size() / 104);
        TAppliedMark Mark(Chain, false);
        const TMarkState At = Mark.Load();
        ASSERT_EQ(At.Applied, Blocks);
        TAccountsUndo Undo;
        if (!C.Accounts) {
            // The blocks Blocks .. Blocks + kBatch - 1 stored, their moves (party 0 then 1 of each
            // block) made up to the share.
            std::ofstream(Chain, std::ios::binary | std::ios::app)
                .write(reinterpret_cast<const char*>(NodeChain.data()) + Blocks * 120,
                       kBatch * 120);
            std::vector<std::pair<Integer, Integer>> Moves;
            for (Integer I = 0; I < kBatch; ++I)
                for (int Party = 0; Party < 2; ++Party)
                    Moves.emplace_back(
                        Tbc2::PartyTokenID(NodeChain.data() + (Blocks + I) * 120, Party),
                        Blocks + I);
            for (const auto& [Record, Block] : Moves)
                if (Record >= 0 && Record < Records)
                    Undo.LastBlocks.emplace_back(
                        Record,
                        LoadLE<int32_t>(Local.data() + Record * 104 + TTokenBase::LastBlockOffset));
            for (size_t I = 0; I < static_cast<size_t>(C.Done * Moves.size()); ++I)
                if (Moves[I].first >= 0 && Moves[I].first < Records)
                    StoreLE<int32_t>(
                        Local.data() + Moves[I].first * 104 + TTokenBase::LastBlockOffset,
                        Moves[I].second);
        } else {
            // Records Records .. Records + kBatch - 1 appended up to the share (a record cut short
            // in the middle).
            Undo.Count = Records;
            Undo.Skip = Records;
            const size_t Bytes = static_cast<size_t>(C.Done * kBatch * 104) + (C.Done < 1 ? 52 : 0);
            Local.insert(Local.end(), NodeAccounts.begin() + Records * 104,
                         NodeAccounts.begin() + Records * 104 + static_cast<std::ptrdiff_t>(Bytes));
        }
        std::ofstream(Accounts, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(Local.data()),
                   static_cast<std::streamsize>(Local.size()));
        if (C.Armed) ASSERT_TRUE(Mark.Arm(At, Undo));

        TScopedLogs Logs;
        TBlockchain& S = Open();
        EXPECT_EQ(Logs.Stream("sync").find("rebuilt"), std::string::npos) << Logs.Stream("sync");
        EXPECT_EQ(SyncUntilTheNodes(S), "");
        EXPECT_EQ(Logs.Stream("sync").find("rebuilt"), std::string::npos) << Logs.Stream("sync");
    }
}

// The account file is cut in the very instant between the store's look at it and its read of the
// mapped pages: the program ends with a message that names the file, not by the signal.
TEST_F(StoreFailures, AFileCutInTheInstantOfAReadEndsTheProgramWithAMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Prepare(40, 40, 40);
    const std::string Path = PathOf("dbc/token64.db");
    const std::string Last = CoinBefore.back().Token();
    EXPECT_EXIT(
        {
            TBlockchain S(Dir.Dir());
            Integer Index = -1;
            TTokenBase Account;
            S.TryGetDynQRVBlock(Last, Index, Account);
            SetAfterFileCheckForTests([&](const std::string& APath) {
                if (APath == Path) ::truncate(Path.c_str(), 0);
            });
            S.TryGetDynQRVBlock(CoinBefore.front().Token(), Index, Account);
            std::exit(0);
        },
        ::testing::ExitedWithCode(70),
        "the file .*token64.db was cut by another program while the program read it");
}

}  // namespace
