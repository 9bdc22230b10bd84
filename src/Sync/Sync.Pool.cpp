#include "Sync/Sync.Pool.h"

#include <sys/socket.h>

#include <algorithm>

#include "Net/Net.Data.h"
#include "Net/Net.Protocol.h"

TSyncPool::TSyncPool(std::function<std::vector<std::string>()> ANodes)
    : FNodes(std::move(ANodes)) {}

std::vector<std::string> TSyncPool::Nodes() const {
    return FNodes ? FNodes() : std::vector<std::string>();
}

TSyncPool::TNodeState* TSyncPool::Find(const std::string& ANode) {
    auto it = FStates.find(ANode);
    return it == FStates.end() ? nullptr : &it->second;
}

const TSyncPool::TNodeState* TSyncPool::Find(const std::string& ANode) const {
    auto it = FStates.find(ANode);
    return it == FStates.end() ? nullptr : &it->second;
}

namespace {

bool InPool(const std::vector<std::string>& APool, const std::string& ANode) {
    return std::find(APool.begin(), APool.end(), ANode) != APool.end();
}

}  // namespace

bool TSyncPool::Totals(const std::string& ANode, TTotals& ATotals) const {
    std::lock_guard<std::mutex> guard(FLock);
    const TNodeState* s = Find(ANode);
    if (!s || !s->Asked || !s->Answered) return false;
    ATotals = s->Last;
    return true;
}

bool TSyncPool::LastAsked(const std::string& ANode, TClock::time_point& AWhen) const {
    std::lock_guard<std::mutex> guard(FLock);
    const TNodeState* s = Find(ANode);
    if (!s || !s->Asked) return false;
    AWhen = s->Last.AskedAt;
    return true;
}

void TSyncPool::NoteTotals(const std::string& ANode, int32_t AAccounts, int32_t ABlocks) {
    // Only entries of the pool are kept: what is known stays bounded by the settings.
    const std::vector<std::string> pool = Nodes();
    if (!InPool(pool, ANode)) return;
    std::lock_guard<std::mutex> guard(FLock);
    TNodeState& s = FStates[ANode];
    s.Asked = true;
    s.Answered = true;
    s.Last = TTotals{AAccounts, ABlocks, TClock::now()};
}

void TSyncPool::NoteNoAnswer(const std::string& ANode) {
    const std::vector<std::string> pool = Nodes();
    if (!InPool(pool, ANode)) return;
    std::lock_guard<std::mutex> guard(FLock);
    TNodeState& s = FStates[ANode];
    s.Asked = true;
    s.Answered = false;
    s.Last = TTotals{0, 0, TClock::now()};
}

bool TSyncPool::ProbeDue(const std::string& ANode, const std::string& AWhat, int AEveryMs) const {
    std::lock_guard<std::mutex> guard(FLock);
    const TNodeState* s = Find(ANode);
    if (!s) return true;
    auto it = s->Probed.find(AWhat);
    return it == s->Probed.end() ||
           TClock::now() - it->second >= std::chrono::milliseconds(AEveryMs);
}

void TSyncPool::NoteProbe(const std::string& ANode, const std::string& AWhat) {
    const std::vector<std::string> pool = Nodes();
    if (!InPool(pool, ANode)) return;
    std::lock_guard<std::mutex> guard(FLock);
    FStates[ANode].Probed[AWhat] = TClock::now();
}

void TSyncPool::MarkNoProgress(const std::string& ANode, const std::string& AWhat) {
    const std::vector<std::string> pool = Nodes();
    if (!InPool(pool, ANode)) return;
    std::lock_guard<std::mutex> guard(FLock);
    FStates[ANode].NoProgress.insert(AWhat);
}

void TSyncPool::ClearNoProgress(const std::string& ANode, const std::string& AWhat) {
    std::lock_guard<std::mutex> guard(FLock);
    if (TNodeState* s = Find(ANode)) s->NoProgress.erase(AWhat);
}

bool TSyncPool::NoProgress(const std::string& ANode, const std::string& AWhat) const {
    std::lock_guard<std::mutex> guard(FLock);
    const TNodeState* s = Find(ANode);
    return s && s->NoProgress.count(AWhat) != 0;
}

bool BytesWaiting(const TTcpSocket& ASocket) {
    if (!ASocket.Connected()) return false;
    uint8_t b = 0;
    return ::recv(ASocket.Handle(), &b, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

TNodeProbe::TNodeProbe(const TSyncTimings& ATimings, std::function<bool()> AStop)
    : FTimings(ATimings), FStop(std::move(AStop)) {}

TNodeProbe::~TNodeProbe() { Close(); }

void TNodeProbe::Close() {
    if (FOpen && !BytesWaiting(FSocket)) {
        uint8_t b = kCmdGoodbye;
        FSocket.SendAll(&b, 1);
    }
    FOpen = false;
    if (FSocket.Connected()) FSocket.Close();
}

bool TNodeProbe::Open(const std::string& ANode) {
    std::string host;
    uint16_t port = 0;
    if (!SplitNodeAddress(ANode, host, port)) return false;
    FOpen = FSocket.Connect(host, port, FTimings.ConnectTimeoutMs, FTimings.ReceivePollMs, FStop);
    return FOpen;
}

bool TNodeProbe::Send(const std::vector<uint8_t>& ABytes) {
    // Bytes no request asked for: the node does not keep to the protocol.
    if (!FOpen || BytesWaiting(FSocket) || !FSocket.SendAll(ABytes.data(), ABytes.size())) {
        Close();
        return false;
    }
    return true;
}

bool TNodeProbe::Read(uint8_t* ABuffer, size_t ACount) {
    if (FSocket.ReceiveExact(ABuffer, ACount, FTimings.ReceiveTimeoutMs, FTimings.ReceivePollMs,
                             FStop) == TTcpSocket::TReadResult::rrDone) {
        return true;
    }
    Close();
    return false;
}

bool TNodeProbe::ReadInt32(int32_t& AValue) {
    uint8_t b[4];
    if (!Read(b, 4)) return false;
    AValue = GetInt32LE(b);
    return true;
}

bool TNodeProbe::Totals(int32_t& AAccounts, int32_t& ABlocks) {
    if (!Send(NodeRequest(kCmdTotals))) return false;
    int32_t accounts = 0, blocks = 0;
    if (!ReadInt32(accounts) || !ReadInt32(blocks)) return false;
    if (accounts < 0 || blocks < 0 || BytesWaiting(FSocket)) {
        Close();
        return false;
    }
    AAccounts = accounts;
    ABlocks = blocks;
    return true;
}

int32_t TNodeProbe::Batch(uint8_t ACode, int32_t AID, int32_t AFrom) {
    const bool token = ACode == kCmdTokenChainBlocks || ACode == kCmdDynTokenChainBlocks;
    if (!Send(token ? NodeRequest(ACode, AID, AFrom) : NodeRequest(ACode, AFrom))) return -1;
    int32_t n = 0;
    if (!ReadInt32(n)) return -1;
    if (!IsValidBatchCount(n)) {
        Close();
        return -1;
    }
    // The count is within the batch cap, so the records read past are bounded.
    FSink.resize(static_cast<size_t>(n) * static_cast<size_t>(NodeRecordSize(ACode)));
    if (!FSink.empty() && !Read(FSink.data(), FSink.size())) return -1;
    if (BytesWaiting(FSocket)) {
        Close();
        return -1;
    }
    return n;
}
