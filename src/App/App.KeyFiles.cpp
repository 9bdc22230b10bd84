#include "App/App.KeyFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "App/App.Exceptions.h"
#include "App/App.Paths.h"
#include "App/App.Strings.h"

namespace {

[[noreturn]] void RaiseFileError(const std::string& APath, int AErr) {
    throw Exception("Cannot write file \"" + APath + "\". " + std::strerror(AErr));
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

// Creates the key folder when missing; it is 0700 either way. Returns its path.
std::string EnsureKeyFolder(const std::string& ABaseDir) {
    const std::string folder = KeyFolder(ABaseDir);
    if (!DirectoryExists(folder)) {
        if (!ForceDirectories(ABaseDir)) RaiseFileError(folder, errno);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) RaiseFileError(folder, errno);
    }
    ::chmod(folder.c_str(), 0700);
    return folder;
}

// Makes the folder's entries (a new or renamed file) durable.
void SyncFolder(const std::string& AFolder) {
    TFd dir;
    dir.Fd = ::open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.Fd >= 0) ::fsync(dir.Fd);
}

void WriteWhole(int AFd, const std::string& AData, const std::string& APath) {
    size_t done = 0;
    while (done < AData.size()) {
        ssize_t n = ::write(AFd, AData.data() + done, AData.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            RaiseFileError(APath, errno);
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace

std::string WritePendingKeyFile(const std::string& ABaseDir, const std::string& AAddress,
                                const std::string& ALines) {
    const std::string folder = EnsureKeyFolder(ABaseDir);
    // Written and synced under a hidden name first, then linked to its pending name, which never
    // replaces a file: a pending file, once there, is always whole.
    std::string temp = JoinPath(folder, ".pending-XXXXXX");
    TFd file;
    file.Fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (file.Fd < 0) RaiseFileError(temp, errno);
    try {
        ::fchmod(file.Fd, 0600);
        WriteWhole(file.Fd, ALines, temp);
        if (::fsync(file.Fd) != 0) RaiseFileError(temp, errno);
        for (int n = 1;; ++n) {
            const std::string path = JoinPath(
                folder, "pending_" + AAddress + (n > 1 ? "_" + std::to_string(n) : "") + ".txt");
            if (::link(temp.c_str(), path.c_str()) == 0) {
                ::unlink(temp.c_str());
                SyncFolder(folder);
                return path;
            }
            if (errno != EEXIST) RaiseFileError(path, errno);
        }
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

std::string NamePendingKeyFile(const std::string& ABaseDir, const std::string& APendingPath,
                               const std::string& AAccountID) {
    const std::string folder = EnsureKeyFolder(ABaseDir);
    const std::string path = KeyFilePath(ABaseDir, AAccountID);
    // A link never replaces the account's file should it exist already (keys saved for it
    // before): then the lines are appended to it, as every key file only grows.
    if (::link(APendingPath.c_str(), path.c_str()) != 0) {
        std::ifstream in(APendingPath, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        if (!in) RaiseFileError(APendingPath, errno);
        AppendKeyFileLines(ABaseDir, path, text.str());
    }
    ::unlink(APendingPath.c_str());
    SyncFolder(folder);
    return path;
}

void RemovePendingKeyFile(const std::string& APendingPath) { ::unlink(APendingPath.c_str()); }

void AppendKeyFileLines(const std::string& ABaseDir, const std::string& APath,
                        const std::string& ALines) {
    EnsureKeyFolder(ABaseDir);
    TFd file;
    file.Fd = ::open(APath.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file.Fd < 0) RaiseFileError(APath, errno);
    ::fchmod(file.Fd, 0600);
    // The look at the last byte and the append are one step for every writer of the file.
    ::flock(file.Fd, LOCK_EX);
    std::string data = ALines;
    struct stat st {};
    if (::fstat(file.Fd, &st) == 0 && st.st_size > 0) {
        char last = 0;
        if (::pread(file.Fd, &last, 1, st.st_size - 1) == 1 && last != '\n') data.insert(0, "\n");
    }
    WriteWhole(file.Fd, data, APath);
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
