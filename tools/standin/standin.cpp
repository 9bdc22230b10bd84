// zorvik-standin: a local stand-in for a node of the network. It serves the node
// protocol's commands 0 and 101 to 107 from chain files on disk (a folder with
// dbc/ and smartc/ as the chain generator writes them), can append coin and token
// blocks while running, and can misbehave on purpose so tests see how the program
// copes. A test tool, not part of the program.
//
//   zorvik-standin --data DIR [--host 127.0.0.1] [--port 50001]
//                  [--stall-after N] [--stall-mid-reply-after N] [--drop-after N]
//                  [--close-mid-batch N] [--bad-count V [--bad-count-at N]]
//                  [--inflate-totals K] [--duplicate-smartid] [--trickle-ms M [--trickle-bytes B]]
//                  [--grow-ms M [--grow-blocks K]] [--seed S] [--idle-ms M]
//                  [--serve-nothing] [--one-reply-per-connection-after N]
//                  [--bad-decimals V [--bad-decimals-at I]] [--no-token-records] [--drip]
//                  [--announce-zero] [--bytes-before-replies N]
//                  [--fail-coin-batches close|stall|bad-count] [--no-registrations]
//                  [--close-before-serving N] [--endless] [--endless-registry]
//
// Like a node, it drops a connection whose next bytes do not come within 10 s
// (--idle-ms changes that limit).
// Misbehaviours counted over every connection: after the first N requests,
// --stall-after leaves every request without a reply (the connection stays silent),
// --stall-mid-reply-after sends the first half of every reply and then falls
// silent, and --drop-after closes the connection of every request without a reply
// (new connections are still accepted). --close-mid-batch N cuts the Nth non-empty
// batch reply in half and closes; --bad-count sends the count V in place of the
// real one from the Nth batch reply on, then falls silent.
// --inflate-totals K announces K more accounts and K more blocks than it serves (at
// most 2^31-1 each); --serve-nothing announces its real totals and answers every batch
// request with no record; --one-reply-per-connection-after N answers, after the first
// N requests (counted over every connection), one request on each connection and then
// falls silent on it (new connections are still accepted); --bad-decimals V serves the
// token registration at index I (--bad-decimals-at, 2 by default: the first token; 1
// is the coin's) with V decimals.
// --no-token-records answers the registry and token commands (105, 106, 107) with no record;
// --drip brings at most one record in a batch reply and none in every second one (counted over
// every connection); --announce-zero announces 0 accounts and 0 blocks and serves what it has;
// --bytes-before-replies N writes N zero bytes ahead of every reply (in the same write);
// --fail-coin-batches answers the totals but fails every coin request (102, 103): it closes the
// connection (close), leaves it silent (stall) or answers the count 2^31-1 and falls silent
// (bad-count); --no-registrations answers the registrations (104) with no record.
// --close-before-serving N closes the connection of each of the first N batch requests (102 to
// 107, counted over every connection) without a reply, as a node that restarts or whose places
// are full may do once; --endless announces 2^31-1 blocks and answers every coin-block request
// past its chain with 3000 copies of its last block, without end; --endless-registry answers
// every registry request past its registry with 3000 records of new tokens (IDs after every ID
// it has), without end, and has no record of those tokens.
// --port 0 picks a free port. The first line on stdout is "listening HOST:PORT".
// The node serves until SIGINT or SIGTERM. With --control it reads commands from
// stdin instead and ends when stdin ends; each is answered by one line on stdout:
//   append-coin N          N coin blocks between existing accounts  -> "ok coin <blocks>"
//   append-token ID N      N blocks of token ID                       -> "ok token <ID> <blocks>"
//   new-token A N          a new token with A accounts and N blocks   -> "ok new-token <ID>"
//   stall                  the next request gets no reply; its connection stays silent
//   hold-tokens            requests for a token's accounts or chain (106, 107) wait for
//                          serve-tokens before they are answered          -> "ok hold-tokens"
//   serve-tokens           ends the hold                                  -> "ok serve-tokens"
//   lie                    from now on announce 2^31-1 accounts and blocks and close the
//                          connection of every coin request (102, 103)
//   refuse                 stop listening and drop every connection
//   drop                   drop every connection and go on listening
//   requests               -> "requests <number of requests answered, stalled or dropped>"
//   round-max              -> "round-max <the most requests one connection made between two of
//                             its registry requests (105)>"
//   history                -> "history " and the requests received, one connection after
//                             another (in the order accepted) separated by ";", each
//                             request as its code and arguments joined by ":" ("101",
//                             "102:3000", "106:2:0", "0" for goodbye), separated by ","; the
//                             first 64 requests of the first 256 connections are kept
//   quit                   end the process
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Blockchain/Blockchain.BaseTypes.h"
#include "Net/Net.Protocol.h"
#include "common/TcpServer.h"

namespace {

struct TOptions {
    std::string Host = "127.0.0.1";
    int Port = 50001;
    std::string Data;
    int64_t StallAfter = -1;          // requests answered before the connection goes silent
    int64_t StallMidReplyAfter = -1;  // requests answered before replies stop half way
    int64_t DropAfter = -1;           // requests answered before every request is met by a close
    int64_t CloseMidBatch = -1;       // the Nth non-empty batch reply is cut in half and closed
    bool BadCount = false;
    int32_t BadCountValue = 0;
    int64_t BadCountAt = 1;  // the Nth batch reply carries the bad count
    int32_t InflateTotals = 0;
    bool DuplicateSmartID = false;
    bool ServeNothing = false;
    int64_t OneReplyAfter = -1;  // requests answered before each connection answers one only
    int BadDecimals = -1;        // decimals served in place of those of registration BadDecimalsAt
    int32_t BadDecimalsAt = 2;
    bool NoTokenRecords = false;
    bool Drip = false;
    bool AnnounceZero = false;
    int BytesBeforeReplies = 0;
    std::string FailCoinBatches;  // "close", "stall" or "bad-count"; empty: served
    bool NoRegistrations = false;
    int64_t CloseBeforeServing = 0;
    bool Endless = false;
    bool EndlessRegistry = false;
    int IdleMs = 10000;  // a connection whose next bytes do not come within this is dropped
    int TrickleMs = 0;
    int TrickleBytes = 64;
    int GrowMs = 0;
    int GrowBlocks = 1;
    uint64_t Seed = 1;
    bool Control = false;
};

std::mutex GOutLock;
void Say(const std::string& ALine) {
    std::lock_guard<std::mutex> guard(GOutLock);
    std::fputs((ALine + "\n").c_str(), stdout);
    std::fflush(stdout);
}

double NowAsDateTime() {
    using namespace std::chrono;
    double secs =
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() / 1000.0;
    return secs / 86400.0 + 25569.0;
}

// One fixed-record file opened for reading and appending.
class TRecordFile {
public:
    TRecordFile(std::string APath, int32_t ASize) : FPath(std::move(APath)), FSize(ASize) {
        FFd = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (FFd < 0) throw std::runtime_error("cannot open " + FPath);
    }
    ~TRecordFile() {
        if (FFd >= 0) ::close(FFd);
    }
    int32_t Count() const {
        struct stat st {};
        if (::fstat(FFd, &st) != 0) return 0;
        return static_cast<int32_t>(st.st_size / FSize);
    }
    int32_t RecordSize() const { return FSize; }
    // Up to ANumber records from AFrom on, raw.
    std::vector<uint8_t> Read(int32_t AFrom, int32_t ANumber) const {
        std::vector<uint8_t> out;
        ReadInto(AFrom, ANumber, out);
        return out;
    }
    // The same, appended to AOut (whose capacity a caller reuses).
    void ReadInto(int32_t AFrom, int32_t ANumber, std::vector<uint8_t>& AOut) const {
        int32_t count = Count();
        if (AFrom < 0 || AFrom >= count) return;
        int32_t n = std::min(ANumber, count - AFrom);
        size_t at = AOut.size();
        AOut.resize(at + static_cast<size_t>(n) * FSize);
        ssize_t r = ::pread(FFd, AOut.data() + at, static_cast<size_t>(n) * FSize,
                            static_cast<off_t>(AFrom) * FSize);
        AOut.resize(at + (r < 0 ? 0 : static_cast<size_t>(r) / FSize * FSize));
    }
    void Write(int32_t AIndex, const uint8_t* AData, size_t ABytes) {
        if (::pwrite(FFd, AData, ABytes, static_cast<off_t>(AIndex) * FSize) !=
            static_cast<ssize_t>(ABytes)) {
            throw std::runtime_error("cannot write " + FPath);
        }
    }
    void Append(const uint8_t* AData, size_t ABytes) { Write(Count(), AData, ABytes); }

private:
    std::string FPath;
    int32_t FSize;
    int FFd = -1;
};

// Balances and back links of one chain's accounts, built from the chain on first use.
struct TLedger {
    bool Built = false;
    std::vector<int64_t> Amount;  // by account index
    std::vector<int32_t> Last;    // last block index, -1 when none
};

template <typename TBlock>
void BuildLedger(TLedger& ALedger, const TRecordFile& AChain, int32_t AAccounts) {
    ALedger.Amount.assign(AAccounts, 0);
    ALedger.Last.assign(AAccounts, -1);
    int32_t count = AChain.Count();
    for (int32_t from = 0; from < count; from += kNodeBatchMax) {
        auto bytes = AChain.Read(from, kNodeBatchMax);
        auto blocks = RecordsFromBytes<TBlock>(bytes);
        for (size_t i = 0; i < blocks.size(); ++i) {
            auto smart = blocks[i].Smart();
            for (int p = 0; p < 2; ++p) {
                auto party = smart.tkn(p);
                int32_t id = party.TokenID();
                if (id < 0) continue;
                if (id >= static_cast<int32_t>(ALedger.Amount.size())) {
                    ALedger.Amount.resize(id + 1, 0);
                    ALedger.Last.resize(id + 1, -1);
                }
                ALedger.Amount[id] = party.Amount();
                ALedger.Last[id] = from + static_cast<int32_t>(i);
            }
        }
    }
    ALedger.Built = true;
}

class TStandin {
public:
    explicit TStandin(const TOptions& AOptions) : FOpt(AOptions), FRandom(AOptions.Seed) {
        std::string dbc = FOpt.Data + "/dbc/";
        std::string smartc = FOpt.Data + "/smartc/";
        ::mkdir(FOpt.Data.c_str(), 0755);
        ::mkdir(dbc.c_str(), 0755);
        ::mkdir(smartc.c_str(), 0755);
        FChain = std::make_unique<TRecordFile>(dbc + "token.chn", kQRVChainBlockSize);
        FAccounts = std::make_unique<TRecordFile>(dbc + "token64.db", kDynQRVChainBlockSize);
        FICO = std::make_unique<TRecordFile>(dbc + "icodat.db", kTokenICOBlockSize);
        FSmartKeys = std::make_unique<TRecordFile>(smartc + "smartkey.db", kSmartKeyBlockSize);
        RegisterTokens();
    }

    bool Listen() {
        int port = FOpt.Port;
        FListen = tools::ListenTcp(FOpt.Host, port);
        if (FListen < 0) return false;
        Say("listening " + FOpt.Host + ":" + std::to_string(port));
        return true;
    }

    void AcceptLoop() {
        FConnections.AcceptLoop(
            FListen, [this] { return FStopping.load() || FRefused.load(); },
            [this]() -> tools::TConnections::TWork {
                // Made here, so the history keeps the connections in the order accepted.
                auto log = NewRequestLog();
                return [this, log](int AFd) { ServeLoop(AFd, log.get()); };
            });
        if (FRefused.load()) ::close(FListen.exchange(-1));
    }

    void Refuse() {
        bool again = FRefused.exchange(true);
        // The accept loop closes the socket; shut down, it takes no more connections.
        if (!again && FListen >= 0) ::shutdown(FListen, SHUT_RDWR);
        FConnections.ShutdownAll();
    }

    void Stop() {
        FStopping.store(true);
        Refuse();
    }

    void DropAll() { FConnections.ShutdownAll(); }

    void JoinAll() { FConnections.JoinAll(); }

    void StallNext() { FStallNext.store(true); }
    // While held, a request for a token's accounts or chain (106, 107) is answered only once the
    // hold ends (or never, when its connection closes first).
    void HoldTokens(bool AHold) { FHoldTokens.store(AHold); }
    void Lie() { FLying.store(true); }
    int64_t Requests() const { return FRequests.load(); }
    int64_t RoundMax() const { return FRoundMax.load(); }

    // The requests received so far, as the control command "history" shows them.
    std::string History() {
        std::lock_guard<std::mutex> guard(FHistoryLock);
        std::string out;
        for (size_t c = 0; c < FHistory.size(); ++c) {
            if (c > 0) out += ';';
            for (size_t r = 0; r < FHistory[c]->size(); ++r) {
                if (r > 0) out += ',';
                out += (*FHistory[c])[r];
            }
        }
        return out;
    }

    int32_t AppendCoin(int32_t ACount);
    int32_t AppendToken(int32_t AID, int32_t ACount);
    int32_t NewToken(int32_t AAccounts, int32_t ABlocks);

    void Grow() {
        AppendCoin(FOpt.GrowBlocks);
        std::vector<int32_t> ids;
        {
            std::shared_lock<std::shared_mutex> guard(FDataLock);
            for (auto& [id, files] : FTokens) ids.push_back(id);
        }
        for (int32_t id : ids) AppendToken(id, FOpt.GrowBlocks);
    }

private:
    struct TTokenFiles {
        std::unique_ptr<TRecordFile> Chain;
        std::unique_ptr<TRecordFile> Accounts;
        TLedger Ledger;
    };

    // Registers the chains of registry records not registered yet.
    void RegisterTokens() {
        int32_t count = FSmartKeys->Count();
        for (; FRegistered < count; ++FRegistered) {
            auto bytes = FSmartKeys->Read(FRegistered, 1);
            if (bytes.size() != static_cast<size_t>(kSmartKeyBlockSize)) break;
            TCSmartKey key;
            key.Assign(bytes.data());
            int32_t id = key.SmartID();
            if (FTokens.count(id) != 0) continue;
            std::string base = FOpt.Data + "/smartc/" + std::to_string(id);
            TTokenFiles files;
            files.Chain = std::make_unique<TRecordFile>(base + ".chn", kTokenChainBlockSize);
            files.Accounts = std::make_unique<TRecordFile>(base + ".tkn", kDynTokenChainBlockSize);
            FTokens.emplace(id, std::move(files));
        }
    }

    // Appends the records a batch command asks for to AOut.
    void Batch(uint8_t ACode, int32_t AID, int32_t AFrom, std::vector<uint8_t>& AOut) {
        switch (ACode) {
            case kCmdQRVChainBlocks: {
                const int32_t count = FChain->Count();
                if (!FOpt.Endless || count == 0 || AFrom < count) {
                    return FChain->ReadInto(AFrom, kNodeBatchMax, AOut);
                }
                // Past its chain, copies of its last block: a chain that never ends.
                const std::vector<uint8_t> last = FChain->Read(count - 1, 1);
                const int64_t n = std::min<int64_t>(kNodeBatchMax, int64_t{INT32_MAX} - AFrom);
                for (int64_t i = 0; i < n; ++i) AOut.insert(AOut.end(), last.begin(), last.end());
                return;
            }
            case kCmdDynQRVChainBlocks:
                return FAccounts->ReadInto(AFrom, kNodeBatchMax, AOut);
            case kCmdTokenICOBlocks: {
                size_t at = AOut.size();
                FICO->ReadInto(AFrom, kNodeBatchMax, AOut);
                int64_t bad = static_cast<int64_t>(FOpt.BadDecimalsAt) - AFrom;
                size_t got = (AOut.size() - at) / kTokenICOBlockSize;
                if (FOpt.BadDecimals >= 0 && bad >= 0 && static_cast<size_t>(bad) < got) {
                    uint8_t* record =
                        AOut.data() + at + static_cast<size_t>(bad) * kTokenICOBlockSize;
                    TTokenICODat ico;
                    ico.Assign(record);
                    ico.SetFloatSize(static_cast<uint8_t>(FOpt.BadDecimals));
                    std::memcpy(record, ico.Data(), TTokenICODat::Size);
                }
                return;
            }
            case kCmdSmartKeyBlocks: {
                size_t at = AOut.size();
                FSmartKeys->ReadInto(AFrom, kNodeBatchMax, AOut);
                size_t got = AOut.size() - at;
                if (FOpt.EndlessRegistry && got == 0 && AFrom >= FSmartKeys->Count()) {
                    // Records of new tokens, numbered after every token it has, without end.
                    int64_t most = 1;
                    for (auto& [known, files] : FTokens) most = std::max<int64_t>(most, known);
                    const int64_t first = most + 1 + AFrom - FSmartKeys->Count();
                    for (int32_t i = 0; i < kNodeBatchMax && first + i < INT32_MAX; ++i) {
                        const auto id = static_cast<int32_t>(first + i);
                        TCSmartKey key;
                        key.Setstatus(1);
                        key.SetAbreviature("E" + std::to_string(id));
                        char addr[48];
                        std::snprintf(addr, sizeof(addr), "0x%040x", static_cast<unsigned>(id));
                        key.Setkey1(addr);
                        key.SetSmartID(id);
                        AOut.insert(AOut.end(), key.Data(), key.Data() + TCSmartKey::Size);
                    }
                    return;
                }
                if (FOpt.DuplicateSmartID && got > 0 && got / kSmartKeyBlockSize < kNodeBatchMax) {
                    // One more record that repeats the token ID of the first one.
                    std::vector<uint8_t> extra(AOut.begin() + at,
                                               AOut.begin() + at + kSmartKeyBlockSize);
                    extra[1] = 3;  // another ticker, same SmartID
                    extra[2] = 'D';
                    extra[3] = 'U';
                    extra[4] = 'P';
                    AOut.insert(AOut.end(), extra.begin(), extra.end());
                }
                return;
            }
            case kCmdTokenChainBlocks:
            case kCmdDynTokenChainBlocks: {
                auto it = FTokens.find(AID);
                if (it == FTokens.end()) return;
                if (ACode == kCmdTokenChainBlocks) {
                    return it->second.Chain->ReadInto(AFrom, kNodeBatchMax, AOut);
                }
                return it->second.Accounts->ReadInto(AFrom, kNodeBatchMax, AOut);
            }
            default:
                return;
        }
    }

    // Reads ACount bytes; false when the client went away, the process stops, or
    // no byte came within the idle limit.
    bool ReadAll(int AFd, uint8_t* ABuf, size_t ACount) {
        using TClock = std::chrono::steady_clock;
        size_t got = 0;
        auto last = TClock::now();
        while (got < ACount) {
            pollfd p{AFd, POLLIN, 0};
            int r = ::poll(&p, 1, std::min(200, std::max(1, FOpt.IdleMs)));
            if (FStopping.load()) return false;
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                if (TClock::now() - last >= std::chrono::milliseconds(FOpt.IdleMs)) return false;
                continue;
            }
            ssize_t n = ::recv(AFd, ABuf + got, ACount - got, 0);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
            last = TClock::now();
        }
        return true;
    }

    using TRequestLog = std::vector<std::string>;
    static constexpr size_t kHistoryConnections = 256;
    static constexpr size_t kHistoryRequests = 64;

    std::shared_ptr<TRequestLog> NewRequestLog() {
        auto log = std::make_shared<TRequestLog>();
        std::lock_guard<std::mutex> guard(FHistoryLock);
        if (FHistory.size() < kHistoryConnections) FHistory.push_back(log);
        return log;
    }

    void Record(TRequestLog* ALog, const std::string& AEntry) {
        std::lock_guard<std::mutex> guard(FHistoryLock);
        if (ALog->size() < kHistoryRequests) ALog->push_back(AEntry);
    }

    bool SendAll(int AFd, const uint8_t* AData, size_t ASize) {
        size_t step =
            FOpt.TrickleMs > 0 ? static_cast<size_t>(std::max(1, FOpt.TrickleBytes)) : ASize;
        size_t sent = 0;
        while (sent < ASize) {
            size_t chunk = std::min(step, ASize - sent);
            ssize_t r = ::send(AFd, AData + sent, chunk, MSG_NOSIGNAL);
            if (r <= 0) return false;
            sent += static_cast<size_t>(r);
            if (FOpt.TrickleMs > 0 && sent < ASize) {
                if (FStopping.load()) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(FOpt.TrickleMs));
            }
        }
        return true;
    }

    // Waits silently until the client goes away or the process stops.
    void Stall(int AFd) {
        uint8_t sink[256];
        while (!FStopping.load()) {
            pollfd p{AFd, POLLIN, 0};
            int r = ::poll(&p, 1, 200);
            if (r > 0 && ::recv(AFd, sink, sizeof(sink), 0) <= 0) return;
        }
    }

    // A total announced with --inflate-totals, kept within an int32.
    int32_t Announced(int32_t ACount) const {
        if (FLying.load()) return INT32_MAX;
        int64_t v = static_cast<int64_t>(ACount) + FOpt.InflateTotals;
        return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    }

    void ServeLoop(int AFd, TRequestLog* ALog) {
        std::vector<uint8_t> reply;    // reused: a batch reply is up to a megabyte
        int64_t repliesPastLimit = 0;  // for --one-reply-per-connection-after
        int64_t sinceRegistry = 0;     // requests since this connection's last registry request
        for (;;) {
            uint8_t code = 0;
            if (!ReadAll(AFd, &code, 1)) return;
            if (code == kCmdGoodbye) {
                Record(ALog, "0");
                return;
            }
            uint8_t args[8];
            int32_t id = 0, from = 0;
            if (code == kCmdValidation) {
                if (!ReadAll(AFd, args, 4)) return;
                int32_t len = GetInt32LE(args);
                if (len < 0 || len > (1 << 20)) return;
                std::vector<uint8_t> text(len);
                if (len > 0 && !ReadAll(AFd, text.data(), text.size())) return;
            } else if (code >= kCmdQRVChainBlocks && code <= kCmdSmartKeyBlocks) {
                if (!ReadAll(AFd, args, 4)) return;
                from = GetInt32LE(args);
            } else if (code == kCmdTokenChainBlocks || code == kCmdDynTokenChainBlocks) {
                if (!ReadAll(AFd, args, 8)) return;
                id = GetInt32LE(args);
                from = GetInt32LE(args + 4);
            } else if (code != kCmdTotals) {
                Record(ALog, std::to_string(code));
                return;  // unknown command: the connection ends
            }
            std::string entry = std::to_string(code);
            if (code == kCmdTokenChainBlocks || code == kCmdDynTokenChainBlocks) {
                entry += ":" + std::to_string(id);
            }
            if (code != kCmdTotals && code != kCmdValidation) entry += ":" + std::to_string(from);
            Record(ALog, entry);
            int64_t number = ++FRequests;
            if (FStallNext.exchange(false) || (FOpt.StallAfter >= 0 && number > FOpt.StallAfter)) {
                Stall(AFd);
                return;
            }
            if (FOpt.DropAfter >= 0 && number > FOpt.DropAfter) return;  // closed, no reply
            if (code == kCmdSmartKeyBlocks) {
                int64_t most = FRoundMax.load();
                while (sinceRegistry > most &&
                       !FRoundMax.compare_exchange_weak(most, sinceRegistry)) {
                }
                sinceRegistry = 0;
            } else {
                ++sinceRegistry;
            }
            if (code >= kCmdQRVChainBlocks && code <= kCmdDynTokenChainBlocks &&
                FClosedBeforeServing.fetch_add(1) < FOpt.CloseBeforeServing) {
                return;  // closed before serving anything of it
            }
            if ((!FOpt.FailCoinBatches.empty() || FLying.load()) &&
                (code == kCmdQRVChainBlocks || code == kCmdDynQRVChainBlocks)) {
                if (FOpt.FailCoinBatches == "bad-count") {
                    uint8_t c[4];
                    PutInt32LE(c, INT32_MAX);
                    if (!SendAll(AFd, c, 4)) return;
                }
                if (FOpt.FailCoinBatches != "close" && !FLying.load()) Stall(AFd);
                return;
            }
            if (FOpt.OneReplyAfter >= 0 && number > FOpt.OneReplyAfter && repliesPastLimit++ > 0) {
                Stall(AFd);
                return;
            }
            while (FHoldTokens.load() && !FStopping.load() &&
                   (code == kCmdTokenChainBlocks || code == kCmdDynTokenChainBlocks)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            const bool stallMidReply =
                FOpt.StallMidReplyAfter >= 0 && number > FOpt.StallMidReplyAfter;
            reply.clear();
            if (code == kCmdValidation) {
                static const char kText[] = "URKError * * 41501";
                int32_t len = static_cast<int32_t>(sizeof(kText) - 1);
                reply.resize(4 + len);
                PutInt32LE(reply.data(), len);
                std::memcpy(reply.data() + 4, kText, len);
            } else if (code == kCmdTotals) {
                std::shared_lock<std::shared_mutex> guard(FDataLock);
                reply.resize(8);
                PutInt32LE(reply.data(), FOpt.AnnounceZero ? 0 : Announced(FAccounts->Count()));
                PutInt32LE(reply.data() + 4, FOpt.AnnounceZero ? 0
                                             : FOpt.Endless    ? INT32_MAX
                                                               : Announced(FChain->Count()));
            } else {
                reply.resize(4);
                const bool tokenRecord = code == kCmdSmartKeyBlocks ||
                                         code == kCmdTokenChainBlocks ||
                                         code == kCmdDynTokenChainBlocks;
                if (FOpt.ServeNothing || (FOpt.NoTokenRecords && tokenRecord) ||
                    (FOpt.NoRegistrations && code == kCmdTokenICOBlocks)) {
                    // the count alone: no record
                } else if (code == kCmdSmartKeyBlocks) {
                    std::unique_lock<std::shared_mutex> guard(FDataLock);
                    RegisterTokens();
                    Batch(code, id, from, reply);
                } else {
                    std::shared_lock<std::shared_mutex> guard(FDataLock);
                    Batch(code, id, from, reply);
                }
                if (FOpt.Drip) {
                    const int32_t size = NodeRecordSize(code);
                    const size_t keep = ++FDripped % 2 == 1 ? static_cast<size_t>(size) : 0;
                    reply.resize(4 + std::min(reply.size() - 4, keep));
                }
                size_t bytes = reply.size() - 4;
                int32_t n = static_cast<int32_t>(bytes / NodeRecordSize(code));
                int64_t batchNo = ++FBatches;
                if (FOpt.BadCount && batchNo >= FOpt.BadCountAt) {
                    uint8_t c[4];
                    PutInt32LE(c, FOpt.BadCountValue);
                    if (!SendAll(AFd, c, 4)) return;
                    Stall(AFd);
                    return;
                }
                PutInt32LE(reply.data(), n);
                if (n > 0 && FOpt.CloseMidBatch >= 0 && ++FNonEmpty == FOpt.CloseMidBatch) {
                    SendAll(AFd, reply.data(), 4 + bytes / 2);
                    return;
                }
            }
            if (FOpt.BytesBeforeReplies > 0) {
                reply.insert(reply.begin(), static_cast<size_t>(FOpt.BytesBeforeReplies), 0);
            }
            if (stallMidReply) {
                SendAll(AFd, reply.data(), std::max<size_t>(1, reply.size() / 2));
                Stall(AFd);
                return;
            }
            if (!SendAll(AFd, reply.data(), reply.size())) return;
        }
    }

    TOptions FOpt;
    std::mt19937_64 FRandom;
    std::shared_mutex FDataLock;  // appends exclusive, serving shared
    std::unique_ptr<TRecordFile> FChain, FAccounts, FICO, FSmartKeys;
    std::map<int32_t, TTokenFiles> FTokens;
    int32_t FRegistered = 0;
    TLedger FCoinLedger;

    std::atomic<int> FListen{-1};
    std::atomic<bool> FStopping{false};
    std::atomic<bool> FRefused{false};
    std::atomic<bool> FStallNext{false};
    std::atomic<bool> FHoldTokens{false};
    std::atomic<bool> FLying{false};  // "lie": announces 2^31-1 and closes on coin requests
    std::atomic<int64_t> FRequests{0};
    std::atomic<int64_t> FBatches{0};
    std::atomic<int64_t> FNonEmpty{0};
    std::atomic<int64_t> FDripped{0};
    std::atomic<int64_t> FClosedBeforeServing{0};
    std::atomic<int64_t> FRoundMax{0};
    tools::TConnections FConnections;
    std::mutex FHistoryLock;
    std::vector<std::shared_ptr<TRequestLog>> FHistory;
};

THash MakeHash(std::mt19937_64& ARandom) {
    THash h{};
    for (size_t i = 0; i < h.size(); i += 8) {
        uint64_t v = ARandom();
        std::memcpy(h.data() + i, &v, 8);
    }
    return h;
}

// Picks a sender with a positive balance and another account as receiver; false
// when the ledger has no such pair.
bool PickParties(std::mt19937_64& ARandom, const TLedger& ALedger, int32_t& AFrom, int32_t& ATo) {
    int32_t n = static_cast<int32_t>(ALedger.Amount.size());
    if (n < 2) return false;
    for (int tries = 0; tries < 64; ++tries) {
        int32_t a = static_cast<int32_t>(ARandom() % n);
        if (ALedger.Amount[a] <= 0) continue;
        int32_t b = static_cast<int32_t>(ARandom() % (n - 1));
        if (b >= a) ++b;
        AFrom = a;
        ATo = b;
        return true;
    }
    for (int32_t a = 0; a < n; ++a) {
        if (ALedger.Amount[a] > 0) {
            AFrom = a;
            ATo = (a + 1) % n;
            return true;
        }
    }
    return false;
}

// Appends ACount blocks to AChain between accounts of AAccounts, keeping the
// balances, the back links and the accounts' latest block consistent.
template <typename TBlock, typename TSmart, typename TParty, typename TAccount>
void AppendBlocks(std::mt19937_64& ARandom, TLedger& ALedger, TRecordFile& AChain,
                  TRecordFile& AAccounts, int64_t AIssued, int32_t ACount) {
    int32_t accounts = AAccounts.Count();
    if (!ALedger.Built) BuildLedger<TBlock>(ALedger, AChain, accounts);
    ALedger.Amount.resize(std::max<size_t>(ALedger.Amount.size(), accounts), 0);
    ALedger.Last.resize(ALedger.Amount.size(), -1);
    if (accounts > 0 && ALedger.Amount[0] == 0 && ALedger.Last[0] < 0) {
        ALedger.Amount[0] = AIssued;  // the first account holds what was issued
    }
    for (int32_t k = 0; k < ACount; ++k) {
        int32_t from = 0, to = 0;
        if (!PickParties(ARandom, ALedger, from, to)) break;
        uint64_t span = static_cast<uint64_t>(std::max<int64_t>(1, ALedger.Amount[from] / 4));
        int64_t delta = 1 + static_cast<int64_t>(ARandom() % span);
        int32_t index = AChain.Count();
        TBlock block;
        block.SetHash(MakeHash(ARandom));
        block.SetStatus(1);
        TSmart smart;
        // A transaction ID of no pattern: nothing may read a numbering into it.
        smart.SetID(static_cast<int64_t>(ARandom()));
        smart.SetStatus(1);
        smart.SetDelta(delta);
        int32_t parties[2] = {from, to};
        ALedger.Amount[from] -= delta;
        ALedger.Amount[to] += delta;
        for (int p = 0; p < 2; ++p) {
            TParty party;
            party.SetTokenID(parties[p]);
            party.SetAmount(ALedger.Amount[parties[p]]);
            party.SetFromBlock(std::max(0, ALedger.Last[parties[p]]));  // 0 for none
            smart.Settkn(p, party);
            ALedger.Last[parties[p]] = index;
        }
        smart.SetTimeEvent(NowAsDateTime());
        block.SetSmart(smart);
        AChain.Append(block.Data(), TBlock::Size);
        // The accounts' latest block moves on, as a node's own store does it.
        for (int32_t acc : parties) {
            auto bytes = AAccounts.Read(acc, 1);
            if (bytes.size() != static_cast<size_t>(TAccount::Size)) continue;
            TAccount rec;
            rec.Assign(bytes.data());
            rec.SetLastBlock(index);
            AAccounts.Write(acc, rec.Data(), TAccount::Size);
        }
    }
}

int32_t TStandin::AppendCoin(int32_t ACount) {
    std::unique_lock<std::shared_mutex> guard(FDataLock);
    AppendBlocks<Tbc2, TTknSmart, TTknFromTo, TTokenBase>(FRandom, FCoinLedger, *FChain, *FAccounts,
                                                          1000000000000LL, ACount);
    return FChain->Count();
}

int32_t TStandin::AppendToken(int32_t AID, int32_t ACount) {
    std::unique_lock<std::shared_mutex> guard(FDataLock);
    auto it = FTokens.find(AID);
    if (it == FTokens.end()) return -1;
    TTokenFiles& files = it->second;
    AppendBlocks<TCbc4, TCSmart, TCTknFromTo, TCTokensBase>(
        FRandom, files.Ledger, *files.Chain, *files.Accounts, 100000000000LL, ACount);
    return files.Chain->Count();
}

int32_t TStandin::NewToken(int32_t AAccounts, int32_t ABlocks) {
    int32_t id = 0;
    {
        std::unique_lock<std::shared_mutex> guard(FDataLock);
        // Registrations are indexed by token ID; IDs 0 and 1 are not tokens.
        while (FICO->Count() < 2) {
            TTokenICODat filler;
            FICO->Append(filler.Data(), TTokenICODat::Size);
        }
        id = FICO->Count();
        for (auto& [known, files] : FTokens) id = std::max(id, known + 1);
        std::string ticker = "T" + std::to_string(id);
        TTokenICODat ico;
        ico.SetOwnerID(1);
        ico.SetICOID(id);
        ico.SetStatus(1);
        ico.SetFullName("Token " + std::to_string(id));
        ico.SetShortName("Token" + std::to_string(id));
        ico.SetAbreviature(ticker);
        ico.SetTockenCount(100000000000LL);
        ico.SetFloatSize(4);
        ico.SetRegDate(NowAsDateTime());
        FICO->Write(id, ico.Data(), TTokenICODat::Size);
        std::string base = FOpt.Data + "/smartc/" + std::to_string(id);
        TRecordFile accounts(base + ".tkn", kDynTokenChainBlockSize);
        TRecordFile chain(base + ".chn", kTokenChainBlockSize);
        int32_t coinAccounts = FAccounts->Count();
        for (int32_t a = 0; a < AAccounts; ++a) {
            TCTokensBase acc;
            acc.SetStatus(1);
            acc.SetOwnerID(coinAccounts > 0 ? (a % coinAccounts) + 1 : a + 1);
            acc.SetStartBlock(0);
            acc.SetLastBlock(-1);
            char addr[48];
            std::snprintf(addr, sizeof(addr), "0x%08x%032x", static_cast<unsigned>(id),
                          static_cast<unsigned>(a));
            acc.SetToken(addr);
            accounts.Append(acc.Data(), TCTokensBase::Size);
        }
        TCSmartKey key;
        key.Setstatus(1);
        key.SetAbreviature(ticker);
        char addr[48];
        std::snprintf(addr, sizeof(addr), "0x%040x", static_cast<unsigned>(id));
        key.Setkey1(addr);
        key.SetSmartID(id);
        FSmartKeys->Append(key.Data(), TCSmartKey::Size);
        // Registered when a client next asks for the registry (command 105).
        RegisterTokens();
    }
    if (ABlocks > 0) AppendToken(id, ABlocks);
    return id;
}

bool ParseArgs(int argc, char** argv, TOptions& AOpt) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&](long long& AValue) {
            if (i + 1 >= argc) return false;
            AValue = std::stoll(argv[++i]);
            return true;
        };
        long long v = 0;
        if (a == "--data" && i + 1 < argc) {
            AOpt.Data = argv[++i];
        } else if (a == "--host" && i + 1 < argc) {
            AOpt.Host = argv[++i];
        } else if (a == "--port" && next(v)) {
            AOpt.Port = static_cast<int>(v);
        } else if (a == "--stall-after" && next(v)) {
            AOpt.StallAfter = v;
        } else if (a == "--stall-mid-reply-after" && next(v)) {
            AOpt.StallMidReplyAfter = v;
        } else if (a == "--drop-after" && next(v)) {
            AOpt.DropAfter = v;
        } else if (a == "--close-mid-batch" && next(v)) {
            AOpt.CloseMidBatch = v;
        } else if (a == "--bad-count" && next(v)) {
            AOpt.BadCount = true;
            AOpt.BadCountValue = static_cast<int32_t>(v);
        } else if (a == "--bad-count-at" && next(v)) {
            AOpt.BadCountAt = v;
        } else if (a == "--inflate-totals" && next(v)) {
            AOpt.InflateTotals = static_cast<int32_t>(v);
        } else if (a == "--control") {
            AOpt.Control = true;
        } else if (a == "--duplicate-smartid") {
            AOpt.DuplicateSmartID = true;
        } else if (a == "--serve-nothing") {
            AOpt.ServeNothing = true;
        } else if (a == "--one-reply-per-connection-after" && next(v)) {
            AOpt.OneReplyAfter = v;
        } else if (a == "--bad-decimals" && next(v)) {
            AOpt.BadDecimals = static_cast<int>(v & 0xFF);
        } else if (a == "--bad-decimals-at" && next(v)) {
            AOpt.BadDecimalsAt = static_cast<int32_t>(v);
        } else if (a == "--no-token-records") {
            AOpt.NoTokenRecords = true;
        } else if (a == "--drip") {
            AOpt.Drip = true;
        } else if (a == "--announce-zero") {
            AOpt.AnnounceZero = true;
        } else if (a == "--bytes-before-replies" && next(v)) {
            AOpt.BytesBeforeReplies = static_cast<int>(std::clamp<long long>(v, 0, 1 << 20));
        } else if (a == "--fail-coin-batches" && i + 1 < argc) {
            AOpt.FailCoinBatches = argv[++i];
            if (AOpt.FailCoinBatches != "close" && AOpt.FailCoinBatches != "stall" &&
                AOpt.FailCoinBatches != "bad-count") {
                return false;
            }
        } else if (a == "--no-registrations") {
            AOpt.NoRegistrations = true;
        } else if (a == "--close-before-serving" && next(v)) {
            AOpt.CloseBeforeServing = v;
        } else if (a == "--endless") {
            AOpt.Endless = true;
        } else if (a == "--endless-registry") {
            AOpt.EndlessRegistry = true;
        } else if (a == "--trickle-ms" && next(v)) {
            AOpt.TrickleMs = static_cast<int>(v);
        } else if (a == "--trickle-bytes" && next(v)) {
            AOpt.TrickleBytes = static_cast<int>(v);
        } else if (a == "--grow-ms" && next(v)) {
            AOpt.GrowMs = static_cast<int>(v);
        } else if (a == "--grow-blocks" && next(v)) {
            AOpt.GrowBlocks = static_cast<int>(v);
        } else if (a == "--idle-ms" && next(v)) {
            AOpt.IdleMs = static_cast<int>(v);
        } else if (a == "--seed" && next(v)) {
            AOpt.Seed = static_cast<uint64_t>(v);
        } else {
            return false;
        }
    }
    return !AOpt.Data.empty();
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // Stop signals are taken by sigwait; every thread inherits the mask.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    TOptions opt;
    try {
        if (!ParseArgs(argc, argv, opt)) {
            std::fprintf(stderr,
                         "usage: zorvik-standin --data DIR [--host H] [--port P] [switches]\n");
            return 2;
        }
    } catch (const std::exception&) {
        std::fprintf(stderr, "zorvik-standin: bad number in the arguments\n");
        return 2;
    }
    try {
        TStandin node(opt);
        if (!node.Listen()) {
            std::fprintf(stderr, "zorvik-standin: cannot listen on %s:%d\n", opt.Host.c_str(),
                         opt.Port);
            return 1;
        }
        std::thread acceptor([&] { node.AcceptLoop(); });
        std::atomic<bool> quit{false};
        std::thread grower;
        if (opt.GrowMs > 0) {
            grower = std::thread([&] {
                while (!quit.load()) {
                    for (int slept = 0; slept < opt.GrowMs && !quit.load(); slept += 50) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    }
                    if (!quit.load()) node.Grow();
                }
            });
        }
        if (!opt.Control) {
            // Serve until a stop signal arrives.
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGINT);
            sigaddset(&set, SIGTERM);
            int sig = 0;
            sigwait(&set, &sig);
        }
        std::string line;
        while (opt.Control && std::getline(std::cin, line)) {
            std::istringstream in(line);
            std::string cmd;
            in >> cmd;
            if (cmd == "append-coin") {
                int32_t n = 0;
                in >> n;
                Say("ok coin " + std::to_string(node.AppendCoin(n)));
            } else if (cmd == "append-token") {
                int32_t id = 0, n = 0;
                in >> id >> n;
                Say("ok token " + std::to_string(id) + " " +
                    std::to_string(node.AppendToken(id, n)));
            } else if (cmd == "new-token") {
                int32_t accounts = 0, blocks = 0;
                in >> accounts >> blocks;
                Say("ok new-token " + std::to_string(node.NewToken(accounts, blocks)));
            } else if (cmd == "stall") {
                node.StallNext();
                Say("ok stall");
            } else if (cmd == "hold-tokens") {
                node.HoldTokens(true);
                Say("ok hold-tokens");
            } else if (cmd == "serve-tokens") {
                node.HoldTokens(false);
                Say("ok serve-tokens");
            } else if (cmd == "lie") {
                node.Lie();
                Say("ok lie");
            } else if (cmd == "refuse") {
                node.Refuse();
                Say("ok refuse");
            } else if (cmd == "drop") {
                node.DropAll();
                Say("ok drop");
            } else if (cmd == "history") {
                Say("history " + node.History());
            } else if (cmd == "requests") {
                Say("requests " + std::to_string(node.Requests()));
            } else if (cmd == "round-max") {
                Say("round-max " + std::to_string(node.RoundMax()));
            } else if (cmd == "quit") {
                break;
            } else if (!cmd.empty()) {
                Say("error unknown command");
            }
        }
        quit.store(true);
        node.Stop();
        acceptor.join();
        if (grower.joinable()) grower.join();
        node.JoinAll();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zorvik-standin: %s\n", e.what());
        return 1;
    }
    return 0;
}
