// The HTTP API under load: "/coins/balances" and "/blockscountl" asked by 64 clients at once, each
// on its own keep-alive connection, for 10 s (a fraction of a second in the smoke run). Beside
// each, the same answer from a bare Boost.Beast server with as many I/O threads as the API's, in
// the same run: the floor of the HTTP layer. Counters: requests per second and the 50th and 99th
// percentile latency. The API side runs the whole handler (route, loading gate, parameters, JSON,
// both http log lines) over a core double that answers from memory. Targets: at least 100,000
// requests/s, p99 under 2 ms, at least 0.9 of the floor. Every answer is checked; a wrong or
// missing one fails the program.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "App/App.Intf.h"
#include "App/App.Logs.h"
#include "BenchMain.h"
#include "BenchSmoke.h"
#include "Web/server/server.HTTP.h"
#include "../tests/Web/HttpTestClient.h"
#include "../tests/support/FakeAppCore.h"
#include "../tests/support/TempDir.h"

namespace {

constexpr int kConnections = 64;
constexpr const char* kAddress = "0x00000000000000000000000000000000000000aa";
constexpr const char* kBalanceTarget =
    "/coins/balances?qrv_address=0x00000000000000000000000000000000000000aa";
constexpr const char* kBalanceAnswer = R"({"qrv_balance":12345.6789})";
constexpr const char* kCountTarget = "/blockscountl";
constexpr const char* kCountAnswer = R"({"blocksCount":20000})";

class TBenchCore : public TFakeAppCore {
public:
    bool GetLoadingStatus() override { return true; }
    Integer GetQRVChainBlocksCount() override { return 20000; }
    Double GetQRVBalance(const std::string& AAddress) override {
        if (AAddress != kAddress) throw EAddressNotExistsError();
        return 12345.6789;
    }
};

struct TLoadResult {
    double RequestsPerSecond = 0;
    double P50Ms = 0;
    double P99Ms = 0;
    int64_t Wrong = 0;
};

std::map<std::string, TLoadResult>& Results() {
    static std::map<std::string, TLoadResult> results;
    return results;
}

std::chrono::milliseconds LoadDuration() {
    return Smoke() ? std::chrono::milliseconds(300) : std::chrono::milliseconds(10000);
}

// kConnections clients ask ATarget as fast as they are answered, for the load duration.
TLoadResult RunLoad(int APort, const std::string& ATarget, const std::string& AAnswer) {
    std::vector<std::vector<uint32_t>> latencies(kConnections);  // microseconds
    std::atomic<int64_t> wrong{0};
    std::atomic<bool> stop{false};
    std::atomic<int> connected{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < kConnections; ++c) {
        clients.emplace_back([&, c] {
            // The connections are made before the clock starts: the load is on open connections.
            THttpTestClient client(APort, "127.0.0.1", 10000);
            if (!client.Connect()) ++wrong;
            latencies[c].reserve(1 << 16);
            ++connected;
            while (!go.load()) std::this_thread::yield();
            while (!stop.load(std::memory_order_relaxed)) {
                const auto t0 = std::chrono::steady_clock::now();
                THttpResult r = client.Get(ATarget);
                const auto t1 = std::chrono::steady_clock::now();
                if (!r.Ok || r.Status != 200 || r.Body != AAnswer) ++wrong;
                latencies[c].push_back(static_cast<uint32_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()));
            }
        });
    }
    while (connected.load() < kConnections) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    go = true;
    std::this_thread::sleep_for(LoadDuration());
    stop = true;
    for (auto& t : clients) t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<uint32_t> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    TLoadResult result;
    result.Wrong = wrong.load();
    if (all.empty()) return result;
    std::sort(all.begin(), all.end());
    result.RequestsPerSecond = static_cast<double>(all.size()) / seconds;
    result.P50Ms = all[all.size() / 2] / 1000.0;
    result.P99Ms = all[std::min(all.size() - 1, all.size() * 99 / 100)] / 1000.0;
    return result;
}

void Report(benchmark::State& AState, const std::string& AName, const TLoadResult& AResult) {
    AState.counters["req/s"] = AResult.RequestsPerSecond;
    AState.counters["p50_ms"] = AResult.P50Ms;
    AState.counters["p99_ms"] = AResult.P99Ms;
    Results()[AName] = AResult;
    if (AResult.Wrong > 0 || AResult.RequestsPerSecond == 0) {
        BenchFail(AState,
                  AName + ": " + std::to_string(AResult.Wrong) + " wrong or missing answers");
    }
}

// AWithLog false leaves out the http log lines: the handler's own cost, for comparison only (the
// program always logs).
void ApiLoad(benchmark::State& AState, const std::string& AName, const char* ATarget,
             const char* AAnswer, bool AWithLog = true) {
    TTempDir dir;
    TLogs logs(dir.Path());
    Logs = AWithLog ? &logs : nullptr;
    AppCore = std::make_shared<TBenchCore>();
    {
        THTTPServer server;
        server.Start(0);
        for (auto _ : AState) Report(AState, AName, RunLoad(server.Port(), ATarget, AAnswer));
        server.Stop();
    }
    AppCore.reset();
    Logs = nullptr;
}

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// The floor's connection, as the library's own asynchronous server example has it: read a
// request, write the fixed answer, go on while the caller keeps the connection.
class TFloorSession : public std::enable_shared_from_this<TFloorSession> {
public:
    TFloorSession(tcp::socket&& ASocket, const std::string& AAnswer)
        : FStream(std::move(ASocket)), FAnswer(AAnswer) {}
    void Start() {
        FStream.socket().set_option(tcp::no_delay(true));
        Read();
    }

private:
    void Read() {
        FRequest = {};
        FStream.expires_after(std::chrono::seconds(30));
        http::async_read(FStream, FBuffer, FRequest,
                         [self = shared_from_this()](beast::error_code AError, size_t) {
                             if (AError) return self->Close();
                             self->Write();
                         });
    }
    void Write() {
        FResponse = {};
        FResponse.result(http::status::ok);
        FResponse.version(FRequest.version());
        FResponse.set(http::field::content_type, "application/json");
        FResponse.keep_alive(FRequest.keep_alive());
        FResponse.body() = FAnswer;
        FResponse.prepare_payload();
        http::async_write(FStream, FResponse,
                          [self = shared_from_this()](beast::error_code AError, size_t) {
                              if (AError || !self->FResponse.keep_alive()) return self->Close();
                              self->Read();
                          });
    }
    void Close() {
        beast::error_code ec;
        FStream.socket().shutdown(tcp::socket::shutdown_send, ec);
    }

    beast::tcp_stream FStream;
    const std::string& FAnswer;
    beast::flat_buffer FBuffer;
    http::request<http::string_body> FRequest;
    http::response<http::string_body> FResponse;
};

// As many threads as the API's I/O threads, each running a context of its own that serves the
// connections it was given, as the API's layer does.
class TFloorServer {
public:
    explicit TFloorServer(const std::string& AAnswer) : FAnswer(AAnswer) {
        for (int i = 0; i < kHTTPIOThreads; ++i)
            FContexts.push_back(std::make_unique<net::io_context>(1));
        FAcceptor = std::make_unique<tcp::acceptor>(*FContexts[0]);
        const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
        FAcceptor->open(endpoint.protocol());
        FAcceptor->set_option(net::socket_base::reuse_address(true));
        FAcceptor->bind(endpoint);
        FAcceptor->listen(net::socket_base::max_listen_connections);
        Accept();
        for (auto& context : FContexts)
            FThreads.emplace_back([context = context.get()] {
                auto work = net::make_work_guard(*context);
                context->run();
            });
    }
    ~TFloorServer() {
        for (auto& context : FContexts) context->stop();
        for (auto& thread : FThreads) thread.join();
        FAcceptor.reset();
    }
    int Port() const { return FAcceptor->local_endpoint().port(); }

private:
    void Accept() {
        FAcceptor->async_accept(
            *FContexts[FNext++ % FContexts.size()],
            [this](beast::error_code AError, tcp::socket ASocket) {
                if (AError) return;
                std::make_shared<TFloorSession>(std::move(ASocket), FAnswer)->Start();
                Accept();
            });
    }

    const std::string FAnswer;
    std::vector<std::unique_ptr<net::io_context>> FContexts;
    std::unique_ptr<tcp::acceptor> FAcceptor;
    size_t FNext = 0;
    std::vector<std::thread> FThreads;
};

void FloorLoad(benchmark::State& AState, const std::string& AName, const char* ATarget,
               const char* AAnswer) {
    TFloorServer server(AAnswer);
    for (auto _ : AState) Report(AState, AName, RunLoad(server.Port(), ATarget, AAnswer));
}

void BM_ApiCoinsBalances(benchmark::State& AState) {
    ApiLoad(AState, "api /coins/balances", kBalanceTarget, kBalanceAnswer);
}
void BM_ApiCoinsBalancesWithoutLog(benchmark::State& AState) {
    ApiLoad(AState, "api without log /coins/balances", kBalanceTarget, kBalanceAnswer, false);
}
void BM_FloorCoinsBalances(benchmark::State& AState) {
    FloorLoad(AState, "floor /coins/balances", kBalanceTarget, kBalanceAnswer);
}
void BM_ApiBlocksCountLocal(benchmark::State& AState) {
    ApiLoad(AState, "api /blockscountl", kCountTarget, kCountAnswer);
}
void BM_FloorBlocksCountLocal(benchmark::State& AState) {
    FloorLoad(AState, "floor /blockscountl", kCountTarget, kCountAnswer);
}

BENCHMARK(BM_ApiCoinsBalances)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApiCoinsBalancesWithoutLog)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorCoinsBalances)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApiBlocksCountLocal)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorBlocksCountLocal)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The API beside its floor, and the targets (reported, not enforced: a loaded machine is slower).
void PrintSummary() {
    for (const char* route : {"/coins/balances", "/blockscountl"}) {
        auto api = Results().find(std::string("api ") + route);
        auto floor = Results().find(std::string("floor ") + route);
        if (api == Results().end() || floor == Results().end()) continue;
        const double ratio = floor->second.RequestsPerSecond > 0
                                 ? api->second.RequestsPerSecond / floor->second.RequestsPerSecond
                                 : 0;
        auto bare = Results().find(std::string("api without log ") + route);
        if (bare != Results().end()) {
            std::printf("%-16s api without the http log %9.0f req/s p99 %.3f ms (%.2fx floor)\n",
                        route, bare->second.RequestsPerSecond, bare->second.P99Ms,
                        floor->second.RequestsPerSecond > 0
                            ? bare->second.RequestsPerSecond / floor->second.RequestsPerSecond
                            : 0);
        }
        std::printf(
            "%-16s api %9.0f req/s p50 %.3f ms p99 %.3f ms | floor %9.0f req/s p99 %.3f ms | "
            "%.2fx floor | targets (>=100000 req/s, p99<2 ms, >=0.9x): %s\n",
            route, api->second.RequestsPerSecond, api->second.P50Ms, api->second.P99Ms,
            floor->second.RequestsPerSecond, floor->second.P99Ms, ratio,
            api->second.RequestsPerSecond >= 100000 && api->second.P99Ms < 2 && ratio >= 0.9
                ? "met"
                : "not met");
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const int failures = RunBenchmarksCounted();
    PrintSummary();
    ::benchmark::Shutdown();
    return BenchExitCode(failures);
}
