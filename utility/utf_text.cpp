/*
 * Converts UTF-16 to UTF-8 in two passes over the same units: the first adds up the encoded
 * lengths, the second writes into a buffer of that size plus a terminator. Both passes use
 * forEachCodePoint and encodedLength, which keeps the count and the bytes written in step; a
 * change to either must hold for both passes.
 */
#include "utility/utf_text.h"

#include <cstdint>
#include <cstdlib>

#include "platform/text/utf8_codec.h"

namespace {

bool isHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Walks the code points of the units and hands each to sink; false when a
// high surrogate has no low surrogate after it.
template <typename Sink>
bool forEachCodePoint(const char16_t* units, size_t count, Sink sink)
{
    for (size_t i = 0; i < count; ++i) {
        const uint32_t unit = units[i];
        if (isHighSurrogate(unit)) {
            if (i + 1 >= count || !isLowSurrogate(units[i + 1])) {
                return false;
            }
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            sink(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
            ++i;
        } else if (!isLowSurrogate(unit)) {
            sink(unit);
        }
    }
    return true;
}

size_t encodedLength(uint32_t codePoint)
{
    return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

char* encode(uint32_t codePoint, char* out)
{
    const size_t length = encodedLength(codePoint);
    static const unsigned char leads[] = {0, 0, 0xC0, 0xE0, 0xF0};
    // Fills from the last byte back, six bits at a time; what remains goes into the lead byte.
    // U+20AC has length 3: AC, then 82, then E0 | 2 = E2.
    for (size_t i = length - 1; i > 0; --i) {
        out[i] = static_cast<char>(0x80 | (codePoint & 0x3F));
        codePoint >>= 6;
    }
    out[0] = static_cast<char>(length == 1 ? codePoint : (leads[length] | codePoint));
    return out + length;
}

}  // namespace

extern "C" char* utf16ToUtf8(const char16_t* units, int count)
{
    if (units == nullptr) {
        return nullptr;
    }
    size_t unitCount = 0;
    if (count < 0) {
        while (units[unitCount] != 0) {
            ++unitCount;
        }
    } else {
        // Zero units inside an explicit count are converted too, so the result can hold zero bytes
        // before its terminator. A count of 0 gives an empty string, not null.
        unitCount = static_cast<size_t>(count);
    }
    size_t bytes = 0;
    // Unpaired high surrogates are found here, before anything is allocated, so the second pass
    // can ignore its result.
    if (!forEachCodePoint(units, unitCount, [&bytes](uint32_t cp) { bytes += encodedLength(cp); })) {
        return nullptr;
    }
    char* result = static_cast<char*>(std::malloc(bytes + 1));
    if (result == nullptr) {
        return nullptr;
    }
    char* out = result;
    forEachCodePoint(units, unitCount, [&out](uint32_t cp) { out = encode(cp, out); });
    *out = '\0';
    return result;
}

extern "C" int isValidUtf8(const char* bytes, size_t count)
{
    return harvox::platform::isUtf8(bytes, count) ? 1 : 0;
}
