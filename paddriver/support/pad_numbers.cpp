/*
 * Parses one integer from the start of a narrow or UTF-16 text with a single template, so both
 * overloads agree on forms and results. The base is settled before any digit is added up, by a
 * prefix or by looking ahead for a suffix.
 */
#include "paddriver/support/pad_numbers.h"

#include <cctype>
#include <cstdint>
#include <cwctype>

namespace {

bool isBlank(char c)
{
    // isspace() is defined only for unsigned char values and EOF, so a negative char has to be
    // converted first.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool isBlank(char16_t c)
{
    return std::iswspace(static_cast<wint_t>(c)) != 0;
}

// The value of a hexadecimal digit, or -1.
int hexDigit(char32_t c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

template <typename Char>
const Char* parse(const Char* text, int* value)
{
    *value = 0;
    if (text == nullptr)
        return nullptr;
    const Char* p = text;
    while (*p != 0 && isBlank(*p))
        ++p;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    bool hexadecimal = false;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        hexadecimal = true;
        p += 2;
    } else {
        const Char* end = p;
        // Looks ahead over all hexadecimal digits to find a suffix: "12h3" stops at 'h' and reads
        // as 0x12, which is 18, while "42abc" has none and reads as decimal 42.
        while (hexDigit(static_cast<char32_t>(*end)) >= 0)
            ++end;
        hexadecimal = end != p && (*end == 'h' || *end == 'H');
    }
    const unsigned base = hexadecimal ? 16 : 10;
    uint32_t number = 0;
    const Char* start = p;
    for (;; ++p) {
        const int digit = hexDigit(static_cast<char32_t>(*p));
        // In base 10 the letters a to f count as the end of the number, although hexDigit() knows
        // them.
        if (digit < 0 || static_cast<unsigned>(digit) >= base)
            break;
        number = number * base + static_cast<uint32_t>(digit);
    }
    *value = static_cast<int>(negative ? 0u - number : number);
    // A bare "0x" has moved p past the prefix but start with it, so it still counts as having no
    // digits.
    return p != start ? p : nullptr;
}

}  // namespace

const char* parseNumber(const char* text, int* value)
{
    return parse(text, value);
}

const char16_t* parseNumber(const char16_t* text, int* value)
{
    return parse(text, value);
}
