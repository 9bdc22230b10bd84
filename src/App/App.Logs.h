// The program's four streams of log lines, one file a day in logs/<stream>/ beside the executable.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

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
class TLog {
public:
    TLog(const std::string& AFullPath, TLogFolder AFolder);
    // Writes one line. Never throws: a line that cannot be written is dropped, and the first such
    // failure of the stream is reported on stderr.
    void DoLog(const std::string& AText, TLogType AType) noexcept;
    TLogFolder Folder() const { return FFolder; }
    const std::string& Path() const { return FPath; }
    ~TLog();
    TLog(const TLog&) = delete;
    TLog& operator=(const TLog&) = delete;

private:
    // Opens the file the next line belongs to (the day's file, or its roll-over) and keeps it
    // open: the busy streams (http) write thousands of lines a second, and opening, checking and
    // closing the file for every line made the log the bottleneck of every request.
    bool OpenCurrentFile(const std::string& ADay, int& AErr);
    void CloseFile();

    TLogFolder FFolder;
    std::string FPath;
    int64_t FLogNum = 0;
    std::mutex FLock;
    bool FFailureReported = false;
    int FFile = -1;              // the open file of FFileDay, or -1
    std::string FFileDay;        // the day text the open file belongs to
    int64_t FFileSize = 0;       // its size as far as this stream wrote it
    std::chrono::steady_clock::time_point FFileCheckedAt;  // when the folder and name were last checked
};

class TLogs {
public:
    // ABaseDir is the program's base folder; the streams go to ABaseDir/logs/<stream>.
    explicit TLogs(const std::string& ABaseDir);
    void DoLog(const std::string& AText, TLogType AType, TLogFolder AFolder) noexcept;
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
