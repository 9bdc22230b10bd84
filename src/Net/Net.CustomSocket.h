// The central node's text protocol: after connecting, the node greets with a line whose word 1
// is its ID; a request is one line (the command, one space, the request ID, then CR); replies are
// lines ended by CR LF, each holding the request ID it answers as one of its words.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Net/Net.TcpSocket.h"

// The time limits of a central-node exchange. Tests scale them down.
struct TCentralNodeTimings {
    int ConnectTimeoutMs = 5000;  // a connect attempt gives up after this
    int GreetingWaitMs = 500;     // how long the greeting may take after connecting
    int AfterSendPauseMs = 100;   // pause after a request line was sent
    // Two limits of this length. A request is written only within it counted from when it was
    // asked (its turn on the shared connection, connecting and the greeting fit in it), else it
    // ends unsent; once written, its reply may take as long again, counted from the write.
    int ReplyDeadlineMs = 15000;
    // When the program stops, how long a request whose line has already been written may still
    // wait for its reply (a registration the central node is carrying out); requests not yet
    // written end at once.
    int StopGraceMs = 1500;

    TCentralNodeTimings Scaled(double AFactor) const;
};

using TCentralClock = std::chrono::steady_clock;

// What else may end an exchange early. Limit, asked before each wait and whenever the wait is
// woken, gives the time by which the exchange must end now (TCentralClock::time_point::max() when
// nothing but its own limits applies); once it has passed, the exchange ends after reading the
// bytes that have arrived, as if no more had come. WakeFd, when not -1, is an eventfd written
// whenever Limit may have moved earlier (a stop, a withdrawal), so that a wait notices it at once;
// without one the wait asks Limit every 50 ms.
struct TCentralWait {
    std::function<TCentralClock::time_point()> Limit;
    int WakeFd = -1;
};

// The words of a central-node request that are secrets: the passwords of "RegLight" (words 3 and
// 5) and "CheckPW" (word 3), and every word shaped like a session key ("ipa" and 31 more
// characters, alone or between angle brackets), without their brackets.
std::vector<std::string> SecretWordsOf(const std::string& ARequest);
// The text of a central-node request as the tcp log shows it: its secret words replaced by "***".
std::string MaskSecretsForLog(const std::string& AText);
// The same for a reply to ARequest: every secret word of the request is hidden wherever it
// appears in the reply (a central node may repeat a password back), as are the session key of a
// "CheckPW" reply (word 2) whatever its form and every word shaped like a session key.
std::string MaskReplyForLog(const std::string& ARequest, const std::string& AReply);

// The most that one reply (or the greeting) may bring before its line is complete, counted over
// every byte received for it, lines meant for other requests included; beyond it the exchange
// fails as if the connection had closed.
constexpr size_t kMaxCentralReplyBytes = 1 << 20;

// True when AWord is one of the words of ALine split at single spaces.
bool LineHasWord(const std::string& ALine, const std::string& AWord);

// One connection to the central node at a time. A reply line is looked at once, when it has
// arrived whole: it goes to the request waiting on this connection whose ID it holds as a word,
// and is dropped when it holds the ID of no request that has sent its line and still waits (a
// line for no one could only be taken by mistake later, and keeping it would cost every later
// read). Lines kept for a request that gives up are dropped with it, and everything is dropped on
// a new connection. Safe to call from several threads: sends are whole, and one request at a time
// reads (the node client runs one whole request per connection anyway).
class TCustomSocket : public TTcpSocket {
public:
    explicit TCustomSocket(const TCentralNodeTimings& ATimings = TCentralNodeTimings());
    ~TCustomSocket();

    void SetTimings(const TCentralNodeTimings& ATimings);

    // Connects (when not connected) and reads the greeting, within the connect time-out and the
    // greeting wait, or within AWait's limit when that ends first. Raises ESocketError (empty
    // message) when the connection cannot be made or AWait's limit passes first.
    void Connect(const std::string& AAddress, uint16_t APort);
    void Connect(const std::string& AAddress, uint16_t APort, const TCentralWait& AWait);
    // Sends ARequest with AReqID and returns the first reply line holding AReqID as a word,
    // trimmed. The reply may take the reply deadline counted from when the line was written, or
    // until AWait's limit when that ends first; bytes that have arrived by then are read however
    // late this thread comes to them. Raises ESocketError ("Server did not respond") when no such
    // line has come by then, the connection breaks, or more than kMaxCentralReplyBytes arrive
    // first.
    std::string DoRequest(const std::string& AReqID, const std::string& ARequest);
    std::string DoRequest(const std::string& AReqID, const std::string& ARequest,
                          const TCentralWait& AWait);
    void Disconnect();

    // The remote ID from the greeting (empty when the greeting had fewer than two words).
    std::string RemoteID() const;

private:
    // Looks at each line completed since the last call, once: the first holding AReqID as a word
    // is returned (lines kept earlier for AReqID come first), a line for another waiting request
    // is kept for it, any other is dropped. The empty text when none is for AReqID.
    std::string TakeResponse(const std::string& AReqID);
    enum class TReceived {
        rBytes,  // bytes were added to FFullReceived
        rLimit,  // the deadline passed with no byte waiting
        rFailed  // the connection closed or broke, or FReceived passed kMaxCentralReplyBytes
    };
    // Appends what has arrived to FFullReceived, waiting for it until ADeadline (asked again
    // whenever AWait's WakeFd wakes the wait). Bytes that have arrived are taken even when the
    // deadline has passed by now: this thread may come to them late (a loaded machine), and that
    // is not the central node's delay.
    TReceived Receive(const std::function<TCentralClock::time_point()>& ADeadline,
                      const TCentralWait& AWait);
    void AddWaiting(const std::string& AReqID);
    void RemoveWaiting(const std::string& AReqID);

    TCentralNodeTimings FTimings;
    size_t FReceived = 0;  // bytes received for the greeting or the reply being read
    std::string FID;
    std::string FFullReceived;
    size_t FSearched = 0;  // FFullReceived holds no line end before this offset
    std::mutex FSendLock;
    std::mutex FReceiveLock;
    // The requests that have sent their line and wait for their reply (by ID, how many), and the
    // lines kept for them.
    std::mutex FQueueLock;
    std::map<std::string, int, std::less<>> FWaiting;
    std::map<std::string, std::deque<std::string>, std::less<>> FResponses;
};
