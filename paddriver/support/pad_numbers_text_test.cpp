/*
 * Checks the number parser and the UTF-8 and UTF-16 conversions through tables and fixed texts
 * whose lengths are known. Each number case runs through both overloads of parseNumber(), and the
 * conversions are tried both with strings that grow and with buffers of limited size. The last
 * test also fixes the order and wording of the log lines, one for each call.
 */
#include <gtest/gtest.h>

#include <string>

#include "paddriver/support/pad_numbers.h"
#include "paddriver/support/pad_text.h"
#include "utility/testing/log_capture.h"

namespace {

TEST(ParseNumber, FormsAndEnds)
{
    const struct {
        const char* text;
        int value;
        // Counts blanks, sign and prefix as well as digits: "  -0x10" gives 7. A suffix is left
        // out, so "12h3" gives 2.
        int consumed;  // -1: null result
    } cases[] = {
        {"  -0x10", -16, 7}, {"12h3", 18, 2},    {"x", 0, -1},         {"0x", 0, -1},         {"0xg", 0, -1},
        {"1Fh", 31, 2},      {"42abc", 42, 2},   {"abc", 0, -1},       {"\t7 ", 7, 2},        {"-", 0, -1},
        {"4294967297", 1, 10}, {"0xFFFFFFFF", -1, 10}, {"-2147483648", INT32_MIN, 11}, {"\xff" "1", 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Preset to a number that no case expects, so the cases with a null result show that 0 is
        // stored there too.
        int value = 99;
        const char* end = parseNumber(c.text, &value);
        EXPECT_EQ(value, c.value);
        if (c.consumed < 0) {
            EXPECT_EQ(end, nullptr);
        } else {
            EXPECT_EQ(end, c.text + c.consumed);
        }
        // Widens char by char. Where char is signed, "\xff" becomes 0xFFFF, which must be no blank
        // and no digit either.
        const std::u16string wide(c.text, c.text + std::char_traits<char>::length(c.text));
        int wideValue = 99;
        const char16_t* wideEnd = parseNumber(wide.c_str(), &wideValue);
        EXPECT_EQ(wideValue, c.value);
        EXPECT_EQ(wideEnd == nullptr ? -1 : static_cast<int>(wideEnd - wide.c_str()), c.consumed);
    }
}

TEST(TextEncoding, ConvertsBothWaysWithSurrogatePairs)
{
    // One, two and four bytes in UTF-8 make 7; in UTF-16 the last character is a surrogate pair,
    // which makes 4 units.
    const char16_t wide[] = u"a\u00e9\U0001F600";
    const std::string utf8 = "a\xc3\xa9\xf0\x9f\x98\x80";
    std::string narrow = "stale";
    EXPECT_EQ(UnicodeToUtf8(wide, narrow), 7);
    EXPECT_EQ(narrow, utf8);
    std::u16string back = u"stale";
    EXPECT_EQ(Utf8ToUnicode(utf8.c_str(), back), 4);
    EXPECT_EQ(back, wide);

    char buffer[8];
    EXPECT_EQ(UnicodeToUtf8(wide, buffer, 7), -1);  // the terminator needs room
    // Seven bytes and the terminator fit exactly.
    EXPECT_EQ(UnicodeToUtf8(wide, buffer, 8), 7);
    EXPECT_EQ(std::string(buffer), utf8);
    char16_t units[5];
    // Sizes count units and not bytes: four units hold the text but not its terminator, so five
    // are needed.
    EXPECT_EQ(Utf8ToUnicode(utf8.c_str(), units, 4), -1);
    EXPECT_EQ(Utf8ToUnicode(utf8.c_str(), units, 5), 4);
    EXPECT_EQ(std::u16string(units), wide);
}

TEST(TextEncoding, EmptyInvalidAndIllegalArguments)
{
    const utility_test::LogCapture capture;
    std::string narrow = "stale";
    EXPECT_EQ(UnicodeToUtf8(u"", narrow), 0);
    EXPECT_TRUE(narrow.empty());
    // The high surrogate is followed by the terminator instead of its partner, so the conversion
    // fails, and the 'a' before it must not remain in the result.
    const char16_t lone[] = {u'a', 0xD800, 0};
    narrow = "stale";
    EXPECT_EQ(UnicodeToUtf8(lone, narrow), -1);
    EXPECT_TRUE(narrow.empty());
    std::u16string wide = u"stale";
    EXPECT_EQ(Utf8ToUnicode("bad\xff", wide), -1);
    EXPECT_TRUE(wide.empty());
    EXPECT_EQ(Utf8ToUnicode(nullptr, wide), 0);

    char buffer[4] = "abc";
    // An empty source returns 0 before anything is written, not even a terminator, so a caller
    // cannot rely on the buffer being emptied.
    EXPECT_EQ(UnicodeToUtf8(u"", buffer, 4), 0);
    EXPECT_STREQ(buffer, "abc");  // untouched
    EXPECT_EQ(UnicodeToUtf8(nullptr, nullptr, 4), -1);  // the buffer is checked first
    EXPECT_EQ(UnicodeToUtf8(u"x", buffer, -1), -1);
    EXPECT_EQ(Utf8ToUnicode("x", static_cast<char16_t*>(nullptr), 4), -1);

    const auto messages = capture.messages();
    // Eight calls were made since the capture began and each logs one line, so an index below is
    // also the number of the call, counted from 0.
    ASSERT_EQ(messages.size(), 8u);
    EXPECT_EQ(messages[0], "4 UnicodeToUtf8() - empty string passed\n");
    // The invalid byte 0xFF shows up in the log as the two UTF-8 bytes of U+00FF.
    EXPECT_EQ(messages[2], "2 Utf8ToUnicode() - cannot convert String (bad\xc3\xbf), rc 1113 (0x459)\n");
    EXPECT_EQ(messages[3], "4 Utf8ToUnicode() - empty string pszUtf8\n");
    EXPECT_EQ(messages[5], "2 UnicodeToUtf8() - illegal parameter pszUtf8\n");
    EXPECT_EQ(messages[7], "2 Utf8ToUnicode() - illegal parameter ppUnicode\n");
}

}  // namespace
