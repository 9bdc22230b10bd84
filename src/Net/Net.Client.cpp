#include "Net/Net.Client.h"

#include <algorithm>
#include <exception>
#include <map>
#include <stdexcept>

#include "App/App.Exceptions.h"
#include "App/App.Logs.h"
#include "Net/Net.Data.h"
#include "Net/Net.Protocol.h"
#include "Sync/Sync.QRVChain.h"
#include "Sync/Sync.TokensChains.h"

namespace {

// How often a wait for the central connection asks whether to give up.
constexpr int kGiveUpPollMs = 50;

// The gate of this thread's central-node request, if any.
thread_local TCentralRequestGate* GCurrentGate = nullptr;

// Splits "host:port" at spaces and colons: part 0 is the host, part 1 the port.
bool SplitNode(const std::string& ANode, std::string& AHost, uint16_t& APort) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : ANode) {
        if (c == ' ' || c == ':') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    if (parts.size() < 2) return false;
    int32_t port = 0;
    if (!TryStrToInt(parts[1], port) || port < 0 || port > 65535) return false;
    AHost = parts[0];
    APort = static_cast<uint16_t>(port);
    return true;
}

}  // namespace

TNodeClient::TNodeClient() = default;

TNodeClient::TNodeClient(const TSyncTimings& ATimings) : FTimings(ATimings) {}

TNodeClient::~TNodeClient() {
    Stop();
    JoinEnded();
}

void TNodeClient::Start() {
    std::lock_guard<std::mutex> guard(FLock);
    if (FStatus != TServerStatus::ssStoped) return;
    JoinEndedLocked();
    std::string first = FNodeSource.GetNodeToConnect ? FNodeSource.GetNodeToConnect()
                                                     : NodesManager.GetNodeToConnect();
    std::string second = FNodeSource.GetNodeToConnect ? FNodeSource.GetNodeToConnect()
                                                      : NodesManager.GetNodeToConnect();
    FStatus = TServerStatus::ssStarted;
    StartUpdaterLocked(true, first);
    StartUpdaterLocked(false, second);
}

void TNodeClient::Stop() {
    std::unique_lock<std::mutex> lock(FLock);
    if (FStatus != TServerStatus::ssStarted) return;
    FStatus = TServerStatus::ssShuttingDown;
    StopQRVChainUpdater();
    StopTokensChainsUpdater();
    // Each thread empties its slot when it ends; no thread is started again now.
    FSlotsFreed.wait(lock, [this] {
        return FQRVChainBlocksUpdater == nullptr && FTokensChainsBlocksUpdater == nullptr;
    });
    std::vector<std::unique_ptr<TSyncChain>> ended;
    ended.swap(FEnded);
    lock.unlock();
    for (auto& t : ended) t->WaitFor();
    ended.clear();
    lock.lock();
    FStatus = TServerStatus::ssStoped;
}

void TNodeClient::StartQRVChainUpdater(const std::string& ANode) {
    StartUpdaterLocked(true, ANode);
}

void TNodeClient::StartTokensChainsUpdater(const std::string& ANode) {
    StartUpdaterLocked(false, ANode);
}

void TNodeClient::StopQRVChainUpdater() {
    if (FQRVChainBlocksUpdater) FQRVChainBlocksUpdater->Terminate();
}

void TNodeClient::StopTokensChainsUpdater() {
    if (FTokensChainsBlocksUpdater) FTokensChainsBlocksUpdater->Terminate();
}

void TNodeClient::StartUpdaterLocked(bool AQRV, const std::string& ANode) {
    auto& slot = AQRV ? FQRVChainBlocksUpdater : FTokensChainsBlocksUpdater;
    if (slot) return;
    std::string host;
    uint16_t port = 0;
    if (!SplitNode(ANode, host, port)) {
        DoLog(std::string("<") + (AQRV ? "dbc" : "smartc") + "> Invalid node address " + ANode,
              TLogType::ERROR, TLogFolder::connections);
        return;
    }
    std::unique_ptr<TSyncChain> thread;
    if (AQRV) {
        thread = std::make_unique<TQRVChainBlocksUpdater>(host, port, FTimings);
        thread->SetOnDoTerminate([this](TSyncChain* t) { QRVChainUpdaterTerminated(t); });
    } else {
        thread = std::make_unique<TTokensChainsBlocksUpdater>(host, port, FTimings);
        thread->SetOnDoTerminate([this](TSyncChain* t) { TokensChainsUpdaterTerminated(t); });
    }
    slot = std::move(thread);
    if (FOnThreadStarted) FOnThreadStarted(slot->Name(), ANode);
    slot->Start();
}

void TNodeClient::QRVChainUpdaterTerminated(TSyncChain* AThread) {
    UpdaterTerminated(true, AThread);
}

void TNodeClient::TokensChainsUpdaterTerminated(TSyncChain* AThread) {
    UpdaterTerminated(false, AThread);
}

void TNodeClient::UpdaterTerminated(bool AQRV, TSyncChain* AThread) {
    // Runs on the ending thread: it gives its object up for joining and, after a
    // lost node while the client runs, starts its successor on another node.
    try {
        std::lock_guard<std::mutex> guard(FLock);
        auto& slot = AQRV ? FQRVChainBlocksUpdater : FTokensChainsBlocksUpdater;
        if (slot.get() != AThread) return;
        JoinEndedLocked();
        bool restart = AThread->IsError() && FStatus == TServerStatus::ssStarted;
        std::string failed = AThread->ConfiguredAddress();
        FEnded.push_back(std::move(slot));
        if (restart) {
            std::string next = FNodeSource.GetAnotherNodeToConnect
                                   ? FNodeSource.GetAnotherNodeToConnect(failed)
                                   : NodesManager.GetAnotherNodeToConnect(failed);
            const std::string line = std::string("<") + AThread->Name() + "> Moving from " +
                                     failed + " to " + next + ": " + AThread->FailReason();
            DoLogRepeated(line, line, TLogType::NONE, TLogFolder::connections);
            StartUpdaterLocked(AQRV, next);
        } else if (FStatus == TServerStatus::ssStarted) {
            DoLog(std::string("<") + AThread->Name() + "> Syncing stopped", TLogType::ERROR,
                  TLogFolder::connections);
        }
    } catch (const std::exception& e) {
        DoLog(std::string("<") + AThread->Name() + "> Restart failed: " + e.what(), TLogType::ERROR,
              TLogFolder::connections);
    }
    FSlotsFreed.notify_all();
}

void TNodeClient::JoinEndedLocked() {
    // Threads in the list have left their hand-off and only return; joining them
    // is short. The calling thread never joins itself.
    std::vector<std::unique_ptr<TSyncChain>> keep;
    for (auto& t : FEnded) {
        if (t->IsCurrentThread()) {
            keep.push_back(std::move(t));
        } else {
            t->WaitFor();
        }
    }
    FEnded.swap(keep);
}

void TNodeClient::JoinEnded() {
    std::lock_guard<std::mutex> guard(FLock);
    JoinEndedLocked();
}

bool TNodeClient::TTurnLock::LockUntil(TCentralClock::time_point ADeadline,
                                      const std::function<bool()>& AGiveUp) {
    std::unique_lock<std::mutex> guard(FLock);
    const uint64_t ticket = FNext++;
    FWaiting.push_back(ticket);
    for (;;) {
        if (!FHeld && FWaiting.front() == ticket) {
            FWaiting.pop_front();
            FHeld = true;
            return true;
        }
        bool giveUp = TCentralClock::now() >= ADeadline;
        if (!giveUp && AGiveUp) {
            // Asked without the lock: the test may take locks of its own.
            guard.unlock();
            giveUp = AGiveUp();
            guard.lock();
        }
        if (giveUp) {
            FWaiting.erase(std::find(FWaiting.begin(), FWaiting.end(), ticket));
            // The caller behind may be next now.
            FTurn.notify_all();
            return false;
        }
        FTurn.wait_until(guard, std::min(ADeadline, TCentralClock::now() +
                                                        std::chrono::milliseconds(kGiveUpPollMs)));
    }
}

void TNodeClient::TTurnLock::Unlock() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FHeld = false;
    }
    FTurn.notify_all();
}

void TNodeClient::TTurnLock::Wake() {
    std::lock_guard<std::mutex> guard(FLock);
    FTurn.notify_all();
}

TCentralRequestGate::TCentralRequestGate(std::function<bool()> AWanted,
                                         std::function<bool()> ABeginWrite)
    : FWanted(std::move(AWanted)), FBeginWrite(std::move(ABeginWrite)), FOuter(GCurrentGate) {
    GCurrentGate = this;
}

TCentralRequestGate::~TCentralRequestGate() { GCurrentGate = FOuter; }

TCentralRequestGate* TCentralRequestGate::Current() { return GCurrentGate; }

void TNodeClient::CancelRequests() {
    int64_t none = 0;
    const int64_t now = TCentralClock::now().time_since_epoch().count();
    FCancelledAtNs.compare_exchange_strong(none, now);
    FCancelled.store(true);
    FCentralLock.Wake();
}

bool TNodeClient::GraceOver() const {
    if (!FCancelled.load()) return false;
    int graceMs = 0;
    {
        std::lock_guard<std::mutex> guard(FTimingsLock);
        graceMs = FCentralTimings.StopGraceMs;
    }
    const TCentralClock::time_point cancelled{TCentralClock::duration(FCancelledAtNs.load())};
    return TCentralClock::now() >= cancelled + std::chrono::milliseconds(graceMs);
}

std::string TNodeClient::DoRequest(const std::string& AReqID, const std::string& ARequest) {
    static const std::string kUnanswered = "URKError * * 15";
    TCentralNodeTimings timings;
    {
        std::lock_guard<std::mutex> guard(FTimingsLock);
        timings = FCentralTimings;
    }
    // Counted from the asking: a caller behind others waits for its turn within its own limit.
    const auto deadline =
        TCentralClock::now() + std::chrono::milliseconds(timings.ReplyDeadlineMs);
    TCentralRequestGate* gate = TCentralRequestGate::Current();
    bool withdrawn = false;
    // Until its line is written a request ends at once when cancelled or withdrawn.
    auto unsent = [&] {
        if (gate && !gate->Wanted()) withdrawn = true;
        return withdrawn || FCancelled.load();
    };
    auto failed = [&] {
        if (!withdrawn) DoLog("Server did not respond", TLogType::ERROR, TLogFolder::tcp);
        return kUnanswered;
    };
    // One whole request at a time: window requests all carry "*" and relayed peer
    // requests carry IDs the peer chose, so replies on a shared connection could
    // not be told apart.
    if (!FCentralLock.LockUntil(deadline, unsent)) return failed();
    struct TTurn {
        TTurnLock& Lock;
        ~TTurn() { Lock.Unlock(); }
    } turn{FCentralLock};
    if (!FRemoteServer) FRemoteServer = std::make_unique<TCustomSocket>(timings);
    FRemoteServer->SetTimings(timings);
    try {
        FRemoteServer->Connect(CentralNodeHost, CentralNodePort, TCentralWait{deadline, unsent});
        // The last moment a request may be withdrawn: from here on its line is written.
        bool send = !unsent();
        if (send && gate && !gate->BeginWrite()) {
            withdrawn = true;
            send = false;
        }
        if (!send) {
            FRemoteServer->Disconnect();
            return failed();
        }
        std::string reply;
        try {
            reply = FRemoteServer->DoRequest(AReqID, ARequest,
                                             TCentralWait{deadline, [this] { return GraceOver(); }});
        } catch (...) {
            FRemoteServer->Disconnect();
            throw;
        }
        FRemoteServer->Disconnect();
        return reply;
    } catch (const ESocketError&) {
        FRemoteServer->Disconnect();
        return failed();
    }
}

namespace {

// True when every node of the pool has refused the connection at least three times.
bool EveryNodeRefused(const std::map<std::string, int>& ARefused) {
    for (const std::string& node : NodesManager.Nodes()) {
        auto it = ARefused.find(node);
        if (it == ARefused.end() || it->second < 3) return false;
    }
    return true;
}

}  // namespace

std::string TNodeClient::DoRequestToValidator(const std::string& ARequest) {
    TValidatorTimings timings;
    {
        std::lock_guard<std::mutex> guard(FTimingsLock);
        timings = FValidatorTimings;
    }
    std::map<std::string, int> refused;
    std::string reply;
    int attempts = 0;
    do {
        // A fresh socket per attempt: a failed exchange must not leave the next
        // attempt on the node that failed.
        TLightSocket socket(timings);
        socket.SetStop([this] { return FCancelled.load(); });
        std::string node;
        for (;;) {
            if (FCancelled.load()) throw EValidatorDidNotAnswerError();
            node = NodesManager.GetAnotherNodeToConnect(node);
            std::string host;
            uint16_t port = 0;
            if (SplitNode(node, host, port) && socket.Connect(host, port)) break;
            ++refused[node];
            if (EveryNodeRefused(refused)) throw EValidatorDidNotAnswerError();
        }
        try {
            reply = socket.DoRequest(kCmdValidation, ARequest);
        } catch (const ESocketError&) {
            if (FCancelled.load()) throw EValidatorDidNotAnswerError();
            reply.clear();
        }
        // A request that reached a validator whole may have been carried out there, whatever
        // became of its answer: sent to another validator, the same transfer could be carried
        // out twice.
        if (reply.empty() && socket.RequestSent()) {
            DoLog("Validator " + socket.AddrPort() +
                      " did not answer a request it received; it is not sent to another validator",
                  TLogType::ERROR, TLogFolder::connections);
            throw EValidatorDidNotAnswerError();
        }
        if (reply.empty()) DoLog("Changing validator...", TLogType::ERROR, TLogFolder::connections);
        ++attempts;
    } while (reply.empty() && attempts < 3);
    if (reply.empty()) throw EValidatorDidNotAnswerError();
    return reply;
}

void TNodeClient::SetCentralNodeTimings(const TCentralNodeTimings& ATimings) {
    std::lock_guard<std::mutex> guard(FTimingsLock);
    FCentralTimings = ATimings;
}

void TNodeClient::SetValidatorTimings(const TValidatorTimings& ATimings) {
    std::lock_guard<std::mutex> guard(FTimingsLock);
    FValidatorTimings = ATimings;
}

TNodeClient::TServerStatus TNodeClient::Status() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FStatus;
}

void TNodeClient::SetTimings(const TSyncTimings& ATimings) {
    std::lock_guard<std::mutex> guard(FLock);
    FTimings = ATimings;
}

void TNodeClient::SetNodeSource(TNodeSource ASource) {
    std::lock_guard<std::mutex> guard(FLock);
    FNodeSource = std::move(ASource);
}

void TNodeClient::SetOnThreadStarted(
    std::function<void(const std::string&, const std::string&)> AHook) {
    std::lock_guard<std::mutex> guard(FLock);
    FOnThreadStarted = std::move(AHook);
}
