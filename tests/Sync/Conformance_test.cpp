// Chains written by an independent writer from the record layouts alone (tests/data/conformance):
// random padding and string tails, transaction IDs of every kind, histories that start at an
// account's first block, other owner IDs, token addresses of another form. Each folder, served by
// the stand-in node, is downloaded by the program to byte-identical files, its tokens followed,
// and the API answers every balance and history length of the folder's manifest; the same from
// another running copy of the program (its peer server), and after a kill at a random moment of
// the download.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Blockchain/Blockchain.Main.h"
#include "Sync/SyncTestSupport.h"
#include "Web/HttpTestClient.h"
#include "support/FakeAppCore.h"
#include "support/ProgramExe.h"
#include "support/ProgramRun.h"
#include "support/Wait.h"

#ifdef ZORVIK_STANDIN

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct TAccountEntry {
    int32_t Index = 0;
    int32_t Owner = 0;
    std::string Address;
    int64_t Balance = 0;  // smallest units
    int64_t History = 0;  // rows of its history
};

struct TTokenEntry {
    int32_t ID = 0;
    std::string Address;
    int Decimals = 0;
    std::vector<TAccountEntry> Accounts;
};

struct TManifest {
    std::vector<TAccountEntry> Coin;
    std::vector<TTokenEntry> Tokens;
    std::vector<std::string> Files;  // every chain file of the folder, relative to it
};

std::vector<TAccountEntry> AccountsOf(const json& AList) {
    std::vector<TAccountEntry> out;
    for (const json& a : AList) {
        out.push_back({a.at("index").get<int32_t>(), a.at("owner").get<int32_t>(),
                       a.at("address").get<std::string>(), a.at("balance").get<int64_t>(),
                       a.at("history").get<int64_t>()});
    }
    return out;
}

TManifest ReadManifest(const std::string& AFolder) {
    TManifest m;
    const json j = json::parse(ReadFileText(AFolder + "/manifest.json"));
    m.Coin = AccountsOf(j.at("coin"));
    m.Files = {"dbc/token.chn", "dbc/token64.db", "dbc/icodat.db", "smartc/smartkey.db"};
    for (const auto& [id, t] : j.at("tokens").items()) {
        TTokenEntry token;
        token.ID = std::stoi(id);
        token.Address = t.at("address").get<std::string>();
        token.Decimals = t.at("decimals").get<int>();
        token.Accounts = AccountsOf(t.at("accounts"));
        m.Tokens.push_back(token);
        m.Files.push_back("smartc/" + id + ".chn");
        m.Files.push_back("smartc/" + id + ".tkn");
    }
    return m;
}

// A JSON number's text in smallest units at ADecimals (digits after the point padded), read here
// so that the expected value is the manifest's integer and nothing of the program's formatting.
bool UnitsOf(const std::string& AText, int ADecimals, int64_t& AUnits) {
    std::string text = AText;
    bool negative = !text.empty() && text[0] == '-';
    if (negative) text.erase(0, 1);
    const size_t point = text.find('.');
    std::string whole = text.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    if (whole.empty() || fraction.size() > static_cast<size_t>(ADecimals)) return false;
    fraction.append(static_cast<size_t>(ADecimals) - fraction.size(), '0');
    const std::string digits = whole + fraction;
    if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
    AUnits = std::stoll(digits);
    if (negative) AUnits = -AUnits;
    return true;
}

// The raw text of member AName of a flat JSON object.
std::string RawMember(const std::string& ABody, const std::string& AName) {
    const std::string key = "\"" + AName + "\":";
    const size_t at = ABody.find(key);
    if (at == std::string::npos) return std::string();
    const size_t from = at + key.size();
    const size_t to = ABody.find_first_of(",}", from);
    return ABody.substr(from, to - from);
}

class Conformance : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_PROGRAM();
        Source = std::string(ZORVIK_TEST_DATA_DIR) + "/conformance/" + GetParam();
        Manifest = ReadManifest(Source);
        // The stand-in serves a copy: nothing of the test data is ever written.
        fs::copy(Source, NodeDir.Dir(), fs::copy_options::recursive);
        for (const auto& entry : fs::recursive_directory_iterator(NodeDir.Dir()))
            fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write,
                            fs::perm_options::add);
    }

    bool SameFiles(const TProgramDir& ADir) const {
        for (const std::string& f : Manifest.Files) {
            if (ReadFileBytes(ADir.Path(f)) != ReadFileBytes(Source + "/" + f)) return false;
        }
        return true;
    }
    void ExpectSameFiles(const TProgramDir& ADir) const {
        for (const std::string& f : Manifest.Files)
            EXPECT_EQ(ReadFileBytes(ADir.Path(f)), ReadFileBytes(Source + "/" + f)) << f;
    }

    // A GET's answer, asked again while the API still loads (or does not listen yet).
    static THttpResult Get(THttpTestClient& AHttp, const std::string& ATarget) {
        THttpResult r;
        WaitUntil(
            [&] {
                r = AHttp.Get(ATarget);
                return r.Status != 503 && r.Status != 0;
            },
            std::chrono::seconds(60));
        return r;
    }

    // Every coin balance and history length, and every token balance, through the API of the
    // program listening on AHttpPort. What differs from the manifest is listed (the first ten).
    void ExpectApiAnswersTheManifest(int AHttpPort) const {
        THttpTestClient http(AHttpPort);
        std::vector<std::string> wrong;
        const auto expectUnits = [&](const std::string& AWhat, const THttpResult& AAnswer,
                                     const std::string& AMember, int ADecimals, int64_t AWant) {
            int64_t units = -1;
            if (AAnswer.Status != 200 ||
                !UnitsOf(RawMember(AAnswer.Body, AMember), ADecimals, units) || units != AWant)
                wrong.push_back(AWhat + ": want " + std::to_string(AWant) + ", answered " +
                                std::to_string(AAnswer.Status) + " " + AAnswer.Body);
        };
        std::map<int32_t, std::string> addressOfOwner;
        for (const TAccountEntry& a : Manifest.Coin) {
            const std::string what = "coin account " + std::to_string(a.Index);
            addressOfOwner.emplace(a.Owner, a.Address);
            expectUnits(what + " balance", Get(http, "/coins/balances?qrv_address=" + a.Address),
                        "qrv_balance", 8, a.Balance);
            // The history, page by page.
            constexpr int kRows = 50;
            int64_t rows = 0;
            for (int skip = 0;; skip += kRows) {
                const THttpResult page = Get(
                    http, "/coins/transfers/user?user_id=" + std::to_string(a.Owner) +
                              "&rows=" + std::to_string(kRows) + "&skip=" + std::to_string(skip));
                const json j = json::parse(page.Body, nullptr, false);
                const json* list = nullptr;
                if (page.Status == 200 && !j.is_discarded())
                    for (const auto& [name, value] : j.items())
                        if (value.is_array()) list = &value;
                if (list == nullptr) {
                    rows = -1;
                    break;
                }
                rows += static_cast<int64_t>(list->size());
                if (list->size() < static_cast<size_t>(kRows)) break;
            }
            if (rows != a.History)
                wrong.push_back(what + " history: want " + std::to_string(a.History) +
                                " rows, answered " + std::to_string(rows));
        }
        for (const TTokenEntry& t : Manifest.Tokens) {
            for (const TAccountEntry& a : t.Accounts) {
                const auto owner = addressOfOwner.find(a.Owner);
                ASSERT_NE(owner, addressOfOwner.end()) << "no coin account of owner " << a.Owner;
                expectUnits("token " + std::to_string(t.ID) + " account " + std::to_string(a.Index),
                            Get(http, "/tokens/balance/byaddress?smart_address=" + t.Address +
                                          "&qrv_address=" + owner->second),
                            "balance", t.Decimals, a.Balance);
            }
        }
        std::string first;
        for (size_t i = 0; i < wrong.size() && i < 10; ++i) first += wrong[i] + "\n";
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " answers differ from the manifest:\n"
                                   << first;
    }

    // The token histories, read by the chain store over the program's files once it has ended
    // (no route of the API answers a user's token history).
    void ExpectTokenHistories(const TProgramDir& ADir) const {
        AppCore = std::make_shared<TFakeAppCore>();
        TBlockchain store(fs::path(ADir.Path("settings.ini")).parent_path().string());
        for (const TTokenEntry& t : Manifest.Tokens) {
            for (const TAccountEntry& a : t.Accounts) {
                SCOPED_TRACE("token " + std::to_string(t.ID) + " account " +
                             std::to_string(a.Index));
                EXPECT_EQ(static_cast<int64_t>(
                              store.GetTokenUserLastTransactions(t.ID, a.Owner, INT32_MAX).size()),
                          a.History);
            }
        }
    }

    // Starts a program in ADir that syncs from ANode and follows no token at first.
    static std::string Settings(const std::vector<int>& APorts, const std::string& ANode) {
        return "[connections]\nlisten_to=127.0.0.1:" + std::to_string(APorts[0]) + "\nnodes=[" +
               ANode + "]\ncentral_node=127.0.0.1:" + std::to_string(APorts[2]) +
               "\n[http]\nport=" + std::to_string(APorts[1]) + "\n[sync]\ntokens=[]\n";
    }

    // Waits until ADir holds the folder's files; a fatal failure when they never come.
    void WaitForTheFiles(const TProgramDir& ADir, TProcess& AProgram) const {
        WaitUntil([&] { return SameFiles(ADir) || !AProgram.Running(); },
                  std::chrono::seconds(120));
        ASSERT_TRUE(AProgram.Running()) << AProgram.Stderr();
        ExpectSameFiles(ADir);
        ASSERT_TRUE(SameFiles(ADir)) << ADir.Log("connections");
    }

    void TearDown() override { AppCore.reset(); }

    std::string Source;
    TManifest Manifest;
    TTempDir NodeDir;
};

TEST_P(Conformance, DownloadedFromANodeToIdenticalFilesAndTheManifestsAnswers) {
    synctest::TStandin node(NodeDir.Path());
    ASSERT_TRUE(node.Running());
    TProgramDir dir(kProgramExe);
    const std::vector<int> ports = FreeLoopbackPorts(3);
    dir.WriteSettings(Settings(ports, node.Address()));
    {
        TProcess program(dir);
        ASSERT_TRUE(program.Started());
        ASSERT_NO_FATAL_FAILURE(WaitForTheFiles(dir, program));
        ExpectApiAnswersTheManifest(ports[1]);

        // A second copy of the program downloads everything from the first one's peer server.
        TProgramDir peerDir(kProgramExe);
        const std::vector<int> peerPorts = FreeLoopbackPorts(3);
        peerDir.WriteSettings(Settings(peerPorts, "127.0.0.1:" + std::to_string(ports[0])));
        TProcess peer(peerDir, "peer");
        ASSERT_TRUE(peer.Started());
        ASSERT_NO_FATAL_FAILURE(WaitForTheFiles(peerDir, peer));
        ExpectApiAnswersTheManifest(peerPorts[1]);

        program.Signal(SIGTERM);
        EXPECT_TRUE(program.WaitExit());
    }
    ExpectTokenHistories(dir);
}

TEST_P(Conformance, AKilledDownloadResumesToIdenticalFilesAndTheManifestsAnswers) {
    // Served slowly (about 1 MB/s), so that the kill lands inside the download.
    synctest::TStandin node(NodeDir.Path(), {"--trickle-ms", "1", "--trickle-bytes", "1024"});
    ASSERT_TRUE(node.Running());
    TProgramDir dir(kProgramExe);
    const std::vector<int> ports = FreeLoopbackPorts(3);
    dir.WriteSettings(Settings(ports, node.Address()));

    // A random moment: a chain file of the folder grown to a random part of its size.
    // ZORVIK_TEST_SEED=<seed> repeats a run.
    const char* given = std::getenv("ZORVIK_TEST_SEED");
    const unsigned seed =
        given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    std::mt19937 random(seed);
    const std::vector<std::string> chains = {
        "dbc/token64.db", "dbc/token.chn",
        "smartc/" + std::to_string(Manifest.Tokens[0].ID) + ".chn"};
    const std::string file = chains[random() % chains.size()];
    const uintmax_t full = fs::file_size(Source + "/" + file);
    const uintmax_t at = full / 10 + random() % (full * 8 / 10);
    SCOPED_TRACE("killed once " + file + " held at least " + std::to_string(at) + " of " +
                 std::to_string(full) + " bytes (seed " + std::to_string(seed) + ")");
    {
        TProcess program(dir, "killed");
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(WaitUntil(
            [&] {
                std::error_code error;
                const uintmax_t size = fs::file_size(dir.Path(file), error);
                return (!error && size >= at) || !program.Running();
            },
            std::chrono::seconds(120)))
            << dir.Log("connections");
        ASSERT_TRUE(program.Running()) << program.Stderr();
        program.Signal(SIGKILL);
        ASSERT_TRUE(program.WaitExit());
    }
    {
        TProcess program(dir, "again");
        ASSERT_TRUE(program.Started());
        ASSERT_NO_FATAL_FAILURE(WaitForTheFiles(dir, program));
        ExpectApiAnswersTheManifest(ports[1]);
        EXPECT_TRUE(program.Running())
            << program.Stderr() << dir.Log("connections") << dir.Log("http");
        program.Signal(SIGTERM);
        EXPECT_TRUE(program.WaitExit());
    }
    ExpectTokenHistories(dir);
}

// While a token's accounts and chain have not come from the node, its balances are not known yet:
// the API says so instead of answering 0 for an account that holds the token, and answers the
// manifest's balances (and 0 for an account without the token) once they have come.
using ConformanceHeldTokens = Conformance;

TEST_P(ConformanceHeldTokens, ATokensBalanceIsNotKnownUntilItsChainHasCome) {
    synctest::TStandin node(NodeDir.Path());
    ASSERT_TRUE(node.Running());
    ASSERT_EQ(node.Command("hold-tokens"), "ok hold-tokens");
    TProgramDir dir(kProgramExe);
    const std::vector<int> ports = FreeLoopbackPorts(3);
    dir.WriteSettings(Settings(ports, node.Address()));
    TProcess program(dir);
    ASSERT_TRUE(program.Started());

    // The manifest's first token: its largest holder, and a coin account that holds none of it.
    const TTokenEntry& token = Manifest.Tokens.at(0);
    TAccountEntry holder;
    for (const TAccountEntry& a : token.Accounts)
        if (a.Balance > holder.Balance) holder = a;
    ASSERT_GT(holder.Balance, 0);
    std::string holderAddress, otherAddress;
    for (const TAccountEntry& c : Manifest.Coin) {
        bool holds = false;
        for (const TAccountEntry& a : token.Accounts) holds = holds || a.Owner == c.Owner;
        if (c.Owner == holder.Owner) holderAddress = c.Address;
        if (!holds && otherAddress.empty()) otherAddress = c.Address;
    }
    ASSERT_FALSE(holderAddress.empty());
    ASSERT_FALSE(otherAddress.empty());
    const auto balance = [&](const std::string& AAddress) {
        THttpTestClient http(ports[1]);
        return Get(http, "/tokens/balance/byaddress?smart_address=" + token.Address +
                             "&qrv_address=" + AAddress);
    };
    for (const std::string& address : {holderAddress, otherAddress}) {
        const THttpResult r = balance(address);
        EXPECT_EQ(r.Status, 500) << address << " " << r.Body;
        EXPECT_NE(r.Body.find("\"NO_INFO_FOR_THIS_ACCOUNT\""), std::string::npos) << r.Body;
        EXPECT_NE(r.Body.find("not known yet: the token's blocks have not arrived"),
                  std::string::npos)
            << r.Body;
    }
    const std::string tokenFile = "smartc/" + std::to_string(token.ID) + ".chn";
    EXPECT_FALSE(fs::exists(dir.Path(tokenFile)) && fs::file_size(dir.Path(tokenFile)) > 0);

    ASSERT_EQ(node.Command("serve-tokens"), "ok serve-tokens");
    ASSERT_NO_FATAL_FAILURE(WaitForTheFiles(dir, program));
    ExpectApiAnswersTheManifest(ports[1]);
    const THttpResult none = balance(otherAddress);
    EXPECT_EQ(none.Status, 200) << none.Body;
    int64_t units = -1;
    EXPECT_TRUE(UnitsOf(RawMember(none.Body, "balance"), token.Decimals, units)) << none.Body;
    EXPECT_EQ(units, 0);
    program.Signal(SIGTERM);
    EXPECT_TRUE(program.WaitExit());
}

INSTANTIATE_TEST_SUITE_P(OneFolder, ConformanceHeldTokens, ::testing::Values("chains-a"),
                         [](const ::testing::TestParamInfo<const char*>&) {
                             return std::string("chainsa");
                         });

INSTANTIATE_TEST_SUITE_P(Folders, Conformance,
                         ::testing::Values("chains-a", "chains-b", "chains-c"),
                         [](const ::testing::TestParamInfo<const char*>& AInfo) {
                             std::string name = AInfo.param;
                             name.erase(name.find('-'), 1);
                             return name;
                         });

}  // namespace

#endif
