// The local HTTP JSON API: the route table of 22 routes, the command handler that answers every
// request with JSON (failures by the error table), and the threads that run it over the HTTP
// layer (server.Listener).
//
// The server listens on 127.0.0.1 only: its answers hold private keys, seed phrases and session
// keys, so it must not be reachable from other machines. Nor from other sites: any web page open
// in the user's browser can send requests to 127.0.0.1, and a page whose host name was rebound to
// 127.0.0.1 can read the answers too. So a request whose Host names another host, or whose Origin
// is another site, is refused (403) before routing.
//
// The routes that answer from this machine (memory and the chain files) run on the HTTP layer's
// I/O threads, as a hand-over would cost more than their work. Those that ask the central node
// or a validator run each on a worker thread of its own (at most kHTTPCentralWorkerThreads; one
// more is answered 503 at once, nothing queues), so their callers wait side by side, each for its
// own reply time, and never hold a thread that reads or writes for anyone else: however many wait
// for a silent central node, the other routes answer at once. A caller that goes away while its
// request waits for the central node withdraws it, unless it has been written; one gone before its
// request was handed over (requests it sent ahead of its end) never has it written.
//
// Thread safety: Start and Stop are called by the core's run and stop operations (one thread).
// HandleRequest runs on every I/O and worker thread at once; the route table and the endpoint
// objects are only read after construction.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Web/endpoints/endpoints.Account.h"
#include "Web/endpoints/endpoints.Node.h"
#include "Web/endpoints/endpoints.Token.h"
#include "Web/server/server.Types.h"

class THTTPListener;
class TWorkerPool;

// How long the handler waits for an endpoint's completion event.
constexpr int64_t kEndpointWaitMs = 12000;
// The HTTP layer's threads: they read, write and answer the routes of this machine, each for the
// connections given to it, so a request never changes threads between its reading and its answer.
// One held up by a slow disk or the chain files' lock holds up the other connections of its
// thread, not those of the rest; so there are more of them than cores, and few connections each.
constexpr int kHTTPIOThreads = 16;
// Descriptors the HTTP layer leaves to the rest of the program: the sync threads' connections, the
// peer server's 64 peers, the central node's and validators' connections, the chain, key and log
// files, the I/O threads' own. It serves at most the process's descriptor limit less these
// connections at once, so callers of the API can never take the descriptors the sync needs.
constexpr size_t kHTTPDescriptorReserve = 256;
// The fewest connections the HTTP layer serves at once, whatever the descriptor limit.
constexpr size_t kHTTPLeastConnections = 16;
// The connections the HTTP layer serves at most at once under the process's descriptor limit (the
// limit less kHTTPDescriptorReserve, at least kHTTPLeastConnections).
size_t HTTPConnectionLimit();
// The descriptor limit the program needs to serve: the reserve of the rest of the program and the
// fewest API connections. Under a lower limit the descriptors the program holds at rest (71, and
// 74 with a display, measured: its threads' event and timer descriptors, its listeners, its chain,
// lock and log files) leave the API and the sync few or none to serve with.
constexpr size_t kLeastDescriptors = kHTTPDescriptorReserve + kHTTPLeastConnections;
// Most requests of the routes that wait for the central node or a validator at once, each on a
// worker thread of its own; one more is answered 503 at once, as is one for which no thread can
// be started.
constexpr size_t kHTTPCentralWorkerThreads = 512;

// One piece of a query ("a=1&b=%20x" has "a=1" and "b=%20x"): where it stands in the text it was
// taken from, and its decoded "name=value" line (the decoded piece when it has no "=").
struct TQueryPiece {
    size_t Start = 0;
    size_t End = 0;
    std::string Line;
};
// The pieces of the query in a raw target or a request line: from after the first "?" to the end
// or the next blank, split at each "&", empty pieces left out, "+" and "%XX" decoded.
std::vector<TQueryPiece> SplitQuery(const std::string& AText);

// The method name of a request line as the handler's command type.
THTTPCommandType CommandTypeOf(const std::string& AMethod);
// The query of a raw target ("a=1&b=%20x") as decoded "name=value" lines, in order.
TParams ParseQueryParams(const std::string& ATarget);

// The one masking of secrets for the logs: AText (bytes as they arrived: a request line, what
// there was of a refused request, a body, an answer) with the value of every secret parameter
// (session key, password, private key, seed phrase) replaced by "***". It reads no structure
// into the text: wherever a name stands, in any spelling an endpoint would take for it (any case
// as the endpoints compare names, letters written "%XX" or, in JSON, "\uXXXX"), followed by
// "=" or "%3D" (a query: the value runs to the next "&" or the end, blanks and tabs included,
// a request line's closing " HTTP/x.y" kept) or by a JSON member's ":" (the string, array or
// object that follows, or else up to the next "," or "}"), its value is masked. A name written
// before "%3D" is shown decoded, followed by "=".
void AppendMaskedSecrets(std::string& AOut, std::string_view AText);
std::string MaskSecrets(std::string_view AText);

// False for a request another site may have made: a Host whose name is not 127.0.0.1, localhost
// or [::1] (any port), or an Origin that is present and is not http(s):// one of those (any
// port). A request without either header (curl, scripts) passes.
bool IsFromThisMachine(const THTTPRequestInfo& ARequest);

class THTTPServer {
public:
    // Builds the route table; listens nowhere until Start.
    THTTPServer();
    ~THTTPServer();
    THTTPServer(const THTTPServer&) = delete;
    THTTPServer& operator=(const THTTPServer&) = delete;

    // Listens on 127.0.0.1:APort (0: a port the system chooses) and serves on threads of its own;
    // logs "HTTP server started". Raises Exception when the port cannot be bound.
    void Start(uint16_t APort);
    // Stops listening, waits for the requests running, writes every answer owed to a caller still
    // connected (within THTTPTimings::StopMs once the requests have ended) and ends every
    // connection; logs "HTTP server stoped" when it was started. Meanwhile a request that would
    // wait for the central node is answered 503. Nothing when not started. The requests running
    // end only as their waits do: the core's stop ends the waits for the central node first.
    void Stop();
    // The bound port; 0 when not started.
    int Port() const { return FPort; }

    // The command handler: refuses requests from other sites and requests the HTTP layer could
    // not read, finds the endpoint by the request path, refuses work while the blocks are
    // loading, runs the endpoint on the calling thread and turns every failure into an error
    // answer. Logs the request in the http stream with the request's ID, and hands back the
    // answer's log line (THTTPAnswer::LogLine), which the HTTP layer writes as the answer goes
    // out. Never throws.
    THTTPAnswer HandleRequest(const THTTPRequestInfo& ARequest);

    // The route paths in the order they were registered.
    const std::vector<std::string>& Routes() const { return FRouteOrder; }
    // Tests shorten the wait for the completion event.
    void SetEndpointWaitMs(int64_t AMs) { FEndpointWaitMs = AMs; }
    // Tests shorten the HTTP layer's time limits; taken at the next Start.
    void SetTimings(const THTTPTimings& ATimings) { FTimings = ATimings; }
    // Tests replace how worker threads are started (one that raises stands for a system with no
    // thread to spare); taken at the next Start.
    void SetWorkerStarter(std::function<std::thread(std::function<void()>)> AStarter) {
        FWorkerStarter = std::move(AStarter);
    }
    // Tests set the most connections served at once (0: HTTPConnectionLimit()); taken at the next
    // Start.
    void SetMaxConnections(size_t AMax) { FMaxConnections = AMax; }

private:
    // Whether a route's endpoint asks the central node or a validator and may wait for its
    // answer: never, always, or for POST only ("/tokens" lists the tokens of this machine for GET
    // and creates one for POST).
    enum class TWaits { Never, Always, OnPost };
    struct TRoute {
        TEndpointFunc Func;
        TWaits Waits = TWaits::Never;
        bool WaitsForCentralNode(THTTPCommandType AMethod) const {
            return Waits == TWaits::Always ||
                   (Waits == TWaits::OnPost && AMethod == THTTPCommandType::hcPOST);
        }
    };

    void AddRoute(const std::string& APath, TEndpointFunc AFunc, TWaits AWaits);
    // The route of a raw target's path; null for none.
    const TRoute* FindRoute(const std::string& ATarget) const;
    // Why a request that would wait for the central node is refused before its endpoint runs.
    enum class TRefusal { None, TooManyWaiting, NoThread, Stopping };
    // HandleRequest with the request's route found already.
    THTTPAnswer Handle(const THTTPRequestInfo& ARequest, const TRoute* ARoute,
                       TRefusal ARefusal = TRefusal::None);
    // Runs the request on the calling I/O thread, or on a worker thread when its route asks the
    // central node (refused with 503 at once when no thread takes it); a caller that goes away
    // meanwhile withdraws its request from the central node unless it has been written.
    bool Dispatch(THTTPRequestInfo&& ARequest, std::function<void(THTTPAnswer)>&& ADone,
                  std::function<void()>& AOnCallerGone);

    TMainEndpoints FMainEndpoints;
    TNodeEndpoints FNodeEndpoints;
    TTokenEndpoints FTokenEndpoints;
    std::unordered_map<std::string, TRoute> FCommands;
    std::vector<std::string> FRouteOrder;

    std::atomic<uint64_t> FRequestCounter{0};
    std::atomic<int64_t> FEndpointWaitMs{kEndpointWaitMs};

    THTTPTimings FTimings;
    size_t FMaxConnections = 0;
    std::function<std::thread(std::function<void()>)> FWorkerStarter;
    std::atomic<bool> FStopping{false};
    std::unique_ptr<TWorkerPool> FCentralWorkers;
    std::unique_ptr<THTTPListener> FListener;
    int FPort = 0;
};
