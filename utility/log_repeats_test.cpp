// Runs of one message: the first lines written, the rest counted and
// summarised when the run ends, every interval while it goes on, when its
// slot is taken, and at the end; also across a wrap of the tick count.
#include "utility/log_repeats.h"

#include "utility/testing/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using utility::kRepeatWindowMs;
using utility::kSummaryIntervalMs;

constexpr uint32_t kWritten = 3;

// Feeds lines to a LogRepeats and keeps what would reach the file, each
// line as its level digit, a blank and the message (stamp taken out).
class Repeats {
public:
    explicit Repeats(uint32_t start) : now_(start) {}

    // A line of level 3 with the message, after ms milliseconds.
    void line(const std::string& message, uint32_t ms = 1, char digit = '3')
    {
        now_ += ms;
        const std::string text = std::string(1, digit) + " 01.02.2025 10:11:12.345 " + message + "\n";
        std::vector<std::string> due;
        if (repeats_.admit(utility::LogLine{text.c_str(), static_cast<int>(text.size()), 26, true}, now_, kWritten,
                           false, due)) {
            due.push_back(text);
        }
        keep(due);
    }
    void end()
    {
        std::vector<std::string> due;
        repeats_.drain(false, due);
        keep(due);
    }
    const std::vector<std::string>& written() const { return written_; }

private:
    void keep(const std::vector<std::string>& lines)
    {
        for (const std::string& text : lines) {
            EXPECT_TRUE(utility_test::matchesShape(text.substr(2, 23), utility_test::kStampShape)) << text;
            written_.push_back(text.substr(0, 2) + text.substr(26));
        }
    }

    utility::LogRepeats repeats_;
    uint32_t now_;
    std::vector<std::string> written_;
};

// Starts far from the wrap of the tick count and just below it.
const uint32_t kStarts[] = {1000u, 0xFFFFFFFFu - 2 * kRepeatWindowMs};

TEST(LogRepeats, ARunIsWrittenThenCountedUntilItEnds)
{
    for (uint32_t start : kStarts) {
        Repeats r(start);
        for (int i = 0; i < 8; ++i) {
            r.line("pad answer late");
            r.line("another cause", 0);  // interleaved: a run of its own
        }
        r.line("something else", kRepeatWindowMs);  // both runs ended
        r.line("pad answer late");                  // a new run
        const std::vector<std::string> expected{
            "3 pad answer late\n", "3 another cause\n", "3 pad answer late\n", "3 another cause\n",
            "3 pad answer late\n", "3 another cause\n",
            "3 pad answer late ... repeated 5 times\n", "3 another cause ... repeated 5 times\n",
            "3 something else\n", "3 pad answer late\n"};
        EXPECT_EQ(r.written(), expected) << start;
    }
}

TEST(LogRepeats, ALongRunIsSummarisedEveryIntervalAndAtTheEnd)
{
    for (uint32_t start : kStarts) {
        Repeats r(start);
        const uint32_t step = 100;
        const uint32_t lines = 2 * kSummaryIntervalMs / step + 10;  // over two intervals
        for (uint32_t i = 0; i < lines; ++i) {
            r.line("flood", step);
        }
        r.end();
        ASSERT_EQ(r.written().size(), kWritten + 3) << start;
        uint32_t counted = 0;
        for (size_t i = kWritten; i < r.written().size(); ++i) {
            unsigned n = 0;
            ASSERT_EQ(std::sscanf(r.written()[i].c_str(), "3 flood ... repeated %u times\n", &n), 1)
                << r.written()[i];
            counted += n;
        }
        EXPECT_EQ(counted + kWritten, lines) << start;
    }
}

TEST(LogRepeats, LinesFurtherApartThanTheWindowAndOtherLevelsAreAllWritten)
{
    Repeats r(kStarts[1]);
    for (int i = 0; i < 6; ++i) {
        r.line("status polled", kRepeatWindowMs);
    }
    for (char digit : {'1', '2', '4', '5'}) {
        r.line("status polled", 1, digit);
    }
    r.end();
    EXPECT_EQ(r.written().size(), 10u);
}

TEST(LogRepeats, ASlotTakenByAnotherMessageGivesItsCountFirst)
{
    Repeats r(1000);
    for (uint32_t i = 0; i < kWritten + 2; ++i) {
        r.line("first");
    }
    // More messages than slots, each once: the run of "first", seen longest
    // ago, loses its slot.
    for (int i = 0; i < 40; ++i) {
        r.line("other " + std::to_string(i));
    }
    const std::vector<std::string>& written = r.written();
    const auto summary = std::find(written.begin(), written.end(), "3 first ... repeated 2 times\n");
    ASSERT_NE(summary, written.end());
    EXPECT_EQ(*(summary - 1), "3 other 30\n");
    r.end();
    EXPECT_EQ(written.size(), kWritten + 1 + 40);
}

}  // namespace
