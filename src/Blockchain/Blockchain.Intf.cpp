#include "Blockchain/Blockchain.Intf.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "App/App.Paths.h"

// ---- TChainFileBase ---------------------------------------------------------

namespace {

// The write count shared by every file object of the process on one file.
std::shared_ptr<std::atomic<uint64_t>> WriteCounterOf(const std::string& AFolder,
                                                      const std::string& AFileName) {
    static std::mutex Lock;
    static std::unordered_map<std::string, std::string> Folders;
    static std::unordered_map<std::string, std::weak_ptr<std::atomic<uint64_t>>> Counters;
    std::lock_guard<std::mutex> Guard(Lock);
    // The same folder may be named in more than one way.
    auto Folder = Folders.find(AFolder);
    if (Folder == Folders.end()) {
        std::error_code Error;
        std::string Canonical = std::filesystem::weakly_canonical(AFolder, Error).string();
        if (Error) Canonical = AFolder;
        Folder = Folders.emplace(AFolder, std::move(Canonical)).first;
    }
    const std::string Key = Folder->second + '/' + AFileName;
    std::shared_ptr<std::atomic<uint64_t>> Counter = Counters[Key].lock();
    if (!Counter) {
        // Forget the files no object holds any more, now and then.
        static size_t PruneAt = 64;
        if (Counters.size() >= PruneAt) {
            std::erase_if(Counters, [](const auto& AItem) { return AItem.second.expired(); });
            PruneAt = std::max<size_t>(64, 2 * Counters.size());
        }
        Counter = std::make_shared<std::atomic<uint64_t>>(0);
        Counters[Key] = Counter;
    }
    return Counter;
}

}  // namespace

TChainFileBase::TChainFileBase(const std::string& ABaseFolder, const std::string& AFolder,
                               const std::string& AFileName)
    : FFileName(AFileName) {
    const std::string Base = ABaseFolder.empty() ? GetExeDir() : ABaseFolder;
    FFileFolder = JoinPath(Base, AFolder);
    if (!DirectoryExists(FFileFolder) && !ForceDirectories(FFileFolder))
        throw EInOutError("Unable to create folder " + FFileFolder);
    FFullFilePath = JoinPath(FFileFolder, AFileName);
    FWrites = WriteCounterOf(FFileFolder, FFileName);
    SeeWrites();
}

TChainFileBase::~TChainFileBase() {
    if (FFd >= 0) ::close(FFd);
}

void TChainFileBase::RaiseIO(const char* AWhat) {
    const int Err = errno;
    throw EInOutError(std::string("I/O error ") + std::to_string(Err) + " (" + AWhat + " " +
                      FFullFilePath + "): " + std::strerror(Err));
}

void TChainFileBase::CreateIfMissing() {
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    if (FileExists(FFullFilePath)) return;
    const int Fd = ::open(FFullFilePath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (Fd < 0) RaiseIO("creating");
    ::close(Fd);
}

bool TChainFileBase::DoOpen() {
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    if (FIsOpened) return false;
    int Flags = O_RDWR | O_CLOEXEC;
    if (FCreateOnOpen) Flags |= O_CREAT;
    const int Fd = ::open(FFullFilePath.c_str(), Flags, 0644);
    if (Fd < 0) RaiseIO("opening");
    FFd = Fd;
    FIsOpened = true;
    return true;
}

void TChainFileBase::DoClose() {
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    if (!FIsOpened) return;
    try {
        BeforeClose();
    } catch (...) {
        ::close(FFd);
        FFd = -1;
        FIsOpened = false;
        AfterFailedClose();
        throw;
    }
    ::close(FFd);
    FFd = -1;
    FIsOpened = false;
}

void TChainFileBase::CloseQuietly() noexcept {
    try {
        DoClose();
    } catch (...) {
    }
}

TChainFileBase::TScope::TScope(TChainFileBase& AFile)
    : FGuard(AFile.FLock), FFile(AFile), FOpened(AFile.DoOpen()) {}

TChainFileBase::TScope::~TScope() {
    if (FOpened) FFile.CloseQuietly();
}

void TChainFileBase::TScope::Close() {
    if (FOpened) {
        FOpened = false;
        FFile.DoClose();
    }
    if (FGuard.owns_lock()) FGuard.unlock();
}

Int64 TChainFileBase::FileSize() {
    struct stat St;
    if (::fstat(FFd, &St) != 0) RaiseIO("reading the size of");
    return static_cast<Int64>(St.st_size);
}

Integer TChainFileBase::RecordsInFile(Integer ARecordSize) {
    const Int64 N = FileSize() / ARecordSize;
    return N > INT32_MAX ? INT32_MAX : static_cast<Integer>(N);
}

void TChainFileBase::ReadAt(Int64 AOffset, uint8_t* AData, size_t ALength) {
    size_t Done = 0;
    while (Done < ALength) {
        const ssize_t R = ::pread(FFd, AData + Done, ALength - Done, AOffset + Done);
        if (R < 0) {
            if (errno == EINTR) continue;
            RaiseIO("reading");
        }
        if (R == 0) {
            errno = EIO;
            RaiseIO("reading past the end of");
        }
        Done += static_cast<size_t>(R);
    }
}

void TChainFileBase::WriteAt(Int64 AOffset, const uint8_t* AData, size_t ALength) {
    size_t Done = 0;
    while (Done < ALength) {
        const ssize_t R = ::pwrite(FFd, AData + Done, ALength - Done, AOffset + Done);
        if (R < 0) {
            if (errno == EINTR) continue;
            RaiseIO("writing");
        }
        if (R == 0) {
            errno = EIO;
            RaiseIO("writing");
        }
        Done += static_cast<size_t>(R);
    }
}

TBytes TChainFileBase::ReadRange(Integer ARecordSize, Integer ACount, Integer ASkip,
                                 Integer ANumber) {
    if (ASkip < 0 || ASkip >= ACount || ANumber <= 0) return {};
    const Integer N = std::min(ANumber, ACount - ASkip);
    TBytes Result(static_cast<size_t>(N) * ARecordSize);
    ReadAt(static_cast<Int64>(ASkip) * ARecordSize, Result.data(), Result.size());
    return Result;
}

bool ParseLowerHexHash(const std::string& AText, THash& AHash) {
    if (AText.size() != 64) return false;
    auto Digit = [](char C) -> int {
        if (C >= '0' && C <= '9') return C - '0';
        if (C >= 'a' && C <= 'f') return C - 'a' + 10;
        return -1;
    };
    for (size_t I = 0; I < 32; ++I) {
        const int Hi = Digit(AText[2 * I]);
        const int Lo = Digit(AText[2 * I + 1]);
        if (Hi < 0 || Lo < 0) return false;
        AHash[I] = static_cast<uint8_t>(Hi << 4 | Lo);
    }
    return true;
}

// ---- THashSlots ---------------------------------------------------------------

THashSlots::THashSlots(size_t ASize) : FSize(ASize) {
    if (ASize == 0) return;
    const size_t Bytes = ASize * sizeof(uint64_t);
    if (Bytes >= (1u << 20)) {
        void* P = ::mmap(nullptr, Bytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (P != MAP_FAILED) {
            FData = static_cast<uint64_t*>(P);
            FMapped = true;
            return;
        }
    }
    FData = static_cast<uint64_t*>(std::calloc(ASize, sizeof(uint64_t)));
    if (!FData) throw std::bad_alloc();
}

THashSlots::~THashSlots() {
    if (FMapped)
        ::munmap(FData, FSize * sizeof(uint64_t));
    else
        std::free(FData);
}

// ---- TRecordsFile -------------------------------------------------------

namespace {

uint64_t Mix64(uint64_t X) {
    X ^= X >> 33;
    X *= 0xff51afd7ed558ccdULL;
    X ^= X >> 33;
    X *= 0xc4ceb9fe1a85ec53ULL;
    X ^= X >> 33;
    return X;
}

uint64_t HashKey(const uint8_t* AHash) {
    return Mix64(LoadLE<uint64_t>(AHash) ^ (LoadLE<uint64_t>(AHash + 8) * 0x9e3779b97f4a7c15ULL) ^
                 LoadLE<uint64_t>(AHash + 16) ^ (LoadLE<uint64_t>(AHash + 24) >> 7));
}

}  // namespace

TRecordsFile::TRecordsFile(const std::string& ABaseFolder, const std::string& AFolder,
                           const std::string& AFileName, Integer ARecordSize)
    : TChainFileBase(ABaseFolder, AFolder, AFileName), FRecordSize(ARecordSize) {}

Integer TRecordsFile::GetBlocksCount() {
    TScope Scope(*this);
    const Integer Count = RecordsInFile(FRecordSize);
    Scope.Close();
    return Count;
}

bool TRecordsFile::WriteBlocksAsBytes(Integer ASkipBlocks, const TBytes& ABytes) {
    if (ASkipBlocks < 0 || ABytes.size() % FRecordSize != 0) return false;
    TScope Scope(*this);
    const Integer Count = RecordsInFile(FRecordSize);
    if (ASkipBlocks > Count) return false;
    const Integer N = static_cast<Integer>(ABytes.size() / FRecordSize);
    if (N > INT32_MAX - ASkipBlocks) return false;
    if (N == 0) return true;
    DropIndexIfStale();
    // Once the index has been started, a batch that reaches into or right after
    // its indexed records gets its entries; a batch further on is indexed when
    // the index reaches it. Entries are checked against the file when used, so a
    // write that fails part of the way still leaves every record that did reach
    // the file findable.
    auto Index = [&] {
        if (FIndexStarted && ASkipBlocks <= FIndexed) {
            IndexRecords(ASkipBlocks, ABytes.data(), N);
            FIndexed = std::max(FIndexed, ASkipBlocks + N);
        }
    };
    try {
        WriteAt(static_cast<Int64>(ASkipBlocks) * FRecordSize, ABytes.data(), ABytes.size());
    } catch (...) {
        CountOwnWrite();
        Index();
        throw;
    }
    CountOwnWrite();
    Index();
    Scope.Close();
    return true;
}

TBytes TRecordsFile::ReadBlocksAsBytes(Integer ASkipBlocks, Integer ANumber) {
    TScope Scope(*this);
    TBytes Result = ReadRange(FRecordSize, RecordsInFile(FRecordSize), ASkipBlocks, ANumber);
    Scope.Close();
    return Result;
}

TBytes TRecordsFile::ReadRecords(Integer ASkip, Integer ANumber, bool AFromTheEnd) {
    TScope Scope(*this);
    const Integer Count = RecordsInFile(FRecordSize);
    if (ASkip < 0 || ASkip >= Count || ANumber <= 0) return {};
    const Integer N = std::min(ANumber, Count - ASkip);
    TBytes Result;
    if (!AFromTheEnd) {
        Result = ReadRange(FRecordSize, Count, ASkip, N);
    } else {
        // Records Count-1-ASkip down to Count-ASkip-N: read them as one range,
        // then reverse the order of the records.
        const Integer First = Count - ASkip - N;
        TBytes Range = ReadRange(FRecordSize, Count, First, N);
        Result.resize(Range.size());
        for (Integer I = 0; I < N; ++I)
            std::memcpy(Result.data() + static_cast<size_t>(I) * FRecordSize,
                        Range.data() + static_cast<size_t>(N - 1 - I) * FRecordSize, FRecordSize);
    }
    Scope.Close();
    return Result;
}

bool TRecordsFile::ReadRecord(Integer ASkip, uint8_t* ARecord) {
    TScope Scope(*this);
    if (ASkip < 0 || ASkip >= RecordsInFile(FRecordSize)) return false;
    ReadAt(static_cast<Int64>(ASkip) * FRecordSize, ARecord, FRecordSize);
    Scope.Close();
    return true;
}

size_t TRecordsFile::SlotOf(uint64_t AKey) const {
    return static_cast<size_t>(Mix64(AKey >> 32)) & (FHashSlots.size() - 1);
}

void TRecordsFile::Reserve(size_t AEntries) {
    size_t Slots = std::max<size_t>(1024, FHashSlots.size());
    while (Slots < AEntries * 2 + 2) Slots *= 2;
    if (Slots == FHashSlots.size()) return;
    THashSlots Old(std::move(FHashSlots));
    FHashSlots = THashSlots(Slots);
    const size_t Mask = Slots - 1;
    for (uint64_t Slot : Old) {
        if (Slot == 0) continue;
        // A slot's position depends on its fingerprint only, so it moves
        // without reading its record again.
        size_t Pos = SlotOf(Slot);
        while (FHashSlots[Pos] != 0) Pos = (Pos + 1) & Mask;
        FHashSlots[Pos] = Slot;
    }
}

void TRecordsFile::IndexRecords(Integer AFirst, const uint8_t* AData, Integer ANumber) {
    Reserve(FHashUsed + static_cast<size_t>(ANumber));
    const size_t Mask = FHashSlots.size() - 1;
    constexpr Integer kGroup = 32;
    uint64_t Keys[kGroup];
    size_t Pos[kGroup];
    for (Integer Start = 0; Start < ANumber; Start += kGroup) {
        const Integer N = std::min(kGroup, ANumber - Start);
        // Work out the slots of a group first and fetch them into the cache
        // together: the table is far larger than the cache.
        for (Integer I = 0; I < N; ++I) {
            Keys[I] = HashKey(AData + static_cast<size_t>(Start + I) * FRecordSize);
            Pos[I] = SlotOf(Keys[I]);
            __builtin_prefetch(&FHashSlots[Pos[I]], 1);
        }
        for (Integer I = 0; I < N; ++I) {
            size_t P = Pos[I];
            while (FHashSlots[P] != 0) P = (P + 1) & Mask;
            FHashSlots[P] =
                (Keys[I] & 0xFFFFFFFF00000000ULL) | (static_cast<uint64_t>(AFirst + Start + I) + 1);
        }
        FHashUsed += static_cast<size_t>(N);
    }
}

void TRecordsFile::DropIndexIfStale() {
    if (!WrittenElsewhere()) return;
    FHashSlots = THashSlots();
    FHashUsed = 0;
    FIndexed = 0;
    SeeWrites();
}

bool TRecordsFile::IndexMore(Integer AMax) {
    TScope Scope(*this);
    DropIndexIfStale();
    FIndexStarted = true;
    const Integer Count = RecordsInFile(FRecordSize);
    if (FIndexed < Count) {
        Reserve(static_cast<size_t>(Count));
        const Integer Last = AMax >= Count - FIndexed ? Count : FIndexed + AMax;
        std::vector<uint8_t> Buf;
        while (FIndexed < Last) {
            const Integer N = std::min<Integer>(kScanBatch, Last - FIndexed);
            Buf.resize(static_cast<size_t>(N) * FRecordSize);
            ReadAt(static_cast<Int64>(FIndexed) * FRecordSize, Buf.data(), Buf.size());
            IndexRecords(FIndexed, Buf.data(), N);
            FIndexed += N;
        }
    }
    const bool Complete = FIndexed >= Count;
    Scope.Close();
    return Complete;
}

Integer TRecordsFile::FindHash(const std::string& AHash) {
    THash Wanted;
    if (!ParseLowerHexHash(AHash, Wanted)) return -1;
    TScope Scope(*this);
    IndexMore(INT32_MAX);
    const Integer Count = RecordsInFile(FRecordSize);
    const uint64_t Key = HashKey(Wanted.data());
    const uint64_t Finger = Key & 0xFFFFFFFF00000000ULL;
    Integer Found = -1;
    if (!FHashSlots.empty()) {
        const size_t Mask = FHashSlots.size() - 1;
        size_t Pos = SlotOf(Key);
        THash Have;
        for (; FHashSlots[Pos] != 0; Pos = (Pos + 1) & Mask) {
            const uint64_t Slot = FHashSlots[Pos];
            if ((Slot & 0xFFFFFFFF00000000ULL) != Finger) continue;
            const Integer Index = static_cast<Integer>((Slot & 0xFFFFFFFFULL) - 1);
            if (Index >= Count || (Found >= 0 && Index >= Found)) continue;
            // An entry may be stale (its record overwritten since): check it.
            ReadAt(static_cast<Int64>(Index) * FRecordSize, Have.data(), Have.size());
            if (Have == Wanted) Found = Index;
        }
    }
    Scope.Close();
    return Found;
}

// ---- TAccountsFile ----------------------------------------------------------

TAccountsFile::TAccountsFile(const std::string& ABaseFolder, const std::string& AFolder,
                             const std::string& AFileName, Integer ARecordSize, size_t AOwnerOffset,
                             size_t ATokenOffset, size_t ATokenSpan, int ATokenDatIDOffset)
    : TChainFileBase(ABaseFolder, AFolder, AFileName),
      FRecordSize(ARecordSize),
      FOwnerOffset(AOwnerOffset),
      FTokenOffset(ATokenOffset),
      FTokenSpan(ATokenSpan),
      FTokenDatIDOffset(ATokenDatIDOffset) {}

uint64_t TAccountsFile::AddressKey(const std::string& AAddress) {
    return std::hash<std::string>{}(AAddress);
}

void TAccountsFile::IndexAdd(const uint8_t* ARec, Integer AIndex) {
    auto Insert = [AIndex](std::vector<Integer>& AList) {
        if (AList.empty() || AList.back() < AIndex)
            AList.push_back(AIndex);
        else
            AList.insert(std::lower_bound(AList.begin(), AList.end(), AIndex), AIndex);
    };
    Insert(FByOwner[OwnerOf(ARec)]);
    Insert(FByAddress[AddressKey(AddressOf(ARec))]);
}

void TAccountsFile::IndexRemove(const uint8_t* ARec, Integer AIndex) {
    auto Remove = [AIndex](auto& AMap, auto AKey) {
        auto It = AMap.find(AKey);
        if (It == AMap.end()) return;
        auto& List = It->second;
        auto Pos = std::lower_bound(List.begin(), List.end(), AIndex);
        if (Pos != List.end() && *Pos == AIndex) List.erase(Pos);
        if (List.empty()) AMap.erase(It);
    };
    Remove(FByOwner, OwnerOf(ARec));
    Remove(FByAddress, AddressKey(AddressOf(ARec)));
}

void TAccountsFile::DropIfStale() {
    if (FLoaded && FDirty.empty() && WrittenElsewhere()) Unload();
}

void TAccountsFile::EnsureLoaded() {
    DropIfStale();
    if (FLoaded) return;
    SeeWrites();
    const Integer Count = RecordsInFile(FRecordSize);
    FCache.assign(static_cast<size_t>(Count) * FRecordSize, 0);
    if (!FCache.empty()) ReadAt(0, FCache.data(), FCache.size());
    FByOwner.clear();
    FByAddress.clear();
    FByOwner.reserve(static_cast<size_t>(Count));
    FByAddress.reserve(static_cast<size_t>(Count));
    for (Integer I = 0; I < Count; ++I) IndexAdd(RecordPtr(I), I);
    FDirty.clear();
    FLoaded = true;
}

void TAccountsFile::Unload() {
    FLoaded = false;
    FCache.clear();
    FCache.shrink_to_fit();
    FByOwner.clear();
    FByAddress.clear();
    FDirty.clear();
}

void TAccountsFile::PutRecord(Integer AIndex, const uint8_t* ARec) {
    const Integer Count = CachedCount();
    if (AIndex < Count) {
        uint8_t* Old = FCache.data() + static_cast<size_t>(AIndex) * FRecordSize;
        const bool KeysChanged = OwnerOf(Old) != OwnerOf(ARec) || AddressOf(Old) != AddressOf(ARec);
        if (KeysChanged) IndexRemove(Old, AIndex);
        std::memcpy(Old, ARec, FRecordSize);
        if (KeysChanged) IndexAdd(Old, AIndex);
    } else {
        FCache.insert(FCache.end(), ARec, ARec + FRecordSize);
        IndexAdd(RecordPtr(AIndex), AIndex);
    }
}

TAccountsFile::TCacheScope::TCacheScope(TAccountsFile& AFile) : FGuard(AFile.FLock), FFile(AFile) {
    AFile.DropIfStale();
    if (!AFile.FLoaded) {
        FOpened = AFile.DoOpen();
        try {
            AFile.EnsureLoaded();
        } catch (...) {
            // The file must not stay open: records written later would wait
            // for a close that never comes.
            if (FOpened) {
                FOpened = false;
                AFile.CloseQuietly();
            }
            throw;
        }
    }
}

TAccountsFile::TCacheScope::~TCacheScope() {
    if (FOpened) FFile.CloseQuietly();
}

void TAccountsFile::TCacheScope::Close() {
    if (FOpened) {
        FOpened = false;
        FFile.DoClose();
    }
}

void TAccountsFile::BeforeClose() {
    if (FDirty.empty()) return;
    std::sort(FDirty.begin(), FDirty.end());
    FDirty.erase(std::unique(FDirty.begin(), FDirty.end()), FDirty.end());
    // Write back runs of nearby records with one call each; the records between
    // them are written with the bytes they already hold (a call costs about as
    // much as copying a few kilobytes). When another object has written the file
    // since the records were read, those bytes may be old: then only the changed
    // records are written, and the memory copy is read again afterwards.
    const Integer kGap = WrittenElsewhere() ? 0 : 64;
    size_t I = 0;
    while (I < FDirty.size()) {
        size_t J = I;
        while (J + 1 < FDirty.size() && FDirty[J + 1] - FDirty[J] <= kGap) ++J;
        const Integer First = FDirty[I];
        const Integer Last = FDirty[J];
        WriteAt(static_cast<Int64>(First) * FRecordSize, RecordPtr(First),
                static_cast<size_t>(Last - First + 1) * FRecordSize);
        I = J + 1;
    }
    FDirty.clear();
    CountOwnWrite();
}

void TAccountsFile::AfterFailedClose() {
    // The file and the memory copy may differ now: read the file again next
    // time (and so must any other object on the file).
    CountOwnWrite();
    Unload();
}

Integer TAccountsFile::GetBlocksCount() {
    TCacheScope Scope(*this);
    const Integer Count = CachedCount();
    Scope.Close();
    return Count;
}

bool TAccountsFile::WriteBlocksAsBytes(Integer ASkipBlocks, const TBytes& ABytes) {
    if (ASkipBlocks < 0 || ABytes.size() % FRecordSize != 0) return false;
    TScope Scope(*this);
    EnsureLoaded();
    const Integer Count = CachedCount();
    const Integer N = static_cast<Integer>(ABytes.size() / FRecordSize);
    if (ASkipBlocks > Count || N > INT32_MAX - ASkipBlocks) return false;
    if (N == 0) return true;
    try {
        WriteAt(static_cast<Int64>(ASkipBlocks) * FRecordSize, ABytes.data(), ABytes.size());
    } catch (...) {
        CountOwnWrite();
        Unload();
        throw;
    }
    CountOwnWrite();
    for (Integer I = 0; I < N; ++I)
        PutRecord(ASkipBlocks + I, ABytes.data() + static_cast<size_t>(I) * FRecordSize);
    Scope.Close();
    return true;
}

TBytes TAccountsFile::ReadBlocksAsBytes(Integer ASkipBlocks, Integer ANumber) {
    TCacheScope Scope(*this);
    const Integer Count = CachedCount();
    TBytes Result;
    if (ASkipBlocks >= 0 && ASkipBlocks < Count && ANumber > 0) {
        const Integer N = std::min(ANumber, Count - ASkipBlocks);
        Result.assign(RecordPtr(ASkipBlocks),
                      RecordPtr(ASkipBlocks) + static_cast<size_t>(N) * FRecordSize);
    }
    Scope.Close();
    return Result;
}

bool TAccountsFile::ReadRecord(Integer ASkip, uint8_t* ARecord) {
    TCacheScope Scope(*this);
    if (ASkip < 0 || ASkip >= CachedCount()) return false;
    std::memcpy(ARecord, RecordPtr(ASkip), FRecordSize);
    Scope.Close();
    return true;
}

bool TAccountsFile::WriteRecord(Integer ASkip, const uint8_t* ARecord) {
    if (ASkip < 0) return false;
    TScope Scope(*this);
    EnsureLoaded();
    if (ASkip > CachedCount()) return false;
    PutRecord(ASkip, ARecord);
    FDirty.push_back(ASkip);
    Scope.Close();
    return true;
}

Integer TAccountsFile::FindFirstByOwner(Integer AOwnerID, bool ACoinOnly) {
    TCacheScope Scope(*this);
    Integer Found = -1;
    auto It = FByOwner.find(AOwnerID);
    if (It != FByOwner.end()) {
        for (Integer Index : It->second) {
            if (!ACoinOnly || IsCoin(RecordPtr(Index))) {
                Found = Index;
                break;
            }
        }
    }
    Scope.Close();
    return Found;
}

Integer TAccountsFile::FindFirstByAddress(const std::string& AAddress, bool ACoinOnly) {
    TCacheScope Scope(*this);
    Integer Found = -1;
    auto It = FByAddress.find(AddressKey(AAddress));
    if (It != FByAddress.end()) {
        for (Integer Index : It->second) {
            const uint8_t* Rec = RecordPtr(Index);
            if ((!ACoinOnly || IsCoin(Rec)) && AddressOf(Rec) == AAddress) {
                Found = Index;
                break;
            }
        }
    }
    Scope.Close();
    return Found;
}

std::vector<Integer> TAccountsFile::FindAllByAddress(const std::string& AAddress) {
    TCacheScope Scope(*this);
    std::vector<Integer> Result;
    auto It = FByAddress.find(AddressKey(AAddress));
    if (It != FByAddress.end()) {
        for (Integer Index : It->second)
            if (AddressOf(RecordPtr(Index)) == AAddress) Result.push_back(Index);
    }
    Scope.Close();
    return Result;
}

std::vector<Integer> TAccountsFile::FindAllByOwner(Integer AOwnerID) {
    TCacheScope Scope(*this);
    std::vector<Integer> Result;
    auto It = FByOwner.find(AOwnerID);
    if (It != FByOwner.end()) Result = It->second;
    Scope.Close();
    return Result;
}

std::string TAccountsFile::AddressAt(Integer AIndex) {
    TCacheScope Scope(*this);
    std::string Result;
    if (AIndex >= 0 && AIndex < CachedCount()) Result = AddressOf(RecordPtr(AIndex));
    Scope.Close();
    return Result;
}

bool TAccountsFile::OwnerAt(Integer AIndex, Integer& AOwnerID) {
    TCacheScope Scope(*this);
    const bool Found = AIndex >= 0 && AIndex < CachedCount();
    if (Found) AOwnerID = OwnerOf(RecordPtr(AIndex));
    Scope.Close();
    return Found;
}

void TAccountsFile::FillAddresses(std::unordered_map<Integer, std::string>& ADict) {
    if (ADict.empty()) return;
    TCacheScope Scope(*this);
    // The coin records of the wanted owners, visited from the last one down;
    // this is the backward scan without the records that cannot change a value.
    std::vector<Integer> Visit;
    for (const auto& [Owner, Address] : ADict) {
        auto It = FByOwner.find(Owner);
        if (It == FByOwner.end()) continue;
        for (Integer Index : It->second)
            if (IsCoin(RecordPtr(Index))) Visit.push_back(Index);
    }
    std::sort(Visit.begin(), Visit.end(), std::greater<Integer>());
    size_t Empty = 0;
    for (const auto& [Owner, Address] : ADict)
        if (Address.empty()) ++Empty;
    for (Integer Index : Visit) {
        const uint8_t* Rec = RecordPtr(Index);
        std::string& Value = ADict[OwnerOf(Rec)];
        const bool WasEmpty = Value.empty();
        Value = AddressOf(Rec);
        if (WasEmpty && !Value.empty()) --Empty;
        if (!WasEmpty && Value.empty()) ++Empty;
        if (Empty == 0) break;
    }
    Scope.Close();
}
