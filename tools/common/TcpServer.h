// The listen/accept skeleton that the stand-in node and the stand-in central node share: a
// listening socket, and every accepted connection served on a thread of its own. Test tools, not
// part of the program.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace tools {

// Listens on AHost:APort (port 0: a free one) with SO_REUSEADDR and a queue of 64 connection
// requests. Answers the socket and sets APort to the port listened on; -1 on failure.
inline int ListenTcp(const std::string& AHost, int& APort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(APort));
    if (::inet_pton(AF_INET, AHost.c_str(), &a.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    APort = ntohs(a.sin_port);
    return fd;
}

// The connections being served, each on a thread of its own; a connection's socket is closed once
// its work has returned. Safe from any thread.
class TConnections {
public:
    // The work for one connection (its socket), run on the connection's thread.
    using TWork = std::function<void(int)>;

    // Accepts on AListen (waiting at most 100 ms at a time) until AStop answers true. For each
    // connection (with TCP_NODELAY) AAccepted is asked, on this thread and so in the order of
    // acceptance, for the work to run. Threads whose work has ended are joined as new ones come.
    void AcceptLoop(int AListen, const std::function<bool()>& AStop,
                    const std::function<TWork()>& AAccepted) {
        while (!AStop()) {
            pollfd p{AListen, POLLIN, 0};
            const int r = ::poll(&p, 1, 100);
            if (AStop()) break;
            if (r <= 0) continue;
            const int fd = ::accept4(AListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            std::lock_guard<std::mutex> guard(FLock);
            FOpen.insert(fd);
            for (auto it = FThreads.begin(); it != FThreads.end();) {
                if (it->Done->load()) {
                    it->Thread.join();
                    it = FThreads.erase(it);
                } else {
                    ++it;
                }
            }
            auto done = std::make_shared<std::atomic<bool>>(false);
            FThreads.push_back({std::thread([this, fd, done, work = AAccepted()] {
                                    work(fd);
                                    {
                                        std::lock_guard<std::mutex> guard(FLock);
                                        FOpen.erase(fd);
                                        ::close(fd);
                                    }
                                    done->store(true);
                                }),
                                done});
        }
    }

    // Shuts every open connection down: blocked reads and writes return.
    void ShutdownAll() {
        std::lock_guard<std::mutex> guard(FLock);
        for (int fd : FOpen) ::shutdown(fd, SHUT_RDWR);
    }

    // Waits for every connection's thread.
    void JoinAll() {
        std::list<TThread> threads;
        {
            std::lock_guard<std::mutex> guard(FLock);
            threads.swap(FThreads);
        }
        for (auto& t : threads) t.Thread.join();
    }

private:
    struct TThread {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Done;
    };

    std::mutex FLock;
    std::set<int> FOpen;
    std::list<TThread> FThreads;
};

}  // namespace tools
