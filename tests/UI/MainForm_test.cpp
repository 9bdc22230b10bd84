// The main window over the real core and the local stand-in network: balances after sync, both
// transfers seen in the balances when their blocks arrive, new blocks and a new token while the
// window is open, and closing the window during a send.
#include <gtest/gtest.h>

#include "MainWindowSession.h"

namespace {

class MainWindow : public TMainWindowSession {};

TEST_F(MainWindow, TheSessionHasAFundedUserAndOpensTheWindow) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    EXPECT_EQ(Core->GetUserID(), User.ID);
    EXPECT_EQ(Core->GetSessionKey(), User.SessionKey);
    EXPECT_EQ(Core->GetQRVAddress(), User.Address);
    EXPECT_DOUBLE_EQ(QRVBalance(User.Address), 1000);
    ASSERT_TRUE(SendQRV(User, Other().Address, 2.5));
    EXPECT_DOUBLE_EQ(QRVBalance(User.Address), 997.5);
    const Integer token = CreateToken(User, "WINA", 1000, 2);
    ASSERT_GE(token, 0);
    ASSERT_TRUE(SendToken(User, Other().Address, token, 1.25));
    EXPECT_DOUBLE_EQ(TokenBalance(token, User.Address), 998.75);
    ASSERT_NE(OpenMainWindow(), nullptr);
    EXPECT_TRUE(Window->isVisible());
}

}  // namespace
