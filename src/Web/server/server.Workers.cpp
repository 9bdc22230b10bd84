#include "Web/server/server.Workers.h"

#include <chrono>

TWorkerPool::TWorkerPool(size_t AMaxThreads, int64_t AIdleMs)
    : FMaxThreads(AMaxThreads), FIdleMs(AIdleMs) {}

TWorkerPool::~TWorkerPool() { Stop(); }

bool TWorkerPool::Post(std::function<void()> ATask) {
    JoinEnded();
    std::lock_guard<std::mutex> guard(FLock);
    if (FStopping) return false;
    FTasks.push_back(std::move(ATask));
    // Queued tasks beyond the idle threads that will take them need threads of their own.
    if (FTasks.size() > FIdle && FThreads.size() < FMaxThreads) {
        std::thread thread([this] { Run(); });
        const std::thread::id id = thread.get_id();
        FThreads.emplace(id, std::move(thread));
    } else {
        FWake.notify_one();
    }
    return true;
}

void TWorkerPool::Run() {
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        ++FIdle;
        const bool woken = FWake.wait_for(lock, std::chrono::milliseconds(FIdleMs),
                                          [this] { return FStopping || !FTasks.empty(); });
        --FIdle;
        if (FStopping || !woken) break;
        std::function<void()> task = std::move(FTasks.front());
        FTasks.pop_front();
        lock.unlock();
        // A task is the server's own request handler, which answers every failure itself; a
        // stray exception must not end the process.
        try {
            task();
        } catch (...) {
        }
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
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> guard(FLock);
        FStopping = true;
        dropped.swap(FTasks);
    }
    FWake.notify_all();
    dropped.clear();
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
