// The client side of the node network: the two sync threads ("dbc" for the coin
// chain, "smartc" for the token registry and token chains) with restart on
// another node, and the requests to the central node and to validators.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Net/Net.CustomSocket.h"
#include "Net/Net.LightSocket.h"
#include "Sync/Sync.Base.h"
#include "Sync/Sync.Pool.h"

// Lets a central-node request be withdrawn until its line is written. Installed by a caller on
// its own thread around a call that reaches TNodeClient::DoRequest (the peer server's relay
// thread around the core's SendToConfirm); the request on that thread asks it:
// - AWanted while it waits for its turn, the connection and the greeting (at least every 50 ms):
//   false ends the request at once, unsent;
// - ABeginWrite once, right before its line is written: false ends it unsent, true lets it be
//   written. A caller that answers true here under the same lock as it would withdraw the
//   request knows that exactly one of the two happened.
// The request then ends with "URKError * * 15" like one the central node did not answer.
class TCentralRequestGate {
public:
    TCentralRequestGate(std::function<bool()> AWanted, std::function<bool()> ABeginWrite);
    ~TCentralRequestGate();
    TCentralRequestGate(const TCentralRequestGate&) = delete;
    TCentralRequestGate& operator=(const TCentralRequestGate&) = delete;

    // The gate of the calling thread; null when none is installed.
    static TCentralRequestGate* Current();
    bool Wanted() const { return FWanted(); }
    bool BeginWrite() const { return FBeginWrite(); }

private:
    std::function<bool()> FWanted, FBeginWrite;
    TCentralRequestGate* FOuter;
};

class TNodeClient {
public:
    enum class TServerStatus { ssStarted, ssShuttingDown, ssStoped };

    // Where the sync threads find nodes. The default draws from the program's
    // node pool (NodesManager); tests give their own. Nodes lists the whole pool (the threads ask
    // the other nodes' totals); when not given, NodesManager's.
    struct TNodeSource {
        std::function<std::string()> GetNodeToConnect;
        std::function<std::string(const std::string&)> GetAnotherNodeToConnect;
        std::function<std::vector<std::string>()> Nodes;
    };

    TNodeClient();
    explicit TNodeClient(const TSyncTimings& ATimings);
    ~TNodeClient();

    TNodeClient(const TNodeClient&) = delete;
    TNodeClient& operator=(const TNodeClient&) = delete;

    // Starts both sync threads (when stopped). A thread that ends while the client runs is
    // replaced by one of its kind: on another node after it left its node (on the node it chose,
    // when it chose one), on the same node after an error stopped it (after its pause). A thread
    // that cannot be created is tried again after a pause growing up to the error pause's limit.
    void Start();
    // Stops both sync threads and waits until both have ended; no thread is
    // started again once Stop has begun.
    void Stop();

    // Sends one command to the central node (CentralNodeHost:CentralNodePort) and
    // returns the reply line holding AReqID as a word. A central node that cannot be
    // reached or does not answer in time gives "URKError * * 15". The whole wait (for
    // the turn on the connection, connecting, the greeting and the reply) ends within
    // the reply deadline counted from this call, however many callers wait before it.
    // Safe from any thread: requests run one at a time, each from connect to
    // disconnect, so no caller can be handed a line meant for another (window requests
    // all use "*"). They take their turn in the order they were asked for: no caller is
    // overtaken by a later one. A request made on a thread that holds a
    // TCentralRequestGate asks the gate before its line is written (see there).
    std::string DoRequest(const std::string& AReqID, const std::string& ARequest);
    // Sends one signed request to a validator of the node pool (NodesManager) with
    // command 100, on a fresh connection per attempt. A node that refuses the
    // connection is passed over for another; an attempt whose request could not be
    // sent whole is one of three and moves on to another node. Once a request has been
    // sent whole, it is never sent to another validator: the first may have carried it
    // out, so an exchange that then fails (the connection closes, the reply does not
    // come in time, is empty or cannot be read) raises EValidatorDidNotAnswerError.
    // Raises it too after three failed attempts, or when every node of the pool
    // refused the connection three times. Safe from any thread; calls share nothing.
    std::string DoRequestToValidator(const std::string& ARequest);
    // For stopping: ends the requests in flight with their no-answer result ("URKError * * 15",
    // EValidatorDidNotAnswerError), and every later one likewise without sending it, so that
    // nothing waits for a slow node's deadline. A central-node request whose line has already
    // been written may still wait the stop's grace (StopGraceMs from this call) for its reply,
    // which the central node may already have acted on; one not yet written ends at once.
    void CancelRequests();
    void SetCentralNodeTimings(const TCentralNodeTimings& ATimings);
    void SetValidatorTimings(const TValidatorTimings& ATimings);

    TServerStatus Status() const;

    // Set before Start.
    void SetTimings(const TSyncTimings& ATimings);
    void SetNodeSource(TNodeSource ASource);
    // Called whenever a sync thread is started, with its name and node (tests).
    void SetOnThreadStarted(std::function<void(const std::string&, const std::string&)> AHook);

private:
    void StartQRVChainUpdater(const std::string& ANode);
    void StartTokensChainsUpdater(const std::string& ANode);
    void StopQRVChainUpdater();
    void StopTokensChainsUpdater();
    void QRVChainUpdaterTerminated(TSyncChain* AThread);
    void TokensChainsUpdaterTerminated(TSyncChain* AThread);
    // Shared by the two kinds; call with FLock held. AErrorStreak: the errors in a row its
    // predecessors ended with.
    void StartUpdaterLocked(bool AQRV, const std::string& ANode, int AErrorStreak = 0);
    void UpdaterTerminated(bool AQRV, TSyncChain* AThread);
    void JoinEnded();
    void JoinEndedLocked();

    mutable std::mutex FLock;
    std::condition_variable FSlotsFreed;
    TServerStatus FStatus = TServerStatus::ssStoped;
    std::unique_ptr<TSyncChain> FQRVChainBlocksUpdater;
    std::unique_ptr<TSyncChain> FTokensChainsBlocksUpdater;
    // Threads that have ended (or are ending) and wait to be joined.
    std::vector<std::unique_ptr<TSyncChain>> FEnded;
    // Ending threads still trying to create their successor: not joined under FLock (they wait
    // for it), but by Stop, which wakes them through FRetryWake.
    std::vector<TSyncChain*> FRetrying;
    std::condition_variable FRetryWake;
    // What the threads know of the pool; outlives every thread.
    std::unique_ptr<TSyncPool> FPool;
    TSyncTimings FTimings;
    TNodeSource FNodeSource;
    std::function<void(const std::string&, const std::string&)> FOnThreadStarted;

    // A lock handed on in the order it was asked for. The peer server's relays ask for the
    // central node one after another; with a plain mutex the relay that just ended could take it
    // again ahead of a user's request that has been waiting, again and again. A caller may give
    // up waiting; the turn then passes over it.
    class TTurnLock {
    public:
        // Waits for the turn until ADeadline, asking AGiveUp (when given) at least every 50 ms:
        // true when the lock is held, false when the deadline passed or AGiveUp answered true.
        bool LockUntil(TCentralClock::time_point ADeadline, const std::function<bool()>& AGiveUp);
        void Unlock();
        // Wakes every waiter to ask its AGiveUp again.
        void Wake();

    private:
        std::mutex FLock;
        std::condition_variable FTurn;
        std::deque<uint64_t> FWaiting;  // the tickets of the callers waiting, in order
        uint64_t FNext = 0;             // the ticket of the next caller
        bool FHeld = false;
    };

    // True once the stop's grace for written requests has run out.
    bool GraceOver() const;

    // The central node's connection; FCentralLock holds one whole request.
    TTurnLock FCentralLock;
    std::atomic<bool> FCancelled{false};
    std::atomic<int64_t> FCancelledAtNs{0};  // when CancelRequests was first called (steady clock)
    std::unique_ptr<TCustomSocket> FRemoteServer;
    mutable std::mutex FTimingsLock;  // guards FCentralTimings and FValidatorTimings
    TCentralNodeTimings FCentralTimings;
    TValidatorTimings FValidatorTimings;
};
