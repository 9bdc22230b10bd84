#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "App/App.Exceptions.h"
#include "App/App.Mutex.h"
#include "support/ExceptionMessage.h"
#include "support/OddFiles.h"
#include "support/TempDir.h"

namespace {

// Points the user's temporary folder at a fresh folder for the test.
class AppMutex : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        FHadOld = old != nullptr;
        if (old) FOld = old;
        setenv("XDG_RUNTIME_DIR", FDir.Path().c_str(), 1);
    }
    void TearDown() override {
        if (FHadOld) {
            setenv("XDG_RUNTIME_DIR", FOld.c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
    }
    std::string LockPath() const { return FDir / "tmp/Zorvik.pid"; }

    TTempDir FDir;
    bool FHadOld = false;
    std::string FOld;
};

}  // namespace

TEST_F(AppMutex, CreatesFolderAndEmptyFileAndKeepsIt) {
    {
        TMutex lock("Zorvik");
        EXPECT_EQ(lock.FilePath(), LockPath());
        ASSERT_TRUE(std::filesystem::exists(LockPath()));
        EXPECT_EQ(std::filesystem::file_size(LockPath()), 0u);
    }
    EXPECT_TRUE(std::filesystem::exists(LockPath()));
}

TEST_F(AppMutex, SecondHolderIsRefusedUntilTheFirstLetsGo) {
    auto first = std::make_unique<TMutex>("Zorvik");
    EXPECT_THROW(TMutex second("Zorvik"), EFOpenError);
    // Another name is another lock.
    EXPECT_NO_THROW(TMutex other("Other"));
    first.reset();
    EXPECT_NO_THROW(TMutex again("Zorvik"));
}

TEST_F(AppMutex, StaleFileIsReused) {
    std::filesystem::create_directories(FDir / "tmp");
    WriteFileText(LockPath(), "");
    EXPECT_NO_THROW(TMutex lock("Zorvik"));
}

TEST_F(AppMutex, PlantedSymbolicLinkIsRefused) {
    std::filesystem::create_directories(FDir / "tmp");
    WriteFileText(FDir / "victim", "keep");
    std::filesystem::create_symlink(FDir / "victim", LockPath());
    // Refused as what it is, not taken for a copy that runs.
    EXPECT_EQ(MessageOf<EFCreateError>([] { TMutex lock("Zorvik"); }),
              "Cannot open file \"" + LockPath() + "\". It is a link");
    EXPECT_EQ(ReadFileText(FDir / "victim"), "keep");
}

// Anything but a regular file at the lock's name is refused at once with what it is: never taken
// as the lock (a FIFO can be opened and locked like a file), never "already started".
TEST_F(AppMutex, SomethingOtherThanAFileAtTheLocksNameIsRefusedWithWhatItIs) {
    for (const TOddFileCase& c : OddFileCases()) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(FDir / "tmp");
        MakeOddFile(LockPath(), c.Kind);
        // The lock is never opened through a link, whatever it points at.
        const bool link = c.Kind == TOddFile::LinkToNothing || c.Kind == TOddFile::LinkToDevice;
        TRaised raised;
        EXPECT_TRUE(EndsWithin([&] { raised = RaisedBy([] { TMutex lock("Zorvik"); }); },
                               std::chrono::seconds(10),
                               c.Kind == TOddFile::Fifo ? LockPath() : std::string()));
        EXPECT_EQ(raised.Class, "EFCreateError");
        EXPECT_EQ(raised.Message, "Cannot open file \"" + LockPath() + "\". " +
                                      (link ? std::string("It is a link") : std::string(c.Words)));
    }
}

TEST_F(AppMutex, UserTempFolderOrder) {
    const char* oldTmp = std::getenv("TMPDIR");
    std::string savedTmp = oldTmp ? oldTmp : "";
    setenv("TMPDIR", "/some/tmpdir", 1);
    EXPECT_EQ(GetUserTempDir(), FDir.Path());
    EXPECT_EQ(GetLockDir(), FDir / "tmp");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(GetUserTempDir(), "/some/tmpdir");
    EXPECT_EQ(GetLockDir(), "/some/tmpdir/tmp");
    // The shared /tmp (a variable set empty counts as unset): a folder per user.
    for (bool empty : {true, false}) {
        if (empty) {
            setenv("TMPDIR", "", 1);
        } else {
            unsetenv("TMPDIR");
        }
        EXPECT_EQ(GetUserTempDir(), "/tmp");
        EXPECT_EQ(GetLockDir(), "/tmp/tmp-" + std::to_string(geteuid()));
    }
    if (oldTmp) setenv("TMPDIR", savedTmp.c_str(), 1);
}

TEST_F(AppMutex, SharedTmpGivesEachUserTheirOwnLockFolder) {
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string savedTmp = oldTmp ? oldTmp : "";
    unsetenv("TMPDIR");
    unsetenv("XDG_RUNTIME_DIR");
    const std::string folder = "/tmp/tmp-" + std::to_string(geteuid());
    const std::string name = "ZorvikTest-" + std::to_string(getpid());
    {
        TMutex lock(name);
        EXPECT_EQ(lock.FilePath(), folder + "/" + name + ".pid");
        struct stat st {};
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_THROW(TMutex second(name), EFOpenError);
    }
    std::filesystem::remove(folder + "/" + name + ".pid");
    if (oldTmp) setenv("TMPDIR", savedTmp.c_str(), 1);
}

TEST_F(AppMutex, FolderThatCannotBeCreated) {
    // A plain file where a folder must be: a creation failure, never "another copy holds it".
    struct TCase {
        const char* TempDir;  // the user's temporary folder, under the test's folder
        const char* Blocker;  // the plain file in the way
    };
    const TCase cases[] = {
        {"file", "file"},            // the temporary folder itself
        {"runtime", "runtime/tmp"},  // the lock folder "tmp" under it
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Blocker);
        std::filesystem::create_directories(FDir / "runtime");
        WriteFileText(FDir / c.Blocker, "");
        setenv("XDG_RUNTIME_DIR", (FDir / c.TempDir).c_str(), 1);
        const std::string message = MessageOf<EFCreateError>([] { TMutex lock("Zorvik"); });
        EXPECT_NE(message.find("Cannot create file"), std::string::npos) << message;
    }
}
