// The client side of the node network: the two sync threads ("dbc" for the coin
// chain, "smartc" for the token registry and token chains) with restart on
// another node, and the requests to the central node and to validators.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Net/Net.CustomSocket.h"
#include "Net/Net.LightSocket.h"
#include "Net/Net.RequestGate.h"
#include "Sync/Sync.Base.h"
#include "Sync/Sync.Pool.h"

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
    // Whether the token thread has run and has not brought token ATokenID's accounts and chain up
    // to its node's since (TSyncPool::TokenOnItsWay).
    bool TokenOnItsWay(int32_t ATokenID) const;

    // Sends one command to the central node (CentralNodeHost:CentralNodePort) and
    // returns the reply line holding AReqID as a word. A request is written only while its
    // caller can still hear the reply: within the reply deadline counted from this call (its
    // turn on the connection, connecting and the greeting included), and only if the
    // TCentralRequestGate installed on the calling thread (if any) has not been withdrawn;
    // otherwise it ends unsent. Once written, its reply may take the reply deadline counted
    // from the write, however long it waited for its turn. A request that ends unsent, and a
    // written one whose reply does not come in time (or a central node that cannot be
    // reached), give "URKError * * 15". Safe from any thread: requests run one at a time,
    // each from connect to disconnect, so no caller can be handed a line meant for another
    // (window requests all use "*"). They take their turn in the order they were asked for:
    // no caller is overtaken by a later one. Callers waiting for their turn each wait on a
    // condition of their own, woken by the turn, a withdrawal or a stop. A gate's write-by time
    // (TCentralRequestGate::SetWriteBy) shortens the caller's limit for its turn. AWritten, when
    // given, tells whether the line may have reached the central node: false only when it was
    // never written (withdrawn, its turn not come in time, the stop, no connection).
    std::string DoRequest(const std::string& AReqID, const std::string& ARequest,
                          bool* AWritten = nullptr);
    // The same for a request that changes something (a transfer, a registration, a token
    // creation, a relayed transfer): one whose line was written (in part or whole) and whose
    // answer did not come (the reply deadline, the central node closing, the stop's grace) gives
    // kOutcomeUnknownReply, since the central node may have carried it out. "URKError * * 15"
    // then always means that nothing of the request left this program: safe to send again.
    std::string DoChangeRequest(const std::string& AReqID, const std::string& ARequest);
    // Sends one signed request to a validator of the node pool (NodesManager) with
    // command 100, on a fresh connection per attempt. A node that refuses the
    // connection is passed over for another; an attempt whose request could not be
    // sent whole is one of three and moves on to another node. Once a request has been
    // sent whole, it is never sent to another validator: the first may have carried it
    // out. Its reply is then waited for TValidatorTimings::ReplyWaitMs from the send (as long
    // as the validator's own relay may take), at stop too, and an exchange that then fails
    // (the connection closes, the reply does not come in time, is empty or cannot be read)
    // raises EOutcomeUnknownError. EValidatorDidNotAnswerError ("try later") is raised only
    // when nothing was sent whole: after three failed attempts, when every node of the pool
    // refused the connection three times, at stop, or when the TCentralRequestGate installed on
    // the calling thread was withdrawn (its caller left) before the request was sent; a
    // withdrawn request is never sent. Safe from any thread; calls share nothing but a count:
    // at most kMaxValidatorRequests wait for validators at once (each holds a socket, and the
    // sockets come out of the descriptors kept for the sync); one more raises
    // EValidatorsBusyError at once, before anything is sent.
    std::string DoRequestToValidator(const std::string& ARequest);
    static constexpr int kMaxValidatorRequests = 64;
    // For stopping: ends the requests in flight with their no-answer result ("URKError * * 15",
    // EValidatorDidNotAnswerError), and every later one likewise without sending it, so that
    // nothing waits for a slow node's deadline. A token transfer sent whole to a validator is
    // still waited for its reply time (ReplyWaitMs), since the validator may carry it out. A
    // central-node request whose line has already been written may still wait the stop's grace
    // (StopGraceMs from this call) for its reply, which the central node may already have acted on;
    // one not yet written ends at once.
    void CancelRequests();
    void SetCentralNodeTimings(const TCentralNodeTimings& ATimings);
    // Central-node requests waiting for their turn at this moment (not the one that holds the
    // connection).
    size_t CentralRequestsWaiting();
    void SetValidatorTimings(const TValidatorTimings& ATimings);

    TServerStatus Status() const;

    // Set before Start.
    void SetTimings(const TSyncTimings& ATimings);
    // Where the chain files are and the free space storing keeps (set before Start; without it
    // the free space is not looked at).
    void SetStorage(const TSyncStorage& AStorage);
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
    std::string SendToCentral(const std::string& AReqID, const std::string& ARequest,
                              bool* AWritten, bool AChange);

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
    // The node of each kind (0 coin, 1 tokens) whose thread could not be created at Start; empty
    // when none waits. Under FLock.
    std::string FPendingStart[2];
    std::condition_variable FRetryWake;
    // What the threads know of the pool; outlives every thread.
    std::unique_ptr<TSyncPool> FPool;
    TSyncTimings FTimings;
    TSyncStorage FStorage;
    TNodeSource FNodeSource;
    std::function<void(const std::string&, const std::string&)> FOnThreadStarted;

    // A lock handed on in the order it was asked for. The peer server's relays ask for the
    // central node one after another; with a plain mutex the relay that just ended could take it
    // again ahead of a user's request that has been waiting, again and again. A caller may give
    // up waiting; the turn then passes over it. Each waiter sleeps on a condition of its own:
    // the turn wakes only the first, a withdrawal only its own waiter.
    class TTurnLock {
    public:
        struct TWaiter {
            std::condition_variable Wake;
        };
        // Waits for the turn until ADeadline: true when the lock is held, false when the
        // deadline passed or AGiveUp answered true. AGiveUp is asked, under the lock's own
        // mutex, when the wait begins and whenever AWaiter is woken: it must take no lock.
        bool LockUntil(TWaiter& AWaiter, TCentralClock::time_point ADeadline,
                       const std::function<bool()>& AGiveUp);
        void Unlock();
        // Wakes AWaiter (waiting or about to) to ask its AGiveUp again.
        void Wake(TWaiter& AWaiter);
        // Wakes every waiter.
        void WakeAll();
        // Callers waiting for the turn at this moment.
        size_t Waiting();

    private:
        std::mutex FLock;
        std::list<TWaiter*> FWaiting;  // in the order they asked
        bool FHeld = false;
    };

    // Wakes the request that holds the central connection from its wait (for the greeting or
    // the reply), to look at its limits again.
    void WakeHolder();
    // The time by which a written request must end now: none until the stop, then the end of
    // the stop's grace.
    TCentralClock::time_point StopLimit() const;

    // The central node's connection; FCentralLock holds one whole request.
    TTurnLock FCentralLock;
    std::atomic<bool> FCancelled{false};
    std::atomic<int> FValidatorRequests{0};  // DoRequestToValidator calls running
    std::atomic<int64_t> FCancelledAtNs{0};  // when CancelRequests was first called (steady clock)
    std::unique_ptr<TCustomSocket> FRemoteServer;
    int FWakeFd = -1;  // an eventfd that WakeHolder writes; -1 when none could be made
    mutable std::mutex FTimingsLock;  // guards FCentralTimings and FValidatorTimings
    TCentralNodeTimings FCentralTimings;
    TValidatorTimings FValidatorTimings;
};
