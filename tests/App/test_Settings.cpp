#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "App/App.Exceptions.h"
#include "App/App.Core.h"
#include "App/App.Paths.h"
#include "App/App.Settings.h"
#include "Net/Net.Data.h"
#include "support/DiskFailures.h"
#include "support/ExceptionMessage.h"
#include "support/OddFiles.h"
#include "support/TempDir.h"

namespace {

const char* const kGoodFile =
    "[connections]\n"
    "listen_to=127.0.0.1:50000\n"
    "nodes=[127.0.0.1:50001]\n"
    "[http]\n"
    "port=8917\n"
    "[sync]\n"
    "tokens=[]\n";

class AppSettings : public ::testing::Test {
protected:
    void SetUp() override { ResetNetData(); }
    void TearDown() override { ResetNetData(); }
    static void ResetNetData() {
        NodesManager.Clear();
        ListenTo.clear();
        HTTPPort = 0;
        CentralNodeHost = kDefaultCentralNodeHost;
        CentralNodePort = kDefaultCentralNodePort;
    }
    std::string SettingsPath() const { return FDir / "settings.ini"; }
    // The good file with one key's line replaced (or removed when AValue is null).
    void WriteWith(const std::string& AKey, const char* AValue) {
        std::string text = kGoodFile;
        size_t pos = text.find(AKey + "=");
        size_t end = text.find('\n', pos);
        text.replace(pos, end - pos + 1, AValue ? AKey + "=" + AValue + "\n" : std::string());
        WriteFileText(SettingsPath(), text);
    }
    // The message Init raises ("" when it succeeds).
    std::string InitMessage() {
        ResetNetData();
        const std::string message = MessageOf<Exception>([&] {
            TSettingsFile settings(FDir.Path());
            settings.Init();
        });
        return message == kNoException ? "" : message;
    }

    TTempDir FDir;
};

}  // namespace

TEST_F(AppSettings, FirstStartWritesTheFourDefaults) {
    ASSERT_FALSE(std::filesystem::exists(SettingsPath()));
    TSettingsFile settings(FDir.Path());
    ASSERT_TRUE(std::filesystem::exists(SettingsPath()));
    const std::string text = ReadFileText(SettingsPath());
    for (const char* line :
         {"[connections]", "listen_to=127.0.0.1:50000", "nodes=[127.0.0.1:50001]", "[http]",
          "port=8917", "[sync]", "tokens=[]"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    // In the order of the table, and no central node written.
    EXPECT_LT(text.find("listen_to"), text.find("nodes"));
    EXPECT_LT(text.find("nodes"), text.find("port"));
    EXPECT_LT(text.find("port"), text.find("tokens"));
    EXPECT_EQ(text.find("central_node"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(SettingsPath() + ".tmp"));

    settings.Init();
    EXPECT_EQ(ListenTo, "127.0.0.1:50000");
    EXPECT_EQ(NodesManager.Nodes(), std::vector<std::string>{"127.0.0.1:50001"});
    EXPECT_EQ(HTTPPort, 8917);
    EXPECT_EQ(CentralNodeHost, "127.0.0.1");
    EXPECT_EQ(CentralNodePort, 8760);
    EXPECT_TRUE(settings.GetTokensToSynchronize().empty());
}

TEST_F(AppSettings, InitMessagesInOrder) {
    struct TCase {
        const char* Key;
        const char* Value;  // null: the key is missing
        const char* Message;
    };
    const TCase cases[] = {
        {"listen_to", nullptr, "incorrect settings file"},
        {"listen_to", "", "incorrect settings file"},
        {"listen_to", "localhost:50000", "address \"localhost:50000\" is invalid"},
        {"listen_to", "127.0.0.1", "address \"127.0.0.1\" is invalid"},
        {"listen_to", "1.2.3.4.5:6", "address \"1.2.3.4.5:6\" is invalid"},
        {"listen_to", "256.0.0.1:50000", "address \"256.0.0.1:50000\" is invalid"},
        {"listen_to", "127.0.0.1:65536", "address \"127.0.0.1:65536\" is invalid"},
        {"listen_to", "999.0.0.1:99999", "address \"999.0.0.1:99999\" is invalid"},
        {"listen_to", "1.2.3:4.5", "address \"1.2.3:4.5\" is invalid"},
        {"listen_to", "-1.0.0.1:80", "address \"-1.0.0.1:80\" is invalid"},
        {"listen_to", "127.0.0.1:0", ""},
        {"listen_to", "+127.0.0.1:65535", ""},
        {"nodes", nullptr, "nodes addresses are not specified"},
        {"nodes", "", "nodes addresses are not specified"},
        {"nodes", "[]", "nodes addresses are not specified"},
        {"nodes", "[[]]", "nodes addresses are not specified"},
        {"nodes", "[1.2.3.4:50000,bad]", "Address \"bad\" is invalid"},
        {"nodes", "[1.2.3.4:50000, 1.2.3.5:50000]", "Address \" 1.2.3.5:50000\" is invalid"},
        {"nodes", "[1.2.3.4:50000,]", "Address \"\" is invalid"},
        {"nodes", "[1.2.3.4:70000]", "Address \"1.2.3.4:70000\" is invalid"},
        {"nodes", "1.2.3.4:50000", ""},
        {"port", nullptr, "incorrect settings file"},
        {"port", "", "incorrect settings file"},
        {"port", "65536", "HTTP port \"65536\" is invalid"},
        {"port", "-1", "HTTP port \"-1\" is invalid"},
        {"port", "abc", "HTTP port \"abc\" is invalid"},
        {"port", "0", ""},
        {"port", "65535", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Key) + "=" + (c.Value ? c.Value : "(missing)"));
        WriteWith(c.Key, c.Value);
        EXPECT_EQ(InitMessage(), c.Message);
    }
    // The listen address is checked before the nodes, the nodes before the port.
    WriteFileText(SettingsPath(), "[connections]\nlisten_to=x\n[http]\nport=x\n");
    EXPECT_EQ(InitMessage(), "address \"x\" is invalid");
    WriteFileText(SettingsPath(), "[connections]\nlisten_to=1.2.3.4:5\n[http]\nport=x\n");
    EXPECT_EQ(InitMessage(), "nodes addresses are not specified");
}

TEST_F(AppSettings, MissingFileAtInit) {
    TSettingsFile settings(FDir.Path());
    std::filesystem::remove(SettingsPath());
    EXPECT_EQ(MessageOf<Exception>([&] { settings.Init(); }),
              "Settings file not found. Please, restart the application");
}

TEST_F(AppSettings, NodesBeforeAnInvalidOneStayInThePool) {
    WriteWith("nodes", "[1.2.3.4:50000,bad,5.6.7.8:1]");
    EXPECT_EQ(InitMessage(), "Address \"bad\" is invalid");
    EXPECT_EQ(NodesManager.Nodes(), std::vector<std::string>{"1.2.3.4:50000"});
}

TEST_F(AppSettings, PublishesTheNetworkValues) {
    WriteFileText(SettingsPath(),
                  "[connections]\nlisten_to=10.0.0.1:4000\n"
                  "nodes=[10.0.0.3:1,10.0.0.2:2,10.0.0.3:1]\n"
                  "central_node=127.0.0.1:18760\n[http]\nport=0\n");
    EXPECT_EQ(InitMessage(), "");
    EXPECT_EQ(ListenTo, "10.0.0.1:4000");
    EXPECT_EQ(NodesManager.Nodes(), (std::vector<std::string>{"10.0.0.2:2", "10.0.0.3:1"}));
    EXPECT_EQ(HTTPPort, 0);
    EXPECT_EQ(CentralNodeHost, "127.0.0.1");
    EXPECT_EQ(CentralNodePort, 18760);

    // Numbers with zeros in front or a sign are read in decimal, and published as read: the
    // system's readers would take "010" for octal 8 and "08" for a name.
    NodesManager.Clear();
    WriteFileText(SettingsPath(),
                  "[connections]\nlisten_to=010.000.000.001:04000\n"
                  "nodes=[10.0.0.03:+1,10.0.0.08:050000]\n"
                  "central_node=127.000.000.010:018760\n[http]\nport=0\n");
    EXPECT_EQ(InitMessage(), "");
    EXPECT_EQ(ListenTo, "10.0.0.1:4000");
    EXPECT_EQ(NodesManager.Nodes(), (std::vector<std::string>{"10.0.0.3:1", "10.0.0.8:50000"}));
    EXPECT_EQ(CentralNodeHost, "127.0.0.10");
    EXPECT_EQ(CentralNodePort, 18760);
}

TEST_F(AppSettings, CentralNodeAddressIsChecked) {
    for (const char* bad : {"localhost:8760", "127.0.0.1:70000", "127.0.0.1"}) {
        WriteFileText(SettingsPath(),
                      std::string(kGoodFile) + "[connections]\ncentral_node=" + bad + "\n");
        EXPECT_EQ(InitMessage(), std::string("address \"") + bad + "\" is invalid");
    }
}

TEST_F(AppSettings, TokensToFollow) {
    WriteWith("tokens", "[5,x,12]");
    TSettingsFile settings(FDir.Path());
    settings.Init();
    EXPECT_EQ(settings.GetTokensToSynchronize(), (std::vector<int32_t>{12, 5}));

    settings.AddTokenToSync(7);
    EXPECT_NE(ReadFileText(SettingsPath()).find("tokens=[12,5,7]"), std::string::npos);
    EXPECT_EQ(settings.GetTokensToSynchronize(), (std::vector<int32_t>{12, 5, 7}));

    // Adding a present ID changes nothing but still saves.
    WriteFileText(SettingsPath(), ReadFileText(SettingsPath()) + "[extra]\nkey=value\n");
    settings.AddTokenToSync(5);
    std::string text = ReadFileText(SettingsPath());
    EXPECT_NE(text.find("tokens=[12,5,7]"), std::string::npos) << text;
    EXPECT_EQ(text.find("[extra]"), std::string::npos) << "the document is written whole";

    // Removing an ID that is not followed leaves the file untouched.
    WriteFileText(SettingsPath(), "hand edited");
    settings.RemoveTokenToSync(99);
    EXPECT_EQ(ReadFileText(SettingsPath()), "hand edited");

    settings.RemoveTokenToSync(12);
    text = ReadFileText(SettingsPath());
    EXPECT_NE(text.find("tokens=[5,7]"), std::string::npos) << text;
    // Other sections and keys are kept.
    EXPECT_NE(text.find("listen_to=127.0.0.1:50000"), std::string::npos) << text;
    EXPECT_NE(text.find("port=8917"), std::string::npos) << text;
    EXPECT_EQ(settings.GetTokensToSynchronize(), (std::vector<int32_t>{5, 7}));
    EXPECT_FALSE(std::filesystem::exists(SettingsPath() + ".tmp"));
}

TEST_F(AppSettings, TokensSortedAsText) {
    WriteWith("tokens", "[9,10,100,2,10]");
    TSettingsFile settings(FDir.Path());
    settings.Init();
    EXPECT_EQ(settings.GetTokensToSynchronize(), (std::vector<int32_t>{10, 100, 2, 9}));
    WriteWith("tokens", nullptr);
    TSettingsFile noTokens(FDir.Path());
    noTokens.Init();
    EXPECT_TRUE(noTokens.GetTokensToSynchronize().empty());
}

TEST_F(AppSettings, UnwritableFolderFailsCreation) {
    // The base folder is a plain file: settings.ini cannot be written beside it (root included).
    WriteFileText(FDir / "plain", "");
    EXPECT_THROW(TSettingsFile settings(FDir / "plain"), Exception);
    EXPECT_FALSE(std::filesystem::exists(FDir / "plain/settings.ini.tmp"));
}

TEST_F(AppSettings, SaveReplacesTheFileWhole) {
    TSettingsFile settings(FDir.Path());
    settings.Init();
    struct stat before {};
    ASSERT_EQ(stat(SettingsPath().c_str(), &before), 0);
    settings.AddTokenToSync(3);
    struct stat after {};
    ASSERT_EQ(stat(SettingsPath().c_str(), &after), 0);
    // A new file took the old one's name (written beside it, then renamed).
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_NE(ReadFileText(SettingsPath()).find("tokens=[3]"), std::string::npos);
}

TEST_F(AppSettings, TokensOfABatchAreFollowedWithOneSave) {
    WriteWith("tokens", "[5]");
    TSettingsFile settings(FDir.Path());
    settings.Init();
    settings.AddTokensToSync({9, 5, 12, 9});
    EXPECT_NE(ReadFileText(SettingsPath()).find("tokens=[12,5,9]"), std::string::npos);
    EXPECT_EQ(settings.GetTokensToSynchronize(), (std::vector<int32_t>{12, 5, 9}));

    // Nothing new in the batch: the file is not written at all.
    WriteFileText(SettingsPath(), "hand edited");
    settings.AddTokensToSync({5, 12});
    EXPECT_EQ(ReadFileText(SettingsPath()), "hand edited");
}

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const std::string& AFolder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(AFolder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A save that cannot be made (the disk full from the first byte of the new file or within it, or
// its sync failing) raises with the file and the reason, and leaves the followed tokens as they
// were, in memory and on disk, with no temporary behind. The same change asked again once the disk
// takes it is saved: the list in memory did not keep the change that never reached the file.
TEST_F(AppSettings, ASaveThatFailsLeavesTheTokensAsTheyWereAndIsMadeWhenAskedAgain) {
    for (const TDiskFailure& c : DiskFailures(20)) {
        SCOPED_TRACE(c.Why);
        WriteWith("tokens", "[5]");
        const std::string before = ReadFileText(SettingsPath());
        TSettingsFile settings(FDir.Path());
        settings.Init();
        SetWriteLimitForTests(c.Bytes, "settings.ini", c.FailSync);
        const std::string failure = "Cannot write file \"" + SettingsPath() + "\". " + c.Reason;
        EXPECT_EQ(MessageOf<Exception>([&] { settings.AddTokensToSync({7, 9}); }), failure);
        EXPECT_EQ(MessageOf<Exception>([&] { settings.AddTokenToSync(8); }), failure);
        EXPECT_EQ(MessageOf<Exception>([&] { settings.RemoveTokenToSync(5); }), failure);
        SetWriteLimitForTests(-1);
        EXPECT_EQ(settings.GetTokensToSynchronize(), std::vector<int32_t>{5});
        EXPECT_EQ(ReadFileText(SettingsPath()), before);
        EXPECT_EQ(NamesIn(FDir.Path()), std::vector<std::string>{"settings.ini"});

        settings.AddTokensToSync({7, 9});
        EXPECT_NE(ReadFileText(SettingsPath()).find("tokens=[5,7,9]\n"), std::string::npos);
        TSettingsFile again(FDir.Path());
        again.Init();
        EXPECT_EQ(again.GetTokensToSynchronize(), (std::vector<int32_t>{5, 7, 9}));
    }
}

// A FIFO, a device, a socket, a folder or a link to nothing at the settings' name is refused at
// once, with the file named: never read (a FIFO would hold the start, and the lock, for good).
TEST_F(AppSettings, SomethingOtherThanAFileAtItsNameIsRefusedWithoutWaiting) {
    for (const TOddFileCase& c : OddFileCases()) {
        SCOPED_TRACE(c.Name);
        TTempDir dir;
        const std::string path = dir / "settings.ini";
        MakeOddFile(path, c.Kind);
        std::string message;
        EXPECT_TRUE(EndsWithin(
            [&] { message = MessageOf<Exception>([&] { TSettingsFile settings(dir.Path()); }); },
            std::chrono::seconds(10), c.Kind == TOddFile::Fifo ? path : std::string()));
        EXPECT_EQ(message, "Cannot open file \"" + path + "\". " + c.Words);
        // Nothing was written in its place.
        EXPECT_EQ(OddFileKind(path), c.Words);
    }
}

// A settings file that is a link to one kept elsewhere stays that link: the file it points at is
// the one saved (with its own mode).
TEST_F(AppSettings, ASettingsFileThatIsALinkStaysALinkAndItsTargetIsSaved) {
    TTempDir elsewhere;
    const std::string target = elsewhere / "my-settings.ini";
    WriteFileText(target, kGoodFile);
    chmod(target.c_str(), 0600);
    std::filesystem::create_symlink(target, SettingsPath());
    TSettingsFile settings(FDir.Path());
    settings.Init();
    settings.AddTokenToSync(4);
    EXPECT_TRUE(std::filesystem::is_symlink(SettingsPath()));
    EXPECT_NE(ReadFileText(target).find("tokens=[4]\n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(NamesIn(elsewhere.Path()), std::vector<std::string>{"my-settings.ini"});
}

// Someone plants links where a temporary of the save could be named: the save never writes
// through them. The temporary has a name of its own, created only when nothing holds it.
TEST_F(AppSettings, ALinkPlantedWhereATemporaryCouldGoIsNeverFollowed) {
    WriteFileText(FDir / "victim", "keep");
    std::filesystem::create_symlink(FDir / "victim", SettingsPath() + ".tmp");
    TSettingsFile settings(FDir.Path());
    settings.Init();
    settings.AddTokenToSync(3);
    EXPECT_EQ(ReadFileText(FDir / "victim"), "keep");
    EXPECT_NE(ReadFileText(SettingsPath()).find("tokens=[3]\n"), std::string::npos);
}

// The store follows a batch of new tokens through this side of the core (one save a batch).
static_assert(std::is_base_of_v<ITokensFollower, TAppCore>);
