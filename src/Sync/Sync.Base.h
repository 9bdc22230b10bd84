// Base class of the two sync threads: one node connection, the node protocol's
// client reads with a deadline, delays that end early on a stop request,
// reconnecting, and the end-of-thread hand-off to the node client.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "App/App.Exceptions.h"
#include "Net/Net.TcpSocket.h"

// A node that breaks the protocol (a record count outside 0..3000 or past the largest record
// index, negative totals, bytes no request asked for): the thread drops the connection, nothing
// of the reply is stored, and another node is used. What a record carries as received (a
// transaction ID, a status, padding) is never looked at: any value there is valid.
class ENodeProtocolError : public Exception {
public:
    explicit ENodeProtocolError(const std::string& AMessage = std::string())
        : Exception(AMessage) {}
};

// The chain store did not take a batch: it raised an error (a write error, a full
// disk, a record it does not take from any node) or kept none of the records. The
// thread ends as after a lost node, so it is started again on another node after
// the usual wait and asks again from the local counts.
class EChainStoreRefused : public Exception {
public:
    explicit EChainStoreRefused(const std::string& AMessage = std::string())
        : Exception(AMessage) {}
};

// Every time constant of the sync threads. The defaults are the node's real
// values; tests scale them down.
struct TSyncTimings {
    int ConnectTimeoutMs = 5000;   // a connect attempt gives up after this
    int ReceiveTimeoutMs = 10000;  // one read of a reply must complete within this
    int ReceivePollMs = 50;   // a read or a connect in progress looks at a stop request this often
    int DelaySliceMs = 1000;  // a delay looks at a stop request at least this often
    int ConnectFailDelayMs = 3000;  // wait after a failed connect before the thread ends
    int ReconnectStepMs = 1000;     // reconnect try k waits k times this
    int PollShortMs = 100;          // "dbc" polling pause after a round that brought blocks
    int PollLongMs = 3000;          // "dbc" polling pause after an empty coin-block reply
    int TokenRoundMs = 1500;        // "smartc" pause before each round
    int ErrorPauseFirstMs = 1000;   // pause before a thread stopped by an error starts again
    int ErrorPauseMaxMs = 60000;    // the pause doubles with each error in a row up to this
    int PoolProbeMs = 60000;        // another node of the pool is asked at most this often
    int LogSummaryMs = 1000;        // at most one "received" line a file in this, but for full batches

    // Every constant multiplied by AFactor (at least 1 ms each).
    TSyncTimings Scaled(double AFactor) const;
};

class TSyncPool;

// Replies in a row, per file, that brought fewer records than asked while more were known to be
// there (the node's own totals, a registration, another node of the pool): how a node that
// serves less than it announces, or less than another node has, shows whatever its pace. Used by
// the thread that owns it only.
class TShortReplies {
public:
    // A reply of ACount records to a request from AFrom, at least AKnown records being known to
    // exist (asked: min(3000, AKnown - AFrom)). Answers the replies in a row that fell short, this
    // one included: 0 when it brought what was asked or nothing more was known.
    int Note(const std::string& AFile, int64_t AFrom, int32_t ACount, int64_t AKnown);
    // Whether every reply of AFile's current run brought no record at all.
    bool NothingIn(const std::string& AFile) const;
    void Forget(const std::string& AFile) { FRuns.erase(AFile); }
    void Clear() { FRuns.clear(); }
    static constexpr int kToLeave = 3;

private:
    struct TRun {
        int Count = 0;
        bool Nothing = true;
    };
    std::map<std::string, TRun> FRuns;
};

class TSyncChain {
public:
    using TOnDoTerminate = std::function<void(TSyncChain*)>;

    TSyncChain(std::string AName, std::string AAddress, uint16_t APort,
               const TSyncTimings& ATimings);
    virtual ~TSyncChain();

    TSyncChain(const TSyncChain&) = delete;
    TSyncChain& operator=(const TSyncChain&) = delete;

    // Runs the thread. The object is not freed by the thread: its owner joins it
    // (WaitFor) and frees it.
    void Start();
    // Asks the thread to end; delays and reads notice it at once.
    void Terminate();
    // Joins the thread (never from the thread itself).
    void WaitFor();
    bool Terminated() const { return FTerminated.load(); }
    bool IsCurrentThread() const { return FThread.get_id() == std::this_thread::get_id(); }

    bool IsError() const { return FIsError.load(); }
    // Why the thread left its node (set with the error flag): "cannot connect", the lost
    // connection, the protocol error, the records the store refused, or a node that made no
    // progress. Empty while the thread has no error.
    std::string FailReason() const;
    const std::string& Name() const { return FName; }
    // The node actually connected, "ip:port" of the socket's remote end (empty
    // when the socket never connected).
    std::string Address() const;
    // The node this thread was given: its entry of the pool ("host:port").
    std::string ConfiguredAddress() const;
    void SetOnDoTerminate(TOnDoTerminate AHandler) { FOnDoTerminate = std::move(AHandler); }
    // Set before Start: what the threads know of the pool (kept by the node client, outliving
    // the thread), and the pool entry the thread was given.
    void SetPool(TSyncPool* APool, const std::string& ANode);
    // Set before Start: the errors in a row, without progress between them, that stopped the
    // threads of this kind before this one. The pause after an error doubles with each.
    void SetErrorStreak(int AStreak) { FErrorStreak = AStreak; }
    // Once the thread has ended (read by its own end-of-thread hand-off): whether an error stopped
    // it (it is started again on the same node after its pause), the streak its successor
    // inherits, and the node it chose to go to next (empty: any other node of the pool).
    bool EndedByError() const { return FEndedByError; }
    int ErrorStreak() const { return FErrorStreak; }
    std::string NextNode() const;
    // The pause after the AStreak-th error in a row: ErrorPauseFirstMs doubled for each error
    // before it, at most ErrorPauseMaxMs.
    static int ErrorPauseMs(const TSyncTimings& ATimings, int AStreak);

protected:
    // Base part of Execute: connects, or logs the failure, sets the error flag and
    // waits before ending. RunSession calls it first.
    virtual void Execute();
    // A whole session of a subclass's Execute: the base part above, then, when
    // connected, AExchanges followed by the goodbye byte. A node that falls silent
    // or breaks the protocol ends the session through CantReconnect; either way
    // the failover is then paced. A batch the store refused ends it with the
    // error flag after the wait that follows a failed connect.
    void RunSession(const std::function<void()>& AExchanges);

    // Connects to the thread's node. A socket that cannot be made here (no descriptor or memory
    // left) raises an error of this side (std::runtime_error), which stops the thread for a pause
    // rather than leaving the node.
    bool DoConnect();
    void DoDisconnect();
    void Delay(int AMs);
    // Reads exactly ACount bytes. Returns false (buffer incomplete) when the
    // thread was asked to terminate. Raises EReceiveTimeout when the read did not
    // complete within the receive time-out, and also when the node closed or
    // reset the connection (handled alike: reconnect, then fail over).
    bool ReceiveExact(uint8_t* ABuffer, size_t ACount);
    // Reconnects to the same node after a lost connection; false when it cannot.
    // "Connection restored" is logged once an exchange has completed on the new
    // connection, but only a whole round (RoundCompleted) ends the run of
    // reconnects: after three reconnects in a row without one, it answers false at
    // once, so a node that accepts connections but never serves a round (it drops or
    // stalls every request, or answers one command per connection) is left like a
    // node that refuses them.
    bool Reconnect();
    static constexpr int kReconnectTries = 3;
    // Logs "Cant reconnect" and sets the error flag with AReason.
    void CantReconnect(const std::string& AReason);
    // Sets the error flag with AReason: the node client moves to another node.
    void Fail(const std::string& AReason);
    // Fail, going to ANode of the pool next (a node ahead of this one) rather than any other.
    void MoveTo(const std::string& ANode, const std::string& AReason);
    // After a lost node, makes the connection have lasted at least the wait after
    // a failed connect before the thread ends, so a node that drops every
    // connection or breaks the protocol is not reconnected to in a tight loop. A
    // read that timed out fails over at once, whatever the time constants.
    void PaceFailover();

    // Sends the request bytes as one buffer; a failure raises EReceiveTimeout too,
    // since a broken connection is handled like a silent one.
    void SendRequest(const uint8_t* AData, size_t ASize);
    void SendCommand(uint8_t ACode);
    void SendCommand(uint8_t ACode, int32_t AArg1);
    void SendCommand(uint8_t ACode, int32_t AArg1, int32_t AArg2);
    // Reads one int32. False when the thread was asked to terminate.
    bool ReadInt32(int32_t& AValue);
    // Reads the count of a batch reply from AFrom and checks it: a count outside 0..3000 (or one
    // that would take the file past the largest index) is logged and raised as
    // ENodeProtocolError, before anything is allocated from it. False on a stop request.
    bool ReadBatchCount(uint8_t ACode, int32_t AFrom, int32_t& ACount);
    // After a whole reply to ACode: bytes already waiting beyond it were sent before any request
    // asked for them, so the reply cannot be where it seems (a node that writes ahead of its
    // replies). A protocol error, raised before anything of the reply is stored.
    void CheckNothingBeyondReply(uint8_t ACode);
    // Reads ACount records of ARecordSize bytes. False on a stop request.
    bool ReadBatch(int32_t ACount, int32_t ARecordSize, std::vector<uint8_t>& ABytes);
    // One batch exchange: sends the command (with the token ID AID for the token
    // commands 106 and 107) and reads the reply. Returns the record count, or -1 when the thread
    // was asked to terminate (what was read is dropped). Bytes beyond the reply are a protocol
    // error.
    int32_t FetchBatch(uint8_t ACode, int32_t AID, int32_t AFrom, int32_t ARecordSize,
                       std::vector<uint8_t>& ABytes);
    // Sends the goodbye byte; a connection that is already broken is left alone.
    void SendGoodbye();
    // A request was answered in full: the connection serves again.
    void ExchangeCompleted();
    // A whole polling round was answered: the node serves, and reconnects are
    // counted afresh.
    void RoundCompleted();
    // Hands a batch of ACode received for index AFrom to the store (AStore) and
    // checks that the local count (ACount) moved past AFrom. A store that raised
    // an error or kept nothing is logged and raised as EChainStoreRefused.
    void StoreBatch(uint8_t ACode, int32_t AFrom, const std::function<void()>& AStore,
                    const std::function<int32_t()>& ACount);

    // The sync log's "received" line of a batch of ACount records, APrefix the line up to the
    // count. A full batch (3000 records) is written at once; shorter replies of one file are
    // written at most once per LogSummaryMs, a line summing what came meanwhile, so a node that
    // sends a record a reply cannot fill the log.
    void LogReceived(const std::string& APrefix, int32_t ACount);
    // Writes the summed lines that are due (every one with AAll).
    void FlushReceived(bool AAll);

    const TSyncTimings& Timings() const { return FTimings; }
    TSyncPool* Pool() const { return FPool; }
    const std::string& Node() const { return FNode; }
    // The session ended on a lost connection or a protocol error before the node served anything
    // (no batch stored, no round completed): what the node announced is not to be counted on.
    virtual void LeftBeforeAnyProgress() {}

    // Logs a protocol error of the node and raises ENodeProtocolError.
    [[noreturn]] void ProtocolError(const std::string& AWhat);

    // Whether the thread stored a batch or completed a round: errors before it no longer count
    // towards the pause after the next one.
    bool FProgressed = false;

    std::vector<uint8_t> FBytesRequest;
    // The batch being received; kept between exchanges so its memory is reused.
    std::vector<uint8_t> FBatch;
    TTcpSocket FSocket;
    std::string FName;
    std::string FAddress;
    uint16_t FPort;

private:
    void ThreadProc();
    void DoTerminate();
    // Logs the error (also on standard error, every time) and waits the pause before the thread
    // ends to be started again.
    void StoppedByError(const std::string& AWhat);

    struct TReceivedLine {
        int64_t Pending = 0;  // records received since the last line
        int Replies = 0;      // replies they came in
        std::chrono::steady_clock::time_point Last{};
        bool Logged = false;
    };
    void WriteReceived(const std::string& APrefix, TReceivedLine& ALine);
    std::map<std::string, TReceivedLine> FReceived;

    TSyncPool* FPool = nullptr;
    std::string FNode;
    int FErrorStreak = 0;
    bool FEndedByError = false;
    std::string FNextNode;  // guarded by FAddressLock

    TSyncTimings FTimings;
    std::atomic<bool> FIsError{false};
    std::atomic<bool> FTerminated{false};
    TOnDoTerminate FOnDoTerminate;
    std::thread FThread;
    std::mutex FDelayLock;
    std::condition_variable FDelayCond;
    std::chrono::steady_clock::time_point FConnectedAt;
    // The last loss of the node was a read that timed out (not a drop or a
    // protocol error). Used by the thread itself only.
    bool FReadTimedOut = false;
    // The session ended on a batch the store refused. Used by the thread itself only.
    bool FStoreRefused = false;
    // Reconnects since the last completed round, and whether the last one still
    // waits for its first exchange. Used by the thread itself only.
    int FReconnectsWithoutRound = 0;
    bool FRestorePending = false;
    // Why the last Reconnect gave up. Used by the thread itself only.
    std::string FReconnectFailure;
    mutable std::mutex FAddressLock;  // guards FRemoteAddress, FFailReason and FNextNode
    std::string FRemoteAddress;
    std::string FFailReason;
};
