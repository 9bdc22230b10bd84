// One peer of the peer server: a thread that answers the node protocol's commands on the accepted
// socket from the chain store (AppCore) and relays verified command-100 requests to the central
// node through the server.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "App/App.Logs.h"

// The peer server's time limits. Tests scale them down.
struct TNodeServerTimings {
    // A peer whose next request does not begin within this is dropped; so is one that does not
    // read its replies for this long.
    int ReceiveTimeoutMs = 10000;
    // A request must arrive whole within this from its first byte, or its peer is dropped: a peer
    // that sends a byte now and then must not hold its place for as long as it likes.
    int RequestTimeoutMs = 10000;
    // How often peers that have finished are removed, and relays whose senders have closed
    // their connections are withdrawn.
    int CleanupIntervalMs = 200;
    int StopWaitMs = 10000;        // how long Stop waits for the peers to be removed
    // A relayed request is written to the central node only within this of its arrival, less
    // than a sender that waits only 10 s for this node's answer listens: one not written by then
    // is withdrawn and its sender hears 41500 while it still listens. Once written, its sender
    // hears the central node's own answer whenever it comes within the node client's reply time,
    // 41504 when none came (this program's validator client waits for this relay wait, the reply
    // time and the stop's grace: TValidatorTimings::ReplyWaitMs).
    int RelayTimeoutMs = 8000;
    int AcceptRetryMs = 100;  // pause after a failed accept (out of descriptors, a reset)

    TNodeServerTimings Scaled(double AFactor) const;
};

// Peers served at once; a connection over this is closed as soon as it is accepted.
constexpr size_t kMaxConnectedClients = 64;
// The longest command-100 text read; a longer (or negative) length ends the connection before
// anything is allocated for it.
constexpr int32_t kMaxValidationRequestLength = 64 * 1024;

// How a relay to the central node ended.
struct TRelayResult {
    enum class TKind {
        rkAnswered,     // Reply holds the central node's answer line
        rkUnreachable,  // the central node could not be reached or did not answer in time
        rkFailed        // any other failure
    };
    TKind Kind = TKind::rkFailed;
    std::string Reply;
};

// Starts a thread running AProc, or raises (std::system_error) when the system cannot start one.
// The peer server starts its threads through one; tests give one that fails.
using TThreadStarter = std::function<std::thread(std::function<void()> AProc)>;

// Whether a public key may start a request now (and is then marked in progress).
using TCheckFunc = std::function<bool(const std::string&)>;
// The request of that public key has been answered.
using TValidationDoneFunc = std::function<void(const std::string&)>;
// Relays a verified request text with its request ID to the central node.
using TRelayFunc = std::function<TRelayResult(const std::string& AReqID, const std::string& AText)>;
// The same as the server offers it to a peer: the relay is withdrawn unwritten once ASenderGone
// answers true (asked from another thread while the relay waits).
using TPeerRelayFunc = std::function<TRelayResult(
    const std::string& AReqID, const std::string& AText, const std::function<bool()>& ASenderGone)>;

// The words of a command-100 text: trimmed of white space at both ends, split at single spaces
// (two spaces in a row give an empty word); text from a "<" to the next ">" is one word with its
// brackets.
std::vector<std::string> SplitValidationRequest(const std::string& AText);

// Whether the central node's reply line can carry AReqID back as one of its words, so that the
// reply is found: one or more printable ASCII characters other than a space, "<" and ">" (a
// central node may read text between angle brackets as one word, as this server does).
bool IsRelayableRequestID(const std::string& AReqID);

// The answer to a command-100 text: the central node's answer line for a good request, else one
// of the "URKError U16 * <code> <UserKey:%s>" forms (41500 nothing of the request was written to
// the central node: safe to send again, 41504 written to the central node with no answer: it may
// have been carried out, 41501 a
// malformed request, 41502 a request that is not a transfer signed by its sender for its own
// values, or that holds words after its nine, 41505 a request of the same public key in
// progress). A text holding a control
// character, or whose request ID is not relayable, is malformed: answered before its key is
// marked or anything is relayed. Never raises.
std::string AnswerValidationRequest(const std::string& AText, const TCheckFunc& ANewRequest,
                                    const TValidationDoneFunc& ADone, const TRelayFunc& ARelay);

class TConnectedClient {
public:
    // Takes ASocket and starts the thread at once (with AStarter when given). AFullAddress is
    // the peer's "ip:port"; AID its ID. Owns ASocket once constructed; when the thread cannot be
    // started it raises, and ASocket stays the caller's to close.
    TConnectedClient(int ASocket, const std::string& AFullAddress, const std::string& AID,
                     TCheckFunc AOnNewValidationRequest, TValidationDoneFunc AOnValidationDone,
                     TPeerRelayFunc ARelay, const TNodeServerTimings& ATimings,
                     const TThreadStarter& AStarter = nullptr);
    // Terminates, waits for the thread, then closes the socket.
    ~TConnectedClient();
    TConnectedClient(const TConnectedClient&) = delete;
    TConnectedClient& operator=(const TConnectedClient&) = delete;

    const std::string& getID() const { return FID; }
    bool isActual() const { return FIsActual.load(); }
    // Whether the thread has ended: its last reply, if any, has been sent. A peer that is no
    // longer actual may still be sending it.
    bool hasEnded() const { return FEnded.load(); }
    const std::string& fullAddress() const { return FFullAddress; }

    // Asks the thread to end: a blocked read returns at once, and no new command is read. A reply
    // to a request already taken is still sent when the connection has room for it at once, so
    // that its sender is not left without one. Safe from any thread.
    void Terminate();
    // Waits until the thread has ended (Terminate first, or it may wait for the peer).
    void WaitFor();

    // "C" and a number from 1 to 9998, from a generator shared safely by every thread.
    static std::string NewID();

private:
    using TClock = std::chrono::steady_clock;

    // Logs what the peer did in the connections stream, a line a second per host and kind
    // (AWhat) at most.
    void PeerLog(const char* AWhat, const std::string& AText, TLogType AType) const;
    void Execute();
    void HandleCommand();
    // Reads the rest of a command 100 (its length and text) by ADeadline and answers it. A text
    // that does not arrive whole in time is answered 41501 and ends the connection; a length
    // outside 0 .. kMaxValidationRequestLength ends it without an answer (the empty text).
    std::string ProcessValidationRequest(TClock::time_point ADeadline);
    // Whether the peer can no longer hear a reply: it closed its connection (or its sending
    // side), or the thread is to end. Safe from any thread while this object lives.
    bool SenderGone() const;
    // Reads exactly ACount bytes by ADeadline, counting them in *AGot when given; raises when the
    // peer goes away, bytes are still missing once the deadline has passed, or the thread is
    // asked to end. Bytes already received are read however late the thread comes to them.
    void ReceiveExact(uint8_t* ABuffer, size_t ACount, TClock::time_point ADeadline,
                      size_t* AGot = nullptr);
    int32_t ReceiveInt32(TClock::time_point ADeadline);
    // Sends the whole buffer within the receive limit; once the thread is asked to end, only what
    // the connection takes without waiting. Raises when it cannot.
    void SendAll(const uint8_t* AData, size_t ASize);
    void SendBatch(uint8_t ACode, int32_t AID, int32_t AFrom);

    int FSocket;
    std::string FFullAddress;
    std::string FID;
    std::atomic<bool> FIsActual{true};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FEnded{false};
    TCheckFunc FOnNewValidationRequest;
    TValidationDoneFunc FOnValidationDone;
    TPeerRelayFunc FRelay;
    TNodeServerTimings FTimings;
    std::vector<uint8_t> FReply;  // reused: a batch reply is up to a megabyte
    std::thread FThread;
};
