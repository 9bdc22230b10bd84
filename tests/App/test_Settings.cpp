#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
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
#include "support/ScopedLogs.h"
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

    // Adding a present ID changes nothing but still saves; what was edited meanwhile stays.
    WriteFileText(SettingsPath(), ReadFileText(SettingsPath()) + "[extra]\nkey=value\n");
    settings.AddTokenToSync(5);
    std::string text = ReadFileText(SettingsPath());
    EXPECT_NE(text.find("tokens=[12,5,7]"), std::string::npos) << text;
    EXPECT_NE(text.find("[extra]\nkey=value\n"), std::string::npos) << text;

    // Removing an ID that is not followed leaves the file untouched.
    const std::string saved = text;
    WriteFileText(SettingsPath(), "hand edited");
    settings.RemoveTokenToSync(99);
    EXPECT_EQ(ReadFileText(SettingsPath()), "hand edited");

    WriteFileText(SettingsPath(), saved);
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

// However many tokens a registry names, the settings file the program writes is one it starts
// with: at most kMaxFollowedTokens are followed, the IDs beyond are answered as not followed (a
// token already followed still is), and the largest IDs keep the file far within its 1 MiB. A
// file that would be longer than that is never written: the save fails as a full disk does.
TEST_F(AppSettings, AtMostTheBoundOfTokensIsFollowedAndTheFileWrittenStillStarts) {
    const size_t bound = TSettingsFile::kMaxFollowedTokens;
    WriteWith("tokens", "[]");
    TSettingsFile settings(FDir.Path());
    settings.Init();
    // The longest IDs there are, below the least int32.
    std::vector<int32_t> ids;
    for (size_t i = 0; i + 1 < bound; ++i) ids.push_back(INT32_MIN + static_cast<int32_t>(i));
    EXPECT_TRUE(settings.AddTokensToSync(ids).empty());
    const struct {
        const char* Why;
        std::vector<int32_t> Add;
        std::vector<int32_t> NotFollowed;
    } cases[] = {
        {"the last place and two more", {7, 8, 9}, {8, 9}},
        {"one followed already", {7, INT32_MIN}, {}},
        {"one alone beyond the bound", {10}, {10}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings.AddTokensToSync(c.Add), c.NotFollowed) << c.Why;
        EXPECT_EQ(settings.GetTokensToSynchronize().size(), bound) << c.Why;
    }
    EXPECT_EQ(settings.AddTokenToSync(11), std::vector<int32_t>{11});
    EXPECT_LT(std::filesystem::file_size(SettingsPath()), size_t{1} << 20);
    TSettingsFile again(FDir.Path());
    EXPECT_NO_THROW(again.Init());
    EXPECT_EQ(again.GetTokensToSynchronize().size(), bound);

    // A file whose other keys were made long by hand: a save that would pass 1 MiB is refused.
    const std::string before = ReadFileText(SettingsPath());
    const std::string head = before + "[hand]\nnote=";
    WriteFileText(SettingsPath(), head + std::string((1 << 20) - head.size() - 2, 'x') + "\n");
    ASSERT_LE(ReadFileText(SettingsPath()).size(), size_t{1} << 20);
    TSettingsFile full(FDir.Path());
    full.Init();
    const std::string hand = ReadFileText(SettingsPath());
    full.RemoveTokenToSync(7);  // shorter: written
    // Ten bytes longer than the ID it takes the place of.
    EXPECT_EQ(MessageOf<Exception>([&] { full.AddTokenToSync(-2000000000); }),
              "Cannot write file \"" + SettingsPath() +
                  "\". It would be longer than 1048576 "
                  "bytes");
    TSettingsFile third(FDir.Path());
    EXPECT_NO_THROW(third.Init());
    EXPECT_EQ(third.GetTokensToSynchronize().size(), bound - 1);
    EXPECT_NE(hand, ReadFileText(SettingsPath()));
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

// Edits made to settings.ini while the program runs (another node, comments, a section of the
// user's own, other line ends, blanks around "=", the key or its section missing, no line break at
// the end) are kept byte for byte by the next save of the followed tokens: it changes the value of
// [sync] tokens alone.
TEST_F(AppSettings, ASaveKeepsWhatWasEditedWhileTheProgramRan) {
    const std::string good =
        std::string(kGoodFile).replace(std::string(kGoodFile).find("tokens=[]"), 9, "tokens=[5]");
    auto replace = [](std::string AText, const std::string& AFrom, const std::string& ATo) {
        const size_t at = AText.find(AFrom);
        return at == std::string::npos ? AText : AText.replace(at, AFrom.size(), ATo);
    };
    auto crlf = [](const std::string& AText) {
        std::string out;
        for (char c : AText) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    struct TCase {
        const char* Why;
        std::string Edited;    // the file as the user left it
        std::string Expected;  // the file after the program followed token 7
    };
    const std::string twoNodes =
        replace(good, "nodes=[127.0.0.1:50001]", "nodes=[127.0.0.1:50001,127.0.0.2:50001]");
    const std::string comments =
        "; my node\n" + replace(good, "[http]", "# the API\n[http]") + "; end\n";
    const std::string section = good + "[mine]\nkey=value\n";
    const std::string blanks = replace(good, "tokens=[5]", "Tokens  =  [5]  ");
    const std::string noKey = replace(good, "tokens=[5]\n", "");
    const std::string noSection = replace(good, "[sync]\ntokens=[5]\n", "");
    const std::string noBreak = good.substr(0, good.size() - 1);
    const TCase cases[] = {
        {"another node", twoNodes, replace(twoNodes, "tokens=[5]", "tokens=[5,7]")},
        {"comments", comments, replace(comments, "tokens=[5]", "tokens=[5,7]")},
        {"a section of the user's own", section, replace(section, "tokens=[5]", "tokens=[5,7]")},
        {"lines ended by CR LF", crlf(twoNodes),
         crlf(replace(twoNodes, "tokens=[5]", "tokens=[5,7]"))},
        {"blanks around the value", blanks, replace(blanks, "[5]  ", "[5,7]")},
        {"the key removed", noKey, replace(noKey, "[sync]\n", "[sync]\ntokens=[5,7]\n")},
        {"the section removed", noSection, noSection + "[sync]\ntokens=[5,7]\n"},
        {"no line break at the end", noBreak, replace(noBreak, "tokens=[5]", "tokens=[5,7]")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Why);
        ResetNetData();
        WriteFileText(SettingsPath(), good);
        TSettingsFile settings(FDir.Path());
        settings.Init();
        WriteFileText(SettingsPath(), c.Edited);
        settings.AddTokenToSync(7);
        EXPECT_EQ(ReadFileText(SettingsPath()), c.Expected);
    }
    // The next start reads both nodes and the tokens the program follows.
    ResetNetData();
    WriteFileText(SettingsPath(), good);
    TSettingsFile settings(FDir.Path());
    settings.Init();
    WriteFileText(SettingsPath(), twoNodes);
    settings.AddTokenToSync(7);
    ResetNetData();
    TSettingsFile next(FDir.Path());
    next.Init();
    EXPECT_EQ(next.GetTokensToSynchronize(), (std::vector<int32_t>{5, 7}));
    EXPECT_EQ(NodesManager.Nodes(),
              (std::vector<std::string>{"127.0.0.1:50001", "127.0.0.2:50001"}));
}

// A settings file that can no longer be read as settings when a save comes (gone, something
// other than a regular file at its name, longer than 1 MiB) cannot be kept with the tokens
// changed: the save is refused, with a line in logs/connections, nothing is written in its place,
// and the followed tokens stay as they were. With the file back, the same change is saved.
TEST_F(AppSettings, ASaveIsRefusedWhenTheFileCanNoLongerBeKept) {
    struct TCase {
        const char* Why;
        std::function<void(const std::string&)> Break;
        std::string Reason;
    };
    std::vector<TCase> cases = {
        {"removed", [](const std::string& APath) { std::filesystem::remove(APath); }, "It is gone"},
        {"longer than 1 MiB",
         [](const std::string& APath) {
             WriteFileText(APath, std::string(kGoodFile) + ";" + std::string(1 << 20, 'x') + "\n");
         },
         "It is longer than 1048576 bytes"},
    };
    for (const TOddFileCase& odd : OddFileCases())
        cases.push_back({odd.Name,
                         [kind = odd.Kind](const std::string& APath) {
                             std::filesystem::remove(APath);
                             MakeOddFile(APath, kind);
                         },
                         odd.Words});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Why);
        ResetNetData();
        TTempDir dir;
        const std::string path = dir / "settings.ini";
        WriteFileText(path, kGoodFile);
        TSettingsFile settings(dir.Path());
        settings.Init();
        c.Break(path);
        const std::string kindBefore = OddFileKind(path);
        TScopedLogs logs;
        const std::string message = "Cannot save file \"" + path +
                                    "\". It changed in a way the program cannot keep (" + c.Reason +
                                    "): the followed tokens were not saved";
        std::string raised;
        EXPECT_TRUE(
            EndsWithin([&] { raised = MessageOf<Exception>([&] { settings.AddTokenToSync(3); }); },
                       std::chrono::seconds(10), path));
        EXPECT_EQ(raised, message);
        EXPECT_NE(logs.ConnectionsLog().find(message), std::string::npos);
        EXPECT_TRUE(settings.GetTokensToSynchronize().empty());
        EXPECT_EQ(OddFileKind(path), kindBefore);
        // Back: the change is saved.
        std::filesystem::remove_all(path);
        WriteFileText(path, kGoodFile);
        settings.AddTokenToSync(3);
        EXPECT_EQ(ReadFileText(path),
                  std::string(kGoodFile).replace(std::string(kGoodFile).find("tokens=[]"), 9,
                                                 "tokens=[3]"));
    }
}

// Temporaries of saves that a stop or a kill cut short (beside the file, or beside the file a
// link points at) are removed when the settings are opened; nothing else goes.
TEST_F(AppSettings, TemporariesOfASaveCutShortAreRemovedAtStart) {
    TTempDir elsewhere;
    const std::string target = elsewhere / "my.ini";
    WriteFileText(target, kGoodFile);
    std::filesystem::create_symlink(target, SettingsPath());
    for (const std::string& temp :
         {FDir / ".settings.ini.tmp-0123456789abcdef", elsewhere / ".my.ini.tmp-fedcba9876543210"})
        WriteFileText(temp, "[sync]\ntokens=[half");
    // Names that only look alike stay.
    WriteFileText(FDir / ".settings.ini.tmp-0123", "mine");
    WriteFileText(elsewhere / "my.ini.tmp-0123456789abcdef", "mine");
    TSettingsFile settings(FDir.Path());
    EXPECT_EQ(NamesIn(FDir.Path()),
              (std::vector<std::string>{".settings.ini.tmp-0123", "settings.ini"}));
    EXPECT_EQ(NamesIn(elsewhere.Path()),
              (std::vector<std::string>{"my.ini", "my.ini.tmp-0123456789abcdef"}));
}

// The store follows a batch of new tokens through this side of the core (one save a batch).
static_assert(std::is_base_of_v<ITokensFollower, TAppCore>);
