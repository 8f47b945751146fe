/*
 * Checks that releases are counted and each lets one wait through, within a thread, between
 * threads and between processes, and that a named semaphore's file gets the mode its attributes
 * ask for. The process tests put the process id into the names so that parallel runs do not meet.
 */
#include "foundation/base/counting_semaphore.h"

#include <gtest/gtest.h>

#include <atomic>

#include "foundation/base/stopwatch.h"
#include "foundation/base/thread.h"

namespace nubex = de::quorvel::nubex;

TEST(CountingSemaphore, CountsReleases)
{
    nubex::CountingSemaphore semaphore;
    // The count starts at 0, so a mere test fails until something is released.
    EXPECT_FALSE(semaphore.waitFor(0));
    EXPECT_TRUE(semaphore.release());
    EXPECT_TRUE(semaphore.waitFor(0));
    EXPECT_FALSE(semaphore.waitFor(0));

    EXPECT_TRUE(semaphore.release());
    EXPECT_TRUE(semaphore.release());
    EXPECT_EQ(0, semaphore.wait());
    EXPECT_EQ(0, semaphore.wait());
    EXPECT_FALSE(semaphore.waitFor(0));
}

TEST(CountingSemaphore, WaitForTimesOut)
{
    nubex::CountingSemaphore semaphore;
    nubex::Stopwatch watch(true);
    EXPECT_FALSE(semaphore.waitFor(40));
    // Only the lower bound is checked, since a loaded machine may wake the thread late.
    EXPECT_GE(watch.getElapsed(), 40);
}

namespace {

// Waits once on a shared semaphore, with or without a time limit.
class Waiter : public nubex::Thread {
public:
    Waiter(nubex::CountingSemaphore& semaphore, int timeout) : mSemaphore(semaphore), mTimeout(timeout) {}

    // Here 0 selects wait(), although waitFor(0) itself would only test; wait's 0 for success
    // becomes true.
    void run() override { passed = mTimeout == 0 ? mSemaphore.wait() == 0 : mSemaphore.waitFor(mTimeout); }

    std::atomic<bool> passed{false};

private:
    nubex::CountingSemaphore& mSemaphore;
    int mTimeout;
};

}  // namespace

TEST(CountingSemaphore, EachReleaseLetsOneWaiterThrough)
{
    // 0: wait(); -1: waitFor without a limit; otherwise a generous limit.
    nubex::CountingSemaphore semaphore;
    Waiter first(semaphore, 0);
    Waiter second(semaphore, -1);
    Waiter third(semaphore, 10000);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(third.start());
    // Gives the waiters time to block. The result does not hang on it: a release that comes before
    // its waiter is kept in the count.
    nubex::Thread::sleep(20);
    EXPECT_TRUE(semaphore.release());
    EXPECT_TRUE(semaphore.release());
    EXPECT_TRUE(semaphore.release());
    first.join();
    second.join();
    third.join();
    // Read after the joins, when each run() has stored its result.
    EXPECT_TRUE(first.passed);
    EXPECT_TRUE(second.passed);
    EXPECT_TRUE(third.passed);
    // Three releases met three waiters, so a count left over would mean that one was added twice
    // or not taken.
    EXPECT_FALSE(semaphore.waitFor(0));
}

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "foundation/base/exception.h"
#include "foundation/base/security_attributes.h"

namespace {

std::string uniqueName(const char* stem)
{
    return std::string(stem) + " " + std::to_string(getpid());  // the blank is encoded
}

}  // namespace

TEST(CountingSemaphore, NamedOnesAreSharedAcrossProcesses)
{
    const std::string name = uniqueName("Global\\nubex test");
    // Created before the fork, so the child opens an existing semaphore instead of making its own.
    nubex::CountingSemaphore semaphore(name.c_str(), nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child opens the same semaphore by name and releases it twice.
        nubex::CountingSemaphore same(name.c_str(), nullptr);
        const bool released = same.release() && same.release();
        // _exit skips the destructors and exit handlers the child inherited from the test program;
        // the parent reads success from the status.
        _exit(released ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The child has ended by now, so both counts must have outlived it, and the third wait proves
    // there were just two.
    EXPECT_TRUE(semaphore.waitFor(10000));
    EXPECT_TRUE(semaphore.waitFor(10000));
    EXPECT_FALSE(semaphore.waitFor(0));
}

TEST(CountingSemaphore, NamedSemaphoreModeFollowsTheAttributes)
{
    const struct {
        bool everyone;
        mode_t mode;
    } cases[] = {{true, 0666}, {false, 0600}};
    for (const auto& c : cases) {
        nubex::SecurityAttributes attributes;
        // Both ways of filling the attributes must succeed, or the mode checked below would come
        // from something else.
        ASSERT_TRUE(c.everyone ? attributes.initEveryone(false)
                               : attributes.init(1, false) && attributes.addAce(1, -1));
        const std::string name = uniqueName(c.everyone ? "mode-everyone" : "mode-admins");
        nubex::CountingSemaphore semaphore(name.c_str(), &attributes);
        struct stat status;
        // Named semaphores appear as files in /dev/shm with "sem." before the name; the blank from
        // uniqueName shows as "%20".
        std::string file = "/dev/shm/sem.mode-" + std::string(c.everyone ? "everyone" : "admins") + "%20" +
                           std::to_string(getpid());
        ASSERT_EQ(stat(file.c_str(), &status), 0) << file;
        // The mask drops the file type bits and leaves the permissions.
        EXPECT_EQ(status.st_mode & 0777, c.mode);
    }
    // A null name must throw, not yield an unnamed semaphore.
    EXPECT_THROW(nubex::CountingSemaphore(nullptr, nullptr), nubex::Exception);
}
