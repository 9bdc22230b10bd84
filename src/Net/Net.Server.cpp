#include "Net/Net.Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "App/App.Exceptions.h"
#include "App/App.Intf.h"
#include "App/App.Logs.h"
#include "Net/Net.RequestGate.h"

namespace {

std::string LowerKey(std::string AText) {
    for (char& c : AText)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return AText;
}

std::string AddressText(const sockaddr_in& AAddr) {
    char host[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &AAddr.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(AAddr.sin_port));
}

}  // namespace

// One relayed request, on the stack of the peer thread that sends it and waits for its answer;
// listed in FRelays meanwhile. Whether its line is written or it is withdrawn is its gate's
// decision.
struct TNodeServer::TRelay {
    TCentralRequestGate Gate;
    std::function<bool()> SenderGone;  // asked under FRelaysLock, by the clean-up
};

TNodeServer::TNodeServer(const TNodeServerTimings& ATimings) : FTimings(ATimings) {}

TNodeServer::~TNodeServer() { Stop(); }

void TNodeServer::Start(const std::string& AAddress, uint16_t APort) {
    if (FStatus.load() != TServerStatus::ssStoped) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(APort);
    if (inet_pton(AF_INET, AAddress.c_str(), &addr.sin_addr) != 1) {
        throw Exception("Could not bind socket. \"" + AAddress + "\" is not an IPv4 address.");
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw Exception(std::string("Could not create socket. ") + strerror(errno));
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd, SOMAXCONN) != 0) {
        int err = errno;
        close(fd);
        if (err == EADDRINUSE) {
            throw Exception("Could not bind socket. Address and port are already in use.");
        }
        throw Exception(std::string("Could not bind socket. ") + strerror(err));
    }
    if (::pipe2(FWakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        int err = errno;
        close(fd);
        throw Exception(std::string("Could not create socket. ") + strerror(err));
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    FAddress = AAddress;
    FPort.store(ntohs(addr.sin_port));
    FListenSocket = fd;
    {
        std::lock_guard<std::mutex> guard(FCleanupLock);
        FServerStoped = false;
    }
    {
        std::lock_guard<std::mutex> guard(FRelaysLock);
        FRelaysStopping = false;
    }
    FStatus.store(TServerStatus::ssStarted);
    try {
        AcceptConnections();
    } catch (const std::exception& e) {
        ::close(FListenSocket);
        FListenSocket = -1;
        ::close(FWakePipe[0]);
        ::close(FWakePipe[1]);
        FWakePipe[0] = FWakePipe[1] = -1;
        FPort.store(0);
        FStatus.store(TServerStatus::ssStoped);
        throw Exception(std::string("Could not start the peer server: ") + e.what());
    }
}

void TNodeServer::AcceptConnections() {
    auto start = [this](std::function<void()> AProc) {
        return FThreadStarter ? FThreadStarter(std::move(AProc)) : std::thread(std::move(AProc));
    };
    FAcceptThread = start([this] {
        for (;;) {
            pollfd p[2] = {{FListenSocket, POLLIN, 0}, {FWakePipe[0], POLLIN, 0}};
            int r = ::poll(p, 2, -1);
            if (FStatus.load() != TServerStatus::ssStarted) break;
            if (r < 0 || !(p[0].revents & POLLIN)) continue;
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            int fd =
                ::accept4(FListenSocket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                // Out of descriptors, or a peer that reset before it was accepted: the peers
                // already served go on, and accepting is tried again after a pause.
                DoLogRepeated("peer accept failed",
                              std::string("Accept failed: ") + strerror(errno), TLogType::ERROR,
                              TLogFolder::connections);
                pollfd w{FWakePipe[0], POLLIN, 0};
                ::poll(&w, 1, FTimings.AcceptRetryMs);
                continue;
            }
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            AcceptCallback(fd, AddressText(peer));
        }
        // The listening socket is closed: no more peers, the clean-up removes the rest.
        {
            std::lock_guard<std::mutex> guard(FCleanupLock);
            FStatus.store(TServerStatus::ssShuttingDown);
        }
        FCleanupWake.notify_all();
    });
    try {
        FCleanupThread = start([this] { CleanupLoop(); });
    } catch (...) {
        // The accept thread ends at once: nothing was accepted yet that would need cleaning up.
        {
            std::lock_guard<std::mutex> guard(FCleanupLock);
            FStatus.store(TServerStatus::ssShuttingDown);
        }
        const char wake = 1;
        (void)!::write(FWakePipe[1], &wake, 1);
        FAcceptThread.join();
        throw;
    }
}

void TNodeServer::AcceptCallback(int ASocket, const std::string& AFullAddress) {
    // Peers whose thread has ended give their places up now, not at the next clean-up: short
    // connections coming one after another would otherwise find every place taken.
    std::vector<std::unique_ptr<TConnectedClient>> ended;
    {
        std::lock_guard<std::mutex> guard(FClientsLock);
        // Once Stop has begun, the clean-up may already have emptied the list for the last time.
        if (FStatus.load() != TServerStatus::ssStarted) {
            ::close(ASocket);
            return;
        }
        for (auto it = FClients.begin(); it != FClients.end();) {
            if ((*it)->hasEnded()) {
                ended.push_back(std::move(*it));
                it = FClients.erase(it);
            } else {
                ++it;
            }
        }
        if (FClients.size() >= kMaxConnectedClients) {
            ::close(ASocket);
            DoLogRepeated("peer no place", AFullAddress + " disconnected(too many connections)",
                          TLogType::OUTGO, TLogFolder::connections);
        } else {
            try {
                FClients.push_back(std::make_unique<TConnectedClient>(
                    ASocket, AFullAddress, TConnectedClient::NewID(),
                    [this](const std::string& AValue) { return NewValidationRequest(AValue); },
                    [this](const std::string& AValue) { ValidationDone(AValue); },
                    [this](const std::string& AReqID, const std::string& AText,
                           const std::function<bool()>& AStop) {
                        return Relay(AReqID, AText, AStop);
                    },
                    FTimings, FThreadStarter));
            } catch (const std::exception& e) {
                // No thread (or no memory) for this peer now: it is refused like one beyond the
                // limit, and the server goes on accepting.
                ::close(ASocket);
                DoLogRepeated(
                    "peer no thread",
                    AFullAddress + " disconnected(no thread could be started: " + e.what() + ")",
                    TLogType::ERROR, TLogFolder::connections);
            }
        }
    }
    // Their threads have ended: joining them is short.
    RemoveClients(ended);
}

void TNodeServer::RemoveClients(std::vector<std::unique_ptr<TConnectedClient>>& AClients) {
    for (auto& client : AClients) client->Terminate();
    AClients.clear();  // each waits for its thread, then closes its socket
}

void TNodeServer::CleanupLoop() {
    for (;;) {
        bool shuttingDown = false;
        {
            std::unique_lock<std::mutex> guard(FCleanupLock);
            FCleanupWake.wait_for(guard, std::chrono::milliseconds(FTimings.CleanupIntervalMs),
                                  [this] { return FStatus.load() != TServerStatus::ssStarted; });
            shuttingDown = FStatus.load() != TServerStatus::ssStarted;
        }
        // A sender that has gone can no longer hear what the central node did: its relay is
        // not written later.
        {
            std::lock_guard<std::mutex> guard(FRelaysLock);
            WithdrawRelaysOfGoneSendersLocked();
        }
        // Taken out of the list under its lock, ended and waited for outside any lock: a peer
        // that is relaying ends with ValidationDone, which takes FLock.
        std::vector<std::unique_ptr<TConnectedClient>> finished;
        bool empty = false;
        {
            std::lock_guard<std::mutex> guard(FClientsLock);
            for (auto it = FClients.begin(); it != FClients.end();) {
                // Only a peer whose thread has ended: one that has just decided to end may still
                // be sending its last reply (a 41501), which ending it now would cut off.
                if (shuttingDown || (*it)->hasEnded()) {
                    finished.push_back(std::move(*it));
                    it = FClients.erase(it);
                } else {
                    ++it;
                }
            }
            empty = FClients.empty();
        }
        RemoveClients(finished);
        if (shuttingDown && empty) break;
    }
    {
        std::lock_guard<std::mutex> guard(FCleanupLock);
        FServerStoped = true;
    }
    FServerStopedEvent.notify_all();
}

void TNodeServer::Stop() {
    if (FStatus.load() != TServerStatus::ssStarted) return;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(FTimings.StopWaitMs);
    {
        std::lock_guard<std::mutex> guard(FCleanupLock);
        FStatus.store(TServerStatus::ssShuttingDown);
    }
    FCleanupWake.notify_all();
    // Relays not yet written are withdrawn: their senders hear 41500 and nothing of them reaches
    // the central node later. Those written go on to their answer.
    size_t count = 0;
    {
        std::lock_guard<std::mutex> guard(FRelaysLock);
        FRelaysStopping = true;
        for (TRelay* relay : FRelays) {
            if (relay->Gate.Withdraw()) ++count;
        }
    }
    if (count > 0) {
        DoLog("Peer server stopping: " + std::to_string(count) +
                  " relayed requests withdrawn before they reached the central node",
              TLogType::ERROR, TLogFolder::connections);
    }
    const char wake = 1;
    (void)!::write(FWakePipe[1], &wake, 1);
    if (FAcceptThread.joinable()) FAcceptThread.join();
    ::close(FListenSocket);
    FListenSocket = -1;
    {
        std::unique_lock<std::mutex> guard(FCleanupLock);
        if (!FServerStopedEvent.wait_until(guard, deadline, [this] { return FServerStoped; })) {
            DoLog("Peer server: peers still ending after the stop wait", TLogType::ERROR,
                  TLogFolder::connections);
        }
    }
    if (FCleanupThread.joinable()) FCleanupThread.join();
    ::close(FWakePipe[0]);
    ::close(FWakePipe[1]);
    FWakePipe[0] = FWakePipe[1] = -1;
    FPort.store(0);
    FStatus.store(TServerStatus::ssStoped);
}

size_t TNodeServer::ClientCount() const {
    std::lock_guard<std::mutex> guard(FClientsLock);
    return static_cast<size_t>(std::count_if(FClients.begin(), FClients.end(),
                                             [](const auto& AClient) { return !AClient->hasEnded(); }));
}

size_t TNodeServer::PendingRelays() const {
    std::lock_guard<std::mutex> guard(FRelaysLock);
    return FRelays.size();
}

bool TNodeServer::NewValidationRequest(const std::string& AValue) {
    const std::string key = LowerKey(AValue);
    std::lock_guard<std::mutex> guard(FLock);
    return FValidInProgressList.insert(key).second;
}

void TNodeServer::ValidationDone(const std::string& AValue) {
    const std::string key = LowerKey(AValue);
    std::lock_guard<std::mutex> guard(FLock);
    FValidInProgressList.erase(key);
}

TRelayResult TNodeServer::Relay(const std::string& AReqID, const std::string& AText,
                                const std::function<bool()>& ASenderGone) {
    const TRelayResult unanswered{TRelayResult::TKind::rkUnreachable, std::string()};
    const std::shared_ptr<IAppCore> core = AppCore;
    if (!core) return unanswered;
    TRelay relay;
    relay.SenderGone = ASenderGone;
    // The sender's wait for its relay to be written, counted from its arrival. Once written, the
    // relay is the central node's: its answer is waited for however long that takes (the node
    // client ends it within its reply time, at stop within the stop's grace), and is what the
    // sender hears.
    relay.Gate.SetWriteBy(std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(FTimings.RelayTimeoutMs));
    {
        std::lock_guard<std::mutex> guard(FRelaysLock);
        if (FRelaysStopping) return unanswered;
        if (FRelays.size() >= kMaxPendingRelays) {
            DoLog(
                "Relayed requests waiting for the central node are at their limit: one more "
                "refused",
                TLogType::ERROR, TLogFolder::connections);
            return unanswered;
        }
        FRelays.push_back(&relay);
    }
    struct TLeave {
        TNodeServer& Server;
        TRelay& Relay;
        ~TLeave() {
            std::lock_guard<std::mutex> guard(Server.FRelaysLock);
            Server.FRelays.remove(&Relay);
        }
    } leave{*this, relay};
    TRelayResult result;
    {
        // Sent from this thread, it asks for its turn now, in the order of arrival with every
        // other request to the central node. Its sender may give up until its line is written,
        // however long others hold the central connection: the decision to write is the gate's,
        // which a withdrawal takes too.
        TCentralRequestGate::TScope scope(&relay.Gate);
        try {
            result.Reply = core->SendToConfirm(AReqID, AText);
            result.Kind = TRelayResult::TKind::rkAnswered;
        } catch (const ESocketError&) {
            result.Kind = TRelayResult::TKind::rkUnreachable;
        } catch (...) {
            result.Kind = TRelayResult::TKind::rkFailed;
        }
    }
    if (!relay.Gate.Withdrawn()) return result;
    // Never written: the sender is told that nothing was done, and nothing is done later.
    bool stopping = false;
    {
        std::lock_guard<std::mutex> guard(FRelaysLock);
        stopping = FRelaysStopping;
    }
    // The stop counts its withdrawals in a line of its own.
    if (!stopping) {
        DoLog("A relayed request was withdrawn before it reached the central node",
              TLogType::ERROR, TLogFolder::connections);
    }
    return unanswered;
}

void TNodeServer::WithdrawRelaysOfGoneSendersLocked() {
    for (TRelay* relay : FRelays) {
        if (!relay->Gate.Written() && relay->SenderGone && relay->SenderGone())
            relay->Gate.Withdraw();
    }
}
