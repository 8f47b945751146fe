/*
 * Holds text as 32-bit codes and converts into it from UTF-8, UTF-16 and the numbered byte
 * encodings. The single-byte encodings share assignMapped, and the ANSI code page takes a detour
 * through UnicodeString16 and assignUtf16. Surrogate codes can enter through append, so asUtf8
 * checks the codes again on the way out.
 */
#include "foundation/text/unicode_string32.h"

#include "foundation/base/exception.h"
#include "foundation/text/pdf_text_string.h"
#include "foundation/text/single_byte_tables.h"
#include "foundation/text/unicode_string16.h"
#include "foundation/text/utf16.h"
#include "foundation/text/utf8.h"

namespace de::quorvel::nubex {

// mapping receives the byte as unsigned char, so values from 0x80 up are not negative. The new
// text is built apart and swapped in when complete.
template <typename Mapping>
void UnicodeString32::assignMapped(const char* bytes, size_t length, Mapping mapping)
{
    UnicodeString32 text;
    text.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        text.appendUnit(mapping(static_cast<unsigned char>(bytes[i])));
    }
    swapText(text);
}

UnicodeString32::UnicodeString32(int encoding, const std::string& bytes)
{
    assignOctets(encoding, bytes.data(), bytes.size());
}

void UnicodeString32::append(char32_t code)
{
    // Checked before the append, so a refused code leaves the text unchanged.
    checkUTF32(&code, 1);
    appendUnit(code);
}

void UnicodeString32::assignUtf8(const std::string& text)
{
    replaceFromUtf8(text.data(), text.size());
}

void UnicodeString32::assignUtf8(const char* bytes, size_t length)
{
    replaceFromUtf8(bytes, length);
}

void UnicodeString32::assignUtf16(const char16_t* units, size_t count)
{
    UnicodeString32 text;
    // Counting the codes already walks all units and throws on an unpaired surrogate, before
    // anything is stored. The pair D83D DE00 counts as one code and is stored as 0x1F600.
    text.reserve(lengthForUTF32(units, count));
    forEachUtf16Code(units, count, "UnicodeStringBase::lengthForUTF32()",
                     [&text](char32_t code) { text.appendUnit(code); });
    swapText(text);
}

void UnicodeString32::assignLatin1(const char* bytes, size_t length)
{
    assignMapped(bytes, length, [](unsigned char byte) -> char32_t { return byte; });
}

void UnicodeString32::assignWindowsANSI(const char* bytes, size_t length)
{
    // Errors come from the UTF-16 class and carry its name in their message; this string is
    // assigned only after that conversion has succeeded.
    UnicodeString16 units;
    units.assignWindowsANSI(bytes, length);
    assignUtf16(units.getString(), units.getLength());
}

void UnicodeString32::assignOctets(int encoding, const char* bytes, size_t length)
{
    switch (encoding) {
    case kLatin1:
        assignLatin1(bytes, length);
        return;
    case kUtf8:
        assignUtf8(bytes, length);
        return;
    case kPdfText:
    case kPdfTextAlias:
        // Decodes straight into this string; the flag says whether language escapes are kept.
        decodePdfTextString(bytes, length, false, *this);
        return;
    case kWindows1252:
        clear();
        assignMapped(bytes, length, windows1252Code);
        return;
    case kWindowsAnsi:
        assignWindowsANSI(bytes, length);
        return;
    case kPdfTextWithEscapes:
    case kPdfTextWithEscapesAlias:
        decodePdfTextString(bytes, length, true, *this);
        return;
    default:
        throw InvalidArgument("UnicodeString32::assignOctets(): unknown encoding");
    }
}

std::string UnicodeString32::asUtf8() const
{
    const char32_t* codes = getString();
    const size_t count = getLength();
    std::string result;
    result.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const char32_t code = codes[i];
        // Surrogate codes have no valid UTF-8 form, and append lets them in.
        if (code >= 0xD800 && code <= 0xDFFF) {
            throw EncodingError("UnicodeString32::asUtf8(): reserved code");
        }
        if (code > 0x10FFFF) {
            throw EncodingError("UnicodeString32::asUtf8(): code out of range");
        }
        appendUtf8(result, code);
    }
    return result;
}

}  // namespace de::quorvel::nubex
