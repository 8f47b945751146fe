#pragma once
// Text as one 32-bit code point per element, converted strictly from UTF-8
// and UTF-16 and to UTF-8, and from the single-byte encodings and PDF text
// strings that assignOctets names.
#include <cstddef>
#include <string>

#include "foundation/text/unicode_text.h"

namespace de::quorvel::nubex {

class UnicodeString32 : public UnicodeText<char32_t> {
public:
    // The encodings of assignOctets.
    enum Encoding {
        kLatin1 = 0,
        kUtf8 = 1,
        kPdfText = 2,              // language escapes removed
        kWindows1252 = 3,
        kWindowsAnsi = 4,          // see platform/text/ansi_codepage.h
        kPdfTextAlias = 5,         // as kPdfText
        kPdfTextWithEscapes = 6,   // language escapes kept
        kPdfTextWithEscapesAlias = 7,
    };

    UnicodeString32() = default;
    // assignOctets(encoding, bytes).
    UnicodeString32(int encoding, const std::string& bytes);

    // Appends one code; above 0x10FFFF throws EncodingError (surrogate codes
    // are accepted here and rejected only by asUtf8).
    void append(char32_t code);

    void assignUtf8(const std::string& text);
    void assignUtf8(const char* bytes, size_t length);
    void assignUtf16(const char16_t* units, size_t count);
    void assignLatin1(const char* bytes, size_t length);
    void assignWindowsANSI(const char* bytes, size_t length);
    // Converts from the numbered encoding; an unknown number throws
    // InvalidArgument. Windows-1252 and the PDF text strings empty the
    // string first, so a failure there leaves it empty; the other encodings
    // keep the old text when they fail.
    void assignOctets(int encoding, const char* bytes, size_t length);

    std::string asUtf8() const;

private:
    // Replaces the text by one code per byte.
    template <typename Mapping>
    void assignMapped(const char* bytes, size_t length, Mapping mapping);
};

}  // namespace de::quorvel::nubex
