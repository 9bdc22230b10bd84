#include "App/App.Logs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string_view>
#include <system_error>

#include "App/App.Paths.h"
#include "App/App.Strings.h"

TLogs* Logs = nullptr;

namespace {

// How long the writer lets lines gather after the first before it writes them, unless
// kLogBatchBytes have queued by then.
constexpr auto kLogGatherTime = std::chrono::milliseconds(1);
constexpr size_t kLogBatchBytes = 256u << 10;

std::mutex GClockLock;
TLogClock GClock;
// Whether a test clock is set: every line reads the clock, and the system clock needs no lock.
std::atomic<bool> GClockSet{false};

std::chrono::system_clock::time_point Now() {
    if (!GClockSet.load(std::memory_order_acquire)) return std::chrono::system_clock::now();
    std::lock_guard<std::mutex> guard(GClockLock);
    return GClock ? GClock() : std::chrono::system_clock::now();
}

std::mutex GWriteLock;
TLogWriteFunc GWrite;
std::atomic<bool> GWriteSet{false};

ssize_t WriteLogFile(int AFile, const void* AData, size_t ASize) {
    if (!GWriteSet.load(std::memory_order_acquire)) return ::write(AFile, AData, ASize);
    TLogWriteFunc write;
    {
        std::lock_guard<std::mutex> guard(GWriteLock);
        write = GWrite;
    }
    return write ? write(AFile, AData, ASize) : ::write(AFile, AData, ASize);
}

// The keys DoLogRepeated keeps apart in a stream; lines of further keys share one.
constexpr size_t kMaxRepeatKeys = 1024;
const char* const kOverflowRepeatKey = "\x01";
// While lines are counted, the writer looks this often for windows that are over.
constexpr auto kRepeatCheck = std::chrono::milliseconds(100);

bool IsDigits(std::string_view AText) {
    return !AText.empty() &&
           std::all_of(AText.begin(), AText.end(), [](char C) { return C >= '0' && C <= '9'; });
}

// The day and roll-over number (-1 for the day's own file) of a stream's file name:
// "2024.03.09.log" or "2024.03.09.log(3).log". False for a name the stream does not write.
bool ParseLogFileName(std::string_view AName, std::string& ADay, int& AIndex) {
    if (AName.size() < 14 || !IsDigits(AName.substr(0, 4)) || AName[4] != '.' ||
        !IsDigits(AName.substr(5, 2)) || AName[7] != '.' || !IsDigits(AName.substr(8, 2)) ||
        AName.substr(10, 4) != ".log")
        return false;
    ADay = std::string(AName.substr(0, 10));
    if (AName.size() == 14) {
        AIndex = -1;
        return true;
    }
    const std::string_view rest = AName.substr(14);
    if (rest.size() < 7 || rest.size() > 15 || rest.front() != '(' ||
        rest.substr(rest.size() - 5) != ").log")
        return false;
    const std::string_view number = rest.substr(1, rest.size() - 6);
    if (!IsDigits(number) || (number.size() > 1 && number[0] == '0')) return false;
    AIndex = std::stoi(std::string(number));
    return true;
}

// Every TLog alive in the process, for FlushLogs. Never freed: FlushLogs runs at exit, after static
// objects may have been destroyed.
struct TLogRegistry {
    std::mutex Lock;
    std::set<TLog*> Logs;
};

TLogRegistry& Registry() {
    static TLogRegistry* registry = new TLogRegistry;
    return *registry;
}

void FlushLogsAtExit() { FlushLogs(); }

// Writes AValue as ADigits decimal digits (leading zeros) at ATo.
void PutDigits(char* ATo, int AValue, int ADigits) {
    for (int i = ADigits - 1; i >= 0; --i) {
        ATo[i] = static_cast<char>('0' + AValue % 10);
        AValue /= 10;
    }
}

// The texts of a line's time: its day "yyyy.mm.dd" (the day file) and "dd.mm.yy hh:mm:ss:zzz".
struct TLineTime {
    char Day[10];
    char Time[21];
    std::string_view DayText() const { return {Day, sizeof Day}; }
    std::string_view TimeText() const { return {Time, sizeof Time}; }
};

TLineTime LineTime(std::chrono::system_clock::time_point ATime) {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(ATime.time_since_epoch()).count();
    int64_t secs = ms / 1000;
    int64_t rem = ms % 1000;
    if (rem < 0) {
        rem += 1000;
        --secs;
    }
    // localtime_r takes the C library's time-zone lock, and formatting costs as much as the rest
    // of a line; every thread logging thousands of lines a second would spend its time on them.
    // A thread converts and writes each second once (a zone's offset changes only at a whole
    // second); only the milliseconds change within it.
    thread_local int64_t cachedSecs = INT64_MIN;
    thread_local TLineTime cached{};
    if (secs != cachedSecs) {
        std::tm tm{};
        time_t t = static_cast<time_t>(secs);
        localtime_r(&t, &tm);
        // The system clock's range (years 1678 to 2262) has four-digit years only.
        const int year = tm.tm_year + 1900;
        PutDigits(cached.Day, year, 4);
        cached.Day[4] = '.';
        PutDigits(cached.Day + 5, tm.tm_mon + 1, 2);
        cached.Day[7] = '.';
        PutDigits(cached.Day + 8, tm.tm_mday, 2);
        PutDigits(cached.Time, tm.tm_mday, 2);
        cached.Time[2] = '.';
        PutDigits(cached.Time + 3, tm.tm_mon + 1, 2);
        cached.Time[5] = '.';
        PutDigits(cached.Time + 6, year % 100, 2);
        cached.Time[8] = ' ';
        PutDigits(cached.Time + 9, tm.tm_hour, 2);
        cached.Time[11] = ':';
        PutDigits(cached.Time + 12, tm.tm_min, 2);
        cached.Time[14] = ':';
        PutDigits(cached.Time + 15, tm.tm_sec, 2);
        cached.Time[17] = ':';
        cachedSecs = secs;
    }
    TLineTime result = cached;
    PutDigits(result.Time + 18, static_cast<int>(rem), 3);
    return result;
}

// The bytes of one queued line (TLog::TShard::Queue tells the form).
size_t LogRecordSize(std::string_view ADay, std::string_view ABody) {
    return sizeof(uint64_t) + 1 + std::min<size_t>(ADay.size(), 255) + sizeof(uint32_t) +
           std::min<size_t>(ABody.size(), UINT32_MAX);
}

// Appends one line to a queue of lines.
void AppendLogRecord(std::string& AQueue, uint64_t ASeq, std::string_view ADay,
                     std::string_view ABody) {
    const size_t dayLength = std::min<size_t>(ADay.size(), 255);
    const uint32_t bodyLength = static_cast<uint32_t>(std::min<size_t>(ABody.size(), UINT32_MAX));
    AQueue.append(reinterpret_cast<const char*>(&ASeq), sizeof ASeq);
    AQueue += static_cast<char>(dayLength);
    AQueue.append(ADay.data(), dayLength);
    AQueue.append(reinterpret_cast<const char*>(&bodyLength), sizeof bodyLength);
    AQueue.append(ABody.data(), bodyLength);
}

// The part of a stream's queue this thread puts its lines in: threads are spread over the parts
// in the order they first log.
size_t ThreadShard(size_t AShards) {
    static std::atomic<size_t> next{0};
    thread_local const size_t shard = next.fetch_add(1, std::memory_order_relaxed);
    return shard % AShards;
}

// Every character that could break a line, hide text or drive a terminal when the log is read is
// written as "#" and its decimal code: the C0 controls (line feed "#10" and carriage return "#13"
// as always, and tab, NUL, ESC, ...), DEL, the C1 controls (NEL among them) and the Unicode line
// and paragraph separators. Messages carry text from nodes, the central node and HTTP callers, so
// a log line must stay one line and show what arrived.
void AppendEscapedLogText(std::string& AOut, std::string_view AText) {
    const size_t n = AText.size();
    size_t plain = 0;  // the start of the bytes not yet appended, which need no escape
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(AText[i]);
        // Most lines hold none of these: the bytes between them are appended in one piece.
        if (c >= 0x20 && c != 0x7F && c != 0xC2 && c != 0xE2) continue;
        unsigned code = 0;
        size_t length = 1;
        if (c < 0x20 || c == 0x7F) {
            code = c;
        } else if (c == 0xC2 && i + 1 < n && static_cast<unsigned char>(AText[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(AText[i + 1]) <= 0x9F) {
            code = static_cast<unsigned char>(AText[i + 1]);  // U+0080..U+009F
            length = 2;
        } else if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(AText[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(AText[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(AText[i + 2]) == 0xA9)) {
            code = static_cast<unsigned char>(AText[i + 2]) == 0xA8 ? 8232 : 8233;
            length = 3;
        } else {
            continue;
        }
        AOut.append(AText.data() + plain, i - plain);
        char number[12];
        const auto [end, ec] = std::to_chars(number, number + sizeof number, code);
        (void)ec;
        AOut += '#';
        AOut.append(number, end);
        i += length - 1;
        plain = i + 1;
    }
    AOut.append(AText.data() + plain, n - plain);
}

// A line of DoLogRepeated that stands for ACount lines of its key.
std::string WithCount(const std::string& AText, uint64_t ACount) {
    return AText + " (" + std::to_string(ACount) + (ACount == 1 ? " time)" : " times)");
}

// A line without its number: tab, time, marker, message (shortened and escaped), CR LF.
std::string LineBody(const TLineTime& ATime, const std::string& AText, TLogType AType) {
    std::string body;
    body.reserve(sizeof ATime.Time + 8 + std::min(AText.size(), kLogMessageMaxLength + 8) + 16);
    body += '\t';
    body += ATime.TimeText();
    body += LogTypeMarker(AType);
    if (AText.size() <= kLogMessageMaxLength)
        AppendEscapedLogText(body, AText);
    else
        AppendEscapedLogText(body, ShortenLogMessage(AText));
    body += "\r\n";
    return body;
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
    GClockSet.store(static_cast<bool>(GClock), std::memory_order_release);
}

void SetLogWriteSeam(TLogWriteFunc AWrite) {
    std::lock_guard<std::mutex> guard(GWriteLock);
    GWrite = std::move(AWrite);
    GWriteSet.store(static_cast<bool>(GWrite), std::memory_order_release);
}

std::string TLog::TFile::Name() const {
    return Index < 0 ? Day + ".log" : Day + ".log(" + std::to_string(Index) + ").log";
}

TLog::TLog(const std::string& AFullPath, TLogFolder AFolder, const TLogLimits& ALimits)
    : FFolder(AFolder), FPath(AFullPath), FLimits(ALimits) {
    static std::once_flag exitHook;
    std::call_once(exitHook, [] { std::atexit(FlushLogsAtExit); });
    try {
        FWriter = std::thread([this] { RunWriter(); });
        FHasWriter = true;
    } catch (const std::system_error&) {
        // No thread to be had: the callers write their lines themselves, as each DoLog did before.
    }
    std::lock_guard<std::mutex> guard(Registry().Lock);
    Registry().Logs.insert(this);
}

TLog::~TLog() {
    FlushRepeats(true);
    {
        // Out of the registry first: a FlushLogs running now may still flush this stream.
        std::lock_guard<std::mutex> guard(Registry().Lock);
        Registry().Logs.erase(this);
    }
    {
        std::lock_guard<std::mutex> guard(FQueueLock);
        FStopping = true;
    }
    FWork.notify_one();
    if (FWriter.joinable()) FWriter.join();
    // Lines queued after the writer's last look (a caller racing the destruction) are written here;
    // a caller that finds the stream stopping writes its line itself.
    std::array<std::string, kShards> buffers;
    std::vector<TLine> rest;
    TakeQueued(buffers, rest);
    std::sort(rest.begin(), rest.end(),
              [](const TLine& A, const TLine& B) { return A.Seq < B.Seq; });
    WriteLines(rest);
    std::lock_guard<std::mutex> guard(FFileLock);
    CloseFile();
}

void TLog::TakeQueued(std::array<std::string, kShards>& ABuffers, std::vector<TLine>& ALines) {
    for (size_t i = 0; i < kShards; ++i) {
        ABuffers[i].clear();
        {
            std::lock_guard<std::mutex> guard(FShards[i].Lock);
            ABuffers[i].swap(FShards[i].Queue);
        }
        const std::string& records = ABuffers[i];
        for (size_t at = 0; at < records.size();) {
            TLine line{};
            std::memcpy(&line.Seq, records.data() + at, sizeof line.Seq);
            at += sizeof line.Seq;
            const size_t dayLength = static_cast<unsigned char>(records[at]);
            line.Day = std::string_view(records).substr(at + 1, dayLength);
            at += 1 + dayLength;
            uint32_t bodyLength = 0;
            std::memcpy(&bodyLength, records.data() + at, sizeof bodyLength);
            line.Body = std::string_view(records).substr(at + sizeof bodyLength, bodyLength);
            at += sizeof bodyLength + bodyLength;
            ALines.push_back(line);
        }
    }
}

void TLog::CloseFile() {
    if (FFile >= 0) close(FFile);
    FFile = -1;
}

void TLog::ScanFiles() {
    FFiles.clear();
    FFilesBytes = 0;
    DIR* dir = ::opendir(FPath.c_str());
    if (!dir) return;
    TFile file;
    while (const dirent* entry = ::readdir(dir)) {
        if (!ParseLogFileName(entry->d_name, file.Day, file.Index)) continue;
        // Only regular files are the stream's (and can be removed to make room).
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        file.Size = static_cast<int64_t>(st.st_size);
        FFiles.push_back(file);
        FFilesBytes += file.Size;
    }
    ::closedir(dir);
    std::sort(FFiles.begin(), FFiles.end(), [](const TFile& A, const TFile& B) {
        return A.Day != B.Day ? A.Day < B.Day : A.Index < B.Index;
    });
}

bool TLog::OpenCurrentFile(const std::string& ADay, std::string& AWhy) {
    CloseFile();
    if (!ForceDirectories(FPath)) {
        AWhy = strerror(errno);
        return false;
    }
    ScanFiles();
    // The day's last file while it has room, else the next one: the day's own file, then (0),
    // (1)... A file removed to make room is never taken up again, so the names keep the order
    // the lines were written in.
    const TFile* last = nullptr;
    for (const TFile& file : FFiles)
        if (file.Day == ADay && (!last || file.Index > last->Index)) last = &file;
    const int index = !last ? -1 : last->Size > FLimits.FileBytes ? last->Index + 1 : last->Index;
    const std::string path = JoinPath(FPath, TFile{ADay, index, 0}.Name());
    // The folder is outside input: a FIFO at the name would hold this thread (and the stop that
    // joins it) for good, a link would send the lines elsewhere. Anything but a regular file of
    // its own is refused as a failed open.
    int err = 0;
    const int fd =
        OpenRegularFile(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, err, AWhy, 0644);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        AWhy = strerror(errno);
        close(fd);
        return false;
    }
    if (!last || last->Index != index) {
        FFiles.push_back({ADay, index, static_cast<int64_t>(st.st_size)});
        FFilesBytes += static_cast<int64_t>(st.st_size);
        std::sort(FFiles.begin(), FFiles.end(), [](const TFile& A, const TFile& B) {
            return A.Day != B.Day ? A.Day < B.Day : A.Index < B.Index;
        });
    }
    // A part of a line left at the end of another file stays there.
    if (ADay != FFileDay || index != FFileIndex) FTorn = false;
    FFile = fd;
    FFileDay = ADay;
    FFileIndex = index;
    FFileSize = static_cast<int64_t>(st.st_size);
    FFileCheckedAt = std::chrono::steady_clock::now();
    return true;
}

bool TLog::MakeRoom(int64_t ABytes) {
    for (auto it = FFiles.begin();
         FFilesBytes + ABytes > FLimits.StreamBytes && it != FFiles.end();) {
        if (it->Day == FFileDay && it->Index == FFileIndex) {
            ++it;
            continue;
        }
        const std::string path = JoinPath(FPath, it->Name());
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
            FFilesBytes -= it->Size;
            it = FFiles.erase(it);
        } else {
            ++it;
        }
    }
    return FFilesBytes + ABytes <= FLimits.StreamBytes;
}

size_t TLog::WriteWhole(const std::string& AData, const std::vector<size_t>& ALineEnds, int& AErr,
                        bool& ATorn) {
    ATorn = false;
    size_t done = 0;
    while (done < AData.size()) {
        const ssize_t n = WriteLogFile(FFile, AData.data() + done, AData.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            AErr = n < 0 ? errno : ENOSPC;
            break;
        }
    }
    if (done == AData.size()) return done;
    size_t keep = 0;
    for (const size_t end : ALineEnds) {
        if (end > done) break;
        keep = end;
    }
    if (done == keep) return keep;
    // The bytes just written are the file's last ones, wherever it ends (it is appended to).
    struct stat st {};
    if (fstat(FFile, &st) != 0 || st.st_size < static_cast<off_t>(done - keep) ||
        ftruncate(FFile, st.st_size - static_cast<off_t>(done - keep)) != 0) {
        ATorn = true;
        return done;
    }
    return keep;
}

void TLog::ReportFailure(const std::string& AReason) {
    if (FFailureReported) return;
    FFailureReported = true;
    fprintf(stderr, "Zorvik: cannot write the log %s: %s\n", FPath.c_str(), AReason.c_str());
}

void TLog::CountLost(uint64_t ALines, const std::string& AReason) {
    if (ALines == 0) return;
    FLost += ALines;
    FLostReason = AReason;
    ReportFailure(AReason);
}

void TLog::DoLog(const std::string& AText, TLogType AType) noexcept { Queue(AText, AType, true); }

void TLog::Queue(const std::string& AText, TLogType AType, bool AMayWait) noexcept {
    try {
        // The clock, the time text and the message are prepared before any lock, so that threads
        // logging at once wait only for each other's push onto the queue. The line is built in
        // one allocation of its full size (the thread's own cache serves it).
        const TLineTime now = LineTime(Now());
        const std::string_view day = now.DayText();
        const std::string body = LineBody(now, AText, AType);
        const size_t recordSize = LogRecordSize(day, body);
        if (AMayWait && FHasWriter &&
            FQueueBytes.load(std::memory_order_relaxed) > kLogQueueByteLimit) {
            std::unique_lock<std::mutex> guard(FQueueLock);
            ++FWaiters;
            FWork.notify_one();  // no gathering while someone waits
            FProgress.wait(guard,
                           [this] { return FQueueBytes <= kLogQueueByteLimit || FStopping; });
            --FWaiters;
        }
        if (FHasWriter) {
            TShard& shard = FShards[ThreadShard(kShards)];
            std::unique_lock<std::mutex> guard(shard.Lock);
            // The stopping stream's last look at the queue takes each part under its lock: a line
            // queued before it is written by it, one that comes after is written below.
            if (!FStopping) {
                // Room first: once the line has its place, nothing may fail before it is queued
                // (the writer waits for every place in order).
                shard.Queue.reserve(shard.Queue.size() + recordSize);
                AppendLogRecord(shard.Queue, FNextSeq.fetch_add(1), day, body);
                guard.unlock();
                FQueueBytes.fetch_add(recordSize);
                // The writer sleeps only when it has taken every line: the first one after wakes
                // it, the others join the batch it takes next.
                if (FUntaken.fetch_add(1) == 0) {
                    std::lock_guard<std::mutex> wake(FQueueLock);
                    FWork.notify_one();
                }
                return;
            }
        }
        // No writer (the stream is being freed, or it never got one): the caller writes.
        const TLine line{0, day, body};
        WriteLines({&line, 1});
    } catch (...) {
        // Out of memory while building the line: the line is dropped.
    }
}

void TLog::DoLogRepeated(const std::string& AKey, const std::string& AText,
                         TLogType AType) noexcept {
    try {
        const auto now = Now();
        const auto inWindow = [&now](const TRepeat& ARepeat) {
            return now >= ARepeat.Since && now - ARepeat.Since < kLogRepeatWindow;
        };
        std::string line;
        bool counted = false;
        bool wake = false;  // the first line counted: the writer must look at the windows
        {
            std::lock_guard<std::mutex> guard(FRepeatLock);
            auto it = FRepeats.find(AKey);
            if (it == FRepeats.end() && FRepeats.size() >= kMaxRepeatKeys) {
                // Keys whose window is over and that have nothing counted are done with.
                std::erase_if(FRepeats, [&](const auto& AEntry) {
                    return AEntry.second.Count == 0 && !inWindow(AEntry.second);
                });
                if (FRepeats.size() >= kMaxRepeatKeys) it = FRepeats.find(kOverflowRepeatKey);
            }
            if (it == FRepeats.end()) {
                const std::string& key =
                    FRepeats.size() >= kMaxRepeatKeys ? kOverflowRepeatKey : AKey;
                FRepeats[key] = TRepeat{now, 0, std::string(), AType};
                line = AText;
            } else if (inWindow(it->second)) {
                ++it->second.Count;
                it->second.Text = AText;
                it->second.Type = AType;
                counted = true;
                wake = !FRepeatsCounted.exchange(true);
            } else {
                // The window is over and the writer has not written its count yet: this line
                // stands for the ones counted as well.
                line = it->second.Count > 0 ? WithCount(AText, it->second.Count + 1) : AText;
                it->second = TRepeat{now, 0, std::string(), AType};
            }
        }
        if (counted) {
            if (wake) {
                // The writer may sleep without a time; from now on it looks at the windows.
                std::lock_guard<std::mutex> guard(FQueueLock);
                FWork.notify_one();
            }
            return;
        }
        Queue(line, AType, true);
    } catch (...) {
        // Out of memory: the line is dropped.
    }
}

void TLog::FlushRepeats(bool AAll) noexcept {
    if (!FRepeatsCounted.load()) return;
    try {
        const auto now = Now();
        std::vector<std::pair<std::string, TLogType>> lines;
        {
            std::lock_guard<std::mutex> guard(FRepeatLock);
            bool counted = false;
            for (auto& [key, repeat] : FRepeats) {
                if (repeat.Count == 0) continue;
                if (!AAll && now >= repeat.Since && now - repeat.Since < kLogRepeatWindow) {
                    counted = true;
                    continue;
                }
                lines.emplace_back(WithCount(repeat.Text, repeat.Count), repeat.Type);
                // A line was written: a new window begins.
                repeat = TRepeat{now, 0, std::string(), repeat.Type};
            }
            FRepeatsCounted.store(counted);
        }
        for (const auto& [text, type] : lines) Queue(text, type, false);
    } catch (...) {
    }
}

void TLog::Flush() noexcept {
    FlushRepeats(false);
    if (!FHasWriter) return;
    std::unique_lock<std::mutex> guard(FQueueLock);
    const uint64_t target = FNextSeq.load();
    if (FWrittenCount >= target) return;
    ++FWaiters;
    FWork.notify_one();  // no gathering while someone waits
    FProgress.wait(guard, [&] { return FWrittenCount >= target || FStopping; });
    --FWaiters;
    if (FWrittenCount >= target) return;
    // Stopping: the destructor writes the rest; wait for the file side to have done so.
    guard.unlock();
    std::lock_guard<std::mutex> file(FFileLock);
}

void TLog::RunWriter() {
    std::array<std::string, kShards> buffers;
    // Lines taken whose earlier places were not queued yet (a caller between taking its place and
    // queueing its line), kept with their bytes until those come.
    std::string heldBytes;
    std::vector<TLine> held;
    std::vector<TLine> lines;
    std::unique_lock<std::mutex> guard(FQueueLock);
    for (;;) {
        const auto hasWork = [this] { return FUntaken.load() > 0 || FStopping; };
        if (FRepeatsCounted.load()) {
            // Lines counted for their keys are written once their window is over.
            FWork.wait_for(guard, kRepeatCheck, hasWork);
            guard.unlock();
            FlushRepeats(false);
            guard.lock();
            if (!hasWork()) continue;
        } else {
            FWork.wait(guard, [&] { return hasWork() || FRepeatsCounted.load(); });
            if (!hasWork()) continue;  // lines counted: the wait above, with its checks
        }
        const bool stopping = FStopping;
        // Lines coming thousands a second gather for a moment: one wake-up of this thread and one
        // write per batch instead of per line (each costs as much as building the line). A Flush,
        // the stop or a full batch cut the moment short.
        if (!stopping)
            FWork.wait_for(guard, kLogGatherTime, [this] {
                return FStopping || FWaiters > 0 || FQueueBytes.load() >= kLogBatchBytes;
            });
        guard.unlock();
        FUntaken.store(0);
        lines.clear();
        lines.insert(lines.end(), held.begin(), held.end());
        TakeQueued(buffers, lines);
        std::sort(lines.begin(), lines.end(),
                  [](const TLine& A, const TLine& B) { return A.Seq < B.Seq; });
        // The lines in unbroken order from the next place are written; the rest wait for the
        // places before them (at the stop, nothing more is coming: all are written).
        uint64_t next = FWrittenCount;  // only this thread changes it
        size_t ready = 0;
        while (ready < lines.size() && (stopping || lines[ready].Seq == next)) {
            ++ready;
            ++next;
        }
        const std::span<const TLine> toWrite = std::span<const TLine>(lines).first(ready);
        WriteLines(toWrite);
        size_t writtenBytes = 0;
        for (const TLine& line : toWrite) writtenBytes += LogRecordSize(line.Day, line.Body);
        // The held lines' bytes are copied out of the buffers the next round reuses.
        std::string keptBytes;
        for (size_t i = ready; i < lines.size(); ++i) {
            keptBytes.append(lines[i].Day);
            keptBytes.append(lines[i].Body);
        }
        // Views are made once the bytes are in their place (a short text's bytes move with it).
        heldBytes.swap(keptBytes);
        held.clear();
        for (size_t i = ready, at = 0; i < lines.size(); ++i) {
            const size_t dayLength = lines[i].Day.size(), bodyLength = lines[i].Body.size();
            held.push_back({lines[i].Seq, std::string_view(heldBytes).substr(at, dayLength),
                            std::string_view(heldBytes).substr(at + dayLength, bodyLength)});
            at += dayLength + bodyLength;
        }
        for (std::string& buffer : buffers) {
            // A burst's buffer is not kept for good.
            if (buffer.capacity() > 4 * kLogBatchBytes) std::string().swap(buffer);
        }
        FQueueBytes.fetch_sub(writtenBytes);
        guard.lock();
        FWrittenCount = next;
        if (FWaiters > 0) FProgress.notify_all();
        if (stopping && held.empty()) break;
    }
}

void TLog::WriteLines(std::span<const TLine> lines) {
    std::lock_guard<std::mutex> guard(FFileLock);
    std::string out;
    std::vector<size_t> ends;  // where each line of out ends
    const auto appendNumber = [&out](int64_t ANumber) {
        char number[24];
        const auto [end, ec] = std::to_chars(number, number + sizeof number, ANumber);
        (void)ec;
        out.append(number, end);
    };
    size_t i = 0;
    while (i < lines.size()) {
        const std::string day(lines[i].Day);
        int err = 0;
        // The open file serves while it is the day's, below the roll-over size, and the folder
        // and name were checked within the last second (a folder removed meanwhile is made again).
        bool ok = FFile >= 0 && day == FFileDay && FFileSize <= FLimits.FileBytes &&
                  std::chrono::steady_clock::now() - FFileCheckedAt < std::chrono::seconds(1);
        std::string why;
        if (!ok) ok = OpenCurrentFile(day, why);
        if (!ok) {
            // This line is lost and takes no number; the next one tries the file again.
            CountLost(1, why);
            ++i;
            continue;
        }
        out.clear();
        ends.clear();
        // A part of a line that could not be cut back is ended first, so the lines after it stay
        // lines of their own.
        if (FTorn) out += "\r\n";
        // Lines lost before these are told first, in a line of their own.
        const uint64_t noted = FLost;
        if (noted > 0) {
            appendNumber(FLogNum);
            out += LineBody(LineTime(Now()),
                            std::to_string(noted) + " lines could not be written: " + FLostReason,
                            TLogType::ERROR);
            ends.push_back(out.size());
        }
        // The lines of this day that the file takes before it is full, in one write; the first
        // always (a file below its limit takes a line).
        const int64_t start = FFileSize;
        size_t j = i;
        while (j < lines.size() && lines[j].Day == day &&
               (j == i || start + static_cast<int64_t>(out.size()) <= FLimits.FileBytes)) {
            appendNumber(FLogNum + static_cast<int64_t>(ends.size()));
            out += lines[j].Body;
            ends.push_back(out.size());
            ++j;
        }
        if (!MakeRoom(static_cast<int64_t>(out.size()))) {
            CountLost(j - i, "the stream's files are at their limit");
            i = j;
            continue;
        }
        bool torn = false;
        const size_t kept = WriteWhole(out, ends, err, torn);
        FFileSize += static_cast<int64_t>(kept);
        FFilesBytes += static_cast<int64_t>(kept);
        for (TFile& file : FFiles)
            if (file.Day == FFileDay && file.Index == FFileIndex) file.Size = FFileSize;
        if (torn)
            FTorn = true;
        else if (kept > 0)
            FTorn = false;
        // Only whole lines count; those not written are lost, as a line whose write failed.
        size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= kept) ++whole;
        FLogNum += static_cast<int64_t>(whole);
        size_t written = whole;
        if (noted > 0 && whole > 0) {
            FLost -= noted;
            --written;
        }
        if (kept < out.size()) {
            CloseFile();
            CountLost(j - i - written, strerror(err));
        }
        i = j;
    }
}

TLogs::TLogs(const std::string& ABaseDir, const TLogLimits& ALimits)
    : FPath(JoinPath(ABaseDir, "logs")) {
    for (size_t i = 0; i < FLogs.size(); ++i) {
        TLogFolder folder = static_cast<TLogFolder>(i);
        FLogs[i] = std::make_unique<TLog>(JoinPath(FPath, LogFolderName(folder)), folder, ALimits);
    }
}

void TLogs::DoLog(const std::string& AText, TLogType AType, TLogFolder AFolder) noexcept {
    size_t index = static_cast<size_t>(AFolder);
    if (index < FLogs.size()) FLogs[index]->DoLog(AText, AType);
}

void TLogs::DoLogRepeated(const std::string& AKey, const std::string& AText, TLogType AType,
                          TLogFolder AFolder) noexcept {
    size_t index = static_cast<size_t>(AFolder);
    if (index < FLogs.size()) FLogs[index]->DoLogRepeated(AKey, AText, AType);
}

void TLogs::Flush() noexcept {
    for (const auto& log : FLogs) log->Flush();
}

void DoLog(const std::string& AText, TLogType AType, TLogFolder AFolder) noexcept {
    TLogs* logs = Logs;
    if (logs) logs->DoLog(AText, AType, AFolder);
}

void DoLogRepeated(const std::string& AKey, const std::string& AText, TLogType AType,
                   TLogFolder AFolder) noexcept {
    TLogs* logs = Logs;
    if (logs) logs->DoLogRepeated(AKey, AText, AType, AFolder);
}

void FlushLogs() noexcept {
    std::lock_guard<std::mutex> guard(Registry().Lock);
    for (TLog* log : Registry().Logs) log->Flush();
}
