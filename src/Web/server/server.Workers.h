// Threads for requests that may block: each request handed over runs on a thread of its own, as
// long as fewer than the pool's maximum are busy, so callers waiting for the central node wait
// side by side rather than one behind the other. Nothing waits for a thread: a request that finds
// every thread busy, or for which no thread can be started (the system has none left), is refused
// at once, and its caller is told so. Threads are made when a request finds none idle and end
// after a while without one, so a pool at rest holds no thread. A thread is made outside the
// pool's lock: callers of Post never wait for another caller's thread to be made.
//
// Thread safety: Post may be called from any thread; Stop from one thread (the owner's).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

class TWorkerPool {
public:
    enum class TPosted {
        Taken,     // it runs now, or as soon as the idle thread given it wakes
        Full,      // every thread of the maximum is busy
        NoThread,  // no thread could be started for it
        Stopping   // Stop has begun
    };
    // Starts a thread running its argument; raises when none can be started.
    using TThreadStarter = std::function<std::thread(std::function<void()>)>;

    TWorkerPool(size_t AMaxThreads, int64_t AIdleMs);
    ~TWorkerPool();
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    // Runs ATask on an idle thread, or on a new one while fewer than the maximum exist. ATask is
    // taken (moved from) only when the answer is Taken; a task taken always runs, Stop or not.
    TPosted Post(std::function<void()>&& ATask);
    // Refuses new tasks, waits for the ones taken to end and joins every thread.
    void Stop();
    // Threads alive now (busy or idle).
    size_t Threads();
    // Tests replace how threads are started (one that raises stands for a system without threads
    // to spare). Set before the first Post.
    void SetThreadStarter(TThreadStarter AStarter) { FStarter = std::move(AStarter); }

private:
    // Runs AFirst, then the tasks given to it while it waits idle.
    void Run(std::function<void()> AFirst);
    // Joins the threads that have ended (outside the lock).
    void JoinEnded();

    const size_t FMaxThreads;
    const int64_t FIdleMs;
    TThreadStarter FStarter;
    std::mutex FLock;
    std::condition_variable FWake;
    std::condition_variable FCreated;  // FCreating came down to 0
    // Tasks taken and not yet begun: never more than the threads idle, which each take one.
    std::deque<std::function<void()>> FTasks;
    std::map<std::thread::id, std::thread> FThreads;  // alive
    std::vector<std::thread> FEnded;                  // returned from Run, not yet joined
    // Threads that returned from Run before their maker kept them in FThreads.
    std::set<std::thread::id> FEndedEarly;
    size_t FIdle = 0;      // threads waiting for a task
    size_t FCreating = 0;  // threads being made (outside the lock), each with its first task
    bool FStopping = false;
};
