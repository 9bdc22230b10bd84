// Fuzz target of the peer server's command handler: any bytes a peer sends give replies in the
// node protocol's form or a closed connection, never a crash, a hang or an allocation the peer
// chose the size of.
//
// Input: the bytes the peer sends, as they come. The core double holds a few records of every
// chain file and answers every relayed request.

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
    // Every reply begins with a count or a length that is never negative.
    if (!replies.empty() && replies.size() >= 4 && GetInt32LE(replies.data()) < 0) std::abort();
    return 0;
}
