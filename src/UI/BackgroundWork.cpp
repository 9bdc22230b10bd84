/*
 * Runs each job on a thread of its own and hands the closure the job returns back to the
 * receiver's event queue, where it runs on the main thread. Every worker and every posted call
 * holds the shared state, so the state lives past this object. A worker lists its id as finished,
 * and the next Start joins those threads. Once Closing is set, results are dropped, and the
 * destructor joins every thread.
 */
#include "UI/BackgroundWork.h"

#include "UI/Desktop.h"

struct TBackgroundWork::TState {
    std::mutex Lock;
    bool Closing = false;
    int Pending = 0;
    std::list<std::thread> Threads;
    std::list<std::thread::id> Finished;  // threads to join at the next start

    // The ids are swapped out under the lock and joined outside it, so no worker waiting for the
    // lock holds up a join.
    void JoinFinished() {
        std::list<std::thread::id> finished;
        {
            std::lock_guard guard(Lock);
            finished.swap(Finished);
        }
        for (const auto& id : finished)
            for (auto it = Threads.begin(); it != Threads.end(); ++it)
                if (it->get_id() == id) {
                    it->join();
                    Threads.erase(it);
                    break;
                }
    }
};

TBackgroundWork::TBackgroundWork(QObject* AReceiver)
    : FState(std::make_shared<TState>()), FReceiver(AReceiver) {}

TBackgroundWork::~TBackgroundWork() {
    {
        std::lock_guard guard(FState->Lock);
        FState->Closing = true;
    }
    for (auto& thread : FState->Threads) thread.join();
}

int TBackgroundWork::Pending() const {
    std::lock_guard guard(FState->Lock);
    return FState->Pending;
}

// Threads is read and changed only here, in JoinFinished and in the destructor, all on the
// caller's thread, so it needs no lock.
void TBackgroundWork::Start(std::function<std::function<void()>()> AJob) {
    FState->JoinFinished();
    {
        std::lock_guard guard(FState->Lock);
        ++FState->Pending;
    }
    auto state = FState;
    QObject* receiver = FReceiver;
    FState->Threads.emplace_back([state, receiver, job = std::move(AJob)] {
        std::function<void()> deliver = job();
        std::lock_guard guard(state->Lock);
        state->Finished.push_back(std::this_thread::get_id());
        if (state->Closing) return;
        // Posted under the lock: the destructor (main thread) cannot pass its first step, so the
        // receiver still exists here; a posted call of a receiver destroyed later is discarded.
        QMetaObject::invokeMethod(
            receiver,
            [state, deliver] {
                {
                    std::lock_guard guard(state->Lock);
                    // Once destruction has begun, the result is dropped and Pending is left as it
                    // is.
                    if (state->Closing) return;
                    --state->Pending;
                }
                RunGuarded("background work result", deliver);
            },
            Qt::QueuedConnection);
    });
}
