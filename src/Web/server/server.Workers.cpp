#include "Web/server/server.Workers.h"

#include <chrono>
#include <memory>

TWorkerPool::TWorkerPool(size_t AMaxThreads, int64_t AIdleMs)
    : FMaxThreads(AMaxThreads),
      FIdleMs(AIdleMs),
      FStarter([](std::function<void()> ARun) { return std::thread(std::move(ARun)); }) {}

TWorkerPool::~TWorkerPool() { Stop(); }

TWorkerPool::TPosted TWorkerPool::Post(std::function<void()>&& ATask,
                                       std::function<void()>&& ANoThread) {
    JoinEnded();
    std::unique_lock<std::mutex> lock(FLock);
    if (FStopping) return TPosted::Stopping;
    // An idle worker that no task waits for yet takes it.
    if (FTasks.size() < FIdle) {
        FTasks.push_back(std::move(ATask));
        FWake.notify_one();
        return TPosted::Taken;
    }
    if (FWorkers + FToMake.size() >= FMaxThreads) return TPosted::Full;
    const uint64_t id = ++FJobs;
    FToMake.push_back(TJob{id, std::move(ATask), std::move(ANoThread)});
    // The makers take the jobs until none waits: one more only while fewer are there than jobs.
    if (FMakers >= kMakers || FMakers >= FToMake.size()) return TPosted::Taken;
    ++FMakers;
    ++FUnkept;
    lock.unlock();
    std::thread maker;
    bool made = true;
    try {
        maker = FStarter([this] { Make(); });
    } catch (...) {
        made = false;
    }
    lock.lock();
    --FUnkept;
    if (made) {
        Keep(std::move(maker));
        FSettled.notify_all();
        return TPosted::Taken;
    }
    --FMakers;
    FSettled.notify_all();
    // The makers there take every job waiting, this one too.
    if (FMakers > 0) return TPosted::Taken;
    // No maker is left to make the threads of the jobs waiting: each is refused, this caller's
    // at once (nothing was queued for it: it is never run later, after its caller was answered).
    std::deque<TJob> refused;
    refused.swap(FToMake);
    lock.unlock();
    TPosted result = TPosted::Taken;
    for (TJob& job : refused) {
        if (job.ID == id) {
            ATask = std::move(job.Task);
            ANoThread = std::move(job.NoThread);
            result = TPosted::NoThread;
        } else if (job.NoThread) {
            try {
                job.NoThread();
            } catch (...) {
            }
        }
    }
    return result;
}

void TWorkerPool::Make() {
    std::unique_lock<std::mutex> lock(FLock);
    while (!FToMake.empty()) {
        TJob job = std::move(FToMake.front());
        FToMake.pop_front();
        // The worker counts from now on: its place under the maximum stays taken.
        ++FWorkers;
        ++FUnkept;
        lock.unlock();
        // The new worker begins with the job's task, so no other thread can take it while the
        // worker is being made.
        auto first = std::make_shared<std::function<void()>>(std::move(job.Task));
        std::thread worker;
        bool made = true;
        try {
            worker = FStarter([this, first] { Run(std::move(*first)); });
        } catch (...) {
            made = false;
        }
        lock.lock();
        --FUnkept;
        if (made) {
            Keep(std::move(worker));
        } else {
            --FWorkers;
        }
        FSettled.notify_all();
        if (!made && job.NoThread) {
            lock.unlock();
            // The refusal answers its caller; it must not end the maker.
            try {
                job.NoThread();
            } catch (...) {
            }
            lock.lock();
        }
    }
    --FMakers;
    FSettled.notify_all();
    Ended();
}

void TWorkerPool::Run(std::function<void()> AFirst) {
    std::function<void()> task = std::move(AFirst);
    std::unique_lock<std::mutex> lock(FLock, std::defer_lock);
    for (;;) {
        // A task is the server's own request handler, which answers every failure itself; a
        // stray exception must not end the process.
        try {
            task();
        } catch (...) {
        }
        // Whatever the task held (a request's body) goes with it, before the thread waits again.
        task = nullptr;
        lock.lock();
        // A task taken runs even when the pool is stopping: its caller waits for its answer.
        if (FTasks.empty()) {
            if (FStopping) break;
            ++FIdle;
            FWake.wait_for(lock, std::chrono::milliseconds(FIdleMs),
                           [this] { return FStopping || !FTasks.empty(); });
            --FIdle;
            // Idle too long, or stopping.
            if (FTasks.empty()) break;
        }
        task = std::move(FTasks.front());
        FTasks.pop_front();
        lock.unlock();
    }
    --FWorkers;
    Ended();
}

void TWorkerPool::Keep(std::thread&& AThread) {
    const std::thread::id id = AThread.get_id();
    if (FEndedEarly.erase(id) > 0)
        FEnded.push_back(std::move(AThread));
    else
        FThreads.emplace(id, std::move(AThread));
}

void TWorkerPool::Ended() {
    auto self = FThreads.find(std::this_thread::get_id());
    if (self != FThreads.end()) {
        FEnded.push_back(std::move(self->second));
        FThreads.erase(self);
    } else if (!FStopping) {
        // Not kept yet: the thread that made it keeps it among the ended ones. (While stopping,
        // Stop has taken it to join it, or takes it once it has been kept.)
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
        std::unique_lock<std::mutex> lock(FLock);
        FStopping = true;
        FWake.notify_all();
        // The jobs waiting are made (a task taken runs) and every thread made is kept before
        // the threads are joined.
        FSettled.wait(lock, [this] { return FMakers == 0 && FUnkept == 0; });
    }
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
    return FWorkers + FToMake.size();
}
