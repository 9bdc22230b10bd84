// A TCP server on 127.0.0.1 for tests that need a peer saying exactly what the test wants: one
// script per accepted connection, run in order on a thread of its own.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackPorts.h"

// A server that runs one script per accepted connection, in order.
class TScriptedServer {
public:
    using TScript = std::function<void(int)>;

    explicit TScriptedServer(std::vector<TScript> AScripts) : FListener(8) {
        FThread = std::thread([this, scripts = std::move(AScripts)] {
            for (const TScript& script : scripts) {
                int fd = FListener.Accept();
                if (fd < 0) return;
                script(fd);
                ::close(fd);
            }
        });
    }
    ~TScriptedServer() { FThread.join(); }
    uint16_t Port() const { return static_cast<uint16_t>(FListener.Port()); }

private:
    TLoopbackListener FListener;
    std::thread FThread;
};

// A server that accepts every connection and never answers: a node or central node that has
// fallen silent. What each connection sent is kept, all of it in one text. AHost and APort: see
// TLoopbackListener.
class TSilentServer {
public:
    explicit TSilentServer(const char* AHost = "127.0.0.1", int APort = 0)
        : FListener(64, AHost, APort), FHost(AHost) {
        FThread = std::thread([this] {
            std::vector<pollfd> fds;
            while (!FStop.load()) {
                fds.assign(1, pollfd{FListener.Socket(), POLLIN, 0});
                for (int fd : FClients) fds.push_back(pollfd{fd, POLLIN, 0});
                if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
                if (fds[0].revents & POLLIN) {
                    const int fd = FListener.Accept();
                    if (fd >= 0) FClients.push_back(fd);
                }
                for (size_t i = 1; i < fds.size(); ++i) {
                    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    char buf[4096];
                    const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                    if (n > 0) {
                        std::lock_guard<std::mutex> guard(FLock);
                        FReceived.append(buf, static_cast<size_t>(n));
                    } else {
                        // The client left: its end is closed here too.
                        ::close(fds[i].fd);
                        FClients.erase(std::find(FClients.begin(), FClients.end(), fds[i].fd));
                    }
                }
            }
            for (int fd : FClients) ::close(fd);
        });
    }
    ~TSilentServer() {
        FStop = true;
        FThread.join();
    }
    TSilentServer(const TSilentServer&) = delete;
    TSilentServer& operator=(const TSilentServer&) = delete;

    uint16_t Port() const { return static_cast<uint16_t>(FListener.Port()); }
    std::string Address() const { return FHost + ":" + std::to_string(Port()); }
    // Everything received so far, from every connection.
    std::string Received() {
        std::lock_guard<std::mutex> guard(FLock);
        return FReceived;
    }

private:
    TLoopbackListener FListener;
    std::string FHost;
    std::vector<int> FClients;  // the server thread's own
    std::atomic<bool> FStop{false};
    std::mutex FLock;
    std::string FReceived;
    std::thread FThread;
};

inline void SendText(int AFd, const std::string& AText) {
    ::send(AFd, AText.data(), AText.size(), MSG_NOSIGNAL);
}

// The bytes up to and including the next CR ("" when the client went away).
inline std::string ReadRequestLine(int AFd) {
    std::string line;
    char c = 0;
    while (::recv(AFd, &c, 1, 0) == 1) {
        line += c;
        if (c == '\r') return line;
    }
    return std::string();
}

// Waits until the client closes its end.
inline void WaitClientClose(int AFd) {
    char c;
    while (::recv(AFd, &c, 1, 0) > 0) {
    }
}
