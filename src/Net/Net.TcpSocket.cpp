#include "Net/Net.TcpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

using TClock = std::chrono::steady_clock;

int RemainingMs(TClock::time_point ADeadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TClock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits until AFd is ready for AEvents or the deadline passes. True when ready.
bool WaitFd(int AFd, short AEvents, int ATimeoutMs) {
    pollfd p{AFd, AEvents, 0};
    for (;;) {
        int r = ::poll(&p, 1, ATimeoutMs);
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return true;  // let the following call report the error
    }
}

std::string PeerText(const sockaddr_storage& AAddr) {
    char host[INET6_ADDRSTRLEN] = {0};
    uint16_t port = 0;
    if (AAddr.ss_family == AF_INET) {
        auto* a = reinterpret_cast<const sockaddr_in*>(&AAddr);
        ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof(host));
        port = ntohs(a->sin_port);
    } else if (AAddr.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<const sockaddr_in6*>(&AAddr);
        ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof(host));
        port = ntohs(a->sin6_port);
    } else {
        return std::string();
    }
    return std::string(host) + ":" + std::to_string(port);
}

// Waits until AFd is writable (the connection is set up or failed), the deadline
// passes or AStop answers true (asked every APollMs). True when writable.
bool WaitConnected(int AFd, TClock::time_point ADeadline, int APollMs,
                   const std::function<bool()>& AStop) {
    for (;;) {
        if (AStop && AStop()) return false;
        int left = RemainingMs(ADeadline);
        if (left <= 0) return false;
        int wait = (AStop && APollMs > 0) ? std::min(left, APollMs) : left;
        if (WaitFd(AFd, POLLOUT, wait)) return true;
    }
}

// Connects one address within the deadline. Returns the socket or -1; ALocalError is set to errno
// when no socket could be made here (no descriptor or memory left).
int ConnectOne(const sockaddr_storage& AAddr, socklen_t ALength, TClock::time_point ADeadline,
               int APollMs, const std::function<bool()>& AStop, int& ALocalError) {
    int fd = ::socket(AAddr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            ALocalError = errno;
        }
        return -1;
    }
    int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&AAddr), ALength);
    if (r != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    if (r != 0) {
        if (!WaitConnected(fd, ADeadline, APollMs, AStop)) {
            ::close(fd);
            return -1;
        }
        int err = 0;
        socklen_t len = sizeof(err);
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            ::close(fd);
            return -1;
        }
    }
    // Back to blocking mode; every wait below goes through poll with a deadline.
    int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

}  // namespace

TTcpSocket::~TTcpSocket() { Close(); }

bool TTcpSocket::Connect(const std::string& AHost, uint16_t APort, int ATimeoutMs, int APollMs,
                         const std::function<bool()>& AStop) {
    Close();
    FLocalError = 0;
    auto deadline = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
    // Addresses are numbers in their one strict form, never names: a name would be looked up
    // without a time limit while the caller holds its turn, and the system's lenient reader takes
    // "010" for octal 8. Settings addresses come here as their check read them.
    sockaddr_storage addr{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (::inet_pton(AF_INET, AHost.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(APort);
        length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, AHost.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(APort);
        length = sizeof(sockaddr_in6);
    } else {
        return false;
    }
    if (RemainingMs(deadline) > 0 && !(AStop && AStop()))
        FFd = ConnectOne(addr, length, deadline, APollMs, AStop, FLocalError);
    if (FFd < 0) return false;
    sockaddr_storage peer{};
    socklen_t len = sizeof(peer);
    if (::getpeername(FFd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
        FRemote = PeerText(peer);
    }
    return true;
}

void TTcpSocket::Close() {
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    FRemote.clear();
}

std::string TTcpSocket::RemoteAddress() const { return FRemote; }

bool TTcpSocket::SendAll(const uint8_t* AData, size_t ASize) {
    if (FFd < 0) return false;
    size_t sent = 0;
    while (sent < ASize) {
        ssize_t r = ::send(FFd, AData + sent, ASize - sent, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        sent += static_cast<size_t>(r);
    }
    return true;
}

TTcpSocket::TReadResult TTcpSocket::ReceiveExact(uint8_t* ABuffer, size_t ACount, int ATimeoutMs,
                                                 int APollMs, const std::function<bool()>& AStop) {
    if (FFd < 0) return TReadResult::rrClosed;
    auto deadline = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
    size_t got = 0;
    while (got < ACount) {
        if (AStop && AStop()) return TReadResult::rrStopped;
        // Bytes that have arrived are taken even when the deadline has passed by now: this thread
        // may come to them late (a loaded machine), and that is not the server's delay. Only
        // bytes still missing at the deadline are a timeout.
        int left = RemainingMs(deadline);
        int wait = (AStop && APollMs > 0) ? std::min(left, APollMs) : left;
        pollfd p{FFd, POLLIN, 0};
        int r = ::poll(&p, 1, wait);
        if (r < 0) {
            if (errno == EINTR) continue;
            return TReadResult::rrClosed;
        }
        if (r == 0) {
            if (left <= 0) return TReadResult::rrTimeout;
            continue;
        }
        ssize_t n = ::recv(FFd, ABuffer + got, ACount - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0) {
            return TReadResult::rrClosed;
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return TReadResult::rrClosed;
        }
    }
    return TReadResult::rrDone;
}
