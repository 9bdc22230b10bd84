#include "App/App.Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace {

std::mutex GBaseDirLock;
std::string GBaseDir;

std::string ReadExeDir() {
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return "./";
    std::string path(buf.data(), static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "./";
    return path.substr(0, slash + 1);
}

}  // namespace

std::string GetExeDir() {
    std::lock_guard<std::mutex> guard(GBaseDirLock);
    if (GBaseDir.empty()) GBaseDir = ReadExeDir();
    return GBaseDir;
}

void SetExeDir(const std::string& APath) {
    std::lock_guard<std::mutex> guard(GBaseDirLock);
    GBaseDir = APath;
    if (!GBaseDir.empty() && GBaseDir.back() != '/') GBaseDir += '/';
}

std::string JoinPath(const std::string& AFolder, const std::string& AName) {
    if (AFolder.empty()) return AName;
    if (AFolder.back() == '/') return AFolder + AName;
    return AFolder + "/" + AName;
}

bool DirectoryExists(const std::string& APath) {
    struct stat st {};
    return stat(APath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& APath) {
    struct stat st {};
    return stat(APath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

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

bool WriteFileData(const std::string& APath, const std::string& AData, int AFlags, bool ASync,
                   int& AErr) {
    int fd = open(APath.c_str(), AFlags | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        AErr = errno;
        return false;
    }
    bool ok = true;
    size_t done = 0;
    while (ok && done < AData.size()) {
        ssize_t n = write(fd, AData.data() + done, AData.size() - done);
        if (n >= 0) {
            done += static_cast<size_t>(n);
        } else if (errno != EINTR) {
            ok = false;
        }
    }
    if (ok && ASync && fsync(fd) != 0) ok = false;
    if (!ok) AErr = errno;
    if (close(fd) != 0 && ok) {
        AErr = errno;
        ok = false;
    }
    return ok;
}
