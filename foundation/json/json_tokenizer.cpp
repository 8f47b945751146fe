#include "foundation/json/json_tokenizer.h"

#include <cstdint>
#include <exception>

#include "foundation/base/exception.h"
#include "foundation/json/json_byte_words.h"
#include "foundation/stream/input_stream.h"
#include "foundation/text/parse_double.h"
#include "foundation/text/utf8.h"
#include "platform/hex_digit.h"

namespace de::quorvel::nubex {

namespace {

constexpr int kEndOfInput = -1;
constexpr int kNotYetRead = -2;

enum CharClass : uint8_t {
    kWhite = 1,
    kWordChar = 2,
    kDigit = 4,
    // May not stand unescaped in a string: 0x00 to 0x1F, '"' and '\'.
    kStringSpecial = 8,
};

struct CharClasses {
    uint8_t of[256] = {};

    constexpr CharClasses()
    {
        of[' '] = of['\t'] = of['\n'] = of['\r'] = kWhite;
        for (int c = 'a'; c <= 'z'; ++c) {
            of[c] = kWordChar;
        }
        for (int c = '0'; c <= '9'; ++c) {
            of[c] = kDigit;
        }
        for (int c = 0; c < 0x20; ++c) {
            of[c] |= kStringSpecial;
        }
        of['"'] = of['\\'] = kStringSpecial;
    }
};

constexpr CharClasses kClasses;

bool is(int c, CharClass charClass)
{
    return c >= 0 && (kClasses.of[c] & charClass) != 0;
}

}  // namespace

struct JsonTokenizer::State {
    State(InputStream* input, int tokenizerFlags) : stream(input), flags(tokenizerFlags) {}
    ~State() { giveBackUnread(); }

    InputStream* stream;
    int flags;
    int token = kInvalid;
    std::string text;
    int integer = 0;
    double real = 0.0;

    // Bytes read ahead; the current character is *next while next != end.
    // Once the first token was asked for, the current character is always
    // read (next == end only at the end of input), as the stream's position
    // shows. Streams that can report and set their position are read a block
    // at a time, and what the tokenizer did not use is given back when it is
    // destroyed; other streams are read byte by byte.
    enum class ReadMode { undecided, bytes, blocks };
    ReadMode mode = ReadMode::undecided;
    bool started = false;
    unsigned char ahead[4096];
    const unsigned char* next = ahead;
    const unsigned char* end = ahead;

    int current() const { return next != end ? *next : kEndOfInput; }

    // Moves to the next character.
    void advance()
    {
        if (next != end && ++next == end) {
            refill();
        }
    }

    bool refill()
    {
        if (mode == ReadMode::undecided) {
            mode = canPosition() ? ReadMode::blocks : ReadMode::bytes;
        }
        const int count = stream->read(ahead, mode == ReadMode::blocks ? static_cast<int>(sizeof ahead) : 1);
        next = ahead;
        end = ahead + (count > 0 ? count : 0);
        return next != end;
    }

    bool canPosition()
    {
        try {
            stream->tell64();
            return true;
        } catch (const Exception&) {
            return false;  // NotImplemented, as a rule
        }
    }

    // The bytes beyond the current character go back to the stream.
    void giveBackUnread()
    {
        if (end - next <= 1) {
            return;
        }
        try {
            stream->seek64(stream->tell64() - (end - next - 1));
        } catch (const std::exception&) {
            // A stream that cannot go back keeps its position.
        }
    }

    // Appends the current character to the text and moves on.
    void take()
    {
        text.push_back(static_cast<char>(*next));
        advance();
    }

    // Appends the run of characters of the class that starts here.
    void takeRun(CharClass charClass)
    {
        while (next != end) {
            const unsigned char* run = next;
            while (next != end && (kClasses.of[*next] & charClass) != 0) {
                ++next;
            }
            text.append(reinterpret_cast<const char*>(run), static_cast<size_t>(next - run));
            if (next != end || !refill()) {
                return;
            }
        }
    }

    void skipWhiteSpace()
    {
        while (next != end) {
            while (next != end && (kClasses.of[*next] & kWhite) != 0) {
                ++next;
            }
            if (next != end || !refill()) {
                return;
            }
        }
    }

    int scan();
    int number();
    int word();
    int string();
    // Reads the four hex digits after \u; -1 when one is missing.
    int32_t escapedUnit();
};

JsonTokenizer::JsonTokenizer(InputStream& stream, int flags) : mState(new State(&stream, flags))
{
}

JsonTokenizer::~JsonTokenizer() = default;

int JsonTokenizer::nextToken()
{
    mState->token = mState->scan();
    return mState->token;
}

int JsonTokenizer::getToken() const
{
    return mState->token;
}

const std::string& JsonTokenizer::getText() const
{
    return mState->text;
}

int JsonTokenizer::getInteger() const
{
    return mState->token == kInteger ? mState->integer : 0;
}

double JsonTokenizer::getFloat() const
{
    return mState->token == kFloat ? mState->real : 0.0;
}

int JsonTokenizer::State::scan()
{
    text.clear();
    integer = 0;
    real = 0.0;
    if (!started) {
        started = true;
        refill();
    }
    if (is(current(), kWhite)) {
        skipWhiteSpace();
        if ((flags & kReportWhiteSpace) != 0) {
            return kWhiteSpace;
        }
    }
    switch (current()) {
    case kEndOfInput:
        return kEnd;
    case '[':
        take();
        return kBeginArray;
    case '{':
        take();
        return kBeginObject;
    case ']':
        take();
        return kEndArray;
    case '}':
        take();
        return kEndObject;
    case ':':
        take();
        return kColon;
    case ',':
        take();
        return kComma;
    case '"':
        return string();
    case '-':
        return number();
    default:
        break;
    }
    if (is(current(), kDigit)) {
        return number();
    }
    if (is(current(), kWordChar)) {
        return word();
    }
    take();
    return kInvalid;
}

int JsonTokenizer::State::number()
{
    if (current() == '-') {
        take();
        if (!is(current(), kDigit)) {
            return kInvalid;
        }
    }
    bool isFloat = false;
    if (current() == '0') {
        take();
        if (is(current(), kDigit)) {
            return kInvalid;
        }
    } else {
        takeRun(kDigit);
    }
    if (current() == '.') {
        isFloat = true;
        take();
        if (!is(current(), kDigit)) {
            return kInvalid;
        }
        takeRun(kDigit);
    }
    if (current() == 'e') {
        isFloat = true;
        take();
        if (current() == '+' || current() == '-') {
            take();
        }
        if (!is(current(), kDigit)) {
            return kInvalid;
        }
        takeRun(kDigit);
    }
    // Integers have no leading zeros, so more than 10 digits never fit 32 bits.
    const bool negative = text[0] == '-';
    const size_t digits = text.size() - (negative ? 1 : 0);
    if (!isFloat && digits <= 10) {
        int64_t value = 0;
        for (size_t i = negative ? 1 : 0; i < text.size(); ++i) {
            value = value * 10 + (text[i] - '0');
        }
        value = negative ? -value : value;
        if (value >= INT32_MIN && value <= INT32_MAX) {
            integer = static_cast<int>(value);
            return kInteger;
        }
    }
    const DecimalConversion conversion = convertDecimal(text.c_str());
    if (conversion.rangeError || conversion.end != text.c_str() + text.size()) {
        return kInvalid;
    }
    real = conversion.value;
    return kFloat;
}

int JsonTokenizer::State::word()
{
    takeRun(kWordChar);
    if (text == "null") {
        return kNull;
    }
    if (text == "false") {
        return kFalse;
    }
    if (text == "true") {
        return kTrue;
    }
    return kInvalid;
}

int32_t JsonTokenizer::State::escapedUnit()
{
    int32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
        advance();
        const int digit = harvox::platform::hexDigitValue(current());
        if (digit < 0) {
            return -1;
        }
        unit = unit * 16 + digit;
    }
    advance();
    return unit;
}

int JsonTokenizer::State::string()
{
    advance();
    unsigned char bytesSeen = 0;  // the OR of the plain bytes: bit 7 tells of bytes beyond ASCII
    for (;;) {
        const unsigned char* run = next;
        uint64_t wordsSeen = 0;
        while (end - next >= 8 && controlQuoteOrBackslash(loadByteWord(next)) == 0) {
            wordsSeen |= loadByteWord(next);
            next += 8;
        }
        if ((wordsSeen & kByteHighBits) != 0) {
            bytesSeen |= 0x80;
        }
        while (next != end && (kClasses.of[*next] & kStringSpecial) == 0) {
            bytesSeen |= *next++;
        }
        text.append(reinterpret_cast<const char*>(run), static_cast<size_t>(next - run));
        if (next == end) {
            if (run == end || !refill()) {
                return kInvalid;  // the input ends inside the string
            }
            continue;
        }
        if (*next == '"') {
            advance();
            break;
        }
        if (*next != '\\') {
            return kInvalid;  // a raw control character
        }
        advance();
        char32_t code;
        switch (current()) {
        case '"':
        case '\\':
        case '/':
            take();
            continue;
        case 'b':
            code = 0x08;
            break;
        case 'f':
            code = 0x0C;
            break;
        case 'n':
            code = 0x0A;
            break;
        case 'r':
            code = 0x0D;
            break;
        case 't':
            code = 0x09;
            break;
        case 'u': {
            const int32_t unit = escapedUnit();
            if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) {
                return kInvalid;
            }
            code = static_cast<char32_t>(unit);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                // Only the low half of a pair may follow.
                if (current() != '\\') {
                    return kInvalid;
                }
                advance();
                const int32_t low = current() == 'u' ? escapedUnit() : -1;
                if (low < 0xDC00 || low > 0xDFFF) {
                    return kInvalid;
                }
                code = 0x10000 + ((unit & 0x3FF) << 10) + (low & 0x3FF);
            }
            appendUtf8(text, code);
            continue;
        }
        case kEndOfInput:
            return kInvalid;
        default:
            // An unknown escape is dropped with its backslash.
            advance();
            continue;
        }
        text.push_back(static_cast<char>(code));
        advance();
    }
    if ((bytesSeen & 0x80) != 0 &&
        checkUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size()) != Utf8Status::ok) {
        return kInvalid;
    }
    return kString;
}

}  // namespace de::quorvel::nubex
