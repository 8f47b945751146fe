/*
 * Manages growth, termination and refilling of a heap buffer of 16-bit or 32-bit units. Text
 * enters through appendUnits, which has alloc make room, then copies the units and writes the
 * terminator; appendCode first turns a code point into one or two units. replaceFromUtf8 collects
 * its result in a second object and swaps it in at the end, so a failure halfway costs only the
 * temporary.
 */
#include "foundation/text/unicode_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "foundation/base/exception.h"
#include "foundation/text/utf8.h"

namespace de::quorvel::nubex {

namespace {

template <typename Char>
struct TextTraits;

template <>
struct TextTraits<char16_t> {
    static constexpr const char* allocMessage = "UnicodeString16::alloc(): string too long";
    static constexpr const char* assignUtf8Prefix = "UnicodeString16::assignUtf8()";
    // In bytes both limits come out just below 256 MiB: 0x7FFFFFF units of 2 bytes here, 0x3FFFFFF
    // units of 4 bytes below.
    static constexpr size_t largestCapacity = 0x7FFFFFF;
};

template <>
struct TextTraits<char32_t> {
    static constexpr const char* allocMessage = "UnicodeString32::alloc(): string too long";
    static constexpr const char* assignUtf8Prefix = "UnicodeString32::assignUtf8()";
    static constexpr size_t largestCapacity = 0x3FFFFFF;
};

}  // namespace

template <typename Char>
UnicodeText<Char>::~UnicodeText()
{
    std::free(mBuffer);
}

template <typename Char>
const Char* UnicodeText<Char>::getString() const
{
    static const Char empty[1] = {0};
    return mBuffer != nullptr ? mBuffer : empty;
}

template <typename Char>
void UnicodeText<Char>::alloc(size_t n)
{
    // Strictly less, since the terminator needs a place too: capacity 4 holds 3 units.
    if (n < mCapacity) {
        return;
    }
    constexpr size_t largest = TextTraits<Char>::largestCapacity;
    if (n >= largest - 1) {
        throw Overflow(TextTraits<Char>::allocMessage);
    }
    // Capacity 4 and n = 4 give max(5, 6) = 6. The new elements stay unset, so the caller has to
    // write the terminator.
    const size_t capacity = n + 1 < 4 ? 4 : std::min(std::max(n + 1, mCapacity + mCapacity / 2), largest);
    void* buffer = std::realloc(mBuffer, capacity * sizeof(Char));
    if (buffer == nullptr) {
        throw std::bad_alloc();
    }
    mBuffer = static_cast<Char*>(buffer);
    mCapacity = capacity;
}

template <typename Char>
void UnicodeText<Char>::appendUnits(const Char* units, size_t count)
{
    // The position is kept as an offset because realloc may move the block, after which units
    // would point into freed memory.
    const bool ownText = mBuffer != nullptr && units >= mBuffer && units <= mBuffer + mLength;
    const size_t offset = ownText ? static_cast<size_t>(units - mBuffer) : 0;
    alloc(mLength + count);
    std::memmove(mBuffer + mLength, ownText ? mBuffer + offset : units, count * sizeof(Char));
    mLength += count;
    mBuffer[mLength] = 0;
}

template <typename Char>
void UnicodeText<Char>::appendCode(char32_t code)
{
    if (sizeof(Char) == 2 && code > 0xFFFF) {
        // U+1F600: 0xF600 >> 10 is 0x3D, giving 0xD83D; the low ten bits are 0x200, giving 0xDE00.
        const Char pair[2] = {static_cast<Char>(((code - 0x10000) >> 10) | 0xD800),
                              static_cast<Char>((code & 0x3FF) | 0xDC00)};
        appendUnits(pair, 2);
    } else {
        appendUnit(static_cast<Char>(code));
    }
}

template <typename Char>
void UnicodeText<Char>::reserve(size_t n)
{
    alloc(n);
    if (mLength == 0) {
        setEmpty();
    }
}

template <typename Char>
void UnicodeText<Char>::setEmpty()
{
    mLength = 0;
    if (mBuffer != nullptr) {
        mBuffer[0] = 0;
    }
}

template <typename Char>
void UnicodeText<Char>::swapText(UnicodeText& other)
{
    std::swap(mBuffer, other.mBuffer);
    std::swap(mLength, other.mLength);
    std::swap(mCapacity, other.mCapacity);
}

template <typename Char>
void UnicodeText<Char>::replaceFromUtf8(const char* bytes, size_t length)
{
    UnicodeText<Char> text;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    const unsigned char* end = p + length;
    while (p != end) {
        char32_t code;
        if (*p < 0x80) {
            code = *p++;
        } else {
            const Utf8Status status = decodeUtf8(&p, end, &code);
            if (status != Utf8Status::ok) {
                throw EncodingError(utf8ErrorMessage(TextTraits<Char>::assignUtf8Prefix, status));
            }
        }
        text.appendCode(code);
    }
    // The temporary's destructor frees the old buffer. For length 0 the text ends up with no
    // buffer and capacity 0.
    swapText(text);
}

// The member definitions are visible only in this source, so another element type needs its own
// instantiation and TextTraits here.
template class UnicodeText<char16_t>;
template class UnicodeText<char32_t>;

}  // namespace de::quorvel::nubex
