// The node protocol's encoding, the TCP client socket, and the stand-in node's
// answers to each command.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "Net/Net.Protocol.h"
#include "Net/Net.TcpSocket.h"
#include "Sync/SyncTestSupport.h"

using namespace synctest;

// Each request is one command byte followed by its int32 arguments, least significant byte first:
// 3000 is 0x0BB8, so it goes out as B8 0B 00 00, and -1 as four 0xFF bytes. The token commands
// take two arguments, token then start, so 7 and 0x01020304 become 07 00 00 00 04 03 02 01.
TEST(NodeProtocol, RequestsHaveTheirFixedSizesAndLittleEndianFields) {
    struct TCase {
        std::vector<uint8_t> Got;
        std::vector<uint8_t> Want;
    };
    const TCase cases[] = {
        {NodeRequest(kCmdGoodbye), {0}},
        {NodeRequest(kCmdTotals), {101}},
        {NodeRequest(kCmdQRVChainBlocks, 3000), {102, 0xB8, 0x0B, 0, 0}},
        {NodeRequest(kCmdSmartKeyBlocks, -1), {105, 0xFF, 0xFF, 0xFF, 0xFF}},
        {NodeRequest(kCmdTokenChainBlocks, 7, 0x01020304), {106, 7, 0, 0, 0, 4, 3, 2, 1}},
        {NodeRequest(kCmdDynTokenChainBlocks, 2, 6000), {107, 2, 0, 0, 0, 0x70, 0x17, 0, 0}},
    };
    // Comparing whole vectors checks the length as well as every byte, so a stray or missing
    // argument fails.
    for (const auto& c : cases) EXPECT_EQ(c.Got, c.Want);
}

// Every value, including both int32 extremes, must survive a write and a read back unchanged.
TEST(NodeProtocol, Int32RoundTripsAndCountLimits) {
    for (int32_t v : {0, 1, -1, 3000, INT32_MIN, INT32_MAX, 0x12345678}) {
        uint8_t b[4];
        PutInt32LE(b, v);
        EXPECT_EQ(GetInt32LE(b), v);
    }
    // A batch count is valid only from 0 to 3000 inclusive; 3001, any negative value and INT32_MAX
    // are all rejected.
    const std::pair<int32_t, bool> counts[] = {{0, true},         {1, true},   {3000, true},
                                               {3001, false},     {-1, false}, {INT32_MIN, false},
                                               {INT32_MAX, false}};
    for (auto [n, ok] : counts) EXPECT_EQ(IsValidBatchCount(n), ok) << n;
    // The byte size of one record in each command's reply; Totals answers with plain integers and
    // has no records, so its size is 0.
    EXPECT_EQ(NodeRecordSize(kCmdQRVChainBlocks), 120);
    EXPECT_EQ(NodeRecordSize(kCmdDynQRVChainBlocks), 104);
    EXPECT_EQ(NodeRecordSize(kCmdTokenICOBlocks), 360);
    EXPECT_EQ(NodeRecordSize(kCmdSmartKeyBlocks), 316);
    EXPECT_EQ(NodeRecordSize(kCmdTokenChainBlocks), 264);
    EXPECT_EQ(NodeRecordSize(kCmdDynTokenChainBlocks), 96);
    EXPECT_EQ(NodeRecordSize(kCmdTotals), 0);
}

TEST(TcpSocket, ConnectToARefusingPortFails) {
    // Ports held with nothing listening on them, so a connect to one is refused instead of
    // waiting.
    TLoopbackPorts closed;
    TTcpSocket s;
    EXPECT_FALSE(s.Connect("127.0.0.1", static_cast<uint16_t>(closed[0]), 5000));
    EXPECT_FALSE(s.Connected());
    // After a failed connect the socket reports no peer at all.
    EXPECT_EQ(s.RemoteAddress(), "");
    // An empty host fails as well, even with a short limit.
    EXPECT_FALSE(s.Connect("", 1, 100));
}

// Port 0 lets the kernel choose a free loopback port; getsockname then reads that port back.
TEST(TcpSocket, ConnectGivesUpAfterItsTimeLimit) {
    // A listener whose accept queue is full drops further connection requests,
    // so a connect waits until its limit.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    // A backlog of 0 keeps the accept queue as small as the kernel allows, and nothing ever
    // accepts from it.
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    uint16_t port = ntohs(a.sin_port);
    std::vector<std::unique_ptr<TTcpSocket>> fillers;
    bool timedOut = false;
    // The first connects may still fit in the queue and succeed; the loop stops at the first one
    // that fails, after at most eight attempts.
    for (int i = 0; i < 8 && !timedOut; ++i) {
        auto s = std::make_unique<TTcpSocket>();
        auto begin = std::chrono::steady_clock::now();
        bool ok = s->Connect("127.0.0.1", port, 300);
        auto took = std::chrono::steady_clock::now() - begin;
        if (!ok) {
            timedOut = true;
            // A failed connect must have waited close to its 300 ms limit; 250 ms leaves room for
            // timer slack, and an earlier failure would mean a refusal, not a timeout.
            EXPECT_GE(took, std::chrono::milliseconds(250));
        }
        // Successful sockets are kept open so their connections go on filling the queue.
        fillers.push_back(std::move(s));
    }
    EXPECT_TRUE(timedOut);
    ::close(fd);
}

// The stop check is passed to Connect, and the flag is set after 30 ms; Connect must then give up
// long before its 10 s limit.
TEST(TcpSocket, ConnectGivesUpOnAStopRequest) {
    TBlackHole hole;
    ASSERT_TRUE(hole.Full());
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        stop.store(true);
    });
    TTcpSocket s;
    auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.Connect("127.0.0.1", static_cast<uint16_t>(hole.Port()), 10000, 10,
                           [&] { return stop.load(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    stopper.join();
    EXPECT_FALSE(s.Connected());
}

// The writer sends the five bytes one at a time with 5 ms gaps, so ReceiveExact has to put several
// separate arrivals together into one buffer.
TEST(TcpSocket, ReceiveExactAssemblesPiecesAndReportsTheRemoteEnd) {
    TLoopbackListener l(8);
    TTcpSocket s;
    ASSERT_TRUE(s.Connect("127.0.0.1", l.Port(), 5000));
    // Once connected, the remote address has the form "host:port".
    EXPECT_EQ(s.RemoteAddress(), "127.0.0.1:" + std::to_string(l.Port()));
    int peer = l.Accept();
    std::thread writer([peer] {
        for (uint8_t b : {1, 2, 3, 4, 5}) {
            ::send(peer, &b, 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    uint8_t buf[5] = {};
    EXPECT_EQ(s.ReceiveExact(buf, 5, 5000, 10, nullptr), TTcpSocket::TReadResult::rrDone);
    writer.join();
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[4], 5);
    ::close(peer);
}

// Three ways a read ends without data: nothing arrives within 50 ms gives rrTimeout, the stop flag
// set after 30 ms gives rrStopped well before the 10 s limit, and two bytes followed by the peer
// closing gives rrClosed because the four bytes can never be completed.
TEST(TcpSocket, ReceiveEndsOnTimeoutStopAndEndOfStream) {
    TLoopbackListener l(8);
    TTcpSocket s;
    ASSERT_TRUE(s.Connect("127.0.0.1", l.Port(), 5000));
    int peer = l.Accept();
    uint8_t buf[4];
    EXPECT_EQ(s.ReceiveExact(buf, 4, 50, 10, nullptr), TTcpSocket::TReadResult::rrTimeout);
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        stop.store(true);
    });
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(s.ReceiveExact(buf, 4, 10000, 10, [&] { return stop.load(); }),
              TTcpSocket::TReadResult::rrStopped);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    stopper.join();
    uint8_t two[2] = {9, 9};
    ::send(peer, two, 2, MSG_NOSIGNAL);
    ::close(peer);  // two bytes, then the end of the stream
    EXPECT_EQ(s.ReceiveExact(buf, 4, 10000, 10, nullptr), TTcpSocket::TReadResult::rrClosed);
}

TEST(TcpSocket, BytesThatHaveArrivedAreTakenHoweverLateTheyAreRead) {
    // A thread that comes to its read after the deadline (a loaded machine) still takes what the
    // server has sent; only bytes missing at the deadline are a timeout.
    TLoopbackListener l(8);
    TTcpSocket s;
    ASSERT_TRUE(s.Connect("127.0.0.1", l.Port(), 5000));
    int peer = l.Accept();
    const uint8_t sent[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(::send(peer, sent, sizeof sent, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof sent));
    // Polling the socket's own handle makes sure the six bytes are already buffered before the
    // read with a 0 ms limit.
    pollfd p{s.Handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);  // the bytes are here
    uint8_t buf[4] = {};
    // With a zero limit the read still succeeds, because everything it needs is already there.
    EXPECT_EQ(s.ReceiveExact(buf, 4, 0, 10, nullptr), TTcpSocket::TReadResult::rrDone);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), std::vector<uint8_t>(sent, sent + 4));
    // Two are left: four are not there, at the deadline or later.
    EXPECT_EQ(s.ReceiveExact(buf, 4, 0, 10, nullptr), TTcpSocket::TReadResult::rrTimeout);
    ::close(peer);
}

// The accepted connection is closed at once. Early sends may still fit in the socket buffers, so
// up to fifty 1 MiB sends are tried until one fails; reaching the final check at all shows the
// process survived writing to a closed connection.
TEST(TcpSocket, SendingToAClosedPeerFailsWithoutKillingTheProcess) {
    TLoopbackListener l(8);
    TTcpSocket s;
    ASSERT_TRUE(s.Connect("127.0.0.1", l.Port(), 5000));
    ::close(l.Accept());
    std::vector<uint8_t> big(1 << 20, 7);
    bool failed = false;
    for (int i = 0; i < 50 && !failed; ++i) failed = !s.SendAll(big.data(), big.size());
    EXPECT_TRUE(failed);
}

// Held ports are never handed out twice, refuse connections while nothing listens,
// and take a listener that sets SO_REUSEADDR or SO_REUSEPORT (as the peer server
// and the HTTP server do); a listener without them finds the port in use.
TEST(LoopbackPorts, HeldPortsRefuseConnectionsAndTakeAReusingListener) {
    // Three ports, all different and none of them 0.
    TLoopbackPorts held(3);
    std::set<int> distinct(held.Ports().begin(), held.Ports().end());
    EXPECT_EQ(distinct.size(), 3u);
    EXPECT_EQ(distinct.count(0), 0u);
    // Twenty more ports taken while the first three are still held share none of them.
    TLoopbackPorts more(20);
    for (int p : more.Ports()) EXPECT_EQ(distinct.count(p), 0u) << p;
    TTcpSocket s;
    EXPECT_FALSE(s.Connect("127.0.0.1", static_cast<uint16_t>(held[0]), 5000));
    // Each case pairs a socket option with whether bind and listen on the held port should
    // succeed.
    const struct {
        int Option;  // 0: none
        bool Binds;
    } cases[] = {{SO_REUSEADDR, true}, {SO_REUSEPORT, true}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Option);
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        // The option is set before bind, because it only affects the binds that come after it.
        if (c.Option != 0) ::setsockopt(fd, SOL_SOCKET, c.Option, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(held[1]));
        bool bound =
            ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0;
        EXPECT_EQ(bound, c.Binds);
        // A listener that bound must also accept connections, which shows the port is usable and
        // not just bound.
        if (bound) {
            TTcpSocket client;
            EXPECT_TRUE(client.Connect("127.0.0.1", static_cast<uint16_t>(held[1]), 5000));
        }
        ::close(fd);
    }
}

// The stand-in node answers as a node of the network does.
class StandinProtocol : public ::testing::Test {
protected:
    // Every test gets a fresh folder with 12 accounts and 7000 blocks, a node serving it, and one
    // open connection. An ASSERT failing here skips the test body.
    void SetUp() override {
        WriteChainFolder(Dir.Path(), {.Accounts = 12, .Blocks = 7000, .Tokens = {{4, 9}}});
        Node = std::make_unique<TStandin>(Dir.Path());
        ASSERT_TRUE(Node->Running());
        ASSERT_TRUE(Sock.Connect("127.0.0.1", static_cast<uint16_t>(Node->Port()), 5000));
    }
    // Inside a void helper, ASSERT only returns from the helper, so the test goes on after a
    // failed send.
    void Send(const std::vector<uint8_t>& ABytes) {
        ASSERT_TRUE(Sock.SendAll(ABytes.data(), ABytes.size()));
    }
    // Reads one little-endian int32 with a 5 s limit; a short read is recorded as a test failure.
    int32_t ReadInt() {
        uint8_t b[4];
        EXPECT_EQ(Sock.ReceiveExact(b, 4, 5000, 0, nullptr), TTcpSocket::TReadResult::rrDone);
        return GetInt32LE(b);
    }
    // A batch reply is a count followed by that many records of ASize bytes. A count of 0 reads
    // nothing more and gives an empty result.
    TBytes ReadBatch(int32_t ASize) {
        int32_t n = ReadInt();
        TBytes bytes(static_cast<size_t>(n) * ASize);
        if (n > 0) {
            EXPECT_EQ(Sock.ReceiveExact(bytes.data(), bytes.size(), 5000, 0, nullptr),
                      TTcpSocket::TReadResult::rrDone);
        }
        return bytes;
    }
    TTempDir Dir;
    std::unique_ptr<TStandin> Node;
    TTcpSocket Sock;
};

// Totals answers with the account count and then the block count.
TEST_F(StandinProtocol, TotalsThenBlocksInBatchesOfAtMost3000) {
    Send(NodeRequest(kCmdTotals));
    EXPECT_EQ(ReadInt(), 12);
    EXPECT_EQ(ReadInt(), 7000);
    TBytes file = ReadFileBytes(Dir.Path() + "/dbc/token.chn");
    TBytes got;
    // Starts 0, 3000 and 6000 give 3000, 3000 and 1000 records; joined together they must equal
    // the chain file byte for byte.
    for (int32_t from : {0, 3000, 6000}) {
        Send(NodeRequest(kCmdQRVChainBlocks, from));
        TBytes part = ReadBatch(120);
        EXPECT_EQ(part.size(), (from == 6000 ? 1000u : 3000u) * 120u);
        got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(got, file);
    // From the end of the file: the 4 bytes of a zero count, nothing more.
    Send(NodeRequest(kCmdQRVChainBlocks, 7000));
    // The zero count is deliberately left unread. The three ints that follow must be 0, 12 and
    // 7000, which shows nothing else came after that count.
    Send(NodeRequest(kCmdTotals));
    EXPECT_EQ(ReadInt(), 0);
    EXPECT_EQ(ReadInt(), 12);
    EXPECT_EQ(ReadInt(), 7000);
}

TEST_F(StandinProtocol, EveryFileIsServedFromItsFirstRecord) {
    struct TCase {
        std::vector<uint8_t> Request;
        int32_t Size;
        std::string File;
    };
    const TCase cases[] = {
        {NodeRequest(kCmdDynQRVChainBlocks, 0), 104, "/dbc/token64.db"},
        {NodeRequest(kCmdTokenICOBlocks, 0), 360, "/dbc/icodat.db"},  // the two leading ones too
        {NodeRequest(kCmdSmartKeyBlocks, 0), 316, "/smartc/smartkey.db"},
        {NodeRequest(kCmdTokenChainBlocks, 2, 0), 264, "/smartc/2.chn"},
        {NodeRequest(kCmdDynTokenChainBlocks, 2, 0), 96, "/smartc/2.tkn"},
    };
    // Each command started at 0 must return its whole file.
    for (const auto& c : cases) {
        Send(c.Request);
        EXPECT_EQ(ReadBatch(c.Size), ReadFileBytes(Dir.Path() + c.File)) << c.File;
    }
    // The ICO file holds exactly three records, so the full reply above covered all of them.
    EXPECT_EQ(ReadFileBytes(Dir.Path() + "/dbc/icodat.db").size(), 3u * 360u);
    // A token the node does not have, and a start past the end.
    Send(NodeRequest(kCmdTokenChainBlocks, 99, 0));
    EXPECT_EQ(ReadInt(), 0);
    Send(NodeRequest(kCmdDynTokenChainBlocks, 2, 4));
    EXPECT_EQ(ReadInt(), 0);
}

// A validation request with a zero text length is answered with a length-prefixed text that starts
// with "URKError". rfind(x, 0) == 0 is a prefix test.
TEST_F(StandinProtocol, ValidationRequestOfZeroBytesIsReadWhole) {
    Send({kCmdValidation, 0, 0, 0, 0});
    int32_t len = ReadInt();
    ASSERT_GT(len, 0);
    std::string text(len, '\0');
    EXPECT_EQ(Sock.ReceiveExact(reinterpret_cast<uint8_t*>(text.data()), len, 5000, 0, nullptr),
              TTcpSocket::TReadResult::rrDone);
    EXPECT_EQ(text.rfind("URKError", 0), 0u);
    // A Totals request afterwards is still answered, so the connection stays open.
    Send(NodeRequest(kCmdTotals));  // the connection goes on
    EXPECT_EQ(ReadInt(), 12);
}

// Each code gets a fresh connection, because it ends the one it was sent on; 108 is not a command.
TEST_F(StandinProtocol, UnknownCommandAndGoodbyeEndTheConnection) {
    for (uint8_t code : {uint8_t{108}, kCmdGoodbye}) {
        TTcpSocket s;
        ASSERT_TRUE(s.Connect("127.0.0.1", static_cast<uint16_t>(Node->Port()), 5000));
        ASSERT_TRUE(s.SendAll(&code, 1));
        uint8_t b[1];
        EXPECT_EQ(s.ReceiveExact(b, 1, 5000, 0, nullptr), TTcpSocket::TReadResult::rrClosed)
            << int(code);
    }
}

// Node->Command is a control channel of the node. Appending five coin blocks gives 7005 in all,
// and an unknown token answers -1.
TEST_F(StandinProtocol, AppendedBlocksStayConsistentWithTheFiles) {
    EXPECT_EQ(Node->Command("append-coin 5"), "ok coin 7005");
    EXPECT_EQ(Node->Command("append-token 2 3"), "ok token 2 12");
    EXPECT_EQ(Node->Command("append-token 77 3"), "ok token 77 -1");
    // The five blocks appended from index 7000 on.
    Send(NodeRequest(kCmdQRVChainBlocks, 7000));
    auto blocks = RecordsFromBytes<Tbc2>(ReadBatch(120));
    ASSERT_EQ(blocks.size(), 5u);
    auto accounts = RecordsFromBytes<TTokenBase>(ReadFileBytes(Dir.Path() + "/dbc/token64.db"));
    auto all = RecordsFromBytes<Tbc2>(ReadFileBytes(Dir.Path() + "/dbc/token.chn"));
    for (size_t i = 0; i < blocks.size(); ++i) {
        auto smart = blocks[i].Smart();
        // Both parties of each block must name accounts 0 to 11. Each one's back link points to an
        // earlier block, where party 0's amount is reduced by the delta and party 1's is increased
        // by it.
        for (int p = 0; p < 2; ++p) {
            auto party = smart.tkn(p);
            ASSERT_GE(party.TokenID(), 0);
            ASSERT_LT(party.TokenID(), 12);
            // The back link names the party's previous block, whose balance the
            // delta moves on.
            int32_t prev = party.FromBlock();
            ASSERT_GE(prev, 0);
            auto before = all[prev].Smart();
            // The party may sit on either side of its previous block, so the amount is taken from
            // the side whose account matches.
            int64_t prevAmount = before.tkn(0).TokenID() == party.TokenID()
                                     ? before.tkn(0).Amount()
                                     : before.tkn(1).Amount();
            EXPECT_EQ(party.Amount(), prevAmount + (p == 0 ? -smart.Delta() : smart.Delta()));
        }
    }
    auto last = blocks.back().Smart();
    // The receiving account of the last appended block must record 7004, the index of that block,
    // as its last block.
    EXPECT_EQ(accounts[last.tkn(1).TokenID()].LastBlock(), 7004);
}

// Like a node, the stand-in drops a connection whose next bytes do not come in
// time: nothing at all, or a request cut short. A busy connection goes on.
TEST(StandinIdleLimit, SilentConnectionsAreDropped) {
    // Two nodes run on the same folder: one drops a connection after 300 ms of silence, the other
    // after 2000 ms.
    TTempDir dir;
    WriteChainFolder(dir.Path(), {.Accounts = 3, .Blocks = 5});
    TStandin node(dir.Path(), {"--idle-ms", "300"});
    ASSERT_TRUE(node.Running());
    // A busy connection outlives the limit while each gap stays well inside it
    // (a slow test thread must not pass for a silent client).
    TStandin patient(dir.Path(), {"--idle-ms", "2000"});
    ASSERT_TRUE(patient.Running());
    // The two silent cases: nothing sent at all, and a command byte followed by only one of its
    // four argument bytes.
    const std::vector<uint8_t> sent[] = {{}, {kCmdQRVChainBlocks, 0}};
    for (const auto& bytes : sent) {
        TTcpSocket s;
        ASSERT_TRUE(s.Connect("127.0.0.1", static_cast<uint16_t>(node.Port()), 5000));
        if (!bytes.empty()) {
            ASSERT_TRUE(s.SendAll(bytes.data(), bytes.size()));
        }
        uint8_t b[1];
        // Both must be closed by the node well within the 5 s read limit.
        EXPECT_EQ(s.ReceiveExact(b, 1, 5000, 0, nullptr), TTcpSocket::TReadResult::rrClosed)
            << bytes.size();
    }
    TTcpSocket s;
    ASSERT_TRUE(s.Connect("127.0.0.1", static_cast<uint16_t>(patient.Port()), 5000));
    auto begin = std::chrono::steady_clock::now();
    // A Totals request every 250 ms keeps the connection busy for 2.5 s, longer than the 2000 ms
    // limit, with every gap well inside it.
    while (std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(2500)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        auto req = NodeRequest(kCmdTotals);
        ASSERT_TRUE(s.SendAll(req.data(), req.size()));
        uint8_t totals[8];
        ASSERT_EQ(s.ReceiveExact(totals, 8, 5000, 0, nullptr), TTcpSocket::TReadResult::rrDone);
        // The second int of the Totals reply is the block count, 5.
        EXPECT_EQ(GetInt32LE(totals + 4), 5);
    }
}

// The misbehaviours counted over every connection: after its first answer the
// node closes the connection of every request, or sends half of every reply and
// falls silent.
TEST(StandinSwitches, NodesThatStopServingAfterTheirFirstAnswer) {
    TTempDir dir;
    WriteChainFolder(dir.Path(), {.Accounts = 3, .Blocks = 5});
    const auto totals = NodeRequest(kCmdTotals);
    uint8_t reply[8];
    // Connects to the node and has the totals answered in full (its first answer).
    auto firstAnswer = [&](TStandin& ANode, TTcpSocket& ASock) {
        ASSERT_TRUE(ANode.Running());
        ASSERT_TRUE(ASock.Connect("127.0.0.1", static_cast<uint16_t>(ANode.Port()), 5000));
        ASSERT_TRUE(ASock.SendAll(totals.data(), totals.size()));
        EXPECT_EQ(ASock.ReceiveExact(reply, 8, 5000, 0, nullptr), TTcpSocket::TReadResult::rrDone);
    };
    {
        // With --drop-after 1, every later request is met with a close, both on the first
        // connection and on a new one made by the same socket object.
        TStandin node(dir.Path(), {"--drop-after", "1"});
        TTcpSocket s;
        firstAnswer(node, s);
        for (int connection = 0; connection < 2; ++connection) {
            if (connection > 0) {
                ASSERT_TRUE(s.Connect("127.0.0.1", static_cast<uint16_t>(node.Port()), 5000));
            }
            ASSERT_TRUE(s.SendAll(totals.data(), totals.size()));
            EXPECT_EQ(s.ReceiveExact(reply, 1, 5000, 0, nullptr),
                      TTcpSocket::TReadResult::rrClosed);
        }
    }
    {
        // With --stall-mid-reply-after 1, the next reply stops after the account count, 3. The
        // remaining four bytes do not arrive within 300 ms, which is a timeout and not a close.
        TStandin node(dir.Path(), {"--stall-mid-reply-after", "1"});
        TTcpSocket s;
        firstAnswer(node, s);
        ASSERT_TRUE(s.SendAll(totals.data(), totals.size()));
        EXPECT_EQ(s.ReceiveExact(reply, 4, 5000, 0, nullptr), TTcpSocket::TReadResult::rrDone);
        EXPECT_EQ(GetInt32LE(reply), 3);
        EXPECT_EQ(s.ReceiveExact(reply, 1, 300, 0, nullptr), TTcpSocket::TReadResult::rrTimeout);
    }
}
