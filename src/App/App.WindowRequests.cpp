/*
 * Runs each window request on a thread of its own, turns any exception into a reply code, and
 * posts the reply through the dispatcher for the callback. Ended threads are joined lazily: a
 * worker sets its Done flag as its last step, and the next Start joins and drops every worker
 * whose flag is set. Stop closes the door under the lock and takes the list out, then joins
 * outside it.
 */
#include "App/App.WindowRequests.h"

#include <vector>

#include "App/App.Exceptions.h"
#include "App/App.Logs.h"

TWindowRequests::TWindowRequests(std::shared_ptr<IMainThreadDispatcher> ADispatcher)
    : FDispatcher(std::move(ADispatcher)) {}

// No std::thread may be destroyed while still joinable, or the program terminates; Stop joins
// every worker first.
TWindowRequests::~TWindowRequests() { Stop(); }

void TWindowRequests::JoinEndedLocked() {
    for (auto it = FWorkers.begin(); it != FWorkers.end();) {
        // Done is the worker's last step, so this join returns at once or nearly.
        if (it->Done->load()) {
            it->Thread.join();
            it = FWorkers.erase(it);
        } else {
            ++it;
        }
    }
}

void TWindowRequests::Start(const std::string& AName, std::function<std::string()> ARequest,
                            TGetStrProc ACallBack) {
    std::lock_guard<std::mutex> guard(FLock);
    if (FStopping) throw Exception("Zorvik is stopping");
    if (!FDispatcher) throw Exception("no main thread to call back on");
    JoinEndedLocked();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The worker captures its own copies of the dispatcher and the flag, never this.
    std::shared_ptr<IMainThreadDispatcher> dispatcher = FDispatcher;
    std::thread worker([AName, request = std::move(ARequest), callBack = std::move(ACallBack),
                        dispatcher, done]() {
        std::string reply;
        try {
            reply = request();
        } catch (const EValidatorDidNotAnswerError& e) {
            DoLog(AName + ": " + e.what(), TLogType::ERROR, TLogFolder::connections);
            reply = kReplyNoValidator;
        } catch (const EOutcomeUnknownError& e) {
            DoLog(AName + ": " + e.what(), TLogType::ERROR, TLogFolder::connections);
            reply = kOutcomeUnknownReply;
        } catch (const std::exception& e) {
            DoLog(AName + ": " + e.what(), TLogType::ERROR, TLogFolder::connections);
            reply = kReplyFailed;
        } catch (...) {
            DoLog(AName + ": unknown error", TLogType::ERROR, TLogFolder::connections);
            reply = kReplyFailed;
        }
        // The post has its own try, so a failing dispatcher is only logged and Done is still set;
        // an exception leaving the thread's function would terminate the program.
        try {
            dispatcher->Post([callBack, reply]() {
                if (callBack) callBack(reply);
            });
        } catch (const std::exception& e) {
            DoLog(AName + ": the reply could not reach the window: " + e.what(), TLogType::ERROR,
                  TLogFolder::connections);
        } catch (...) {
        }
        // Set after the post, so InFlight counts a worker until its reply has been handed on.
        done->store(true);
    });
    FWorkers.push_back(TWorker{std::move(worker), done});
}

void TWindowRequests::Refuse() {
    std::lock_guard<std::mutex> guard(FLock);
    FStopping = true;
}

void TWindowRequests::Stop() {
    std::list<TWorker> workers;
    {
        std::lock_guard<std::mutex> guard(FLock);
        FStopping = true;
        // Joining outside the lock keeps Start and InFlight callers from waiting out the workers.
        workers.swap(FWorkers);
    }
    for (TWorker& worker : workers) {
        if (worker.Thread.joinable()) worker.Thread.join();
    }
}

size_t TWindowRequests::InFlight() const {
    std::lock_guard<std::mutex> guard(FLock);
    size_t count = 0;
    for (const TWorker& worker : FWorkers) {
        // Ended workers stay listed until the next Start or Stop joins them, so only the Done flag
        // tells which still run.
        if (!worker.Done->load()) ++count;
    }
    return count;
}
