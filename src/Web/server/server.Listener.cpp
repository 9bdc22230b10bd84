#include "Web/server/server.Listener.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include "App/App.Exceptions.h"
#include "App/App.Logs.h"
#include "App/App.Strings.h"
#include "Web/server/server.HTTP.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// What a connection holds of what has arrived: a whole header (which bounds the first request)
// and whatever came with it. Body bytes are taken out as they are parsed.
constexpr size_t kBufferBytes = 64 * 1024;
// The first read of a request's header; the room doubles as the header grows.
constexpr size_t kFirstReadBytes = 4096;
// Late bytes of a closing connection are read this many at a time and dropped.
constexpr size_t kDrainBytes = 4096;
// A failed accept (no descriptor left, ...) is tried again after this pause rather than at once.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
// How often a request read after the stop began looks whether the answers owed from before it
// have gone out: rarely enough that a thousand of them waiting take little from writing those.
constexpr auto kDeferPoll = std::chrono::milliseconds(25);

// The methods the layer reads; a request with another is refused as unreadable.
bool IsKnownMethod(std::string_view AMethod) {
    for (const char* name :
         {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"})
        if (AMethod == name) return true;
    return false;
}

std::string_view Trimmed(std::string_view AText) {
    const size_t first = AText.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return AText.substr(first, AText.find_last_not_of(" \t") - first + 1);
}

// The header of a request, looked at byte by byte as it arrives, before any parser sees it: the
// parser would take a header only once whole, and some framing it accepts (folded lines, lines
// ended by a bare LF) is refused here.
class THeaderScan {
public:
    enum class TResult { NeedMore, Complete, Refused };

    // Goes on over ASize buffered bytes from where the last call stopped.
    TResult Scan(const char* AData, size_t ASize) {
        const size_t end = std::min(ASize, kMaxRequestHeaderBytes);
        for (; FPos < end; ++FPos) {
            if (AData[FPos] != '\n') continue;
            if (FPos == 0 || AData[FPos - 1] != '\r') return Refuse(TRequestReading::Unreadable);
            const size_t lineEnd = FPos - 1;
            if (FRequestLineEnd == std::string::npos) {
                FRequestLineEnd = lineEnd;
                if (TargetLength(AData) > kMaxRequestTargetBytes)
                    return Refuse(TRequestReading::TargetTooLong);
            } else if (lineEnd == FLineStart) {
                FHeaderEnd = FPos + 1;
                return TResult::Complete;
            } else if (AData[FLineStart] == ' ' || AData[FLineStart] == '\t') {
                // A folded line continues the one before; no client of this API folds, and two
                // readers may join it differently.
                return Refuse(TRequestReading::Unreadable);
            } else if (++FLines > kMaxRequestHeaderLines) {
                return Refuse(TRequestReading::HeaderTooLarge);
            }
            FLineStart = FPos + 1;
        }
        if (FPos >= kMaxRequestHeaderBytes)
            return Refuse(FRequestLineEnd == std::string::npos ? TRequestReading::TargetTooLong
                                                               : TRequestReading::HeaderTooLarge);
        return TResult::NeedMore;
    }

    TRequestReading Refusal() const { return FRefusal; }
    size_t HeaderEnd() const { return FHeaderEnd; }
    // The request line as received (without CR LF); while it has not ended, what there is of it.
    std::string RequestLine(const char* AData, size_t ASize) const {
        const size_t end = FRequestLineEnd != std::string::npos
                               ? FRequestLineEnd
                               : std::min({ASize, FPos, kMaxRequestHeaderBytes});
        return std::string(AData, end);
    }

private:
    TResult Refuse(TRequestReading AReading) {
        FRefusal = AReading;
        return TResult::Refused;
    }
    // The length of the request line's second word.
    size_t TargetLength(const char* AData) const {
        const std::string_view line(AData, FRequestLineEnd);
        const size_t start = line.find(' ');
        if (start == std::string_view::npos) return 0;
        const size_t end = line.find(' ', start + 1);
        return (end == std::string_view::npos ? line.size() : end) - start - 1;
    }

    size_t FPos = 0;
    size_t FLineStart = 0;
    size_t FLines = 0;
    size_t FRequestLineEnd = std::string::npos;
    size_t FHeaderEnd = 0;
    TRequestReading FRefusal = TRequestReading::Whole;
};

// The parts of a request line "METHOD TARGET VERSION" a refused request is logged and answered
// with.
void FillFromRequestLine(THTTPRequestInfo& AInfo) {
    const std::string& line = AInfo.RequestLine;
    const size_t first = line.find(' ');
    AInfo.Command = CommandTypeOf(line.substr(0, first));
    if (first == std::string::npos) return;
    const size_t second = line.find(' ', first + 1);
    AInfo.Target = line.substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

using TRequestParser = http::request_parser<http::string_body>;

// A header's value; several headers of the name joined by ", ", which no check accepts.
std::optional<std::string> HeaderValue(const TRequestParser::value_type& ARequest,
                                       http::field AField) {
    std::optional<std::string> value;
    auto range = ARequest.equal_range(AField);
    for (auto it = range.first; it != range.second; ++it) {
        if (value)
            *value += ", ";
        else
            value.emplace();
        *value += std::string_view(it->value().data(), it->value().size());
    }
    return value;
}

// What a parsed header asks of the layer that it refuses: a body it could read two ways, or in
// a coding it does not know.
TRequestReading CheckFraming(const TRequestParser::value_type& ARequest) {
    if (!IsKnownMethod(
            std::string_view(ARequest.method_string().data(), ARequest.method_string().size())))
        return TRequestReading::Unreadable;
    const auto codings = ARequest.equal_range(http::field::transfer_encoding);
    const size_t codingCount = static_cast<size_t>(std::distance(codings.first, codings.second));
    if (codingCount > 0) {
        // The parser reads a body as chunked only when chunked comes last, and takes any other
        // coding as no body at all: its bytes would become the next request.
        if (codingCount > 1 || ARequest.count(http::field::content_length) > 0 ||
            !beast::iequals(Trimmed(std::string_view(codings.first->value().data(),
                                                     codings.first->value().size())),
                            "chunked"))
            return TRequestReading::Unreadable;
    }
    auto encodings = ARequest.equal_range(http::field::content_encoding);
    for (auto it = encodings.first; it != encodings.second; ++it) {
        const std::string_view value(it->value().data(), it->value().size());
        size_t start = 0;
        while (start <= value.size()) {
            size_t end = value.find(',', start);
            if (end == std::string_view::npos) end = value.size();
            const std::string_view coding = Trimmed(value.substr(start, end - start));
            if (!coding.empty() && !beast::iequals(coding, "identity"))
                return TRequestReading::UnsupportedEncoding;
            start = end + 1;
        }
    }
    return TRequestReading::Whole;
}

// What the connections share with the listener, and what the stop waits for.
struct TListenerState {
    TListenerState(THTTPDispatch ADispatch, const THTTPTimings& ATimings)
        : Dispatch(std::move(ADispatch)), Timings(ATimings) {}

    // The answers a context's connections owe their callers: requests handed over whose answer
    // is not yet written. Changed only on that context's thread, so it costs no contention;
    // kept apart from its neighbours' counts.
    struct alignas(64) TOwed {
        std::atomic<int64_t> Count{0};
        // Of Count, the answers to requests handed over before the stop began: they go out
        // before any request read after it is handed over.
        std::atomic<int64_t> BeforeStop{0};
        // Requests read after the stop began, waiting for those answers to go out first.
        std::atomic<int64_t> Deferred{0};
    };

    // A connection of the context counted by AOwed has written (or given up) an answer it owed.
    void Paid(TOwed& AOwed) {
        if (AOwed.Count.fetch_sub(1) == 1 && Stopping.load()) {
            std::lock_guard<std::mutex> guard(OwedLock);
            OwedPaid.notify_all();
        }
    }
    int64_t OwedInAll() const {
        int64_t owed = 0;
        for (const TOwed& context : Owed) owed += context.Count.load() + context.Deferred.load();
        return owed;
    }
    int64_t OwedBeforeStopInAll() const {
        int64_t owed = 0;
        for (const TOwed& context : Owed) owed += context.BeforeStop.load();
        return owed;
    }

    const THTTPDispatch Dispatch;
    const THTTPTimings Timings;
    // Set by the stop: every answer from now on ends its connection.
    std::atomic<bool> Stopping{false};
    // The connections being served (each counts itself while it lives) and the most there may
    // be; only the accepting thread adds connections, so the count never passes the most.
    std::atomic<size_t> Open{0};
    size_t MaxConnections = SIZE_MAX;
    std::vector<TOwed> Owed;  // one per context, made before any connection
    std::mutex OwedLock;
    std::condition_variable OwedPaid;
};

// One connection. Every handler runs on the one thread of the connection's context.
class TSession : public std::enable_shared_from_this<TSession> {
public:
    TSession(tcp::socket&& ASocket, TListenerState& AState, TListenerState::TOwed& AOwed)
        : FSocket(std::move(ASocket)),
          FTimer(FSocket.get_executor()),
          FDeferTimer(FSocket.get_executor()),
          FState(AState),
          FOwed(AOwed),
          FDispatch(AState.Dispatch),
          FTimings(AState.Timings),
          FBuffer(kBufferBytes) {
        FState.Open.fetch_add(1);
    }
    ~TSession() {
        Settle();
        FState.Open.fetch_sub(1);
    }

    void Start() {
        beast::error_code ec;
        // Headers and body of an answer leave in separate writes: without this, Nagle's wait
        // meets the caller's delayed acknowledgement on every answer.
        FSocket.set_option(tcp::no_delay(true), ec);
        BeginRequest();
    }

private:
    enum class TPhase { Header, Body, Continue, Handling, Writing, Closing, Closed };

    void BeginRequest() {
        // A kept connection does not hold on to the room its last body took.
        if (FBuffer.size() == 0 && FBuffer.capacity() > kFirstReadBytes) FBuffer.shrink_to_fit();
        FPhase = TPhase::Header;
        FScan = THeaderScan();
        FParser.reset();
        FInfo = THTTPRequestInfo();
        FVersion = 0;
        FRequestStarted = FBuffer.size() > 0;
        FRequestDeadlineSet = false;
        if (!FRequestStarted) SetDeadline(FTimings.IdleMs);
        Process();
    }

    // Takes what the buffer holds as far as it goes; reads more, hands a request over or refuses.
    void Process() {
        for (;;) {
            if (FPhase == TPhase::Header) {
                FRequestStarted = FRequestStarted || FBuffer.size() > 0;
                const char* data = static_cast<const char*>(FBuffer.data().data());
                switch (FScan.Scan(data, FBuffer.size())) {
                    case THeaderScan::TResult::NeedMore:
                        return ReadMore();
                    case THeaderScan::TResult::Refused:
                        return RefuseHeader(FScan.Refusal());
                    case THeaderScan::TResult::Complete:
                        if (!TakeHeader()) return;
                        break;
                }
            } else if (FPhase == TPhase::Body) {
                beast::error_code ec;
                if (FBuffer.size() > 0) FBuffer.consume(FParser->put(FBuffer.data(), ec));
                if (ec == http::error::need_more) ec = {};
                if (ec == http::error::body_limit) return Refuse(TRequestReading::BodyTooLarge);
                if (ec) return Refuse(TRequestReading::Unreadable);
                if (FParser->is_done()) {
                    FInfo.Body = std::move(FParser->get().body());
                    return Dispatch();
                }
                // A chunk-size line or trailer longer than the buffer.
                if (FBuffer.size() >= FBuffer.max_size())
                    return Refuse(TRequestReading::Unreadable);
                return ReadMore();
            } else {
                return;
            }
        }
    }

    // The header is whole in the buffer: parses it and decides what becomes of the body. False
    // when the request was handed over (or refused) already.
    bool TakeHeader() {
        const char* data = static_cast<const char*>(FBuffer.data().data());
        FInfo.RequestLine = FScan.RequestLine(data, FBuffer.size());
        FParser.emplace();
        FParser->header_limit(static_cast<std::uint32_t>(kMaxRequestHeaderBytes));
        // A length above the limit is answered by the checks below; the parser holds chunked
        // bodies to it.
        FParser->body_limit(boost::none);
        FParser->eager(true);
        beast::error_code ec;
        const size_t headerEnd = FScan.HeaderEnd();
        FParser->put(net::const_buffer(data, headerEnd), ec);
        FBuffer.consume(headerEnd);
        const auto& request = FParser->get();
        FInfo.Host = HeaderValue(request, http::field::host);
        FInfo.Origin = HeaderValue(request, http::field::origin);
        if (ec || !FParser->is_header_done()) {
            FillFromRequestLine(FInfo);
            Refuse(TRequestReading::Unreadable);
            return false;
        }
        FVersion = request.version();
        FInfo.Target = std::string(request.target());
        FInfo.Command = CommandTypeOf(std::string(request.method_string()));
        TRequestReading reading = CheckFraming(request);
        const auto length = FParser->content_length();
        if (reading == TRequestReading::Whole && length && *length > kMaxRequestBodyBytes)
            reading = TRequestReading::BodyTooLarge;
        if (reading != TRequestReading::Whole) {
            Refuse(reading);
            return false;
        }
        FKeep = FParser->keep_alive();
        if (FParser->is_done()) {
            Dispatch();
            return false;
        }
        // A body follows. It is read only for a POST of this machine; any other is answered as
        // it stands and the body stays unread, so the connection ends after the answer: its
        // bytes must never be taken for the next request (a page of another site could hide a
        // request of its own in a body).
        if (FInfo.Command != THTTPCommandType::hcPOST || !IsFromThisMachine(FInfo)) {
            FKeep = false;
            Dispatch();
            return false;
        }
        FParser->body_limit(kMaxRequestBodyBytes);
        FPhase = TPhase::Body;
        const auto expect = request.find(http::field::expect);
        if (expect != request.end() && FVersion >= 11 && FBuffer.size() == 0 &&
            beast::iequals(
                Trimmed(std::string_view(expect->value().data(), expect->value().size())),
                "100-continue")) {
            SendContinue();
            return false;
        }
        return true;
    }

    void SendContinue() {
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        FPhase = TPhase::Continue;
        if (!FRequestDeadlineSet) {
            FRequestDeadlineSet = true;
            SetDeadline(FTimings.RequestMs);
        }
        net::async_write(FSocket, net::buffer(kContinue, sizeof kContinue - 1),
                         [self = shared_from_this()](beast::error_code AError, size_t) {
                             if (self->FPhase != TPhase::Continue) return;
                             if (AError) return self->Close();
                             self->FPhase = TPhase::Body;
                             self->Process();
                         });
    }

    void ReadMore() {
        if (FPeerEnded) return Close();
        // The request's deadline counts from its first byte; set only when it has to wait for
        // more (a request that came whole needs no timer of its own).
        if (FRequestStarted && !FRequestDeadlineSet) {
            FRequestDeadlineSet = true;
            SetDeadline(FTimings.RequestMs);
        }
        // The watch over the last answer's wait is still reading: what it brings goes on here.
        if (FReading) return;
        FReading = true;
        // A header is read into room that grows with it, from a small start, so that many
        // connections waiting for their requests hold little memory; a body in large reads.
        const size_t room = FBuffer.max_size() - FBuffer.size();
        const size_t want = FPhase == TPhase::Body
                                ? room
                                : std::min(room, std::max(kFirstReadBytes, FBuffer.size()));
        FSocket.async_read_some(
            FBuffer.prepare(want),
            [self = shared_from_this()](beast::error_code AError, size_t ABytes) {
                self->OnRead(AError, ABytes);
            });
    }

    void OnRead(beast::error_code AError, size_t ABytes) {
        FReading = false;
        if (FPhase == TPhase::Closed) return;
        FBuffer.commit(ABytes);
        AfterRead(AError);
    }

    // What a read brought while a request is read (or awaited) is in the buffer.
    void AfterRead(beast::error_code AError) {
        if (FTimedOut) {
            FTimedOut = false;
            if (!FRequestStarted && FBuffer.size() == 0) return Close();
            if (FPhase != TPhase::Header) return Refuse(TRequestReading::TimedOut);
            FScan.Scan(static_cast<const char*>(FBuffer.data().data()), FBuffer.size());
            return RefuseHeader(TRequestReading::TimedOut);
        }
        if (AError == net::error::eof) {
            // What came before the end is still answered; a request cut short is not.
            FPeerEnded = true;
        } else if (AError) {
            return Close();
        }
        Process();
    }

    // A refusal while the header is incomplete or unreadable: what there is of the request line
    // is what the log and the answer get.
    void RefuseHeader(TRequestReading AReading) {
        const char* data = static_cast<const char*>(FBuffer.data().data());
        FInfo.RequestLine = FScan.RequestLine(data, FBuffer.size());
        FillFromRequestLine(FInfo);
        Refuse(AReading);
    }

    void Refuse(TRequestReading AReading) {
        FInfo.Reading = AReading;
        FInfo.Body.clear();
        FKeep = false;
        Dispatch();
    }

    void Dispatch() {
        FPhase = TPhase::Handling;
        if (FDeferred) {
            FDeferred = false;
            FOwed.Deferred.fetch_sub(1);
        }
        // Read after the stop began: the answers owed to callers from before it go out first,
        // however many requests arrive meanwhile. The stop's end closes a connection still
        // waiting here, unanswered and with nothing logged.
        if (FState.Stopping.load() && FState.OwedBeforeStopInAll() > 0) return Defer();
        FHead = FInfo.Command == THTTPCommandType::hcHEAD;
        if (FVersion == 0) FVersion = 11;
        auto self = shared_from_this();
        // A request read ahead of the caller's end is still handed over (a route of this machine
        // answers it as any other), marked, so that it is not sent on for an answer nobody hears.
        // The end may have arrived unread behind the request: it is looked for in the socket too.
        const bool callerEnded = FPeerEnded || CallerHungUp();
        FInfo.CallerEnded = callerEnded;
        // Owed until written: the stop waits for it.
        FOwes = true;
        FOwed.Count.fetch_add(1);
        FOwesFromBeforeStop = !FState.Stopping.load();
        if (FOwesFromBeforeStop) FOwed.BeforeStop.fetch_add(1);
        // The routes of this machine answer on this thread while the handler runs: their answer
        // is written at once. Answers from worker threads are handed to this connection's thread.
        InDispatch = this;
        std::function<void()> onCallerGone;
        const bool taken = FDispatch(
            std::move(FInfo),
            [self](THTTPAnswer AAnswer) {
                if (InDispatch == self.get()) return self->WriteAnswer(std::move(AAnswer));
                net::post(self->FSocket.get_executor(),
                          [self, answer = std::move(AAnswer)]() mutable {
                              self->WriteAnswer(std::move(answer));
                          });
            },
            onCallerGone);
        InDispatch = nullptr;
        if (!taken) return Close();
        // Answered elsewhere: a caller that leaves meanwhile is reported, one gone already at once.
        if (FPhase == TPhase::Handling && onCallerGone) {
            FOnCallerGone = std::move(onCallerGone);
            if (callerEnded) return CallerGone();
            Watch();
        }
    }

    // Whether the caller has closed the connection or its sending side (or it was reset), seen
    // in the socket without reading: its end waits behind bytes not read yet.
    bool CallerHungUp() {
        pollfd end{FSocket.native_handle(), POLLRDHUP, 0};
        return ::poll(&end, 1, 0) > 0 && (end.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

    // While an answer is awaited from another thread: reads what comes, so that the end of the
    // connection is seen. Bytes that come are the caller's next request and are kept for it. A
    // buffer of its own: the connection's buffer may move while the read waits.
    void Watch() {
        if (FReading || FPeerEnded) return;
        const size_t room = std::min(sizeof FWatchBuffer, FBuffer.max_size() - FBuffer.size());
        if (room == 0) return WatchForTheEnd();
        FReading = true;
        FSocket.async_read_some(
            net::buffer(FWatchBuffer, room),
            [self = shared_from_this()](beast::error_code AError, size_t ABytes) {
                self->OnWatched(AError, ABytes);
            });
    }

    void OnWatched(beast::error_code AError, size_t ABytes) {
        FReading = false;
        if (FPhase == TPhase::Closed) return;
        if (FPhase == TPhase::Closing) {
            if (AError || FTimedOut) return Close();
            return Drain();
        }
        if (ABytes > 0) {
            net::buffer_copy(FBuffer.prepare(ABytes), net::buffer(FWatchBuffer, ABytes));
            FBuffer.commit(ABytes);
        }
        if (FPhase == TPhase::Handling || FPhase == TPhase::Writing) {
            if (AError == net::error::operation_aborted) return;
            if (AError) {
                // Closed, or its sending side shut: the caller no longer waits for the answer.
                FPeerEnded = true;
                if (FPhase == TPhase::Handling) CallerGone();
                return;
            }
            if (FPhase == TPhase::Handling) Watch();
            return;
        }
        // The answer was written and the next request begun while this read was under way.
        AfterRead(AError);
    }

    // The buffer is full of the caller's next request, so nothing more is read until the answer is
    // written; the end of the connection, which comes after those bytes, is looked for in the
    // socket instead. The socket is woken by what arrives after this wait begins: more bytes
    // (at most what the system holds for the socket, so a few wakes) or the end. What came before
    // is looked at first; the connection's thread alone waits on its sockets, so nothing arrives
    // unseen between the look and the wait.
    void WatchForTheEnd() {
        if (CallerHungUp()) return CallerGone();
        FReading = true;
        FWaitingForTheEnd = true;
        FSocket.async_wait(
            tcp::socket::wait_read,
            net::bind_cancellation_slot(FEndWaitCancel.slot(),
                                        [self = shared_from_this()](beast::error_code AError) {
                                            self->OnEndWaited(AError);
                                        }));
    }

    void OnEndWaited(beast::error_code AError) {
        FReading = false;
        FWaitingForTheEnd = false;
        switch (FPhase) {
            case TPhase::Closed:
                return;
            case TPhase::Closing:
                if (FTimedOut) return Close();
                return Drain();
            case TPhase::Handling:
                if (AError == net::error::operation_aborted) return;
                return Watch();
            case TPhase::Writing:
                return;
            default:
                // The answer was written and the next request begun: it reads from here on (a
                // time-out that ended the wait is the read's to answer).
                return AfterRead({});
        }
    }

    // Ends the wait for the end: the socket is read (or drained) again from now on.
    void StopWatchingForTheEnd() {
        if (FWaitingForTheEnd) FEndWaitCancel.emit(net::cancellation_type::terminal);
    }

    void CallerGone() {
        if (!FOnCallerGone) return;
        std::function<void()> gone = std::move(FOnCallerGone);
        FOnCallerGone = nullptr;
        gone();
    }

    // Waits a little and hands the request over again (it may wait again).
    void Defer() {
        FDeferred = true;
        FOwed.Deferred.fetch_add(1);
        FDeferTimer.expires_after(kDeferPoll);
        FDeferTimer.async_wait([self = shared_from_this()](beast::error_code) {
            if (self->FPhase != TPhase::Handling || !self->FDeferred) return;
            self->Dispatch();
        });
    }

    // The answer owed has been written, or will never be.
    void Settle() {
        if (FDeferred) {
            FDeferred = false;
            FOwed.Deferred.fetch_sub(1);
        }
        if (!FOwes) return;
        FOwes = false;
        if (FOwesFromBeforeStop) {
            FOwesFromBeforeStop = false;
            FOwed.BeforeStop.fetch_sub(1);
        }
        FState.Paid(FOwed);
    }

    // The connection whose request this thread is handing to the handler.
    static thread_local TSession* InDispatch;

    void WriteAnswer(THTTPAnswer AAnswer) {
        if (FPhase != TPhase::Handling) {
            // The caller is gone: the answer is not logged as given.
            if (!AAnswer.LogID.empty())
                DoLog(AAnswer.LogID + " not answered: the connection had ended", TLogType::OUTGO,
                      TLogFolder::http);
            return;
        }
        // Logged before its first byte leaves, so that whoever reads the answer finds its line.
        if (!AAnswer.LogLine.empty()) DoLog(AAnswer.LogLine, TLogType::OUTGO, TLogFolder::http);
        FPhase = TPhase::Writing;
        FOnCallerGone = nullptr;
        StopWatchingForTheEnd();
        // The layer is stopping: this is the connection's last answer.
        if (FState.Stopping.load()) FKeep = false;
        FResponse = {};
        FResponse.result(static_cast<unsigned>(AAnswer.Status));
        FResponse.version(FVersion);
        FResponse.set(http::field::content_type, "application/json");
        FResponse.keep_alive(FKeep);
        FResponse.body() = std::move(AAnswer.Text);
        FResponse.prepare_payload();
        SetDeadline(FTimings.WriteMs);
        auto done = [self = shared_from_this()](beast::error_code AError, size_t) {
            self->OnWritten(AError);
        };
        if (FHead) {
            // The length of the answer a GET would get, and no body.
            FSerializer.emplace(FResponse);
            http::async_write_header(FSocket, *FSerializer, std::move(done));
        } else {
            http::async_write(FSocket, FResponse, std::move(done));
        }
    }

    void OnWritten(beast::error_code AError) {
        if (FPhase != TPhase::Writing) return;
        Settle();
        FSerializer.reset();
        if (AError) return Close();
        if (!FKeep) return Linger();
        FResponse = {};
        BeginRequest();
    }

    // Ends the connection without losing the answer: closing a socket with unread bytes would
    // reset the connection, and the caller's system may then drop the answer unread. So the
    // sending side is shut first and what still arrives is read and dropped, for a while.
    void Linger() {
        FPhase = TPhase::Closing;
        beast::error_code ec;
        FSocket.shutdown(tcp::socket::shutdown_send, ec);
        FBuffer.clear();
        SetDeadline(FTimings.LingerMs);
        Drain();
    }

    void Drain() {
        // The watch's read is still under way: its end goes on draining.
        if (FReading) return;
        FReading = true;
        // Read into the buffer's room and never committed: dropped.
        FSocket.async_read_some(FBuffer.prepare(kDrainBytes),
                                [self = shared_from_this()](beast::error_code AError, size_t) {
                                    self->FReading = false;
                                    if (self->FPhase != TPhase::Closing) return;
                                    if (AError || self->FTimedOut) return self->Close();
                                    self->Drain();
                                });
    }

    void Close() {
        FPhase = TPhase::Closed;
        FOnCallerGone = nullptr;
        Settle();
        FTimer.cancel();
        FDeferTimer.cancel();
        beast::error_code ec;
        FSocket.close(ec);
    }

    // One timer per connection for whichever limit applies: the wait for a request, its arrival,
    // the answer's write, the lingering close. A kept connection moves its deadline twice a
    // request; re-arming the timer each time (a cancelled wait to complete, a system call) cost
    // as much as a fifth of a small request. So a later deadline is only noted: the timer, when
    // it fires early, waits again for the deadline in force. Only an earlier one re-arms it.
    void SetDeadline(int64_t AMs) {
        FDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMs);
        if (FTimerArmed && FTimerExpiry <= FDeadline) return;
        ArmTimer();
    }

    void ArmTimer() {
        FTimerArmed = true;
        FTimerExpiry = FDeadline;
        FTimer.expires_at(FTimerExpiry);
        FTimer.async_wait(
            [self = shared_from_this(), generation = ++FTimerGeneration](beast::error_code AError) {
                if (AError || generation != self->FTimerGeneration) return;
                self->FTimerArmed = false;
                if (self->FPhase == TPhase::Closed) return;
                if (std::chrono::steady_clock::now() < self->FDeadline) return self->ArmTimer();
                self->OnDeadline();
            });
    }

    void OnDeadline() {
        switch (FPhase) {
            case TPhase::Header:
            case TPhase::Body:
            case TPhase::Closing:
                // The pending read ends at once; its handler answers 408 or ends the connection.
                FTimedOut = true;
                FSocket.cancel();
                break;
            case TPhase::Continue:
            case TPhase::Writing:
                Close();
                break;
            case TPhase::Handling:
            case TPhase::Closed:
                break;
        }
    }

    tcp::socket FSocket;
    net::steady_timer FTimer;
    net::steady_timer FDeferTimer;
    TListenerState& FState;
    TListenerState::TOwed& FOwed;
    const THTTPDispatch& FDispatch;
    const THTTPTimings& FTimings;
    beast::flat_buffer FBuffer;
    TPhase FPhase = TPhase::Header;
    THeaderScan FScan;
    std::optional<TRequestParser> FParser;
    THTTPRequestInfo FInfo;
    http::response<http::string_body> FResponse;
    std::optional<http::response_serializer<http::string_body>> FSerializer;
    unsigned FVersion = 0;
    bool FKeep = false;
    bool FHead = false;
    bool FRequestStarted = false;
    bool FRequestDeadlineSet = false;
    bool FPeerEnded = false;
    bool FTimedOut = false;
    bool FReading = false;             // a read is under way (one at a time)
    bool FOwes = false;                // an answer is owed to the caller
    bool FOwesFromBeforeStop = false;  // that answer's request was handed over before the stop
    bool FDeferred = false;            // a request read after the stop waits in Defer
    // The read under way is WatchForTheEnd's wait, which FEndWaitCancel ends.
    bool FWaitingForTheEnd = false;
    net::cancellation_signal FEndWaitCancel;
    // Set while an answer is awaited from another thread: called if the caller goes away first.
    std::function<void()> FOnCallerGone;
    char FWatchBuffer[4096];
    uint64_t FTimerGeneration = 0;
    bool FTimerArmed = false;
    std::chrono::steady_clock::time_point FTimerExpiry;  // what the armed timer waits for
    std::chrono::steady_clock::time_point FDeadline;     // the limit in force
};

thread_local TSession* TSession::InDispatch = nullptr;

// Answers a connection beyond the limit 503 and closes it, at once: the answer fits the empty
// send buffer of a new socket, and what the caller has sent already is read first, so the close
// does not reset the connection before the answer is read.
void RefuseConnection(tcp::socket& ASocket) {
    static const std::string answer = [] {
        const std::string body =
            BuildErrorJson(TErrorCode::SERVER_DID_NOT_RESPOND, "too many connections, try later");
        return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
               "Content-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }();
    const int fd = ASocket.native_handle();
    const ssize_t sent = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)sent;
    ::shutdown(fd, SHUT_WR);
    char drain[4096];
    while (::recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
    beast::error_code ec;
    ASocket.close(ec);
}

}  // namespace

struct THTTPListener::TImpl {
    TImpl(THTTPDispatch ADispatch, const THTTPTimings& ATimings, int AThreads)
        : State(std::move(ADispatch), ATimings),
          Contexts(MakeContexts(std::max(1, AThreads))),
          Acceptor(*Contexts[0]),
          Retry(*Contexts[0]) {
        State.Owed = std::vector<TListenerState::TOwed>(Contexts.size());
        // A context makes its descriptors (epoll, event, timer) with its first timer or socket.
        // Made now, they are all there from the start: the descriptors at rest are as many as
        // after any load.
        for (auto& context : Contexts) Made.emplace_back(*context);
    }

    static std::vector<std::unique_ptr<net::io_context>> MakeContexts(int ACount) {
        std::vector<std::unique_ptr<net::io_context>> contexts;
        for (int i = 0; i < ACount; ++i) contexts.push_back(std::make_unique<net::io_context>(1));
        return contexts;
    }

    void Accept() {
        const size_t index = NextContext++ % Contexts.size();
        net::io_context& context = *Contexts[index];
        Acceptor.async_accept(
            context, [this, index](beast::error_code AError, tcp::socket ASocket) {
                if (AError == net::error::operation_aborted || State.Stopping.load()) return;
                if (AError) {
                    DoLogRepeated("http accept failed", "HTTP accept failed: " + AError.message(),
                                  TLogType::ERROR, TLogFolder::http);
                    Retry.expires_after(kAcceptRetry);
                    Retry.async_wait([this](beast::error_code AWaitError) {
                        if (!AWaitError && !State.Stopping.load()) Accept();
                    });
                    return;
                }
                if (State.Open.load() >= State.MaxConnections) {
                    RefuseConnection(ASocket);
                    DoLogRepeated(
                        "http connections at their limit",
                        "Connection refused with 503: " + std::to_string(State.MaxConnections) +
                            " connections are open, the most served at once",
                        TLogType::ERROR, TLogFolder::http);
                } else {
                    std::make_shared<TSession>(std::move(ASocket), State, State.Owed[index])
                        ->Start();
                }
                Accept();
            });
    }

    // Made first, so that it outlives the connections that the contexts free.
    TListenerState State;
    // One context per thread, each serving the connections it was given: a connection's
    // handlers never move between threads, so no lock is taken and no thread woken between
    // reading a request and writing its answer.
    std::vector<std::unique_ptr<net::io_context>> Contexts;
    tcp::acceptor Acceptor;
    net::steady_timer Retry;
    std::vector<net::steady_timer> Made;
    size_t NextContext = 0;
    std::vector<std::thread> Threads;
};

THTTPListener::THTTPListener(THTTPDispatch ADispatch, const THTTPTimings& ATimings, int AThreads)
    : FImpl(std::make_unique<TImpl>(std::move(ADispatch), ATimings, AThreads)) {}

THTTPListener::~THTTPListener() {
    Stop();
    // The connections are freed with the context's handlers that still hold them.
    FImpl.reset();
}

void THTTPListener::SetMaxConnections(size_t AMax) { FImpl->State.MaxConnections = AMax; }

uint16_t THTTPListener::Start(uint16_t APort) {
    beast::error_code ec;
    const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), APort);
    FImpl->Acceptor.open(endpoint.protocol(), ec);
    if (!ec) FImpl->Acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) FImpl->Acceptor.bind(endpoint, ec);
    if (!ec) FImpl->Acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        beast::error_code ignored;
        FImpl->Acceptor.close(ignored);
        throw Exception("Could not bind socket. Address and port are already in use.");
    }
    const uint16_t port = FImpl->Acceptor.local_endpoint(ec).port();
    FImpl->Accept();
    for (auto& context : FImpl->Contexts) {
        FImpl->Threads.emplace_back([context = context.get()] {
            auto work = net::make_work_guard(*context);
            // A handler's stray exception must not end the process: the layer goes on.
            for (;;) {
                try {
                    context->run();
                    break;
                } catch (...) {
                }
            }
        });
    }
    return port;
}

void THTTPListener::BeginStop() {
    if (!FImpl || FImpl->Threads.empty() || FImpl->State.Stopping.exchange(true)) return;
    // The acceptor is its context's: closed there.
    net::post(*FImpl->Contexts[0], [impl = FImpl.get()] {
        beast::error_code ec;
        impl->Acceptor.close(ec);
        impl->Retry.cancel();
    });
}

void THTTPListener::Stop() {
    if (!FImpl) return;
    if (!FImpl->Threads.empty()) {
        BeginStop();
        // Every caller that is still there gets its whole answer before its connection ends.
        TListenerState& state = FImpl->State;
        // Asked every few milliseconds too: a request waiting in Defer leaves without a notice.
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(state.Timings.StopMs);
        std::unique_lock<std::mutex> guard(state.OwedLock);
        while (state.OwedInAll() != 0 && std::chrono::steady_clock::now() < end) {
            state.OwedPaid.wait_until(guard,
                                      std::min(end, std::chrono::steady_clock::now() + kDeferPoll));
        }
    }
    for (auto& context : FImpl->Contexts) context->stop();
    for (std::thread& thread : FImpl->Threads) thread.join();
    FImpl->Threads.clear();
    beast::error_code ec;
    FImpl->Acceptor.close(ec);
}
