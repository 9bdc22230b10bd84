#include "Web/server/server.Workers.h"

#include <chrono>

TWorkerPool::TWorkerPool(size_t AMaxThreads, int64_t AIdleMs)
    : FMaxThreads(AMaxThreads),
      FIdleMs(AIdleMs),
      FStarter([](std::function<void()> ARun) { return std::thread(std::move(ARun)); }) {}

TWorkerPool::~TWorkerPool() { Stop(); }

TWorkerPool::TPosted TWorkerPool::Post(std::function<void()>&& ATask) {
    JoinEnded();
    std::lock_guard<std::mutex> guard(FLock);
    if (FStopping) return TPosted::Stopping;
    // A thread idle (or starting) that no task waits for yet takes it.
    if (FTasks.size() < FIdle + FStarting) {
        FTasks.push_back(std::move(ATask));
        FWake.notify_one();
        return TPosted::Taken;
    }
    if (FThreads.size() >= FMaxThreads) return TPosted::Full;
    std::thread thread;
    try {
        thread = FStarter([this] { Run(); });
    } catch (...) {
        // Nothing was queued: the task is not run later, after its caller has been answered.
        return TPosted::NoThread;
    }
    // The new thread waits for this lock before it looks for its task.
    ++FStarting;
    FTasks.push_back(std::move(ATask));
    const std::thread::id id = thread.get_id();
    FThreads.emplace(id, std::move(thread));
    return TPosted::Taken;
}

void TWorkerPool::Run() {
    std::unique_lock<std::mutex> lock(FLock);
    --FStarting;
    for (;;) {
        // A task taken runs even when the pool is stopping: its caller waits for its answer.
        if (FTasks.empty()) {
            if (FStopping) break;
            ++FIdle;
            const bool woken = FWake.wait_for(lock, std::chrono::milliseconds(FIdleMs),
                                              [this] { return FStopping || !FTasks.empty(); });
            --FIdle;
            if (!woken) break;
            continue;
        }
        std::function<void()> task = std::move(FTasks.front());
        FTasks.pop_front();
        lock.unlock();
        // A task is the server's own request handler, which answers every failure itself; a
        // stray exception must not end the process.
        try {
            task();
        } catch (...) {
        }
        // Whatever the task held (a request's body) goes with it, before the thread waits again.
        task = nullptr;
        lock.lock();
    }
    // Stop may already have taken this thread to join it.
    auto self = FThreads.find(std::this_thread::get_id());
    if (self != FThreads.end()) {
        FEnded.push_back(std::move(self->second));
        FThreads.erase(self);
    }
}

void TWorkerPool::JoinEnded() {
    std::vector<std::thread> ended;
    {
        std::lock_guard<std::mutex> guard(FLock);
        ended.swap(FEnded);
    }
    for (std::thread& thread : ended) thread.join();
}

void TWorkerPool::Stop() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FStopping = true;
    }
    FWake.notify_all();
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> guard(FLock);
            for (auto& [id, thread] : FThreads) threads.push_back(std::move(thread));
            FThreads.clear();
            for (std::thread& thread : FEnded) threads.push_back(std::move(thread));
            FEnded.clear();
        }
        if (threads.empty()) break;
        for (std::thread& thread : threads) thread.join();
    }
}

size_t TWorkerPool::Threads() {
    std::lock_guard<std::mutex> guard(FLock);
    return FThreads.size();
}
