// Ports of 127.0.0.1 for tests and benchmarks: ports held for a program a test starts (or as an
// address where nothing answers), and listeners. A port is never probed and closed again before
// use: suites that run in parallel could then be given the same one.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// ACount different ports of 127.0.0.1, each held by a bound socket that does not listen, until
// the object is freed. While a port is held the system gives it to no other socket that asks for
// any free port (in this process or another), so suites running in parallel never get the same
// port, as they could when a port was probed and closed again before use. Nothing answers on a
// held port (a connection is refused) until a program listens on it: the held sockets let a
// listener that sets SO_REUSEADDR or SO_REUSEPORT, as the peer server and the HTTP server do,
// bind the same port beside them. Keep the object alive for as long as the port is used.
class TLoopbackPorts {
public:
    explicit TLoopbackPorts(int ACount = 1) {
        for (int i = 0; i < ACount; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int one = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = 0;
            socklen_t len = sizeof addr;
            int port = 0;
            if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
                port = ntohs(addr.sin_port);
            }
            FSockets.push_back(fd);
            FPorts.push_back(port);
        }
    }
    ~TLoopbackPorts() {
        for (int fd : FSockets) {
            if (fd >= 0) close(fd);
        }
    }
    TLoopbackPorts(const TLoopbackPorts&) = delete;
    TLoopbackPorts& operator=(const TLoopbackPorts&) = delete;

    // The port of the AIndex-th socket; 0 when none could be taken.
    int operator[](size_t AIndex) const { return FPorts[AIndex]; }
    const std::vector<int>& Ports() const { return FPorts; }
    // "127.0.0.1:<port>" of the AIndex-th port.
    std::string Address(size_t AIndex = 0) const {
        return "127.0.0.1:" + std::to_string(FPorts[AIndex]);
    }

private:
    std::vector<int> FSockets;
    std::vector<int> FPorts;
};

// ACount different ports of 127.0.0.1 held as above until the process ends, for callers that keep
// only the numbers (a settings text, a port where nothing answers). Each call holds its own
// sockets: a test process calls it a bounded number of times.
inline std::vector<int> FreeLoopbackPorts(int ACount) {
    static std::mutex lock;
    static std::vector<std::unique_ptr<TLoopbackPorts>> held;
    auto ports = std::make_unique<TLoopbackPorts>(ACount);
    std::vector<int> numbers = ports->Ports();
    std::lock_guard<std::mutex> guard(lock);
    held.push_back(std::move(ports));
    return numbers;
}

inline int FreeLoopbackPort() { return FreeLoopbackPorts(1)[0]; }

// A port of 127.0.0.1 that this object listens on, with a queue of ABacklog connection requests,
// until it is freed: a port in use, or a listener that a test accepts connections from. AHost
// and APort: another address of the loopback network (127.0.0.10) and a chosen port.
class TLoopbackListener {
public:
    explicit TLoopbackListener(int ABacklog = 1, const char* AHost = "127.0.0.1", int APort = 0) {
        FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        inet_pton(AF_INET, AHost, &addr.sin_addr);
        addr.sin_port = htons(static_cast<uint16_t>(APort));
        if (bind(FSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            listen(FSocket, ABacklog) == 0) {
            socklen_t len = sizeof addr;
            getsockname(FSocket, reinterpret_cast<sockaddr*>(&addr), &len);
            FPort = ntohs(addr.sin_port);
        }
    }
    ~TLoopbackListener() {
        if (FSocket >= 0) close(FSocket);
    }
    TLoopbackListener(const TLoopbackListener&) = delete;
    TLoopbackListener& operator=(const TLoopbackListener&) = delete;

    // 0 when no port could be taken.
    int Port() const { return FPort; }
    // The next connection request's socket (-1 on failure).
    int Accept() { return accept(FSocket, nullptr, nullptr); }
    // The listening socket, for a caller that waits for connection requests with poll.
    int Socket() const { return FSocket; }

private:
    int FSocket = -1;
    int FPort = 0;
};
