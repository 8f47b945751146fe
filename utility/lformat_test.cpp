/*
 * Checks the formatting engine, the bounded lsnprintf and the UTF helpers by comparing whole
 * output strings. Most engine cases go through formatted, which uses a roomy buffer and a mode;
 * those about truncation go through formattedInto, which sets the exact buffer size. Several
 * formats end with an extra %d: it prints the right value only if the directive before it took an
 * argument of the right size.
 */
#include "utility/lformat.h"
#include "utility/utf_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// No mode bit set: 8-bit arguments are read as Latin-1.
constexpr int kLatin1 = 0;

std::string formatted(int mode, const char* format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    const int length = lvsnprintf(buffer, sizeof buffer, format, args, mode);
    va_end(args);
    // Catches a count that disagrees with the terminator, so a case whose output holds a zero byte
    // would fail here. Results must also stay under 256 bytes to come back whole.
    EXPECT_EQ(static_cast<size_t>(length), std::strlen(buffer));
    return std::string(buffer, static_cast<size_t>(length));
}

// Formats into a buffer of the given size, which lies in a heap block of
// exactly that size so that the sanitizer sees any byte written past it.
std::string formattedInto(unsigned size, int* result, const char* format, ...)
{
    // For size 0 one byte is still allocated to hold the '#' marker, which must survive because
    // nothing may be written.
    char* buffer = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    buffer[0] = '#';
    va_list args;
    va_start(args, format);
    *result = lvsnprintf(buffer, size, format, args, LFORMAT_UTF8);
    va_end(args);
    const std::string text = size == 0 ? std::string(buffer, 1) : std::string(buffer);
    std::free(buffer);
    return text;
}

TEST(LogFormat, IntegersTakeThirtyTwoBitsUnlessTheLengthSaysOtherwise)
{
    EXPECT_EQ(formatted(kLatin1, "%d|%5i|%-5d|%05d|%+d", 1, 22, 333, 44, 5), "1|   22|333  |00044|+5");
    EXPECT_EQ(formatted(kLatin1, "%x %X %#o %u", 255u, 255u, 8u, 4000000000u), "ff FF 010 4000000000");
    EXPECT_EQ(formatted(kLatin1, "%lld %d", INT64_C(1) << 40, 7), "1099511627776 7");
    EXPECT_EQ(formatted(kLatin1, "%ld %lu", 1L << 40, ~0UL), "1099511627776 18446744073709551615");
    // Narrowed by the modifiers: 300 - 256 = 44 and 70000 - 65536 = 4464.
    EXPECT_EQ(formatted(kLatin1, "%hhd %hu %d", 300, 70000, 9), "44 4464 9");
    EXPECT_EQ(formatted(kLatin1, "%zu %jd %td %d", SIZE_MAX, INTMAX_MIN, PTRDIFF_MAX, 3),
              "18446744073709551615 -9223372036854775808 9223372036854775807 3");
}

TEST(LogFormat, FloatingPointAndPointers)
{
    EXPECT_EQ(formatted(kLatin1, "%.2f %e %g %a", 3.14159, 1500.0, 0.5, 1.0), "3.14 1.500000e+03 0.5 0x1p+0");
    EXPECT_EQ(formatted(kLatin1, "%E %G %F", 2.0, 1e-10, static_cast<double>(INFINITY)), "2.000000E+00 1E-10 INF");
    EXPECT_EQ(formatted(kLatin1, "%Lf %d", 2.5L, 4), "2.500000 4");
    EXPECT_EQ(formatted(kLatin1, "%p", reinterpret_cast<void*>(0x1234)), "0x1234");
}

TEST(LogFormat, WidthAndPrecisionFromArguments)
{
    // -4 acts as the '-' flag with width 4; the negative precisions below count as not given.
    EXPECT_EQ(formatted(kLatin1, "%*d|%*d|", -4, 7, 4, 7), "7   |   7|");
    EXPECT_EQ(formatted(kLatin1, "%.*s|%.*s|", 3, "abcdef", -1, "abcdef"), "abc|abcdef|");
    EXPECT_EQ(formatted(kLatin1, "%.*f", -1, 1.5), "1.500000");
}

TEST(LogFormat, EightBitStringsByMode)
{
    // The literal is split because B is a hex digit and would otherwise be read as part of the
    // \xe4 escape.
    const char mixed[] = "A\xe4"
                         "B";
    EXPECT_EQ(formatted(kLatin1, "%s", mixed), "A\xc3\xa4"
                                               "B");
    // e4 opens a three-byte sequence but B cannot continue it; one bad spot turns the whole text
    // into a dump.
    EXPECT_EQ(formatted(LFORMAT_UTF8, "%s", mixed), "<41 e4 42>");
    EXPECT_EQ(formatted(LFORMAT_UTF8, "%s", "gr\xc3\xbc\xc3\x9f"), "gr\xc3\xbc\xc3\x9f");
    EXPECT_EQ(formatted(LFORMAT_HEX, "%s", "AB"), "<41 42>");
    EXPECT_EQ(formatted(LFORMAT_UTF8, "%s", "\xff"
                                            "A"),
              "<ff 41>");
    EXPECT_EQ(formatted(kLatin1, "%c%c|%3c", 'A', 0xE4, 'z'), "A\xc3\xa4|  z");
    EXPECT_EQ(formatted(LFORMAT_UTF8, "%c", 0xE4), "<e4>");
}

TEST(LogFormat, PaddingCountsOutputBytesAndPrecisionBoundsTheText)
{
    EXPECT_EQ(formatted(kLatin1, "%5s|%-5s|", "ab", "ab"), "   ab|ab   |");
    // The letter takes two output bytes, so width 3 leaves one blank; the Latin-1 case below is
    // one byte in but is padded by its converted length.
    EXPECT_EQ(formatted(LFORMAT_UTF8, "%3s|", "\xc3\xa9"), " \xc3\xa9|");
    EXPECT_EQ(formatted(kLatin1, "%3s|", "\xe9"), " \xc3\xa9|");
    EXPECT_EQ(formatted(kLatin1, "%.2s|%.10s|", "abcdef", "abc"), "ab|abc|");
    // A precision longer than the text stops at its terminator.
    char* shortText = static_cast<char*>(std::malloc(3));
    // Copies the terminator too, filling the block exactly, so that a sanitizer can see a read
    // beyond it.
    std::memcpy(shortText, "hi", 3);
    EXPECT_EQ(formatted(kLatin1, "%.50s", shortText), "hi");
    std::free(shortText);
}

TEST(LogFormat, NullStringsArePaddedAndIgnoreThePrecision)
{
    const char* none = nullptr;
    const char16_t* noUnits = nullptr;
    EXPECT_EQ(formatted(kLatin1, "%s|%8s|%-8s|%.2s", none, none, none, none), "<NULL>|  <NULL>|<NULL>  |<NULL>");
    EXPECT_EQ(formatted(kLatin1, "%S|%ls", noUnits, noUnits), "<NULL>|<NULL>");
}

TEST(LogFormat, Utf16Strings)
{
    EXPECT_EQ(formatted(kLatin1, "%S|%ls", u"Gr\u00fc\u00dfe", u"\u20ac"), "Gr\xc3\xbc\xc3\x9f"
                                                                          "e|\xe2\x82\xac");
    EXPECT_EQ(formatted(kLatin1, "%S", u"\U0001F600"), "\xf0\x9f\x98\x80");
    // A high surrogate without its partner cannot be converted, so the whole text is dumped; a
    // lone low surrogate, in the next case, is dropped instead.
    EXPECT_EQ(formatted(kLatin1, "%ls", u"a\xD800"
                                       "b"),
              "<0061 d800 0062>");
    EXPECT_EQ(formatted(kLatin1, "%ls", u"a\xDC00"
                                       "b"),
              "ab");
    EXPECT_EQ(formatted(kLatin1, "%.3ls|%6S", u"abcdef", u"ab"), "abc|    ab");
    EXPECT_EQ(formatted(LFORMAT_HEX, "%S", u"AB"), "<0041 0042>");
    EXPECT_EQ(formatted(kLatin1, "%lc|%lc", u'\u20ac', 0xD800), "\xe2\x82\xac|<d800>");
}

TEST(LogFormat, MalformedDirectivesShowOops)
{
    // %q takes no argument, so the 5 is still there for %d.
    EXPECT_EQ(formatted(kLatin1, "a%qb%d", 5), "a<oops>b5");
    EXPECT_EQ(formatted(kLatin1, "abc%"), "abc<oops>");
    EXPECT_EQ(formatted(kLatin1, "x%-"), "x<oops>");
    EXPECT_EQ(formatted(kLatin1, "x%ll"), "x<oops>");
    // Seventy '0' flags overflow the directive's 64-byte text. That ends formatting, so " tail"
    // never appears.
    const std::string tooLong = "a%" + std::string(70, '0') + "d tail";
    EXPECT_EQ(formatted(kLatin1, tooLong.c_str(), 1), "a<oops>");
    EXPECT_EQ(formatted(kLatin1, "100%%"), "100%");
}

TEST(LogFormat, CountConversionStoresTheBytesWrittenSoFar)
{
    int count = -1;
    signed char small = -1;
    long long wide = -1;
    // The count is 3 after "abc" and 6 after " de"; the two adjacent conversions add no bytes, so
    // both store 6.
    EXPECT_EQ(formatted(kLatin1, "abc%n de%hhn%lln", &count, &small, &wide), "abc de");
    EXPECT_EQ(count, 3);
    EXPECT_EQ(small, 6);
    EXPECT_EQ(wide, 6);
}

TEST(LogFormat, OutputStaysWithinTheBufferAndIsTerminated)
{
    int result = -1;
    EXPECT_EQ(formattedInto(1, &result, "abc"), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(formattedInto(0, &result, "abc"), "#");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(formattedInto(5, &result, "abcdefghij"), "abcd");
    EXPECT_EQ(result, 4);
    EXPECT_EQ(formattedInto(4, &result, "%d", 123456), "123");
    // The full dump would be "<ff fe fd fc>"; size 8 leaves seven bytes of it.
    EXPECT_EQ(formattedInto(8, &result, "%s", "\xff\xfe\xfd\xfc"), "<ff fe ");
    // Width 10 asks for eight blanks before the text; five fill the buffer, so "ab" is cut off
    // entirely.
    EXPECT_EQ(formattedInto(6, &result, "%10s", "ab"), "     ");
    EXPECT_EQ(formattedInto(6, &result, "%S", u"abcdefgh"), "abcde");
    EXPECT_EQ(result, 5);
}

TEST(LogFormat, BoundedRuntimeFormatting)
{
    char buffer[8];
    EXPECT_EQ(lsnprintf(buffer, sizeof buffer, "%d-%s", 42, "xy"), 5);
    EXPECT_STREQ(buffer, "42-xy");
    EXPECT_EQ(lsnprintf(buffer, sizeof buffer, "%s", "0123456789"), 7);
    EXPECT_STREQ(buffer, "0123456");
    buffer[0] = '#';
    EXPECT_EQ(lsnprintf(buffer, 0, "%s", "x"), 0);
    EXPECT_EQ(buffer[0], '#');
}

TEST(LogFormat, Utf16ToUtf8)
{
    // One character for each UTF-8 length from one to four bytes; -1 means up to the terminator.
    // The result is freed by the caller.
    char* text = utf16ToUtf8(u"a\u00e9\u20ac\U00010348", -1);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "a\xc3\xa9\xe2\x82\xac\xf0\x90\x8d\x88");
    std::free(text);
    text = utf16ToUtf8(u"abcdef", 2);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "ab");
    std::free(text);
    // A high surrogate whose partner lies beyond the count fails.
    EXPECT_EQ(utf16ToUtf8(u"\U00010348", 1), nullptr);
    EXPECT_EQ(utf16ToUtf8(nullptr, -1), nullptr);
}

TEST(LogFormat, StrictUtf8)
{
    // The valid rows end with U+10FFFF, the highest code point. The result is compared with 1 or 0
    // exactly, not just as true or false.
    const struct {
        const char* bytes;
        int valid;
    } cases[] = {
        {"plain", 1},
        {"\xc3\xa4", 1},
        {"\xe2\x82\xac", 1},
        {"\xf4\x8f\xbf\xbf", 1},
        {"\xc0\xaf", 0},             // overlong
        {"\xe0\x80\xaf", 0},         // overlong
        {"\xed\xa0\x80", 0},         // encoded surrogate
        {"\xf4\x90\x80\x80", 0},     // above U+10FFFF
        {"\xf8\x88\x80\x80\x80", 0}, // five bytes
        {"\xc3", 0},                 // cut by the end
        {"\xe2\x82", 0},
        {"\x80", 0},
        {"\xc3\x28", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidUtf8(c.bytes, std::strlen(c.bytes)), c.valid) << c.bytes;
    }
}

}  // namespace
