// A small HTTP/1.1 client over one keep-alive connection, for the API tests and the API benchmark:
// it sends the request target exactly as given (no encoding, no normalising), so the tests control
// the raw path, and it reads answers with a Content-Length body (what the server writes).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

struct THttpResult {
    bool Ok = false;  // a whole answer arrived
    int Status = 0;
    std::string Headers;
    std::string Body;
};

class THttpTestClient {
public:
    explicit THttpTestClient(int APort, const std::string& AHost = "127.0.0.1",
                             int ATimeoutMs = 30000)
        : FPort(APort), FHost(AHost), FTimeoutMs(ATimeoutMs) {}
    ~THttpTestClient() { Close(); }
    THttpTestClient(const THttpTestClient&) = delete;
    THttpTestClient& operator=(const THttpTestClient&) = delete;

    bool Connect() {
        Close();
        FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (FSocket < 0) return false;
        int one = 1;
        ::setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(FPort));
        if (::inet_pton(AF_INET, FHost.c_str(), &addr.sin_addr) != 1 ||
            ::connect(FSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            Close();
            return false;
        }
        return true;
    }
    void Close() {
        if (FSocket >= 0) ::close(FSocket);
        FSocket = -1;
        FBuffer.clear();
    }

    // Sends the whole request text as it stands and reads one answer; a connection the answer
    // says is closing is closed.
    THttpResult SendRaw(const std::string& ARequest, bool AHead = false) {
        if (FSocket < 0 && !Connect()) return THttpResult();
        SendAll(ARequest);
        THttpResult result = ReadAnswer(AHead);
        if (result.Ok && Lower(result.Headers).find("connection: close") != std::string::npos)
            Close();
        return result;
    }

    // Reads one answer, whatever the connection does next.
    THttpResult ReadAnswer(bool AHead = false) {
        THttpResult result;
        if (FSocket < 0) return result;
        size_t headerEnd;
        while ((headerEnd = FBuffer.find("\r\n\r\n")) == std::string::npos)
            if (!Fill()) return result;
        result.Headers = FBuffer.substr(0, headerEnd + 2);
        FBuffer.erase(0, headerEnd + 4);
        if (result.Headers.size() < 12) return result;
        result.Status = std::atoi(result.Headers.c_str() + 9);
        size_t length = 0;
        const size_t at = Lower(result.Headers).find("\r\ncontent-length:");
        if (at != std::string::npos)
            length = std::strtoul(result.Headers.c_str() + at + 17, nullptr, 10);
        if (AHead) length = 0;
        while (FBuffer.size() < length)
            if (!Fill()) return result;
        result.Body = FBuffer.substr(0, length);
        FBuffer.erase(0, length);
        result.Ok = true;
        return result;
    }

    // Sends the whole request text as it stands and takes every byte that comes back until the
    // server ends the connection. False when it is still open after the time-out.
    bool SendAndReadToEnd(const std::string& ARequest, std::string& AReceived) {
        AReceived.clear();
        if (FSocket < 0 && !Connect()) return false;
        SendAll(ARequest);
        bool closed = false;
        for (;;) {
            pollfd p{FSocket, POLLIN, 0};
            if (::poll(&p, 1, FTimeoutMs) <= 0) break;
            char chunk[16384];
            ssize_t n = ::recv(FSocket, chunk, sizeof chunk, 0);
            if (n <= 0) {
                closed = true;
                break;
            }
            AReceived.append(chunk, static_cast<size_t>(n));
        }
        AReceived.insert(0, FBuffer);
        Close();
        return closed;
    }

    // Sends bytes as they stand, reading nothing (connects first when not connected). False when
    // the connection cannot take them.
    bool Send(const std::string& AText) {
        if (FSocket < 0 && !Connect()) return false;
        return SendAll(AText);
    }
    // The connection's socket (-1 when none), for what the class does not offer (a half close).
    int Handle() const { return FSocket; }
    // True when bytes, or the end of the connection, wait to be read within AMs.
    bool WaitReadable(int AMs) {
        if (FSocket < 0) return false;
        pollfd p{FSocket, POLLIN, 0};
        return ::poll(&p, 1, AMs) > 0;
    }

    // One request on the kept connection; a connection the server closed is opened again once.
    THttpResult Request(const std::string& AMethod, const std::string& ATarget,
                        const std::string& ABody = std::string(), bool AWithLength = true) {
        std::string text = AMethod + " " + ATarget + " HTTP/1.1\r\nHost: " + FHost + "\r\n";
        if (AWithLength && (AMethod == "POST" || !ABody.empty()))
            text += "Content-Length: " + std::to_string(ABody.size()) + "\r\n";
        text += "\r\n" + ABody;
        THttpResult result = SendRaw(text, AMethod == "HEAD");
        if (!result.Ok && Connect()) result = SendRaw(text, AMethod == "HEAD");
        return result;
    }
    THttpResult Get(const std::string& ATarget) { return Request("GET", ATarget); }
    THttpResult Post(const std::string& ATarget, const std::string& ABody) {
        return Request("POST", ATarget, ABody);
    }

private:
    bool SendAll(const std::string& AText) {
        size_t sent = 0;
        while (sent < AText.size()) {
            ssize_t n = ::send(FSocket, AText.data() + sent, AText.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    static std::string Lower(std::string AText) {
        for (char& c : AText)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return AText;
    }
    bool Fill() {
        pollfd p{FSocket, POLLIN, 0};
        if (::poll(&p, 1, FTimeoutMs) <= 0) return false;
        char chunk[16384];
        ssize_t n = ::recv(FSocket, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        FBuffer.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int FPort;
    std::string FHost;
    int FTimeoutMs;
    int FSocket = -1;
    std::string FBuffer;
};
