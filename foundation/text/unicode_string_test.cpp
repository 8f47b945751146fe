/*
 * Tests the two Unicode string classes and their common base: strict UTF-8 and UTF-16 conversion,
 * appending, buffer growth and the byte encodings read by UnicodeString32. Failures are compared
 * by their full message, which names the method that refused the input. Many tests then look at
 * the string again, because whether a failed call keeps or empties the old text is part of the
 * behaviour under test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/base/exception.h"
#include "foundation/text/unicode_string16.h"
#include "foundation/text/unicode_string32.h"

namespace de::quorvel::nubex {
namespace {

// Copies by length and not up to the first zero, so embedded zero units are compared too.
std::u16string units(const UnicodeString16& s)
{
    return std::u16string(s.getString(), s.getLength());
}

std::u32string codes(const UnicodeString32& s)
{
    return std::u32string(s.getString(), s.getLength());
}

// Runs f and returns the message of its exception. When nothing is thrown, the fixed text makes
// the comparison with an expected message fail.
template <typename F>
std::string messageOf(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

TEST(UnicodeString16, Utf8RoundTripWithSurrogatePair)
{
    UnicodeString16 s;
    s.assignUtf8(std::string("\xF0\x9F\x98\x80"));
    // 0x1F600 less 0x10000 is 0xF600: its upper bits 0x3D give D83D and its lower ten bits 0x200
    // give DE00.
    EXPECT_EQ(units(s), std::u16string({0xD83D, 0xDE00}));
    EXPECT_EQ(s.asUtf8(), "\xF0\x9F\x98\x80");
    // The unit behind the text is the terminating zero.
    EXPECT_EQ(s.getString()[2], 0);
}

TEST(UnicodeString, InvalidUtf8IsRejectedByBothClassesAndKeepsTheOldText)
{
    struct Case {
        std::string bytes;
        const char* problem;
    };
    // "truncated" is expected only where the input ends inside a sequence that was valid so far.
    // E2 82 lacks its third byte, while in E2 41 the second byte is already wrong and counts as an
    // invalid code.
    const Case cases[] = {
        {std::string("\xC0\x80", 2), "invalid code"},          // overlong NUL
        {"\xE0\x80\x80", "invalid code"},                       // overlong
        {"\xED\xA0\x80", "invalid code"},                       // encoded surrogate
        {"\xF4\x90\x80\x80", "invalid code"},                   // above U+10FFFF
        {"\xF8", "invalid code"},
        {"\xBF", "invalid code"},                               // stray continuation
        {"a\xE2\x82", "truncated"},
        {"\xE2\x41", "invalid code"},
        {"\xF0\x9F", "truncated"},
        {"\xF0\x9F\x41", "invalid code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        // Both classes start with old text, which must survive the failed conversion.
        UnicodeString16 s16(u"old");
        EXPECT_EQ(messageOf([&] { s16.assignUtf8(c.bytes); }),
                  std::string("UnicodeString16::assignUtf8(): ") + c.problem);
        EXPECT_EQ(units(s16), u"old");
        UnicodeString32 s32;
        s32.assignUtf8("old");
        EXPECT_EQ(messageOf([&] { s32.assignUtf8(c.bytes.data(), c.bytes.size()); }),
                  std::string("UnicodeString32::assignUtf8(): ") + c.problem);
        EXPECT_EQ(codes(s32), U"old");
    }
}

TEST(UnicodeString, Utf8DecodingKeepsNulAndTakesEveryLength)
{
    // One, one, two, three and four bytes make 11; the explicit length keeps the zero byte inside
    // the text.
    const std::string text("a\0\xC3\xA9\xE2\x82\xAC\xF4\x8F\xBF\xBF", 11);
    UnicodeString32 s32;
    s32.assignUtf8(text);
    EXPECT_EQ(codes(s32), std::u32string({U'a', 0, 0xE9, 0x20AC, 0x10FFFF}));
    EXPECT_EQ(s32.asUtf8(), text);
    UnicodeString16 s16;
    s16.assignUtf8(text);
    // Four characters take one unit each and U+10FFFF takes two.
    EXPECT_EQ(s16.getLength(), 6u);
    EXPECT_EQ(s16.asUtf8(), text);
}

TEST(UnicodeString16, UnpairedSurrogatesOnOutput)
{
    // Covers a trail surrogate without a lead, a lead at the end of the text, and a lead followed
    // by an ordinary unit.
    const struct {
        std::u16string text;
        const char* message;
    } cases[] = {
        {{0xDC00}, "UnicodeString16::asUtf8(): missing lead surrogate"},
        {{0xD800}, "UnicodeString16::asUtf8(): missing trail surrogate"},
        {{0xD800, 0x41}, "UnicodeString16::asUtf8(): missing trail surrogate"},
    };
    for (const auto& c : cases) {
        UnicodeString16 s(c.text.c_str());
        EXPECT_EQ(messageOf([&] { s.asUtf8(); }), c.message);
    }
    EXPECT_EQ(UnicodeString16().asUtf8(), "");
}

TEST(UnicodeString16, AssignAndAppend)
{
    UnicodeString16 s;
    // Even a string that never had a text must offer a readable terminating zero.
    EXPECT_EQ(s.getString()[0], 0);
    s.assign(u"ab");
    s.append(u"c");
    // Source and target are the same buffer, so the units must be copied correctly even if
    // appending needs a larger one.
    s.append(s);  // its own text
    EXPECT_EQ(units(s), u"abcabc");
    // Again its own text, this time from the middle: behind the first four units of "abcabc"
    // stands "bc".
    s.append(s.getString() + 4);
    EXPECT_EQ(units(s), u"abcabcbc");
    // The first code needs one unit, the second a surrogate pair.
    const char32_t more[] = {U'x', 0x1F600};
    s.appendUTF32(more, 2);
    EXPECT_EQ(units(s), std::u16string(u"abcabcbcx") + std::u16string({0xD83D, 0xDE00}));
    s.assign(u"");
    EXPECT_EQ(s.getLength(), 0u);
}

TEST(UnicodeString16, AppendUtf32RejectsBeforeAppendingAnything)
{
    UnicodeString16 s(u"k");
    // The valid 'a' in front shows that the whole input is checked first: it must not have been
    // appended when the second code throws.
    const char32_t surrogate[] = {U'a', 0xD800};
    EXPECT_EQ(messageOf([&] { s.appendUTF32(surrogate, 2); }), "UnicodeStringBase::lengthForUTF16(): surrogate pair");
    const char32_t tooLarge[] = {U'a', 0x110000};
    EXPECT_EQ(messageOf([&] { s.appendUTF32(tooLarge, 2); }),
              "UnicodeStringBase::lengthForUTF16(): code out of range");
    EXPECT_EQ(units(s), u"k");
}

TEST(UnicodeStringBase, Checks)
{
    // The values lie on both sides of the limit between one unit and two: 1 + 2 + 1 + 2 = 6.
    const char32_t mixed[] = {U'a', 0x10000, 0xFFFF, 0x10FFFF};
    EXPECT_EQ(UnicodeStringBase::lengthForUTF16(mixed, 4), 6u);
    const char32_t surrogate = 0xDFFF;
    // Must not throw, since checkUTF32 looks at the upper limit alone.
    UnicodeStringBase::checkUTF32(&surrogate, 1);
    const char32_t tooLarge = 0x110000;
    EXPECT_EQ(messageOf([&] { UnicodeStringBase::checkUTF32(&tooLarge, 1); }),
              "UnicodeStringBase::checkUTF32(): code out of range");
    const char16_t pair[] = {0xD83D, 0xDE00, u'x'};
    EXPECT_EQ(UnicodeStringBase::lengthForUTF32(pair, 3), 2u);
    // Starts at the trail surrogate, so its lead is missing; the next check cuts the pair after
    // its lead instead.
    EXPECT_EQ(messageOf([&] { UnicodeStringBase::lengthForUTF32(pair + 1, 2); }),
              "UnicodeStringBase::lengthForUTF32(): missing lead surrogate");
    EXPECT_EQ(messageOf([&] { UnicodeStringBase::lengthForUTF32(pair, 1); }),
              "UnicodeStringBase::lengthForUTF32(): missing trail surrogate");
}

TEST(UnicodeString32, SurrogatesAreAcceptedOnAppendButNotOnOutput)
{
    UnicodeString32 s;
    s.append(0xD800);
    EXPECT_EQ(messageOf([&] { s.asUtf8(); }), "UnicodeString32::asUtf8(): reserved code");
    EXPECT_EQ(messageOf([&] { s.append(0x110000); }), "UnicodeStringBase::checkUTF32(): code out of range");
    // The refused code was not added, so only the surrogate is left.
    EXPECT_EQ(s.getLength(), 1u);
}

TEST(UnicodeString32, AssignUtf16)
{
    UnicodeString32 s;
    const char16_t pair[] = {u'a', 0xD83D, 0xDE00};
    s.assignUtf16(pair, 3);
    EXPECT_EQ(codes(s), std::u32string({U'a', 0x1F600}));
    // With a count of two, the text ends in a lead surrogate. The result of the earlier call must
    // still be there afterwards.
    EXPECT_EQ(messageOf([&] { s.assignUtf16(pair, 2); }),
              "UnicodeStringBase::lengthForUTF32(): missing trail surrogate");
    EXPECT_EQ(codes(s), std::u32string({U'a', 0x1F600}));
}

TEST(UnicodeString32, ClearAndReserveKeepTheBuffer)
{
    UnicodeString32 s;
    s.reserve(10);
    // Ten elements and one for the terminating zero.
    EXPECT_EQ(s.getCapacity(), 11u);
    EXPECT_EQ(s.getString()[0], 0u);
    s.assignLatin1("xyz", 3);
    const size_t capacity = s.getCapacity();
    s.clear();
    EXPECT_EQ(s.getLength(), 0u);
    // clear sets the length to zero but keeps the buffer for later use, with a terminating zero at
    // its start.
    EXPECT_EQ(s.getCapacity(), capacity);
    EXPECT_EQ(s.getString()[0], 0u);
}

TEST(UnicodeString, GrowthByHalves)
{
    UnicodeString32 s;
    std::vector<size_t> capacities;
    for (int i = 0; i < 20; ++i) {
        s.append(U'x');
        // Records a capacity only when it differs from the last one, so the list shows the steps
        // of growth.
        if (capacities.empty() || capacities.back() != s.getCapacity()) {
            capacities.push_back(s.getCapacity());
        }
    }
    // Each step adds half the old capacity, rounded down: 4 + 2 = 6, 6 + 3 = 9, 9 + 4 = 13, 13 + 6
    // = 19, 19 + 9 = 28. The terminator takes one element, so 19 is enough for 18 codes and the
    // nineteenth brings 28.
    EXPECT_EQ(capacities, std::vector<size_t>({4, 6, 9, 13, 19, 28}));
}

TEST(UnicodeString, AllocLimits)
{
    UnicodeString16 s16;
    EXPECT_EQ(messageOf([&] { s16.alloc(0x7FFFFFF - 1); }), "UnicodeString16::alloc(): string too long");
    // Adding room for a terminator to this length would wrap around to 0, so the limit has to hold
    // for such values as well.
    EXPECT_EQ(messageOf([&] { s16.alloc(SIZE_MAX); }), "UnicodeString16::alloc(): string too long");
    UnicodeString32 s32;
    EXPECT_EQ(messageOf([&] { s32.alloc(0x3FFFFFF - 1); }), "UnicodeString32::alloc(): string too long");
    // The refused request must not have allocated a buffer.
    EXPECT_EQ(s32.getCapacity(), 0u);
}

TEST(UnicodeString32, SingleByteEncodings)
{
    // Bytes without a character are expected as '?', such as 81 and 8D in Windows-1252 or 9F and
    // AD in PDFDocEncoding. Byte 80 differs between the encodings: U+0080 in Latin-1, the euro
    // sign in Windows-1252 and the bullet U+2022 in PDFDocEncoding.
    const struct {
        int encoding;
        std::string bytes;
        std::u32string expected;
    } cases[] = {
        {UnicodeString32::kLatin1, std::string("\x80\x00\xFF", 3), {0x80, 0, 0xFF}},
        {UnicodeString32::kWindows1252, std::string("\x80\x81\x00\x9F\x8D\xE9", 6), {0x20AC, '?', 0, 0x178, '?', 0xE9}},
        {UnicodeString32::kPdfText, std::string("\x00\x18\x1B\xA0\xAD\x80\x9E\x9F\x09", 9),
         {'?', 0x2D8, 0x2D9, 0x20AC, '?', 0x2022, 0x17E, '?', 0x09}},
        {UnicodeString32::kPdfTextWithEscapes, "\x0B\x1F\x7F\x7E", {'?', 0x2DC, '?', 0x7E}},
        {UnicodeString32::kUtf8, "\xC3\xA9", {0xE9}},
        {UnicodeString32::kWindowsAnsi, "\xC3\xA9", {0xE9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        UnicodeString32 s(c.encoding, c.bytes);
        EXPECT_EQ(codes(s), c.expected);
    }
}

TEST(UnicodeString32, PdfTextStrings)
{
    // Numbers 2 and 5 drop the language escapes, 6 and 7 keep them. In UTF-16BE the letters of an
    // escape are single bytes, so 00 1B 65 6E 00 1B is one escape of six bytes. In UTF-8 with
    // escapes dropped, a malformed one ends the text, while with escapes kept its bytes remain as
    // characters.
    const struct {
        int encoding;
        std::string bytes;
        std::u32string expected;
    } cases[] = {
        // UTF-16BE with a language escape, removed and kept.
        {2, std::string("\xFE\xFF\x00\x1B\x65\x6E\x00\x1B\x00\x41", 10), {0x41}},
        {6, std::string("\xFE\xFF\x00\x1B\x65\x6E\x00\x1B\x00\x41", 10), {0x1B, 0x65, 0x6E, 0x1B, 0x41}},
        {5, std::string("\xFE\xFF\x00\x1B\x64\x65\x43\x48\x00\x1B\xD8\x3D\xDE\x00", 14), {0x1F600}},
        {7, std::string("\xFE\xFF\x00\x1B\x64\x65\x43\x48\x00\x1B", 10), {0x1B, 'd', 'e', 'C', 'H', 0x1B}},
        // A malformed or cut-off escape leaves the string empty.
        {2, std::string("\xFE\xFF\x00\x1B\x65\x00\x00\x41", 8), {}},
        {6, std::string("\xFE\xFF\x00\x1B\x65\x00\x00\x41", 8), {}},
        {2, std::string("\xFE\xFF\x00\x1B\x65\x6E", 6), {}},
        {2, std::string("\xFE\xFF\x00\x1B\x61\x62\x63\x64\x65\x66", 10), {}},
        // A single byte left at the end is ignored.
        {2, std::string("\xFE\xFF\x00\x41\x42", 5), {0x41}},
        {2, std::string("\xFE\xFF", 2), {}},
        // UTF-8 after its byte-order mark.
        {2, "\xEF\xBB\xBF\x1B\x64\x65\x1B\x78", {0x78}},
        {2, "\xEF\xBB\xBF\x61\x1B\x31\x62", {0x61}},
        {6, "\xEF\xBB\xBF\x61\x1B\x31\x62", {0x61, 0x1B, 0x31, 0x62}},
        {2, "\xEF\xBB\xBF\x61\x1B\x61\x62\x63\x64\x1B\x7A", {0x61, 0x7A}},
        {2, "\xEF\xBB\xBF\x61\x1B\x61\x62\x63\x1B\x7A", {0x61}},
        {2, "\xEF\xBB\xBF\x61\x1B\x61\x62\x63\x64\x65\x1B", {0x61}},
        {2, "\xEF\xBB\xBF\x61\x1B\x61\x62", {0x61}},
        {2, "\xEF\xBB\xBF\xC3\xA9", {0xE9}},
        // Too short for a byte-order mark: PDFDocEncoding.
        {2, "\xFE", {0xFE}},
        {2, "\xEF\xBB", {0xEF, 0xBB}},
    };
    for (const auto& c : cases) {
        // Names the input bytes in a failure message, since the table has many cases with the same
        // encoding number.
        SCOPED_TRACE(c.bytes);
        UnicodeString32 s(c.encoding, c.bytes);
        EXPECT_EQ(codes(s), c.expected);
    }
}

TEST(UnicodeString32, FailuresOfTableEncodingsLeaveTheStringEmpty)
{
    UnicodeString32 s;
    s.assignUtf8("old");
    // A lone trail surrogate in UTF-16BE is an error for this class, because each unit sequence
    // has to become code points.
    EXPECT_EQ(messageOf([&] { s.assignOctets(2, "\xFE\xFF\xDC\x00", 4); }),
              "UnicodeStringBase::lengthForUTF32(): missing lead surrogate");
    EXPECT_EQ(s.getLength(), 0u);
    // The failure before has emptied the string, so it needs a text again for the next check.
    s.assignUtf8("old");
    EXPECT_EQ(messageOf([&] { s.assignOctets(6, "\xEF\xBB\xBF\xFF", 4); }), "UnicodeString32::assignUtf8(): invalid code");
    EXPECT_EQ(s.getLength(), 0u);
    s.assignUtf8("old");
    // An unknown number is refused before the string is emptied, and the last check still finds
    // the old text.
    EXPECT_EQ(messageOf([&] { s.assignOctets(9, "x", 1); }), "UnicodeString32::assignOctets(): unknown encoding");
    EXPECT_EQ(messageOf([&] { s.assignOctets(-1, "x", 1); }), "UnicodeString32::assignOctets(): unknown encoding");
    EXPECT_EQ(codes(s), U"old");
}

TEST(UnicodeString, WindowsAnsiIsStrictUtf8)
{
    UnicodeString16 s16(u"old");
    // Expects the code page to be UTF-8: the four bytes after 'a' become one surrogate pair.
    s16.assignWindowsANSI("a\xF0\x9F\x98\x80", 5);
    EXPECT_EQ(units(s16), std::u16string({u'a', 0xD83D, 0xDE00}));
    EXPECT_EQ(messageOf([&] { s16.assignWindowsANSI("\xC0\x80", 2); }),
              "UnicodeString16::assignWindowsANSI(): MultiByteToWideChar() failed");
    EXPECT_EQ(messageOf([&] { s16.assignWindowsANSI("\xE2\x82", 2); }),
              "UnicodeString16::assignWindowsANSI(): MultiByteToWideChar() failed");
    // Neither the overlong nor the cut-off sequence may disturb the text of the successful call.
    EXPECT_EQ(units(s16), std::u16string({u'a', 0xD83D, 0xDE00}));
    // One more than INT_MAX. The length is refused before the bytes are read, so the short literal
    // is enough here.
    EXPECT_EQ(messageOf([&] { s16.assignWindowsANSI("x", 0x80000000u); }),
              "UnicodeString16::assignWindowsANSI(): string too long");
    // A null pointer is allowed with a length of zero and gives empty text.
    s16.assignWindowsANSI(nullptr, 0);
    EXPECT_EQ(s16.getLength(), 0u);

    UnicodeString32 s32;
    // The leading zero byte is kept as a character, and the other three bytes are the euro sign.
    s32.assignWindowsANSI("\x00\xE2\x82\xAC", 4);
    EXPECT_EQ(codes(s32), std::u32string({0, 0x20AC}));
    // The message names UnicodeString16, through which this class converts, and the old text stays
    // because the conversion fails before the assignment.
    EXPECT_EQ(messageOf([&] { s32.assignOctets(4, "\xED\xA0\x80", 3); }),
              "UnicodeString16::assignWindowsANSI(): MultiByteToWideChar() failed");
    EXPECT_EQ(codes(s32), std::u32string({0, 0x20AC}));
}

}  // namespace
}  // namespace de::quorvel::nubex
