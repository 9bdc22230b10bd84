#include "Web/server/server.HTTP.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>

#include "App/App.Exceptions.h"

THTTPServer::THTTPServer() = default;

THTTPServer::~THTTPServer() { Stop(); }

void THTTPServer::Start(uint16_t APort) {
    Stop();
    auto server = std::make_unique<httplib::Server>();
    server->new_task_queue = [] { return new httplib::ThreadPool(4); };
    int port = APort;
    if (APort == 0) {
        port = server->bind_to_any_port("127.0.0.1");
    } else if (!server->bind_to_port("127.0.0.1", APort)) {
        port = -1;
    }
    if (port <= 0) {
        throw Exception("Could not bind socket. Address and port are already in use.");
    }
    FServer = std::move(server);
    FPort = port;
    httplib::Server* raw = FServer.get();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    FThread = std::thread([raw, finished]() {
        raw->listen_after_bind();
        finished->store(true);
    });
    // A stop before the accept loop runs would be lost: wait until it runs (or has ended).
    while (!raw->is_running() && !finished->load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void THTTPServer::Stop() {
    if (!FServer) return;
    FServer->stop();
    if (FThread.joinable()) FThread.join();
    FServer.reset();
    FPort = 0;
}
