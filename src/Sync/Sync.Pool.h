// What the sync threads know of the other nodes of the pool: the totals each one announced and
// when it was asked, and which nodes were left for serving less than they announce (or less than
// another node has). Shared by both sync threads and by the threads that follow them after a
// failover, so a node's totals are asked at most once per probe interval whichever thread asks,
// and a node left for making no progress stays known as such.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Net/Net.TcpSocket.h"
#include "Sync/Sync.Base.h"

// Safe to call from any thread; every call holds the pool's lock for its whole duration and never
// waits for a node. Bounded by the pool: only the pool's entries are kept.
class TSyncPool {
public:
    using TClock = std::chrono::steady_clock;

    // ANodes answers the pool's entries ("host:port"), as the node client draws from them.
    explicit TSyncPool(std::function<std::vector<std::string>()> ANodes);

    std::vector<std::string> Nodes() const;

    struct TTotals {
        int32_t Accounts = 0;
        int32_t Blocks = 0;
        TClock::time_point AskedAt{};
    };
    // The totals ANode last announced; false when it was never asked or did not answer the last
    // time it was asked.
    bool Totals(const std::string& ANode, TTotals& ATotals) const;
    // When ANode was last asked for its totals, answered or not; false when never.
    bool LastAsked(const std::string& ANode, TClock::time_point& AWhen) const;
    void NoteTotals(const std::string& ANode, int32_t AAccounts, int32_t ABlocks);
    void NoteNoAnswer(const std::string& ANode);

    // Whether ANode is due to be asked about AWhat (never asked, or last asked at least AEveryMs
    // ago), and noting that it was asked now. The coin thread's totals are noted by NoteTotals
    // and NoteNoAnswer ("totals").
    bool ProbeDue(const std::string& ANode, const std::string& AWhat, int AEveryMs) const;
    void NoteProbe(const std::string& ANode, const std::string& AWhat);

    // ANode was left for making no progress on AWhat (a file of the chain: "totals" for the coin
    // download, a batch command and token otherwise), or made progress on it again.
    void MarkNoProgress(const std::string& ANode, const std::string& AWhat);
    void ClearNoProgress(const std::string& ANode, const std::string& AWhat);
    bool NoProgress(const std::string& ANode, const std::string& AWhat) const;

private:
    struct TNodeState {
        bool Asked = false;
        bool Answered = false;
        TTotals Last;
        std::set<std::string> NoProgress;
        std::map<std::string, TClock::time_point> Probed;
    };
    // The state of ANode, or null when it is no entry of the pool. Call with FLock held.
    TNodeState* Find(const std::string& ANode);
    const TNodeState* Find(const std::string& ANode) const;

    std::function<std::vector<std::string>()> FNodes;
    mutable std::mutex FLock;
    std::map<std::string, TNodeState> FStates;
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
