#include "App/App.Logs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "App/App.Paths.h"

TLogs* Logs = nullptr;

namespace {

std::mutex GClockLock;
TLogClock GClock;

std::chrono::system_clock::time_point Now() {
    std::lock_guard<std::mutex> guard(GClockLock);
    return GClock ? GClock() : std::chrono::system_clock::now();
}

struct TLocalTime {
    std::tm tm{};
    int millis = 0;
};

TLocalTime ToLocal(std::chrono::system_clock::time_point ATime) {
    TLocalTime result;
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(ATime.time_since_epoch()).count();
    int64_t secs = ms / 1000;
    int64_t rem = ms % 1000;
    if (rem < 0) {
        rem += 1000;
        --secs;
    }
    time_t t = static_cast<time_t>(secs);
    localtime_r(&t, &result.tm);
    result.millis = static_cast<int>(rem);
    return result;
}

// "yyyy.mm.dd"
std::string DayText(const TLocalTime& ATime) {
    char buf[32];
    snprintf(buf, sizeof buf, "%04d.%02d.%02d", ATime.tm.tm_year + 1900, ATime.tm.tm_mon + 1,
             ATime.tm.tm_mday);
    return buf;
}

// "dd.mm.yy hh:mm:ss:zzz"
std::string TimeText(const TLocalTime& ATime) {
    char buf[48];
    snprintf(buf, sizeof buf, "%02d.%02d.%02d %02d:%02d:%02d:%03d", ATime.tm.tm_mday,
             ATime.tm.tm_mon + 1, (ATime.tm.tm_year + 1900) % 100, ATime.tm.tm_hour,
             ATime.tm.tm_min, ATime.tm.tm_sec, ATime.millis);
    return buf;
}

// Byte offsets of the code points of a UTF-8 text (a stray byte counts as one character).
std::vector<size_t> CodePointStarts(const std::string& AText) {
    std::vector<size_t> starts;
    starts.reserve(AText.size());
    size_t i = 0;
    while (i < AText.size()) {
        starts.push_back(i);
        unsigned char c = static_cast<unsigned char>(AText[i]);
        size_t len = 1;
        if (c >= 0xF0 && c <= 0xF7) {
            len = 4;
        } else if (c >= 0xE0) {
            len = (c <= 0xEF) ? 3 : 1;
        } else if (c >= 0xC2) {
            len = 2;
        }
        if (len > 1) {
            if (i + len > AText.size()) {
                len = 1;
            } else {
                for (size_t k = 1; k < len; ++k) {
                    if ((static_cast<unsigned char>(AText[i + k]) & 0xC0) != 0x80) {
                        len = 1;
                        break;
                    }
                }
            }
        }
        i += len;
    }
    return starts;
}

std::string EscapeLineBreaks(const std::string& AText) {
    std::string out;
    out.reserve(AText.size() + 8);
    for (char c : AText) {
        if (c == '\n') {
            out += "#10";
        } else if (c == '\r') {
            out += "#13";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

const char* LogFolderName(TLogFolder AFolder) {
    switch (AFolder) {
        case TLogFolder::connections:
            return "connections";
        case TLogFolder::sync:
            return "sync";
        case TLogFolder::tcp:
            return "tcp";
        case TLogFolder::http:
            return "http";
    }
    return "connections";
}

const char* LogTypeMarker(TLogType AType) {
    switch (AType) {
        case TLogType::INCOM:
            return " <- ";
        case TLogType::OUTGO:
            return " -> ";
        case TLogType::NONE:
            return " -- ";
        case TLogType::ERROR:
            return " !! ";
    }
    return " -- ";
}

std::string ShortenLogMessage(const std::string& AText) {
    constexpr size_t kHalf = kLogMessageMaxLength / 2;
    if (AText.size() <= kLogMessageMaxLength) return AText;  // never more characters than bytes
    std::vector<size_t> starts = CodePointStarts(AText);
    if (starts.size() <= kLogMessageMaxLength) return AText;
    return AText.substr(0, starts[kHalf]) + " ... " + AText.substr(starts[starts.size() - kHalf]);
}

int64_t GetLogFileSize(const std::string& APath) {
    struct stat st {};
    if (stat(APath.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

void SetLogClock(TLogClock AClock) {
    std::lock_guard<std::mutex> guard(GClockLock);
    GClock = std::move(AClock);
}

TLog::TLog(const std::string& AFullPath, TLogFolder AFolder) : FFolder(AFolder), FPath(AFullPath) {}

TLog::~TLog() { CloseFile(); }

void TLog::CloseFile() {
    if (FFile >= 0) close(FFile);
    FFile = -1;
}

bool TLog::OpenCurrentFile(const std::string& ADay, int& AErr) {
    CloseFile();
    if (!ForceDirectories(FPath)) {
        AErr = errno;
        return false;
    }
    const std::string day = JoinPath(FPath, ADay + ".log");
    std::string path = day;
    for (int n = 0; FileExists(path) && GetLogFileSize(path) > kLogFileSizeLimit; ++n)
        path = day + "(" + std::to_string(n) + ").log";
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        AErr = errno;
        if (fd >= 0) close(fd);
        return false;
    }
    FFile = fd;
    FFileDay = ADay;
    FFileSize = static_cast<int64_t>(st.st_size);
    FFileCheckedAt = std::chrono::steady_clock::now();
    return true;
}

void TLog::DoLog(const std::string& AText, TLogType AType) noexcept {
    try {
        // The clock, the time text and the message are prepared before the stream's lock, so
        // that threads logging at once wait only for each other's write.
        const TLocalTime now = ToLocal(Now());
        const std::string day = DayText(now);
        const std::string body = EscapeLineBreaks("\t" + TimeText(now) + LogTypeMarker(AType) +
                                                  ShortenLogMessage(AText)) +
                                 "\r\n";
        std::lock_guard<std::mutex> guard(FLock);
        int err = 0;
        // The open file serves while it is the day's, below the roll-over size, and the folder
        // and name were checked within the last second (a folder removed meanwhile is made again).
        bool ok = FFile >= 0 && day == FFileDay && FFileSize <= kLogFileSizeLimit &&
                  std::chrono::steady_clock::now() - FFileCheckedAt < std::chrono::seconds(1);
        if (!ok) ok = OpenCurrentFile(day, err);
        if (ok) {
            const std::string line = std::to_string(FLogNum) + body;
            size_t done = 0;
            while (ok && done < line.size()) {
                ssize_t n = write(FFile, line.data() + done, line.size() - done);
                if (n >= 0) {
                    done += static_cast<size_t>(n);
                } else if (errno != EINTR) {
                    err = errno;
                    ok = false;
                }
            }
            FFileSize += static_cast<int64_t>(done);
            if (!ok) CloseFile();
        }
        if (ok) {
            ++FLogNum;
            return;
        }
        if (!FFailureReported) {
            FFailureReported = true;
            fprintf(stderr, "Zorvik: cannot write the log %s: %s\n", FPath.c_str(), strerror(err));
        }
    } catch (...) {
        // Out of memory while building the line: the line is dropped.
    }
}

TLogs::TLogs(const std::string& ABaseDir) : FPath(JoinPath(ABaseDir, "logs")) {
    for (size_t i = 0; i < FLogs.size(); ++i) {
        TLogFolder folder = static_cast<TLogFolder>(i);
        FLogs[i] = std::make_unique<TLog>(JoinPath(FPath, LogFolderName(folder)), folder);
    }
}

void TLogs::DoLog(const std::string& AText, TLogType AType, TLogFolder AFolder) noexcept {
    size_t index = static_cast<size_t>(AFolder);
    if (index < FLogs.size()) FLogs[index]->DoLog(AText, AType);
}

void DoLog(const std::string& AText, TLogType AType, TLogFolder AFolder) noexcept {
    TLogs* logs = Logs;
    if (logs) logs->DoLog(AText, AType, AFolder);
}
