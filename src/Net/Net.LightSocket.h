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
    int ReceiveTimeoutMs = 10000;  // each read of the reply must complete within this

    TValidatorTimings Scaled(double AFactor) const;
};

// A reply longer than this is refused before anything is allocated for it.
constexpr int32_t kMaxValidatorReplyLength = 1 << 20;

class TLightSocket : public TTcpSocket {
public:
    explicit TLightSocket(const TValidatorTimings& ATimings = TValidatorTimings());
    ~TLightSocket();

    // A test asked while connecting and while waiting for the reply (every 50 ms): once it answers
    // true, Connect answers False and DoRequest fails as if the reply had not come.
    void SetStop(std::function<bool()> AStop) { FStop = std::move(AStop); }

    // Connects; on success keeps the node's address and answers True; False on any failure.
    bool Connect(const std::string& AAddress, uint16_t APort);
    // One exchange, then the connection is closed. Raises ESocketError when the request cannot
    // be sent, the reply does not come within the time limit, the connection breaks, or the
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
