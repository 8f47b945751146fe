/*
 * Decodes the bytes of a PDF text string into code points, picking the encoding from the leading
 * bytes. The decoder empties the output, tests for the two-byte mark, then the three-byte one, and
 * otherwise maps byte by byte through the PDFDocEncoding table. Two helpers deal with language
 * escapes and report trouble differently: the UTF-16 one returns false, upon which the decoder
 * drops the units gathered so far, while the UTF-8 one just returns the text before the bad
 * escape.
 */
#include "foundation/text/pdf_text_string.h"

#include <string>

#include "foundation/text/single_byte_tables.h"
#include "foundation/text/unicode_string32.h"

namespace de::quorvel::nubex {

namespace {

constexpr unsigned char kEscape = 0x1B;

bool isLetter(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

}  // namespace

bool collectPdfUtf16BigEndian(const unsigned char* p, size_t length, bool keepEscapes, std::u16string* units)
{
    const size_t pairs = length / 2;
    auto unitAt = [p](size_t i) { return static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1]); };
    for (size_t i = 0; i < pairs; ++i) {
        const char16_t unit = unitAt(i);
        // Compares whole units, so a 0x1B byte that is half of another unit, as in 0x1B41, is
        // ordinary text.
        if (unit != kEscape) {
            units->push_back(unit);
            continue;
        }
        // The escape's letters are single bytes, two or four of them, and
        // the closing escape is a unit again. Kept escapes are collected as
        // far as they are read.
        if (keepEscapes) {
            units->push_back(kEscape);
        }
        size_t letters = 0;
        const unsigned char* letter = p + 2 * (i + 1);
        for (;;) {
            // The bound is 2 * pairs rather than length, which keeps an odd last byte from being
            // read as a letter.
            if (letter + 2 > p + 2 * pairs || !isLetter(letter[0]) || !isLetter(letter[1])) {
                return false;
            }
            if (keepEscapes) {
                units->push_back(letter[0]);
                units->push_back(letter[1]);
            }
            letters += 2;
            letter += 2;
            if (letter + 2 > p + 2 * pairs) {
                return false;
            }
            if (letter[0] == 0 && letter[1] == kEscape) {
                break;
            }
            // Reached only when no closing escape follows: after two letters another pair may
            // come, after four the escape is malformed.
            if (letters == 4) {
                return false;
            }
        }
        if (keepEscapes) {
            units->push_back(kEscape);
        }
        // Moves to the closing unit, and the loop's ++i steps past it. With the opening at unit 5
        // and two letters, i becomes 5 + 2 = 7, then 8.
        i += letters / 2 + 1;
    }
    return true;
}

std::string withoutPdfUtf8Escapes(const unsigned char* p, size_t length)
{
    std::string bytes;
    size_t i = 0;
    while (i < length) {
        if (p[i] != kEscape) {
            bytes.push_back(static_cast<char>(p[i++]));
            continue;
        }
        size_t letters = 0;
        while (letters < 4 && i + 1 + letters < length && isLetter(p[i + 1 + letters])) {
            ++letters;
        }
        // For 1B 65 6E 1B at i = 0, letters is 2 and close is 3, so i resumes at 4. The scan stops
        // after four letters, so a fifth lands on close and fails the comparison.
        const size_t close = i + 1 + letters;
        if ((letters != 2 && letters != 4) || close >= length || p[close] != kEscape) {
            break;
        }
        i = close + 1;
    }
    return bytes;
}

void decodePdfTextString(const char* bytes, size_t length, bool keepLanguageEscapes, UnicodeString32& out)
{
    out.clear();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    if (length >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        std::u16string units;
        if (collectPdfUtf16BigEndian(p + 2, length - 2, keepLanguageEscapes, &units)) {
            out.assignUtf16(units.data(), units.size());
        }
        return;
    }
    if (length >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        const std::string rest(bytes + 3, length - 3);
        out.assignUtf8(keepLanguageEscapes ? rest : withoutPdfUtf8Escapes(p + 3, length - 3));
        return;
    }
    // Escapes are not recognised here, whatever keepLanguageEscapes says: byte 0x1B is an accent
    // in this encoding and gives 0x02D9.
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        out.append(pdfDocCode(p[i]));
    }
}

}  // namespace de::quorvel::nubex
