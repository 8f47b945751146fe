/*
 * Reads the count three times, with a joined thread and then a reaped child between readings, and
 * expects each to exceed the last.
 */
#include "platform/sessions/fork_count.h"

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

namespace {

// The count grows with every thread made, and every process.
TEST(ForkCount, GrowsWithEveryThreadAndProcessMade)
{
    using harvox::platform::forksSinceBoot;
    const uint64_t before = forksSinceBoot();
    ASSERT_GT(before, 0u);
    std::thread([] {}).join();
    const uint64_t afterThread = forksSinceBoot();
    // Other programs fork too, so the rise may exceed one.
    EXPECT_GT(afterThread, before);
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(child, waitpid(child, nullptr, 0));
    EXPECT_GT(forksSinceBoot(), afterThread);
}

}  // namespace
