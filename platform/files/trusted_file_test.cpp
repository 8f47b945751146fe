#include "platform/files/trusted_file.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/other_user.h"
#include "platform/testing/pseudo_terminal.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"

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

// The controlling terminal of this process (the tty_nr field of its
// status), 0 for none.
long controllingTerminal()
{
    std::ifstream in("/proc/self/stat");
    const std::string status((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(status.substr(status.rfind(')') + 2));
    std::string state;
    long group = 0, session = 0, terminal = 0, parent = 0;
    fields >> state >> parent >> group >> session >> terminal;
    return terminal;
}

// Another user swaps a file of theirs at a setting file's name for a link to
// a terminal or to a FIFO, again and again, while a root process that leads
// a session without a terminal (as a service does) opens the name: it never
// opens the file or what the link names, and never takes a controlling
// terminal. In root's sticky folder (a working folder of mode 1777) and in a
// folder of that user's own.
TEST_F(SettingFile, ANameSwappedForALinkNeverOpensWhatItNames)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user needs root";
    }
    using harvox::testing::kOtherUser;
    ASSERT_EQ(0, chmod(mFolder.path().c_str(), 0755));
    harvox::testing::PseudoTerminal terminal;
    const std::string fifo = mFolder / "fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(0, chown(fifo.c_str(), kOtherUser, kOtherUser));
    const char* const swapper = "import os, sys\n"
                                "folder, target = sys.argv[1], sys.argv[2]\n"
                                "name, plain, link = folder + '/Tablet.ini', folder + '/.f', folder + '/.l'\n"
                                "while True:\n"
                                "    with open(plain, 'w') as f: f.write('a = 1\\n')\n"
                                "    os.rename(plain, name)\n"
                                "    os.symlink(target, link)\n"
                                "    os.rename(link, name)\n";
    const struct {
        const char* folder;
        bool othersOwn;
        const char* target;
    } cases[] = {
        {"sticky folder, link to a terminal", false, "terminal"},
        {"sticky folder, link to a FIFO", false, "fifo"},
        {"the other user's folder, link to a terminal", true, "terminal"},
        {"the other user's folder, link to a FIFO", true, "fifo"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder));
        const std::string folder = mFolder / ("work" + std::to_string(++round));
        ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
        ASSERT_EQ(0, c.othersOwn ? chown(folder.c_str(), kOtherUser, kOtherUser) : chmod(folder.c_str(), 01777));
        const std::string target = std::string(c.target) == "fifo" ? fifo : terminal.slavePath();
        const std::string opened = folder + "/opened";
        // The FIFO's writer gets through its open only when a reader opens it.
        harvox::testing::OtherUserProcess writer(
            {"/bin/sh", "-c", ": > '" + fifo + "'; touch '" + opened + "'"});
        harvox::testing::OtherUserProcess swaps({"/usr/bin/python3", "-c", swapper, folder, target});
        ASSERT_TRUE(writer.started() && swaps.started());
        const std::string name = folder + "/Tablet.ini";
        ASSERT_TRUE(harvox::testing::waitUntil([&] {
            struct stat status;
            return lstat(name.c_str(), &status) == 0;
        }));
        const pid_t child = fork();
        if (child == 0) {
            // A service: the leader of a session without a terminal.
            if (setsid() < 0) {
                _exit(10);
            }
            int openedFiles = 0;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < 300 || std::chrono::steady_clock::now() - start < std::chrono::seconds(1); ++i) {
                const int descriptor = openSettingFile(name.c_str(), 4096);
                if (descriptor >= 0) {
                    ++openedFiles;
                    close(descriptor);
                }
            }
            _exit(openedFiles != 0 ? 1 : controllingTerminal() != 0 ? 2 : 0);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "status " << status << " (exit 1: a file opened, 2: a controlling terminal taken)";
        EXPECT_NE(0, access(opened.c_str(), F_OK)) << "the FIFO was opened";
    }
}

}  // namespace

