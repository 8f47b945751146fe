/*
 * Builds UTF-16 text by copying, appending or decoding, and writes it back as UTF-8. The appending
 * methods end in appendUnits or appendCode of the base class. assign and assignWindowsANSI fill a
 * separate string and swap it in at the end, so an exception on the way leaves the old text in
 * place.
 */
#include "foundation/text/unicode_string16.h"

#include <climits>

#include "foundation/base/exception.h"
#include "foundation/text/utf16.h"
#include "foundation/text/utf8.h"
#include "platform/text/ansi_codepage.h"

namespace de::quorvel::nubex {

namespace {

size_t lengthOf(const char16_t* text)
{
    size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

}  // namespace

UnicodeString16::UnicodeString16(const char16_t* text)
{
    append(text);
}

UnicodeString16::UnicodeString16(const char16_t* units, size_t count)
{
    appendUnits(units, count);
}

// The copy is complete before the swap, so text may point into this string's own buffer.
void UnicodeString16::assign(const char16_t* text)
{
    UnicodeString16 copy(text);
    swapText(copy);
}

// other may be this string itself; appendUnits then reads from the buffer it is extending.
void UnicodeString16::append(const UnicodeString16& other)
{
    appendUnits(other.getString(), other.getLength());
}

void UnicodeString16::append(const char16_t* text)
{
    appendUnits(text, lengthOf(text));
}

void UnicodeString16::appendUTF32(const char32_t* codes, size_t count)
{
    // lengthForUTF16 walks all codes and throws on a bad one before the first is appended, so a
    // failure adds nothing.
    alloc(getLength() + lengthForUTF16(codes, count));
    for (size_t i = 0; i < count; ++i) {
        appendCode(codes[i]);
    }
}

void UnicodeString16::assignUtf8(const std::string& text)
{
    replaceFromUtf8(text.data(), text.size());
}

void UnicodeString16::assignUtf8(const char* bytes, size_t length)
{
    replaceFromUtf8(bytes, length);
}

void UnicodeString16::assignWindowsANSI(const char* bytes, size_t length)
{
    // The Windows conversion functions take lengths as int, so a longer input is refused before
    // any byte is read.
    if (length > static_cast<size_t>(INT_MAX)) {
        throw Overflow("UnicodeString16::assignWindowsANSI(): string too long");
    }
    UnicodeString16 text;
    // An empty input skips the conversion, so bytes may be null when length is 0, and the result
    // is empty text.
    if (length != 0) {
        std::u16string units;
        if (!platform::ansiToUtf16(bytes, length, &units)) {
            throw EncodingError("UnicodeString16::assignWindowsANSI(): MultiByteToWideChar() failed");
        }
        text.appendUnits(units.data(), units.size());
    }
    swapText(text);
}

std::string UnicodeString16::asUtf8() const
{
    std::string result;
    // A lower bound: a unit below 0x80 gives one byte, others give more, and a surrogate pair
    // gives four for its two units.
    result.reserve(getLength());
    forEachUtf16Code(getString(), getLength(), "UnicodeString16::asUtf8()",
                     [&result](char32_t code) { appendUtf8(result, code); });
    return result;
}

}  // namespace de::quorvel::nubex
