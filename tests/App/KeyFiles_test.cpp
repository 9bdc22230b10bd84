// The key files on a hostile disk and folder: a key file is there whole or not at all, an
// account's file is on disk before the pending copy of its keys goes, a key folder that is a link
// is used without changing the mode of the folder it points at, and things other than regular
// files are refused at once, with the file or the folder named.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "App/App.Core.h"
#include "App/App.Exceptions.h"
#include "App/App.KeyFiles.h"
#include "App/App.Paths.h"
#include "support/DiskFailures.h"
#include "support/ExceptionMessage.h"
#include "support/OddFiles.h"
#include "support/QueueDispatcher.h"
#include "support/RegistrationKeys.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

int ModeOf(const std::string& APath) {
    struct stat st {};
    return ::stat(APath.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

const std::string kSaved = "public key:04aa\nprivate key:11\n";
const std::string kLines = "public key:04bb\nprivate key:22\n";

class KeyFiles : public ::testing::Test {
protected:
    void TearDown() override { SetWriteLimitForTests(-1); }
    TTempDir Base;
};

// The disk fills before or within an append, or the append cannot be synced: the key file is as
// it was (an account's file keeps its lines and gains no part of the new ones; a new file does not
// appear, not even empty), no temporary stays, and the failure names the file.
TEST_F(KeyFiles, AKeyFileIsThereWholeOrNotAtAll) {
    for (const bool existing : {true, false}) {
        for (const TDiskFailure& c : DiskFailures(10)) {
            SCOPED_TRACE(std::string(c.Why) + (existing ? ", appended" : ", new file"));
            fs::remove_all(KeyFolder(Base.Path()));
            const std::string path = KeyFilePath(Base.Path(), "11");
            if (existing) AppendKeyFileLines(Base.Path(), path, kSaved);
            SetWriteLimitForTests(c.Bytes, "keys/", c.FailSync);
            EXPECT_EQ(MessageOf<Exception>([&] { AppendKeyFileLines(Base.Path(), path, kLines); }),
                      "Cannot write file \"" + path + "\". " + c.Reason);
            SetWriteLimitForTests(-1);
            if (existing) {
                EXPECT_EQ(ReadFileText(path), kSaved);
                EXPECT_EQ(KeyFolderNames(Base.Path()), std::vector<std::string>{"keys_11.txt"});
            } else {
                EXPECT_FALSE(fs::exists(path));
                EXPECT_TRUE(KeyFolderNames(Base.Path()).empty());
            }
            // Once the disk takes it, the append is made whole.
            AppendKeyFileLines(Base.Path(), path, kLines);
            EXPECT_EQ(ReadFileText(path), existing ? kSaved + kLines : kLines);
            EXPECT_EQ(ModeOf(path), 0600);
        }
    }
}

// The keys of a registration answered for an account whose key file exists: they are appended
// there, and the pending copy goes only once the append is on disk. An append that cannot be
// synced leaves both files as they were.
TEST_F(KeyFiles, ThePendingCopyStaysUntilTheAccountsFileIsOnDisk) {
    const std::string path = KeyFilePath(Base.Path(), "11");
    AppendKeyFileLines(Base.Path(), path, kSaved);
    const std::string pending = WritePendingKeyFile(Base.Path(), "0xab", kLines);
    SetWriteLimitForTests(-1, "keys_11", true);
    EXPECT_EQ(MessageOf<Exception>([&] { NamePendingKeyFile(Base.Path(), pending, "11"); }),
              "Cannot write file \"" + path + "\". Input/output error");
    SetWriteLimitForTests(-1);
    EXPECT_EQ(ReadFileText(pending), kLines);
    EXPECT_EQ(ReadFileText(path), kSaved);
    EXPECT_EQ(NamePendingKeyFile(Base.Path(), pending, "11"), path);
    EXPECT_FALSE(fs::exists(pending));
    EXPECT_EQ(ReadFileText(path), kSaved + kLines);
}

// "keys" is a link to a folder elsewhere: the keys are written there (0600), and that folder's mode
// is its owner's business. A folder of the program's own is kept 0700.
TEST_F(KeyFiles, AKeyFolderThatIsALinkIsUsedAndTheModeOfItsFolderLeftAlone) {
    TTempDir elsewhere;
    ASSERT_EQ(::chmod(elsewhere.Path().c_str(), 0755), 0);
    fs::create_symlink(elsewhere.Path(), KeyFolder(Base.Path()));
    const std::string pending = WritePendingKeyFile(Base.Path(), "0xab", kLines);
    AppendKeyFileLines(Base.Path(), KeyFilePath(Base.Path(), "12"), kSaved);
    EXPECT_EQ(ModeOf(elsewhere.Path()), 0755);
    EXPECT_TRUE(fs::is_symlink(KeyFolder(Base.Path())));
    EXPECT_EQ(ReadFileText(elsewhere / "keys_12.txt"), kSaved);
    EXPECT_EQ(ModeOf(elsewhere / "keys_12.txt"), 0600);
    EXPECT_EQ(ModeOf(pending), 0600);
    EXPECT_EQ(FolderOf(pending), KeyFolder(Base.Path()));

    TTempDir own;
    fs::create_directory(KeyFolder(own.Path()));
    ASSERT_EQ(::chmod(KeyFolder(own.Path()).c_str(), 0755), 0);
    AppendKeyFileLines(own.Path(), KeyFilePath(own.Path(), "12"), kSaved);
    EXPECT_EQ(ModeOf(KeyFolder(own.Path())), 0700);
}

// A key folder that cannot hold files is named in the failure, with what it is.
TEST_F(KeyFiles, AKeyFolderThatCannotHoldFilesIsNamed) {
    struct TCase {
        const char* Why;
        std::function<void(const std::string&)> Make;
        const char* Words;
    };
    const TCase cases[] = {
        {"a regular file", [](const std::string& APath) { WriteFileText(APath, "x"); },
         "It is not a folder"},
        {"a link to nothing",
         [](const std::string& APath) { MakeOddFile(APath, TOddFile::LinkToNothing); },
         "It is a link to nothing"},
        {"a link to a file",
         [](const std::string& APath) {
             WriteFileText(APath + "-file", "x");
             fs::create_symlink(APath + "-file", APath);
         },
         "It is a link to no folder"},
        {"a FIFO", [](const std::string& APath) { MakeOddFile(APath, TOddFile::Fifo); },
         "It is not a folder"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Why);
        TTempDir base;
        const std::string folder = KeyFolder(base.Path());
        c.Make(folder);
        const std::string expected =
            "Cannot write in the key folder \"" + folder + "\". " + c.Words;
        EXPECT_EQ(
            MessageOf<EKeyFolderError>([&] { WritePendingKeyFile(base.Path(), "0xab", kLines); }),
            expected);
        EXPECT_EQ(MessageOf<EKeyFolderError>([&] {
                      AppendKeyFileLines(base.Path(), KeyFilePath(base.Path(), "1"), kLines);
                  }),
                  expected);
    }
}

// Something other than a regular file at a key file's name: reading the user's keys refuses it at
// once (a FIFO is never read), and so does saving keys to it, which leaves it as it is.
TEST_F(KeyFiles, SomethingOtherThanAFileAtAKeyFilesNameIsRefusedWithoutWaiting) {
    TTempDir base;
    fs::create_directories(KeyFolder(base.Path()));
    TAppCore core(std::make_shared<TQueueDispatcher>(), base.Path());
    core.SetUserID(11);
    const std::string path = KeyFilePath(base.Path(), "11");
    for (const TOddFileCase& c : OddFileCases()) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(path);
        MakeOddFile(path, c.Kind);
        TRaised read;
        EXPECT_TRUE(EndsWithin(
            [&] {
                read = RaisedBy([&] {
                    std::string pr, pub;
                    core.TryExtractPrivateKeyFromFile(pr, pub);
                });
            },
            std::chrono::seconds(10), c.Kind == TOddFile::Fifo ? path : std::string()));
        EXPECT_EQ(read.Class, "Exception");
        EXPECT_EQ(read.Message, "Cannot open file \"" + path + "\". " + c.Words);
        TRaised save;
        EXPECT_TRUE(EndsWithin(
            [&] { save = RaisedBy([&] { core.TrySaveKeysToFile(std::string(64, '4')); }); },
            std::chrono::seconds(10), c.Kind == TOddFile::Fifo ? path : std::string()));
        const bool link = c.Kind == TOddFile::LinkToNothing || c.Kind == TOddFile::LinkToDevice;
        EXPECT_EQ(save.Message, "Cannot write file \"" + path + "\". " +
                                    (link ? std::string("It is a link") : std::string(c.Words)));
        EXPECT_EQ(OddFileKind(path), c.Words);
    }
    // Nothing there at all: the file does not exist.
    fs::remove_all(path);
    std::string pr, pub;
    EXPECT_THROW(core.TryExtractPrivateKeyFromFile(pr, pub), EFileNotExistsError);
}

}  // namespace
