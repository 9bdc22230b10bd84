// The base of the chain files: a file of fixed-size records with no header,
// record i at byte offset i * record size. Each file object holds a re-entrant
// lock for the whole of each of its operations and reads and writes whole
// batches with one system call.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "App/App.Exceptions.h"
#include "Blockchain/Blockchain.BaseTypes.h"

// A chain file could not be opened, read, written or closed.
class EInOutError : public Exception {
public:
    explicit EInOutError(const std::string& AMessage = std::string()) : Exception(AMessage) {}
};

// Something other than a regular file stands at a chain file's name (a FIFO, a device, a socket,
// a folder, a link to nothing); the message names it.
class ENotRegularFileError : public EInOutError {
public:
    explicit ENotRegularFileError(const std::string& AMessage) : EInOutError(AMessage) {}
};

// The program's folder belongs to the user, and another program may cut, extend or replace a chain
// file while this one runs. An operation looks whether the file at the name is still the one it
// holds, of the size it left it, at most every 100 ms per file so that queries stay cheap: when
// not, the file is read again and its tail looked at (CutTailOfZeros). Should a mapped file be cut
// between such a look and a read of its pages, the program ends with a message naming the file
// instead of dying by the signal.

class TChainFileBase {
public:
    // The file AFileName in the folder AFolder under ABaseFolder (the executable's
    // folder when empty); the folder is created with any missing parents.
    TChainFileBase(const std::string& ABaseFolder, const std::string& AFolder,
                   const std::string& AFileName);
    virtual ~TChainFileBase();
    TChainFileBase(const TChainFileBase&) = delete;
    TChainFileBase& operator=(const TChainFileBase&) = delete;

    virtual Integer GetBlockSize() = 0;
    virtual Integer GetBlocksCount() = 0;
    // Writes consecutive records from record ASkipBlocks on. Refused (nothing
    // written, False) when the length is no multiple of the record size or
    // ASkipBlocks is negative or past the end of the file. An empty batch at a
    // valid place writes nothing and answers True.
    virtual bool WriteBlocksAsBytes(Integer ASkipBlocks, const TBytes& ABytes) = 0;
    // The raw bytes of up to ANumber records from ASkipBlocks on.
    virtual TBytes ReadBlocksAsBytes(Integer ASkipBlocks, Integer ANumber) = 0;

    // Opens the file when it is not open; True exactly when this call opened it. Only a regular
    // file is opened (ENotRegularFileError otherwise), never blocking on it.
    bool DoOpen();
    void DoClose();
    // DoClose on the way out of an operation that already failed or cannot report:
    // a failure here is dropped, so the first failure is the one that reaches the
    // caller.
    void CloseQuietly() noexcept;
    bool IsOpened() const { return FIsOpened; }

    // The file's re-entrant lock, for a caller that makes several operations one.
    std::recursive_mutex& Lock() { return FLock; }

    const std::string& FileName() const { return FFileName; }
    const std::string& FileFolder() const { return FFileFolder; }
    const std::string& FullFilePath() const { return FFullFilePath; }

    // Holds the lock for the whole operation and keeps the file open for it;
    // closes the file at the end when this scope opened it.
    class TScope {
    public:
        explicit TScope(TChainFileBase& AFile);
        ~TScope();
        // Ends the scope early (closing the file when this scope opened it).
        void Close();

    private:
        std::unique_lock<std::recursive_mutex> FGuard;
        TChainFileBase& FFile;
        bool FOpened;
        bool FEntered = false;
        const char* FOuterAccess = nullptr;
    };

    // Raises ENotRegularFileError when something other than a regular file (or nothing) stands at
    // the file's name.
    void CheckRegularOrMissing();

    // Makes what was written to the file durable (fdatasync), so that a crash of the system
    // cannot take it back once a mark claims it. Nothing when the file does not exist.
    virtual void SyncData();

protected:
    // Writes an empty file when none exists (created exclusively, never through a link); refuses
    // anything but a regular file at the name.
    void CreateIfMissing();
    // Opens the file at its name: an existing regular file, or, with ACreate, a new empty one;
    // AStat receives what it is. Raises ENotRegularFileError for anything else at the name.
    int OpenAtName(bool ACreate, struct stat& AStat);
    // The file at the name is another one than the object read (replaced, or cut by someone):
    // what the object keeps of it goes. Called with the lock held.
    virtual void ForgetContent() {}
    // Scope depth on the holding thread (under the lock): 1 in an outermost operation.
    int ScopeDepth() const { return FScopeDepth; }
    // What a crash or a hand leaves at the end of a file of ARecordSize-byte records: a part of a
    // record, and (AZeros) whole records of zeros after the last record written (a file extended
    // but never written). They are cut away, so that what they stand for is asked for again; no
    // record a node sends is all zeros. The caller holds the lock and the file is open. Answers the
    // records kept; the cut is logged. Raises EInOutError when the file cannot be read or cut.
    Integer CutTailOfZeros(Integer ARecordSize, bool AZeros = true);
    // The file's size now (the caller holds the lock and the file is open), and the size this
    // object last left it at, to tell another program's change from its own.
    void SeeSize() { FSeenSize = FileSize(); }
    // Called by DoOpen when the file at the name is another one or its size was changed by
    // another program (FTracksSize): what the object keeps of it goes, and the tail is looked at.
    virtual void ChangedElsewhere() {}
    // True when the file at the name is to be looked at again (the last look is 100 ms old, or a
    // test watches the looks); the caller holds the lock.
    bool DueForLook();
    // The next open looks at the file at the name, however recently it was looked at: a write
    // must not land after records another program added (or before a cut it made) unseen.
    void LookAtNextOpen();
    void EnterScope();
    void LeaveScope();

    // Raw I/O on the open file (the caller holds the lock).
    Int64 FileSize();
    Integer RecordsInFile(Integer ARecordSize);
    void ReadAt(Int64 AOffset, uint8_t* AData, size_t ALength);
    // False when the file ends before ALength bytes were read.
    bool ReadFully(Int64 AOffset, uint8_t* AData, size_t ALength);
    void WriteAt(Int64 AOffset, const uint8_t* AData, size_t ALength);
    [[noreturn]] void RaiseIO(const char* AWhat);
    [[noreturn]] void RaiseShortRead();

    // Every file object of the process on the same file shares one count of
    // writes, so that what one object keeps in memory (records, indexes) is
    // dropped when another object has written the file since.
    bool WrittenElsewhere() const { return FWrites->load() != FSeenWrites; }
    // Takes every write made so far as seen (before reading the file again).
    void SeeWrites() { FSeenWrites = FWrites->load(); }
    // Counts a write of this object. When another object wrote since this one
    // last looked, its own write does not hide that.
    // Answers the count before this write.
    uint64_t CountOwnWrite() {
        const uint64_t Before = FWrites->fetch_add(1);
        if (Before == FSeenWrites) FSeenWrites = Before + 1;
        return Before;
    }

    std::string FFileName;
    std::string FFileFolder;
    std::string FFullFilePath;
    std::recursive_mutex FLock;
    bool FCreateOnOpen = false;
    // The descriptor stays open between operations (DoClose only ends the
    // operation's hold), so that a query does not pay for opening the file.
    // Only for the few fixed files of a store: a store may register any number
    // of tokens, and their files must not use up the process's descriptors.
    bool FKeepOpen = false;
    bool FIsOpened = false;
    int FFd = -1;
    // The file's pages are mapped: a fault reading them is the file cut under the program.
    bool FMapsFile = false;
    // The identity of the file last opened at the name.
    dev_t FDev = 0;
    ino_t FIno = 0;
    bool FIdentityKnown = false;
    // DoOpen compares the size of the file at the name with FSeenSize (-1: not known yet), which
    // the object keeps current through its own writes.
    bool FTracksSize = false;
    // CutTailOfZeros also cuts a last record that a page of zeros begins in (TCrashZeros): for
    // files without a mark, whose tail is all a crash can be judged by.
    bool FCutsPageTail = false;
    Int64 FSeenSize = -1;
    int FScopeDepth = 0;
    int64_t FLastLookMs = -(int64_t(1) << 40);
    std::shared_ptr<std::atomic<uint64_t>> FWrites;
    uint64_t FSeenWrites = 0;
};

// Ends the program with a message naming the file when a read of a mapped file's pages faults
// (the file was cut by someone between the look at it and the read); installed once, by the first
// mapping. A fault anywhere else goes to the handler that was there before.
void GuardMappedFiles();
// For tests: called in every outermost operation on an account file right after the look at the
// file, so that a test can cut the file in that very instant.
void SetAfterFileCheckForTests(std::function<void(const std::string& APath)> AHook);

// What takes a change of an account file back: the records it held (the file is cut back to
// them), the records an overwrite changed, as they were, and the LastBlock of each record a batch
// of blocks moves on, as it was before the batch (every move of a record carries the same value,
// so the order they are put back in does not matter).
struct TAccountsUndo {
    Integer Count = -1;  // -1: the change adds no record
    Integer Skip = 0;
    TBytes Records;  // records Skip .. Skip + n - 1 before an overwrite
    std::vector<std::pair<Integer, Integer>> LastBlocks;
};

// How far the accounts follow a chain, kept beside the chain as "<chain file>.applied": the number
// of leading blocks whose accounts are moved on, and what the account file holds then (its record
// count and its print, TAccountsFile::Fingerprint). At start the account file is compared with it:
// a file that holds anything else (replaced by an older copy, cut, extended with zeros, changed by
// hand) is rebuilt from the chain, never trusted; one that holds it is moved on from that count.
//
// A mark is written after every batch without syncing anything: it holds for a stop or a kill, as
// the system keeps every page written. It names the system's boot, and a mark of an earlier boot
// counts only when it was written after the chain and the accounts were synced (durable): after a
// crash of the system a mark never claims data the disk may not hold. Before the accounts of a
// batch change, the mark is armed with what takes the change back (TAccountsUndo): a kill in the
// middle leaves a file that the next start takes back to the mark, then on.
//
// An 8-byte mark (a count alone) is an earlier version's; it is read as that count.
struct TMarkState {
    // None: no mark (or one that cannot be read); Legacy: an earlier version's count; Current.
    enum class TKind { None, Legacy, Current } Kind = TKind::None;
    // Current: written on this boot or durable.
    bool Trusted = false;
    bool Durable = false;
    Int64 Applied = -1;
    uint64_t Print = 0;
    Int64 Accounts = -1;
    // The counts of the last durable mark (-1: none): blocks and accounts below them are on disk.
    Int64 DurableApplied = -1;
    Int64 DurableAccounts = -1;
    // An armed mark: a change of the accounts may be part done; Undo takes it back (UndoValid
    // false: the journal could not be read whole, so nothing can).
    bool Armed = false;
    bool UndoValid = false;
    TAccountsUndo Undo;
};

class TAppliedMark {
public:
    // AKeepOpen: the file stays open between stores (the coin chain's, stored after every batch);
    // a token's is opened for each store, as the store may register any number of tokens.
    TAppliedMark(const std::string& AChainPath, bool AKeepOpen);
    ~TAppliedMark();
    TAppliedMark(const TAppliedMark&) = delete;
    TAppliedMark& operator=(const TAppliedMark&) = delete;
    // What the file holds; raises ENotRegularFileError when something other than a regular file
    // stands at its name.
    TMarkState Load();
    // Stores the state (Applied, Print, Accounts, DurableApplied, DurableAccounts of AState),
    // disarmed. ADurable: the chain and the accounts were synced for it; the mark itself is synced
    // too. A failure (a full disk, a read-only folder) leaves the older mark, which only makes the
    // next start reach further back; answers whether it was stored.
    bool Store(const TMarkState& AState, bool ADurable);
    // Stores the state armed with AUndo, before the accounts change. False when it could not be
    // stored (the mark then stays as it was, disarmed: a kill in the change leaves a file the next
    // start finds different from the mark, and rebuilds).
    bool Arm(const TMarkState& AState, const TAccountsUndo& AUndo);
    const std::string& Path() const { return FPath; }

    // The size of a current mark without its journal.
    static constexpr size_t kHeaderSize = 88;

private:
    // Opens the mark at its name (never through a link); False when that fails.
    bool OpenAtName();
    bool Write(const TBytes& ABytes, bool ASync);

    std::string FPath;
    bool FKeepOpen;
    int FFd = -1;
};

// A zero-filled array of 64-bit slots. A large table is mapped with its pages
// filled in at once: touching fresh pages one fault at a time costs more than
// building the index itself.
class THashSlots {
public:
    THashSlots() = default;
    explicit THashSlots(size_t ASize);
    ~THashSlots();
    THashSlots(THashSlots&& AOther) noexcept
        : FData(AOther.FData), FSize(AOther.FSize), FMapped(AOther.FMapped) {
        AOther.FData = nullptr;
        AOther.FSize = 0;
    }
    THashSlots& operator=(THashSlots&& AOther) noexcept {
        std::swap(FData, AOther.FData);
        std::swap(FSize, AOther.FSize);
        std::swap(FMapped, AOther.FMapped);
        return *this;
    }
    size_t size() const { return FSize; }
    bool empty() const { return FSize == 0; }
    uint64_t& operator[](size_t AIndex) { return FData[AIndex]; }
    uint64_t operator[](size_t AIndex) const { return FData[AIndex]; }
    const uint64_t* begin() const { return FData; }
    const uint64_t* end() const { return FData + FSize; }

private:
    uint64_t* FData = nullptr;
    size_t FSize = 0;
    bool FMapped = false;
};

// True when the text is 64 lower-case hex digits; AHash receives the bytes.
bool ParseLowerHexHash(const std::string& AText, THash& AHash);

// A 16-bit fingerprint of each record's block hash, in record order. A search
// compares the wanted fingerprint with all of them (two bytes a record, so ten
// million blocks take 20 MB and a few milliseconds) and checks the few
// candidates against the file: no table to grow or rebuild, and a record
// rewritten in place only changes its own entry. Kept in chunks, so growing
// copies at most one chunk; the last chunk grows by doubling, so a short chain
// (every token's, at first) takes a few bytes, not a whole chunk.
class THashPrints {
public:
    Integer Size() const { return FSize; }
    // Sets the entry of record AIndex; AIndex = Size() appends.
    void Set(Integer AIndex, uint16_t APrint);
    // Forgets the entries from record ASize on.
    void Truncate(Integer ASize);
    void Clear();
    // The first record from AFrom on whose entry is APrint; -1 when none.
    Integer FindFrom(Integer AFrom, uint16_t APrint) const;

    static uint16_t PrintOf(const uint8_t* AHash);

private:
    static constexpr int kChunkBits = 16;
    static constexpr Integer kChunk = Integer(1) << kChunkBits;
    static constexpr Integer kFirstCapacity = 64;
    std::vector<std::unique_ptr<uint16_t[]>> FChunks;
    Integer FSize = 0;
    Integer FLastCapacity = 0;  // entries the last chunk has room for
};

// A file of records read and written in whole batches. For the chain files it
// also keeps an index from block hash to record, built on the first search by
// hash and kept current by every write through this object.
class TRecordsFile : public TChainFileBase {
public:
    TRecordsFile(const std::string& ABaseFolder, const std::string& AFolder,
                 const std::string& AFileName, Integer ARecordSize);

    Integer GetBlockSize() override { return FRecordSize; }
    Integer GetBlocksCount() override;
    // The record count as this object knows it: asked of the file only when some object of the
    // process has written it since (or a write failed), which a writer that runs every batch
    // through this object can rely on.
    Integer KnownBlocksCount();
    bool WriteBlocksAsBytes(Integer ASkipBlocks, const TBytes& ABytes) override;
    TBytes ReadBlocksAsBytes(Integer ASkipBlocks, Integer ANumber) override;

    // Raw form of ReadBlocks: records in file order, or newest first with
    // AFromTheEnd (ASkip then counts from the end).
    TBytes ReadRecords(Integer ASkip, Integer ANumber, bool AFromTheEnd);
    bool ReadRecord(Integer ASkip, uint8_t* ARecord);
    // Index of the first record whose hash, as 64 lower-case hex digits, equals
    // AHash exactly; -1 when none.
    Integer FindHash(const std::string& AHash);

    // Calls AVisit(index, record bytes) for every record from AFrom on, reading
    // whole batches, until AVisit answers false. Holds the lock throughout.
    template <typename TVisit>
    void ForEachRecord(Integer AFrom, TVisit&& AVisit) {
        TScope Scope(*this);
        const Integer Count = FreshCount();
        std::vector<uint8_t> Buf;
        for (Integer Start = AFrom < 0 ? 0 : AFrom; Start < Count; Start += kScanBatch) {
            const Integer N = std::min<Integer>(kScanBatch, Count - Start);
            Buf.resize(static_cast<size_t>(N) * FRecordSize);
            ReadAt(static_cast<Int64>(Start) * FRecordSize, Buf.data(), Buf.size());
            for (Integer I = 0; I < N; ++I) {
                if (!AVisit(Start + I, Buf.data() + static_cast<size_t>(I) * FRecordSize)) {
                    Scope.Close();
                    return;
                }
            }
        }
        Scope.Close();
    }

    // Adds up to AMax more records to the hash index (holding the lock only for
    // this step); True once every record of the file is indexed.
    bool IndexMore(Integer AMax);

    // Cuts the file back to its first ACount records (nothing when it holds no more). Raises
    // EInOutError when the file cannot be cut.
    void CutTo(Integer ACount);
    // Cuts a part of a record from the end and, with AZeros, whole records of zeros before it
    // (CutTailOfZeros); answers the records kept.
    Integer CutBadTail(bool AZeros);

    static constexpr Integer kScanBatch = 4096;

protected:
    void ChangedElsewhere() override;
    // Every write is synced before it is answered (the registrations and the registry, which
    // have no mark that could tell what reached the disk).
    bool FSyncEachWrite = false;

    // The record count (the caller holds the lock and the file is open), asked
    // of the file only when some object has written it since the last time.
    Integer CachedCount();
    // The record count as the file gives it now.
    Integer FreshCount();

    void ForgetContent() override;

private:
    // Forgets the index when another object has written the file since.
    void DropIndexIfStale();
    void IndexRecords(Integer AFirst, const uint8_t* AData, Integer ANumber);
    // After a write of this object that ends at record AEnd.
    void CountAfterWrite(uint64_t ABefore, Integer AEnd);

    Integer FRecordSize;
    bool FCountKnown = false;
    Integer FCount = 0;
    // The write count at which FCount was right.
    uint64_t FCountAt = 0;
    // Records 0 .. FPrints.Size() - 1 have their entries.
    THashPrints FPrints;
    bool FIndexStarted = false;
};

// Record numbers grouped by key, for first-match look-ups while records keep
// arriving. An open-addressing table holds one slot per distinct key,
// (fingerprint << 32) | (last record + 1); the records of one key form a ring
// through FNext in ascending order, the last linking back to the first (the
// lowest, the first match). The table keeps no keys: the caller's AIsKey(record)
// tells whether a record has the key asked for, so every call that takes it
// must come while the records hold the keys the index was given. Adding a
// record above all others of its key (what arriving records do) is constant
// time; taking one out or adding one in the middle walks that key's ring.
class TKeyIndex {
public:
    void Clear();
    // Room for ARecords records and as many keys, so that loading a file does
    // not grow the table step by step.
    void Reserve(Integer ARecords);
    Integer Records() const { return static_cast<Integer>(FNext.size()); }
    // Starts fetching the table slot where a look-up of hash AHash begins.
    void Prefetch(uint64_t AHash) const;

    // Adds record ARecord (not in the index) under the key of hash AHash.
    template <typename TIsKey>
    void Insert(uint64_t AHash, Integer ARecord, TIsKey&& AIsKey);
    // Takes record ARecord out of the key of hash AHash.
    template <typename TIsKey>
    void Remove(uint64_t AHash, Integer ARecord, TIsKey&& AIsKey);
    // Calls AVisit(record) for the records of the key in ascending order until
    // it answers false.
    template <typename TIsKey, typename TVisit>
    void ForEach(uint64_t AHash, TIsKey&& AIsKey, TVisit&& AVisit) const;

private:
    static constexpr uint64_t kPrintMask = 0xFFFFFFFF00000000ULL;
    size_t HomeOf(uint64_t ASlot) const;
    // Position of the slot of the key, or SIZE_MAX.
    template <typename TIsKey>
    size_t FindSlot(uint64_t AHash, TIsKey&& AIsKey) const;
    void Grow();
    void EraseSlot(size_t APos);
    void Link(Integer ARecord);

    THashSlots FSlots;
    size_t FUsed = 0;
    std::vector<uint32_t> FNext;
};

template <typename TIsKey>
size_t TKeyIndex::FindSlot(uint64_t AHash, TIsKey&& AIsKey) const {
    if (FSlots.empty()) return SIZE_MAX;
    const size_t Mask = FSlots.size() - 1;
    const uint64_t Print = AHash & kPrintMask;
    for (size_t Pos = HomeOf(Print); FSlots[Pos] != 0; Pos = (Pos + 1) & Mask) {
        const uint64_t Slot = FSlots[Pos];
        if ((Slot & kPrintMask) == Print && AIsKey(static_cast<Integer>((Slot & ~kPrintMask) - 1)))
            return Pos;
    }
    return SIZE_MAX;
}

template <typename TIsKey>
void TKeyIndex::Insert(uint64_t AHash, Integer ARecord, TIsKey&& AIsKey) {
    if (static_cast<size_t>(ARecord) >= FNext.size())
        FNext.resize(static_cast<size_t>(ARecord) + 1);
    const size_t Pos = FindSlot(AHash, AIsKey);
    const uint32_t R = static_cast<uint32_t>(ARecord);
    if (Pos == SIZE_MAX) {
        if ((FUsed + 1) * 2 > FSlots.size()) Grow();
        const size_t Mask = FSlots.size() - 1;
        size_t Free = HomeOf(AHash & kPrintMask);
        while (FSlots[Free] != 0) Free = (Free + 1) & Mask;
        FSlots[Free] = (AHash & kPrintMask) | (static_cast<uint64_t>(R) + 1);
        FNext[R] = R;
        ++FUsed;
        return;
    }
    const uint32_t Last = static_cast<uint32_t>((FSlots[Pos] & ~kPrintMask) - 1);
    const uint32_t First = FNext[Last];
    if (R > Last) {
        FNext[R] = First;
        FNext[Last] = R;
        FSlots[Pos] = (AHash & kPrintMask) | (static_cast<uint64_t>(R) + 1);
        return;
    }
    // Below the last: after the last record below it (the last links to the
    // first, so a new first record is linked from there too).
    uint32_t Before = Last;
    if (R > First) {
        Before = First;
        while (FNext[Before] < R && FNext[Before] != First) Before = FNext[Before];
    }
    FNext[R] = FNext[Before];
    FNext[Before] = R;
}

template <typename TIsKey>
void TKeyIndex::Remove(uint64_t AHash, Integer ARecord, TIsKey&& AIsKey) {
    const size_t Pos = FindSlot(AHash, AIsKey);
    if (Pos == SIZE_MAX) return;
    const uint32_t R = static_cast<uint32_t>(ARecord);
    const uint32_t Last = static_cast<uint32_t>((FSlots[Pos] & ~kPrintMask) - 1);
    if (Last == R && FNext[R] == R) {
        EraseSlot(Pos);
        return;
    }
    uint32_t Before = Last;
    while (FNext[Before] != R) {
        Before = FNext[Before];
        if (Before == Last) return;  // not in this ring
    }
    FNext[Before] = FNext[R];
    if (Last == R) FSlots[Pos] = (AHash & kPrintMask) | (static_cast<uint64_t>(Before) + 1);
}

template <typename TIsKey, typename TVisit>
void TKeyIndex::ForEach(uint64_t AHash, TIsKey&& AIsKey, TVisit&& AVisit) const {
    const size_t Pos = FindSlot(AHash, AIsKey);
    if (Pos == SIZE_MAX) return;
    const uint32_t Last = static_cast<uint32_t>((FSlots[Pos] & ~kPrintMask) - 1);
    uint32_t R = FNext[Last];
    for (;;) {
        if (!AVisit(static_cast<Integer>(R)) || R == Last) return;
        R = FNext[R];
    }
}

// A file of account records (coin accounts and token accounts). The file is
// mapped into memory, shared: a record written here is in the file's pages at
// once, and only the pages that changed are written out (by the kernel, page by
// page). Indexes by owner and by address keep the first-match look-ups fast.
class TAccountsFile : public TChainFileBase {
public:
    // ATokenDatIDOffset: offset of TokenDatID, or -1 when the record has none.
    TAccountsFile(const std::string& ABaseFolder, const std::string& AFolder,
                  const std::string& AFileName, Integer ARecordSize, size_t AOwnerOffset,
                  size_t ATokenOffset, size_t ATokenSpan, int ATokenDatIDOffset,
                  size_t ALastBlockOffset);
    ~TAccountsFile() override;

    Integer GetBlockSize() override { return FRecordSize; }
    Integer GetBlocksCount() override;
    bool WriteBlocksAsBytes(Integer ASkipBlocks, const TBytes& ABytes) override;
    TBytes ReadBlocksAsBytes(Integer ASkipBlocks, Integer ANumber) override;

    bool ReadRecord(Integer ASkip, uint8_t* ARecord);
    // Writes one record at ASkip (ASkip <= count); False when refused.
    bool WriteRecord(Integer ASkip, const uint8_t* ARecord);
    // Sets LastBlock of each record of AMoves (record, block) to its block, in
    // order, under one hold of the lock; with AOnlyForwards only where that
    // moves it forwards. Records that do not exist are skipped. Answers whether
    // one of the records belongs to AOwnerID. LastBlock is no key, so each move
    // is one store into the file's pages.
    bool MoveLastBlocks(const std::vector<std::pair<Integer, Integer>>& AMoves, bool AOnlyForwards,
                        Integer AOwnerID);

    // First record (lowest index) with that owner; ACoinOnly also asks
    // TokenDatID = 1. -1 when none.
    Integer FindFirstByOwner(Integer AOwnerID, bool ACoinOnly);
    Integer FindFirstByAddress(const std::string& AAddress, bool ACoinOnly);
    // Every record with that address / owner (any TokenDatID), ascending.
    std::vector<Integer> FindAllByAddress(const std::string& AAddress);
    std::vector<Integer> FindAllByOwner(Integer AOwnerID);
    // The address of the record at AIndex; empty when there is none.
    std::string AddressAt(Integer AIndex);
    // Owner of the record at AIndex; False when there is none.
    bool OwnerAt(Integer AIndex, Integer& AOwnerID);
    // Owner to address, scanning from the last record down over coin records
    // whose owner is a key, stopping once every value is set.
    void FillAddresses(std::unordered_map<Integer, std::string>& ADict);

    // What the records hold, as one number: the sum over every 4-byte word of the records of a
    // strong mix of its place and its value (RecordsPrint), kept current by every write through
    // this object. Files of other records give other prints, but for a chance of 2^-64.
    uint64_t Fingerprint();
    // The LastBlock each record of AMoves holds now (records that do not exist left out): what
    // puts the records back should the moves be cut short.
    std::vector<std::pair<Integer, Integer>> LastBlocksBefore(
        const std::vector<std::pair<Integer, Integer>>& AMoves);
    // Takes a change back (TAccountsUndo). Raises EInOutError when the file cannot be written.
    void Restore(const TAccountsUndo& AUndo);
    // Cuts the file back to its first ACount records (nothing when it holds no more).
    void CutTo(Integer ACount);
    // Cuts a part of a record from the end and, with AZeros, whole records of zeros before it;
    // answers the records kept.
    Integer CutBadTail(bool AZeros);
    // Makes the records durable: the mapped pages and the file's size (msync).
    void SyncData() override;
    // True once another program's file turned out, when read again, to hold other records than
    // this object had: its LastBlocks no longer follow the chain. Taken (cleared) by the caller
    // that rebuilds them. AOnDiverged is called (under the file's lock, so it must only signal)
    // when it is set.
    bool Diverged() const { return FDiverged.load(); }
    bool TakeDiverged() { return FDiverged.exchange(false); }
    void SetOnDiverged(std::function<void()> AOnDiverged);

protected:
    // Holds the lock; opens the file only when it is not mapped yet.
    class TCacheScope {
    public:
        // AWriting: the file at the name is looked at now, however recently it was.
        explicit TCacheScope(TAccountsFile& AFile, bool AWriting = false);
        ~TCacheScope();
        void Close();

    private:
        std::unique_lock<std::recursive_mutex> FGuard;
        TAccountsFile& FFile;
        bool FOpened = false;
        bool FEntered = false;
        const char* FOuterAccess = nullptr;
    };

    void ForgetContent() override;

private:
    // In an outermost operation: forgets the mapping when the file at the name is not the mapped
    // one any more or is not of the size this object left it at (another program cut, extended or
    // replaced it); the next load compares what it finds with what the object had.
    void CheckOnDisk();
    // Forgets the mapping after another program changed the file: the next load cuts its tail and
    // compares what it holds with what this object had.
    void ReadAgainLater();
    // Forgets the mapping and the indexes when another object has added
    // records or changed keys since they were built.
    void DropIfStale();
    void EnsureLoaded();
    void Unload();
    // Maps at least the first ABytes of the open file.
    void MapAtLeast(size_t ABytes);
    const uint8_t* RecordPtr(Integer AIndex) const {
        return FMap + static_cast<size_t>(AIndex) * FRecordSize;
    }
    uint8_t* RecordPtr(Integer AIndex) { return FMap + static_cast<size_t>(AIndex) * FRecordSize; }
    Integer OwnerOf(const uint8_t* ARec) const { return LoadLE<int32_t>(ARec + FOwnerOffset); }
    bool IsCoin(const uint8_t* ARec) const {
        return FTokenDatIDOffset < 0 || LoadLE<int32_t>(ARec + FTokenDatIDOffset) == 1;
    }
    // The address text as stored: its bytes without the length byte.
    std::pair<const uint8_t*, size_t> AddressBytes(const uint8_t* ARec) const {
        const uint8_t* P = ARec + FTokenOffset;
        return {P + 1, std::min<size_t>(P[0], FTokenSpan - 1)};
    }
    std::string AddressOf(const uint8_t* ARec) const {
        const auto [Data, Length] = AddressBytes(ARec);
        return std::string(reinterpret_cast<const char*>(Data), Length);
    }
    bool SameKeys(const uint8_t* AOld, const uint8_t* ANew) const;
    bool HasAddress(Integer AIndex, const uint8_t* AData, size_t ALength) const;
    static uint64_t OwnerHash(Integer AOwnerID);
    static uint64_t AddressHash(const uint8_t* AData, size_t ALength);
    // Adds record AIndex to both indexes, or takes it out (while it still
    // holds the keys it was indexed with).
    void IndexKeys(Integer AIndex, bool AAdd);
    void IndexKeys(Integer AIndex, bool AAdd, uint64_t AOwnerHash, uint64_t AAddressHash);
    // Adds records AFrom .. ATo - 1 (not indexed yet) to both indexes.
    void IndexRange(Integer AFrom, Integer ATo);

    Integer FRecordSize;
    size_t FOwnerOffset;
    size_t FTokenOffset;
    size_t FTokenSpan;
    int FTokenDatIDOffset;
    size_t FLastBlockOffset;

    bool FLoaded = false;
    uint8_t* FMap = nullptr;
    size_t FMapBytes = 0;
    // The mapped file's identity.
    dev_t FMapDev = 0;
    ino_t FMapIno = 0;
    // Records in the file (and in the indexes) while loaded.
    Integer FCount = 0;
    TKeyIndex FByOwner;
    TKeyIndex FByAddress;
    // The print of the FCount records (kept after an unload: what the file held last).
    uint64_t FPrint = 0;
    // The file was changed by another program: the next load cuts its tail and compares.
    bool FCompareOnLoad = false;
    Integer FKnownCount = -1;  // FCount when the print was last known; -1: never loaded
    std::atomic<bool> FDiverged{false};
    std::function<void()> FOnDiverged;
};

// A strong mix of the 64 bits of AValue (a bijection: distinct values stay distinct).
inline uint64_t Mix64(uint64_t X) {
    X ^= X >> 33;
    X *= 0xff51afd7ed558ccdULL;
    X ^= X >> 33;
    X *= 0xc4ceb9fe1a85ec53ULL;
    X ^= X >> 33;
    return X;
}

// The print of one 4-byte word of an account file: its place (word index in the file) and value.
// Places below 2^32 (files up to 16 GiB) give every (place, value) a print of its own.
inline uint64_t WordPrint(uint64_t APlace, uint32_t AValue) {
    return Mix64((APlace << 32 | AValue) ^ 0x6a09e667f3bcc909ULL);
}

// The print of records AFirst .. AFirst + ACount - 1 of a file of ARecordSize-byte records, whose
// bytes are AData (TAccountsFile::Fingerprint).
uint64_t RecordsPrint(const uint8_t* AData, Integer AFirst, Integer ACount, Integer ARecordSize);

// Typed reads of a chain file (the coin chain and the token chains).
template <typename TRecord>
class TTypedChainFile : public TRecordsFile {
public:
    TTypedChainFile(const std::string& ABaseFolder, const std::string& AFolder,
                    const std::string& AFileName)
        : TRecordsFile(ABaseFolder, AFolder, AFileName, TRecord::Size) {}

    // Element i is record ASkip + i, or with AFromTheEnd record count-1-ASkip-i.
    std::vector<TRecord> ReadBlocks(Integer ASkip, Integer ANumber, bool AFromTheEnd) {
        return RecordsFromBytes<TRecord>(ReadRecords(ASkip, ANumber, AFromTheEnd));
    }
    bool TryGet(Integer ASkip, TRecord& ABlock) { return ReadRecord(ASkip, ABlock.Data()); }
    // The first block whose hash, as 64 lower-case hex digits, equals AHash.
    bool TryGet(const std::string& AHash, Integer& ABlockNum, TRecord& ABlock) {
        TScope Scope(*this);
        const Integer Index = FindHash(AHash);
        if (Index < 0 || !ReadRecord(Index, ABlock.Data())) return false;
        ABlockNum = Index;
        Scope.Close();
        return true;
    }
};

// Typed reads and writes of an account file (coin accounts and token accounts).
template <typename TRecord>
class TTypedAccountsFile : public TAccountsFile {
public:
    TTypedAccountsFile(const std::string& ABaseFolder, const std::string& AFolder,
                       const std::string& AFileName, size_t AOwnerOffset, int ATokenDatIDOffset)
        : TAccountsFile(ABaseFolder, AFolder, AFileName, TRecord::Size, AOwnerOffset,
                        TRecord::TokenOffset, TRecord::TokenSpan, ATokenDatIDOffset,
                        TRecord::LastBlockOffset),
          FCoinOnly(ATokenDatIDOffset >= 0) {}

    // Nothing when ASkip < 0 (or past the end of the file).
    void WriteBlock(Integer ASkip, const TRecord& ABlock) { WriteRecord(ASkip, ABlock.Data()); }
    bool TryReadBlock(Integer ASkip, TRecord& ABlock) { return ReadRecord(ASkip, ABlock.Data()); }
    // The first record with OwnerID = AUserID (and TokenDatID = 1 for coin accounts).
    bool TryGet(Integer AUserID, Integer& ABlockNum, TRecord& ABlock) {
        std::lock_guard<std::recursive_mutex> Guard(Lock());
        const Integer Index = FindFirstByOwner(AUserID, FCoinOnly);
        if (Index < 0 || !ReadRecord(Index, ABlock.Data())) return false;
        ABlockNum = Index;
        return true;
    }
    // The first record whose address equals AAddress exactly (and TokenDatID = 1
    // for coin accounts).
    bool TryGet(const std::string& AAddress, Integer& ABlockNum, TRecord& ABlock) {
        std::lock_guard<std::recursive_mutex> Guard(Lock());
        const Integer Index = FindFirstByAddress(AAddress, FCoinOnly);
        if (Index < 0 || !ReadRecord(Index, ABlock.Data())) return false;
        ABlockNum = Index;
        return true;
    }

private:
    bool FCoinOnly;
};
