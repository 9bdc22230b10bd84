#include "Net/Net.CustomSocket.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <thread>

#include "App/App.Commands.h"
#include "App/App.Exceptions.h"
#include "App/App.Logs.h"
#include "App/App.Strings.h"

namespace {

using TClock = TCentralClock;

// How often a wait asks the stop test.
constexpr int kStopPollMs = 50;

constexpr const char* kMask = "***";

int ScaledMs(int AMs, double AFactor) { return std::max(1, static_cast<int>(AMs * AFactor)); }

// Rounded up, so that no wait ends before its deadline.
int RemainingMs(TClock::time_point ADeadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(ADeadline - TClock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

std::string Unbracketed(const std::string& AWord) {
    if (AWord.size() >= 2 && AWord.front() == '<' && AWord.back() == '>')
        return AWord.substr(1, AWord.size() - 2);
    return AWord;
}

// "ipa" and 31 more characters, alone or between angle brackets.
bool IsSessionKeyWord(const std::string& AWord) {
    const std::string w = Unbracketed(AWord);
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

// Every occurrence of each of ASecrets in AText replaced by the mask, longest secrets first (one
// may hold another).
std::string MaskOccurrences(std::string AText, std::vector<std::string> ASecrets) {
    std::sort(ASecrets.begin(), ASecrets.end(),
              [](const std::string& A, const std::string& B) { return A.size() > B.size(); });
    for (const std::string& secret : ASecrets) {
        if (secret.empty()) continue;
        for (size_t at = AText.find(secret); at != std::string::npos;
             at = AText.find(secret, at + 3)) {
            AText.replace(at, secret.size(), kMask);
        }
    }
    return AText;
}

// Calls AOnWord with each word of ALine split at single spaces, until it answers true.
template <typename TOnWord>
bool AnyWord(std::string_view ALine, TOnWord AOnWord) {
    size_t start = 0;
    for (;;) {
        const size_t space = ALine.find(' ', start);
        const std::string_view word =
            ALine.substr(start, space == std::string_view::npos ? std::string_view::npos
                                                                : space - start);
        if (AOnWord(word)) return true;
        if (space == std::string_view::npos) return false;
        start = space + 1;
    }
}

}  // namespace

TCentralNodeTimings TCentralNodeTimings::Scaled(double AFactor) const {
    TCentralNodeTimings t;
    t.ConnectTimeoutMs = ScaledMs(ConnectTimeoutMs, AFactor);
    t.GreetingWaitMs = ScaledMs(GreetingWaitMs, AFactor);
    t.AfterSendPauseMs = ScaledMs(AfterSendPauseMs, AFactor);
    t.ReplyDeadlineMs = ScaledMs(ReplyDeadlineMs, AFactor);
    t.StopGraceMs = ScaledMs(StopGraceMs, AFactor);
    return t;
}

std::vector<std::string> SecretWordsOf(const std::string& ARequest) {
    const std::vector<std::string> words = SplitString(ARequest, ' ');
    std::vector<std::string> secrets;
    auto take = [&](size_t AIndex) {
        if (AIndex < words.size() && !words[AIndex].empty()) secrets.push_back(words[AIndex]);
    };
    if (!words.empty()) {
        // "RegLight * login password 1 password key" and "CheckPW * login password ipa".
        if (words[0] == "RegLight") {
            take(3);
            take(5);
        } else if (words[0] == "CheckPW") {
            take(3);
        }
    }
    for (const std::string& w : words) {
        if (IsSessionKeyWord(w)) secrets.push_back(Unbracketed(w));
    }
    return secrets;
}

std::string MaskSecretsForLog(const std::string& AText) {
    std::vector<std::string> words = SplitString(AText, ' ');
    auto mask = [&](size_t AIndex) {
        if (AIndex < words.size()) words[AIndex] = kMask;
    };
    if (!words.empty()) {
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
    // A secret may also stand inside another word.
    return MaskOccurrences(JoinWords(words), SecretWordsOf(AText));
}

std::string MaskReplyForLog(const std::string& ARequest, const std::string& AReply) {
    std::vector<std::string> words = SplitString(AReply, ' ');
    if (ARequest.rfind("CheckPW", 0) == 0 && !IsErrorReply(AReply) && words.size() > 2) {
        words[2] = kMask;
    }
    for (std::string& w : words) {
        if (IsSessionKeyWord(w)) w = kMask;
    }
    return MaskOccurrences(JoinWords(words), SecretWordsOf(ARequest));
}

bool LineHasWord(const std::string& ALine, const std::string& AWord) {
    return AnyWord(ALine, [&](std::string_view AW) { return AW == AWord; });
}

TCustomSocket::TCustomSocket(const TCentralNodeTimings& ATimings) : FTimings(ATimings) {}

TCustomSocket::~TCustomSocket() { Disconnect(); }

void TCustomSocket::SetTimings(const TCentralNodeTimings& ATimings) { FTimings = ATimings; }

std::string TCustomSocket::RemoteID() const { return FID; }

bool TCustomSocket::ReceiveAvailable(TClock::time_point ADeadline,
                                     const std::function<bool()>& AStop) {
    if (!Connected() || (AStop && AStop())) return false;
    const int left = RemainingMs(ADeadline);
    pollfd p{Handle(), POLLIN, 0};
    int r = ::poll(&p, 1, AStop ? std::min(left, kStopPollMs) : left);
    if (r < 0) return errno == EINTR;
    if (r == 0) return !(AStop && AStop());
    char buf[16384];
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
    Connect(AAddress, APort,
            TCentralWait{TClock::now() + std::chrono::milliseconds(FTimings.ConnectTimeoutMs +
                                                                   FTimings.GreetingWaitMs),
                         nullptr});
}

void TCustomSocket::Connect(const std::string& AAddress, uint16_t APort,
                            const TCentralWait& AWait) {
    if (Connected()) return;
    const int connectMs = std::min(FTimings.ConnectTimeoutMs, RemainingMs(AWait.Deadline));
    if ((AWait.Stop && AWait.Stop()) || connectMs <= 0 ||
        !TTcpSocket::Connect(AAddress, APort, connectMs, kStopPollMs, AWait.Stop))
        throw ESocketError();
    // Nothing of an earlier connection may be claimed on this one.
    FFullReceived.clear();
    FSearched = 0;
    {
        std::lock_guard<std::mutex> guard(FQueueLock);
        FResponses.clear();
    }
    FID.clear();
    FReceived = 0;
    // The greeting: what arrives within the wait, or its first whole line when that comes first.
    const auto deadline =
        std::min(AWait.Deadline, TClock::now() + std::chrono::milliseconds(FTimings.GreetingWaitMs));
    size_t lineEnd = std::string::npos;
    for (;;) {
        lineEnd = FFullReceived.find("\r\n");
        if (lineEnd != std::string::npos) break;
        if (RemainingMs(deadline) <= 0) break;
        if (!ReceiveAvailable(deadline, AWait.Stop)) {
            TTcpSocket::Close();
            throw ESocketError();
        }
    }
    // A wait that ran out before the greeting's own wait is a request out of time, not a
    // greeting that did not come.
    if (lineEnd == std::string::npos && RemainingMs(AWait.Deadline) <= 0) {
        TTcpSocket::Close();
        throw ESocketError();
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

void TCustomSocket::AddWaiting(const std::string& AReqID) {
    std::lock_guard<std::mutex> guard(FQueueLock);
    ++FWaiting[AReqID];
}

void TCustomSocket::RemoveWaiting(const std::string& AReqID) {
    std::lock_guard<std::mutex> guard(FQueueLock);
    auto it = FWaiting.find(AReqID);
    if (it == FWaiting.end() || --it->second > 0) return;
    FWaiting.erase(it);
    // A late reply to a request that gave up must not answer a later one with the same ID.
    FResponses.erase(AReqID);
}

std::string TCustomSocket::TakeResponse(const std::string& AReqID) {
    std::lock_guard<std::mutex> guard(FQueueLock);
    auto kept = FResponses.find(AReqID);
    if (kept != FResponses.end() && !kept->second.empty()) {
        std::string line = std::move(kept->second.front());
        kept->second.pop_front();
        return line;
    }
    std::string reply;
    size_t start = 0;
    // Only what arrived since the last look is searched for a line end (a CR at the very end may
    // meet its LF in the next read).
    size_t from = FSearched > 0 ? FSearched - 1 : 0;
    while (reply.empty()) {
        const size_t end = FFullReceived.find("\r\n", from);
        if (end == std::string::npos) break;
        const size_t begin = start;
        start = from = end + 2;
        if (end == begin) continue;  // an empty line answers no one
        std::string line = TrimSpaces(FFullReceived.substr(begin, end - begin));
        if (line.empty()) continue;
        if (LineHasWord(line, AReqID)) {
            reply = std::move(line);
            break;
        }
        // Kept for another request that waits, or dropped.
        std::string_view owner;
        AnyWord(line, [&](std::string_view AWord) {
            if (FWaiting.find(AWord) != FWaiting.end()) owner = AWord;
            return !owner.empty();
        });
        if (owner.empty()) continue;
        const std::string key(owner);
        FResponses[key].push_back(std::move(line));
    }
    FFullReceived.erase(0, start);
    // What follows a reply has not been looked at yet; an unfinished line has.
    FSearched = reply.empty() ? FFullReceived.size() : 0;
    return reply;
}

std::string TCustomSocket::DoRequest(const std::string& AReqID, const std::string& ARequest) {
    return DoRequest(AReqID, ARequest,
                     TCentralWait{TClock::now() + std::chrono::milliseconds(FTimings.ReplyDeadlineMs),
                                  nullptr});
}

std::string TCustomSocket::DoRequest(const std::string& AReqID, const std::string& ARequest,
                                     const TCentralWait& AWait) {
    DoLog("<Remote " + FID + ">[" + AReqID + "] " + MaskSecretsForLog(ARequest), TLogType::OUTGO,
          TLogFolder::tcp);
    // Registered before the line goes out, so that its reply is kept for it whoever reads it.
    AddWaiting(AReqID);
    struct TLeave {
        TCustomSocket& Socket;
        const std::string& ID;
        ~TLeave() { Socket.RemoveWaiting(ID); }
    } leave{*this, AReqID};
    {
        std::lock_guard<std::mutex> guard(FSendLock);
        std::string line = ARequest + " " + AReqID;
        while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ') line.pop_back();
        line += '\r';
        if (!SendAll(reinterpret_cast<const uint8_t*>(line.data()), line.size())) {
            throw ESocketError("Server did not respond");
        }
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min(FTimings.AfterSendPauseMs, RemainingMs(AWait.Deadline))));
    }
    std::string reply;
    {
        std::lock_guard<std::mutex> guard(FReceiveLock);
        FReceived = 0;
        for (;;) {
            reply = TakeResponse(AReqID);
            if (!reply.empty()) break;
            if (RemainingMs(AWait.Deadline) <= 0) {
                DoLog("<Remote " + FID + ">[" + AReqID + "] did not respond", TLogType::ERROR,
                      TLogFolder::tcp);
                throw ESocketError("Server did not respond");
            }
            if (!ReceiveAvailable(AWait.Deadline, AWait.Stop))
                throw ESocketError("Server did not respond");
        }
    }
    DoLog("<Remote " + FID + ">[" + AReqID + "] " + MaskReplyForLog(ARequest, reply),
          TLogType::INCOM, TLogFolder::tcp);
    return reply;
}
