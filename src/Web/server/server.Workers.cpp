#include "Web/server/server.Workers.h"

#include <chrono>
#include <memory>

TWorkerPool::TWorkerPool(size_t AMaxThreads, int64_t AIdleMs)
    : FMaxThreads(AMaxThreads),
      FIdleMs(AIdleMs),
      FStarter([](std::function<void()> ARun) { return std::thread(std::move(ARun)); }) {}

TWorkerPool::~TWorkerPool() { Stop(); }

TWorkerPool::TPosted TWorkerPool::Post(std::function<void()>&& ATask) {
    JoinEnded();
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (FStopping) return TPosted::Stopping;
        // An idle thread that no task waits for yet takes it.
        if (FTasks.size() < FIdle) {
            FTasks.push_back(std::move(ATask));
            FWake.notify_one();
            return TPosted::Taken;
        }
        if (FThreads.size() + FCreating >= FMaxThreads) return TPosted::Full;
        // The place is kept while the thread is made, outside the lock: making a thread takes
        // long on a loaded system, and every caller of Post (the HTTP layer's I/O threads) would
        // wait behind it.
        ++FCreating;
    }
    // The new thread begins with this task, so no other thread can take it while the thread is
    // being made, and a thread that cannot be made leaves the task to its caller.
    auto first = std::make_shared<std::function<void()>>(std::move(ATask));
    std::thread thread;
    bool made = true;
    try {
        thread = FStarter([this, first] { Run(std::move(*first)); });
    } catch (...) {
        made = false;
    }
    std::lock_guard<std::mutex> guard(FLock);
    --FCreating;
    if (FCreating == 0) FCreated.notify_all();
    if (!made) {
        // Nothing was queued: the task is not run later, after its caller has been answered.
        ATask = std::move(*first);
        return TPosted::NoThread;
    }
    const std::thread::id id = thread.get_id();
    // A thread that has run its task and ended already (it found nothing more to do before it
    // was kept here) is joined with the others that ended.
    if (FEndedEarly.erase(id) > 0)
        FEnded.push_back(std::move(thread));
    else
        FThreads.emplace(id, std::move(thread));
    return TPosted::Taken;
}

void TWorkerPool::Run(std::function<void()> AFirst) {
    std::function<void()> task = std::move(AFirst);
    std::unique_lock<std::mutex> lock(FLock, std::defer_lock);
    for (;;) {
        if (task) {
            // A task is the server's own request handler, which answers every failure itself; a
            // stray exception must not end the process.
            try {
                task();
            } catch (...) {
            }
            // Whatever the task held (a request's body) goes with it, before the thread waits
            // again.
            task = nullptr;
        }
        lock.lock();
        // A task taken runs even when the pool is stopping: its caller waits for its answer.
        if (FTasks.empty()) {
            if (FStopping) break;
            ++FIdle;
            const bool woken = FWake.wait_for(lock, std::chrono::milliseconds(FIdleMs),
                                              [this] { return FStopping || !FTasks.empty(); });
            --FIdle;
            if (!woken) break;
            if (FTasks.empty()) break;  // stopping
        }
        task = std::move(FTasks.front());
        FTasks.pop_front();
        lock.unlock();
    }
    // Stop may already have taken this thread to join it; the thread that made this one may not
    // have kept it yet.
    auto self = FThreads.find(std::this_thread::get_id());
    if (self != FThreads.end()) {
        FEnded.push_back(std::move(self->second));
        FThreads.erase(self);
    } else if (!FStopping) {
        // Not kept yet: its maker keeps it among the ended ones. (While stopping, Stop has taken
        // it, or takes it once its maker has kept it.)
        FEndedEarly.insert(std::this_thread::get_id());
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
        std::unique_lock<std::mutex> guard(FLock);
        FStopping = true;
        // A thread being made is kept before it can be joined.
        FCreated.wait(guard, [this] { return FCreating == 0; });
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
    return FThreads.size() + FCreating;
}
