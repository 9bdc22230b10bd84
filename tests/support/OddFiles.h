// Things other than a regular file, put where the program expects one of its files: the cases of
// the tests of a hostile program folder, and the words the program's refusal gives for each.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/Wait.h"

enum class TOddFile { Fifo, Folder, LinkToNothing, Socket, LinkToDevice };

struct TOddFileCase {
    TOddFile Kind;
    const char* Name;
    // What the program says the thing is.
    const char* Words;
};

inline const std::vector<TOddFileCase>& OddFileCases() {
    static const std::vector<TOddFileCase> cases = {
        {TOddFile::Fifo, "a FIFO", "It is a FIFO, not a regular file"},
        {TOddFile::Folder, "a folder", "It is a folder, not a regular file"},
        {TOddFile::LinkToNothing, "a link to nothing", "It is a link to nothing"},
        {TOddFile::Socket, "a socket", "It is a socket, not a regular file"},
        {TOddFile::LinkToDevice, "a link to /dev/zero", "It is a device, not a regular file"},
    };
    return cases;
}

// Puts the odd thing AKind at APath (its folder is created when missing).
inline void MakeOddFile(const std::string& APath, TOddFile AKind) {
    std::filesystem::create_directories(std::filesystem::path(APath).parent_path());
    bool ok = true;
    switch (AKind) {
        case TOddFile::Fifo:
            ok = ::mkfifo(APath.c_str(), 0644) == 0;
            break;
        case TOddFile::Folder:
            ok = std::filesystem::create_directory(APath);
            break;
        case TOddFile::LinkToNothing:
            ok = ::symlink((APath + ".gone").c_str(), APath.c_str()) == 0;
            break;
        case TOddFile::LinkToDevice:
            ok = ::symlink("/dev/zero", APath.c_str()) == 0;
            break;
        case TOddFile::Socket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (APath.size() >= sizeof address.sun_path) throw std::runtime_error("path too long");
            std::memcpy(address.sun_path, APath.c_str(), APath.size() + 1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            if (fd >= 0) ::close(fd);
            break;
        }
    }
    if (!ok) throw std::runtime_error("cannot make " + APath);
}

// Runs ACall on a thread of its own and answers whether it ended within ATimeout. A call that
// waits for good on a FIFO at AFifo (opening or reading it, or opening it to write) is released
// afterwards by a writer that opens the FIFO and closes it at once, and by a reader that opens it
// and keeps it open until the call ends, so that the test fails instead of hanging.
inline bool EndsWithin(const std::function<void()>& ACall, std::chrono::milliseconds ATimeout,
                       const std::string& AFifo = std::string()) {
    std::atomic<bool> done{false};
    std::thread call([&] {
        ACall();
        done.store(true);
    });
    const bool ended = WaitUntil([&] { return done.load(); }, ATimeout);
    std::vector<int> readers;
    for (int attempt = 0; !done.load() && !AFifo.empty() && attempt < 50; ++attempt) {
        const int fd = ::open(AFifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        const int reader = ::open(AFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (reader >= 0) readers.push_back(reader);
        WaitUntil([&] { return done.load(); }, std::chrono::milliseconds(200));
    }
    if (!done.load()) {
        // Held for good: nothing can end the call, and the test cannot go on without it.
        std::fprintf(stderr, "the call still waits after %lld ms; ending the test program\n",
                     static_cast<long long>(ATimeout.count()));
        std::abort();
    }
    call.join();
    for (const int reader : readers) ::close(reader);
    return ended;
}
