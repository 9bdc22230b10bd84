// The client side of the node network: the two sync threads ("dbc" for the coin
// chain, "smartc" for the token registry and token chains) with restart on
// another node, and (not built yet) the requests to the central node and to
// validators.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

    // The central-node and validator requests. Not built yet: both raise
    // ENotSupportedError("not implemented yet").
    std::string DoRequest(const std::string& AReqID, const std::string& ARequest);
    std::string DoRequestToValidator(const std::string& ARequest);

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
};
