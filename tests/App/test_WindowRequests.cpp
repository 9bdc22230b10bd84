/*
 * Tests TWindowRequests, which runs a request function on a worker thread and hands its reply to a
 * callback through a dispatcher queue that the test drains on its own thread. Each test builds a
 * TQueueDispatcher, starts requests, and then pumps the queue with WaitAndRun or RunPending. Stop
 * blocks until running workers end, so calling Stop before RunPending means every worker's
 * callback is already queued. The cases cover the thread and count of callbacks, thrown errors
 * turned into error replies and log lines, refusal of new requests once Stop begins, a null
 * dispatcher, and many concurrent requests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "App/App.Exceptions.h"
#include "App/App.Logs.h"
#include "App/App.WindowRequests.h"
#include "support/QueueDispatcher.h"
#include "support/ScopedLogs.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

}  // namespace

TEST(AppWindowRequestsConcurrency, ReplyReachesTheCallbackOnTheMainThreadOnce) {
    auto dispatcher = std::make_shared<TQueueDispatcher>();
    TWindowRequests requests(dispatcher);
    std::promise<void> release;
    // The worker captures this shared_future by copy, so it can wait on it while the test keeps
    // the promise.
    std::shared_future<void> released = release.get_future().share();
    std::thread::id workerThread;
    std::vector<std::pair<std::string, std::thread::id>> calls;

    requests.Start(
        "DoAuth",
        [&, released] {
            workerThread = std::this_thread::get_id();
            // The worker blocks here, so the test can look at the state after Start has returned
            // and before any reply exists.
            released.wait();
            return std::string("OK 42");
        },
        [&](const std::string& AReply) { calls.emplace_back(AReply, std::this_thread::get_id()); });
    // Start returned before the reply exists.
    EXPECT_EQ(requests.InFlight(), 1u);
    // The callback cannot have run: the worker is still blocked and the dispatcher has not been
    // pumped.
    EXPECT_TRUE(calls.empty());
    release.set_value();
    // Waits for one posted callback and runs it on this thread, which is why the callback's thread
    // id must equal the test thread's.
    ASSERT_TRUE(dispatcher->WaitAndRun(1));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, "OK 42");
    EXPECT_EQ(calls[0].second, std::this_thread::get_id());
    EXPECT_NE(workerThread, std::this_thread::get_id());
    requests.Stop();
    // Stop has ended the request, and nothing more is queued, so the callback ran exactly once.
    EXPECT_EQ(dispatcher->RunPending(), 0u);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(requests.InFlight(), 0u);
}

TEST(AppWindowRequestsConcurrency, FailingWorkerCallsBackWithAnErrorReplyAndLogs) {
    TScopedLogs logs;
    struct TCase {
        std::function<std::string()> Request;
        std::string Reply;
        std::string Logged;
    };
    // Only EValidatorDidNotAnswerError gets its own reply code; the other error types and the
    // thrown int all give the same reply. The logged text is the request name, a colon and the
    // message, or "unknown error" when the thrown value is no std exception.
    const std::vector<TCase> cases = {
        {[]() -> std::string { throw EValidatorDidNotAnswerError("no validator"); },
         "URKError * * 41503", "DoTokenTransfer: no validator"},
        {[]() -> std::string { throw EFileNotExistsError("key file"); }, "URKError * * 15",
         "DoTokenTransfer: key file"},
        {[]() -> std::string { throw std::runtime_error("broken"); }, "URKError * * 15",
         "DoTokenTransfer: broken"},
        {[]() -> std::string { throw 7; }, "URKError * * 15", "DoTokenTransfer: unknown error"},
        // A raw error reply of the central node is passed on unchanged.
        {[] { return std::string("URKError * * 20"); }, "URKError * * 20", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Reply + " " + c.Logged);
        auto dispatcher = std::make_shared<TQueueDispatcher>();
        TWindowRequests requests(dispatcher);
        std::vector<std::string> replies;
        requests.Start("DoTokenTransfer", c.Request,
                       [&](const std::string& AReply) { replies.push_back(AReply); });
        // Stop waits for the worker, so its callback is already queued when RunPending runs, and
        // no WaitAndRun is needed.
        requests.Stop();
        dispatcher->RunPending();
        EXPECT_EQ(replies, std::vector<std::string>{c.Reply});
        // An empty Logged marks the case whose reply is returned rather than thrown; nothing is
        // checked in the log for it.
        if (!c.Logged.empty()) {
            // The log collects lines from every case because logs is created once, so each message
            // is distinct and must appear exactly once.
            EXPECT_EQ(CountOf(logs.ConnectionsLog(), " !! " + c.Logged + "\r\n"), 1u)
                << logs.ConnectionsLog();
        }
    }
}

TEST(AppWindowRequestsConcurrency, StopRefusesNewRequestsAndWaitsForWorkers) {
    auto dispatcher = std::make_shared<TQueueDispatcher>();
    TWindowRequests requests(dispatcher);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> workerEnded{false};
    requests.Start(
        "DoReg",
        [&, released] {
            released.wait();
            std::this_thread::sleep_for(20ms);
            workerEnded = true;
            return std::string("reply");
        },
        [](const std::string&) {});

    std::atomic<bool> stopReturned{false};
    // Stop runs on its own thread because it blocks until the first worker, still waiting on
    // release, ends.
    std::thread stopper([&] {
        requests.Stop();
        stopReturned = true;
    });
    // Stop has begun: new requests are refused, and Stop waits for the worker.
    while (true) {
        // Retries until Start throws, which shows that Stop has begun; each Start that succeeds
        // before then queues one more callback, hence the EXPECT_GE below.
        try {
            requests.Start(
                "DoReg", [] { return std::string(); }, [](const std::string&) {});
        } catch (const Exception&) {
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    // Gives Stop time to return if it did not wait; it must still be blocked, because the first
    // worker has not been released.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(stopReturned.load());
    release.set_value();
    stopper.join();
    EXPECT_TRUE(workerEnded.load());
    // The worker still called back; only the requests refused after Stop never ran.
    EXPECT_GE(dispatcher->RunPending(), 1u);
}

TEST(AppWindowRequestsConcurrency, NoDispatcherStartsNothing) {
    TWindowRequests requests(nullptr);
    std::atomic<bool> ran{false};
    EXPECT_THROW(requests.Start(
                     "DoAuth",
                     [&] {
                         ran = true;
                         return std::string();
                     },
                     [](const std::string&) {}),
                 Exception);
    requests.Stop();
    // With a null dispatcher Start throws before the request function runs, and Stop afterwards
    // still returns.
    EXPECT_FALSE(ran.load());
}

TEST(AppWindowRequestsConcurrency, ManyRequestsEachCallBackExactlyOnce) {
    auto dispatcher = std::make_shared<TQueueDispatcher>();
    std::map<std::string, int> seen;
    {
        TWindowRequests requests(dispatcher);
        constexpr int kRequests = 40;
        for (int i = 0; i < kRequests; ++i) {
            requests.Start(
                "DoQRVTransfer",
                [i]() -> std::string {
                    // Indexes 0, 5, ..., 35 throw, which gives 8 error replies that all share one
                    // text.
                    if (i % 5 == 0) throw EValidError("bad");
                    return "reply " + std::to_string(i);
                },
                [&seen](const std::string& AReply) { ++seen[AReply]; });
        }
        // All 40 callbacks must have run before the scope ends and destroys requests.
        ASSERT_TRUE(dispatcher->WaitAndRun(kRequests));
        // Destroying the object waits for every worker (none is left in flight here).
    }
    // Destroying requests queued nothing further.
    EXPECT_EQ(dispatcher->RunPending(), 0u);
    EXPECT_EQ(seen["URKError * * 15"], 8);
    for (int i = 0; i < 40; ++i) {
        if (i % 5) {
            EXPECT_EQ(seen["reply " + std::to_string(i)], 1) << i;
        }
    }
}
