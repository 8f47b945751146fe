/*
 * Checks the numbered byte encodings of UnicodeString16 in both directions. Tables of cases run
 * through small helpers that encode, decode or return the error message, and cover escapes,
 * byte-order marks, replacements and lone surrogates. Two further tests compare all 256 bytes of
 * Windows-1252 and PDFDocEncoding with tables printed by Python. These need /usr/bin/python3, and
 * the second also needs pypdf.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/base/exception.h"
#include "foundation/text/unicode_string16.h"

namespace de::quorvel::nubex {
namespace {

// Copies by length, so that zero units inside the text take part in the comparison.
std::u16string unitsOf(const UnicodeString16& s)
{
    return std::u16string(s.getString(), s.getLength());
}

std::string encode(const std::u16string& text, int encoding, int replacement = -1)
{
    // The old content must be gone afterwards: a writer that appended to out, or left it alone for
    // empty text, would fail the comparison.
    std::string out = "old";
    UnicodeString16(text.data(), text.size()).asOctets(out, encoding, replacement);
    return out;
}

std::u16string decode(const std::string& bytes, int encoding)
{
    // Goes through the constructor that takes an encoding number, and so through assignOctets.
    return unitsOf(UnicodeString16(encoding, bytes.data(), bytes.size()));
}

// Returns the message, so a test can tell which check failed. The fixed text for no exception
// matches none of the expected messages.
std::string errorOf(const std::u16string& text, int encoding, int replacement = -1)
{
    try {
        encode(text, encoding, replacement);
    } catch (const Exception& e) {
        return e.what();
    }
    return "(no exception)";
}

// What the Python program prints, one line per element.
std::vector<std::string> pythonLines(const char* program)
{
    std::vector<std::string> lines;
    // The shell receives the program inside single quotes, so the program itself must not contain
    // one; the callers use double quotes for their Python strings.
    const std::string command = std::string("/usr/bin/python3 -c '") + program + "'";
    FILE* pipe = popen(command.c_str(), "r");
    // Without a pipe the list stays empty, and the size check in the calling test reports it.
    if (pipe == nullptr)
        return lines;
    // A line of 64 characters or more would be split over several elements. The programs used here
    // print one short number per line.
    char line[64];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        lines.push_back(text);
    }
    // The exit status is not looked at; a Python program that fails shows up as a wrong number of
    // lines.
    pclose(pipe);
    return lines;
}

TEST(UnicodeString16Octets, Writing)
{
    // Strings with a zero byte are built with an explicit length, since a plain literal would end
    // there. A replacement of -1 means that the case must succeed without one. In the second case
    // U+20AC becomes A0, its PDFDocEncoding byte, while Windows-1252 writes it as 80.
    const struct {
        std::u16string text;
        int encoding;
        int replacement;
        std::string bytes;
    } cases[] = {
        {u"", 2, -1, ""},
        {u"\u00E9\u20AC", 2, -1, "\xE9\xA0"},
        {u"\u20AC", 3, -1, "\x80"},
        {u"\u0085", 3, 0x3F, "\x3F"},
        {u"\u0085", 0, 0x3F, "\x3F"},
        {u"a\u00FF\u4E2D", 0, '#', "a\xFF#"},
        {u"\U0001F600x", 3, '?', "?x"},
        {u"\u4E2D", 2, -1, "\xFE\xFF\x4E\x2D"},
        {u"\u4E2D", 5, -1, "\xEF\xBB\xBF\xE4\xB8\xAD"},
        {u"\u4E2D", 7, -1, "\xEF\xBB\xBF\xE4\xB8\xAD"},
        // A character without a PDFDocEncoding byte sends the text to the
        // fallback: NUL, a C1 control, U+00A0 (byte A0 is the euro sign).
        {std::u16string(u"a\0", 2), 2, -1, std::string("\xFE\xFF\x00\x61\x00\x00", 6)},
        {u"\u0085", 2, -1, std::string("\xFE\xFF\x00\x85", 4)},
        {u"\u00A0", 2, -1, std::string("\xFE\xFF\x00\xA0", 4)},
        {u"\t\u02D8\uFB01", 2, -1, "\t\x18\x93"},
        // Text that starts like a byte-order mark is never PDFDocEncoding.
        {u"\u00FE\u00FF", 2, -1, std::string("\xFE\xFF\x00\xFE\x00\xFF", 6)},
        {u"\u00EF\u00BB\u00BFx", 5, -1, "\xEF\xBB\xBF\xC3\xAF\xC2\xBB\xC2\xBFx"},
        // Language escapes: letters as single bytes between 00 1B.
        {u"\x1B" u"en\x1B" u"A", 6, -1, std::string("\xFE\xFF\x00\x1B\x65\x6E\x00\x1B\x00\x41", 10)},
        {u"\x1B" u"enUS\x1B" u"A", 2, -1, std::string("\xFE\xFF\x00\x1B" "enUS\x00\x1B\x00\x41", 12)},
        {u"\x1B" u"en\x1B" u"A", 7, -1, "\xEF\xBB\xBF\x1B" "en\x1B" "A"},
        // ANSI: the code page is UTF-8; a lone surrogate gets the replacement.
        {u"\u00E9\U0001F600", 4, -1, "\xC3\xA9\xF0\x9F\x98\x80"},
        {u"a\xD800" u"b", 4, '?', "a?b"},
        {u"\u20AC", 1, -1, "\xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        const std::string bytes = encode(c.text, c.encoding, c.replacement);
        EXPECT_EQ(c.bytes, bytes) << "encoding " << c.encoding << ", " << c.text.size() << " units";
    }
}

TEST(UnicodeString16Octets, WritingErrors)
{
    // No replacement is given, so unsupported characters must throw. The escape cases cover a
    // missing end, one letter, three letters and a digit among the letters; the last two cases lie
    // just outside the range of encoding numbers.
    const struct {
        std::u16string text;
        int encoding;
        const char* message;
    } cases[] = {
        {u"\u0085", 0, "UnicodeString16::asLatin1Internal(): unsupported code"},
        {u"\u0100", 0, "UnicodeString16::asLatin1Internal(): unsupported code"},
        {u"\u0085", 3, "UnicodeString16::asCP1252Internal(): unsupported code"},
        {u"\u4E2D", 3, "UnicodeString16::asCP1252Internal(): unsupported code"},
        {u"\xDC00", 3, "UnicodeString16::asCP1252Internal(): missing lead surrogate"},
        {u"a\xD800", 3, "UnicodeString16::asCP1252Internal(): missing trail surrogate"},
        {u"a\xD800", 4, "UnicodeString16::asWindowsANSIInternal(): verification failed"},
        {u"\xDC00", 2, "UnicodeString16::asPDFTextString(): missing lead surrogate"},
        {u"a\xD800", 2, "UnicodeString16::asPDFTextString(): missing trail surrogate"},
        {u"a\x1B", 2, "UnicodeString32::asPDFTextString(): invalid language escape sequence"},
        {u"\x1B" u"e\x1B", 5, "UnicodeString32::asPDFTextString(): invalid language escape sequence"},
        {u"\x1B" u"eng\x1B", 6, "UnicodeString32::asPDFTextString(): invalid language escape sequence"},
        {u"\x1B" u"e1\x1B", 7, "UnicodeString32::asPDFTextString(): invalid language escape sequence"},
        {u"a", 8, "UnicodeString16::asOctets(): unknown encoding"},
        {u"a", -1, "UnicodeString16::asOctets(): unknown encoding"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.message, errorOf(c.text, c.encoding)) << "encoding " << c.encoding;
}

TEST(UnicodeString16Octets, Reading)
{
    // Shows what reading accepts: bytes without a character become '?', a zero byte in Latin-1 or
    // Windows-1252 stays a zero unit, and the fifth byte of FE FF 00 41 00 is dropped as half a
    // unit.
    const struct {
        std::string bytes;
        int encoding;
        std::u16string text;
    } cases[] = {
        {std::string("\xE9\x00\x80", 3), 0, std::u16string(u"\u00E9\0\u0080", 3)},
        {std::string("\x80\x81\x00", 3), 3, std::u16string(u"\u20AC?\0", 3)},
        {"\xC3\xA9", 1, u"\u00E9"},
        {"\xC3\xA9", 4, u"\u00E9"},
        {std::string("\xFE\xFF\x00\x41\x00", 5), 2, u"A"},
        {std::string("\xFE\xFF\xD8\x00", 4), 2, u"\xD800"},  // UTF-16 keeps a lone surrogate
        {std::string("\xFE\xFF\x00\x1B" "en\x00\x1B\x00\x41", 10), 2, u"A"},
        {std::string("\xFE\xFF\x00\x1B" "en\x00\x1B\x00\x41", 10), 6, u"\x1B" u"en\x1B" u"A"},
        {std::string("\xFE\xFF\x00\x1B" "enUS\x00\x1B\x00\x41", 12), 5, u"A"},
        // A broken escape ends the text; kept escapes keep what was read.
        {std::string("\xFE\xFF\x00\x41\x00\x1B" "e1", 8), 2, u"A"},
        {std::string("\xFE\xFF\x00\x41\x00\x1B" "en\x00\x42", 10), 6, u"A\x1B" u"en"},
        {std::string("\xFE\xFF\x00\x41\x00\x1B", 6), 7, u"A\x1B"},
        {"\xEF\xBB\xBF" "\x1B" "en\x1B" "\xC3\xA9", 2, u"\u00E9"},
        {"\xEF\xBB\xBF" "\x1B" "en\x1B" "\xC3\xA9", 6, u"\x1B" u"en\x1B\u00E9"},
        {std::string("\x18\x80\xA0\x00\x7F", 5), 2, u"\u02D8\u2022\u20AC??"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, decode(c.bytes, c.encoding)) << "encoding " << c.encoding << ", " << c.bytes.size() << " bytes";

    // The unknown number must be refused before the text is emptied, unlike the malformed UTF-8
    // below.
    UnicodeString16 s(u"keep");
    EXPECT_THROW(s.assignOctets(8, "x", 1), InvalidArgument);
    EXPECT_EQ(u"keep", unitsOf(s));
    // The PDF and Windows-1252 readers empty the text first.
    EXPECT_THROW(s.assignOctets(5, "\xEF\xBB\xBF\xFF", 4), EncodingError);
    EXPECT_EQ(u"", unitsOf(s));
}

TEST(UnicodeString16Octets, Windows1252AgreesWithPythonForAllBytes)
{
    // Prints the code point of each byte, or -1 for a byte that Python's strict cp1252 decoder
    // refuses.
    const std::vector<std::string> python = pythonLines(
        "for b in range(256):\n"
        "    try: print(ord(bytes([b]).decode(\"cp1252\")))\n"
        "    except UnicodeDecodeError: print(-1)\n");
    // An assertion that ends the test, because the loop indexes the list up to 255.
    ASSERT_EQ(256u, python.size());
    for (int byte = 0; byte < 256; ++byte) {
        const long code = std::stol(python[byte]);
        const std::string bytes(1, static_cast<char>(byte));
        const std::u16string text = decode(bytes, 3);
        // Bytes without a character are read as '?'. They are not written back, as '?' would come
        // out as 3F and not as the original byte.
        if (code < 0) {
            EXPECT_EQ(u"?", text) << byte;
            continue;
        }
        EXPECT_EQ(std::u16string(1, static_cast<char16_t>(code)), text) << byte;
        // Writing must give the same byte again, so the two directions of the table are checked
        // against each other.
        EXPECT_EQ(bytes, encode(text, 3)) << byte;
        // Bytes 0x80 to 0x9F stand for their characters, not for the C1
        // controls of the same value.
        if (byte >= 0x80 && byte <= 0x9F) {
            EXPECT_EQ("?", encode(std::u16string(1, static_cast<char16_t>(byte)), 3, '?')) << byte;
        }
    }
}

TEST(UnicodeString16Octets, PdfDocEncodingAgreesWithPypdf)
{
    // Prints the code point for each entry of pypdf's table; 0 stands for a byte without a
    // character.
    const std::vector<std::string> python = pythonLines(
        "from pypdf._codecs import _pdfdoc_encoding as t\n"
        "for c in t: print(ord(c))\n");
    // Stops before the indexing below when the module cannot be imported and nothing was printed.
    ASSERT_EQ(256u, python.size()) << "pypdf is missing";
    for (int byte = 0; byte < 256; ++byte) {
        long code = std::stol(python[byte]);
        // pypdf maps the control bytes below 0x18 to themselves; only tab,
        // line feed, form feed and carriage return are characters.
        if (byte < 0x18 && byte != 0x09 && byte != 0x0A && byte != 0x0C && byte != 0x0D)
            code = 0;
        const std::string bytes(1, static_cast<char>(byte));
        const std::u16string text = decode(bytes, 2);
        // Covers both the entries that pypdf leaves at 0 and the control bytes set to 0 above;
        // byte 0 itself also reads as '?'.
        if (code == 0) {
            EXPECT_EQ(u"?", text) << byte;
            continue;
        }
        EXPECT_EQ(std::u16string(1, static_cast<char16_t>(code)), text) << byte;
        // The text is a single character, so it cannot look like a byte-order mark, and a
        // supported character must come back as its one byte.
        EXPECT_EQ(bytes, encode(text, 2)) << byte;
    }
}

}  // namespace
}  // namespace de::quorvel::nubex
