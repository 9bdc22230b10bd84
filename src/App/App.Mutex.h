// The single-instance lock: an exclusively locked, empty file "<name>.pid" in the folder "tmp"
// under the user's temporary folder. The lock goes with the process; the file stays on disk.
#pragma once

#include <string>

// The user's temporary folder: $XDG_RUNTIME_DIR when set, else $TMPDIR, else /tmp.
std::string GetUserTempDir();

// The folder of the lock file: "tmp" under $XDG_RUNTIME_DIR or $TMPDIR. Without either, the
// temporary folder is /tmp, which every user shares: the folder is then "/tmp/tmp-<uid>", so that
// one user's private folder never makes another user's copy look "already started".
std::string GetLockDir();

class TMutex {
public:
    // Takes the lock. Raises EFOpenError when another process holds it or the file cannot be
    // opened, EFCreateError when the folder or the missing file cannot be created, or when
    // something other than a regular file stands at the lock's name (a link, a FIFO, a folder, a
    // device, a socket: the message says which).
    explicit TMutex(const std::string& AName);
    ~TMutex();
    TMutex(const TMutex&) = delete;
    TMutex& operator=(const TMutex&) = delete;

    const std::string& FilePath() const { return FFilePath; }

private:
    std::string FFilePath;
    int FFileStream = -1;
};
