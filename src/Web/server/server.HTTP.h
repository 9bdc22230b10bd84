// The local HTTP JSON API: the route table of 22 routes, the command handler that answers every
// request with JSON (failures by the error table), and the cpp-httplib server that carries it.
//
// The server listens on 127.0.0.1 only: its answers hold private keys, seed phrases and session
// keys, so it must not be reachable from other machines. Nor from other sites: any web page open
// in the user's browser can send requests to 127.0.0.1, and a page whose host name was rebound to
// 127.0.0.1 can read the answers too. So a request whose Host names another host, or whose Origin
// is another site, is refused (403) before routing.
//
// Thread safety: Start and Stop are called by the core's run and stop operations (one thread).
// HandleRequest runs on every connection thread at once; the route table and the endpoint objects
// are only read after construction.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Web/endpoints/endpoints.Account.h"
#include "Web/endpoints/endpoints.Node.h"
#include "Web/endpoints/endpoints.Token.h"
#include "Web/server/server.Types.h"

namespace httplib {
class Server;
}

// How long the handler waits for an endpoint's completion event.
constexpr int64_t kEndpointWaitMs = 12000;
// Bodies above this size are refused (413) and never held in memory.
constexpr size_t kMaxRequestBodyBytes = 1024 * 1024;
// Worker threads: each serves one connection at a time, keep-alive included.
constexpr int kHTTPWorkerThreads = 128;
// Seconds a kept connection may stay idle between requests.
constexpr int kKeepAliveIdleSeconds = 2;

// How far the HTTP layer got with a request: read whole, or refused before any route is looked
// up because its body or its target could not be taken.
enum class TRequestReading { Whole, BodyTooLarge, Unreadable, TargetTooLong };

// One request as the handler sees it.
struct THTTPRequestInfo {
    std::string RequestLine;  // "GET /version?x=1 HTTP/1.1", as received
    std::string Target;       // the raw request target, not URL-decoded
    THTTPCommandType Command = THTTPCommandType::hcUnknown;
    std::string Body;
    // The Host and Origin headers as sent (several of one name joined by ", "); none when the
    // request has none.
    std::optional<std::string> Host;
    std::optional<std::string> Origin;
    TRequestReading Reading = TRequestReading::Whole;
};

struct THTTPAnswer {
    int Status = 0;
    std::string Text;
};

// The method name of a request line as the handler's command type.
THTTPCommandType CommandTypeOf(const std::string& AMethod);
// The query of a raw target ("a=1&b=%20x") as decoded "name=value" lines, in order.
TParams ParseQueryParams(const std::string& ATarget);
// The request line with the values of secret query parameters (session key, password, private
// key, seed phrase) replaced by "***", for the log.
std::string MaskSecretsInRequestLine(const std::string& ARequestLine);
// An answer's JSON text with the string values of the secret members replaced by "***".
std::string MaskSecretsInAnswer(const std::string& AJSONText);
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
    // Stops listening and waits for the serving threads; logs "HTTP server stoped" when it was
    // started. Nothing when not started.
    void Stop();
    // The bound port; 0 when not started.
    int Port() const { return FPort; }

    // The command handler: refuses requests from other sites and requests the HTTP layer could
    // not read, finds the endpoint by the request path, refuses work while the blocks are
    // loading, runs the endpoint on the calling thread and turns every failure into an error
    // answer. Logs the request and the answer, both with the request's ID, in the http stream.
    // Never throws.
    THTTPAnswer HandleRequest(const THTTPRequestInfo& ARequest);

    // The route paths in the order they were registered.
    const std::vector<std::string>& Routes() const { return FRouteOrder; }
    // Tests shorten the wait for the completion event.
    void SetEndpointWaitMs(int64_t AMs) { FEndpointWaitMs = AMs; }

private:
    void AddRoute(const std::string& APath, TEndpointFunc AFunc);

    TMainEndpoints FMainEndpoints;
    TNodeEndpoints FNodeEndpoints;
    TTokenEndpoints FTokenEndpoints;
    std::unordered_map<std::string, TEndpointFunc> FCommands;
    std::vector<std::string> FRouteOrder;

    std::atomic<uint64_t> FRequestCounter{0};
    std::atomic<int64_t> FEndpointWaitMs{kEndpointWaitMs};

    std::unique_ptr<httplib::Server> FServer;
    std::thread FThread;
    int FPort = 0;
};
