/*
 * Holds the base folder that the path helpers share, and carries out the header's file rules. A
 * name is looked at with lstat or stat, opened non-blocking, then checked again with fstat, so a
 * FIFO or device put in its place does not stall the process. Writes go through WriteWhole and
 * SyncFile, which ask a test seam guarded by an atomic flag and a mutex. ReplaceFileWhole runs
 * CreateTempFile, WriteWhole, SyncFile, close, rename and SyncFolder in that order. Temporaries
 * left behind are found by the shape of their names and removed by RemoveTemporaries, wiped first
 * when asked.
 */
#include "App/App.Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "App/App.Exceptions.h"

namespace {

// Guards GBaseDir: GetExeDir and SetExeDir both take it, so a lazy fill cannot race a base folder
// set by a test.
std::mutex GBaseDirLock;
// Empty means not read yet: the next GetExeDir fills it from /proc/self/exe.
std::string GBaseDir;

// readlink adds no terminating null, so the string is built from the length it answers. A failed
// read or a path without any "/" falls back to "./". Example: "/opt/app/bin/app" gives
// "/opt/app/bin/".
std::string ReadExeDir() {
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return "./";
    std::string path(buf.data(), static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "./";
    return path.substr(0, slash + 1);
}

// The test seam: off unless a test sets it, and then one look at an atomic per write.
std::atomic<bool> GSeamOn{false};
std::mutex GSeamLock;
// Bytes still allowed, negative for no limit; GSeamPathPart is the text a path must hold, empty
// for every path.
int64_t GSeamBytes = -1;
std::string GSeamPathPart;
bool GSeamFailSync = false;

// Called only with GSeamLock held.
bool SeamCovers(const std::string& APath) {
    return GSeamPathPart.empty() || APath.find(GSeamPathPart) != std::string::npos;
}

// How many of AWant bytes may reach APath now.
size_t SeamAllows(const std::string& APath, size_t AWant) {
    // The atomic is read first, so writes take no lock while no test has set the seam.
    if (!GSeamOn.load(std::memory_order_acquire)) return AWant;
    std::lock_guard<std::mutex> guard(GSeamLock);
    if (GSeamBytes < 0 || !SeamCovers(APath)) return AWant;
    // Example: 10 bytes allowed and 4096 wanted: 10 pass and the budget drops to 0, so the next
    // call answers 0 and WriteWhole fails with ENOSPC.
    const size_t take = std::min<size_t>(AWant, static_cast<size_t>(GSeamBytes));
    GSeamBytes -= static_cast<int64_t>(take);
    return take;
}

bool SeamFailsSync(const std::string& APath) {
    if (!GSeamOn.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> guard(GSeamLock);
    return GSeamFailSync && SeamCovers(APath);
}

// Compared by value in OpenRegularFile, to tell a link to nothing (ENOENT) from the other odd
// kinds (EINVAL).
const char* const kLinkToNothing = "It is a link to nothing";

std::string KindWords(mode_t AMode) {
    if (S_ISDIR(AMode)) return "It is a folder, not a regular file";
    if (S_ISFIFO(AMode)) return "It is a FIFO, not a regular file";
    if (S_ISSOCK(AMode)) return "It is a socket, not a regular file";
    if (S_ISCHR(AMode) || S_ISBLK(AMode)) return "It is a device, not a regular file";
    if (S_ISLNK(AMode)) return "It is a link";
    return "It is not a regular file";
}

// Two lower-case digits per byte, high half first: the byte 0x3c gives "3c", so 8 bytes give the
// 16 digits IsTempFileName expects.
std::string HexOf(const uint8_t* AData, size_t ALength) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < ALength; ++i) {
        text += kDigits[AData[i] >> 4];
        text += kDigits[AData[i] & 15];
    }
    return text;
}

}  // namespace

// The link is read on the first call only; SetExeDir replaces the result, and SetExeDir("") makes
// the next call read the link again.
std::string GetExeDir() {
    std::lock_guard<std::mutex> guard(GBaseDirLock);
    if (GBaseDir.empty()) GBaseDir = ReadExeDir();
    return GBaseDir;
}

void SetExeDir(const std::string& APath) {
    std::lock_guard<std::mutex> guard(GBaseDirLock);
    GBaseDir = APath;
    // A trailing "/" is kept so that callers can append names directly: "/data/base" becomes
    // "/data/base/".
    if (!GBaseDir.empty() && GBaseDir.back() != '/') GBaseDir += '/';
}

// Example: ("logs", "a.txt") and ("logs/", "a.txt") both give "logs/a.txt"; an empty folder
// answers the name alone.
std::string JoinPath(const std::string& AFolder, const std::string& AName) {
    if (AFolder.empty()) return AName;
    if (AFolder.back() == '/') return AFolder + AName;
    return AFolder + "/" + AName;
}

// A slash at position 0 answers "/", so "/etc" gives the root folder rather than an empty text.
std::string FolderOf(const std::string& APath) {
    const size_t slash = APath.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return APath.substr(0, slash);
}

std::string NameOf(const std::string& APath) {
    const size_t slash = APath.rfind('/');
    return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

bool DirectoryExists(const std::string& APath) {
    struct stat st {};
    return stat(APath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& APath) {
    struct stat st {};
    return stat(APath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Trailing slashes are trimmed before the path is split, and parents are made first by recursion:
// "a/b/" makes "a", then "a/b". EEXIST still counts as success when a folder appeared in the
// meantime, but not when a file holds the name.
bool ForceDirectories(const std::string& APath) {
    if (APath.empty()) return false;
    if (DirectoryExists(APath)) return true;
    std::string path = APath;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        if (!ForceDirectories(path.substr(0, slash))) return false;
    }
    if (mkdir(path.c_str(), 0755) == 0) return true;
    return errno == EEXIST && DirectoryExists(path);
}

// lstat comes first so that a link to nothing can be told apart: stat on it fails and the answer
// is kLinkToNothing. A link to a regular file passes as regular, and a name that holds nothing
// answers empty.
std::string OddFileKind(const std::string& APath) {
    struct stat st {};
    if (lstat(APath.c_str(), &st) != 0) return std::string();
    if (S_ISLNK(st.st_mode)) {
        if (stat(APath.c_str(), &st) != 0) return kLinkToNothing;
    }
    return S_ISREG(st.st_mode) ? std::string() : KindWords(st.st_mode);
}

int OpenRegularFile(const std::string& APath, int AFlags, int& AError, std::string& AWhy,
                    mode_t AMode) {
    AError = 0;
    AWhy.clear();
    // Looked at before it is opened: opening a device may do something by itself.
    struct stat st {};
    // With O_NOFOLLOW any link is refused at once with ELOOP, even a link to a regular file, which
    // OddFileKind would accept.
    if ((AFlags & O_NOFOLLOW) && lstat(APath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        AError = ELOOP;
        AWhy = "It is a link";
        return -1;
    }
    const std::string kind = OddFileKind(APath);
    if (!kind.empty()) {
        // A link to nothing reports ENOENT but is refused before the open, so O_CREAT never
        // creates the file the link points at.
        AError = kind == kLinkToNothing ? ENOENT : EINVAL;
        AWhy = kind;
        return -1;
    }
    // Non-blocking: what was looked at may be swapped for a FIFO before the open.
    const int fd = open(APath.c_str(), AFlags | O_NONBLOCK | O_CLOEXEC, AMode);
    // The open error wins over any reason found earlier; ELOOP under O_NOFOLLOW means a link
    // appeared after the lstat above.
    if (fd < 0) {
        AError = errno;
        AWhy = errno == ELOOP && (AFlags & O_NOFOLLOW) ? "It is a link" : std::strerror(errno);
        return -1;
    }
    // fstat on the descriptor checks what was really opened, which closes the gap between the
    // checks above and the open.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        AError = EINVAL;
        AWhy = KindWords(st.st_mode);
        close(fd);
        return -1;
    }
    // Blocking mode comes back, so later reads and writes wait as usual on the regular file.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool ReadRegularFile(const std::string& APath, size_t AMaxBytes, std::string& AText, int& AError,
                     std::string& AWhy) {
    AText.clear();
    const int fd = OpenRegularFile(APath, O_RDONLY, AError, AWhy);
    if (fd < 0) return false;
    bool ok = true;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            AError = errno;
            AWhy = std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0) break;
        // The check runs before the append, so AText never grows past AMaxBytes; a file of exactly
        // AMaxBytes is accepted.
        if (AText.size() + static_cast<size_t>(n) > AMaxBytes) {
            AError = EFBIG;
            AWhy = "It is longer than " + std::to_string(AMaxBytes) + " bytes";
            ok = false;
            break;
        }
        AText.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    // AText is emptied on failure, so a caller never sees part of a file.
    if (!ok) AText.clear();
    return ok;
}

bool WriteWhole(int AFd, const void* AData, size_t ALength, int64_t AOffset,
                const std::string& APath) {
    const auto* data = static_cast<const uint8_t*>(AData);
    size_t done = 0;
    while (done < ALength) {
        // The seam may shrink each chunk; an answer of 0 acts as a full disk.
        const size_t allowed = SeamAllows(APath, ALength - done);
        if (allowed == 0) {
            errno = ENOSPC;
            return false;
        }
        // With an offset, pwrite writes each chunk at AOffset + done, so a short write goes on
        // where it stopped, and the descriptor's position stays where it was.
        const ssize_t n = AOffset < 0
                              ? write(AFd, data + done, allowed)
                              : pwrite(AFd, data + done, allowed,
                                       static_cast<off_t>(AOffset) + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write of zero bytes would otherwise repeat forever.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool SyncFile(int AFd, const std::string& APath) {
    if (SeamFailsSync(APath)) {
        errno = EIO;
        return false;
    }
    return fsync(AFd) == 0;
}

// errno from fsync is kept across close, so the caller sees the sync's error and not one from
// close.
bool SyncFolder(const std::string& AFolder) {
    const int fd = open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    const int err = errno;
    close(fd);
    errno = err;
    return ok;
}

int CreateTempFile(const std::string& AFolder, const std::string& APrefix, mode_t AMode,
                   std::string& APath) {
    // At most 100 names are tried; only EEXIST moves on to the next name, and any other open error
    // ends the search at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint8_t random[8];
        // getrandom may fail or give fewer bytes; the name made instead is still opened with
        // O_EXCL, so a clash costs only one attempt.
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            // No random source: a name from the clock and the attempt, still created exclusively.
            const uint64_t mix = static_cast<uint64_t>(getpid()) * 0x9e3779b97f4a7c15ULL ^
                                 static_cast<uint64_t>(time(nullptr)) ^
                                 static_cast<uint64_t>(attempt) << 48;
            std::memcpy(random, &mix, sizeof random);
        }
        // Example: the prefix ".settings.ini.tmp-" plus 16 hex digits, the shape IsReplaceTempName
        // accepts.
        APath = JoinPath(AFolder, APrefix + HexOf(random, sizeof random));
        const int fd =
            open(APath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, AMode);
        if (fd >= 0) {
            // The mode asked for, whatever the process's umask.
            fchmod(fd, AMode);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

void ReplaceFileWhole(const std::string& APath, const std::string& AData, mode_t AMode) {
    auto fail = [&](int AErr) {
        throw Exception("Cannot write file \"" + APath + "\". " + std::strerror(AErr));
    };
    const std::string folder = FolderOf(APath);
    std::string temp;
    // The temporary lies in APath's own folder, so the rename stays within one file system and
    // replaces APath in one step.
    const int fd = CreateTempFile(folder, "." + NameOf(APath) + ".tmp-", AMode, temp);
    if (fd < 0) fail(errno);
    int err = 0;
    // The first error is the one kept: errno is taken right after the failed write or sync, and an
    // error from close counts only when nothing failed before it.
    if (!WriteWhole(fd, AData.data(), AData.size(), -1, APath) || !SyncFile(fd, APath)) err = errno;
    if (close(fd) != 0 && err == 0) err = errno;
    // The rename runs only after the write, sync and close have all succeeded, so APath never
    // holds part of the new data.
    if (err == 0 && rename(temp.c_str(), APath.c_str()) != 0) err = errno;
    if (err != 0) {
        // The temporary is removed on every failure, a failed rename included, before the
        // exception is raised.
        unlink(temp.c_str());
        fail(err);
    }
    // The rename reaches the disk before anything the caller writes after it. A folder that
    // cannot be synced leaves the new content in place all the same: not a failed write.
    SyncFolder(folder);
}

// Example: the prefix ".tmp-" needs exactly 21 characters; an upper-case digit or a 17th digit
// makes the answer false.
bool IsTempFileName(const std::string& AName, const std::string& APrefix) {
    if (AName.size() != APrefix.size() + 16 || AName.compare(0, APrefix.size(), APrefix) != 0)
        return false;
    return std::all_of(AName.begin() + static_cast<std::ptrdiff_t>(APrefix.size()), AName.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool IsReplaceTempName(const std::string& AName) {
    // "." + at least one character of the name + ".tmp-" + 16 digits.
    if (AName.size() < 1 + 1 + 5 + 16 || AName[0] != '.') return false;
    // The size check above leaves at least the dot and one name character before the last 21
    // characters. Example: ".settings.ini.tmp-0123456789abcdef" passes.
    return IsTempFileName(AName.substr(AName.size() - 21), ".tmp-");
}

void WipeAndRemove(const std::string& APath) {
    struct stat st {};
    if (lstat(APath.c_str(), &st) != 0) return;
    // Only a regular file with a single link is wiped: zeroing a file that has another name would
    // destroy the content under that name.
    if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
        // Never through a link, never blocking; the file is looked at again once open.
        const int fd = open(APath.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat opened {};
        // Device and inode must match the lstat result, so a file put in place between the look
        // and the open is not wiped; it is still unlinked below.
        if (fd >= 0 && fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_nlink == 1 &&
            opened.st_dev == st.st_dev && opened.st_ino == st.st_ino) {
            static const char zeros[4096] = {};
            // Zeros are written by position in 4096-byte chunks; a failed or empty write stops the
            // wipe but not the removal.
            for (off_t at = 0; at < opened.st_size;) {
                const size_t n =
                    static_cast<size_t>(std::min<off_t>(sizeof zeros, opened.st_size - at));
                const ssize_t w = pwrite(fd, zeros, n, at);
                if (w <= 0) break;
                at += w;
            }
            fdatasync(fd);
            // The zeros are synced before the file is cut to nothing, and the cut is synced after.
            if (ftruncate(fd, 0) == 0) fdatasync(fd);
        }
        if (fd >= 0) close(fd);
    }
    // Runs whenever lstat found the name, wiped or not.
    unlink(APath.c_str());
}

int RemoveTemporaries(const std::string& AFolder,
                      const std::function<bool(const std::string&)>& AIsTemp, bool AWipe) {
    DIR* dir = opendir(AFolder.c_str());
    if (dir == nullptr) return 0;
    // All names are collected and the folder closed before anything is removed, so the removals do
    // not disturb readdir.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (AIsTemp(name)) names.push_back(name);
    }
    closedir(dir);
    int removed = 0;
    for (const std::string& name : names) {
        const std::string path = JoinPath(AFolder, name);
        struct stat st {};
        // lstat judges a link as itself, so unlink removes the link and never its target; folders,
        // FIFOs, devices and sockets are skipped.
        if (lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
            continue;
        if (AWipe) {
            WipeAndRemove(path);
        } else {
            unlink(path.c_str());
        }
        ++removed;
    }
    return removed;
}

// All seam fields are set under the lock, then the flag is published with release so that the
// acquire loads see them. The flag stays off when no limit and no sync failure are set.
void SetWriteLimitForTests(int64_t ABytes, const std::string& APathPart, bool AFailSync) {
    std::lock_guard<std::mutex> guard(GSeamLock);
    GSeamBytes = ABytes;
    GSeamPathPart = APathPart;
    GSeamFailSync = AFailSync;
    GSeamOn.store(ABytes >= 0 || AFailSync, std::memory_order_release);
}
