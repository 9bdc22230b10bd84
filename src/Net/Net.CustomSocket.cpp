#include "Net/Net.CustomSocket.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "App/App.Commands.h"
#include "App/App.Exceptions.h"
#include "App/App.Logs.h"
#include "App/App.Strings.h"

namespace {

using TClock = std::chrono::steady_clock;

// How often a wait asks the stop test.
constexpr int kStopPollMs = 50;

constexpr const char* kMask = "***";

int ScaledMs(int AMs, double AFactor) { return std::max(1, static_cast<int>(AMs * AFactor)); }

int RemainingMs(TClock::time_point ADeadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TClock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// "ipa" and 31 more characters, alone or between angle brackets.
bool IsSessionKeyWord(const std::string& AWord) {
    std::string w = AWord;
    if (w.size() >= 2 && w.front() == '<' && w.back() == '>') w = w.substr(1, w.size() - 2);
    return w.size() == 34 && w.compare(0, 3, "ipa") == 0;
}

std::string JoinWords(const std::vector<std::string>& AWords) {
    std::string out;
    for (size_t i = 0; i < AWords.size(); ++i) {
        if (i > 0) out += ' ';
        out += AWords[i];
    }
    return out;
}

}  // namespace

TCentralNodeTimings TCentralNodeTimings::Scaled(double AFactor) const {
    TCentralNodeTimings t;
    t.ConnectTimeoutMs = ScaledMs(ConnectTimeoutMs, AFactor);
    t.GreetingWaitMs = ScaledMs(GreetingWaitMs, AFactor);
    t.AfterSendPauseMs = ScaledMs(AfterSendPauseMs, AFactor);
    t.ReplyDeadlineMs = ScaledMs(ReplyDeadlineMs, AFactor);
    return t;
}

std::string MaskSecretsForLog(const std::string& AText) {
    std::vector<std::string> words = SplitString(AText, ' ');
    auto mask = [&](size_t AIndex) {
        if (AIndex < words.size()) words[AIndex] = kMask;
    };
    if (!words.empty()) {
        // "RegLight * login password 1 password key" and "CheckPW * login password ipa".
        if (words[0] == "RegLight") {
            mask(3);
            mask(5);
        } else if (words[0] == "CheckPW") {
            mask(3);
        }
    }
    for (std::string& w : words) {
        if (IsSessionKeyWord(w)) w = kMask;
    }
    return JoinWords(words);
}

std::string MaskReplyForLog(const std::string& ARequest, const std::string& AReply) {
    std::vector<std::string> words = SplitString(AReply, ' ');
    if (ARequest.rfind("CheckPW", 0) == 0 && !IsErrorReply(AReply) && words.size() > 2) {
        words[2] = kMask;
    }
    for (std::string& w : words) {
        if (IsSessionKeyWord(w)) w = kMask;
    }
    return JoinWords(words);
}

bool LineHasWord(const std::string& ALine, const std::string& AWord) {
    for (const std::string& w : SplitString(ALine, ' ')) {
        if (w == AWord) return true;
    }
    return false;
}

TCustomSocket::TCustomSocket(const TCentralNodeTimings& ATimings) : FTimings(ATimings) {}

TCustomSocket::~TCustomSocket() { Disconnect(); }

void TCustomSocket::SetTimings(const TCentralNodeTimings& ATimings) { FTimings = ATimings; }

void TCustomSocket::SetStop(std::function<bool()> AStop) { FStop = std::move(AStop); }

std::string TCustomSocket::RemoteID() const { return FID; }

bool TCustomSocket::ReceiveAvailable(int ATimeoutMs) {
    if (!Connected() || Stopped()) return false;
    pollfd p{Handle(), POLLIN, 0};
    int r = ::poll(&p, 1, FStop ? std::min(ATimeoutMs, kStopPollMs) : ATimeoutMs);
    if (r < 0) return errno == EINTR;
    if (r == 0) return !Stopped();
    char buf[4096];
    ssize_t n = ::recv(Handle(), buf, sizeof(buf), 0);
    if (n > 0) {
        FReceived += static_cast<size_t>(n);
        // A node that never ends its line, or floods lines for other requests, must not grow
        // this buffer without bound.
        if (FReceived > kMaxCentralReplyBytes) {
            DoLog("<Remote " + FID + "> sent more than " + std::to_string(kMaxCentralReplyBytes) +
                      " bytes for one reply",
                  TLogType::ERROR, TLogFolder::tcp);
            return false;
        }
        FFullReceived.append(buf, static_cast<size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
}

void TCustomSocket::Connect(const std::string& AAddress, uint16_t APort) {
    if (Connected()) return;
    if (Stopped() ||
        !TTcpSocket::Connect(AAddress, APort, FTimings.ConnectTimeoutMs, kStopPollMs, FStop))
        throw ESocketError();
    // Nothing of an earlier connection may be claimed on this one.
    FFullReceived.clear();
    FResponses.clear();
    FID.clear();
    FReceived = 0;
    // The greeting: what arrives within the wait, or its first whole line when that comes first.
    auto deadline = TClock::now() + std::chrono::milliseconds(FTimings.GreetingWaitMs);
    size_t lineEnd = std::string::npos;
    for (;;) {
        lineEnd = FFullReceived.find("\r\n");
        if (lineEnd != std::string::npos) break;
        int left = RemainingMs(deadline);
        if (left <= 0) break;
        if (!ReceiveAvailable(left)) {
            TTcpSocket::Close();
            throw ESocketError();
        }
    }
    std::string greeting;
    if (lineEnd != std::string::npos) {
        greeting = FFullReceived.substr(0, lineEnd);
        FFullReceived.erase(0, lineEnd + 2);
    } else {
        greeting.swap(FFullReceived);
    }
    std::vector<std::string> words = SplitString(TrimSpaces(greeting), ' ');
    if (words.size() >= 2) FID = words[1];
    DoLog("Connected to remote, ID = " + FID, TLogType::NONE, TLogFolder::connections);
}

void TCustomSocket::Disconnect() {
    if (!Connected()) return;
    TTcpSocket::Close();
    DoLog("<Remote " + FID + "> disonnected", TLogType::NONE, TLogFolder::connections);
}

std::string TCustomSocket::TakeResponse(const std::string& AReqID) {
    size_t start = 0;
    for (;;) {
        size_t end = FFullReceived.find("\r\n", start);
        if (end == std::string::npos) break;
        FResponses.push_back(FFullReceived.substr(start, end - start));
        start = end + 2;
    }
    // An unfinished line stays for the next read.
    FFullReceived.erase(0, start);
    for (auto it = FResponses.begin(); it != FResponses.end(); ++it) {
        std::string line = TrimSpaces(*it);
        if (LineHasWord(line, AReqID)) {
            FResponses.erase(it);
            return line;
        }
    }
    return std::string();
}

std::string TCustomSocket::DoRequest(const std::string& AReqID, const std::string& ARequest) {
    DoLog("<Remote " + FID + ">[" + AReqID + "] " + MaskSecretsForLog(ARequest), TLogType::OUTGO,
          TLogFolder::tcp);
    {
        std::lock_guard<std::mutex> guard(FSendLock);
        std::string line = ARequest + " " + AReqID;
        while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ') line.pop_back();
        line += '\r';
        if (!SendAll(reinterpret_cast<const uint8_t*>(line.data()), line.size())) {
            throw ESocketError("Server did not respond");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(FTimings.AfterSendPauseMs));
    }
    std::string reply;
    {
        std::lock_guard<std::mutex> guard(FReceiveLock);
        FReceived = 0;
        auto deadline = TClock::now() + std::chrono::milliseconds(FTimings.ReplyDeadlineMs);
        for (;;) {
            reply = TakeResponse(AReqID);
            if (!reply.empty()) break;
            int left = RemainingMs(deadline);
            if (left <= 0) {
                DoLog("<Remote " + FID + ">[" + AReqID + "] did not respond", TLogType::ERROR,
                      TLogFolder::tcp);
                throw ESocketError("Server did not respond");
            }
            if (!ReceiveAvailable(left)) throw ESocketError("Server did not respond");
        }
    }
    DoLog("<Remote " + FID + ">[" + AReqID + "] " + MaskReplyForLog(ARequest, reply),
          TLogType::INCOM, TLogFolder::tcp);
    return reply;
}
