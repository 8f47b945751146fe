#include "foundation/json/json_writer.h"

#include <algorithm>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/base/exception.h"
#include "foundation/json/json_value.h"
#include "foundation/stream/output_stream.h"
#include "foundation/text/utf8.h"

namespace de::quorvel::nubex {

namespace {

// The text is gathered here and handed to the stream in pieces of about
// this size, and at the end of every write.
constexpr size_t kFlushSize = 64 * 1024;

// The message prefix of the strict UTF-8 decoding that strings pass.
constexpr char kUtf8Prefix[] = "UnicodeString32::assignUtf8()";

const char kHex[] = "0123456789abcdef";

// Bytes that stand for themselves inside a string: 0x20 to 0x7F (DEL
// included) except the quotation mark and the backslash.
struct PlainBytes {
    bool of[256] = {};

    constexpr PlainBytes()
    {
        for (int c = 0x20; c < 0x80; ++c) {
            of[c] = c != '"' && c != '\\';
        }
    }
};

constexpr PlainBytes kPlain;

// A backslash, u and four lower-case hex digits.
void appendUnitEscape(std::string& out, char32_t unit)
{
    const char escape[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF],
                            kHex[unit & 0xF]};
    out.append(escape, 6);
}

// The letters of the two-character escapes (\" \\ \b \t \n \f \r) by the
// ASCII character they stand for; 0 where the character has none.
struct EscapeLetters {
    char of[128] = {};

    constexpr EscapeLetters()
    {
        of['"'] = '"';
        of['\\'] = '\\';
        of[0x08] = 'b';
        of[0x09] = 't';
        of[0x0A] = 'n';
        of[0x0C] = 'f';
        of[0x0D] = 'r';
    }
};

constexpr EscapeLetters kEscapeLetters;

// An ASCII character that needs an escape: the quotation mark, the backslash
// or a control character.
void appendAsciiEscape(std::string& out, unsigned char c)
{
    const char letter = kEscapeLetters.of[c];
    if (letter == 0) {
        appendUnitEscape(out, c);
        return;
    }
    const char escape[2] = {'\\', letter};
    out.append(escape, 2);
}

// The text of "%d".
void appendInteger(std::string& out, int value)
{
    char digits[12];
    char* p = digits + sizeof digits;
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        *--p = '-';
    }
    out.append(p, static_cast<size_t>(digits + sizeof digits - p));
}

// The text of "%g" with the locale's decimal point replaced by '.', and
// ".0" added when the text would otherwise read back as an integer.
void appendFloat(std::string& out, double value)
{
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%g", value);
    std::string result(text, length > 0 ? static_cast<size_t>(length) : 0);
    const char* point = std::localeconv()->decimal_point;
    const size_t at = point != nullptr && *point != 0 ? result.find(point) : std::string::npos;
    if (at != std::string::npos) {
        result.replace(at, std::strlen(point), ".");
    }
    if (result.find_first_of(".e") == std::string::npos) {
        result += ".0";
    }
    out += result;
}

}  // namespace

struct JsonWriter::State {
    State(OutputStream* target, unsigned writerFlags) : stream(target), flags(writerFlags) {}

    OutputStream* stream;
    unsigned flags;
    // Set while the last thing written was a bare word.
    bool separator = false;
    // Text not yet handed to the stream.
    std::string pending;

    // Hands the pending text to the stream, in pieces that fit its int
    // lengths. The text is dropped even when the stream throws.
    void flush()
    {
        try {
            for (size_t at = 0; at < pending.size();) {
                const size_t piece = std::min(pending.size() - at, static_cast<size_t>(INT_MAX));
                stream->write(pending.data() + at, static_cast<int>(piece));
                at += piece;
            }
        } catch (...) {
            pending.clear();
            throw;
        }
        pending.clear();
    }

    void punctuation(char c)
    {
        pending.push_back(c);
        separator = false;
    }

    void beforeBareWord()
    {
        if (separator) {
            pending.push_back(' ');
        }
        separator = true;
    }

    void string(const std::string& bytes);
    void escapedCode(const unsigned char* sequence, const unsigned char* end, char32_t code);
    void value(const JsonValue& value);
};

// One string with its quotes, as a whole or not at all: invalid UTF-8, or a
// text longer than a stream write can take, leaves nothing of it behind.
void JsonWriter::State::string(const std::string& bytes)
{
    const size_t start = pending.size();
    const size_t least = start + bytes.size() + 2;
    if (pending.capacity() < least) {
        pending.reserve(std::max(least, 2 * pending.capacity()));
    }
    pending.push_back('"');
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* const end = p + bytes.size();
    while (p != end) {
        const unsigned char* run = p;
        while (p != end && kPlain.of[*p]) {
            ++p;
        }
        pending.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        if (p == end) {
            break;
        }
        if (*p < 0x80) {
            appendAsciiEscape(pending, *p++);
            continue;
        }
        const unsigned char* sequence = p;
        char32_t code;
        const Utf8Status status = decodeUtf8(&p, end, &code);
        if (status != Utf8Status::ok) {
            pending.resize(start);
            throw EncodingError(utf8ErrorMessage(kUtf8Prefix, status));
        }
        escapedCode(sequence, p, code);
    }
    pending.push_back('"');
    if (pending.size() - start > static_cast<size_t>(INT_MAX)) {
        pending.resize(start);
        throw InvalidArgument("size out of range");
    }
    separator = false;
}

// A code from U+0080 up: its UTF-8 bytes as they stand, or escaped.
void JsonWriter::State::escapedCode(const unsigned char* sequence, const unsigned char* end, char32_t code)
{
    if ((flags & kEscapeNonAscii) == 0) {
        pending.append(reinterpret_cast<const char*>(sequence), static_cast<size_t>(end - sequence));
    } else if (code <= 0xFFFF) {
        appendUnitEscape(pending, code);
    } else {
        appendUnitEscape(pending, ((code - 0x10000) >> 10) | 0xD800);
        appendUnitEscape(pending, (code & 0x3FF) | 0xDC00);
    }
}

void JsonWriter::State::value(const JsonValue& value)
{
    switch (value.getType()) {
    case JsonValue::kNull:
        beforeBareWord();
        pending.append("null", 4);
        break;
    case JsonValue::kBoolean:
        beforeBareWord();
        if (value.getBoolean()) {
            pending.append("true", 4);
        } else {
            pending.append("false", 5);
        }
        break;
    case JsonValue::kInteger:
        beforeBareWord();
        appendInteger(pending, value.getInteger());
        break;
    case JsonValue::kFloat:
        beforeBareWord();
        if (std::isfinite(value.getFloat())) {
            appendFloat(pending, value.getFloat());
        } else {
            pending.append("null", 4);
        }
        break;
    case JsonValue::kString:
        string(value.getString());
        break;
    case JsonValue::kArray: {
        punctuation('[');
        const size_t size = value.getSize();
        for (uint32_t i = 0; i < size; ++i) {
            if (i != 0) {
                punctuation(',');
            }
            this->value(*value.getValueAt(i));
        }
        punctuation(']');
        break;
    }
    case JsonValue::kObject: {
        punctuation('{');
        const size_t size = value.getSize();
        for (uint32_t i = 0; i < size; ++i) {
            if (i != 0) {
                punctuation(',');
            }
            string(value.getNameAt(i)->getString());
            punctuation(':');
            this->value(*value.getValueAt(i));
        }
        punctuation('}');
        break;
    }
    default:
        break;
    }
    if (pending.size() >= kFlushSize) {
        flush();
    }
}

JsonWriter::JsonWriter(OutputStream& stream, unsigned flags) : mState(new State(&stream, flags))
{
    if (flags > kEscapeNonAscii) {
        throw InvalidArgument("JsonWriter: invalid argument aFlags");
    }
}

JsonWriter::~JsonWriter() = default;

void JsonWriter::write(const JsonValue& value)
{
    try {
        mState->value(value);
    } catch (...) {
        // What came before the failure still goes to the stream; a failing
        // stream leaves the first exception to the caller.
        try {
            mState->flush();
        } catch (...) {
        }
        throw;
    }
    mState->flush();
}

}  // namespace de::quorvel::nubex
