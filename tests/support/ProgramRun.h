// Runs the real zorvik executable for end-to-end tests: each TProgramDir is a fresh folder holding
// a copy of the executable (so settings.ini, logs/ and the chain files are its own) and a private
// runtime folder for the lock; each TProcess is one run of it under Qt's offscreen platform.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackPorts.h"
#include "support/TempDir.h"
#include "support/Wait.h"

extern char** environ;

// True when something accepts connections on 127.0.0.1:APort.
inline bool IsListening(int APort) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(APort));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

class TProgramDir {
public:
    explicit TProgramDir(const std::string& AExe) {
        FExe = FDir / "zorvik";
        std::filesystem::copy_file(AExe, FExe);
        std::filesystem::permissions(FExe, std::filesystem::perms::owner_all);
        FRuntime = FDir / "runtime";
        std::filesystem::create_directory(FRuntime);
        chmod(FRuntime.c_str(), 0700);
    }
    const std::string& Exe() const { return FExe; }
    // The folder given to the program as $XDG_RUNTIME_DIR (the lock lies in its "tmp").
    const std::string& RuntimeDir() const { return FRuntime; }
    void SetRuntimeDir(const std::string& ADir) { FRuntime = ADir; }
    std::string LockPath() const { return FRuntime + "/tmp/Zorvik.pid"; }
    std::string Path(const std::string& AName) const { return FDir / AName; }
    void WriteSettings(const std::string& AText) const {
        WriteFileText(Path("settings.ini"), AText);
    }
    // Every day file of a log stream, concatenated.
    std::string Log(const std::string& AStream) const {
        return ReadLogStream(FDir.Path(), AStream);
    }
    // A settings text with the given ports and a node nobody serves.
    static std::string Settings(int AListenPort, int AHTTPPort, int ANodePort) {
        return "[connections]\nlisten_to=127.0.0.1:" + std::to_string(AListenPort) +
               "\nnodes=[127.0.0.1:" + std::to_string(ANodePort) +
               "]\ncentral_node=127.0.0.1:" + std::to_string(ANodePort) +
               "\n[http]\nport=" + std::to_string(AHTTPPort) + "\n[sync]\ntokens=[]\n";
    }

private:
    TTempDir FDir;
    std::string FExe;
    std::string FRuntime;
};

// The descriptor limits (soft and hard) a run starts with; 0: the test process's own.
struct TDescriptorLimits {
    int Soft = 0;
    int Hard = 0;
};

class TProcess {
public:
    // Starts the program of ADir; stdout and stderr go to files named after AName. AEnv
    // ("NAME=value" entries) replaces variables of the environment and the run's defaults
    // (XDG_RUNTIME_DIR, QT_QPA_PLATFORM=offscreen). ALimits, when given, are set by a shell that
    // then becomes the program (the same process).
    TProcess(const TProgramDir& ADir, const std::string& AName = "run",
             const std::vector<std::string>& AEnv = {}, const TDescriptorLimits& ALimits = {}) {
        FStderr = ADir.Path(AName + ".stderr");
        std::vector<std::string> given = AEnv;
        given.push_back("XDG_RUNTIME_DIR=" + ADir.RuntimeDir());
        given.push_back("QT_QPA_PLATFORM=offscreen");
        for (char** e = environ; *e; ++e) given.push_back(*e);
        // The first entry of each name wins.
        std::vector<std::string> env;
        std::set<std::string> names;
        for (const std::string& entry : given) {
            if (names.insert(entry.substr(0, entry.find('='))).second) env.push_back(entry);
        }
        std::vector<char*> envp;
        for (std::string& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = ADir.Path(AName + ".stdout");
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, FStderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        std::string exe = ADir.Exe();
        std::string shell = "/bin/sh", dashC = "-c",
                    script = "ulimit -S -n " + std::to_string(ALimits.Soft) + " && ulimit -H -n " +
                             std::to_string(ALimits.Hard) + " && exec \"$0\"";
        char* direct[] = {exe.data(), nullptr};
        char* limited[] = {shell.data(), dashC.data(), script.data(), exe.data(), nullptr};
        const bool viaShell = ALimits.Soft > 0 && ALimits.Hard > 0;
        if (posix_spawn(&FPid, viaShell ? shell.c_str() : exe.c_str(), &actions, nullptr,
                        viaShell ? limited : direct, envp.data()) != 0)
            FPid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~TProcess() {
        if (Running()) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
    }
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;

    bool Started() const { return FPid > 0; }
    pid_t Pid() const { return FPid; }
    bool Running() {
        if (FPid <= 0 || FExited) return false;
        int status = 0;
        pid_t r = waitpid(FPid, &status, WNOHANG);
        if (r == FPid) {
            FExited = true;
            FStatus = status;
            return false;
        }
        return true;
    }
    void Signal(int ASignal) {
        if (Running()) kill(FPid, ASignal);
    }
    // Waits for the end; true when it ended within the time-out.
    bool WaitExit(std::chrono::milliseconds ATimeout = std::chrono::seconds(30)) {
        return WaitUntil([this] { return !Running(); }, ATimeout);
    }
    // The exit code (-1 while running or when ended by a signal).
    int ExitCode() {
        if (Running() || !FExited || !WIFEXITED(FStatus)) return -1;
        return WEXITSTATUS(FStatus);
    }
    // True when the run ended by a signal and the system wrote a core dump of it.
    bool CoreDumped() {
        return !Running() && FExited && WIFSIGNALED(FStatus) && WCOREDUMP(FStatus);
    }
    std::string Stderr() const { return ReadFileText(FStderr); }

private:
    pid_t FPid = -1;
    bool FExited = false;
    int FStatus = 0;
    std::string FStderr;
};
