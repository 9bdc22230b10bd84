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
#include <set>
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
    // When started: stops accepting and withdraws every relay whose line has not been written to
    // the central node (their senders hear 41500); then asks every peer to end. A peer waiting
    // for a relay already written waits on for the central node's answer (the core's stop gives
    // such requests a short grace, after which they end unanswered); every peer whose request was
    // taken sends its reply before its connection ends. Waits for every thread the server
    // started. Returns within the stop wait (10 s) and the time the relay written still takes
    // (at most the central node's reply time), unless a thread cannot end.
    void Stop();

    TServerStatus Status() const { return FStatus.load(); }
    bool IsListening() const { return FStatus.load() == TServerStatus::ssStarted; }
    // The port listened on (the one the system chose for port 0); 0 when stopped.
    uint16_t Port() const { return FPort.load(); }
    // Peers served at this moment: those whose thread has not ended. A peer's place among the
    // kMaxConnectedClients is free the moment its thread ends.
    size_t ClientCount() const;
    // Relays waiting for the central node at this moment: for their turn, or written and waiting
    // for the answer.
    size_t PendingRelays() const;
    // Set before Start (tests scale the time limits down).
    void SetTimings(const TNodeServerTimings& ATimings) { FTimings = ATimings; }
    // Set before Start: how the server's threads (accepting, clean-up, one per peer) are
    // started; by default plain threads. A peer whose thread cannot be started is refused: its
    // connection is closed at once and the server goes on. Start raises Exception, leaving
    // nothing open, when its own threads cannot be started.
    void SetThreadStarter(TThreadStarter AStarter) { FThreadStarter = std::move(AStarter); }

    // Marks the public key AValue as having a request in progress, unless it has one already
    // (compared without regard to case): true when marked.
    bool NewValidationRequest(const std::string& AValue);
    // The request of AValue has been answered (its peer answers a relay only once it has ended).
    void ValidationDone(const std::string& AValue);

    // Relays waiting for the central node at once (for their turn or their answer), this
    // server's whole share of its queue; a request over this number is answered 41500 at once and
    // never sent.
    static constexpr size_t kMaxPendingRelays = 8;

private:
    struct TRelay;

    void AcceptConnections();
    void AcceptCallback(int ASocket, const std::string& AFullAddress);
    void CleanupLoop();
    // Ends and frees AClients outside any lock: first every socket is shut down, then each
    // thread is waited for.
    static void RemoveClients(std::vector<std::unique_ptr<TConnectedClient>>& AClients);
    // A peer's relay, sent from the peer's own thread: it takes its place in the central node's
    // turn order on arrival, beside the user's own requests. Its line is written only within the
    // relay wait counted from its arrival, while its sender is connected and the server runs;
    // otherwise it is withdrawn unwritten (its gate decides between that and the write) and its
    // sender hears 41500. One that was written is the central node's: its sender hears the
    // central node's answer whenever it comes within the node client's reply time (at stop, its
    // grace), 41500 when none came; its key stays in progress until then, as the peer holds it
    // until its answer.
    TRelayResult Relay(const std::string& AReqID, const std::string& AText,
                       const std::function<bool()>& ASenderGone);
    // Withdraws every relay not written yet whose sender has gone (FRelaysLock held).
    void WithdrawRelaysOfGoneSendersLocked();

    TNodeServerTimings FTimings;
    TThreadStarter FThreadStarter;
    std::string FAddress;
    std::atomic<uint16_t> FPort{0};
    std::atomic<TServerStatus> FStatus{TServerStatus::ssStoped};

    // The peers; the lock is the list's own, never held while a peer thread is waited for.
    mutable std::mutex FClientsLock;
    std::list<std::unique_ptr<TConnectedClient>> FClients;

    // Guards FValidInProgressList: the lower-case public keys with a request in progress.
    std::mutex FLock;
    std::set<std::string> FValidInProgressList;

    int FListenSocket = -1;
    int FWakePipe[2] = {-1, -1};  // written by Stop to end the accept loop's wait
    std::thread FAcceptThread;
    std::thread FCleanupThread;
    std::mutex FCleanupLock;
    std::condition_variable FCleanupWake;
    bool FServerStoped = false;  // under FCleanupLock: every peer removed during shutdown
    std::condition_variable FServerStopedEvent;

    // The relays waiting for the central node (for their turn, written, or waiting for their
    // answer), each on its peer's thread.
    mutable std::mutex FRelaysLock;
    std::list<TRelay*> FRelays;
    bool FRelaysStopping = false;
};
