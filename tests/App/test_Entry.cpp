// End-to-end runs of the real executable: start, single-instance lock, failed starts, signals.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <string>

#include "Crypto/Crypto.h"
#include "Net/Net.CustomSocket.h"
#include "Net/Net.Protocol.h"
#include "Net/Net.TcpSocket.h"
#include "support/OddFiles.h"
#include "support/ProgramExe.h"
#include "support/ProgramRun.h"
#include "support/ScriptedServer.h"
#include "support/Wait.h"

namespace {

// True when some process holds the lock file.
bool IsLockHeld(const std::string& APath) {
    int fd = open(APath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
}

// A private X server (Xvfb on a display number it picks itself), for the runs that need a
// display; Running() is false where Xvfb or xwininfo is not installed.
class TXServer {
public:
    TXServer() {
        if (!CanRun("Xvfb") || !CanRun("xwininfo")) return;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // -noreset: an X server resets when its last client leaves. The window probes
        // (xwininfo) come and go, and the program connecting during such a reset was refused
        // ("could not connect to display"), more often the busier the machine.
        char* argv[] = {const_cast<char*>("Xvfb"),       const_cast<char*>("-displayfd"),
                        const_cast<char*>("3"),          const_cast<char*>("-nolisten"),
                        const_cast<char*>("tcp"),        const_cast<char*>("-noreset"),
                        const_cast<char*>("-screen"),    const_cast<char*>("0"),
                        const_cast<char*>("640x480x24"), nullptr};
        if (posix_spawnp(&FPid, "Xvfb", &actions, nullptr, argv, environ) != 0) FPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        // Xvfb writes its display number once it accepts clients.
        std::string number;
        char c = 0;
        while (FPid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) FDisplay = ":" + number;
    }
    ~TXServer() {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            waitpid(FPid, nullptr, 0);
        }
    }
    bool Running() const { return !FDisplay.empty(); }
    const std::string& Display() const { return FDisplay; }
    // True when a top-level window has the title ATitle.
    bool HasWindow(const std::string& ATitle) const {
        const std::string command = "xwininfo -display " + FDisplay + " -root -tree 2>/dev/null";
        std::string text;
        if (FILE* out = popen(command.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
            pclose(out);
        }
        return text.find("\"" + ATitle + "\":") != std::string::npos;
    }

private:
    static bool CanRun(const std::string& AName) {
        return std::system(("command -v " + AName + " >/dev/null 2>&1").c_str()) == 0;
    }
    pid_t FPid = -1;
    std::string FDisplay;
};

// Every case runs the program; where it is not built, each is listed as skipped.
class AppEntry : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_PROGRAM();
        FDirHolder = std::make_unique<TProgramDir>(kProgramExe);
        std::vector<int> ports = FreeLoopbackPorts(3);
        FListenPort = ports[0];
        FHTTPPort = ports[1];
        FNodePort = ports[2];
    }

    // Writes settings with free ports, starts, and waits until both ports listen.
    void StartRunning(std::unique_ptr<TProcess>& AProcess, const std::string& AName = "first") {
        Dir().WriteSettings(TProgramDir::Settings(FListenPort, FHTTPPort, FNodePort));
        AProcess = std::make_unique<TProcess>(Dir(), AName);
        ASSERT_TRUE(AProcess->Started());
        ASSERT_TRUE(WaitUntil([&] { return IsListening(FHTTPPort) || !AProcess->Running(); }));
        ASSERT_TRUE(AProcess->Running()) << AProcess->Stderr() << Dir().Log("connections");
        ASSERT_TRUE(IsListening(FListenPort));
    }

    std::unique_ptr<TProgramDir> FDirHolder;
    TProgramDir& Dir() { return *FDirHolder; }
    int FListenPort = 0;
    int FHTTPPort = 0;
    int FNodePort = 0;
};

}  // namespace

TEST_F(AppEntry, StopsInOrderOnSigtermAndSigint) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        std::unique_ptr<TProcess> program;
        StartRunning(program);
        EXPECT_TRUE(IsLockHeld(Dir().LockPath()));
        program->Signal(signal);
        ASSERT_TRUE(program->WaitExit());
        EXPECT_EQ(program->ExitCode(), 0) << program->Stderr();
        // The lock is released, its file stays; the ports are closed.
        EXPECT_TRUE(std::filesystem::exists(Dir().LockPath()));
        EXPECT_FALSE(IsLockHeld(Dir().LockPath()));
        EXPECT_FALSE(IsListening(FHTTPPort));
        EXPECT_FALSE(IsListening(FListenPort));
        EXPECT_EQ(Dir().Log("connections").find("Error starting node"), std::string::npos);
    }
}

// A peer's signed transfer is being relayed to a central node that has fallen silent (its reply
// time is 15 s): a stop signal, as closing the window, ends the program after the stop's grace for
// a request already written (1.5 s), not after the reply time, and the sender hears its answer
// first: the relay's outcome is unknown. The bounds measure the program's own stop with a margin of several times that grace: a
// loaded machine, or a sanitizer build's work at exit, must not make them fail (a bound of 2 s
// did); a stop that waited for the reply time would still.
TEST_F(AppEntry, ClosingWhileTheCentralNodeIsSilentEndsAfterTheGraceNotTheReplyTime) {
    TSilentServer central;
    Dir().WriteSettings("[connections]\nlisten_to=127.0.0.1:" + std::to_string(FListenPort) +
                        "\nnodes=[127.0.0.1:" + std::to_string(FNodePort) +
                        "]\ncentral_node=" + central.Address() +
                        "\n[http]\nport=" + std::to_string(FHTTPPort) + "\n[sync]\ntokens=[]\n");
    TProcess program(Dir());
    ASSERT_TRUE(WaitUntil([&] { return IsListening(FListenPort) || !program.Running(); }));
    ASSERT_TRUE(program.Running()) << program.Stderr();

    const std::string privateKey(64, '5');
    std::string publicKey, signature;
    ASSERT_TRUE(TryGetPublicKey(privateKey, publicKey));
    const std::string from = publicKey.substr(90), to(40, 'b'), token(40, 'c');
    const std::string line = from + " " + to + " " + token + " 1";
    SignMessage(line, HexToBytes(privateKey), signature);
    ASSERT_FALSE(signature.empty());
    const std::string text = "TknCTransfer E1 " + from + " " + to + " 1 <" + line + "> " +
                             signature + " " + publicKey + " " + token;
    std::vector<uint8_t> request = {100, 0, 0, 0, 0};
    PutInt32LE(request.data() + 1, static_cast<int32_t>(text.size()));
    request.insert(request.end(), text.begin(), text.end());
    TTcpSocket peer;
    ASSERT_TRUE(peer.Connect("127.0.0.1", static_cast<uint16_t>(FListenPort), 5000));
    ASSERT_TRUE(peer.SendAll(request.data(), request.size()));
    ASSERT_TRUE(
        WaitUntil([&] { return central.Received().find("TknCTransfer E1") != std::string::npos; }));

    const auto closed = std::chrono::steady_clock::now();
    program.Signal(SIGTERM);
    // The sender hears a reply line before its connection ends: its relay was not answered
    // within the stop's grace. A bare close would make its validator client try the next
    // validator with the same transfer.
    uint8_t head[4];
    ASSERT_EQ(peer.ReceiveExact(head, 4, 5000, 0, nullptr), TTcpSocket::TReadResult::rrDone);
    const auto answered = std::chrono::steady_clock::now();
    std::string reply(static_cast<size_t>(std::max(0, std::min(GetInt32LE(head), 4096))), '\0');
    ASSERT_EQ(peer.ReceiveExact(reinterpret_cast<uint8_t*>(reply.data()), reply.size(), 5000, 0,
                                nullptr),
              TTcpSocket::TReadResult::rrDone);
    ASSERT_TRUE(program.WaitExit());
    const auto ended = std::chrono::steady_clock::now();
    // The relay was written, so it was given the grace; the stop then ended it without waiting
    // for the rest of its reply time.
    const auto grace = std::chrono::milliseconds(TCentralNodeTimings().StopGraceMs);
    EXPECT_GE(answered - closed, grace);
    EXPECT_LT(answered - closed, 4 * grace);
    EXPECT_LT(ended - closed, 6 * grace);
    EXPECT_EQ(program.ExitCode(), 0) << program.Stderr();
    // Written and unanswered: "outcome unknown", not "not sent" (41500).
    EXPECT_EQ(reply, "URKError U16 * 41504 <UserKey:E1>");
}

TEST_F(AppEntry, SecondStartIsRefusedAndLeavesTheFirstUntouched) {
    std::unique_ptr<TProcess> first;
    StartRunning(first);
    // Without a display (the runs use Qt's offscreen platform) no message box could be closed:
    // the second copy says so on standard error and ends by itself.
    TProcess second(Dir(), "second");
    ASSERT_TRUE(second.WaitExit()) << second.Stderr();
    EXPECT_NE(second.ExitCode(), 0);
    EXPECT_NE(second.Stderr().find("Zorvik is already started\n"), std::string::npos)
        << second.Stderr();
    EXPECT_TRUE(first->Running());
    EXPECT_TRUE(IsLockHeld(Dir().LockPath()));
    EXPECT_TRUE(IsListening(FHTTPPort));
    first->Signal(SIGTERM);
    ASSERT_TRUE(first->WaitExit());
    EXPECT_EQ(first->ExitCode(), 0);
}

TEST_F(AppEntry, SecondStartWithADisplayShowsTheMessageBox) {
    TXServer display;
    if (!display.Running()) GTEST_SKIP() << "needs Xvfb and xwininfo";
    std::unique_ptr<TProcess> first;
    StartRunning(first);
    TProcess second(Dir(), "second", {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display.Display()});
    // The box stays up for the user until closed; a signal ends it like closing it.
    ASSERT_TRUE(WaitUntil([&] { return display.HasWindow("Zorvik") || !second.Running(); }))
        << second.Stderr();
    EXPECT_TRUE(second.Running()) << second.Stderr();
    EXPECT_NE(second.Stderr().find("Zorvik is already started\n"), std::string::npos)
        << second.Stderr();
    second.Signal(SIGTERM);
    ASSERT_TRUE(second.WaitExit());
    EXPECT_NE(second.ExitCode(), 0);
    EXPECT_TRUE(first->Running());
    first->Signal(SIGTERM);
    ASSERT_TRUE(first->WaitExit());
    EXPECT_EQ(first->ExitCode(), 0);
}

TEST_F(AppEntry, StaleLockIsReused) {
    // A lock file left on disk with nobody holding it, then one left by a killed copy.
    std::filesystem::create_directories(Dir().RuntimeDir() + "/tmp");
    WriteFileText(Dir().LockPath(), "");
    std::unique_ptr<TProcess> program;
    StartRunning(program);
    program->Signal(SIGKILL);
    ASSERT_TRUE(program->WaitExit());
    ASSERT_TRUE(WaitUntil([&] { return !IsListening(FHTTPPort); }));
    std::unique_ptr<TProcess> again;
    StartRunning(again, "again");
    again->Signal(SIGTERM);
    ASSERT_TRUE(again->WaitExit());
    EXPECT_EQ(again->ExitCode(), 0);
}

TEST_F(AppEntry, LockFolderThatCannotBeCreatedEndsWithoutTheMessageBox) {
    // A plain file named "tmp" where the lock folder must be: no copy runs, so the start ends
    // with the failure instead of "Zorvik is already started".
    WriteFileText(Dir().RuntimeDir() + "/tmp", "");
    Dir().WriteSettings(TProgramDir::Settings(FListenPort, FHTTPPort, FNodePort));
    TProcess program(Dir());
    ASSERT_TRUE(program.WaitExit());
    EXPECT_NE(program.ExitCode(), 0);
    EXPECT_NE(program.Stderr().find("Cannot create file"), std::string::npos) << program.Stderr();
    EXPECT_EQ(program.Stderr().find("already started"), std::string::npos) << program.Stderr();
    // Nothing was started: no log, no port.
    EXPECT_FALSE(std::filesystem::exists(Dir().Path("logs")));
    EXPECT_FALSE(IsListening(FHTTPPort));
}

TEST_F(AppEntry, FirstStartWritesTheDefaults) {
    ASSERT_FALSE(std::filesystem::exists(Dir().Path("settings.ini")));
    TProcess program(Dir());
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(Dir().Path("settings.ini")); }));
    // The defaults' ports may be taken on this machine: the start may then fail, but the file is
    // written by then either way.
    const std::string text = ReadFileText(Dir().Path("settings.ini"));
    for (const char* line :
         {"listen_to=127.0.0.1:50000", "nodes=[127.0.0.1:50001]", "port=8917", "tokens=[]"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    program.Signal(SIGTERM);
    ASSERT_TRUE(program.WaitExit());
}

TEST_F(AppEntry, FailedStartLogsOnceAndExitsNonZero) {
    // A port taken by someone else.
    TLoopbackListener busy;
    ASSERT_NE(busy.Port(), 0);
    const std::string busyPort = std::to_string(busy.Port());
    const std::string listen = "127.0.0.1:" + std::to_string(FListenPort);
    const std::string http = std::to_string(FHTTPPort);
    const std::string nodes = "[127.0.0.1:" + std::to_string(FNodePort) + "]";

    struct TCase {
        std::string Settings;
        std::string Message;
    };
    const TCase cases[] = {
        {"[connections]\nlisten_to=" + listen + "\nnodes=" + nodes + "\n[http]\nport=abc\n",
         "HTTP port \"abc\" is invalid"},
        {"[connections]\nlisten_to=" + listen + "\nnodes=" + nodes + "\n[http]\nport=65536\n",
         "HTTP port \"65536\" is invalid"},
        {"[connections]\nlisten_to=" + listen + "\nnodes=" + nodes + "\n",
         "incorrect settings file"},
        {"[connections]\nlisten_to=localhost:1\nnodes=" + nodes + "\n[http]\nport=" + http + "\n",
         "address \"localhost:1\" is invalid"},
        {"[connections]\nlisten_to=" + listen + "\nnodes=[]\n[http]\nport=" + http + "\n",
         "nodes addresses are not specified"},
        {"[connections]\nlisten_to=" + listen + "\nnodes=[1.2.3.4:5,x]\n[http]\nport=" + http +
             "\n",
         "Address \"x\" is invalid"},
        {"[connections]\nlisten_to=" + listen + "\nnodes=" + nodes + "\n[http]\nport=" + busyPort +
             "\n",
         "Could not bind socket. Address and port are already in use."},
        {"[connections]\nlisten_to=127.0.0.1:" + busyPort + "\nnodes=" + nodes +
             "\n[http]\nport=" + http + "\n",
         "Could not bind socket. Address and port are already in use."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Message);
        TProgramDir dir(kProgramExe);
        dir.WriteSettings(c.Settings);
        TProcess program(dir);
        ASSERT_TRUE(program.WaitExit());
        EXPECT_NE(program.ExitCode(), 0);
        const std::string log = dir.Log("connections");
        EXPECT_EQ(CountOf(log, "Error starting node: "), 1u) << log;
        EXPECT_NE(log.find(" !! Error starting node: " + c.Message + "\r\n"), std::string::npos)
            << log;
        // The lock was freed on the way out.
        EXPECT_FALSE(IsLockHeld(dir.LockPath()));
    }
}

TEST_F(AppEntry, SettingsThatCannotBeWrittenEndTheStart) {
    // settings.ini is a folder: the defaults cannot be saved, so the core cannot be created.
    std::filesystem::create_directory(Dir().Path("settings.ini"));
    TProcess program(Dir());
    ASSERT_TRUE(program.WaitExit());
    EXPECT_NE(program.ExitCode(), 0);
    EXPECT_NE(program.Stderr().find("settings.ini"), std::string::npos) << program.Stderr();
    EXPECT_FALSE(IsLockHeld(Dir().LockPath()));
}

// Something other than a regular file where the program expects one of its files: the start ends
// at once (a FIFO is never read: at settings.ini it held the start, and the lock, for good), with
// the file and what it is on standard error, and the lock is free again.
TEST_F(AppEntry, SomethingOtherThanAFileAtAProgramFilesNameEndsTheStartWithItsName) {
    struct TCase {
        std::string Name;
        TOddFile Kind;
        const char* Words;
    };
    const TCase cases[] = {
        {"settings.ini", TOddFile::Fifo, "It is a FIFO, not a regular file"},
        {"settings.ini", TOddFile::LinkToDevice, "It is a device, not a regular file"},
        {"dbc/token.chn", TOddFile::Fifo, "It is a FIFO, not a regular file"},
        {"dbc/token64.db", TOddFile::Socket, "It is a socket, not a regular file"},
        {"smartc/smartkey.db", TOddFile::Folder, "It is a folder, not a regular file"},
        {"lock", TOddFile::Fifo, "It is a FIFO, not a regular file"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name + " " + c.Words);
        TProgramDir dir(kProgramExe);
        if (c.Name != "settings.ini")
            dir.WriteSettings(TProgramDir::Settings(FListenPort, FHTTPPort, FNodePort));
        const std::string path = c.Name == "lock" ? dir.LockPath() : dir.Path(c.Name);
        MakeOddFile(path, c.Kind);
        TProcess program(dir);
        ASSERT_TRUE(program.Started());
        EXPECT_TRUE(program.WaitExit()) << program.Stderr();
        EXPECT_EQ(program.ExitCode(), 1);
        EXPECT_NE(program.Stderr().find("Cannot open file \"" + path + "\". " + c.Words),
                  std::string::npos)
            << program.Stderr();
        EXPECT_FALSE(IsLockHeld(dir.LockPath()));
        EXPECT_FALSE(IsListening(FHTTPPort));
    }
}

// SIGTERM or SIGINT at any moment of the start ends the program: before the core runs at once, by
// the signal; later through the stop, with the lock freed either way.
TEST_F(AppEntry, ASignalAtAnyMomentOfTheStartEndsTheProgram) {
    Dir().WriteSettings(TProgramDir::Settings(FListenPort, FHTTPPort, FNodePort));
    int round = 0;
    for (const int delayMs : {0, 1, 3, 10, 30, 100, 300}) {
        for (const int signal : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::to_string(delayMs) + " ms, signal " + std::to_string(signal));
            TProcess program(Dir(), "run" + std::to_string(round++));
            ASSERT_TRUE(program.Started());
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            program.Signal(signal);
            ASSERT_TRUE(program.WaitExit()) << program.Stderr();
            EXPECT_FALSE(IsLockHeld(Dir().LockPath()));
            EXPECT_TRUE(WaitUntil([&] { return !IsListening(FHTTPPort); }));
        }
    }
}
