// The central node's text framing (TCustomSocket) against a scripted server on 127.0.0.1: the
// request bytes, the greeting, replies split and joined, the matching of request IDs as whole
// words, the queue emptied per connection, the deadline, and the masking of secrets in the logs.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "App/App.Exceptions.h"
#include "App/App.Logs.h"
#include "Net/Net.CustomSocket.h"
#include "support/ExceptionMessage.h"
#include "support/ScriptedServer.h"
#include "support/LogLines.h"
#include "support/LoopbackPorts.h"
#include "support/TempDir.h"

namespace {

TCentralNodeTimings Fast() {
    TCentralNodeTimings t = TCentralNodeTimings().Scaled(0.02);
    t.ConnectTimeoutMs = 5000;
    t.GreetingWaitMs = 2000;  // a greeting that ends its line stops the wait at once
    t.ReplyDeadlineMs = 5000;
    return t;
}

class CentralSocketTest : public ::testing::Test {
protected:
    void SetUp() override { Logs = new TLogs(LogDir.Path()); }
    void TearDown() override {
        delete Logs;
        Logs = nullptr;
    }
    std::string Log(const std::string& AStream) { return ReadLogStream(LogDir.Path(), AStream); }

    TTempDir LogDir;
};

TEST_F(CentralSocketTest, RequestLineIsCommandSpaceIDAndCarriageReturn) {
    std::mutex lock;
    std::vector<std::string> got;
    auto serve = [&](int AFd) {
        SendText(AFd, "Hello CN7 ready\r\n");
        for (int i = 0; i < 3; ++i) {
            std::string req = ReadRequestLine(AFd);
            {
                std::lock_guard<std::mutex> guard(lock);
                got.push_back(req);
            }
            SendText(AFd, "Reply " + std::string(i == 0 ? "R77" : i == 1 ? "*" : "Q") + "\r\n");
        }
        WaitClientClose(AFd);
    };
    TScriptedServer server({serve});
    TCustomSocket socket(Fast());
    socket.Connect("127.0.0.1", server.Port());
    EXPECT_EQ(socket.RemoteID(), "CN7");
    EXPECT_EQ(socket.DoRequest("R77", "GetBlockCount1 * *"), "Reply R77");
    EXPECT_EQ(socket.DoRequest("*", "GetBlockCount1 * *"), "Reply *");
    // Trailing white space of the line goes before the CR.
    EXPECT_EQ(socket.DoRequest("Q", "Ping  "), "Reply Q");
    socket.Disconnect();
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(got, (std::vector<std::string>{"GetBlockCount1 * * R77\r", "GetBlockCount1 * * *\r",
                                             "Ping   Q\r"}));
    std::string connections = Log("connections");
    EXPECT_TRUE(HasLogLine(connections, TLogType::NONE, "Connected to remote, ID = CN7"))
        << connections;
    EXPECT_TRUE(HasLogLine(connections, TLogType::NONE, "<Remote CN7> disonnected"));
    std::string tcp = Log("tcp");
    EXPECT_TRUE(HasLogLine(tcp, TLogType::OUTGO, "<Remote CN7>[R77] GetBlockCount1 * *")) << tcp;
    EXPECT_TRUE(HasLogLine(tcp, TLogType::INCOM, "<Remote CN7>[R77] Reply R77"));
}

TEST_F(CentralSocketTest, GreetingOfOneWordLeavesTheRemoteIDEmpty) {
    TScriptedServer server({[](int AFd) {
        SendText(AFd, "Hello\r\n");
        WaitClientClose(AFd);
    }});
    TCustomSocket socket(Fast());
    socket.Connect("127.0.0.1", server.Port());
    EXPECT_EQ(socket.RemoteID(), "");
}

TEST_F(CentralSocketTest, ReplySplitAcrossReadsIsAssembled) {
    TScriptedServer server({[](int AFd) {
        SendText(AFd, "Hello CN1\r\n");
        ReadRequestLine(AFd);
        SendText(AFd, "GetBlockCount1 R5 12");
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        SendText(AFd, "345\r\n");
        WaitClientClose(AFd);
    }});
    TCustomSocket socket(Fast());
    socket.Connect("127.0.0.1", server.Port());
    EXPECT_EQ(socket.DoRequest("R5", "GetBlockCount1 * *"), "GetBlockCount1 R5 12345");
}

TEST_F(CentralSocketTest, IDsMatchAsWholeWordsAndLinesWaitForTheirRequest) {
    // Three requests wait at once. R1's reply comes after a line for R12, a line holding "*"
    // inside a word and a line for R7, which nobody waits for yet; R12's line waits in the queue
    // for R12 whoever reads it. The line for R7 is dropped: a later R7 gets its own reply.
    TScriptedServer server({[](int AFd) {
        SendText(AFd, "Hello CN1\r\n");
        for (int i = 0; i < 3; ++i) ReadRequestLine(AFd);
        SendText(AFd, "Key R12 ipa-for-R12\r\nNote a*b\r\nStale R7 old\r\nKey R1 ipa-for-R1\r\n");
        SendText(AFd, "Late * star\r\n");
        ReadRequestLine(AFd);
        SendText(AFd, "Fresh R7 new\r\n");
        WaitClientClose(AFd);
    }});
    TCustomSocket socket(Fast());
    socket.Connect("127.0.0.1", server.Port());
    std::string r1, r12, star;
    std::thread a([&] { r1 = socket.DoRequest("R1", "Cmd"); });
    std::thread b([&] { r12 = socket.DoRequest("R12", "Cmd"); });
    std::thread c([&] { star = socket.DoRequest("*", "Cmd"); });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(r1, "Key R1 ipa-for-R1");
    EXPECT_EQ(r12, "Key R12 ipa-for-R12");
    EXPECT_EQ(star, "Late * star");
    EXPECT_EQ(socket.DoRequest("R7", "Cmd"), "Fresh R7 new");
}

TEST_F(CentralSocketTest, ALineQueuedOnAnEarlierConnectionIsNeverClaimedLater) {
    TScriptedServer server({[](int AFd) {
                                SendText(AFd, "Hello CN1\r\n");
                                ReadRequestLine(AFd);
                                SendText(AFd, "Old R6 stale\r\nNew R5 fine\r\n");
                                WaitClientClose(AFd);
                            },
                            [](int AFd) {
                                SendText(AFd, "Hello CN2\r\n");
                                ReadRequestLine(AFd);
                                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                SendText(AFd, "New R6 fresh\r\n");
                                WaitClientClose(AFd);
                            }});
    TCustomSocket socket(Fast());
    socket.Connect("127.0.0.1", server.Port());
    EXPECT_EQ(socket.DoRequest("R5", "Cmd"), "New R5 fine");
    socket.Disconnect();
    socket.Connect("127.0.0.1", server.Port());
    EXPECT_EQ(socket.RemoteID(), "CN2");
    EXPECT_EQ(socket.DoRequest("R6", "Cmd"), "New R6 fresh");
}

TEST_F(CentralSocketTest, NoReplyBeforeTheDeadlineRaisesAndLogs) {
    TScriptedServer server({[](int AFd) {
        SendText(AFd, "Hello CN3\r\n");
        ReadRequestLine(AFd);
        SendText(AFd, "Other R2 line\r\n");
        WaitClientClose(AFd);
    }});
    TCentralNodeTimings t = Fast();
    t.ReplyDeadlineMs = 300;
    TCustomSocket socket(t);
    socket.Connect("127.0.0.1", server.Port());
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(MessageOf<ESocketError>([&] { socket.DoRequest("R1", "Cmd"); }),
              "Server did not respond");
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300));
    socket.Disconnect();
    EXPECT_TRUE(HasLogLine(Log("tcp"), TLogType::ERROR, "<Remote CN3>[R1] did not respond"));
}

// A reply that has arrived is taken however late the reading thread comes to it: here its reply
// time is 1 ms and the thread comes to read only after the pause that follows a request (2 s;
// the server answers at once). Only a reply still missing at the deadline is "no answer". The
// deadline used to be looked at before the socket, and such a reply, there to be read, was
// taken for one that never came.
TEST_F(CentralSocketTest, AReplyThatHasArrivedIsTakenHoweverLateItIsRead) {
    TScriptedServer server({[](int AFd) {
        SendText(AFd, "Hello CN4\r\n");
        ReadRequestLine(AFd);
        SendText(AFd, "Answer R1 done\r\n");
        ReadRequestLine(AFd);
        WaitClientClose(AFd);
    }});
    TCentralNodeTimings t = Fast();
    t.ReplyDeadlineMs = 1;
    t.AfterSendPauseMs = 2000;
    TCustomSocket socket(t);
    socket.Connect("127.0.0.1", server.Port());
    EXPECT_EQ(socket.DoRequest("R1", "Cmd"), "Answer R1 done");
    // Nothing comes for the next: no answer, after the same pause.
    EXPECT_EQ(MessageOf<ESocketError>([&] { socket.DoRequest("R2", "Cmd"); }),
              "Server did not respond");
    socket.Disconnect();
}

// A reply may bring at most 1 MiB before its line is complete; each flood below is followed by
// the real reply, which an unbounded buffer would still find.
TEST_F(CentralSocketTest, MoreThanAMebibyteBeforeTheReplyLineFailsTheRequest) {
    const size_t mib = 1 << 20;
    std::string otherLines;
    while (otherLines.size() < mib + mib / 2)
        otherLines += "Other R9 " + std::string(990, 'o') + "\r\n";
    struct TCase {
        const char* Name;
        std::string Before;  // sent ahead of the reply line
        std::string Reply;   // the reply line, without CR LF
        bool Answered;
    };
    const TCase cases[] = {
        {"an unfinished line of 2 MiB", std::string(2 * mib, 'x'), "Reply R1", false},
        {"1.5 MiB of lines for another request", otherLines, "Reply R1", false},
        {"a reply line just under the limit", "", "Reply R1 " + std::string(mib - 100, 'y'), true},
    };
    for (const TCase& c : cases) {
        TScriptedServer server({[&](int AFd) {
            SendText(AFd, "Hello CN4\r\n");
            ReadRequestLine(AFd);
            SendText(AFd, c.Before + c.Reply + "\r\n");
            WaitClientClose(AFd);
        }});
        TCentralNodeTimings t = Fast();
        t.ReplyDeadlineMs = 60000;  // a failure must come from the limit, not the deadline
        TCustomSocket socket(t);
        socket.Connect("127.0.0.1", server.Port());
        std::string reply;
        const std::string message =
            MessageOf<ESocketError>([&] { reply = socket.DoRequest("R1", "Cmd"); });
        socket.Disconnect();
        // Compared without printing: a mismatch would print a mebibyte.
        if (c.Answered) {
            EXPECT_EQ(message, kNoException) << c.Name;
            EXPECT_TRUE(reply == c.Reply) << c.Name << ": a reply of " << reply.size() << " bytes";
        } else {
            EXPECT_EQ(message, "Server did not respond") << c.Name;
            EXPECT_TRUE(reply.empty()) << c.Name << ": a reply of " << reply.size() << " bytes";
        }
    }
    EXPECT_EQ(CountOf(Log("tcp"), "<Remote CN4> sent more than 1048576 bytes for one reply"), 2u);
}

TEST_F(CentralSocketTest, RefusedConnectionRaisesASocketError) {
    TCustomSocket socket(Fast());
    EXPECT_EQ(MessageOf<ESocketError>(
                  [&] { socket.Connect("127.0.0.1", static_cast<uint16_t>(FreeLoopbackPort())); }),
              "");
    EXPECT_FALSE(socket.Connected());
}

TEST(CentralSocketMask, SecretsAreHiddenInLogTexts) {
    const std::string key = "ipa" + std::string(31, 'K');
    struct TCase {
        std::string Text, Want;
    };
    const TCase requests[] = {
        {"RegLight * a@b.c 123456789 1 123456789 04ab", "RegLight * a@b.c *** 1 *** 04ab"},
        {"CheckPW * a@b.c secret ipa", "CheckPW * a@b.c *** ipa"},
        {"TokenTransfer * " + key + " * 0xabc 1.5 1.5", "TokenTransfer * *** * 0xabc 1.5 1.5"},
        {"AddNewIcoToken * <" + key + "> <0> <x>", "AddNewIcoToken * *** <0> <x>"},
        {"GetMyPubliKey * " + key, "GetMyPubliKey * ***"},
        {"GetBlockCount1 * *", "GetBlockCount1 * *"},
    };
    for (const TCase& c : requests) EXPECT_EQ(MaskSecretsForLog(c.Text), c.Want) << c.Text;
    // The session key of a log-in reply is hidden whatever its form; error replies are kept.
    EXPECT_EQ(MaskReplyForLog("CheckPW * a@b.c pw ipa", "CheckPW * SECRET 0xabc 57"),
              "CheckPW * *** 0xabc 57");
    EXPECT_EQ(MaskReplyForLog("CheckPW * a@b.c pw ipa", "URKError * * 93"), "URKError * * 93");
    // Every secret word of the request, wherever the reply repeats it (inside other words too);
    // a secret inside another word of the request is hidden as well.
    const TCase repeated[] = {
        {MaskReplyForLog("RegLight * a@b.c pw123 1 pw123 04ab", "RegLight * 12 0xabc echo pw123 x=pw123"),
         "RegLight * 12 0xabc echo *** x=***"},
        {MaskReplyForLog("CheckPW * a@b.c secret ipa", "URKError * * 816 wrong:secret"),
         "URKError * * 816 wrong:***"},
        {MaskReplyForLog("GetMyPubliKey * " + key, "URKError * * 20 <" + key + ">,"),
         "URKError * * 20 <***>,"},
        {MaskSecretsForLog("CheckPW * secret@b.c secret ipa"), "CheckPW * ***@b.c *** ipa"},
    };
    for (const TCase& c : repeated) EXPECT_EQ(c.Text, c.Want);
}

TEST(CentralSocketMatch, WholeWordsOnly) {
    EXPECT_TRUE(LineHasWord("Key R1 x", "R1"));
    EXPECT_FALSE(LineHasWord("Key R12 x", "R1"));
    EXPECT_FALSE(LineHasWord("a*b", "*"));
    EXPECT_TRUE(LineHasWord("URKError * * 15", "*"));
}

}  // namespace
