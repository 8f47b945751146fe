// Random trees written and parsed back must come out equal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/base/const_octets.h"
#include "foundation/base/exception.h"
#include "foundation/json/json_parser.h"
#include "foundation/json/json_tokenizer.h"
#include "foundation/json/json_value.h"
#include "foundation/json/json_writer.h"
#include "foundation/stream/memory_input_stream.h"
#include "foundation/stream/string_output_stream.h"

namespace de::quorvel::nubex {
namespace {

using Value = std::unique_ptr<JsonValue>;

// Checks the JSON writer, tokenizer and parser against one another and against recorded digests.
// Seeded generators build random trees, raw byte strings and damaged texts; written() turns a tree
// into text and parse() turns text back into a tree. The first test compares the trees themselves,
// the others fold their outputs, in order, into one number per test. Since the inputs come from
// fixed seeds, the count and order of random draws are part of the recorded results: another draw
// in RandomTrees or mutate() changes the digests.
class RandomTrees {
public:
    explicit RandomTrees(uint64_t seed) : mRandom(seed) {}

    // Arrays and objects can be drawn only at depths 0 to 5, so a tree has at most seven levels
    // and the recursion ends. The caller owns the result.
    JsonValue* value(int depth)
    {
        const int kind = static_cast<int>(mRandom() % (depth < 6 ? 8 : 6));
        switch (kind) {
        case 0:
            return JsonValue::newNull();
        case 1:
            return JsonValue::newBoolean(mRandom() % 2 == 0);
        case 2:
            // The cut to 32 bits keeps the low half of the draw, so negative integers turn up too:
            // 0xFFFFFFFF becomes -1.
            return JsonValue::newInteger(static_cast<int>(static_cast<uint32_t>(mRandom())));
        case 3:
            return JsonValue::newFloat(randomFloat());
        case 4:
        case 5:
            return JsonValue::newString(randomString());
        case 6: {
            // The smart pointer frees a half-built array if a nested call throws; release() hands
            // the finished one to the caller.
            Value array(JsonValue::newArray());
            for (uint64_t i = mRandom() % 5; i > 0; --i) {
                array->appendValue(value(depth + 1));
            }
            return array.release();
        }
        default: {
            Value object(JsonValue::newObject());
            for (uint64_t i = mRandom() % 5; i > 0; --i) {
                // The name is made in a statement of its own, because the order in which arguments
                // are evaluated is unspecified; this way its draws come before those of the value.
                JsonValue* name = JsonValue::newString(randomString());
                object->appendNameAndValue(name, value(depth + 1));
            }
            return object.release();
        }
        }
    }

private:
    // Floats of six significant digits, which "%g" writes exactly, so that
    // they read back bit for bit; small integral ones too.
    double randomFloat()
    {
        char text[40];
        // Digits 3 and 42 with exponent -12 give "3.00042e-12": the zero padding keeps five
        // decimals. Exponents run from -300 to 299, within the range of normal doubles.
        std::snprintf(text, sizeof text, "%s%d.%05de%d", mRandom() % 2 == 0 ? "-" : "", static_cast<int>(1 + mRandom() % 9),
                      static_cast<int>(mRandom() % 100000), static_cast<int>(mRandom() % 600) - 300);
        // expectEqualTrees() compares types as well, so a float such as 42.0 must come back as
        // kFloat and not as kInteger.
        return mRandom() % 8 == 0 ? static_cast<double>(mRandom() % 100000) : std::strtod(text, nullptr);
    }

    // Code points of every UTF-8 length, control characters, quotes and
    // backslashes included.
    std::string randomString()
    {
        // Some samples sit at the edge of a length, such as 0x7FF and 0x800. None is a surrogate,
        // so the strings are valid UTF-8.
        static const char32_t samples[] = {0, 0x08, 0x1B, '"', '\\', '/', 'a', 'Z', 0x7F, 0xE9, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
        std::string text;
        for (uint64_t i = mRandom() % 6; i > 0; --i) {
            const char32_t code = samples[mRandom() % (sizeof samples / sizeof samples[0])];
            appendCode(text, code);
        }
        return text;
    }

    // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, joined to 0xC0, and the low six bits, 0x29, are joined
    // to 0x80. Surrogates would be encoded without complaint.
    static void appendCode(std::string& text, char32_t code)
    {
        if (code < 0x80) {
            text.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            text += {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
        } else if (code < 0x10000) {
            text += {static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (code & 0x3F))};
        } else {
            text += {static_cast<char>(0xF0 | (code >> 18)), static_cast<char>(0x80 | ((code >> 12) & 0x3F)),
                     static_cast<char>(0x80 | ((code >> 6) & 0x3F)), static_cast<char>(0x80 | (code & 0x3F))};
        }
    }

    // The standard fixes the numbers of this engine for a given seed, which the digests rely on;
    // it promises nothing like that for the std distributions.
    std::mt19937_64 mRandom;
};

// Walks both trees in step, so the order of members counts too. ASSERT_EQ leaves only the current
// call, which must return void for it; after a mismatch in a child the loop goes on with its
// siblings.
void expectEqualTrees(const JsonValue& a, const JsonValue& b)
{
    ASSERT_EQ(a.getType(), b.getType());
    switch (a.getType()) {
    case JsonValue::kBoolean:
        EXPECT_EQ(a.getBoolean(), b.getBoolean());
        break;
    case JsonValue::kInteger:
        EXPECT_EQ(a.getInteger(), b.getInteger());
        break;
    case JsonValue::kFloat: {
        const double x = a.getFloat();
        const double y = b.getFloat();
        // Comparing the bits tells 0.0 from -0.0, which == takes as equal.
        EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << x << " " << y;
        break;
    }
    case JsonValue::kString:
        EXPECT_EQ(a.getString(), b.getString());
        break;
    case JsonValue::kObject:
    case JsonValue::kArray:
        // The sizes must agree before the loop, whose index is bounded by a but is used on b as
        // well.
        ASSERT_EQ(a.getSize(), b.getSize());
        for (uint32_t i = 0; i < a.getSize(); ++i) {
            if (a.getType() == JsonValue::kObject) {
                EXPECT_EQ(a.getNameAt(i)->getString(), b.getNameAt(i)->getString());
            }
            expectEqualTrees(*a.getValueAt(i), *b.getValueAt(i));
        }
        break;
    default:
        break;
    }
}

// nextToken() has to load the first token before the parser starts. Errors leave as exceptions,
// and the tests that call this catch none, so a text that is refused fails them.
Value parse(const std::string& text)
{
    MemoryInputStream stream{ConstOctets(text)};
    JsonTokenizer tokenizer(stream, 0);
    tokenizer.nextToken();
    JsonParser parser(tokenizer, 0);
    return Value(parser.parse(true));
}

TEST(JsonRoundTrip, RandomTreesComeBackEqual)
{
    RandomTrees trees(97);
    for (int i = 0; i < 10000 && !testing::Test::HasFailure(); ++i) {
        Value tree(trees.value(0));
        for (unsigned flags : {0u, unsigned{JsonWriter::kEscapeNonAscii}}) {
            std::string text;
            StringOutputStream stream(text);
            JsonWriter(stream, flags).write(*tree);
            // Adds the written text to the message of a failure inside expectEqualTrees(), which
            // knows only the two trees.
            SCOPED_TRACE(text);
            expectEqualTrees(*tree, *parse(text));
        }
    }
}


// FNV-1a over a sequence of texts, each closed by a NUL byte: the texts that
// the writer and the parser produced before their rewrite for speed are
// recorded as such digests, so that every byte of the present output is held
// against them.
class Digest {
public:
    void add(const std::string& text)
    {
        for (unsigned char byte : text) {
            step(byte);
        }
        // Without the closing byte, "ab" and then "c" would give the same digest as "a" and then
        // "bc".
        step(0);
    }
    uint64_t value() const { return mValue; }

private:
    // The XOR comes before the multiplication, as FNV-1a requires; the product wraps modulo 2^64,
    // which is well defined for unsigned types.
    void step(unsigned char byte) { mValue = (mValue ^ byte) * 0x100000001B3; }

    uint64_t mValue = 0xCBF29CE484222325;
};

// A tree in full detail: the type of each value, floats by their bits,
// strings with their length.
void describe(const JsonValue& value, std::string* out)
{
    char text[40];
    switch (value.getType()) {
    case JsonValue::kNull:
        *out += 'n';
        return;
    case JsonValue::kBoolean:
        *out += value.getBoolean() ? 't' : 'f';
        return;
    case JsonValue::kInteger:
        std::snprintf(text, sizeof text, "i%d;", value.getInteger());
        break;
    case JsonValue::kFloat: {
        const double real = value.getFloat();
        uint64_t bits;
        std::memcpy(&bits, &real, sizeof bits);
        // 1.0 gives "d3ff0000000000000;", so a change in the last bit shows.
        std::snprintf(text, sizeof text, "d%016llx;", static_cast<unsigned long long>(bits));
        break;
    }
    case JsonValue::kString:
        // The length in front keeps string bytes from being mistaken for structure. The bytes
        // bypass the buffer, as they may hold NULs or be longer than it.
        std::snprintf(text, sizeof text, "s%zu:", value.getString().size());
        *out += text;
        *out += value.getString();
        return;
    default: {
        const bool object = value.getType() == JsonValue::kObject;
        // The object {"a":[1,null]} comes out as "o1:s1:aa2:i1;n".
        std::snprintf(text, sizeof text, "%c%zu:", object ? 'o' : 'a', value.getSize());
        *out += text;
        for (uint32_t i = 0; i < value.getSize(); ++i) {
            if (object) {
                describe(*value.getNameAt(i), out);
            }
            describe(*value.getValueAt(i), out);
        }
        return;
    }
    }
    *out += text;
}

std::string written(const JsonValue& value, unsigned flags)
{
    std::string text;
    StringOutputStream stream(text);
    JsonWriter(stream, flags).write(value);
    return text;
}

TEST(JsonRoundTrip, WriterBytesAsRecordedAndReadBackAlike)
{
    RandomTrees trees(97);
    Digest digest;
    for (int i = 0; i < 10000 && !testing::Test::HasFailure(); ++i) {
        Value tree(trees.value(0));
        for (unsigned flags : {0u, unsigned{JsonWriter::kEscapeNonAscii}}) {
            const std::string text = written(*tree, flags);
            digest.add(text);
            // Writing the parsed tree with the same flags must give the same bytes again, which
            // also covers member order and number format.
            ASSERT_EQ(written(*parse(text), flags), text);
        }
    }
    EXPECT_EQ(digest.value(), 14878758841079130582u);
}

TEST(JsonRoundTrip, WriterTakesStringBytesAsRecorded)
{
    // Random bytes, mostly the pieces of valid UTF-8 and of the escapes, with
    // invalid and truncated sequences among them: the text written, or the
    // error, for each.
    std::mt19937_64 random(31);
    // Neighbouring pieces may join: "\xE2\x82" followed by "\x80" is a valid character. The NUL
    // piece is built by count, since a string made from the literal "\0" would be empty.
    static const std::string kPieces[] = {"a", " ", "\"", "\\", "/", "\x7F", "\x01", "\x1F", "\n", "\r", "\t",
                                         "\b", "\f", "\xC3\xA9", "\xDF\xBF", "\xE0\xA0\x80", "\xEF\xBF\xBF",
                                         "\xED\x9F\xBF", "\xEE\x80\x80", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",
                                         "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\x80", "\xBF", "\xC0\x80",
                                         "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                         "\xF8", "\xFF", std::string(1, '\0')};
    Digest digest;
    for (int i = 0; i < 20000; ++i) {
        std::string bytes;
        for (uint64_t n = random() % 12; n > 0; --n) {
            // The two picks past the end of the table stand for a run of 0 to 39 equal capital
            // letters.
            const uint64_t pick = random() % (std::size(kPieces) + 2);
            if (pick < std::size(kPieces)) {
                bytes += kPieces[pick];
            } else {
                bytes += std::string(static_cast<size_t>(random() % 40), static_cast<char>('A' + random() % 26));
            }
        }
        Value value(JsonValue::newString(bytes));
        for (unsigned flags : {0u, unsigned{JsonWriter::kEscapeNonAscii}}) {
            try {
                digest.add(written(*value, flags));
            } catch (const Exception& error) {
                // A throw discards the text written so far, so the message alone is added;
                // rewording an exception changes the recorded number.
                digest.add(std::string("error ") + error.what());
            }
        }
    }
    EXPECT_EQ(digest.value(), 17449072184589415314u);
}

// Changes one to three places of a text: a byte replaced, bytes removed, a
// fragment inserted, or the text cut short.
std::string mutate(std::string text, std::mt19937_64& random)
{
    static const char* const kFragments[] = {
        "\"", "\\", "{", "}", "[", "]", ":", ",", "-", "+", ".", "e", "E", "0", "1", "9", " ", "\t", "\r\n",
        "u", "n", "t", "f", "x", "\x01", "\x7F", "\x80", "\xC3", "\xC3\xA9", "\xED\xA0\x80", "\xF4\x90\x80\x80",
        "\xFF", "\\u", "\\ud83d", "\\ude00", "\\u00e9", "\\uD83D\\uDE00", "\\q", "\\/", "null", "nul", "true",
        "True", "false", "1e400", "1e-400", "0e400", "-0", "0.", ".5", "01", "2147483648", "-2147483649",
        "2147483647", "12345678901234567890123", "1.7976931348623159e308", "4.9e-324", "2.4703282292062328e-324",
        "123456789012345678e-20", "0.000000000000000000000000000001", "1e2147483647", "1e99999999999", "{\"a\":",
        "[1,", "{}", "[]", "\"\\u0000\"", "\"a\"", "[[[[", "]]]]"};
    const int steps = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < steps; ++i) {
        // The position may equal the size, so that fragments can also go at the very end;
        // replacing a byte therefore needs its own check.
        const size_t at = text.empty() ? 0 : static_cast<size_t>(random() % (text.size() + 1));
        switch (random() % 6) {
        case 0:
            if (at < text.size()) {
                text[at] = kFragments[random() % std::size(kFragments)][0];
            }
            break;
        case 1:
            // erase() stops at the end of the text, so a count that reaches too far does no harm,
            // and at the end itself nothing is removed.
            text.erase(at, static_cast<size_t>(1 + random() % 4));
            break;
        case 2:
            text.resize(at);
            break;
        // Three of the six draws land here, so about half of the steps insert.
        default:
            text.insert(at, kFragments[random() % std::size(kFragments)]);
            break;
        }
    }
    return text;
}

// What parsing a text gives: the tree in full or the error, and, without the
// trailing check, where the tokenizer stood and where it left the stream.
std::string parseOutcome(const std::string& text, bool checkTrailing)
{
    std::string outcome;
    MemoryInputStream stream{ConstOctets(text)};
    try {
        JsonTokenizer tokenizer(stream, 0);
        tokenizer.nextToken();
        Value value(JsonParser(tokenizer, 0).parse(checkTrailing));
        describe(*value, &outcome);
        if (!checkTrailing) {
            outcome += " token " + std::to_string(tokenizer.getToken()) + " " + tokenizer.getText();
        }
    } catch (const std::exception& error) {
        outcome = std::string("error ") + error.what();
    }
    if (!checkTrailing) {
        // The tokenizer lives inside the try block, so it is already destroyed when the position
        // is read, after success and after an error alike.
        outcome += " at " + std::to_string(stream.tell64());
    }
    return outcome;
}

TEST(JsonRoundTrip, ParserOutcomesOnMutatedTextsAsRecorded)
{
    RandomTrees trees(2026);
    std::mt19937_64 random(7);
    Digest digest;
    std::vector<std::string> sources;
    for (int i = 0; i < 200; ++i) {
        Value tree(trees.value(0));
        sources.push_back(written(*tree, i % 2 == 0 ? 0u : unsigned{JsonWriter::kEscapeNonAscii}));
    }
    // Makes sure of a source with blanks around tokens, a line break, an exponent and escapes,
    // whatever the random trees contain.
    sources.push_back(" {\"a\" : [ 1 , -2.5e3 , true , null , \"\\t\\u00e9\" ] ,\r\n\"b\":{}} ");
    for (int i = 0; i < 100000; ++i) {
        const std::string text = mutate(sources[static_cast<size_t>(random() % sources.size())], random);
        // About one text in eight is parsed without the trailing check, and only those add the
        // token and the stream position to the digest.
        digest.add(parseOutcome(text, random() % 8 != 0));
    }
    // A mismatch says that some outcome changed, not which one; finding it takes a comparison of
    // the single outcomes.
    EXPECT_EQ(digest.value(), 14297091272907877953u);
}

}  // namespace
}  // namespace de::quorvel::nubex
