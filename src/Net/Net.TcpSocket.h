// A small blocking TCP client socket on POSIX sockets: connect with a time-out,
// requests sent as one buffer, and reads that wait with poll against a deadline
// and notice end of stream at once. SIGPIPE never reaches the process (sends use
// MSG_NOSIGNAL).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class TTcpSocket {
public:
    enum class TReadResult {
        rrDone,     // every byte asked for has arrived
        rrStopped,  // the stop test answered true while waiting; buffer incomplete
        rrTimeout,  // the deadline passed
        rrClosed    // the remote end closed or reset the connection
    };

    TTcpSocket() = default;
    ~TTcpSocket();
    TTcpSocket(const TTcpSocket&) = delete;
    TTcpSocket& operator=(const TTcpSocket&) = delete;

    // Connects to AHost (an IPv4 or IPv6 address in its strict numeric form; never a name,
    // which is not looked up: "localhost", "127.0.0.08" and "127.000.000.010" fail at once) and
    // APort within ATimeoutMs. Closes any earlier connection first. False on any failure.
    // While the connection is being set up it asks AStop every APollMs (when
    // given) and gives up when it answers true.
    bool Connect(const std::string& AHost, uint16_t APort, int ATimeoutMs, int APollMs = 0,
                 const std::function<bool()>& AStop = nullptr);
    void Close();
    bool Connected() const { return FFd >= 0; }
    // After a Connect that failed: the errno of a failure on this side (no socket could be made:
    // no descriptor or memory left), which says nothing of the node; 0 otherwise.
    int LocalError() const { return FLocalError; }
    // "ip:port" of the remote end of the current connection; empty when none.
    std::string RemoteAddress() const;

    // Sends the whole buffer. False when the connection is broken.
    bool SendAll(const uint8_t* AData, size_t ASize);

    // Reads exactly ACount bytes within ATimeoutMs from the start of the call.
    // While waiting it asks AStop every APollMs (when given) and ends early when
    // it answers true.
    TReadResult ReceiveExact(uint8_t* ABuffer, size_t ACount, int ATimeoutMs, int APollMs,
                             const std::function<bool()>& AStop);

    int Handle() const { return FFd; }

private:
    int FFd = -1;
    int FLocalError = 0;
    std::string FRemote;
};
