// The core's account, transfer and token commands over real TCP against the local stand-in
// network (node, central node and validator over one chain folder): the exact bytes of every
// command, the error codes of every operation, the key files, the input checks, and the blocks of
// each transfer arriving back through sync.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <functional>
#include <locale>
#include <thread>
#include <vector>

#include "App/App.Commands.h"
#include "App/App.Core.h"
#include "App/App.Exceptions.h"
#include "App/App.KeyFiles.h"
#include "App/App.Paths.h"
#include "App/App.Logs.h"
#include "App/App.Strings.h"
#include "Crypto/Crypto.h"
#include "Net/Net.Client.h"
#include "Net/Net.Data.h"
#include "Sync/SyncTestSupport.h"
#include "support/CentralStandin.h"
#include "support/ExceptionMessage.h"
#include "support/QueueDispatcher.h"
#include "support/RegistrationKeys.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace {

// Splits a reply or command on single spaces. The replies' fields are read by position: field 2 of
// a registration reply is the account ID, field 2 of a log-in reply is the session key, and field
// 3 of a transfer reply is the hash.
std::vector<std::string> Words(const std::string& AText) { return SplitString(AText, ' '); }

// Gives only the permission bits (the mask 0777 drops the file-type bits), so a folder made 0700
// compares equal to 0700.
int ModeOf(const std::string& APath) {
    struct stat st {};
    // A path that cannot be looked up gives -1, which never equals 0700 or 0600, so a missing key
    // file fails the mode checks rather than passing them.
    return ::stat(APath.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// "dd.mm.yyyy hh:mm:ss".
bool IsTimeText(const std::string& AText) {
    // The shape uses '9' for "any digit" and every other character as itself, so a text of 19
    // characters is checked one position at a time.
    const std::string shape = "99.99.9999 99:99:99";
    if (AText.size() != shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = AText[i] >= '0' && AText[i] <= '9';
        // At a '9' position the text must hold a digit. At '.', ' ' or ':' it must hold that exact
        // character: a digit where the shape has '.' fails.
        if (shape[i] == '9' ? !digit : AText[i] != shape[i]) return false;
    }
    return true;
}

// Twelve words; each test uses its own so that each account is new.
std::string Phrase(const std::string& AFirst) {
    // Only the first word tells two phrases apart, since the eleven that follow are always the
    // same. Passing a first word already used (ErrorRepliesRaiseTheirClasses passes "wheel" twice)
    // derives the same keys, and so the same account, again.
    return AFirst + " abandon ability able about above absent absorb abstract absurd abuse access";
}

// A running core whose network is the local stand-in: the stand-in node serves a generated chain,
// zorvik-central keeps the ledger and is the central node, and its validator node (which passes
// the sync commands on to the stand-in node) is the only node of the pool.
class AccountCommands : public ::testing::Test {
protected:
    // The order matters. The chain folder must exist before the servers that serve it start. The
    // central server needs the node's address. The two ports are picked before the settings that
    // name them are written, and every timing is set before Run.
    void SetUp() override {
        // NodesManager is cleared here and in TearDown, so nodes known from an earlier test are
        // not part of this one's pool.
        NodesManager.Clear();
        Data = Dir / "net";
        // The generated chain is written into Data before either server starts, since both read it
        // from that folder.
        synctest::WriteChainFolder(Data, synctest::TChainSpec{10, 20, {}, 7});
        Node = std::make_unique<synctest::TStandin>(Data);
        ASSERT_TRUE(Node->Running());
        // The central server is given the node's address so that its validator can pass sync
        // commands on. CentralArgs lets a derived fixture add arguments; here it adds none.
        Central = std::make_unique<TCentralStandin>(Data, Node->Address(), CentralArgs());
        ASSERT_TRUE(Central->Running());
        Base = Dir / "program";
        std::filesystem::create_directories(Base);
        // Two free loopback ports: the first is the core's listen address, the second its HTTP
        // port.
        const std::vector<int> ports = FreeLoopbackPorts(2);
        // The pool named by nodes holds only the central server's validator node, and the tokens
        // list under [sync] is empty, so no token is followed until one is created.
        WriteFileText(Base + "/settings.ini",
                      "[connections]\nlisten_to=127.0.0.1:" + std::to_string(ports[0]) +
                          "\nnodes=[" + Central->Node() + "]\ncentral_node=" + Central->Central() +
                          "\n[http]\nport=" + std::to_string(ports[1]) + "\n[sync]\ntokens=[]\n");
        Dispatcher = std::make_shared<TQueueDispatcher>();
        Core = std::make_shared<TAppCore>(Dispatcher, Base);
        // The global AppCore points at the same core. TearDown resets it before Core, so that the
        // fixture holds the last reference when the core is released.
        AppCore = Core;
        // The sync timings are scaled to a tenth, so that the waits for blocks arriving through
        // sync stay short.
        Core->NodeClient().SetTimings(TSyncTimings().Scaled(0.1));
        Core->NodeClient().SetCentralNodeTimings(TestCentralTimings());
        TValidatorTimings validator;
        // A bound of 2000 ms on waiting for a validator's answer. It is set explicitly and not
        // scaled with the sync timings.
        validator.ReceiveTimeoutMs = 2000;
        Core->NodeClient().SetValidatorTimings(validator);
        // Run comes after every timing setter, so the core's first connections already use the
        // test timings.
        Core->Run();
    }
    void TearDown() override {
        // The core is stopped while the servers it talks to are still alive. Only then are the
        // servers released.
        if (Core) Core->Stop();
        AppCore.reset();
        Core.reset();
        Central.reset();
        Node.reset();
        NodesManager.Clear();
        // Both globals are put back because KeyFileIsNamedOnlyAfterADecimalAccountID points
        // CentralNodePort at a server of its own. Without this, the next test would reach a closed
        // port.
        CentralNodeHost = kDefaultCentralNodeHost;
        CentralNodePort = kDefaultCentralNodePort;
    }
    virtual std::vector<std::string> CentralArgs() { return {}; }

    struct TUser {
        std::string Reply, PubKey, PrKey, Login, Password, Address, Path, Session, ID;
    };
    // Each call sends two commands to the central server, the registration and then a log-in. The
    // first test checks both by their place in Requests(). A caller's request ID ends up only in
    // the registration command.
    TUser Register(const std::string& APhrase, const std::string& AReqID = "*") {
        TUser u;
        u.Reply =
            Core->DoReg(AReqID, APhrase, u.PubKey, u.PrKey, u.Login, u.Password, u.Address, u.Path);
        u.ID = Words(u.Reply)[2];
        // The log-in reply's field 2 is the session key that the transfer and token commands take.
        u.Session = Words(Core->DoAuth("*", u.Login, u.Password))[2];
        return u;
    }
    // The last request the stand-in received.
    std::string LastRequest() { return Central->Requests().back(); }
    // All four log streams are concatenated, so one search for a secret covers every stream the
    // core writes.
    std::string AllLogs() {
        std::string text;
        for (const char* s : {"connections", "sync", "tcp", "http"}) text += ReadLogStream(Base, s);
        return text;
    }

    // One temporary folder holds both the network's files ("net") and the core's own folder
    // ("program"). Both go when the fixture ends.
    TTempDir Dir;
    std::string Data, Base;
    std::unique_ptr<synctest::TStandin> Node;
    std::unique_ptr<TCentralStandin> Central;
    std::shared_ptr<TQueueDispatcher> Dispatcher;
    std::shared_ptr<TAppCore> Core;
};

TEST_F(AccountCommands, RegisterLogInSendAndSeeTheBlockArriveThroughSync) {
    const std::string phrase = Phrase("zoo");
    // "R7" is the request ID, and it appears as the last field of the registration command sent.
    TUser alice = Register(phrase, "R7");
    // The command as sent: login, password twice, public key, then the request ID.
    EXPECT_EQ(Central->Requests()[0], "RegLight * " + alice.Login + " " + alice.Password + " 1 " +
                                          alice.Password + " " + alice.PubKey + " R7");
    // 130 hex digits starting "04" is the uncompressed form of an elliptic-curve public key: 65
    // bytes.
    EXPECT_EQ(alice.PubKey.size(), 130u);
    EXPECT_EQ(alice.PubKey.substr(0, 2), "04");
    // The address is "0x" followed by the last 40 hex digits of the public key (130 - 90 = 40).
    EXPECT_EQ(alice.Address, "0x" + alice.PubKey.substr(90));
    EXPECT_EQ(alice.Login, alice.Address + kLoginDomain);
    // The password is nine decimal digits, none of them a leading zero. So it reads the same as a
    // number.
    EXPECT_EQ(alice.Password.size(), 9u);
    EXPECT_EQ(alice.Password.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_NE(alice.Password[0], '0');
    // The first account registered on this chain gets ID "11". Bob, registered next, gets "12",
    // which later tests rely on.
    EXPECT_EQ(alice.ID, "11");
    EXPECT_EQ(Central->Requests()[1], "CheckPW * " + alice.Login + " " + alice.Password + " ipa *");
    std::string pub, pr;
    // Recovering from the same phrase gives the same key pair, so keys are derived from the phrase
    // alone.
    Core->DoRecoverKeys(phrase, pub, pr);
    EXPECT_EQ(pub, alice.PubKey);
    EXPECT_EQ(pr, alice.PrKey);

    // The key file: six lines, the last without a line feed; folder 0700, file 0600.
    EXPECT_EQ(alice.Path, KeyFilePath(Base, "11"));
    EXPECT_EQ(ReadFileText(alice.Path),
              "public key:" + alice.PubKey + "\nprivate key:" + alice.PrKey + "\nseed phrase:\"" +
                  phrase + "\"\nlogin:" + alice.Login + "\npassword:" + alice.Password +
                  "\naddress:" + alice.Address);
    // The folder is private to its owner (0700) and the file is readable by the owner only (0600).
    EXPECT_EQ(ModeOf(KeyFolder(Base)), 0700);
    EXPECT_EQ(ModeOf(alice.Path), 0600);

    TUser bob = Register(Phrase("zone"));
    // The amount is given as a TDecimalAmount and appears twice in the command as the digits
    // "12.5".
    const std::string reply =
        Core->DoQRVTransfer("*", alice.Session, bob.Address, TDecimalAmount("12.5"));
    EXPECT_EQ(LastRequest(),
              "TokenTransfer * " + alice.Session + " * " + bob.Address + " 12.5 12.5 *");
    // The transaction hash is read from field 3 of the transfer reply and later found again
    // through sync.
    const std::string hash = Words(reply)[3];
    // The block comes back through sync and the balances move.
    EXPECT_TRUE(WaitUntil([&] {
        try {
            // Each account starts with 1000: Bob gets 1000 + 12.5 = 1012.5 and Alice keeps 1000 -
            // 12.5 = 987.5. Both balances must move before the wait ends.
            return Core->GetQRVBalance(bob.Address) == 1012.5 &&
                   Core->GetQRVBalance(alice.Address) == 987.5;
        } catch (const EAddressNotExistsError&) {
            // Until the account's block has arrived through sync, the balance lookup raises this
            // exception. The wait treats that as "not yet" and does not fail.
            return false;
        }
    }));
    TExplorerTransactionInfo row;
    // The hash is searched only after the wait, because the row comes from the blocks sync brought
    // in.
    ASSERT_TRUE(Core->SearchTransactionByHash(hash, row));
    EXPECT_EQ(row.TransTo, bob.Address);
    EXPECT_EQ(row.Amount, 12.5);

    // The request asks for account 11 by ID, with a fixed text in the field where a session key
    // otherwise goes. The reply carries Alice's public key.
    EXPECT_EQ(Core->GetPubKeyByID("*", 11), "GetUPubliKey * " + alice.PubKey);
    EXPECT_EQ(LastRequest(), "GetUPubliKey * KQTmwub3R58 11 *");
    // The caller's request ID, "R2", is put in the reply even though the command went out with "*"
    // in that place and R2 at its end.
    EXPECT_EQ(Core->GetPubKeyBySessionKey("R2", bob.Session), "GetMyPubliKey R2 " + bob.PubKey);
    EXPECT_EQ(LastRequest(), "GetMyPubliKey * " + bob.Session + " R2");
    // 23 is the block count the central server reports for the generated chain, both in its reply
    // and in what SendToConfirm returns.
    EXPECT_EQ(Core->GetQRVBlocksTotalCount("R3"), "GetBlockCount1 R3 23");
    EXPECT_EQ(LastRequest(), "GetBlockCount1 * * R3");
    // SendToConfirm sends a prepared command text as it is and adds the caller's request ID to the
    // reply.
    EXPECT_EQ(Core->SendToConfirm("R4", "GetBlockCount1 * *"), "GetBlockCount1 R4 23");

    // No secret in any log.
    const std::string logs = AllLogs();
    // The seed phrase is searched for too, alongside the passwords, the private key and the
    // session keys.
    for (const std::string& secret :
         {alice.Password, alice.PrKey, alice.Session, bob.Password, bob.Session, phrase}) {
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
    }
}

TEST_F(AccountCommands, CreateATokenAndTransferItThroughTheValidator) {
    TUser alice = Register(Phrase("wolf"));
    TUser bob = Register(Phrase("wood"));
    // The command below shows that the information and name lose their outer blanks and angle
    // brackets and that the ticker is upper-cased: " tst " becomes "TST".
    const std::string reply = Core->DoNewToken("R5", alice.Session, " <Token> for the tests ",
                                               "Test <token>", " tst ", 1000, 2);
    // The creation time twice, as "dd.mm.yyyy hh:mm:ss".
    const std::string sentToken = LastRequest();
    // The creation time follows the marker "<2> <6> <2> <". That marker is 13 characters long, so
    // the time starts at timeAt + 13 and runs for 19 characters.
    const size_t timeAt = sentToken.find("<2> <6> <2> <");
    ASSERT_NE(timeAt, std::string::npos) << sentToken;
    const std::string time = sentToken.substr(timeAt + 13, 19);
    EXPECT_TRUE(IsTimeText(time)) << time;
    EXPECT_EQ(sentToken, "AddNewIcoToken R5 <" + alice.Session +
                             "> <0> <Token for the tests> <Test token> <TST> <1000> <2> <6> <2> <" +
                             time + "> <" + time + "> <3> R5");
    // Field 3 of the creation reply is the new token's ID.
    const Integer id = StrToInt(Words(reply)[3]);
    // Registered and followed through sync.
    TCSmartKey key;
    // The smart key is found only once its registry record has arrived through sync, hence the
    // wait.
    ASSERT_TRUE(WaitUntil([&] { return Core->TryGetSmartKey("TST", key); }));
    EXPECT_EQ(key.SmartID(), id);
    // The registry record arrives as the central node wrote it into the network's files.
    const auto written = RecordsFromBytes<TCSmartKey>(ReadFileBytes(Data + "/smartc/smartkey.db"));
    // The record is picked by ticker, because the registry file holds the records of every token
    // in the generated chain too.
    const auto record = std::find_if(written.begin(), written.end(), [](const TCSmartKey& AKey) {
        return AKey.Abreviature() == "TST";
    });
    ASSERT_NE(record, written.end());
    // The byte comparison shows that the record came through sync unchanged.
    EXPECT_EQ(key.ToBytes(), record->ToBytes());
    // Creating the token adds its ID to the tokens followed, which started empty in the settings.
    EXPECT_TRUE(WaitUntil([&] {
        auto followed = Core->GetTokensToSynchronize();
        return std::find(followed.begin(), followed.end(), id) != followed.end();
    }));
    // A ticker names the token whose registration has it: the registration comes by its own
    // way, after the registry record or before it.
    TTokenICODat registration;
    ASSERT_TRUE(WaitUntil([&] { return Core->TryGetTokenICOByID(id, registration); }));
    EXPECT_EQ(registration.Abreviature(), "TST");
    // The lower-case "tst" finds the token registered as "TST", so the ticker lookup ignores case.
    const std::string token = Core->GetTokenAddress("tst");
    EXPECT_EQ(token, key.key1());
    EXPECT_EQ(Core->GetTokenAddress(id), token);
    // Creating a second token with the same ticker raises ETokenAlreadyExists with an empty
    // message.
    EXPECT_EQ(MessageOf<ETokenAlreadyExists>([&] {
                  Core->DoNewToken("*", alice.Session, "Token for the tests", "Test token", "TST",
                                   1000, 2);
              }),
              "");

    const std::string sent = Core->DoTokenTransfer(
        "*", alice.Address, bob.Address, token, TDecimalAmount("2.5"), alice.PrKey, alice.PubKey);
    // The validator's answer has "OK" as field 2.
    EXPECT_EQ(Words(sent)[2], "OK");
    // The validator got the signed line of the request's own fields, lower-case signature.
    const std::string from = alice.Address.substr(2), to = bob.Address.substr(2),
                      tokenHex = token.substr(2);
    const std::string sentTransfer = LastRequest();
    // The signature is the first field after the "> " that closes the signed line, up to the next
    // blank.
    const size_t sigAt = sentTransfer.find("> ") + 2;
    const std::string signature = sentTransfer.substr(sigAt, sentTransfer.find(' ', sigAt) - sigAt);
    // Only lower-case hex digits are allowed in the signature.
    EXPECT_EQ(signature.find_first_not_of("0123456789abcdef"), std::string::npos) << signature;
    EXPECT_EQ(sentTransfer, "100 TknCTransfer * " + from + " " + to + " 2.5 <" + from + " " + to +
                                " " + tokenHex + " 2.5> " + signature + " " + alice.PubKey + " " +
                                tokenHex);
    // Bob gets 2.5 of the 1000 tokens, and Alice keeps 1000 - 2.5 = 997.5.
    EXPECT_TRUE(WaitUntil([&] { return Core->GetTokenBalance(id, bob.Address) == 2.5; }));
    EXPECT_EQ(Core->GetTokenBalance(id, alice.Address), 997.5);

    // The validator's codes.
    EXPECT_EQ(MessageOf<EInvalidSignError>([&] {
                  // Signing with Bob's private key while presenting Alice's public key makes the
                  // validator answer with the invalid-signature code.
                  Core->DoTokenTransfer("*", alice.Address, bob.Address, token, 1, bob.PrKey,
                                        alice.PubKey);
              }),
              "");
    EXPECT_EQ(MessageOf<EInsufficientFundsError>([&] {
                  // 5000 is more than Alice's 997.5, so the validator answers that the funds are
                  // missing.
                  Core->DoTokenTransfer("*", alice.Address, bob.Address, token, 5000, alice.PrKey,
                                        alice.PubKey);
              }),
              "");
    // From here on the central server's validator is ordered to fail in set ways. Each order is
    // given just before the transfer it is meant for.
    Central->Command("validator-faults hold");
    EXPECT_EQ(MessageOf<ERequestInProgressError>([&] {
                  Core->DoTokenTransfer("*", alice.Address, bob.Address, token, 1, alice.PrKey,
                                        alice.PubKey);
              }),
              "");
    // A validator that received the transfer and closed without an answer may have carried it
    // out: it is not sent to another validator, and its outcome is unknown ("try later" could
    // move the tokens twice).
    Central->Command("validator-faults close");
    // A closed connection raises EOutcomeUnknownError rather than a code that would invite sending
    // again.
    EXPECT_THROW(
        Core->DoTokenTransfer("*", alice.Address, bob.Address, token, 1, alice.PrKey, alice.PubKey),
        EOutcomeUnknownError);
    // The window's variant: that reaches the window as the outcome-unknown reply.
    Central->Command("validator-faults close");
    std::vector<std::string> replies;
    // The callback variant does not raise. Its reply goes through the dispatcher and reaches the
    // callback only when Dispatcher runs it.
    Core->DoTokenTransfer("*", alice.Address, bob.Address, token, 1, alice.PrKey, alice.PubKey,
                          [&](const std::string& AReply) { replies.push_back(AReply); });
    // The count grows by one for each callback expected so far: 1 here, 2 after the next transfer.
    ASSERT_TRUE(Dispatcher->WaitAndRun(1));
    EXPECT_EQ(replies, std::vector<std::string>{kOutcomeUnknownReply});
    // No fault is ordered before this transfer, and it goes through.
    Core->DoTokenTransfer("*", alice.Address, bob.Address, token, 1, alice.PrKey, alice.PubKey,
                          [&](const std::string& AReply) { replies.push_back(AReply); });
    ASSERT_TRUE(Dispatcher->WaitAndRun(2));
    EXPECT_EQ(Words(replies.at(1))[2], "OK");
    // 2.5 + 1 = 3.5. Only this last transfer added to Bob's balance, not the held or closed ones.
    EXPECT_TRUE(WaitUntil([&] { return Core->GetTokenBalance(id, bob.Address) == 3.5; }));

    const std::string logs = AllLogs();
    for (const std::string& secret : {alice.Password, alice.PrKey, alice.Session, bob.PrKey}) {
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
    }
}

TEST_F(AccountCommands, ErrorRepliesRaiseTheirClasses) {
    TUser alice = Register(Phrase("wheel"));
    TUser bob = Register(Phrase("whale"));
    std::string a, b, c, d, e, f;
    // "ipa" plus 31 characters is the shape of a session key that passes the input checks (34
    // characters). The central server answers that this one has expired.
    const std::string expired = "ipa" + std::string(31, 'x');
    struct TCase {
        std::string Name;
        std::function<void()> Call;
        std::string Class;
    };
    // Gives the name of the class raised, or "none" when nothing is raised. For EUnknownError the
    // message is added, so a numeric code in it can be compared too.
    auto raisedClass = [](const std::function<void()>& ACall) -> std::string {
        try {
            ACall();
        } catch (const EAccAlreadyExistsError&) {
            return "EAccAlreadyExistsError";
        } catch (const EAuthError&) {
            return "EAuthError";
        } catch (const EKeyExpiredError&) {
            return "EKeyExpiredError";
        } catch (const EAddressNotExistsError&) {
            return "EAddressNotExistsError";
        } catch (const EInsufficientFundsError&) {
            return "EInsufficientFundsError";
        } catch (const ESameAddressesError&) {
            return "ESameAddressesError";
        } catch (const ENoInfoForThisAccountError&) {
            return "ENoInfoForThisAccountError";
        } catch (const EUnknownError& e) {
            return std::string("EUnknownError ") + e.what();
        }
        return "none";
    };
    // Each case is run with its name attached to the expectation, so a failure names the
    // operation.
    const TCase cases[] = {
        {"account exists", [&] { Core->DoReg("*", Phrase("wheel"), a, b, c, d, e, f); },
         "EAccAlreadyExistsError"},
        {"unknown login", [&] { Core->DoAuth("*", "nobody@x.y", "123"); }, "EAuthError"},
        {"wrong password", [&] { Core->DoAuth("*", alice.Login, "1"); }, "EAuthError"},
        {"expired session", [&] { Core->DoQRVTransfer("*", expired, bob.Address, 1); },
         "EKeyExpiredError"},
        {"unknown receiver",
         [&] { Core->DoQRVTransfer("*", alice.Session, "0x" + std::string(40, 'e'), 1); },
         "EAddressNotExistsError"},
        {"same address", [&] { Core->DoQRVTransfer("*", alice.Session, alice.Address, 1); },
         "ESameAddressesError"},
        {"too much", [&] { Core->DoQRVTransfer("*", alice.Session, bob.Address, 5000); },
         "EInsufficientFundsError"},
        {"token, expired session",
         [&] {
             // The same expired session for token creation, with the ticker "EXP" so that it can
             // clash with no other token.
             Core->DoNewToken("*", expired, "Token for the tests", "Test token", "EXP", 1000, 2);
         },
         "EKeyExpiredError"},
        {"unknown account", [&] { Core->GetPubKeyByID("*", 999); }, "EAddressNotExistsError"},
        {"account without key", [&] { Core->GetPubKeyByID("*", 1); }, "ENoInfoForThisAccountError"},
        {"key of an expired session", [&] { Core->GetPubKeyBySessionKey("*", expired); },
         "EKeyExpiredError"},
    };
    // Each case must raise exactly its named class. An exception outside the list is not caught
    // and fails the test.
    for (const TCase& c : cases) EXPECT_EQ(raisedClass(c.Call), c.Class) << c.Name;
    // The account that existed got no second key file, and the keys written ahead of the refused
    // registration are gone.
    EXPECT_FALSE(FileExists(KeyFilePath(Base, "13")));
    // Only the two accounts registered in this test have key files. The refused registration of
    // the "wheel" phrase left no file behind.
    EXPECT_EQ(KeyFolderNames(Base), (std::vector<std::string>{"keys_11.txt", "keys_12.txt"}));

    // An unreachable central node: the blocking variants raise EUnknownError "15", the window's
    // get the reply itself.
    Central.reset();
    // With the central server gone, DoAuth raises EUnknownError whose message is "15".
    EXPECT_EQ(raisedClass([&] { Core->DoAuth("*", alice.Login, alice.Password); }),
              "EUnknownError 15");
    // The variant that returns the reply gives the error reply text instead of raising.
    EXPECT_EQ(Core->GetQRVBlocksTotalCount("*"), "URKError * * 15");
    std::vector<std::string> replies;
    Core->DoAuth("*", alice.Login, alice.Password,
                 [&](const std::string& AReply) { replies.push_back(AReply); });
    // The callback variant, with the server gone, still delivers its reply through the dispatcher.
    ASSERT_TRUE(Dispatcher->WaitAndRun(1));
    EXPECT_EQ(replies, std::vector<std::string>{"URKError * * 15"});
}

TEST_F(AccountCommands, WindowVariantsCallBackWithTheRawReply) {
    const std::string phrase = Phrase("wink");
    std::vector<std::string> replies;
    auto record = [&](const std::string& AReply) { replies.push_back(AReply); };
    // The callback variant's reply is six space-separated fields: public key, private key, login,
    // password, address, and the key file path in quotes.
    Core->DoReg("*", phrase, record);
    ASSERT_TRUE(Dispatcher->WaitAndRun(1));
    std::vector<std::string> reg = Words(replies.at(0));
    ASSERT_EQ(reg.size(), 6u) << replies[0];
    std::string pub, pr;
    Core->DoRecoverKeys(phrase, pub, pr);
    EXPECT_EQ(reg[0], pub);
    EXPECT_EQ(reg[1], pr);
    EXPECT_EQ(reg[2], "0x" + pub.substr(90) + kLoginDomain);
    EXPECT_EQ(reg[4], "0x" + pub.substr(90));
    // The path is quoted, so one containing blanks still stays a single field.
    EXPECT_EQ(reg[5], "\"" + KeyFilePath(Base, "11") + "\"");
    // Registering the same phrase again answers with code 829 and writes no second key file.
    Core->DoReg("*", phrase, record);
    ASSERT_TRUE(Dispatcher->WaitAndRun(2));
    EXPECT_EQ(replies.at(1), "URKError * * 829");
    EXPECT_EQ(KeyFolderNames(Base), std::vector<std::string>{"keys_11.txt"});

    // The login and password are taken from the fields of the reply for the callback variant.
    Core->DoAuth("*", reg[2], reg[3], record);
    ASSERT_TRUE(Dispatcher->WaitAndRun(3));
    const std::string session = Words(replies.at(2))[2];
    // A receiver unknown to the central server answers with code 55 in the reply.
    Core->DoQRVTransfer("*", session, "0x" + std::string(40, 'e'), 1, record);
    ASSERT_TRUE(Dispatcher->WaitAndRun(4));
    EXPECT_EQ(replies.at(3), "URKError * * 55");
    Core->DoNewToken("*", session, "Token for the tests", "Test token", "WIN", 1000, 2, record);
    ASSERT_TRUE(Dispatcher->WaitAndRun(5));
    // The token-creation reply has four fields; field 3 is the token ID, as in the blocking
    // variant.
    EXPECT_EQ(Words(replies.at(4)).size(), 4u);
}

// The keys were written ahead, but the account's key file cannot take them (a folder holds its
// name): the account exists by now, so its credentials still reach the caller, and its keys stay
// in their pending file.
TEST_F(AccountCommands, RegistrationKeepsTheCredentialsWhenTheKeyFileCannotBeWritten) {
    // Folders are placed where the key files of accounts 11 and 12 belong. These are the IDs the
    // two registrations below get, so neither key file can be written.
    std::filesystem::create_directories(KeyFilePath(Base, "11"));
    std::filesystem::create_directories(KeyFilePath(Base, "12"));
    TUser carol;
    carol.Reply = Core->DoReg("*", Phrase("wise"), carol.PubKey, carol.PrKey, carol.Login,
                              carol.Password, carol.Address, carol.Path);
    EXPECT_EQ(Words(carol.Reply)[2], "11");
    // An empty path tells the caller that no key file was written, while the ID, keys and password
    // are still returned.
    EXPECT_EQ(carol.Path, "");
    EXPECT_EQ(carol.PrKey.empty(), false);
    EXPECT_EQ(carol.Password.size(), 9u);
    std::vector<std::string> replies;
    Core->DoReg("*", Phrase("wish"), [&](const std::string& AReply) { replies.push_back(AReply); });
    ASSERT_TRUE(Dispatcher->WaitAndRun(1));
    std::vector<std::string> reg = Words(replies.at(0));
    ASSERT_EQ(reg.size(), 6u);
    // The callback variant shows the missing file as an empty quoted field.
    EXPECT_EQ(reg[5], "\"\"");
    EXPECT_NE(ReadLogStream(Base, "connections").find("the key file was not written"),
              std::string::npos);
    // The keys written ahead stay in the pending file named after the address, seed phrase
    // included.
    EXPECT_NE(ReadFileText(KeyFolder(Base) + "/pending_" + carol.Address + ".txt")
                  .find("seed phrase:\"" + Phrase("wise") + "\""),
              std::string::npos);
}

// Keys that cannot be written ahead whole (the key folder is a plain file or a link to nothing,
// the disk is full before or within the pending file, or its sync fails): the registration is not
// sent, the caller (blocking or window) hears why with the key folder named, and nothing is left
// in the folder. Once the folder takes files, the registration goes and its keys are whole.
TEST_F(AccountCommands, ARegistrationWhoseKeysCannotBeWrittenAheadIsNotSent) {
    // Each case breaks the key folder or writing, registers, and then mends it before the next
    // case. So the cases do not add up.
    const std::string folder = KeyFolder(Base);
    struct TCase {
        const char* Why;
        std::function<void()> Break, Mend;
        const char* Reason;
    };
    const TCase cases[] = {
        {"the key folder is a plain file", [&] { WriteFileText(folder, "x"); },
         [&] { std::filesystem::remove(folder); }, "It is not a folder"},
        {"the key folder is a link to nothing",
         [&] { std::filesystem::create_symlink(Base + "/gone", folder); },
         [&] { std::filesystem::remove(folder); }, "It is a link to nothing"},
        {"the disk is full at once", [] { SetWriteLimitForTests(0, "keys/"); },
         [] { SetWriteLimitForTests(-1); }, "No space left on device"},
        {"the disk is full within the keys", [] { SetWriteLimitForTests(100, "keys/"); },
         [] { SetWriteLimitForTests(-1); }, "No space left on device"},
        {"the sync fails", [] { SetWriteLimitForTests(-1, "keys/", true); },
         [] { SetWriteLimitForTests(-1); }, "Input/output error"},
    };
    // Every case gets its own first word, so no phrase is registered twice when a case fails.
    const char* const firstWords[] = {"year", "yellow", "you", "young", "youth"};
    int word = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Why);
        // The request count is taken before the break, so any command sent during the case would
        // show up as a difference.
        const size_t requestsBefore = Central->Requests().size();
        c.Break();
        const std::string expected =
            "The registration was not sent, as its keys could not be written ahead: Cannot write "
            "in the key folder \"" +
            folder + "\". " + c.Reason;
        std::string a, b, d, e, f, g;
        const std::string phrase = Phrase(firstWords[word++]);
        // Both variants raise at once, with the same message. The callback variant does not defer
        // the failure to its callback.
        EXPECT_EQ(MessageOf<EKeyFolderError>([&] { Core->DoReg("*", phrase, a, b, d, e, f, g); }),
                  expected);
        EXPECT_EQ(MessageOf<EKeyFolderError>(
                      [&] { Core->DoReg("*", phrase, [](const std::string&) {}); }),
                  expected);
        c.Mend();
        // Nothing reached the central node, nothing stays in the folder, and no reply is owed.
        EXPECT_EQ(Central->Requests().size(), requestsBefore);
        EXPECT_TRUE(KeyFolderNames(Base).empty());
        // The failed callback variant leaves no reply queued, so nothing will call back later.
        EXPECT_EQ(Dispatcher->Pending(), 0u);
        EXPECT_NE(ReadLogStream(Base, "connections").find(expected), std::string::npos);
    }
    // Once the folder is mended, a registration is sent and its key file holds the keys the
    // central server recorded.
    TUser dave = Register(Phrase("zero"));
    TCentralAccount account;
    ASSERT_TRUE(LastCentralAccount(Data, account));
    EXPECT_EQ(account.ID, dave.ID);
    EXPECT_TRUE(HoldsTheKeysOf(dave.Path, account));
    EXPECT_EQ(KeyFolderNames(Base), std::vector<std::string>{"keys_" + dave.ID + ".txt"});
}

// An account whose key file is there already (keys saved for it before) keeps what it holds: the
// registration's lines are added after it, as every key file only grows.
TEST_F(AccountCommands, ARegistrationAddsToAKeyFileThatIsThereAlready) {
    std::string pub;
    // Sixty-four '4' digits form a valid private key, and its public key is derived from it.
    ASSERT_TRUE(TryGetPublicKey(std::string(64, '4'), pub));
    // The file is made for ID 11, the ID the next registration gets, so registering finds it
    // already there.
    AppendKeyFileLines(Base, KeyFilePath(Base, "11"),
                       "public key:" + pub + "\nprivate key:" + std::string(64, '4') + "\n");
    TUser alice = Register(Phrase("width"));
    ASSERT_EQ(alice.ID, "11");
    // The earlier lines stay first, and the registration's lines follow them unchanged.
    EXPECT_EQ(ReadFileText(alice.Path),
              "public key:" + pub + "\nprivate key:" + std::string(64, '4') + "\n" +
                  RegistrationKeyLines(alice.PubKey, alice.PrKey, Phrase("width"), alice.Login,
                                       alice.Password, alice.Address));
    EXPECT_EQ(KeyFolderNames(Base), std::vector<std::string>{"keys_11.txt"});
}

TEST_F(AccountCommands, KeyFileIsNamedOnlyAfterADecimalAccountID) {
    // A central node whose reply names a path where the account ID belongs.
    TScriptedServer central({[](int AFd) {
        // The scripted central node greets, reads exactly one request line, and answers with a
        // path text in the field where the account ID goes.
        SendText(AFd, "Welcome CN9 ready\r\n");
        ReadRequestLine(AFd);
        SendText(AFd, "RegLight * ../../evil\r\n");
        // It then keeps the connection open until the core closes it.
        WaitClientClose(AFd);
    }});
    // The core's central node is redirected to this server. TearDown restores the default port.
    CentralNodePort = central.Port();
    std::string a, b, c, d, e, f;
    EXPECT_EQ(MessageOf<Exception>([&] { Core->DoReg("*", Phrase("wine"), a, b, c, d, e, f); }),
              "The registration reply names no account ID; no key file was written");
    // The account may exist all the same: its keys stay in their pending file, and no file is
    // named after the reply.
    const std::vector<std::string> names = KeyFolderNames(Base);
    ASSERT_EQ(names.size(), 1u);
    // The pending file is named after the address, which DoReg gave in its fifth output (e).
    EXPECT_EQ(names[0], "pending_" + e + ".txt");
    EXPECT_NE(
        ReadFileText(KeyFolder(Base) + "/" + names[0]).find("seed phrase:\"" + Phrase("wine")),
        std::string::npos);
    // No file was made at the place the reply's path text would reach.
    EXPECT_FALSE(std::filesystem::exists(Dir / "evil.txt"));
}

TEST_F(AccountCommands, AShortPrivateKeyIsPaddedAndStillSigns) {
    // A key below 2^247 has a text of 62 digits; padded with zeros it names the same key.
    const std::string shortKey = "7" + std::string(61, '3');
    // "7" followed by 61 threes is 62 hex digits whose top digit is below 8, so the key is below
    // 2^247. That derives a public key all the same.
    std::string pub;
    ASSERT_TRUE(TryGetPublicKey(shortKey, pub));
    const std::string address = "0x" + pub.substr(90);
    // Its owner has an account but no tokens: the validator checks the signature first and then
    // answers that the funds are missing.
    Core->NodeClient().DoRequest("*", "RegLight * " + address + "@x.y 1 1 1 " + pub);
    // Bob's token is created next. The short key's owner holds none of it.
    TUser bob = Register(Phrase("woman"));
    Core->DoNewToken("*", bob.Session, "Token for the tests", "Test token", "PAD", 1000, 2);
    TCSmartKey key;
    ASSERT_TRUE(WaitUntil([&] { return Core->TryGetSmartKey("PAD", key); }));
    // Insufficient funds can be answered only after the signature was accepted. So the padded key
    // signed correctly.
    EXPECT_THROW(Core->DoTokenTransfer("*", address, bob.Address, key.key1(), 1, shortKey, pub),
                 EInsufficientFundsError);
    // 66 and 63 digits are both refused before sending, unlike the 62 digits above.
    for (const std::string& bad : {std::string(66, '1'), std::string(63, '1')}) {
        EXPECT_EQ(MessageOf<EValidError>([&] {
                      Core->DoTokenTransfer("*", address, bob.Address, key.key1(), 1, bad, pub);
                  }),
                  "invalid private key");
    }
}

TEST_F(AccountCommands, SavedKeysAreAppendedAsWholeLines) {
    TUser alice = Register(Phrase("wrap"));
    // The user ID chosen here selects the key file that the save and extract calls below use.
    Core->SetUserID(StrToInt(alice.ID));
    // The file ends without a line feed; the next append starts on a line of its own.
    ASSERT_TRUE(Core->TrySaveKeysToFile(alice.PrKey));
    const std::string text = ReadFileText(alice.Path);
    EXPECT_NE(text.find("\naddress:" + alice.Address + "\npublic key:" + alice.PubKey +
                        "\nprivate key:" + alice.PrKey + "\n"),
              std::string::npos);
    std::string pr, pub;
    Core->TryExtractPrivateKeyFromFile(pr, pub);
    EXPECT_EQ(pr, alice.PrKey);
    EXPECT_EQ(pub, alice.PubKey);
    // A key that is not hex, or one followed by a line feed, is refused and writes nothing.
    EXPECT_FALSE(Core->TrySaveKeysToFile("zz"));
    EXPECT_FALSE(Core->TrySaveKeysToFile(alice.PrKey + "\n"));

    // Sixteen writers at once: every line whole.
    std::vector<std::thread> writers;
    // Each writer appends a public/private pair to the same file at once.
    for (int i = 0; i < 16; ++i) {
        writers.emplace_back([&] { EXPECT_TRUE(Core->TrySaveKeysToFile(alice.PrKey)); });
    }
    for (auto& t : writers) t.join();
    const std::vector<std::string> lines = SplitString(ReadFileText(alice.Path), '\n');
    size_t pairs = 0;
    for (const std::string& line : lines) {
        if (line == "public key:" + alice.PubKey) ++pairs;
        // Every line is empty, one of the two key lines, or some other "name:value" line. A line
        // cut into or mixed with another fails this.
        EXPECT_TRUE(line.empty() || line == "public key:" + alice.PubKey ||
                    line == "private key:" + alice.PrKey || line.find(':') != std::string::npos)
            << line;
    }
    // 18 = 1 pair from the registration + 1 from the first save + 16 from the writers.
    EXPECT_EQ(pairs, 18u);
    EXPECT_EQ(ModeOf(alice.Path), 0600);

    // With no user selected, no key file is named, and extracting raises EFileNotExistsError.
    Core->SetUserID(-1);
    EXPECT_THROW(Core->TryExtractPrivateKeyFromFile(pr, pub), EFileNotExistsError);
}

// The checks run before anything is sent, with the operations' own messages.
TEST_F(AccountCommands, InputIsCheckedBeforeAnythingIsSent) {
    // The key has the accepted session shape: "ipa" plus 31 characters. Each case changes one
    // thing: upper case, length 35, or a trailing line feed.
    const std::string key = "ipa" + std::string(31, 'k');
    const std::string addr = "0x" + std::string(40, 'a'), addr2 = "0x" + std::string(40, 'b');
    // A private key of 64 hex digits, and a public key of "04" plus 128 digits (130 in all), both
    // shaped to pass the checks.
    const std::string pr(64, '1'), pub = "04" + std::string(128, 'c');
    std::string a, b, c, d, e, f;
    struct TCase {
        std::function<void()> Call;
        std::string Message;
    };
    // Each case breaks one input. A blank, a carriage return or a line feed inside a field would
    // split the command text, so each is refused.
    const TCase cases[] = {
        {[&] { Core->DoReg("*", "one two", a, b, c, d, e, f); }, "incorrect seed phrase"},
        {[&] { Core->DoReg("*", Phrase("a") + " ", a, b, c, d, e, f); }, "incorrect seed phrase"},
        {[&] { Core->DoRecoverKeys("a  b c d e f g h i j k l", a, b); }, "incorrect seed phrase"},
        {[&] { Core->DoAuth("*", "nobody@example", "pw"); }, "incorrect login"},
        {[&] { Core->DoAuth("*", "a b@x.y", "pw"); }, "incorrect login"},
        {[&] { Core->DoAuth("*", "a@x.y\r", "pw"); }, "incorrect login"},
        {[&] { Core->DoAuth("*", "a@x.y", ""); }, "incorrect password"},
        {[&] { Core->DoAuth("*", "a@x.y", "pw\rCheckPW"); }, "incorrect password"},
        {[&] { Core->DoQRVTransfer("*", "IPA" + key.substr(3), addr, 1); },
         "incorrect session key"},
        {[&] { Core->DoQRVTransfer("*", key + "k", addr, 1); }, "incorrect session key"},
        {[&] { Core->DoQRVTransfer("*", "ipa" + std::string(30, 'k') + "\n", addr, 1); },
         "incorrect session key"},
        {[&] { Core->DoQRVTransfer("*", key, addr, 0); }, "incorrect amount"},
        {[&] { Core->DoQRVTransfer("*", key, addr, -1); }, "incorrect amount"},
        {[&] { Core->DoQRVTransfer("*", key, addr, TDecimalAmount("1e18")); }, "incorrect amount"},
        {[&] { Core->DoQRVTransfer("*", key, addr, TDecimalAmount("12345678901.12345678")); },
         "incorrect amount"},
        {[&] { Core->DoQRVTransfer("*", key, addr + " 1", 1); }, "invalid address \"to\""},
        {[&] { Core->DoQRVTransfer("*", key, addr + "\r", 1); }, "invalid address \"to\""},
        {[&] { Core->GetPubKeyByID("*", -1); }, "invalid account ID"},
        {[&] { Core->GetPubKeyBySessionKey("*", "ipa"); }, "incorrect session key"},
        {[&] { Core->DoNewToken("*", key, "short", "Test token", "TST", 1000, 2); },
         "invalid token information"},
        {[&] { Core->DoNewToken("*", key, "Long enough\rinfo", "Test token", "TST", 1000, 2); },
         "invalid token information"},
        {[&] { Core->DoNewToken("*", key, "Long enough info", "ab", "TST", 1000, 2); },
         "invalid token name"},
        {[&] { Core->DoNewToken("*", key, "Long enough info", "Test token", "1TS", 1000, 2); },
         "invalid ticker"},
        {[&] { Core->DoNewToken("*", key, "Long enough info", "Test token", "TST", 999, 2); },
         "invalid amount value"},
        {[&] { Core->DoNewToken("*", key, "Long enough info", "Test token", "TST", 1000, 9); },
         "invalid decimals value"},
        {[&] {
             // 9999999999999999 with 3 decimals is refused. With 2 decimals it is accepted
             // (NewTokenFeeAndAccountIDs).
             Core->DoNewToken("*", key, "Long enough info", "Test token", "TST", 9999999999999999LL,
                              3);
         },
         "invalid decimals value"},
        {[&] { Core->DoTokenTransfer("*", addr.substr(0, 41), addr2, addr, 1, pr, pub); },
         "invalid address \"from\""},
        {[&] { Core->DoTokenTransfer("*", addr, addr2.substr(0, 41), addr, 1, pr, pub); },
         "invalid address \"to\""},
        {[&] {
             Core->DoTokenTransfer("*", addr, addr2, "0x" + std::string(39, 'c'), 0, pr, pub,
                                   nullptr);
         },
         "invalid smartcontract address"},
        {[&] {
             // 40 hex digits without "0x" pass the contract address check, so the zero amount is
             // what gets refused.
             Core->DoTokenTransfer("*", addr, addr2, std::string(40, 'c'), 0, pr, pub, nullptr);
         },
         "invalid amount value"},
        {[&] {
             Core->DoTokenTransfer("*", addr, addr2, std::string(40, 'c'), 1, pr + "1", pub,
                                   nullptr);
         },
         "invalid private key"},
        {[&] {
             Core->DoTokenTransfer("*", addr, addr2, std::string(40, 'c'), 1, pr, pub + "c",
                                   nullptr);
         },
         "invalid public key"},
        {[&] {
             // A 64-digit key is refused as a private key all the same.
             Core->DoTokenTransfer("*", addr, addr2, std::string(40, 'c'), 1,
                                   "f" + std::string(63, '1'), pub, nullptr);
         },
         "invalid private key"},
        {[&] { Core->SendToConfirm("*", "GetBlockCount1 * *\rRegLight"); }, "invalid request"},
        {[&] { Core->GetTokenAddress(-1); }, "invalid token ID"},
        {[&] { Core->GetTokenAddress(" "); }, "invalid ticker"},
        {[&] { Core->GetNewTokenFee(999, 2); }, "invalid amount value"},
    };
    const size_t before = Central->Requests().size();
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(MessageOf<EValidError>(cases[i].Call), cases[i].Message) << "case " << i;
    }
    // None of the refused calls reached the central server.
    EXPECT_EQ(Central->Requests().size(), before);
    // The same address on both sides passes the input checks and is refused with its own class
    // rather than EValidError.
    EXPECT_THROW(Core->DoTokenTransfer("*", addr, addr, addr, 0, pr, pub), ESameAddressesError);
    EXPECT_THROW(Core->DoTokenTransfer("*", addr, addr2, std::string(40, 'c'), 1, pr, pub),
                 ESmartNotExistsError);
    EXPECT_THROW(Core->GetTokenAddress("NONE"), ESmartNotExistsError);
    EXPECT_THROW(Core->GetTokenAddress(77), ESmartNotExistsError);
    // No callback was posted to the dispatcher by any of the refused calls.
    EXPECT_EQ(Dispatcher->Posted(), 0u);
}

// Token information is 10 to 255 characters; a letter outside ASCII is one character of two
// bytes in the command text.
TEST_F(AccountCommands, TokenInformationLengthCountsCharactersNotBytes) {
    TUser alice = Register(Phrase("walnut"));
    auto repeat = [](const std::string& AChar, size_t ACount) {
        std::string text;
        for (size_t i = 0; i < ACount; ++i) text += AChar;
        return text;
    };
    // "é" in UTF-8 is two bytes, so the byte count is always twice the character count here.
    const std::string e = "\xc3\xa9";  // one character, two bytes
    struct TCase {
        std::string Info;
        bool Accepted;
        const char* Ticker;
    };
    // 9 characters is refused even at 18 bytes, 10 is accepted, and 256 is refused. Each case has
    // its own ticker, so accepted tokens never clash.
    const TCase cases[] = {
        {repeat(e, 6), false, "UTFA"},    // 12 bytes, 6 characters
        {repeat(e, 9), false, "UTFB"},    // 18 bytes, 9 characters
        {repeat(e, 10), true, "UTFC"},    // the shortest
        {repeat(e, 200), true, "UTFD"},   // 400 bytes, 200 characters
        {repeat(e, 255), true, "UTFE"},   // the longest
        {repeat(e, 256), false, "UTFF"},  // one character too many
    };
    for (const TCase& c : cases) {
        const size_t before = Central->Requests().size();
        std::string reply;
        const std::string message = MessageOf<EValidError>([&] {
            reply = Core->DoNewToken("*", alice.Session, c.Info, "Test token", c.Ticker, 1000, 2);
        });
        if (c.Accepted) {
            EXPECT_EQ(message, kNoException) << c.Ticker;
            EXPECT_EQ(Words(reply)[0], "AddNewIcoToken") << c.Ticker << ": " << reply;
            // The information arrives in the command with its bytes unchanged.
            EXPECT_NE(LastRequest().find("<" + c.Info + ">"), std::string::npos) << c.Ticker;
        } else {
            EXPECT_EQ(message, "invalid token information") << c.Ticker;
            EXPECT_EQ(Central->Requests().size(), before) << c.Ticker;
        }
    }
}

TEST(CommandTexts, AmountsAreTheDigitsWrittenWithAPointWhateverTheLocale) {
    // "," as the separator of the program's locale, as the windows may set it.
    struct TCommaPoint : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    // Both the C++ global locale (comma as decimal point) and the C locale are changed, then
    // restored after the loop.
    const std::locale savedLocale =
        std::locale::global(std::locale(std::locale::classic(), new TCommaPoint));
    const char* old = std::setlocale(LC_ALL, nullptr);
    const std::string saved = old ? old : "C";
    // When that locale is not installed, setlocale leaves the C locale as it was, and only the C++
    // locale tests the comma.
    std::setlocale(LC_ALL, "de_DE.UTF-8");  // where that locale is installed
    struct TCase {
        const char* Written;
        const char* Text;  // nullptr: no amount at all
        bool InRange, Fits;
        const char* Why;
    };
    // Text is the parsed amount's digits. InRange is the transfer range, above zero up to
    // 999999999999999999. Fits means at most 18 digits and 8 decimals.
    const TCase cases[] = {
        {"0.5", "0.5", true, true, "a point whatever the locale"},
        {"12", "12", true, true, "a whole amount has no point"},
        {"007.50", "7.5", true, true, "no leading or trailing zeros"},
        {".5", "0.5", true, true, "a digit on one side of the point is enough"},
        {"5.", "5", true, true, "a point at the end"},
        {"0.00000001", "0.00000001", true, true, "the 8th decimal"},
        {"0.000000001", "0.000000001", true, false, "a 9th decimal is kept, then refused"},
        {"0.123456789123456789", "0.123456789123456789", true, false, "18 decimals"},
        {"1234567890.12345678", "1234567890.12345678", true, true, "18 digits, none rounded"},
        {"12345678901.12345678", "12345678901.12345678", true, false, "19 digits"},
        {"12345678901234567.8", "12345678901234567.8", true, true, "18 digits, one decimal"},
        {"999999999999999999", "999999999999999999", true, true, "the largest amount"},
        {"999999999999999999.5", "999999999999999999.5", false, false, "above it"},
        {"999999999999999998.5", "999999999999999998.5", true, false, "below it, 19 digits"},
        {"1000000000000000000", "1000000000000000000", false, false, "10^18"},
        {"1e18", "1000000000000000000", false, false, "an exponent"},
        {"1.5E-7", "0.00000015", true, true, "a negative exponent"},
        {"1234.5E2", "123450", true, true, "an exponent past the decimals"},
        {"0e99999999999", "0", false, true, "zero whatever its exponent"},
        {"1e-99999999999", "", true, false, "too many decimals to write"},
        {"1e99999999999", "", false, false, "too many digits to write"},
        {"-1", "-1", false, true, "below zero"},
        {"-0.0", "0", false, true, "zero with a sign"},
        {"", nullptr, false, false, "nothing"},
        {".", nullptr, false, false, "a point alone"},
        {"1,5", nullptr, false, false, "\",\" is no decimal mark here"},
        {"1.2.3", nullptr, false, false, "two points"},
        {"1e", nullptr, false, false, "an exponent without digits"},
        {"+1", nullptr, false, false, "a plus sign"},
        {" 1", nullptr, false, false, "a blank"},
        {"1 000", nullptr, false, false, "a group separator"},
        {"0x10", nullptr, false, false, "hex"},
        {"--1", nullptr, false, false, "two signs"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Written) + ": " + c.Why);
        TDecimalAmount amount;
        // A nullptr Text means parsing must fail; the remaining checks are then skipped.
        ASSERT_EQ(TDecimalAmount::TryParse(c.Written, amount), c.Text != nullptr);
        if (!c.Text) continue;
        EXPECT_EQ(amount.Text(), c.Text);
        EXPECT_EQ(amount.IsInTransferRange(), c.InRange);
        EXPECT_EQ(amount.FitsAmountText(), c.Fits);
    }
    std::setlocale(LC_ALL, saved.c_str());
    std::locale::global(savedLocale);
    // Whole amounts of any integer type.
    EXPECT_EQ(TDecimalAmount(5000).Text(), "5000");
    // The lowest int64 is written in full, with no overflow on negating it.
    EXPECT_EQ(TDecimalAmount(INT64_MIN).Text(), "-9223372036854775808");
    EXPECT_EQ(TDecimalAmount(UINT64_MAX).Text(), "18446744073709551615");
    EXPECT_EQ(TDecimalAmount(0).Text(), "0");
}

TEST(CommandTexts, BalanceTextsShowTheDigitsTheAmountHasAndNoneOfItsDoublesNoise) {
    // Expected texts are the decimal amounts the doubles were made from.
    const std::pair<double, const char*> cases[] = {
        {23258525171.61, "23258525171.61"},      // held as 23258525171.6100006103...
        {1234567890.1234567, "1234567890.1234567"},  // held as 1234567890.12345671653...
        {123456789.12, "123456789.12"},
        {99999999.99999999, "99999999.99999999"},
        {0.1 + 0.2, "0.3"},                      // 0.30000000000000004: rounded to 8 decimals
        {0.000000005, "0.00000001"},
        {0.000000004, "0"},
        {1e17, "100000000000000000"},
        {0, "0"},
        {-0.0, "0"},
        {12, "12"},
    };
    // Doubles are rounded to 8 decimals: 0.000000005 becomes 0.00000001 and 0.000000004 becomes 0,
    // and no trailing zeros are written.
    for (auto [value, want] : cases) EXPECT_EQ(BalanceText(value), want) << value;
}

TEST(CommandTexts, NewTokenFeeAndAccountIDs) {
    TTempDir dir;
    // A core built with no dispatcher and not run is enough for the fee and the ID checks.
    TAppCore core(nullptr, dir.Path());
    EXPECT_EQ(core.GetNewTokenFee(1000, 2), 10);
    // The fee is 10 at both ends, 1000 and 9999999999999999 with 2 decimals.
    EXPECT_EQ(core.GetNewTokenFee(9999999999999999LL, 2), 10);
    EXPECT_EQ(MessageOf<EValidError>([&] { core.GetNewTokenFee(1000, 9); }),
              "invalid decimals value");
    for (const char* ok : {"0", "57", "2147483647"}) EXPECT_TRUE(IsAccountIDText(ok)) << ok;
    // Only digits with no sign or blank are accepted. "2147483647" passes and eleven digits do
    // not, so a path text can never name a key file.
    for (const char* bad : {"", "-1", "5a", "../x", "12345678901", " 7"})
        EXPECT_FALSE(IsAccountIDText(bad)) << bad;
}

}  // namespace
