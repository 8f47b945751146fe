#include "foundation/json/json_writer.h"

#include <algorithm>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "foundation/base/exception.h"
#include "foundation/json/json_byte_words.h"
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

// The text gathered for the stream: a growing buffer whose appends take a
// few instructions. Its first bytes are held in place, so that the text of
// a small value takes no allocation of its own.
class TextBuffer {
public:
    TextBuffer() = default;
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    size_t size() const { return mSize; }
    const char* data() const { return mData; }
    void clear() { mSize = 0; }
    void truncate(size_t size) { mSize = size; }
    void makeRoom(size_t count)
    {
        if (mCapacity - mSize < count) {
            grow(count);
        }
    }
    void push_back(char c)
    {
        makeRoom(1);
        mData[mSize++] = c;
    }
    void append(const char* text, size_t count)
    {
        if (count == 0) {
            return;
        }
        makeRoom(count);
        std::memcpy(mData + mSize, text, count);
        mSize += count;
    }

private:
    static constexpr size_t kInPlace = 256;

    void grow(size_t count)
    {
        if (count > SIZE_MAX / 2 - mSize) {
            throw std::bad_alloc();
        }
        const size_t capacity = std::max(mSize + count, 2 * mCapacity + 256);
        std::unique_ptr<char[]> data(new char[capacity]);
        if (mSize != 0) {
            std::memcpy(data.get(), mData, mSize);
        }
        mHeap = std::move(data);
        mData = mHeap.get();
        mCapacity = capacity;
    }

    char mInPlace[kInPlace];
    std::unique_ptr<char[]> mHeap;
    char* mData = mInPlace;
    size_t mSize = 0;
    size_t mCapacity = kInPlace;
};

// Skips whole words of eight plain bytes; stops at the first word with a
// byte that is not plain (or fewer than eight bytes before the end).
const unsigned char* skipPlainWords(const unsigned char* p, const unsigned char* end)
{
    while (end - p >= 8) {
        const uint64_t word = loadByteWord(p);
        if ((controlQuoteOrBackslash(word) | (word & kByteHighBits)) != 0) {
            break;
        }
        p += 8;
    }
    return p;
}

// A backslash, u and four lower-case hex digits.
template <typename Sink>
void appendUnitEscape(Sink& out, char32_t unit)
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
template <typename Sink>
void appendAsciiEscape(Sink& out, unsigned char c)
{
    const char letter = kEscapeLetters.of[c];
    if (letter == 0) {
        appendUnitEscape(out, c);
        return;
    }
    const char escape[2] = {'\\', letter};
    out.append(escape, 2);
}

// The escaped text of a string's bytes, without the quotes, goes to the
// sink (a TextBuffer or a counter); the first failure of the strict UTF-8
// decoding ends it.
template <typename Sink>
Utf8Status escapeString(const unsigned char* p, const unsigned char* end, unsigned flags, Sink& sink)
{
    while (p != end) {
        const unsigned char* run = p;
        p = skipPlainWords(p, end);
        while (p != end && kPlain.of[*p]) {
            ++p;
        }
        sink.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        if (p == end) {
            break;
        }
        if (*p < 0x80) {
            appendAsciiEscape(sink, *p++);
            continue;
        }
        const unsigned char* sequence = p;
        char32_t code;
        const Utf8Status status = decodeUtf8(&p, end, &code);
        if (status != Utf8Status::ok) {
            return status;
        }
        if ((flags & JsonWriter::kEscapeNonAscii) == 0) {
            sink.append(reinterpret_cast<const char*>(sequence), static_cast<size_t>(p - sequence));
        } else if (code <= 0xFFFF) {
            appendUnitEscape(sink, code);
        } else {
            appendUnitEscape(sink, ((code - 0x10000) >> 10) | 0xD800);
            appendUnitEscape(sink, (code & 0x3FF) | 0xDC00);
        }
    }
    return Utf8Status::ok;
}

// Counts what escapeString would append.
struct LengthCounter {
    size_t length = 0;
    void append(const char*, size_t count) { length += count; }
};

// The text of "%d".
void appendInteger(TextBuffer& out, int value)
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
void appendFloat(TextBuffer& out, double value)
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
    out.append(result.data(), result.size());
}

}  // namespace

struct JsonWriter::State {
    State(OutputStream* target, unsigned writerFlags) : stream(target), flags(writerFlags) {}

    OutputStream* stream;
    unsigned flags;
    // Set while the last thing written was a bare word.
    bool separator = false;
    // Text not yet handed to the stream.
    TextBuffer pending;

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

    // Appends to the pending text and hands it on whenever enough has
    // gathered.
    struct FlushingSink {
        State* state;
        void append(const char* text, size_t count)
        {
            state->pending.append(text, count);
            if (state->pending.size() >= kFlushSize) {
                state->flush();
            }
        }
    };

    static void check(Utf8Status status)
    {
        if (status != Utf8Status::ok) {
            throw EncodingError(utf8ErrorMessage(kUtf8Prefix, status));
        }
    }

    void string(const std::string& bytes);
    void value(const JsonValue& value);
};

// One string with its quotes, as a whole or not at all: invalid UTF-8, or a
// text longer than a stream write can take, leaves nothing of it behind.
// Long strings are measured (and so checked) first and then go to the
// stream in pieces, so that no copy of them builds up.
void JsonWriter::State::string(const std::string& bytes)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* const end = p + bytes.size();
    if (bytes.size() > kFlushSize) {
        LengthCounter counter;
        check(escapeString(p, end, flags, counter));
        if (counter.length > static_cast<size_t>(INT_MAX) - 2) {
            throw InvalidArgument("size out of range");
        }
        FlushingSink sink{this};
        pending.push_back('"');
        escapeString(p, end, flags, sink);
        pending.push_back('"');
        separator = false;
        return;
    }
    const size_t start = pending.size();
    pending.makeRoom(bytes.size() + 2);
    pending.push_back('"');
    const Utf8Status status = escapeString(p, end, flags, pending);
    if (status != Utf8Status::ok) {
        pending.truncate(start);
        check(status);
    }
    pending.push_back('"');
    separator = false;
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
