#pragma once
// The workings of JsonTokenizer: cuts the bytes of an input stream into
// tokens. JsonParser drives it directly, so that the calls for the common
// tokens (punctuation, short integers) are made in place.
//
// The scanner looks one byte beyond the current token. Memory input streams
// are read in place, without copying; other streams that can report and set
// their position (tell64, seek64) are read a block at a time; both are set
// back, when the scanner is destroyed, to the byte after that look-ahead.
// Other streams are read byte by byte.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/base/non_copyable.h"
#include "foundation/json/json_tokenizer.h"

namespace de::quorvel::nubex {

class InputStream;

// The classes of the 256 byte values.
enum JsonCharClass : uint8_t {
    kJsonWhite = 1,
    kJsonWordChar = 2,
    kJsonDigit = 4,
    // May not stand unescaped in a string: 0x00 to 0x1F, '"' and '\'.
    kJsonStringSpecial = 8,
};

struct JsonCharClasses {
    uint8_t of[256] = {};
    // The token of each punctuation character, 0 for the others.
    uint8_t punctuation[256] = {};

    constexpr JsonCharClasses()
    {
        of[' '] = of['\t'] = of['\n'] = of['\r'] = kJsonWhite;
        for (int c = 'a'; c <= 'z'; ++c) {
            of[c] = kJsonWordChar;
        }
        for (int c = '0'; c <= '9'; ++c) {
            of[c] = kJsonDigit;
        }
        for (int c = 0; c < 0x20; ++c) {
            of[c] |= kJsonStringSpecial;
        }
        of['"'] = of['\\'] = kJsonStringSpecial;
        punctuation['['] = JsonTokenizer::kBeginArray;
        punctuation['{'] = JsonTokenizer::kBeginObject;
        punctuation[']'] = JsonTokenizer::kEndArray;
        punctuation['}'] = JsonTokenizer::kEndObject;
        punctuation[':'] = JsonTokenizer::kColon;
        punctuation[','] = JsonTokenizer::kComma;
    }
};

inline constexpr JsonCharClasses kJsonClasses{};

class JsonScanner : private NonCopyable {
public:
    JsonScanner(InputStream& stream, int flags) : mStream(&stream), mFlags(flags) {}
    ~JsonScanner() { giveBackUnread(); }

    // Reads the next token and returns its code (JsonTokenizer::Token).
    int scan()
    {
        // The values need no clearing: they are read for their tokens only.
        mText.clear();
        mPending = nullptr;
        if (!mStarted) {
            start();
        }
        if (mNext != mEnd && (kJsonClasses.of[*mNext] & kJsonWhite) != 0) {
            skipWhiteSpace();
            if ((mFlags & JsonTokenizer::kReportWhiteSpace) != 0) {
                return mToken = JsonTokenizer::kWhiteSpace;
            }
        }
        if (mNext == mEnd) {
            return mToken = JsonTokenizer::kEnd;
        }
        const int punctuation = kJsonClasses.punctuation[*mNext];
        if (punctuation != 0) {
            take();
            return mToken = punctuation;
        }
        return mToken = other();
    }

    int token() const { return mToken; }
    const std::string& text() const
    {
        if (mPending != nullptr) {
            mText.assign(reinterpret_cast<const char*>(mPending), mPendingLength);
            mPending = nullptr;
        }
        return mText;
    }
    // The text's bytes without making the text.
    std::string_view textView() const
    {
        return mPending != nullptr ? std::string_view(reinterpret_cast<const char*>(mPending), mPendingLength)
                                   : std::string_view(mText);
    }
    // True when the text is made: takeText then hands it over.
    bool textMade() const { return mPending == nullptr; }
    // Hands the text over instead of copying it, for a caller that reads
    // another token before the text can be looked at again.
    std::string takeText() { return std::move(mText); }
    int integer() const { return mInteger; }
    double real() const { return mReal; }

private:
    static constexpr int kEndOfInput = -1;

    enum class Source { bytes, blocks, memory };

    static bool is(int c, JsonCharClass charClass) { return c >= 0 && (kJsonClasses.of[c] & charClass) != 0; }

    int current() const { return mNext != mEnd ? *mNext : kEndOfInput; }

    // Moves to the next character.
    void advance()
    {
        if (mNext != mEnd && ++mNext == mEnd) {
            refill();
        }
    }

    // Appends the current character to the text and moves on.
    void take()
    {
        mText.push_back(static_cast<char>(*mNext));
        advance();
    }

    void start();
    bool refill();
    void giveBackUnread();
    void takeRun(JsonCharClass charClass);
    void skipWhiteSpace();
    int other();
    bool shortInteger();
    int number();
    int word();
    void skipPlainBytes(unsigned char* bytesSeen);
    int string();
    // Reads the four hex digits after \u; -1 when one is missing.
    int32_t escapedUnit();

    InputStream* mStream;
    int mFlags;
    int mToken = JsonTokenizer::kInvalid;
    // The text of the token; or, while mPending is set, still the bytes at
    // mPending, which stay in place until the next token is read.
    mutable std::string mText;
    mutable const unsigned char* mPending = nullptr;
    size_t mPendingLength = 0;
    int mInteger = 0;
    double mReal = 0.0;

    // Bytes at hand; the current character is *mNext while mNext != mEnd.
    // Once the first token was asked for, the current character is always
    // read (mNext == mEnd only at the end of input), as the stream's position
    // shows.
    Source mSource = Source::bytes;
    bool mStarted = false;
    const unsigned char* mNext = nullptr;
    const unsigned char* mEnd = nullptr;
    // Read ahead from a stream other than memory, made at the first read: a
    // body parsed from memory allocates no buffer (a scanner made for each
    // request stays small, off the allocator's shared lists).
    std::unique_ptr<unsigned char[]> mAhead;
    size_t mAheadSize = 0;
};

}  // namespace de::quorvel::nubex
