#include "foundation/json/json_writer.h"

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/base/exception.h"
#include "foundation/json/json_value.h"
#include "foundation/stream/output_stream.h"
#include "foundation/text/unicode_string32.h"
#include "foundation/text/utf8.h"

namespace de::quorvel::nubex {

namespace {

// A backslash, u and four lower-case hex digits.
void appendUnitEscape(std::string& out, char32_t unit)
{
    static const char kHex[] = "0123456789abcdef";
    const char escape[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF],
                            kHex[unit & 0xF]};
    out.append(escape, 6);
}

// The text of "%g" with the locale's decimal point replaced by '.', and
// ".0" added when the text would otherwise read back as an integer.
std::string floatText(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    std::string result(text);
    const char* point = std::localeconv()->decimal_point;
    const size_t at = point != nullptr && *point != 0 ? result.find(point) : std::string::npos;
    if (at != std::string::npos) {
        result.replace(at, std::strlen(point), ".");
    }
    if (result.find_first_of(".e") == std::string::npos) {
        result += ".0";
    }
    return result;
}

}  // namespace

struct JsonWriter::State {
    State(OutputStream* target, unsigned writerFlags) : stream(target), flags(writerFlags) {}

    OutputStream* stream;
    unsigned flags;
    // Set while the last thing written was a bare word.
    bool separator = false;
    UnicodeString32 codes;
    std::string chunk;

    void writeChunk(const char* data, size_t length)
    {
        if (length > static_cast<size_t>(INT_MAX)) {
            throw InvalidArgument("size out of range");
        }
        stream->write(data, static_cast<int>(length));
    }

    void punctuation(char c)
    {
        writeChunk(&c, 1);
        separator = false;
    }

    void bareWord(const std::string& word)
    {
        if (separator) {
            writeChunk(" ", 1);
        }
        writeChunk(word.data(), word.size());
        separator = true;
    }

    void string(const std::string& bytes);
    void value(const JsonValue& value);
};

void JsonWriter::State::string(const std::string& bytes)
{
    codes.assignUtf8(bytes);
    chunk.clear();
    chunk.push_back('"');
    const char32_t* code = codes.getString();
    for (const char32_t* end = code + codes.getLength(); code != end; ++code) {
        const char32_t c = *code;
        if (c >= 0x20 && c < 0x80) {
            if (c == '"' || c == '\\') {
                chunk.push_back('\\');
            }
            chunk.push_back(static_cast<char>(c));
            continue;
        }
        switch (c) {
        case 0x08:
            chunk.append("\\b");
            break;
        case 0x09:
            chunk.append("\\t");
            break;
        case 0x0A:
            chunk.append("\\n");
            break;
        case 0x0C:
            chunk.append("\\f");
            break;
        case 0x0D:
            chunk.append("\\r");
            break;
        default:
            if (c < 0x20) {
                appendUnitEscape(chunk, c);
            } else if ((flags & kEscapeNonAscii) == 0) {
                appendUtf8(chunk, c);
            } else if (c <= 0xFFFF) {
                appendUnitEscape(chunk, c);
            } else {
                appendUnitEscape(chunk, ((c - 0x10000) >> 10) | 0xD800);
                appendUnitEscape(chunk, (c & 0x3FF) | 0xDC00);
            }
        }
    }
    chunk.push_back('"');
    writeChunk(chunk.data(), chunk.size());
    separator = false;
}

void JsonWriter::State::value(const JsonValue& value)
{
    switch (value.getType()) {
    case JsonValue::kNull:
        bareWord("null");
        return;
    case JsonValue::kBoolean:
        bareWord(value.getBoolean() ? "true" : "false");
        return;
    case JsonValue::kInteger:
        bareWord(std::to_string(value.getInteger()));
        return;
    case JsonValue::kFloat:
        bareWord(std::isfinite(value.getFloat()) ? floatText(value.getFloat()) : "null");
        return;
    case JsonValue::kString:
        string(value.getString());
        return;
    case JsonValue::kArray:
        punctuation('[');
        for (uint32_t i = 0; i < value.getSize(); ++i) {
            if (i != 0) {
                punctuation(',');
            }
            this->value(*value.getValueAt(i));
        }
        punctuation(']');
        return;
    case JsonValue::kObject:
        punctuation('{');
        for (uint32_t i = 0; i < value.getSize(); ++i) {
            if (i != 0) {
                punctuation(',');
            }
            this->value(*value.getNameAt(i));
            punctuation(':');
            this->value(*value.getValueAt(i));
        }
        punctuation('}');
        return;
    default:
        return;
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
    mState->value(value);
}

}  // namespace de::quorvel::nubex
