// A text said again and again costs the log one line a second, with its
// count; nothing said is lost without being counted.
#include "platform/services/repeat_limit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
    EXPECT_EQ(reset, lines[4]);
    limit->say("another");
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

TEST_F(RepeatLimitTest, ThreadsThatSayOneTextAtOnceLoseNoCount)
{
    std::mutex linesLock;
    std::vector<std::string> shared;
    {
        RepeatLimit sharedLimit([&](const std::string& line) {
            std::lock_guard<std::mutex> hold(linesLock);
            shared.push_back(line);
        });
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 1000; ++i) {
                    sharedLimit.say("reset");
                    if (i % 100 == 0)
                        gTicks += 500;
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    // Each line stands for its text once and for the repeats it names.
    unsigned long said = 0;
    for (const std::string& line : shared) {
        const size_t repeats = line.find(" ... and ");
        said += 1 + (repeats != std::string::npos ? std::stoul(line.substr(repeats + 9)) : 0);
    }
    EXPECT_EQ(4000u, said);
    EXPECT_LT(shared.size(), 200u);
}

}  // namespace
}  // namespace harvox::platform
