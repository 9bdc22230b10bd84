#include "Net/Net.LightSocket.h"

#include <algorithm>
#include <vector>

#include "App/App.Exceptions.h"
#include "App/App.Logs.h"
#include "Net/Net.Protocol.h"

namespace {

// How often a wait asks the stop test.
constexpr int kStopPollMs = 50;

}  // namespace

TValidatorTimings TValidatorTimings::Scaled(double AFactor) const {
    TValidatorTimings t;
    t.ConnectTimeoutMs = std::max(1, static_cast<int>(ConnectTimeoutMs * AFactor));
    t.ReceiveTimeoutMs = std::max(1, static_cast<int>(ReceiveTimeoutMs * AFactor));
    t.ReplyWaitMs = std::max(1, static_cast<int>(ReplyWaitMs * AFactor));
    return t;
}

TLightSocket::TLightSocket(const TValidatorTimings& ATimings) : FTimings(ATimings) {}

TLightSocket::~TLightSocket() { Disconnect(); }

std::string TLightSocket::AddrPort() const { return FAddress + ":" + std::to_string(FPort); }

bool TLightSocket::Connect(const std::string& AAddress, uint16_t APort) {
    if ((FStop && FStop()) ||
        !TTcpSocket::Connect(AAddress, APort, FTimings.ConnectTimeoutMs, kStopPollMs, FStop))
        return false;
    FAddress = AAddress;
    FPort = APort;
    return true;
}

void TLightSocket::Disconnect() { TTcpSocket::Close(); }

std::string TLightSocket::DoRequest(uint8_t ACommandCode, const std::string& ARequest) {
    std::vector<uint8_t> frame(5 + ARequest.size());
    frame[0] = ACommandCode;
    PutInt32LE(frame.data() + 1, static_cast<int32_t>(ARequest.size()));
    std::copy(ARequest.begin(), ARequest.end(), frame.begin() + 5);
    FRequestSent = false;
    if ((FStop && FStop()) || !SendAll(frame.data(), frame.size())) {
        Disconnect();
        throw ESocketError("the request could not be sent");
    }
    FRequestSent = true;
    DoLog("<To " + AddrPort() + ">[" + std::to_string(ACommandCode) + "]: " + ARequest,
          TLogType::OUTGO, TLogFolder::tcp);
    // Sent whole: the validator may be carrying it out, so its answer is waited for however the
    // caller's side changes meanwhile (a stop included).
    uint8_t head[4];
    if (ReceiveExact(head, 4, FTimings.ReplyWaitMs, kStopPollMs, nullptr) !=
        TTcpSocket::TReadResult::rrDone) {
        Disconnect();
        throw ESocketError("no reply");
    }
    const int32_t length = GetInt32LE(head);
    // An unchecked length would decide an allocation: refuse what no reply can be.
    if (length < 0 || length > kMaxValidatorReplyLength) {
        Disconnect();
        throw ESocketError("reply length " + std::to_string(length) + " refused");
    }
    std::string reply(static_cast<size_t>(length), '\0');
    if (length > 0 && ReceiveExact(reinterpret_cast<uint8_t*>(reply.data()), reply.size(),
                                   FTimings.ReceiveTimeoutMs, kStopPollMs,
                                   nullptr) != TTcpSocket::TReadResult::rrDone) {
        Disconnect();
        throw ESocketError("incomplete reply");
    }
    // The transfer was answered: a goodbye that cannot be sent is no reason to send it again.
    const uint8_t goodbye = 0;
    SendAll(&goodbye, 1);
    Disconnect();
    DoLog("<From " + AddrPort() + ">[" + std::to_string(ACommandCode) + "]: " + reply,
          TLogType::INCOM, TLogFolder::tcp);
    return reply;
}
