// A logged-in session for the main window's tests, over the real core and the local stand-in
// network: zorvik-standin serving a small generated chain with a few tokens, zorvik-central as
// central node and validator. StartSession waits for the download, registers a user and logs it
// in the way the start window does (session key and user ID set in the core, key file saved);
// the user's starting amount (1000 QRV) arrives through sync. Helpers move coins and tokens
// through the central stand-in and wait until the blocks have reached the program.
//
// Waits are generous (30 s): the suite runs under ASan beside other suites on a loaded machine.
#pragma once

#include <gtest/gtest.h>

#include <QPointer>
#include <QWidget>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "App/App.Core.h"
#include "App/App.Strings.h"
#include "Crypto/WordsPool.h"
#include "ProgramOverStandins.h"
#include "UI/Form.Main.h"
#include "UI/StatusLabel.h"
#include "UI/Styles.h"
#include "support/CentralStandin.h"

class TMainWindowSession : public TProgramOverStandins {
public:
    // An account of the central stand-in, with everything its registration and log-in gave.
    struct TUser {
        std::string Login, Password, Address, PublicKey, PrivateKey, KeyFile, SessionKey;
        Integer ID = -1;
    };

    // Ten accounts and 20 coin blocks, two generated tokens (IDs 2 and 3) of 10 blocks each.
    static synctest::TChainSpec SmallChain() {
        return synctest::TChainSpec{10, 20, {{5, 10}, {5, 10}}, 7};
    }

protected:
    // Starts the network and the core, waits for the download, then registers and logs in User.
    // AWaitAccount: also wait until User's account record and starting amount have arrived.
    void StartSession(synctest::TChainSpec ASpec = SmallChain(), bool AWaitAccount = true) {
        Spec = ASpec;
        ASSERT_NO_FATAL_FAILURE(LaunchProgram(ASpec, {}, {}, [](TAppCore& A) {
            A.NodeClient().SetTimings(TSyncTimings().Scaled(0.1));
            A.NodeClient().SetCentralNodeTimings(TestCentralTimings());
        }));
        ASSERT_TRUE(WaitEvents([&] { return Downloaded(); })) << "the download did not finish";
        // What the start window does when the download is over.
        Core->SetLoadingStatus(true);
        ASSERT_NO_FATAL_FAILURE(User = RegisterUser());
        if (AWaitAccount) {
            ASSERT_TRUE(WaitQRVBalance(User.Address, 1000)) << "no starting amount";
        }
        // The core finds the address by the account record when the user ID is set: without
        // AWaitAccount it is empty until the window looks again.
        Core->SetSessionKey(User.SessionKey);
        Core->SetUserID(User.ID);
        if (AWaitAccount) {
            ASSERT_EQ(Core->GetQRVAddress(), User.Address);
        }
    }

    void TearDown() override {
        CloseAndStop();
        FreeProgram();
    }

    // The main window as the start window's log-in makes it (the UI object creates and shows
    // it; MainForm points to it).
    TMainForm* OpenMainWindow() {
        Ui->ShowMainForm();
        Window = MainForm.data();
        WaitEvents([] { return false; }, 20);
        return Window.data();
    }

    // Stops the way the entry does after the window closed: close the window, close the UI
    // object, stop the core; queued work then runs or is dropped. Safe to call twice.
    void CloseAndStop() {
        if (Window) Window->close();
        StopProgram();
        delete MainForm.data();
        MainForm = nullptr;
    }

    // A new account on the central stand-in, registered with a fresh phrase and logged in
    // (its key file saved in the program folder); the core's current user is not changed.
    TUser RegisterUser() {
        TUser user;
        std::string reply;
        try {
            Core->DoReg("*", GenerateSeedPhrase(), user.PublicKey, user.PrivateKey, user.Login,
                        user.Password, user.Address, user.KeyFile);
            reply = Core->DoAuth("*", user.Login, user.Password);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "registration or log-in failed: " << e.what();
            return user;
        }
        const std::vector<std::string> words = SplitString(reply, ' ');
        int32_t id = -1;
        EXPECT_TRUE(words.size() > 4 && TryStrToInt(words[4], id)) << reply;
        if (words.size() > 2) user.SessionKey = words[2];
        user.ID = id;
        EXPECT_TRUE(std::filesystem::exists(user.KeyFile)) << user.KeyFile;
        return user;
    }

    // A second account to send to and receive from, made on first use and waited for until its
    // starting amount has arrived.
    const TUser& Other() {
        if (FOther.ID < 0) {
            FOther = RegisterUser();
            EXPECT_TRUE(WaitQRVBalance(FOther.Address, 1000));
        }
        return FOther;
    }

    // The coin balance of an address in the program's chain files: 0 while it has no record,
    // -1 while its record names a block that does not hold it yet (records and blocks arrive
    // through sync separately).
    double QRVBalance(const std::string& AAddress) {
        Integer index = -1;
        TTokenBase account;
        try {
            if (!Core->TryGetDynQRVBlock(AAddress, index, account)) return 0;
            return Core->GetQRVBalance(index, account);
        } catch (const std::exception&) {
            return -1;
        }
    }
    double TokenBalance(Integer ATokenID, const std::string& AAddress) {
        try {
            return Core->GetTokenBalance(ATokenID, AAddress);
        } catch (const std::exception&) {
            return -1;
        }
    }
    // Handles events until the address's balance is AExpected.
    bool WaitQRVBalance(const std::string& AAddress, double AExpected) {
        return WaitEvents([&] { return Near(QRVBalance(AAddress), AExpected); });
    }
    bool WaitTokenBalance(Integer ATokenID, const std::string& AAddress, double AExpected) {
        return WaitEvents([&] { return Near(TokenBalance(ATokenID, AAddress), AExpected); });
    }

    // Sends coins (AAmount as written, "12.5") through the central stand-in with AFrom's session
    // and waits until the block has reached the program (the receiver's balance moved by AAmount).
    bool SendQRV(const TUser& AFrom, const std::string& ATo, const std::string& AAmount) {
        const double before = QRVBalance(ATo);
        try {
            Core->DoQRVTransfer("*", AFrom.SessionKey, ATo, TDecimalAmount(AAmount));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "coin transfer failed: " << e.what();
            return false;
        }
        return WaitQRVBalance(ATo, before + std::stod(AAmount));
    }

    // A new token of AOwner's (the stand-in gives its creator the whole emission and takes a fee
    // of 10 QRV), waited for until its key and the owner's balance have reached the program.
    // Answers the token ID, or -1.
    Integer CreateToken(const TUser& AOwner, const std::string& ATicker, Int64 AAmount,
                        Integer ADecimals) {
        try {
            Core->DoNewToken("*", AOwner.SessionKey, "Token " + ATicker + " of the window tests",
                             "Token " + ATicker, ATicker, AAmount, ADecimals);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "token creation failed: " << e.what();
            return -1;
        }
        TCSmartKey key;
        if (!WaitEvents([&] { return Core->TryGetSmartKey(ATicker, key); })) return -1;
        if (!WaitTokenBalance(key.SmartID(), AOwner.Address, static_cast<double>(AAmount)))
            return -1;
        return key.SmartID();
    }

    // Sends a token (AAmount as written) through the validator with AFrom's keys and waits until
    // the receiver's balance moved by AAmount.
    bool SendToken(const TUser& AFrom, const std::string& ATo, Integer ATokenID,
                   const std::string& AAmount) {
        const double before = TokenBalance(ATokenID, ATo);
        try {
            Core->DoTokenTransfer("*", AFrom.Address, ATo, Core->GetTokenAddress(ATokenID),
                                  TDecimalAmount(AAmount), AFrom.PrivateKey, AFrom.PublicKey);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "token transfer failed: " << e.what();
            return false;
        }
        return WaitTokenBalance(ATokenID, ATo, before + std::stod(AAmount));
    }

    static bool Near(double A, double B) { return std::fabs(A - B) < 1e-9; }

    synctest::TChainSpec Spec;
    TUser User;
    QPointer<TMainForm> Window;

private:
    bool Downloaded() {
        if (Core->GetQRVChainBlocksCount() < Spec.Blocks) return false;
        const std::vector<TCSmartKey> keys = Core->GetAllSmartKeyBlocks();
        if (keys.size() < Spec.Tokens.size()) return false;
        for (size_t i = 0; i < Spec.Tokens.size(); ++i) {
            if (Core->GetTokenChainBlocksCount(keys[i].SmartID()) < Spec.Tokens[i].second)
                return false;
        }
        return true;
    }

    TUser FOther;
};
