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

void AppendKeyFileLines(const std::string& ABaseDir, const std::string& APath,
                        const std::string& ALines) {
    const std::string folder = KeyFolder(ABaseDir);
    if (!DirectoryExists(folder)) {
        if (!ForceDirectories(ABaseDir)) RaiseFileError(folder, errno);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) RaiseFileError(folder, errno);
    }
    ::chmod(folder.c_str(), 0700);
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
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(file.Fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            RaiseFileError(APath, errno);
        }
        done += static_cast<size_t>(n);
    }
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
