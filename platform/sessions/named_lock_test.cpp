#include "platform/sessions/named_lock.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/sessions/pad_group.h"
#include "platform/sessions/process_session.h"
#include "platform/testing/lock_holder.h"
#include "platform/testing/other_user.h"
#include "platform/testing/temporary_folder.h"
#include "platform/threads/ticks.h"

namespace {

using harvox::testing::kOtherUser;

using harvox::platform::LockWait;
using harvox::platform::NamedLock;

class NamedLockTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("HARVOX_RUN_DIR", mFolder.path().c_str(), 1); }
    void TearDown() override { unsetenv("HARVOX_RUN_DIR"); }

    std::string sessionFolder() const
    {
        uint32_t session = 0;
        std::string error;
        harvox::platform::getProcessSession(harvox::platform::currentProcessId(), &session, &error);
        return mFolder / ("session-" + std::to_string(session));
    }

    static struct stat statusOf(const std::string& path)
    {
        struct stat info {};
        EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
        return info;
    }
    static std::string contentOf(const std::string& path)
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // What NamedLock::open gives in a child process of that user (with the
    // pad group or with no groups at all): the error and the refusal text.
    static std::string openAs(uid_t user, bool member, const std::string& name)
    {
        int answer[2];
        if (pipe(answer) != 0) {
            return "pipe failed";
        }
        const pid_t child = fork();
        if (child == 0) {
            const gid_t pads = harvox::platform::padGroupId();
            if (setgroups(member ? 1 : 0, &pads) != 0 || setgid(user) != 0 || setuid(user) != 0) {
                _exit(1);
            }
            NamedLock lock;
            const std::string text = std::to_string(lock.open(name)) + " " + lock.refusal();
            _exit(write(answer[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 1);
        }
        close(answer[1]);
        std::string text;
        char buffer[512];
        ssize_t got;
        while ((got = read(answer[0], buffer, sizeof buffer)) > 0) {
            text.append(buffer, size_t(got));
        }
        close(answer[0]);
        waitpid(child, nullptr, 0);
        return text;
    }

    harvox::testing::TemporaryFolder mFolder{"named_lock"};
};

TEST_F(NamedLockTest, NamesMapToLockFiles)
{
    const struct {
        std::string name, path;
    } cases[] = {
        {"Global\\Pad_1", mFolder / "global/Pad_1.lock"},
        {"Local\\Quorvel_Mobinetix_Mobinetix 3100_Mutex",
         sessionFolder() + "/Quorvel_Mobinetix_Mobinetix%203100_Mutex.lock"},
        {"Plain", sessionFolder() + "/Plain.lock"},
        {"Global\\a/b\\..", mFolder / "global/a%2fb%5c...lock"},
        {"Global\\", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NamedLock::pathOf(c.name), c.path) << c.name;
    }
    NamedLock empty;
    EXPECT_EQ(empty.open("Local\\"), 87u);
    EXPECT_EQ(empty.acquire(0), LockWait::failed);
}

TEST_F(NamedLockTest, FoldersAndFilesBelongToRootAndThePadGroup)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the pad group's folders are root's";
    }
    NamedLock global, local;
    ASSERT_EQ(global.open("Global\\Shared"), 0u);
    ASSERT_EQ(local.open("Local\\Own"), 0u);
    for (const std::string& folder : {mFolder / "global", sessionFolder()}) {
        SCOPED_TRACE(folder);
        const struct stat info = statusOf(folder);
        EXPECT_EQ(info.st_mode & 07777, 03770u);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_gid, harvox::platform::padGroupId());
    }
    for (const std::string& file : {mFolder / "global/Shared.lock", sessionFolder() + "/Own.lock"}) {
        SCOPED_TRACE(file);
        const struct stat info = statusOf(file);
        EXPECT_EQ(info.st_mode & 07777, 0660u);
        EXPECT_EQ(info.st_gid, harvox::platform::padGroupId());
    }
    // Nothing else is left in the folder (the file is made under a name of
    // its own and linked into place).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mFolder / "global"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(NamedLockTest, TwoHoldersExcludeEachOther)
{
    NamedLock first, second;
    ASSERT_EQ(first.open("Global\\Pad"), 0u);
    ASSERT_EQ(second.open("Global\\Pad"), 0u);
    EXPECT_EQ(first.acquire(0), LockWait::taken);
    EXPECT_EQ(first.acquire(0), LockWait::taken);  // held already
    const uint32_t start = harvox::platform::tickCount();
    EXPECT_EQ(second.acquire(100), LockWait::timedOut);
    EXPECT_GE(harvox::platform::tickCount() - start, 100u);

    // Released on another thread, the waiter gets it.
    std::thread releaser([&] { first.release(); });
    EXPECT_EQ(second.acquire(-1), LockWait::taken);
    releaser.join();
    EXPECT_FALSE(first.release());
    second.close();
    EXPECT_EQ(first.acquire(0), LockWait::taken);
}

TEST_F(NamedLockTest, AnotherProcessHoldsTheLock)
{
    NamedLock lock;
    ASSERT_EQ(lock.open("Global\\Busy"), 0u);
    harvox::testing::LockHolder other(NamedLock::pathOf("Global\\Busy"));
    ASSERT_TRUE(other.holding());
    EXPECT_EQ(lock.acquire(50), LockWait::timedOut);
    other.release();
    EXPECT_EQ(lock.acquire(5000), LockWait::taken);
}

// Whatever lies at a lock's name that a pad lock file is not, root makes
// anew, in a folder from before (mode 1777): a file of a user outside the
// pad group that this user holds, one of another mode, a link (never
// followed), a FIFO, a folder of that user's.
TEST_F(NamedLockTest, RootReplacesWhatIsNotAPadLock)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root replaces lock files";
    }
    const std::string global = mFolder / "global";
    ASSERT_EQ(chmod(mFolder.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(global.c_str(), 0755), 0);
    ASSERT_EQ(chmod(global.c_str(), 01777), 0);
    const std::string target = mFolder.write("target", "kept");
    const std::string foreign = mFolder.write("global/Foreign.lock", "");
    ASSERT_EQ(chown(foreign.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(chmod(foreign.c_str(), 0666), 0);
    const std::string wrongMode = mFolder.write("global/Mode.lock", "");
    ASSERT_EQ(chown(wrongMode.c_str(), 0, harvox::platform::padGroupId()), 0);
    ASSERT_EQ(chmod(wrongMode.c_str(), 0666), 0);
    ASSERT_EQ(symlink(target.c_str(), (global + "/Link.lock").c_str()), 0);
    ASSERT_EQ(mkfifo((global + "/Fifo.lock").c_str(), 0666), 0);
    harvox::testing::LockHolder outsider(foreign, 30, kOtherUser);
    ASSERT_TRUE(outsider.holding());

    for (const char* name : {"Foreign", "Mode", "Link", "Fifo"}) {
        SCOPED_TRACE(name);
        NamedLock lock;
        ASSERT_EQ(lock.open(std::string("Global\\") + name), 0u);
        EXPECT_EQ(lock.acquire(0), LockWait::taken);
        const struct stat info = statusOf(global + "/" + name + ".lock");
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_mode & 07777, 0660u);
    }
    EXPECT_EQ(contentOf(target), "kept");
    EXPECT_EQ(statusOf(global).st_mode & 07777, 03770u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(global), std::filesystem::directory_iterator()), 4);

    // A folder that a user outside the pad group left at a pad lock's name
    // (with a file and a link to root's file in it) is taken away as well,
    // and then root and the members of the pad group take the lock; the
    // outsider still may not.
    ASSERT_EQ(chmod(global.c_str(), 01777), 0);
    const std::string name = "Global\\de_Quorvel_KVTablet_Tavrine_TAVRINE STU-540_127.0.0.1.1002_00000001";
    const std::string path = NamedLock::pathOf(name);
    ASSERT_EQ(harvox::testing::runAsOtherUser("mkdir -p '" + path + "/inner/deeper' && echo x > '" + path +
                                              "/inner/file' && ln -s '" + target + "' '" + path + "/link'"),
              0);
    NamedLock lock;
    ASSERT_EQ(lock.open(name), 0u);
    EXPECT_EQ(lock.acquire(0), LockWait::taken);
    const struct stat info = statusOf(path);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    EXPECT_EQ(contentOf(target), "kept");
    lock.release();
    EXPECT_EQ(openAs(kOtherUser, true, name), "0 ");
    EXPECT_EQ(openAs(kOtherUser, false, name).substr(0, 2), "5 ");
    // Nothing of the other user's is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(global), std::filesystem::directory_iterator()), 5);
}

// A user outside the pad group cannot enter the folder, take a lock or hold
// one that others wait for; a member can, in root's folder.
TEST_F(NamedLockTest, OnlyThePadGroupMayTakeLocks)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "other users need root";
    }
    ASSERT_EQ(chmod(mFolder.path().c_str(), 0755), 0);
    NamedLock mine;
    ASSERT_EQ(mine.open("Global\\Pad"), 0u);
    const std::string path = NamedLock::pathOf("Global\\Pad");

    harvox::testing::LockHolder outsider(path, 30, kOtherUser);
    EXPECT_FALSE(outsider.holding());
    const std::string pads = std::to_string(harvox::platform::padGroupId());
    {
        harvox::testing::LockHolder member(path, 30, kOtherUser, pads);
        ASSERT_TRUE(member.holding());
        EXPECT_EQ(mine.acquire(50), LockWait::timedOut);
    }
    EXPECT_EQ(mine.acquire(5000), LockWait::taken);
    mine.release();

    // The lock object itself, as those users: the outsider is told why.
    EXPECT_EQ(openAs(kOtherUser, false, "Global\\Pad"),
              "5 only root and the members of the pad group \"" + harvox::platform::padGroupName() +
                  "\" may use pads");
    EXPECT_EQ(openAs(kOtherUser, true, "Global\\Pad"), "0 ");
    EXPECT_EQ(openAs(kOtherUser, true, "Global\\Made by a member"), "0 ");
    // A member finds a file root has not made right yet: refused, not replaced.
    ASSERT_EQ(chmod(path.c_str(), 0664), 0);
    EXPECT_EQ(openAs(kOtherUser, true, "Global\\Pad").substr(0, 24), "5 the lock file Pad.lock");
    EXPECT_EQ(statusOf(path).st_mode & 07777, 0664u);
}

}  // namespace
