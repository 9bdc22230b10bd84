// What callers of the API routes that ask the central node hear, compared with what the central
// node (zorvik-central, with scripted delays) received: the running core over its real HTTP API
// and the stand-in network. A caller told that its request failed must find that the central node
// never received it, or received it and never answered in time; a caller told it succeeded must
// find it carried out.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "App/App.Strings.h"
#include "Web/ApiOverStandins.h"
#include "Web/HttpTestClient.h"
#include "support/RegistrationKeys.h"
#include "support/Wait.h"

namespace {

using TJson = nlohmann::ordered_json;

TJson Json(const THttpResult& AResult) { return TJson::parse(AResult.Body, nullptr, false); }

const std::string kUnanswered =
    R"({"error":"UNKNOWN_ERROR","message":"unknown error with code 15"})";
const std::string kOutcomeUnknown =
    R"({"error":"OUTCOME_UNKNOWN","message":"sent, but no answer came: the outcome is unknown, )"
    R"(look at the history before sending again"})";

// A coin amount of ACents hundredths, as the program writes amounts into its commands ("0.1" for
// ten hundredths).
std::string CentsText(int ACents) {
    std::string text = std::to_string(ACents / 100) + "." + std::to_string(ACents % 100 / 10) +
                       std::to_string(ACents % 10);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

std::string TransferBody(const std::string& ASession, const std::string& ATo,
                         const std::string& AAmount) {
    return R"({"session_key":")" + ASession + R"(","to":")" + ATo + R"(","amount":)" + AAmount +
           "}";
}

// The request text of a POST on a connection that stays open.
std::string PostText(const std::string& ATarget, const std::string& ABody) {
    return "POST " + ATarget +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(ABody.size()) +
           "\r\n\r\n" + ABody;
}

// The program's own end (its socket's inode) of the loopback connection whose other end is
// AClient: this process runs the program, so both ends are among its descriptors. 0 when none.
ino_t AcceptedEndOf(int AClient) {
    sockaddr_in client{}, server{};
    socklen_t length = sizeof client;
    if (::getsockname(AClient, reinterpret_cast<sockaddr*>(&client), &length) != 0) return 0;
    length = sizeof server;
    if (::getpeername(AClient, reinterpret_cast<sockaddr*>(&server), &length) != 0) return 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in local{}, peer{};
        socklen_t size = sizeof local;
        if (fd == AClient || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
            size != sizeof local || local.sin_family != AF_INET ||
            local.sin_port != server.sin_port)
            continue;
        size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
            peer.sin_port != client.sin_port)
            continue;
        struct stat status {};
        if (::fstat(fd, &status) == 0) return status.st_ino;
    }
    return 0;
}

// Whether a descriptor of this process still refers to the socket of inode AInode.
bool HoldsSocket(ino_t AInode) {
    const std::string name = "socket:[" + std::to_string(AInode) + "]";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkEc;
        if (std::filesystem::read_symlink(entry.path(), linkEc).string() == name) return true;
    }
    return false;
}

class ApiCentralAgreement : public TApiOverStandins {
protected:
    void Start(const std::vector<std::string>& ACentralOptions, Integer ATokens = 0) {
        TChainGenOptions options;
        options.Accounts = 4;
        options.Blocks = 12;
        options.Seed = 13;
        options.Tokens = ATokens;
        options.TokenBlocks = ATokens > 0 ? 2 : 0;
        StartProgram(options, ACentralOptions, true);
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(WaitUntil([&] {
            return Core->GetQRVChainBlocksCount() >= 12 &&
                   Core->GetDynQRVChainBlocksCount() >= Gen->Options().Accounts &&
                   Core->GetTokenICOBlocksCount() >= static_cast<Integer>(Gen->ICOs().size()) &&
                   Core->GetSmartKeyBlocksCount() >= ATokens;
        }));
        Core->SetLoadingStatus(true);
    }
    void TearDown() override { StopProgram(); }
    // The central node holds each block count it receives until the test releases it. Long
    // limits: only the callers and the test's releases end the waits.
    void StartHoldingBlockCounts(Integer ATokens = 0) {
        Start({"--reply-delay", "GetBlockCount1:-1"}, ATokens);
        if (IsSkipped() || HasFatalFailure()) return;
        TCentralNodeTimings timings = TestCentralTimings();
        timings.ReplyDeadlineMs = 60000;
        Core->NodeClient().SetCentralNodeTimings(timings);
    }
    // A session key the central node refuses: a transfer with it reaches it and is answered.
    const std::string kRefusedSession = "ipa" + std::string(31, 'k');

    // Registers an account through the API and logs in: its session key.
    std::string NewSession() {
        THttpTestClient client(Ports[1]);
        const TJson reg = Json(client.Post("/user/registration", ""));
        if (!reg.is_object() || !reg.contains("login")) return std::string();
        const TJson auth = Json(client.Post(
            "/user/auth",
            TJson{{"login", reg.at("login")}, {"password", reg.at("password")}}.dump()));
        return auth.is_object() ? auth.value("session_key", std::string()) : std::string();
    }
    // The transfers the central node received whose amount (word 5) is AAmount.
    size_t TransfersReceived(const std::string& AAmount) {
        size_t count = 0;
        for (const std::string& line : Central->Requests()) {
            const std::vector<std::string> words = SplitString(line, ' ');
            if (words.size() > 5 && words[0] == "TokenTransfer" && words[5] == AAmount) ++count;
        }
        return count;
    }
    size_t Received(const std::string& ACommand) {
        size_t count = 0;
        for (const std::string& line : Central->Requests())
            if (line.rfind(ACommand + " ", 0) == 0) ++count;
        return count;
    }
    int64_t CentralBalance(const std::string& AAddress) {
        const std::string line = Central->Command("balance " + AAddress);
        return line.rfind("balance ", 0) == 0 ? std::stoll(line.substr(8)) : -1;
    }
};

}  // namespace

// Thirty transfers sent at once to a central node that answers each 600 ms after it arrived. The
// requests go to it one at a time, so those whose turn does not come within their caller's limit
// (5 s in this test) are never written; one whose turn comes in the last 600 ms of that limit is
// written and answered after it. Every caller hears what the central node did: the transfer's
// hash for each transfer it received (and carried out: the recipient's balance grows by exactly
// those amounts), "unknown error with code 15" for each it never received. A transfer written
// late used to be given up at its caller's limit with the central node's answer on its way: a
// transfer carried out, its caller told it failed.
TEST_F(ApiCentralAgreement, ThirtyTransfersAtOnceEachCallerHearsWhatTheCentralNodeDid) {
    Start({"--reply-delay", "TokenTransfer:600"});
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string session = NewSession();
    ASSERT_FALSE(session.empty());
    const std::string to = Gen->CoinAddress(1);
    const int64_t before = CentralBalance(to);
    ASSERT_GE(before, 0);

    constexpr int kCallers = 30;
    std::vector<THttpResult> answers(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            THttpTestClient client(Ports[1], "127.0.0.1", 60000);
            answers[i] =
                client.Post("/coins/transfer", TransferBody(session, to, CentsText(i + 1)));
        });
    }
    for (auto& caller : callers) caller.join();

    int64_t heardDone = 0;
    int done = 0, failed = 0;
    for (int i = 0; i < kCallers; ++i) {
        const std::string amount = CentsText(i + 1);
        SCOPED_TRACE("amount " + amount + ": " + answers[i].Body);
        ASSERT_TRUE(answers[i].Ok);
        if (answers[i].Status == 200) {
            ++done;
            heardDone += (i + 1) * 1000000;  // hundredths of a coin of 8 decimals
            EXPECT_EQ(Json(answers[i]).value("hash", std::string()).size(), 64u);
            EXPECT_EQ(TransfersReceived(amount), 1u);
        } else {
            ++failed;
            EXPECT_EQ(answers[i].Status, 500);
            EXPECT_EQ(answers[i].Body, kUnanswered);
            EXPECT_EQ(TransfersReceived(amount), 0u);
        }
    }
    // Both kinds happened: the limit was reached with callers still waiting.
    EXPECT_GT(done, 0);
    EXPECT_GT(failed, 0);
    EXPECT_EQ(CentralBalance(to) - before, heardDone);
}

// A caller that closes its connection while its request waits for its turn (the central node
// holds the request before it) withdraws the request: it is never written, also once the turn
// would have come. A caller that stays is served in its turn. The request of the caller that left
// used to be written later and carried out, and nobody heard of it.
TEST_F(ApiCentralAgreement, ACallerThatLeavesWhileQueuedIsNeverWritten) {
    StartHoldingBlockCounts();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string session = kRefusedSession;
    const std::string to = Gen->CoinAddress(1);

    THttpTestClient first(Ports[1], "127.0.0.1", 60000);
    ASSERT_TRUE(first.Send("GET /blockscount HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return Received("GetBlockCount1") == 1; }));

    THttpTestClient leaving(Ports[1]);
    ASSERT_TRUE(leaving.Send(PostText("/coins/transfer", TransferBody(session, to, "0.07"))));
    ASSERT_TRUE(WaitUntil([&] { return Core->NodeClient().CentralRequestsWaiting() == 1; }));
    leaving.Close();
    // Withdrawn: it no longer waits for the turn.
    ASSERT_TRUE(WaitUntil([&] { return Core->NodeClient().CentralRequestsWaiting() == 0; }));

    THttpTestClient staying(Ports[1], "127.0.0.1", 60000);
    ASSERT_TRUE(staying.Send(PostText("/coins/transfer", TransferBody(session, to, "0.09"))));
    ASSERT_TRUE(WaitUntil([&] { return Core->NodeClient().CentralRequestsWaiting() == 1; }));

    ASSERT_EQ(Central->Command("release"), "ok");
    const THttpResult firstAnswer = first.ReadAnswer();
    EXPECT_EQ(firstAnswer.Status, 200) << firstAnswer.Body;
    EXPECT_EQ(firstAnswer.Body, R"({"blocksCount":12})");
    const THttpResult stayingAnswer = staying.ReadAnswer();
    ASSERT_TRUE(stayingAnswer.Ok);
    // The central node's own refusal of the session, not "no answer".
    EXPECT_NE(stayingAnswer.Body, kUnanswered);
    EXPECT_EQ(TransfersReceived("0.09"), 1u);
    EXPECT_EQ(TransfersReceived("0.07"), 0u);
}

// A caller that sends several transfers on one connection while the central node holds another
// request, and then leaves, withdraws every one of them, not only the one that was waiting for its
// turn: the requests read after it are handed over once the caller has gone, and none of them may
// reach the central node. Leaving is closing the connection or only its sending side (that caller
// still hears "no answer" for each, in order); it is seen also when more than the 64 KiB the
// connection holds of a next request came ahead of the end, so that the end itself was never read.
// The requests handed over after the caller had gone used to be written in their turn, and one
// queued ahead of a full buffer was written as well.
TEST_F(ApiCentralAgreement, ACallerThatLeavesWithdrawsEveryRequestItSentAhead) {
    StartHoldingBlockCounts();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string session = kRefusedSession;
    const std::string to = Gen->CoinAddress(1);

    enum class TEnd { Closed, SendingSideShut };
    struct TCase {
        const char* Name;
        TEnd End;
        int Transfers;
        size_t LastBodyBytes;  // the last transfer's body padded with blanks to this size (0: not)
    };
    // The connection holds at most 64 KiB of what has arrived.
    constexpr size_t kPastTheBuffer = 70000;
    const TCase cases[] = {
        {"three transfers, then closed", TEnd::Closed, 3, 0},
        {"three transfers, then the sending side shut", TEnd::SendingSideShut, 3, 0},
        {"a transfer and more than 64 KiB of the next, then closed", TEnd::Closed, 2,
         kPastTheBuffer},
        {"a transfer and more than 64 KiB of the next, then the sending side shut",
         TEnd::SendingSideShut, 2, kPastTheBuffer},
    };
    size_t row = 0;
    for (const TCase& c : cases) {
        ++row;
        SCOPED_TRACE(c.Name);
        THttpTestClient first(Ports[1], "127.0.0.1", 60000);
        ASSERT_TRUE(first.Send("GET /blockscount HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        ASSERT_TRUE(WaitUntil([&] { return Received("GetBlockCount1") == row; }));

        std::vector<std::string> amounts;
        std::string sent;
        for (int i = 1; i <= c.Transfers; ++i) {
            amounts.push_back("0." + std::to_string(row) + std::to_string(i));
            std::string body = TransferBody(session, to, amounts.back());
            if (i == c.Transfers && c.LastBodyBytes > body.size())
                body.resize(c.LastBodyBytes, ' ');
            sent += PostText("/coins/transfer", body);
        }
        THttpTestClient leaving(Ports[1], "127.0.0.1", 60000);
        ASSERT_TRUE(leaving.Send(sent));
        // The first waits for its turn behind the request the central node holds.
        ASSERT_TRUE(WaitUntil([&] { return Core->NodeClient().CentralRequestsWaiting() == 1; }));
        const ino_t programsEnd = AcceptedEndOf(leaving.Handle());
        ASSERT_NE(programsEnd, 0u);
        if (c.End == TEnd::Closed)
            leaving.Close();
        else
            ASSERT_EQ(::shutdown(leaving.Handle(), SHUT_WR), 0);

        // The program is done with the connection while the central node still holds the
        // request before the transfers: nothing of them waits for a turn.
        EXPECT_TRUE(WaitUntil([&] { return !HoldsSocket(programsEnd); }))
            << "the program still serves the connection";
        EXPECT_EQ(Core->NodeClient().CentralRequestsWaiting(), 0u);

        ASSERT_EQ(Central->Command("release"), "ok");
        const THttpResult firstAnswer = first.ReadAnswer();
        EXPECT_EQ(firstAnswer.Body, R"({"blocksCount":12})");
        ASSERT_TRUE(WaitUntil([&] { return !HoldsSocket(programsEnd); }));
        for (size_t i = 0; i < amounts.size(); ++i) {
            EXPECT_EQ(TransfersReceived(amounts[i]), 0u)
                << "transfer " << i + 1 << " reached the central node";
        }
        if (c.End == TEnd::SendingSideShut) {
            // What that caller hears, in order: each request was never sent.
            for (size_t i = 0; i < amounts.size(); ++i) {
                const THttpResult answer = leaving.ReadAnswer();
                EXPECT_EQ(answer.Status, 500) << "answer " << i + 1;
                EXPECT_EQ(answer.Body, kUnanswered) << "answer " << i + 1;
            }
        }
    }
}

// A token transfer whose caller leaves before it is written to a validator is never written. The
// caller sends a block count that the central node holds and a token transfer behind it on the
// same connection, then leaves (closes the connection, or only its sending side): the transfer is
// handed over once the block count is answered, after its caller has gone. The stand-in
// validator's record shows that it never arrived; a caller that stays has its transfer arrive.
// The transfer used to be written to the validator and carried out all the same: the caller's
// leaving was looked at on the central node's path only, and a script that timed out, closed and
// sent again moved the tokens twice.
TEST_F(ApiCentralAgreement, ATokenTransferWhoseCallerLeftIsNeverWrittenToAValidator) {
    StartHoldingBlockCounts(1);
    if (IsSkipped() || HasFatalFailure()) return;
    auto transferText = [&](int AAmount) {
        return PostText("/tokens/transfer",
                        TJson{{"from", Gen->CoinAddress(0)},
                              {"to", Gen->CoinAddress(1)},
                              {"smart_address", Gen->TokenAddress(0)},
                              {"amount", AAmount},
                              {"private_key",
                               "3b2c3d4e5f60718293a4b5c6d7e8f9011223344556677889900aabbccddeeff0"},
                              {"public_key", "04" + std::string(128, 'a')}}
                            .dump());
    };
    auto sentToValidators = [&] {
        size_t count = 0;
        for (const std::string& line : Central->Requests())
            if (line.rfind("100 ", 0) == 0) ++count;
        return count;
    };
    const bool shutOnly[] = {false, true};
    size_t row = 0;
    for (const bool shut : shutOnly) {
        ++row;
        SCOPED_TRACE(shut ? "the sending side shut" : "closed");
        THttpTestClient leaving(Ports[1], "127.0.0.1", 60000);
        ASSERT_TRUE(leaving.Send("GET /blockscount HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" +
                                 transferText(static_cast<int>(row))));
        ASSERT_TRUE(WaitUntil([&] { return Received("GetBlockCount1") == row; }));
        const ino_t programsEnd = AcceptedEndOf(leaving.Handle());
        ASSERT_NE(programsEnd, 0u);
        if (shut)
            ASSERT_EQ(::shutdown(leaving.Handle(), SHUT_WR), 0);
        else
            leaving.Close();
        ASSERT_EQ(Central->Command("release"), "ok");
        // The program is done with the connection: the transfer was handed over and has ended.
        ASSERT_TRUE(WaitUntil([&] { return !HoldsSocket(programsEnd); }));
        if (shut) {
            EXPECT_EQ(leaving.ReadAnswer().Body, R"({"blocksCount":12})");
            // Never sent: its caller is told so.
            const THttpResult answer = leaving.ReadAnswer();
            EXPECT_EQ(answer.Status, 500);
            EXPECT_EQ(answer.Body, R"({"error":"VALIDATOR_DID_NOT_ANSWER",)"
                                   R"("message":"validator did not answer, try later"})");
        }
        EXPECT_EQ(sentToValidators(), 0u);
    }
    // A caller that stays has its transfer reach the validator.
    THttpTestClient staying(Ports[1], "127.0.0.1", 60000);
    ASSERT_TRUE(staying.Send(transferText(5)));
    EXPECT_TRUE(staying.ReadAnswer().Ok);
    EXPECT_EQ(sentToValidators(), 1u);
}

// Registrations write their keys ahead into a pending file. One whose caller closes its
// connection while it waits for its turn is withdrawn and never written: no account can exist,
// and its pending file goes. One that was written and got no reply in time may have created its
// account: its caller hears "outcome unknown" and its pending file stays. The pending file of the
// registration never written used to stay as well, and the written one was heard as "no answer",
// like one never sent.
TEST_F(ApiCentralAgreement, ARegistrationNeverWrittenLeavesNoPendingKeys) {
    Start({"--reply-delay", "GetBlockCount1:-1,RegLight:-1"});
    if (IsSkipped() || HasFatalFailure()) return;
    TCentralNodeTimings timings = TestCentralTimings();
    timings.ReplyDeadlineMs = 60000;  // only the caller's leaving ends the wait for its turn
    Core->NodeClient().SetCentralNodeTimings(timings);

    THttpTestClient first(Ports[1], "127.0.0.1", 60000);
    ASSERT_TRUE(first.Send("GET /blockscount HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return Received("GetBlockCount1") == 1; }));
    THttpTestClient leaving(Ports[1]);
    ASSERT_TRUE(leaving.Send(PostText("/user/registration", "")));
    ASSERT_TRUE(WaitUntil([&] { return Core->NodeClient().CentralRequestsWaiting() == 1; }));
    // Its keys were written ahead.
    ASSERT_EQ(KeyFolderNames(Base).size(), 1u);
    EXPECT_EQ(KeyFolderNames(Base)[0].rfind("pending_0x", 0), 0u);
    leaving.Close();
    ASSERT_TRUE(WaitUntil([&] { return Core->NodeClient().CentralRequestsWaiting() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return KeyFolderNames(Base).empty(); }, 5000));

    // Written, and the central node holds its reply beyond the reply time.
    timings.ReplyDeadlineMs = 1000;
    Core->NodeClient().SetCentralNodeTimings(timings);
    ASSERT_EQ(Central->Command("release"), "ok");
    EXPECT_EQ(first.ReadAnswer().Body, R"({"blocksCount":12})");
    THttpTestClient staying(Ports[1], "127.0.0.1", 60000);
    const THttpResult answer = staying.Post("/user/registration", "");
    EXPECT_EQ(answer.Status, 504);
    EXPECT_EQ(answer.Body, kOutcomeUnknown);
    EXPECT_EQ(Received("RegLight"), 1u);
    const std::vector<std::string> names = KeyFolderNames(Base);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("pending_0x", 0), 0u);
    ASSERT_EQ(Central->Command("release"), "ok");
}

// A central node that cannot be reached (the stand-in has ended): every route that asks it answers
// the same "no answer" (code 15). The block count used to read the error reply's word "*" as its
// count and answer 500 "unknown error with message:'*' is not a valid integer value".
TEST_F(ApiCentralAgreement, EveryRouteThatAsksAnUnreachableCentralNodeHearsNoAnswer) {
    Start({});
    if (IsSkipped() || HasFatalFailure()) return;
    Central.reset();
    const std::string session = kRefusedSession;
    struct TRoute {
        const char* Method;
        std::string Target, Body;
    };
    const TRoute routes[] = {
        {"GET", "/blockscount", ""},
        {"POST", "/user/registration", ""},
        {"POST", "/user/auth", R"({"login":"user@wallet.zorvik.net","password":"secret"})"},
        {"GET", "/keys/public/byuserid?user_id=1", ""},
        {"GET", "/keys/public/byskey?session_key=" + session, ""},
        {"POST", "/coins/transfer", TransferBody(session, Gen->CoinAddress(1), "0.5")},
        {"POST", "/tokens",
         R"({"session_key":")" + session +
             R"(","full_name":"A token nobody registers","short_name":"Nobody","ticker":"NOBODY",)"
             R"("token_amount":1000,"decimals":2})"},
    };
    for (const TRoute& r : routes) {
        SCOPED_TRACE(std::string(r.Method) + " " + r.Target);
        THttpTestClient client(Ports[1], "127.0.0.1", 60000);
        const THttpResult answer = client.Request(r.Method, r.Target, r.Body);
        EXPECT_EQ(answer.Status, 500);
        EXPECT_EQ(answer.Body, kUnanswered);
    }
    // The registration whose keys were written ahead and never sent leaves no pending file.
    EXPECT_TRUE(KeyFolderNames(Base).empty());
}

// 1,600 callers of a route that asks a central node that answers nothing (its limits are long
// here, so that nothing ends by itself): 512 are taken and wait, each on a thread of its own; the
// other 1,088 are answered 503 at once, while the central node has answered nobody. The routes
// of this machine are answered meanwhile. At stop, each of the 512 still connected gets its whole
// answer before its connection ends. They used to be queued without bound (answered in waves of
// 512 per reply time), and a stop closed the connections of those waiting unanswered.
TEST_F(ApiCentralAgreement, SixteenHundredCallersOfASilentCentralNode512WaitTheRestHear503AtOnce) {
    constexpr int kCallers = 1600;
    constexpr int kTaken = 512;
    // Both ends of each connection live in this process, beside the program's own descriptors.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < 2 * kCallers + 1000) GTEST_SKIP() << "too few descriptors allowed";
    Start({"--reply-delay", "GetBlockCount1:-1"});
    if (IsSkipped() || HasFatalFailure()) return;
    TCentralNodeTimings timings = TestCentralTimings();
    timings.ReplyDeadlineMs = 120000;
    Core->NodeClient().SetCentralNodeTimings(timings);

    std::vector<std::unique_ptr<THttpTestClient>> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.push_back(std::make_unique<THttpTestClient>(Ports[1], "127.0.0.1", 60000));
        ASSERT_TRUE(callers.back()->Send("GET /blockscount HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
            << i;
    }
    // Everyone beyond the 512 is answered, none of the 512.
    std::vector<bool> answered(kCallers, false);
    std::vector<THttpResult> refusals;
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (int i = 0; i < kCallers; ++i) {
                if (answered[i] || !callers[i]->WaitReadable(0)) continue;
                answered[i] = true;
                refusals.push_back(callers[i]->ReadAnswer());
            }
            return refusals.size() >= static_cast<size_t>(kCallers - kTaken);
        },
        std::chrono::seconds(60)))
        << refusals.size() << " answered";
    for (const THttpResult& refusal : refusals) {
        EXPECT_EQ(refusal.Status, 503);
        EXPECT_EQ(refusal.Body, R"({"error":"SERVER_DID_NOT_RESPOND","message":)"
                                R"("too many requests wait for the central node, try later"})");
    }
    ASSERT_TRUE(
        WaitUntil([&] { return Core->NodeClient().CentralRequestsWaiting() == kTaken - 1; }));
    // One holds the connection and has been received; nobody has been answered.
    EXPECT_EQ(Received("GetBlockCount1"), 1u);

    THttpTestClient local(Ports[1]);
    EXPECT_EQ(local.Get("/version").Body, R"({"version":"v1.0.0"})");
    // The token list answers from this machine too (only a new token asks the central node): it
    // used to take a worker and was refused while the 512 waited.
    EXPECT_EQ(local.Get("/tokens").Body, R"({"tokens":[]})");
    EXPECT_EQ(local.Get("/coins/balances?qrv_address=" + Gen->CoinAddress(0)).Body,
              R"({"qrv_balance":)" + DecimalText(Gen->CoinBalances()[0], 8) + "}");
    size_t waiting = 0;
    for (int i = 0; i < kCallers; ++i) {
        if (!answered[i] && !callers[i]->WaitReadable(0)) ++waiting;
    }
    EXPECT_EQ(waiting, static_cast<size_t>(kTaken));

    Core->Stop();
    size_t whole = 0;
    for (int i = 0; i < kCallers; ++i) {
        if (answered[i]) continue;
        const THttpResult last = callers[i]->ReadAnswer();
        // "No answer", as every route that asks the central node says it.
        if (last.Ok && last.Status == 500 && last.Body == kUnanswered) ++whole;
    }
    EXPECT_EQ(whole, static_cast<size_t>(kTaken));
}
