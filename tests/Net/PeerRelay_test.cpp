// Relayed command-100 requests over real TCP: peers send signed transfers to the peer server,
// which relays them through the node client to the stand-in central node, set to answer relayed
// transfers late. What reached the central node is read from its record of received lines.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Net/Net.Client.h"
#include "Net/Net.Data.h"
#include "Net/PeerServerTestSupport.h"
#include "support/AsyncCall.h"
#include "support/CentralStandin.h"
#include "support/Wait.h"

using namespace peertest;

namespace {

using TClock = std::chrono::steady_clock;

std::string ErrorForm(const std::string& ACode, const std::string& AReqID) {
    return "URKError U16 * " + ACode + " <UserKey:" + AReqID + ">";
}

// A peer that sends one request on a thread of its own; its reply and when it came are kept. It
// waits for the reply up to AWaitMs (a validator client of the program waits 10 s).
class TSender {
public:
    TSender(int APort, const std::string& AText, int AWaitMs = 10000)
        : FPeer(APort), FCall([this, AText, AWaitMs] { return FPeer.Validate(AText, AWaitMs); }) {}
    void Join() { FCall.Join(); }
    bool Done() { return FCall.Done(); }
    std::string Reply() { return FCall.Result(); }
    TClock::time_point AnsweredAt() { return FCall.DoneAt(); }

private:
    TPeer FPeer;
    TAsyncCall FCall;
};

// The stand-in central node behind a node client; a core double relays through that client as
// the core does. The peer server is started by each test with the time limits it needs.
class PeerRelay : public ::testing::Test {
protected:
    void StartCentral(int ARelayDelayMs, std::vector<std::string> AArgs = {}) {
        synctest::WriteChainFolder(Data.Path(), synctest::TChainSpec{10, 20, {}, 7});
        AArgs.insert(AArgs.end(), {"--relay-delay-ms", std::to_string(ARelayDelayMs)});
        Central = std::make_unique<TCentralStandin>(Data.Path(), "", AArgs);
        ASSERT_TRUE(Central->Running());
        CentralNodeHost = "127.0.0.1";
        CentralNodePort = Central->CentralPort();
        // The central node's own time limits are the program's: a 15 s reply deadline.
        Client = std::make_unique<TNodeClient>();
        Core->SetConfirm([this](const std::string& AReqID, const std::string& AText) {
            // As the core relays: "URKError * * 15" only when nothing of it was written.
            const std::string reply = Client->DoChangeRequest(AReqID, AText);
            if (reply != "URKError * * 15") ++Answered;
            return reply;
        });
        AppCore = Core;
    }
    void StartServer(const TNodeServerTimings& ATimings) {
        Server.SetTimings(ATimings);
        Server.Start("127.0.0.1", 0);
        ASSERT_GT(Server.Port(), 0);
    }
    void TearDown() override {
        Server.Stop();
        AppCore.reset();
        Client.reset();
        Central.reset();
        CentralNodeHost = kDefaultCentralNodeHost;
        CentralNodePort = kDefaultCentralNodePort;
    }

    // ACount senders of different keys, request IDs APrefix and 0, 1, ...: the first is with the
    // central node, the others queued behind it in that order (each sender connects on a thread
    // of its own, so the next starts only once the one before is queued). Each waits for its
    // reply up to AWaitMs.
    void QueueRelays(const std::string& APrefix, int ACount,
                     std::vector<std::unique_ptr<TSender>>& ASenders, int AWaitMs = 10000) {
        for (int i = 0; i < ACount; ++i) {
            const std::string id = APrefix + std::to_string(i);
            ASenders.push_back(
                std::make_unique<TSender>(Server.Port(), TSigner::Nth(i).Transfer(id), AWaitMs));
            if (i == 0) {
                ASSERT_TRUE(WaitUntil([&] { return Received(id) == 1; }));
            }
            ASSERT_TRUE(WaitUntil([&] { return Server.PendingRelays() == size_t(i + 1); }));
        }
    }
    // How many lines the central node received that hold AWord as a word.
    size_t Received(const std::string& AWord) {
        size_t n = 0;
        for (const std::string& line : Central->Requests()) {
            if (LineHasWord(line, AWord)) ++n;
        }
        return n;
    }
    // The central node's record, a line each, for failure messages.
    std::string RecordText() {
        std::string text;
        for (const std::string& line : Central->Requests()) text += line + "\n";
        return text;
    }
    // The position of the first received line that holds AWord; -1 when none.
    int PositionOf(const std::string& AWord) {
        const std::vector<std::string> lines = Central->Requests();
        for (size_t i = 0; i < lines.size(); ++i) {
            if (LineHasWord(lines[i], AWord)) return static_cast<int>(i);
        }
        return -1;
    }

    TScopedLogs Log;
    TTempDir Data;
    std::unique_ptr<TCentralStandin> Central;
    std::unique_ptr<TNodeClient> Client;
    std::shared_ptr<TServerCore> Core = std::make_shared<TServerCore>();
    // Relays written to the central node that have ended (answered, or failed after the write).
    std::atomic<int> Answered{0};
    TNodeServer Server;
};

// The central node answers relayed transfers after 12 s. A relay written to it is its: the sender
// hears the central node's own answer when it comes, however long after the relay wait (8 s) that
// is. A relay queued behind it is withdrawn when its sender's 8 s are over: that sender hears 41500
// and the central node never receives it, also once the slow relay has ended. (The written relay's
// sender used to hear 41500 at 8 s, and the same transfer sent again was carried out twice.)
TEST_F(PeerRelay, ASenderToldNoAnswerNeverSeesTheTransferDoneLater) {
    StartCentral(12000);
    StartServer(TNodeServerTimings());
    const TSigner first = TSigner::Nth(1), second = TSigner::Nth(2);

    TSender a1(Server.Port(), first.Transfer("A1"), 60000);
    ASSERT_TRUE(WaitUntil([&] { return Received("A1") == 1; }));
    // Another key, queued behind the relay that is with the central node.
    TSender b1(Server.Port(), second.Transfer("B1"));
    ASSERT_TRUE(WaitUntil([&] { return Server.PendingRelays() == 2; }));
    // The same key right away: the first relay is with the central node.
    TPeer again(Server.Port());
    EXPECT_EQ(again.Validate(first.Transfer("A2")), ErrorForm("41505", "A2"));
    EXPECT_EQ(Answered.load(), 0);

    ASSERT_TRUE(WaitUntil([&] { return b1.Done(); }));
    EXPECT_EQ(b1.Reply(), ErrorForm("41500", "B1"));
    EXPECT_FALSE(a1.Done());
    ASSERT_TRUE(WaitUntil([&] { return a1.Done(); }));
    // The central node's answer: the transfer's hash, for A1.
    EXPECT_EQ(a1.Reply().rfind("URKError A1 ", 0), 0u) << a1.Reply();
    EXPECT_EQ(Answered.load(), 1);
    // Once the slow relay has ended, nothing more of these senders arrived.
    ASSERT_TRUE(WaitUntil([&] { return Server.PendingRelays() == 0; }));
    EXPECT_EQ(Received("A1"), 1u);
    EXPECT_EQ(Received("A2"), 0u);
    EXPECT_EQ(Received("B1"), 0u);

    // A send again after the relay ended is relayed, and the central node's answer comes back.
    ASSERT_EQ(Central->Command("relay-delay 0"), "ok");
    const std::string reply = TPeer(Server.Port()).Validate(first.Transfer("A3"));
    EXPECT_TRUE(LineHasWord(reply, "A3")) << reply;
    EXPECT_NE(reply, ErrorForm("41500", "A3")) << Log.Connections() << RecordText();
    EXPECT_NE(reply, ErrorForm("41505", "A3"));
    EXPECT_EQ(Received("A3"), 1u);
    EXPECT_EQ(TPeer(Server.Port()).Validate(second.Transfer("B2")).rfind("URKError B2 ", 0), 0u);
}

// When the central node answers relayed transfers, counted from their arrival there, and what each
// sender then hears: the central node's own answer for every relay it received, whenever within
// the reply time (15 s from the write) it answered, 41504 ("sent, no answer: outcome unknown") for
// one it did not answer in that time, never 41500 ("not sent"). The single-relay rows halve the
// program's limits (a sender's relay wait of 4 s instead of 8 s, a reply time of 7.5 s instead of
// 15 s) and the times of their names. With two relays (the program's own limits), the second waits
// in the queue until the first is answered at 4.5 s, is written then, 3.5 s before its sender's
// wait would end, and is answered after 9 s. A written relay's sender used to hear 41500 at the end
// of its relay wait, whatever the central node did after, and later 41500 for a relay left
// unanswered, which the central node may have carried out.
struct TRelayTiming {
    const char* Name;
    double Scale;             // of the program's limits
    int AnswerAfterMs;        // the central node's delay for every relayed transfer
    int Relays;               // senders, each queued behind the one before
    bool LastHearsTheAnswer;  // the last sender hears the central node's answer, else 41504
};

void PrintTo(const TRelayTiming& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

class PeerRelayTiming : public PeerRelay, public ::testing::WithParamInterface<TRelayTiming> {};

TEST_P(PeerRelayTiming, EachSenderHearsWhatTheCentralNodeDid) {
    const TRelayTiming& row = GetParam();
    StartCentral(row.AnswerAfterMs);
    Client->SetCentralNodeTimings(TCentralNodeTimings().Scaled(row.Scale));
    StartServer(TNodeServerTimings().Scaled(row.Scale));
    std::vector<std::unique_ptr<TSender>> senders;
    ASSERT_NO_FATAL_FAILURE(QueueRelays("T", row.Relays, senders, 60000));
    for (auto& sender : senders) sender->Join();
    for (int i = 0; i < row.Relays; ++i) {
        const std::string id = "T" + std::to_string(i);
        const std::string reply = senders[i]->Reply();
        // Every relay reached the central node, exactly once.
        EXPECT_EQ(Received(id), 1u) << id << "\n" << RecordText();
        if (i + 1 < row.Relays || row.LastHearsTheAnswer) {
            // The central node's own answer line for this request.
            EXPECT_EQ(reply.rfind("URKError " + id + " ", 0), 0u) << id << ": " << reply;
        } else {
            EXPECT_EQ(reply, ErrorForm("41504", id));
        }
    }
    EXPECT_EQ(Server.PendingRelays(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PeerRelayTiming,
    ::testing::Values(TRelayTiming{"AnsweredAfterSevenPointNineSeconds", 0.5, 3950, 1, true},
                      TRelayTiming{"AnsweredAfterEightPointOneSeconds", 0.5, 4050, 1, true},
                      TRelayTiming{"AnsweredAfterTwelveSeconds", 0.5, 6000, 1, true},
                      TRelayTiming{"AnsweredAfterTwentySecondsPastItsReplyTime", 0.5, 10000, 1,
                                   false},
                      TRelayTiming{"WrittenAfterFourAndAHalfSecondsOfItsEightAndAnsweredAfterNine",
                                   1.0, 4500, 2, true}),
    [](const ::testing::TestParamInfo<TRelayTiming>& AInfo) { return AInfo.param.Name; });

// Eight relays wait (one with the central node, seven queued); the ninth is refused at once and
// Stop withdraws the seven, waiting only for the one in flight.
TEST_F(PeerRelay, AtMostEightWaitAndStopWithdrawsTheQueued) {
    StartCentral(6000);
    TNodeServerTimings timings;
    timings.RelayTimeoutMs = 60000;  // no sender gives up here: only the limit and Stop act
    StartServer(timings);
    std::vector<std::unique_ptr<TSender>> senders;
    ASSERT_NO_FATAL_FAILURE(QueueRelays("Q", 8, senders));
    TPeer ninth(Server.Port());
    EXPECT_EQ(ninth.Validate(TSigner::Nth(8).Transfer("Q8")), ErrorForm("41500", "Q8"));
    // Refused without waiting: the first relay is still with the central node.
    EXPECT_EQ(Answered.load(), 0);
    EXPECT_EQ(Server.PendingRelays(), 8u);

    const auto start = TClock::now();
    Server.Stop();
    // Within the central node's deadline (15 s) and a second; sending the seven would take 42 s
    // more.
    EXPECT_LT(TClock::now() - start, std::chrono::seconds(16));
    EXPECT_EQ(Answered.load(), 1);
    for (auto& sender : senders) sender->Join();
    EXPECT_EQ(Received("Q0"), 1u);
    for (int i = 1; i <= 8; ++i) {
        EXPECT_EQ(Received("Q" + std::to_string(i)), 0u) << i;
    }
    EXPECT_EQ(Server.PendingRelays(), 0u);
}

// Relays and the user's own requests reach the central node in the order they arrived. The
// central node holds every reply until the test lets it go, so each request waits for its turn
// behind the one before; the first holds the connection. A letter per request in the order they
// arrive: R a relay (each of a key of its own), A a request of the user's own (as the API's and
// the window's go through the node client). A relay used to join the turn order only once the
// relay before it had ended: a user's request that came later went first, and a steady stream
// of them kept a relay waiting until its sender's 8 s ran out.
struct TTurnOrder {
    const char* Name;
    const char* Arrivals;
};

void PrintTo(const TTurnOrder& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

class PeerRelayTurnOrder : public PeerRelay, public ::testing::WithParamInterface<TTurnOrder> {};

TEST_P(PeerRelayTurnOrder, EachRequestIsWrittenInItsTurnAndItsCallerHearsItsAnswer) {
    const std::string arrivals = GetParam().Arrivals;
    StartCentral(0, {"--reply-delay", "GetBlockCount1:-1,TknCTransfer:-1"});
    TNodeServerTimings timings;
    timings.RelayTimeoutMs = 60000;  // only the turn order decides here
    StartServer(timings);
    std::vector<std::unique_ptr<TSender>> relays;
    std::vector<std::unique_ptr<TAsyncCall>> users;
    std::vector<std::string> ids;
    for (size_t i = 0; i < arrivals.size(); ++i) {
        const std::string id = std::string(1, arrivals[i]) + std::to_string(i);
        ids.push_back(id);
        if (arrivals[i] == 'R') {
            relays.push_back(std::make_unique<TSender>(
                Server.Port(), TSigner::Nth(static_cast<int>(i)).Transfer(id), 60000));
        } else {
            users.push_back(std::make_unique<TAsyncCall>(
                [this, id] { return Client->DoRequest(id, "GetBlockCount1 * *"); }));
        }
        // In its place before the next one comes: the first with the central node, every later
        // one waiting for its turn.
        if (i == 0) {
            ASSERT_TRUE(WaitUntil([&] { return Received(id) == 1; }));
        } else {
            EXPECT_TRUE(WaitUntil([&] { return Client->CentralRequestsWaiting() == i; }, 5000))
                << id << " does not wait for its turn";
        }
    }
    // One reply let go at a time: the next request is written only after it.
    for (size_t k = 0; k < arrivals.size(); ++k) {
        ASSERT_TRUE(WaitUntil([&] { return Central->Requests().size() == k + 1; }))
            << RecordText();
        ASSERT_EQ(Central->Command("release"), "ok");
    }
    for (auto& relay : relays) relay->Join();
    for (auto& user : users) user->Join();
    // The central node's record: every request once, in the order they arrived.
    const std::vector<std::string> record = Central->Requests();
    ASSERT_EQ(record.size(), ids.size()) << RecordText();
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_TRUE(LineHasWord(record[i], ids[i])) << i << ": " << record[i] << "\n"
                                                    << RecordText();
    }
    // Each caller heard the central node's own answer to its request.
    size_t relay = 0, user = 0;
    for (const std::string& id : ids) {
        if (id[0] == 'R') {
            const std::string reply = relays[relay++]->Reply();
            EXPECT_EQ(reply.rfind("URKError " + id + " ", 0), 0u) << id << ": " << reply;
        } else {
            EXPECT_EQ(users[user++]->Result(), "GetBlockCount1 " + id + " 20");
        }
    }
    EXPECT_EQ(Server.PendingRelays(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PeerRelayTurnOrder,
    ::testing::Values(TTurnOrder{"ARelayBehindARelayGoesBeforeALaterUserRequest", "RRA"},
                      TTurnOrder{"RelaysAndUserRequestsAlternate", "RARARA"},
                      TTurnOrder{"AUserRequestFirstThenRelaysThenAnother", "ARRRA"},
                      TTurnOrder{"EightRelaysBetweenUserRequests", "ARRRRRRRRA"}),
    [](const ::testing::TestParamInfo<TTurnOrder>& AInfo) { return AInfo.param.Name; });

// A relay's sender that closes its connection while the relay waits for its turn can no longer
// hear what the central node does: the relay is withdrawn and never written, also once its turn
// would have come; the relay behind it goes in its turn. It used to be written later all the
// same, under this node's name, with nobody to hear of it.
TEST_F(PeerRelay, ARelayWhoseSenderLeavesWhileWaitingIsNeverWritten) {
    StartCentral(0, {"--reply-delay", "GetBlockCount1:-1"});
    TNodeServerTimings timings;
    timings.RelayTimeoutMs = 60000;  // only the sender's leaving ends its wait
    StartServer(timings);
    std::string users;
    std::thread user([&] { users = Client->DoRequest("U1", "GetBlockCount1 * *"); });
    ASSERT_TRUE(WaitUntil([&] { return Received("U1") == 1; }));
    auto leaving = std::make_unique<TPeer>(Server.Port());
    std::vector<uint8_t> request(5);
    const std::string text = TSigner::Nth(1).Transfer("L1");
    request[0] = kCmdValidation;
    PutInt32LE(request.data() + 1, static_cast<int32_t>(text.size()));
    request.insert(request.end(), text.begin(), text.end());
    ASSERT_TRUE(leaving->Send(request));
    ASSERT_TRUE(WaitUntil([&] { return Server.PendingRelays() == 1; }));
    TSender staying(Server.Port(), TSigner::Nth(2).Transfer("S1"), 60000);
    ASSERT_TRUE(WaitUntil([&] { return Server.PendingRelays() == 2; }));
    leaving->Close();
    // Withdrawn: only the relay that stays waits.
    EXPECT_TRUE(WaitUntil([&] { return Server.PendingRelays() == 1; }, 5000));
    ASSERT_EQ(Central->Command("release"), "ok");
    user.join();
    EXPECT_EQ(users, "GetBlockCount1 U1 20");
    staying.Join();
    EXPECT_EQ(staying.Reply().rfind("URKError S1 ", 0), 0u) << staying.Reply();
    ASSERT_TRUE(WaitUntil([&] { return Server.PendingRelays() == 0; }));
    EXPECT_EQ(Received("S1"), 1u);
    EXPECT_EQ(Received("L1"), 0u) << RecordText();
}

// The user's own request holds the central connection (its reply is held until the test lets
// it go); a relay taken meanwhile waits for the connection. Its sender is answered 41500 when its
// wait runs out: the relay is withdrawn then, and never written once the connection is free. It
// used to be written after the user's request, although its sender had been told "no answer".
TEST_F(PeerRelay, ARelayWaitingForTheConnectionIsWithdrawnWhenItsSenderIsAnswered) {
    StartCentral(0, {"--reply-delay", "GetBlockCount1:-1"});
    TNodeServerTimings timings;
    timings.RelayTimeoutMs = 500;
    StartServer(timings);
    std::string users;
    std::thread user([&] { users = Client->DoRequest("R1", "GetBlockCount1 * *"); });
    ASSERT_TRUE(WaitUntil([&] { return Received("R1") == 1; }));
    const TSigner signer = TSigner::Nth(1);
    TSender sender(Server.Port(), signer.Transfer("W1"));
    ASSERT_TRUE(WaitUntil([&] { return sender.Done(); }));
    EXPECT_EQ(sender.Reply(), ErrorForm("41500", "W1"));
    ASSERT_EQ(Central->Command("release"), "ok");
    user.join();
    EXPECT_EQ(users, "GetBlockCount1 R1 20");
    ASSERT_TRUE(WaitUntil([&] { return Server.PendingRelays() == 0; }));
    EXPECT_EQ(Received("W1"), 0u) << RecordText();
    // The key is free again, and the next transfer is relayed and answered.
    const std::string reply = TPeer(Server.Port()).Validate(signer.Transfer("W2"));
    EXPECT_EQ(reply.rfind("URKError W2 ", 0), 0u) << reply;
    EXPECT_EQ(Received("W2"), 1u);
}

// Connecting and the greeting are no commitment: a relay whose sender is answered while the
// central node has not greeted yet (the greeting is held until the test lets it go) is never
// written. It used to be written once the client stopped waiting for the greeting.
TEST_F(PeerRelay, ARelayIsWithdrawnWhileTheCentralNodeHasNotGreeted) {
    StartCentral(0, {"--greeting-delay-ms", "-1"});
    TCentralNodeTimings central;
    central.GreetingWaitMs = 60000;
    Client->SetCentralNodeTimings(central);
    TNodeServerTimings timings;
    timings.RelayTimeoutMs = 500;
    StartServer(timings);
    TSender sender(Server.Port(), TSigner::Nth(1).Transfer("G1"));
    ASSERT_TRUE(WaitUntil([&] { return sender.Done(); }));
    EXPECT_EQ(sender.Reply(), ErrorForm("41500", "G1"));
    ASSERT_EQ(Central->Command("release"), "ok");
    ASSERT_TRUE(WaitUntil([&] { return Server.PendingRelays() == 0; }));
    ASSERT_EQ(Central->Command("greeting-delay 0"), "ok");
    // A request after it finds the connection as usual, and the record holds nothing of G1.
    EXPECT_EQ(Client->DoRequest("R2", "GetBlockCount1 * *"), "GetBlockCount1 R2 20");
    EXPECT_EQ(Received("G1"), 0u) << RecordText();
}

// Stopping as the core stops (requests cancelled, then the peer server): the relay whose line the
// central node holds gets the stop's grace for its answer, and every sender hears a reply line
// before its connection ends: the central node's answer when it came within the grace, 41504
// ("outcome unknown") for the relay written and left unanswered, 41500 ("not sent") for those
// withdrawn from the queue. The relay with the central node used to see its connection closed
// without a reply (a sending program then tries the next validator), and so could the queued
// ones; then it heard 41500, though the central node had it.
class PeerRelayStop : public PeerRelay {
protected:
    void StopWithFourRelays(bool AAnsweredInGrace) {
        StartCentral(0, {"--reply-delay", "TknCTransfer:-1"});
        TCentralNodeTimings central;
        central.StopGraceMs = AAnsweredInGrace ? 60000 : 100;
        Client->SetCentralNodeTimings(central);
        TNodeServerTimings timings;
        timings.RelayTimeoutMs = 60000;  // only the stop ends the waits here
        StartServer(timings);
        std::vector<std::unique_ptr<TSender>> senders;
        ASSERT_NO_FATAL_FAILURE(QueueRelays("S", 4, senders));
        Client->CancelRequests();
        std::thread stop([&] { Server.Stop(); });
        if (AAnsweredInGrace) {
            // The queued ones are withdrawn while the first one's answer is still awaited.
            for (size_t i = 1; i < senders.size(); ++i) {
                EXPECT_TRUE(WaitUntil([&] { return senders[i]->Done(); })) << i;
            }
            EXPECT_FALSE(senders[0]->Done());
            EXPECT_EQ(Central->Command("release"), "ok");
        }
        stop.join();
        for (auto& sender : senders) sender->Join();
        const std::string first = senders[0]->Reply();
        if (AAnsweredInGrace) {
            EXPECT_EQ(first.rfind("URKError S0 ", 0), 0u) << first;  // the central node's answer
        } else {
            EXPECT_EQ(first, ErrorForm("41504", "S0"));
        }
        for (size_t i = 1; i < senders.size(); ++i) {
            EXPECT_EQ(senders[i]->Reply(), ErrorForm("41500", "S" + std::to_string(i))) << i;
            EXPECT_EQ(Received("S" + std::to_string(i)), 0u) << i;
        }
        EXPECT_EQ(Received("S0"), 1u);
    }
};

TEST_F(PeerRelayStop, AnAnswerWithinTheGraceReachesItsSender) { StopWithFourRelays(true); }

TEST_F(PeerRelayStop, WithoutAnAnswerTheWrittenRelaysSenderHearsOutcomeUnknown) {
    StopWithFourRelays(false);
}

// A request ID that the central node's reply cannot carry back as one word ("<x y1>" is one word
// to this server and two to the central node) is answered 41501 at once, and a peer sending such
// requests in a loop cannot make the sound relays of other keys wait out their time. Such a
// relay used to hold the central connection for the whole reply deadline.
TEST_F(PeerRelay, OnePeerCannotStarveTheRelaysOfOtherKeys) {
    StartCentral(0);
    StartServer(TNodeServerTimings());
    const TSigner hostile = TSigner::Nth(0);
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::thread loop([&] {
        TPeer peer(Server.Port());
        for (int i = 0; !stop.load(); ++i) {
            const std::string id = "<x y" + std::to_string(i) + ">";
            if (peer.Validate(hostile.Transfer(id)) == ErrorForm("41501", id)) ++refused;
        }
    });
    // Not an assertion: the loop's thread must be joined whatever happens.
    EXPECT_TRUE(WaitUntil([&] { return refused.load() > 0; }));
    // One after another, each with a key of its own.
    for (int i = 1; i <= 15; ++i) {
        const std::string id = "K" + std::to_string(i);
        const std::string reply = TPeer(Server.Port()).Validate(TSigner::Nth(i).Transfer(id));
        EXPECT_EQ(reply.rfind("URKError " + id + " ", 0), 0u) << reply;  // the central node's
        EXPECT_EQ(Received(id), 1u) << id;
    }
    stop = true;
    loop.join();
    EXPECT_EQ(Received("<x"), 0u) << RecordText();
}

}  // namespace
