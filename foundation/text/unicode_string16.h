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
    // The byte encodings of assignOctets and asOctets, numbered as
    // UnicodeString32's: 0 Latin-1, 1 UTF-8, 2 and 5 PDF text strings with
    // language escapes dropped on reading, 6 and 7 with them kept, 3
    // Windows-1252, 4 the system's ANSI code page. Writing a PDF text string
    // falls back to UTF-16BE (2, 6) or UTF-8 (5, 7).
    enum Encoding {
        kLatin1 = 0,
        kUtf8 = 1,
        kPdfText = 2,
        kWindows1252 = 3,
        kWindowsAnsi = 4,
        kPdfTextUtf8 = 5,
        kPdfTextWithEscapes = 6,
        kPdfTextWithEscapesUtf8 = 7,
    };

    UnicodeString16() = default;
    // Copies a zero-terminated UTF-16 text.
    explicit UnicodeString16(const char16_t* text);
    // Copies count units as they are.
    UnicodeString16(const char16_t* units, size_t count);
    // assignOctets(encoding, bytes, length).
    UnicodeString16(int encoding, const char* bytes, size_t length);

    using UnicodeText::appendCode;
    using UnicodeText::appendUnits;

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
    // From the system's ANSI code page (see platform/text/ansi_codepage.h).
    void assignWindowsANSI(const char* bytes, size_t length);

    // Each byte becomes the unit of the same value.
    void assignLatin1(const char* bytes, size_t length);
    // PDF text strings: UTF-16BE after FE FF (an odd last byte ignored),
    // UTF-8 after EF BB BF, PDFDocEncoding otherwise ('?' for unmapped
    // bytes). A malformed language escape in UTF-16BE ends the text there.
    void assignPdfText(const char* bytes, size_t length);
    void assignPdfTextWithEscapes(const char* bytes, size_t length);
    // Replaces the text from the numbered encoding; an unknown number throws
    // InvalidArgument. Windows-1252 and the PDF text strings empty the text
    // first.
    void assignOctets(int encoding, const char* bytes, size_t length);

    std::string asUtf8() const;
    // Writes the text in the numbered encoding into out. replacement: the
    // byte written for a character that Latin-1, Windows-1252 or the ANSI
    // code page lacks; negative makes such a character throw EncodingError.
    void asOctets(std::string& out, int encoding, int replacement) const;
    void asLatin1Internal(std::string& out, int replacement) const;
    void asCP1252Internal(std::string& out, int replacement) const;
    void asWindowsANSIInternal(std::string& out, int replacement) const;
    // PDFDocEncoding when every character has a byte and the text neither
    // holds language escapes nor starts like a byte-order mark; else EF BB BF
    // and UTF-8 (utf8Fallback) or FE FF and UTF-16BE.
    void asPDFTextString(std::string& out, bool utf8Fallback) const;

private:
    void assignPdf(const char* bytes, size_t length, bool keepEscapes);
};

}  // namespace de::quorvel::nubex
