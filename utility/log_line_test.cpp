/*
 * Tests the text of a log line, mostly by calling formatLine on local buffers: digit, stamp,
 * string mode, cutting and tiny sizes. The helpers turn variable arguments into the va_list it
 * takes. The last test goes through the public entry points instead and reads the shared log with
 * LogCapture.
 */
#include "utility/lprintf.h"
#include "utility/testing/log_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Same size as the line buffer in log_line.cpp; the lengths expected of cut lines depend on it.
constexpr int kLineSize = 16388;

std::string line(int level, int latin1, int stamp, const char* format, ...)
{
    static char buffer[kLineSize];
    va_list args;
    va_start(args, format);
    const int length = formatLine(level, latin1, format, args, stamp, buffer, kLineSize);
    va_end(args);
    // Checked on every use: the returned length is that of the text, without the terminator.
    EXPECT_EQ(static_cast<size_t>(length), std::strlen(buffer));
    return std::string(buffer, static_cast<size_t>(length));
}

int formatStampedInto(char* buffer, int size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int length = formatLine(3, 1, format, args, 1, buffer, size);
    va_end(args);
    return length;
}

// Seconds between the line's local time stamp and now.
double stampAge(const std::string& text)
{
    std::tm stamp{};
    int millisecond = 0;
    std::sscanf(text.c_str() + 2, "%d.%d.%d %d:%d:%d.%d", &stamp.tm_mday, &stamp.tm_mon, &stamp.tm_year,
                &stamp.tm_hour, &stamp.tm_min, &stamp.tm_sec, &millisecond);
    stamp.tm_mon -= 1;
    stamp.tm_year -= 1900;
    // A negative value makes mktime work out whether daylight saving time applies.
    stamp.tm_isdst = -1;
    return std::difftime(std::time(nullptr), std::mktime(&stamp));
}

TEST(LogLine, StampedLineHasTheLevelDigitAndTheLocalTimeToTheMillisecond)
{
    const std::string text = line(3, 1, 1, "hello %d\n", 42);
    EXPECT_TRUE(utility_test::matchesShape(text, std::string("3 ") + utility_test::kStampShape + " hello 42\n"))
        << text;
    const double age = stampAge(text);
    EXPECT_GE(age, -1.0);
    EXPECT_LE(age, 2.0);
}

TEST(LogLine, LevelDigitIsClampedByMagnitude)
{
    EXPECT_EQ(line(3, 1, 0, "x"), "3 x");
    EXPECT_EQ(line(-3, 1, 0, "x"), "3 x");
    EXPECT_EQ(line(7, 1, 0, "x"), "5 x");
    EXPECT_EQ(line(0, 1, 0, "x"), "0 x");
    // The smallest int, written as a difference because 2147483648 is no int literal; negating it
    // as an int would overflow.
    EXPECT_EQ(line(-2147483647 - 1, 1, 0, "x"), "5 x");
}

TEST(LogLine, StringModeFollowsTheLatin1Flag)
{
    EXPECT_EQ(line(1, 1, 0, "%s\n", "\xe4"), "1 \xc3\xa4\n");
    // A lone e4 is not valid UTF-8, so it is shown as hex.
    EXPECT_EQ(line(1, 0, 0, "%s\n", "\xe4"), "1 <e4>\n");
}

TEST(LogLine, OverlongMessageIsCutAndMarked)
{
    const std::string message(20000, 'x');
    const std::string withLineFeed = line(2, 1, 1, "%s\n", message.c_str());
    // One less than the buffer, for the terminator. Without a line feed in the format the line is
    // one shorter, 16386.
    EXPECT_EQ(withLineFeed.size(), 16387u);
    EXPECT_EQ(withLineFeed.substr(withLineFeed.size() - 6), "xx...\n");
    const std::string without = line(2, 1, 1, "%s", message.c_str());
    EXPECT_EQ(without.size(), 16386u);
    EXPECT_EQ(without.substr(without.size() - 4), "x...");
}

TEST(LogLine, LostLineEndIsRestored)
{
    // A conversion directive too long for the engine ends the message early.
    const std::string format = "x%" + std::string(70, '0') + "d\n";
    // The format's own line feed is never reached; the one expected here is put back because the
    // format ends with it.
    EXPECT_EQ(line(4, 1, 0, format.c_str(), 1), "4 x<oops>\n");
}

TEST(LogLine, SmallBuffersAreNeverOverrun)
{
    for (int size = 0; size < 40; ++size) {
        // The block has exactly the size passed on, so a memory checker can see a single byte too
        // many. Size 0 gets one byte to have a real pointer.
        char* buffer = static_cast<char*>(std::malloc(size == 0 ? 1 : static_cast<size_t>(size)));
        const int length = formatStampedInto(buffer, size, "a long enough message %d\n", size);
        // For size 0 the length must be 0, and no terminator is expected.
        EXPECT_LT(length, size == 0 ? 1 : size) << size;
        if (size > 0) {
            EXPECT_EQ(std::strlen(buffer), static_cast<size_t>(length)) << size;
        }
        std::free(buffer);
    }
}

TEST(LogLine, EntryPointsWriteWhenTheLevelAllowsIt)
{
    // The test process logs at level 5 (testing/log_capture.cpp).
    const utility_test::LogCapture capture;
    lprintf(3, "entry %s %d\n", "lprintf", 3);
    lprintf1("entry %s\n", "one");
    lprintf5("entry %s\n", "five");
    // Above level 5, so it must be missing from the expected lines.
    lprintf(6, "entry %s\n", "six");
    const std::vector<std::string> expected = {"3 entry lprintf 3\n", "1 entry one\n", "5 entry five\n"};
    EXPECT_EQ(capture.messages(), expected);
}

}  // namespace
