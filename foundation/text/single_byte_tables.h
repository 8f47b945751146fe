#pragma once
// Code points of the single-byte encodings that UnicodeString32 reads.

namespace de::quorvel::nubex {

// Windows-1252; the five undefined bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// give '?'.
char32_t windows1252Code(unsigned char byte);

// PDFDocEncoding; unmapped bytes (0x00 to 0x08, 0x0B, 0x0E to 0x17, 0x7F,
// 0x9F, 0xAD) give '?'.
char32_t pdfDocCode(unsigned char byte);

}  // namespace de::quorvel::nubex
