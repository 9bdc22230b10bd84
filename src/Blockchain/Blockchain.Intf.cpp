/*
 * Keeps the chain's fixed-size record files on disk and, for account files, in memory.
 * TChainFileBase gives each object a descriptor under a recursive lock, opened and closed by
 * TScope. It notices another program replacing, cutting or extending the file by comparing device,
 * inode and size, while a per-file write counter shared in the process marks the process's own
 * writes. TRecordsFile reads and writes with pread and pwrite and keeps a 16-bit print per record
 * for FindHash. TAccountsFile maps the file, indexes records by owner and address, and sums word
 * prints to spot a differing reload. TAppliedMark stores a checked header and undo journal beside
 * a chain file.
 */
#include "Blockchain/Blockchain.Intf.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "App/App.Logs.h"
#include "App/App.Paths.h"
#include "Blockchain/Blockchain.CrashZeros.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---- TChainFileBase ---------------------------------------------------------

namespace {

// The write count shared by every file object of the process on one file.
std::shared_ptr<std::atomic<uint64_t>> WriteCounterOf(const std::string& AFolder,
                                                      const std::string& AFileName) {
    // The three tables are process-wide and touched only under Lock. Folders remembers the
    // canonical form of each folder spelling, so the filesystem is asked once per spelling.
    // Counters maps "canonical folder/file" to a weak pointer, so a counter lives exactly as long
    // as some object holds it.
    static std::mutex Lock;
    static std::unordered_map<std::string, std::string> Folders;
    static std::unordered_map<std::string, std::weak_ptr<std::atomic<uint64_t>>> Counters;
    std::lock_guard<std::mutex> Guard(Lock);
    // The same folder may be named in more than one way.
    auto Folder = Folders.find(AFolder);
    if (Folder == Folders.end()) {
        std::error_code Error;
        std::string Canonical = std::filesystem::weakly_canonical(AFolder, Error).string();
        // When canonicalizing fails the spelling stands for itself, so two spellings of one folder
        // then get separate counters.
        if (Error) Canonical = AFolder;
        Folder = Folders.emplace(AFolder, std::move(Canonical)).first;
    }
    const std::string Key = Folder->second + '/' + AFileName;
    // operator[] adds an empty weak pointer for a new key; lock() on it, or on one whose objects
    // are all gone, gives null.
    std::shared_ptr<std::atomic<uint64_t>> Counter = Counters[Key].lock();
    if (!Counter) {
        // Forget the files no object holds any more, now and then.
        static size_t PruneAt = 64;
        // Pruning runs when the table reaches PruneAt entries, and the next threshold becomes
        // twice the live entries, at least 64. So 64 entries with 10 live leave 10 and keep the
        // threshold at 64, while 64 all live raise it to 128. The pruning cost stays in proportion
        // to growth.
        if (Counters.size() >= PruneAt) {
            std::erase_if(Counters, [](const auto& AItem) { return AItem.second.expired(); });
            PruneAt = std::max<size_t>(64, 2 * Counters.size());
        }
        Counter = std::make_shared<std::atomic<uint64_t>>(0);
        // Assigned through operator[] again because the prune above may have erased the empty
        // entry the look-up made.
        Counters[Key] = Counter;
    }
    return Counter;
}

}  // namespace

TChainFileBase::TChainFileBase(const std::string& ABaseFolder, const std::string& AFolder,
                               const std::string& AFileName)
    : FFileName(AFileName) {
    // An empty base folder means the executable's folder; the subfolder is made when absent, or
    // construction throws.
    const std::string Base = ABaseFolder.empty() ? GetExeDir() : ABaseFolder;
    FFileFolder = JoinPath(Base, AFolder);
    if (!DirectoryExists(FFileFolder) && !ForceDirectories(FFileFolder))
        throw EInOutError("Unable to create folder " + FFileFolder);
    FFullFilePath = JoinPath(FFileFolder, AFileName);
    // The counter is keyed by the joined folder, so objects reaching one file through different
    // base folders share it when the folders canonicalize alike.
    FWrites = WriteCounterOf(FFileFolder, FFileName);
    SeeWrites();
}

TChainFileBase::~TChainFileBase() {
    if (FFd >= 0) ::close(FFd);
}

void TChainFileBase::RaiseIO(const char* AWhat) {
    // errno is taken first because building the message may change it.
    const int Err = errno;
    throw EInOutError(std::string("I/O error ") + std::to_string(Err) + " (" + AWhat + " " +
                      FFullFilePath + "): " + std::strerror(Err));
}

void TChainFileBase::CheckRegularOrMissing() {
    const std::string Kind = OddFileKind(FFullFilePath);
    if (!Kind.empty())
        throw ENotRegularFileError("Cannot open file \"" + FFullFilePath + "\". " + Kind);
}

int TChainFileBase::OpenAtName(bool ACreate, struct stat& AStat) {
    // Loops until it returns a descriptor of a regular file, with its stat in AStat, or throws.
    // The only repeat is an exclusive create that loses the race to another creator.
    for (;;) {
        // Non-blocking, so that a FIFO put at the name cannot hold the open; the flag does nothing
        // to a regular file, so it stays. What the name holds is looked at before a byte is read.
        const int Fd = ::open(FFullFilePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        const int OpenErr = Fd < 0 ? errno : 0;
        if (Fd >= 0) {
            if (::fstat(Fd, &AStat) != 0) {
                // errno is kept across close so the message reports the fstat failure.
                const int Err = errno;
                ::close(Fd);
                errno = Err;
                RaiseIO("reading the size of");
            }
            // Anything but a regular file is closed and left to the kind check below, which names
            // what stands at the name.
            if (S_ISREG(AStat.st_mode)) return Fd;
            ::close(Fd);
        } else if (OpenErr == ENOENT && ACreate && OddFileKind(FFullFilePath).empty()) {
            // Empty, so never partial: created in place, exclusively and never through a link.
            const int Created = ::open(FFullFilePath.c_str(),
                                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            // The file was just made, so it is empty; a failing fstat closes it and reports the
            // error.
            if (Created >= 0 && ::fstat(Created, &AStat) == 0) return Created;
            if (Created >= 0) ::close(Created);
            // EEXIST: another creator made the name between the two opens, and the loop opens what
            // it made.
            if (errno == EEXIST) continue;
            RaiseIO("creating");
        } else if (OpenErr != EISDIR && OpenErr != ENXIO && OpenErr != ENOENT) {
            // Other open errors are reported as they are; EISDIR, ENXIO, and ENOENT without
            // creation fall to the kind check.
            errno = OpenErr;
            RaiseIO("opening");
        }
        const std::string Kind = OddFileKind(FFullFilePath);
        if (!Kind.empty())
            throw ENotRegularFileError("Cannot open file \"" + FFullFilePath + "\". " + Kind);
        // Nothing odd stands at the name, so the file is missing and not to be created: it is
        // reported as ENOENT.
        errno = ENOENT;
        RaiseIO("opening");
    }
}

void TChainFileBase::CreateIfMissing() {
    // Makes the file when absent. An FKeepOpen object keeps this descriptor and its identity, so
    // the first DoOpen can tell whether the file at the name was since replaced. Otherwise the
    // descriptor served the creation only.
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    struct stat St {};
    const int Fd = OpenAtName(true, St);
    if (FKeepOpen && FFd < 0) {
        FFd = Fd;
        FDev = St.st_dev;
        FIno = St.st_ino;
        FIdentityKnown = true;
    } else {
        ::close(Fd);
    }
}

bool TChainFileBase::DoOpen() {
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    // A nested scope finds the file open and gets false, so only the outermost scope closes it.
    if (FIsOpened) return false;
    // Another program changed the file at the name: replaced it, or (FTracksSize) cut or extended
    // it behind this object's back.
    bool Changed = false;
    // NowSize is the size just seen at the name or through the new descriptor, or -1 when none was
    // read.
    Int64 NowSize = -1;
    auto SizeChanged = [&](Int64 ASize) {
        // A size counts as changed only for size-tracking files that saw a size before, when it
        // differs and no object of this process has written since. E.g. 1,200 bytes seen and 1,320
        // now, with no own write, is another program's change.
        NowSize = ASize;
        // A write of another object of this process is no other program's change.
        return FTracksSize && FSeenSize >= 0 && ASize != FSeenSize && !WrittenElsewhere();
    };
    // A kept descriptor is compared with the name at most every 100 ms (DueForLook), which keeps
    // stat calls off busy paths.
    if (FFd >= 0 && DueForLook()) {
        // A kept descriptor reads the file that was at the name when it was opened: should another
        // file be there now (replaced, or removed), the one at the name is read from now on.
        struct stat AtName {};
        // A failed stat (the file was removed) or another device or inode drops the descriptor, so
        // the name is opened below.
        if (::stat(FFullFilePath.c_str(), &AtName) != 0 || AtName.st_dev != FDev ||
            AtName.st_ino != FIno) {
            ::close(FFd);
            FFd = -1;
        } else {
            Changed = SizeChanged(static_cast<Int64>(AtName.st_size));
        }
    }
    if (FFd < 0) {
        struct stat St {};
        // Creates the file only for objects that create on open or keep their descriptor.
        FFd = OpenAtName(FCreateOnOpen || FKeepOpen, St);
        // The identity differs from the recorded one: the file was replaced, and its content is
        // forgotten whatever its size.
        if (FIdentityKnown && (St.st_dev != FDev || St.st_ino != FIno)) {
            DoLog("Chain file " + FFullFilePath +
                      " was replaced by another program while in use: it is read again",
                  TLogType::ERROR, TLogFolder::sync);
            ForgetContent();
            // Other objects on the same name forget what they keep of it too.
            CountOwnWrite();
            NowSize = static_cast<Int64>(St.st_size);
            // A replaced file counts as changed only for files that track their size; others rely
            // on ForgetContent alone.
            Changed = FTracksSize;
        } else {
            Changed = SizeChanged(static_cast<Int64>(St.st_size));
        }
        // The identity of what is now open becomes the reference for later checks.
        FDev = St.st_dev;
        FIno = St.st_ino;
        FIdentityKnown = true;
    }
    // Set before ChangedElsewhere, whose reads open nested scopes that must find the file open and
    // leave it so.
    FIsOpened = true;
    if (Changed) {
        try {
            // The handler reads the file again or cuts it; SeeSize then records the size, so the
            // same change is not reported twice.
            ChangedElsewhere();
            SeeSize();
        } catch (...) {
            // On failure the file is closed, so the next scope opens and checks it afresh, and the
            // error goes on.
            DoClose();
            throw;
        }
    } else if (FTracksSize && NowSize >= 0) {
        // Unchanged: the size now seen is the reference for the next comparison.
        FSeenSize = NowSize;
    }
    return true;
}

// Cuts the file back to whole records and, with AZeros, also drops the run of all-zero records at
// its end. It returns the record count kept and logs what went. E.g. 120-byte records in a
// 1,000-byte file give Whole 8 with 40 bytes over. If records 6 and 7 are all zeros, Keep becomes
// 6 and the file is cut to 720 bytes.
Integer TChainFileBase::CutTailOfZeros(Integer ARecordSize, bool AZeros) {
    const Int64 Size = FileSize();
    const Int64 Whole = Size / ARecordSize;
    Integer Keep = Whole > INT32_MAX ? INT32_MAX : static_cast<Integer>(Whole);
    // Count stays the whole-record count before any zeros were dropped, for the message.
    const Integer Count = Keep;
    // From the end backwards, a batch at a time: the zeros a crash leaves are a few pages.
    std::vector<uint8_t> Buf;
    while (AZeros && Keep > 0) {
        // Batches of up to 4,096 records, the last batch taken first.
        const Integer N = std::min<Integer>(4096, Keep);
        Buf.resize(static_cast<size_t>(N) * ARecordSize);
        ReadAt(static_cast<Int64>(Keep - N) * ARecordSize, Buf.data(), Buf.size());
        Integer I = N;
        while (I > 0 && std::all_of(Buf.begin() + static_cast<std::ptrdiff_t>(I - 1) * ARecordSize,
                                    Buf.begin() + static_cast<std::ptrdiff_t>(I) * ARecordSize,
                                    [](uint8_t AByte) { return AByte == 0; }))
            --I;
        Keep -= N - I;
        if (I > 0) {
            if (FCutsPageTail) {
                // The last record still holding a byte may have lost its tail to a page that reads
                // as zeros. TCrashZeros is fed just that record, numbered so its offsets are file
                // offsets, with the end of the file reached. E.g. with 264-byte records, record 15
                // (bytes 3,960 to 4,223) may hold bytes up to 4,095 and zeros from 4,096. That run
                // starts at a page boundary and reaches the end, so FirstRecord gives 15 and that
                // record goes too.
                TCrashZeros Zeros(Keep - 1, ARecordSize);
                Zeros.Feed(Buf.data() + static_cast<size_t>(I - 1) * ARecordSize,
                           static_cast<size_t>(ARecordSize));
                if (Zeros.FirstRecord(true) == Keep - 1) --Keep;
            }
            // At most that one non-zero record is dropped; the scan stops at the first record
            // holding a byte.
            break;
        }
    }
    const Int64 KeepBytes = static_cast<Int64>(Keep) * ARecordSize;
    // Nothing to cut: no truncation, no log, no counted write.
    if (KeepBytes == Size) return Keep;
    if (::ftruncate(FFd, static_cast<off_t>(KeepBytes)) != 0) RaiseIO("cutting back");
    // Counted as a write, so other objects of the process on this file read it again.
    CountOwnWrite();
    std::string What;
    // The message names the zero records dropped and, separately, the bytes of a partial last
    // record.
    if (Count > Keep)
        What = std::to_string(Count - Keep) + (Count - Keep == 1 ? " record" : " records") +
               " of zeros at its end (never written whole, or from a page boundary on)";
    if (Size > static_cast<Int64>(Count) * ARecordSize)
        What += std::string(What.empty() ? "" : " and ") +
                std::to_string(Size - static_cast<Int64>(Count) * ARecordSize) +
                " bytes of a record cut short";
    DoLog("Chain file " + FFullFilePath + ": " + What + "; cut back to " + std::to_string(Keep) +
              " records, the rest to be asked for again",
          TLogType::ERROR, TLogFolder::sync);
    return Keep;
}

void TChainFileBase::SyncData() {
    // Nothing to sync when the file was never opened, no descriptor is held and no file exists;
    // opening it now might create it or fail.
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    if (!FIsOpened && FFd < 0 && !FileExists(FFullFilePath)) return;
    TScope Scope(*this);
    // fdatasync flushes what was written through the descriptor; an error throws with errno.
    if (::fdatasync(FFd) != 0) RaiseIO("syncing");
    Scope.Close();
}

void TChainFileBase::DoClose() {
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    if (!FIsOpened) return;
    FIsOpened = false;
    // An FKeepOpen object keeps its descriptor between operations; only the open state ends.
    if (!FKeepOpen) {
        ::close(FFd);
        FFd = -1;
    }
}

// For destructors, where a throw must not escape.
void TChainFileBase::CloseQuietly() noexcept {
    try {
        DoClose();
    } catch (...) {
    }
}

namespace {

// The mapped file the thread reads in its current operation, for the fault handler.
thread_local const char* GAccessing = nullptr;

}  // namespace

namespace {

// The test hook, its mutex, and a flag read without the mutex, so ordinary paths pay only an
// atomic load.
std::mutex GAfterCheckLock;
std::function<void(const std::string&)> GAfterCheck;
std::atomic<bool> GAfterCheckSet{false};

}  // namespace

// True at most once per 100 ms for one object, and every time while a test hook is set. E.g. after
// a look at 1,000 ms, a call at 1,050 gives false and one at 1,100 gives true. The coarse
// monotonic clock is cheap and never steps back.
bool TChainFileBase::DueForLook() {
    timespec Now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &Now);
    const int64_t Ms = static_cast<int64_t>(Now.tv_sec) * 1000 + Now.tv_nsec / 1000000;
    if (Ms - FLastLookMs < 100 && !GAfterCheckSet.load()) return false;
    FLastLookMs = Ms;
    return true;
}

void TChainFileBase::LookAtNextOpen() {
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    // A time 2^40 ms in the past, so the next DueForLook is true whatever the clock reads.
    FLastLookMs = -(int64_t(1) << 40);
}

// The depth of nested scopes on this object, changed under FLock; account files check the disk
// only at depth 1.
void TChainFileBase::EnterScope() { ++FScopeDepth; }
void TChainFileBase::LeaveScope() { --FScopeDepth; }

// The lock is taken in the member initializer before anything else. For mapped files GAccessing
// names this file for the fault handler, and the outer value is kept to restore. A constructor
// that throws runs no destructor, so the catch undoes the scope by hand and the guard member
// releases the lock.
TChainFileBase::TScope::TScope(TChainFileBase& AFile) : FGuard(AFile.FLock), FFile(AFile) {
    AFile.EnterScope();
    FEntered = true;
    FOuterAccess = GAccessing;
    if (AFile.FMapsFile) GAccessing = AFile.FFullFilePath.c_str();
    try {
        FOpened = AFile.DoOpen();
    } catch (...) {
        GAccessing = FOuterAccess;
        AFile.LeaveScope();
        throw;
    }
}

// Closes only what this scope opened, without throwing, then restores the outer access and the
// depth.
TChainFileBase::TScope::~TScope() {
    if (FOpened) FFile.CloseQuietly();
    if (FEntered) {
        GAccessing = FOuterAccess;
        FFile.LeaveScope();
    }
}

// Ends the scope early where errors of DoClose should reach the caller. The flags keep the
// destructor from doing it twice, and the lock is released last.
void TChainFileBase::TScope::Close() {
    if (FOpened) {
        FOpened = false;
        FFile.DoClose();
    }
    if (FEntered) {
        FEntered = false;
        GAccessing = FOuterAccess;
        FFile.LeaveScope();
    }
    if (FGuard.owns_lock()) FGuard.unlock();
}

// Asks the open descriptor, not the name, so it measures the file being read even when the name
// now holds another.
Int64 TChainFileBase::FileSize() {
    struct stat St;
    if (::fstat(FFd, &St) != 0) RaiseIO("reading the size of");
    return static_cast<Int64>(St.st_size);
}

Integer TChainFileBase::RecordsInFile(Integer ARecordSize) {
    // Capped at INT32_MAX records; a partial last record does not count.
    const Int64 N = FileSize() / ARecordSize;
    return N > INT32_MAX ? INT32_MAX : static_cast<Integer>(N);
}

// Reads ALength bytes at AOffset, looping over short reads and retrying on EINTR. It returns false
// when the file ends first, leaving the bytes read so far in AData; other errors throw.
bool TChainFileBase::ReadFully(Int64 AOffset, uint8_t* AData, size_t ALength) {
    size_t Done = 0;
    while (Done < ALength) {
        const ssize_t R = ::pread(FFd, AData + Done, ALength - Done, AOffset + Done);
        if (R < 0) {
            if (errno == EINTR) continue;
            RaiseIO("reading");
        }
        if (R == 0) return false;
        Done += static_cast<size_t>(R);
    }
    return true;
}

void TChainFileBase::RaiseShortRead() {
    // EIO gives the message an error text although no call failed.
    errno = EIO;
    RaiseIO("reading past the end of");
}

void TChainFileBase::ReadAt(Int64 AOffset, uint8_t* AData, size_t ALength) {
    if (!ReadFully(AOffset, AData, ALength)) RaiseShortRead();
}

void TChainFileBase::WriteAt(Int64 AOffset, const uint8_t* AData, size_t ALength) {
    if (!WriteWhole(FFd, AData, ALength, AOffset, FFullFilePath)) RaiseIO("writing");
}

bool ParseLowerHexHash(const std::string& AText, THash& AHash) {
    // Takes exactly 64 lowercase hex digits; uppercase or any other character fails, possibly
    // after AHash is partly filled. E.g. text starting "0f" yields a first byte of 0x0f.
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
    // A zero-sized table holds no storage.
    if (ASize == 0) return;
    const size_t Bytes = ASize * sizeof(uint64_t);
    // Tables of 1 MiB or more (131,072 slots) come from an anonymous private mapping, pre-faulted
    // by MAP_POPULATE. Smaller tables, and a failed mapping, use calloc. Both start zero-filled.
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
    // The release matches the allocation chosen at construction.
    if (FMapped)
        ::munmap(FData, FSize * sizeof(uint64_t));
    else
        std::free(FData);
}

// ---- TRecordsFile -------------------------------------------------------

namespace {

uint64_t HashKey(const uint8_t* AHash) {
    // Folds the four little-endian 64-bit words of a 32-byte hash into one mixed value; PrintOf
    // keeps its top 16 bits.
    return Mix64(LoadLE<uint64_t>(AHash) ^ (LoadLE<uint64_t>(AHash + 8) * 0x9e3779b97f4a7c15ULL) ^
                 LoadLE<uint64_t>(AHash + 16) ^ (LoadLE<uint64_t>(AHash + 24) >> 7));
}

}  // namespace

TRecordsFile::TRecordsFile(const std::string& ABaseFolder, const std::string& AFolder,
                           const std::string& AFileName, Integer ARecordSize)
    : TChainFileBase(ABaseFolder, AFolder, AFileName), FRecordSize(ARecordSize) {
    // A record file tracks its size, so DoOpen counts a size it did not expect as another
    // program's change.
    FTracksSize = true;
}

// Another program's change: the count and prints are dropped, and the write is counted so other
// objects of the process read the file again. The tail is then cut back by CutTailOfZeros.
void TRecordsFile::ChangedElsewhere() {
    DoLog("Chain file " + FFullFilePath +
              " was changed by another program while in use: it is read again",
          TLogType::ERROR, TLogFolder::sync);
    ForgetContent();
    CountOwnWrite();
    CutTailOfZeros(FRecordSize);
}

Integer TRecordsFile::CutBadTail(bool AZeros) {
    TScope Scope(*this);
    const Integer Kept = CutTailOfZeros(FRecordSize, AZeros);
    FCountKnown = false;
    // Prints past the kept records would describe records no longer there.
    if (Kept < FPrints.Size()) FPrints.Truncate(Kept);
    // The size after the cut is recorded, so it is not taken for another program's change.
    SeeSize();
    Scope.Close();
    return Kept;
}

// The count is reused while the shared write counter stands where it stood when the count was
// read.
Integer TRecordsFile::CachedCount() {
    // The write count is read before the size: a write counted later makes
    // the next call ask the file again.
    const uint64_t Writes = FWrites->load();
    if (!FCountKnown || Writes != FCountAt) {
        FCount = RecordsInFile(FRecordSize);
        FCountAt = Writes;
        FCountKnown = true;
    }
    return FCount;
}

Integer TRecordsFile::FreshCount() {
    FCountKnown = false;
    return CachedCount();
}

// ABefore is what CountOwnWrite gave for this object's write. When the cached count was read at
// ABefore, this write is the only one since. The count then stays known, tagged ABefore + 1 and
// raised to the batch's end; otherwise it is asked again. E.g. count 10 read at 7, and a write
// that gives 7 and ends at 12: count 12 at 8.
void TRecordsFile::CountAfterWrite(uint64_t ABefore, Integer AEnd) {
    if (FCountKnown && ABefore == FCountAt) {
        FCountAt = ABefore + 1;
        FCount = std::max(FCount, AEnd);
    } else {
        FCountKnown = false;
    }
}

Integer TRecordsFile::KnownBlocksCount() {
    TScope Scope(*this);
    const Integer Count = CachedCount();
    Scope.Close();
    return Count;
}

// Always asks the file, while KnownBlocksCount may answer from the cache.
Integer TRecordsFile::GetBlocksCount() {
    TScope Scope(*this);
    const Integer Count = FreshCount();
    Scope.Close();
    return Count;
}

// Writes whole records from record ASkipBlocks on. ASkipBlocks may equal the count (an append) but
// not pass it, which would leave a hole. It returns false for a size that is not whole records, a
// skip past the end, or a count that would pass INT32_MAX.
bool TRecordsFile::WriteBlocksAsBytes(Integer ASkipBlocks, const TBytes& ABytes) {
    if (ASkipBlocks < 0 || ABytes.size() % FRecordSize != 0) return false;
    // The next open compares the name with the descriptor whatever the last look's time, so a
    // replaced file is not written blindly.
    LookAtNextOpen();
    TScope Scope(*this);
    // Fresh, since another object may have written after the cached count was read.
    const Integer Count = FreshCount();
    if (ASkipBlocks > Count) return false;
    const Integer N = static_cast<Integer>(ABytes.size() / FRecordSize);
    if (N > INT32_MAX - ASkipBlocks) return false;
    if (N == 0) return true;
    // Prints from before another object's write are dropped before this write, so the entries
    // added below join a consistent index.
    DropIndexIfStale();
    try {
        WriteAt(static_cast<Int64>(ASkipBlocks) * FRecordSize, ABytes.data(), ABytes.size());
        // With FSyncEachWrite the data reaches the disk before the call returns; a failed sync is
        // handled like a failed write.
        if (FSyncEachWrite && !SyncFile(FFd, FFullFilePath)) RaiseIO("syncing");
    } catch (...) {
        // Whole records of the batch may have reached the file before the write failed: the file
        // goes back to the records it held, so that the next batch starts where this one did and
        // nothing stays whose accounts were not moved on.
        if (::ftruncate(FFd, static_cast<off_t>(Count) * FRecordSize) != 0)
            DoLog("Chain file " + FFullFilePath +
                      " could not be cut back after a failed write: " + std::strerror(errno),
                  TLogType::ERROR, TLogFolder::sync);
        CountOwnWrite();
        FCountKnown = false;
        // Prints from ASkipBlocks on may describe records the failed write changed or the cut
        // removed.
        if (ASkipBlocks < FPrints.Size()) FPrints.Truncate(ASkipBlocks);
        try {
            SeeSize();
        } catch (...) {
            // A size that cannot be read leaves no reference, so the next open reports no size
            // change.
            FSeenSize = -1;
        }
        throw;
    }
    // The write is counted first; the counter value it gives keeps the cached count valid when no
    // other write came between.
    CountAfterWrite(CountOwnWrite(), ASkipBlocks + N);
    // The size after the write is the reference for the next open. E.g. with 100 records indexed,
    // a batch at record 100 or earlier gets its prints below, while one at 150 waits for
    // IndexMore.
    SeeSize();
    // Once the index has been started, a batch that reaches into or right after
    // its indexed records gets its entries; a batch further on is indexed when
    // the index reaches it.
    if (FIndexStarted && ASkipBlocks <= FPrints.Size()) IndexRecords(ASkipBlocks, ABytes.data(), N);
    Scope.Close();
    return true;
}

TBytes TRecordsFile::ReadBlocksAsBytes(Integer ASkipBlocks, Integer ANumber) {
    return ReadRecords(ASkipBlocks, ANumber, false);
}

// The reads of single records and pages go by the count this object knows,
// which saves asking the file each time. When the file turns out shorter (cut
// by someone else), the read is made again with the count the file gives.
TBytes TRecordsFile::ReadRecords(Integer ASkip, Integer ANumber, bool AFromTheEnd) {
    TScope Scope(*this);
    TBytes Result;
    // The first try uses the cached count. A short read means the file got shorter, so one more
    // try uses the file's own count, and a second short read throws.
    for (Integer Count = CachedCount(), Try = 0;; Count = FreshCount(), ++Try) {
        // Checked on each try, since the fresh count may put ASkip past the end. E.g. ASkip 9 is
        // read with a count of 10, but returns empty if the file now holds 8.
        if (ASkip < 0 || ASkip >= Count || ANumber <= 0) return {};
        const Integer N = std::min(ANumber, Count - ASkip);
        // From the end: records Count-1-ASkip down to Count-ASkip-N, read as
        // one range, then the order of the records reversed.
        const Integer First = AFromTheEnd ? Count - ASkip - N : ASkip;
        TBytes Range(static_cast<size_t>(N) * FRecordSize);
        if (!ReadFully(static_cast<Int64>(First) * FRecordSize, Range.data(), Range.size())) {
            if (Try > 0) RaiseShortRead();
            continue;
        }
        if (!AFromTheEnd) {
            Result = std::move(Range);
        } else {
            Result.resize(Range.size());
            for (Integer I = 0; I < N; ++I)
                std::memcpy(Result.data() + static_cast<size_t>(I) * FRecordSize,
                            Range.data() + static_cast<size_t>(N - 1 - I) * FRecordSize,
                            FRecordSize);
        }
        break;
    }
    Scope.Close();
    return Result;
}

bool TRecordsFile::ReadRecord(Integer ASkip, uint8_t* ARecord) {
    TScope Scope(*this);
    // The same two tries as ReadRecords: the cached count, then the file's own, then a throw.
    for (Integer Count = CachedCount(), Try = 0;; Count = FreshCount(), ++Try) {
        if (ASkip < 0 || ASkip >= Count) return false;
        const Int64 Offset = static_cast<Int64>(ASkip) * FRecordSize;
        if (ReadFully(Offset, ARecord, FRecordSize)) break;
        if (Try > 0) RaiseShortRead();
    }
    Scope.Close();
    return true;
}

void TRecordsFile::IndexRecords(Integer AFirst, const uint8_t* AData, Integer ANumber) {
    // Entries go in order from AFirst, which may be at most the prints' size, since Set appends
    // only at the end.
    for (Integer I = 0; I < ANumber; ++I)
        FPrints.Set(AFirst + I, THashPrints::PrintOf(AData + static_cast<size_t>(I) * FRecordSize));
}

void TRecordsFile::DropIndexIfStale() {
    // Prints are kept only while no other object of the process has written; otherwise they go and
    // the writes are taken as seen.
    if (!WrittenElsewhere()) return;
    FPrints.Clear();
    SeeWrites();
}

bool TRecordsFile::IndexMore(Integer AMax) {
    // Indexes up to AMax more records, in batches of kScanBatch, and tells whether every record
    // now has a print. It also starts the index, after which writes keep it up.
    TScope Scope(*this);
    DropIndexIfStale();
    FIndexStarted = true;
    const Integer Count = FreshCount();
    Integer Indexed = FPrints.Size();
    if (Indexed < Count) {
        // Written so that Indexed + AMax is never computed when AMax covers the rest, where an
        // AMax of INT32_MAX would overflow. E.g. Count 1,000, Indexed 200 and AMax 500 give Last
        // 700.
        const Integer Last = AMax >= Count - Indexed ? Count : Indexed + AMax;
        std::vector<uint8_t> Buf;
        while (Indexed < Last) {
            const Integer N = std::min<Integer>(kScanBatch, Last - Indexed);
            Buf.resize(static_cast<size_t>(N) * FRecordSize);
            ReadAt(static_cast<Int64>(Indexed) * FRecordSize, Buf.data(), Buf.size());
            IndexRecords(Indexed, Buf.data(), N);
            Indexed += N;
        }
    }
    const bool Complete = Indexed >= Count;
    Scope.Close();
    return Complete;
}

void TRecordsFile::CutTo(Integer ACount) {
    TScope Scope(*this);
    // A negative count, or one not below the file's, cuts nothing.
    if (ACount < 0 || ACount >= FreshCount()) return;
    if (::ftruncate(FFd, static_cast<off_t>(ACount) * FRecordSize) != 0) RaiseIO("cutting back");
    CountOwnWrite();
    FCountKnown = false;
    if (ACount < FPrints.Size()) FPrints.Truncate(ACount);
    SeeSize();
    Scope.Close();
}

void TRecordsFile::ForgetContent() {
    // The next count asks the file, and IndexMore builds the prints again from the start.
    FCountKnown = false;
    FPrints.Clear();
}

Integer TRecordsFile::FindHash(const std::string& AHash) {
    // -1 for text that is not 64 lowercase hex digits.
    THash Wanted;
    if (!ParseLowerHexHash(AHash, Wanted)) return -1;
    TScope Scope(*this);
    // Every record gets a print before the search.
    IndexMore(INT32_MAX);
    // Candidates past either the file's records or the prints are ignored.
    const Integer Count = std::min(FreshCount(), FPrints.Size());
    const uint16_t Print = THashPrints::PrintOf(Wanted.data());
    Integer Found = -1;
    THash Have;
    // Candidates in record order: the first one whose hash is the wanted one is
    // the first match.
    for (Integer Index = FPrints.FindFrom(0, Print); Index >= 0 && Index < Count;
         Index = FPrints.FindFrom(Index + 1, Print)) {
        // A 16-bit print is shared by many hashes, so each candidate's first 32 bytes are read
        // from the file and compared in full.
        ReadAt(static_cast<Int64>(Index) * FRecordSize, Have.data(), Have.size());
        if (Have == Wanted) {
            Found = Index;
            break;
        }
    }
    Scope.Close();
    return Found;
}

// ---- THashPrints ----------------------------------------------------------------

uint16_t THashPrints::PrintOf(const uint8_t* AHash) {
    // The top 16 bits of HashKey.
    return static_cast<uint16_t>(HashKey(AHash) >> 48);
}

void THashPrints::Set(Integer AIndex, uint16_t APrint) {
    // An AIndex equal to the size appends; a smaller one overwrites an entry. Storage is chunks of
    // kChunk entries, picked by the high bits of the index.
    if (AIndex == FSize) {
        const Integer InChunk = FSize & (kChunk - 1);
        // A new chunk starts with kFirstCapacity entries when the index opens a chunk that does
        // not exist yet.
        if (InChunk == 0 && static_cast<size_t>(FSize >> kChunkBits) == FChunks.size()) {
            FChunks.push_back(std::make_unique<uint16_t[]>(kFirstCapacity));
            FLastCapacity = kFirstCapacity;
        } else if (InChunk == FLastCapacity) {
            // The last chunk doubles until it is whole: a chain of a few blocks (most tokens')
            // keeps a few bytes, not a whole chunk.
            const Integer Capacity = std::min<Integer>(kChunk, FLastCapacity * 2);
            auto Grown = std::make_unique<uint16_t[]>(static_cast<size_t>(Capacity));
            std::copy_n(FChunks.back().get(), InChunk, Grown.get());
            FChunks.back() = std::move(Grown);
            FLastCapacity = Capacity;
        }
        ++FSize;
    }
    // The high bits pick the chunk, the low bits the entry within it.
    FChunks[static_cast<size_t>(AIndex >> kChunkBits)][AIndex & (kChunk - 1)] = APrint;
}

void THashPrints::Truncate(Integer ASize) {
    // Only shrinks; a negative size empties the prints.
    if (ASize >= FSize) return;
    FSize = ASize < 0 ? 0 : ASize;
    // The chunks kept: the size rounded up to whole chunks.
    const size_t Chunks = static_cast<size_t>((FSize + kChunk - 1) >> kChunkBits);
    // Every chunk before the last one is whole.
    if (Chunks != FChunks.size()) FLastCapacity = Chunks == 0 ? 0 : kChunk;
    FChunks.resize(Chunks);
}

void THashPrints::Clear() {
    FChunks.clear();
    FSize = 0;
    FLastCapacity = 0;
}

Integer THashPrints::FindFrom(Integer AFrom, uint16_t APrint) const {
    // Returns the first index from AFrom on whose print is APrint, or -1, searching one chunk at a
    // time.
    for (Integer Start = AFrom < 0 ? 0 : AFrom; Start < FSize;) {
        const uint16_t* Chunk = FChunks[static_cast<size_t>(Start >> kChunkBits)].get();
        const Integer Base = Start & ~(kChunk - 1);
        // The last chunk is searched only up to the size.
        const Integer End = std::min<Integer>(kChunk, FSize - Base);
        Integer I = Start - Base;
#if defined(__SSE2__)
        // Eight entries a step; the unaligned head is taken one by one.
        for (; I < End && (I & 7) != 0; ++I)
            if (Chunk[I] == APrint) return Base + I;
        const __m128i Wanted = _mm_set1_epi16(static_cast<short>(APrint));
        for (; I + 8 <= End; I += 8) {
            const __m128i Have = _mm_load_si128(reinterpret_cast<const __m128i*>(Chunk + I));
            // cmpeq sets both bytes of each matching 16-bit entry, so movemask yields two bits per
            // entry, and halving the lowest set bit's position gives the entry. E.g. a match at
            // entry 3 sets bits 6 and 7; ctz gives 6, so the entry is 3.
            const int Mask = _mm_movemask_epi8(_mm_cmpeq_epi16(Have, Wanted));
            if (Mask != 0) return Base + I + (__builtin_ctz(static_cast<unsigned>(Mask)) >> 1);
        }
#endif
        for (; I < End; ++I)
            if (Chunk[I] == APrint) return Base + I;
        // The next search starts at the following chunk's first entry.
        Start = Base + kChunk;
    }
    return -1;
}

// ---- TKeyIndex ------------------------------------------------------------------

void TKeyIndex::Clear() {
    // Gives back the table and the chain vector entirely.
    FSlots = THashSlots();
    FUsed = 0;
    FNext.clear();
    FNext.shrink_to_fit();
}

// Grows the table to a power of two of at least 64 slots and at least 2·ARecords + 2, so it stays
// at most about half full, and rehashes the occupied slots. E.g. 100 records need 202 slots: 64,
// then 128, then 256.
void TKeyIndex::Reserve(Integer ARecords) {
    if (ARecords <= 0) return;
    // FNext reserves at least double its capacity, so repeated growth costs amortized time.
    if (FNext.capacity() < static_cast<size_t>(ARecords))
        FNext.reserve(std::max(static_cast<size_t>(ARecords), FNext.capacity() * 2));
    size_t Slots = std::max<size_t>(64, FSlots.size());
    while (Slots < static_cast<size_t>(ARecords) * 2 + 2) Slots *= 2;
    // No rehash when the size stays; the table never shrinks here.
    if (Slots == FSlots.size()) return;
    // The old table is moved out and the new one starts zero-filled, zero marking an empty slot.
    THashSlots Old(std::move(FSlots));
    FSlots = THashSlots(Slots);
    const size_t Mask = Slots - 1;
    // A slot's place depends on its fingerprint only, so it moves without
    // looking at its records. The places of a group are fetched together: the
    // table is far larger than the caches.
    constexpr size_t kGroup = 16;
    uint64_t Moving[kGroup];
    size_t Home[kGroup];
    for (size_t From = 0; From < Old.size();) {
        size_t N = 0;
        for (; From < Old.size() && N < kGroup; ++From) {
            // Empty slots are skipped; up to 16 occupied ones are gathered with their new homes,
            // which are prefetched for writing.
            if (Old[From] == 0) continue;
            Moving[N] = Old[From];
            Home[N] = HomeOf(Old[From]);
            __builtin_prefetch(&FSlots[Home[N]], 1);
            ++N;
        }
        for (size_t I = 0; I < N; ++I) {
            // Linear probing from the home to the next empty slot, which exists because the table
            // is at most half full.
            size_t Pos = Home[I];
            while (FSlots[Pos] != 0) Pos = (Pos + 1) & Mask;
            FSlots[Pos] = Moving[I];
        }
    }
}

void TKeyIndex::Prefetch(uint64_t AHash) const {
    // The hash's home is computed the way its slot's would be, so the slot a following insert or
    // look-up touches is fetched early; an empty table has nothing to fetch.
    if (!FSlots.empty()) __builtin_prefetch(FSlots.begin() + HomeOf(AHash & kPrintMask));
}

size_t TKeyIndex::HomeOf(uint64_t ASlot) const {
    // The slot's upper 32 bits, mixed and masked; the table size is a power of two, so size - 1 is
    // the mask.
    return static_cast<size_t>(Mix64(ASlot >> 32)) & (FSlots.size() - 1);
}

void TKeyIndex::Grow() {
    // Room for one more entry, capped so the count passed stays an Integer.
    Reserve(static_cast<Integer>(std::min<size_t>(INT32_MAX / 2, FUsed + 1)));
}

void TKeyIndex::EraseSlot(size_t APos) {
    // Backward shift: later slots of the same run move up into the gap when
    // their home allows, so that no look-up stops early at an empty slot.
    const size_t Mask = FSlots.size() - 1;
    size_t Gap = APos;
    // Walks the run after the gap up to the next empty slot.
    for (size_t Pos = (APos + 1) & Mask; FSlots[Pos] != 0; Pos = (Pos + 1) & Mask) {
        const size_t Home = HomeOf(FSlots[Pos]);
        // An entry stays when its home lies cyclically in (Gap, Pos], since moving it to the gap
        // would put it before its home. E.g. in 8 slots with the gap at 6, an entry at 0 whose
        // home is 7 stays, and one whose home is 5 moves to 6.
        const bool Stays = Gap <= Pos ? (Gap < Home && Home <= Pos) : (Gap < Home || Home <= Pos);
        if (Stays) continue;
        FSlots[Gap] = FSlots[Pos];
        Gap = Pos;
    }
    // The last gap becomes empty, and one entry fewer is counted.
    FSlots[Gap] = 0;
    --FUsed;
}

// ---- TAccountsFile ----------------------------------------------------------

TAccountsFile::TAccountsFile(const std::string& ABaseFolder, const std::string& AFolder,
                             const std::string& AFileName, Integer ARecordSize, size_t AOwnerOffset,
                             size_t ATokenOffset, size_t ATokenSpan, int ATokenDatIDOffset,
                             size_t ALastBlockOffset)
    : TChainFileBase(ABaseFolder, AFolder, AFileName),
      FRecordSize(ARecordSize),
      FOwnerOffset(AOwnerOffset),
      FTokenOffset(ATokenOffset),
      FTokenSpan(ATokenSpan),
      FTokenDatIDOffset(ATokenDatIDOffset),
      FLastBlockOffset(ALastBlockOffset) {
    // A mapped file: scopes name it in GAccessing, so a fault in its pages is attributed to it.
    FMapsFile = true;
}

TAccountsFile::~TAccountsFile() {
    // Closing the descriptor is left to the base class.
    if (FMap) ::munmap(FMap, FMapBytes);
}

uint64_t TAccountsFile::OwnerHash(Integer AOwnerID) {
    // The owner ID is taken as an unsigned 32-bit value, so negative IDs hash like any other.
    return Mix64(static_cast<uint64_t>(static_cast<uint32_t>(AOwnerID)) ^ 0x5bd1e9955bd1e995ULL);
}

uint64_t TAccountsFile::AddressHash(const uint8_t* AData, size_t ALength) {
    // Eight bytes at a time, with the remaining bytes packed little-endian into one word. The
    // length seeds the hash and is mixed in again at the end, so a trailing zero byte, which adds
    // nothing to the tail word, still changes the input to the mix.
    uint64_t H = 0x9e3779b97f4a7c15ULL ^ ALength;
    size_t I = 0;
    for (; I + 8 <= ALength; I += 8) H = Mix64(H ^ LoadLE<uint64_t>(AData + I));
    uint64_t Tail = 0;
    for (size_t J = 0; I + J < ALength; ++J) Tail |= static_cast<uint64_t>(AData[I + J]) << (8 * J);
    return Mix64(H ^ Tail ^ (static_cast<uint64_t>(ALength) << 56));
}

bool TAccountsFile::HasAddress(Integer AIndex, const uint8_t* AData, size_t ALength) const {
    // Compares the record's address bytes with the given ones, length first.
    const auto [Data, Length] = AddressBytes(RecordPtr(AIndex));
    return Length == ALength && std::memcmp(Data, AData, ALength) == 0;
}

bool TAccountsFile::SameKeys(const uint8_t* AOld, const uint8_t* ANew) const {
    // Same owner and same address: the record's index entries stay valid across an overwrite.
    if (OwnerOf(AOld) != OwnerOf(ANew)) return false;
    const auto [OldData, OldLength] = AddressBytes(AOld);
    const auto [NewData, NewLength] = AddressBytes(ANew);
    return OldLength == NewLength && std::memcmp(OldData, NewData, OldLength) == 0;
}

void TAccountsFile::IndexKeys(Integer AIndex, bool AAdd) {
    // Hashes the record as it stands in the mapping.
    const uint8_t* Rec = RecordPtr(AIndex);
    const auto [Data, Length] = AddressBytes(Rec);
    IndexKeys(AIndex, AAdd, OwnerHash(OwnerOf(Rec)), AddressHash(Data, Length));
}

// Adds or removes AIndex in both indexes. The predicates compare other records with this record's
// owner and address as they stand in the mapping, so a removal must run while the record still
// holds its old keys.
void TAccountsFile::IndexKeys(Integer AIndex, bool AAdd, uint64_t AOwnerHash,
                              uint64_t AAddressHash) {
    const uint8_t* Rec = RecordPtr(AIndex);
    const Integer Owner = OwnerOf(Rec);
    // Not a structured binding: clang 14 (the fuzz build) cannot capture one in a lambda.
    const auto Address = AddressBytes(Rec);
    const auto Data = Address.first;
    const auto Length = Address.second;
    auto HasOwner = [&](Integer ARecord) { return OwnerOf(RecordPtr(ARecord)) == Owner; };
    auto HasThisAddress = [&](Integer ARecord) { return HasAddress(ARecord, Data, Length); };
    if (AAdd) {
        FByOwner.Insert(AOwnerHash, AIndex, HasOwner);
        FByAddress.Insert(AAddressHash, AIndex, HasThisAddress);
    } else {
        FByOwner.Remove(AOwnerHash, AIndex, HasOwner);
        FByAddress.Remove(AAddressHash, AIndex, HasThisAddress);
    }
}

void TAccountsFile::IndexRange(Integer AFrom, Integer ATo) {
    // Room for ATo records is made once, before any insert.
    FByOwner.Reserve(ATo);
    FByAddress.Reserve(ATo);
    // A group's hashes first, with their table slots fetched, then the inserts:
    // the slots lie anywhere in tables far larger than the caches.
    constexpr Integer kGroup = 16;
    uint64_t Owners[kGroup], Addresses[kGroup];
    for (Integer Start = AFrom; Start < ATo; Start += kGroup) {
        const Integer N = std::min(kGroup, ATo - Start);
        for (Integer I = 0; I < N; ++I) {
            const uint8_t* Rec = RecordPtr(Start + I);
            const auto [Data, Length] = AddressBytes(Rec);
            Owners[I] = OwnerHash(OwnerOf(Rec));
            Addresses[I] = AddressHash(Data, Length);
            FByOwner.Prefetch(Owners[I]);
            FByAddress.Prefetch(Addresses[I]);
        }
        // The inserts use the hashes computed above, which are not computed again.
        for (Integer I = 0; I < N; ++I) IndexKeys(Start + I, true, Owners[I], Addresses[I]);
    }
}

void TAccountsFile::DropIfStale() {
    // Another object of the process wrote the file, so the mapping's indexes and print may be out
    // of date.
    if (FLoaded && WrittenElsewhere()) Unload();
}

void SetAfterFileCheckForTests(std::function<void(const std::string& APath)> AHook) {
    // An empty function clears the flag, so DueForLook and CheckOnDisk go back to their ordinary
    // paths.
    std::lock_guard<std::mutex> Guard(GAfterCheckLock);
    GAfterCheck = std::move(AHook);
    GAfterCheckSet.store(static_cast<bool>(GAfterCheck));
}

void TAccountsFile::CheckOnDisk() {
    // Compared with the identity and size seen when loading; only a loaded file is checked.
    if (FLoaded) {
        struct stat AtName {};
        const bool Same = ::stat(FFullFilePath.c_str(), &AtName) == 0 && AtName.st_dev == FMapDev &&
                          AtName.st_ino == FMapIno;
        if (!Same || static_cast<Int64>(AtName.st_size) != FSeenSize) {
            // Cut means the same file, now shorter than the records mapped. E.g. 100 records of
            // 200 bytes with 19,000 bytes at the name.
            const bool Cut = Same && AtName.st_size < static_cast<off_t>(FCount) * FRecordSize;
            DoLog("Account file " + FFullFilePath +
                      (!Same ? " was replaced"
                       : Cut ? " was cut"
                             : " was changed") +
                      " by another program while in use: it is read again",
                  TLogType::ERROR, TLogFolder::sync);
            // Unloads, but keeps the print and count to compare with at the next load.
            ReadAgainLater();
            // The descriptor may be the old file's: the one at the name (already known to be
            // another one) is opened instead, now when an operation holds it open, or else by the
            // next open.
            if (FFd >= 0 && !Same) {
                ::close(FFd);
                FFd = -1;
                if (FIsOpened) {
                    struct stat St {};
                    FFd = OpenAtName(FCreateOnOpen || FKeepOpen, St);
                    FDev = St.st_dev;
                    FIno = St.st_ino;
                }
            }
            // The identity is known only while a descriptor is held.
            FIdentityKnown = FFd >= 0;
            // Counted as a write, so other objects of the process on this file drop what they
            // hold.
            CountOwnWrite();
        }
    }
    // The test hook runs after each check, under its own mutex.
    if (GAfterCheckSet.load()) {
        std::lock_guard<std::mutex> Guard(GAfterCheckLock);
        if (GAfterCheck) GAfterCheck(FFullFilePath);
    }
}

// Unloads; a comparison at the next load is asked for only when a count was loaded before.
void TAccountsFile::ReadAgainLater() {
    // What the object had is kept (FPrint, FKnownCount) for the comparison at the next load.
    FCompareOnLoad = FKnownCount >= 0;
    Unload();
}

// A replacement seen by the base class leads here: the file is read again and compared with what
// was held.
void TAccountsFile::ForgetContent() { ReadAgainLater(); }

void TAccountsFile::SetOnDiverged(std::function<void()> AOnDiverged) {
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    // Under the file lock, so no operation sees the callback change partway through.
    FOnDiverged = std::move(AOnDiverged);
}

void TAccountsFile::MapAtLeast(size_t ABytes) {
    // A mapping already large enough is kept.
    if (FMap && ABytes <= FMapBytes) return;
    // The fault handler is in place before any mapping exists.
    GuardMappedFiles();
    // Room to grow, so that arriving records seldom need a new mapping; pages
    // past the end of the file are never touched and cost nothing.
    const size_t Page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // The size is the largest of 1.5 times the need, twice the present mapping, and 1 MiB, rounded
    // up to whole pages. E.g. 3,000,000 bytes needed with no mapping gives 4,500,000, rounded to
    // 4,501,504 with 4,096-byte pages.
    size_t Want = std::max({ABytes + ABytes / 2, FMapBytes * 2, static_cast<size_t>(1) << 20});
    Want = (Want + Page - 1) / Page * Page;
    // MAP_SHARED, so writes through the descriptor show in the mapping and stores into the mapping
    // reach the file.
    void* P = ::mmap(nullptr, Want, PROT_READ | PROT_WRITE, MAP_SHARED, FFd, 0);
    if (P == MAP_FAILED) RaiseIO("mapping");
    // The old mapping goes only after the new one exists, so a failure leaves it in place.
    if (FMap) ::munmap(FMap, FMapBytes);
    FMap = static_cast<uint8_t*>(P);
    FMapBytes = Want;
}

// Sums WordPrint over the 4-byte words of ACount records, each word with its place in the file
// counted in words. Prints of ranges therefore add up, and one range's print can be subtracted and
// replaced. E.g. 200-byte records with AFirst 3 and ACount 2 give 100 words at places 150 to 249.
// The sum wraps modulo 2^64.
uint64_t RecordsPrint(const uint8_t* AData, Integer AFirst, Integer ACount, Integer ARecordSize) {
    const size_t Words = static_cast<size_t>(ACount) * static_cast<size_t>(ARecordSize) / 4;
    const uint64_t First = static_cast<uint64_t>(AFirst) * static_cast<uint64_t>(ARecordSize) / 4;
    uint64_t Sum = 0;
    for (size_t I = 0; I < Words; ++I) Sum += WordPrint(First + I, LoadLE<uint32_t>(AData + 4 * I));
    return Sum;
}

void TAccountsFile::EnsureLoaded() {
    // A load made stale by another object's write is dropped first.
    DropIfStale();
    if (FLoaded) return;
    SeeWrites();
    if (FCompareOnLoad) {
        // Another program's file: a part of a record or whole records of zeros at its end are what
        // a crash leaves, never records; they go, to be asked for again.
        CutTailOfZeros(FRecordSize);
    }
    struct stat St {};
    // Measured on the descriptor, after any cut.
    if (::fstat(FFd, &St) != 0) RaiseIO("reading the size of");
    const Int64 N = static_cast<Int64>(St.st_size) / FRecordSize;
    const Integer Count = N > INT32_MAX ? INT32_MAX : static_cast<Integer>(N);
    // The mapping covers every whole record before the indexes read them.
    MapAtLeast(static_cast<size_t>(Count) * FRecordSize);
    FMapDev = St.st_dev;
    FMapIno = St.st_ino;
    // CheckOnDisk compares the size at the name with this one.
    FSeenSize = static_cast<Int64>(St.st_size);
    FCount = Count;
    FByOwner.Clear();
    FByAddress.Clear();
    // The indexes are built again from the start.
    IndexRange(0, Count);
    // The print this object kept until now, to compare with what the file holds.
    const uint64_t Had = FPrint;
    FPrint = RecordsPrint(FMap, 0, Count, FRecordSize);
    FLoaded = true;
    if (FCompareOnLoad) {
        FCompareOnLoad = false;
        // A differing print or count means the file holds records this program did not write, so
        // FDiverged is set and the callback is told.
        if (FPrint != Had || Count != FKnownCount) {
            DoLog("Account file " + FFullFilePath +
                      " holds other records than the program wrote (" + std::to_string(Count) +
                      " records where there were " + std::to_string(FKnownCount) +
                      "): its accounts are rebuilt from the chain",
                  TLogType::ERROR, TLogFolder::sync);
            FDiverged.store(true);
            if (FOnDiverged) FOnDiverged();
        }
    }
    // The count the next comparison expects.
    FKnownCount = Count;
}

void TAccountsFile::Unload() {
    // FPrint and FKnownCount survive; only the mapping, the count and the indexes go.
    FLoaded = false;
    if (FMap) ::munmap(FMap, FMapBytes);
    FMap = nullptr;
    FMapBytes = 0;
    FCount = 0;
    FByOwner.Clear();
    FByAddress.Clear();
}

// The scope for reads and in-place writes of a mapped file, with lock, depth and GAccessing
// handled as in TScope. The disk is checked only at the outermost scope. A loaded file needs no
// open descriptor, so DoOpen and EnsureLoaded run only when nothing is loaded. Close leaves the
// lock held until destruction.
TAccountsFile::TCacheScope::TCacheScope(TAccountsFile& AFile, bool AWriting)
    : FGuard(AFile.FLock), FFile(AFile) {
    AFile.EnterScope();
    FEntered = true;
    FOuterAccess = GAccessing;
    GAccessing = AFile.FFullFilePath.c_str();
    try {
        // A write looks every time: one into a file cut under it would fault, one past its end
        // would leave a hole.
        if (AFile.ScopeDepth() == 1 && (AWriting || AFile.DueForLook())) AFile.CheckOnDisk();
        AFile.DropIfStale();
        if (!AFile.FLoaded) {
            FOpened = AFile.DoOpen();
            AFile.EnsureLoaded();
        }
    } catch (...) {
        // A failed load closes what this scope opened and restores the access and the depth; the
        // guard releases the lock.
        if (FOpened) {
            FOpened = false;
            AFile.CloseQuietly();
        }
        GAccessing = FOuterAccess;
        FEntered = false;
        AFile.LeaveScope();
        throw;
    }
}

TAccountsFile::TCacheScope::~TCacheScope() {
    if (FOpened) FFile.CloseQuietly();
    if (FEntered) {
        GAccessing = FOuterAccess;
        FFile.LeaveScope();
    }
}

void TAccountsFile::TCacheScope::Close() {
    if (FOpened) {
        FOpened = false;
        FFile.DoClose();
    }
    if (FEntered) {
        FEntered = false;
        GAccessing = FOuterAccess;
        FFile.LeaveScope();
    }
}

Integer TAccountsFile::GetBlocksCount() {
    TCacheScope Scope(*this);
    // The count of the loaded mapping.
    const Integer Count = FCount;
    Scope.Close();
    return Count;
}

bool TAccountsFile::WriteBlocksAsBytes(Integer ASkipBlocks, const TBytes& ABytes) {
    if (ASkipBlocks < 0 || ABytes.size() % FRecordSize != 0) return false;
    // A TScope, since writing needs an open descriptor, which a cache scope does not ensure.
    TScope Scope(*this);
    // Checked at the outermost scope only; calls nested in Restore rely on its check.
    if (ScopeDepth() == 1) CheckOnDisk();
    EnsureLoaded();
    const Integer Count = FCount;
    const Integer N = static_cast<Integer>(ABytes.size() / FRecordSize);
    if (ASkipBlocks > Count || N > INT32_MAX - ASkipBlocks) return false;
    if (N == 0) return true;
    // Records whose keys change leave the indexes while their old keys are
    // still in the file's pages.
    const Integer End = ASkipBlocks + N;
    std::vector<Integer> Rekeyed;
    // Only overwritten records can change keys; appended ones are indexed after the write.
    for (Integer I = ASkipBlocks; I < std::min(End, Count); ++I) {
        if (SameKeys(RecordPtr(I),
                     ABytes.data() + static_cast<size_t>(I - ASkipBlocks) * FRecordSize))
            continue;
        IndexKeys(I, false);
        Rekeyed.push_back(I);
    }
    // The print of the records overwritten, while their pages still hold them.
    const Integer Overwritten = std::min(End, Count);
    // The write shows in the shared mapping, so the old words must be summed first.
    const uint64_t OldPrint = Overwritten > ASkipBlocks
                                  ? RecordsPrint(RecordPtr(ASkipBlocks), ASkipBlocks,
                                                 Overwritten - ASkipBlocks, FRecordSize)
                                  : 0;
    try {
        WriteAt(static_cast<Int64>(ASkipBlocks) * FRecordSize, ABytes.data(), ABytes.size());
        // Records past the mapping's end need a larger mapping before they are indexed.
        if (End > Count) MapAtLeast(static_cast<size_t>(End) * FRecordSize);
        SeeSize();
    } catch (...) {
        // Whole records may have reached the file: back to the records it held, so that the
        // next batch starts where this one did. The indexes are built again next time (and so
        // must any other object on the file).
        CountOwnWrite();
        // Unloaded before the cut, so nothing reads the pages the cut removes.
        Unload();
        if (::ftruncate(FFd, static_cast<off_t>(Count) * FRecordSize) != 0)
            DoLog("Account file " + FFullFilePath +
                      " could not be cut back after a failed write: " + std::strerror(errno),
                  TLogType::ERROR, TLogFolder::sync);
        throw;
    }
    // The new words are added and the old ones taken out; the sum wraps, so the order does not
    // matter.
    FPrint += RecordsPrint(ABytes.data(), ASkipBlocks, N, FRecordSize) - OldPrint;
    FCount = std::max(Count, End);
    FKnownCount = FCount;
    // Rekeyed records go back into the indexes under their new keys.
    for (Integer I : Rekeyed) IndexKeys(I, true);
    IndexRange(Count, FCount);
    // Only a change of keys or of the count makes other objects drop their state.
    if (!Rekeyed.empty() || FCount > Count) CountOwnWrite();
    Scope.Close();
    return true;
}

TBytes TAccountsFile::ReadBlocksAsBytes(Integer ASkipBlocks, Integer ANumber) {
    // Copies straight from the mapping; empty for a skip out of range or a non-positive count.
    TCacheScope Scope(*this);
    TBytes Result;
    if (ASkipBlocks >= 0 && ASkipBlocks < FCount && ANumber > 0) {
        const Integer N = std::min(ANumber, FCount - ASkipBlocks);
        Result.assign(RecordPtr(ASkipBlocks),
                      RecordPtr(ASkipBlocks) + static_cast<size_t>(N) * FRecordSize);
    }
    Scope.Close();
    return Result;
}

// False for an index out of range; otherwise the record is copied from the mapping.
bool TAccountsFile::ReadRecord(Integer ASkip, uint8_t* ARecord) {
    TCacheScope Scope(*this);
    if (ASkip < 0 || ASkip >= FCount) return false;
    std::memcpy(ARecord, RecordPtr(ASkip), FRecordSize);
    Scope.Close();
    return true;
}

bool TAccountsFile::WriteRecord(Integer ASkip, const uint8_t* ARecord) {
    // Checked before the scope, so a negative index loads nothing.
    if (ASkip < 0) return false;
    // A writing scope: the disk is looked at every time at the outermost scope.
    TCacheScope Scope(*this, true);
    if (ASkip > FCount) return false;
    if (ASkip == FCount) {
        // Appending makes the file longer: that goes through the file.
        const bool Written = WriteBlocksAsBytes(ASkip, TBytes(ARecord, ARecord + FRecordSize));
        Scope.Close();
        return Written;
    }
    // An overwrite goes straight into the mapped page, and the print swaps the record's old words
    // for the new ones.
    uint8_t* Rec = RecordPtr(ASkip);
    FPrint +=
        RecordsPrint(ARecord, ASkip, 1, FRecordSize) - RecordsPrint(Rec, ASkip, 1, FRecordSize);
    // Same keys need no index change and no counted write. Other keys leave the indexes under the
    // old keys, the bytes change, and the entries return under the new keys.
    if (SameKeys(Rec, ARecord)) {
        std::memcpy(Rec, ARecord, FRecordSize);
    } else {
        IndexKeys(ASkip, false);
        std::memcpy(Rec, ARecord, FRecordSize);
        IndexKeys(ASkip, true);
        CountOwnWrite();
    }
    Scope.Close();
    return true;
}

// Sets each listed record's last-block field to the given block. Records out of range are skipped,
// and AOnlyForwards lets a field only grow. Returns whether any listed in-range record belongs to
// AOwnerID.
bool TAccountsFile::MoveLastBlocks(const std::vector<std::pair<Integer, Integer>>& AMoves,
                                   bool AOnlyForwards, Integer AOwnerID) {
    TCacheScope Scope(*this, true);
    bool Owned = false;
    // The records lie anywhere in a file far larger than the caches: fetch a
    // few moves ahead so that their misses overlap instead of coming one by one.
    constexpr size_t kAhead = 16;
    const size_t N = AMoves.size();
    auto Fetch = [&](size_t AAt) {
        const Integer Index = AMoves[AAt].first;
        if (Index >= 0 && Index < FCount) __builtin_prefetch(RecordPtr(Index), 1);
    };
    // The first 16 records are fetched up front, then each step fetches the one 16 moves ahead.
    for (size_t I = 0; I < std::min(N, kAhead); ++I) Fetch(I);
    for (size_t I = 0; I < N; ++I) {
        if (I + kAhead < N) Fetch(I + kAhead);
        const auto [Index, Block] = AMoves[I];
        if (Index < 0 || Index >= FCount) continue;
        uint8_t* Rec = RecordPtr(Index);
        // Ownership is checked for every in-range record, moved or not, until one matches.
        if (!Owned) Owned = OwnerOf(Rec) == AOwnerID;
        const Integer Old = LoadLE<int32_t>(Rec + FLastBlockOffset);
        if (Old != Block && (!AOnlyForwards || Old < Block)) {
            StoreLE<int32_t>(Rec + FLastBlockOffset, Block);
            // The field's place in words, for the print. E.g. record 10 of 200 bytes with the
            // field at 40 lies at byte 2,040, word 510.
            const uint64_t Place =
                (static_cast<uint64_t>(Index) * FRecordSize + FLastBlockOffset) / 4;
            FPrint += WordPrint(Place, static_cast<uint32_t>(Block)) -
                      WordPrint(Place, static_cast<uint32_t>(Old));
        }
    }
    Scope.Close();
    return Owned;
}

uint64_t TAccountsFile::Fingerprint() {
    TCacheScope Scope(*this);
    const uint64_t Print = FPrint;
    Scope.Close();
    return Print;
}

// The present last-block values of the listed in-range records, from which MoveLastBlocks can be
// undone; out-of-range entries are left out.
std::vector<std::pair<Integer, Integer>> TAccountsFile::LastBlocksBefore(
    const std::vector<std::pair<Integer, Integer>>& AMoves) {
    TCacheScope Scope(*this);
    std::vector<std::pair<Integer, Integer>> Before;
    Before.reserve(AMoves.size());
    for (const auto& [Index, Block] : AMoves) {
        if (Index < 0 || Index >= FCount) continue;
        Before.emplace_back(Index, LoadLE<int32_t>(RecordPtr(Index) + FLastBlockOffset));
    }
    Scope.Close();
    return Before;
}

void TAccountsFile::Restore(const TAccountsUndo& AUndo) {
    // Undoes a batch in order: last-block fields back, overwritten records written back, then the
    // count cut to what it was. The nested calls run above depth 1, so the disk is checked once,
    // here.
    TScope Scope(*this);
    if (ScopeDepth() == 1) CheckOnDisk();
    EnsureLoaded();
    // Each record keeps the value it had before the change, whatever order the moves came in.
    MoveLastBlocks(AUndo.LastBlocks, false, INT32_MIN);
    // Records are written back only where they start within the present count.
    if (!AUndo.Records.empty() && AUndo.Skip >= 0 && AUndo.Skip <= FCount)
        WriteBlocksAsBytes(AUndo.Skip, AUndo.Records);
    // A negative Count leaves the count as it is.
    if (AUndo.Count >= 0) CutTo(AUndo.Count);
    Scope.Close();
}

void TAccountsFile::CutTo(Integer ACount) {
    TScope Scope(*this);
    if (ScopeDepth() == 1) CheckOnDisk();
    EnsureLoaded();
    // Only a smaller, non-negative count cuts.
    if (ACount >= 0 && ACount < FCount) {
        // The mapping and the indexes are built again from what stays (and so must any other
        // object on the file); nothing reads past the new end meanwhile.
        Unload();
        CountOwnWrite();
        if (::ftruncate(FFd, static_cast<off_t>(ACount) * FRecordSize) != 0)
            RaiseIO("cutting back");
        // Loaded again at once, so the mapping, indexes and print describe the shorter file.
        EnsureLoaded();
    }
    Scope.Close();
}

Integer TAccountsFile::CutBadTail(bool AZeros) {
    TScope Scope(*this);
    if (ScopeDepth() == 1) CheckOnDisk();
    // The size before the cut tells whether CutTailOfZeros cut anything.
    const Int64 Before = FileSize();
    const Integer Kept = CutTailOfZeros(FRecordSize, AZeros);
    if (FileSize() != Before) {
        // Read again whole (the mapping and the indexes), without taking it for another file.
        Unload();
        CountOwnWrite();
    }
    // Loads when nothing is loaded, including after the unload above.
    EnsureLoaded();
    Scope.Close();
    return Kept;
}

void TAccountsFile::SyncData() {
    TCacheScope Scope(*this);
    const Int64 Page = ::sysconf(_SC_PAGESIZE);
    // The mapped records, rounded up to whole pages: 100 records of 200 bytes are 20,000 bytes,
    // synced as 20,480.
    const Int64 Bytes = (static_cast<Int64>(FCount) * FRecordSize + Page - 1) / Page * Page;
    // Stores made through the mapping reach the disk through msync; without a mapping nothing is
    // synced.
    if (FMap && Bytes > 0 && ::msync(FMap, static_cast<size_t>(Bytes), MS_SYNC) != 0)
        RaiseIO("syncing");
    Scope.Close();
}

Integer TAccountsFile::FindFirstByOwner(Integer AOwnerID, bool ACoinOnly) {
    // Returns the first record the owner index yields whose owner really is AOwnerID, and with
    // ACoinOnly also a coin record, or -1 when none does.
    TCacheScope Scope(*this);
    Integer Found = -1;
    FByOwner.ForEach(
        OwnerHash(AOwnerID),
        [&](Integer ARecord) { return OwnerOf(RecordPtr(ARecord)) == AOwnerID; },
        [&](Integer ARecord) {
            // Returning true goes on to the next candidate; false stops.
            if (ACoinOnly && !IsCoin(RecordPtr(ARecord))) return true;
            Found = ARecord;
            return false;
        });
    Scope.Close();
    return Found;
}

Integer TAccountsFile::FindFirstByAddress(const std::string& AAddress, bool ACoinOnly) {
    // As FindFirstByOwner, but matching the address bytes in full after the hash.
    TCacheScope Scope(*this);
    Integer Found = -1;
    const auto* Data = reinterpret_cast<const uint8_t*>(AAddress.data());
    FByAddress.ForEach(
        AddressHash(Data, AAddress.size()),
        [&](Integer ARecord) { return HasAddress(ARecord, Data, AAddress.size()); },
        [&](Integer ARecord) {
            if (ACoinOnly && !IsCoin(RecordPtr(ARecord))) return true;
            Found = ARecord;
            return false;
        });
    Scope.Close();
    return Found;
}

std::vector<Integer> TAccountsFile::FindAllByAddress(const std::string& AAddress) {
    // Every record whose address equals AAddress, in the order the index yields them.
    TCacheScope Scope(*this);
    std::vector<Integer> Result;
    const auto* Data = reinterpret_cast<const uint8_t*>(AAddress.data());
    FByAddress.ForEach(
        AddressHash(Data, AAddress.size()),
        [&](Integer ARecord) { return HasAddress(ARecord, Data, AAddress.size()); },
        [&](Integer ARecord) {
            Result.push_back(ARecord);
            return true;
        });
    Scope.Close();
    return Result;
}

std::vector<Integer> TAccountsFile::FindAllByOwner(Integer AOwnerID) {
    // Every record whose owner is AOwnerID, in the order the index yields them.
    TCacheScope Scope(*this);
    std::vector<Integer> Result;
    FByOwner.ForEach(
        OwnerHash(AOwnerID),
        [&](Integer ARecord) { return OwnerOf(RecordPtr(ARecord)) == AOwnerID; },
        [&](Integer ARecord) {
            Result.push_back(ARecord);
            return true;
        });
    Scope.Close();
    return Result;
}

std::string TAccountsFile::AddressAt(Integer AIndex) {
    // An empty string for an index out of range.
    TCacheScope Scope(*this);
    std::string Result;
    if (AIndex >= 0 && AIndex < FCount) Result = AddressOf(RecordPtr(AIndex));
    Scope.Close();
    return Result;
}

bool TAccountsFile::OwnerAt(Integer AIndex, Integer& AOwnerID) {
    // AOwnerID is set only when the index is in range.
    TCacheScope Scope(*this);
    const bool Found = AIndex >= 0 && AIndex < FCount;
    if (Found) AOwnerID = OwnerOf(RecordPtr(AIndex));
    Scope.Close();
    return Found;
}

void TAccountsFile::FillAddresses(std::unordered_map<Integer, std::string>& ADict) {
    // Sets each owner key's value from its coin records, highest index first. Each visited record
    // overwrites its owner's value, and the walk stops once no value is empty. E.g. with A empty
    // and B set, visits 9 (B), 7 (A), 3 (A): 9 overwrites B, 7 fills A, nothing is empty, so 3 is
    // never read.
    if (ADict.empty()) return;
    TCacheScope Scope(*this);
    // The coin records of the wanted owners, visited from the last one down;
    // this is the backward scan without the records that cannot change a value.
    std::vector<Integer> Visit;
    for (const auto& [Owner, Address] : ADict) {
        const Integer Wanted = Owner;
        FByOwner.ForEach(
            OwnerHash(Wanted),
            [&](Integer ARecord) { return OwnerOf(RecordPtr(ARecord)) == Wanted; },
            [&](Integer ARecord) {
                if (IsCoin(RecordPtr(ARecord))) Visit.push_back(ARecord);
                return true;
            });
    }
    // Highest index first.
    std::sort(Visit.begin(), Visit.end(), std::greater<Integer>());
    // Empty counts the owners still without an address; it falls when one gets an address and
    // rises when one loses it.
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

// ---- faults in mapped files ----------------------------------------------------------

namespace {

// The SIGBUS action found when GuardMappedFiles installed its own, restored for faults outside
// mapped reads.
struct sigaction GFormerBusAction;

// Uses write(2) only, which a signal handler may call, and stops on an error or a zero write.
void WriteStderr(const char* AText) {
    size_t Length = std::strlen(AText);
    while (Length > 0) {
        const ssize_t N = ::write(2, AText, Length);
        if (N <= 0) return;
        AText += N;
        Length -= static_cast<size_t>(N);
    }
}

// Async-signal-safe: a fault while the thread reads a mapped account file means the file was cut
// under it by another program. The pages are gone: the program ends with a message (the chain
// files are checked again at the next start). Any other fault goes to the former handler.
void OnBusFault(int, siginfo_t*, void*) {
    // GAccessing is thread-local and set by the scopes of mapped files, so the faulting thread's
    // own operation is named.
    const char* Path = GAccessing;
    if (Path == nullptr) {
        // Returning runs the faulting instruction again, now under the former action.
        ::sigaction(SIGBUS, &GFormerBusAction, nullptr);
        return;
    }
    // Only write calls and the exit below run in the handler.
    WriteStderr("Zorvik: the file ");
    WriteStderr(Path);
    WriteStderr(
        " was cut by another program while the program read it; the program ends. "
        "The chain files are checked when it starts again.\n");
    // The system call itself: nothing of the process (nor a sanitizer's exit work) runs inside
    // this handler any more.
    ::syscall(SYS_exit_group, 70);
}

}  // namespace

void GuardMappedFiles() {
    // Installed once per process, before the first mapping; SA_SIGINFO selects the three-argument
    // handler.
    static std::once_flag Once;
    std::call_once(Once, [] {
        struct sigaction Action {};
        Action.sa_sigaction = OnBusFault;
        sigemptyset(&Action.sa_mask);
        Action.sa_flags = SA_SIGINFO | SA_RESTART;
        ::sigaction(SIGBUS, &Action, &GFormerBusAction);
    });
}

// ---- TAppliedMark ----------------------------------------------------------------------

namespace {

// The mark's layout, little-endian: magic at 0, version at 4, applied count at 8, print at 16,
// accounts at 24, durable applied at 32, durable accounts at 40, boot ID at 48 to 63. Flags follow
// at 64, journal length at 68, journal check at 72, and a check of bytes 0 to 79 at 80.
constexpr char kMarkMagic[4] = {'Z', 'V', 'A', 'M'};
constexpr uint32_t kMarkVersion = 2;
// Durable marks are trusted without a boot match; armed marks have a journal after the header.
constexpr uint32_t kMarkDurable = 1;
constexpr uint32_t kMarkArmed = 2;
// Far beyond the journal of one batch (6,000 moves, or 3,000 account records overwritten).
constexpr size_t kMaxMarkBytes = 4u << 20;

uint64_t BytesCheck(const uint8_t* AData, size_t ALength) {
    // A mixed 64-bit check of a byte range, with the length in the seed, 8-byte words, then the
    // packed tail.
    uint64_t H = 0x243f6a8885a308d3ULL ^ ALength;
    size_t I = 0;
    for (; I + 8 <= ALength; I += 8) H = Mix64(H ^ LoadLE<uint64_t>(AData + I));
    uint64_t Tail = 0;
    for (size_t J = 0; I + J < ALength; ++J) Tail |= static_cast<uint64_t>(AData[I + J]) << (8 * J);
    return Mix64(H ^ Tail ^ 0x13198a2e03707344ULL);
}

// The system's boot, from /proc/sys/kernel/random/boot_id; zeros when it cannot be read (a mark
// then counts after a restart only when durable).
const std::array<uint8_t, 16>& BootID() {
    // Read once and kept. Hex digits are collected and any other character skipped; more or fewer
    // than 32 digits give zeros.
    static const std::array<uint8_t, 16> ID = [] {
        std::array<uint8_t, 16> Result{};
        std::string Text, Why;
        int Err = 0;
        if (!ReadRegularFile("/proc/sys/kernel/random/boot_id", 256, Text, Err, Why)) return Result;
        std::array<uint8_t, 16> Parsed{};
        size_t Digits = 0;
        for (char C : Text) {
            int V = C >= '0' && C <= '9'   ? C - '0'
                    : C >= 'a' && C <= 'f' ? C - 'a' + 10
                    : C >= 'A' && C <= 'F' ? C - 'A' + 10
                                           : -1;
            if (V < 0) continue;
            if (Digits >= 32) return Result;
            Parsed[Digits / 2] = static_cast<uint8_t>(Parsed[Digits / 2] << 4 | V);
            ++Digits;
        }
        return Digits == 32 ? Parsed : Result;
    }();
    return ID;
}

bool IsZeroID(const std::array<uint8_t, 16>& AID) {
    // A zero ID marks a boot that could not be read, and Load never matches it.
    return std::all_of(AID.begin(), AID.end(), [](uint8_t AByte) { return AByte == 0; });
}

TBytes MarkHeader(const TMarkState& AState, uint32_t AFlags, const TBytes& AJournal) {
    // Zero-filled, so the boot ID stays zero in durable marks.
    TBytes H(TAppliedMark::kHeaderSize, 0);
    std::memcpy(H.data(), kMarkMagic, 4);
    StoreLE<uint32_t>(H.data() + 4, kMarkVersion);
    StoreLE<int64_t>(H.data() + 8, AState.Applied);
    StoreLE<uint64_t>(H.data() + 16, AState.Print);
    StoreLE<int64_t>(H.data() + 24, AState.Accounts);
    StoreLE<int64_t>(H.data() + 32, AState.DurableApplied);
    StoreLE<int64_t>(H.data() + 40, AState.DurableAccounts);
    // Only a mark that is not durable carries the boot, and it is trusted only under that same
    // boot.
    if (!(AFlags & kMarkDurable)) std::memcpy(H.data() + 48, BootID().data(), 16);
    StoreLE<uint32_t>(H.data() + 64, AFlags);
    StoreLE<uint32_t>(H.data() + 68, static_cast<uint32_t>(AJournal.size()));
    StoreLE<uint64_t>(H.data() + 72, BytesCheck(AJournal.data(), AJournal.size()));
    // The header check covers everything before it, the journal check included.
    StoreLE<uint64_t>(H.data() + 80, BytesCheck(H.data(), 80));
    return H;
}

TBytes JournalOf(const TAccountsUndo& AUndo) {
    // The journal holds count, skip, number of moves and record bytes as four 32-bit words, then 8
    // bytes per move, then the record bytes. E.g. 2 moves and 400 record bytes take 16 + 16 + 400
    // = 432 bytes.
    TBytes J(16 + AUndo.LastBlocks.size() * 8 + AUndo.Records.size());
    StoreLE<int32_t>(J.data(), AUndo.Count);
    StoreLE<int32_t>(J.data() + 4, AUndo.Skip);
    StoreLE<uint32_t>(J.data() + 8, static_cast<uint32_t>(AUndo.LastBlocks.size()));
    StoreLE<uint32_t>(J.data() + 12, static_cast<uint32_t>(AUndo.Records.size()));
    uint8_t* P = J.data() + 16;
    for (const auto& [Record, Block] : AUndo.LastBlocks) {
        StoreLE<int32_t>(P, Record);
        StoreLE<int32_t>(P + 4, Block);
        P += 8;
    }
    if (!AUndo.Records.empty()) std::memcpy(P, AUndo.Records.data(), AUndo.Records.size());
    return J;
}

bool ParseJournal(const uint8_t* AData, size_t ALength, TAccountsUndo& AUndo) {
    if (ALength < 16) return false;
    const uint32_t Moves = LoadLE<uint32_t>(AData + 8);
    const uint32_t Bytes = LoadLE<uint32_t>(AData + 12);
    // The length must match the counts exactly; size_t keeps Moves·8 from wrapping.
    if (ALength != 16 + static_cast<size_t>(Moves) * 8 + Bytes) return false;
    AUndo.Count = LoadLE<int32_t>(AData);
    AUndo.Skip = LoadLE<int32_t>(AData + 4);
    const uint8_t* P = AData + 16;
    AUndo.LastBlocks.resize(Moves);
    for (auto& [Record, Block] : AUndo.LastBlocks) {
        Record = LoadLE<int32_t>(P);
        Block = LoadLE<int32_t>(P + 4);
        P += 8;
    }
    AUndo.Records.assign(P, P + Bytes);
    return true;
}

}  // namespace

// The mark lives at the chain file's path with ".applied" added.
TAppliedMark::TAppliedMark(const std::string& AChainPath, bool AKeepOpen)
    : FPath(AChainPath + ".applied"), FKeepOpen(AKeepOpen) {}

TAppliedMark::~TAppliedMark() {
    if (FFd >= 0) ::close(FFd);
}

TMarkState TAppliedMark::Load() {
    // A default state means no mark.
    TMarkState M;
    std::string Text, Why;
    int Err = 0;
    if (!ReadRegularFile(FPath, kMaxMarkBytes, Text, Err, Why)) {
        // A missing file with nothing odd at the name, or one past kMaxMarkBytes (EFBIG), reads as
        // no mark; any other failure throws.
        if (Err == ENOENT && OddFileKind(FPath).empty()) return M;
        if (Err == EFBIG) return M;
        throw ENotRegularFileError("Cannot open file \"" + FPath + "\". " + Why);
    }
    const auto* D = reinterpret_cast<const uint8_t*>(Text.data());
    // An 8-byte file is an older mark holding only a count; out of range, it reads as no mark.
    if (Text.size() == 8) {
        // An earlier version's: the count alone.
        const Int64 Count = LoadLE<int64_t>(D);
        if (Count >= 0 && Count <= INT32_MAX) {
            M.Kind = TMarkState::TKind::Legacy;
            M.Applied = Count;
        }
        return M;
    }
    // A wrong magic, version or header check reads as no mark.
    if (Text.size() < kHeaderSize || std::memcmp(D, kMarkMagic, 4) != 0 ||
        LoadLE<uint32_t>(D + 4) != kMarkVersion || LoadLE<uint64_t>(D + 80) != BytesCheck(D, 80))
        return M;
    M.Applied = LoadLE<int64_t>(D + 8);
    M.Print = LoadLE<uint64_t>(D + 16);
    M.Accounts = LoadLE<int64_t>(D + 24);
    M.DurableApplied = LoadLE<int64_t>(D + 32);
    M.DurableAccounts = LoadLE<int64_t>(D + 40);
    // Counts outside 0 to INT32_MAX void the whole mark.
    if (M.Applied < 0 || M.Applied > INT32_MAX || M.Accounts < 0 || M.Accounts > INT32_MAX)
        return TMarkState{};
    std::array<uint8_t, 16> Boot{};
    std::memcpy(Boot.data(), D + 48, 16);
    const uint32_t Flags = LoadLE<uint32_t>(D + 64);
    M.Kind = TMarkState::TKind::Current;
    M.Durable = (Flags & kMarkDurable) != 0;
    // Durable marks are trusted; others only when written under this same boot.
    M.Trusted = M.Durable || (!IsZeroID(Boot) && Boot == BootID());
    if (Flags & kMarkArmed) {
        M.Armed = true;
        const size_t Length = LoadLE<uint32_t>(D + 68);
        // The journal is valid only when all of it is present, its check matches and it parses to
        // exactly its length.
        M.UndoValid = Text.size() >= kHeaderSize + Length &&
                      LoadLE<uint64_t>(D + 72) == BytesCheck(D + kHeaderSize, Length) &&
                      ParseJournal(D + kHeaderSize, Length, M.Undo);
    }
    return M;
}

bool TAppliedMark::OpenAtName() {
    // A kept descriptor is checked against the name each time with lstat, so a link at the name
    // does not match.
    if (FFd >= 0) {
        // A kept descriptor writes the file that was at the name when it was opened: should
        // another one stand there now (replaced, removed, a link), the name is opened again.
        struct stat AtName {
        }, Open{};
        if (::lstat(FPath.c_str(), &AtName) == 0 && ::fstat(FFd, &Open) == 0 &&
            AtName.st_dev == Open.st_dev && AtName.st_ino == Open.st_ino)
            return true;
        ::close(FFd);
        FFd = -1;
    }
    int Err = 0;
    std::string Why;
    FFd = OpenRegularFile(FPath, O_RDWR | O_NOFOLLOW, Err, Why);
    return FFd >= 0;
}

// Writes ABytes at offset 0, synced when asked. When the name cannot be opened, a new mark is made
// whole only if nothing is at the name; anything else there fails the write.
bool TAppliedMark::Write(const TBytes& ABytes, bool ASync) {
    if (!OpenAtName()) {
        struct stat St {};
        // Something stands at the name that did not open, or lstat failed for another reason: no
        // write.
        if (::lstat(FPath.c_str(), &St) == 0 || errno != ENOENT) return false;
        // The first mark appears whole: written aside, synced, then renamed into place.
        try {
            ReplaceFileWhole(FPath, std::string(ABytes.begin(), ABytes.end()), 0644);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    const bool Written =
        WriteWhole(FFd, ABytes.data(), ABytes.size(), 0, FPath) && (!ASync || SyncFile(FFd, FPath));
    // The descriptor is kept only after a successful write by a mark that keeps it.
    if (!Written || !FKeepOpen) {
        ::close(FFd);
        FFd = -1;
    }
    return Written;
}

// The flags carry only durability, so the armed flag is cleared; a durable store is synced.
bool TAppliedMark::Store(const TMarkState& AState, bool ADurable) {
    // Eighty-eight bytes within one page, over bytes that are there: they land together, and a
    // journal after them stays unread.
    return Write(MarkHeader(AState, ADurable ? kMarkDurable : 0, {}), ADurable);
}

// Arm syncs nothing itself.
bool TAppliedMark::Arm(const TMarkState& AState, const TAccountsUndo& AUndo) {
    const TBytes Journal = JournalOf(AUndo);
    const TBytes Header = MarkHeader(AState, kMarkArmed, Journal);
    // The journal first, the header that arms it after it: a mark is never armed with a journal
    // cut short. A first mark is written whole.
    if (!OpenAtName()) {
        TBytes Whole = Header;
        Whole.insert(Whole.end(), Journal.begin(), Journal.end());
        return Write(Whole, false);
    }
    // The journal goes at kHeaderSize, then the header at 0, which holds the journal's length and
    // check.
    const bool Written = WriteWhole(FFd, Journal.data(), Journal.size(), kHeaderSize, FPath) &&
                         WriteWhole(FFd, Header.data(), Header.size(), 0, FPath);
    if (!Written || !FKeepOpen) {
        ::close(FFd);
        FFd = -1;
    }
    return Written;
}
