// The client side of the node network: the two sync threads ("dbc" for the coin
// chain, "smartc" for the token registry and token chains) with restart on
// another node, and the requests to the central node and to validators.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Net/Net.CustomSocket.h"
#include "Net/Net.LightSocket.h"
#include "Sync/Sync.Base.h"

class TNodeClient {
public:
    enum class TServerStatus { ssStarted, ssShuttingDown, ssStoped };

    // Where the sync threads find nodes. The default draws from the program's
    // node pool (NodesManager); tests give their own.
    struct TNodeSource {
        std::function<std::string()> GetNodeToConnect;
        std::function<std::string(const std::string&)> GetAnotherNodeToConnect;
    };

    TNodeClient();
    explicit TNodeClient(const TSyncTimings& ATimings);
    ~TNodeClient();

    TNodeClient(const TNodeClient&) = delete;
    TNodeClient& operator=(const TNodeClient&) = delete;

    // Starts both sync threads (when stopped).
    void Start();
    // Stops both sync threads and waits until both have ended; no thread is
    // started again once Stop has begun.
    void Stop();

    // Sends one command to the central node (CentralNodeHost:CentralNodePort) and
    // returns the reply line holding AReqID as a word. A central node that cannot be
    // reached or does not answer in time gives "URKError * * 15". Safe from any
    // thread: requests run one at a time, each from connect to disconnect, so no
    // caller can be handed a line meant for another (window requests all use "*").
    // They run in the order they were asked for: no caller is overtaken by a later one.
    std::string DoRequest(const std::string& AReqID, const std::string& ARequest);
    // Sends one signed request to a validator of the node pool (NodesManager) with
    // command 100, on a fresh connection per attempt; a node that refuses the
    // connection is passed over for another, a failed exchange counts as one of three
    // attempts. Raises EValidatorDidNotAnswerError after three failed attempts, or
    // when every node of the pool refused the connection three times. Safe from any
    // thread; calls share nothing.
    std::string DoRequestToValidator(const std::string& ARequest);
    // Ends the central-node and validator requests in flight at once, as if their node had not
    // answered ("URKError * * 15", EValidatorDidNotAnswerError), and every later one likewise,
    // without sending it: for stopping, so that nothing waits for a slow node's deadline.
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
    // Shared by the two kinds; call with FLock held.
    void StartUpdaterLocked(bool AQRV, const std::string& ANode);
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
    TSyncTimings FTimings;
    TNodeSource FNodeSource;
    std::function<void(const std::string&, const std::string&)> FOnThreadStarted;

    // A lock handed on in the order it was asked for. The peer server's relays ask for the
    // central node one after another; with a plain mutex the relay that just ended could take it
    // again ahead of a user's request that has been waiting, again and again.
    class TTurnLock {
    public:
        void lock();
        void unlock();

    private:
        std::mutex FLock;
        std::condition_variable FTurn;
        uint64_t FNext = 0;     // the ticket of the next caller
        uint64_t FServing = 0;  // the ticket that holds the lock
    };

    // The central node's connection; FCentralLock holds one whole request.
    TTurnLock FCentralLock;
    std::atomic<bool> FCancelled{false};
    TCentralNodeTimings FCentralTimings;
    std::unique_ptr<TCustomSocket> FRemoteServer;
    std::mutex FValidatorLock;  // guards FValidatorTimings
    TValidatorTimings FValidatorTimings;
};
