// UnicodeString16 to and from the numbered byte encodings.
#include <climits>
#include <string>
#include <vector>

#include "foundation/base/exception.h"
#include "foundation/text/pdf_text_string.h"
#include "foundation/text/single_byte_tables.h"
#include "foundation/text/unicode_string16.h"
#include "foundation/text/utf16.h"
#include "foundation/text/utf8.h"
#include "platform/text/ansi_codepage.h"

namespace de::quorvel::nubex {

namespace {

constexpr char16_t kEscape = 0x1B;

// Explicit ranges keep the test independent of the locale and valid for units above 0xFF, which
// isalpha cannot take.
bool isAsciiLetter(char16_t unit)
{
    return (unit >= 'A' && unit <= 'Z') || (unit >= 'a' && unit <= 'z');
}

// The byte of an unsupported character: the replacement, or with a negative
// one the error.
char replacementByte(int replacement, const char* message)
{
    if (replacement < 0) {
        throw EncodingError(message);
    }
    // Keeps the low eight bits of the replacement, so 0x3F is written as '?'.
    return static_cast<char>(replacement);
}

// The length of the language escape at units[i] (ESC, two or four ASCII
// letters, ESC), or 0 when none starts there.
size_t escapeLength(const char16_t* units, size_t count, size_t i)
{
    // The caller has already found ESC at units[i]. Letters are counted up to four, then the
    // closing ESC must stand right behind the second or the fourth. ESC e n ESC gives 4 and ESC e
    // n U S ESC gives 6; ESC e n g ESC gives 0, because units[i + 3] is 'g' and there is no fourth
    // letter.
    size_t letters = 0;
    while (letters < 4 && i + 1 + letters < count && isAsciiLetter(units[i + 1 + letters])) {
        ++letters;
    }
    for (size_t n : {size_t(2), size_t(4)}) {
        // The bound is checked before the unit is read, so an escape cut off by the end of the
        // text counts as none.
        if (letters >= n && i + 1 + n < count && units[i + 1 + n] == kEscape) {
            return n + 2;
        }
    }
    return 0;
}

}  // namespace

// Starts from an empty string, and an exception from the decoding leaves no object behind.
UnicodeString16::UnicodeString16(int encoding, const char* bytes, size_t length)
{
    assignOctets(encoding, bytes, length);
}

void UnicodeString16::assignLatin1(const char* bytes, size_t length)
{
    UnicodeString16 text;
    text.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        // Without the cast, a signed char such as 0xE9 would be sign-extended and become unit
        // 0xFFE9.
        text.appendUnit(static_cast<unsigned char>(bytes[i]));
    }
    swapText(text);
}

void UnicodeString16::assignPdfText(const char* bytes, size_t length)
{
    assignPdf(bytes, length, false);
}

void UnicodeString16::assignPdfTextWithEscapes(const char* bytes, size_t length)
{
    assignPdf(bytes, length, true);
}

// Picks the decoder by the leading bytes. The text is emptied first and filled in place, so a
// failure while decoding does not bring the old text back.
void UnicodeString16::assignPdf(const char* bytes, size_t length, bool keepEscapes)
{
    clear();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    // The length is tested before the bytes are read. A lone FE is too short for a mark and falls
    // through to PDFDocEncoding, where it is an ordinary character.
    if (length >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        std::u16string units;
        // The units are appended without a surrogate check, so a lone D800 in the input stays in
        // the text.
        collectPdfUtf16BigEndian(p + 2, length - 2, keepEscapes, &units);
        appendUnits(units.data(), units.size());
        return;
    }
    if (length >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        // Escapes are removed while the text is still bytes, before the strict UTF-8 decoding sees
        // it. Both branches pass on the bytes behind the three-byte mark.
        assignUtf8(keepEscapes ? std::string(bytes + 3, length - 3) : withoutPdfUtf8Escapes(p + 3, length - 3));
        return;
    }
    reserve(length);
    for (size_t i = 0; i < length; ++i) {
        // One byte gives one unit, which is why reserving length units is enough; the characters
        // of PDFDocEncoding all fit in a single UTF-16 unit.
        appendUnit(static_cast<char16_t>(pdfDocCode(p[i])));
    }
}

// The two PDF numbers of each pair read alike, since they differ only in the fallback used for
// writing. An unknown number throws before the text is touched.
void UnicodeString16::assignOctets(int encoding, const char* bytes, size_t length)
{
    switch (encoding) {
    case kLatin1:
        assignLatin1(bytes, length);
        return;
    case kUtf8:
        assignUtf8(bytes, length);
        return;
    case kPdfText:
    case kPdfTextUtf8:
        assignPdfText(bytes, length);
        return;
    case kWindows1252:
        clear();
        reserve(length);
        for (size_t i = 0; i < length; ++i) {
            appendUnit(static_cast<char16_t>(windows1252Code(static_cast<unsigned char>(bytes[i]))));
        }
        return;
    case kWindowsAnsi:
        assignWindowsANSI(bytes, length);
        return;
    case kPdfTextWithEscapes:
    case kPdfTextWithEscapesUtf8:
        assignPdfTextWithEscapes(bytes, length);
        return;
    default:
        throw InvalidArgument("UnicodeString16::assignOctets(): unknown encoding");
    }
}

// For writing, the PDF numbers are paired differently than for reading: 2 and 6 share one
// fallback, 5 and 7 the other. The replacement has no effect on UTF-8 and the PDF text strings.
// The writers build their result apart from out, so out keeps its old content when a character
// cannot be encoded.
void UnicodeString16::asOctets(std::string& out, int encoding, int replacement) const
{
    switch (encoding) {
    case kLatin1:
        asLatin1Internal(out, replacement);
        return;
    case kUtf8:
        out = asUtf8();
        return;
    case kPdfText:
    case kPdfTextWithEscapes:
        asPDFTextString(out, false);
        return;
    case kWindows1252:
        asCP1252Internal(out, replacement);
        return;
    case kWindowsAnsi:
        asWindowsANSIInternal(out, replacement);
        return;
    case kPdfTextUtf8:
    case kPdfTextWithEscapesUtf8:
        asPDFTextString(out, true);
        return;
    default:
        throw InvalidArgument("UnicodeString16::asOctets(): unknown encoding");
    }
}

// Works unit by unit, not by code point, so a surrogate pair yields two replacement bytes. Units
// 0x80 to 0x9F count as unsupported here, although assignLatin1 produces them from the bytes of
// the same value.
void UnicodeString16::asLatin1Internal(std::string& out, int replacement) const
{
    std::string result;
    result.reserve(getLength());
    const char16_t* units = getString();
    for (size_t i = 0; i < getLength(); ++i) {
        const char16_t unit = units[i];
        result.push_back(unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)
                             ? static_cast<char>(unit)
                             : replacementByte(replacement, "UnicodeString16::asLatin1Internal(): unsupported code"));
    }
    out.swap(result);
}

void UnicodeString16::asCP1252Internal(std::string& out, int replacement) const
{
    std::string result;
    result.reserve(getLength());
    // Goes by code points, so a surrogate pair yields one replacement byte. An unpaired surrogate
    // throws even when a replacement is given, because the walk fails before the lambda is called.
    forEachUtf16Code(getString(), getLength(), "UnicodeString16::asCP1252Internal()", [&](char32_t code) {
        unsigned char byte = 0;
        result.push_back(windows1252Byte(code, &byte)
                             ? static_cast<char>(byte)
                             : replacementByte(replacement, "UnicodeString16::asCP1252Internal(): unsupported code"));
    });
    out.swap(result);
}

// Collects units in run and converts them together whenever a lone surrogate or the end is
// reached. With '?' as replacement, the units a, D800, b give "a", then '?', then "b", hence
// "a?b".
void UnicodeString16::asWindowsANSIInternal(std::string& out, int replacement) const
{
    if (getLength() > static_cast<size_t>(INT_MAX)) {
        throw Overflow("UnicodeString16::asWindowsANSIInternal(): string too long");
    }
    // Runs of units that pair up go through the code page; a lone surrogate,
    // which it cannot take, gets the replacement byte.
    const char16_t* units = getString();
    const size_t count = getLength();
    std::string result;
    std::vector<unsigned char> run;
    // An empty run is not converted, which happens when a lone surrogate starts the text or
    // follows another one.
    auto flushRun = [&] {
        std::string converted;
        if (!run.empty() && !platform::utf16LeToAnsi(run.data(), run.size(), &converted)) {
            throw EncodingError("UnicodeString16::asWindowsANSIInternal(): WideCharToMultiByte() failed");
        }
        result += converted;
        run.clear();
    };
    // Low byte first, as the converter expects: U+20AC is stored as AC 20.
    auto addUnit = [&run](char16_t unit) {
        run.push_back(static_cast<unsigned char>(unit & 0xFF));
        run.push_back(static_cast<unsigned char>(unit >> 8));
    };
    for (size_t i = 0; i < count; ++i) {
        const char16_t unit = units[i];
        // The bound is checked before the next unit is read, so a lead surrogate at the very end
        // is treated as lone.
        if (isLeadSurrogate(unit) && i + 1 < count && isTrailSurrogate(units[i + 1])) {
            addUnit(unit);
            // Advancing i here keeps the trail surrogate from being seen again as a lone one.
            addUnit(units[++i]);
        } else if (isLeadSurrogate(unit) || isTrailSurrogate(unit)) {
            flushRun();
            result.push_back(
                replacementByte(replacement, "UnicodeString16::asWindowsANSIInternal(): verification failed"));
        } else {
            addUnit(unit);
        }
    }
    // Converts what follows the last lone surrogate, or the whole text when there was none.
    flushRun();
    out.swap(result);
}

// Works in three steps: find and check the escapes, try PDFDocEncoding, and otherwise write the
// fallback. A malformed escape throws before out is changed.
void UnicodeString16::asPDFTextString(std::string& out, bool utf8Fallback) const
{
    const char16_t* units = getString();
    const size_t count = getLength();
    if (count == 0) {
        out.clear();
        return;
    }
    // Language escapes by start position and length.
    std::vector<size_t> escapes(count, 0);
    bool hasEscapes = false;
    for (size_t i = 0; i < count; ++i) {
        if (units[i] == kEscape) {
            escapes[i] = escapeLength(units, count, i);
            if (escapes[i] == 0) {
                throw EncodingError("UnicodeString32::asPDFTextString(): invalid language escape sequence");
            }
            hasEscapes = true;
            // Moves to the closing ESC, which the loop's own increment then passes; otherwise it
            // would be taken for the start of another escape. For an escape of length 4 at 0, i
            // becomes 3 and the next unit examined is 4.
            i += escapes[i] - 1;
        }
    }
    // As PDFDocEncoding, these characters would be written as the very bytes of a mark, and
    // assignPdf would then decode the rest as UTF-16BE or UTF-8.
    const bool likeByteOrderMark = (count >= 2 && units[0] == 0xFE && units[1] == 0xFF) ||
                                   (count >= 3 && units[0] == 0xEF && units[1] == 0xBB && units[2] == 0xBF);
    if (!hasEscapes && !likeByteOrderMark) {
        std::string result;
        result.reserve(count);
        // Once a character has no byte, complete stays false and nothing more is collected, but
        // the walk goes on to the end. An unpaired surrogate later in the text therefore still
        // throws.
        bool complete = true;
        forEachUtf16Code(units, count, "UnicodeString16::asPDFTextString()", [&](char32_t code) {
            unsigned char byte = 0;
            if (complete && pdfDocByte(code, &byte)) {
                result.push_back(static_cast<char>(byte));
            } else {
                complete = false;
            }
        });
        if (complete) {
            out.swap(result);
            return;
        }
    }
    if (utf8Fallback) {
        out = "\xEF\xBB\xBF" + asUtf8();
        return;
    }
    std::string result("\xFE\xFF");
    // Two bytes for the mark and two per unit is an upper bound, as the letters of an escape take
    // only one byte each.
    result.reserve(2 + 2 * count);
    for (size_t i = 0; i < count; ++i) {
        if (escapes[i] != 0) {
            // The escape's letters are single bytes between two 00 1B.
            result.append("\x00\x1B", 2);
            // Runs over the letters between the two ESC units. ESC e n ESC becomes 00 1B 65 6E 00
            // 1B, six bytes for four units.
            for (size_t k = 1; k + 1 < escapes[i]; ++k) {
                result.push_back(static_cast<char>(units[i + k]));
            }
            // The explicit length is needed because the literal begins with a zero byte, at which
            // a plain C string would end.
            result.append("\x00\x1B", 2);
            i += escapes[i] - 1;
            continue;
        }
        // High byte first, so U+4E2D becomes 4E 2D.
        result.push_back(static_cast<char>(units[i] >> 8));
        result.push_back(static_cast<char>(units[i] & 0xFF));
    }
    out.swap(result);
}

}  // namespace de::quorvel::nubex
