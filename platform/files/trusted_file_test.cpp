#include "platform/files/trusted_file.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/temporary_folder.h"

namespace {

using harvox::platform::openSettingFile;

constexpr uid_t kOtherUser = 65534;

// errno of openSettingFile, or 0 when it opened the file.
int openError(const std::string& path, off_t maxBytes = 100)
{
    const int descriptor = openSettingFile(path.c_str(), maxBytes);
    if (descriptor < 0) {
        return errno;
    }
    close(descriptor);
    return 0;
}

class SettingFile : public ::testing::Test {
protected:
    harvox::testing::TemporaryFolder mFolder{"trusted_file"};
};

TEST_F(SettingFile, OnlyRegularFilesWithinTheBoundAreOpened)
{
    const std::string file = mFolder.write("settings.ini", std::string(100, 'x'));
    const std::string fifo = mFolder / "fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    EXPECT_EQ(0, openError(file));
    EXPECT_EQ(EFBIG, openError(file, 99));
    EXPECT_EQ(ENODEV, openError("/dev/zero"));
    EXPECT_EQ(ENODEV, openError(fifo));  // never waits for a writer
    EXPECT_EQ(EISDIR, openError(mFolder.path()));
    EXPECT_EQ(ENOENT, openError(mFolder / "missing"));
    // A link is followed to what it names.
    ASSERT_EQ(0, symlink(file.c_str(), (mFolder / "link").c_str()));
    EXPECT_EQ(0, openError(mFolder / "link"));
}

TEST_F(SettingFile, RootTrustsOnlyFilesAndFoldersNobodyElseControls)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "only a root process checks owners";
    }
    const std::string folder = mFolder / "folder";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    const std::string file = folder + "/settings.ini";
    const struct {
        const char* what;
        std::function<int()> change;  // 0 on success
        int error;
    } cases[] = {
        {"trusted", [] { return 0; }, 0},
        {"owned by another user", [&] { return chown(file.c_str(), kOtherUser, 0); }, EPERM},
        {"writable by others", [&] { return chmod(file.c_str(), 0666); }, EPERM},
        {"writable by a group other than root's", [&] { return chmod(file.c_str(), 0664) | chown(file.c_str(), 0, 100); },
         EPERM},
        {"writable by root's group", [&] { return chmod(file.c_str(), 0664); }, 0},
        {"in a folder others may write", [&] { return chmod(folder.c_str(), 0777); }, EPERM},
        {"in a sticky folder of root's that others may write", [&] { return chmod(folder.c_str(), 01777); }, 0},
        {"in a sticky folder of another user",
         [&] { return chmod(folder.c_str(), 01777) | chown(folder.c_str(), kOtherUser, 0); }, EPERM},
        {"in a folder of another user", [&] { return chown(folder.c_str(), kOtherUser, 0); }, EPERM},
        {"below a folder of another user", [&] { return chown(mFolder.path().c_str(), kOtherUser, 0); }, EPERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, chown(mFolder.path().c_str(), 0, 0));
        ASSERT_EQ(0, chown(folder.c_str(), 0, 0));
        ASSERT_EQ(0, chmod(folder.c_str(), 0755));
        mFolder.write("folder/settings.ini", "a = 1\n");
        ASSERT_EQ(0, chmod(file.c_str(), 0644));
        ASSERT_EQ(0, chown(file.c_str(), 0, 0));
        ASSERT_EQ(0, c.change());
        EXPECT_EQ(c.error, openError(file));
    }
    // A trusted link to a file in a folder that is not: the folder of the
    // file itself counts.
    ASSERT_EQ(0, chown(mFolder.path().c_str(), 0, 0));
    ASSERT_EQ(0, chmod(folder.c_str(), 0777));
    ASSERT_EQ(0, symlink(file.c_str(), (mFolder / "link.ini").c_str()));
    EXPECT_EQ(EPERM, openError(mFolder / "link.ini"));
}

// A service that runs as a user of its own trusts that user's files too;
// any other process without root's rights takes what it finds.
TEST_F(SettingFile, AServiceOfAnotherUserTrustsItsOwnFiles)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user needs root";
    }
    ASSERT_EQ(0, chown(mFolder.path().c_str(), kOtherUser, kOtherUser));
    const std::string own = mFolder.write("own.ini", "a = 1\n");
    const std::string foreign = mFolder.write("foreign.ini", "a = 1\n");
    ASSERT_EQ(0, chown(own.c_str(), kOtherUser, kOtherUser));
    ASSERT_EQ(0, chown(foreign.c_str(), 4321, 4321));
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) {
            _exit(10);
        }
        const bool plainUserTakesAny = openError(own) == 0 && openError(foreign) == 0;
        setenv("HARVOX_SERVICE_NAME", "Test", 1);
        const bool serviceTakesOwn = openError(own) == 0 && openError(foreign) == EPERM;
        _exit(plainUserTakesAny && serviceTakesOwn ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
