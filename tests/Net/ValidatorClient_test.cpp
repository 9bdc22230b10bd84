// TNodeClient.DoRequestToValidator over real TCP against the stand-in validator, with transfers
// signed by OpenSSL: the answer and its log lines, the validator's refusals, and the three
// attempts over the node pool with every kind of failed exchange.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "App/App.Exceptions.h"
#include "App/App.Logs.h"
#include "App/App.Strings.h"
#include "Net/Net.Client.h"
#include "Net/Net.Data.h"
#include "Net/PeerServerTestSupport.h"
#include "Sync/SyncTestSupport.h"
#include "support/CentralStandin.h"
#include "support/ExceptionMessage.h"
#include "support/LogLines.h"
#include "support/AsyncCall.h"
#include "support/OpenSslKey.h"
#include "support/Wait.h"

namespace {

using synctest::TChainSpec;
using synctest::TStandin;
using synctest::WriteChainFolder;

std::vector<std::string> Words(const std::string& AText) { return SplitString(AText, ' '); }

class ValidatorClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logs = new TLogs(Dir.Path());
        Data = Dir / "net";
        WriteChainFolder(Data, TChainSpec{10, 20, {}, 7});
        Node = std::make_unique<TStandin>(Data);
        ASSERT_TRUE(Node->Running());
        Central = std::make_unique<TCentralStandin>(Data, Node->Address());
        ASSERT_TRUE(Central->Running());
        CentralNodeHost = "127.0.0.1";
        CentralNodePort = Central->CentralPort();
        NodesManager.Clear();
        NodesManager.AddNodeToPool(Central->Node());
        Client = std::make_unique<TNodeClient>();
        Client->SetCentralNodeTimings(TestCentralTimings());
        TValidatorTimings t;
        t.ReceiveTimeoutMs = 3000;
        Client->SetValidatorTimings(t);
        // Alice registers, logs in and creates a token with 2 decimals; Bob registers.
        Register(Alice, "alice");
        Register(Bob, "bob");
        std::string session =
            Words(Client->DoRequest("*", "CheckPW * " + Alice.Address() + "@w.x alice ipa"))[2];
        std::vector<std::string> token = Words(Client->DoRequest(
            "*",
            "AddNewIcoToken * <" + session +
                "> <0> <Token for the tests> <Test token> <TST> <1000> <2> <6> <2> <a> <b> <3>"));
        ASSERT_EQ(token.size(), 4u);
        TokenID = token[3];
        // The stand-in names a new token "0x" and the first 40 digits of its hash.
        Token = token[2].substr(0, 40);
    }
    void TearDown() override {
        Client.reset();
        Central.reset();
        Node.reset();
        NodesManager.Clear();
        delete Logs;
        Logs = nullptr;
        CentralNodeHost = kDefaultCentralNodeHost;
        CentralNodePort = kDefaultCentralNodePort;
    }

    void Register(const TOpenSslKey& AKey, const std::string& APassword) {
        ASSERT_EQ(
            Words(Client->DoRequest("*", "RegLight * " + AKey.Address() + "@w.x " + APassword +
                                             " 1 " + APassword + " " + AKey.PublicKey()))[0],
            "RegLight");
    }

    // The request of a token transfer as the program builds it, signed by ASigner.
    std::string Transfer(const std::string& AAmount, const TOpenSslKey& ASigner,
                         const std::string& ASignedAmount = std::string()) {
        const std::string from = Alice.Address().substr(2), to = Bob.Address().substr(2);
        const std::string line =
            from + " " + to + " " + Token + " " + (ASignedAmount.empty() ? AAmount : ASignedAmount);
        return "TknCTransfer * " + from + " " + to + " " + AAmount + " <" + line + "> " +
               ASigner.Sign(line) + " " + ASigner.PublicKey() + " " + Token;
    }

    std::string BobsTokens() {
        return Central->Command("token-balance " + TokenID + " " + Bob.Address());
    }
    std::string Log(const std::string& AStream) { return ReadLogStream(Dir.Path(), AStream); }

    TTempDir Dir;
    std::string Data;
    std::unique_ptr<TStandin> Node;
    std::unique_ptr<TCentralStandin> Central;
    std::unique_ptr<TNodeClient> Client;
    TOpenSslKey Alice{"3b2c3d4e5f60718293a4b5c6d7e8f9011223344556677889900aabbccddeeff0"};
    TOpenSslKey Bob{"4b2c3d4e5f60718293a4b5c6d7e8f9011223344556677889900aabbccddeeff0"};
    std::string TokenID, Token;
};

TEST_F(ValidatorClientTest, SignedTransferIsAnsweredOnceAndLogged) {
    const std::string request = Transfer("2.5", Alice);
    const std::string reply = Client->DoRequestToValidator(request);
    std::vector<std::string> words = Words(reply);
    ASSERT_EQ(words.size(), 4u) << reply;
    EXPECT_EQ(words[0] + " " + words[1] + " " + words[2], "TknCTransfer * OK");
    EXPECT_EQ(words[3].size(), 64u);
    EXPECT_EQ(BobsTokens(), "token-balance 250");
    const std::string tcp = Log("tcp");
    EXPECT_TRUE(HasLogLine(tcp, TLogType::OUTGO, "<To " + Central->Node() + ">[100]: " + request));
    EXPECT_TRUE(HasLogLine(tcp, TLogType::INCOM, "<From " + Central->Node() + ">[100]: " + reply));
    EXPECT_EQ(Central->Requests().back(), "100 " + request);
    // A signature already accepted is refused.
    EXPECT_EQ(Client->DoRequestToValidator(request), "URKError U16 * 41502 <UserKey:*>");
    EXPECT_EQ(BobsTokens(), "token-balance 250");
}

TEST_F(ValidatorClientTest, RelayedTransferIsAnsweredByTheCentralNodeLikeAValidator) {
    // A peer relays the request as it came, with the request ID the peer chose.
    std::string request = Transfer("3", Alice);
    request.replace(request.find(" * "), 3, " R9 ");
    const std::vector<std::string> words = Words(Client->DoRequest("R9", request));
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words[0] + " " + words[1] + " " + words[2], "TknCTransfer R9 OK");
    EXPECT_EQ(BobsTokens(), "token-balance 300");
    EXPECT_EQ(Client->DoRequest("R9", request), "URKError R9 * 41502");
}

TEST_F(ValidatorClientTest, ValidatorRefusesWhatItCannotAccept) {
    struct TCase {
        std::string Request, Code, Why;
    };
    std::string badSignature = Transfer("1", Alice);
    char& digit = badSignature[badSignature.find("> ") + 2 + 20];  // inside r
    digit = digit == '0' ? '1' : '0';
    std::string otherLine = Transfer("1", Alice);
    otherLine.replace(otherLine.find(" <") + 2, 1,
                      otherLine[otherLine.find(" <") + 2] == 'f' ? "e" : "f");
    const TCase cases[] = {
        {badSignature, "41502", "signature does not verify"},
        {otherLine, "41502", "signed line is not the request's"},
        {Transfer("1", Bob), "41502", "signed with a key that is not the sender's"},
        {Transfer("1", Alice, "2"), "41502", "signed another amount"},
        {Transfer("5000", Alice), "110", "more than the sender has"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(Client->DoRequestToValidator(c.Request),
                  "URKError U16 * " + c.Code + " <UserKey:*>")
            << c.Why;
    }
    Central->Command("validator-faults hold");
    EXPECT_EQ(Client->DoRequestToValidator(Transfer("1", Alice)),
              "URKError U16 * 41505 <UserKey:*>");
    EXPECT_EQ(BobsTokens(), "token-balance 0");
}

// A validator that received the request whole may have carried it out whatever became of its
// answer: the request is never sent to another validator (here the pool's only node stands for
// every validator), so the transfer cannot be carried out twice, and its caller hears "outcome
// unknown", not "try later". It used to be sent up to three times, and then heard as a validator
// that did not answer.
TEST_F(ValidatorClientTest, ARequestAValidatorReceivedIsNeverSentToAnother) {
    struct TCase {
        std::string Faults;
        bool Answered;
    };
    const TCase cases[] = {
        {"close", false},        // closed without a reply
        {"len:2000000", false},  // a length no reply can have
        {"len:-1", false},       // a negative length
        {"silent", false},       // the receive time-out
        {"zero", false},         // a reply of length 0
        {"closeafter", true},    // the goodbye after a whole reply is not needed
        {"unreachable", true},   // its central node did not answer: the 41500 is the reply
    };
    TValidatorTimings t;
    t.ReceiveTimeoutMs = 300;
    t.ReplyWaitMs = 300;
    Client->SetValidatorTimings(t);
    int amount = 1, received = 0;
    for (const TCase& c : cases) {
        Central->Command("validator-faults " + c.Faults + ",close,close");
        const size_t before = Central->Requests().size();
        const std::string request = Transfer(std::to_string(amount), Alice);
        if (c.Faults == "unreachable") {
            EXPECT_EQ(Client->DoRequestToValidator(request), "URKError U16 * 41500 <UserKey:*>");
        } else if (c.Answered) {
            EXPECT_EQ(Words(Client->DoRequestToValidator(request))[2], "OK") << c.Faults;
            received += amount * 100;
            ++amount;
        } else {
            EXPECT_NE(
                MessageOf<EOutcomeUnknownError>([&] { Client->DoRequestToValidator(request); }), "")
                << c.Faults;
        }
        // The validators' record: the request arrived once.
        const std::vector<std::string> record = Central->Requests();
        ASSERT_EQ(record.size(), before + 1) << c.Faults;
        EXPECT_EQ(record.back(), "100 " + request) << c.Faults;
        EXPECT_EQ(BobsTokens(), "token-balance " + std::to_string(received)) << c.Faults;
        Central->Command("validator-faults ok");
    }
    EXPECT_EQ(CountOf(Log("connections"), "Changing validator..."), 0u);
    EXPECT_EQ(CountOf(Log("connections"), "it is not sent to another validator"), 5u);
}

// A token transfer whose validator is another copy of this program (a peer server relaying through
// its own node client, in this process) to the stand-in central node, with every time limit of both
// scaled to a quarter. The validator writes the relay when its central connection is free (held by
// another request of its own until the moment of the row, counted from the relay's arrival); the
// central node carries the transfer out and answers this long after it received it; either side
// may stop at a moment of the row. What the sending caller heard, through the program's own
// reading of the reply, is compared with the central node's record of what it received and with
// its ledger: a transfer received is carried out, so its caller must hear it done or "outcome
// unknown", never "not sent, safe to send again"; one never received must be heard "not sent".
// The sender used to wait 10 s and hear "try later" for relays written late or answered late, and
// a stopping validator answered 41500 for a relay it had written.
enum class THeard { Done, NotSent, Unknown, DoneOrNotSent, UnknownOrNotSent };

struct TRelayRow {
    enum class TStop { None, Sender, Validator };
    const char* Name;
    int WriteAtMs;          // the validator's central connection frees up (0: free at once)
    int CarriedOutAfterMs;  // the central node's delay after it received the relay
    TStop Stop;
    int StopAtMs;  // from the relay's arrival; -1: the sender stopped before sending
    THeard Heard;  // the two-way rows write within the last tenth of a second of the relay wait
};

void PrintTo(const TRelayRow& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

class ValidatorRelayTiming : public ValidatorClientTest,
                             public ::testing::WithParamInterface<TRelayRow> {};

// What the program makes of a token transfer's reply or failure, as the API and the window map it.
std::string HeardOf(const std::function<std::string()>& ASend) {
    try {
        const std::vector<std::string> words =
            Words(CheckReply(TReplyCommand::TokenTransfer, ASend()));
        return words.size() > 2 && words[2] == "OK" ? "done" : "another reply";
    } catch (const EOutcomeUnknownError&) {
        return "unknown";
    } catch (const EValidatorDidNotAnswerError&) {
        return "not sent";
    } catch (const ESocketError&) {
        return "not sent";  // the validator's 41500
    } catch (const std::exception& e) {
        return std::string("failed: ") + e.what();
    }
}

TEST_P(ValidatorRelayTiming, TheCallerHearsWhatTheCentralNodeDid) {
    using TStop = TRelayRow::TStop;
    const TRelayRow& row = GetParam();
    constexpr double kScale = 0.25;
    auto at = [](int AMs) { return std::chrono::milliseconds(static_cast<int>(AMs * kScale)); };
    // The validator: its own node client to the central node, and its peer server.
    TNodeClient relayClient;
    relayClient.SetCentralNodeTimings(TCentralNodeTimings().Scaled(kScale));
    auto core = std::make_shared<peertest::TServerCore>();
    core->SetConfirm([&](const std::string& AReqID, const std::string& AText) {
        return relayClient.DoChangeRequest(AReqID, AText);
    });
    auto validator = std::make_unique<peertest::TRunningServer>(core, kScale);
    ASSERT_GT(validator->Port(), 0);
    NodesManager.Clear();
    NodesManager.AddNodeToPool("127.0.0.1:" + std::to_string(validator->Port()));
    Client->SetValidatorTimings(TValidatorTimings().Scaled(kScale));
    ASSERT_EQ(Central->Command("relay-delay " +
                               std::to_string(static_cast<int>(row.CarriedOutAfterMs * kScale))),
              "ok");
    // The validator's central connection is taken until the row's moment.
    std::unique_ptr<TAsyncCall> holder;
    if (row.WriteAtMs > 0) {
        ASSERT_EQ(Central->Command("reply-delay GetBlockCount1 -1"), "ok");
        holder = std::make_unique<TAsyncCall>(
            [&] { return relayClient.DoRequest("H1", "GetBlockCount1 * *"); });
        ASSERT_TRUE(WaitUntil([&] {
            const std::vector<std::string> record = Central->Requests();
            return !record.empty() && record.back() == "GetBlockCount1 * * H1";
        }));
    }
    if (row.Stop == TStop::Sender && row.StopAtMs < 0) Client->CancelRequests();

    std::string request = Transfer("1.25", Alice);
    request.replace(request.find(" * "), 3, " T1 ");
    TAsyncCall sender(
        [&] { return HeardOf([&] { return Client->DoRequestToValidator(request); }); });
    std::thread validatorStop;
    if (row.Stop != TStop::Sender || row.StopAtMs >= 0) {
        ASSERT_TRUE(WaitUntil([&] { return validator->Server().PendingRelays() == 1; }))
            << sender.Result();
        const auto arrival = std::chrono::steady_clock::now();
        // The moments of the row, in their order.
        std::vector<std::pair<int, std::function<void()>>> moments;
        if (row.WriteAtMs > 0)
            moments.push_back({row.WriteAtMs, [&] { Central->Command("release"); }});
        if (row.Stop == TStop::Sender)
            moments.push_back({row.StopAtMs, [&] { Client->CancelRequests(); }});
        if (row.Stop == TStop::Validator) {
            moments.push_back({row.StopAtMs, [&] {
                                   // As the core stops: its requests first, then its peer server.
                                   relayClient.CancelRequests();
                                   validatorStop = std::thread([&] { validator.reset(); });
                               }});
        }
        std::sort(moments.begin(), moments.end(),
                  [](const auto& A, const auto& B) { return A.first < B.first; });
        for (auto& moment : moments) {
            std::this_thread::sleep_until(arrival + at(moment.first));
            moment.second();
        }
    }
    sender.Join();
    if (validatorStop.joinable()) validatorStop.join();
    if (holder) {
        Central->Command("release");
        holder->Join();
    }
    const std::string heard = sender.Result();
    // The relay has ended at the validator: nothing of it can be written later.
    if (validator) ASSERT_TRUE(WaitUntil([&] { return validator->Server().PendingRelays() == 0; }));

    size_t received = 0;
    for (const std::string& line : Central->Requests())
        if (line.rfind("TknCTransfer T1 ", 0) == 0) ++received;
    EXPECT_LE(received, 1u);
    if (received == 1) {
        // Carried out: its caller must never have been told to send it again.
        EXPECT_TRUE(heard == "done" || heard == "unknown") << heard;
        EXPECT_TRUE(WaitUntil([&] { return BobsTokens() == "token-balance 125"; })) << BobsTokens();
    } else {
        EXPECT_EQ(heard, "not sent");
        EXPECT_EQ(BobsTokens(), "token-balance 0");
    }
    switch (row.Heard) {
        case THeard::Done:
            EXPECT_EQ(heard, "done");
            break;
        case THeard::NotSent:
            EXPECT_EQ(heard, "not sent");
            break;
        case THeard::Unknown:
            EXPECT_EQ(heard, "unknown");
            break;
        case THeard::DoneOrNotSent:
            EXPECT_TRUE(heard == "done" || heard == "not sent") << heard;
            break;
        case THeard::UnknownOrNotSent:
            EXPECT_TRUE(heard == "unknown" || heard == "not sent") << heard;
            break;
    }
}

using TStop = TRelayRow::TStop;

INSTANTIATE_TEST_SUITE_P(
    Rows, ValidatorRelayTiming,
    ::testing::Values(
        TRelayRow{"WrittenAtOnceDoneAfterOneSecond", 0, 1000, TStop::None, 0, THeard::Done},
        TRelayRow{"WrittenAtSevenDoneAfterOne", 7000, 1000, TStop::None, 0, THeard::Done},
        TRelayRow{"WrittenAtSevenPointNineDoneAfterOne", 7900, 1000, TStop::None, 0,
                  THeard::DoneOrNotSent},
        TRelayRow{"WrittenAtOnceDoneAfterEleven", 0, 11000, TStop::None, 0, THeard::Done},
        TRelayRow{"WrittenAtSevenDoneAfterEleven", 7000, 11000, TStop::None, 0, THeard::Done},
        TRelayRow{"WrittenAtSevenPointNineDoneAfterEleven", 7900, 11000, TStop::None, 0,
                  THeard::DoneOrNotSent},
        TRelayRow{"WrittenAtOnceDoneAfterSixteen", 0, 16000, TStop::None, 0, THeard::Unknown},
        TRelayRow{"WrittenAtSevenDoneAfterSixteen", 7000, 16000, TStop::None, 0, THeard::Unknown},
        TRelayRow{"WrittenAtSevenPointNineDoneAfterSixteen", 7900, 16000, TStop::None, 0,
                  THeard::UnknownOrNotSent},
        TRelayRow{"NotWrittenWithinItsEightSeconds", 9000, 1000, TStop::None, 0, THeard::NotSent},
        TRelayRow{"SenderStopsBeforeSending", 0, 1000, TStop::Sender, -1, THeard::NotSent},
        TRelayRow{"SenderStopsWhileTheRelayWaitsForItsTurn", 7000, 1000, TStop::Sender, 3000,
                  THeard::Done},
        TRelayRow{"SenderStopsWhileTheCentralNodeHoldsTheRelay", 0, 11000, TStop::Sender, 3000,
                  THeard::Done},
        TRelayRow{"ValidatorStopsWhileTheRelayWaitsForItsTurn", 7000, 1000, TStop::Validator, 3000,
                  THeard::NotSent},
        TRelayRow{"ValidatorStopsWhileTheCentralNodeHoldsTheRelay", 0, 11000, TStop::Validator,
                  3000, THeard::Unknown}),
    [](const ::testing::TestParamInfo<TRelayRow>& AInfo) { return AInfo.param.Name; });

// Cancelling (the program stops) ends at once a request that has not been sent, as a validator
// that did not answer, and every later one without sending it. A request the validator received
// whole is waited for its whole reply time all the same (the validator may be carrying it out),
// and then heard as "outcome unknown". Cancelling used to end it at once as "try later".
TEST_F(ValidatorClientTest, CancellingEndsOnlyTheRequestsNotSent) {
    Central->Command("validator-faults silent");
    TValidatorTimings t;
    t.ReplyWaitMs = 1500;
    Client->SetValidatorTimings(t);
    const size_t before = Central->Requests().size();
    std::string message;
    const auto start = std::chrono::steady_clock::now();
    TAsyncCall caller([&] {
        message = MessageOf<EOutcomeUnknownError>(
            [&] { Client->DoRequestToValidator(Transfer("1", Alice)); });
        return std::string();
    });
    ASSERT_TRUE(WaitUntil([&] { return Central->Requests().size() == before + 1; }));
    Client->CancelRequests();
    caller.Join();
    EXPECT_NE(message, "");
    // Not ended by the cancel: it waited for the reply time counted from its send.
    EXPECT_GE(caller.DoneAt() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(MessageOf<EValidatorDidNotAnswerError>(
                  [&] { Client->DoRequestToValidator(Transfer("2", Alice)); }),
              "");
    EXPECT_EQ(Central->Requests().size(), before + 1);
    EXPECT_EQ(CountOf(Log("connections"), "Changing validator..."), 0u);
    EXPECT_EQ(BobsTokens(), "token-balance 0");
}

// Each transfer waiting for a validator holds a socket, and those sockets come out of the
// descriptors kept for the sync: past the bound, a transfer is refused at once and never sent,
// and a place is given back when its transfer ends.
TEST_F(ValidatorClientTest, TransfersWaitingForValidatorsAreBounded) {
    constexpr int kBound = TNodeClient::kMaxValidatorRequests;
    std::string faults = "validator-faults held";
    for (int i = 1; i < kBound; ++i) faults += ",held";
    Central->Command(faults);
    TValidatorTimings t;
    t.ReplyWaitMs = 120000;  // they wait until the validator closes their connections
    Client->SetValidatorTimings(t);
    const size_t before = Central->Requests().size();
    std::atomic<int> unanswered{0};
    std::vector<std::thread> waiting;
    for (int i = 0; i < kBound; ++i)
        waiting.emplace_back([&] {
            if (MessageOf<EOutcomeUnknownError>(
                    [&] { Client->DoRequestToValidator(Transfer("1", Alice)); }) != "")
                ++unanswered;
        });
    ASSERT_TRUE(WaitUntil([&] { return Central->Requests().size() == before + kBound; }, 30000))
        << Central->Requests().size() - before << " of " << kBound << " received";
    EXPECT_EQ(MessageOf<EValidatorsBusyError>(
                  [&] { Client->DoRequestToValidator(Transfer("2", Alice)); }),
              "too many transfers wait for validators");
    EXPECT_EQ(Central->Requests().size(), before + kBound);
    Client->CancelRequests();
    ASSERT_EQ(Central->Command("release"), "ok");
    for (auto& thread : waiting) thread.join();
    EXPECT_EQ(unanswered.load(), kBound);
    // Every place was given back: the next transfer is not refused as one too many (a cancelled
    // client ends it unsent, as a validator that did not answer).
    EXPECT_EQ(MessageOf<EValidatorDidNotAnswerError>(
                  [&] { Client->DoRequestToValidator(Transfer("3", Alice)); }),
              "");
    EXPECT_EQ(Central->Requests().size(), before + kBound);
    EXPECT_EQ(BobsTokens(), "token-balance 0");
}

TEST_F(ValidatorClientTest, RefusedConnectionsAreSkippedAndAPoolThatRefusesAllEnds) {
    // A refusing node beside the validator: connect failures are no attempts.
    NodesManager.AddNodeToPool("127.0.0.1:" + std::to_string(FreeLoopbackPort()));
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(Words(Client->DoRequestToValidator(Transfer(std::to_string(i), Alice)))[2], "OK");
    }
    EXPECT_EQ(CountOf(Log("connections"), "Changing validator..."), 0u);

    NodesManager.Clear();
    for (int port : FreeLoopbackPorts(2)) {
        NodesManager.AddNodeToPool("127.0.0.1:" + std::to_string(port));
    }
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(MessageOf<EValidatorDidNotAnswerError>(
                  [&] { Client->DoRequestToValidator(Transfer("1", Alice)); }),
              "");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    EXPECT_EQ(CountOf(Log("connections"), "Changing validator..."), 0u);
}

}  // namespace
