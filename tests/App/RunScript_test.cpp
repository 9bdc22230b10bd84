// The README's command that runs the program over the local stand-in network (scripts/run): a
// port another program holds stops it before anything is built or started, with the port and the
// variable that chooses it named, so the program never talks to a server that is not the
// stand-in's. The script used fixed ports and started the program whatever held them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/LoopbackPorts.h"
#include "support/TempDir.h"
#include "support/Wait.h"

extern char** environ;

namespace {

const char* const kPortNames[] = {"STANDIN_PORT", "CENTRAL_PORT", "NODE_PORT", "LISTEN_PORT",
                                  "HTTP_PORT"};

struct TRun {
    bool Ended = false;
    int ExitCode = -1;
    std::string Stderr;
};

// Runs "bash scripts/run" with AVariables added to the environment; a run that has not ended
// within ATimeoutMs (it went on to build) is ended, with everything it started.
TRun RunScript(const std::map<std::string, std::string>& AVariables, int ATimeoutMs = 60000) {
    TTempDir dir;
    const std::string errPath = dir.Path() + "/stderr";
    std::vector<std::string> env;
    for (const auto& [name, value] : AVariables) env.push_back(name + "=" + value);
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (AVariables.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string bash = "bash", script = std::string(ZORVIK_SOURCE_DIR) + "/scripts/run";
    char* argv[] = {bash.data(), script.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "bash", &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    TRun run;
    if (spawned != 0) return run;
    int status = 0;
    run.Ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, ATimeoutMs);
    if (!run.Ended) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
        run.ExitCode = WEXITSTATUS(status);
    }
    run.Stderr = ReadFileText(errPath);
    return run;
}

}  // namespace

TEST(RunScript, APortAnotherProgramHoldsStopsItBeforeAnythingStarts) {
    for (const char* taken : kPortNames) {
        SCOPED_TRACE(taken);
        TLoopbackListener stranger(8);
        ASSERT_GT(stranger.Port(), 0);
        TLoopbackPorts free(5);
        std::map<std::string, std::string> variables;
        for (size_t i = 0; i < 5; ++i) variables[kPortNames[i]] = std::to_string(free[i]);
        variables[taken] = std::to_string(stranger.Port());
        const TRun run = RunScript(variables);
        ASSERT_TRUE(run.Ended) << "it went on with the port taken";
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_NE(run.Stderr.find("port " + std::to_string(stranger.Port()) + " (" + taken +
                                  ") is taken"),
                  std::string::npos)
            << run.Stderr;
    }
}

// A copy of the program already started by this user (it holds the lock) stops the script too:
// it would otherwise rewrite that copy's settings and start a network for a program that cannot
// start.
TEST(RunScript, ACopyAlreadyStartedStopsItBeforeAnythingStarts) {
    TTempDir runtime;
    std::filesystem::create_directory(runtime.Path() + "/tmp");
    const std::string lock = runtime.Path() + "/tmp/Zorvik.pid";
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    TLoopbackPorts free(5);
    std::map<std::string, std::string> variables{{"XDG_RUNTIME_DIR", runtime.Path()}};
    for (size_t i = 0; i < 5; ++i) variables[kPortNames[i]] = std::to_string(free[i]);
    const TRun run = RunScript(variables);
    ::close(fd);
    ASSERT_TRUE(run.Ended) << "it went on with a copy started";
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Stderr.find("Zorvik is already started for this user (it holds " + lock),
              std::string::npos)
        << run.Stderr;
}

TEST(RunScript, PortsThatCannotServeAreRefusedByName) {
    TLoopbackPorts free(5);
    const struct {
        const char* Name;
        std::string Value, Said;
    } cases[] = {
        {"HTTP_PORT", "http", "HTTP_PORT=http is not a port"},
        {"LISTEN_PORT", "65536", "LISTEN_PORT=65536 is not a port"},
        {"NODE_PORT", "0", "NODE_PORT=0 is not a port"},
        {"CENTRAL_PORT", std::to_string(free[0]), "is given to two of"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name + (" = " + c.Value));
        std::map<std::string, std::string> variables;
        for (size_t i = 0; i < 5; ++i) variables[kPortNames[i]] = std::to_string(free[i]);
        variables[c.Name] = c.Value;
        const TRun run = RunScript(variables);
        ASSERT_TRUE(run.Ended);
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_NE(run.Stderr.find(c.Said), std::string::npos) << run.Stderr;
    }
}
