#pragma once
// Decoding of PDF text strings: UTF-16BE after the bytes FE FF, UTF-8 after
// EF BB BF, PDFDocEncoding otherwise. A language escape (0x1B, two letters,
// optionally two more, 0x1B) is removed or kept.
#include <cstddef>

namespace de::quorvel::nubex {

class UnicodeString32;

// Empties out, then fills it with the decoded text. A malformed language
// escape in UTF-16BE text ends the decoding with out empty; in UTF-8 text
// with escapes removed it ends the text there. Unpaired surrogates and
// invalid UTF-8 throw EncodingError, leaving out empty.
void decodePdfTextString(const char* bytes, size_t length, bool keepLanguageEscapes, UnicodeString32& out);

}  // namespace de::quorvel::nubex
