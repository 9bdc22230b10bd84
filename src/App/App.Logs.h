// The program's four streams of log lines, one file a day in logs/<stream>/ beside the executable.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The kind of a line and its marker.
enum class TLogType {
    INCOM,  // " <- " something received
    OUTGO,  // " -> " something sent
    NONE,   // " -- " plain event
    ERROR   // " !! " failure
};

// The stream; each is written to the folder of the same name under logs/.
enum class TLogFolder { connections, sync, tcp, http };

// A day's file takes more lines while it holds at most this many bytes; a larger one rolls over.
constexpr int64_t kLogFileSizeLimit = 2097151;
// Messages longer than this many characters are shortened to their first and last halves.
constexpr size_t kLogMessageMaxLength = 600;
// Bytes of lines a stream may hold queued for its writer; a caller finding more waits until the
// writer takes them (so a disk slower than the loggers holds them back instead of growing memory
// without limit). About 50,000 lines of the http stream; the writer takes them in one batch.
constexpr size_t kLogQueueByteLimit = 8u << 20;

const char* LogFolderName(TLogFolder AFolder);
const char* LogTypeMarker(TLogType AType);

// The message itself when it has at most 600 characters; otherwise its first 300 characters,
// " ... " and its last 300 characters. Characters are Unicode code points of the UTF-8 text.
std::string ShortenLogMessage(const std::string& AText);

// The size in bytes of an existing file (-1 when it cannot be read).
int64_t GetLogFileSize(const std::string& APath);

// The clock the logs read (local time is taken from it). Tests may set another; an empty function
// goes back to the system clock.
using TLogClock = std::function<std::chrono::system_clock::time_point()>;
void SetLogClock(TLogClock AClock);

// One stream.
//
// Safe to call from any thread. DoLog only queues the finished line (a short lock, no file call);
// the stream's own writer thread appends what has queued in one write per batch, numbers the lines
// in queue order as it writes them and chooses the file per line by the line's own date, exactly as
// if each line were written at once. Queued lines are never dropped: Flush waits for them, the
// destructor writes them all before it returns, and FlushLogs (also run at exit) flushes every
// stream alive in the process.
class TLog {
public:
    TLog(const std::string& AFullPath, TLogFolder AFolder);
    // Queues one line. Never throws: a line that cannot be written is dropped by the writer, and
    // the first such failure of the stream is reported on stderr. While more than
    // kLogQueueByteLimit bytes wait, the caller waits for the writer to take them.
    void DoLog(const std::string& AText, TLogType AType) noexcept;
    // Returns once every line queued before the call is in its file (or was dropped as unwritable).
    void Flush() noexcept;
    TLogFolder Folder() const { return FFolder; }
    const std::string& Path() const { return FPath; }
    // Writes every queued line, then ends the writer thread.
    ~TLog();
    TLog(const TLog&) = delete;
    TLog& operator=(const TLog&) = delete;

private:
    // A line as the writer sees it: its place in the queue, its day text ("yyyy.mm.dd": its day
    // file) and the rest without its number (tab, time, marker, message, CR LF).
    struct TLine {
        uint64_t Seq;
        std::string_view Day, Body;
    };
    // Part of the queue. Threads queue their lines in the part of their own (16 threads and more
    // log the http stream at once; one lock for all of them made each wait for the others), each
    // line with its place in the queue, taken under the part's lock; the writer puts them back in
    // that order.
    struct alignas(64) TShard {
        std::mutex Lock;
        // The lines one after another, each as: its place (eight bytes), the length of its day
        // text (one byte), the day text, the length of the rest (four bytes) and the rest.
        // Callers copy their line in and the writer takes the whole buffer.
        std::string Queue;
    };
    static constexpr size_t kShards = 16;

    void RunWriter();
    // Takes every part's lines into ABuffers (one per part) and adds them to ALines.
    void TakeQueued(std::array<std::string, kShards>& ABuffers, std::vector<TLine>& ALines);
    // Appends ALines to the files in their order (the writer thread; also a caller once the
    // writer has ended).
    void WriteLines(std::span<const TLine> ALines);
    // Opens the file the next line belongs to (the day's file, or its roll-over) and keeps it
    // open: the busy streams (http) write thousands of lines a second, and opening, checking and
    // closing the file for every line made the log the bottleneck of every request.
    bool OpenCurrentFile(const std::string& ADay, int& AErr);
    void CloseFile();
    void ReportFailure(int AErr);

    const TLogFolder FFolder;
    const std::string FPath;

    std::array<TShard, kShards> FShards;
    std::atomic<uint64_t> FNextSeq{0};      // the place the next queued line takes
    std::atomic<size_t> FQueueBytes{0};     // bytes of lines queued and not yet written
    std::atomic<uint64_t> FUntaken{0};      // lines queued that the writer has not taken yet
    std::atomic<bool> FStopping{false};

    // The writer's side, shared with Flush and callers over the limit.
    std::mutex FQueueLock;
    std::condition_variable FWork;      // the writer waits for lines or the stop
    std::condition_variable FProgress;  // Flush and callers over the limit wait for the writer
    uint64_t FWrittenCount = 0;  // lines, in queue order, taken by the writer and finished with
    int FWaiters = 0;            // threads waiting on FProgress
    std::thread FWriter;
    bool FHasWriter = false;  // set once by the constructor

    // The file side: the writer's alone, locked so that a late caller may write itself.
    std::mutex FFileLock;
    int64_t FLogNum = 0;
    bool FFailureReported = false;
    int FFile = -1;         // the open file of FFileDay, or -1
    std::string FFileDay;   // the day text the open file belongs to
    int64_t FFileSize = 0;  // its size as far as this stream wrote it
    std::chrono::steady_clock::time_point
        FFileCheckedAt;  // when the folder and name were last checked
};

class TLogs {
public:
    // ABaseDir is the program's base folder; the streams go to ABaseDir/logs/<stream>.
    explicit TLogs(const std::string& ABaseDir);
    void DoLog(const std::string& AText, TLogType AType, TLogFolder AFolder) noexcept;
    // Flushes the four streams (TLog::Flush).
    void Flush() noexcept;
    const std::string& Path() const { return FPath; }

private:
    std::array<std::unique_ptr<TLog>, 4> FLogs;
    std::string FPath;
};

// The global log object: created by the core's constructor and freed by its destructor.
extern TLogs* Logs;

// Writes through the global log object when it exists and does nothing otherwise, so code that runs
// without a core (tests of one subsystem) may log safely.
void DoLog(const std::string& AText, TLogType AType, TLogFolder AFolder) noexcept;

// Waits until every line queued so far by any stream alive in this process is in its file. Readers
// of the log files in this process (tests) call it first; it also runs at exit, for a program that
// ends without freeing its log object.
void FlushLogs() noexcept;
