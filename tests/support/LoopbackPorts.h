// Ports of 127.0.0.1 that nobody listens on right now, for tests and benchmarks that start a
// listener or need an address where nothing answers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

// ACount different ports of 127.0.0.1 that nobody listens on right now (all are held open while
// they are chosen, so none comes twice).
inline std::vector<int> FreeLoopbackPorts(int ACount) {
    std::vector<int> fds;
    std::vector<int> ports;
    for (int i = 0; i < ACount; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        fds.push_back(fd);
        ports.push_back(ntohs(addr.sin_port));
    }
    for (int fd : fds) close(fd);
    return ports;
}

inline int FreeLoopbackPort() { return FreeLoopbackPorts(1)[0]; }

// A port of 127.0.0.1 that this object listens on, with a queue of ABacklog connection requests,
// until it is freed: a port in use, or a listener that a test accepts connections from.
class TLoopbackListener {
public:
    explicit TLoopbackListener(int ABacklog = 1) {
        FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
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

private:
    int FSocket = -1;
    int FPort = 0;
};
