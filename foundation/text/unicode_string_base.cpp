/*
 * Checks code points and measures conversions between UTF-32 and UTF-16 without storing any text.
 * The string classes call these functions before they append, so bad input is refused while the
 * text is still unchanged.
 */
#include "foundation/text/unicode_string_base.h"

#include "foundation/base/exception.h"
#include "foundation/text/utf16.h"

namespace de::quorvel::nubex {

void UnicodeStringBase::checkUTF32(const char32_t* codes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (codes[i] > 0x10FFFF) {
            throw EncodingError("UnicodeStringBase::checkUTF32(): code out of range");
        }
    }
}

// Codes up to 0xFFFF count as one unit and higher ones as two, so 'a', 0x10000, 0xFFFF and
// 0x10FFFF need 1 + 2 + 1 + 2 = 6 units.
size_t UnicodeStringBase::lengthForUTF16(const char32_t* codes, size_t count)
{
    size_t units = 0;
    for (size_t i = 0; i < count; ++i) {
        const char32_t code = codes[i];
        if (code >= 0xD800 && code <= 0xDFFF) {
            throw EncodingError("UnicodeStringBase::lengthForUTF16(): surrogate pair");
        }
        if (code > 0x10FFFF) {
            throw EncodingError("UnicodeStringBase::lengthForUTF16(): code out of range");
        }
        units += code > 0xFFFF ? 2 : 1;
    }
    return units;
}

size_t UnicodeStringBase::lengthForUTF32(const char16_t* units, size_t count)
{
    size_t codes = 0;
    // The walk itself checks the pairing and puts the given name into its error; the lambda only
    // counts the codes.
    forEachUtf16Code(units, count, "UnicodeStringBase::lengthForUTF32()", [&codes](char32_t) { ++codes; });
    return codes;
}

}  // namespace de::quorvel::nubex
