// The peer server. For now it only binds and listens on the listen address (so a port in use
// fails the start) and closes the socket again; it accepts no peers yet.
#pragma once

#include <cstdint>
#include <string>

class TNodeServer {
public:
    TNodeServer() = default;
    ~TNodeServer();
    TNodeServer(const TNodeServer&) = delete;
    TNodeServer& operator=(const TNodeServer&) = delete;

    // Binds AHost:APort and listens. Raises Exception when the address cannot be bound (the port
    // is in use, or the host is not an IPv4 address of this machine).
    void Start(const std::string& AHost, uint16_t APort);
    // Closes the listening socket (nothing when not started).
    void Stop();
    bool IsListening() const { return FSocket >= 0; }

private:
    int FSocket = -1;
};
