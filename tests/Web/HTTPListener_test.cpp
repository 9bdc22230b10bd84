// The HTTP layer under the API over real sockets on 127.0.0.1, with hostile bytes: Range never
// applied, limits counted while the bytes arrive, a deadline per request, connections that end
// when a body stays unread, ambiguous framing refused, requests sent together answered in order,
// no spelling of a secret query name reaching the log, control characters of a request line
// escaped in the log, and no thread or descriptor left behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Web/WebTestSupport.h"
#include "support/LogLines.h"
#include "support/Wait.h"

using namespace webtest;

namespace {

const char* const kVersionAnswer = R"({"version":"v1.0.0"})";
const char* const kForeignAnswer =
    R"({"error":"NOT_SUPPORTED","message":"requests from other sites are refused"})";
const char* const kUnreadableAnswer =
    R"({"error":"VALIDATION_FAILED","message":"request could not be read"})";

// Many copies of a request of this machine: whatever of them the server took for requests of
// their own would be answered, and logged with "hidden".
std::string Hidden() {
    std::string hidden;
    for (int i = 0; i < 400; ++i)
        hidden += "GET /version?hidden HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    return hidden;
}

// The answers in AStream, in order, as far as they are whole. AHead[i]: the i-th answers a HEAD
// request, so it has no body whatever its length says.
std::vector<THttpResult> Answers(const std::string& AStream, const std::vector<bool>& AHead = {}) {
    std::vector<THttpResult> answers;
    size_t at = 0;
    for (;;) {
        const size_t headerEnd = AStream.find("\r\n\r\n", at);
        if (headerEnd == std::string::npos) break;
        THttpResult r;
        r.Headers = AStream.substr(at, headerEnd + 2 - at);
        r.Status = std::atoi(r.Headers.c_str() + 9);
        size_t length = 0;
        std::string lower = r.Headers;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t field = lower.find("\r\ncontent-length:");
        if (field != std::string::npos)
            length = std::strtoul(r.Headers.c_str() + field + 17, nullptr, 10);
        if (answers.size() < AHead.size() && AHead[answers.size()]) length = 0;
        if (AStream.size() < headerEnd + 4 + length) break;
        r.Body = AStream.substr(headerEnd + 4, length);
        r.Ok = true;
        answers.push_back(r);
        at = headerEnd + 4 + length;
    }
    return answers;
}

// AText with every AFrom replaced by ATo.
std::string ReplaceAll(std::string AText, const std::string& AFrom, const std::string& ATo) {
    for (size_t at = AText.find(AFrom); at != std::string::npos;
         at = AText.find(AFrom, at + ATo.size()))
        AText.replace(at, AFrom.size(), ATo);
    return AText;
}

// Entries of a folder of /proc/self: the process's threads ("task") or descriptors ("fd").
size_t ProcEntries(const char* AFolder) {
    size_t count = 0;
    DIR* dir = ::opendir((std::string("/proc/self/") + AFolder).c_str());
    if (!dir) return 0;
    while (dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count - (std::string(AFolder) == "fd" ? 1 : 0);  // the folder's own descriptor
}

// The process's descriptors that are sockets.
size_t SocketDescriptors() {
    size_t count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return 0;
    while (dirent* entry = ::readdir(dir)) {
        char target[64] = {};
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        if (::readlink(path.c_str(), target, sizeof target - 1) > 0 &&
            std::string(target).rfind("socket:", 0) == 0)
            ++count;
    }
    ::closedir(dir);
    return count;
}

// The process's resident memory in bytes.
size_t ResidentBytes() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    return 0;
}

class HTTPListenerTest : public TWebServerFixture {
protected:
    // Serves again with other time limits.
    void Restart(const THTTPTimings& ATimings) {
        StopServer();
        Server.SetTimings(ATimings);
        Server.Start(0);
        ASSERT_GT(Server.Port(), 0);
    }
    // Sends AText and takes everything until the server ends the connection.
    std::string SendToEnd(const std::string& AText) {
        THttpTestClient client(Server.Port());
        std::string received;
        EXPECT_TRUE(client.SendAndReadToEnd(AText, received)) << "the connection stayed open";
        return received;
    }
};

}  // namespace

TEST_F(HTTPListenerTest, RangeIsNeverAppliedEveryAnswerIsWhole) {
    std::string manyParts = "bytes=";
    for (int i = 0; i < 2700; ++i) manyParts += i ? ",0-" : "0-";
    struct TCase {
        std::string Request;
        int Status;
        std::string Body;
    } cases[] = {
        {"GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-3\r\n\r\n", 200,
         kVersionAnswer},
        {"GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=100-\r\n\r\n", 200,
         kVersionAnswer},
        {"GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-Range: \"x\"\r\nRange: bytes=2-5\r\n\r\n",
         200, kVersionAnswer},
        {"GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: " + manyParts + "\r\n\r\n", 200,
         kVersionAnswer},
        {"GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-1000000\r\n\r\n", 404,
         R"({"error":"UNKNOWN_REQUEST","message":"unknown request"})"},
        // A refusal ends its connection: its answer is one the layer could over-read.
        {"POST /user/registration HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
         "Range: bytes=0-300\r\nContent-Length: 2\r\n\r\n{}",
         403, kForeignAnswer},
        {"POST /user/registration HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
         "Range: bytes=0-1000000\r\nContent-Length: 2\r\n\r\n{}",
         403, kForeignAnswer},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Request.substr(0, c.Request.find("\r\n\r\n")).substr(0, 200));
        THttpTestClient client(Server.Port());
        const THttpResult r = client.SendRaw(c.Request);
        ASSERT_TRUE(r.Ok);
        EXPECT_EQ(r.Status, c.Status) << r.Headers;
        EXPECT_EQ(r.Body, c.Body);
        EXPECT_EQ(r.Headers.find("Content-Range"), std::string::npos) << r.Headers;
    }
}

TEST_F(HTTPListenerTest, ARefusedRequestsConnectionEndsBeforeItsBodyArrives) {
    // The body comes a moment after the headers, as a browser sends a form: the refusal must end
    // the connection, or the body is read as a request without an Origin and served.
    const std::string hidden = Hidden();
    const std::string length = "Content-Length: " + std::to_string(hidden.size()) + "\r\n";
    struct TCase {
        std::string Head;
        int Status;
    } cases[] = {
        {"POST /user/registration HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
         "Content-Type: text/plain\r\nRange: bytes=1000-\r\n" +
             length + "\r\n",
         403},
        {"POST /user/registration HTTP/1.1\r\nHost: evil.example\r\nRange: bytes=1000-\r\n" +
             length + "\r\n",
         403},
        {"POST /user/registration HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: null\r\n" + length +
             "\r\n",
         403},
        {"HEAD /version HTTP/1.1\r\nHost: 127.0.0.1\r\n" + length + "\r\n", 400},
        {"GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=1000-\r\n" + length + "\r\n",
         200},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Head);
        THttpTestClient client(Server.Port());
        const bool head = c.Head.rfind("HEAD", 0) == 0;
        ASSERT_TRUE(client.Send(c.Head));
        const THttpResult r = client.ReadAnswer(head);
        ASSERT_TRUE(r.Ok);
        EXPECT_EQ(r.Status, c.Status) << r.Body;
        EXPECT_NE(r.Headers.find("Connection: close"), std::string::npos) << r.Headers;
        EXPECT_EQ(r.Headers.find("Keep-Alive"), std::string::npos) << r.Headers;
        std::string after;
        EXPECT_TRUE(client.SendAndReadToEnd(hidden, after));
        EXPECT_EQ(after, "");
    }
    EXPECT_EQ(HttpLog().find("hidden"), std::string::npos) << HttpLog();
}

TEST_F(HTTPListenerTest, LimitsAreCountedWhileTheBytesArrive) {
    THTTPTimings timings;
    timings.LingerMs = 200;
    Restart(timings);
    const std::string big(64 * 1024, 'a');
    const std::string chunkLine(64 * 1024, '0');
    std::string lines101;
    for (int i = 0; i < 101; ++i) lines101 += "X-N" + std::to_string(i) + ": 1\r\n";
    // Requests that never end: the refusal must come from what arrived, never from an end.
    struct TCase {
        std::string Text;
        int Status;
        const char* Message;
    } endless[] = {
        {"GET /" + big, 414, "request target too long"},
        {"GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + big, 431,
         "request header too large"},
        {"GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n" + lines101, 431,
         "request header too large"},
        {"POST /user/auth HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
             chunkLine,
         400, "request could not be read"},
        {"POST /user/auth HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
         "80000\r\n" +
             std::string(0x80000, 'x') + "\r\n80001\r\n" + std::string(0x80001, 'x'),
         413, "request body too large"},
    };
    for (const TCase& c : endless) {
        SCOPED_TRACE(c.Text.substr(0, 80));
        const std::vector<THttpResult> answers = Answers(SendToEnd(c.Text));
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].Status, c.Status) << answers[0].Body;
        EXPECT_EQ(Json(answers[0]).value("message", ""), c.Message) << answers[0].Body;
        EXPECT_EQ(Json(answers[0]).value("error", ""), "VALIDATION_FAILED");
    }
    // At the limits, and one over.
    const std::string line = "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    std::string lines100;
    for (int i = 0; i < 99; ++i) lines100 += "X-N" + std::to_string(i) + ": 1\r\n";
    auto padded = [&](size_t AHeaderBytes) {
        // The request line, Host, one padding header and the blank line: AHeaderBytes in all.
        const size_t fixed = line.size() + std::string("X-Pad: \r\n\r\n").size();
        return line + "X-Pad: " + std::string(AHeaderBytes - fixed, 'p') + "\r\n\r\n";
    };
    struct TEdge {
        std::string Request;
        int Status;
    } edges[] = {
        {line + lines100 + "\r\n", 200},
        {line + lines100 + "X-Over: 1\r\n\r\n", 431},
        {padded(kMaxRequestHeaderBytes), 200},
        {padded(kMaxRequestHeaderBytes + 1), 431},
        {"GET /" + std::string(kMaxRequestTargetBytes - 1, 'a') + " HTTP/1.1\r\n\r\n", 404},
        {"GET /" + std::string(kMaxRequestTargetBytes, 'a') + " HTTP/1.1\r\n\r\n", 414},
    };
    for (const TEdge& e : edges) {
        SCOPED_TRACE(e.Request.substr(0, 80) + " (" + std::to_string(e.Request.size()) + ")");
        THttpTestClient client(Server.Port());
        const THttpResult r = client.SendRaw(e.Request);
        ASSERT_TRUE(r.Ok);
        EXPECT_EQ(r.Status, e.Status) << r.Body;
    }
}

TEST_F(HTTPListenerTest, ARequestMustArriveWholeWithinItsDeadline) {
    THTTPTimings timings;
    timings.RequestMs = 1000;
    timings.IdleMs = 500;
    timings.LingerMs = 200;
    Restart(timings);
    // One byte every 20 ms: the whole request would take about 5 s.
    struct TCase {
        std::string Given;    // sent at once
        std::string Trickle;  // then a byte at a time
        const char* Logged;   // the request line the log gives the 408
    } cases[] = {
        {"GET /version HTTP/1.1\r\n",
         "Host: 127.0.0.1\r\nX-Pad: " + std::string(200, 'a') + "\r\n\r\n",
         "GET /version HTTP/1.1"},
        {"POST /coins/balances?slow=body HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
         "250\r\n\r\n",
         std::string(R"({"qrv_address":")") + kAddressA + R"(","pad":")" + std::string(180, 'p') +
             "\"}",
         "POST /coins/balances?slow=body HTTP/1.1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Logged);
        THttpTestClient client(Server.Port());
        ASSERT_TRUE(client.Send(c.Given));
        size_t sent = 0;
        while (sent < c.Trickle.size() && !client.WaitReadable(20))
            if (client.Send(c.Trickle.substr(sent++, 1)) == false) break;
        std::string received;
        EXPECT_TRUE(client.SendAndReadToEnd("", received));
        EXPECT_LT(sent, c.Trickle.size()) << "answered only once the request was whole";
        const std::vector<THttpResult> answers = Answers(received);
        ASSERT_EQ(answers.size(), 1u) << received;
        EXPECT_EQ(answers[0].Status, 408);
        EXPECT_EQ(answers[0].Body,
                  R"({"error":"VALIDATION_FAILED","message":"request not received in time"})");
        EXPECT_NE(HttpLog().find(std::string("> ") + c.Logged + "\r\n"), std::string::npos)
            << HttpLog();
    }
    // A connection waiting for a request's first byte ends without an answer: a new one, and a
    // kept one after its answer.
    THttpTestClient idle(Server.Port());
    ASSERT_TRUE(idle.Connect());
    std::string received;
    EXPECT_TRUE(idle.SendAndReadToEnd("", received));
    EXPECT_EQ(received, "");
    THttpTestClient kept(Server.Port());
    ASSERT_EQ(kept.Get("/version").Status, 200);
    EXPECT_TRUE(kept.SendAndReadToEnd("", received));
    EXPECT_EQ(received, "");
}

TEST_F(HTTPListenerTest, AKeptConnectionThatGoesOnAskingIsKeptPastItsFirstIdleTime) {
    // Each answer moves the connection's deadline; the one in force is the last one set, however
    // many came before: a connection that asks every 100 ms lives on through three idle times,
    // and ends one idle time after its last answer.
    THTTPTimings timings;
    timings.IdleMs = 1000;
    Restart(timings);
    THttpTestClient kept(Server.Port());
    ASSERT_TRUE(kept.Connect());
    const auto start = std::chrono::steady_clock::now();
    int asked = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(3500)) {
        const THttpResult r = kept.SendRaw("GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_TRUE(r.Ok) << "closed after " << asked << " answers";
        ASSERT_EQ(r.Status, 200);
        ++asked;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string received;
    EXPECT_TRUE(kept.SendAndReadToEnd("", received));
    EXPECT_EQ(received, "");
}

TEST_F(HTTPListenerTest, FiveHundredTricklingConnectionsHoldNoThreadAndLittleMemory) {
    constexpr int kSlow = 500;
    ASSERT_EQ(Get("/version").Status, 200);  // the log's writer runs, the layer has served
    const size_t threadsAtRest = ProcEntries("task");
    const size_t memoryAtRest = ResidentBytes();
    std::vector<std::unique_ptr<THttpTestClient>> slow;
    for (int i = 0; i < kSlow; ++i) {
        slow.push_back(std::make_unique<THttpTestClient>(Server.Port()));
        ASSERT_TRUE(slow.back()->Send("G")) << i;
    }
    // A sound request on a connection of its own, while the others go on with a byte every 3 s.
    std::atomic<bool> answered{false};
    THttpResult sound;
    std::thread asker([&] {
        THttpTestClient client(Server.Port());
        sound = client.Get("/version");
        answered = true;
    });
    const std::string request = "ET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (size_t round = 0; round < request.size() && !answered; ++round) {
        if (WaitUntil([&] { return answered.load(); }, 3000)) break;
        for (auto& client : slow) client->Send(request.substr(round, 1));
    }
    asker.join();
    EXPECT_TRUE(sound.Ok);
    EXPECT_EQ(sound.Body, kVersionAnswer);
    // Answered while every slow connection was still open and unanswered, with no thread more.
    size_t ended = 0;
    for (auto& client : slow)
        if (client->WaitReadable(0)) ++ended;
    EXPECT_EQ(ended, 0u);
    EXPECT_EQ(ProcEntries("task"), threadsAtRest);
    EXPECT_LT(ResidentBytes(), memoryAtRest + 100u * 1024 * 1024);
}

TEST_F(HTTPListenerTest, AmbiguousFramingIsRefusedAndEndsTheConnection) {
    const std::string hidden = Hidden();
    const std::string length = std::to_string(hidden.size());
    const char* const unsupported =
        R"({"error":"VALIDATION_FAILED","message":"request body encoding not supported"})";
    struct TCase {
        std::string Request;
        int Status;
        const char* Body;
    } cases[] = {
        {"GET /version HTTP/1.1\r\nHost : evil.example\r\n\r\n" + hidden, 400, kUnreadableAnswer},
        {"GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1\r\n"
         " http://evil.example\r\n\r\n" +
             hidden,
         400, kUnreadableAnswer},
        {"GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Folded: a\r\n\tb\r\n\r\n" + hidden, 400,
         kUnreadableAnswer},
        {"GET /version HTTP/1.1\nHost: 127.0.0.1\n\n" + hidden, 400, kUnreadableAnswer},
        {"POST /coins/balances HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n"
         "Content-Length: " +
             length + "\r\n\r\n{}" + hidden,
         400, kUnreadableAnswer},
        {"POST /coins/balances HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
         "Content-Length: " +
             length + "\r\n\r\n" + hidden,
         400, kUnreadableAnswer},
        {"POST /coins/balances HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + length +
             "\r\nTransfer-Encoding: chunked\r\n\r\n" + hidden,
         400, kUnreadableAnswer},
        {"POST /coins/balances HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip\r\n"
         "Content-Length: " +
             length + "\r\n\r\n" + hidden,
         400, kUnreadableAnswer},
        {"POST /coins/balances HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip, chunked\r\n"
         "\r\n" +
             hidden,
         400, kUnreadableAnswer},
        {"POST /coins/balances HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
         "Transfer-Encoding: chunked\r\n\r\n" +
             hidden,
         400, kUnreadableAnswer},
        {"POST /coins/balances HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Encoding: gzip\r\n"
         "Content-Length: " +
             length + "\r\n\r\n" + hidden,
         415, unsupported},
        {"POST /coins/balances HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Encoding: identity, br\r\n"
         "Content-Length: " +
             length + "\r\n\r\n" + hidden,
         415, unsupported},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Request.substr(0, c.Request.find(hidden)));
        const std::vector<THttpResult> answers = Answers(SendToEnd(c.Request));
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].Status, c.Status);
        EXPECT_EQ(answers[0].Body, c.Body);
    }
    EXPECT_EQ(HttpLog().find("hidden"), std::string::npos) << HttpLog();
    // What is not ambiguous is read: the same length twice, identity coding.
    const std::string body = std::string(R"({"qrv_address":")") + kAddressA + "\"}";
    const std::string bodyLength = std::to_string(body.size());
    for (const std::string& headers :
         {"Content-Length: " + bodyLength + "\r\nContent-Length: " + bodyLength + "\r\n",
          "Content-Encoding: identity\r\nContent-Length: " + bodyLength + "\r\n"}) {
        SCOPED_TRACE(headers);
        THttpTestClient client(Server.Port());
        const THttpResult r = client.SendRaw(
            "POST /coins/balances HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n" + body);
        EXPECT_EQ(r.Status, 200);
        EXPECT_EQ(r.Body, R"({"qrv_balance":12.5})");
    }
}

TEST_F(HTTPListenerTest, RequestsSentTogetherAreAnsweredInOrder) {
    const std::string body = std::string(R"({"qrv_address":")") + kAddressA + "\"}";
    const std::string bodyB = std::string(R"({"qrv_address":")") + kAddressB + "\"}";
    char chunkSize[16];
    std::snprintf(chunkSize, sizeof chunkSize, "%zx", bodyB.size());
    const std::string together =
        "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        "POST /coins/balances HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body +
        "POST /coins/balances HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
        chunkSize + "\r\n" + bodyB + "\r\n0\r\n\r\n" +
        "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        "HEAD /version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        "GET /blockscountl HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const std::vector<THttpResult> answers =
        Answers(SendToEnd(together), {false, false, false, false, true, false});
    ASSERT_EQ(answers.size(), 6u);
    const std::pair<int, std::string> expected[] = {
        {200, kVersionAnswer},
        {200, R"({"qrv_balance":12.5})"},
        {200, R"({"qrv_balance":0})"},
        {404, R"({"error":"UNKNOWN_REQUEST","message":"unknown request"})"},
        {400, ""},
        {200, R"({"blocksCount":20})"},
    };
    for (size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].Status, expected[i].first) << i;
        EXPECT_EQ(answers[i].Body, expected[i].second) << i;
    }
    // The HEAD answer gives the length its body would have.
    const std::string notSupported =
        R"({"error":"NOT_SUPPORTED","message":"method not supported"})";
    EXPECT_NE(answers[4].Headers.find("Content-Length: " + std::to_string(notSupported.size())),
              std::string::npos)
        << answers[4].Headers;
}

TEST_F(HTTPListenerTest, NoSpellingOfASecretQueryNameReachesTheLog) {
    struct TCase {
        std::string Target;  // "{}" stands for the secret
        int Status;
    } cases[] = {
        {"/keys/public/byskey?session_key%3D{}", 200},
        {"/keys/public/byskey?Session_Key%3d{}", 200},
        {"/keys/public/byskey?SESSION%5FKEY={}", 200},
        {"/keys/public/byskey?%73ession_key={}", 200},
        {"/keys/public/byskey?x=1&session_key%3D{}&y=2", 200},
        {"/keys/public/byskey?session_key={}&session_key=2{}", 200},
        {"/keys/public/byskey?session_key%3D{}%26x%3D1", 200},
        {"/version?password%3D{}", 200},
        {"/version?PRIVATE%5Fkey={}", 200},
        {"/version?seed_phrase%3D{}+{}", 200},
    };
    std::vector<std::string> secrets;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string secret = "SeCrEt" + std::to_string(1000 + i) + "x";
        secrets.push_back(secret);
        const std::string target = ReplaceAll(cases[i].Target, "{}", secret);
        SCOPED_TRACE(target);
        const THttpResult r = Get(target);
        ASSERT_TRUE(r.Ok);
        // Served: the endpoint read the parameter (a missing one is answered 400).
        EXPECT_EQ(r.Status, cases[i].Status) << r.Body;
    }
    StopServer();
    const std::string log = HttpLog();
    for (const std::string& secret : secrets) EXPECT_EQ(log.find(secret), std::string::npos) << log;
    // What is not secret stays.
    EXPECT_NE(log.find("GET /keys/public/byskey?x=1&session_key=***&y=2 HTTP/1.1"),
              std::string::npos)
        << log;
}

TEST_F(HTTPListenerTest, ASecretIsMaskedWhateverStandsBeforeTheTarget) {
    // A "?" in the method is not the start of the query: the query is the target's, as the
    // endpoints read it, and its secrets are masked even in a request that is refused.
    const char* const lines[] = {
        "G?T /keys/public/byskey?session_key=SeCrEt1x HTTP/1.1",
        "?GET /version?password=SeCrEt2x&x=1 HTTP/1.1",
        "GET? /version?private_key=SeCrEt3x HTTP/1.1",
    };
    for (const char* line : lines) {
        THttpTestClient client(Server.Port());
        const THttpResult r = client.SendRaw(std::string(line) + "\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_TRUE(r.Ok) << line;
        EXPECT_EQ(r.Status, 400) << line;
    }
    StopServer();
    const std::string log = HttpLog();
    for (const char* secret : {"SeCrEt1x", "SeCrEt2x", "SeCrEt3x"})
        EXPECT_EQ(log.find(secret), std::string::npos) << log;
    EXPECT_NE(log.find("G?T /keys/public/byskey?session_key=*** HTTP/1.1"), std::string::npos)
        << log;
    EXPECT_NE(log.find("?GET /version?password=***&x=1 HTTP/1.1"), std::string::npos) << log;
}

// Every file under logs/, concatenated.
std::string EveryLogFile(const std::string& ABaseDir) {
    FlushLogs();
    std::string text;
    const std::filesystem::path logs = std::filesystem::path(ABaseDir) / "logs";
    if (!std::filesystem::exists(logs)) return text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(logs))
        if (entry.is_regular_file()) text += ReadFileText(entry.path().string());
    return text;
}

TEST_F(HTTPListenerTest, PlantedSecretsReachNoLogFileWhetherServedOrRefused) {
    // A request that never ends its line (carriage returns alone) is refused when its time is up.
    THTTPTimings timings;
    timings.RequestMs = 500;
    Restart(timings);
    // Every secret is unique; a seed phrase's words are checked in pairs as well.
    std::vector<std::string> words;
    for (int i = 0; i < 12; ++i) words.push_back("Wd" + std::to_string(100 + i) + "q");
    std::string phrase, encodedPhrase;
    for (const std::string& word : words) {
        phrase += (phrase.empty() ? "" : " ") + word;
        encodedPhrase += (encodedPhrase.empty() ? "" : "+") + word;
    }
    struct TCase {
        std::string Request;  // "{}" stands for the case's secret, "{phrase}" for the phrase
        int Status;
    } cases[] = {
        // Served.
        {"GET /keys/public/byskey?session_key={} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200},
        {"GET /keys/public/byskey?note=a%20b&SESSION%5FKEY%3D{} HTTP/1.1\r\nHost: "
         "127.0.0.1\r\n\r\n",
         200},
        {"POST /user/auth HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: @\r\n\r\n"
         "{\"login\":\"a@b.c\",\"password\":\"{} with blanks\"}",
         200},
        {"POST /keys/recover HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: @\r\n\r\n"
         "{\"seed_phrase\":\"{phrase}\"}",
         200},
        {"GET /keys/recover?seed_phrase=" + encodedPhrase +
             "&password={} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         400},
        // Refused: the request line split in ways the layer does not read.
        {"GET  /keys/public/byskey?session_key={} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"GET /keys/public/byskey?session_key={}\tHTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"GET /keys/public/byskey?session_key={}\tx HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {" GET /keys/public/byskey?session_key={} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"GET /keys/public/byskey ?session_key={} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"GET /keys/public/byskey?note=hello world&session_key={} HTTP/1.1\r\nHost: "
         "127.0.0.1\r\n\r\n",
         400},
        {"GET /keys/recover?seed_phrase={phrase} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"GET /keys/recover?password={} {phrase}\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"GET /" + std::string(9000, 'a') + "?private_key={} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         414},
        // Refused with its header and body in what the log shows of it.
        {"POST /user/auth HTTP/1.1\rHost: 127.0.0.1\rContent-Length: 40\r\r"
         "{\"login\":\"a\",\"pass\\u0077ord\":\"{} x\"}",
         408},
        {"POST /keys/recover HTTP/1.1\rHost: 127.0.0.1\r\r{\"seed_phrase\" : \"{phrase}\"}", 408},
    };
    std::vector<std::string> secrets;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string secret = "SeCrEt" + std::to_string(2000 + i) + "x";
        secrets.push_back(secret);
        std::string request =
            ReplaceAll(ReplaceAll(cases[i].Request, "{phrase}", phrase), "{}", secret);
        // "@" in the header stands for the length of the body.
        const size_t headerEnd = request.find("\r\n\r\n");
        const size_t length = request.find('@');
        if (length < headerEnd)
            request.replace(length, 1, std::to_string(request.size() - headerEnd - 4));
        SCOPED_TRACE(request.substr(0, 200));
        THttpTestClient client(Server.Port());
        const THttpResult r = client.SendRaw(request);
        ASSERT_TRUE(r.Ok);
        EXPECT_EQ(r.Status, cases[i].Status) << r.Body;
    }
    StopServer();
    const std::string logs = EveryLogFile(FDir.Path());
    ASSERT_NE(logs.find("/keys/public/byskey?note=hello world&session_key=***"), std::string::npos)
        << logs;
    for (const std::string& secret : secrets)
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
    for (size_t i = 0; i + 1 < words.size(); ++i)
        EXPECT_EQ(logs.find(words[i] + " " + words[i + 1]), std::string::npos) << words[i];
    for (const std::string& word : words) EXPECT_EQ(logs.find(word), std::string::npos) << word;
}

TEST_F(HTTPListenerTest, RequestLinesAreLoggedWhateverTheyHold) {
    struct TCase {
        std::string Line;    // the request line as sent
        std::string Logged;  // how its log line shows it (the start, for long ones)
        int Status;
    } cases[] = {
        {"GET /version?\x1b[2J\x0b\x0c\x7f HTTP/1.1", "GET /version?#27[2J#11#12#127 HTTP/1.1",
         400},
        {"GET /ver\xc2\x85sion?a=\xe2\x80\xa8\xe2\x80\xa9 HTTP/1.1",
         "GET /ver#133sion?a=#8232#8233 HTTP/1.1", 404},
        {"GET /version?\x01\x02x HTTP/1.1", "GET /version?#1#2x HTTP/1.1", 400},
        // A refusal before the header was read keeps its request line too.
        {"GET /" + std::string(9000, 'a') + "?case=414 HTTP/1.1", "GET /" + std::string(200, 'a'),
         414},
    };
    for (const TCase& c : cases) {
        THttpTestClient client(Server.Port());
        const THttpResult r = client.SendRaw(c.Line + "\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_TRUE(r.Ok);
        EXPECT_EQ(r.Status, c.Status) << c.Logged;
    }
    StopServer();
    const std::string log = HttpLog();
    for (const char raw : {'\x1b', '\x0b', '\x0c', '\x7f', '\x01', '\x02'})
        EXPECT_EQ(log.find(raw), std::string::npos) << static_cast<int>(raw);
    EXPECT_EQ(log.find("\xc2\x85"), std::string::npos);
    EXPECT_EQ(log.find("\xe2\x80\xa8"), std::string::npos);
    for (const TCase& c : cases) {
        // The request's line, and its answer under the same ID.
        const size_t at = log.find(" <- <R");
        size_t found = std::string::npos;
        for (size_t line = at; line != std::string::npos; line = log.find(" <- <R", line + 1)) {
            const size_t text = log.find("> ", line) + 2;
            if (log.compare(text, c.Logged.size(), c.Logged) == 0) found = line;
        }
        ASSERT_NE(found, std::string::npos) << c.Logged << "\n" << log;
        const std::string id = log.substr(found + 4, log.find('>', found) - found - 3);
        EXPECT_NE(log.find(" -> " + id + " [" + std::to_string(c.Status) + "] "), std::string::npos)
            << id;
    }
}

TEST_F(HTTPListenerTest, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
    const std::string body = std::string(R"({"qrv_address":")") + kAddressA + "\"}";
    const std::string head =
        "POST /coins/balances HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Expect: 100-continue\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n";
    THttpTestClient client(Server.Port());
    THttpResult r = client.SendRaw(head + "\r\n");
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Status, 100);
    r = client.SendRaw(body);
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, R"({"qrv_balance":12.5})");
    // A request refused anyway is answered at once, and the body never sent.
    THttpTestClient foreign(Server.Port());
    r = foreign.SendRaw(head + "Origin: http://evil.example\r\n\r\n");
    EXPECT_EQ(r.Status, 403);
}

TEST_F(HTTPListenerTest, AConnectionBeyondTheLimitIsAnswered503AtOnceAndClosed) {
    constexpr size_t kLimit = 8;
    StopServer();
    Server.SetMaxConnections(kLimit);
    Server.Start(0);
    ASSERT_GT(Server.Port(), 0);
    // The places taken, each by a connection that was served and is kept.
    std::vector<std::unique_ptr<THttpTestClient>> kept;
    for (size_t i = 0; i < kLimit; ++i) {
        kept.push_back(std::make_unique<THttpTestClient>(Server.Port()));
        ASSERT_EQ(kept.back()->Get("/version").Status, 200);
    }
    // One more hears 503 before it sends anything, and is closed.
    const std::string busy =
        R"({"error":"SERVER_DID_NOT_RESPOND","message":"too many connections, try later"})";
    for (int i = 0; i < 3; ++i) {
        THttpTestClient extra(Server.Port());
        ASSERT_TRUE(extra.Connect());
        const THttpResult r = extra.ReadAnswer();
        ASSERT_TRUE(r.Ok);
        EXPECT_EQ(r.Status, 503);
        EXPECT_EQ(r.Body, busy);
        std::string rest;
        EXPECT_TRUE(extra.SendAndReadToEnd("", rest));
        EXPECT_EQ(rest, "");
    }
    // Those kept are still served; one that leaves makes room for another.
    EXPECT_EQ(kept[1]->Get("/version").Status, 200);
    kept[0].reset();
    EXPECT_TRUE(WaitUntil([&] {
        THttpTestClient next(Server.Port());
        return next.Get("/version").Status == 200;
    }));
    // The refusals are logged, with their count.
    EXPECT_TRUE(WaitUntil([&] {
        return CountLogged(HttpLog(), "Connection refused with 503: 8 connections are open") >= 3;
    })) << HttpLog();
}

TEST_F(HTTPListenerTest, ManyLargeBodiesLeaveNoThreadOrDescriptorBehind) {
    THTTPTimings timings;
    timings.WorkerIdleMs = 100;
    Restart(timings);
    constexpr int kConnections = 8;
    constexpr int kRequests = 10000;
    // The route asks the central node, so its requests run on worker threads; a POST is refused
    // by the route only after the layer has read the whole body.
    const std::string request =
        "POST /blockscount HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
        std::to_string(kMaxRequestBodyBytes) + "\r\n\r\n" + std::string(kMaxRequestBodyBytes, 'b');
    // At rest: the http log's file is open (the flush waits for its writer), and the first
    // connection has ended on both sides, so the listening socket is the only socket left.
    ASSERT_EQ(Get("/version").Status, 200);
    FClient.reset();
    HttpLog();
    ASSERT_TRUE(WaitUntil([] { return SocketDescriptors() == 1; }));
    const size_t threadsAtRest = ProcEntries("task");
    const size_t descriptorsAtRest = ProcEntries("fd");
    std::atomic<int> refused{0};
    std::vector<std::thread> senders;
    for (int c = 0; c < kConnections; ++c) {
        senders.emplace_back([&] {
            THttpTestClient client(Server.Port());
            for (int i = 0; i < kRequests / kConnections; ++i) {
                const THttpResult r = client.SendRaw(request);
                if (r.Ok && r.Status == 400 &&
                    r.Body == R"({"error":"NOT_SUPPORTED","message":"method not supported"})")
                    ++refused;
            }
        });
    }
    for (auto& sender : senders) sender.join();
    EXPECT_EQ(refused.load(), kRequests);
    EXPECT_TRUE(WaitUntil([&] {
        return ProcEntries("task") == threadsAtRest && ProcEntries("fd") == descriptorsAtRest;
    })) << ProcEntries("task")
        << " threads, " << threadsAtRest << " at rest; " << ProcEntries("fd") << " descriptors, "
        << descriptorsAtRest << " at rest";
}

// While a request waits for its answer on a worker thread, the connection is watched for its
// caller leaving: the requests the caller sends meanwhile (after it, split across sends) are kept
// and answered in order once it has been answered, and a caller that only shuts its sending side
// still gets every answer.
TEST_F(HTTPListenerTest, RequestsSentWhileOneWaitsOnAWorkerAreKeptAndAnsweredInOrder) {
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    std::atomic<int> waiting{0};
    Core->Fault = [&] {
        std::unique_lock<std::mutex> guard(lock);
        ++waiting;
        changed.wait(guard, [&] { return released; });
    };
    THttpTestClient client(Server.Port());
    ASSERT_TRUE(client.Send("GET /blockscount HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return waiting.load() == 1; }));
    ASSERT_TRUE(client.Send("GET /blockscountl HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /bloc"));
    ASSERT_TRUE(client.Send("kscount HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ::shutdown(client.Handle(), SHUT_WR);
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
    }
    changed.notify_all();
    std::string received;
    EXPECT_TRUE(client.SendAndReadToEnd("", received)) << "the connection stayed open";
    const std::vector<THttpResult> answers = Answers(received);
    ASSERT_EQ(answers.size(), 3u) << received;
    EXPECT_EQ(answers[0].Body, R"({"blocksCount":5000})");
    EXPECT_EQ(answers[1].Body, R"({"blocksCount":20})");
    EXPECT_EQ(answers[2].Body, R"({"blocksCount":5000})");
}
