#pragma once
// Text in UTF-16 code units, the form wide-character interfaces take.
// Conversions are strict: invalid UTF-8 and unpaired surrogates on output
// throw EncodingError, and a conversion that throws keeps the old text.
#include <cstddef>
#include <string>

#include "foundation/text/unicode_text.h"

namespace de::quorvel::nubex {

class UnicodeString16 : public UnicodeText<char16_t> {
public:
    UnicodeString16() = default;
    // Copies a zero-terminated UTF-16 text.
    explicit UnicodeString16(const char16_t* text);

    // Replaces the text by a zero-terminated UTF-16 text.
    void assign(const char16_t* text);
    // Append without any check of surrogates.
    void append(const UnicodeString16& other);
    void append(const char16_t* text);
    // Appends code points, a code above 0xFFFF as a surrogate pair; a
    // surrogate code or one above 0x10FFFF throws EncodingError first.
    void appendUTF32(const char32_t* codes, size_t count);

    void assignUtf8(const std::string& text);
    void assignUtf8(const char* bytes, size_t length);
    // From the system's ANSI code page (see platform/ansi_codepage.h).
    void assignWindowsANSI(const char* bytes, size_t length);

    std::string asUtf8() const;
};

}  // namespace de::quorvel::nubex
