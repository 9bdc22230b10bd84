// Threads for requests that may block: each request handed over runs on a thread of its own as
// long as fewer than the pool's maximum are busy, so callers waiting for the central node wait
// side by side rather than one behind the other. Threads are made when a request finds none idle
// and end after a while without one, so a pool at rest holds no thread.
//
// Thread safety: Post may be called from any thread; Stop from one thread (the owner's).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

class TWorkerPool {
public:
    TWorkerPool(size_t AMaxThreads, int64_t AIdleMs);
    ~TWorkerPool();
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    // Queues ATask; a thread starts for it when none is idle and fewer than the maximum run.
    // Tasks run in the order posted. False once Stop has begun: the task is dropped unrun.
    bool Post(std::function<void()> ATask);
    // Refuses new tasks, drops the queued ones, waits for the running ones and joins every thread.
    void Stop();
    // Threads alive now (busy or idle).
    size_t Threads();

private:
    void Run();
    // Joins the threads that have ended (outside the lock).
    void JoinEnded();

    const size_t FMaxThreads;
    const int64_t FIdleMs;
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FTasks;
    std::map<std::thread::id, std::thread> FThreads;  // alive
    std::vector<std::thread> FEnded;                  // returned from Run, not yet joined
    size_t FIdle = 0;                                 // threads waiting for a task
    bool FStopping = false;
};
