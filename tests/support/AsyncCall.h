// A call made on a thread of its own, for tests that wait for its end as an event: its result (a
// text) and when it came are kept.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class TAsyncCall {
public:
    using TClock = std::chrono::steady_clock;

    // Starts ACall at once.
    explicit TAsyncCall(std::function<std::string()> ACall)
        : FThread([this, call = std::move(ACall)] {
              const std::string result = call();
              std::lock_guard<std::mutex> guard(FLock);
              FResult = result;
              FDoneAt = TClock::now();
              FDone = true;
          }) {}
    ~TAsyncCall() { Join(); }
    TAsyncCall(const TAsyncCall&) = delete;
    TAsyncCall& operator=(const TAsyncCall&) = delete;

    void Join() {
        if (FThread.joinable()) FThread.join();
    }
    bool Done() {
        std::lock_guard<std::mutex> guard(FLock);
        return FDone;
    }
    std::string Result() {
        std::lock_guard<std::mutex> guard(FLock);
        return FResult;
    }
    TClock::time_point DoneAt() {
        std::lock_guard<std::mutex> guard(FLock);
        return FDoneAt;
    }

private:
    std::mutex FLock;
    bool FDone = false;
    std::string FResult;
    TClock::time_point FDoneAt;
    std::thread FThread;  // last: started once everything it writes exists
};
