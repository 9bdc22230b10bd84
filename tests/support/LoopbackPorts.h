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
