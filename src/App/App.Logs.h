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
#include <unordered_map>
#include <vector>

#include <sys/types.h>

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
// The most a stream's files hold on disk together; beyond it the oldest files are removed.
constexpr int64_t kLogStreamByteLimit = int64_t(64) << 20;
// A line written for a key (DoLogRepeated) stands for the lines of that key within this time.
constexpr auto kLogRepeatWindow = std::chrono::seconds(1);
// Messages longer than this many characters are shortened to their first and last halves.
constexpr size_t kLogMessageMaxLength = 600;
// Bytes of lines a stream may hold queued for its writer; a caller finding more waits until the
// writer takes them (so a disk slower than the loggers holds them back instead of growing memory
// without limit). About 50,000 lines of the http stream; the writer takes them in one batch.
constexpr size_t kLogQueueByteLimit = 8u << 20;

// How much of the disk a stream takes. Tests scale both down; the stream's limit must leave room
// for a few files.
struct TLogLimits {
    int64_t FileBytes = kLogFileSizeLimit;
    int64_t StreamBytes = kLogStreamByteLimit;
};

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

// The call that writes to a log file (the system's write). Tests set another to make writes fail
// at a chosen byte; an empty function goes back to the system's.
using TLogWriteFunc = std::function<ssize_t(int AFile, const void* AData, size_t ASize)>;
void SetLogWriteSeam(TLogWriteFunc AWrite);

// One stream.
//
// Safe to call from any thread. DoLog only queues the finished line (a short lock, no file call);
// the stream's own writer thread appends what has queued in one write per batch, numbers the lines
// in queue order as it writes them and chooses the file per line by the line's own date, exactly as
// if each line were written at once. Queued lines are never dropped: Flush waits for them, the
// destructor writes them all before it returns, and FlushLogs (also run at exit) flushes every
// stream alive in the process.
//
// On disk a line is whole or absent: a write that fails part-way (a full disk) is cut back to the
// last whole line, and the lines that could not be written (also when the file could not be
// opened: that is tried again for the next line) are counted; the next line written is a note of
// how many were lost and why. The stream's files (its folder's "yyyy.mm.dd.log" and roll-overs)
// hold at most ALimits.StreamBytes together: the oldest are removed to make room, never the file
// being written.
class TLog {
public:
    TLog(const std::string& AFullPath, TLogFolder AFolder, const TLogLimits& ALimits = {});
    // Queues one line. Never throws. While more than kLogQueueByteLimit bytes wait, the caller
    // waits for the writer to take them.
    void DoLog(const std::string& AText, TLogType AType) noexcept;
    // A line that may come many times a second for the same reason (from one peer, a refused
    // connection, a reconnect); AKey names the peer and the reason. The first is queued at once;
    // the others of the kLogRepeatWindow that follows are counted instead, and once the window is
    // over one line stands for them all: the last of them followed by " (N times)". A line per
    // key per window at most, however many come.
    void DoLogRepeated(const std::string& AKey, const std::string& AText, TLogType AType) noexcept;
    // Returns once every line queued before the call is in its file (or was dropped as unwritable),
    // with the counts of repeated lines whose window is over. Those of a window still running
    // follow when it ends (a reader polling the file must not cut the windows short).
    void Flush() noexcept;
    TLogFolder Folder() const { return FFolder; }
    const std::string& Path() const { return FPath; }
    // Writes every queued line and every count of repeated lines, then ends the writer thread.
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
    // A file of the stream on disk: its day and roll-over number (-1 for the day's own file).
    struct TFile {
        std::string Day;
        int Index;
        int64_t Size;
        std::string Name() const;
    };
    // The lines of one key of DoLogRepeated: the window that began with the last line written,
    // and the lines counted in it (the last one kept).
    struct TRepeat {
        std::chrono::system_clock::time_point Since;
        uint64_t Count = 0;
        std::string Text;
        TLogType Type = TLogType::NONE;
    };

    // Builds the line and queues it; AMayWait: the caller may wait while the queue is full (the
    // writer thread itself never does).
    void Queue(const std::string& AText, TLogType AType, bool AMayWait) noexcept;
    // Queues the counts of the keys whose window is over (all of them with AAll).
    void FlushRepeats(bool AAll) noexcept;
    void RunWriter();
    // Takes every part's lines into ABuffers (one per part) and adds them to ALines.
    void TakeQueued(std::array<std::string, kShards>& ABuffers, std::vector<TLine>& ALines);
    // Appends ALines to the files in their order (the writer thread; also a caller once the
    // writer has ended).
    void WriteLines(std::span<const TLine> ALines);
    // Opens the file the next line belongs to (the day's file, or its roll-over) and keeps it
    // open: the busy streams (http) write thousands of lines a second, and opening, checking and
    // closing the file for every line made the log the bottleneck of every request.
    bool OpenCurrentFile(const std::string& ADay, std::string& AWhy);
    // The stream's files as they are on disk, oldest first.
    void ScanFiles();
    // Removes the oldest files but the open one until ABytes more fit under the stream's limit;
    // false when they do not.
    bool MakeRoom(int64_t ABytes);
    // Writes AData to the open file, whole lines or nothing: a write that fails part-way is cut
    // back to the last of ALineEnds (the ends of the lines in AData) it passed. The bytes that
    // stay; AErr gets the failure, ATorn whether a part of a line stayed as it could not be cut.
    size_t WriteWhole(const std::string& AData, const std::vector<size_t>& ALineEnds, int& AErr,
                      bool& ATorn);
    void CloseFile();
    void ReportFailure(const std::string& AReason);
    // Counts ALines lines that could not be written, for AReason.
    void CountLost(uint64_t ALines, const std::string& AReason);

    const TLogFolder FFolder;
    const std::string FPath;
    const TLogLimits FLimits;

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

    // The keys of DoLogRepeated, at most kMaxRepeatKeys (more share one key).
    std::mutex FRepeatLock;
    std::unordered_map<std::string, TRepeat> FRepeats;
    std::atomic<bool> FRepeatsCounted{false};  // some key has lines counted and not yet written

    // The file side: the writer's alone, locked so that a late caller may write itself.
    std::mutex FFileLock;
    int64_t FLogNum = 0;
    bool FFailureReported = false;
    int FFile = -1;         // the open file of FFileDay, or -1
    std::string FFileDay;   // the day text the open file belongs to
    int FFileIndex = -1;    // and its roll-over number (-1: the day's own file)
    int64_t FFileSize = 0;  // its size as far as this stream wrote it
    std::chrono::steady_clock::time_point
        FFileCheckedAt;  // when the folder and name were last checked
    std::vector<TFile> FFiles;  // the stream's files, oldest first, the open one included
    int64_t FFilesBytes = 0;    // their bytes together
    uint64_t FLost = 0;         // lines lost since the last line written
    std::string FLostReason;    // why the last of them was lost
    bool FTorn = false;         // the file ends in part of a line that could not be cut back
};

class TLogs {
public:
    // ABaseDir is the program's base folder; the streams go to ABaseDir/logs/<stream>.
    explicit TLogs(const std::string& ABaseDir, const TLogLimits& ALimits = {});
    void DoLog(const std::string& AText, TLogType AType, TLogFolder AFolder) noexcept;
    void DoLogRepeated(const std::string& AKey, const std::string& AText, TLogType AType,
                       TLogFolder AFolder) noexcept;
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
// The same for TLog::DoLogRepeated: a line that may come many times a second for one key (a peer
// and what it did, a reason) is written at most once a second with its count.
void DoLogRepeated(const std::string& AKey, const std::string& AText, TLogType AType,
                   TLogFolder AFolder) noexcept;

// Waits until every line queued so far by any stream alive in this process is in its file. Readers
// of the log files in this process (tests) call it first; it also runs at exit, for a program that
// ends without freeing its log object.
void FlushLogs() noexcept;
