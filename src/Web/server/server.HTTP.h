// The HTTP API server. For now it only binds 127.0.0.1 on the configured port (so a port in use
// fails the start) and runs an accept loop that serves no routes yet.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

namespace httplib {
class Server;
}

class THTTPServer {
public:
    THTTPServer();
    ~THTTPServer();
    THTTPServer(const THTTPServer&) = delete;
    THTTPServer& operator=(const THTTPServer&) = delete;

    // Binds 127.0.0.1:APort and starts serving on a thread of its own. Raises Exception when the
    // port cannot be bound.
    void Start(uint16_t APort);
    // Stops serving and waits for the serving thread (nothing when not started).
    void Stop();
    // The bound port (APort, or the one the system chose for 0); 0 when not started.
    int Port() const { return FPort; }

private:
    std::unique_ptr<httplib::Server> FServer;
    std::thread FThread;
    int FPort = 0;
};
