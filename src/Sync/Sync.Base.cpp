#include "Sync/Sync.Base.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "App/App.Exceptions.h"
#include "App/App.Logs.h"
#include "Blockchain/Blockchain.BaseTypes.h"
#include "Net/Net.Protocol.h"
#include "Sync/Sync.Pool.h"

namespace {

// "Receive timeout" as it reads inside a sentence.
std::string LowerFirst(std::string AText) {
    if (!AText.empty() && AText[0] >= 'A' && AText[0] <= 'Z') AText[0] = AText[0] - 'A' + 'a';
    return AText;
}

int ScaleMs(int AMs, double AFactor) {
    int v = static_cast<int>(AMs * AFactor);
    return v < 1 ? 1 : v;
}

}  // namespace

TSyncTimings TSyncTimings::Scaled(double AFactor) const {
    TSyncTimings t;
    t.ConnectTimeoutMs = ScaleMs(ConnectTimeoutMs, AFactor);
    t.ReceiveTimeoutMs = ScaleMs(ReceiveTimeoutMs, AFactor);
    t.ReceivePollMs = ScaleMs(ReceivePollMs, AFactor);
    t.DelaySliceMs = ScaleMs(DelaySliceMs, AFactor);
    t.ConnectFailDelayMs = ScaleMs(ConnectFailDelayMs, AFactor);
    t.ReconnectStepMs = ScaleMs(ReconnectStepMs, AFactor);
    t.PollShortMs = ScaleMs(PollShortMs, AFactor);
    t.PollLongMs = ScaleMs(PollLongMs, AFactor);
    t.TokenRoundMs = ScaleMs(TokenRoundMs, AFactor);
    t.ErrorPauseFirstMs = ScaleMs(ErrorPauseFirstMs, AFactor);
    t.ErrorPauseMaxMs = ScaleMs(ErrorPauseMaxMs, AFactor);
    t.PoolProbeMs = ScaleMs(PoolProbeMs, AFactor);
    t.LogSummaryMs = ScaleMs(LogSummaryMs, AFactor);
    return t;
}

int TShortReplies::Note(const std::string& AFile, int64_t AFrom, int32_t ACount, int64_t AKnown) {
    const int64_t asked = AKnown > AFrom ? std::min<int64_t>(kNodeBatchMax, AKnown - AFrom) : 0;
    if (asked == 0 || ACount >= asked) {
        FRuns.erase(AFile);
        return 0;
    }
    TRun& run = FRuns[AFile];
    ++run.Count;
    run.Nothing = run.Nothing && ACount == 0;
    return run.Count;
}

bool TShortReplies::NothingIn(const std::string& AFile) const {
    auto it = FRuns.find(AFile);
    return it == FRuns.end() || it->second.Nothing;
}

TSyncChain::TSyncChain(std::string AName, std::string AAddress, uint16_t APort,
                       const TSyncTimings& ATimings)
    : FBytesRequest(9, 0),
      FName(std::move(AName)),
      FAddress(std::move(AAddress)),
      FPort(APort),
      FTimings(ATimings) {}

TSyncChain::~TSyncChain() {
    Terminate();
    if (FThread.joinable()) {
        if (FThread.get_id() == std::this_thread::get_id()) {
            FThread.detach();  // never reached by the node client, which joins first
        } else {
            FThread.join();
        }
    }
    DoDisconnect();
}

void TSyncChain::Start() {
    FThread = std::thread([this] { ThreadProc(); });
}

void TSyncChain::Terminate() {
    {
        std::lock_guard<std::mutex> guard(FDelayLock);
        FTerminated.store(true);
    }
    FDelayCond.notify_all();
}

void TSyncChain::WaitFor() {
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

std::string TSyncChain::Address() const {
    std::lock_guard<std::mutex> guard(FAddressLock);
    return FRemoteAddress;
}

std::string TSyncChain::FailReason() const {
    std::lock_guard<std::mutex> guard(FAddressLock);
    return FFailReason;
}

std::string TSyncChain::ConfiguredAddress() const {
    return FNode.empty() ? FAddress + ":" + std::to_string(FPort) : FNode;
}

void TSyncChain::SetPool(TSyncPool* APool, const std::string& ANode) {
    FPool = APool;
    FNode = ANode;
}

std::string TSyncChain::NextNode() const {
    std::lock_guard<std::mutex> guard(FAddressLock);
    return FNextNode;
}

int TSyncChain::ErrorPauseMs(const TSyncTimings& ATimings, int AStreak) {
    int64_t pause = std::max(1, ATimings.ErrorPauseFirstMs);
    for (int i = 1; i < AStreak && pause < ATimings.ErrorPauseMaxMs; ++i) pause *= 2;
    return static_cast<int>(std::min<int64_t>(pause, std::max(1, ATimings.ErrorPauseMaxMs)));
}

void TSyncChain::ThreadProc() {
    try {
        Execute();
        // Ended without an error after progress: a later error starts a new streak.
        if (FProgressed) FErrorStreak = 0;
    } catch (const std::exception& e) {
        StoppedByError(e.what());
    } catch (...) {
        StoppedByError("an unknown error");
    }
    try {
        FlushReceived(true);
        DoDisconnect();
        DoTerminate();
    } catch (...) {
        // Nothing may leave a thread: it would end the program.
    }
}

void TSyncChain::StoppedByError(const std::string& AWhat) {
    // A failure other than the node's (a chain file that cannot be read or written, no
    // descriptor left): it may pass, so the thread is started again on the same node after a
    // pause, for as long as the program runs. The pause grows while the error persists.
    FErrorStreak = FProgressed ? 1 : FErrorStreak + 1;
    FEndedByError = true;
    DoDisconnect();  // the node's connection is not held through the pause
    if (Terminated()) {
        DoLog("<" + FName + "> Stopped by an error: " + AWhat, TLogType::ERROR,
              TLogFolder::connections);
        return;
    }
    const int pause = ErrorPauseMs(FTimings, FErrorStreak);
    const std::string line = "<" + FName + "> Stopped by an error: " + AWhat +
                             "; starting again in " + std::to_string(pause) + " ms";
    DoLog(line, TLogType::ERROR, TLogFolder::connections);
    // The window shows no sync error, and the API only says it is loading: whoever started the
    // program sees the error here, every time it happens.
    std::fprintf(stderr, "Zorvik: %s\n", line.c_str());
    std::fflush(stderr);
    Delay(pause);
}

void TSyncChain::DoTerminate() {
    if (FOnDoTerminate) FOnDoTerminate(this);
}

void TSyncChain::Execute() {
    if (DoConnect()) {
        DoLog("<" + FName + "> Connected to " + Address(), TLogType::NONE, TLogFolder::connections);
    } else if (!Terminated()) {  // a connect given up for a stop request is no failure
        const std::string line = "<" + FName + "> Cant connect to " + ConfiguredAddress();
        DoLogRepeated(line, line, TLogType::ERROR, TLogFolder::connections);
        Fail("cannot connect");
        Delay(FTimings.ConnectFailDelayMs);
    }
}

void TSyncChain::RunSession(const std::function<void()>& AExchanges) {
    TSyncChain::Execute();
    if (Terminated() || IsError()) return;
    try {
        AExchanges();
        if (!IsError()) SendGoodbye();
    } catch (const EReceiveTimeout& e) {
        CantReconnect(FReconnectFailure.empty() ? LowerFirst(e.what()) : FReconnectFailure);
        if (!FProgressed) LeftBeforeAnyProgress();
    } catch (const ENodeProtocolError& e) {
        CantReconnect(std::string("protocol error: ") + e.what());
        if (!FProgressed) LeftBeforeAnyProgress();
    } catch (const EChainStoreRefused& e) {
        // Often not the node's fault, but ending for good would stop syncing until the
        // program is restarted: a full disk may be freed meanwhile, and another node
        // may serve records the store takes.
        FStoreRefused = true;
        Fail(std::string("the chain store refused its records: ") + e.what());
    }
    PaceFailover();
}

bool TSyncChain::DoConnect() {
    bool ok = FSocket.Connect(FAddress, FPort, FTimings.ConnectTimeoutMs, FTimings.ReceivePollMs,
                              [this] { return Terminated(); });
    if (ok) {
        FConnectedAt = std::chrono::steady_clock::now();
        FReadTimedOut = false;
    }
    {
        std::lock_guard<std::mutex> guard(FAddressLock);
        FRemoteAddress = ok ? FSocket.RemoteAddress() : std::string();
    }
    if (!ok && FSocket.LocalError() != 0 && !Terminated()) {
        // No descriptor (or memory) left here: not the node's doing, and another node would fare
        // no better. An error of this side: the thread is started again on the same node after a
        // pause, as after a chain file error.
        throw std::runtime_error("no socket could be made to connect to " + ConfiguredAddress() +
                                 ": " + std::strerror(FSocket.LocalError()));
    }
    return ok;
}

void TSyncChain::DoDisconnect() {
    if (FSocket.Connected()) FSocket.Close();
}

void TSyncChain::Delay(int AMs) {
    // The wait ends at once on a stop request; the slices only bound how long a
    // missed wake-up could delay noticing it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMs);
    std::unique_lock<std::mutex> lock(FDelayLock);
    while (!FTerminated.load()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        auto slice = std::min<std::chrono::steady_clock::duration>(
            deadline - now, std::chrono::milliseconds(FTimings.DelaySliceMs));
        FDelayCond.wait_for(lock, slice);
    }
}

bool TSyncChain::ReceiveExact(uint8_t* ABuffer, size_t ACount) {
    auto r = FSocket.ReceiveExact(ABuffer, ACount, FTimings.ReceiveTimeoutMs,
                                  FTimings.ReceivePollMs, [this] { return Terminated(); });
    switch (r) {
        case TTcpSocket::TReadResult::rrDone:
            return true;
        case TTcpSocket::TReadResult::rrStopped:
            return false;
        case TTcpSocket::TReadResult::rrTimeout:
            FReadTimedOut = true;
            throw EReceiveTimeout("Receive timeout");
        case TTcpSocket::TReadResult::rrClosed:
            break;
    }
    FReadTimedOut = false;
    throw EReceiveTimeout("Connection closed by the node");
}

bool TSyncChain::Reconnect() {
    // Three reconnects without a whole round between them: the node takes
    // connections without serving them (or serves a command or two on each), and
    // reconnecting again would never end.
    if (FReconnectsWithoutRound >= kReconnectTries) {
        FReconnectFailure =
            "no whole round answered in " + std::to_string(kReconnectTries) + " reconnects";
        return false;
    }
    ++FReconnectsWithoutRound;
    const std::string line = "<" + FName + "> Reconnect...";
    DoLogRepeated(line, line, TLogType::NONE, TLogFolder::connections);
    DoDisconnect();
    for (int attempt = 1; attempt <= kReconnectTries; ++attempt) {
        Delay(attempt * FTimings.ReconnectStepMs);
        if (Terminated()) return true;
        if (DoConnect()) {
            FRestorePending = true;  // restored once the node answers on it
            return true;
        }
    }
    FReconnectFailure = "cannot reconnect";
    return false;
}

void TSyncChain::CantReconnect(const std::string& AReason) {
    const std::string line = "<" + FName + "> Cant reconnect";
    DoLogRepeated(line, line, TLogType::ERROR, TLogFolder::connections);
    Fail(AReason);
}

void TSyncChain::Fail(const std::string& AReason) {
    {
        std::lock_guard<std::mutex> guard(FAddressLock);
        FFailReason = AReason;
    }
    FIsError.store(true);
}

void TSyncChain::MoveTo(const std::string& ANode, const std::string& AReason) {
    {
        std::lock_guard<std::mutex> guard(FAddressLock);
        FNextNode = ANode;
    }
    Fail(AReason);
}

void TSyncChain::PaceFailover() {
    if (FStoreRefused) {
        // The same store is asked again by the next thread: a whole wait, as after
        // a failed connect, however long the session lasted.
        Delay(FTimings.ConnectFailDelayMs);
        return;
    }
    if (!IsError() || FReadTimedOut) return;
    auto lasted = std::chrono::steady_clock::now() - FConnectedAt;
    auto least = std::chrono::milliseconds(FTimings.ConnectFailDelayMs);
    if (lasted < least) {
        Delay(static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(least - lasted).count()));
    }
}

void TSyncChain::SendRequest(const uint8_t* AData, size_t ASize) {
    // The node speaks only to answer: bytes waiting now were sent before this request.
    if (BytesWaiting(FSocket)) {
        ProtocolError("bytes arrived before the request of command " + std::to_string(AData[0]) +
                      " was sent");
    }
    if (!FSocket.SendAll(AData, ASize)) {
        FReadTimedOut = false;
        throw EReceiveTimeout("Connection closed by the node");
    }
}

void TSyncChain::SendCommand(uint8_t ACode) {
    FBytesRequest[0] = ACode;
    SendRequest(FBytesRequest.data(), 1);
}

void TSyncChain::SendCommand(uint8_t ACode, int32_t AArg1) {
    EncodeNodeRequest(FBytesRequest.data(), ACode, AArg1);
    SendRequest(FBytesRequest.data(), 5);
}

void TSyncChain::SendCommand(uint8_t ACode, int32_t AArg1, int32_t AArg2) {
    EncodeNodeRequest(FBytesRequest.data(), ACode, AArg1, AArg2);
    SendRequest(FBytesRequest.data(), 9);
}

bool TSyncChain::ReadInt32(int32_t& AValue) {
    uint8_t b[4];
    if (!ReceiveExact(b, 4)) return false;
    AValue = GetInt32LE(b);
    return true;
}

void TSyncChain::ProtocolError(const std::string& AWhat) {
    DoLog("<" + FName + "> Protocol error: " + AWhat, TLogType::ERROR, TLogFolder::connections);
    FReadTimedOut = false;
    throw ENodeProtocolError(AWhat);
}

bool TSyncChain::ReadBatchCount(uint8_t ACode, int32_t AFrom, int32_t& ACount) {
    if (!ReadInt32(ACount)) return false;
    if (!IsValidBatchCount(ACount)) {
        ProtocolError("[" + std::to_string(ACode) + "] record count " + std::to_string(ACount) +
                      " outside 0.." + std::to_string(kNodeBatchMax));
    }
    if (ACount > INT32_MAX - AFrom) {
        ProtocolError("[" + std::to_string(ACode) + "] record count " + std::to_string(ACount) +
                      " from " + std::to_string(AFrom) + " past the largest record index");
    }
    return true;
}

void TSyncChain::CheckNothingBeyondReply(uint8_t ACode) {
    if (BytesWaiting(FSocket)) {
        ProtocolError("bytes arrived before a request was sent, beyond the reply to command " +
                      std::to_string(ACode));
    }
}

bool TSyncChain::ReadBatch(int32_t ACount, int32_t ARecordSize, std::vector<uint8_t>& ABytes) {
    // The count was checked against the batch cap, so the size is bounded.
    ABytes.resize(static_cast<size_t>(ACount) * static_cast<size_t>(ARecordSize));
    if (ABytes.empty()) return true;
    return ReceiveExact(ABytes.data(), ABytes.size());
}

int32_t TSyncChain::FetchBatch(uint8_t ACode, int32_t AID, int32_t AFrom, int32_t ARecordSize,
                               std::vector<uint8_t>& ABytes) {
    if (ACode == kCmdTokenChainBlocks || ACode == kCmdDynTokenChainBlocks) {
        SendCommand(ACode, AID, AFrom);
    } else {
        SendCommand(ACode, AFrom);
    }
    int32_t n = 0;
    if (!ReadBatchCount(ACode, AFrom, n)) return -1;
    if (Terminated()) return -1;
    if (!ReadBatch(n, ARecordSize, ABytes)) return -1;
    if (Terminated()) return -1;
    CheckNothingBeyondReply(ACode);
    ExchangeCompleted();
    return n;
}

void TSyncChain::SendGoodbye() {
    if (!FSocket.Connected()) return;
    uint8_t b = kCmdGoodbye;
    FSocket.SendAll(&b, 1);
}

void TSyncChain::RoundCompleted() {
    FReconnectsWithoutRound = 0;
    FProgressed = true;
}

void TSyncChain::ExchangeCompleted() {
    if (FRestorePending) {
        FRestorePending = false;
        DoLog("<" + FName + "> Connection restored", TLogType::NONE, TLogFolder::connections);
    }
}

void TSyncChain::StoreBatch(uint8_t ACode, int32_t AFrom, const std::function<void()>& AStore,
                            const std::function<int32_t()>& ACount) {
    std::string why;
    try {
        AStore();
        // A store that kept nothing would be asked for the same records forever.
        if (ACount() > AFrom) {
            FProgressed = true;
            return;
        }
        why = "no record was kept";
    } catch (const std::exception& e) {
        why = e.what();
    }
    DoLog("<" + FName + "> The chain store refused the records of command " +
              std::to_string(ACode) + " from " + std::to_string(AFrom) + ": " + why,
          TLogType::ERROR, TLogFolder::connections);
    throw EChainStoreRefused(why);
}

void TSyncChain::WriteReceived(const std::string& APrefix, TReceivedLine& ALine) {
    std::string text = APrefix + std::to_string(ALine.Pending);
    if (ALine.Replies > 1) text += " in " + std::to_string(ALine.Replies) + " replies";
    DoLog(text, TLogType::INCOM, TLogFolder::sync);
    ALine.Pending = 0;
    ALine.Replies = 0;
    ALine.Last = std::chrono::steady_clock::now();
    ALine.Logged = true;
}

void TSyncChain::LogReceived(const std::string& APrefix, int32_t ACount) {
    if (ACount <= 0) return;
    FlushReceived(false);
    TReceivedLine& line = FReceived[APrefix];
    if (ACount >= kNodeBatchMax) {
        // Whatever was summed came first: its line goes first.
        if (line.Pending > 0) WriteReceived(APrefix, line);
        line.Pending = ACount;
        line.Replies = 1;
        WriteReceived(APrefix, line);
        return;
    }
    line.Pending += ACount;
    ++line.Replies;
    const auto since = std::chrono::steady_clock::now() - line.Last;
    if (!line.Logged || since >= std::chrono::milliseconds(FTimings.LogSummaryMs)) {
        WriteReceived(APrefix, line);
    }
}

void TSyncChain::FlushReceived(bool AAll) {
    const auto now = std::chrono::steady_clock::now();
    const auto every = std::chrono::milliseconds(FTimings.LogSummaryMs);
    for (auto it = FReceived.begin(); it != FReceived.end();) {
        TReceivedLine& line = it->second;
        if (line.Pending > 0 && (AAll || now - line.Last >= every)) WriteReceived(it->first, line);
        // A file quiet for a while starts afresh: its next reply gets its line at once. This
        // keeps the map to the files that are being received.
        if (line.Pending == 0 && now - line.Last >= every) {
            it = FReceived.erase(it);
        } else {
            ++it;
        }
    }
}
