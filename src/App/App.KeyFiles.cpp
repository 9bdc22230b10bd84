#include "App/App.KeyFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "App/App.Exceptions.h"
#include "App/App.Paths.h"
#include "App/App.Strings.h"

namespace {

// Far beyond what registrations and saved keys add to one account's file.
constexpr size_t kMaxKeyFileBytes = 16u << 20;

[[noreturn]] void RaiseFileError(const std::string& APath, const std::string& AWhy) {
    throw Exception("Cannot write file \"" + APath + "\". " + AWhy);
}

[[noreturn]] void RaiseFileError(const std::string& APath, int AErr) {
    RaiseFileError(APath, std::strerror(AErr));
}

[[noreturn]] void RaiseFolderError(const std::string& AFolder, const std::string& AWhy) {
    throw EKeyFolderError("Cannot write in the key folder \"" + AFolder + "\". " + AWhy);
}

[[noreturn]] void RaiseFolderError(const std::string& AFolder, int AErr) {
    RaiseFolderError(AFolder, std::strerror(AErr));
}

// Closes the file on every road out.
struct TFd {
    int Fd = -1;
    ~TFd() {
        if (Fd >= 0) ::close(Fd);
    }
};

}  // namespace

std::string KeyFolder(const std::string& ABaseDir) { return JoinPath(ABaseDir, "keys"); }

std::string KeyFilePath(const std::string& ABaseDir, const std::string& AAccountID) {
    return JoinPath(KeyFolder(ABaseDir), "keys_" + AAccountID + ".txt");
}

bool IsAccountIDText(const std::string& AText) {
    if (AText.empty() || AText.size() > 10) return false;
    for (char c : AText) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

namespace {

// Makes the key folder ready and returns its path: created 0700 when missing, and a folder of the
// program's own kept 0700. A link to a folder elsewhere is used as it is.
std::string EnsureKeyFolder(const std::string& ABaseDir) {
    const std::string folder = KeyFolder(ABaseDir);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT) RaiseFolderError(folder, errno);
        if (!ForceDirectories(ABaseDir)) RaiseFolderError(folder, errno);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) RaiseFolderError(folder, errno);
        if (::lstat(folder.c_str(), &st) != 0) RaiseFolderError(folder, errno);
    }
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        if (::stat(folder.c_str(), &target) != 0)
            RaiseFolderError(folder, "It is a link to nothing");
        if (!S_ISDIR(target.st_mode)) RaiseFolderError(folder, "It is a link to no folder");
        return folder;
    }
    if (!S_ISDIR(st.st_mode)) RaiseFolderError(folder, "It is not a folder");
    // Through a descriptor that cannot be a link: should the folder be swapped for a link after
    // the look above, the mode of what the link points at stays untouched.
    TFd dir;
    dir.Fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir.Fd >= 0) ::fchmod(dir.Fd, 0700);
    return folder;
}

// Writes ALines whole under a temporary name of AFolder (0600, synced) and links it to APath,
// which it never replaces. False when APath appeared meanwhile (nothing written then); raises
// when the lines cannot be written, leaving nothing behind.
bool CreateKeyFileWhole(const std::string& AFolder, const std::string& APath,
                        const std::string& ALines) {
    std::string temp;
    TFd file;
    file.Fd = CreateTempFile(AFolder, ".keys-", 0600, temp);
    if (file.Fd < 0) RaiseFileError(APath, errno);
    if (!WriteWhole(file.Fd, ALines.data(), ALines.size(), -1, APath) ||
        !SyncFile(file.Fd, APath) || ::link(temp.c_str(), APath.c_str()) != 0) {
        const int err = errno;
        WipeAndRemove(temp);
        if (err == EEXIST) return false;
        RaiseFileError(APath, err);
    }
    ::unlink(temp.c_str());
    SyncFolder(AFolder);
    return true;
}

}  // namespace

std::string WritePendingKeyFile(const std::string& ABaseDir, const std::string& AAddress,
                                const std::string& ALines) {
    const std::string folder = EnsureKeyFolder(ABaseDir);
    // Written and synced under a hidden name first, then linked to its pending name, which never
    // replaces a file: a pending file, once there, is always whole.
    std::string temp;
    TFd file;
    file.Fd = CreateTempFile(folder, ".pending-", 0600, temp);
    if (file.Fd < 0) RaiseFolderError(folder, errno);
    try {
        if (!WriteWhole(file.Fd, ALines.data(), ALines.size(), -1, temp) ||
            !SyncFile(file.Fd, temp))
            RaiseFolderError(folder, errno);
        for (int n = 1;; ++n) {
            const std::string path = JoinPath(
                folder, "pending_" + AAddress + (n > 1 ? "_" + std::to_string(n) : "") + ".txt");
            if (::link(temp.c_str(), path.c_str()) == 0) {
                ::unlink(temp.c_str());
                if (!SyncFolder(folder)) {
                    const int err = errno;
                    // Never sent: its keys go with it.
                    WipeAndRemove(path);
                    RaiseFolderError(folder, err);
                }
                return path;
            }
            if (errno != EEXIST) RaiseFolderError(folder, errno);
        }
    } catch (...) {
        WipeAndRemove(temp);
        throw;
    }
}

std::string NamePendingKeyFile(const std::string& ABaseDir, const std::string& APendingPath,
                               const std::string& AAccountID) {
    const std::string folder = EnsureKeyFolder(ABaseDir);
    const std::string path = KeyFilePath(ABaseDir, AAccountID);
    // A link never replaces the account's file should it exist already (keys saved for it
    // before): then the lines are appended to it, as every key file only grows. The pending file
    // goes only once its lines are on disk under the account's name.
    if (::link(APendingPath.c_str(), path.c_str()) != 0) {
        std::string text, why;
        int err = 0;
        if (!ReadRegularFile(APendingPath, kMaxKeyFileBytes, text, err, why))
            throw Exception("Cannot open file \"" + APendingPath + "\". " + why);
        AppendKeyFileLines(ABaseDir, path, text);
    } else if (!SyncFolder(folder)) {
        const int err = errno;
        ::unlink(path.c_str());
        RaiseFileError(path, err);
    }
    ::unlink(APendingPath.c_str());
    SyncFolder(folder);
    return path;
}

void RemovePendingKeyFile(const std::string& APendingPath) { WipeAndRemove(APendingPath); }

void RemoveKeyTemporaries(const std::string& ABaseDir) {
    RemoveTemporaries(
        KeyFolder(ABaseDir),
        [](const std::string& AName) {
            return IsTempFileName(AName, ".pending-") || IsTempFileName(AName, ".keys-");
        },
        true);
}

void AppendKeyFileLines(const std::string& ABaseDir, const std::string& APath,
                        const std::string& ALines) {
    const std::string folder = EnsureKeyFolder(ABaseDir);
    for (;;) {
        int err = 0;
        std::string why;
        TFd file;
        file.Fd = OpenRegularFile(APath, O_RDWR | O_APPEND | O_NOFOLLOW, err, why);
        if (file.Fd < 0) {
            if (err != ENOENT) RaiseFileError(APath, why);
            // A new file appears whole; should another writer create it first, append to that.
            if (CreateKeyFileWhole(folder, APath, ALines)) return;
            continue;
        }
        ::fchmod(file.Fd, 0600);
        // The look at the last byte, the append and a cut back are one step for every writer.
        ::flock(file.Fd, LOCK_EX);
        std::string data = ALines;
        struct stat st {};
        if (::fstat(file.Fd, &st) != 0) RaiseFileError(APath, errno);
        if (st.st_size > 0) {
            char last = 0;
            if (::pread(file.Fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
                data.insert(0, "\n");
        }
        if (!WriteWhole(file.Fd, data.data(), data.size(), -1, APath) ||
            !SyncFile(file.Fd, APath)) {
            err = errno;
            // Back to the lines it held: a key file never keeps part of an append.
            if (::ftruncate(file.Fd, st.st_size) == 0) SyncFile(file.Fd, APath);
            RaiseFileError(APath, err);
        }
        return;
    }
}

std::string ReadKeyFile(const std::string& APath) {
    std::string text, why;
    int err = 0;
    if (ReadRegularFile(APath, kMaxKeyFileBytes, text, err, why)) return text;
    if (err == ENOENT && OddFileKind(APath).empty()) throw EFileNotExistsError();
    throw Exception("Cannot open file \"" + APath + "\". " + why);
}

std::string RegistrationKeyLines(const std::string& APublicKey, const std::string& APrivateKey,
                                 const std::string& ASeed, const std::string& ALogin,
                                 const std::string& APassword, const std::string& AAddress) {
    return "public key:" + APublicKey + "\nprivate key:" + APrivateKey + "\nseed phrase:\"" +
           ASeed + "\"\nlogin:" + ALogin + "\npassword:" + APassword + "\naddress:" + AAddress;
}

void ExtractKeys(const std::string& AText, std::string& APrivateKey, std::string& APublicKey) {
    APrivateKey.clear();
    APublicKey.clear();
    auto value = [](const std::string& ALine) {
        const size_t first = ALine.find(':');
        if (first == std::string::npos) return std::string();
        const size_t second = ALine.find(':', first + 1);
        return ALine.substr(first + 1,
                            second == std::string::npos ? std::string::npos : second - first - 1);
    };
    for (std::string line : SplitString(AText, '\n')) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("private key", 0) == 0) {
            APrivateKey = value(line);
        } else if (line.rfind("public key", 0) == 0) {
            APublicKey = value(line);
        }
        if (!APrivateKey.empty() && !APublicKey.empty()) return;
    }
}
