#pragma once
// Code points of the single-byte encodings that the string classes read and
// write.

namespace de::quorvel::nubex {

// Windows-1252; the five undefined bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// give '?'.
char32_t windows1252Code(unsigned char byte);

// PDFDocEncoding; unmapped bytes (0x00 to 0x08, 0x0B, 0x0E to 0x17, 0x7F,
// 0x9F, 0xAD) give '?'.
char32_t pdfDocCode(unsigned char byte);

// The other way: the byte of a code point; false when the encoding has none
// (Windows-1252: the C1 controls 0x80 to 0x9F and what it lacks;
// PDFDocEncoding: every code that pdfDocCode does not give).
bool windows1252Byte(char32_t code, unsigned char* byte);
bool pdfDocByte(char32_t code, unsigned char* byte);

}  // namespace de::quorvel::nubex
