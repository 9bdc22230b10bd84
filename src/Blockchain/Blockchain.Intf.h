// The base of the chain files: a file of fixed-size records with no header,
// record i at byte offset i * record size. Each file object holds a re-entrant
// lock for the whole of each of its operations and reads and writes whole
// batches with one system call.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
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

    // Opens the file when it is not open; True exactly when this call opened it.
    bool DoOpen();
    // Closes the file (writing back any pending records first).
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
        // Ends the scope early, letting a failure to write back pending records
        // reach the caller.
        void Close();

    private:
        std::unique_lock<std::recursive_mutex> FGuard;
        TChainFileBase& FFile;
        bool FOpened;
    };

protected:
    // Writes an empty file when none exists.
    void CreateIfMissing();
    // Hooks for files that keep records in memory.
    virtual void BeforeClose() {}
    virtual void AfterFailedClose() {}

    // Raw I/O on the open file (the caller holds the lock).
    Int64 FileSize();
    Integer RecordsInFile(Integer ARecordSize);
    void ReadAt(Int64 AOffset, uint8_t* AData, size_t ALength);
    void WriteAt(Int64 AOffset, const uint8_t* AData, size_t ALength);
    [[noreturn]] void RaiseIO(const char* AWhat);

    // Generic bounds of the raw operations.
    TBytes ReadRange(Integer ARecordSize, Integer ACount, Integer ASkip, Integer ANumber);

    // Every file object of the process on the same file shares one count of
    // writes, so that what one object keeps in memory (records, indexes) is
    // dropped when another object has written the file since.
    bool WrittenElsewhere() const { return FWrites->load() != FSeenWrites; }
    // Takes every write made so far as seen (before reading the file again).
    void SeeWrites() { FSeenWrites = FWrites->load(); }
    // Counts a write of this object. When another object wrote since this one
    // last looked, its own write does not hide that.
    void CountOwnWrite() {
        const uint64_t Before = FWrites->fetch_add(1);
        if (Before == FSeenWrites) FSeenWrites = Before + 1;
    }

    std::string FFileName;
    std::string FFileFolder;
    std::string FFullFilePath;
    std::recursive_mutex FLock;
    bool FCreateOnOpen = false;
    bool FIsOpened = false;
    int FFd = -1;
    std::shared_ptr<std::atomic<uint64_t>> FWrites;
    uint64_t FSeenWrites = 0;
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
    const uint64_t* begin() const { return FData; }
    const uint64_t* end() const { return FData + FSize; }

private:
    uint64_t* FData = nullptr;
    size_t FSize = 0;
    bool FMapped = false;
};

// True when the text is 64 lower-case hex digits; AHash receives the bytes.
bool ParseLowerHexHash(const std::string& AText, THash& AHash);

// A file of records read and written in whole batches. For the chain files it
// also keeps an index from block hash to record, built on the first search by
// hash and kept current by every write through this object.
class TRecordsFile : public TChainFileBase {
public:
    TRecordsFile(const std::string& ABaseFolder, const std::string& AFolder,
                 const std::string& AFileName, Integer ARecordSize);

    Integer GetBlockSize() override { return FRecordSize; }
    Integer GetBlocksCount() override;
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
        const Integer Count = RecordsInFile(FRecordSize);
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

    static constexpr Integer kScanBatch = 4096;

private:
    // Forgets the index when another object has written the file since.
    void DropIndexIfStale();
    void IndexRecords(Integer AFirst, const uint8_t* AData, Integer ANumber);
    size_t SlotOf(uint64_t AKey) const;
    void Reserve(size_t AEntries);

    Integer FRecordSize;
    // Open addressing: each slot is (fingerprint << 32) | (index + 1); 0 is empty.
    THashSlots FHashSlots;
    size_t FHashUsed = 0;
    // Records 0 .. FIndexed - 1 have their entries.
    Integer FIndexed = 0;
    bool FIndexStarted = false;
};

// A file of account records (coin accounts and token accounts), kept whole in
// memory once read, with indexes by owner and by address. Record writes made
// inside one open of the file are written back when the file is closed.
class TAccountsFile : public TChainFileBase {
public:
    // ATokenDatIDOffset: offset of TokenDatID, or -1 when the record has none.
    TAccountsFile(const std::string& ABaseFolder, const std::string& AFolder,
                  const std::string& AFileName, Integer ARecordSize, size_t AOwnerOffset,
                  size_t ATokenOffset, size_t ATokenSpan, int ATokenDatIDOffset);

    Integer GetBlockSize() override { return FRecordSize; }
    Integer GetBlocksCount() override;
    bool WriteBlocksAsBytes(Integer ASkipBlocks, const TBytes& ABytes) override;
    TBytes ReadBlocksAsBytes(Integer ASkipBlocks, Integer ANumber) override;

    bool ReadRecord(Integer ASkip, uint8_t* ARecord);
    // Writes one record at ASkip (ASkip <= count); False when refused.
    bool WriteRecord(Integer ASkip, const uint8_t* ARecord);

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

protected:
    void BeforeClose() override;
    void AfterFailedClose() override;

    // Holds the lock; opens the file only when its records are not in memory yet.
    class TCacheScope {
    public:
        explicit TCacheScope(TAccountsFile& AFile);
        ~TCacheScope();
        void Close();

    private:
        std::unique_lock<std::recursive_mutex> FGuard;
        TAccountsFile& FFile;
        bool FOpened = false;
    };

private:
    // Drops the records in memory when another object has written the file
    // since they were read (never in the middle of a batch of writes).
    void DropIfStale();
    void EnsureLoaded();
    void Unload();
    Integer CachedCount() const {
        return static_cast<Integer>(FCache.size() / static_cast<size_t>(FRecordSize));
    }
    const uint8_t* RecordPtr(Integer AIndex) const {
        return FCache.data() + static_cast<size_t>(AIndex) * FRecordSize;
    }
    Integer OwnerOf(const uint8_t* ARec) const { return LoadLE<int32_t>(ARec + FOwnerOffset); }
    bool IsCoin(const uint8_t* ARec) const {
        return FTokenDatIDOffset < 0 || LoadLE<int32_t>(ARec + FTokenDatIDOffset) == 1;
    }
    std::string AddressOf(const uint8_t* ARec) const {
        return LoadShortString(ARec + FTokenOffset, FTokenSpan);
    }
    static uint64_t AddressKey(const std::string& AAddress);
    void IndexAdd(const uint8_t* ARec, Integer AIndex);
    void IndexRemove(const uint8_t* ARec, Integer AIndex);
    void PutRecord(Integer AIndex, const uint8_t* ARec);

    Integer FRecordSize;
    size_t FOwnerOffset;
    size_t FTokenOffset;
    size_t FTokenSpan;
    int FTokenDatIDOffset;

    bool FLoaded = false;
    std::vector<uint8_t> FCache;
    std::unordered_map<Integer, std::vector<Integer>> FByOwner;
    std::unordered_map<uint64_t, std::vector<Integer>> FByAddress;
    // Records changed in memory and not yet written back.
    std::vector<Integer> FDirty;
};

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
                        TRecord::TokenOffset, TRecord::TokenSpan, ATokenDatIDOffset),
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
