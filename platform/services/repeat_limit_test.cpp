// A text said again and again costs the log one line a second, with its
// count; nothing said is lost without being counted.
#include "platform/services/repeat_limit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/threads/ticks.h"

namespace harvox::platform {
namespace {

std::atomic<uint32_t> gTicks{0};

uint32_t testTicks()
{
    return gTicks.load();
}

class RepeatLimitTest : public ::testing::Test {
protected:
    RepeatLimitTest()
    {
        gTicks = 7000;
        setTickSourceForTesting(testTicks);
    }
    ~RepeatLimitTest() override
    {
        limit.reset();
        setTickSourceForTesting(nullptr);
    }

    std::vector<std::string> lines;
    std::unique_ptr<RepeatLimit> limit =
        std::make_unique<RepeatLimit>([this](const std::string& line) { lines.push_back(line); });
};

TEST_F(RepeatLimitTest, ATextIsSaidOnceASecondWithTheCountHeldBack)
{
    const std::string reset = "recv(): error 104";
    for (int i = 0; i < 500; ++i)
        limit->say(reset);
    limit->say("another");
    EXPECT_EQ((std::vector<std::string>{reset, "another"}), lines);

    // A second on: said again with the 499 held back; "another", not said
    // again, has its count (none) forgotten.
    gTicks += 999;
    limit->say(reset);
    EXPECT_EQ(2u, lines.size());
    gTicks += 1;
    limit->say(reset);
    limit->say(reset);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(withRepeats(reset, 500), lines.back());

    // One not said again has its count written after its second, as soon
    // as anything is said, and at the end.
    gTicks += 1000;
    limit->say("another");
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ("another", lines[3]);
    EXPECT_EQ(withRepeats(reset, 1), lines[4]);
    limit->say("another");
    limit.reset();
    EXPECT_EQ(withRepeats("another", 1), lines.back());
}

TEST_F(RepeatLimitTest, TextsThatDifferEachTimeAreBoundedAndCounted)
{
    for (uint32_t i = 0; i < 3 * RepeatLimit::kTextsPerSecond; ++i)
        limit->say("port " + std::to_string(i));
    ASSERT_EQ(RepeatLimit::kTextsPerSecond, lines.size());
    gTicks += 1000;
    limit->say("next second");
    EXPECT_EQ(std::to_string(2 * RepeatLimit::kTextsPerSecond) + " other lines held back", lines.at(lines.size() - 2));
    EXPECT_EQ("next second", lines.back());
}

}  // namespace
}  // namespace harvox::platform
