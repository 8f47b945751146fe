#pragma once
// The small codecs of the session encryption: Base16 in and out, Base64 in
// and out, hex text and a hex dump.
#include <cstddef>
#include <string>

// Pairs of hex digits (either case), blanks allowed before each pair. False
// leaves the text unchanged; an empty or all-blank text decodes to nothing.
bool decodeBase16(std::string& text);
// Standard Base64, or with urlSafe the alphabet with '-' and '_' (and then
// '+' and '/' are refused). False: the text must not be used.
bool decodeBase64(std::string& text, bool urlSafe);
// Each byte as a blank and two lower-case hex digits.
void encodeBase16(std::string& text);
// Base64 in one line, no line breaks.
std::string encodeBase64(const std::string& bytes);
// "%s:" with the label, then " %.2x" per byte, bytesPerLine per line (0: one
// line), to standard output.
void printHex(const char* label, const unsigned char* bytes, size_t length, int bytesPerLine);
// Two lower-case hex digits per byte, no separators.
std::string toHex(const std::string& bytes);
