/*
 * Checks the lock against real files in a temporary run folder: how names become paths, the modes
 * of what is created, exclusion within one process and between two, and the refusal of anything
 * but regular files. Expected errors are written as plain numbers, 87 for a name with nothing
 * after its prefix and 123 for a file of the wrong kind.
 */
#include "platform/named_lock.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process_session.h"
#include "platform/testdata/lock_holder.h"
#include "platform/testdata/temporary_folder.h"
#include "platform/ticks.h"

namespace {

using harvox::platform::LockWait;
using harvox::platform::NamedLock;

// Points the run folder at a temporary one, so the tests neither need nor touch the machine's own
// lock folder.
class NamedLockTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("HARVOX_RUN_DIR", mFolder.path().c_str(), 1); }
    void TearDown() override { unsetenv("HARVOX_RUN_DIR"); }

    // Asks for the session of this process, as the lock code does, so the expected paths hold in
    // whatever session the tests run.
    std::string sessionFolder() const
    {
        uint32_t session = 0;
        std::string error;
        harvox::platform::getProcessSession(harvox::platform::currentProcessId(), &session, &error);
        return mFolder / ("session-" + std::to_string(session));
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
    // In the name with "a/b\..", the slash and backslash are encoded and the two dots stay, so
    // with ".lock" the file name ends in three dots.
    for (const auto& c : cases) {
        EXPECT_EQ(NamedLock::pathOf(c.name), c.path) << c.name;
    }
    NamedLock empty;
    EXPECT_EQ(empty.open("Local\\"), 87u);
    // The failed open left no file, so acquiring reports failure and not a timeout.
    EXPECT_EQ(empty.acquire(0), LockWait::failed);
}

TEST_F(NamedLockTest, MakesSharedFolderAndFile)
{
    NamedLock lock;
    ASSERT_EQ(lock.open("Global\\Shared"), 0u);
    struct stat info {};
    ASSERT_EQ(stat((mFolder / "global").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 01777u);
    ASSERT_EQ(stat((mFolder / "global/Shared.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u);
}

TEST_F(NamedLockTest, TwoHoldersExcludeEachOther)
{
    // Two objects conflict even in one process, because each open makes its own open file and
    // flock tells those apart.
    NamedLock first, second;
    ASSERT_EQ(first.open("Global\\Pad"), 0u);
    ASSERT_EQ(second.open("Global\\Pad"), 0u);
    EXPECT_EQ(first.acquire(0), LockWait::taken);
    EXPECT_EQ(first.acquire(0), LockWait::taken);  // held already
    const uint32_t start = harvox::platform::tickCount();
    EXPECT_EQ(second.acquire(100), LockWait::timedOut);
    // Only the lower bound is checked, as a busy machine may stretch the wait.
    EXPECT_GE(harvox::platform::tickCount() - start, 100u);

    // Released on another thread, the waiter gets it.
    std::thread releaser([&] { first.release(); });
    // Holds whichever thread runs first: the lock is either free already or freed during the
    // unlimited wait.
    EXPECT_EQ(second.acquire(-1), LockWait::taken);
    releaser.join();
    EXPECT_FALSE(first.release());
    // Closing without a release must free the lock too, as the next acquire shows.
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

TEST_F(NamedLockTest, RefusesLinksAndSpecialFiles)
{
    NamedLock lock;
    // This open also creates the "global" folder in which the link and the FIFO are placed.
    ASSERT_EQ(lock.open("Global\\Made"), 0u);
    const std::string target = mFolder.write("target", "");
    ASSERT_EQ(symlink(target.c_str(), (mFolder / "global/Link.lock").c_str()), 0);
    ASSERT_EQ(mkfifo((mFolder / "global/Fifo.lock").c_str(), 0666), 0);
    EXPECT_EQ(lock.open("Global\\Link"), 123u);
    // The object had "Made" open before, so this shows that a failed open drops the earlier file
    // as well.
    EXPECT_FALSE(lock.isOpen());
    EXPECT_EQ(lock.open("Global\\Fifo"), 123u);
}

}  // namespace
