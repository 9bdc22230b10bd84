// The core's own queries: argument checks of the paged lists, balances from the
// account records and their last blocks, and the token look-ups before a balance.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "App/App.Core.h"
#include "App/App.Exceptions.h"
#include "Net/Net.Data.h"
#include "StoreFixture.h"
#include "support/ExceptionMessage.h"
#include "support/ProgramRun.h"

namespace {

// Fixture for every test below: each test gets a fresh temporary directory with a settings file,
// the generated coin and token files, and a running core built over them, and TearDown stops and
// destroys that core.
class CoreQueries : public ::testing::Test {
protected:
    void SetUp() override {
        // NodesManager is shared by all tests, so it is emptied before and after each one to keep
        // one test's nodes out of the next.
        NodesManager.Clear();
        // Three free loopback ports: the first is where the core listens, the second is the HTTP
        // port, and the third is both the single peer and the central node.
        const std::vector<int> Ports = FreeLoopbackPorts(3);
        WriteFileText(Dir / "settings.ini",
                      "[connections]\nlisten_to=127.0.0.1:" + std::to_string(Ports[0]) +
                          "\nnodes=[127.0.0.1:" + std::to_string(Ports[2]) +
                          "]\ncentral_node=127.0.0.1:" + std::to_string(Ports[2]) +
                          "\n[http]\nport=" + std::to_string(Ports[1]) + "\n[sync]\ntokens=[]\n");
        // The generated chain and its ledger stay in G so the tests can compare the core's answers
        // with the balances the generator kept.
        G = std::make_unique<TGenerated>(SmallChain(Dir.Path(), 200, 2, 100));
        const TChainGen& Gen = G->Gen;
        Write("dbc/icodat.db", Gen.ICOs());
        Write("dbc/token64.db", Gen.Accounts());
        Write("dbc/token.chn", G->Coin);
        Write("smartc/smartkey.db", Gen.SmartKeys());
        // Each of the two tokens gets its block chain and its account records, named by its token
        // ID.
        for (Integer K = 0; K < 2; ++K) {
            const std::string ID = std::to_string(TChainGen::TokenID(K));
            Write("smartc/" + ID + ".chn", G->Token[K]);
            Write("smartc/" + ID + ".tkn", Gen.TokenAccounts(K));
        }
        // The core is built and run only after every file is written, so it starts over the full
        // generated store.
        Core = std::make_unique<TAppCore>(nullptr, Dir.Path());
        Core->Run();
    }
    void TearDown() override {
        // Stop is called before reset so the running core is halted before it is destroyed.
        Core->Stop();
        Core.reset();
        NodesManager.Clear();
    }
    template <typename TRecord>
    void Write(const std::string& AName, const std::vector<TRecord>& ARecords) {
        // Creates the dbc or smartc subfolder first, so that each record file has its parent
        // directory when it is written.
        std::filesystem::create_directories(std::filesystem::path(Dir / AName).parent_path());
        TChainGen::WriteRecords(Dir / AName, ARecords);
    }
    // Balances kept by the generator's ledger while it made the blocks.
    double CoinBalance(Integer A) { return static_cast<double>(G->Gen.CoinBalances()[A]) / 1e8; }
    // Token K is scaled by 10 to the power 2 + K % 7: token 0 by 100 and token 1 by 1000, which
    // matches the FloatSize of 3 that the later tests expect for token 1.
    double TokenBalance(Integer K, Integer AAccount) {
        return static_cast<double>(G->Gen.TokenBalances(K)[AAccount]) / std::pow(10.0, 2 + K % 7);
    }

    // Appends coin block 200, whose party 0 is account 3 (left with 7 units) and party 1 account 0
    // (left with AAmount units), ADelta units moved.
    void AppendBlockToAccount0(Int64 AAmount, Int64 ADelta) {
        // Block 200 is stored through the core itself, so the queries that follow see it as part
        // of the chain.
        Core->SetQRVChainBlocks(200, CoinTransferBlock(3, 7, 0, AAmount, ADelta).ToBytes());
    }

    TTempDir Dir;
    std::unique_ptr<TGenerated> G;
    std::unique_ptr<TAppCore> Core;
};

// Each case makes exactly one argument invalid, or makes an earlier one invalid as well, so the
// message shows which check runs first. User is checked before token, and both before skip and
// rows. Rows 0 gives the "invalid" message, while 51 gives the limit message.
TEST_F(CoreQueries, PagedListsCheckTheirArgumentsInOrder) {
    const std::string User = "invalid \"user id\" value", Token = "invalid \"token id\" value",
                      Skip = "invalid \"skip\" value", Rows = "invalid \"rows\" value",
                      Many = "\"rows\" value can't be more than 50";
    // A case holds a label for the failure output, the call that should throw, and the EValidError
    // message it must carry.
    struct TCase {
        const char* Name;
        std::function<void()> Call;
        std::string Message;
    };
    TAppCore& C = *Core;
    const std::vector<TCase> Cases = {
        {"history user", [&] { C.GetQRVUserLastTransactions(-1, -1, 0); }, User},
        {"history skip", [&] { C.GetQRVUserLastTransactions(1, -1, 0); }, Skip},
        {"history rows 0", [&] { C.GetQRVUserLastTransactions(1, 0, 0); }, Rows},
        {"history rows 51", [&] { C.GetQRVUserLastTransactions(1, 0, 51); }, Many},
        {"explorer skip", [&] { C.GetQRVTransactions(-1, 0, true); }, Skip},
        {"explorer rows", [&] { C.GetQRVTransactions(0, 51, true); }, Many},
        {"token list rows", [&] { C.GetTokensICOs(0, 0); }, Rows},
        {"token history user", [&] { C.GetTokenUserTransactions(-1, -1, 0, 0, true); }, User},
        {"token history token", [&] { C.GetTokenUserTransactions(-1, 1, -1, 0, true); }, Token},
        {"token history skip", [&] { C.GetTokenUserTransactions(2, 1, -1, 0, false); }, Skip},
        {"token history rows", [&] { C.GetTokenUserTransactions(2, 1, 0, 51, false); }, Many},
        {"token explorer token", [&] { C.GetTokenTransactions(-1, -1, 0, true); }, Token},
        {"token explorer skip", [&] { C.GetTokenTransactions(2, -1, 0, true); }, Skip},
        {"token explorer rows", [&] { C.GetTokenTransactions(2, 0, 0, true); }, Rows},
    };
    // MessageOf runs the call and returns the message of the EValidError it throws, so a wrong
    // type or a wrong message fails under the case's name.
    for (const auto& Case : Cases)
        EXPECT_EQ(MessageOf<EValidError>(Case.Call), Case.Message) << Case.Name;

    // Rows = 50 sits exactly at the limit and must not throw.
    EXPECT_FALSE(C.GetQRVUserLastTransactions(TChainGen::UserOf(1), 0, 50).empty());  // 50 accepted
    EXPECT_EQ(C.GetQRVTransactions(0, 50, true).size(), 50u);
    // Only two token registrations exist, so asking for 50 rows gives 2.
    EXPECT_EQ(C.GetTokensICOs(0, 50).size(), 2u);
    // A page of 18 returns exactly 18 rows, so a row count under the limit is honoured as given.
    EXPECT_EQ(C.GetTokenTransactions(3, 0, 18, false).size(), 18u);
}

TEST_F(CoreQueries, TokenHistoryOnlyInItsLatestForm) {
    const Integer User = G->Gen.TokenAccounts(0)[1].OwnerID();
    // With the last argument false, the list is empty even though this user owns token account 1
    // with history; the true form below returns the rows.
    EXPECT_TRUE(Core->GetTokenUserTransactions(2, User, 0, 20, false).empty());
    // The skip is checked but not used: skip 5 gives the newest rows all the same.
    const auto Expected = G->TokenHistory(0, 1);
    // The expected history must be longer than 20 rows, so a result equal to its first 20 shows
    // the page was cut at rows and not at the end of the history.
    ASSERT_GT(Expected.size(), 20u);
    EXPECT_EQ(Core->GetTokenUserTransactions(2, User, 5, 20, true),
              std::vector<THistoryTransactionInfo>(Expected.begin(), Expected.begin() + 20));
}

TEST_F(CoreQueries, BalancesComeFromTheLastBlock) {
    // Accounts 0 to 11 are read both by address and by index with its record, and both forms must
    // match the generator's ledger.
    for (Integer A = 0; A < 12; ++A) {
        const std::string Address = G->Gen.CoinAddress(A);
        EXPECT_DOUBLE_EQ(Core->GetQRVBalance(Address), CoinBalance(A)) << A;
        EXPECT_DOUBLE_EQ(Core->GetQRVBalance(A, G->Gen.Accounts()[A]), CoinBalance(A)) << A;
    }
    // Token balances of the owners of token accounts.
    for (Integer K = 0; K < 2; ++K)
        for (Integer J = 0; J < 6; ++J) {
            // A token account is reached through the coin account that owns it, and its balance is
            // asked for in both the address form and the record form.
            const Integer Owner = G->Gen.OwnerAccountOfTokenAccount(K, J);
            EXPECT_DOUBLE_EQ(
                Core->GetTokenBalance(TChainGen::TokenID(K), G->Gen.CoinAddress(Owner)),
                TokenBalance(K, J))
                << K << "/" << J;
            EXPECT_DOUBLE_EQ(
                Core->GetTokenBalance(TChainGen::TokenID(K), Owner, G->Gen.Accounts()[Owner]),
                TokenBalance(K, J));
        }
}

TEST_F(CoreQueries, MissingRecordsGiveZeroExceptAnUnknownAddress) {
    const std::string Nobody = "0x0000000000000000000000000000000000000000";
    // An unknown coin address throws for the coin balance, while the same address asking for a
    // token balance gives 0.
    EXPECT_THROW(Core->GetQRVBalance(Nobody), EAddressNotExistsError);
    EXPECT_EQ(Core->GetTokenBalance(2, Nobody), 0);
    EXPECT_EQ(Core->GetTokenBalance(77, G->Gen.CoinAddress(0)), 0);  // unknown token
    TTokenBase NoRegistration = G->Gen.Accounts()[0];
    // A record pointing at registration 9, which does not exist, gives a balance of 0 rather than
    // an error.
    NoRegistration.SetTokenDatID(9);
    EXPECT_EQ(Core->GetQRVBalance(0, NoRegistration), 0);
    TTokenBase NoBlock = G->Gen.Accounts()[0];
    // A last block far beyond the chain also gives 0.
    NoBlock.SetLastBlock(100000);
    EXPECT_EQ(Core->GetQRVBalance(0, NoBlock), 0);
}

TEST_F(CoreQueries, BalanceOfTheSecondPartyAndScaling) {
    // Account 0 receives 150,000,000 units in a new last block as party 1.
    AppendBlockToAccount0(150000000, 0);
    // Account 0 is party 1 with 150,000,000 units, and 150000000 / 1e8 = 1.5.
    EXPECT_DOUBLE_EQ(Core->GetQRVBalance(G->Gen.CoinAddress(0)), 1.5);
    // Account 3 is party 0 and is left with 7 units, and 7 / 1e8 = 0.00000007.
    EXPECT_DOUBLE_EQ(Core->GetQRVBalance(G->Gen.CoinAddress(3)), 0.00000007);

    // A last block that names neither party.
    TTokenBase Account = G->Gen.Accounts()[5];
    Account.SetLastBlock(200);
    // The error is EUnknownError with an empty message.
    EXPECT_EQ(MessageOf<EUnknownError>([&] { Core->GetQRVBalance(5, Account); }), "");
}

TEST_F(CoreQueries, ALastBlockThatNamesNeitherPartyIsABalanceNotKnownYet) {
    // Block 200 names accounts 3 and 0; account 5's record names it as its last, as a new
    // account's record names a block of others until its first transfer arrives.
    AppendBlockToAccount0(150000000, 0);
    TTokenBase Account = G->Gen.Accounts()[5];
    Account.SetLastBlock(200);
    // The changed record is stored in the core, so the address and units forms, which read the
    // stored record, reach block 200 too.
    Core->SetDynQRVChainBlocks(5, Account.ToBytes());
    const std::string Address = G->Gen.CoinAddress(5);
    uint8_t Decimals = 0;
    const std::vector<std::pair<const char*, std::function<void()>>> CoinForms = {
        {"the window's form", [&] { Core->GetQRVBalance(5, Account); }},
        {"by address", [&] { Core->GetQRVBalance(Address); }},
        {"in units", [&] { Core->GetQRVBalanceUnits(Address, Decimals); }},
    };
    // All three coin forms must throw the specific error, and that same throw must also be
    // catchable as EUnknownError.
    for (const auto& [Form, Read] : CoinForms) {
        EXPECT_EQ(MessageOf<EBalanceNotKnownYetError>(Read), "") << Form;
        // Callers that know only the general class (the HTTP API) see what they saw before.
        EXPECT_EQ(MessageOf<EUnknownError>(Read), "") << Form;
    }

    // A token account whose last block names neither party.
    const Integer ID = TChainGen::TokenID(0);
    const std::vector<TCbc4>& Chain = G->Token[0];
    TCTokensBase TokenAccount = G->Gen.TokenAccounts(0)[2];
    Integer Other = 0;
    // Scans the token chain from block 0 for the first block where neither party's token account
    // ID is 2, so that block cannot settle account 2's balance.
    while (Chain[Other].Smart().tkn(0).TokenID() == 2 || Chain[Other].Smart().tkn(1).TokenID() == 2)
        ++Other;
    // That block becomes account 2's last block and is stored in the core, so both token forms
    // reach it.
    TokenAccount.SetLastBlock(Other);
    Core->SetDynTokenChainBlocks(ID, 2, TokenAccount.ToBytes());
    const Integer Owner = G->Gen.OwnerAccountOfTokenAccount(0, 2);
    EXPECT_EQ(MessageOf<EBalanceNotKnownYetError>(
                  [&] { Core->GetTokenBalance(ID, Owner, G->Gen.Accounts()[Owner]); }),
              "");
    EXPECT_EQ(MessageOf<EBalanceNotKnownYetError>(
                  [&] { Core->GetTokenBalance(ID, G->Gen.CoinAddress(Owner)); }),
              "");
}

TEST_F(CoreQueries, AmountsInUnitsKeepDigitsADoubleRounds) {
    // Account 0 receives 12345678901234567 units (17 digits) as party 1 in a new last block.
    constexpr Int64 Units = 12345678901234567;
    AppendBlockToAccount0(Units, Units);
    uint8_t FloatSize = 0;
    EXPECT_EQ(Core->GetQRVBalanceUnits(G->Gen.CoinAddress(0), FloatSize), Units);
    EXPECT_EQ(FloatSize, 8);
    // Skip 200 with one row returns exactly block 200's row.
    const auto Rows = Core->GetQRVTransactionsUnits(200, 1, false);
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_EQ(Rows[0].Row.BlockNum, 200);
    EXPECT_EQ(Rows[0].Units, Units);
    EXPECT_EQ(Rows[0].FloatSize, 8);
    // Account 0's history page of one row is block 200, the block just appended.
    const auto History = Core->GetQRVUserLastTransactionsUnits(TChainGen::UserOf(0), 0, 1);
    ASSERT_EQ(History.size(), 1u);
    EXPECT_EQ(History[0].Row.BlockNum, 200);
    EXPECT_EQ(History[0].Units, Units);
    // The units form keeps the address check of the double form.
    EXPECT_THROW(Core->GetQRVBalanceUnits("0x0000000000000000000000000000000000000000", FloatSize),
                 EAddressNotExistsError);

    // Ordinary amounts: the units scale to the Double queries' values.
    for (const auto& R : Core->GetQRVTransactionsUnits(0, 50, false))
        EXPECT_DOUBLE_EQ(R.Row.Amount, static_cast<double>(R.Units) / 1e8) << R.Row.BlockNum;
    // Token 1 rows carry FloatSize 3, so each Amount is Units / 1000.
    for (const auto& R : Core->GetTokenTransactionsUnits(TChainGen::TokenID(1), 0, 50, false)) {
        EXPECT_EQ(R.FloatSize, 3);
        EXPECT_DOUBLE_EQ(R.Row.Amount, static_cast<double>(R.Units) / 1e3) << R.Row.BlockNum;
    }
    const Integer Owner = G->Gen.OwnerAccountOfTokenAccount(1, 2);
    const std::string Address = G->Gen.CoinAddress(Owner);
    // The ticker "TKB" resolves to token 1, and its units divided by 1e3 give the ledger's balance
    // for token account 2.
    EXPECT_DOUBLE_EQ(
        static_cast<double>(Core->GetTokenBalanceUnitsWithTicker(Address, "TKB", FloatSize)) / 1e3,
        TokenBalance(1, 2));
    EXPECT_EQ(FloatSize, 3);
    EXPECT_DOUBLE_EQ(static_cast<double>(Core->GetTokenBalanceUnitsWithTokenAddress(
                         Address, G->Gen.TokenAddress(1), FloatSize)) /
                         1e3,
                     TokenBalance(1, 2));
    // A ticker that passes the format check but matches no token throws ESmartNotExistsError.
    EXPECT_THROW(Core->GetTokenBalanceUnitsWithTicker(Address, "ZZZ", FloatSize),
                 ESmartNotExistsError);
}

TEST_F(CoreQueries, TokenBalanceByTickerAndByTokenAddress) {
    const Integer Owner = G->Gen.OwnerAccountOfTokenAccount(1, 2);
    const std::string Address = G->Gen.CoinAddress(Owner);
    uint8_t FloatSize = 0;
    EXPECT_DOUBLE_EQ(Core->GetTokenBalanceWithTicker(Address, "TKB", FloatSize),
                     TokenBalance(1, 2));
    // FloatSize is reset to 0 between calls, so the second check proves the token-address form
    // sets it itself.
    EXPECT_EQ(FloatSize, 3);
    FloatSize = 0;
    EXPECT_DOUBLE_EQ(
        Core->GetTokenBalanceWithTokenAddress(Address, G->Gen.TokenAddress(1), FloatSize),
        TokenBalance(1, 2));
    EXPECT_EQ(FloatSize, 3);

    // A lower-case ticker with spaces passes the check, then is looked up as given.
    EXPECT_THROW(Core->GetTokenBalanceWithTicker(Address, " tkb ", FloatSize),
                 ESmartNotExistsError);
    // These are rejected by the format check: empty, a leading digit, two letters, nine letters
    // and a dash. The three-letter "TKB" and "ZZZ" pass it.
    for (const char* Bad : {"", "1AB", "AB", "ABCDEFGHI", "A-B"}) {
        EXPECT_EQ(MessageOf<EValidError>(
                      [&] { Core->GetTokenBalanceWithTicker(Address, Bad, FloatSize); }),
                  "invalid ticker")
            << Bad;
    }
    const std::string Nobody = "0x0000000000000000000000000000000000000000";
    // An unknown holder address throws the address error in both forms, even when the token itself
    // is valid.
    EXPECT_THROW(Core->GetTokenBalanceWithTicker(Nobody, "TKB", FloatSize), EAddressNotExistsError);
    EXPECT_THROW(Core->GetTokenBalanceWithTokenAddress(Nobody, G->Gen.TokenAddress(1), FloatSize),
                 EAddressNotExistsError);
    // A token address that matches no registered token throws ESmartNotExistsError.
    EXPECT_THROW(Core->GetTokenBalanceWithTokenAddress(Address, "0xnone", FloatSize),
                 ESmartNotExistsError);
    EXPECT_THROW(Core->GetTokenBalanceWithTicker(Address, "ZZZ", FloatSize), ESmartNotExistsError);
}

TEST_F(CoreQueries, AllSmartKeys) {
    const auto Keys = Core->GetAllSmartKeyBlocks();
    // One smart-key record is written per generated token, so exactly two come back.
    ASSERT_EQ(Keys.size(), 2u);
    // Record 1 must come back byte for byte as it was written.
    EXPECT_EQ(Keys[1].ToBytes(), G->Gen.SmartKeys()[1].ToBytes());
}

// The coin's decimals are its registration's (record 1): a history row is scaled as the balance
// is, also where the registration gives other than 8.
TEST_F(CoreQueries, ACoinHistoryIsScaledByTheCoinsRegistrationAsItsBalanceIs) {
    // The core is stopped and destroyed first; a new core is then built after the registration
    // file is rewritten, so that it starts over the changed registration.
    Core->Stop();
    Core.reset();
    std::vector<TTokenICODat> ICOs = G->Gen.ICOs();
    // Record 1 is the coin's registration, and its FloatSize is changed from 8 to 6.
    ICOs[1].SetFloatSize(6);
    Write("dbc/icodat.db", ICOs);
    Core = std::make_unique<TAppCore>(nullptr, Dir.Path());
    Core->Run();
    uint8_t BalanceFloatSize = 0;
    Core->GetQRVBalanceUnits(G->Gen.CoinAddress(0), BalanceFloatSize);
    EXPECT_EQ(BalanceFloatSize, 6);
    const auto Rows = Core->GetQRVUserLastTransactionsUnits(TChainGen::UserOf(0), 0, 10);
    ASSERT_FALSE(Rows.empty());
    // Every history row must report 6, the same FloatSize the balance reported just above.
    for (const THistoryTransactionUnits& Row : Rows) EXPECT_EQ(Row.FloatSize, 6);
}

}  // namespace
