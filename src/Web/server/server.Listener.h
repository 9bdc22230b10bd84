// The HTTP layer under the API: listens on 127.0.0.1, reads requests and writes answers with
// Boost.Beast over Asio. The whole layer runs on a few I/O threads, each serving the connections
// given to it in turn as they were accepted: a connection costs a socket, a small buffer and a
// timer, never a thread, however slowly it sends. Each request read whole (or refused) is handed
// to the dispatch function, which answers it on the calling I/O thread or from a thread of its
// choice.
//
// What a caller may send is bounded while it arrives: the request line and the header lines
// together at most kMaxRequestHeaderBytes (431, or 414 while the request line has not ended), at
// most kMaxRequestHeaderLines header lines (431), a target of at most kMaxRequestTargetBytes (414),
// a body of at most kMaxRequestBodyBytes, chunked included (413). A request must arrive whole
// within THTTPTimings::RequestMs of its first byte (408); a connection waiting for a request's
// first byte ends after THTTPTimings::IdleMs. Malformed or ambiguous framing (a line not ended by
// CR LF, a folded header line, a header name with a blank, differing Content-Length headers,
// Transfer-Encoding other than one "chunked" or together with Content-Length) is refused (400), a
// Content-Encoding other than identity too (415). Range is never applied: every answer is whole.
// Each refusal goes through the dispatch function like any request, and the connection then ends.
//
// At most SetMaxConnections connections are served at once: one more is answered 503 at once
// (before anything is read) and closed, and the refusals are logged in the http stream, at most a
// line a second with their count.
//
// While a request handed to another thread waits for its answer, the connection is watched: a
// caller that goes away is reported (AOnCallerGone below), and bytes of its next request are kept
// (when they fill the connection's buffer, its end is still seen, in the socket, without reading).
// A request handed over after its caller's end (one it sent ahead) is marked CallerEnded.
//
// A connection goes on after an answer only when the request asked for it and its body (if any)
// was read to its end; otherwise it ends after the answer, for every method. Requests sent
// together on one connection are answered in order.
//
// Thread safety: Start and Stop are called from one thread (the server's owner).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "Web/server/server.Types.h"

// Hands one request over; ADone is called once with its answer, from any thread. A dispatcher that
// answers from another thread may set AOnCallerGone: the layer calls it, on the connection's
// thread, when the caller's connection ends (the caller closed it, or closed its sending side)
// before the answer was written, so that work done only for that caller can be given up: at once
// when the request came ahead of an end that had arrived already (ARequest.CallerEnded). False
// when the request cannot be taken: the connection then ends unanswered.
using THTTPDispatch =
    std::function<bool(THTTPRequestInfo&& ARequest, std::function<void(THTTPAnswer)>&& ADone,
                       std::function<void()>& AOnCallerGone)>;

class THTTPListener {
public:
    THTTPListener(THTTPDispatch ADispatch, const THTTPTimings& ATimings, int AThreads);
    // Ends every connection.
    ~THTTPListener();
    THTTPListener(const THTTPListener&) = delete;
    THTTPListener& operator=(const THTTPListener&) = delete;

    // The most connections served at once (from Start on; unbounded until set).
    void SetMaxConnections(size_t AMax);
    // Binds 127.0.0.1:APort (0: a port the system chooses) and starts the I/O threads; answers the
    // bound port. Raises Exception when the port cannot be bound.
    uint16_t Start(uint16_t APort);
    // The stop's first step: accepts no more connections, and every answer from now on ends its
    // connection. Requests that arrive meanwhile on connections already open are still handed
    // over and answered.
    void BeginStop();
    // Stops: BeginStop, then waits until every answer owed to a caller (a request handed over
    // whose answer is not yet written) has been written, at most THTTPTimings::StopMs; then ends
    // every connection and joins the I/O threads. Whoever answers from other threads must have
    // handed every answer back before (the layer cannot wait for answers that never come).
    void Stop();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
