#pragma once
// Common base of the Unicode string classes and their checks of code points
// and UTF-16 units.
#include <cstddef>

namespace de::quorvel::nubex {

class UnicodeStringBase {
public:
    virtual ~UnicodeStringBase() = default;

    // Throws EncodingError for any code above 0x10FFFF; surrogate codes pass.
    static void checkUTF32(const char32_t* codes, size_t count);
    // The number of UTF-16 units the codes need; throws EncodingError for a
    // surrogate code or one above 0x10FFFF.
    static size_t lengthForUTF16(const char32_t* codes, size_t count);
    // The number of code points the units hold; throws EncodingError for an
    // unpaired surrogate.
    static size_t lengthForUTF32(const char16_t* units, size_t count);
};

}  // namespace de::quorvel::nubex
