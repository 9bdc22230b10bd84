// Work a window hands to a worker thread (chain-store reads, searches) so the main thread never
// waits for it. The result comes back to the main thread through the receiver's event queue and
// is delivered only while the receiver exists; the owner's destruction waits for running work,
// which only ever touches the core, never a widget.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "App/App.Intf.h"

class TBackgroundWork {
public:
    // AReceiver: the main-thread object whose event queue delivers the results; it must outlive
    // this object (make this object a member of it).
    explicit TBackgroundWork(QObject* AReceiver);
    ~TBackgroundWork();  // waits for work still running; its results are dropped
    TBackgroundWork(const TBackgroundWork&) = delete;
    TBackgroundWork& operator=(const TBackgroundWork&) = delete;

    // Runs AWork on a worker thread; then, on the main thread, ADone with its result, or AFailed
    // with the exception it raised. Neither runs once this object is being destroyed.
    template <class R>
    void Run(std::function<R()> AWork, std::function<void(R)> ADone,
             std::function<void(std::exception_ptr)> AFailed) {
        Start([AWork = std::move(AWork), ADone = std::move(ADone),
               AFailed = std::move(AFailed)]() -> std::function<void()> {
            try {
                auto result = std::make_shared<R>(AWork());
                return [ADone, result] { ADone(std::move(*result)); };
            } catch (...) {
                auto error = std::current_exception();
                return [AFailed, error] { AFailed(error); };
            }
        });
    }

    // Run with the core as the global AppCore holds it now: the work keeps its own reference, so
    // the core outlives it even when the global is released meanwhile. Fails without a core.
    template <class R>
    void RunOnCore(std::function<R(IAppCore&)> AWork, std::function<void(R)> ADone,
                   std::function<void(std::exception_ptr)> AFailed) {
        Run<R>(
            [core = AppCore, AWork = std::move(AWork)]() -> R {
                if (!core) throw std::runtime_error("The core is not running");
                return AWork(*core);
            },
            std::move(ADone), std::move(AFailed));
    }

    // Work started and not yet delivered (or dropped).
    int Pending() const;

private:
    // AJob runs on the worker and answers what the main thread then runs.
    void Start(std::function<std::function<void()>()> AJob);

    struct TState;
    std::shared_ptr<TState> FState;
    QObject* FReceiver;
};
