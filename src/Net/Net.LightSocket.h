// One signed validation request to a validator: a node of the pool that answers command 100 of the
// node protocol. Each connection carries one exchange: byte 100, the int32 length and the text;
// the int32 length and the text of the reply; the goodbye byte 0; then the connection is closed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Net/Net.TcpSocket.h"

// The time limits of a validator exchange. Tests scale them down.
struct TValidatorTimings {
    int ConnectTimeoutMs = 5000;   // a connect attempt gives up after this
    int ReceiveTimeoutMs = 10000;  // each read of the reply's text must complete within this
    // Once the request has been sent whole, how long its reply may take to begin, at stop too: as
    // long as the validator's own relay of it may take. A validator that is another copy of this
    // program writes its relay to the central node up to 8 s after it arrived, waits up to 15 s
    // for the central node's answer, and up to 1.5 s more when it stops meanwhile; 0.5 s is left
    // for the answer's way back. A validator that has not begun to answer by then is heard as
    // "sent, no answer, outcome unknown", never as "try later".
    int ReplyWaitMs = 25000;

    TValidatorTimings Scaled(double AFactor) const;
};

// A reply longer than this is refused before anything is allocated for it.
constexpr int32_t kMaxValidatorReplyLength = 1 << 20;

class TLightSocket : public TTcpSocket {
public:
    explicit TLightSocket(const TValidatorTimings& ATimings = TValidatorTimings());
    ~TLightSocket();

    // A test asked while connecting (every 50 ms) and before the request is sent: once it answers
    // true, Connect answers False and DoRequest fails without sending anything. A request sent
    // whole is waited for its whole reply time whatever the test answers: the validator may be
    // carrying it out.
    void SetStop(std::function<bool()> AStop) { FStop = std::move(AStop); }

    // Connects; on success keeps the node's address and answers True; False on any failure.
    bool Connect(const std::string& AAddress, uint16_t APort);
    // One exchange, then the connection is closed. Raises ESocketError when the request cannot
    // be sent (or the stop test answers true before it is), the reply does not begin within
    // ReplyWaitMs of the send or a read of its text takes more than ReceiveTimeoutMs, the
    // connection breaks, or the
    // reply length is negative or above kMaxValidatorReplyLength. A goodbye byte that cannot be
    // sent after a complete reply changes nothing: the reply is returned. A reply of length 0 is
    // returned as the empty text.
    std::string DoRequest(uint8_t ACommandCode, const std::string& ARequest);
    void Disconnect();

    // "address:port" of the current (or last) node.
    std::string AddrPort() const;
    // Whether the last DoRequest handed its whole request to the connection: the node may have
    // received it, whatever became of the reply.
    bool RequestSent() const { return FRequestSent; }

private:
    TValidatorTimings FTimings;
    std::function<bool()> FStop;
    std::string FAddress;
    uint16_t FPort = 0;
    bool FRequestSent = false;
};
