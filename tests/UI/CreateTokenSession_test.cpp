// The "Create Token" page over the real core and the local stand-in network: a token created
// through the page (the fee shown, charged, and the token's registration and emission arriving
// through sync), a ticker that already exists, the central node's refusals, and closing the page
// while a creation request is pending.
#include <gtest/gtest.h>

#include <QTabWidget>

#include <chrono>

#include "App/App.WindowRequests.h"
#include "CreateTokenView.h"
#include "MainWindowSession.h"
#include "support/LogLines.h"

namespace {

class CreateTokenSession : public TMainWindowSession, public TCreateTokenView {
protected:
    void SetUp() override {
        TMainWindowSession::SetUp();
        TStatusLabel::FadeMs = 20;
        TStatusLabel::StayMs = 400;
    }
    void TearDown() override {
        Page.reset();
        TMainWindowSession::TearDown();
        TStatusLabel::FadeMs = 200;
        TStatusLabel::StayMs = 5000;
    }

    // Clicks "Create Token" and waits for the result's message.
    QString CreateAndWait() {
        EXPECT_TRUE(Button()->isEnabled());
        Button()->click();
        EXPECT_TRUE(WaitEvents([&] { return !Indicator()->IsAnimating(); }));
        return Status()->text();
    }

    // Starts a creation the central node never answers, then closes the page (and the window,
    // if the page is in one) and stops the program the way the entry does.
    void CloseWhilePending() {
        ASSERT_EQ(Central->Command("central-faults silent,silent,silent"), "ok");
        Fill("Pending Token", "PEND", "5000", "2", "A token whose page closes first", true);
        Button()->click();
        ASSERT_TRUE(Indicator()->IsAnimating());
        ASSERT_TRUE(WaitEvents([&] {
            for (const std::string& line : Central->Requests()) {
                if (line.rfind("AddNewIcoToken", 0) == 0) return true;
            }
            return false;
        }));
        Page.reset();
        const auto begin = std::chrono::steady_clock::now();
        CloseAndStop();
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
        EXPECT_TRUE(Target.isNull());
        // The request's failure reply, if it was posted at all, found no page.
        ASSERT_TRUE(DrainPosted());
        EXPECT_FALSE(HasLogLine(ReadLogStream(Base, "tcp"), TLogType::ERROR,
                                "Unknown error during token creating with code 15"));
    }
};

TEST_F(CreateTokenSession, ATokenCreatedThroughThePageArrivesAndItsFeeIsCharged) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    OpenPage();
    Fill("Window Token", "wtk", "250000", "3", "A token made through the window", true);
    EXPECT_EQ(Edit("CreateTokenSymbolEdit")->text(), "WTK");
    // The core's fee for these inputs; the stand-in central node charges the same.
    EXPECT_EQ(Core->GetNewTokenFee(250000, 3), 10);
    EXPECT_EQ(Fee(), "Creation token fee: 10 QRV");
    EXPECT_EQ(CreateAndWait(), "Token successfully created");
    EXPECT_FALSE(Status()->IsError());
    EXPECT_EQ(Edit("CreateTokenSymbolEdit")->text(), "");
    // The registration, the emission and the fee reach the program through sync.
    TCSmartKey key;
    ASSERT_TRUE(WaitEvents([&] { return Core->TryGetSmartKey("WTK", key); }));
    EXPECT_TRUE(WaitTokenBalance(key.SmartID(), User.Address, 250000));
    EXPECT_TRUE(WaitQRVBalance(User.Address, 990));
    TTokenICODat ico;
    ASSERT_TRUE(WaitEvents([&] { return Core->TryGetTokenICO("WTK", ico); }));
    EXPECT_EQ(ico.ShortName(), "Window Token");
    EXPECT_EQ(ico.FullName(), "A token made through the window");
    EXPECT_EQ(static_cast<int>(ico.FloatSize()), 3);

    // The same ticker again is refused before anything is sent, and costs nothing.
    const size_t sent = Central->Requests().size();
    Fill("Window Token Two", "WTK", "1000", "2", "A second token with the same ticker", true);
    EXPECT_EQ(CreateAndWait(), "Token already exists");
    EXPECT_TRUE(Status()->IsError());
    EXPECT_EQ(Central->Requests().size(), sent);
    EXPECT_DOUBLE_EQ(QRVBalance(User.Address), 990);
}

TEST_F(CreateTokenSession, ATickerOfTheSyncedChainIsRefused) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    const std::vector<TCSmartKey> keys = Core->GetAllSmartKeyBlocks();
    ASSERT_FALSE(keys.empty());
    OpenPage();
    Fill("Copy Token", QString::fromStdString(keys[0].Abreviature()).toLower(), "5000", "2",
         "An attempt to take a known ticker", true);
    EXPECT_EQ(CreateAndWait(), "Token already exists");
    // Nothing was sent: the button is back once the message has gone.
    EXPECT_TRUE(WaitEvents([&] { return Button()->isEnabled(); }));
}

TEST_F(CreateTokenSession, RefusalsOfTheCentralNode) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    OpenPage();
    // Too little QRV for the fee: 995 of the 1000 go to another account first.
    ASSERT_TRUE(SendQRV(User, Other().Address, "995"));
    Fill("Poor Token", "POOR", "5000", "2", "A token its owner cannot pay for", true);
    EXPECT_EQ(CreateAndWait(), "Insufficient funds");
    EXPECT_TRUE(Status()->IsError());
    EXPECT_EQ(Edit("CreateTokenSymbolEdit")->text(), "POOR") << "the input stays for another try";

    // An expired session.
    ASSERT_EQ(Central->Command("expire-sessions"), "ok");
    Fill("Late Token", "LATE", "5000", "2", "A token after the session expired", true);
    EXPECT_EQ(CreateAndWait(), "Session key expired. Please relogin");

    // A central node that greets, reads the request and never answers: it may have created the
    // token, so the page says so rather than an error to try again on.
    ASSERT_EQ(Central->Command("central-faults silent,silent,silent"), "ok");
    Fill("Lost Token", "LOST", "5000", "2", "A token whose request gets no answer", true);
    EXPECT_EQ(CreateAndWait(), kOutcomeUnknownText);
    EXPECT_FALSE(HasLogLine(ReadLogStream(Base, "tcp"), TLogType::ERROR,
                            "Unknown error during token creating with code 41504"));
    TCSmartKey key;
    for (const char* ticker : {"POOR", "LATE", "LOST"}) {
        EXPECT_FALSE(Core->TryGetSmartKey(ticker, key)) << ticker;
    }
}

TEST_F(CreateTokenSession, ClosingThePageWhileACreationIsPendingStopsCleanly) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    OpenPage();
    ASSERT_NO_FATAL_FAILURE(CloseWhilePending());
}

TEST_F(CreateTokenSession, ClosingTheMainWindowWhileACreationIsPendingStopsCleanly) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    ASSERT_NE(OpenMainWindow(), nullptr);
    Child<QTabWidget>(Window, "Tabs")->setCurrentIndex(2);
    UsePage(Window->CreateTokenPage());
    ASSERT_NO_FATAL_FAILURE(CloseWhilePending());
}

}  // namespace
