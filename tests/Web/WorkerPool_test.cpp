// The worker threads of the routes that wait for the central node. Their callers are the HTTP
// layer's I/O threads, which answer every other request: none of them may wait while a worker
// thread is made (on a loaded machine, under ThreadSanitizer most of all, that takes long, and the
// I/O thread's refusals waited behind it). A worker is made by a few maker threads, outside the
// pool's lock; its place under the maximum counts while it is made, its task is refused (its
// no-thread answer runs) when it cannot be made, and Stop waits for it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "Web/server/server.Workers.h"
#include "support/Wait.h"

namespace {

// A thread starter for a system slow to make threads: a thread asked for by another thread than
// the test's (a maker making a worker) is made only once Release is called; those the test's own
// thread asks for (makers, asked for by Post) at once. Counts both.
class THeldStarter {
public:
    THeldStarter() : FTestThread(std::this_thread::get_id()) {}
    TWorkerPool::TThreadStarter Starter() {
        return [this](std::function<void()> ARun) {
            if (std::this_thread::get_id() == FTestThread) {
                ++FMakers;
            } else {
                ++FWorkers;
                WaitUntil([this] { return FReleased.load(); });
            }
            return std::thread(std::move(ARun));
        };
    }
    void Release() { FReleased = true; }
    std::atomic<int> FMakers{0}, FWorkers{0};

private:
    const std::thread::id FTestThread;
    std::atomic<bool> FReleased{false};
};

std::system_error NoThreadLeft() {
    return std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

}  // namespace

TEST(WorkerPool, CallersAreAnsweredAtOnceWhileTheirWorkersAreBeingMade) {
    TWorkerPool pool(3, 60000);
    THeldStarter held;
    pool.SetThreadStarter(held.Starter());
    std::atomic<int> ran{0}, refused{0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pool.Post([&] { ++ran; }, [&] { ++refused; }), TWorkerPool::TPosted::Taken) << i;
    }
    // The three places are taken by the workers being made: one more is refused at once.
    std::function<void()> more = [&] { ran += 10; };
    EXPECT_EQ(pool.Post(std::move(more), [&] { ++refused; }), TWorkerPool::TPosted::Full);
    ASSERT_TRUE(more) << "a refused task stays its caller's";
    EXPECT_EQ(pool.Threads(), 3u);
    EXPECT_TRUE(WaitUntil([&] { return held.FWorkers.load() > 0; }));
    EXPECT_EQ(ran.load(), 0) << "no worker was made yet";

    held.Release();
    EXPECT_TRUE(WaitUntil([&] { return ran.load() == 3; }));
    EXPECT_EQ(refused.load(), 0);
    pool.Stop();
    EXPECT_EQ(ran.load(), 3);
    EXPECT_EQ(pool.Threads(), 0u);
}

TEST(WorkerPool, AtMostAFewMakersMakeTheWorkersSideBySide) {
    TWorkerPool pool(100, 60000);
    THeldStarter held;
    pool.SetThreadStarter(held.Starter());
    std::atomic<int> ran{0};
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(pool.Post([&] { ++ran; }, nullptr), TWorkerPool::TPosted::Taken) << i;
    EXPECT_EQ(held.FMakers.load(), static_cast<int>(TWorkerPool::kMakers));
    // Each maker makes one worker at a time.
    EXPECT_TRUE(
        WaitUntil([&] { return held.FWorkers.load() == static_cast<int>(TWorkerPool::kMakers); }));
    held.Release();
    EXPECT_TRUE(WaitUntil([&] { return ran.load() == 40; }));
    pool.Stop();
    EXPECT_EQ(held.FWorkers.load(), 40);
}

TEST(WorkerPool, StopWaitsForTheWorkersBeingMadeAndRunsTheirTasks) {
    TWorkerPool pool(4, 60000);
    THeldStarter held;
    pool.SetThreadStarter(held.Starter());
    std::atomic<int> ran{0};
    ASSERT_EQ(pool.Post([&] { ++ran; }, nullptr), TWorkerPool::TPosted::Taken);
    ASSERT_TRUE(WaitUntil([&] { return held.FWorkers.load() == 1; }));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        pool.Stop();
        stopped = true;
    });
    EXPECT_FALSE(WaitUntil([&] { return stopped.load(); }, 200));
    held.Release();
    EXPECT_TRUE(WaitUntil([&] { return stopped.load(); }));
    stopper.join();
    EXPECT_EQ(ran.load(), 1) << "a task taken runs";
    EXPECT_EQ(pool.Threads(), 0u);
    EXPECT_EQ(pool.Post([] {}, nullptr), TWorkerPool::TPosted::Stopping);
}

TEST(WorkerPool, ATaskWhoseWorkerCannotBeMadeIsRefusedAndNeverRun) {
    // Makers can be made, workers cannot.
    const std::thread::id test = std::this_thread::get_id();
    std::atomic<bool> workers{false};
    TWorkerPool pool(2, 60000);
    pool.SetThreadStarter([&](std::function<void()> ARun) {
        if (std::this_thread::get_id() != test && !workers.load()) throw NoThreadLeft();
        return std::thread(std::move(ARun));
    });
    std::atomic<int> ran{0}, refused{0};
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(pool.Post([&] { ++ran; }, [&] { ++refused; }), TWorkerPool::TPosted::Taken);
    EXPECT_TRUE(WaitUntil([&] { return refused.load() == 2; }));
    EXPECT_TRUE(WaitUntil([&] { return pool.Threads() == 0; })) << "their places are free again";
    // Threads can be made again: the next task runs, the refused ones never do.
    workers = true;
    ASSERT_EQ(pool.Post([&] { ++ran; }, [&] { ++refused; }), TWorkerPool::TPosted::Taken);
    EXPECT_TRUE(WaitUntil([&] { return ran.load() == 1; }));
    pool.Stop();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(refused.load(), 2);
}

TEST(WorkerPool, WhenNotEvenAMakerCanBeMadeTheTaskIsRefusedAtOnceAndGivenBack) {
    TWorkerPool pool(1, 60000);
    pool.SetThreadStarter([](std::function<void()>) -> std::thread { throw NoThreadLeft(); });
    int ran = 0, refused = 0;
    for (int i = 0; i < 3; ++i) {
        std::function<void()> task = [&] { ++ran; };
        EXPECT_EQ(pool.Post(std::move(task), [&] { ++refused; }), TWorkerPool::TPosted::NoThread)
            << i;
        ASSERT_TRUE(task) << "the task is its caller's again";
    }
    EXPECT_EQ(pool.Threads(), 0u);
    pool.Stop();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(refused, 0) << "its caller answers it";
}

// A worker that runs its task and ends before its maker has kept it (no idle time here) is joined
// like any other, and a later thread may reuse its identity.
TEST(WorkerPool, AWorkerEndedBeforeItWasKeptIsJoined) {
    TWorkerPool pool(2, 0);
    pool.SetThreadStarter([](std::function<void()> ARun) {
        auto ended = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([ARun = std::move(ARun), ended] {
            ARun();
            *ended = true;
        });
        WaitUntil([&] { return ended->load(); }, 5000);
        return thread;
    });
    std::atomic<int> ran{0};
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(pool.Post([&] { ++ran; }, nullptr), TWorkerPool::TPosted::Taken) << i;
        ASSERT_TRUE(WaitUntil([&] { return ran.load() == i + 1; })) << i;
    }
    EXPECT_TRUE(WaitUntil([&] { return pool.Threads() == 0; }));
    pool.Stop();
    EXPECT_EQ(ran.load(), 20);
}
