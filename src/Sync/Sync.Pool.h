// What the sync threads know of the other nodes of the pool: the totals each one announced and
// when it was asked, whether it answered the last time it was asked or connected to, and which
// nodes were left for serving less than they announce (or less than another node has). Shared by
// both sync threads and by the threads that follow them after a failover, so a node's totals are
// asked at most once per probe interval whichever thread asks, and a node left for making no
// progress stays known as such until its pause is over. The pool also asks the nodes' totals side
// by side on threads of its own, and tells the window that the initial download is done once the
// coin thread has its files and the token thread has the registry.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "Net/Net.TcpSocket.h"
#include "Sync/Sync.Base.h"

// Safe to call from any thread; every call holds the pool's lock for its whole duration and never
// waits for a node (StopProbes waits for the probes' threads). Bounded by the pool: only the
// pool's entries are kept.
class TSyncPool {
public:
    using TClock = std::chrono::steady_clock;

    // ANodes answers the pool's entries ("host:port"), as the node client draws from them.
    explicit TSyncPool(std::function<std::vector<std::string>()> ANodes);
    // Ends the probes and waits for them.
    ~TSyncPool();
    TSyncPool(const TSyncPool&) = delete;
    TSyncPool& operator=(const TSyncPool&) = delete;

    std::vector<std::string> Nodes() const;
    // The time constants of the probes and of the pauses of marks (set before the threads start).
    void SetTimings(const TSyncTimings& ATimings);

    struct TTotals {
        int32_t Accounts = 0;
        int32_t Blocks = 0;
        TClock::time_point AskedAt{};
    };
    // The totals ANode last announced; false when it was never asked or did not answer the last
    // time it was asked.
    bool Totals(const std::string& ANode, TTotals& ATotals) const;
    void NoteTotals(const std::string& ANode, int32_t AAccounts, int32_t ABlocks);
    void NoteNoAnswer(const std::string& ANode);

    // A sync thread's connection to ANode answered a request, or failed (no connection, a reply
    // that did not come, a closed connection, a protocol error).
    void NoteAnswered(const std::string& ANode);
    void NoteFailed(const std::string& ANode);
    // Whether ANode answered the last time it was asked or connected to.
    bool Answering(const std::string& ANode) const;
    // Whether a node of the pool other than ANode answered the last time it was asked or
    // connected to, and is not left for announcing more than it serves.
    bool AnotherAnswered(const std::string& ANode) const;
    // The node a thread that left AFailed (and chose none) goes to: of the other nodes, the most
    // advanced one whose last contact answered and that is not left for announcing more than it
    // serves; else the next one after AFailed in pool order that was never contacted; else the one
    // whose last failure is the oldest. Empty when the pool has no other node.
    std::string NextAfter(const std::string& AFailed) const;

    // Asks the totals of each of ANodes that was not asked within PoolProbeMs, whose last contact
    // did not fail within it, and that is not being asked now, side by side on threads of the pool
    // (at most kMaxProbesAtOnce at a time, the others queued), each within the sync threads'
    // connect and reply limits; returns at once.
    void SurveyTotals(const std::vector<std::string>& ANodes);
    // Whether a probe of the totals is running or queued.
    bool Surveying() const;
    // Ends the running probes (they give up at once), drops the queued ones and waits for their
    // threads; no probe starts until ResumeProbes.
    void StopProbes();
    void ResumeProbes();
    static constexpr size_t kMaxProbesAtOnce = 16;

    // Whether ANode is due to be asked about AWhat (never asked, or last asked at least AEveryMs
    // ago), and noting that it was asked now. The coin thread's totals are noted by NoteTotals
    // and NoteNoAnswer ("totals").
    bool ProbeDue(const std::string& ANode, const std::string& AWhat, int AEveryMs) const;
    void NoteProbe(const std::string& ANode, const std::string& AWhat);

    // The mark of a node left for announcing more coin records than it serves (the coin thread's).
    static constexpr const char* kTotalsMark = "totals";
    // ANode was left for making no progress on AWhat (a file of the chain: kTotalsMark for the
    // coin download, a batch command and token otherwise), or made progress on it again. A mark
    // holds for a pause that grows as the restart pause does (ErrorPauseFirstMs, doubled with each
    // mark in a row of the same node and file, at most ErrorPauseMaxMs); then the node counts again
    // by what it announces, and is tried again when that is ahead.
    void MarkNoProgress(const std::string& ANode, const std::string& AWhat);
    void ClearNoProgress(const std::string& ANode, const std::string& AWhat);
    bool NoProgress(const std::string& ANode, const std::string& AWhat) const;

    // A connection to ANode failed before the node served anything while it announced more than
    // is here: answers the failures of that kind in a row (ANode served nothing between them).
    int NoteFailedBeforeServing(const std::string& ANode);
    // ANode served records: failures before serving are counted afresh.
    void NoteServed(const std::string& ANode);

    // Whether the registry here (smartkey.db, through AppCore) holds a record of token ATokenID.
    // The token IDs of the registry are kept in an index brought up to date at each call by
    // reading only the records added since the last one (the registry only grows while the
    // program runs; a shorter one is read afresh): a token round's look-ups cost no reading of the
    // whole registry, however long a node made it.
    bool RegistryHolds(int32_t ATokenID);

    // The followed tokens whose accounts and chain the token thread has brought up to what its
    // node had (asked for both until the node had no more) since the thread first ran. Until a
    // token is, a record missing here on the way to one of its balances may be one on its way:
    // the balance is not known yet, rather than 0. At most the followed tokens (10,000).
    void TokenThreadRuns();
    void TokenBroughtUp(int32_t ATokenID);
    bool TokenOnItsWay(int32_t ATokenID) const;

    // Whether storing in the folder AFolder was last noted stopped for lack of space, and the
    // note: kept here so that a thread that follows another after a failover does not log the
    // stop again.
    bool StoringStopped(const std::string& AFolder) const;
    void NoteStoring(const std::string& AFolder, bool AStopped);

    // The coin thread's initial download is done (its files hold what the most advanced node
    // announced, or every node announcing more was left, or storing has stopped for lack of
    // space: AStoringStopped). The window hears it once the token registry is here too: a fetch
    // of the registry has been made, and it holds a record for every token the registrations
    // name, or kRegistryFetchesToWait fetches came since without one (a registration no node has
    // the record of), or the token thread's storing has stopped. At once when the coin thread's
    // storing has stopped.
    void CoinDownloadDone(bool AStoringStopped);
    // The token thread fetched the registry (a reply handled, whatever the store did with it).
    void RegistryFetched();
    // The token thread's storing stopped for lack of space, or resumed.
    void SetRegistryStoringStopped(bool AStopped);
    static constexpr int64_t kRegistryFetchesToWait = 2 * TShortReplies::kToLeave;

private:
    struct TMark {
        int Strikes = 0;
        bool Active = false;
        TClock::time_point At{};
    };
    struct TNodeState {
        bool Asked = false;
        bool Answered = false;
        TTotals Last;
        std::map<std::string, TMark> NoProgress;
        std::map<std::string, TClock::time_point> Probed;
        // Last contacts by a sync thread or a probe, answered or failed.
        TClock::time_point AnsweredAt{}, FailedAt{};
        bool Contacted = false;
        int FailedBeforeServing = 0;
    };
    // The state of ANode, or null when it is no entry of the pool. Call with FLock held.
    TNodeState* Find(const std::string& ANode);
    const TNodeState* Find(const std::string& ANode) const;
    // An entry of the pool's state for ANode when it is an entry of the pool (null otherwise).
    TNodeState* Entry(const std::string& ANode);
    bool Marked(const TNodeState& AState, const std::string& AWhat, TClock::time_point ANow) const;
    // The totals of ANode asked now: answered (with AAccounts and ABlocks) or not.
    void NoteAsked(const std::string& ANode, bool AAnswered, int32_t AAccounts, int32_t ABlocks);
    static bool LastContactAnswered(const TNodeState& AState) {
        return AState.Contacted && AState.AnsweredAt >= AState.FailedAt;
    }

    struct TWorker;
    // A probe thread: asks the queued nodes one after another until the queue is empty.
    void ProbeWorker(TWorker& AWorker);
    void ProbeOne(const std::string& ANode);
    // Reports the download done to the window when it is due (see CoinDownloadDone).
    void ReportDoneWhenDue();
    // Tells the window; a report that raised is due again (and the error goes on).
    void ReportDone();

    std::function<std::vector<std::string>()> FNodes;
    mutable std::mutex FLock;
    std::map<std::string, TNodeState> FStates;
    TSyncTimings FTimings;

    // The probes: the nodes queued or being asked, and the threads asking them.
    std::set<std::string> FProbing;
    std::list<std::string> FProbeQueue;
    struct TWorker {
        std::thread Thread;
        bool Done = false;
    };
    std::list<TWorker> FWorkers;
    size_t FRunningWorkers = 0;
    std::atomic<bool> FProbesStopped{false};

    // The initial download's end, as the window is told of it.
    bool FDonePending = false;
    int64_t FRegistryFetches = 0;
    int64_t FFetchesAtDone = 0;
    bool FRegistryStoringStopped = false;
    std::map<std::string, bool> FStoringStopped;  // by folder (two at most)

    // The index of the registry's token IDs, and the records it has read.
    mutable std::mutex FRegistryLock;
    std::unordered_set<int32_t> FRegistryIDs;
    int64_t FRegistryRead = 0;

    // The tokens brought up (TokenBroughtUp); under FRegistryLock.
    bool FTokenThreadRan = false;
    std::unordered_set<int32_t> FTokensBroughtUp;
};

// One short conversation with a node of the pool on a connection of its own, at the sync threads'
// limits (the connect limit, then the receive limit for each reply): its totals, or how many
// records a batch command would bring. Nothing it reads is stored. Any fault of the node (no
// connection, a late or short reply, a count outside 0..3000, bytes beyond a reply) ends the
// conversation as unanswered. The node gets the goodbye byte when the probe ends.
class TNodeProbe {
public:
    TNodeProbe(const TSyncTimings& ATimings, std::function<bool()> AStop);
    ~TNodeProbe();
    TNodeProbe(const TNodeProbe&) = delete;
    TNodeProbe& operator=(const TNodeProbe&) = delete;

    bool Open(const std::string& ANode);
    bool Totals(int32_t& AAccounts, int32_t& ABlocks);
    // The record count of the reply to ACode (with the token ID AID for 106 and 107) from AFrom;
    // -1 when the node did not answer it properly (the probe is then over).
    int32_t Batch(uint8_t ACode, int32_t AID, int32_t AFrom);

private:
    bool Send(const std::vector<uint8_t>& ABytes);
    bool Read(uint8_t* ABuffer, size_t ACount);
    bool ReadInt32(int32_t& AValue);
    void Close();

    TSyncTimings FTimings;
    std::function<bool()> FStop;
    TTcpSocket FSocket;
    bool FOpen = false;
    std::vector<uint8_t> FSink;
};

// True when bytes the node sent wait unread on ASocket: in this request-and-reply protocol, bytes
// no request asked for.
bool BytesWaiting(const TTcpSocket& ASocket);
