// The peer server: listens on the listen address of the settings, serves every peer on a thread of
// its own (TConnectedClient) from the chain store, and relays the peers' verified signed requests
// to the central node, one request per public key at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Net/Net.ConnectedClient.h"

class TNodeServer {
public:
    enum class TServerStatus { ssStarted, ssShuttingDown, ssStoped };

    explicit TNodeServer(const TNodeServerTimings& ATimings = TNodeServerTimings());
    // Stops first.
    ~TNodeServer();
    TNodeServer(const TNodeServer&) = delete;
    TNodeServer& operator=(const TNodeServer&) = delete;

    // When stopped: binds AAddress:APort (port 0 takes a free one), listens, and starts accepting
    // peers on a thread of its own; returns at once. Raises Exception when the address cannot be
    // bound (the port is in use, or the host is not an IPv4 address of this machine).
    void Start(const std::string& AAddress, uint16_t APort);
    // When started: stops accepting, ends every peer (their sockets are shut down, so blocked
    // reads return) and waits for every thread the server started. Returns within the stop wait
    // (10 s) unless a thread cannot end.
    void Stop();

    TServerStatus Status() const { return FStatus.load(); }
    bool IsListening() const { return FStatus.load() == TServerStatus::ssStarted; }
    // The port listened on (the one the system chose for port 0); 0 when stopped.
    uint16_t Port() const { return FPort.load(); }
    // Peers served at this moment.
    size_t ClientCount() const;
    // Set before Start (tests scale the time limits down).
    void SetTimings(const TNodeServerTimings& ATimings) { FTimings = ATimings; }

    // Marks the public key AValue as having a request in progress, unless it has one already
    // (compared without regard to case): true when marked.
    bool NewValidationRequest(const std::string& AValue);
    // The request of AValue has been answered.
    void ValidationDone(const std::string& AValue);

private:
    struct TRelayState;

    void AcceptConnections();
    void AcceptCallback(int ASocket, const std::string& AFullAddress);
    void CleanupLoop();
    // Ends and frees AClients outside any lock: first every socket is shut down, then each
    // thread is waited for.
    static void RemoveClients(std::vector<std::unique_ptr<TConnectedClient>>& AClients);
    TRelayResult Relay(const std::string& AReqID, const std::string& AText,
                       const std::function<bool()>& AStop);
    // Waits for the relays that have ended; when stopping, lets the others finish on their own.
    void JoinFinishedRelays(bool AStopping);

    TNodeServerTimings FTimings;
    std::string FAddress;
    std::atomic<uint16_t> FPort{0};
    std::atomic<TServerStatus> FStatus{TServerStatus::ssStoped};

    // The peers; the lock is the list's own, never held while a peer thread is waited for.
    mutable std::mutex FClientsLock;
    std::list<std::unique_ptr<TConnectedClient>> FClients;

    // Guards FValidInProgressList (lower-case public keys with a request in progress).
    std::mutex FLock;
    std::vector<std::string> FValidInProgressList;

    int FListenSocket = -1;
    int FWakePipe[2] = {-1, -1};  // written by Stop to end the accept loop's wait
    std::thread FAcceptThread;
    std::thread FCleanupThread;
    std::mutex FCleanupLock;
    std::condition_variable FCleanupWake;
    bool FServerStoped = false;  // under FCleanupLock: every peer removed during shutdown
    std::condition_variable FServerStopedEvent;

    // Relays whose sender was already answered (the central node was too slow): their threads
    // are waited for once they end, or by Stop.
    std::mutex FRelaysLock;
    std::list<std::pair<std::thread, std::shared_ptr<TRelayState>>> FRelays;
};
