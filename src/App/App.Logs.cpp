#include "App/App.Logs.h"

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

TLog::TLog(const std::string& AFullPath, TLogFolder AFolder) : FFolder(AFolder), FPath(AFullPath) {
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

void TLog::ReportFailure(int AErr) {
    if (FFailureReported) return;
    FFailureReported = true;
    fprintf(stderr, "Zorvik: cannot write the log %s: %s\n", FPath.c_str(), strerror(AErr));
}

void TLog::DoLog(const std::string& AText, TLogType AType) noexcept {
    try {
        // The clock, the time text and the message are prepared before any lock, so that threads
        // logging at once wait only for each other's push onto the queue. The line is built in
        // one allocation of its full size (the thread's own cache serves it).
        const TLineTime now = LineTime(Now());
        const std::string_view day = now.DayText();
        std::string body;
        body.reserve(sizeof now.Time + 8 + std::min(AText.size(), kLogMessageMaxLength + 8) + 16);
        body += '\t';
        body += now.TimeText();
        body += LogTypeMarker(AType);
        if (AText.size() <= kLogMessageMaxLength)
            AppendEscapedLogText(body, AText);
        else
            AppendEscapedLogText(body, ShortenLogMessage(AText));
        body += "\r\n";
        const size_t recordSize = LogRecordSize(day, body);
        if (FHasWriter && FQueueBytes.load(std::memory_order_relaxed) > kLogQueueByteLimit) {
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

void TLog::Flush() noexcept {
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
        FWork.wait(guard, [this] { return FUntaken.load() > 0 || FStopping; });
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
    size_t i = 0;
    while (i < lines.size()) {
        const std::string day(lines[i].Day);
        int err = 0;
        // The open file serves while it is the day's, below the roll-over size, and the folder
        // and name were checked within the last second (a folder removed meanwhile is made again).
        bool ok = FFile >= 0 && day == FFileDay && FFileSize <= kLogFileSizeLimit &&
                  std::chrono::steady_clock::now() - FFileCheckedAt < std::chrono::seconds(1);
        if (!ok) ok = OpenCurrentFile(day, err);
        if (!ok) {
            // This line is lost and takes no number; the next one tries the file again.
            ReportFailure(err);
            ++i;
            continue;
        }
        // The lines of this day that the file takes before it is full, in one write.
        out.clear();
        ends.clear();
        int64_t size = FFileSize;
        size_t j = i;
        while (j < lines.size() && lines[j].Day == day && size <= kLogFileSizeLimit) {
            char number[24];
            const auto [end, ec] = std::to_chars(number, number + sizeof number,
                                                 FLogNum + static_cast<int64_t>(j - i));
            (void)ec;
            const size_t before = out.size();
            out.append(number, end);
            out += lines[j].Body;
            size += static_cast<int64_t>(out.size() - before);
            ends.push_back(out.size());
            ++j;
        }
        size_t done = 0;
        while (ok && done < out.size()) {
            ssize_t n = write(FFile, out.data() + done, out.size() - done);
            if (n >= 0) {
                done += static_cast<size_t>(n);
            } else if (errno != EINTR) {
                err = errno;
                ok = false;
            }
        }
        FFileSize += static_cast<int64_t>(done);
        // Only whole lines count; those not written are lost, as a line whose write failed.
        size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= done) ++whole;
        FLogNum += static_cast<int64_t>(whole);
        if (!ok) {
            CloseFile();
            ReportFailure(err);
        }
        i = j;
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

void TLogs::Flush() noexcept {
    for (const auto& log : FLogs) log->Flush();
}

void DoLog(const std::string& AText, TLogType AType, TLogFolder AFolder) noexcept {
    TLogs* logs = Logs;
    if (logs) logs->DoLog(AText, AType, AFolder);
}

void FlushLogs() noexcept {
    std::lock_guard<std::mutex> guard(Registry().Lock);
    for (TLog* log : Registry().Logs) log->Flush();
}
