// The peer server: command-100 answers, serving the chain files as the stand-in node does, and
// hostile peers.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

#include "Net/Net.ConnectedClient.h"
#include "Net/Net.RequestGate.h"
#include "Net/PeerServerTestSupport.h"
#include "support/LogLines.h"
#include "support/Wait.h"

using namespace peertest;

namespace {

std::string ErrorForm(const std::string& ACode, const std::string& AReqID) {
    return "URKError U16 * " + ACode + " <UserKey:" + AReqID + ">";
}

// How long a test with many peers waits for a reply or a close that the server owes. Every peer
// needs a thread of its own first, which under a race detector on a loaded machine may start
// seconds late; the wait ends as soon as the server has answered.
constexpr int kOwedReplyWaitMs = 30000;

// The command-100 answer over the server's own key list, with a relay that answers AReply and
// records what it was given.
struct TValidation {
    TNodeServer Server;
    std::vector<std::pair<std::string, std::string>> Relayed;
    TRelayResult Result{TRelayResult::TKind::rkAnswered, "TknCTransfer ok 0xHASH"};
    std::function<void()> DuringRelay;

    std::string Answer(const std::string& AText) {
        return AnswerValidationRequest(
            AText, [this](const std::string& AKey) { return Server.NewValidationRequest(AKey); },
            [this](const std::string& AKey) { Server.ValidationDone(AKey); },
            [this](const std::string& AReqID, const std::string& AToSend) {
                Relayed.emplace_back(AReqID, AToSend);
                if (DuringRelay) DuringRelay();
                return Result;
            });
    }
    bool KeyFree(const std::string& AKey) {
        if (!Server.NewValidationRequest(AKey)) return false;
        Server.ValidationDone(AKey);
        return true;
    }
};

}  // namespace

TEST(PeerServerValidation, SplitsAtSingleSpacesKeepingBracketedTextWhole) {
    EXPECT_EQ(SplitValidationRequest("  a <b c  d> e\r\n"),
              (std::vector<std::string>{"a", "<b c  d>", "e"}));
    EXPECT_EQ(SplitValidationRequest("a  b"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(SplitValidationRequest("x<y z"), (std::vector<std::string>{"x<y z"}));
}

TEST(PeerServerValidation, GoodRequestIsRelayedUnchangedAndTheAnswerPassedBack) {
    TValidation v;
    TSigner signer;
    const std::string request = signer.Transfer("R7") + " ";  // relayed as received
    EXPECT_EQ(v.Answer(request), "TknCTransfer ok 0xHASH");
    ASSERT_EQ(v.Relayed.size(), 1u);
    EXPECT_EQ(v.Relayed[0].first, "R7");
    EXPECT_EQ(v.Relayed[0].second, request);
    EXPECT_TRUE(v.KeyFree(signer.PublicKey));
}

TEST(PeerServerValidation, TableOfRefusedRequests) {
    TSigner signer;
    const std::string to(40, 'b'), token(40, 'c'), amount = "2";
    const std::string line = signer.Address() + " " + to + " " + token + " " + amount;
    const std::string sig = signer.Sign(line);
    TSigner other;
    other.PrivateKey = "2a" + other.PrivateKey.substr(2);
    TryGetPublicKey(other.PrivateKey, other.PublicKey);
    const std::string otherLine = other.Address() + " " + to + " " + token + " " + amount;
    struct TCase {
        const char* Name;
        std::string Text;
        std::string Reply;
    };
    const std::vector<TCase> cases = {
        {"bad signature",
         TSigner::Request("R1", signer.Address(), to, amount, line, other.Sign(line),
                          signer.PublicKey, token),
         ErrorForm("41502", "R1")},
        {"amount differs from the signed line",
         TSigner::Request("R2", signer.Address(), to, "2000", line, sig, signer.PublicKey, token),
         ErrorForm("41502", "R2")},
        {"token differs from the signed line",
         TSigner::Request("R3", signer.Address(), to, amount, line, sig, signer.PublicKey,
                          std::string(40, 'd')),
         ErrorForm("41502", "R3")},
        {"sender is not the key's address (signed by the key)",
         TSigner::Request("R4", other.Address(), to, amount, otherLine, signer.Sign(otherLine),
                          signer.PublicKey, token),
         ErrorForm("41502", "R4")},
        {"another command",
         "RegLight R5 " + signer.Address() + " " + to + " " + amount + " <" + line + "> " + sig +
             " " + signer.PublicKey + " " + token,
         ErrorForm("41502", "R5")},
        {"eight words only",
         "TknCTransfer R6 " + signer.Address() + " " + to + " " + amount + " <" + line + "> " +
             sig + " " + signer.PublicKey,
         ErrorForm("41502", "R6")},
        // Words after the token address were never checked: they went on to the central node
        // under this node's name.
        {"a tenth word",
         TSigner::Request("R19", signer.Address(), to, amount, line, sig, signer.PublicKey,
                          token) +
             " 9999",
         ErrorForm("41502", "R19")},
        {"a command after the transfer",
         TSigner::Request("R20", signer.Address(), to, amount, line, sig, signer.PublicKey,
                          token) +
             " TokenTransfer * ipa" + std::string(31, 'k') + " * " + to + " 5 5",
         ErrorForm("41502", "R20")},
        {"an empty tenth word (two spaces)",
         TSigner::Request("R21", signer.Address(), to, amount, line, sig, signer.PublicKey,
                          token) +
             "  x",
         ErrorForm("41502", "R21")},
        {"fewer than eight words", "TknCTransfer R7 a b c", ErrorForm("41501", "R7")},
        {"garbage", "\x01\xff garbage", ErrorForm("41501", "garbage")},
        {"empty", "", ErrorForm("41501", "")},
        {"carriage return inside",
         TSigner::Request("R8", signer.Address(), to, amount, line, sig, signer.PublicKey, token) +
             "\rGetBlockCount1 * *",
         ErrorForm("41501", "R8")},
        {"line feed at the end", signer.Transfer("R9") + "\n", ErrorForm("41501", "R9")},
        {"public key not hex",
         TSigner::Request("R10", signer.Address(), to, amount, line, sig,
                          std::string(90, 'z') + signer.Address(), token),
         ErrorForm("41501", "R10")},
        // Request IDs the central node's reply cannot carry back as one word, and control
        // characters a line cannot hold: refused before the key is marked.
        {"request ID of two words between brackets",
         TSigner::Request("<x y1>", signer.Address(), to, amount, line, sig, signer.PublicKey,
                          token),
         ErrorForm("41501", "<x y1>")},
        {"request ID with a bracket",
         TSigner::Request("R12>", signer.Address(), to, amount, line, sig, signer.PublicKey,
                          token),
         ErrorForm("41501", "R12>")},
        {"empty request ID",
         TSigner::Request("", signer.Address(), to, amount, line, sig, signer.PublicKey, token),
         ErrorForm("41501", "")},
        {"NUL in the request ID",
         TSigner::Request(std::string("R\0" "13", 4), signer.Address(), to, amount, line, sig,
                          signer.PublicKey, token),
         ErrorForm("41501", std::string("R\0" "13", 4))},
        {"TAB in the request ID",
         TSigner::Request("R\t14", signer.Address(), to, amount, line, sig, signer.PublicKey,
                          token),
         ErrorForm("41501", "R\t14")},
        {"DEL in the request ID",
         TSigner::Request("R\x7f" "15", signer.Address(), to, amount, line, sig, signer.PublicKey,
                          token),
         ErrorForm("41501", "R\x7f" "15")},
        {"non-ASCII request ID",
         TSigner::Request("R\xc3\xa9" "16", signer.Address(), to, amount, line, sig,
                          signer.PublicKey, token),
         ErrorForm("41501", "R\xc3\xa9" "16")},
        {"TAB after the last word", signer.Transfer("R17") + "\t", ErrorForm("41501", "R17")},
        {"ESC inside the signed line",
         TSigner::Request("R18", signer.Address(), to, amount, line + "\x1b", sig,
                          signer.PublicKey, token),
         ErrorForm("41501", "R18")},
    };
    for (const auto& c : cases) {
        TValidation v;
        EXPECT_EQ(v.Answer(c.Text), c.Reply) << c.Name;
        EXPECT_TRUE(v.Relayed.empty()) << c.Name;
        EXPECT_TRUE(v.KeyFree(signer.PublicKey)) << c.Name;
    }
    // Every printable character but the space and the brackets may stand in a request ID.
    for (const std::string id : {"*", "R77", "a*b", "Q-1_x.y:z@w#", "!$%&'()+,/;=?[]^`{|}~\"\\"}) {
        TValidation v;
        EXPECT_EQ(v.Answer(signer.Transfer(id)), "TknCTransfer ok 0xHASH") << id;
        ASSERT_EQ(v.Relayed.size(), 1u) << id;
        EXPECT_EQ(v.Relayed[0].first, id);
    }
    // The sender's address compares without "0x" and without regard to case.
    TValidation v;
    std::string upper = signer.Address();
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string upperLine = "0x" + upper + " " + to + " " + token + " " + amount;
    EXPECT_EQ(v.Answer(TSigner::Request("R11", "0x" + upper, to, amount, upperLine,
                                        signer.Sign(upperLine), signer.PublicKey, token)),
              "TknCTransfer ok 0xHASH");
}

TEST(PeerServerValidation, OneRequestPerKeyAtATimeWhateverItsCase) {
    TValidation v;
    TSigner signer;
    std::string upperKey = signer.PublicKey;
    for (char& ch : upperKey) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::vector<std::string> during;
    bool nested = false;
    v.DuringRelay = [&] {
        if (nested) return;
        nested = true;
        during.push_back(v.Answer(signer.Transfer("R2")));
        // The same key in capitals is the same key; the request is refused before its
        // signature is looked at.
        during.push_back(v.Answer("TknCTransfer R3 a b c <d> e " + upperKey + " f"));
    };
    EXPECT_EQ(v.Answer(signer.Transfer("R1")), "TknCTransfer ok 0xHASH");
    EXPECT_EQ(during,
              (std::vector<std::string>{ErrorForm("41505", "R2"), ErrorForm("41505", "R3")}));
    EXPECT_EQ(v.Relayed.size(), 1u);
    EXPECT_EQ(v.Answer(signer.Transfer("R4")), "TknCTransfer ok 0xHASH");
}

TEST(PeerServerValidation, UnreachableCentralNodeGives41500) {
    TSigner signer;
    for (const TRelayResult& result :
         {TRelayResult{TRelayResult::TKind::rkUnreachable, ""},
          TRelayResult{TRelayResult::TKind::rkAnswered, "URKError * * 15"}}) {
        TValidation v;
        v.Result = result;
        EXPECT_EQ(v.Answer(signer.Transfer("Q1")), ErrorForm("41500", "Q1"));
        EXPECT_TRUE(v.KeyFree(signer.PublicKey));
    }
    TValidation v;
    v.Result = TRelayResult{TRelayResult::TKind::rkAnswered, "URKError * * 110"};
    EXPECT_EQ(v.Answer(signer.Transfer("Q2")), "URKError * * 110");  // unchanged
}

// ---- over TCP ---------------------------------------------------------------

class PeerServer : public ::testing::Test {
protected:
    void SetUp() override {
        synctest::TChainSpec spec;
        spec.Accounts = 50;
        spec.Blocks = 7000;
        spec.Tokens = {{5, 3500}, {5, 3500}};
        synctest::WriteChainFolder(Data.Path(), spec);
        LoadChainFolder(*Core, Data.Path());
    }

    TScopedLogs Log;
    TTempDir Data;
    std::shared_ptr<TServerCore> Core = std::make_shared<TServerCore>();
};

TEST_F(PeerServer, AnswersEveryCommandAsTheStandinNode) {
#ifndef ZORVIK_STANDIN
    GTEST_SKIP() << "the stand-in node is not built";
#else
    synctest::TStandin standin(Data.Path());
    ASSERT_TRUE(standin.Running());
    TRunningServer server(Core);
    ASSERT_GT(server.Port(), 0);
    TPeer ours(server.Port()), theirs(standin.Port());
    ASSERT_TRUE(ours.Connected() && theirs.Connected());
    const std::vector<std::vector<uint8_t>> requests = {
        NodeRequest(kCmdQRVChainBlocks, 0),         NodeRequest(kCmdQRVChainBlocks, 3000),
        NodeRequest(kCmdQRVChainBlocks, 6000),      NodeRequest(kCmdQRVChainBlocks, 7000),
        NodeRequest(kCmdQRVChainBlocks, -5),        NodeRequest(kCmdDynQRVChainBlocks, 0),
        NodeRequest(kCmdDynQRVChainBlocks, 49),     NodeRequest(kCmdTokenICOBlocks, 0),
        NodeRequest(kCmdSmartKeyBlocks, 0),         NodeRequest(kCmdSmartKeyBlocks, 1),
        NodeRequest(kCmdTokenChainBlocks, 2, 0),    NodeRequest(kCmdTokenChainBlocks, 2, 3000),
        NodeRequest(kCmdDynTokenChainBlocks, 3, 0), NodeRequest(kCmdTokenChainBlocks, 99, 0),
        NodeRequest(kCmdDynTokenChainBlocks, 99, 0)};
    std::vector<uint8_t> totalsOurs, totalsTheirs;
    ASSERT_TRUE(ours.Send(NodeRequest(kCmdTotals)) && ours.Receive(totalsOurs, 8));
    ASSERT_TRUE(theirs.Send(NodeRequest(kCmdTotals)) && theirs.Receive(totalsTheirs, 8));
    EXPECT_EQ(totalsOurs, totalsTheirs);
    EXPECT_EQ(GetInt32LE(totalsOurs.data() + 4), 7000);
    for (const auto& request : requests) {
        const auto expected = theirs.Batch(request);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(ours.Batch(request), expected)
            << "command " << int(request[0]) << " from " << GetInt32LE(request.data() + 1);
    }
    EXPECT_EQ(GetInt32LE(ours.Batch(NodeRequest(kCmdQRVChainBlocks, 0)).data()), kNodeBatchMax);
    // Command 105 registers new token chains before the registry is read.
    EXPECT_EQ(Core->TokensListUpdates.load(), 2);
    EXPECT_TRUE(ours.Send(NodeRequest(kCmdGoodbye)));
    EXPECT_TRUE(ours.ClosedByServer());
    EXPECT_TRUE(WaitUntil([&] { return server.Server().ClientCount() == 0; }));
    // An unknown command ends the connection without a reply.
    TPeer unknown(server.Port());
    ASSERT_TRUE(unknown.Send({108}));
    EXPECT_TRUE(unknown.ClosedByServer());
    EXPECT_TRUE(WaitUntil([&] {
        const std::string text = Log.Connections();
        return text.find(" disconnected(unknown command)") != std::string::npos &&
               text.find(" connected, ID = C") != std::string::npos;
    }));
#endif
}

TEST_F(PeerServer, RelaysSignedRequestsOverTheConnection) {
    std::atomic<int> inFlight{0};
    std::atomic<bool> released{false};
    Core->SetConfirm([&](const std::string& AReqID, const std::string&) {
        ++inFlight;
        WaitUntil([&] { return released.load(); });
        return "TknCTransfer " + AReqID + " 0xHASH";
    });
    TRunningServer server(Core);
    TSigner signer;
    TPeer a(server.Port()), b(server.Port());
    std::string second;
    std::thread other([&] {
        WaitUntil([&] { return inFlight.load() == 1; });
        second = b.Validate(signer.Transfer("B1"));
        released.store(true);
    });
    EXPECT_EQ(a.Validate(signer.Transfer("A1")), "TknCTransfer A1 0xHASH");
    other.join();
    EXPECT_EQ(second, ErrorForm("41505", "B1"));
    EXPECT_EQ(b.Validate(signer.Transfer("B2")), "TknCTransfer B2 0xHASH");
    // A text of 0 bytes is read whole and answered.
    EXPECT_EQ(a.Validate(""), ErrorForm("41501", ""));
}

TEST_F(PeerServer, SlowCentralNodeIsAnsweredWith41500BeforeTheSenderGivesUp) {
    std::atomic<bool> release{false};
    // As the node client does: a request whose turn has not come by its caller's write-by time
    // ends unwritten, with the client's no-answer reply.
    Core->SetConfirm([&](const std::string&, const std::string&) {
        TCentralRequestGate* gate = TCentralRequestGate::Current();
        if (!gate) return std::string("no gate");
        WaitUntil([&] { return release.load() || std::chrono::steady_clock::now() >= gate->WriteBy(); },
                  20000);
        if (!release.load()) {
            gate->Withdraw();
            return std::string("URKError * * 15");
        }
        return std::string("TknCTransfer late 0xHASH");
    });
    TRunningServer server(Core, 0.05);  // relay wait 400 ms
    TSigner signer;
    TPeer peer(server.Port());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(peer.Validate(signer.Transfer("S1")), ErrorForm("41500", "S1"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    release.store(true);
    // The connection goes on serving.
    std::vector<uint8_t> totals;
    ASSERT_TRUE(peer.Send(NodeRequest(kCmdTotals)) && peer.Receive(totals, 8));
    EXPECT_EQ(GetInt32LE(totals.data() + 4), 7000);
}

TEST_F(PeerServer, HostilePeersAreDroppedAndOthersStillServed) {
    TRunningServer server(Core, 0.05);  // a silent peer is dropped after 500 ms
    auto served = [&] {
        TPeer peer(server.Port());
        std::vector<uint8_t> totals;
        return peer.Send(NodeRequest(kCmdTotals)) && peer.Receive(totals, 8) &&
               GetInt32LE(totals.data()) == 50;
    };
    std::vector<uint8_t> huge = {kCmdValidation, 0, 0, 0, 0};
    struct TCase {
        const char* Name;
        int32_t Length;
    };
    for (const TCase& c : {TCase{"huge length", 0x7fffffff}, TCase{"negative length", -1},
                           TCase{"just over the cap", kMaxValidationRequestLength + 1}}) {
        TPeer peer(server.Port());
        PutInt32LE(huge.data() + 1, c.Length);
        ASSERT_TRUE(peer.Send(huge));
        EXPECT_TRUE(peer.ClosedByServer()) << c.Name;
        EXPECT_TRUE(served()) << c.Name;
    }
    {
        // Disconnects in the middle of a request.
        TPeer peer(server.Port());
        std::vector<uint8_t> partial = {kCmdValidation, 100, 0, 0, 0, 'T', 'k', 'n'};
        ASSERT_TRUE(peer.Send(partial));
        peer.Close();
        TPeer half(server.Port());
        ASSERT_TRUE(half.Send({kCmdTokenChainBlocks, 2, 0}));
        half.Close();
    }
    {
        // Sends nothing: dropped after the receive time-out and logged.
        TPeer silent(server.Port());
        EXPECT_TRUE(silent.ClosedByServer());
        EXPECT_TRUE(WaitUntil([&] {
            return Log.Connections().find(" unexpectedly disconnected") != std::string::npos;
        }));
    }
    std::mt19937 random(5);
    for (int round = 0; round < 20; ++round) {
        TPeer peer(server.Port());
        std::vector<uint8_t> bytes(1 + random() % 64);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        peer.Send(bytes);
    }
    EXPECT_TRUE(served());
    EXPECT_TRUE(WaitUntil([&] { return server.Server().ClientCount() == 0; }));
}

// The places are filled by peers that send nothing. Their idle limit is long here: every place
// must stay taken until the server has accepted them all, however slowly it does so (a thread
// per peer, which under a race detector on a loaded machine may take longer than the usual
// 10 s for 64), and a connection closed at all then proves the cap.
TEST_F(PeerServer, ConnectionsOverTheCapAreClosedAtOnce) {
    TNodeServerTimings timings;
    timings.ReceiveTimeoutMs = 600000;
    TRunningServer server(Core, timings);
    std::vector<std::unique_ptr<TPeer>> peers;
    for (size_t i = 0; i < kMaxConnectedClients; ++i) {
        peers.push_back(std::make_unique<TPeer>(server.Port()));
        ASSERT_TRUE(peers.back()->Connected());
    }
    ASSERT_TRUE(
        WaitUntil([&] { return server.Server().ClientCount() == kMaxConnectedClients; }, 60000));
    TPeer extra(server.Port());
    EXPECT_TRUE(extra.ClosedByServer(kOwedReplyWaitMs));
    EXPECT_TRUE(WaitUntil([&] {
        return Log.Connections().find(" disconnected(too many connections)") != std::string::npos;
    }));
    EXPECT_EQ(server.Server().ClientCount(), kMaxConnectedClients);
    // Those already connected are still served; one leaving makes room for another.
    std::vector<uint8_t> totals;
    ASSERT_TRUE(peers[0]->Send(NodeRequest(kCmdTotals)) &&
                peers[0]->Receive(totals, 8, kOwedReplyWaitMs));
    ASSERT_TRUE(peers[1]->Send(NodeRequest(kCmdGoodbye)));
    ASSERT_TRUE(WaitUntil([&] { return server.Server().ClientCount() < kMaxConnectedClients; }));
    TPeer next(server.Port());
    ASSERT_TRUE(next.Send(NodeRequest(kCmdTotals)) && next.Receive(totals, 8, kOwedReplyWaitMs));
}

// The descriptors this process holds at this moment.
size_t OpenDescriptors() {
    size_t count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++count;
    return count;
}

// Peers connecting while no thread can be started for them are refused: each connection is closed
// at once (and its descriptor with it), a line says why, and the server goes on, serving the next
// peer once threads can be started again. Such a peer used to end the program: the failure left
// the accepting thread as an exception, and its socket stayed open.
TEST_F(PeerServer, APeerForWhichNoThreadCanBeStartedIsRefusedAndTheServerGoesOn) {
    std::atomic<bool> failing{false};
    std::atomic<int> refusedStarts{0};
    AppCore = Core;
    TNodeServer server;
    server.SetThreadStarter([&](std::function<void()> AProc) {
        if (failing.load()) {
            ++refusedStarts;
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "no thread");
        }
        return std::thread(std::move(AProc));
    });
    server.Start("127.0.0.1", 0);
    ASSERT_GT(server.Port(), 0);
    std::vector<uint8_t> totals;
    {
        TPeer first(server.Port());
        ASSERT_TRUE(first.Send(NodeRequest(kCmdTotals)) &&
                    first.Receive(totals, 8, kOwedReplyWaitMs));
    }
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 0; }));
    const size_t before = OpenDescriptors();
    failing = true;
    constexpr int kRefused = 20;
    for (int i = 0; i < kRefused; ++i) {
        TPeer peer(server.Port());
        ASSERT_TRUE(peer.Connected()) << i;
        EXPECT_TRUE(peer.ClosedByServer(kOwedReplyWaitMs)) << i;
    }
    EXPECT_EQ(refusedStarts.load(), kRefused);
    EXPECT_EQ(server.ClientCount(), 0u);
    // Both ends of every refused connection are closed: nothing of them stays open.
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() <= before; })) << OpenDescriptors();
    EXPECT_TRUE(WaitUntil([&] {
        return Log.Connections().find(
                   " disconnected(no thread could be started: no thread: Resource temporarily "
                   "unavailable)") != std::string::npos;
    })) << Log.Connections();
    failing = false;
    TPeer next(server.Port());
    ASSERT_TRUE(next.Send(NodeRequest(kCmdTotals)) && next.Receive(totals, 8, kOwedReplyWaitMs));
    EXPECT_EQ(GetInt32LE(totals.data() + 4), Core->GetQRVChainBlocksCount());
    server.Stop();
    AppCore.reset();
}

// Peers that connect and leave at once, as fast as they can: the connections log writes a line a
// second for each thing they do, with the count of the peers it stands for, not a line a peer.
TEST_F(PeerServer, PeersThatComeAndGoAtOnceWriteALineASecondWithTheirCount) {
    TRunningServer server(Core);
    constexpr size_t kPeers = 300;
    for (size_t i = 0; i < kPeers; ++i) {
        TPeer peer(server.Port());
        ASSERT_TRUE(peer.Connected());
    }
    // Each peer is in the log once its thread has seen it go (and the last second is over).
    std::string log;
    EXPECT_TRUE(WaitUntil(
        [&] {
            log = Log.Connections();
            return CountLogged(log, " connected, ID = C") == kPeers &&
                   CountLogged(log, " unexpectedly disconnected") == kPeers;
        },
        60000))
        << CountLogged(log, " connected, ID = C") << " "
        << CountLogged(log, " unexpectedly disconnected");
    EXPECT_LE(CountOf(log, " connected, ID = C"), kPeers / 10) << log;
    EXPECT_LE(CountOf(log, " unexpectedly disconnected"), kPeers / 10) << log;
}

namespace {

// Sends AText one byte every AEveryMs on each of APeers until the server closes the connection or
// the object goes, all from one thread.
class TTrickle {
public:
    TTrickle(std::vector<TPeer*> APeers, std::string AText, int AEveryMs)
        : FThread([this, peers = std::move(APeers), text = std::move(AText), AEveryMs] {
              for (size_t i = 0; i < text.size() && !FStop.load(); ++i) {
                  bool anyone = false;
                  for (TPeer* peer : peers) anyone = peer->Send({uint8_t(text[i])}) || anyone;
                  if (!anyone) return;
                  WaitUntil([this] { return FStop.load(); }, AEveryMs);
              }
          }) {}
    ~TTrickle() {
        FStop = true;
        FThread.join();
    }

private:
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// The reply text of a command 100 already sent; "<no reply>" when none came.
std::string ReplyOf(TPeer& APeer, int ATimeoutMs = 10000) {
    std::vector<uint8_t> length, text;
    if (!APeer.Receive(length, 4, ATimeoutMs)) return "<no reply>";
    const int32_t m = GetInt32LE(length.data());
    if (m < 0 || m > (1 << 20) || !APeer.Receive(text, static_cast<size_t>(m))) return "<no reply>";
    return std::string(text.begin(), text.end());
}

std::vector<uint8_t> ValidationHead(int32_t ALength) {
    std::vector<uint8_t> head = {kCmdValidation, 0, 0, 0, 0};
    PutInt32LE(head.data() + 1, ALength);
    return head;
}

}  // namespace

// A command 100 must arrive whole within the receive limit counted from its first byte; one that
// does not is answered 41501 (with word 1 of what came) and its connection ends.
TEST_F(PeerServer, ARequestThatDoesNotArriveWholeInTimeIsAnswered41501) {
    TRunningServer server(Core, 0.2);  // a receive limit of 2 s
    const std::string text = TSigner().Transfer("P7");
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Sent;  // sent at once
        std::string Trickled;       // then one byte every 500 ms
        std::string Reply;
    };
    std::vector<uint8_t> partial = ValidationHead(static_cast<int32_t>(text.size()));
    partial.insert(partial.end(), text.begin(), text.begin() + 20);
    const TCase cases[] = {
        {"the command byte alone", {kCmdValidation}, "", ErrorForm("41501", "")},
        {"the length and no text", ValidationHead(50), "", ErrorForm("41501", "")},
        {"part of the text, then silence", partial, "", ErrorForm("41501", "P7")},
        {"a byte every 500 ms", ValidationHead(1000), std::string(1000, 'x'),
         ErrorForm("41501", "")},
    };
    for (const TCase& c : cases) {
        TPeer peer(server.Port());
        ASSERT_TRUE(peer.Send(c.Sent)) << c.Name;
        TTrickle trickle({&peer}, c.Trickled, 500);
        EXPECT_EQ(ReplyOf(peer), c.Reply) << c.Name;
        EXPECT_TRUE(peer.ClosedByServer()) << c.Name;
    }
    EXPECT_TRUE(WaitUntil([&] {
        return CountOf(Log.Connections(), " unexpectedly disconnected") == std::size(cases);
    }));
    EXPECT_EQ(Core->Relayed.load(), 0);
}

// A request whose bytes have all arrived is answered however late the peer's thread comes to
// them: only bytes still missing at the request limit make the peer late. A request limit of
// 1 ms has always run out by the time the thread reads past a command's first byte, as a longer
// one has when a loaded machine holds the thread up for longer than the limit. Each request is
// sent in one piece, so that its bytes arrive together.
TEST_F(PeerServer, ARequestThatHasArrivedIsAnsweredHoweverLateItIsRead) {
    Core->SetConfirm([](const std::string& AReqID, const std::string&) {
        return "TknCTransfer " + AReqID + " 0xHASH";
    });
    TNodeServerTimings timings;
    timings.RequestTimeoutMs = 1;
    TRunningServer server(Core, timings);
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Request;
        int32_t Records;
    };
    const TCase batches[] = {
        {"command 102 from 6000 of 7000", NodeRequest(kCmdQRVChainBlocks, 6000), 1000},
        {"command 106 of token 2 from 3000 of 3500", NodeRequest(kCmdTokenChainBlocks, 2, 3000),
         500},
    };
    for (const TCase& c : batches) {
        TPeer peer(server.Port());
        const std::vector<uint8_t> reply = peer.Batch(c.Request);
        EXPECT_EQ(reply.size(), 4 + static_cast<size_t>(c.Records) * NodeRecordSize(c.Request[0]))
            << c.Name;
        if (reply.size() >= 4) EXPECT_EQ(GetInt32LE(reply.data()), c.Records) << c.Name;
    }
    TPeer peer(server.Port());
    EXPECT_EQ(peer.Validate(TSigner().Transfer("L1")), "TknCTransfer L1 0xHASH");
    EXPECT_EQ(Core->Relayed.load(), 1);
}

// A peer that has decided to end (its text did not arrive in time) still sends its 41501 before it
// is removed: the clean-up takes out only peers whose thread has ended. It used to end every peer
// that was no longer active, and a peer caught between that decision and its reply was cut off
// without one. The clean-up runs without pause here so that it meets that moment. Only the
// request limit is short: with a short idle limit, a peer whose command came later than that
// after connecting (this thread held up on a loaded machine) would be dropped, rightly, without
// an answer. The replies come one peer thread after another, each waited for as long as a
// thread may take to start on a loaded machine: a reply that came after a shorter wait would be
// counted as missing, and its first byte then taken for something sent after it.
TEST_F(PeerServer, APeersLastReplyIsSentBeforeTheCleanUpRemovesIt) {
    TNodeServerTimings timings;
    timings.ReceiveTimeoutMs = 600000;
    timings.RequestTimeoutMs = 100;
    timings.CleanupIntervalMs = 0;
    TRunningServer server(Core, timings);
    int answered = 0, asked = 0;
    for (int round = 0; round < 12; ++round) {
        std::vector<std::unique_ptr<TPeer>> peers;
        for (size_t i = 0; i < kMaxConnectedClients; ++i) {
            peers.push_back(std::make_unique<TPeer>(server.Port()));
            ASSERT_TRUE(peers.back()->Send(ValidationHead(50)));
        }
        for (auto& peer : peers) {
            answered += ReplyOf(*peer, kOwedReplyWaitMs) == ErrorForm("41501", "") ? 1 : 0;
        }
        asked += static_cast<int>(peers.size());
        for (auto& peer : peers) EXPECT_TRUE(peer->ClosedByServer(kOwedReplyWaitMs));
        ASSERT_TRUE(WaitUntil([&] { return server.Server().ClientCount() == 0; }));
    }
    EXPECT_EQ(answered, asked);
}

// Peers that fill every place and send a byte now and then, each well within the receive limit,
// are dropped once their requests have taken the request limit; a sound peer is served again.
// The places are filled first by peers that have not begun a request (their idle limit is long
// here), so that a peer turned away proves every place taken, however slowly the places filled.
TEST_F(PeerServer, SlowSendersCannotHoldThePeerPlaces) {
    TNodeServerTimings timings = TNodeServerTimings().Scaled(0.3);  // a request limit of 3 s
    timings.ReceiveTimeoutMs = 600000;
    TRunningServer server(Core, timings);
    std::vector<std::unique_ptr<TPeer>> slow;
    std::vector<TPeer*> trickled;
    for (size_t i = 0; i < kMaxConnectedClients; ++i) {
        slow.push_back(std::make_unique<TPeer>(server.Port()));
        trickled.push_back(slow.back().get());
    }
    ASSERT_TRUE(WaitUntil([&] { return server.Server().ClientCount() == kMaxConnectedClients; }));
    // Every place is taken: a sound peer is turned away.
    TPeer refused(server.Port());
    EXPECT_TRUE(refused.ClosedByServer());
    for (auto& peer : slow) ASSERT_TRUE(peer->Send(ValidationHead(1000)));
    TTrickle trickle(trickled, std::string(1000, 'x'), 900);
    auto served = [&] {
        TPeer peer(server.Port());
        std::vector<uint8_t> totals;
        return peer.Send(NodeRequest(kCmdTotals)) && peer.Receive(totals, 8, 2000) &&
               GetInt32LE(totals.data() + 4) == 7000;
    };
    EXPECT_TRUE(WaitUntil(served, 30000));
    for (auto& peer : slow) {
        EXPECT_EQ(ReplyOf(*peer), ErrorForm("41501", ""));
        EXPECT_TRUE(peer->ClosedByServer());
    }
}

// Short sound connections one after another (command 101, its reply, close), two at a time: each
// peer's place is free the moment its thread ends. The places used to stay taken until the next
// clean-up, which does not run here, so every connection after the 64th was turned away.
TEST_F(PeerServer, APlaceIsFreeTheMomentItsPeerEnds) {
    TNodeServerTimings timings;
    timings.CleanupIntervalMs = 600000;
    TRunningServer server(Core, timings);
    std::atomic<int> served{0}, refused{0};
    auto connections = [&] {
        for (int i = 0; i < 150; ++i) {
            TPeer peer(server.Port());
            std::vector<uint8_t> totals;
            if (peer.Send(NodeRequest(kCmdTotals)) && peer.Receive(totals, 8) &&
                GetInt32LE(totals.data() + 4) == 7000) {
                ++served;
            } else {
                ++refused;
            }
        }
    };
    std::thread other(connections);
    connections();
    other.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(served.load(), 300);
    EXPECT_EQ(CountOf(Log.Connections(), "too many connections"), 0u);
}
