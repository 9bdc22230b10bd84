#include "Net/Net.Client.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <map>
#include <stdexcept>

#include "App/App.Exceptions.h"
#include "App/App.Logs.h"
#include "Net/Net.Data.h"
#include "Net/Net.Protocol.h"
#include "Net/Net.RequestGate.h"
#include "Sync/Sync.QRVChain.h"
#include "Sync/Sync.TokensChains.h"

TNodeClient::TNodeClient() : TNodeClient(TSyncTimings()) {}

TNodeClient::TNodeClient(const TSyncTimings& ATimings)
    : FPool(std::make_unique<TSyncPool>([this] {
          std::function<std::vector<std::string>()> nodes;
          {
              std::lock_guard<std::mutex> guard(FLock);
              nodes = FNodeSource.Nodes;
          }
          return nodes ? nodes() : NodesManager.Nodes();
      })),
      FTimings(ATimings),
      FWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

bool TNodeClient::TokenOnItsWay(int32_t ATokenID) const { return FPool->TokenOnItsWay(ATokenID); }

TNodeClient::~TNodeClient() {
    Stop();
    JoinEnded();
    FRemoteServer.reset();
    if (FWakeFd >= 0) ::close(FWakeFd);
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
    FPool->SetTimings(FTimings);
    FPool->ResumeProbes();
    // A thread that cannot be created now must not end the program: its kind is started when the
    // other kind's thread ends (it does, to move or after an error), or at the next Start.
    for (const bool qrv : {true, false}) {
        try {
            StartUpdaterLocked(qrv, qrv ? first : second);
        } catch (const std::exception& e) {
            FPendingStart[qrv ? 0 : 1] = qrv ? first : second;
            DoLog(std::string("<") + (qrv ? "dbc" : "smartc") + "> Start failed: " + e.what() +
                      "; started again when the other sync thread ends",
                  TLogType::ERROR, TLogFolder::connections);
        }
    }
}

void TNodeClient::Stop() {
    std::unique_lock<std::mutex> lock(FLock);
    if (FStatus != TServerStatus::ssStarted) return;
    FStatus = TServerStatus::ssShuttingDown;
    StopQRVChainUpdater();
    StopTokensChainsUpdater();
    FRetryWake.notify_all();
    // Each thread empties its slot when it ends; no thread is started again now.
    FSlotsFreed.wait(lock, [this] {
        return FQRVChainBlocksUpdater == nullptr && FTokensChainsBlocksUpdater == nullptr;
    });
    std::vector<std::unique_ptr<TSyncChain>> ended;
    ended.swap(FEnded);
    lock.unlock();
    for (auto& t : ended) t->WaitFor();
    ended.clear();
    // Outside the lock: a probe notes what it learnt through the pool, which asks the node
    // source under it.
    FPool->StopProbes();
    lock.lock();
    FPendingStart[0].clear();
    FPendingStart[1].clear();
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

void TNodeClient::StartUpdaterLocked(bool AQRV, const std::string& ANode, int AErrorStreak) {
    auto& slot = AQRV ? FQRVChainBlocksUpdater : FTokensChainsBlocksUpdater;
    if (slot) return;
    std::string host;
    uint16_t port = 0;
    if (!SplitNodeAddress(ANode, host, port)) {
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
    thread->SetPool(FPool.get(), ANode);
    thread->SetErrorStreak(AErrorStreak);
    thread->SetStorage(FStorage);
    // Started before it takes the slot: a thread that cannot be created leaves the slot empty.
    thread->Start();
    slot = std::move(thread);
    if (FOnThreadStarted) FOnThreadStarted(slot->Name(), ANode);
}

void TNodeClient::QRVChainUpdaterTerminated(TSyncChain* AThread) {
    UpdaterTerminated(true, AThread);
}

void TNodeClient::TokensChainsUpdaterTerminated(TSyncChain* AThread) {
    UpdaterTerminated(false, AThread);
}

void TNodeClient::UpdaterTerminated(bool AQRV, TSyncChain* AThread) {
    // Runs on the ending thread: it gives its object up for joining and, while the client runs,
    // starts its successor: on another node after it left its node, on the same node after an
    // error stopped it (it has waited its pause).
    std::unique_lock<std::mutex> lock(FLock);
    auto& slot = AQRV ? FQRVChainBlocksUpdater : FTokensChainsBlocksUpdater;
    if (slot.get() != AThread) return;
    JoinEndedLocked();
    const bool moving = AThread->IsError();
    // Only Stop asks the threads to end: any other end is replaced while the client runs.
    const bool restart = FStatus == TServerStatus::ssStarted;
    const std::string failed = AThread->ConfiguredAddress();
    FEnded.push_back(std::move(slot));
    if (restart) {
        // The other kind, if its thread could not be created at Start.
        std::string& pending = FPendingStart[AQRV ? 1 : 0];
        if (!pending.empty()) {
            try {
                StartUpdaterLocked(!AQRV, pending);
                pending.clear();
            } catch (const std::exception&) {
            }
        }
        std::string next = failed;
        if (moving) {
            try {
                next = AThread->NextNode();
                if (next.empty()) {
                    next = FNodeSource.GetAnotherNodeToConnect
                               ? FNodeSource.GetAnotherNodeToConnect(failed)
                               : NodesManager.GetAnotherNodeToConnect(failed);
                }
            } catch (const std::exception&) {
                next = failed;  // the same node rather than none
            }
            const std::string line = std::string("<") + AThread->Name() + "> Moving from " +
                                     failed + " to " + next + ": " + AThread->FailReason();
            DoLogRepeated(line, line, TLogType::NONE, TLogFolder::connections);
        }
        // A thread that cannot be created now (no thread or memory left) is tried again after a
        // pause, growing as after errors, for as long as the client runs: syncing never stops
        // for good. Meanwhile this ending thread waits outside the list joined under the lock.
        for (int attempt = 1;; ++attempt) {
            try {
                StartUpdaterLocked(AQRV, next, AThread->ErrorStreak());
                break;
            } catch (const std::exception& e) {
                const int pause = TSyncChain::ErrorPauseMs(FTimings, attempt);
                DoLog(std::string("<") + AThread->Name() + "> Restart failed: " + e.what() +
                          "; trying again in " + std::to_string(pause) + " ms",
                      TLogType::ERROR, TLogFolder::connections);
                FRetrying.push_back(AThread);
                FSlotsFreed.notify_all();
                FRetryWake.wait_for(lock, std::chrono::milliseconds(pause),
                                    [this] { return FStatus != TServerStatus::ssStarted; });
                FRetrying.erase(std::find(FRetrying.begin(), FRetrying.end(), AThread));
                if (FStatus != TServerStatus::ssStarted) break;
            }
        }
    }
    lock.unlock();
    FSlotsFreed.notify_all();
}

void TNodeClient::JoinEndedLocked() {
    // Threads in the list have left their hand-off and only return; joining them
    // is short. The calling thread never joins itself.
    std::vector<std::unique_ptr<TSyncChain>> keep;
    for (auto& t : FEnded) {
        const bool retrying =
            std::find(FRetrying.begin(), FRetrying.end(), t.get()) != FRetrying.end();
        if (t->IsCurrentThread() || retrying) {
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

bool TNodeClient::TTurnLock::LockUntil(TWaiter& AWaiter, TCentralClock::time_point ADeadline,
                                       const std::function<bool()>& AGiveUp) {
    std::unique_lock<std::mutex> guard(FLock);
    const auto place = FWaiting.insert(FWaiting.end(), &AWaiter);
    for (;;) {
        if (!FHeld && FWaiting.front() == &AWaiter) {
            FWaiting.erase(place);
            FHeld = true;
            return true;
        }
        if (TCentralClock::now() >= ADeadline || (AGiveUp && AGiveUp())) {
            const bool first = place == FWaiting.begin();
            FWaiting.erase(place);
            // The caller behind may be next now.
            if (first && !FHeld && !FWaiting.empty()) FWaiting.front()->Wake.notify_one();
            return false;
        }
        AWaiter.Wake.wait_until(guard, ADeadline);
    }
}

void TNodeClient::TTurnLock::Unlock() {
    // Notified under the mutex: a waiter leaves the list, and its condition dies, only under it.
    std::lock_guard<std::mutex> guard(FLock);
    FHeld = false;
    if (!FWaiting.empty()) FWaiting.front()->Wake.notify_one();
}

void TNodeClient::TTurnLock::Wake(TWaiter& AWaiter) {
    std::lock_guard<std::mutex> guard(FLock);
    AWaiter.Wake.notify_one();
}

void TNodeClient::TTurnLock::WakeAll() {
    std::lock_guard<std::mutex> guard(FLock);
    for (TWaiter* waiter : FWaiting) waiter->Wake.notify_one();
}

size_t TNodeClient::TTurnLock::Waiting() {
    std::lock_guard<std::mutex> guard(FLock);
    return FWaiting.size();
}

void TNodeClient::WakeHolder() {
    if (FWakeFd < 0) return;
    const uint64_t one = 1;
    (void)!::write(FWakeFd, &one, sizeof one);
}

void TNodeClient::CancelRequests() {
    int64_t none = 0;
    const int64_t now = TCentralClock::now().time_since_epoch().count();
    FCancelledAtNs.compare_exchange_strong(none, now);
    FCancelled.store(true);
    FCentralLock.WakeAll();
    WakeHolder();
}

TCentralClock::time_point TNodeClient::StopLimit() const {
    if (!FCancelled.load()) return TCentralClock::time_point::max();
    int graceMs = 0;
    {
        std::lock_guard<std::mutex> guard(FTimingsLock);
        graceMs = FCentralTimings.StopGraceMs;
    }
    const TCentralClock::time_point cancelled{TCentralClock::duration(FCancelledAtNs.load())};
    return cancelled + std::chrono::milliseconds(graceMs);
}

size_t TNodeClient::CentralRequestsWaiting() { return FCentralLock.Waiting(); }

std::string TNodeClient::DoRequest(const std::string& AReqID, const std::string& ARequest,
                                   bool* AWritten) {
    return SendToCentral(AReqID, ARequest, AWritten, false);
}

std::string TNodeClient::DoChangeRequest(const std::string& AReqID, const std::string& ARequest) {
    return SendToCentral(AReqID, ARequest, nullptr, true);
}

std::string TNodeClient::SendToCentral(const std::string& AReqID, const std::string& ARequest,
                                       bool* AWritten, bool AChange) {
    static const std::string kUnanswered = "URKError * * 15";
    if (AWritten) *AWritten = false;
    bool written = false;
    TCentralNodeTimings timings;
    {
        std::lock_guard<std::mutex> guard(FTimingsLock);
        timings = FCentralTimings;
    }
    TCentralRequestGate* gate = TCentralRequestGate::Current();
    // The caller hears a reply only when its request is written within its own limit, counted
    // from the asking: a caller behind others waits for its turn within it, and is never written
    // once it has passed. A caller that listens for less long (a relay's sender) gives its own.
    const auto callerLimit =
        std::min(TCentralClock::now() + std::chrono::milliseconds(timings.ReplyDeadlineMs),
                 gate ? gate->WriteBy() : TCentralClock::time_point::max());
    // Until its line is written a request ends at once when cancelled or withdrawn.
    auto unsent = [&] { return (gate && gate->Withdrawn()) || FCancelled.load(); };
    auto failed = [&] {
        // A caller whose own write-by time has passed gave its request up, as a withdrawal does.
        if (gate && TCentralClock::now() >= gate->WriteBy()) gate->Withdraw();
        if (!(gate && gate->Withdrawn()))
            DoLog("Server did not respond", TLogType::ERROR, TLogFolder::tcp);
        return kUnanswered;
    };
    TTurnLock::TWaiter waiter;
    // A withdrawal wakes the request wherever it waits: for its turn, or holding the connection
    // while it connects or waits for the greeting.
    if (gate) {
        gate->SetWake([this, &waiter] {
            FCentralLock.Wake(waiter);
            WakeHolder();
        });
    }
    struct TUnhook {
        TCentralRequestGate* Gate;
        ~TUnhook() {
            if (Gate) Gate->SetWake(nullptr);
        }
    } unhook{gate};
    // One whole request at a time: window requests all carry "*" and relayed peer
    // requests carry IDs the peer chose, so replies on a shared connection could
    // not be told apart.
    if (!FCentralLock.LockUntil(waiter, callerLimit, unsent)) return failed();
    struct TTurn {
        TTurnLock& Lock;
        ~TTurn() { Lock.Unlock(); }
    } turn{FCentralLock};
    if (!FRemoteServer) FRemoteServer = std::make_unique<TCustomSocket>(timings);
    FRemoteServer->SetTimings(timings);
    try {
        FRemoteServer->Connect(
            CentralNodeHost, CentralNodePort,
            TCentralWait{[&] { return unsent() ? TCentralClock::time_point() : callerLimit; },
                         FWakeFd});
        // The last moment a request may be withdrawn: from here on its line is written, and its
        // reply is waited for (at stop, for the stop's grace).
        if (unsent() || TCentralClock::now() >= callerLimit || (gate && !gate->BeginWrite())) {
            FRemoteServer->Disconnect();
            return failed();
        }
        // From here on the line may have reached the central node, even when writing it fails.
        written = true;
        if (AWritten) *AWritten = true;
        std::string reply;
        try {
            reply = FRemoteServer->DoRequest(AReqID, ARequest,
                                             TCentralWait{[this] { return StopLimit(); }, FWakeFd});
        } catch (...) {
            FRemoteServer->Disconnect();
            throw;
        }
        FRemoteServer->Disconnect();
        return reply;
    } catch (const ESocketError&) {
        FRemoteServer->Disconnect();
        if (AChange && written) {
            // Written, at least in part, and not answered: the central node may have carried it
            // out, so its caller must not be told to simply send it again.
            DoLog("<Remote>[" + AReqID +
                      "] sent, but no answer came: the outcome of the request is unknown",
                  TLogType::ERROR, TLogFolder::tcp);
            return kOutcomeUnknownReply;
        }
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
    if (FValidatorRequests.fetch_add(1) >= kMaxValidatorRequests) {
        FValidatorRequests.fetch_sub(1);
        throw EValidatorsBusyError("too many transfers wait for validators");
    }
    struct TRunning {
        std::atomic<int>& Count;
        ~TRunning() { Count.fetch_sub(1); }
    } running{FValidatorRequests};
    TValidatorTimings timings;
    {
        std::lock_guard<std::mutex> guard(FTimingsLock);
        timings = FValidatorTimings;
    }
    // A caller that has gone (the API's caller closed its connection) withdraws its transfer
    // until it is written to a validator, as it does a central-node request.
    TCentralRequestGate* gate = TCentralRequestGate::Current();
    auto unsent = [this, gate] { return FCancelled.load() || (gate && gate->Withdrawn()); };
    std::map<std::string, int> refused;
    std::string reply;
    int attempts = 0;
    do {
        // A fresh socket per attempt: a failed exchange must not leave the next
        // attempt on the node that failed.
        TLightSocket socket(timings);
        socket.SetStop(unsent);
        std::string node;
        for (;;) {
            if (unsent()) throw EValidatorDidNotAnswerError();
            node = NodesManager.GetAnotherNodeToConnect(node);
            std::string host;
            uint16_t port = 0;
            if (SplitNodeAddress(node, host, port) && socket.Connect(host, port)) break;
            ++refused[node];
            if (EveryNodeRefused(refused)) throw EValidatorDidNotAnswerError();
        }
        // The last moment it may be withdrawn: from here on it is sent.
        if (unsent() || (gate && !gate->BeginWrite())) throw EValidatorDidNotAnswerError();
        try {
            reply = socket.DoRequest(kCmdValidation, ARequest);
        } catch (const ESocketError&) {
            reply.clear();
        }
        // A request that reached a validator whole may have been carried out there, whatever
        // became of its answer: sent to another validator, the same transfer could be carried
        // out twice, and its caller must not be told to simply try later.
        if (reply.empty() && socket.RequestSent()) {
            DoLog("Validator " + socket.AddrPort() +
                      " did not answer a request it received; it is not sent to another "
                      "validator, and its outcome is unknown",
                  TLogType::ERROR, TLogFolder::connections);
            throw EOutcomeUnknownError(
                "sent to a validator, but no answer came: it may have been carried out; look "
                "at the history before sending it again");
        }
        // Nothing of it was sent whole: ended by the stop or the caller's leaving.
        if (reply.empty() && unsent()) throw EValidatorDidNotAnswerError();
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

void TNodeClient::SetStorage(const TSyncStorage& AStorage) {
    std::lock_guard<std::mutex> guard(FLock);
    FStorage = AStorage;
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
