#include "App/App.Mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "App/App.Exceptions.h"
#include "App/App.Paths.h"

std::string GetUserTempDir() {
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return "/tmp";
}

namespace {

// True when the user's temporary folder is the shared /tmp (neither variable set).
bool SharedTempDir() {
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value && *value) return false;
    }
    return true;
}

std::string OpenFailure(const std::string& APath, int AErr) {
    return "Cannot open file \"" + APath + "\". " + strerror(AErr);
}

}  // namespace

std::string GetLockDir() {
    if (SharedTempDir()) return "/tmp/tmp-" + std::to_string(geteuid());
    return JoinPath(GetUserTempDir(), "tmp");
}

TMutex::TMutex(const std::string& AName) {
    const bool shared = SharedTempDir();
    const std::string folder = GetLockDir();
    if (!DirectoryExists(folder)) {
        // Private to the user: the lock of another user's copy must not be reachable.
        int err = 0;
        if (mkdir(folder.c_str(), 0700) != 0) {
            err = errno == EEXIST ? ENOTDIR : errno;
            if (err != ENOTDIR && !ForceDirectories(folder)) err = errno;
        }
        // A plain file in the folder's place is a folder that cannot be created, not a lock
        // held by another copy.
        if (!DirectoryExists(folder)) {
            throw EFCreateError("Cannot create file \"" + JoinPath(folder, AName + ".pid") +
                                "\". " + strerror(err));
        }
    }
    // In the shared /tmp, a folder of that name made by someone else (or a link planted there)
    // is not this user's: its owner could hold or replace the lock.
    struct stat st {};
    if (shared &&
        (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())) {
        throw EFCreateError("Cannot create file \"" + JoinPath(folder, AName + ".pid") + "\". " +
                            strerror(EACCES));
    }
    FFilePath = JoinPath(folder, AName + ".pid");
    // Open the existing file; create it when missing. A regular file only, opened without
    // blocking and never through a link: a planted link, a FIFO or a folder in its place is
    // refused with what it is, not taken for a copy that runs.
    int err = 0;
    std::string why;
    int fd = OpenRegularFile(FFilePath, O_RDWR | O_NOFOLLOW, err, why);
    if (fd < 0 && err == ENOENT) {
        fd = open(FFilePath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
            fd = OpenRegularFile(FFilePath, O_RDWR | O_NOFOLLOW, err, why);
        } else if (fd < 0) {
            throw EFCreateError("Cannot create file \"" + FFilePath + "\". " + strerror(errno));
        }
    }
    if (fd < 0 && (err == EINVAL || err == ELOOP)) {
        throw EFCreateError("Cannot open file \"" + FFilePath + "\". " + why);
    }
    if (fd < 0) throw EFOpenError(OpenFailure(FFilePath, err));
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        close(fd);
        throw EFOpenError(OpenFailure(FFilePath, err));
    }
    FFileStream = fd;
}

TMutex::~TMutex() {
    if (FFileStream >= 0) close(FFileStream);
}
