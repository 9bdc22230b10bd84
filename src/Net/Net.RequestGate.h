// A caller's hold on its central-node request until the request's line is written. The caller's
// side withdraws the request when the caller can no longer hear its reply (its wait ran out, its
// connection closed); the node client writes the line only after BeginWrite, which a withdrawal
// made before refuses. Both decisions are taken under the gate's lock, so exactly one happens: a
// withdrawn request is never written, and a written one is never taken back.
//
// The thread that makes the request installs the gate for the call (TScope); the node client finds
// it there. Header-only: the HTTP layer, which knows of no network code, installs gates too.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

class TCentralRequestGate {
public:
    enum class TState { Open, Written, Withdrawn };

    // Withdraws the request unless its line is written or being written: true when it is withdrawn
    // (now or before), false when it was written. Wakes the request's wait when it withdraws it.
    bool Withdraw() {
        std::lock_guard<std::mutex> guard(FLock);
        const TState state = FState.load();
        if (state == TState::Written) return false;
        if (state == TState::Open) {
            FState.store(TState::Withdrawn);
            if (FWake) FWake();
        }
        return true;
    }
    // The node client, right before the line is written: true (the request can no longer be
    // withdrawn) unless it was withdrawn.
    bool BeginWrite() {
        std::lock_guard<std::mutex> guard(FLock);
        if (FState.load() == TState::Withdrawn) return false;
        FState.store(TState::Written);
        return true;
    }
    // A caller whose own limit is shorter than the node client's (a relay's sender) sets the time
    // by which its line must be written, before the gate is installed; the request is never
    // written after it.
    void SetWriteBy(std::chrono::steady_clock::time_point ALimit) { FWriteBy = ALimit; }
    std::chrono::steady_clock::time_point WriteBy() const { return FWriteBy; }

    TState State() const { return FState.load(); }
    bool Withdrawn() const { return FState.load() == TState::Withdrawn; }
    bool Written() const { return FState.load() == TState::Written; }

    // The node client while the request waits: AWake is called, under the gate's lock, when the
    // request is withdrawn, so it must take no lock that is held while a gate is withdrawn. Null
    // ends it; once that has returned, AWake is not running and is not called again.
    void SetWake(std::function<void()> AWake) {
        std::lock_guard<std::mutex> guard(FLock);
        FWake = std::move(AWake);
    }

    // Installs a gate for the central-node requests made on this thread while it lives.
    class TScope {
    public:
        explicit TScope(TCentralRequestGate* AGate) : FOuter(CurrentRef()) { CurrentRef() = AGate; }
        ~TScope() { CurrentRef() = FOuter; }
        TScope(const TScope&) = delete;
        TScope& operator=(const TScope&) = delete;

    private:
        TCentralRequestGate* FOuter;
    };

    // The gate of this thread's requests; null when none is installed.
    static TCentralRequestGate* Current() { return CurrentRef(); }

private:
    static TCentralRequestGate*& CurrentRef() {
        static thread_local TCentralRequestGate* gate = nullptr;
        return gate;
    }

    std::mutex FLock;
    std::atomic<TState> FState{TState::Open};
    std::function<void()> FWake;
    std::chrono::steady_clock::time_point FWriteBy = std::chrono::steady_clock::time_point::max();
};
