// zorvik-central: a local stand-in for the network's central node and a validator. It keeps a
// ledger over the chain folder that the stand-in node (zorvik-standin) serves, and every block it
// makes is appended to those files, so a program syncing from the stand-in node sees each
// transfer arrive. A test tool, not part of the program; it checks signatures with OpenSSL.
//
//   zorvik-central --data DIR [--host 127.0.0.1] [--port 8760] [--node-port P --upstream H:P]
//                  [--start-amount QRV] [--grow-ms M] [--control]
//                  [--central-faults LIST] [--validator-faults LIST] [--late-greeting-ms M]
//                  [--record FILE] [--relay-delay-ms M] [--reg-delay-ms M]
//                  [--greeting-delay-ms M] [--reply-delay CMD:MS,...]
//                  [--reply-flood KIND:BYTES[:CHUNK]]
//
// --port is the central node (text protocol: a greeting line, then requests ended by CR, replies
// ended by CR LF holding the request ID). --node-port is a node of the node protocol that answers
// command 100 (signed token transfers) itself and passes every other command on to the stand-in
// node at --upstream, so it serves the sync threads too. Port 0 picks a free port. The first line
// on stdout is "listening HOST:PORT" (and " HOST:NODEPORT" with --node-port).
//
// Accounts: "RegLight" creates a coin account whose starting amount (--start-amount QRV, 1000 by
// default) is paid by a block from the richest account; logins live in DIR/central-logins.txt.
// "AddNewIcoToken" names the new token "0x" and the first 40 digits of the hash it answers, and
// gives its creator the whole emission. --grow-ms appends a small coin transfer between existing
// accounts every M ms (the only writer of the folder: run the stand-in node without --grow-ms).
//
// Faults, taken one per connection in order, then normal behaviour:
//   --central-faults    nogreet | lategreet | split | extra | silent | hangup | echo | controls |
//                       ok
//     (no greeting; a greeting after --late-greeting-ms; each reply in two writes; each reply
//     preceded in the same write by a line for another request ID; no reply at all; the
//     connection closed once a request has been read, without a reply; each reply
//     followed by " echo " and the request line as it came, secrets included; each reply with a
//     word holding NUL, ESC, DEL and a terminal colour sequence inside it)
//   --validator-faults  close | zero | silent | held | len:N | closeafter | hold | unreachable |
//                       ok
//     (closed without a reply; a reply of length 0; no reply; no reply, closed at the next
//     "release"; a reply announcing length N and nothing more; closed right after the reply; the
//     sender's key held by another request; the 41500 of a node whose central node did not answer)
//
// --record appends every request received to FILE, one per line: central-node lines without their
// CR, validator texts after "100 ".
//
// --relay-delay-ms M answers a token transfer that reaches the central node (a request a node
// relays for a peer) only M ms after it arrived, as a slow central node would.
//
// --reg-delay-ms M sends the reply to a registration ("RegLight") M ms after the account was
// created, as a central node whose answer is slow to come back.
//
// Scripted delays of the central node, for every connection:
//   --greeting-delay-ms M        the greeting only M ms after the connection was accepted;
//                                M = -1: held until the control command "release"
//   --reply-delay CMD:MS,...     a request whose word 0 is CMD answered only MS ms after it
//                                arrived; MS = -1: held until "release" (never answered when
//                                nothing releases it: silence for that command)
//   --reply-flood KIND:BYTES[:CHUNK]
//                                before each reply, BYTES of empty lines (KIND empty: CR LF) or
//                                of lines for another request (KIND foreign), in writes of CHUNK
//                                bytes (256 by default) 1 ms apart, as a slow or chatty node
//
// With --control it reads commands from stdin and answers each with one line:
//   central-faults LIST | validator-faults LIST   -> "ok"
//   balance ADDRESS                                -> "balance <units>"
//   token-balance ID ADDRESS                       -> "token-balance <units>"
//   expire-sessions                                -> "ok"
//   relay-delay M                                  -> "ok" (as --relay-delay-ms, from now on)
//   greeting-delay M                               -> "ok" (as --greeting-delay-ms)
//   reply-delay CMD MS                             -> "ok" (as --reply-delay CMD:MS)
//   reply-flood KIND BYTES [CHUNK]                 -> "ok" (as --reply-flood; BYTES 0: none)
//   release                                        -> "ok" (every greeting and reply held
//                                                     so far goes out now)
//   quit
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/core_names.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Blockchain/Blockchain.BaseTypes.h"
#include "Net/Net.Protocol.h"
#include "common/TcpServer.h"

namespace {

constexpr int64_t kCoinUnit = 100000000;  // QRV has 8 decimals
constexpr int64_t kTokenFee = 10;         // QRV paid for a new token
constexpr const char* kAccessCode = "KQTmwub3R58";
constexpr int32_t kMaxText = 1 << 20;

// ---- small helpers --------------------------------------------------------------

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

std::string Lower(std::string AText) {
    for (char& c : AText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return AText;
}

bool IsHex(const std::string& AText) {
    return std::all_of(AText.begin(), AText.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// "0x" and 40 hex digits, or the 40 digits alone, as "0x" and lower-case digits; "" otherwise.
std::string NormalAddress(const std::string& AText) {
    std::string a = AText;
    if (a.size() == 42 && a.compare(0, 2, "0x") == 0) a = a.substr(2);
    if (a.size() != 40 || !IsHex(a)) return std::string();
    return "0x" + Lower(a);
}

// Words at single spaces; text between "<" and the next ">" is one word, brackets kept.
std::vector<std::string> SplitWords(const std::string& AText) {
    std::vector<std::string> words;
    std::string cur;
    bool inside = false;
    for (char c : AText) {
        if (c == '<') inside = true;
        if (c == '>') inside = false;
        if (c == ' ' && !inside) {
            words.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    words.push_back(cur);
    return words;
}

std::string Unbracket(const std::string& AWord) {
    if (AWord.size() >= 2 && AWord.front() == '<' && AWord.back() == '>')
        return AWord.substr(1, AWord.size() - 2);
    return AWord;
}

// A decimal amount with "." as separator and at most ADecimals decimals, in smallest units;
// false for anything else (signs, exponents, other separators, too many digits).
bool ParseAmount(const std::string& AText, int ADecimals, int64_t& AUnits) {
    size_t dot = AText.find('.');
    std::string whole = AText.substr(0, dot);
    std::string frac = dot == std::string::npos ? std::string() : AText.substr(dot + 1);
    if (whole.empty() || whole.size() > 18 || frac.size() > static_cast<size_t>(ADecimals))
        return false;
    auto digits = [](const std::string& APart) {
        return std::all_of(APart.begin(), APart.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(whole) || !digits(frac)) return false;
    frac.resize(static_cast<size_t>(ADecimals), '0');
    __int128 v = 0;
    for (char c : whole + frac) v = v * 10 + (c - '0');
    if (v <= 0 || v > INT64_MAX) return false;
    AUnits = static_cast<int64_t>(v);
    return true;
}

std::string Hex(const uint8_t* AData, size_t ASize) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < ASize; ++i) {
        out += kDigits[AData[i] >> 4];
        out += kDigits[AData[i] & 15];
    }
    return out;
}

std::vector<uint8_t> Unhex(const std::string& AText) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < AText.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(AText.substr(i, 2), nullptr, 16)));
    return out;
}

THash Sha256(const std::string& AText) {
    THash h{};
    SHA256(reinterpret_cast<const unsigned char*>(AText.data()), AText.size(), h.data());
    return h;
}

// ECDSA over secp256k1 on a SHA-1 digest of AMessage, the public key 04 || X || Y in hex, the
// signature's DER form in hex of either case.
bool VerifySignature(const std::string& AMessage, const std::string& ASignatureHex,
                     const std::string& APublicKeyHex) {
    if (ASignatureHex.size() % 2 != 0 || !IsHex(ASignatureHex) || !IsHex(APublicKeyHex) ||
        APublicKeyHex.size() != 130)
        return false;
    std::vector<uint8_t> pub = Unhex(APublicKeyHex);
    std::vector<uint8_t> sig = Unhex(ASignatureHex);
    bool ok = false;
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* pctx = nullptr;
    EVP_PKEY* pkey = nullptr;
    EVP_MD_CTX* md = nullptr;
    if (bld && OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "secp256k1", 0) &&
        OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size()) &&
        (params = OSSL_PARAM_BLD_to_param(bld)) != nullptr &&
        (pctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr)) != nullptr &&
        EVP_PKEY_fromdata_init(pctx) == 1 &&
        EVP_PKEY_fromdata(pctx, &pkey, EVP_PKEY_PUBLIC_KEY, params) == 1 &&
        (md = EVP_MD_CTX_new()) != nullptr &&
        EVP_DigestVerifyInit(md, nullptr, EVP_sha1(), nullptr, pkey) == 1) {
        ok = EVP_DigestVerify(md, sig.data(), sig.size(),
                              reinterpret_cast<const unsigned char*>(AMessage.data()),
                              AMessage.size()) == 1;
    }
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(pctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return ok;
}

// ---- files ------------------------------------------------------------------------

// One fixed-record file of the chain folder.
class TFixedFile {
public:
    TFixedFile(const std::string& APath, int32_t ASize) : FSize(ASize) {
        FFd = ::open(APath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (FFd < 0) throw std::runtime_error("cannot open " + APath);
    }
    ~TFixedFile() { ::close(FFd); }
    TFixedFile(const TFixedFile&) = delete;
    TFixedFile& operator=(const TFixedFile&) = delete;

    int32_t Count() const {
        struct stat st {};
        return ::fstat(FFd, &st) == 0 ? static_cast<int32_t>(st.st_size / FSize) : 0;
    }
    template <typename TRecord>
    bool Get(int32_t AIndex, TRecord& ARecord) const {
        return ::pread(FFd, ARecord.Data(), TRecord::Size, static_cast<off_t>(AIndex) * FSize) ==
               TRecord::Size;
    }
    template <typename TRecord>
    void Put(int32_t AIndex, const TRecord& ARecord) {
        if (::pwrite(FFd, ARecord.Data(), TRecord::Size, static_cast<off_t>(AIndex) * FSize) !=
            TRecord::Size)
            throw std::runtime_error("write failed");
    }

private:
    int FFd = -1;
    int32_t FSize;
};

// A chain and its account file, with each account's balance and latest block.
template <typename TBlock, typename TAccount>
class TChainLedger {
public:
    TChainLedger(const std::string& AChain, const std::string& AAccounts, int32_t ABlockSize,
                 int32_t AAccountSize)
        : Chain(AChain, ABlockSize), Accounts(AAccounts, AAccountSize) {
        int32_t n = Accounts.Count();
        Balance.assign(n, 0);
        Last.assign(n, -1);
        for (int32_t i = 0, count = Chain.Count(); i < count; ++i) {
            TBlock block;
            if (!Chain.Get(i, block)) break;
            for (int p = 0; p < 2; ++p) {
                auto party = block.Smart().tkn(p);
                int32_t id = party.TokenID();
                if (id < 0 || id >= n) continue;
                Balance[id] = party.Amount();
                Last[id] = i;
            }
        }
    }

    int32_t AddAccount(const TAccount& ARecord) {
        int32_t index = Accounts.Count();
        Accounts.Put(index, ARecord);
        Balance.push_back(0);
        Last.push_back(-1);
        return index;
    }

    // Appends a block moving ADelta from AFrom to ATo (the same account for an emission, which
    // sets the balance to ADelta); AFinish fills the rest of the block. Returns the block's hash.
    THash Transfer(int32_t AFrom, int32_t ATo, int64_t ADelta, const THash& AHash,
                   const std::function<void(TBlock&)>& AFinish = nullptr) {
        int32_t index = Chain.Count();
        TBlock block;
        block.SetHash(AHash);
        block.SetStatus(1);
        auto smart = block.Smart();
        // A transaction ID of no pattern (taken from the hash): nothing may read a numbering
        // into it.
        smart.SetID(LoadLE<int64_t>(AHash.data()));
        smart.SetStatus(1);
        smart.SetDelta(ADelta);
        if (AFrom == ATo) {
            Balance[AFrom] = ADelta;
        } else {
            Balance[AFrom] -= ADelta;
            Balance[ATo] += ADelta;
        }
        const int32_t parties[2] = {AFrom, ATo};
        for (int p = 0; p < 2; ++p) {
            TTknFromTo party;
            party.SetTokenID(parties[p]);
            party.SetAmount(Balance[parties[p]]);
            party.SetFromBlock(std::max(0, Last[parties[p]]));
            smart.Settkn(p, party);
        }
        smart.SetTimeEvent(NowAsDateTime());
        block.SetSmart(smart);
        if (AFinish) AFinish(block);
        Chain.Put(index, block);
        for (int32_t acc : parties) {
            Last[acc] = index;
            TAccount rec;
            if (Accounts.Get(acc, rec)) {
                rec.SetLastBlock(index);
                Accounts.Put(acc, rec);
            }
        }
        return AHash;
    }

    TFixedFile Chain;
    TFixedFile Accounts;
    std::vector<int64_t> Balance;
    std::vector<int32_t> Last;
};

using TCoinLedger = TChainLedger<Tbc2, TTokenBase>;
using TTokenLedger = TChainLedger<TCbc4, TCTokensBase>;

struct TToken {
    int32_t ID = 0;
    std::string Ticker;
    std::string Address;  // "0x" and 40 lower-case hex digits
    int Decimals = 0;
    std::unique_ptr<TTokenLedger> Ledger;
};

struct TUser {
    std::string Login, Password, PublicKey;
    int32_t ID = 0;
};

// ---- options ----------------------------------------------------------------------

struct TOptions {
    std::string Data;
    std::string Host = "127.0.0.1";
    int Port = 8760;
    int NodePort = -1;
    std::string Upstream;
    int64_t StartAmount = 1000;
    int GrowMs = 0;
    int LateGreetingMs = 1000;
    bool Control = false;
    std::string CentralFaults, ValidatorFaults;
    std::string Record;  // file that receives every request as it arrived, one per line
    int RelayDelayMs = 0;
    int RegDelayMs = 0;
    int GreetingDelayMs = 0;
    std::string ReplyDelays;  // "CMD:MS,..."
    std::string ReplyFlood;   // "KIND:BYTES[:CHUNK]"
};

// The scripted delays and floods of the central node, changed from the control stream while
// connections are served.
class TScript {
public:
    std::atomic<int> GreetingDelayMs{0};

    // "CMD:MS,..." added to the delays; false when a part cannot be read.
    bool AddReplyDelays(const std::string& AList) {
        std::string cur;
        for (char c : AList + ",") {
            if (c != ',') {
                cur += c;
                continue;
            }
            if (cur.empty()) continue;
            const size_t colon = cur.rfind(':');
            if (colon == std::string::npos) return false;
            SetReplyDelay(cur.substr(0, colon), std::stoi(cur.substr(colon + 1)));
            cur.clear();
        }
        return true;
    }
    void SetReplyDelay(const std::string& ACommand, int AMs) {
        std::lock_guard<std::mutex> guard(FLock);
        FReplyDelays[ACommand] = AMs;
    }
    // The delay of ACommand's reply in ms (0: none; -1: never).
    int ReplyDelay(const std::string& ACommand) {
        std::lock_guard<std::mutex> guard(FLock);
        auto it = FReplyDelays.find(ACommand);
        return it == FReplyDelays.end() ? 0 : it->second;
    }

    // "KIND:BYTES[:CHUNK]"; false when it cannot be read.
    bool SetFlood(const std::string& ASpec) {
        std::vector<std::string> parts;
        std::string cur;
        for (char c : ASpec + ":") {
            if (c == ':') {
                parts.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        if (parts.size() < 2 || (parts[0] != "empty" && parts[0] != "foreign")) return false;
        SetFlood(parts[0], std::stoll(parts[1]), parts.size() > 2 ? std::stoi(parts[2]) : 256);
        return true;
    }
    void SetFlood(const std::string& AKind, int64_t ABytes, int AChunk) {
        std::lock_guard<std::mutex> guard(FLock);
        FFloodKind = AKind;
        FFloodBytes = std::max<int64_t>(0, ABytes);
        FFloodChunk = std::max(1, AChunk);
    }
    // The flood to send before a reply to request AID: its text and the size of its writes.
    std::string Flood(const std::string& AID, int& AChunk) {
        std::lock_guard<std::mutex> guard(FLock);
        AChunk = FFloodChunk;
        std::string text;
        if (FFloodKind == "empty") {
            while (static_cast<int64_t>(text.size()) + 2 <= FFloodBytes) text += "\r\n";
        } else {
            // Lines for another request: its ID holds this one's.
            const std::string line = "Notice " + AID + "x other\r\n";
            while (static_cast<int64_t>(text.size() + line.size()) <= FFloodBytes) text += line;
        }
        return text;
    }

    // Lets everything held so far go.
    void Release() {
        {
            std::lock_guard<std::mutex> guard(FLock);
            ++FReleases;
        }
        FReleased.notify_all();
    }
    // How many releases there have been: what a hold that begins now waits to see pass.
    uint64_t Releases() {
        std::lock_guard<std::mutex> guard(FLock);
        return FReleases;
    }
    // Waits for a Release after the AFrom-th, or until AStopping answers true (asked every
    // 200 ms); true when released.
    bool WaitRelease(uint64_t AFrom, const std::function<bool()>& AStopping) {
        std::unique_lock<std::mutex> guard(FLock);
        while (FReleases == AFrom) {
            if (AStopping()) return false;
            FReleased.wait_for(guard, std::chrono::milliseconds(200));
        }
        return true;
    }

private:
    std::mutex FLock;
    std::condition_variable FReleased;
    uint64_t FReleases = 0;
    std::map<std::string, int> FReplyDelays;
    std::string FFloodKind = "empty";
    int64_t FFloodBytes = 0;
    int FFloodChunk = 256;
};

// Faults taken one per connection, in order.
class TFaults {
public:
    void Set(const std::string& AList) {
        std::lock_guard<std::mutex> guard(FLock);
        FQueue.clear();
        std::string cur;
        for (char c : AList + ",") {
            if (c == ',') {
                if (!cur.empty()) FQueue.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
    }
    std::string Next() {
        std::lock_guard<std::mutex> guard(FLock);
        if (FQueue.empty()) return "ok";
        std::string f = FQueue.front();
        FQueue.pop_front();
        return f;
    }

private:
    std::mutex FLock;
    std::deque<std::string> FQueue;
};

// ---- the ledger -------------------------------------------------------------------

class TLedger {
public:
    explicit TLedger(const TOptions& AOptions) : FOpt(AOptions), FRandom(std::random_device{}()) {
        std::string dbc = FOpt.Data + "/dbc/", smartc = FOpt.Data + "/smartc/";
        ::mkdir(FOpt.Data.c_str(), 0755);
        ::mkdir(dbc.c_str(), 0755);
        ::mkdir(smartc.c_str(), 0755);
        FCoin = std::make_unique<TCoinLedger>(dbc + "token.chn", dbc + "token64.db",
                                              kQRVChainBlockSize, kDynQRVChainBlockSize);
        FICO = std::make_unique<TFixedFile>(dbc + "icodat.db", kTokenICOBlockSize);
        FSmartKeys = std::make_unique<TFixedFile>(smartc + "smartkey.db", kSmartKeyBlockSize);
        for (int32_t i = 0, n = FCoin->Accounts.Count(); i < n; ++i) {
            TTokenBase acc;
            if (!FCoin->Accounts.Get(i, acc)) break;
            IndexAccount(i, acc);
        }
        for (int32_t i = 0, n = FSmartKeys->Count(); i < n; ++i) {
            TCSmartKey key;
            if (FSmartKeys->Get(i, key)) OpenToken(key);
        }
        LoadLogins();
    }

    // The reply line to one central-node request (the request ID is its last word).
    std::string Central(const std::string& ALine) {
        std::vector<std::string> w = SplitWords(ALine);
        const std::string id = w.size() >= 2 ? w.back() : "*";
        std::lock_guard<std::mutex> guard(FLock);
        try {
            const std::string& cmd = w[0];
            if (cmd == "RegLight") return RegLight(w, id);
            if (cmd == "CheckPW") return CheckPW(w, id);
            if (cmd == "TokenTransfer") return CoinTransfer(w, id);
            if (cmd == "AddNewIcoToken") return NewToken(w, id);
            if (cmd == "GetUPubliKey") return PubKeyByID(w, id);
            if (cmd == "GetMyPubliKey") return PubKeyBySession(w, id);
            if (cmd == "GetBlockCount1") {
                return "GetBlockCount1 " + id + " " + std::to_string(FCoin->Chain.Count());
            }
            if (cmd == "TknCTransfer" && w.size() == 10) {
                w.pop_back();
                return TokenTransfer(w, id, false);
            }
        } catch (const std::exception&) {
        }
        return Error(id, 1);
    }

    // The reply text to a signed token transfer sent with command 100.
    std::string Validate(const std::string& AText, bool AHoldKey) {
        std::vector<std::string> w = SplitWords(AText);
        const std::string id = w.size() >= 2 ? w[1] : "*";
        if (AHoldKey) return ValidatorError(id, 41505);
        std::lock_guard<std::mutex> guard(FLock);
        try {
            return TokenTransfer(w, id, true);
        } catch (const std::exception&) {
            return ValidatorError(id, 41501);
        }
    }

    // A small coin transfer between existing accounts (the chain keeps moving).
    void Grow() {
        std::lock_guard<std::mutex> guard(FLock);
        int32_t n = static_cast<int32_t>(FCoin->Balance.size());
        if (n < 2) return;
        int32_t from = static_cast<int32_t>(FRandom() % n);
        if (FCoin->Balance[from] < 2) from = Richest();
        int32_t to = static_cast<int32_t>(FRandom() % (n - 1));
        if (to >= from) ++to;
        int64_t delta =
            1 + static_cast<int64_t>(FRandom() % static_cast<uint64_t>(std::max<int64_t>(
                                                     1, FCoin->Balance[from] / 1000)));
        if (FCoin->Balance[from] < delta) return;
        FCoin->Transfer(from, to, delta, NewHash("grow"));
    }

    std::string Balance(const std::string& AAddress) {
        std::lock_guard<std::mutex> guard(FLock);
        auto it = FByAddress.find(NormalAddress(AAddress));
        return std::to_string(it == FByAddress.end() ? 0 : FCoin->Balance[it->second]);
    }

    std::string TokenBalance(int32_t AToken, const std::string& AAddress) {
        std::lock_guard<std::mutex> guard(FLock);
        auto t = FTokens.find(AToken);
        auto a = FByAddress.find(NormalAddress(AAddress));
        if (t == FTokens.end() || a == FByAddress.end()) return "0";
        int32_t acc = TokenAccountOf(t->second, FOwner[a->second], false);
        return std::to_string(acc < 0 ? 0 : t->second.Ledger->Balance[acc]);
    }

    void ExpireSessions() {
        std::lock_guard<std::mutex> guard(FLock);
        FSessions.clear();
    }

private:
    static std::string Error(const std::string& AID, int ACode) {
        return "URKError " + AID + " * " + std::to_string(ACode);
    }
    static std::string ValidatorError(const std::string& AID, int ACode) {
        return "URKError U16 * " + std::to_string(ACode) + " <UserKey:" + AID + ">";
    }

    void IndexAccount(int32_t AIndex, const TTokenBase& AAccount) {
        std::string address = NormalAddress(AAccount.Token());
        if (!address.empty() && FByAddress.count(address) == 0) FByAddress[address] = AIndex;
        if (FByID.count(AAccount.OwnerID()) == 0) FByID[AAccount.OwnerID()] = AIndex;
        FOwner.resize(std::max<size_t>(FOwner.size(), AIndex + 1));
        FOwner[AIndex] = AAccount.OwnerID();
        FMaxID = std::max(FMaxID, AAccount.OwnerID());
    }

    void OpenToken(const TCSmartKey& AKey) {
        TToken token;
        token.ID = AKey.SmartID();
        token.Ticker = AKey.Abreviature();
        token.Address = NormalAddress(AKey.key1());
        TTokenICODat ico;
        if (FICO->Get(token.ID, ico)) token.Decimals = ico.FloatSize();
        std::string base = FOpt.Data + "/smartc/" + std::to_string(token.ID);
        token.Ledger = std::make_unique<TTokenLedger>(
            base + ".chn", base + ".tkn", kTokenChainBlockSize, kDynTokenChainBlockSize);
        FTickers.insert(token.Ticker);
        FTokens[token.ID] = std::move(token);
    }

    void LoadLogins() {
        std::ifstream in(FOpt.Data + "/central-logins.txt");
        TUser u;
        while (in >> u.Login >> u.Password >> u.ID >> u.PublicKey) FUsers[u.Login] = u;
    }

    int32_t Richest() const {
        return static_cast<int32_t>(std::max_element(FCoin->Balance.begin(), FCoin->Balance.end()) -
                                    FCoin->Balance.begin());
    }

    THash NewHash(const std::string& ASeed) {
        return Sha256(ASeed + " " + std::to_string(++FHashes) + " " + std::to_string(FRandom()));
    }

    // The session's account index; -1 when the key is unknown (expired).
    int32_t SessionAccount(const std::string& AKey) {
        auto it = FSessions.find(Unbracket(AKey));
        if (it == FSessions.end()) return -1;
        auto acc = FByID.find(it->second);
        return acc == FByID.end() ? -1 : acc->second;
    }

    // The token account owned by AOwner; a new one when ACreate (-1 otherwise).
    int32_t TokenAccountOf(TToken& AToken, int32_t AOwner, bool ACreate) {
        for (int32_t i = 0, n = AToken.Ledger->Accounts.Count(); i < n; ++i) {
            TCTokensBase acc;
            if (AToken.Ledger->Accounts.Get(i, acc) && acc.OwnerID() == AOwner) return i;
        }
        if (!ACreate) return -1;
        TCTokensBase acc;
        acc.SetStatus(1);
        acc.SetOwnerID(AOwner);
        acc.SetStartBlock(AToken.Ledger->Chain.Count());
        acc.SetLastBlock(0);
        auto it = FByID.find(AOwner);
        TTokenBase coin;
        if (it != FByID.end() && FCoin->Accounts.Get(it->second, coin)) acc.SetToken(coin.Token());
        return AToken.Ledger->AddAccount(acc);
    }

    std::string RegLight(const std::vector<std::string>& w, const std::string& AID) {
        // RegLight * login password 1 password publickey ID
        if (w.size() != 8 || w[2].find('@') == std::string::npos || w[3].empty() || w[3] != w[5] ||
            w[6].size() != 130 || !IsHex(w[6]) || w[6].compare(0, 2, "04") != 0)
            return Error(AID, 1);
        const std::string address = "0x" + Lower(w[6].substr(90));
        if (FUsers.count(w[2]) != 0 || FByAddress.count(address) != 0) return Error(AID, 829);
        TTokenBase acc;
        acc.SetStatus(1);
        acc.SetOwnerID(++FMaxID);
        acc.SetTokenDatID(1);
        acc.SetStartBlock(FCoin->Chain.Count());
        acc.SetLastBlock(0);
        acc.SetToken(address);
        int32_t index = FCoin->AddAccount(acc);
        IndexAccount(index, acc);
        TUser user{w[2], w[3], Lower(w[6]), acc.OwnerID()};
        FUsers[user.Login] = user;
        std::ofstream(FOpt.Data + "/central-logins.txt", std::ios::app)
            << user.Login << ' ' << user.Password << ' ' << user.ID << ' ' << user.PublicKey
            << '\n';
        // The new user's first coins.
        int32_t payer = Richest();
        int64_t amount = FOpt.StartAmount * kCoinUnit;
        if (payer != index && FCoin->Balance[payer] >= amount) {
            FCoin->Transfer(payer, index, amount, NewHash(address));
        }
        return "RegLight " + AID + " " + std::to_string(acc.OwnerID()) + " " + address;
    }

    std::string CheckPW(const std::vector<std::string>& w, const std::string& AID) {
        // CheckPW * login password ipa ID
        if (w.size() != 6) return Error(AID, 1);
        auto it = FUsers.find(w[2]);
        if (it == FUsers.end()) return Error(AID, 93);
        if (it->second.Password != w[3]) return Error(AID, 816);
        static const char kChars[] =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::string key = "ipa";
        while (key.size() < 34) key += kChars[FRandom() % (sizeof(kChars) - 1)];
        FSessions[key] = it->second.ID;
        auto acc = FByID.find(it->second.ID);
        TTokenBase coin;
        if (acc != FByID.end()) FCoin->Accounts.Get(acc->second, coin);
        return "CheckPW " + AID + " " + key + " " + NormalAddress(coin.Token()) + " " +
               std::to_string(it->second.ID);
    }

    std::string CoinTransfer(const std::vector<std::string>& w, const std::string& AID) {
        // TokenTransfer * sessionkey * to amount amount ID
        if (w.size() != 8) return Error(AID, 1);
        int32_t from = SessionAccount(w[2]);
        if (from < 0) return Error(AID, 20);
        auto to = FByAddress.find(NormalAddress(w[4]));
        if (to == FByAddress.end()) return Error(AID, 55);
        if (to->second == from) return Error(AID, 4042);
        int64_t units = 0;
        if (w[5] != w[6] || !ParseAmount(w[5], 8, units)) return Error(AID, 1);
        if (FCoin->Balance[from] < units) return Error(AID, 110);
        THash hash = FCoin->Transfer(from, to->second, units, NewHash(w[2]));
        return "TokenTransfer " + AID + " OK " + HashToHex(hash);
    }

    std::string NewToken(const std::vector<std::string>& w, const std::string& AID) {
        // AddNewIcoToken ID <key> <0> <full> <short> <ticker> <amount> <decimals> <6> <2> <time>
        // <time> <3> ID
        if (w.size() != 15) return Error(AID, 1);
        int32_t owner = SessionAccount(w[2]);
        if (owner < 0) return Error(AID, 20);
        const std::string full = Unbracket(w[4]), shortName = Unbracket(w[5]),
                          ticker = Unbracket(w[6]);
        if (FTickers.count(ticker) != 0) return Error(AID, 44);
        int64_t amount = 0;
        int decimals = 0;
        try {
            amount = std::stoll(Unbracket(w[7]));
            decimals = std::stoi(Unbracket(w[8]));
        } catch (const std::exception&) {
            return Error(AID, 1);
        }
        if (amount < 1 || decimals < 0 || decimals > 8 || ticker.empty()) return Error(AID, 1);
        __int128 supply = amount;
        for (int i = 0; i < decimals; ++i) supply *= 10;
        if (supply > INT64_MAX) return Error(AID, 1);
        const int32_t treasury = Richest();
        if (FCoin->Balance[owner] < kTokenFee * kCoinUnit) return Error(AID, 3203);
        if (treasury != owner)
            FCoin->Transfer(owner, treasury, kTokenFee * kCoinUnit, NewHash(ticker));
        // Registration, token chain with its emission, and last the registry record, which
        // makes the stand-in node register the token's files.
        while (FICO->Count() < 2) FICO->Put(FICO->Count(), TTokenICODat());
        int32_t id = FICO->Count();
        for (auto& [known, token] : FTokens) id = std::max(id, known + 1);
        // A gap (a registry record whose token has no registration) is filled with a blank
        // registration whose decimals a wallet accepts: one without would have the whole batch,
        // the new token's registration with it, refused.
        TTokenICODat blank;
        blank.SetFloatSize(2);
        for (int32_t i = FICO->Count(); i < id; ++i) FICO->Put(i, blank);
        TTokenICODat ico;
        ico.SetOwnerID(FOwner[owner]);
        ico.SetICOID(id);
        ico.SetStatus(1);
        ico.SetFullName(full);
        ico.SetShortName(shortName);
        ico.SetAbreviature(ticker);
        ico.SetTockenCount(static_cast<int64_t>(supply));
        ico.SetFloatSize(static_cast<uint8_t>(decimals));
        ico.SetRegDate(NowAsDateTime());
        FICO->Put(id, ico);
        THash hash = NewHash(ticker + full);
        TCSmartKey key;
        key.Setstatus(1);
        key.SetAbreviature(ticker);
        key.Setkey1("0x" + Hex(hash.data(), 20));
        key.Setkey2(Hex(hash.data() + 20, 12));
        key.SetSmartID(id);
        OpenToken(key);
        TToken& token = FTokens[id];
        int32_t first = TokenAccountOf(token, FOwner[owner], true);
        token.Ledger->Transfer(first, first, static_cast<int64_t>(supply), hash);
        FSmartKeys->Put(FSmartKeys->Count(), key);
        return "AddNewIcoToken " + AID + " " + HashToHex(hash) + " " + std::to_string(id);
    }

    std::string PubKeyByID(const std::vector<std::string>& w, const std::string& AID) {
        // GetUPubliKey * access-code account ID
        if (w.size() != 5 || w[2] != kAccessCode) return Error(AID, 1);
        int32_t account = 0;
        try {
            account = std::stoi(w[3]);
        } catch (const std::exception&) {
            return Error(AID, 1);
        }
        if (FByID.count(account) == 0) return Error(AID, 31201);
        for (const auto& [login, user] : FUsers) {
            if (user.ID == account) return "GetUPubliKey " + AID + " " + user.PublicKey;
        }
        return Error(AID, 31202);
    }

    std::string PubKeyBySession(const std::vector<std::string>& w, const std::string& AID) {
        // GetMyPubliKey * sessionkey ID
        if (w.size() != 4) return Error(AID, 1);
        int32_t account = SessionAccount(w[2]);
        if (account < 0) return Error(AID, 20);
        for (const auto& [login, user] : FUsers) {
            if (user.ID == FOwner[account]) return "GetMyPubliKey " + AID + " " + user.PublicKey;
        }
        return Error(AID, 31202);
    }

    // TknCTransfer ID from to amount <signline> signature publickey tokenaddress
    std::string TokenTransfer(const std::vector<std::string>& w, const std::string& AID,
                              bool AValidator) {
        auto fail = [&](int ACode) {
            return AValidator ? ValidatorError(AID, ACode) : Error(AID, ACode);
        };
        if (w.size() != 9 || w[0] != "TknCTransfer") return fail(41501);
        const std::string from = NormalAddress(w[2]), to = NormalAddress(w[3]);
        const std::string publicKey = Lower(w[7]);
        if (from.empty() || to.empty() || publicKey.size() != 130) return fail(41502);
        // The key must be the sender's, and the signed line the request's own fields.
        if ("0x" + publicKey.substr(90) != from) return fail(41502);
        const std::string signLine = w[2] + " " + w[3] + " " + w[8] + " " + w[4];
        if (Unbracket(w[5]) != signLine) return fail(41502);
        if (!VerifySignature(signLine, w[6], publicKey)) return fail(41502);
        if (FAccepted.count(Lower(w[6])) != 0) return fail(41502);
        const std::string tokenAddress = NormalAddress(w[8]);
        TToken* token = nullptr;
        for (auto& [id, t] : FTokens) {
            if (t.Address == tokenAddress) token = &t;
        }
        auto fromAcc = FByAddress.find(from);
        auto toAcc = FByAddress.find(to);
        if (token == nullptr || toAcc == FByAddress.end() || from == to) return fail(41501);
        int64_t units = 0;
        if (!ParseAmount(w[4], token->Decimals, units)) return fail(41501);
        int32_t sender = fromAcc == FByAddress.end()
                             ? -1
                             : TokenAccountOf(*token, FOwner[fromAcc->second], false);
        if (sender < 0 || token->Ledger->Balance[sender] < units) return fail(110);
        int32_t receiver = TokenAccountOf(*token, FOwner[toAcc->second], true);
        THash hash =
            token->Ledger->Transfer(sender, receiver, units, NewHash(w[6]), [&](TCbc4& ABlock) {
                TCSign sign;
                sign.SetSignLine(Lower(w[6]));
                sign.SetCCount(1);
                ABlock.SetCSign(sign);
            });
        FAccepted.insert(Lower(w[6]));
        return "TknCTransfer " + AID + " OK " + HashToHex(hash);
    }

    TOptions FOpt;
    std::mutex FLock;
    std::mt19937_64 FRandom;
    uint64_t FHashes = 0;
    std::unique_ptr<TCoinLedger> FCoin;
    std::unique_ptr<TFixedFile> FICO, FSmartKeys;
    std::map<int32_t, TToken> FTokens;
    std::set<std::string> FTickers;
    std::map<std::string, int32_t> FByAddress;  // coin account index by address
    std::map<int32_t, int32_t> FByID;           // coin account index by account (owner) ID
    std::vector<int32_t> FOwner;                // account ID by coin account index
    int32_t FMaxID = 0;
    std::map<std::string, TUser> FUsers;       // by login
    std::map<std::string, int32_t> FSessions;  // account ID by session key
    std::set<std::string> FAccepted;           // signatures already accepted
};

// ---- the servers ------------------------------------------------------------------

bool SendAll(int AFd, const void* AData, size_t ASize) {
    const char* p = static_cast<const char*>(AData);
    while (ASize > 0) {
        ssize_t r = ::send(AFd, p, ASize, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        ASize -= static_cast<size_t>(r);
    }
    return true;
}

bool SendText(int AFd, const std::string& AText) {
    return SendAll(AFd, AText.data(), AText.size());
}

class TServer {
public:
    TServer(const TOptions& AOptions, TLedger& ALedger) : FOpt(AOptions), FLedger(ALedger) {
        CentralFaults.Set(FOpt.CentralFaults);
        ValidatorFaults.Set(FOpt.ValidatorFaults);
        RelayDelayMs.store(FOpt.RelayDelayMs);
        Script.GreetingDelayMs.store(FOpt.GreetingDelayMs);
        if (!Script.AddReplyDelays(FOpt.ReplyDelays))
            throw std::runtime_error("bad --reply-delay " + FOpt.ReplyDelays);
        if (!FOpt.ReplyFlood.empty() && !Script.SetFlood(FOpt.ReplyFlood))
            throw std::runtime_error("bad --reply-flood " + FOpt.ReplyFlood);
    }

    // Serves the connections of AListen (the central node's, or with ACentral false the validator
    // node's) until RequestStop.
    void AcceptLoop(int AListen, bool ACentral) {
        FConnections.AcceptLoop(
            AListen, [this] { return FStopping.load(); },
            [this, ACentral]() -> tools::TConnections::TWork {
                if (ACentral) return [this](int AFd) { ServeCentral(AFd); };
                return [this](int AFd) { ServeNode(AFd); };
            });
    }

    // Ends the accept loops; Stop follows once they have returned.
    void RequestStop() { FStopping.store(true); }

    // Ends every connection and waits for its thread.
    void Stop() {
        FStopping.store(true);
        FConnections.ShutdownAll();
        FConnections.JoinAll();
    }

    TFaults CentralFaults, ValidatorFaults;
    std::atomic<int> RelayDelayMs{0};
    TScript Script;

private:
    // Appends one request to the record file: central lines as received (without their CR),
    // validator texts after "100 ".
    void Record(const std::string& AText) {
        if (FOpt.Record.empty()) return;
        std::lock_guard<std::mutex> guard(FRecordLock);
        std::ofstream(FOpt.Record, std::ios::app | std::ios::binary) << AText << '\n';
    }

    // Waits for bytes (up to 200 ms per poll); false when the peer left or the tool stops.
    bool WaitReadable(int AFd) {
        for (;;) {
            if (FStopping.load()) return false;
            pollfd p{AFd, POLLIN, 0};
            int r = ::poll(&p, 1, 200);
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
        }
    }

    // Whether the peer closed its connection (or its sending side).
    static bool Gone(int AFd) {
        pollfd p{AFd, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

    bool ReadExact(int AFd, void* ABuf, size_t ACount) {
        char* p = static_cast<char*>(ABuf);
        while (ACount > 0) {
            if (!WaitReadable(AFd)) return false;
            ssize_t n = ::recv(AFd, p, ACount, 0);
            if (n <= 0) return false;
            p += n;
            ACount -= static_cast<size_t>(n);
        }
        return true;
    }

    // Until AMs have passed by the clock (slices of a loaded machine's sleeps add up to more), or
    // the tool stops.
    void Sleep(int AMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMs);
        while (!FStopping.load()) {
            const auto left = end - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) break;
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(10)));
        }
    }

    // Waits AMs, or when AMs is negative until a release after the AFrom-th (the releases there
    // had been when what is held arrived: a release that follows its arrival, as a test sees it in
    // the record, lets it go however late this thread comes here); false when the tool stops
    // first.
    bool Hold(int AMs, uint64_t AFrom) {
        if (AMs >= 0) {
            Sleep(AMs);
            return !FStopping.load();
        }
        return Script.WaitRelease(AFrom, [this] { return FStopping.load(); });
    }

    void ServeCentral(int AFd) {
        const std::string fault = CentralFaults.Next();
        static std::atomic<int> connections{0};
        const std::string greeting = "Welcome CN" + std::to_string(++connections) + " ready\r\n";
        if (fault == "lategreet") Sleep(FOpt.LateGreetingMs);
        if (!Hold(Script.GreetingDelayMs.load(), Script.Releases())) return;
        if (fault != "nogreet" && !SendText(AFd, greeting)) return;
        std::string buffer;
        char chunk[4096];
        for (;;) {
            if (!WaitReadable(AFd)) return;
            ssize_t n = ::recv(AFd, chunk, sizeof(chunk), 0);
            if (n <= 0) return;
            buffer.append(chunk, static_cast<size_t>(n));
            if (buffer.size() > static_cast<size_t>(kMaxText)) return;
            for (size_t end; (end = buffer.find('\r')) != std::string::npos;) {
                std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                if (!line.empty() && line.front() == '\n') line.erase(0, 1);
                const uint64_t releases = Script.Releases();
                Record(line);
                if (!line.empty() && fault == "hangup") return;
                if (line.empty() || fault == "silent") continue;
                // A token transfer on the central node's connection was relayed by a node.
                if (line.rfind("TknCTransfer ", 0) == 0) Sleep(RelayDelayMs.load());
                const std::vector<std::string> words = SplitWords(line);
                if (!Hold(Script.ReplyDelay(words[0]), releases)) return;
                std::string reply = FLedger.Central(line);
                if (line.rfind("RegLight ", 0) == 0) Sleep(FOpt.RegDelayMs);
                if (fault == "echo") reply += " echo " + line;
                if (fault == "controls") reply += " a" + std::string(1, '\0') + "b\x1b[31mc\x7f" + "d";
                reply += "\r\n";
                int chunk = 0;
                const std::string flood = Script.Flood(words.back(), chunk);
                for (size_t at = 0; at < flood.size(); at += static_cast<size_t>(chunk)) {
                    if (FStopping.load() || !SendText(AFd, flood.substr(at, chunk))) return;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (fault == "extra") {
                    // Another request's line first, in the same write: its ID holds this one's
                    // and a "*" inside a word.
                    const std::string id = SplitWords(line).back();
                    reply = "Notice " + id + "2 a*b\r\n" + reply;
                }
                if (fault == "split") {
                    if (!SendText(AFd, reply.substr(0, reply.size() / 2))) return;
                    Sleep(100);
                    if (!SendText(AFd, reply.substr(reply.size() / 2))) return;
                } else if (!SendText(AFd, reply)) {
                    return;
                }
            }
        }
    }

    // Passes the connection on to the stand-in node, starting with AFirst.
    void Pipe(int AFd, uint8_t AFirst) {
        size_t colon = FOpt.Upstream.rfind(':');
        if (colon == std::string::npos) return;
        int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(std::stoi(FOpt.Upstream.substr(colon + 1))));
        ::inet_pton(AF_INET, FOpt.Upstream.substr(0, colon).c_str(), &a.sin_addr);
        if (::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
            !SendAll(up, &AFirst, 1)) {
            ::close(up);
            return;
        }
        int one = 1;
        ::setsockopt(up, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        char buf[65536];
        while (!FStopping.load()) {
            pollfd p[2] = {{AFd, POLLIN, 0}, {up, POLLIN, 0}};
            int r = ::poll(p, 2, 200);
            if (r < 0 && errno != EINTR) break;
            if (r <= 0) continue;
            bool ended = false;
            for (int i = 0; i < 2 && !ended; ++i) {
                if (p[i].revents == 0) continue;
                ssize_t n = ::recv(p[i].fd, buf, sizeof(buf), 0);
                ended = n <= 0 || !SendAll(p[1 - i].fd, buf, static_cast<size_t>(n));
            }
            if (ended) break;
        }
        ::close(up);
    }

    void ServeNode(int AFd) {
        for (;;) {
            uint8_t code = 0;
            if (!ReadExact(AFd, &code, 1) || code == kCmdGoodbye) return;
            if (code != kCmdValidation) return Pipe(AFd, code);
            uint8_t head[4];
            if (!ReadExact(AFd, head, 4)) return;
            int32_t length = GetInt32LE(head);
            if (length < 0 || length > kMaxText) return;
            std::string text(static_cast<size_t>(length), '\0');
            if (length > 0 && !ReadExact(AFd, text.data(), text.size())) return;
            Record("100 " + text);
            const std::string fault = ValidatorFaults.Next();
            if (fault == "close") return;
            if (fault == "silent") {
                while (ReadExact(AFd, head, 1)) {
                }
                return;
            }
            if (fault == "held") {
                Script.WaitRelease(Script.Releases(),
                                   [&] { return FStopping.load() || Gone(AFd); });
                return;
            }
            std::string reply;
            if (fault.rfind("len:", 0) == 0) {
                PutInt32LE(head, static_cast<int32_t>(std::stol(fault.substr(4))));
                SendAll(AFd, head, 4);
                while (ReadExact(AFd, head, 1)) {
                }
                return;
            }
            if (fault == "unreachable") {
                const std::vector<std::string> words = SplitWords(text);
                reply = "URKError U16 * 41500 <UserKey:" + (words.size() > 1 ? words[1] : "*") + ">";
            } else if (fault != "zero") {
                reply = FLedger.Validate(text, fault == "hold");
            }
            std::string out(4, '\0');
            PutInt32LE(reinterpret_cast<uint8_t*>(out.data()), static_cast<int32_t>(reply.size()));
            out += reply;
            if (!SendText(AFd, out) || fault == "closeafter") return;
        }
    }

    TOptions FOpt;
    TLedger& FLedger;
    std::atomic<bool> FStopping{false};
    std::mutex FRecordLock;
    tools::TConnections FConnections;
};

bool ParseArgs(int argc, char** argv, TOptions& AOpt) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--data" && more) {
            AOpt.Data = argv[++i];
        } else if (a == "--host" && more) {
            AOpt.Host = argv[++i];
        } else if (a == "--port" && more) {
            AOpt.Port = std::stoi(argv[++i]);
        } else if (a == "--node-port" && more) {
            AOpt.NodePort = std::stoi(argv[++i]);
        } else if (a == "--upstream" && more) {
            AOpt.Upstream = argv[++i];
        } else if (a == "--start-amount" && more) {
            AOpt.StartAmount = std::stoll(argv[++i]);
        } else if (a == "--grow-ms" && more) {
            AOpt.GrowMs = std::stoi(argv[++i]);
        } else if (a == "--late-greeting-ms" && more) {
            AOpt.LateGreetingMs = std::stoi(argv[++i]);
        } else if (a == "--central-faults" && more) {
            AOpt.CentralFaults = argv[++i];
        } else if (a == "--validator-faults" && more) {
            AOpt.ValidatorFaults = argv[++i];
        } else if (a == "--record" && more) {
            AOpt.Record = argv[++i];
        } else if (a == "--relay-delay-ms" && more) {
            AOpt.RelayDelayMs = std::stoi(argv[++i]);
        } else if (a == "--reg-delay-ms" && more) {
            AOpt.RegDelayMs = std::stoi(argv[++i]);
        } else if (a == "--greeting-delay-ms" && more) {
            AOpt.GreetingDelayMs = std::stoi(argv[++i]);
        } else if (a == "--reply-delay" && more) {
            AOpt.ReplyDelays = argv[++i];
        } else if (a == "--reply-flood" && more) {
            AOpt.ReplyFlood = argv[++i];
        } else if (a == "--control") {
            AOpt.Control = true;
        } else {
            return false;
        }
    }
    return !AOpt.Data.empty();
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    TOptions opt;
    try {
        if (!ParseArgs(argc, argv, opt)) {
            std::fprintf(stderr,
                         "usage: zorvik-central --data DIR [--port P] [--node-port P --upstream "
                         "H:P] [switches]\n");
            return 2;
        }
    } catch (const std::exception&) {
        std::fprintf(stderr, "zorvik-central: bad number in the arguments\n");
        return 2;
    }
    try {
        TLedger ledger(opt);
        TServer server(opt, ledger);
        int centralPort = opt.Port, nodePort = opt.NodePort;
        const int centralFd = tools::ListenTcp(opt.Host, centralPort);
        const int nodeFd = opt.NodePort >= 0 ? tools::ListenTcp(opt.Host, nodePort) : -1;
        if (centralFd < 0 || (opt.NodePort >= 0 && nodeFd < 0)) {
            std::fprintf(stderr, "zorvik-central: cannot listen on %s\n", opt.Host.c_str());
            return 1;
        }
        std::string line = "listening " + opt.Host + ":" + std::to_string(centralPort);
        if (opt.NodePort >= 0) line += " " + opt.Host + ":" + std::to_string(nodePort);
        Say(line);
        std::thread central([&] { server.AcceptLoop(centralFd, true); });
        std::thread node;
        if (opt.NodePort >= 0) node = std::thread([&] { server.AcceptLoop(nodeFd, false); });
        std::atomic<bool> quit{false};
        std::thread grower;
        if (opt.GrowMs > 0) {
            grower = std::thread([&] {
                while (!quit.load()) {
                    for (int slept = 0; slept < opt.GrowMs && !quit.load(); slept += 50)
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    if (!quit.load()) ledger.Grow();
                }
            });
        }
        if (!opt.Control) {
            int sig = 0;
            sigwait(&stops, &sig);
        }
        while (opt.Control && std::getline(std::cin, line)) {
            std::istringstream in(line);
            std::string cmd, arg;
            in >> cmd;
            if (cmd == "central-faults") {
                in >> arg;
                server.CentralFaults.Set(arg);
                Say("ok");
            } else if (cmd == "validator-faults") {
                in >> arg;
                server.ValidatorFaults.Set(arg);
                Say("ok");
            } else if (cmd == "balance") {
                in >> arg;
                Say("balance " + ledger.Balance(arg));
            } else if (cmd == "token-balance") {
                int32_t id = 0;
                in >> id >> arg;
                Say("token-balance " + ledger.TokenBalance(id, arg));
            } else if (cmd == "expire-sessions") {
                ledger.ExpireSessions();
                Say("ok");
            } else if (cmd == "relay-delay") {
                int ms = 0;
                in >> ms;
                server.RelayDelayMs.store(ms);
                Say("ok");
            } else if (cmd == "greeting-delay") {
                int ms = 0;
                in >> ms;
                server.Script.GreetingDelayMs.store(ms);
                Say("ok");
            } else if (cmd == "reply-delay") {
                int ms = 0;
                in >> arg >> ms;
                server.Script.SetReplyDelay(arg, ms);
                Say("ok");
            } else if (cmd == "reply-flood") {
                int64_t bytes = 0;
                int chunk = 256;
                in >> arg >> bytes;
                if (!(in >> chunk)) chunk = 256;
                server.Script.SetFlood(arg, bytes, chunk);
                Say("ok");
            } else if (cmd == "release") {
                server.Script.Release();
                Say("ok");
            } else if (cmd == "quit") {
                break;
            } else if (!cmd.empty()) {
                Say("error unknown command");
            }
        }
        quit.store(true);
        server.RequestStop();
        central.join();
        if (node.joinable()) node.join();
        server.Stop();
        if (grower.joinable()) grower.join();
        ::close(centralFd);
        if (nodeFd >= 0) ::close(nodeFd);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zorvik-central: %s\n", e.what());
        return 1;
    }
    return 0;
}
