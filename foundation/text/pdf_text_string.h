#pragma once
// Decoding of PDF text strings: UTF-16BE after the bytes FE FF, UTF-8 after
// EF BB BF, PDFDocEncoding otherwise. A language escape (0x1B, two letters,
// optionally two more, 0x1B) is removed or kept.
#include <cstddef>
#include <string>

namespace de::quorvel::nubex {

class UnicodeString32;

// Empties out, then fills it with the decoded text. A malformed language
// escape in UTF-16BE text ends the decoding with out empty; in UTF-8 text
// with escapes removed it ends the text there. Unpaired surrogates and
// invalid UTF-8 throw EncodingError, leaving out empty.
void decodePdfTextString(const char* bytes, size_t length, bool keepLanguageEscapes, UnicodeString32& out);

// The pieces of the decoding that UnicodeString16 shares.
// Appends the UTF-16BE units of the bytes after FE FF to *units (an odd last
// byte is ignored). Returns false at a malformed or cut-off language escape:
// the units before it stay, and with keepEscapes also the escape's parts
// read so far.
bool collectPdfUtf16BigEndian(const unsigned char* p, size_t length, bool keepEscapes, std::u16string* units);
// The UTF-8 bytes after EF BB BF with valid language escapes removed; a
// malformed escape ends the text.
std::string withoutPdfUtf8Escapes(const unsigned char* p, size_t length);

}  // namespace de::quorvel::nubex
