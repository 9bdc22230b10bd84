// Fuzz target of the HTTP layer: any bytes a caller sends on a connection to the API go through
// the layer's own header scan, the HTTP parser, the body reader and the connection's writing and
// closing, over a real socket on 127.0.0.1, and come back as whole answers, never a crash or a
// connection left open. The requests reach the real handler over a core double.
//
// Input: the raw bytes of the connection, sent at once; then the sending side is shut, as a
// caller that has said everything. Checks on what comes back until the server ends the
// connection: it ends (within a bound far above the layer's deadlines); it is a sequence of
// whole answers (a "100 Continue" line, or a status line of a known status with a JSON content
// type and a length); every body is a JSON object (an answer to HEAD has none); a closing answer
// says so once and carries no Keep-Alive.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "App/App.Intf.h"
#include "App/App.Logs.h"
#include "Web/server/server.HTTP.h"
#include "support/FakeAppCore.h"

namespace {

// A core that answers the routes of this machine from memory; every other operation raises,
// which the handler answers like any failure.
class TSessionCore : public TFakeAppCore {
public:
    std::string GetVersion() override { return "v1.0.0"; }
    bool GetLoadingStatus() override { return true; }
    Integer GetQRVChainBlocksCount() override { return 20; }
    Int64 GetQRVBalanceUnits(const std::string&, uint8_t& AFloatSize) override {
        AFloatSize = 8;
        return 1250000000;
    }
};

THTTPServer& Server() {
    static THTTPServer* server = [] {
        Logs = nullptr;  // a file line per request would only slow the fuzzer
        AppCore = std::make_shared<TSessionCore>();
        auto* s = new THTTPServer;
        // Short limits, so that a connection the layer forgot shows as a hang quickly, but far
        // above what a whole input takes to arrive.
        THTTPTimings timings;
        timings.IdleMs = 1000;
        timings.RequestMs = 2000;
        timings.LingerMs = 200;
        s->SetTimings(timings);
        s->Start(0);
        return s;
    }();
    return *server;
}

constexpr int kEndWaitMs = 20000;

bool IsKnownStatus(int AStatus) {
    for (int status : {200, 400, 403, 404, 408, 413, 414, 415, 431, 500, 503})
        if (AStatus == status) return true;
    return false;
}

std::string Lower(std::string AText) {
    for (char& c : AText)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return AText;
}

// Checks the stream of answers; aborts on the first fault.
void CheckAnswers(const std::string& AStream) {
    size_t at = 0;
    bool closed = false;
    while (at < AStream.size()) {
        if (closed) std::abort();  // bytes after an answer that ended the connection
        const size_t headerEnd = AStream.find("\r\n\r\n", at);
        if (headerEnd == std::string::npos) std::abort();  // a cut answer
        const std::string header = AStream.substr(at, headerEnd + 2 - at);
        at = headerEnd + 4;
        if (header == "HTTP/1.1 100 Continue\r\n") continue;
        if (header.rfind("HTTP/1.1 ", 0) != 0 && header.rfind("HTTP/1.0 ", 0) != 0) std::abort();
        if (!IsKnownStatus(std::atoi(header.c_str() + 9))) std::abort();
        const std::string lower = Lower(header);
        if (lower.find("\r\ncontent-type: application/json\r\n") == std::string::npos) std::abort();
        const size_t field = lower.find("\r\ncontent-length: ");
        if (field == std::string::npos) std::abort();
        const size_t length = std::strtoul(header.c_str() + field + 18, nullptr, 10);
        if (lower.find("keep-alive") != std::string::npos &&
            lower.find("connection: close") != std::string::npos)
            std::abort();
        closed = lower.find("connection: close") != std::string::npos;
        // An answer to HEAD is followed at once by the next answer, or by nothing.
        if (at == AStream.size() || AStream.compare(at, 9, "HTTP/1.1 ") == 0 ||
            AStream.compare(at, 9, "HTTP/1.0 ") == 0)
            continue;
        if (AStream.size() - at < length) std::abort();
        const auto body = nlohmann::json::parse(AStream.substr(at, length), nullptr, false);
        if (body.is_discarded() || !body.is_object()) std::abort();
        at += length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    THTTPServer& server = Server();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) std::abort();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(server.Port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
    // Sending and reading go together: the server may answer (and stop reading) before the
    // input is all sent.
    std::string received;
    size_t sent = 0;
    bool shut = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndWaitMs);
    for (;;) {
        if (sent == ASize && !shut) {
            ::shutdown(fd, SHUT_WR);
            shut = true;
        }
        pollfd p{fd, static_cast<short>(POLLIN | (shut ? 0 : POLLOUT)), 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) std::abort();  // the server never ended the connection
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        if (p.revents & POLLIN) {
            char chunk[16384];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0) {
                // Reset: the server ended the connection while this side still sent, after its
                // lingering time; what was under way may be lost, and nothing is left to check.
                ::close(fd);
                return 0;
            }
            if (n == 0) break;
            received.append(chunk, static_cast<size_t>(n));
        } else if (p.revents & POLLOUT) {
            const ssize_t n = ::send(fd, AData + sent, ASize - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += static_cast<size_t>(n);
            else
                shut = true;  // the server has ended the connection
        } else if (p.revents & (POLLERR | POLLHUP)) {
            break;
        }
    }
    // No time-wait state left behind for the next inputs.
    linger off{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    ::close(fd);
    CheckAnswers(received);
    return 0;
}
