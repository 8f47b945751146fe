#pragma once
// Strict UTF-8, shared by the string classes, the JSON tokenizer and writer:
// decoding one code point at a time and encoding one code point.
#include <cstddef>
#include <string>

namespace de::quorvel::nubex {

enum class Utf8Status { ok, invalidCode, truncated };

// Decodes the code point at *position (before end) and advances *position
// past it. Rejects what is not a shortest-form encoding of a Unicode scalar
// value: stray continuation bytes, lead bytes 0xF8 to 0xFF, overlong forms,
// encoded surrogates and codes above U+10FFFF give invalidCode; text that ends
// inside a sequence gives truncated. The bytes are examined in order, so
// F0 9F at the end is truncated while F0 9F 41 is invalid. On failure
// *position is left where the sequence began.
Utf8Status decodeUtf8(const unsigned char** position, const unsigned char* end, char32_t* code);

// Validates a whole text with decodeUtf8.
Utf8Status checkUtf8(const unsigned char* bytes, size_t length);

// The message of a failed decoding, such as
// "UnicodeString32::assignUtf8(): invalid code" for the prefix
// "UnicodeString32::assignUtf8()".
std::string utf8ErrorMessage(const char* prefix, Utf8Status status);

// Appends the UTF-8 bytes of a code point up to 0x10FFFF. Surrogate codes
// are encoded like any other (the callers reject them beforehand).
inline void appendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        char bytes[2] = {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
        out.append(bytes, 2);
    } else if (code < 0x10000) {
        char bytes[3] = {static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                         static_cast<char>(0x80 | (code & 0x3F))};
        out.append(bytes, 3);
    } else {
        char bytes[4] = {static_cast<char>(0xF0 | (code >> 18)), static_cast<char>(0x80 | ((code >> 12) & 0x3F)),
                         static_cast<char>(0x80 | ((code >> 6) & 0x3F)), static_cast<char>(0x80 | (code & 0x3F))};
        out.append(bytes, 4);
    }
}

}  // namespace de::quorvel::nubex
