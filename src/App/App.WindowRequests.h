// The window's requests to the core: each runs on a worker thread of its own and hands its reply
// to the window's callback on the main thread, exactly once.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "App/App.Intf.h"

// Replies handed to the window when a request fails on its worker; the window maps both codes,
// and kOutcomeUnknownReply (App.Exceptions.h) for a request sent without an answer.
constexpr const char* kReplyNoValidator = "URKError * * 41503";
constexpr const char* kReplyFailed = "URKError * * 15";
// What every window shows for a reply of code kOutcomeUnknownCode: unlike "try later", the request
// may have been carried out.
constexpr const char* kOutcomeUnknownText =
    "Sent, but no answer came: it may have been carried out. Check the history before sending "
    "again";

class TWindowRequests {
public:
    explicit TWindowRequests(std::shared_ptr<IMainThreadDispatcher> ADispatcher);
    // Waits for the workers in flight.
    ~TWindowRequests();
    TWindowRequests(const TWindowRequests&) = delete;
    TWindowRequests& operator=(const TWindowRequests&) = delete;

    // Starts ARequest on a worker thread and returns at once. The worker's reply (or, when the
    // request raises, "URKError * * 41503" for a validator that was not sent the request,
    // kOutcomeUnknownReply for a request sent without an answer, and
    // "URKError * * 15" for any other failure, after logging it under AName) is posted to the
    // main thread for ACallBack. Raises, starting nothing, after Stop or without a dispatcher.
    void Start(const std::string& AName, std::function<std::string()> ARequest,
               TGetStrProc ACallBack);

    // Refuses new requests from now on (the workers in flight go on).
    void Refuse();
    // Refuses new requests and waits until every worker in flight has ended.
    void Stop();

    // Workers started and not yet ended.
    size_t InFlight() const;

private:
    struct TWorker {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Done;
    };

    void JoinEndedLocked();

    std::shared_ptr<IMainThreadDispatcher> FDispatcher;
    mutable std::mutex FLock;
    bool FStopping = false;
    std::list<TWorker> FWorkers;
};
