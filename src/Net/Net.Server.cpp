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

// One relay to the central node, shared by the peer thread that waits for it and the thread
// that runs it; the latter never touches the server.
struct TNodeServer::TRelayState {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Done = false;
    TRelayResult Result;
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
    FStatus.store(TServerStatus::ssStarted);
    AcceptConnections();
}

void TNodeServer::AcceptConnections() {
    FAcceptThread = std::thread([this] {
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
                DoLog(std::string("Accept failed: ") + strerror(errno), TLogType::ERROR,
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
    FCleanupThread = std::thread([this] { CleanupLoop(); });
}

void TNodeServer::AcceptCallback(int ASocket, const std::string& AFullAddress) {
    std::lock_guard<std::mutex> guard(FClientsLock);
    // Once Stop has begun, the clean-up may already have emptied the list for the last time.
    if (FStatus.load() != TServerStatus::ssStarted) {
        ::close(ASocket);
        return;
    }
    if (FClients.size() >= kMaxConnectedClients) {
        ::close(ASocket);
        DoLog(AFullAddress + " disconnected(too many connections)", TLogType::OUTGO,
              TLogFolder::connections);
        return;
    }
    FClients.push_back(std::make_unique<TConnectedClient>(
        ASocket, AFullAddress, TConnectedClient::NewID(),
        [this](const std::string& AValue) { return NewValidationRequest(AValue); },
        [this](const std::string& AValue) { ValidationDone(AValue); },
        [this](const std::string& AReqID, const std::string& AText,
               const std::function<bool()>& AStop) { return Relay(AReqID, AText, AStop); },
        FTimings));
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
        // Taken out of the list under its lock, ended and waited for outside any lock: a peer
        // that is relaying ends with ValidationDone, which takes FLock.
        std::vector<std::unique_ptr<TConnectedClient>> finished;
        bool empty = false;
        {
            std::lock_guard<std::mutex> guard(FClientsLock);
            for (auto it = FClients.begin(); it != FClients.end();) {
                if (shuttingDown || !(*it)->isActual()) {
                    finished.push_back(std::move(*it));
                    it = FClients.erase(it);
                } else {
                    ++it;
                }
            }
            empty = FClients.empty();
        }
        RemoveClients(finished);
        JoinFinishedRelays(false);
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
    JoinFinishedRelays(true);
    ::close(FWakePipe[0]);
    ::close(FWakePipe[1]);
    FWakePipe[0] = FWakePipe[1] = -1;
    FPort.store(0);
    FStatus.store(TServerStatus::ssStoped);
}

size_t TNodeServer::ClientCount() const {
    std::lock_guard<std::mutex> guard(FClientsLock);
    return FClients.size();
}

bool TNodeServer::NewValidationRequest(const std::string& AValue) {
    const std::string key = LowerKey(AValue);
    std::lock_guard<std::mutex> guard(FLock);
    if (std::find(FValidInProgressList.begin(), FValidInProgressList.end(), key) !=
        FValidInProgressList.end())
        return false;
    FValidInProgressList.push_back(key);
    return true;
}

void TNodeServer::ValidationDone(const std::string& AValue) {
    const std::string key = LowerKey(AValue);
    std::lock_guard<std::mutex> guard(FLock);
    auto it = std::find(FValidInProgressList.begin(), FValidInProgressList.end(), key);
    if (it != FValidInProgressList.end()) FValidInProgressList.erase(it);
}

TRelayResult TNodeServer::Relay(const std::string& AReqID, const std::string& AText,
                                const std::function<bool()>& AStop) {
    std::shared_ptr<IAppCore> core = AppCore;
    if (!core) return TRelayResult{TRelayResult::TKind::rkUnreachable, std::string()};
    auto state = std::make_shared<TRelayState>();
    // The central node may take longer than the sender waits for this node: the request runs on
    // a thread of its own, and the sender is answered when the relay wait runs out.
    std::thread worker([core, state, AReqID, AText] {
        TRelayResult result;
        try {
            result.Reply = core->SendToConfirm(AReqID, AText);
            result.Kind = TRelayResult::TKind::rkAnswered;
        } catch (const ESocketError&) {
            result.Kind = TRelayResult::TKind::rkUnreachable;
        } catch (...) {
            result.Kind = TRelayResult::TKind::rkFailed;
        }
        {
            std::lock_guard<std::mutex> guard(state->Lock);
            state->Result = std::move(result);
            state->Done = true;
        }
        state->Changed.notify_all();
    });
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(FTimings.RelayTimeoutMs);
    bool done = false;
    {
        std::unique_lock<std::mutex> guard(state->Lock);
        while (!state->Done && !AStop() && std::chrono::steady_clock::now() < deadline) {
            state->Changed.wait_for(guard, std::chrono::milliseconds(50));
        }
        done = state->Done;
    }
    if (done) {
        worker.join();
        return state->Result;
    }
    DoLog("Central node did not answer a relayed request in time", TLogType::ERROR,
          TLogFolder::connections);
    std::lock_guard<std::mutex> guard(FRelaysLock);
    FRelays.emplace_back(std::move(worker), state);
    return TRelayResult{TRelayResult::TKind::rkUnreachable, std::string()};
}

void TNodeServer::JoinFinishedRelays(bool AStopping) {
    std::list<std::pair<std::thread, std::shared_ptr<TRelayState>>> ended;
    {
        std::lock_guard<std::mutex> guard(FRelaysLock);
        for (auto it = FRelays.begin(); it != FRelays.end();) {
            bool done;
            {
                std::lock_guard<std::mutex> stateGuard(it->second->Lock);
                done = it->second->Done;
            }
            if (done) {
                ended.splice(ended.end(), FRelays, it++);
            } else if (AStopping) {
                // Bounded by the central node's own time limits, which may exceed the stop
                // wait; it holds the core and its own state, nothing of the server.
                it->first.detach();
                it = FRelays.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& relay : ended) relay.first.join();
}
