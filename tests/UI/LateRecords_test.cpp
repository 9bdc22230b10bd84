// The main window over the real core and chain store, with records stored the way the sync
// threads store them (from another thread) and in the order that shows the faults: a user's token
// account that arrives after the blocks naming it, and a new account whose record names a block
// of others until its first transfer arrives. Expected balances come from the chain generator.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListView>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "App/App.Core.h"
#include "Blockchain/StoreFixture.h"
#include "Net/Net.Data.h"
#include "UI/Desktop.h"
#include "UI/Form.Main.h"
#include "UI/Styles.h"
#include "UITestSupport.h"
#include "support/LoopbackPorts.h"
#include "support/TempDir.h"

namespace {

class LateRecords : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        if (!StylesForm) StylesForm = new TStylesForm(qApp);
        NodesManager.Clear();
        G = std::make_unique<TGenerated>(SmallChain(Dir / "gen", 40, 1, 30));
        Base = Dir / "program";
        std::filesystem::create_directories(Base);
        // Nothing listens at the node's port: no block comes but those the test stores.
        const std::vector<int> ports = FreeLoopbackPorts(3);
        const std::string node = "127.0.0.1:" + std::to_string(ports[2]);
        WriteFileText(Base + "/settings.ini",
                      "[connections]\nlisten_to=127.0.0.1:" + std::to_string(ports[0]) +
                          "\nnodes=[" + node + "]\ncentral_node=" + node +
                          "\n[http]\nport=" + std::to_string(ports[1]) + "\n[sync]\ntokens=[]\n");
    }
    void TearDown() override {
        Core.reset();
        EndProgram(std::move(Ui), nullptr);
        NodesManager.Clear();
    }
    template <typename TRecord>
    void Write(const std::string& AName, const std::vector<TRecord>& ARecords) {
        const std::filesystem::path path = std::filesystem::path(Base) / AName;
        std::filesystem::create_directories(path.parent_path());
        TChainGen::WriteRecords(path.string(), ARecords);
    }
    // Starts the core on the files written so far, logs AUserID in and opens the main window.
    void Start(Integer AUserID) {
        Ui = std::make_shared<TUICore>();
        UI = Ui;
        Core = std::make_shared<TAppCore>(Ui->Dispatcher(), Base);
        AppCore = Core;
        Core->Run();
        Core->SetUserID(AUserID);
        Ui->ShowMainForm();
        Window = MainForm;
        ASSERT_FALSE(Window.isNull());
        // The window lists its tokens in the turns of the event loop after it has shown.
        ASSERT_TRUE(DrainPosted());
    }
    QString Text(const char* AName) { return Child<QLabel>(Window, AName)->text(); }
    // The balance text of a token's row in the picker ("" when the token has no row).
    QString TokenRow(const QString& ATicker) {
        auto* model = Child<QListView>(Window, "TokensListBox")->model();
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->index(r, 0).data().toString() == ATicker)
                return model->index(r, 0).data(TTokenListModel::BalanceTextRole).toString();
        return QString();
    }
    static double Scaled(Int64 AUnits, int ADecimals) {
        return static_cast<double>(AUnits) / std::pow(10.0, ADecimals);
    }

    TTempDir Dir;
    std::string Base;
    std::unique_ptr<TGenerated> G;
    std::shared_ptr<TUICore> Ui;
    std::shared_ptr<TAppCore> Core;
    QPointer<TMainForm> Window;
};

TEST_F(LateRecords, ATokenAccountArrivingAfterTheBlocksNamingItBringsItsBalance) {
    const Integer ID = TChainGen::TokenID(0);
    const std::vector<TCTokensBase>& Accounts = G->Gen.TokenAccounts(0);
    const std::vector<TCbc4>& Chain = G->Token[0];
    const int decimals = G->Gen.ICOs()[ID].FloatSize();
    // The user: the owner of the last token account that holds something and is the owner's
    // only account in the token.
    Integer account = -1;
    Int64 units = 0;
    for (Integer j = static_cast<Integer>(Accounts.size()) - 1; j > 0 && account < 0; --j) {
        int owned = 0;
        for (const TCTokensBase& other : Accounts)
            owned += other.OwnerID() == Accounts[j].OwnerID();
        const TCSmart smart = Chain[Accounts[j].LastBlock()].Smart();
        const int party = smart.tkn(0).TokenID() == j ? 0 : 1;
        if (owned == 1 && smart.tkn(party).TokenID() == j && smart.tkn(party).Amount() > 0) {
            account = j;
            units = smart.tkn(party).Amount();
        }
    }
    ASSERT_GT(account, 0);
    const Integer user = Accounts[account].OwnerID();
    ASSERT_EQ(user, TChainGen::UserOf(G->Gen.OwnerAccountOfTokenAccount(0, account)));

    // Everything is in but the user's token account and those after it.
    Write("dbc/icodat.db", G->Gen.ICOs());
    Write("dbc/token64.db", G->Gen.Accounts());
    Write("dbc/token.chn", G->Coin);
    Write("smartc/smartkey.db", G->Gen.SmartKeys());
    Write("smartc/" + std::to_string(ID) + ".chn", Chain);
    Write("smartc/" + std::to_string(ID) + ".tkn",
          std::vector<TCTokensBase>(Accounts.begin(), Accounts.begin() + account));
    ASSERT_NO_FATAL_FAILURE(Start(user));
    const QString ticker = QString::fromStdString(G->Gen.SmartKeys()[0].Abreviature());
    EXPECT_EQ(TokenRow(ticker), "0");

    // The account arrives as the sync thread stores it; no block of the token follows.
    std::thread([&] {
        Core->SetDynTokenChainBlocks(
            ID, account,
            RecordsToBytes(std::vector<TCTokensBase>(Accounts.begin() + account, Accounts.end())));
    }).join();
    const QString expected = TMainForm::FormatAmount(Scaled(units, decimals));
    EXPECT_TRUE(WaitEvents([&] {
        return TokenRow(ticker) == expected &&
               Text("BalanceTokenValueLabel") == expected + " " + ticker;
    })) << TokenRow(ticker).toStdString()
        << " / " << expected.toStdString();
}

TEST_F(LateRecords, ANewAccountShowsZeroUntilItsFirstTransferArrivesThenItsBalance) {
    // A new account as the central node makes it: its record names block 0 (a block of others)
    // as its last until the block of its first transfer arrives.
    std::vector<TTokenBase> accounts = G->Gen.Accounts();
    const Integer fresh = static_cast<Integer>(accounts.size());
    TTokenBase record;
    record.SetStatus(1);
    record.SetOwnerID(TChainGen::UserOf(fresh));
    record.SetTokenDatID(1);
    record.SetStartBlock(static_cast<Integer>(G->Coin.size()));
    record.SetLastBlock(0);
    record.SetToken("0x" + std::string(40, 'c'));
    accounts.push_back(record);
    const TTknSmart genesis = G->Coin[0].Smart();
    ASSERT_NE(genesis.tkn(0).TokenID(), fresh);
    ASSERT_NE(genesis.tkn(1).TokenID(), fresh);
    Write("dbc/icodat.db", G->Gen.ICOs());
    Write("dbc/token64.db", accounts);
    Write("dbc/token.chn", G->Coin);
    ASSERT_NO_FATAL_FAILURE(Start(TChainGen::UserOf(fresh)));
    EXPECT_TRUE(Window->HasAccountRecord());
    EXPECT_EQ(Text("BalanceQRVValueLabel").toStdString(), "0 QRV") << "no error text";

    // Its first transfer: account 3 pays it, and it is left with 123456789 units.
    const Tbc2 block = CoinTransferBlock(3, 7, fresh, 123456789, 123456789);
    const Integer index = static_cast<Integer>(G->Coin.size());
    std::thread([&] { Core->SetQRVChainBlocks(index, block.ToBytes()); }).join();
    const QString expected =
        TMainForm::FormatAmount(Scaled(123456789, G->Gen.ICOs()[1].FloatSize())) + " QRV";
    EXPECT_TRUE(WaitEvents([&] { return Text("BalanceQRVValueLabel") == expected; }))
        << Text("BalanceQRVValueLabel").toStdString();
}

}  // namespace
