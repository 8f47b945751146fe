#pragma once
// Strict UTF-8, one code point at a time: only the shortest form of a
// Unicode scalar value counts (no overlong forms, no encoded surrogates,
// nothing above U+10FFFF, no sequence cut off by the end of the text).
#include <cstddef>
#include <string>

namespace harvox::platform {

// Decodes the sequence at text[*pos] (*pos below size) into *out and moves
// *pos past it; false, with both left alone, for a malformed sequence.
inline bool decodeUtf8(const char* text, size_t size, size_t* pos, char32_t* out)
{
    const unsigned char lead = static_cast<unsigned char>(text[*pos]);
    size_t extra = 0;
    char32_t c = 0;
    if (lead < 0x80) {
        c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        c = lead & 0x07;
    } else {
        return false;
    }
    if (extra > 0 && *pos + extra >= size) {
        return false;
    }
    for (size_t i = 1; i <= extra; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[*pos + i]);
        if ((next & 0xC0) != 0x80) {
            return false;
        }
        c = (c << 6) | (next & 0x3F);
    }
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (c < kMinimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return false;
    }
    *pos += extra + 1;
    *out = c;
    return true;
}

// True when the size bytes of text are strict UTF-8 throughout.
inline bool isUtf8(const char* text, size_t size)
{
    char32_t ignored = 0;
    for (size_t pos = 0; pos < size;) {
        if (!decodeUtf8(text, size, &pos, &ignored)) {
            return false;
        }
    }
    return true;
}

// Appends the UTF-8 bytes of a code point up to U+10FFFF.
inline void appendUtf8(char32_t c, std::string* out)
{
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace harvox::platform
