/*
 * Walks a format string once, copying plain text and turning each % directive into a Directive
 * that holds both its parsed fields and its text. Numbers are printed by the C library from that
 * text; strings and characters are converted to UTF-8, or dumped as hex, and padded here.
 * Everything goes through one Output, which cuts what does not fit, so the writers need no space
 * checks of their own. A single va_list is passed by reference from step to step, so arguments
 * have to be read in format order: width, precision, then value.
 */
#include "utility/lformat.h"

#include "utility/utf_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

// The engine's output: at most size - 1 bytes, the last byte kept for the
// terminator.
class Output {
public:
    // The size must be at least 1, since size - 1 would wrap around for 0; lvsnprintf returns
    // early in that case.
    Output(char* buffer, size_t size) : buffer_(buffer), limit_(size - 1) {}

    size_t room() const { return limit_ - length_; }
    bool full() const { return length_ >= limit_; }
    char* end() const { return buffer_ + length_; }
    size_t length() const { return length_; }

    void put(const char* text, size_t count)
    {
        // Clipping here keeps length_ <= limit_, which room() relies on: its unsigned subtraction
        // would otherwise wrap.
        count = count < room() ? count : room();
        std::memcpy(buffer_ + length_, text, count);
        length_ += count;
    }
    void put(const char* text) { put(text, std::strlen(text)); }
    void fill(char c, size_t count)
    {
        count = count < room() ? count : room();
        std::memset(buffer_ + length_, c, count);
        length_ += count;
    }
    // Takes over bytes that a formatter wrote directly at end().
    void advance(size_t count) { length_ += count < room() ? count : room(); }
    size_t finish()
    {
        buffer_[length_] = '\0';
        return length_;
    }

private:
    char* buffer_;
    size_t limit_;
    size_t length_ = 0;
};

enum class LengthModifier { None, hh, h, l, ll, j, z, t, L };

// One conversion directive ("%-8.3ls"), rebuilt as text for the C library.
struct Directive {
    char text[64] = "%";
    size_t textLength = 1;
    bool leftJustify = false;
    size_t width = 0;
    bool hasPrecision = false;
    size_t precision = 0;
    LengthModifier length = LengthModifier::None;
    char conversion = 0;

    bool append(char c)
    {
        // One byte stays free for the terminator, so at most 63 characters fit, the leading '%'
        // included.
        if (textLength + 1 >= sizeof text) {
            return false;
        }
        text[textLength++] = c;
        text[textLength] = '\0';
        return true;
    }
    bool appendNumber(unsigned long long value)
    {
        char digits[24];
        std::snprintf(digits, sizeof digits, "%llu", value);
        for (const char* d = digits; *d != '\0'; ++d) {
            if (!append(*d)) {
                return false;
            }
        }
        return true;
    }
};

// Caps at INT_MAX while digits are read one by one, so a long digit run cannot overflow:
// 2147483647 followed by another digit stays 2147483647. The cap also lets a count bounded by the
// precision fit an int.
size_t saturatedDigit(size_t value, char digit)
{
    const size_t cap = std::numeric_limits<int>::max();
    value = value * 10 + static_cast<size_t>(digit - '0');
    return value > cap ? cap : value;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the directive after the '%'; false when the format ends inside
// it or it does not fit the buffer.
bool parseDirective(const char*& f, va_list& args, Directive& directive)
{
    // strchr also finds the terminator of its search string, so the end of the format has to be
    // tested first.
    while (*f != '\0' && std::strchr("- #+0", *f) != nullptr) {
        directive.leftJustify |= *f == '-';
        if (!directive.append(*f++)) {
            return false;
        }
    }
    if (*f == '*') {
        ++f;
        // Widened to long long so that negating INT_MIN does not overflow. A negative width means
        // left-justify: -4 turns "%*d" into "%-4d" with width 4.
        const long long width = va_arg(args, int);
        if (width < 0) {
            directive.leftJustify = true;
            if (!directive.append('-')) {
                return false;
            }
        }
        directive.width = static_cast<size_t>(width < 0 ? -width : width);
        if (!directive.appendNumber(directive.width)) {
            return false;
        }
    } else {
        for (; isDigit(*f); ++f) {
            directive.width = saturatedDigit(directive.width, *f);
            if (!directive.append(*f)) {
                return false;
            }
        }
    }
    if (*f == '.') {
        ++f;
        if (*f == '*') {
            ++f;
            const int precision = va_arg(args, int);
            // A negative precision counts as none given, so neither the '.' nor the number goes
            // into the text.
            if (precision >= 0) {
                directive.hasPrecision = true;
                directive.precision = static_cast<size_t>(precision);
                if (!directive.append('.') || !directive.appendNumber(directive.precision)) {
                    return false;
                }
            }
        } else {
            directive.hasPrecision = true;
            if (!directive.append('.')) {
                return false;
            }
            for (; isDigit(*f); ++f) {
                directive.precision = saturatedDigit(directive.precision, *f);
                if (!directive.append(*f)) {
                    return false;
                }
            }
        }
    }
    // The first match wins, so "hh" and "ll" must stand before "h" and "l"; otherwise "%lld" would
    // be read as "l" with 'l' as its conversion.
    static const struct {
        const char* text;
        LengthModifier modifier;
    } modifiers[] = {{"hh", LengthModifier::hh}, {"h", LengthModifier::h}, {"ll", LengthModifier::ll},
                     {"l", LengthModifier::l},   {"j", LengthModifier::j}, {"z", LengthModifier::z},
                     {"t", LengthModifier::t},   {"L", LengthModifier::L}};
    for (const auto& m : modifiers) {
        const size_t n = std::strlen(m.text);
        if (std::strncmp(f, m.text, n) == 0) {
            directive.length = m.modifier;
            for (size_t i = 0; i < n; ++i) {
                if (!directive.append(*f++)) {
                    return false;
                }
            }
            break;
        }
    }
    if (*f == '\0') {
        return false;
    }
    directive.conversion = *f++;
    return directive.append(directive.conversion);
}

void putOops(Output& out) { out.put("<oops>"); }

// Copies text, padded with blanks to the width (counted in bytes).
void putPadded(Output& out, const Directive& directive, const char* text, size_t count)
{
    const size_t padding = count < directive.width ? directive.width - count : 0;
    if (!directive.leftJustify) {
        out.fill(' ', padding);
    }
    out.put(text, count);
    if (directive.leftJustify) {
        out.fill(' ', padding);
    }
}

void putNull(Output& out, const Directive& directive) { putPadded(out, directive, "<NULL>", 6); }

// "<ff 41>": each item in lower-case hex, separated by blanks; never padded.
template <typename Unit>
void putDump(Output& out, const Unit* items, size_t count)
{
    const int digits = static_cast<int>(sizeof(Unit) * 2);
    out.put("<");
    for (size_t i = 0; i < count; ++i) {
        // Holds a blank, the four digits of a UTF-16 unit and the terminator. Going through the
        // unsigned type stops a negative char from being sign-extended to ffffffff.
        char hex[8];
        std::snprintf(hex, sizeof hex, "%s%0*x", i == 0 ? "" : " ", digits,
                      static_cast<unsigned>(static_cast<std::make_unsigned_t<Unit>>(items[i])));
        out.put(hex);
    }
    out.put(">");
}

bool isAscii(const char* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (static_cast<unsigned char>(bytes[i]) >= 0x80) {
            return false;
        }
    }
    return true;
}

void putLatin1(Output& out, const Directive& directive, const char* bytes, size_t count)
{
    // A Latin-1 byte grows to at most two bytes. Without memory the text is still shown, as a dump
    // of its original bytes.
    char* converted = static_cast<char*>(std::malloc(count * 2 + 1));
    if (converted == nullptr) {
        putDump(out, bytes, count);
        return;
    }
    size_t length = 0;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            converted[length++] = static_cast<char>(c);
        } else {
            // The top two bits go into the lead byte and the low six into the next: 0xE4 becomes
            // 0xC3 0xA4.
            converted[length++] = static_cast<char>(0xC0 | (c >> 6));
            converted[length++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    putPadded(out, directive, converted, length);
    std::free(converted);
}

void putBytes(Output& out, const Directive& directive, const char* bytes, size_t count, int mode)
{
    // The hex bit outranks the UTF-8 bit. In Latin-1 mode plain ASCII is already UTF-8 and is
    // written without the allocation that putLatin1 needs.
    if ((mode & LFORMAT_HEX) != 0) {
        putDump(out, bytes, count);
    } else if ((mode & LFORMAT_UTF8) != 0) {
        if (isValidUtf8(bytes, count)) {
            putPadded(out, directive, bytes, count);
        } else {
            putDump(out, bytes, count);
        }
    } else if (isAscii(bytes, count)) {
        putPadded(out, directive, bytes, count);
    } else {
        putLatin1(out, directive, bytes, count);
    }
}

void putString(Output& out, const Directive& directive, const char* text, int mode)
{
    if (text == nullptr) {
        putNull(out, directive);
        return;
    }
    // The precision bounds the bytes taken; a terminator before it ends the
    // text, so a short string is never read past its end.
    const size_t count = directive.hasPrecision ? strnlen(text, directive.precision) : std::strlen(text);
    putBytes(out, directive, text, count, mode);
}

// Falls back to a dump when hex is asked for or utf16ToUtf8 returns null, for example on the lone
// unit d800, shown as "<d800>". The converted text belongs to this function and is freed here
// after padding.
void putUtf16(Output& out, const Directive& directive, const char16_t* units, size_t count, int mode)
{
    char* converted = nullptr;
    if ((mode & LFORMAT_HEX) == 0) {
        converted = utf16ToUtf8(units, static_cast<int>(count));
    }
    if (converted == nullptr) {
        putDump(out, units, count);
        return;
    }
    putPadded(out, directive, converted, std::strlen(converted));
    std::free(converted);
}

void putUtf16String(Output& out, const Directive& directive, const char16_t* units, int mode)
{
    if (units == nullptr) {
        putNull(out, directive);
        return;
    }
    // Kept within int because putUtf16 casts the count. The limit is tested before the unit is
    // read, so an array without a terminator is fine if the precision is no more than its length.
    const size_t limit = directive.hasPrecision ? directive.precision : std::numeric_limits<int>::max();
    size_t count = 0;
    while (count < limit && units[count] != 0) {
        ++count;
    }
    putUtf16(out, directive, units, count, mode);
}

// Prints straight into the tail of the output. The room passed on counts the terminator, which
// lands on the byte Output holds back. lsnprintf returns what was stored, not what was wanted:
// with 3 bytes free, 123456 leaves "123" and advances by 3.
template <typename T>
void putNumber(Output& out, const Directive& directive, T value)
{
    const unsigned room = static_cast<unsigned>(out.room() + 1);
    out.advance(static_cast<size_t>(lsnprintf(out.end(), room, directive.text, value)));
}

// va_arg has to name the type the caller passed, so the length picks it. Arguments for hh and h
// arrive promoted to int and take the default branch; the C library narrows them, as the directive
// text still has the modifier: 300 with "%hhd" prints 44.
void putInteger(Output& out, const Directive& directive, va_list& args)
{
    const bool isSigned = directive.conversion == 'd' || directive.conversion == 'i';
    switch (directive.length) {
    case LengthModifier::l:
        isSigned ? putNumber(out, directive, va_arg(args, long))
                 : putNumber(out, directive, va_arg(args, unsigned long));
        break;
    case LengthModifier::ll:
    case LengthModifier::L:
        isSigned ? putNumber(out, directive, va_arg(args, long long))
                 : putNumber(out, directive, va_arg(args, unsigned long long));
        break;
    case LengthModifier::j:
        isSigned ? putNumber(out, directive, va_arg(args, intmax_t))
                 : putNumber(out, directive, va_arg(args, uintmax_t));
        break;
    case LengthModifier::z:
        isSigned ? putNumber(out, directive, va_arg(args, ptrdiff_t)) : putNumber(out, directive, va_arg(args, size_t));
        break;
    case LengthModifier::t:
        putNumber(out, directive, va_arg(args, ptrdiff_t));
        break;
    default:
        isSigned ? putNumber(out, directive, va_arg(args, int)) : putNumber(out, directive, va_arg(args, unsigned));
        break;
    }
}

// The pointer is taken from the list even when it is null, so that later directives still find
// their own arguments. The length modifier decides how many bytes are written to the target.
void storeCount(const Directive& directive, va_list& args, size_t written)
{
    void* target = va_arg(args, void*);
    if (target == nullptr) {
        return;
    }
    switch (directive.length) {
    case LengthModifier::hh:
        *static_cast<signed char*>(target) = static_cast<signed char>(written);
        break;
    case LengthModifier::h:
        *static_cast<short*>(target) = static_cast<short>(written);
        break;
    case LengthModifier::l:
        *static_cast<long*>(target) = static_cast<long>(written);
        break;
    case LengthModifier::ll:
    case LengthModifier::j:
    case LengthModifier::z:
    case LengthModifier::t:
        *static_cast<long long*>(target) = static_cast<long long>(written);
        break;
    default:
        *static_cast<int*>(target) = static_cast<int>(written);
        break;
    }
}

void putConversion(Output& out, const Directive& directive, va_list& args, int mode)
{
    // Only a single l selects UTF-16 for 'c' and 's'; 'S' is UTF-16 whatever the modifier.
    const bool wide = directive.length == LengthModifier::l;
    switch (directive.conversion) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
        putInteger(out, directive, args);
        break;
    case 'a': case 'A': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
        if (directive.length == LengthModifier::L) {
            putNumber(out, directive, va_arg(args, long double));
        } else {
            putNumber(out, directive, va_arg(args, double));
        }
        break;
    case 'p':
        putNumber(out, directive, va_arg(args, void*));
        break;
    case 'c':
        if (wide) {
            const char16_t unit = static_cast<char16_t>(va_arg(args, int));
            putUtf16(out, directive, &unit, unit == 0 ? 0 : 1, mode);
        } else {
            const char byte = static_cast<char>(va_arg(args, int));
            putBytes(out, directive, &byte, 1, mode);
        }
        break;
    case 's':
        if (wide) {
            putUtf16String(out, directive, va_arg(args, const char16_t*), mode);
        } else {
            putString(out, directive, va_arg(args, const char*), mode);
        }
        break;
    case 'S':
        putUtf16String(out, directive, va_arg(args, const char16_t*), mode);
        break;
    case 'n':
        storeCount(directive, args, out.length());
        break;
    // No argument is read here, since its type is unknown; the next directive gets it, so "%qb%d"
    // with 5 gives "<oops>b5".
    default:
        putOops(out);
        break;
    }
}

}  // namespace

extern "C" int lsnprintf(char* buffer, unsigned size, const char* format, ...)
{
    if (size >= 0x80000000u) {
        std::abort();
    }
    if (size == 0) {
        return 0;
    }
    va_list args;
    va_start(args, format);
    const int result = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    if (result < 0) {
        buffer[0] = '\0';
        return 0;
    }
    // vsnprintf returns the length the whole text would have had: ten characters into size 8 give
    // 10, returned here as 7.
    return result < static_cast<int>(size) ? result : static_cast<int>(size) - 1;
}

extern "C" int lvsnprintf(char* buffer, unsigned size, const char* format, va_list args, int mode)
{
    if (size == 0) {
        return 0;
    }
    Output out(buffer, size);
    va_list rest;
    // The helpers take va_list by reference. Where va_list is an array type, the parameter args
    // has decayed to a pointer and could not be bound to them, but a local copy can. Reading from
    // the copy also leaves the caller's list where it was.
    va_copy(rest, args);
    const char* f = format != nullptr ? format : "";
    // Once the output is full the rest of the format is skipped, so a later %n stores nothing.
    while (*f != '\0' && !out.full()) {
        if (*f != '%') {
            out.put(f++, 1);
            continue;
        }
        ++f;
        if (*f == '%') {
            out.put(f++, 1);
            continue;
        }
        Directive directive;
        // After a failed parse the arguments may no longer line up with the format, so formatting
        // ends here.
        if (!parseDirective(f, rest, directive)) {
            putOops(out);
            break;
        }
        putConversion(out, directive, rest, mode);
    }
    va_end(rest);
    return static_cast<int>(out.finish());
}
