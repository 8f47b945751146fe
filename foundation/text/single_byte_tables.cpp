/*
 * Converts between bytes and code points for Windows-1252 and PDFDocEncoding. The tables hold just
 * the ranges where a code differs from its byte, and the remaining bytes are handled by range
 * tests. Decoding indexes a table by the byte minus the range's start, while encoding searches the
 * same tables, so a changed entry affects both directions.
 */
#include "foundation/text/single_byte_tables.h"

#include <cstddef>

namespace de::quorvel::nubex {

namespace {

// Marks table gaps; zero is free for this because no table entry stands for U+0000.
constexpr char32_t kUnmapped = 0;

// Bytes 0x80 to 0x9F of Windows-1252; all other bytes map to themselves.
constexpr char32_t kWindows1252High[32] = {
    0x20AC, kUnmapped, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030,    0x0160, 0x2039, 0x0152, kUnmapped, 0x017D, kUnmapped,
    kUnmapped, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122,    0x0161, 0x203A, 0x0153, kUnmapped, 0x017E, 0x0178,
};

// Bytes 0x18 to 0x1F of PDFDocEncoding.
constexpr char32_t kPdfDocAccents[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};

// Bytes 0x80 to 0xA0 of PDFDocEncoding.
constexpr char32_t kPdfDocHigh[33] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,
    0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,
    0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,
    0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, kUnmapped,
    0x20AC,
};

char32_t mappedOrQuestionMark(char32_t code)
{
    return code == kUnmapped ? U'?' : code;
}

// The byte of a code above 0xFF in a table that starts at byte first.
template <size_t N>
bool findCode(const char32_t (&table)[N], unsigned first, char32_t code, unsigned char* byte)
{
    for (size_t i = 0; i < N; ++i) {
        // The second test keeps a search for code 0 from matching a gap. On a match the index plus
        // first is the byte: 0x20AC is entry 32 of kPdfDocHigh, giving 0x80 + 32 = 0xA0.
        if (table[i] == code && code != kUnmapped) {
            *byte = static_cast<unsigned char>(first + i);
            return true;
        }
    }
    return false;
}

}  // namespace

char32_t windows1252Code(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F) {
        return mappedOrQuestionMark(kWindows1252High[byte - 0x80]);
    }
    return byte;
}

char32_t pdfDocCode(unsigned char byte)
{
    if (byte >= 0x18 && byte <= 0x1F) {
        return kPdfDocAccents[byte - 0x18];
    }
    if (byte >= 0x80 && byte <= 0xA0) {
        return mappedOrQuestionMark(kPdfDocHigh[byte - 0x80]);
    }
    const bool sameValue = byte == 0x09 || byte == 0x0A || byte == 0x0C || byte == 0x0D ||
                           (byte >= 0x20 && byte <= 0x7E) || (byte >= 0xA1 && byte != 0xAD);
    return sameValue ? byte : U'?';
}

bool windows1252Byte(char32_t code, unsigned char* byte)
{
    // Codes 0x80 to 0x9F fall through to the search, which finds none of them because the table
    // has no such values.
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
        *byte = static_cast<unsigned char>(code);
        return true;
    }
    return findCode(kWindows1252High, 0x80, code, byte);
}

bool pdfDocByte(char32_t code, unsigned char* byte)
{
    if (code <= 0xFF) {
        *byte = static_cast<unsigned char>(code);
        // Decoding the byte again shows whether it really stands for this code: 0x41 comes back as
        // 0x41, but 0x18 gives 0x02D8 and 0x7F gives '?', so both are refused. *byte has been
        // overwritten even then.
        return pdfDocCode(*byte) == code;
    }
    // No code is in both tables, so the order of the searches does not affect the result.
    return findCode(kPdfDocAccents, 0x18, code, byte) || findCode(kPdfDocHigh, 0x80, code, byte);
}

}  // namespace de::quorvel::nubex
