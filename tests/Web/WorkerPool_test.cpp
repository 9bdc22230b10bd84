// The worker threads of the routes that wait for the central node: a thread is made outside the
// pool's lock, so the HTTP layer's I/O threads, which hand requests to the pool, never wait for
// another request's thread to be made (on a loaded machine that takes long, and every I/O thread
// used to wait behind each one); a thread being made keeps its place under the maximum, gives its
// task back when it cannot be made, and is joined by Stop.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <system_error>
#include <thread>

#include "Web/server/server.Workers.h"
#include "support/Wait.h"

namespace {

// A thread starter whose first start is held until Release: a system slow to make a thread.
class THeldStarter {
public:
    TWorkerPool::TThreadStarter Starter() {
        return [this](std::function<void()> ARun) {
            if (FStarts++ == 0) {
                FHeld = true;
                WaitUntil([this] { return FReleased.load(); });
            }
            return std::thread(std::move(ARun));
        };
    }
    bool Held() const { return FHeld.load(); }
    void Release() { FReleased = true; }

private:
    std::atomic<int> FStarts{0};
    std::atomic<bool> FHeld{false};
    std::atomic<bool> FReleased{false};
};

// Post on a thread of its own, its answer kept.
struct TPostCall {
    TPostCall(TWorkerPool& APool, std::function<void()> ATask)
        : Thread([this, &APool, task = std::move(ATask)]() mutable {
              Posted = APool.Post(std::move(task));
              Done = true;
          }) {}
    ~TPostCall() { Thread.join(); }
    std::atomic<bool> Done{false};
    TWorkerPool::TPosted Posted = TWorkerPool::TPosted::Stopping;
    std::thread Thread;
};

}  // namespace

TEST(WorkerPool, OtherCallersAreAnsweredWhileAThreadIsBeingMade) {
    TWorkerPool pool(4, 60000);
    THeldStarter held;
    pool.SetThreadStarter(held.Starter());
    std::atomic<int> ran{0};
    TPostCall first(pool, [&] { ++ran; });
    ASSERT_TRUE(WaitUntil([&] { return held.Held(); }));

    // The first thread is still being made: a second request gets a thread of its own, and the
    // count answers, without waiting for it.
    TPostCall second(pool, [&] { ++ran; });
    EXPECT_TRUE(WaitUntil([&] { return second.Done.load(); }, 10000))
        << "the second caller waited for the first one's thread";
    EXPECT_EQ(second.Posted, TWorkerPool::TPosted::Taken);
    EXPECT_TRUE(WaitUntil([&] { return ran.load() == 1; }));
    EXPECT_FALSE(first.Done.load());
    EXPECT_EQ(pool.Threads(), 2u) << "the thread being made counts";

    held.Release();
    ASSERT_TRUE(WaitUntil([&] { return first.Done.load(); }));
    EXPECT_EQ(first.Posted, TWorkerPool::TPosted::Taken);
    EXPECT_TRUE(WaitUntil([&] { return ran.load() == 2; }));
    pool.Stop();
    EXPECT_EQ(pool.Threads(), 0u);
}

TEST(WorkerPool, AThreadBeingMadeKeepsItsPlaceUnderTheMaximumAndStopWaitsForIt) {
    TWorkerPool pool(1, 60000);
    THeldStarter held;
    pool.SetThreadStarter(held.Starter());
    std::atomic<int> ran{0};
    TPostCall first(pool, [&] { ++ran; });
    ASSERT_TRUE(WaitUntil([&] { return held.Held(); }));
    // The one place is taken by the thread being made: one more is refused at once.
    TPostCall second(pool, [&] { ran += 10; });
    EXPECT_TRUE(WaitUntil([&] { return second.Done.load(); }, 10000));
    EXPECT_EQ(second.Posted, TWorkerPool::TPosted::Full);

    // Stop waits for the thread being made, runs its task and joins it.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        pool.Stop();
        stopped = true;
    });
    EXPECT_FALSE(WaitUntil([&] { return stopped.load(); }, 200));
    held.Release();
    EXPECT_TRUE(WaitUntil([&] { return stopped.load(); }));
    stopper.join();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(first.Posted, TWorkerPool::TPosted::Taken);
    EXPECT_EQ(pool.Threads(), 0u);
    std::function<void()> late = [] {};
    EXPECT_EQ(pool.Post(std::move(late)), TWorkerPool::TPosted::Stopping);
}

TEST(WorkerPool, AThreadThatCannotBeMadeGivesItsTaskBackAndItsPlace) {
    TWorkerPool pool(1, 60000);
    pool.SetThreadStarter([](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    int ran = 0;
    for (int i = 0; i < 3; ++i) {
        std::function<void()> task = [&] { ++ran; };
        EXPECT_EQ(pool.Post(std::move(task)), TWorkerPool::TPosted::NoThread) << i;
        ASSERT_TRUE(task) << "the task is its caller's again";
    }
    EXPECT_EQ(pool.Threads(), 0u);
    pool.Stop();
    EXPECT_EQ(ran, 0);
}

// A thread that runs its task and ends before the thread that made it has kept it (no idle time
// here) is joined like any other, and a later thread may reuse its identity.
TEST(WorkerPool, AThreadEndedBeforeItWasKeptIsJoined) {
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
        std::function<void()> task = [&] { ++ran; };
        ASSERT_EQ(pool.Post(std::move(task)), TWorkerPool::TPosted::Taken) << i;
        ASSERT_EQ(ran.load(), i + 1);
    }
    EXPECT_TRUE(WaitUntil([&] { return pool.Threads() == 0; }));
    pool.Stop();
    EXPECT_EQ(ran.load(), 20);
}
