// Shared by the sync and net tests: a core double that keeps the chain files in
// memory, a writer of chain-file folders for the stand-in node, and a handle on a
// running stand-in process (the window double is support/RecordingUI.h).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "App/App.Intf.h"
#include "ChainGen.h"
#include "Blockchain/Blockchain.BaseTypes.h"
#include "Net/Net.Protocol.h"
#include "Net/Net.TcpSocket.h"
#include "support/FakeAppCore.h"
#include "support/LoopbackPorts.h"
#include "support/RecordingUI.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace synctest {

// One chain file in memory, written like the store writes: at an index, whole
// records only.
struct TMemFile {
    int32_t Size;
    TBytes Data;
    int32_t Count() const { return static_cast<int32_t>(Data.size() / Size); }
    TBytes Read(int32_t AFrom) const {
        if (AFrom < 0 || AFrom >= Count()) return {};
        int32_t n = std::min(kNodeBatchMax, Count() - AFrom);
        return TBytes(Data.begin() + static_cast<size_t>(AFrom) * Size,
                      Data.begin() + static_cast<size_t>(AFrom + n) * Size);
    }
    void Write(int32_t AFrom, const TBytes& ABytes) {
        if (AFrom < 0 || ABytes.empty() || ABytes.size() % Size != 0) return;
        size_t at = static_cast<size_t>(AFrom) * Size;
        if (Data.size() < at + ABytes.size()) Data.resize(at + ABytes.size());
        std::memcpy(Data.data() + at, ABytes.data(), ABytes.size());
    }
};

// The core as the sync threads see it, over files in memory. The registry
// registers and follows new tokens as the store does.
class TMemoryCore : public TFakeAppCore {
public:
    TMemoryCore() = default;

    Integer GetUserID() override { return -1; }
    bool GetLoadingStatus() override { return FLoadingDone.load(); }
    void SetLoadingStatus(const bool AIsDone) override { FLoadingDone.store(AIsDone); }

    Integer GetQRVChainBlockSize() override { return kQRVChainBlockSize; }
    Integer GetQRVChainBlocksCount() override { return Count(FChain); }
    TBytes GetQRVChainBlocks(Integer ASkip) override { return Read(FChain, ASkip); }
    void SetQRVChainBlocks(Integer ASkip, const TBytes& ABytes) override {
        Write(FChain, ASkip, ABytes);
    }
    Integer GetDynQRVChainBlockSize() override { return kDynQRVChainBlockSize; }
    Integer GetDynQRVChainBlocksCount() override { return Count(FAccounts); }
    TBytes GetDynQRVChainBlocks(Integer ASkip) override { return Read(FAccounts, ASkip); }
    void SetDynQRVChainBlocks(Integer ASkip, const TBytes& ABytes) override {
        Write(FAccounts, ASkip, ABytes);
    }
    Integer GetTokenICOBlockSize() override { return kTokenICOBlockSize; }
    Integer GetTokenICOBlocksCount() override { return Count(FICO); }
    TBytes GetTokenICOBlocks(Integer ASkip) override { return Read(FICO, ASkip); }
    void SetTokenICOBlocks(Integer ASkip, const TBytes& ABytes) override {
        Write(FICO, ASkip, ABytes);
    }
    // The token list, as the store answers it: the two leading records left out.
    std::vector<TTokenICODat> GetTokensICOs(Integer ASkip, Integer ARows) override {
        std::lock_guard<std::mutex> guard(FLock);
        std::vector<TTokenICODat> all = RecordsFromBytes<TTokenICODat>(FICO.Data);
        const int64_t first = static_cast<int64_t>(ASkip) + 2;
        if (ASkip < 0 || first >= static_cast<int64_t>(all.size())) return {};
        const size_t end = std::min(all.size(), static_cast<size_t>(first) + ARows);
        return std::vector<TTokenICODat>(all.begin() + first, all.begin() + end);
    }
    // Record ATokenID of the registrations: the registration of token ATokenID.
    bool TryGetTokenICOByID(Integer ATokenID, TTokenICODat& ATokenICO) override {
        std::lock_guard<std::mutex> guard(FLock);
        if (ATokenID < 0 || ATokenID >= FICO.Count()) return false;
        ATokenICO.Assign(FICO.Data.data() + static_cast<size_t>(ATokenID) * kTokenICOBlockSize);
        return true;
    }
    Integer GetSmartKeyBlocksCount() override { return Count(FSmartKeys); }
    Integer GetSmartKeyBlockSize() override { return kSmartKeyBlockSize; }
    TBytes GetSmartKeyBlocks(Integer ASkip) override { return Read(FSmartKeys, ASkip); }
    void SetSmartKeyBlocks(Integer ASkip, const TBytes& ABytes) override {
        std::lock_guard<std::mutex> guard(FLock);
        FSmartKeys.Write(ASkip, ABytes);
        for (auto& key : RecordsFromBytes<TCSmartKey>(ABytes)) {
            if (FTokenChains.count(key.SmartID()) != 0) {
                throw std::runtime_error("token ID registered twice");
            }
            FTokenChains.emplace(key.SmartID(),
                                 std::make_pair(TMemFile{kTokenChainBlockSize, {}},
                                                TMemFile{kDynTokenChainBlockSize, {}}));
            FFollowed.push_back(key.SmartID());
        }
    }
    bool TryGetSmartKey(Integer ATokenID, TCSmartKey& ASmartKey) override {
        std::lock_guard<std::mutex> guard(FLock);
        for (auto& key : RecordsFromBytes<TCSmartKey>(FSmartKeys.Data)) {
            if (key.SmartID() == ATokenID) {
                ASmartKey = key;
                return true;
            }
        }
        return false;
    }
    std::vector<Integer> GetTokensToSynchronize() override {
        std::lock_guard<std::mutex> guard(FLock);
        return FFollowed;
    }
    void AddTokenToSynchronize(Integer ATokenID) override {
        std::lock_guard<std::mutex> guard(FLock);
        FFollowed.push_back(ATokenID);
    }
    Integer GetTokenChainBlocksCount(Integer ATokenID) override {
        std::lock_guard<std::mutex> guard(FLock);
        auto it = FTokenChains.find(ATokenID);
        return it == FTokenChains.end() ? 0 : it->second.first.Count();
    }
    Integer GetTokenChainBlockSize() override { return kTokenChainBlockSize; }
    void SetTokenChainBlocks(Integer ATokenID, Integer ASkip, const TBytes& ABytes) override {
        std::lock_guard<std::mutex> guard(FLock);
        auto it = FTokenChains.find(ATokenID);
        if (it != FTokenChains.end()) it->second.first.Write(ASkip, ABytes);
    }
    Integer GetDynTokenChainBlocksCount(Integer ATokenID) override {
        std::lock_guard<std::mutex> guard(FLock);
        auto it = FTokenChains.find(ATokenID);
        return it == FTokenChains.end() ? 0 : it->second.second.Count();
    }
    Integer GetDynTokenChainBlockSize() override { return kDynTokenChainBlockSize; }
    void SetDynTokenChainBlocks(Integer ATokenID, Integer ASkip, const TBytes& ABytes) override {
        std::lock_guard<std::mutex> guard(FLock);
        auto it = FTokenChains.find(ATokenID);
        if (it != FTokenChains.end()) it->second.second.Write(ASkip, ABytes);
    }

    // For the tests.
    TBytes ChainBytes() { return Copy(FChain); }
    TBytes AccountBytes() { return Copy(FAccounts); }
    TBytes ICOBytes() { return Copy(FICO); }
    TBytes SmartKeyBytes() { return Copy(FSmartKeys); }
    TBytes TokenChainBytes(Integer AID) { return TokenBytes(AID, true); }
    TBytes TokenAccountBytes(Integer AID) { return TokenBytes(AID, false); }
    void Follow(Integer AID) { AddTokenToSynchronize(AID); }
    size_t TotalBytes() {
        std::lock_guard<std::mutex> guard(FLock);
        size_t n =
            FChain.Data.size() + FAccounts.Data.size() + FICO.Data.size() + FSmartKeys.Data.size();
        for (auto& [id, pair] : FTokenChains) n += pair.first.Data.size() + pair.second.Data.size();
        return n;
    }

private:
    TBytes TokenBytes(Integer AID, bool AChain) {
        std::lock_guard<std::mutex> guard(FLock);
        auto it = FTokenChains.find(AID);
        if (it == FTokenChains.end()) return TBytes();
        return AChain ? it->second.first.Data : it->second.second.Data;
    }
    Integer Count(const TMemFile& AFile) {
        std::lock_guard<std::mutex> guard(FLock);
        return AFile.Count();
    }
    TBytes Read(const TMemFile& AFile, Integer ASkip) {
        std::lock_guard<std::mutex> guard(FLock);
        return AFile.Read(ASkip);
    }
    void Write(TMemFile& AFile, Integer ASkip, const TBytes& ABytes) {
        std::lock_guard<std::mutex> guard(FLock);
        AFile.Write(ASkip, ABytes);
    }
    TBytes Copy(const TMemFile& AFile) {
        std::lock_guard<std::mutex> guard(FLock);
        return AFile.Data;
    }

    std::mutex FLock;
    std::atomic<bool> FLoadingDone{false};
    TMemFile FChain{kQRVChainBlockSize, {}};
    TMemFile FAccounts{kDynQRVChainBlockSize, {}};
    TMemFile FICO{kTokenICOBlockSize, {}};
    TMemFile FSmartKeys{kSmartKeyBlockSize, {}};
    std::map<Integer, std::pair<TMemFile, TMemFile>> FTokenChains;
    std::vector<Integer> FFollowed;
};

// Writes a folder of chain files as a node keeps them, with the chain generator:
// dbc/token64.db, dbc/token.chn, dbc/icodat.db, smartc/smartkey.db and each
// token's .chn and .tkn (token IDs from 2).
struct TChainSpec {
    int32_t Accounts = 10;
    int32_t Blocks = 20;
    std::vector<std::pair<int32_t, int32_t>> Tokens;  // (accounts, blocks) per token, IDs from 2
    uint64_t Seed = 7;
    // What the records carry as received (transaction IDs, statuses, padding, string tails)
    // filled at random, as a node of another writer may send them.
    bool Arbitrary = true;
};

// The generator's options for the chain of ASpec in ADir (tests rebuild the generator with them
// to know every block, account and balance of the chain).
inline TChainGenOptions ChainGenOptions(const std::string& ADir, const TChainSpec& ASpec) {
    TChainGenOptions opt;
    opt.OutDir = ADir;
    opt.Accounts = ASpec.Accounts;
    opt.Blocks = ASpec.Blocks;
    opt.Tokens = static_cast<int32_t>(ASpec.Tokens.size());
    // The generator gives every token the same size: the first token's.
    if (!ASpec.Tokens.empty()) {
        opt.TokenAccounts = ASpec.Tokens.front().first;
        opt.TokenBlocks = ASpec.Tokens.front().second;
    }
    opt.Seed = ASpec.Seed;
    opt.Arbitrary = ASpec.Arbitrary;
    return opt;
}

inline void WriteChainFolder(const std::string& ADir, const TChainSpec& ASpec) {
    TChainGen(ChainGenOptions(ADir, ASpec)).WriteFiles();
}

#ifdef ZORVIK_STANDIN
// The stand-in node as a child process, controlled through its stdin and stdout.
class TStandin {
public:
    explicit TStandin(const std::string& AData, std::vector<std::string> AArgs = {},
                      int APort = 0) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> args = {ZORVIK_STANDIN,        "--data",   AData, "--port",
                                         std::to_string(APort), "--control"};
        args.insert(args.end(), AArgs.begin(), AArgs.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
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
        std::string line = ReadLine();
        if (line.rfind("listening ", 0) == 0) {
            FAddress = line.substr(10);
            FPort = std::stoi(FAddress.substr(FAddress.rfind(':') + 1));
        }
    }
    ~TStandin() { Kill(); }

    bool Running() const { return FPort > 0; }
    const std::string& Address() const { return FAddress; }
    int Port() const { return FPort; }

    // Sends one control command and answers its reply line.
    std::string Command(const std::string& ALine) {
        std::string l = ALine + "\n";
        if (::write(FIn, l.data(), l.size()) != static_cast<ssize_t>(l.size()))
            return std::string();
        return ReadLine();
    }

    void Kill() {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            int status = 0;
            ::waitpid(FPid, &status, 0);
            FPid = -1;
        }
        if (FIn >= 0) ::close(FIn);
        if (FOut >= 0) ::close(FOut);
        FIn = FOut = -1;
    }

private:
    std::string ReadLine() {
        std::string line;
        char c = 0;
        while (FOut >= 0 && ::read(FOut, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    pid_t FPid = -1;
    int FIn = -1, FOut = -1;
    std::string FAddress;
    int FPort = 0;
};
#endif

// The stand-in's reply to "history": per connection, in the order accepted, the
// requests it received ("101", "102:3000", "106:2:0", "0").
inline std::vector<std::vector<std::string>> ParseHistory(const std::string& AReply) {
    std::vector<std::vector<std::string>> out;
    std::string body = AReply.rfind("history ", 0) == 0 ? AReply.substr(8) : std::string();
    std::vector<std::string> conn;
    std::string cur;
    for (char c : body + ";") {
        if (c == ',' || c == ';') {
            if (!cur.empty()) conn.push_back(cur);
            cur.clear();
            if (c == ';') {
                out.push_back(conn);
                conn.clear();
            }
        } else {
            cur += c;
        }
    }
    return out;
}

// The first connection of a history whose first request is AFirst (empty when none).
inline std::vector<std::string> ConnectionStartingWith(
    const std::vector<std::vector<std::string>>& AHistory, const std::string& AFirst) {
    for (const auto& conn : AHistory) {
        if (!conn.empty() && conn.front() == AFirst) return conn;
    }
    return {};
}

// A port on 127.0.0.1 that answers no connection request: its listener's accept
// queue is full, so a connect waits until it gives up.
class TBlackHole {
public:
    TBlackHole() {
        for (int i = 0; i < 8 && !FFull; ++i) {
            auto s = std::make_unique<TTcpSocket>();
            FFull = !s->Connect("127.0.0.1", Port(), 300);
            FFillers.push_back(std::move(s));
        }
    }
    bool Full() const { return FFull; }
    int Port() const { return FListener.Port(); }
    std::string Address() const { return "127.0.0.1:" + std::to_string(Port()); }

private:
    TLoopbackListener FListener{0};
    bool FFull = false;
    // Freed before the listener.
    std::vector<std::unique_ptr<TTcpSocket>> FFillers;
};

// How many sockets of this machine wait for the answer to a connection request to
// 127.0.0.1:APort (state SYN_SENT): connects in progress to a port that does not answer.
inline int ConnectsInProgressTo(int APort) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);  // the column titles
    int n = 0;
    char want[16];
    std::snprintf(want, sizeof want, "0100007F:%04X", static_cast<unsigned>(APort));
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (remote == want && state == "02") ++n;
    }
    return n;
}

// A settings text for a program that syncs from the node at ANodeAddress only,
// with no token followed, listening on the two ports AOwnPorts holds for it (keep
// them held while the program runs).
inline std::string NodeSettings(const std::string& ANodeAddress, const TLoopbackPorts& AOwnPorts) {
    return "[connections]\nlisten_to=127.0.0.1:" + std::to_string(AOwnPorts[0]) + "\nnodes=[" +
           ANodeAddress + "]\n[http]\nport=" + std::to_string(AOwnPorts[1]) +
           "\n[sync]\ntokens=[]\n";
}

}  // namespace synctest
