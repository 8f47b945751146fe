// Developer output is a bounded number of lines a second: a flood of them
// costs the writer little, and what was dropped is said.
#include "platform/services/event_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/threads/ticks.h"

namespace harvox::platform {
namespace {

std::atomic<uint32_t> gTicks{0};
std::vector<std::string> gLines;

uint32_t testTicks()
{
    return gTicks.load();
}

void keepLine(const char* text)
{
    gLines.emplace_back(text);
}

// Replaces the clock and the sink before each test and restores both afterwards, so tests move
// time by hand and read the lines from gLines.
class DebugOutput : public ::testing::Test {
protected:
    DebugOutput()
    {
        // Tick 5000 is second 5, which differs from a new budget's second 0, so the first line
        // starts a fresh count.
        gTicks = 5000;
        gLines.clear();
        setTickSourceForTesting(testTicks);
        setDebugSinkForTesting(keepLine);
    }
    ~DebugOutput() override
    {
        setDebugSinkForTesting(nullptr);
        setTickSourceForTesting(nullptr);
    }
};

TEST_F(DebugOutput, LinesBeyondTheBudgetOfASecondAreDroppedAndCounted)
{
    // Of 150 lines, 0 to 99 are kept and 50 dropped.
    for (uint32_t i = 0; i < kDebugLinesPerSecond + 50; ++i)
        debugOutput(("line " + std::to_string(i)).c_str());
    ASSERT_EQ(kDebugLinesPerSecond, gLines.size());
    EXPECT_EQ("line " + std::to_string(kDebugLinesPerSecond - 1), gLines.back());

    gTicks += 1000;
    debugOutput("next second");
    // 100 lines from before, the notice and the new line make 102.
    ASSERT_EQ(kDebugLinesPerSecond + 2, gLines.size());
    EXPECT_EQ("debug output: 50 lines dropped", gLines[kDebugLinesPerSecond]);
    EXPECT_EQ("next second", gLines.back());
    // The count was cleared with the notice, so no second notice comes.
    debugOutput("and on");
    EXPECT_EQ("and on", gLines.back());
}

}  // namespace
}  // namespace harvox::platform
