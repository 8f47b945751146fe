/*
 * Names fresh threads and reads the names back from /proc, one short enough to keep whole and one
 * to be cut.
 */
#include "platform/threads/thread_name.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

namespace {

// What the kernel shows as the calling thread's name.
std::string shownName()
{
    // By the thread's own id: /proc/self/comm would show the main thread's name.
    std::ifstream comm("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

TEST(ThreadName, TheKernelShowsTheNameCutToFifteenBytes)
{
    const struct {
        const char* given;
        const char* shown;
    } cases[] = {
        {"harvox-pool", "harvox-pool"},
        {"a-name-longer-than-fifteen", "a-name-longer-t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        std::string shown;
        bool named = false;
        // A new thread for each case leaves the test runner's own name alone; join makes named and
        // shown ready to read.
        std::thread([&] {
            named = harvox::platform::nameThisThread(c.given);
            shown = shownName();
        }).join();
        EXPECT_TRUE(named);
        EXPECT_EQ(shown, c.shown);
    }
}

}  // namespace
