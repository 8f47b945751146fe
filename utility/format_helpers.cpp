// Small bounded writers of the log's formatter.
#include "utility/lformat.h"

#include <cstdio>
#include <cstring>

namespace {

// Keeps one byte back: a size of 10 gives 9, and 1, 0 or less give 0. The writers below add no
// terminator.
int room(int size)
{
    return size > 0 ? size - 1 : 0;
}

}  // namespace

extern "C" int padBlanks(char* buffer, int size, int count)
{
    // Clamped to 0..room(size): a count of 12 in 10 bytes writes 9 blanks.
    const int written = count < room(size) ? (count > 0 ? count : 0) : room(size);
    std::memset(buffer, ' ', static_cast<size_t>(written));
    return written;
}

extern "C" int copyBounded(char* buffer, int size, const void* data, int length)
{
    const int written = length < room(size) ? (length > 0 ? length : 0) : room(size);
    // A null text arrives with length 0, and memcpy must not get null.
    if (written > 0)
        std::memcpy(buffer, data, static_cast<size_t>(written));
    return written;
}

extern "C" int copyBoundedText(char* buffer, int size, const char* text)
{
    return copyBounded(buffer, size, text, text != nullptr ? static_cast<int>(std::strlen(text)) : 0);
}

extern "C" int writeDecimal(char* buffer, int size, long long number)
{
    // A 64-bit number needs at most 20 characters and a terminator.
    char digits[24];
    const int length = std::snprintf(digits, sizeof digits, "%lld", number);
    return copyBounded(buffer, size, digits, length);
}

extern "C" int isAscii(const void* bytes, int length)
{
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (int i = 0; i < length; ++i) {
        // Read as unsigned, since a signed char would never reach 0x80.
        if (p[i] >= 0x80)
            return 0;
    }
    return 1;
}
