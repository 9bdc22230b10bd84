// A fresh temporary folder per test, removed with everything in it at the end; and small file
// helpers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "App/App.Logs.h"

class TTempDir {
public:
    TTempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zorvik-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        FPath = pattern;
    }
    ~TTempDir() {
        std::error_code ec;
        std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(FPath, ec);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    // The folder, without a trailing "/".
    const std::string& Path() const { return FPath; }
    // The folder with a trailing "/".
    std::string Dir() const { return FPath + "/"; }
    std::string operator/(const std::string& AName) const { return FPath + "/" + AName; }

private:
    std::string FPath;
};

// The whole file as bytes; empty when it cannot be read.
inline std::vector<uint8_t> ReadFileBytes(const std::string& APath) {
    std::ifstream in(APath, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

// The whole file as text; empty when it cannot be read.
inline std::string ReadFileText(const std::string& APath) {
    const std::vector<uint8_t> bytes = ReadFileBytes(APath);
    return std::string(bytes.begin(), bytes.end());
}

inline void WriteFileText(const std::string& APath, const std::string& AText) {
    std::ofstream out(APath, std::ios::binary | std::ios::trunc);
    out << AText;
}

// How often APart occurs in AText (overlaps counted).
inline size_t CountOf(const std::string& AText, const std::string& APart) {
    size_t n = 0;
    for (size_t pos = AText.find(APart); pos != std::string::npos;
         pos = AText.find(APart, pos + 1)) {
        ++n;
    }
    return n;
}

// Every file of the log stream AStream under ABaseDir/logs, in name order, concatenated. The log
// streams of this process are flushed first, so every line logged before the call is there (a
// log of another process shows its lines a moment later: wait for them).
inline std::string ReadLogStream(const std::string& ABaseDir, const std::string& AStream) {
    FlushLogs();
    std::string text;
    const std::filesystem::path folder = std::filesystem::path(ABaseDir) / "logs" / AStream;
    if (!std::filesystem::exists(folder)) return text;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) text += ReadFileText(file);
    return text;
}
