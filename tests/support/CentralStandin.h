// The stand-in central node and validator (zorvik-central) for tests of the central-node and
// validator requests: it keeps its ledger over the chain folder that the stand-in node serves.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/TempDir.h"

// A child process controlled through its stdin and stdout, one line per command and answer.
class TControlledProcess {
public:
    explicit TControlledProcess(std::vector<std::string> AArgs) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<char*> argv;
        for (auto& a : AArgs) argv.push_back(a.data());
        argv.push_back(nullptr);
        FPid = ::fork();
        if (FPid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        FIn = in[1];
        FOut = out[0];
    }
    ~TControlledProcess() { Kill(); }
    TControlledProcess(const TControlledProcess&) = delete;
    TControlledProcess& operator=(const TControlledProcess&) = delete;

    std::string ReadLine() {
        std::string line;
        char c = 0;
        while (FOut >= 0 && ::read(FOut, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    // Sends one command line and answers its reply line.
    std::string Command(const std::string& ALine) {
        std::string l = ALine + "\n";
        if (::write(FIn, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return {};
        return ReadLine();
    }
    void Kill() {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
            FPid = -1;
        }
        if (FIn >= 0) ::close(FIn);
        if (FOut >= 0) ::close(FOut);
        FIn = FOut = -1;
    }

private:
    pid_t FPid = -1;
    int FIn = -1, FOut = -1;
};

#include "Net/Net.CustomSocket.h"

// The central node's time limits for tests: short pauses, but waits that a loaded sanitizer run
// still meets (a greeting ends its line, which ends its wait at once; only a silent central node
// waits out the deadline).
inline TCentralNodeTimings TestCentralTimings() {
    TCentralNodeTimings t = TCentralNodeTimings().Scaled(0.1);
    t.GreetingWaitMs = 3000;
    t.ReplyDeadlineMs = 5000;
    return t;
}

#if defined(ZORVIK_CENTRAL)
// zorvik-central over AData: the central node on a free port, and, when ANodeUpstream is given
// (the stand-in node's "host:port"), a validator node in front of it. Requests are recorded.
class TCentralStandin {
public:
    TCentralStandin(const std::string& AData, const std::string& ANodeUpstream,
                    std::vector<std::string> AArgs = {})
        : FRecord(AData + "/requests-" + std::to_string(++Instances()) + ".txt"),
          FProcess(Args(AData, ANodeUpstream, FRecord, AArgs)) {
        std::string line = FProcess.ReadLine();
        if (line.rfind("listening ", 0) != 0) return;
        std::string rest = line.substr(10);
        size_t space = rest.find(' ');
        FCentral = rest.substr(0, space);
        if (space != std::string::npos) FNode = rest.substr(space + 1);
    }

    bool Running() const { return !FCentral.empty(); }
    // "127.0.0.1:port" of the central node and of the validator node.
    const std::string& Central() const { return FCentral; }
    const std::string& Node() const { return FNode; }
    uint16_t CentralPort() const { return PortOf(FCentral); }
    uint16_t NodePort() const { return PortOf(FNode); }
    std::string Command(const std::string& ALine) { return FProcess.Command(ALine); }
    // Every request received so far, one per line as recorded.
    std::vector<std::string> Requests() const {
        std::vector<std::string> lines;
        std::string text = ReadFileText(FRecord), cur;
        for (char c : text) {
            if (c == '\n') {
                lines.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        return lines;
    }

private:
    static int& Instances() {
        static int n = 0;
        return n;
    }
    static uint16_t PortOf(const std::string& AAddress) {
        size_t colon = AAddress.rfind(':');
        return colon == std::string::npos
                   ? 0
                   : static_cast<uint16_t>(std::stoi(AAddress.substr(colon + 1)));
    }
    static std::vector<std::string> Args(const std::string& AData, const std::string& AUpstream,
                                         const std::string& ARecord,
                                         const std::vector<std::string>& AArgs) {
        std::vector<std::string> args = {ZORVIK_CENTRAL, "--data", AData,      "--port", "0",
                                         "--record",     ARecord,  "--control"};
        if (!AUpstream.empty()) {
            args.insert(args.end(), {"--node-port", "0", "--upstream", AUpstream});
        }
        args.insert(args.end(), AArgs.begin(), AArgs.end());
        return args;
    }

    std::string FRecord;
    TControlledProcess FProcess;
    std::string FCentral, FNode;
};
#endif
