#include "Blockchain/Blockchain.Main.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <iterator>

#include "App/App.Exceptions.h"
#include "App/App.Intf.h"
#include "App/App.Logs.h"
#include "App/App.Paths.h"
#include "Blockchain/Blockchain.CrashZeros.h"
#include "Blockchain/Blockchain.ICODat.h"
#include "Blockchain/Blockchain.QRV.h"
#include "Blockchain/Blockchain.QRVDynamic.h"
#include "Blockchain/Blockchain.SmartKey.h"
#include "Blockchain/Blockchain.Token.h"
#include "Blockchain/Blockchain.TokenDynamic.h"

TAppliedState::TAppliedState() = default;
TAppliedState::~TAppliedState() = default;
TQRVChainsPair::TQRVChainsPair() = default;
TQRVChainsPair::~TQRVChainsPair() = default;
TTokenChainsPair::TTokenChainsPair() = default;
TTokenChainsPair::~TTokenChainsPair() = default;

namespace {

constexpr uint8_t kCoinFloatSize = 8;
const char* const kCoinTicker = "QRV";

double Scaled(Int64 AAmount, uint8_t AFloatSize) {
    // Every row is scaled: the usual powers without a call to pow.
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                         1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
    const double Power =
        AFloatSize < std::size(kPowers) ? kPowers[AFloatSize] : std::pow(10.0, AFloatSize);
    return static_cast<double>(AAmount) / Power;
}

Integer LoggedInUser() { return AppCore ? AppCore->GetUserID() : -1; }

// The (account, block index) moves of a batch of blocks stored from AFirst on:
// party 0 then party 1 of each block, in block order.
template <typename TBlock>
std::vector<std::pair<Integer, Integer>> MovesOf(Integer AFirst, const TBytes& ABytes) {
    const Integer N = static_cast<Integer>(ABytes.size() / TBlock::Size);
    std::vector<std::pair<Integer, Integer>> Moves;
    Moves.reserve(static_cast<size_t>(N) * 2);
    for (Integer I = 0; I < N; ++I) {
        const uint8_t* Block = ABytes.data() + static_cast<size_t>(I) * TBlock::Size;
        for (int Party = 0; Party < 2; ++Party)
            Moves.emplace_back(TBlock::PartyTokenID(Block, Party), AFirst + I);
    }
    return Moves;
}

// Moves on the accounts of the chain's blocks AFrom .. ATo - 1, read from the file a batch at a
// time, in block order; with AOnlyForwards only where that moves LastBlock forwards.
template <typename TBlock, typename TChain, typename TDyn>
void MoveAccountsOfBlocks(TChain& AChain, TDyn& ADyn, Integer AFrom, Integer ATo,
                          bool AOnlyForwards) {
    for (Integer From = AFrom; From < ATo; From += TBlockchain::BatchCap) {
        const TBytes Bytes =
            AChain.ReadBlocksAsBytes(From, std::min(TBlockchain::BatchCap, ATo - From));
        if (Bytes.empty()) break;
        ADyn.MoveLastBlocks(MovesOf<TBlock>(From, Bytes), AOnlyForwards, INT32_MIN);
    }
}

// The index of the first record of AFrom .. ATo - 1 that the zeros of a crash take (a record of
// zeros, or one a page of zeros begins in: TCrashZeros), or ATo when there is none. ATo is the
// end of the file.
template <typename TFile>
Integer FirstZeroRecord(TFile& AFile, Integer AFrom, Integer ATo) {
    const Integer Size = AFile.GetBlockSize();
    const Integer Start = std::max<Integer>(0, AFrom);
    TCrashZeros Zeros(Start, Size);
    Integer Read = Start;
    for (Integer From = Start; From < ATo && Zeros.FirstRecord(false) < 0;
         From += TBlockchain::BatchCap) {
        const TBytes Bytes =
            AFile.ReadBlocksAsBytes(From, std::min(TBlockchain::BatchCap, ATo - From));
        const Integer N = static_cast<Integer>(Bytes.size() / Size);
        Zeros.Feed(Bytes.data(), static_cast<size_t>(N) * Size);
        Read = From + N;
        if (N == 0) break;
    }
    const Integer First = Zeros.FirstRecord(Read >= ATo);
    return First >= 0 && First < ATo ? First : ATo;
}

// What a crash can leave past what is known to be on disk: a file extended but never written
// holds whole records of zeros, which no record received from a node is, and a page the system
// never wrote reads as zeros from its boundary on, inside a record as often as not. The records
// from AFrom on (from the last batch's worth when AFrom is unknown) are looked at, and the file is
// cut back at the first record of zeros among them, before any account is moved onto it, so that
// the sync asks for it again. Nothing else of a record is judged here: every field but the parties'
// links is carried as the node sent it. Answers the count kept.
template <typename TFile>
Integer CutZeroTail(TFile& AFile, Int64 AFrom, Integer ACount) {
    const Integer From = AFrom >= 0 && AFrom <= ACount
                             ? static_cast<Integer>(AFrom)
                             : std::max<Integer>(0, ACount - TBlockchain::BatchCap);
    const Integer First = FirstZeroRecord(AFile, From, ACount);
    if (First >= ACount) return ACount;
    DoLog("Chain file " + AFile.FullFilePath() + ": record " + std::to_string(First) +
              " holds zeros a crash left, never written whole; cut back from " +
              std::to_string(ACount) + " to " + std::to_string(First) +
              " records, to be asked for again",
          TLogType::ERROR, TLogFolder::sync);
    AFile.CutTo(First);
    return AFile.GetBlocksCount();
}

// The mark of what the files hold now: the blocks applied, the account file's records and print,
// and the counts of the last durable mark.
template <typename TDyn>
TMarkState StateOf(TDyn& ADyn, const TAppliedState& AState) {
    TMarkState M;
    M.Applied = AState.Applied;
    M.Print = ADyn.Fingerprint();
    M.Accounts = ADyn.GetBlocksCount();
    M.DurableApplied = std::min<Int64>(AState.DurableApplied, M.Applied);
    M.DurableAccounts = std::min<Int64>(AState.DurableAccounts, M.Accounts);
    return M;
}

void NoteStore(TAppliedState& AState) {
    if (!AState.Unsynced) {
        AState.Unsynced = true;
        AState.UnsyncedSince = std::chrono::steady_clock::now();
    }
    ++AState.Stores;
}

// Stores the mark of what the files hold now (the caller holds ApplyLock).
template <typename TDyn>
void StoreMark(TDyn& ADyn, TAppliedState& AState) {
    AState.Mark->Store(StateOf(ADyn, AState), false);
    NoteStore(AState);
}

// Moves on the accounts of AMoves, the moves of the blocks up to ANewApplied, with the mark armed
// first with what takes them back and stored after them; a failure takes them back. Answers
// whether an account of AOwnerID was touched. The caller holds ApplyLock.
template <typename TDyn>
bool MoveMarked(TDyn& ADyn, TAppliedState& AState,
                const std::vector<std::pair<Integer, Integer>>& AMoves, Integer ANewApplied,
                Integer AOwnerID) {
    TAccountsUndo Undo;
    Undo.LastBlocks = ADyn.LastBlocksBefore(AMoves);
    AState.Mark->Arm(StateOf(ADyn, AState), Undo);
    NoteStore(AState);
    bool Mine = false;
    try {
        Mine = ADyn.MoveLastBlocks(AMoves, false, AOwnerID);
    } catch (...) {
        try {
            ADyn.Restore(Undo);
            StoreMark(ADyn, AState);
        } catch (const std::exception& E) {
            // The armed mark stays: the next start takes the moves back.
            DoLog(std::string("Accounts could not be put back after failed moves: ") + E.what(),
                  TLogType::ERROR, TLogFolder::sync);
        }
        throw;
    }
    AState.Applied = ANewApplied;
    StoreMark(ADyn, AState);
    return Mine;
}

// Moves on the accounts of the chain's blocks AFrom .. ATo - 1 (AFrom: what is applied), read a
// batch at a time, each batch marked as the sync's are.
template <typename TBlock, typename TChain, typename TDyn>
void MoveAccountsMarked(TChain& AChain, TDyn& ADyn, TAppliedState& AState, Integer AFrom,
                        Integer ATo) {
    for (Integer From = AFrom; From < ATo; From += TBlockchain::BatchCap) {
        const TBytes Bytes =
            AChain.ReadBlocksAsBytes(From, std::min(TBlockchain::BatchCap, ATo - From));
        if (Bytes.empty()) break;
        MoveMarked(ADyn, AState, MovesOf<TBlock>(From, Bytes),
                   From + static_cast<Integer>(Bytes.size() / TBlock::Size), INT32_MIN);
    }
}

// The account file holds other records than the mark claims (replaced by an older copy, cut,
// extended, changed by hand): it is not trusted. A tail a crash leaves goes; records missing are
// asked for again by the sync; and every LastBlock is set again from the chain, block by block.
// A stop in the middle leaves a file that differs from the mark again: the next start rebuilds it
// again. The caller holds ApplyLock.
template <typename TBlock, typename TChain, typename TDyn>
void RebuildAccounts(TChain& AChain, TDyn& ADyn, TAppliedState& AState) {
    ADyn.TakeDiverged();
    ADyn.CutBadTail(true);
    // Records zeroed anywhere in the file (whole, or from a page boundary on) hold no account: the
    // file is cut back at the first, and the sync asks for them again.
    CutZeroTail(ADyn, 0, ADyn.GetBlocksCount());
    // No account is moved onto a record of zeros past what was applied: it is no block.
    const Integer Count = CutZeroTail(AChain, AState.Applied, AChain.GetBlocksCount());
    DoLog("Account file " + ADyn.FullFilePath() + " is rebuilt from the " + std::to_string(Count) +
              " blocks of " + AChain.FullFilePath(),
          TLogType::ERROR, TLogFolder::sync);
    MoveAccountsOfBlocks<TBlock>(AChain, ADyn, 0, Count, false);
    AState.Applied = Count;
    StoreMark(ADyn, AState);
}

// At start, after a stop, a kill, a crash, a failed write or a hand: the chain and its accounts
// are brought back to agreeing with each other and with the mark.
// - The ends of both files: a part of a record goes, and so do whole records of zeros past what
//   is known to be on disk (a crash of the system keeps the size of a file and loses pages: only
//   what a durable mark claims, or a mark of this boot, is sure; without a mark of this version,
//   the last batch's worth of blocks and the end of the account file are looked at).
// - A mark armed for a change that a kill cut short: the change is taken back.
// - The account file compared with the mark: records past what the mark claims were never claimed
//   and are asked for again; a file that holds anything else is rebuilt from the chain.
// - Then the accounts follow the chain on from the mark. Without a mark of this version (an
//   earlier version's count, which claims nothing about the accounts, or none) the whole chain is
//   read, moving LastBlock only forwards, which changes nothing on a sound file.
template <typename TBlock, typename TChain, typename TDyn>
void RepairAccountsOf(TChain& AChain, TDyn& ADyn, TAppliedState& AState) {
    std::lock_guard<std::mutex> Guard(AState.ApplyLock);
    const TMarkState M = AState.Mark->Load();
    const bool Current = M.Kind == TMarkState::TKind::Current;
    // The accounts are read (and indexed) now, as part of the start, rather than by the first
    // batch or query. Whole records of zeros at the end of the account file can only be judged
    // without a mark of this version: a mark tells which records it claims.
    AChain.CutBadTail(false);
    ADyn.CutBadTail(!Current);
    Int64 SureBlocks = -1;
    if (Current) {
        SureBlocks = M.Trusted ? M.Applied : M.DurableApplied;
        if (!M.Trusted && M.DurableAccounts >= 0)
            CutZeroTail(ADyn, M.DurableAccounts, ADyn.GetBlocksCount());
    } else if (M.Kind == TMarkState::TKind::Legacy) {
        SureBlocks = std::min<Int64>(
            M.Applied, std::max<Int64>(0, AChain.GetBlocksCount() - TBlockchain::BatchCap));
    }
    const Integer Count = CutZeroTail(AChain, SureBlocks, AChain.GetBlocksCount());
    if (!Current) {
        MoveAccountsOfBlocks<TBlock>(AChain, ADyn, 0, Count, true);
        AState.Applied = Count;
        StoreMark(ADyn, AState);
        return;
    }
    AState.DurableApplied = std::min<Int64>(M.DurableApplied, Count);
    AState.DurableAccounts = M.DurableAccounts;
    bool Rebuild = false;
    bool Changed = false;
    if (M.Armed) {
        Changed = true;
        Rebuild = !M.UndoValid;
        if (M.UndoValid) {
            try {
                ADyn.Restore(M.Undo);
            } catch (const std::exception& E) {
                DoLog("Account file " + ADyn.FullFilePath() + " could not be put back: " + E.what(),
                      TLogType::ERROR, TLogFolder::sync);
                Rebuild = true;
            }
        }
    }
    if (!Rebuild && ADyn.GetBlocksCount() > M.Accounts) {
        // Records past what the mark claims: none was claimed, so they are asked for again.
        ADyn.CutTo(static_cast<Integer>(M.Accounts));
        Changed = true;
    }
    if (!Rebuild) Rebuild = ADyn.GetBlocksCount() != M.Accounts || ADyn.Fingerprint() != M.Print;
    if (Rebuild) {
        DoLog("Account file " + ADyn.FullFilePath() + " holds other records than " +
                  AState.Mark->Path() + " claims",
              TLogType::ERROR, TLogFolder::sync);
        // The chain's tail was judged above: every block it keeps is one.
        AState.Applied = Count;
        RebuildAccounts<TBlock>(AChain, ADyn, AState);
        return;
    }
    // A mark that is not durable yet is made so by the keeper.
    if (!M.Durable) NoteStore(AState);
    AState.Applied = static_cast<Integer>(std::min<Int64>(M.Applied, Count));
    if (AState.Applied < Count) {
        MoveAccountsMarked<TBlock>(AChain, ADyn, AState, AState.Applied, Count);
    } else if (Changed || AState.Applied != M.Applied) {
        StoreMark(ADyn, AState);
    }
}

// Stores a batch of blocks and moves their accounts on, both or neither; AMine tells whether an
// account of the logged-in user was touched. False when the file refused the batch.
template <typename TBlock, typename TChain, typename TDyn>
bool ApplyBatch(TChain& AChain, TDyn& ADyn, TAppliedState& AState, Integer ASkip,
                const TBytes& ABytes, bool& AMine) {
    std::lock_guard<std::mutex> Guard(AState.ApplyLock);
    // Another program's account file, read again since the last batch, is rebuilt first.
    if (ADyn.Diverged()) RebuildAccounts<TBlock>(AChain, ADyn, AState);
    // Records the file holds without their accounts moved on (a failed write whose cut back
    // failed as well, or a file another program extended) are taken first: records of zeros
    // among them are no blocks and go, the others are moved on. Then the accounts agree with
    // every stored block again.
    Integer Count = AChain.KnownBlocksCount();
    if (AState.Applied < Count) {
        Count = CutZeroTail(AChain, AState.Applied, Count);
        MoveAccountsMarked<TBlock>(AChain, ADyn, AState, AState.Applied, Count);
    }
    if (AState.Applied > Count) AState.Applied = Count;  // cut by someone else
    // A write that fails cuts the file back itself and raises: nothing to undo here.
    if (!AChain.WriteBlocksAsBytes(ASkip, ABytes)) return false;
    try {
        AMine =
            MoveMarked(ADyn, AState, MovesOf<TBlock>(ASkip, ABytes),
                       std::max(Count, ASkip + static_cast<Integer>(ABytes.size() / TBlock::Size)),
                       LoggedInUser());
    } catch (...) {
        // The blocks go again with their accounts not (all) moved on. A cut that fails leaves
        // them to the next batch's first step above.
        try {
            AChain.CutTo(ASkip);
            AState.Applied = std::min(AState.Applied, ASkip);
        } catch (const std::exception& E) {
            DoLog(
                std::string("A chain could not be cut back after its accounts failed: ") + E.what(),
                TLogType::ERROR, TLogFolder::sync);
        }
        throw;
    }
    // The account file changed under the moves: rebuilt before anything else is claimed.
    if (ADyn.Diverged()) RebuildAccounts<TBlock>(AChain, ADyn, AState);
    return true;
}

// Writes account records as a node sent them, with the mark armed first with what takes them
// back and stored after them. False when the file refuses them (nothing written).
template <typename TBlock, typename TChain, typename TDyn>
bool WriteAccounts(TChain& AChain, TDyn& ADyn, TAppliedState& AState, Integer ASkip,
                   const TBytes& ABytes) {
    std::lock_guard<std::mutex> Guard(AState.ApplyLock);
    if (ADyn.Diverged()) RebuildAccounts<TBlock>(AChain, ADyn, AState);
    const Integer Size = ADyn.GetBlockSize();
    const Integer Count = ADyn.GetBlocksCount();
    if (ASkip < 0 || ABytes.size() % Size != 0 || ASkip > Count) return false;
    const Integer N = static_cast<Integer>(ABytes.size() / Size);
    if (N == 0 || N > INT32_MAX - ASkip) return N == 0;
    TAccountsUndo Undo;
    if (ASkip + N > Count) Undo.Count = Count;
    Undo.Skip = ASkip;
    Undo.Records = ADyn.ReadBlocksAsBytes(ASkip, std::min(N, Count - ASkip));
    AState.Mark->Arm(StateOf(ADyn, AState), Undo);
    NoteStore(AState);
    bool Written = false;
    try {
        Written = ADyn.WriteBlocksAsBytes(ASkip, ABytes);
    } catch (...) {
        // The file cut itself back: the mark goes back to claiming it.
        try {
            StoreMark(ADyn, AState);
        } catch (...) {
        }
        throw;
    }
    StoreMark(ADyn, AState);
    if (ADyn.Diverged()) RebuildAccounts<TBlock>(AChain, ADyn, AState);
    return Written;
}

// Makes the chain and its accounts durable, then stores a durable mark of them, once a second
// has gone by since they changed (AForce: at once). The syncs are made without holding the
// chain's ApplyLock, so that the sync of new blocks goes on meanwhile; what changed in between is
// synced again under it (a batch or two), so that the durable mark claims nothing unsynced.
template <typename TChain, typename TDyn>
void SyncDurable(TChain& AChain, TDyn& ADyn, TAppliedState& AState, bool AForce) {
    uint64_t Stores = 0;
    {
        std::lock_guard<std::mutex> Guard(AState.ApplyLock);
        if (!AState.Unsynced) return;
        if (!AForce &&
            std::chrono::steady_clock::now() - AState.UnsyncedSince < std::chrono::seconds(1))
            return;
        Stores = AState.Stores;
    }
    AChain.SyncData();
    ADyn.SyncData();
    std::lock_guard<std::mutex> Guard(AState.ApplyLock);
    if (ADyn.Diverged()) return;
    if (AState.Stores != Stores) {
        AChain.SyncData();
        ADyn.SyncData();
    }
    TMarkState M = StateOf(ADyn, AState);
    M.DurableApplied = M.Applied;
    M.DurableAccounts = M.Accounts;
    if (!AState.Mark->Store(M, true)) return;
    AState.DurableApplied = M.Applied;
    AState.DurableAccounts = M.Accounts;
    AState.Unsynced = false;
}

// A row of token ATokenID, whose registration is AICO.
TExplorerTransactionInfo TokenRow(const TCbc4& ABlock, Integer ABlockNum, Integer ATokenID,
                                  const TTokenICODat& AICO) {
    const TCSmart Smart = ABlock.Smart();
    TExplorerTransactionInfo Row;
    Row.TokenID = ATokenID;
    Row.DateTime = Smart.TimeEvent();
    Row.BlockNum = ABlockNum;
    Row.Hash = HashToHex(ABlock.Hash());
    Row.FloatSize = AICO.FloatSize();
    Row.Amount = Scaled(Smart.Delta(), Row.FloatSize);
    Row.Units = Smart.Delta();
    Row.Ticker = CutToCapacity(AICO.Abreviature(), TExplorerTransactionInfo::TickerCapacity);
    return Row;
}

std::string CutAddress(const std::string& AAddress) {
    return CutToCapacity(AAddress, TExplorerTransactionInfo::AddressCapacity);
}

// An account's history, newest first: ASkip rows passed over, then at most
// ARows rows. The walk follows the account's back links from ALast and ends at
// AStart, at block 0, at a missing block, at a block that names neither party
// as the account, or after a link that does not point backwards, so hostile
// data cannot make it loop. AAddressOf gives the other party's address from the
// index of its account record.
template <typename TBlock, typename TChain, typename TAddressOf>
std::vector<THistoryTransactionInfo> WalkHistory(TChain& AChain, Integer AMe, Integer AStart,
                                                 Integer ALast, Integer ASkip, Integer ARows,
                                                 uint8_t AFloatSize, TAddressOf&& AAddressOf) {
    std::vector<THistoryTransactionInfo> Result;
    typename TChain::TScope Scope(AChain);
    TBlock Block;
    for (Integer Cur = ALast; Cur > 0 && Cur > AStart;) {
        if (ASkip <= 0 && static_cast<Integer>(Result.size()) >= ARows) break;
        if (!AChain.TryGet(Cur, Block)) break;
        const auto Smart = Block.Smart();
        int Party;
        if (Smart.tkn(0).TokenID() == AMe)
            Party = 0;
        else if (Smart.tkn(1).TokenID() == AMe)
            Party = 1;
        else
            break;
        if (ASkip > 0) {
            --ASkip;
        } else {
            THistoryTransactionInfo Row;
            Row.DateTime = Smart.TimeEvent();
            Row.BlockNum = Cur;
            Row.Hash = HashToHex(Block.Hash());
            Row.Address = CutToCapacity(AAddressOf(Smart.tkn(1 - Party).TokenID()),
                                        THistoryTransactionInfo::AddressCapacity);
            Row.Value = Scaled(Smart.Delta(), AFloatSize);
            Row.Units = Smart.Delta();
            Row.Incom = Party == 1;
            Result.push_back(std::move(Row));
        }
        const Integer Next = Smart.tkn(Party).FromBlock();
        if (Next >= Cur) break;
        Cur = Next;
    }
    Scope.Close();
    return Result;
}

}  // namespace

// ---- construction -------------------------------------------------------------

TBlockchain::TBlockchain(const std::string& ABaseFolder)
    : FBaseFolder(ABaseFolder.empty() ? GetExeDir() : ABaseFolder) {
    // Temporaries of the store's own (a first mark written aside) that a stop or a kill left.
    for (const char* Folder : {"dbc", "smartc"})
        RemoveTemporaries(JoinPath(FBaseFolder, Folder), IsReplaceTempName, false);
    FQRVChains.Trans = std::make_unique<TBlockchainQRV>(FBaseFolder);
    FQRVChains.DynBlocks = std::make_unique<TBlockchainQRVDynamic>(FBaseFolder);
    FQRVChains.Mark = std::make_unique<TAppliedMark>(FQRVChains.Trans->FullFilePath(), true);
    FQRVChains.DynBlocks->SetOnDiverged([this] { WakeKeeper(); });
    FTokenICO = std::make_unique<TBlockchainICODat>(FBaseFolder);
    FSmartKey = std::make_unique<TBlockchainSmartKey>(FBaseFolder);
    FTokensChains.reserve(30);
    RepairAccounts();
    // The registrations and the registry: a tail a crash or a hand left goes, to be asked for
    // again (a record of zeros there would stand for a token's registration or key for good), and
    // so does a last record that a page of zeros begins in. These files carry no mark, so a sound
    // last record whose own zeros run from a page boundary to its end goes too: it is asked for
    // again before the API opens, which waits for the registrations and the registry.
    for (TRecordsFile* File : {static_cast<TRecordsFile*>(FTokenICO.get()),
                               static_cast<TRecordsFile*>(FSmartKey.get())}) {
        try {
            File->CutBadTail(true);
        } catch (const ENotRegularFileError&) {
            throw;
        } catch (const std::exception& E) {
            DoLog(std::string("Checking a chain file failed: ") + E.what(), TLogType::ERROR,
                  TLogFolder::sync);
        }
    }
    UpdateTokensList();
    FStarting = false;
    FIndexer = std::jthread([this](std::stop_token AStop) { IndexChains(AStop); });
    FKeeper = std::jthread([this](std::stop_token AStop) { Keep(AStop); });
}

TBlockchain::~TBlockchain() {
    FIndexer.request_stop();
    if (FIndexer.joinable()) FIndexer.join();
    FKeeper.request_stop();
    if (FKeeper.joinable()) FKeeper.join();
    // What changed since the last durable mark is made durable before the files close.
    try {
        KeepRound(true);
    } catch (const std::exception& E) {
        DoLog(std::string("Syncing the chains at the end failed: ") + E.what(), TLogType::ERROR,
              TLogFolder::sync);
    }
    FTokensChains.clear();
    FUnopened.clear();
    FSmartKey.reset();
    FTokenICO.reset();
    FQRVChains.DynBlocks.reset();
    FQRVChains.Trans.reset();
}

void TBlockchain::WakeKeeper() {
    {
        std::lock_guard<std::mutex> Guard(FKeeperLock);
        FKeeperWoken = true;
    }
    FKeeperWake.notify_all();
}

void TBlockchain::KeepRound(bool AForce) {
    std::exception_ptr Failure;
    auto Keep = [&](auto ABlockTag, auto& AChain, auto& ADyn, TAppliedState& AState) {
        using TBlock = decltype(ABlockTag);
        try {
            if (ADyn.Diverged()) {
                std::lock_guard<std::mutex> Guard(AState.ApplyLock);
                if (ADyn.Diverged()) RebuildAccounts<TBlock>(AChain, ADyn, AState);
            }
            SyncDurable(AChain, ADyn, AState, AForce);
        } catch (...) {
            if (!Failure) Failure = std::current_exception();
        }
    };
    Keep(Tbc2{}, *FQRVChains.Trans, *FQRVChains.DynBlocks, FQRVChains);
    for (const auto& [ID, Pair] : CopyTokenPairs()) {
        if (!Pair->Mark) continue;
        // Most tokens have nothing to keep in a round: they are passed over without a look at
        // their files.
        bool Due = Pair->DynBlocks->Diverged();
        if (!Due) {
            std::lock_guard<std::mutex> Guard(Pair->ApplyLock);
            Due = Pair->Unsynced;
        }
        // A chain never stored has nothing to keep (and opening it would create its file).
        if (!Due || !FileExists(Pair->Trans->FullFilePath())) continue;
        Keep(TCbc4{}, *Pair->Trans, *Pair->DynBlocks, *Pair);
    }
    if (Failure) std::rethrow_exception(Failure);
}

void TBlockchain::Keep(std::stop_token AStop) {
    int Failures = 0;
    while (!AStop.stop_requested()) {
        {
            std::unique_lock<std::mutex> Lock(FKeeperLock);
            // A round every 250 ms: a change is durable about a second after it came.
            FKeeperWake.wait_for(Lock, AStop,
                                 std::chrono::milliseconds(250 << std::min(Failures, 8)),
                                 [this] { return FKeeperWoken; });
            FKeeperWoken = false;
        }
        if (AStop.stop_requested()) break;
        try {
            KeepRound(false);
            Failures = 0;
        } catch (const std::exception& E) {
            // Tried again with a growing pause (at most about a minute).
            ++Failures;
            DoLog(std::string("Keeping the chains failed: ") + E.what(), TLogType::ERROR,
                  TLogFolder::sync);
        }
    }
}

void TBlockchain::RepairAccounts() {
    try {
        RepairAccountsOf<Tbc2>(*FQRVChains.Trans, *FQRVChains.DynBlocks, FQRVChains);
    } catch (const ENotRegularFileError&) {
        throw;
    } catch (const std::exception& E) {
        DoLog(std::string("Checking the coin accounts failed: ") + E.what(), TLogType::ERROR,
              TLogFolder::sync);
    }
}

void TBlockchain::RepairTokenAccounts(TTokenChainsPair& APair) {
    APair.Mark = std::make_unique<TAppliedMark>(APair.Trans->FullFilePath(), false);
    APair.DynBlocks->SetOnDiverged([this] { WakeKeeper(); });
    if (FStarting) {
        // Refused at start like the coin's files; later, a token's odd file fails its first store.
        APair.Trans->CheckRegularOrMissing();
        APair.DynBlocks->CheckRegularOrMissing();
    }
    // A token chain that was never stored has nothing to repair (and opening it
    // would create its file).
    if (!FileExists(APair.Trans->FullFilePath()) || !FileExists(APair.DynBlocks->FullFilePath()))
        return;
    try {
        RepairAccountsOf<TCbc4>(*APair.Trans, *APair.DynBlocks, APair);
    } catch (const std::exception& E) {
        if (FStarting && dynamic_cast<const ENotRegularFileError*>(&E)) throw;
        DoLog("Checking the accounts of token " + std::to_string(APair.Trans->TokenID()) +
                  " failed: " + E.what(),
              TLogType::ERROR, TLogFolder::sync);
    }
}

void TBlockchain::IndexChains(std::stop_token AStop) {
    constexpr Integer kStep = 8192;
    auto Index = [&](TRecordsFile& AChain) {
        while (!AStop.stop_requested() && !AChain.IndexMore(kStep)) {
        }
    };
    try {
        Index(*FQRVChains.Trans);
        for (const auto& [ID, Pair] : CopyTokenPairs()) {
            if (AStop.stop_requested()) return;
            // A chain never stored stays without a file.
            if (FileExists(Pair->Trans->FullFilePath())) Index(*Pair->Trans);
        }
    } catch (const std::exception& E) {
        DoLog(std::string("Indexing the chains failed: ") + E.what(), TLogType::ERROR,
              TLogFolder::sync);
    }
}

// ---- the token-chain dictionary -------------------------------------------------

TBlockchain::TTokenPairPtr TBlockchain::FindTokenPair(Integer ATokenID) {
    {
        std::lock_guard<std::mutex> Guard(FTokensLock);
        auto It = FTokensChains.find(ATokenID);
        if (It != FTokensChains.end()) return It->second;
        if (FUnopened.count(ATokenID) == 0) return nullptr;
    }
    // A registered token's first use: its chains are made now (outside the lock: nothing of them
    // is on disk, so this is quick), and the first of two threads to get here wins.
    TTokenPairPtr Pair = MakeTokenPair(ATokenID);
    std::lock_guard<std::mutex> Guard(FTokensLock);
    auto [It, Added] = FTokensChains.emplace(ATokenID, std::move(Pair));
    FUnopened.erase(ATokenID);
    return It->second;
}

std::vector<std::pair<Integer, TBlockchain::TTokenPairPtr>> TBlockchain::CopyTokenPairs() {
    std::vector<std::pair<Integer, TTokenPairPtr>> Result;
    {
        std::lock_guard<std::mutex> Guard(FTokensLock);
        Result.assign(FTokensChains.begin(), FTokensChains.end());
    }
    std::sort(Result.begin(), Result.end(),
              [](const auto& A, const auto& B) { return A.first < B.first; });
    return Result;
}

std::vector<std::pair<Integer, TBlockchain::TTokenPairPtr>> TBlockchain::CopySearchedTokenPairs() {
    // A chain filed under the coin's registration (or below it) holds no token's blocks: its rows
    // would read as the coin's.
    auto Result = CopyTokenPairs();
    std::erase_if(Result, [](const auto& AEntry) { return !IsTokenID(AEntry.first); });
    return Result;
}

TBlockchain::TTokenPairPtr TBlockchain::MakeTokenPair(Integer AID) {
    auto Pair = std::make_shared<TTokenChainsPair>();
    Pair->Trans = std::make_unique<TBlockchainToken>(FBaseFolder, AID);
    Pair->DynBlocks = std::make_unique<TBlockchainTokenDynamic>(FBaseFolder, AID);
    RepairTokenAccounts(*Pair);
    return Pair;
}

void TBlockchain::RegisterToken(Integer AID, bool ACountKey) {
    // Anything at a name of its files (a file, a link, something odd that the start refuses)
    // makes the chains now, as the start must look at them.
    const std::string Folder = JoinPath(FBaseFolder.empty() ? GetExeDir() : FBaseFolder, "smartc");
    struct stat St {};
    const bool OnDisk =
        ::lstat(JoinPath(Folder, TBlockchainToken::FileName(AID)).c_str(), &St) == 0 ||
        ::lstat(JoinPath(Folder, TBlockchainTokenDynamic::FileName(AID)).c_str(), &St) == 0;
    TTokenPairPtr Pair = OnDisk ? MakeTokenPair(AID) : nullptr;
    std::lock_guard<std::mutex> Guard(FTokensLock);
    if (Pair)
        FTokensChains.emplace(AID, std::move(Pair));
    else if (FTokensChains.count(AID) == 0)
        FUnopened.insert(AID);
    if (ACountKey) ++FRegisteredKeys;
}

void TBlockchain::UpdateTokensList() {
    std::lock_guard<std::mutex> Register(FRegisterLock);
    for (;;) {
        Integer From;
        {
            std::lock_guard<std::mutex> Guard(FTokensLock);
            From = FRegisteredKeys;
        }
        const std::vector<TCSmartKey> Keys = FSmartKey->ReadBlocks(From, BatchCap);
        for (const TCSmartKey& Key : Keys) {
            const Integer ID = Key.SmartID();
            bool Known;
            {
                std::lock_guard<std::mutex> Guard(FTokensLock);
                Known = FTokensChains.count(ID) != 0 || FUnopened.count(ID) != 0;
                if (Known) ++FRegisteredKeys;
            }
            if (Known) {
                DoLog("Token registry record " + std::to_string(From) + " repeats token ID " +
                          std::to_string(ID) + ": skipped",
                      TLogType::ERROR, TLogFolder::sync);
                ++From;
                continue;
            }
            RegisterToken(ID, true);
            ++From;
        }
        if (static_cast<Integer>(Keys.size()) < BatchCap) break;
    }
}

// ---- raw batches ----------------------------------------------------------------

Integer TBlockchain::GetQRVChainBlockSize() { return Tbc2::Size; }
Integer TBlockchain::GetQRVChainBlocksCount() { return FQRVChains.Trans->GetBlocksCount(); }
TBytes TBlockchain::GetQRVChainBlocks(Integer ASkip) {
    return FQRVChains.Trans->ReadBlocksAsBytes(ASkip, BatchCap);
}

void TBlockchain::SetQRVChainBlocks(Integer ASkip, const TBytes& ABytes) {
    // A refused or failed batch stored no block (a failure raises): nothing to notify.
    bool Mine = false;
    if (!ApplyBatch<Tbc2>(*FQRVChains.Trans, *FQRVChains.DynBlocks, FQRVChains, ASkip, ABytes,
                          Mine))
        return;
    // No file lock is held here.
    if (UI) UI->NotifyNewQRVBlocks(Mine);
}

Integer TBlockchain::GetDynQRVChainBlockSize() { return TTokenBase::Size; }
Integer TBlockchain::GetDynQRVChainBlocksCount() { return FQRVChains.DynBlocks->GetBlocksCount(); }
TBytes TBlockchain::GetDynQRVChainBlocks(Integer ASkip) {
    return FQRVChains.DynBlocks->ReadBlocksAsBytes(ASkip, BatchCap);
}
void TBlockchain::SetDynQRVBlocks(Integer ASkip, const TBytes& ABytes) {
    WriteAccounts<Tbc2>(*FQRVChains.Trans, *FQRVChains.DynBlocks, FQRVChains, ASkip, ABytes);
}

Integer TBlockchain::GetICOBlockSize() { return TTokenICODat::Size; }
Integer TBlockchain::GetICOBlocksCount() { return FTokenICO->GetBlocksCount(); }
TBytes TBlockchain::GetICOBlocks(Integer ASkip) {
    return FTokenICO->ReadBlocksAsBytes(ASkip, BatchCap);
}
void TBlockchain::SetICOBlocks(Integer ASkip, const TBytes& ABytes) {
    // Record 0 describes no coin or token; every other one must have decimals that amounts
    // can be written with, or the coin's or a token's answers would fail for good.
    const std::vector<TTokenICODat> Records = RecordsFromBytes<TTokenICODat>(ABytes);
    for (size_t I = 0; I < Records.size(); ++I) {
        const Int64 Index = static_cast<Int64>(ASkip) + static_cast<Int64>(I);
        if (Index >= 1 && !Records[I].HasUsableFloatSize())
            throw Exception("registration " + std::to_string(Index) + " has " +
                            std::to_string(Records[I].FloatSize()) + " decimals, outside 1..18");
    }
    // A refused or empty batch notifies nothing. No file lock is held at the notification.
    if (!FTokenICO->WriteBlocksAsBytes(ASkip, ABytes) || ABytes.empty()) return;
    if (UI) UI->NotifyNewICOBlocks();
}

Integer TBlockchain::GetSmartKeyBlockSize() { return TCSmartKey::Size; }
Integer TBlockchain::GetSmartKeyBlocksCount() { return FSmartKey->GetBlocksCount(); }
TBytes TBlockchain::GetSmartKeyBlocks(Integer ASkip) {
    return FSmartKey->ReadBlocksAsBytes(ASkip, BatchCap);
}

void TBlockchain::SetSmartKeyBlocks(Integer ASkip, const TBytes& ABytes) {
    // A batch the file would refuse follows nothing either.
    if (ASkip < 0 || ABytes.size() % TCSmartKey::Size != 0 || ASkip > FSmartKey->GetBlocksCount())
        return;
    const std::vector<TCSmartKey> Keys = RecordsFromBytes<TCSmartKey>(ABytes);
    // The tokens are followed before their keys are stored. A stop between the two steps then
    // leaves followed IDs without keys, which the token sync skips until the keys arrive again;
    // the other order would leave stored keys that nothing follows, and since stored keys are
    // never sent again, those tokens would stay unfollowed for good.
    FollowTokens(Keys);
    if (!FSmartKey->WriteBlocksAsBytes(ASkip, ABytes)) return;
    UpdateTokensList();
    {
        // A record that overwrote one already taken into the dictionary may name
        // a token without chains: register it too, as the next start would.
        std::lock_guard<std::mutex> Register(FRegisterLock);
        for (const TCSmartKey& Key : Keys) {
            bool Known;
            {
                std::lock_guard<std::mutex> Guard(FTokensLock);
                Known =
                    FTokensChains.count(Key.SmartID()) != 0 || FUnopened.count(Key.SmartID()) != 0;
            }
            if (!Known) RegisterToken(Key.SmartID(), false);
        }
    }
    if (UI)
        for (const TCSmartKey& Key : Keys) UI->NotifyNewToken(Key);
}

void TBlockchain::FollowTokens(const std::vector<TCSmartKey>& AKeys) {
    if (!AppCore || AKeys.empty()) return;
    std::vector<Integer> IDs;
    for (const TCSmartKey& Key : AKeys) IDs.push_back(Key.SmartID());
    std::sort(IDs.begin(), IDs.end());
    IDs.erase(std::unique(IDs.begin(), IDs.end()), IDs.end());
    // One save of the settings for the whole batch when the core can do that.
    if (auto* Follower = dynamic_cast<ITokensFollower*>(AppCore.get())) {
        Follower->AddTokensToSynchronize(IDs);
        return;
    }
    const std::vector<Integer> Followed = AppCore->GetTokensToSynchronize();
    for (Integer ID : IDs)
        if (std::find(Followed.begin(), Followed.end(), ID) == Followed.end())
            AppCore->AddTokenToSynchronize(ID);
}

Integer TBlockchain::GetTokenChainBlockSize() { return TCbc4::Size; }

Integer TBlockchain::GetTokenChainBlocksCount(Integer ATokenID) {
    auto Pair = FindTokenPair(ATokenID);
    return Pair ? Pair->Trans->GetBlocksCount() : 0;
}

TBytes TBlockchain::GetTokenChainBlocks(Integer ATokenID, Integer ASkip) {
    auto Pair = FindTokenPair(ATokenID);
    return Pair ? Pair->Trans->ReadBlocksAsBytes(ASkip, BatchCap) : TBytes{};
}

void TBlockchain::SetTokenChainBlocks(Integer ATokenID, Integer ASkip, const TBytes& ABytes) {
    auto Pair = FindTokenPair(ATokenID);
    bool Mine = false;
    if (!Pair || !ApplyBatch<TCbc4>(*Pair->Trans, *Pair->DynBlocks, *Pair, ASkip, ABytes, Mine))
        return;
    TCSmartKey Key;
    std::exception_ptr Failure;
    try {
        TryGetSmartKey(ATokenID, Key);
    } catch (...) {
        Failure = std::current_exception();
    }
    if (UI) UI->NotifyNewTokenBlocks(Key, Mine);
    if (Failure) std::rethrow_exception(Failure);
}

Integer TBlockchain::GetDynTokenChainBlockSize() { return TCTokensBase::Size; }

Integer TBlockchain::GetDynTokenChainBlocksCount(Integer ATokenID) {
    auto Pair = FindTokenPair(ATokenID);
    return Pair ? Pair->DynBlocks->GetBlocksCount() : 0;
}

TBytes TBlockchain::GetDynTokenChainBlocks(Integer ATokenID, Integer ASkip) {
    auto Pair = FindTokenPair(ATokenID);
    return Pair ? Pair->DynBlocks->ReadBlocksAsBytes(ASkip, BatchCap) : TBytes{};
}

void TBlockchain::SetDynTokenChainBlocks(Integer ATokenID, Integer ASkip, const TBytes& ABytes) {
    auto Pair = FindTokenPair(ATokenID);
    if (!Pair || !WriteAccounts<TCbc4>(*Pair->Trans, *Pair->DynBlocks, *Pair, ASkip, ABytes) ||
        ABytes.empty())
        return;
    // The user's account may arrive after the blocks naming it, which could not move it on then:
    // the window reads the balance again when it comes.
    const Integer User = LoggedInUser();
    bool Mine = false;
    for (const TCTokensBase& Account : RecordsFromBytes<TCTokensBase>(ABytes))
        if (User >= 0 && Account.OwnerID() == User) Mine = true;
    TCSmartKey Key;
    std::exception_ptr Failure;
    try {
        TryGetSmartKey(ATokenID, Key);
    } catch (...) {
        Failure = std::current_exception();
    }
    // No file lock is held here.
    if (UI) UI->NotifyNewDynTokenBlocks(Key, Mine);
    if (Failure) std::rethrow_exception(Failure);
}

// ---- look-ups -------------------------------------------------------------------

bool TBlockchain::TryGetQRVChainBlock(Integer ASkip, Tbc2& ABlock) {
    return FQRVChains.Trans->TryGet(ASkip, ABlock);
}

bool TBlockchain::TryGetTokenChainBlock(Integer ATokenID, Integer ASkip, TCbc4& ABlock) {
    auto Pair = FindTokenPair(ATokenID);
    return Pair && Pair->Trans->TryGet(ASkip, ABlock);
}

bool TBlockchain::TryGetDynQRVBlock(const std::string& AQRVAddress, Integer& ABlockID,
                                    TTokenBase& AQRVDyn) {
    return FQRVChains.DynBlocks->TryGet(AQRVAddress, ABlockID, AQRVDyn);
}

bool TBlockchain::TryGetDynTokenBlock(Integer ATokenID, const TTokenBase& ADynQRV,
                                      Integer& ABlockNum, TCTokensBase& ADynToken) {
    auto Pair = FindTokenPair(ATokenID);
    return Pair && Pair->DynBlocks->TryGet(ADynQRV.OwnerID(), ABlockNum, ADynToken);
}

bool TBlockchain::TryGetICOBlock(Integer ASkip, TTokenICODat& AICOBlock) {
    return FTokenICO->TryGet(ASkip, AICOBlock);
}

bool TBlockchain::TryGetICOBlock(const std::string& ATicker, TTokenICODat& AICOBlock) {
    return FTokenICO->TryGet(ATicker, AICOBlock);
}

bool TBlockchain::TryGetSmartKey(const std::string& ATickerOrAddress, TCSmartKey& ASmartKey) {
    return FSmartKey->TryGet(ATickerOrAddress, ASmartKey);
}

bool TBlockchain::TryGetSmartKey(Integer ATokenID, TCSmartKey& ASmartKey) {
    return FSmartKey->TryGet(ATokenID, ASmartKey);
}

bool TBlockchain::TryGetQRVAddressByUserID(Integer AUserID, std::string& AQRVAddress) {
    Integer Index;
    TTokenBase Account;
    if (!FQRVChains.DynBlocks->TryGet(AUserID, Index, Account)) {
        AQRVAddress.clear();
        return false;
    }
    AQRVAddress = Account.Token();
    return true;
}

bool TBlockchain::TryGetUserIDByQRVAddress(const std::string& AQRVAddress, Integer& AUserID) {
    Integer Index;
    TTokenBase Account;
    if (!FQRVChains.DynBlocks->TryGet(AQRVAddress, Index, Account)) return false;
    AUserID = Account.OwnerID();
    return true;
}

// ---- lists ------------------------------------------------------------------------

std::vector<TTokenICODat> TBlockchain::GetTokenICOs(Integer ASkip, Integer ARows) {
    return FTokenICO->ReadBlocks(ASkip, ARows);
}

std::vector<TCSmartKey> TBlockchain::GetSmartKeys(Integer ASkip, Integer ARows) {
    return FSmartKey->ReadBlocks(ASkip, ARows);
}

std::vector<THistoryTransactionInfo> TBlockchain::GetQRVUserLastTransactions(Integer AUserID,
                                                                             Integer ASkip,
                                                                             Integer ARows) {
    auto& Chain = *FQRVChains.Trans;
    auto& Dyn = *FQRVChains.DynBlocks;
    Integer Me;
    TTokenBase Account;
    if (!Dyn.TryGet(AUserID, Me, Account)) throw EAddressNotExistsError("Error Message");
    // A missing block at LastBlock gives an empty history: the walk starts there.
    TTokenICODat ICO;
    if (!FTokenICO->TryGet(Account.TokenDatID(), ICO)) return {};
    return WalkHistory<Tbc2>(Chain, Me, Account.StartBlock(), Account.LastBlock(), ASkip, ARows,
                             ICO.FloatSize(),
                             [&](Integer AAccount) { return Dyn.AddressAt(AAccount); });
}

std::vector<THistoryTransactionInfo> TBlockchain::GetTokenUserLastTransactions(Integer ATokenID,
                                                                               Integer AUserID,
                                                                               Integer ANumber) {
    std::vector<THistoryTransactionInfo> Result;
    auto Pair = FindTokenPair(ATokenID);
    if (!Pair) return Result;
    auto& Chain = *Pair->Trans;
    auto& Dyn = *Pair->DynBlocks;
    Integer Me;
    TCTokensBase Account;
    TTokenICODat ICO;
    // A missing block at LastBlock gives an empty history: the walk starts there.
    if (!Dyn.TryGet(AUserID, Me, Account) || !FTokenICO->TryGet(ATokenID, ICO)) return Result;
    // The other party's address is the coin address of its owner.
    return WalkHistory<TCbc4>(Chain, Me, Account.StartBlock(), Account.LastBlock(), 0, ANumber,
                              ICO.FloatSize(), [&](Integer AAccount) {
                                  Integer Owner;
                                  std::string Address;
                                  if (Dyn.OwnerAt(AAccount, Owner))
                                      TryGetQRVAddressByUserID(Owner, Address);
                                  return Address;
                              });
}

TExplorerTransactionInfo TBlockchain::CoinRow(const Tbc2& ABlock, Integer ABlockNum) {
    const TTknSmart Smart = ABlock.Smart();
    TExplorerTransactionInfo Row;
    Row.DateTime = Smart.TimeEvent();
    Row.BlockNum = ABlockNum;
    Row.Hash = HashToHex(ABlock.Hash());
    Row.TransFrom = CutAddress(FQRVChains.DynBlocks->AddressAt(Smart.tkn(0).TokenID()));
    Row.TransTo = CutAddress(FQRVChains.DynBlocks->AddressAt(Smart.tkn(1).TokenID()));
    Row.FloatSize = kCoinFloatSize;
    Row.Amount = Scaled(Smart.Delta(), kCoinFloatSize);
    Row.Units = Smart.Delta();
    Row.Ticker = kCoinTicker;
    return Row;
}

std::vector<TExplorerTransactionInfo> TBlockchain::GetQRVTransactions(Integer ASkip, Integer ARows,
                                                                      bool AFromTheEnd) {
    auto& Chain = *FQRVChains.Trans;
    std::vector<Tbc2> Blocks;
    Integer Count;
    {
        // The row numbers describe the very read they come with.
        TBlockchainQRV::TScope Scope(Chain);
        Count = Chain.GetBlocksCount();
        Blocks = Chain.ReadBlocks(ASkip, ARows, AFromTheEnd);
        Scope.Close();
    }
    std::vector<TExplorerTransactionInfo> Result;
    Result.reserve(Blocks.size());
    for (size_t I = 0; I < Blocks.size(); ++I) {
        const Integer Num = AFromTheEnd ? Count - ASkip - static_cast<Integer>(I) - 1
                                        : ASkip + static_cast<Integer>(I);
        Result.push_back(CoinRow(Blocks[I], Num));
    }
    return Result;
}

std::vector<TExplorerTransactionInfo> TBlockchain::TokenRowsWithOwners(
    TTokenChainsPair& APair, Integer ATokenID, const TTokenICODat& AICO,
    const std::vector<std::pair<Integer, TCbc4>>& ABlocks) {
    std::vector<TExplorerTransactionInfo> Result;
    Result.reserve(ABlocks.size());
    std::vector<std::pair<Integer, Integer>> Owners;  // INT32_MIN: no account
    std::unordered_map<Integer, std::string> Addresses;
    for (const auto& [Num, Block] : ABlocks) {
        const TCSmart Smart = Block.Smart();
        Integer From = -1, To = -1;
        bool HasFrom = APair.DynBlocks->OwnerAt(Smart.tkn(0).TokenID(), From);
        bool HasTo = APair.DynBlocks->OwnerAt(Smart.tkn(1).TokenID(), To);
        if (HasFrom) Addresses.emplace(From, std::string());
        if (HasTo) Addresses.emplace(To, std::string());
        Owners.emplace_back(HasFrom ? From : INT32_MIN, HasTo ? To : INT32_MIN);
        Result.push_back(TokenRow(Block, Num, ATokenID, AICO));
    }
    FQRVChains.DynBlocks->GetQRVAddresses(Addresses);
    for (size_t I = 0; I < Result.size(); ++I) {
        auto Lookup = [&](Integer AOwner) {
            if (AOwner == INT32_MIN) return std::string();
            auto It = Addresses.find(AOwner);
            return It == Addresses.end() ? std::string() : CutAddress(It->second);
        };
        Result[I].TransFrom = Lookup(Owners[I].first);
        Result[I].TransTo = Lookup(Owners[I].second);
    }
    return Result;
}

std::vector<TExplorerTransactionInfo> TBlockchain::GetTokenTransactions(Integer ATokenID,
                                                                        Integer ASkip,
                                                                        Integer ARows,
                                                                        bool AFromTheEnd) {
    auto Pair = FindTokenPair(ATokenID);
    TTokenICODat ICO;
    if (!Pair || !FTokenICO->TryGet(ATokenID, ICO)) return {};
    std::vector<TCbc4> Blocks;
    Integer Count;
    {
        TBlockchainToken::TScope Scope(*Pair->Trans);
        Count = Pair->Trans->GetBlocksCount();
        Blocks = Pair->Trans->ReadBlocks(ASkip, ARows, AFromTheEnd);
        Scope.Close();
    }
    std::vector<std::pair<Integer, TCbc4>> Numbered;
    Numbered.reserve(Blocks.size());
    for (size_t I = 0; I < Blocks.size(); ++I) {
        const Integer Num = AFromTheEnd ? Count - ASkip - static_cast<Integer>(I) - 1
                                        : ASkip + static_cast<Integer>(I);
        Numbered.emplace_back(Num, Blocks[I]);
    }
    return TokenRowsWithOwners(*Pair, ATokenID, ICO, Numbered);
}

// ---- explorer searches ----------------------------------------------------------

std::vector<TExplorerTransactionInfo> TBlockchain::SearchTransactionsByBlockNum(Integer ABlockNum) {
    std::vector<TExplorerTransactionInfo> Result;
    Tbc2 Coin;
    if (FQRVChains.Trans->TryGet(ABlockNum, Coin)) Result.push_back(CoinRow(Coin, ABlockNum));
    for (const auto& [ID, Pair] : CopySearchedTokenPairs()) {
        TCbc4 Block;
        if (!Pair->Trans->TryGet(ABlockNum, Block)) continue;
        TTokenICODat ICO;
        FTokenICO->TryGet(ID, ICO);
        auto Rows = TokenRowsWithOwners(*Pair, ID, ICO, {{ABlockNum, Block}});
        Result.insert(Result.end(), Rows.begin(), Rows.end());
    }
    return Result;
}

bool TBlockchain::SearchTransactionByHash(const std::string& AHash,
                                          TExplorerTransactionInfo& ATransaction) {
    Integer Num;
    Tbc2 Coin;
    if (FQRVChains.Trans->TryGet(AHash, Num, Coin)) {
        ATransaction = CoinRow(Coin, Num);
        ATransaction.Hash = CutToCapacity(AHash, TExplorerTransactionInfo::HashCapacity);
        return true;
    }
    for (const auto& [ID, Pair] : CopySearchedTokenPairs()) {
        TCbc4 Block;
        if (!Pair->Trans->TryGet(AHash, Num, Block)) continue;
        TTokenICODat ICO;
        FTokenICO->TryGet(ID, ICO);
        ATransaction = TokenRowsWithOwners(*Pair, ID, ICO, {{Num, Block}}).front();
        return true;
    }
    return false;
}

std::vector<TExplorerTransactionInfo> TBlockchain::SearchTransactionsByAddress(
    const std::string& AQRVAddress) {
    std::vector<TExplorerTransactionInfo> Result;
    Integer UserID = 0;
    const bool HasUser = TryGetUserIDByQRVAddress(AQRVAddress, UserID);

    // Coin pass: the chain and the accounts stay locked for the whole pass.
    {
        auto& Chain = *FQRVChains.Trans;
        auto& Dyn = *FQRVChains.DynBlocks;
        TBlockchainQRV::TScope ChainScope(Chain);
        TBlockchainQRVDynamic::TScope DynScope(Dyn);
        // Every account record with that address; a block matches when one of
        // its parties is one of them.
        const std::vector<Integer> Accounts = Dyn.FindAllByAddress(AQRVAddress);
        if (!Accounts.empty()) {
            auto Named = [&](Integer AID) {
                return std::binary_search(Accounts.begin(), Accounts.end(), AID);
            };
            Chain.ForEachRecord(0, [&](Integer AIndex, const uint8_t* ARec) {
                if (Named(Tbc2::PartyTokenID(ARec, 0)) || Named(Tbc2::PartyTokenID(ARec, 1))) {
                    Tbc2 Block;
                    Block.Assign(ARec);
                    Result.push_back(CoinRow(Block, AIndex));
                }
                return true;
            });
        }
        DynScope.Close();
        ChainScope.Close();
    }
    if (!HasUser) return Result;

    // Token passes: owners' addresses are kept from token to token.
    std::unordered_map<Integer, std::string> Addresses{{UserID, AQRVAddress}};
    for (const auto& Entry : CopySearchedTokenPairs()) {
        const Integer ID = Entry.first;
        const auto& Pair = Entry.second;
        TTokenICODat ICO;
        FTokenICO->TryGet(ID, ICO);
        std::vector<TExplorerTransactionInfo> Rows;
        std::vector<std::pair<Integer, Integer>> Owners;
        {
            auto& Chain = *Pair->Trans;
            auto& Dyn = *Pair->DynBlocks;
            TBlockchainToken::TScope ChainScope(Chain);
            TBlockchainTokenDynamic::TScope DynScope(Dyn);
            const std::vector<Integer> Accounts = Dyn.FindAllByOwner(UserID);
            if (!Accounts.empty()) {
                auto Named = [&](Integer AID) {
                    return std::binary_search(Accounts.begin(), Accounts.end(), AID);
                };
                Chain.ForEachRecord(0, [&](Integer AIndex, const uint8_t* ARec) {
                    const Integer From = TCbc4::PartyTokenID(ARec, 0);
                    const Integer To = TCbc4::PartyTokenID(ARec, 1);
                    if (!Named(From) && !Named(To)) return true;
                    TCbc4 Block;
                    Block.Assign(ARec);
                    Rows.push_back(TokenRow(Block, AIndex, ID, ICO));
                    Integer FromOwner = INT32_MIN, ToOwner = INT32_MIN;
                    if (Dyn.OwnerAt(From, FromOwner)) Addresses.emplace(FromOwner, std::string());
                    if (Dyn.OwnerAt(To, ToOwner)) Addresses.emplace(ToOwner, std::string());
                    Owners.emplace_back(FromOwner, ToOwner);
                    return true;
                });
            }
            DynScope.Close();
            ChainScope.Close();
        }
        if (Rows.empty()) continue;
        const bool Missing = std::any_of(Addresses.begin(), Addresses.end(),
                                         [](const auto& AItem) { return AItem.second.empty(); });
        if (Missing) FQRVChains.DynBlocks->GetQRVAddresses(Addresses);
        for (size_t I = 0; I < Rows.size(); ++I) {
            auto Lookup = [&](Integer AOwner) {
                auto It = Addresses.find(AOwner);
                return AOwner == INT32_MIN || It == Addresses.end() ? std::string()
                                                                    : CutAddress(It->second);
            };
            Rows[I].TransFrom = Lookup(Owners[I].first);
            Rows[I].TransTo = Lookup(Owners[I].second);
        }
        Result.insert(Result.end(), Rows.begin(), Rows.end());
    }
    return Result;
}
