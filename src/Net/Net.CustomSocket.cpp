#include "Net/Net.CustomSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string_view>
#include <thread>

#include "App/App.Commands.h"
#include "App/App.Exceptions.h"
#include "App/App.Logs.h"
#include "App/App.Strings.h"

namespace {

using TClock = TCentralClock;

// How often a wait with an outside limit and no wake-up descriptor asks the limit, and how often
// connecting asks it.
constexpr int kStopPollMs = 50;

constexpr const char* kMask = "***";

int ScaledMs(int AMs, double AFactor) { return std::max(1, static_cast<int>(AMs * AFactor)); }

// Rounded up, so that no wait ends before its deadline; a deadline of time_point::max() (none)
// gives the longest wait poll takes.
int RemainingMs(TClock::time_point ADeadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(ADeadline - TClock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, std::numeric_limits<int>::max()));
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

TCustomSocket::TReceived TCustomSocket::Receive(
    const std::function<TClock::time_point()>& ADeadline, const TCentralWait& AWait) {
    if (!Connected()) return TReceived::rFailed;
    for (;;) {
        const int left = RemainingMs(ADeadline());
        pollfd p[2] = {{Handle(), POLLIN, 0}, {AWait.WakeFd, POLLIN, 0}};
        const nfds_t count = AWait.WakeFd >= 0 ? 2 : 1;
        // Without a wake-up descriptor an outside limit is asked now and then.
        const int wait = count == 1 && AWait.Limit ? std::min(left, kStopPollMs) : left;
        const int r = ::poll(p, count, wait);
        if (r < 0) {
            if (errno == EINTR) continue;
            return TReceived::rFailed;
        }
        if (p[0].revents != 0) {
            char buf[16384];
            const ssize_t n = ::recv(Handle(), buf, sizeof(buf), 0);
            if (n > 0) {
                FReceived += static_cast<size_t>(n);
                // A node that never ends its line, or floods lines for other requests, must not
                // grow this buffer without bound.
                if (FReceived > kMaxCentralReplyBytes) {
                    DoLog("<Remote " + FID + "> sent more than " +
                              std::to_string(kMaxCentralReplyBytes) + " bytes for one reply",
                          TLogType::ERROR, TLogFolder::tcp);
                    return TReceived::rFailed;
                }
                FFullReceived.append(buf, static_cast<size_t>(n));
                return TReceived::rBytes;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            return TReceived::rFailed;
        }
        if (count == 2 && p[1].revents != 0) {
            // Woken: the limit may have moved. The count is emptied for the next wait.
            uint64_t ignored = 0;
            (void)!::read(AWait.WakeFd, &ignored, sizeof ignored);
            continue;
        }
        if (left <= 0) return TReceived::rLimit;
    }
}

void TCustomSocket::Connect(const std::string& AAddress, uint16_t APort) {
    Connect(AAddress, APort, TCentralWait{});
}

void TCustomSocket::Connect(const std::string& AAddress, uint16_t APort,
                            const TCentralWait& AWait) {
    if (Connected()) return;
    auto limit = [&AWait] { return AWait.Limit ? AWait.Limit() : TClock::time_point::max(); };
    auto limitPassed = [&] { return TClock::now() >= limit(); };
    const int connectMs = std::min(FTimings.ConnectTimeoutMs, RemainingMs(limit()));
    // Only the request that holds the connection connects: it asks its limit now and then.
    if (connectMs <= 0 ||
        !TTcpSocket::Connect(AAddress, APort, connectMs, kStopPollMs, limitPassed))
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
    const auto greetingEnd = TClock::now() + std::chrono::milliseconds(FTimings.GreetingWaitMs);
    auto deadline = [&] { return std::min(greetingEnd, limit()); };
    size_t lineEnd = std::string::npos;
    for (;;) {
        lineEnd = FFullReceived.find("\r\n");
        if (lineEnd != std::string::npos) break;
        const TReceived got = Receive(deadline, AWait);
        if (got == TReceived::rLimit) break;
        if (got == TReceived::rFailed) {
            TTcpSocket::Close();
            throw ESocketError();
        }
    }
    // A wait that ran out before the greeting's own wait is a request out of time, not a
    // greeting that did not come.
    if (lineEnd == std::string::npos && limitPassed()) {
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
    return DoRequest(AReqID, ARequest, TCentralWait{});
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
    TClock::time_point replyBy;
    {
        std::lock_guard<std::mutex> guard(FSendLock);
        std::string line = ARequest + " " + AReqID;
        while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ') line.pop_back();
        line += '\r';
        if (!SendAll(reinterpret_cast<const uint8_t*>(line.data()), line.size())) {
            throw ESocketError("Server did not respond");
        }
        // The central node has the request from now on, however long it waited for its turn:
        // its reply gets the whole reply time.
        replyBy = TClock::now() + std::chrono::milliseconds(FTimings.ReplyDeadlineMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(FTimings.AfterSendPauseMs));
    }
    auto deadline = [&] { return AWait.Limit ? std::min(replyBy, AWait.Limit()) : replyBy; };
    std::string reply;
    {
        std::lock_guard<std::mutex> guard(FReceiveLock);
        FReceived = 0;
        for (;;) {
            reply = TakeResponse(AReqID);
            if (!reply.empty()) break;
            const TReceived got = Receive(deadline, AWait);
            if (got == TReceived::rBytes) continue;
            if (got == TReceived::rLimit) {
                DoLog("<Remote " + FID + ">[" + AReqID + "] did not respond", TLogType::ERROR,
                      TLogFolder::tcp);
            }
            throw ESocketError("Server did not respond");
        }
    }
    DoLog("<Remote " + FID + ">[" + AReqID + "] " + MaskReplyForLog(ARequest, reply),
          TLogType::INCOM, TLogFolder::tcp);
    return reply;
}
