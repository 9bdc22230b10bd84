#include "Net/Net.Server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "App/App.Exceptions.h"

TNodeServer::~TNodeServer() { Stop(); }

void TNodeServer::Start(const std::string& AHost, uint16_t APort) {
    Stop();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(APort);
    if (inet_pton(AF_INET, AHost.c_str(), &addr.sin_addr) != 1) {
        throw Exception("Could not bind socket. \"" + AHost + "\" is not an IPv4 address.");
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw Exception(std::string("Could not create socket. ") + strerror(errno));
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
        int err = errno;
        close(fd);
        if (err == EADDRINUSE) {
            throw Exception("Could not bind socket. Address and port are already in use.");
        }
        throw Exception(std::string("Could not bind socket. ") + strerror(err));
    }
    FSocket = fd;
}

void TNodeServer::Stop() {
    if (FSocket >= 0) {
        close(FSocket);
        FSocket = -1;
    }
}
