// Shared by the API tests: a core double with a small fixed chain and replies, whose operations can
// be made to raise, and a fixture that serves it through a THTTPServer on a free 127.0.0.1 port.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "App/App.Exceptions.h"
#include "App/App.Intf.h"
#include "App/App.Logs.h"
#include "Web/HttpTestClient.h"
#include "Web/server/server.HTTP.h"
#include "support/FakeAppCore.h"
#include "support/TempDir.h"

namespace webtest {

// Addresses A and B are the only ones GetQRVBalance knows: A holds 12.5 and B holds 0.0, and any
// other address raises EAddressNotExistsError. Both token-balance operations also answer 12.5 for
// A and 0.0 for any other address.
constexpr const char* kAddressA = "0x00000000000000000000000000000000000000aa";
constexpr const char* kAddressB = "0x00000000000000000000000000000000000000bb";
// The single token address of the double. TryGetSmartKey, GetTokenAddress and
// GetTokenBalanceWithTokenAddress accept it.
constexpr const char* kSmartAddress = "0x1111111111111111111111111111111111111111";
constexpr const char* kSessionKey = "ipa0123456789abcdef0123456789abcd";  // 34 characters
// DoReg and DoRecoverKeys hand this key back, and kPublicKey appears in the public-key replies.
constexpr const char* kPrivateKey =
    "1f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a7988";
constexpr const char* kPublicKey =
    "04aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// A core double: the queries answer from fixed data; the central-node operations answer replies
// shaped like the central node's. Fault, when set, runs first in every operation the endpoints
// call (it raises the failure a test wants to see answered).
class TWebFakeCore : public TFakeAppCore {
private:
    // Fault runs before AFunc, so an exception a test sets up leaves the operation before any of
    // its data is produced. The result type is whatever AFunc returns.
    template <class F>
    auto Call(F AFunc) {
        if (Fault) Fault();
        return AFunc();
    }
    // Fault runs (through Call) before Lock is taken, so a raising Fault never leaves the mutex
    // held. operator[] on a name missing from Replies inserts it and answers an empty string.
    std::string Reply(const std::string& AName) {
        return Call([&] {
            std::lock_guard<std::mutex> guard(Lock);
            return Replies[AName];
        });
    }

public:
    // GetLoadingStatus reads this without Call, so Fault never affects it.
    std::atomic<bool> Loaded{true};
    std::function<void()> Fault;
    // Replies of the central-node operations; a test may replace one.
    std::map<std::string, std::string> Replies = {
        {"GetQRVBlocksTotalCount", "GetBlockCount1 R1 5000"},
        {"DoReg", "RegLight R1 57"},
        {"DoAuth", std::string("CheckPW R1 ") + kSessionKey + " x 57"},
        {"DoQRVTransfer", "TokenTransfer R1 * 0ABCDEF0123456789"},
        {"DoNewToken", "AddNewIcoToken R1 5a5a5a 7"},
        {"DoTokenTransfer", "TknCTransfer R1 * FEDCBA9876543210"},
        {"GetPubKeyByID", std::string("GetUPubliKey R1 ") + kPublicKey},
        {"GetPubKeyBySessionKey", std::string("GetMyPubliKey R1 ") + kPublicKey},
    };
    // What the last transfer was given.
    std::mutex Lock;
    // DoQRVTransfer and DoTokenTransfer both write this before Reply runs Fault. It therefore
    // holds the last transfer's amount, even when Fault then raised.
    std::string LastAmount;  // the amount text the core was given
    // Written by DoNewToken and by GetTokenBalanceWithTicker. The latter records the ticker before
    // checking it, so a rejected ticker is recorded too.
    std::string LastTicker;
    std::string LastPassword;
    // Atomic so tests can read it without Lock. It stays -1 until GetPubKeyByID runs.
    std::atomic<Integer> LastUserID{-1};

    std::string GetVersion() override {
        return Call([] { return std::string("v1.0.0"); });
    }
    bool GetLoadingStatus() override { return Loaded.load(); }
    // 20 matches the cap on rows in GetQRVTransactions.
    Integer GetQRVChainBlocksCount() override {
        return Call([] { return 20; });
    }
    std::string GetQRVBlocksTotalCount(const std::string&) override {
        return Reply("GetQRVBlocksTotalCount");
    }
    Double GetQRVBalance(const std::string& AAddress) override {
        return Call([&] {
            if (AAddress == kAddressA) return 12.5;
            if (AAddress == kAddressB) return 0.0;
            throw EAddressNotExistsError();
        });
    }
    std::vector<TExplorerTransactionInfo> GetQRVTransactions(Integer ASkip, Integer ARows,
                                                             bool) override {
        return Call([&] {
            std::vector<TExplorerTransactionInfo> rows;
            // Gives blocks from ASkip up to min(ASkip + ARows, 20) exclusive. For example, skip 18
            // with 5 rows yields blocks 18 and 19 only.
            for (Integer i = ASkip; i < ASkip + ARows && i < 20; ++i) rows.push_back(Row(i, 8));
            return rows;
        });
    }
    std::vector<THistoryTransactionInfo> GetQRVUserLastTransactions(Integer, Integer,
                                                                    Integer ARows) override {
        return Call([&] {
            std::vector<THistoryTransactionInfo> rows;
            // At most three rows, whatever ARows asks for. Rows 0 and 2 are incoming and row 1 is
            // outgoing.
            for (Integer i = 0; i < ARows && i < 3; ++i) {
                THistoryTransactionInfo row;
                // i / 86400.0 adds i seconds as a fraction of a day.
                row.DateTime = 25569.0 + 1.0 + i / 86400.0;  // 1970-01-02 00:00:0i
                row.BlockNum = 100 + i;
                row.Hash = "ab" + std::to_string(i);
                row.Address = kAddressB;
                row.Value = 0.5 + i;
                row.Incom = i % 2 == 0;
                rows.push_back(row);
            }
            return rows;
        });
    }
    // Always the same two entries; skip and count are ignored.
    std::vector<TTokenICODat> GetTokensICOs(Integer, Integer) override {
        return Call([] {
            std::vector<TTokenICODat> icos(2);
            icos[0].SetOwnerID(57);
            icos[0].SetShortName("Alpha");
            icos[0].SetFullName("Alpha token for tests");
            // Padded with spaces, unlike the bare ticker ALPHA that TryGetSmartKey and
            // TryGetTokenICO accept.
            icos[0].SetAbreviature(" ALPHA ");
            icos[0].SetTockenCount(1000000);
            icos[0].SetFloatSize(2);
            icos[0].SetRegDate(25569.0 + 2.0);
            icos[1].SetAbreviature("NOKEY");  // no smart-contract key: left out of the list
            icos[1].SetFloatSize(2);
            return icos;
        });
    }
    bool TryGetSmartKey(const std::string& ATickerOrAddress, TCSmartKey& AKey) override {
        return Call([&] {
            // The key is found by exact ticker or by kSmartAddress; anything else answers false
            // and leaves AKey untouched.
            if (ATickerOrAddress != "ALPHA" && ATickerOrAddress != kSmartAddress) return false;
            AKey.SetAbreviature("ALPHA");
            AKey.Setkey1(kSmartAddress);
            AKey.SetSmartID(2);
            return true;
        });
    }
    // The inner TryGetSmartKey goes through Call again, so Fault runs twice for one call of this
    // operation.
    std::vector<TCSmartKey> GetAllSmartKeyBlocks() override {
        return Call([&] {
            TCSmartKey key;
            TryGetSmartKey("ALPHA", key);
            return std::vector<TCSmartKey>{key};
        });
    }
    bool TryGetTokenICO(const std::string& ATicker, TTokenICODat& AICO) override {
        return Call([&] {
            if (ATicker != "ALPHA") return false;
            AICO.SetAbreviature("ALPHA");
            AICO.SetFloatSize(2);
            return true;
        });
    }
    std::vector<TExplorerTransactionInfo> GetTokenTransactions(Integer ATokenID, Integer ASkip,
                                                               Integer ARows, bool) override {
        return Call([&] {
            std::vector<TExplorerTransactionInfo> rows;
            // Only token ID 2, the SmartID that TryGetSmartKey sets, has rows, and never more than
            // two.
            if (ATokenID != 2) return rows;
            for (Integer i = ASkip; i < ASkip + ARows && i < 2; ++i) rows.push_back(Row(i, 2));
            return rows;
        });
    }
    Double GetTokenBalanceWithTokenAddress(const std::string& AAddress, const std::string& AToken,
                                           uint8_t& AFloatSize) override {
        return Call([&] {
            // Raises before AFloatSize is set, so the caller's float size stays as it was on
            // failure.
            if (AToken != kSmartAddress) throw ESmartNotExistsError();
            AFloatSize = 2;
            return AAddress == kAddressA ? 12.5 : 0.0;
        });
    }
    Double GetTokenBalanceWithTicker(const std::string& AAddress, const std::string& ATicker,
                                     uint8_t& AFloatSize) override {
        return Call([&] {
            {
                std::lock_guard<std::mutex> guard(Lock);
                LastTicker = ATicker;
            }
            if (ATicker != "ALPHA") throw ESmartNotExistsError();
            AFloatSize = 2;
            return AAddress == kAddressA ? 12.5 : 0.0;
        });
    }
    std::string DoReg(const std::string&, const std::string& ASeed, std::string& APubKey,
                      std::string& APrKey, std::string& ALogin, std::string& APassword,
                      std::string& AAddress, std::string& ASavingPath) override {
        // Runs Fault before the seed check; Reply at the end runs it again. An empty seed raises
        // EValidError before any output parameter is filled.
        Call([] { return 0; });
        if (ASeed.empty()) throw EValidError("incorrect seed phrase");
        APubKey = kPublicKey;
        APrKey = kPrivateKey;
        ALogin = std::string(kAddressA) + "@example.org";
        APassword = "123456789";
        AAddress = kAddressA;
        ASavingPath = "keys/keys_57.txt";
        return Reply("DoReg");
    }
    // The password is stored before Reply runs Fault, so a test sees it even when the operation
    // raises.
    std::string DoAuth(const std::string&, const std::string&,
                       const std::string& APassword) override {
        {
            std::lock_guard<std::mutex> guard(Lock);
            LastPassword = APassword;
        }
        return Reply("DoAuth");
    }
    std::string DoQRVTransfer(const std::string&, const std::string&, const std::string&,
                              const TDecimalAmount& AAmount) override {
        {
            std::lock_guard<std::mutex> guard(Lock);
            LastAmount = AAmount.Text();
        }
        return Reply("DoQRVTransfer");
    }
    std::string DoRecoverKeys(const std::string&, std::string& APubKey,
                              std::string& APrKey) override {
        // Runs only Fault. On success it fills both keys and returns an empty string.
        Call([] { return 0; });
        APubKey = kPublicKey;
        APrKey = kPrivateKey;
        return std::string();
    }
    std::string DoNewToken(const std::string&, const std::string&, const std::string&,
                           const std::string&, const std::string& ATicker, Int64,
                           Integer) override {
        {
            std::lock_guard<std::mutex> guard(Lock);
            LastTicker = ATicker;
        }
        return Reply("DoNewToken");
    }
    // A fixed fee of 10 for any supply and float size.
    Integer GetNewTokenFee(Int64, Integer) override {
        return Call([] { return 10; });
    }
    std::string DoTokenTransfer(const std::string&, const std::string&, const std::string&,
                                const std::string&, const TDecimalAmount& AAmount,
                                const std::string&, const std::string&) override {
        {
            std::lock_guard<std::mutex> guard(Lock);
            LastAmount = AAmount.Text();
        }
        return Reply("DoTokenTransfer");
    }
    std::string GetPubKeyByID(const std::string&, Integer AUserID) override {
        // Set outside Call, so the ID is recorded even when Fault raises.
        LastUserID = AUserID;
        return Reply("GetPubKeyByID");
    }
    std::string GetPubKeyBySessionKey(const std::string&, const std::string&) override {
        return Reply("GetPubKeyBySessionKey");
    }
    // Both overloads answer kSmartAddress: this one for ID 2, the other for ticker ALPHA. Anything
    // else raises ESmartNotExistsError.
    std::string GetTokenAddress(Integer ATokenID) override {
        return Call([&] {
            if (ATokenID != 2) throw ESmartNotExistsError();
            return std::string(kSmartAddress);
        });
    }
    std::string GetTokenAddress(const std::string& ATicker) override {
        return Call([&] {
            if (ATicker != "ALPHA") throw ESmartNotExistsError();
            return std::string(kSmartAddress);
        });
    }

    // A row of block ABlock: sent 1.25 coins at 1970-01-01 00:00:0ABlock UTC.
    static TExplorerTransactionInfo Row(Integer ABlock, uint8_t AFloatSize) {
        TExplorerTransactionInfo row;
        // ABlock seconds after the base day, for example block 3 is 3/86400 of a day later.
        row.DateTime = 25569.0 + ABlock / 86400.0;
        row.BlockNum = ABlock;
        row.Hash = "hash" + std::to_string(ABlock);
        row.TransFrom = kAddressA;
        row.TransTo = kAddressB;
        row.Amount = 1.25;
        row.FloatSize = AFloatSize;
        return row;
    }
};

// A THTTPServer serving a TWebFakeCore on a free port of 127.0.0.1, with its logs in a temporary
// folder.
class TWebServerFixture : public ::testing::Test {
protected:
    // Logs and AppCore are not members of this fixture; they are set before Start so the server
    // finds them from its first request. Start(0) asks for any free port, and the assertion fails
    // the test if none was bound.
    void SetUp() override {
        FLogs = std::make_unique<TLogs>(FDir.Path());
        Logs = FLogs.get();
        Core = std::make_shared<TWebFakeCore>();
        AppCore = Core;
        Server.Start(0);
        ASSERT_GT(Server.Port(), 0);
    }
    // The reverse of SetUp: the server stops before AppCore and the logs it uses are released.
    void TearDown() override {
        StopServer();
        AppCore.reset();
        Logs = nullptr;
        FLogs.reset();
    }
    // Closes the test's own connection first, so no worker waits for its next request.
    void StopServer() {
        // Dropping the client closes its keep-alive connection before Stop, so no worker is left
        // waiting for its next request.
        FClient.reset();
        Server.Stop();
    }
    THttpResult Get(const std::string& ATarget) { return Client().Get(ATarget); }
    THttpResult Post(const std::string& ATarget, const std::string& ABody) {
        return Client().Post(ATarget, ABody);
    }
    // Made lazily, after Start has fixed the port. Get and Post then share this one connection
    // until StopServer or the server closes it.
    THttpTestClient& Client() {
        if (!FClient) FClient = std::make_unique<THttpTestClient>(Server.Port());
        return *FClient;
    }
    // Each reads the named log stream from the temporary folder the logs were opened in.
    std::string HttpLog() const { return ReadLogStream(FDir.Path(), "http"); }
    std::string ConnectionsLog() const { return ReadLogStream(FDir.Path(), "connections"); }

    // Members are destroyed in reverse order: FClient goes before Server, and FDir outlives FLogs,
    // which still writes into it.
    TTempDir FDir;
    std::unique_ptr<TLogs> FLogs;
    std::shared_ptr<TWebFakeCore> Core;
    THTTPServer Server;
    std::unique_ptr<THttpTestClient> FClient;
};

// The JSON of an answer body; a body that is not JSON fails the test that reads it.
inline nlohmann::ordered_json Json(const THttpResult& AResult) {
    // With exceptions off, a body that is not JSON gives a discarded value instead of throwing;
    // checks on that value then fail.
    return nlohmann::ordered_json::parse(AResult.Body, nullptr, false);
}

}  // namespace webtest
