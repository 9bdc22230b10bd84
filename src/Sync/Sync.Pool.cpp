/*
 * Keeps what is known of each pool node (the totals it last announced, when it last answered or
 * failed, no-progress marks, failures before serving) so the sync threads can choose where to go
 * next, and asks the totals of pool nodes on a few background worker threads. SurveyTotals queues
 * nodes and starts workers, ProbeWorker drains the queue through ProbeOne, and StopProbes joins
 * them all. FLock guards the node states, the probe queue and the done-report state; FRegistryLock
 * guards the cached registration IDs read from the chain store. TNodeProbe is a short connection
 * used for one request at a time, closed at any reply that breaks the protocol.
 */
#include "Sync/Sync.Pool.h"

#include <sys/socket.h>

#include <algorithm>

#include "App/App.Intf.h"
#include "App/App.Logs.h"
#include "Blockchain/Blockchain.BaseTypes.h"
#include "Net/Net.Data.h"
#include "Net/Net.Protocol.h"

// ANodes is called at every look at the pool, so a change of the settings' list is seen at the
// next call.
TSyncPool::TSyncPool(std::function<std::vector<std::string>()> ANodes)
    : FNodes(std::move(ANodes)) {}

// Joins every worker before the members they use through this are destroyed.
TSyncPool::~TSyncPool() { StopProbes(); }

std::vector<std::string> TSyncPool::Nodes() const {
    // With no function the pool is empty, every InPool check fails and nothing is recorded.
    return FNodes ? FNodes() : std::vector<std::string>();
}

// Taken under FLock because Marked and ProbeOne read FTimings from other threads.
void TSyncPool::SetTimings(const TSyncTimings& ATimings) {
    std::lock_guard<std::mutex> guard(FLock);
    FTimings = ATimings;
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

// Creates a default state on first use; callers hold FLock and have already checked the node with
// InPool.
TSyncPool::TNodeState* TSyncPool::Entry(const std::string& ANode) {
    // Only entries of the pool are kept: what is known stays bounded by the settings. The pool's
    // entries are asked before the lock is taken by the callers.
    return &FStates[ANode];
}

// Only a last totals ask that was answered gives totals; one that failed overwrote Last with
// zeros, so false is returned rather than stale figures.
bool TSyncPool::Totals(const std::string& ANode, TTotals& ATotals) const {
    std::lock_guard<std::mutex> guard(FLock);
    const TNodeState* s = Find(ANode);
    if (!s || !s->Asked || !s->Answered) return false;
    ATotals = s->Last;
    return true;
}

void TSyncPool::NoteTotals(const std::string& ANode, int32_t AAccounts, int32_t ABlocks) {
    NoteAsked(ANode, true, AAccounts, ABlocks);
}

void TSyncPool::NoteNoAnswer(const std::string& ANode) { NoteAsked(ANode, false, 0, 0); }

// The ask time is stored even without an answer, so SurveyTotals waits PoolProbeMs before asking
// the node again either way.
void TSyncPool::NoteAsked(const std::string& ANode, bool AAnswered, int32_t AAccounts,
                          int32_t ABlocks) {
    if (!InPool(Nodes(), ANode)) return;
    std::lock_guard<std::mutex> guard(FLock);
    TNodeState& s = *Entry(ANode);
    const auto now = TClock::now();
    s.Asked = true;
    s.Answered = AAnswered;
    s.Last = TTotals{AAccounts, ABlocks, now};
    s.Contacted = true;
    (AAnswered ? s.AnsweredAt : s.FailedAt) = now;
}

void TSyncPool::NoteAnswered(const std::string& ANode) {
    if (!InPool(Nodes(), ANode)) return;
    std::lock_guard<std::mutex> guard(FLock);
    TNodeState& s = *Entry(ANode);
    s.Contacted = true;
    s.AnsweredAt = TClock::now();
}

void TSyncPool::NoteFailed(const std::string& ANode) {
    if (!InPool(Nodes(), ANode)) return;
    std::lock_guard<std::mutex> guard(FLock);
    TNodeState& s = *Entry(ANode);
    s.Contacted = true;
    s.FailedAt = TClock::now();
}

bool TSyncPool::Answering(const std::string& ANode) const {
    std::lock_guard<std::mutex> guard(FLock);
    const TNodeState* s = Find(ANode);
    return s && LastContactAnswered(*s);
}

// True when any other pool node last answered and carries no active totals mark; the pool is read
// before the lock is taken.
bool TSyncPool::AnotherAnswered(const std::string& ANode) const {
    const std::vector<std::string> pool = Nodes();
    std::lock_guard<std::mutex> guard(FLock);
    const auto now = TClock::now();
    for (const std::string& node : pool) {
        if (node == ANode) continue;
        const TNodeState* s = Find(node);
        if (s && LastContactAnswered(*s) && !Marked(*s, kTotalsMark, now)) return true;
    }
    return false;
}

// Preference: an answered, unmarked node announcing the largest accounts plus blocks; else the
// first never contacted; else the one whose failure is oldest. Example: pool A,B,C,D with B failed
// is walked C,D,A; C answered 30 and A answered 50, so A is chosen. On a tie the first in walk
// order stays (strict >). An empty pool, or one holding only AFailed, answers an empty string.
std::string TSyncPool::NextAfter(const std::string& AFailed) const {
    const std::vector<std::string> pool = Nodes();
    std::lock_guard<std::mutex> guard(FLock);
    const auto now = TClock::now();
    std::string answered, fresh, failed;
    int64_t answeredHas = -1;
    TClock::time_point failedAt = TClock::time_point::max();
    // The nodes after AFailed in pool order first, so that nodes never contacted are taken in
    // turn.
    const auto at = std::find(pool.begin(), pool.end(), AFailed);
    // AFailed outside the pool: the walk starts at the first entry.
    const size_t start = at == pool.end() ? 0 : static_cast<size_t>(at - pool.begin()) + 1;
    for (size_t k = 0; k < pool.size(); ++k) {
        const std::string& node = pool[(start + k) % pool.size()];
        if (node == AFailed) continue;
        const TNodeState* s = Find(node);
        if (!s || !s->Contacted) {
            if (fresh.empty()) fresh = node;
            continue;
        }
        if (LastContactAnswered(*s) && !Marked(*s, kTotalsMark, now)) {
            // Summed in 64 bits so two large int32 totals cannot overflow; an answered node with
            // no totals counts 0, which still beats the starting -1.
            const int64_t has = s->Asked && s->Answered
                                    ? static_cast<int64_t>(s->Last.Accounts) + s->Last.Blocks
                                    : 0;
            if (has > answeredHas) {
                answeredHas = has;
                answered = node;
            }
            continue;
        }
        // Contacted nodes that failed last, or are marked: the earliest FailedAt wins.
        if (s->FailedAt < failedAt) {
            failedAt = s->FailedAt;
            failed = node;
        }
    }
    if (!answered.empty()) return answered;
    if (!fresh.empty()) return fresh;
    return failed;
}

// Queues the nodes of ANodes that are in the pool, not already being asked, not asked within
// PoolProbeMs and not failed within it, then joins finished workers and starts new ones up to
// kMaxProbesAtOnce.
void TSyncPool::SurveyTotals(const std::vector<std::string>& ANodes) {
    const std::vector<std::string> pool = Nodes();
    std::lock_guard<std::mutex> guard(FLock);
    // After StopProbes nothing is queued until ResumeProbes.
    if (FProbesStopped.load()) return;
    const auto now = TClock::now();
    const auto every = std::chrono::milliseconds(FTimings.PoolProbeMs);
    for (const std::string& node : ANodes) {
        if (!InPool(pool, node) || FProbing.count(node) != 0) continue;
        const TNodeState* s = Find(node);
        if (s && s->Asked && now - s->Last.AskedAt < every) continue;
        // A node whose connection just failed (a thread's, silent or closed) is known not to
        // answer now: asked again after the interval, not waited for once more at once.
        if (s && s->Contacted && !LastContactAnswered(*s) && now - s->FailedAt < every) continue;
        FProbing.insert(node);
        FProbeQueue.push_back(node);
    }
    // Threads that have ended are joined here: they have left their work and only return.
    for (auto it = FWorkers.begin(); it != FWorkers.end();) {
        if (it->Done) {
            // Joining under FLock cannot hang: a worker sets Done under the lock and then only
            // returns.
            it->Thread.join();
            it = FWorkers.erase(it);
        } else {
            ++it;
        }
    }
    // No more workers than queued nodes: two running with one queued starts none, the running ones
    // take it.
    while (FRunningWorkers < kMaxProbesAtOnce && FRunningWorkers < FProbeQueue.size()) {
        FWorkers.emplace_back();
        TWorker& worker = FWorkers.back();
        try {
            // The reference stays valid because list elements do not move when others are added or
            // erased.
            worker.Thread = std::thread([this, &worker] { ProbeWorker(worker); });
        } catch (const std::exception& e) {
            // No thread now: the queued nodes are asked by a later survey.
            FWorkers.pop_back();
            // Every queued node is dropped from FProbing too, so a later survey can queue it
            // again.
            for (const std::string& node : FProbeQueue) FProbing.erase(node);
            FProbeQueue.clear();
            DoLog(std::string("<dbc> No thread could be started to ask the pool's totals: ") +
                      e.what(),
                  TLogType::ERROR, TLogFolder::connections);
            break;
        }
        ++FRunningWorkers;
    }
}

// True while any node is queued or being asked.
bool TSyncPool::Surveying() const {
    std::lock_guard<std::mutex> guard(FLock);
    return !FProbing.empty();
}

void TSyncPool::ProbeWorker(TWorker& AWorker) {
    for (;;) {
        std::string node;
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (FProbeQueue.empty() || FProbesStopped.load()) {
                // Under the same lock as the look at the queue: a survey that queues a node now
                // sees this worker gone and starts another.
                AWorker.Done = true;
                --FRunningWorkers;
                return;
            }
            node = FProbeQueue.front();
            FProbeQueue.pop_front();
        }
        // The probe runs outside the lock, so a slow connect holds up neither other workers nor
        // surveys.
        try {
            ProbeOne(node);
        } catch (...) {
            // A probe that could not be made counts as unanswered; nothing leaves the thread.
        }
        std::lock_guard<std::mutex> guard(FLock);
        // Erased only after the probe, so a survey cannot queue the node again while it is being
        // asked.
        FProbing.erase(node);
    }
}

// The timings are copied under the lock; the probe's stop check makes its connect and reads end
// once StopProbes sets the flag.
void TSyncPool::ProbeOne(const std::string& ANode) {
    TSyncTimings timings;
    {
        std::lock_guard<std::mutex> guard(FLock);
        timings = FTimings;
    }
    TNodeProbe probe(timings, [this] { return FProbesStopped.load(); });
    int32_t accounts = 0, blocks = 0;
    if (!probe.Open(ANode) || !probe.Totals(accounts, blocks)) {
        // A probe cut short by StopProbes records nothing, so the node is not counted as silent.
        if (FProbesStopped.load()) return;
        NoteNoAnswer(ANode);
        DoLog("<dbc> No totals from " + ANode, TLogType::NONE, TLogFolder::connections);
        return;
    }
    NoteTotals(ANode, accounts, blocks);
    DoLog("<DBC>[" + std::to_string(kCmdTotals) + "] " + ANode +
              ": Blocks to receive = " + std::to_string(static_cast<int64_t>(accounts) + blocks),
          TLogType::INCOM, TLogFolder::sync);
}

// Sets the stop flag so running probes end, drops the queue, and joins the workers outside the
// lock, since each needs FLock to finish.
void TSyncPool::StopProbes() {
    std::list<TWorker> workers;
    {
        std::lock_guard<std::mutex> guard(FLock);
        FProbesStopped.store(true);
        for (const std::string& node : FProbeQueue) FProbing.erase(node);
        FProbeQueue.clear();
        workers.swap(FWorkers);
    }
    // A worker sets its Done under the lock before it returns; the list it points into is this
    // local one now, which lives until every thread is joined.
    for (TWorker& worker : workers) worker.Thread.join();
    std::lock_guard<std::mutex> guard(FLock);
    FProbing.clear();
}

// Later surveys start workers again.
void TSyncPool::ResumeProbes() { FProbesStopped.store(false); }

// True for a node with no state, a check AWhat never recorded, or one older than AEveryMs; the
// node is not checked against the pool here.
bool TSyncPool::ProbeDue(const std::string& ANode, const std::string& AWhat, int AEveryMs) const {
    std::lock_guard<std::mutex> guard(FLock);
    const TNodeState* s = Find(ANode);
    if (!s) return true;
    auto it = s->Probed.find(AWhat);
    return it == s->Probed.end() ||
           TClock::now() - it->second >= std::chrono::milliseconds(AEveryMs);
}

void TSyncPool::NoteProbe(const std::string& ANode, const std::string& AWhat) {
    if (!InPool(Nodes(), ANode)) return;
    std::lock_guard<std::mutex> guard(FLock);
    Entry(ANode)->Probed[AWhat] = TClock::now();
}

// Called with FLock held. A mark lasts ErrorPauseMs for its strikes from the last marking: with
// ErrorPauseFirstMs 1000, three strikes last 4000 ms, capped at ErrorPauseMaxMs.
bool TSyncPool::Marked(const TNodeState& AState, const std::string& AWhat,
                       TClock::time_point ANow) const {
    auto it = AState.NoProgress.find(AWhat);
    if (it == AState.NoProgress.end() || !it->second.Active) return false;
    // No mark lasts for good: once its pause is over, the node counts by what it announces again.
    const int pause = TSyncChain::ErrorPauseMs(FTimings, it->second.Strikes);
    return ANow - it->second.At < std::chrono::milliseconds(pause);
}

// Strikes add up across markings until ClearNoProgress erases the mark, so each new mark lasts
// longer.
void TSyncPool::MarkNoProgress(const std::string& ANode, const std::string& AWhat) {
    if (!InPool(Nodes(), ANode)) return;
    std::lock_guard<std::mutex> guard(FLock);
    TMark& mark = Entry(ANode)->NoProgress[AWhat];
    ++mark.Strikes;
    mark.Active = true;
    mark.At = TClock::now();
}

// Erasing the mark drops its strikes; clearing the totals mark also resets the failures before
// serving.
void TSyncPool::ClearNoProgress(const std::string& ANode, const std::string& AWhat) {
    std::lock_guard<std::mutex> guard(FLock);
    if (TNodeState* s = Find(ANode)) {
        s->NoProgress.erase(AWhat);
        if (AWhat == kTotalsMark) s->FailedBeforeServing = 0;
    }
}

bool TSyncPool::NoProgress(const std::string& ANode, const std::string& AWhat) const {
    std::lock_guard<std::mutex> guard(FLock);
    const TNodeState* s = Find(ANode);
    return s && Marked(*s, AWhat, TClock::now());
}

// Answers the new count, or 0 for a node outside the pool.
int TSyncPool::NoteFailedBeforeServing(const std::string& ANode) {
    if (!InPool(Nodes(), ANode)) return 0;
    std::lock_guard<std::mutex> guard(FLock);
    return ++Entry(ANode)->FailedBeforeServing;
}

void TSyncPool::NoteServed(const std::string& ANode) {
    std::lock_guard<std::mutex> guard(FLock);
    if (TNodeState* s = Find(ANode)) s->FailedBeforeServing = 0;
}

// Reads the registrations from the first index not yet taken in and caches their token IDs; a
// count that shrank restarts the read from index 0. An empty read ends the loop, and the rest is
// read at the next call. FRegistryLock is held during the reads, FLock is not.
bool TSyncPool::RegistryHolds(int32_t ATokenID) {
    std::lock_guard<std::mutex> guard(FRegistryLock);
    const int64_t count = AppCore->GetSmartKeyBlocksCount();
    if (count < FRegistryRead) {
        FRegistryIDs.clear();
        FRegistryRead = 0;
    }
    while (FRegistryRead < count) {
        const TBytes bytes = AppCore->GetSmartKeyBlocks(static_cast<Integer>(FRegistryRead));
        const std::vector<TCSmartKey> keys = RecordsFromBytes<TCSmartKey>(bytes);
        if (keys.empty()) break;
        for (const TCSmartKey& key : keys) FRegistryIDs.insert(key.SmartID());
        FRegistryRead += static_cast<int64_t>(keys.size());
    }
    return FRegistryIDs.count(ATokenID) != 0;
}

void TSyncPool::TokenThreadRuns() {
    std::lock_guard<std::mutex> guard(FRegistryLock);
    FTokenThreadRan = true;
}

void TSyncPool::TokenBroughtUp(int32_t ATokenID) {
    std::lock_guard<std::mutex> guard(FRegistryLock);
    FTokensBroughtUp.insert(ATokenID);
}

// True only once the token thread has run and until that token is noted as brought up.
bool TSyncPool::TokenOnItsWay(int32_t ATokenID) const {
    std::lock_guard<std::mutex> guard(FRegistryLock);
    return FTokenThreadRan && FTokensBroughtUp.count(ATokenID) == 0;
}

bool TSyncPool::StoringStopped(const std::string& AFolder) const {
    std::lock_guard<std::mutex> guard(FLock);
    auto it = FStoringStopped.find(AFolder);
    return it != FStoringStopped.end() && it->second;
}

void TSyncPool::NoteStoring(const std::string& AFolder, bool AStopped) {
    std::lock_guard<std::mutex> guard(FLock);
    FStoringStopped[AFolder] = AStopped;
}

// Only the first call while a report is pending keeps the fetch count, so later calls do not push
// back the wait. With storing stopped the report is made at once.
void TSyncPool::CoinDownloadDone(bool AStoringStopped) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (!FDonePending) FFetchesAtDone = FRegistryFetches;
        FDonePending = true;
    }
    if (AStoringStopped) {
        // With what is stored: the window and the API do not wait for records that cannot be
        // stored.
        {
            std::lock_guard<std::mutex> guard(FLock);
            FDonePending = false;
        }
        ReportDone();
        return;
    }
    ReportDoneWhenDue();
}

// If the window raises, the report is pending again and the exception goes on, so the next
// registry event retries it. With no UI nothing is shown and the report counts as made.
void TSyncPool::ReportDone() {
    try {
        if (UI) UI->ShowDownloadingDone();
    } catch (...) {
        // Not heard: told again at the next occasion.
        std::lock_guard<std::mutex> guard(FLock);
        FDonePending = true;
        throw;
    }
}

void TSyncPool::RegistryFetched() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        ++FRegistryFetches;
    }
    ReportDoneWhenDue();
}

void TSyncPool::SetRegistryStoringStopped(bool AStopped) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FRegistryStoringStopped = AStopped;
    }
    ReportDoneWhenDue();
}

// Due when registry storing stopped, kRegistryFetchesToWait fetches came after the done call, or,
// after at least one fetch, the registrations reach the token records less two: 12 token records
// need 10 registrations.
void TSyncPool::ReportDoneWhenDue() {
    int64_t fetches = 0, since = 0;
    bool stopped = false;
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (!FDonePending) return;
        fetches = FRegistryFetches;
        since = FRegistryFetches - FFetchesAtDone;
        stopped = FRegistryStoringStopped;
    }
    bool due = stopped || since >= kRegistryFetchesToWait;
    if (!due && fetches > 0 && AppCore) {
        try {
            // Every registration from index 2 on names a token, and every token has its registry
            // record: a token a node serves is never answered as unknown at the first request.
            due = AppCore->GetSmartKeyBlocksCount() >= AppCore->GetTokenICOBlocksCount() - 2;
        } catch (const std::exception&) {
            due = false;  // the files cannot be read now: asked again at the next fetch
        }
    }
    if (!due) return;
    {
        // Pending is checked again under the lock, so only one caller reports.
        std::lock_guard<std::mutex> guard(FLock);
        // Another thread may have reported it meanwhile.
        if (!FDonePending) return;
        FDonePending = false;
    }
    ReportDone();
}

// Peeks one byte without waiting; a closed peer (0) or nothing to read (-1) answers false, and the
// peeked byte stays unread.
bool BytesWaiting(const TTcpSocket& ASocket) {
    if (!ASocket.Connected()) return false;
    uint8_t b = 0;
    return ::recv(ASocket.Handle(), &b, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

TNodeProbe::TNodeProbe(const TSyncTimings& ATimings, std::function<bool()> AStop)
    : FTimings(ATimings), FStop(std::move(AStop)) {}

TNodeProbe::~TNodeProbe() { Close(); }

// The goodbye byte is sent only when nothing unread is waiting; the socket is closed either way.
void TNodeProbe::Close() {
    if (FOpen && !BytesWaiting(FSocket)) {
        uint8_t b = kCmdGoodbye;
        FSocket.SendAll(&b, 1);
    }
    FOpen = false;
    if (FSocket.Connected()) FSocket.Close();
}

// An address that does not split into host and port fails without any connect; Connect gives up
// after ConnectTimeoutMs and watches the stop check every ReceivePollMs.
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

// Any result but rrDone (a time-out, a closed connection, a stop) closes the probe.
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

// Reads two int32 in little-endian order; a negative total or bytes beyond the reply close the
// probe, and the outputs keep their values on any failure.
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

// Token commands carry AID before AFrom. Answers the record count, or -1 after any failure, with
// the probe closed unless a stop or the send itself ended it; the records are only read into
// FSink.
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
    // A zero count reads no records but still checks for bytes beyond the reply.
    if (!FSink.empty() && !Read(FSink.data(), FSink.size())) return -1;
    if (BytesWaiting(FSocket)) {
        Close();
        return -1;
    }
    return n;
}
