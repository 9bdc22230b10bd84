#include "Net/Net.ConnectedClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <random>

#include "App/App.Commands.h"
#include "App/App.Exceptions.h"
#include "App/App.Intf.h"
#include "App/App.Logs.h"
#include "App/App.Strings.h"
#include "Crypto/Crypto.h"
#include "Net/Net.Protocol.h"

TNodeServerTimings TNodeServerTimings::Scaled(double AFactor) const {
    auto scale = [AFactor](int AMs) { return std::max(1, static_cast<int>(AMs * AFactor)); };
    TNodeServerTimings t;
    t.ReceiveTimeoutMs = scale(ReceiveTimeoutMs);
    t.RequestTimeoutMs = scale(RequestTimeoutMs);
    t.CleanupIntervalMs = scale(CleanupIntervalMs);
    t.StopWaitMs = scale(StopWaitMs);
    t.RelayTimeoutMs = scale(RelayTimeoutMs);
    t.AcceptRetryMs = scale(AcceptRetryMs);
    return t;
}

namespace {

// The peer went away, did not send in time, or the server is stopping.
struct EPeerGone {
    bool TimedOut = false;  // the bytes did not come within the time allowed
};

// A read or wait is cut into slices this long, so that a request to end is noticed promptly even
// when no socket event wakes the thread.
constexpr int kPollSliceMs = 250;

std::string ErrorReply(const char* ACode, const std::string& AReqID) {
    return std::string("URKError U16 * ") + ACode + " <UserKey:" + AReqID + ">";
}

std::string LowerText(std::string AText) {
    for (char& c : AText)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return AText;
}

std::string WithoutHexPrefix(const std::string& AText) {
    if (AText.size() >= 2 && AText[0] == '0' && (AText[1] == 'x' || AText[1] == 'X'))
        return AText.substr(2);
    return AText;
}

// The central node's "cannot be reached" answer inside the program ("URKError * * 15"): nothing
// of the relay was written to it.
bool IsUnreachableReply(const std::string& AReply) {
    auto words = SplitString(AReply, ' ');
    return words.size() >= 4 && words[0] == "URKError" && words[3] == "15";
}

// The node client's own "written, no answer came" (kOutcomeUnknownReply).
bool IsOutcomeUnknownReply(const std::string& AReply) { return AReply == kOutcomeUnknownReply; }

// Word 0 names a token transfer; the signed line (word 5 without its brackets) is the request's
// own sender, recipient, token address and amount as the transfer builds its sign line; and the
// sender is the address of the public key. Anything else must not reach the central node under
// this node's name, words after the token address included: the line is relayed as it came.
bool IsOwnSignedTransfer(const std::vector<std::string>& AWords, const std::string& AMessage) {
    if (AWords.size() != 9 || AWords[0] != "TknCTransfer") return false;
    const std::string signLine = AWords[2] + " " + AWords[3] + " " + AWords[8] + " " + AWords[4];
    if (AMessage != signLine) return false;
    const std::string& key = AWords[7];
    if (key.size() < 40) return false;
    return LowerText(WithoutHexPrefix(AWords[2])) == LowerText(key.substr(key.size() - 40));
}

std::mutex GIDLock;

}  // namespace

std::vector<std::string> SplitValidationRequest(const std::string& AText) {
    const std::string text = TrimSpaces(AText);
    std::vector<std::string> words;
    std::string word;
    bool inBrackets = false;
    for (char c : text) {
        if (inBrackets) {
            if (c == '>') inBrackets = false;
        } else if (c == '<') {
            inBrackets = true;
        } else if (c == ' ') {
            words.push_back(word);
            word.clear();
            continue;
        }
        word += c;
    }
    words.push_back(word);
    return words;
}

bool IsRelayableRequestID(const std::string& AReqID) {
    return !AReqID.empty() && std::all_of(AReqID.begin(), AReqID.end(), [](char AChar) {
        return AChar > ' ' && AChar < 0x7F && AChar != '<' && AChar != '>';
    });
}

std::string AnswerValidationRequest(const std::string& AText, const TCheckFunc& ANewRequest,
                                    const TValidationDoneFunc& ADone, const TRelayFunc& ARelay) {
    std::string reqID;
    try {
        const std::vector<std::string> words = SplitValidationRequest(AText);
        if (words.size() > 1) reqID = words[1];
        // Refused before it takes anything: a line break would end the relayed line early and
        // start another request after it; other control characters cannot go into a line; and a
        // request ID the reply cannot carry back would hold the central connection for the whole
        // reply deadline, ahead of every other sender.
        if (!HasNoControlCharacters(AText) || words.size() < 8 || !IsRelayableRequestID(reqID))
            return ErrorReply("41501", reqID);
        const std::string& publicKey = words[7];
        if (!ANewRequest(publicKey)) return ErrorReply("41505", reqID);
        struct TRelease {
            const TValidationDoneFunc& Done;
            const std::string& Key;
            ~TRelease() {
                try {
                    Done(Key);
                } catch (...) {
                }
            }
        } release{ADone, publicKey};
        std::string message = words[5];
        if (!message.empty() && message.front() == '<') message.erase(0, 1);
        if (!message.empty() && message.back() == '>') message.pop_back();
        const std::string& signature = words[6];
        if (!IsOwnSignedTransfer(words, message) ||
            !VerifyMessage(message, signature, HexToBytes(publicKey)))
            return ErrorReply("41502", reqID);
        const TRelayResult result = ARelay(reqID, AText);
        switch (result.Kind) {
            case TRelayResult::TKind::rkAnswered:
                if (IsUnreachableReply(result.Reply)) return ErrorReply("41500", reqID);
                // Written to the central node and not answered: the sender must not send it
                // again as if nothing had happened.
                if (IsOutcomeUnknownReply(result.Reply))
                    return ErrorReply(std::to_string(kOutcomeUnknownCode).c_str(), reqID);
                return result.Reply;
            case TRelayResult::TKind::rkUnreachable:
                return ErrorReply("41500", reqID);
            case TRelayResult::TKind::rkFailed:
                break;
        }
    } catch (...) {
    }
    return ErrorReply("41501", reqID);
}

void TConnectedClient::PeerLog(const char* AWhat, const std::string& AText, TLogType AType) const {
    // A peer that connects and goes again and again writes a line a second for each thing it
    // does, with the count; the port changes with each connection, the host does not.
    const std::string host = FFullAddress.substr(0, FFullAddress.rfind(':'));
    DoLogRepeated(std::string("peer ") + AWhat + " " + host, AText, AType, TLogFolder::connections);
}

std::string TConnectedClient::NewID() {
    static std::mt19937 random{std::random_device{}()};
    std::lock_guard<std::mutex> guard(GIDLock);
    return "C" + std::to_string(std::uniform_int_distribution<int>(1, 9998)(random));
}

TConnectedClient::TConnectedClient(int ASocket, const std::string& AFullAddress,
                                   const std::string& AID, TCheckFunc AOnNewValidationRequest,
                                   TValidationDoneFunc AOnValidationDone, TPeerRelayFunc ARelay,
                                   const TNodeServerTimings& ATimings,
                                   const TThreadStarter& AStarter)
    : FSocket(ASocket),
      FFullAddress(AFullAddress),
      FID(AID),
      FOnNewValidationRequest(std::move(AOnNewValidationRequest)),
      FOnValidationDone(std::move(AOnValidationDone)),
      FRelay(std::move(ARelay)),
      FTimings(ATimings) {
    PeerLog("connected", FFullAddress + " connected, ID = " + FID, TLogType::INCOM);
    FThread = AStarter ? AStarter([this] { Execute(); }) : std::thread([this] { Execute(); });
}

TConnectedClient::~TConnectedClient() {
    Terminate();
    WaitFor();
    if (FSocket >= 0) ::close(FSocket);
}

void TConnectedClient::Terminate() {
    if (!FTerminated.exchange(true)) {
        // Wakes a blocked read; the sending side stays open for a last reply. The descriptor
        // itself is closed only after the thread has ended, so it cannot be reused under the
        // thread.
        ::shutdown(FSocket, SHUT_RD);
    }
}

void TConnectedClient::WaitFor() {
    if (FThread.joinable()) FThread.join();
}

void TConnectedClient::Execute() {
    try {
        while (FIsActual.load() && !FTerminated.load()) HandleCommand();
    } catch (const EPeerGone&) {
        PeerLog("unexpectedly disconnected", FID + " unexpectedly disconnected", TLogType::OUTGO);
    } catch (...) {
        // A chain file failure: this peer is dropped, the others go on.
    }
    FIsActual.store(false);
    FEnded.store(true);
}

void TConnectedClient::ReceiveExact(uint8_t* ABuffer, size_t ACount, TClock::time_point ADeadline,
                                    size_t* AGot) {
    size_t received = 0;
    size_t& got = AGot ? *AGot : received;
    while (got < ACount) {
        if (FTerminated.load()) throw EPeerGone();
        // Bytes that have arrived are taken even when the deadline has passed by now: this
        // thread may come to them late (a loaded machine), and that is not the peer's delay.
        // Only bytes still missing at the deadline make the peer late.
        const int64_t left = std::max<int64_t>(
            0, std::chrono::ceil<std::chrono::milliseconds>(ADeadline - TClock::now()).count());
        pollfd p{FSocket, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, kPollSliceMs)));
        if (r < 0 && errno != EINTR) throw EPeerGone();
        if (r == 0 && left == 0) throw EPeerGone{true};
        if (r <= 0) continue;
        const ssize_t n = ::recv(FSocket, ABuffer + got, ACount - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            throw EPeerGone();
        }
    }
}

int32_t TConnectedClient::ReceiveInt32(TClock::time_point ADeadline) {
    uint8_t bytes[4];
    ReceiveExact(bytes, 4, ADeadline);
    return GetInt32LE(bytes);
}

void TConnectedClient::SendAll(const uint8_t* AData, size_t ASize) {
    // A peer that stops reading its replies must not hold this thread in a send for ever.
    const auto deadline = TClock::now() + std::chrono::milliseconds(FTimings.ReceiveTimeoutMs);
    size_t sent = 0;
    while (sent < ASize) {
        const ssize_t r = ::send(FSocket, AData + sent, ASize - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0) {
            sent += static_cast<size_t>(r);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) throw EPeerGone();
        // Full: wait for room, unless the thread is to end.
        if (FTerminated.load()) throw EPeerGone();
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
        if (left <= 0) throw EPeerGone{true};
        pollfd p{FSocket, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, kPollSliceMs))) < 0 &&
            errno != EINTR)
            throw EPeerGone();
    }
}

void TConnectedClient::SendBatch(uint8_t ACode, int32_t AID, int32_t AFrom) {
    IAppCore& core = *AppCore;
    TBytes bytes;
    int32_t size = 0;
    switch (ACode) {
        case kCmdQRVChainBlocks:
            bytes = core.GetQRVChainBlocks(AFrom);
            size = core.GetQRVChainBlockSize();
            break;
        case kCmdDynQRVChainBlocks:
            bytes = core.GetDynQRVChainBlocks(AFrom);
            size = core.GetDynQRVChainBlockSize();
            break;
        case kCmdTokenICOBlocks:
            bytes = core.GetTokenICOBlocks(AFrom);
            size = core.GetTokenICOBlockSize();
            break;
        case kCmdSmartKeyBlocks:
            // Chains of registry records that arrived since are registered before the records
            // are read, so a peer that learns of a token can ask for its chain at once.
            core.UpdateTokensList();
            bytes = core.GetSmartKeyBlocks(AFrom);
            size = core.GetSmartKeyBlockSize();
            break;
        case kCmdTokenChainBlocks:
            bytes = core.GetTokenChainBlocks(AID, AFrom);
            size = core.GetTokenChainBlockSize();
            break;
        case kCmdDynTokenChainBlocks:
            bytes = core.GetDynTokenChainBlocks(AID, AFrom);
            size = core.GetDynTokenChainBlockSize();
            break;
        default:
            return;
    }
    const int32_t n =
        size > 0 ? std::min<int32_t>(static_cast<int32_t>(bytes.size() / size), kNodeBatchMax) : 0;
    const size_t length = static_cast<size_t>(n) * static_cast<size_t>(size);
    FReply.resize(4 + length);
    PutInt32LE(FReply.data(), n);
    if (length > 0) std::copy(bytes.begin(), bytes.begin() + length, FReply.begin() + 4);
    SendAll(FReply.data(), FReply.size());
}

bool TConnectedClient::IdleSince(TClock::time_point& ASince) const {
    const int64_t since = FIdleSince.load();
    if (since < 0 || FEnded.load()) return false;
    // A command that has arrived but that the peer's thread has not read yet (it has just started,
    // or was not scheduled) is no idleness: the peer has asked. The socket stays open as long as
    // this object lives.
    uint8_t next = 0;
    if (::recv(FSocket, &next, 1, MSG_PEEK | MSG_DONTWAIT) > 0) return false;
    ASince = TClock::time_point(TClock::duration(since));
    return true;
}

void TConnectedClient::HandleCommand() {
    uint8_t code = 0;
    // Idle while it waits for the command byte: a peer that asks a little every few seconds
    // holds its place only as long as no newcomer needs one.
    FIdleSince.store(TClock::now().time_since_epoch().count());
    try {
        ReceiveExact(&code, 1,
                     TClock::now() + std::chrono::milliseconds(FTimings.ReceiveTimeoutMs));
    } catch (...) {
        FIdleSince.store(-1);
        throw;
    }
    FIdleSince.store(-1);
    // The rest of the request must follow within the request limit counted from its first byte:
    // a peer that sends a byte now and then must not hold its place (and one of the server's
    // peer places) for as long as it likes.
    const auto request = TClock::now() + std::chrono::milliseconds(FTimings.RequestTimeoutMs);
    switch (code) {
        case kCmdGoodbye:
            FIsActual.store(false);
            PeerLog("disconnected", FID + " disconnected", TLogType::OUTGO);
            return;
        case kCmdValidation: {
            const std::string reply = ProcessValidationRequest(request);
            if (!FIsActual.load() && reply.empty()) return;
            FReply.resize(4 + reply.size());
            PutInt32LE(FReply.data(), static_cast<int32_t>(reply.size()));
            std::copy(reply.begin(), reply.end(), FReply.begin() + 4);
            SendAll(FReply.data(), FReply.size());
            return;
        }
        case kCmdTotals: {
            uint8_t totals[8];
            PutInt32LE(totals, AppCore->GetDynQRVChainBlocksCount());
            PutInt32LE(totals + 4, AppCore->GetQRVChainBlocksCount());
            SendAll(totals, sizeof totals);
            return;
        }
        case kCmdQRVChainBlocks:
        case kCmdDynQRVChainBlocks:
        case kCmdTokenICOBlocks:
        case kCmdSmartKeyBlocks:
            SendBatch(code, 0, ReceiveInt32(request));
            return;
        case kCmdTokenChainBlocks:
        case kCmdDynTokenChainBlocks: {
            const int32_t id = ReceiveInt32(request);
            SendBatch(code, id, ReceiveInt32(request));
            return;
        }
        default:
            FIsActual.store(false);
            PeerLog("unknown command", FID + " disconnected(unknown command)", TLogType::OUTGO);
            return;
    }
}

std::string TConnectedClient::ProcessValidationRequest(TClock::time_point ADeadline) {
    // Read inside the answer's own handling: a text that stops arriving is answered 41501 like
    // any other failed request, and the connection ends, since what follows is no longer known
    // to start a command.
    std::string text;
    try {
        const int32_t length = ReceiveInt32(ADeadline);
        if (length < 0 || length > kMaxValidationRequestLength) {
            FIsActual.store(false);
            PeerLog("invalid request length", FID + " disconnected(invalid request length)",
                    TLogType::OUTGO);
            return std::string();
        }
        text.assign(static_cast<size_t>(length), '\0');
        size_t got = 0;
        try {
            ReceiveExact(reinterpret_cast<uint8_t*>(text.data()), text.size(), ADeadline, &got);
        } catch (const EPeerGone&) {
            text.resize(got);
            throw;
        }
    } catch (const EPeerGone& e) {
        if (!e.TimedOut) throw;
        FIsActual.store(false);
        PeerLog("unexpectedly disconnected", FID + " unexpectedly disconnected", TLogType::OUTGO);
        const std::vector<std::string> words = SplitValidationRequest(text);
        return ErrorReply("41501", words.size() > 1 ? words[1] : std::string());
    }
    return AnswerValidationRequest(text, FOnNewValidationRequest, FOnValidationDone,
                                   [this](const std::string& AReqID, const std::string& AText) {
                                       return FRelay(AReqID, AText,
                                                     [this] { return SenderGone(); });
                                   });
}

bool TConnectedClient::SenderGone() const {
    if (FTerminated.load()) return true;
    pollfd p{FSocket, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}
