#include "platform/sessions/user_processes.h"
#include "platform/sessions/loopback_socket.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using harvox::platform::processesInOtherSessions;

constexpr char kThreadedChild[] = "HARVOX_TEST_THREADED_CHILD";

// Run again with kThreadedChild set, this program is the threaded child
// below instead of the tests: it starts threads, says "ready", and ends
// once its standard input ends.
const bool gThreadedChild = [] {
    if (std::getenv(kThreadedChild) == nullptr)
        return false;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] {
            char byte = 0;
            while (read(STDIN_FILENO, &byte, 1) > 0) {
            }
        });
    if (write(STDOUT_FILENO, "ready", 5) != 5)
        _exit(1);
    for (std::thread& thread : threads)
        thread.join();
    _exit(0);
}();

// A process of this user in a session of its own (chosen by its
// environment), with four threads besides its first (and any a sanitizer
// starts).
class ThreadedChild {
public:
    explicit ThreadedChild(const char* sessionVariable)
    {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            return;
        child = fork();
        if (child == 0) {
            dup2(toChild[0], STDIN_FILENO);
            dup2(fromChild[1], STDOUT_FILENO);
            for (int end : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
                close(end);
            const std::string marker = std::string(kThreadedChild) + "=1";
            char* const argv[] = {const_cast<char*>("threaded-child"), nullptr};
            char* const envp[] = {const_cast<char*>(sessionVariable), const_cast<char*>(marker.c_str()), nullptr};
            execve("/proc/self/exe", argv, envp);
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        mInput = toChild[1];
        char word[5] = {};
        ready = read(fromChild[0], word, sizeof word) == sizeof word;
        close(fromChild[0]);
    }
    ~ThreadedChild()
    {
        if (mInput >= 0)
            close(mInput);
        if (child > 0 && waitpid(child, nullptr, 0) != child)
            kill(child, SIGKILL);
    }

    // The numbers of its threads besides its first.
    std::vector<int> otherThreads() const
    {
        std::vector<int> threads;
        DIR* tasks = opendir(("/proc/" + std::to_string(child) + "/task").c_str());
        while (tasks != nullptr) {
            const dirent* entry = readdir(tasks);
            if (entry == nullptr)
                break;
            const int thread = std::atoi(entry->d_name);
            if (thread > 0 && thread != child)
                threads.push_back(thread);
        }
        if (tasks != nullptr)
            closedir(tasks);
        return threads;
    }

    pid_t child = -1;
    bool ready = false;

private:
    int mInput = -1;
};

// A process that starts after a look is found by the next look, which a
// call waits for unless the socket it asks about was seen before the last
// look began. Threads are no processes of their own (their /proc entries
// show their process's environment, so each would count as one more
// process in its session, and be read as one).
TEST(UserProcesses, AProcessInAnotherSessionCountsOnceWhateverItsThreadsOnceALookBeganAfterIt)
{
    const uint64_t before = harvox::platform::steadyNanoseconds();
    processesInOtherSessions(getuid());
    ThreadedChild child("HARVOX_SESSION_ID=41");
    ASSERT_TRUE(child.ready);
    const std::vector<int> threads = child.otherThreads();
    ASSERT_GE(threads.size(), 4u);  // and any of the sanitizer's own

    // A socket seen before the last look began takes what it found, which
    // the child came after; unless that look read a process in its first
    // second which has run one since (on a busy machine the user's other
    // processes keep coming), and a new look answers. Either way the child
    // counts once, in its own session.
    int childCounted = 0;
    for (const auto& [processId, session] : processesInOtherSessions(getuid(), before)) {
        if (processId == static_cast<int>(child.child)) {
            ++childCounted;
            EXPECT_EQ(41u, session);
        }
    }
    EXPECT_LE(childCounted, 1);

    const auto others = processesInOtherSessions(getuid());
    const auto listed = [&](int processId) {
        return std::any_of(others.begin(), others.end(), [&](const auto& other) { return other.first == processId; });
    };
    EXPECT_TRUE(std::find(others.begin(), others.end(), std::make_pair(static_cast<int>(child.child), 41u)) !=
                others.end());
    for (int thread : threads)
        EXPECT_FALSE(listed(thread)) << "thread " << thread;
}

// A child that waits between its fork and its exec until it is let go, then
// runs cat in session 44 (chosen by its environment).
class PausedCat {
public:
    PausedCat()
    {
        // Closed on exec: cat holds only its standard input and output.
        if (pipe2(mRelease, O_CLOEXEC) != 0 || pipe2(mToChild, O_CLOEXEC) != 0 || pipe2(mFromChild, O_CLOEXEC) != 0)
            return;
        forking = std::chrono::steady_clock::now();
        child = fork();
        forked = std::chrono::steady_clock::now();
        if (child == 0) {
            // Its copies of the parent's ends closed: the parent's close
            // ends its wait.
            close(mRelease[1]);
            close(mToChild[1]);
            close(mFromChild[0]);
            char byte = 0;
            if (read(mRelease[0], &byte, 1) != 1)
                _exit(1);
            dup2(mToChild[0], STDIN_FILENO);
            dup2(mFromChild[1], STDOUT_FILENO);
            char* const argv[] = {const_cast<char*>("cat"), nullptr};
            char* const envp[] = {const_cast<char*>("HARVOX_SESSION_ID=44"), nullptr};
            execve("/bin/cat", argv, envp);
            _exit(127);
        }
        for (int* end : {&mRelease[0], &mToChild[0], &mFromChild[1]})
            closeEnd(*end);
    }
    ~PausedCat()
    {
        // Its pipes' ends end it, let go or not.
        for (int* end : {&mRelease[1], &mToChild[1], &mFromChild[0]})
            closeEnd(*end);
        if (child > 0)
            waitpid(child, nullptr, 0);
    }

    // Lets it go; true once cat runs (it echoes).
    bool execute()
    {
        char echo = 0;
        return write(mRelease[1], "x", 1) == 1 && write(mToChild[1], "y", 1) == 1 && read(mFromChild[0], &echo, 1) == 1;
    }
    // Its session as the processes in another session name it; 0: none.
    uint32_t sessionIn(const std::vector<std::pair<int, uint32_t>>& others) const
    {
        for (const auto& [processId, session] : others) {
            if (processId == child)
                return session;
        }
        return 0;
    }

    pid_t child = -1;
    // Before its fork and after (its start lies between: a fork may take a
    // while on a loaded machine).
    std::chrono::steady_clock::time_point forking, forked;

private:
    static void closeEnd(int& end)
    {
        if (end >= 0)
            close(end);
        end = -1;
    }
    int mRelease[2] = {-1, -1};
    int mToChild[2] = {-1, -1};
    int mFromChild[2] = {-1, -1};
};

// A process read between its fork and its exec had this process's
// environment. Once it has run a second, the next look reads it again and
// finds the session its own environment chose, although no process or
// thread was made since the last listing; so does a call whose since the
// look that read it too early answered (a caller that asks again about a
// socket it saw before that look).
TEST(UserProcesses, AProcessReadBeforeItsExecIsReadAgainOnceItHasRunASecond)
{
    // Read in its first second, it is read again: on a loaded machine the
    // first look may come later, and then another child is tried.
    std::unique_ptr<PausedCat> cat;
    uint64_t seen = 0;
    for (int tries = 0; tries < 5 && !cat; ++tries) {
        cat = std::make_unique<PausedCat>();
        ASSERT_GT(cat->child, 0);
        seen = harvox::platform::steadyNanoseconds();
        EXPECT_EQ(0u, cat->sessionIn(processesInOtherSessions(getuid(), seen)));
        if (std::chrono::steady_clock::now() - cat->forking > std::chrono::milliseconds(900))
            cat.reset();
    }
    if (!cat)
        GTEST_SKIP() << "no look came within a child's first second";
    ASSERT_TRUE(cat->execute());
    // What is waited for is the second itself: no condition to poll.
    std::this_thread::sleep_until(cat->forked + std::chrono::milliseconds(1100));
    EXPECT_EQ(44u, cat->sessionIn(processesInOtherSessions(getuid(), seen)));
    EXPECT_EQ(44u, cat->sessionIn(processesInOtherSessions(getuid())));
}

// Look-ups from many threads at once share looks, each answered by one
// that began after its socket was seen: all find the child.
TEST(UserProcesses, LookUpsAtOnceEachFindAProcessThatStartedBeforeThem)
{
    ThreadedChild child("HARVOX_SESSION_ID=43");
    ASSERT_TRUE(child.ready);
    const uint64_t seen = harvox::platform::steadyNanoseconds();
    std::vector<int> found(16, 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < found.size(); ++i)
        threads.emplace_back([&, i] {
            for (const auto& [processId, session] : processesInOtherSessions(getuid(), seen))
                found[i] += processId == child.child && session == 43u;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(std::vector<int>(found.size(), 1), found);
}

}  // namespace
