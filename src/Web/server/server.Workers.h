// Threads for requests that may block: each request handed over runs on a thread of its own, as
// long as fewer than the pool's maximum are busy, so callers waiting for the central node wait
// side by side rather than one behind the other. Nothing waits for a thread: a request that finds
// every thread busy is refused at once, and one for which no thread can be started (the system
// has none left) as soon as that is known; its caller is told so. Threads are made when a request
// finds none idle and end after a while without one, so a pool at rest holds no thread.
//
// The callers of Post are the HTTP layer's I/O threads, which read and answer every other request:
// none of them ever waits while a worker thread is made (making one can take long on a loaded
// system, and all the requests of that I/O thread, refusals included, would wait behind it). A
// request that needs a new thread is handed, with its place under the maximum, to a few maker
// threads (at most kMakers), which make the workers outside the pool's lock, side by side; a
// caller makes a maker itself only when fewer than kMakers are there for the requests waiting.
// Makers end as soon as no request waits for a thread.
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
#include <set>
#include <thread>
#include <vector>

class TWorkerPool {
public:
    enum class TPosted {
        Taken,     // it runs now, as soon as the idle thread given it wakes, or once its thread
                   // is made (or, when none can be made, its ANoThread runs instead)
        Full,      // every thread of the maximum is busy or being made
        NoThread,  // no thread could be started for it
        Stopping   // Stop has begun
    };
    // Starts a thread running its argument; raises when none can be started.
    using TThreadStarter = std::function<std::thread(std::function<void()>)>;
    // The most threads that make worker threads at once.
    static constexpr size_t kMakers = 8;

    TWorkerPool(size_t AMaxThreads, int64_t AIdleMs);
    ~TWorkerPool();
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    // Runs ATask on an idle thread, or on a new one while fewer than the maximum exist (or are
    // being made). ATask is taken (moved from) only when the answer is Taken; a task taken runs,
    // Stop or not, unless no thread can be made for it: then ANoThread runs instead, on a thread
    // of the pool (NoThread is answered, and neither runs, when not even a maker can be made).
    TPosted Post(std::function<void()>&& ATask, std::function<void()>&& ANoThread);
    // Refuses new tasks, waits for the threads being made and the tasks taken to end, and joins
    // every thread.
    void Stop();
    // Worker threads alive now (busy or idle) or being made.
    size_t Threads();
    // Tests replace how threads are started (one that raises stands for a system without threads
    // to spare). Set before the first Post.
    void SetThreadStarter(TThreadStarter AStarter) { FStarter = std::move(AStarter); }

private:
    struct TJob {
        uint64_t ID = 0;
        std::function<void()> Task, NoThread;
    };
    // A worker: runs AFirst, then the tasks given to it while it waits idle.
    void Run(std::function<void()> AFirst);
    // A maker: makes the threads of the jobs waiting, until none waits.
    void Make();
    // Keeps a thread just made (FLock held): among the alive ones, or among the ended ones when
    // it has ended already. The thread that made it calls it.
    void Keep(std::thread&& AThread);
    // The calling thread has ended its work (FLock held): it is joined by the next Post or Stop.
    void Ended();
    // Joins the threads that have ended (outside the lock).
    void JoinEnded();

    const size_t FMaxThreads;
    const int64_t FIdleMs;
    TThreadStarter FStarter;
    std::mutex FLock;
    std::condition_variable FWake;     // an idle worker has a task, or Stop
    std::condition_variable FSettled;  // a thread was made and kept, or a maker ended
    // Tasks taken for idle workers and not yet begun: never more than the idle workers.
    std::deque<std::function<void()>> FTasks;
    // Tasks taken whose threads are not made yet, each with its place under the maximum.
    std::deque<TJob> FToMake;
    uint64_t FJobs = 0;                               // jobs handed to the makers so far
    std::map<std::thread::id, std::thread> FThreads;  // alive, workers and makers
    std::vector<std::thread> FEnded;                  // ended, not yet joined
    // Threads that ended before the thread that made them kept them.
    std::set<std::thread::id> FEndedEarly;
    size_t FWorkers = 0;  // worker threads alive or being made
    size_t FIdle = 0;     // workers waiting for a task
    size_t FMakers = 0;   // makers alive or being made
    size_t FUnkept = 0;   // threads started and not yet kept
    bool FStopping = false;
};
