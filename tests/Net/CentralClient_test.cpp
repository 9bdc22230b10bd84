// TNodeClient.DoRequest over real TCP against the stand-in central node: the ledger's answers at
// the word positions the program reads, the error codes, the faults of a central node (no or a
// late greeting, split and joined replies, silence, a refused connection), and request-ID
// isolation under concurrent callers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "App/App.Exceptions.h"
#include "App/App.Logs.h"
#include "App/App.Strings.h"
#include "Net/Net.Client.h"
#include "Net/Net.Data.h"
#include "Net/Net.TcpSocket.h"
#include "Sync/SyncTestSupport.h"
#include "support/AsyncCall.h"
#include "support/CentralStandin.h"
#include "support/OpenSslKey.h"
#include "support/LogLines.h"
#include "support/Wait.h"

namespace {

using synctest::TChainSpec;
using synctest::TStandin;
using synctest::WriteChainFolder;

std::vector<std::string> Words(const std::string& AText) { return SplitString(AText, ' '); }

class CentralClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logs = new TLogs(Dir.Path());
        Data = Dir / "net";
        WriteChainFolder(Data, TChainSpec{10, 20, {}, 7});
        Node = std::make_unique<TStandin>(Data);
        ASSERT_TRUE(Node->Running());
    }
    void TearDown() override {
        Client.reset();
        Central.reset();
        Node.reset();
        delete Logs;
        Logs = nullptr;
        CentralNodeHost = kDefaultCentralNodeHost;
        CentralNodePort = kDefaultCentralNodePort;
    }

    void StartCentral(std::vector<std::string> AArgs = {},
                      const TCentralNodeTimings& ATimings = TestCentralTimings()) {
        Central = std::make_unique<TCentralStandin>(Data, Node->Address(), AArgs);
        ASSERT_TRUE(Central->Running());
        CentralNodeHost = "127.0.0.1";
        CentralNodePort = Central->CentralPort();
        Client = std::make_unique<TNodeClient>();
        Client->SetCentralNodeTimings(ATimings);
    }

    std::string Ask(const std::string& ARequest, const std::string& AReqID = "*") {
        return Client->DoRequest(AReqID, ARequest);
    }
    std::string Log(const std::string& AStream) { return ReadLogStream(Dir.Path(), AStream); }

    TTempDir Dir;
    std::string Data;
    std::unique_ptr<TStandin> Node;
    std::unique_ptr<TCentralStandin> Central;
    std::unique_ptr<TNodeClient> Client;
};

TEST_F(CentralClientTest, LedgerAnswersAtTheWordPositionsTheProgramReads) {
    StartCentral();
    TOpenSslKey key("1b2c3d4e5f60718293a4b5c6d7e8f9011223344556677889900aabbccddeeff0");
    const std::string login = key.Address() + "@wallet.example";
    EXPECT_EQ(Ask("GetBlockCount1 * *"), "GetBlockCount1 * 20");

    std::vector<std::string> reg =
        Words(Ask("RegLight * " + login + " 123456789 1 123456789 " + key.PublicKey()));
    ASSERT_EQ(reg.size(), 4u);
    EXPECT_EQ(reg[0] + reg[1], "RegLight*");
    const std::string account = reg[2];
    EXPECT_EQ(account, "11");  // the generated chain's users are 1 to 10
    // The starting coins came by a block.
    EXPECT_EQ(Ask("GetBlockCount1 * *"), "GetBlockCount1 * 21");
    EXPECT_EQ(Central->Command("balance " + key.Address()), "balance 100000000000");

    std::vector<std::string> auth = Words(Ask("CheckPW * " + login + " 123456789 ipa", "R3"));
    ASSERT_EQ(auth.size(), 5u);
    EXPECT_EQ(auth[1], "R3");
    const std::string session = auth[2];
    EXPECT_EQ(session.size(), 34u);
    EXPECT_EQ(session.substr(0, 3), "ipa");
    EXPECT_EQ(auth[4], account);

    const std::string other = TChainGen::AddressOf(7, 1, 1);  // account 1 of the chain
    std::vector<std::string> sent =
        Words(Ask("TokenTransfer * " + session + " * " + other + " 1.5 1.5"));
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3].size(), 64u);
    EXPECT_EQ(Central->Command("balance " + key.Address()), "balance 99850000000");

    std::vector<std::string> token =
        Words(Ask("AddNewIcoToken * <" + session +
                  "> <0> <Token for the tests> <Test token> <TST> <1000> <2> <6> <2> "
                  "<14.12.2026 10:00:00> <14.12.2026 10:00:00> <3>"));
    ASSERT_EQ(token.size(), 4u);
    EXPECT_EQ(token[2].size(), 64u);
    EXPECT_EQ(token[3], "2");  // the first token after the two leading registrations
    EXPECT_EQ(Central->Command("token-balance 2 " + key.Address()), "token-balance 100000");

    EXPECT_EQ(Ask("GetUPubliKey * KQTmwub3R58 " + account), "GetUPubliKey * " + key.PublicKey());
    EXPECT_EQ(Ask("GetMyPubliKey * " + session), "GetMyPubliKey * " + key.PublicKey());

    // The error codes, each with the request ID as word 1 and the code as word 3.
    struct TCase {
        std::string Request, Want;
    };
    const TCase errors[] = {
        {"RegLight * " + login + " 1 1 1 " + key.PublicKey(), "URKError * * 829"},
        {"CheckPW * nobody@x.y 123456789 ipa", "URKError * * 93"},
        {"CheckPW * " + login + " 987654321 ipa", "URKError * * 816"},
        {"TokenTransfer * ipa" + std::string(31, 'x') + " * " + other + " 1 1", "URKError * * 20"},
        {"TokenTransfer * " + session + " * 0x" + std::string(40, 'e') + " 1 1", "URKError * * 55"},
        {"TokenTransfer * " + session + " * " + key.Address() + " 1 1", "URKError * * 4042"},
        {"TokenTransfer * " + session + " * " + other + " 5000 5000", "URKError * * 110"},
        {"AddNewIcoToken * <" + session +
             "> <0> <Token for the tests> <Test token> <TST> <1000> <2> <6> <2> <a> <b> <3>",
         "URKError * * 44"},
        {"GetUPubliKey * KQTmwub3R58 999", "URKError * * 31201"},
        {"GetUPubliKey * KQTmwub3R58 1", "URKError * * 31202"},
        {"GetMyPubliKey * ipa" + std::string(31, 'y'), "URKError * * 20"},
    };
    for (const TCase& c : errors) EXPECT_EQ(Ask(c.Request), c.Want) << c.Request;

    // Every block went into the files the stand-in node serves: its totals count them.
    TTcpSocket node;
    ASSERT_TRUE(node.Connect("127.0.0.1", Central->NodePort(), 5000));
    const uint8_t totals = 101;
    ASSERT_TRUE(node.SendAll(&totals, 1));
    uint8_t counts[8];
    ASSERT_EQ(node.ReceiveExact(counts, 8, 5000, 0, nullptr), TTcpSocket::TReadResult::rrDone);
    EXPECT_EQ(GetInt32LE(counts), 11);      // accounts
    EXPECT_EQ(GetInt32LE(counts + 4), 23);  // blocks: 20, the starting coins, the transfer, the fee
}

TEST_F(CentralClientTest, ANewUserWithoutCoinsCannotPayForAToken) {
    StartCentral({"--start-amount", "5"});
    TOpenSslKey key("2b2c3d4e5f60718293a4b5c6d7e8f9011223344556677889900aabbccddeeff0");
    const std::string login = key.Address() + "@wallet.example";
    Ask("RegLight * " + login + " 5 1 5 " + key.PublicKey());
    const std::string session = Words(Ask("CheckPW * " + login + " 5 ipa"))[2];
    EXPECT_EQ(Ask("AddNewIcoToken * <" + session +
                  "> <0> <Token for the tests> <Test token> <TST> <1000> <2> <6> <2> <a> <b> <3>"),
              "URKError * * 3203");
}

TEST_F(CentralClientTest, FaultsOfTheCentralNodeStillGiveTheRightReply) {
    // The late greeting comes after the client stopped waiting for it.
    TCentralNodeTimings t = TestCentralTimings();
    t.GreetingWaitMs = 100;
    StartCentral(
        {"--central-faults", "nogreet,lategreet,split,extra", "--late-greeting-ms", "1000"}, t);
    for (const char* id : {"R1", "R2", "R3", "R1"}) {
        EXPECT_EQ(Ask("GetBlockCount1 * *", id), std::string("GetBlockCount1 ") + id + " 20");
    }
    // The extra line for "R12" came first in the same read and was not taken for "R1".
    EXPECT_EQ(CountOf(Log("tcp"), "Notice"), 0u);
}

TEST_F(CentralClientTest, ReplyIDsStayWithTheirCallersUnderConcurrency) {
    // Every reply comes after a line for another ID that holds this one ("R1" sees "R12").
    std::string extra;
    for (int i = 0; i < 16; ++i) extra += "extra,";
    StartCentral({"--central-faults", extra});
    std::vector<std::thread> callers;
    std::vector<std::string> replies(16);
    for (int i = 0; i < 16; ++i) {
        callers.emplace_back([this, i, &replies] {
            replies[i] = Ask("GetBlockCount1 * *", "R" + std::to_string(i + 1));
        });
    }
    for (auto& t : callers) t.join();
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(replies[i], "GetBlockCount1 R" + std::to_string(i + 1) + " 20");
    }
    // One request at a time, each on its own connection.
    EXPECT_EQ(CountOf(Log("connections"), "Connected to remote"), 16u);
}

TEST_F(CentralClientTest, SilentOrRefusingCentralNodeGivesTheUnreachableReply) {
    // The deadline covers connecting and the greeting too: long enough for a loaded machine to
    // get as far as waiting for the reply.
    TCentralNodeTimings t = TestCentralTimings();
    t.ReplyDeadlineMs = 2000;
    StartCentral({"--central-faults", "silent"}, t);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(Ask("GetBlockCount1 * *"), "URKError * * 15");
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(2000));
    EXPECT_TRUE(HasLogLine(Log("tcp"), TLogType::ERROR, "Server did not respond"));
    EXPECT_TRUE(HasLogLine(Log("tcp"), TLogType::ERROR, "<Remote CN1>[*] did not respond"));
    // The next connection is served again (with the usual limit: a request's whole wait,
    // connecting included, counts against it).
    Client->SetCentralNodeTimings(TestCentralTimings());
    EXPECT_EQ(Ask("GetBlockCount1 * *"), "GetBlockCount1 * 20");

    CentralNodePort = static_cast<uint16_t>(FreeLoopbackPort());
    begin = std::chrono::steady_clock::now();
    EXPECT_EQ(Ask("GetBlockCount1 * *"), "URKError * * 15");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(400));
}

// A caller that asks again the moment its request ended (as the peer server's relays do) must
// not take the central node ahead of one that has been waiting meanwhile.
TEST_F(CentralClientTest, ACallerAskingAgainAtOnceDoesNotOvertakeOneThatWaits) {
    StartCentral({"--relay-delay-ms", "2000"});
    std::thread busy([this] {
        for (int i = 0; i < 3; ++i) Ask("TknCTransfer slow", "A" + std::to_string(i));
    });
    EXPECT_TRUE(WaitUntil([&] { return Central->Requests().size() == 1; }));
    EXPECT_EQ(Ask("GetBlockCount1 * *", "B"), "GetBlockCount1 B 20");
    busy.join();
    const std::vector<std::string> lines = Central->Requests();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "TknCTransfer slow A0");
    EXPECT_EQ(lines[1], "GetBlockCount1 * * B");
}

// Cancelling ends a request that waits for a silent central node at once, with the reply of a
// central node that did not answer, and every later request without sending it.
TEST_F(CentralClientTest, CancelledRequestsEndAtOnceAsUnanswered) {
    StartCentral({"--central-faults", "silent"}, TCentralNodeTimings());
    std::atomic<bool> done{false};
    std::string reply;
    std::thread caller([&] {
        reply = Ask("GetBlockCount1 * *", "R1");
        done = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return Central->Requests().size() == 1; }));
    Client->CancelRequests();
    // The deadline of 15 s is not waited for.
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 5000));
    caller.join();
    EXPECT_EQ(reply, "URKError * * 15");
    EXPECT_EQ(Ask("GetBlockCount1 * *", "R2"), "URKError * * 15");
    EXPECT_EQ(Central->Requests().size(), 1u);
}

TEST_F(CentralClientTest, SilentCentralNodeAtFullSpeedAnswersAfterFifteenSeconds) {
    StartCentral({"--central-faults", "silent"}, TCentralNodeTimings());
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(Ask("GetBlockCount1 * *"), "URKError * * 15");
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(took, std::chrono::seconds(15));
    EXPECT_LT(took, std::chrono::seconds(40));
}

// A request of AClient on a thread of its own.
std::unique_ptr<TAsyncCall> Asking(TNodeClient& AClient, const std::string& AReqID,
                                   const std::string& ARequest) {
    return std::make_unique<TAsyncCall>(
        [&AClient, AReqID, ARequest] { return AClient.DoRequest(AReqID, ARequest); });
}

// A central node that holds a reply (here until the test lets it go) keeps the connection; the
// callers behind it end with the unreachable reply within their own limit, unsent, while the
// first still waits. They used to wait for the connection without bound, then each for its own
// deadline: the k-th caller of a silent central node ended after k deadlines.
TEST_F(CentralClientTest, CallersBehindAHeldRequestEndWithinTheirOwnLimit) {
    TCentralNodeTimings first = TestCentralTimings();
    first.ReplyDeadlineMs = 60000;
    StartCentral({"--reply-delay", "GetBlockCount1:-1"}, first);
    auto a = Asking(*Client, "A", "GetBlockCount1 * *");
    ASSERT_TRUE(WaitUntil([&] { return Central->Requests().size() == 1; }));
    TCentralNodeTimings later = TestCentralTimings();
    later.ReplyDeadlineMs = 500;
    Client->SetCentralNodeTimings(later);
    auto b = Asking(*Client, "B", "GetBlockCount1 * *");
    auto c = Asking(*Client, "C", "GetBlockCount1 * *");
    ASSERT_TRUE(WaitUntil([&] { return b->Done() && c->Done(); }));
    EXPECT_FALSE(a->Done());
    EXPECT_EQ(b->Result(), "URKError * * 15");
    EXPECT_EQ(c->Result(), "URKError * * 15");
    ASSERT_EQ(Central->Command("release"), "ok");
    a->Join();
    EXPECT_EQ(a->Result(), "GetBlockCount1 A 20");
    EXPECT_EQ(Central->Requests(), std::vector<std::string>{"GetBlockCount1 * * A"});
}

// A request whose turn comes late in its caller's limit is written and hears its reply, which the
// central node sends after that limit: once written, a request's reply time counts from the write.
// A holds the connection (the central node never answers it) for its reply time of 4 s; B, asked
// right after with a limit of 6 s, gets its turn about two seconds before its limit, and the
// central node answers it 3.5 s after it arrived. B used to be written and then given up at its
// limit counted from the asking, the answer on its way: "no answer" for a request the central node
// had carried out. What each heard is compared with the central node's record of what it received.
TEST_F(CentralClientTest, ARequestWhoseTurnComesLateHearsTheReplyThatComesAfterItsLimit) {
    TCentralNodeTimings first = TestCentralTimings();
    first.ReplyDeadlineMs = 4000;
    StartCentral({"--reply-delay", "GetUPubliKey:-1,GetBlockCount1:3500"}, first);
    auto a = Asking(*Client, "A", "GetUPubliKey * KQTmwub3R58 1");
    ASSERT_TRUE(WaitUntil([&] { return Central->Requests().size() == 1; }));
    TCentralNodeTimings later = TestCentralTimings();
    later.ReplyDeadlineMs = 6000;
    Client->SetCentralNodeTimings(later);
    auto b = Asking(*Client, "B", "GetBlockCount1 * *");
    a->Join();
    b->Join();
    EXPECT_EQ(Central->Requests(),
              (std::vector<std::string>{"GetUPubliKey * KQTmwub3R58 1 A", "GetBlockCount1 * * B"}));
    // A was received and never answered: no answer within its reply time.
    EXPECT_EQ(a->Result(), "URKError * * 15");
    // B was received and answered: its caller hears the answer (the chain's 20 blocks).
    EXPECT_EQ(b->Result(), "GetBlockCount1 B 20");
}

// At stop (CancelRequests), a request whose line the central node has keeps a grace for its
// reply: a registration the central node carried out still reaches its caller. Requests not yet
// written end at once, unsent: the one waiting for the connection and any asked after. A written
// request whose reply does not come within the grace ends unanswered. Every request used to end
// at once.
TEST_F(CentralClientTest, AtStopAWrittenRequestKeepsAGraceForItsReply) {
    for (const bool released : {true, false}) {
        SCOPED_TRACE(released ? "answered within the grace" : "not answered");
        TCentralNodeTimings t = TestCentralTimings();
        t.ReplyDeadlineMs = 60000;
        t.StopGraceMs = released ? 60000 : 200;
        StartCentral({"--reply-delay", "RegLight:-1"}, t);
        TOpenSslKey key("5b2c3d4e5f60718293a4b5c6d7e8f9011223344556677889900aabbccddeeff0");
        const std::string reg = "RegLight * " + key.Address() + "@w.x 5 1 5 " + key.PublicKey();
        auto a = Asking(*Client, "A", reg);
        ASSERT_TRUE(WaitUntil([&] { return Central->Requests().size() == 1; }));
        auto b = Asking(*Client, "B", "GetBlockCount1 * *");
        Client->CancelRequests();
        ASSERT_TRUE(WaitUntil([&] { return b->Done(); }));
        EXPECT_EQ(b->Result(), "URKError * * 15");
        EXPECT_EQ(Ask("GetBlockCount1 * *", "C"), "URKError * * 15");
        if (released) {
            EXPECT_FALSE(a->Done());
            ASSERT_EQ(Central->Command("release"), "ok");
        }
        a->Join();
        if (released) {
            EXPECT_EQ(a->Result(), "RegLight A 11 " + key.Address());
        } else {
            EXPECT_EQ(a->Result(), "URKError * * 15");
        }
        EXPECT_EQ(Central->Requests().size(), 1u);
        Client.reset();
        Central.reset();
    }
}

// A request that changes something (a transfer, a registration, a token creation, a relay) whose
// line was written and got no answer may have been carried out: its caller hears "outcome
// unknown", whichever way the answer failed to come. "No answer" (code 15) is heard only for one
// of which nothing was written. What each caller heard is compared with the central node's record
// of what it received. A written request used to be heard as "no answer", like one never sent.
TEST_F(CentralClientTest, AChangeWrittenWithoutAnAnswerIsHeardAsOutcomeUnknown) {
    struct TCase {
        const char* Name;
        std::vector<std::string> Args;
        enum { None, CancelAfterWrite, CancelBefore, HeldTurn, Refused } Event;
        bool Received;
        bool Answered;
    };
    const TCase cases[] = {
        {"answered", {}, TCase::None, true, true},
        {"answered after its reply time",
         {"--reply-delay", "TokenTransfer:3000"},
         TCase::None,
         true,
         false},
        {"the central node closes after reading it",
         {"--central-faults", "hangup"},
         TCase::None,
         true,
         false},
        {"the stop's grace runs out",
         {"--reply-delay", "TokenTransfer:-1"},
         TCase::CancelAfterWrite,
         true,
         false},
        {"the stop came before it was written", {}, TCase::CancelBefore, false, false},
        {"its turn did not come in time",
         {"--reply-delay", "GetBlockCount1:-1"},
         TCase::HeldTurn,
         false,
         false},
        {"the central node refuses the connection", {}, TCase::Refused, false, false},
    };
    const std::string transfer = "TokenTransfer * ipa" + std::string(31, 'k') + " * 0xabc 1 1";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TCentralNodeTimings t = TestCentralTimings();
        t.ReplyDeadlineMs = 1000;
        t.StopGraceMs = 200;
        StartCentral(c.Args, t);
        std::unique_ptr<TAsyncCall> holder;
        if (c.Event == TCase::HeldTurn) {
            TCentralNodeTimings held = t;
            held.ReplyDeadlineMs = 60000;
            Client->SetCentralNodeTimings(held);
            holder = Asking(*Client, "H", "GetBlockCount1 * *");
            ASSERT_TRUE(WaitUntil([&] { return Central->Requests().size() == 1; }));
            Client->SetCentralNodeTimings(t);
        }
        if (c.Event == TCase::CancelBefore) Client->CancelRequests();
        if (c.Event == TCase::Refused) CentralNodePort = static_cast<uint16_t>(FreeLoopbackPort());
        TAsyncCall call([&] { return Client->DoChangeRequest("T", transfer); });
        if (c.Event == TCase::CancelAfterWrite) {
            ASSERT_TRUE(WaitUntil([&] { return !Central->Requests().empty(); }));
            Client->CancelRequests();
        }
        call.Join();
        if (holder) {
            ASSERT_EQ(Central->Command("release"), "ok");
            holder->Join();
        }
        size_t received = 0;
        for (const std::string& line : Central->Requests())
            if (line == transfer + " T") ++received;
        EXPECT_EQ(received, c.Received ? 1u : 0u);
        if (c.Answered) {
            EXPECT_EQ(call.Result().rfind("URKError T ", 0), 0u) << call.Result();  // refused
        } else if (c.Received) {
            EXPECT_EQ(call.Result(), kOutcomeUnknownReply);
        } else {
            EXPECT_EQ(call.Result(), "URKError * * 15");
        }
        Client.reset();
        Central.reset();
    }
}

// A reply after a megabyte of empty lines, or of lines for another request, sent in pieces of
// 4 KiB and in one burst, is found: each line is looked at once and the others are dropped (how
// fast: bench_central).
TEST_F(CentralClientTest, AReplyAfterAMegabyteOfEmptyOrForeignLinesIsFound) {
    TCentralNodeTimings t = TestCentralTimings();
    t.ReplyDeadlineMs = 60000;  // a failure must come from the reading, not from the pace
    StartCentral({}, t);
    for (const char* flood : {"empty 1000000 4096", "foreign 1000000 4096",
                              "empty 1000000 1048576", "foreign 1000000 1048576"}) {
        ASSERT_EQ(Central->Command(std::string("reply-flood ") + flood), "ok");
        EXPECT_EQ(Ask("GetBlockCount1 * *", "R1"), "GetBlockCount1 R1 20") << flood;
    }
    EXPECT_EQ(CountOf(Log("tcp"), "bytes for one reply"), 0u);
}

// A central node that repeats a request back: every secret word of the request is masked wherever
// it appears in the logged reply, and control characters in a reply are written as codes. The
// passwords used to be logged in the clear.
TEST_F(CentralClientTest, TheTcpLogHidesSecretsARepliedCentralNodeRepeats) {
    StartCentral({"--central-faults", "echo,echo,echo,controls"});
    TOpenSslKey key("6b2c3d4e5f60718293a4b5c6d7e8f9011223344556677889900aabbccddeeff0");
    const std::string login = key.Address() + "@w.x", password = "Pw-9f3kq7x";
    const std::vector<std::string> reg =
        Words(Ask("RegLight * " + login + " " + password + " 1 " + password + " " + key.PublicKey()));
    ASSERT_GE(reg.size(), 6u);
    EXPECT_EQ(reg[4], "echo");
    const std::vector<std::string> auth = Words(Ask("CheckPW * " + login + " " + password + " ipa"));
    ASSERT_GE(auth.size(), 6u);
    const std::string session = auth[2];
    EXPECT_EQ(Words(Ask("GetMyPubliKey * " + session))[2], key.PublicKey());
    const std::string reply = Ask("GetBlockCount1 * *", "R5");
    // The block of the new account's starting coins makes 21.
    EXPECT_EQ(reply, "GetBlockCount1 R5 21 a" + std::string(1, '\0') + "b\x1b[31mc\x7f" "d");
    const std::string tcp = Log("tcp");
    for (const std::string& secret : {password, session}) {
        EXPECT_EQ(tcp.find(secret), std::string::npos) << secret;
    }
    // The echoed requests are there, masked.
    EXPECT_NE(tcp.find("echo RegLight * " + login + " *** 1 *** " + key.PublicKey()),
              std::string::npos)
        << tcp;
    EXPECT_TRUE(HasLogLine(tcp, TLogType::INCOM, "<Remote CN4>[R5] GetBlockCount1 R5 21 a#0b#27[31mc#127d"))
        << tcp;
    for (const char raw : {'\0', '\x1b', '\x7f'}) {
        EXPECT_EQ(tcp.find(raw), std::string::npos) << int(raw);
    }
}

}  // namespace
