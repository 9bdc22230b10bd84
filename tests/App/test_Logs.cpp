#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "App/App.Logs.h"
#include "support/LogLines.h"
#include "support/OddFiles.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace {

// 9 March 2024 14:05:09.031, local time being UTC in these tests.
std::chrono::system_clock::time_point MakeTime(int AYear, int AMonth, int ADay, int AHour, int AMin,
                                               int ASec, int AMillis) {
    std::tm tm{};
    tm.tm_year = AYear - 1900;
    tm.tm_mon = AMonth - 1;
    tm.tm_mday = ADay;
    tm.tm_hour = AHour;
    tm.tm_min = AMin;
    tm.tm_sec = ASec;
    return std::chrono::system_clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(AMillis);
}

// A log file as it stands once every line logged so far has been written.
std::string ReadLogFile(const std::string& APath) {
    FlushLogs();
    return ReadFileText(APath);
}

std::vector<std::string> SplitLines(const std::string& AText) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < AText.size()) {
        size_t end = AText.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(AText.substr(start));
            break;
        }
        lines.push_back(AText.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

class AppLogs : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        FNow = MakeTime(2024, 3, 9, 14, 5, 9, 31);
        SetLogClock([this] { return FNow.load(); });
    }
    void TearDown() override { SetLogClock(nullptr); }

    std::string DayFile(const std::string& AStream, const std::string& ADay = "2024.03.09") {
        return FDir / ("logs/" + AStream + "/" + ADay + ".log");
    }
    // A file of exactly ASize bytes.
    void MakeFile(const std::string& APath, off_t ASize) {
        std::filesystem::create_directories(std::filesystem::path(APath).parent_path());
        WriteFileText(APath, "");
        ASSERT_EQ(truncate(APath.c_str(), ASize), 0);
    }

    TTempDir FDir;
    // Read by the streams' writers too (the windows of repeated lines, the note of lost lines).
    std::atomic<std::chrono::system_clock::time_point> FNow;
};

}  // namespace

TEST_F(AppLogs, LineFormatNumberingAndFolders) {
    TLogs logs(FDir.Path());
    EXPECT_FALSE(std::filesystem::exists(FDir / "logs"));  // nothing before the first line
    logs.DoLog("first", TLogType::NONE, TLogFolder::http);
    logs.DoLog("second", TLogType::OUTGO, TLogFolder::http);
    logs.DoLog("GET x", TLogType::INCOM, TLogFolder::http);
    EXPECT_EQ(ReadLogFile(DayFile("http")),
              "0\t09.03.24 14:05:09:031 -- first\r\n"
              "1\t09.03.24 14:05:09:031 -> second\r\n"
              "2\t09.03.24 14:05:09:031 <- GET x\r\n");
    // Each stream counts by itself and has its own folder.
    logs.DoLog("boom", TLogType::ERROR, TLogFolder::connections);
    EXPECT_EQ(ReadLogFile(DayFile("connections")), "0\t09.03.24 14:05:09:031 !! boom\r\n");
    for (const char* stream : {"sync", "tcp"}) {
        EXPECT_FALSE(std::filesystem::exists(FDir / (std::string("logs/") + stream)));
    }
}

TEST_F(AppLogs, MarkersAndFolderNames) {
    EXPECT_STREQ(LogTypeMarker(TLogType::INCOM), " <- ");
    EXPECT_STREQ(LogTypeMarker(TLogType::OUTGO), " -> ");
    EXPECT_STREQ(LogTypeMarker(TLogType::NONE), " -- ");
    EXPECT_STREQ(LogTypeMarker(TLogType::ERROR), " !! ");
    TLogs logs(FDir.Path());
    const char* names[] = {"connections", "sync", "tcp", "http"};
    for (int i = 0; i < 4; ++i) {
        logs.DoLog("x", TLogType::NONE, static_cast<TLogFolder>(i));
        logs.Flush();
        EXPECT_TRUE(std::filesystem::exists(DayFile(names[i]))) << names[i];
    }
}

TEST_F(AppLogs, ShortensMessagesOver600Characters) {
    struct TCase {
        std::string Text;
        std::string Expected;
    };
    const std::string a300(300, 'a'), b300(300, 'b');
    std::string e300;
    for (int i = 0; i < 300; ++i) e300 += "\xc3\xa9";  // é, two bytes each
    const TCase cases[] = {
        {std::string(600, 'x'), std::string(600, 'x')},
        {a300 + "X" + b300, a300 + " ... " + b300},
        {a300 + "XYZ" + b300, a300 + " ... " + b300},
        {e300 + "\xc3\xa9" + e300, e300 + " ... " + e300},  // counted in characters
        {e300 + e300, e300 + e300},                         // 600 characters, 1200 bytes
        {"", ""},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(ShortenLogMessage(c.Text), c.Expected);
    }
    EXPECT_EQ(ShortenLogMessage(a300 + "X" + b300).size(), 605u);
}

TEST_F(AppLogs, EscapesLineBreaksAndWritesShortenedLine) {
    TLogs logs(FDir.Path());
    logs.DoLog("a\r\nb\nc\rd", TLogType::NONE, TLogFolder::tcp);
    logs.DoLog(std::string(300, 'a') + "\n" + std::string(300, 'b'), TLogType::NONE,
               TLogFolder::tcp);
    std::vector<std::string> lines = SplitLines(ReadLogFile(DayFile("tcp")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "0\t09.03.24 14:05:09:031 -- a#13#10b#10c#13d");
    // 601 characters: the line break in the middle is cut away before escaping.
    EXPECT_EQ(lines[1], "1\t09.03.24 14:05:09:031 -- " + std::string(300, 'a') + " ... " +
                            std::string(300, 'b'));
}

// Text from nodes, the central node and HTTP callers reaches the log: nothing in it may end a
// line, hide what follows or drive the terminal the log is printed on.
TEST_F(AppLogs, EscapesEveryControlCharacterAndLineSeparator) {
    struct TCase {
        std::string Text;
        std::string Expected;
    };
    const TCase cases[] = {
        {std::string("a\0b", 3), "a#0b"},
        {"tab\there", "tab#9here"},
        {"\x1b[31mred\x1b[0m", "#27[31mred#27[0m"},
        {"v\vf\fdel\x7f", "v#11f#12del#127"},
        {"nel\xc2\x85"
         "c1\xc2\x80\xc2\x9f",
         "nel#133c1#128#159"},
        {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls#8232ps#8233"},
        // Printable text outside ASCII, and bytes that only look like the start of a separator,
        // stay as they are.
        {"\xc3\xa9\xc2\xa0\xe2\x80\xa6\xe2\x80\xaa", "\xc3\xa9\xc2\xa0\xe2\x80\xa6\xe2\x80\xaa"},
        {"cut\xc2", "cut\xc2"},
        {"cut\xe2\x80", "cut\xe2\x80"},
    };
    TLogs logs(FDir.Path());
    for (const TCase& c : cases) logs.DoLog(c.Text, TLogType::INCOM, TLogFolder::tcp);
    const std::vector<std::string> lines = SplitLines(ReadLogFile(DayFile("tcp")));
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(lines[i], std::to_string(i) + "\t09.03.24 14:05:09:031 <- " + cases[i].Expected);
    }
}

TEST_F(AppLogs, RollsOverAfter2097151Bytes) {
    const std::string day = DayFile("sync");
    struct TCase {
        off_t DaySize;
        off_t Roll0Size;  // -1: no such file
        std::string Expected;
    };
    const TCase cases[] = {
        {2097151, -1, day},
        {2097152, -1, day + "(0).log"},
        {2097152, 2097151, day + "(0).log"},
        {2097152, 2097152, day + "(1).log"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Expected + " " + std::to_string(c.DaySize) + " " +
                     std::to_string(c.Roll0Size));
        std::filesystem::remove_all(FDir / "logs");
        MakeFile(day, c.DaySize);
        if (c.Roll0Size >= 0) MakeFile(day + "(0).log", c.Roll0Size);
        TLogs logs(FDir.Path());
        logs.DoLog("next", TLogType::NONE, TLogFolder::sync);
        const std::string text = ReadLogFile(c.Expected);
        const std::string line = "0\t09.03.24 14:05:09:031 -- next\r\n";
        ASSERT_GE(text.size(), line.size());
        EXPECT_EQ(text.substr(text.size() - line.size()), line);
    }
}

TEST_F(AppLogs, RestartNumbersFromZeroAndAppends) {
    {
        TLogs logs(FDir.Path());
        logs.DoLog("one", TLogType::NONE, TLogFolder::http);
        logs.DoLog("two", TLogType::NONE, TLogFolder::http);
    }
    TLogs logs(FDir.Path());
    logs.DoLog("three", TLogType::NONE, TLogFolder::http);
    std::vector<std::string> lines = SplitLines(ReadLogFile(DayFile("http")));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "0\t09.03.24 14:05:09:031 -- three");
}

TEST_F(AppLogs, FirstLineAfterMidnightOpensTheNextDaysFile) {
    TLogs logs(FDir.Path());
    FNow = MakeTime(2024, 3, 9, 23, 59, 59, 999);
    logs.DoLog("late", TLogType::NONE, TLogFolder::http);
    FNow = MakeTime(2024, 3, 10, 0, 0, 0, 0);
    logs.DoLog("early", TLogType::NONE, TLogFolder::http);
    EXPECT_EQ(ReadLogFile(DayFile("http")), "0\t09.03.24 23:59:59:999 -- late\r\n");
    EXPECT_EQ(ReadLogFile(DayFile("http", "2024.03.10")), "1\t10.03.24 00:00:00:000 -- early\r\n");
}

TEST_F(AppLogs, EveryLineCarriesItsOwnTimeWithinASecondAndAcrossDays) {
    // Lines of one second differ in their milliseconds only; the first line of another second
    // or day has that second's time and day.
    struct TCase {
        std::chrono::system_clock::time_point Time;
        const char* Day;   // the day file
        const char* Line;  // the line as written
    } cases[] = {
        {MakeTime(2024, 3, 9, 14, 5, 9, 31), "2024.03.09", "0\t09.03.24 14:05:09:031 -- a"},
        {MakeTime(2024, 3, 9, 14, 5, 9, 999), "2024.03.09", "1\t09.03.24 14:05:09:999 -- b"},
        {MakeTime(2024, 3, 9, 14, 5, 10, 0), "2024.03.09", "2\t09.03.24 14:05:10:000 -- c"},
        {MakeTime(2024, 3, 9, 14, 5, 9, 7), "2024.03.09", "3\t09.03.24 14:05:09:007 -- d"},
        {MakeTime(2000, 1, 1, 0, 0, 0, 0), "2000.01.01", "4\t01.01.00 00:00:00:000 -- e"},
        {MakeTime(1970, 1, 1, 0, 0, 0, 5), "1970.01.01", "5\t01.01.70 00:00:00:005 -- f"},
        {MakeTime(2199, 12, 31, 23, 59, 59, 4), "2199.12.31", "6\t31.12.99 23:59:59:004 -- g"},
        {MakeTime(2199, 12, 31, 23, 59, 59, 456), "2199.12.31", "7\t31.12.99 23:59:59:456 -- h"},
    };
    TLogs logs(FDir.Path());
    char name = 'a';
    for (const TCase& c : cases) {
        FNow = c.Time;
        logs.DoLog(std::string(1, name++), TLogType::NONE, TLogFolder::sync);
    }
    logs.Flush();
    std::map<std::string, std::vector<std::string>> expected;
    for (const TCase& c : cases) expected[c.Day].push_back(c.Line);
    for (const auto& [day, lines] : expected) {
        SCOPED_TRACE(day);
        EXPECT_EQ(SplitLines(ReadLogFile(DayFile("sync", day))), lines);
    }
}

TEST_F(AppLogs, UnwritableLogNeverBreaksTheCaller) {
    // "logs" is a plain file, so no stream folder can be created.
    WriteFileText(FDir / "logs", "not a folder");
    TLogs logs(FDir.Path());
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(logs.DoLog("lost 1", TLogType::ERROR, TLogFolder::connections));
    EXPECT_NO_THROW(logs.DoLog("lost 2", TLogType::ERROR, TLogFolder::connections));
    logs.Flush();  // the writer meets the failure
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot write the log"), std::string::npos) << err;
    EXPECT_EQ(err.find("cannot write the log"), err.rfind("cannot write the log"))
        << "reported once: " << err;
    // The global entry point does nothing without a log object.
    TLogs* saved = Logs;
    Logs = nullptr;
    EXPECT_NO_THROW(DoLog("nowhere", TLogType::NONE, TLogFolder::http));
    Logs = saved;
}

namespace {

// The files of a log stream's folder in the order the stream wrote them: by day, the day's own
// file first, then its roll-overs by number.
std::vector<std::string> StreamFilesInOrder(const std::string& AFolder) {
    std::vector<std::pair<std::pair<std::string, long>, std::string>> files;
    for (const auto& entry : std::filesystem::directory_iterator(AFolder)) {
        const std::string name = entry.path().filename().string();
        const size_t open = name.find('(');
        const long number = open == std::string::npos ? -1 : std::stol(name.substr(open + 1));
        files.push_back({{name.substr(0, 10), number}, entry.path().string()});
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> paths;
    for (const auto& file : files) paths.push_back(file.second);
    return paths;
}

// The line a stream writes, as the tests expect it at 09.03.24 14:05:09:031.
std::string ExpectedLine(long ANumber, const char* AMarker, const std::string& AMessage) {
    return std::to_string(ANumber) + "\t09.03.24 14:05:09:031" + AMarker + AMessage + "\r\n";
}

// A write to a log file that lets the next Budget bytes through and then fails as a full disk
// does: a short write first, then ENOSPC.
struct TFullDisk {
    explicit TFullDisk(size_t ABudget) : Budget(ABudget) {
        SetLogWriteSeam([this](int AFile, const void* AData, size_t ASize) -> ssize_t {
            const size_t n = std::min(ASize, Budget.load());
            if (n == 0) {
                errno = ENOSPC;
                return -1;
            }
            Budget -= n;
            return ::write(AFile, AData, n);
        });
    }
    ~TFullDisk() { SetLogWriteSeam(nullptr); }
    std::atomic<size_t> Budget;
};

}  // namespace

TEST_F(AppLogs, AStreamPushedPastItsLimitKeepsItsNewestLinesUnderIt) {
    // Files of an earlier day are the oldest: they go first.
    MakeFile(DayFile("sync", "2024.03.08"), 3000);
    MakeFile(DayFile("sync", "2024.03.08") + "(0).log", 3000);
    const TLogLimits limits{4096, 32768};
    constexpr long kLines = 3000;  // about 150 KiB
    const std::string padding(20, 'p');
    {
        TLogs logs(FDir.Path(), limits);
        for (long i = 0; i < kLines; ++i)
            logs.DoLog(padding + " line " + std::to_string(i), TLogType::NONE, TLogFolder::sync);
        logs.Flush();
    }
    const std::vector<std::string> files = StreamFilesInOrder(FDir / "logs/sync");
    int64_t bytes = 0;
    std::string text;
    for (const std::string& file : files) {
        EXPECT_EQ(file.find("2024.03.08"), std::string::npos) << file;
        bytes += GetLogFileSize(file);
        text += ReadFileText(file);
    }
    EXPECT_LE(bytes, limits.StreamBytes);
    // Most of the room holds lines: the newest, whole, in order, up to the last one.
    EXPECT_GE(bytes, limits.StreamBytes - 2 * limits.FileBytes);
    const std::vector<std::string> lines = SplitLines(text);
    ASSERT_FALSE(lines.empty());
    const long first = std::stol(lines.front().substr(0, lines.front().find('\t')));
    EXPECT_GT(first, 0);
    for (size_t i = 0; i < lines.size(); ++i) {
        const long number = first + static_cast<long>(i);
        ASSERT_EQ(lines[i] + "\r\n",
                  ExpectedLine(number, " -- ", padding + " line " + std::to_string(number)));
    }
    EXPECT_EQ(first + static_cast<long>(lines.size()), kLines);
}

TEST_F(AppLogs, AWriteThatFailsPartWayLeavesNoPartOfALineAndTheNextLineCountsTheLoss) {
    // The disk fills up after a chosen number of bytes of four lines b0..b3 (numbered from 3,
    // 31 bytes each); space comes back before c0.
    const size_t kLine = ExpectedLine(3, " -- ", "b0").size();
    struct TCase {
        size_t Budget;  // bytes the disk takes of the b lines
        int Kept;       // b lines that stay, whole
    } cases[] = {{0, 0},        {10, 0},        {kLine - 1, 0},
                 {kLine, 1},    {kLine + 5, 1}, {3 * kLine + 30, 3},
                 {4 * kLine, 4}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Budget);
        std::filesystem::remove_all(FDir / "logs");
        TLogs logs(FDir.Path());
        for (const char* line : {"a0", "a1", "a2"})
            logs.DoLog(line, TLogType::NONE, TLogFolder::http);
        logs.Flush();
        {
            TFullDisk disk(c.Budget);
            for (const char* line : {"b0", "b1", "b2", "b3"})
                logs.DoLog(line, TLogType::NONE, TLogFolder::http);
            logs.Flush();
        }
        logs.DoLog("c0", TLogType::NONE, TLogFolder::http);
        std::string expected;
        long number = 0;
        for (const char* line : {"a0", "a1", "a2"})
            expected += ExpectedLine(number++, " -- ", line);
        for (int i = 0; i < c.Kept; ++i)
            expected += ExpectedLine(number++, " -- ", "b" + std::to_string(i));
        if (c.Kept < 4)
            expected += ExpectedLine(number++, " !! ",
                                     std::to_string(4 - c.Kept) +
                                         " lines could not be written: No space left on device");
        expected += ExpectedLine(number++, " -- ", "c0");
        EXPECT_EQ(ReadLogFile(DayFile("http")), expected);
    }
}

TEST_F(AppLogs, AFileThatCannotBeOpenedIsTriedAgainAtTheNextLine) {
    // The stream's folder is a plain file for a while: its lines are lost, not the stream.
    std::filesystem::create_directories(FDir / "logs");
    WriteFileText(FDir / "logs/tcp", "not a folder");
    TLogs logs(FDir.Path());
    ::testing::internal::CaptureStderr();
    logs.DoLog("lost 1", TLogType::OUTGO, TLogFolder::tcp);
    logs.DoLog("lost 2", TLogType::OUTGO, TLogFolder::tcp);
    logs.Flush();
    ::testing::internal::GetCapturedStderr();
    std::filesystem::remove(FDir / "logs/tcp");
    logs.DoLog("kept", TLogType::OUTGO, TLogFolder::tcp);
    const std::vector<std::string> lines = SplitLines(ReadLogFile(DayFile("tcp")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("0\t09.03.24 14:05:09:031 !! 2 lines could not be written: ", 0), 0u)
        << lines[0];
    EXPECT_EQ(lines[1], "1\t09.03.24 14:05:09:031 -> kept");
}

namespace {

// The whole content of the file open at AFd (one that may have lost its name meanwhile).
std::string ReadOpenFile(int AFd) {
    std::string text;
    char buf[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(AFd, buf, sizeof buf, at);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

}  // namespace

// Something other than a file of its own at a log file's name (a FIFO, a link to another file),
// there before the start or swapped in for the file being written: the stream never blocks on it
// nor writes through it. Its lines are lost, counted and reported; once it is gone, the stream
// writes again, its first line telling the loss. A stream whose file is a FIFO is freed at once.
TEST_F(AppLogs, SomethingOtherThanAFileAtALogFilesNameIsNeverOpenedAndItsLinesAreCounted) {
    struct TKind {
        bool Fifo;  // else a link to the file target
        const char* Name;
        const char* Why;
    };
    const TKind kinds[] = {{true, "a FIFO", "It is a FIFO, not a regular file"},
                           {false, "a link to a file", "It is a link"}};
    // A writer held at a FIFO and released by the test may write to it once its reader is gone:
    // that must fail the test, not end it.
    signal(SIGPIPE, SIG_IGN);
    const std::string target = FDir / "elsewhere.txt";
    // Put at APath: a FIFO, or a link to the file target.
    const auto makeOdd = [&](const std::string& APath, bool AFifo) {
        if (AFifo) {
            MakeOddFile(APath, TOddFile::Fifo);
        } else {
            std::filesystem::create_directories(std::filesystem::path(APath).parent_path());
            std::filesystem::create_symlink(target, APath);
        }
    };
    for (const TKind& kind : kinds) {
        for (const bool running : {false, true}) {
            SCOPED_TRACE(std::string(kind.Name) + (running ? ", swapped in while the stream writes"
                                                           : ", there before the start"));
            std::filesystem::remove_all(FDir / "logs");
            WriteFileText(target, "another program's text\n");
            const std::string file = DayFile("http");
            const std::string tcpFile = DayFile("tcp");
            auto logs = std::make_unique<TLogs>(FDir.Path());
            ::testing::internal::CaptureStderr();
            int lost = 0;      // lines logged while the odd thing stood and not written
            long written = 0;  // lines written to the stream's file before it was swapped
            int before = -1;   // the file the stream wrote before the swap, kept open
            const bool served = EndsWithin(
                [&] {
                    if (running) {
                        logs->DoLog("before", TLogType::NONE, TLogFolder::http);
                        logs->Flush();
                        before = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
                        ASSERT_GE(before, 0);
                        ASSERT_EQ(::unlink(file.c_str()), 0);
                    }
                    makeOdd(file, kind.Fifo);
                    // Swapped in: the open file serves until the stream looks at the name again
                    // (within a second); the lines that went to it are told by the file itself.
                    int logged = 0;
                    const auto notWritten = [&] {
                        const long inFile =
                            running ? static_cast<long>(SplitLines(ReadOpenFile(before)).size())
                                    : 0;
                        written = inFile;
                        return logged - static_cast<int>(running ? inFile - 1 : 0);
                    };
                    ASSERT_TRUE(WaitUntil([&] {
                        logs->DoLog("during " + std::to_string(logged++), TLogType::NONE,
                                    TLogFolder::http);
                        logs->Flush();
                        return notWritten() > 0;
                    }));
                    for (int i = 0; i < 2; ++i)
                        logs->DoLog("during " + std::to_string(logged++), TLogType::NONE,
                                    TLogFolder::http);
                    logs->Flush();
                    lost = notWritten();
                },
                std::chrono::seconds(20), file);
            EXPECT_TRUE(served) << "the stream was held at the file";
            if (before >= 0) ::close(before);
            const std::string err = ::testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find("cannot write the log " + (FDir / "logs/http") + ": " + kind.Why),
                      std::string::npos)
                << err;
            EXPECT_EQ(ReadFileText(target), "another program's text\n");
            ASSERT_GT(lost, 0);

            // Gone: the next line is written, after the one that tells the loss.
            std::filesystem::remove(file);
            logs->DoLog("after", TLogType::NONE, TLogFolder::http);
            EXPECT_EQ(
                ReadLogFile(file),
                ExpectedLine(written, " !! ",
                             std::to_string(lost) + " lines could not be written: " + kind.Why) +
                    ExpectedLine(written + 1, " -- ", "after"));

            // Freed while a line waits for a file that is such a thing: at once.
            makeOdd(tcpFile, kind.Fifo);
            logs->DoLog("at the stop", TLogType::NONE, TLogFolder::tcp);
            ::testing::internal::CaptureStderr();
            EXPECT_TRUE(EndsWithin([&] { logs.reset(); }, std::chrono::seconds(10),
                                   kind.Fifo ? tcpFile : std::string()));
            ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(ReadFileText(target), "another program's text\n");
        }
    }
}

TEST_F(AppLogs, ALineRepeatedForOneKeyIsWrittenOncePerSecondWithItsCount) {
    TLogs logs(FDir.Path());
    const std::string file = DayFile("connections");
    // Read as the writer leaves the file, without a flush (which writes the counts of windows
    // that are over).
    const auto lines = [&] { return SplitLines(ReadFileText(file)); };
    const auto waitFor = [&](const std::string& ALine) {
        return WaitUntil([&] {
            for (const std::string& line : lines())
                if (line.size() >= ALine.size() &&
                    line.compare(line.size() - ALine.size(), ALine.size(), ALine) == 0)
                    return true;
            return false;
        });
    };
    constexpr int kPeers = 1000;
    for (int i = 0; i < kPeers; ++i) {
        logs.DoLogRepeated(
            "peer connected 127.0.0.1",
            "127.0.0.1:" + std::to_string(40000 + i) + " connected, ID = C" + std::to_string(i),
            TLogType::INCOM, TLogFolder::connections);
        if (i < 3)
            logs.DoLogRepeated("peer no place", "no place " + std::to_string(i), TLogType::OUTGO,
                               TLogFolder::connections);
    }
    logs.DoLog("marker", TLogType::NONE, TLogFolder::connections);
    // The first of each key at once; the rest of the second is counted, not written.
    ASSERT_TRUE(waitFor(" -- marker"));
    EXPECT_EQ(lines(),
              (std::vector<std::string>{
                  "0\t09.03.24 14:05:09:031 <- 127.0.0.1:40000 connected, ID = C0",
                  "1\t09.03.24 14:05:09:031 -> no place 0", "2\t09.03.24 14:05:09:031 -- marker"}));
    // Once the second is over, a line with the last of each key and its count.
    FNow = FNow.load() + std::chrono::seconds(1);
    ASSERT_TRUE(waitFor(" <- 127.0.0.1:40999 connected, ID = C999 (999 times)"));
    ASSERT_TRUE(waitFor(" -> no place 2 (2 times)"));
    EXPECT_EQ(lines().size(), 5u);
    // A new window began with that line: one more within it is counted too...
    logs.DoLogRepeated("peer connected 127.0.0.1", "127.0.0.1:41000 connected, ID = C1000",
                       TLogType::INCOM, TLogFolder::connections);
    FNow = FNow.load() + std::chrono::milliseconds(1500);
    ASSERT_TRUE(waitFor(" <- 127.0.0.1:41000 connected, ID = C1000 (1 time)"));
    // ...and after a window without any, the next is written at once.
    FNow = FNow.load() + std::chrono::seconds(2);
    logs.DoLogRepeated("peer connected 127.0.0.1", "127.0.0.1:41001 connected, ID = C1001",
                       TLogType::INCOM, TLogFolder::connections);
    logs.Flush();
    const std::vector<std::string> all = lines();
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all.back().substr(all.back().find(" <- ")),
              " <- 127.0.0.1:41001 connected, ID = C1001");
    // Every line logged is accounted for.
    std::string text;
    for (const std::string& line : all) text += line + "\n";
    EXPECT_EQ(CountLogged(text, " connected, ID = C"), static_cast<size_t>(kPeers + 2));
}

TEST(AppLogsConcurrency, LinesOfOneStreamNeverInterleave) {
    setenv("TZ", "UTC", 1);
    tzset();
    TTempDir dir;
    TLogs logs(dir.Path());
    constexpr int kThreads = 4, kLines = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&logs, t] {
            for (int i = 0; i < kLines; ++i) {
                logs.DoLog("thread " + std::to_string(t) + " line " + std::to_string(i),
                           TLogType::NONE, TLogFolder::sync);
                logs.DoLog("other", TLogType::NONE, TLogFolder::tcp);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    logs.Flush();
    std::string folder = dir / "logs/sync";
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        text += ReadFileText(entry.path().string());
    }
    std::vector<std::string> lines = SplitLines(text);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    std::set<long> numbers;
    for (const std::string& line : lines) {
        size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        numbers.insert(std::stol(line.substr(0, tab)));
        EXPECT_NE(line.find(" -- thread "), std::string::npos) << line;
    }
    EXPECT_EQ(numbers.size(), lines.size());
    EXPECT_EQ(*numbers.rbegin(), kThreads * kLines - 1);
}

namespace {

// The numbers of the lines of AText in file order, each checked to carry the message "line <n>"
// with its own number (so the lines are whole and in the order they were logged).
std::vector<long> NumbersOfLines(const std::string& AText) {
    std::vector<long> numbers;
    for (const std::string& line : SplitLines(AText)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) return {};
        numbers.push_back(std::stol(line.substr(0, tab)));
        const std::string tail = " -- line " + std::to_string(numbers.back());
        if (line.size() < tail.size() || line.compare(line.size() - tail.size(), tail.size(), tail))
            return {};
    }
    return numbers;
}

bool CountsFromZero(const std::vector<long>& ANumbers, long ACount) {
    if (static_cast<long>(ANumbers.size()) != ACount) return false;
    for (long i = 0; i < ACount; ++i)
        if (ANumbers[i] != i) return false;
    return true;
}

}  // namespace

TEST(AppLogsConcurrency, LinesOfManyThreadsAreNumberedInTheOrderTheyWereLogged) {
    // Threads take turns: each logs its line only after the one before it was logged, by another
    // thread. The file must hold them in that order, numbered 0, 1, 2, ...
    setenv("TZ", "UTC", 1);
    tzset();
    TTempDir dir;
    constexpr int kThreads = 6, kTurns = 300;
    {
        TLogs logs(dir.Path());
        std::atomic<int> turn{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = t; i < kThreads * kTurns; i += kThreads) {
                    while (turn.load() != i) std::this_thread::yield();
                    logs.DoLog("turn " + std::to_string(i), TLogType::NONE, TLogFolder::sync);
                    turn.store(i + 1);
                }
            });
        }
        for (std::thread& t : threads) t.join();
        logs.Flush();
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "logs/sync"))
            text += ReadFileText(entry.path().string());
        const std::vector<std::string> lines = SplitLines(text);
        ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kTurns));
        for (size_t i = 0; i < lines.size(); ++i) {
            ASSERT_EQ(lines[i].substr(0, lines[i].find('\t')), std::to_string(i)) << lines[i];
            ASSERT_EQ(lines[i].substr(lines[i].find(" -- ") + 4), "turn " + std::to_string(i))
                << lines[i];
        }
    }
}

TEST(AppLogsQueue, LinesStillQueuedAreWrittenWhenTheLogIsFreed) {
    TTempDir dir;
    constexpr long kLines = 20000;
    {
        TLogs logs(dir.Path());
        for (long i = 0; i < kLines; ++i)
            logs.DoLog("line " + std::to_string(i), TLogType::NONE, TLogFolder::http);
    }
    EXPECT_TRUE(CountsFromZero(NumbersOfLines(ReadLogStream(dir.Path(), "http")), kLines));
}

// The bytes the streams write go to a pipe instead of their files, and wait there until someone
// reads it: a writer stops at its first line until then. (A log file's name that is a FIFO is
// refused, so the pipe is put behind the write.)
struct TPipedLogWrites {
    TPipedLogWrites() {
        if (pipe(Fds) != 0) throw std::runtime_error("pipe failed");
        fcntl(Fds[0], F_SETFL, fcntl(Fds[0], F_GETFL) | O_NONBLOCK);
        SetLogWriteSeam([this](int, const void* AData, size_t ASize) -> ssize_t {
            return ::write(Fds[1], AData, ASize);
        });
    }
    ~TPipedLogWrites() {
        SetLogWriteSeam(nullptr);
        if (Fds[0] >= 0) close(Fds[0]);
        close(Fds[1]);
    }
    int ReadEnd() const { return Fds[0]; }
    int Fds[2] = {-1, -1};
};

TEST(AppLogsQueue, LinesStillQueuedAtExitAreWritten) {
    // A program that ends through exit() without freeing its log object, while its writer still
    // waits at the file: exit waits until every line is written.
    TTempDir dir;
    constexpr long kLines = 20000;
    TPipedLogWrites piped;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TLogs* logs = new TLogs(dir.Path());
        for (long i = 0; i < kLines; ++i)
            logs->DoLog("line " + std::to_string(i), TLogType::NONE, TLogFolder::http);
        const char byte = 1;
        if (write(ready[1], &byte, 1) != 1) _exit(2);
        std::exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);  // the child has logged and is at exit
    close(ready[0]);
    const int fd = piped.ReadEnd();
    std::string text;
    char buffer[1 << 16];
    int status = 0;
    bool ended = false;
    // Read until the child has ended and its last bytes are read.
    WaitUntil([&] {
        const bool endedBefore = ended;
        if (!ended) ended = waitpid(child, &status, WNOHANG) == child;
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(n));
        return endedBefore;
    });
    if (!ended) kill(child, SIGKILL);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(CountsFromZero(NumbersOfLines(text), kLines)) << text.size();
}

TEST(AppLogsQueue, ACallerWaitsWhileTheQueueIsFullAndNothingIsLost) {
    setenv("TZ", "UTC", 1);
    tzset();
    TTempDir dir;
    // The writes go to a pipe nobody reads yet: the writer stops at its first line.
    TPipedLogWrites piped;
    // Lines of about 1000 bytes: more than the queue may hold.
    const long lines = static_cast<long>(kLogQueueByteLimit / 1000 * 3);
    const std::string padding(990, 'p');
    std::atomic<long> logged{0};
    {
        TLogs logs(dir.Path());
        std::thread logger([&] {
            for (long i = 0; i < lines; ++i) {
                logs.DoLog(padding + " -- line " + std::to_string(i), TLogType::NONE,
                           TLogFolder::sync);
                ++logged;
            }
        });
        // The logger comes to a halt well before its last line.
        long seen = -1;
        auto lastChange = std::chrono::steady_clock::now();
        ASSERT_TRUE(WaitUntil([&] {
            const long now = logged.load();
            if (now != seen) {
                seen = now;
                lastChange = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - lastChange > std::chrono::milliseconds(300);
        }));
        EXPECT_LT(logged.load(), lines);
        // Reading the pipe lets every line through, in order.
        const int fd = piped.ReadEnd();
        std::string text;
        size_t ends = 0;
        char buffer[1 << 16];
        // The writer closes and opens the file again now and then: an empty read is no end.
        WaitUntil([&] {
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
                ends += CountOf(std::string(buffer, static_cast<size_t>(n)), "\n");
                text.append(buffer, static_cast<size_t>(n));
            }
            return ends >= static_cast<size_t>(lines);
        });
        logger.join();
        EXPECT_EQ(logged.load(), lines);
        EXPECT_TRUE(CountsFromZero(NumbersOfLines(text), lines));
    }
}
