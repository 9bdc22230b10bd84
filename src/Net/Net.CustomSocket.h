// The central node's text protocol: after connecting, the node greets with a line whose word 1
// is its ID; a request is one line (the command, one space, the request ID, then CR); replies are
// lines ended by CR LF, each holding the request ID it answers as one of its words.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Net/Net.TcpSocket.h"

// The time limits of a central-node exchange. Tests scale them down.
struct TCentralNodeTimings {
    int ConnectTimeoutMs = 5000;  // a connect attempt gives up after this
    int GreetingWaitMs = 500;     // how long the greeting may take after connecting
    int AfterSendPauseMs = 100;   // pause after a request line was sent
    int ReplyDeadlineMs = 15000;  // the whole reply must be there within this

    TCentralNodeTimings Scaled(double AFactor) const;
};

// The text of a central-node request or reply as the tcp log shows it: the passwords of
// "RegLight" and "CheckPW" and every session key are replaced by "***".
std::string MaskSecretsForLog(const std::string& AText);
// The same for a reply to ARequest: the session key of a "CheckPW" reply (word 2) is hidden too,
// whatever its form.
std::string MaskReplyForLog(const std::string& ARequest, const std::string& AReply);

// The most that one reply (or the greeting) may bring before its line is complete, counted over
// every byte received for it, lines meant for other requests included; beyond it the exchange
// fails as if the connection had closed.
constexpr size_t kMaxCentralReplyBytes = 1 << 20;

// True when AWord is one of the words of ALine split at single spaces.
bool LineHasWord(const std::string& ALine, const std::string& AWord);

// One connection to the central node at a time. Reply lines not yet claimed are kept in a queue
// that is emptied on every new connection, so no line of an earlier connection reaches a later
// request. Safe to call from several threads: sends are whole, and one request at a time reads and
// claims lines (the node client runs one whole request at a time anyway).
class TCustomSocket : public TTcpSocket {
public:
    explicit TCustomSocket(const TCentralNodeTimings& ATimings = TCentralNodeTimings());
    ~TCustomSocket();

    void SetTimings(const TCentralNodeTimings& ATimings);
    // A test asked while connecting and while waiting for bytes (at least every 50 ms): once it
    // answers true the exchange fails at once as if the connection had closed.
    void SetStop(std::function<bool()> AStop);

    // Connects (when not connected) and reads the greeting. Raises ESocketError (empty message)
    // when the connection cannot be made.
    void Connect(const std::string& AAddress, uint16_t APort);
    // Sends ARequest with AReqID and returns the first reply line holding AReqID as a word,
    // trimmed. Raises ESocketError ("Server did not respond") when no such line comes before the
    // deadline, the connection breaks, more than kMaxCentralReplyBytes arrive first, or the stop
    // test answers true.
    std::string DoRequest(const std::string& AReqID, const std::string& ARequest);
    void Disconnect();

    // The remote ID from the greeting (empty when the greeting had fewer than two words).
    std::string RemoteID() const;

private:
    // Moves the complete lines of FFullReceived to the queue and takes the first one holding
    // AReqID as a word; the empty text when none does.
    std::string TakeResponse(const std::string& AReqID);
    // Waits up to ATimeoutMs for bytes and appends what has arrived to FFullReceived. False when
    // the connection was closed or broke, FReceived passed kMaxCentralReplyBytes, or the stop
    // test answered true.
    bool ReceiveAvailable(int ATimeoutMs);
    bool Stopped() const { return FStop && FStop(); }

    TCentralNodeTimings FTimings;
    std::function<bool()> FStop;
    size_t FReceived = 0;  // bytes received for the greeting or the reply being read
    std::string FID;
    std::string FFullReceived;
    std::deque<std::string> FResponses;
    std::mutex FSendLock;
    std::mutex FReceiveLock;
};
