// Fuzz target of the peer server's command handler: any bytes a peer sends give replies in the
// node protocol's form or a closed connection, never a crash, a hang or an allocation the peer
// chose the size of.
//
// Input: the bytes the peer sends, as they come. The core double holds a few records of every
// chain file and answers every relayed request. The replies are checked as a whole against the
// protocol's table, read command by command from the input: each answered command gets exactly
// its reply (the totals, a count with that many records of the right file, a text of a form the
// protocol defines), the connection ends where the protocol ends it, and nothing else is sent.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include "App/App.Intf.h"
#include "Net/Net.ConnectedClient.h"
#include "Net/Net.Protocol.h"
#include "Net/Net.Server.h"
#include "support/FakeAppCore.h"

namespace {

// Three records of every chain file, and one token (ID 2).
class TFuzzCore : public TFakeAppCore {
public:
    Integer GetQRVChainBlockSize() override { return kQRVChainBlockSize; }
    Integer GetQRVChainBlocksCount() override { return 3; }
    TBytes GetQRVChainBlocks(Integer ASkip) override { return Records(ASkip, kQRVChainBlockSize); }
    Integer GetDynQRVChainBlockSize() override { return kDynQRVChainBlockSize; }
    Integer GetDynQRVChainBlocksCount() override { return 3; }
    TBytes GetDynQRVChainBlocks(Integer ASkip) override {
        return Records(ASkip, kDynQRVChainBlockSize);
    }
    Integer GetTokenICOBlockSize() override { return kTokenICOBlockSize; }
    TBytes GetTokenICOBlocks(Integer ASkip) override { return Records(ASkip, kTokenICOBlockSize); }
    Integer GetSmartKeyBlockSize() override { return kSmartKeyBlockSize; }
    TBytes GetSmartKeyBlocks(Integer ASkip) override { return Records(ASkip, kSmartKeyBlockSize); }
    void UpdateTokensList() override {}
    Integer GetTokenChainBlockSize() override { return kTokenChainBlockSize; }
    TBytes GetTokenChainBlocks(Integer AID, Integer ASkip) override {
        return AID == 2 ? Records(ASkip, kTokenChainBlockSize) : TBytes();
    }
    Integer GetDynTokenChainBlockSize() override { return kDynTokenChainBlockSize; }
    TBytes GetDynTokenChainBlocks(Integer AID, Integer ASkip) override {
        return AID == 2 ? Records(ASkip, kDynTokenChainBlockSize) : TBytes();
    }
    std::string SendToConfirm(const std::string& AReqID, const std::string&) override {
        return "TknCTransfer " + AReqID + " OK 00";
    }

private:
    static TBytes Records(Integer ASkip, int32_t ASize) {
        if (ASkip < 0 || ASkip >= 3) return TBytes();
        return TBytes(static_cast<size_t>(3 - ASkip) * ASize, static_cast<uint8_t>(ASkip));
    }
};

TNodeServer& KeyList() {
    static TNodeServer server;
    return server;
}

// Reads what is there within AWaitMs; false once the connection has ended.
bool Drain(int AFd, std::vector<uint8_t>& AOut, int AWaitMs) {
    pollfd p{AFd, POLLIN, 0};
    if (::poll(&p, 1, AWaitMs) <= 0) return true;
    uint8_t buffer[65536];
    const ssize_t n = ::recv(AFd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    AOut.insert(AOut.end(), buffer, buffer + n);
    return true;
}

// Record sizes of the files that commands 102 to 107 read, as the node protocol's table gives them.
int32_t RecordSize(uint8_t ACode) {
    switch (ACode) {
        case 102:
            return 120;
        case 103:
            return 104;
        case 104:
            return 360;
        case 105:
            return 316;
        case 106:
            return 264;
        case 107:
            return 96;
        default:
            return 0;
    }
}

// The double's records from ASkip on: 3 - ASkip of them, each filled with the byte ASkip.
int32_t RecordsFrom(int32_t ASkip) { return ASkip >= 0 && ASkip < 3 ? 3 - ASkip : 0; }

bool StartsWith(const std::string& AText, const std::string& APrefix) {
    return AText.compare(0, APrefix.size(), APrefix) == 0;
}

// A command-100 reply the protocol defines: one of the peer server's error texts, or the
// double's relayed answer.
bool IsValidationReply(const std::string& AText) {
    for (const char* code : {"41500", "41501", "41502", "41505"}) {
        if (StartsWith(AText, std::string("URKError U16 * ") + code + " <UserKey:") &&
            AText.back() == '>')
            return true;
    }
    return StartsWith(AText, "TknCTransfer ") && AText.size() >= 19 &&
           AText.compare(AText.size() - 6, 6, " OK 00") == 0;
}

// Walks the peer's bytes through the protocol and answers whether AReplies is exactly what a
// server of this protocol sends back: every reply in order, nothing after the command that
// ends the connection or the input.
bool RepliesFollowTheProtocol(const uint8_t* AData, size_t ASize,
                              const std::vector<uint8_t>& AReplies) {
    size_t in = 0, out = 0;
    auto readIn = [&](int32_t& AValue) {
        if (ASize - in < 4) return false;
        AValue = GetInt32LE(AData + in);
        in += 4;
        return true;
    };
    auto readOut = [&](int32_t& AValue) {
        if (AReplies.size() - out < 4) return false;
        AValue = GetInt32LE(AReplies.data() + out);
        out += 4;
        return true;
    };
    while (in < ASize) {
        const uint8_t code = AData[in++];
        if (code == 101) {
            int32_t accounts = 0, blocks = 0;
            if (!readOut(accounts) || !readOut(blocks) || accounts != 3 || blocks != 3)
                return false;
        } else if (code >= 102 && code <= 107) {
            int32_t id = 2, from = 0, n = 0;
            if ((code >= 106 && !readIn(id)) || !readIn(from)) break;  // the input ended early
            const int32_t expected = id == 2 ? RecordsFrom(from) : 0;
            if (!readOut(n) || n != expected) return false;
            const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(RecordSize(code));
            if (AReplies.size() - out < bytes) return false;
            for (size_t i = 0; i < bytes; ++i)
                if (AReplies[out + i] != static_cast<uint8_t>(from)) return false;
            out += bytes;
        } else if (code == 100) {
            int32_t length = 0, replyLength = 0;
            if (!readIn(length)) break;
            // A length past the server's limit ends the connection without a reply.
            if (length < 0 || length > kMaxValidationRequestLength) break;
            if (ASize - in < static_cast<size_t>(length)) break;
            in += static_cast<size_t>(length);
            if (!readOut(replyLength) || replyLength <= 0 ||
                AReplies.size() - out < static_cast<size_t>(replyLength))
                return false;
            const std::string reply(
                AReplies.begin() + static_cast<std::ptrdiff_t>(out),
                AReplies.begin() + static_cast<std::ptrdiff_t>(out) + replyLength);
            if (!IsValidationReply(reply)) return false;
            out += static_cast<size_t>(replyLength);
        } else {
            break;  // goodbye, or an unknown command: the connection ends without a reply
        }
    }
    return out == AReplies.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static const bool once = [] {
        AppCore = std::make_shared<TFuzzCore>();
        return true;
    }();
    (void)once;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    TNodeServerTimings timings;
    timings.ReceiveTimeoutMs = 1000;
    timings.RequestTimeoutMs = 1000;
    auto client = std::make_unique<TConnectedClient>(
        fds[1], "fuzz:1", "C1",
        [](const std::string& AKey) { return KeyList().NewValidationRequest(AKey); },
        [](const std::string& AKey) { KeyList().ValidationDone(AKey); },
        [](const std::string& AReqID, const std::string& AText, const std::function<bool()>&) {
            return TRelayResult{TRelayResult::TKind::rkAnswered,
                                AppCore->SendToConfirm(AReqID, AText)};
        },
        timings);
    std::thread writer([&] {
        size_t sent = 0;
        while (sent < ASize) {
            const ssize_t r = ::send(fds[0], AData + sent, ASize - sent, MSG_NOSIGNAL);
            if (r <= 0) break;
            sent += static_cast<size_t>(r);
        }
        ::shutdown(fds[0], SHUT_WR);
    });
    std::vector<uint8_t> replies;
    while (client->isActual() && Drain(fds[0], replies, 10)) {
    }
    client.reset();  // waits for the thread and closes its end
    while (Drain(fds[0], replies, 1000)) {
    }
    writer.join();
    ::close(fds[0]);
    if (!RepliesFollowTheProtocol(AData, ASize, replies)) std::abort();
    return 0;
}
