#include "platform/sessions/user_processes.h"
#include "platform/sessions/loopback_socket.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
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

    // A socket seen before the last look began takes what it found: the
    // child came after it.
    const auto shared = processesInOtherSessions(getuid(), before);
    EXPECT_TRUE(std::none_of(shared.begin(), shared.end(),
                             [&](const auto& other) { return other.first == static_cast<int>(child.child); }));

    const auto others = processesInOtherSessions(getuid());
    const auto listed = [&](int processId) {
        return std::any_of(others.begin(), others.end(), [&](const auto& other) { return other.first == processId; });
    };
    EXPECT_TRUE(std::find(others.begin(), others.end(), std::make_pair(static_cast<int>(child.child), 41u)) !=
                others.end());
    for (int thread : threads)
        EXPECT_FALSE(listed(thread)) << "thread " << thread;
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
