// A main-thread dispatcher for tests: Post queues the function; the test's own thread plays the
// main thread and runs the queue with RunPending or WaitAndRun.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "App/App.Intf.h"

class TQueueDispatcher : public IMainThreadDispatcher {
public:
    void Post(std::function<void()> AProc) override {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FQueue.push_back(std::move(AProc));
            ++FPosted;
        }
        FChanged.notify_all();
    }

    // Runs every queued function on the calling thread; returns how many ran.
    size_t RunPending() {
        size_t ran = 0;
        while (true) {
            std::function<void()> proc;
            {
                std::lock_guard<std::mutex> guard(FLock);
                if (FQueue.empty()) return ran;
                proc = std::move(FQueue.front());
                FQueue.pop_front();
            }
            proc();
            ++ran;
        }
    }

    // Waits until ACount functions have been posted in all (or the time-out passes), then runs
    // the queue. True when the count was reached.
    bool WaitAndRun(size_t ACount, std::chrono::milliseconds ATimeout = std::chrono::seconds(10)) {
        bool reached;
        {
            std::unique_lock<std::mutex> lock(FLock);
            reached = FChanged.wait_for(lock, ATimeout, [&] { return FPosted >= ACount; });
        }
        RunPending();
        return reached;
    }

    size_t Posted() const {
        std::lock_guard<std::mutex> guard(FLock);
        return FPosted;
    }

    size_t Pending() const {
        std::lock_guard<std::mutex> guard(FLock);
        return FQueue.size();
    }

private:
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<std::function<void()>> FQueue;
    size_t FPosted = 0;
};
