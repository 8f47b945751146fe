#include "foundation/json/json_scanner.h"

#include <exception>
#include <typeinfo>

#include "foundation/base/exception.h"
#include "foundation/json/json_byte_words.h"
#include "foundation/stream/input_stream.h"
#include "foundation/stream/memory_input_stream.h"
#include "foundation/text/parse_double.h"
#include "foundation/text/utf8.h"
#include "platform/text/hex_digit.h"

namespace de::quorvel::nubex {

namespace {

// Bytes read ahead at once from a stream that can go back.
constexpr size_t kAheadBlock = 4096;

bool canPosition(InputStream* stream)
{
    try {
        stream->tell64();
        return true;
    } catch (const Exception&) {
        return false;  // NotImplemented, as a rule
    }
}

}  // namespace

void JsonScanner::start()
{
    mStarted = true;
    // Only the class itself: a derived stream may read otherwise.
    if (typeid(*mStream) == typeid(MemoryInputStream)) {
        mSource = Source::memory;
    } else if (canPosition(mStream)) {
        mSource = Source::blocks;
    }
    refill();
}

bool JsonScanner::refill()
{
    if (mSource == Source::memory) {
        // All that is left, at once; the stream counts it as read.
        auto* memory = static_cast<MemoryInputStream*>(mStream);
        const ConstOctets rest = memory->unread();
        memory->seek64(memory->tell64() + static_cast<int64_t>(rest.length));
        mNext = rest.data;
        mEnd = rest.data + rest.length;
        return mNext != mEnd;
    }
    if (mAhead == nullptr) {
        mAheadSize = mSource == Source::blocks ? kAheadBlock : 1;
        mAhead = std::make_unique<unsigned char[]>(mAheadSize);
    }
    const int count = mStream->read(mAhead.get(), static_cast<int>(mAheadSize));
    mNext = mAhead.get();
    mEnd = mAhead.get() + (count > 0 ? count : 0);
    return mNext != mEnd;
}

// The bytes beyond the current character go back to the stream.
void JsonScanner::giveBackUnread()
{
    if (mEnd - mNext <= 1) {
        return;
    }
    try {
        mStream->seek64(mStream->tell64() - (mEnd - mNext - 1));
    } catch (const std::exception&) {
        // A stream that cannot go back keeps its position.
    }
}

// Appends the run of characters of the class that starts here.
void JsonScanner::takeRun(JsonCharClass charClass)
{
    while (mNext != mEnd) {
        const unsigned char* run = mNext;
        while (mNext != mEnd && (kJsonClasses.of[*mNext] & charClass) != 0) {
            ++mNext;
        }
        mText.append(reinterpret_cast<const char*>(run), static_cast<size_t>(mNext - run));
        if (mNext != mEnd || !refill()) {
            return;
        }
    }
}

void JsonScanner::skipWhiteSpace()
{
    while (mNext != mEnd) {
        while (mNext != mEnd && (kJsonClasses.of[*mNext] & kJsonWhite) != 0) {
            ++mNext;
        }
        if (mNext != mEnd || !refill()) {
            return;
        }
    }
}

// A token that is no punctuation; the current character is read.
int JsonScanner::other()
{
    const int c = *mNext;
    if (c == '"') {
        return string();
    }
    if (c == '-' || is(c, kJsonDigit)) {
        return shortInteger() ? JsonTokenizer::kInteger : number();
    }
    if (is(c, kJsonWordChar)) {
        return word();
    }
    take();
    return JsonTokenizer::kInvalid;
}

// The common integers, up to nine digits that no point or exponent follows,
// are read here at once when their end is at hand; false leaves all others
// to number().
bool JsonScanner::shortInteger()
{
    const unsigned char* p = mNext;
    const bool negative = *p == '-';
    p += negative ? 1 : 0;
    const unsigned char* digits = p;
    const unsigned char* limit = mEnd - digits > 10 ? digits + 10 : mEnd;
    int64_t value = 0;
    for (unsigned digit; p != limit && (digit = *p - unsigned{'0'}) < 10; ++p) {
        value = value * 10 + digit;
    }
    const ptrdiff_t count = p - digits;
    const bool endKnown = p != mEnd || mSource == Source::memory;
    if (count == 0 || count > 9 || !endKnown || (*digits == '0' && count > 1) ||
        (p != mEnd && (*p == '.' || *p == 'e'))) {
        return false;
    }
    // The digits stay in place: the buffer is refilled at the earliest when
    // the next token is read.
    mPending = mNext;
    mPendingLength = static_cast<size_t>(p - mNext);
    mInteger = static_cast<int>(negative ? -value : value);
    mNext = p;
    if (mNext == mEnd) {
        refill();
    }
    return true;
}

int JsonScanner::number()
{
    if (current() == '-') {
        take();
        if (!is(current(), kJsonDigit)) {
            return JsonTokenizer::kInvalid;
        }
    }
    bool isFloat = false;
    if (current() == '0') {
        take();
        if (is(current(), kJsonDigit)) {
            return JsonTokenizer::kInvalid;
        }
    } else {
        takeRun(kJsonDigit);
    }
    if (current() == '.') {
        isFloat = true;
        take();
        if (!is(current(), kJsonDigit)) {
            return JsonTokenizer::kInvalid;
        }
        takeRun(kJsonDigit);
    }
    if (current() == 'e') {
        isFloat = true;
        take();
        if (current() == '+' || current() == '-') {
            take();
        }
        if (!is(current(), kJsonDigit)) {
            return JsonTokenizer::kInvalid;
        }
        takeRun(kJsonDigit);
    }
    // Integers have no leading zeros, so more than 10 digits never fit 32 bits.
    const bool negative = mText[0] == '-';
    const size_t digits = mText.size() - (negative ? 1 : 0);
    if (!isFloat && digits <= 10) {
        int64_t value = 0;
        for (size_t i = negative ? 1 : 0; i < mText.size(); ++i) {
            value = value * 10 + (mText[i] - '0');
        }
        value = negative ? -value : value;
        if (value >= INT32_MIN && value <= INT32_MAX) {
            mInteger = static_cast<int>(value);
            return JsonTokenizer::kInteger;
        }
    }
    const DecimalConversion conversion = convertDecimal(mText.c_str());
    if (conversion.rangeError || conversion.end != mText.c_str() + mText.size()) {
        return JsonTokenizer::kInvalid;
    }
    mReal = conversion.value;
    return JsonTokenizer::kFloat;
}

int JsonScanner::word()
{
    takeRun(kJsonWordChar);
    if (mText == "null") {
        return JsonTokenizer::kNull;
    }
    if (mText == "false") {
        return JsonTokenizer::kFalse;
    }
    if (mText == "true") {
        return JsonTokenizer::kTrue;
    }
    return JsonTokenizer::kInvalid;
}

int32_t JsonScanner::escapedUnit()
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

// Moves over the bytes that stand for themselves in a string; the OR of
// them goes into bytesSeen.
void JsonScanner::skipPlainBytes(unsigned char* bytesSeen)
{
    mNext = skipPlainBlocks(mNext, mEnd, bytesSeen);
    uint64_t wordsSeen = 0;
    while (mEnd - mNext >= 8 && controlQuoteOrBackslash(loadByteWord(mNext)) == 0) {
        wordsSeen |= loadByteWord(mNext);
        mNext += 8;
    }
    if ((wordsSeen & kByteHighBits) != 0) {
        *bytesSeen |= 0x80;
    }
    while (mNext != mEnd && (kJsonClasses.of[*mNext] & kJsonStringSpecial) == 0) {
        *bytesSeen |= *mNext++;
    }
}

int JsonScanner::string()
{
    advance();
    unsigned char bytesSeen = 0;  // the OR of the plain bytes: bit 7 tells of bytes beyond ASCII
    bool first = true;
    for (;;) {
        const unsigned char* run = mNext;
        skipPlainBytes(&bytesSeen);
        if (first && mNext != mEnd && *mNext == '"' && (mSource == Source::memory || mEnd - mNext > 1)) {
            // No escapes, and the closing quote is not the last byte at hand:
            // the text is left in place (see shortInteger).
            mPending = run;
            mPendingLength = static_cast<size_t>(mNext - run);
            advance();
            if ((bytesSeen & 0x80) != 0 && checkUtf8(run, mPendingLength) != Utf8Status::ok) {
                return JsonTokenizer::kInvalid;
            }
            return JsonTokenizer::kString;
        }
        first = false;
        mText.append(reinterpret_cast<const char*>(run), static_cast<size_t>(mNext - run));
        if (mNext == mEnd) {
            if (run == mEnd || !refill()) {
                return JsonTokenizer::kInvalid;  // the input ends inside the string
            }
            continue;
        }
        if (*mNext == '"') {
            advance();
            break;
        }
        if (*mNext != '\\') {
            return JsonTokenizer::kInvalid;  // a raw control character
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
                return JsonTokenizer::kInvalid;
            }
            code = static_cast<char32_t>(unit);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                // Only the low half of a pair may follow.
                if (current() != '\\') {
                    return JsonTokenizer::kInvalid;
                }
                advance();
                const int32_t low = current() == 'u' ? escapedUnit() : -1;
                if (low < 0xDC00 || low > 0xDFFF) {
                    return JsonTokenizer::kInvalid;
                }
                code = 0x10000 + ((unit & 0x3FF) << 10) + (low & 0x3FF);
            }
            appendUtf8(mText, code);
            continue;
        }
        case kEndOfInput:
            return JsonTokenizer::kInvalid;
        default:
            // An unknown escape is dropped with its backslash.
            advance();
            continue;
        }
        mText.push_back(static_cast<char>(code));
        advance();
    }
    if ((bytesSeen & 0x80) != 0 &&
        checkUtf8(reinterpret_cast<const unsigned char*>(mText.data()), mText.size()) != Utf8Status::ok) {
        return JsonTokenizer::kInvalid;
    }
    return JsonTokenizer::kString;
}

}  // namespace de::quorvel::nubex
