// A TCP server on 127.0.0.1 for tests that need a peer saying exactly what the test wants: one
// script per accepted connection, run in order on a thread of its own.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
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
