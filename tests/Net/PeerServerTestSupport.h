// Shared by the peer server tests: a core double over chain files in memory that also relays,
// a peer connection speaking the node protocol, and signed command-100 requests.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "App/App.Commands.h"
#include "App/App.Logs.h"
#include "Crypto/Crypto.h"
#include "Net/Net.Protocol.h"
#include "Net/Net.Server.h"
#include "Net/Net.TcpSocket.h"
#include "Sync/SyncTestSupport.h"
#include "support/TempDir.h"

namespace peertest {

// The chain files in memory, UpdateTokensList counted, and SendToConfirm answered by a test's
// function.
class TServerCore : public synctest::TMemoryCore {
public:
    void UpdateTokensList() override { ++TokensListUpdates; }
    TBytes GetTokenChainBlocks(Integer ATokenID, Integer ASkip) override {
        return Slice(TokenChainBytes(ATokenID), kTokenChainBlockSize, ASkip);
    }
    TBytes GetDynTokenChainBlocks(Integer ATokenID, Integer ASkip) override {
        return Slice(TokenAccountBytes(ATokenID), kDynTokenChainBlockSize, ASkip);
    }
    std::string SendToConfirm(const std::string& AReqID, const std::string& AToSend) override {
        std::function<std::string(const std::string&, const std::string&)> confirm;
        {
            std::lock_guard<std::mutex> guard(FConfirmLock);
            confirm = FConfirm;
        }
        ++Relayed;
        return confirm ? confirm(AReqID, AToSend) : std::string("no central node");
    }
    void SetConfirm(std::function<std::string(const std::string&, const std::string&)> AConfirm) {
        std::lock_guard<std::mutex> guard(FConfirmLock);
        FConfirm = std::move(AConfirm);
    }

    std::atomic<int> TokensListUpdates{0};
    std::atomic<int> Relayed{0};

private:
    // At most one batch of the records from ASkip on, as the store reads them.
    static TBytes Slice(const TBytes& AData, int32_t ASize, Integer ASkip) {
        return synctest::TMemFile{ASize, AData}.Read(ASkip);
    }

    std::mutex FConfirmLock;
    std::function<std::string(const std::string&, const std::string&)> FConfirm;
};

// Loads a chain folder as WriteChainFolder writes it into ACore (empty files are left empty).
inline void LoadChainFolder(TServerCore& ACore, const std::string& ADir) {
    auto load = [&](const std::string& AFile, const std::function<void(const TBytes&)>& ASet) {
        const TBytes bytes = ReadFileBytes(ADir + "/" + AFile);
        if (!bytes.empty()) ASet(bytes);
    };
    load("dbc/token64.db", [&](const TBytes& B) { ACore.SetDynQRVChainBlocks(0, B); });
    load("dbc/token.chn", [&](const TBytes& B) { ACore.SetQRVChainBlocks(0, B); });
    load("dbc/icodat.db", [&](const TBytes& B) { ACore.SetTokenICOBlocks(0, B); });
    load("smartc/smartkey.db", [&](const TBytes& B) { ACore.SetSmartKeyBlocks(0, B); });
    for (Integer id : ACore.GetTokensToSynchronize()) {
        const std::string base = "smartc/" + std::to_string(id);
        load(base + ".chn", [&](const TBytes& B) { ACore.SetTokenChainBlocks(id, 0, B); });
        load(base + ".tkn", [&](const TBytes& B) { ACore.SetDynTokenChainBlocks(id, 0, B); });
    }
}

// One peer connection to 127.0.0.1:APort.
class TPeer {
public:
    explicit TPeer(int APort) { FConnected = FSocket.Connect("127.0.0.1", APort, 5000); }
    bool Connected() const { return FConnected; }
    bool Send(const std::vector<uint8_t>& ABytes) {
        return FSocket.SendAll(ABytes.data(), ABytes.size());
    }
    // Exactly ACount bytes within ATimeoutMs; false when they did not come.
    bool Receive(std::vector<uint8_t>& AOut, size_t ACount, int ATimeoutMs = 10000) {
        AOut.assign(ACount, 0);
        return ACount == 0 || FSocket.ReceiveExact(AOut.data(), ACount, ATimeoutMs, 0, nullptr) ==
                                  TTcpSocket::TReadResult::rrDone;
    }
    // The whole reply to a batch command: the count and the records.
    std::vector<uint8_t> Batch(const std::vector<uint8_t>& ARequest) {
        std::vector<uint8_t> count, records;
        if (!Send(ARequest) || !Receive(count, 4)) return {};
        const int32_t n = GetInt32LE(count.data());
        if (!IsValidBatchCount(n)) return count;
        if (!Receive(records, static_cast<size_t>(n) * NodeRecordSize(ARequest[0]))) return {};
        count.insert(count.end(), records.begin(), records.end());
        return count;
    }
    // The reply text of a command-100 request; "<no reply>" when none came within AWaitMs.
    std::string Validate(const std::string& AText, int AWaitMs = 10000) {
        std::vector<uint8_t> request(5);
        request[0] = kCmdValidation;
        PutInt32LE(request.data() + 1, static_cast<int32_t>(AText.size()));
        request.insert(request.end(), AText.begin(), AText.end());
        std::vector<uint8_t> length, text;
        if (!Send(request) || !Receive(length, 4, AWaitMs)) return "<no reply>";
        const int32_t m = GetInt32LE(length.data());
        if (m < 0 || m > (1 << 20) || !Receive(text, static_cast<size_t>(m))) return "<no reply>";
        return std::string(text.begin(), text.end());
    }
    // True when the server closes the connection within ATimeoutMs (nothing more arrives).
    bool ClosedByServer(int ATimeoutMs = 10000) {
        uint8_t byte = 0;
        return FSocket.ReceiveExact(&byte, 1, ATimeoutMs, 0, nullptr) ==
               TTcpSocket::TReadResult::rrClosed;
    }
    void Close() { FSocket.Close(); }

private:
    TTcpSocket FSocket;
    bool FConnected = false;
};

// A key pair and the token transfers it signs, built as the program's token transfer builds
// them: "TknCTransfer <id> <from> <to> <amount> <<sign line>> <signature> <public key> <token>".
struct TSigner {
    std::string PrivateKey = "1f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a7988";
    std::string PublicKey;

    TSigner() { TryGetPublicKey(PrivateKey, PublicKey); }
    // The key APrivateKey (64 hex digits).
    explicit TSigner(const std::string& APrivateKey) : PrivateKey(APrivateKey) {
        TryGetPublicKey(PrivateKey, PublicKey);
    }
    // The AIndex-th of a set of different keys.
    static TSigner Nth(int AIndex) {
        char first[3];
        std::snprintf(first, sizeof first, "%02x", 0x20 + AIndex);
        return TSigner(first + TSigner().PrivateKey.substr(2));
    }
    std::string Address() const { return PublicKey.substr(PublicKey.size() - 40); }
    std::string Sign(const std::string& ALine) const {
        std::string signature;
        SignMessage(ALine, HexToBytes(PrivateKey), signature);
        for (char& c : signature)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return signature;
    }
    // A request whose fields are given one by one; the sign line and signature as given.
    static std::string Request(const std::string& AReqID, const std::string& AFrom,
                               const std::string& ATo, const std::string& AAmount,
                               const std::string& ASignLine, const std::string& ASignature,
                               const std::string& APublicKey, const std::string& AToken) {
        return "TknCTransfer " + AReqID + " " + AFrom + " " + ATo + " " + AAmount + " <" +
               ASignLine + "> " + ASignature + " " + APublicKey + " " + AToken;
    }
    // A good transfer of AAmount from this key's address.
    std::string Transfer(const std::string& AReqID, const std::string& AAmount = "1.5") const {
        const std::string to(40, 'b'), token(40, 'c');
        const std::string line = Address() + " " + to + " " + token + " " + AAmount;
        return Request(AReqID, Address(), to, AAmount, line, Sign(line), PublicKey, token);
    }
};

// The global log object over a temporary folder, for as long as the object lives.
class TScopedLogs {
public:
    TScopedLogs() { Logs = new TLogs(FDir.Path()); }
    ~TScopedLogs() {
        delete Logs;
        Logs = nullptr;
    }
    std::string Connections() const { return ReadLogStream(FDir.Path(), "connections"); }

private:
    TTempDir FDir;
};

// A server over ACore (set as the program's core) with time limits scaled by AScale, listening
// on a free port of 127.0.0.1.
class TRunningServer {
public:
    TRunningServer(std::shared_ptr<TServerCore> ACore, double AScale = 1.0)
        : TRunningServer(ACore, TNodeServerTimings().Scaled(AScale)) {}
    TRunningServer(std::shared_ptr<TServerCore> ACore, const TNodeServerTimings& ATimings)
        : FCore(ACore) {
        AppCore = ACore;
        FServer.SetTimings(ATimings);
        FServer.Start("127.0.0.1", 0);
    }
    ~TRunningServer() {
        FServer.Stop();
        AppCore.reset();
    }
    TNodeServer& Server() { return FServer; }
    int Port() const { return FServer.Port(); }

private:
    std::shared_ptr<TServerCore> FCore;
    TNodeServer FServer;
};

}  // namespace peertest
