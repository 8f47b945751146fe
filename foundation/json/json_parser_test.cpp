#include "foundation/json/json_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/base/byte_budget.h"
#include "foundation/base/const_octets.h"
#include "foundation/base/exception.h"
#include "foundation/json/json_tokenizer.h"
#include "foundation/json/json_value.h"
#include "foundation/json/json_writer.h"
#include "foundation/stream/memory_input_stream.h"
#include "foundation/stream/string_output_stream.h"

namespace de::quorvel::nubex {
namespace {

using Value = std::unique_ptr<JsonValue>;

// Parses as the service does: tokenizer and parser with flags 0.
Value parse(const std::string& text, bool checkTrailing = true, std::shared_ptr<ByteBudget> budget = nullptr)
{
    MemoryInputStream stream{ConstOctets(text)};
    JsonTokenizer tokenizer(stream, 0);
    tokenizer.nextToken();
    JsonParser parser(tokenizer, 0);
    parser.setByteBudget(std::move(budget));
    return Value(parser.parse(checkTrailing));
}

std::string parseError(const std::string& text)
{
    try {
        parse(text);
    } catch (const JsonParserError& e) {
        return e.what();
    }
    return "(parsed)";
}

std::string compact(const JsonValue& value)
{
    std::string text;
    StringOutputStream stream(text);
    JsonWriter(stream, 0).write(value);
    return text;
}

struct TokenSeen {
    int token;
    std::string text;
    bool operator==(const TokenSeen& other) const { return token == other.token && text == other.text; }
};

std::ostream& operator<<(std::ostream& out, const TokenSeen& t)
{
    return out << t.token << " '" << t.text << "'";
}

std::vector<TokenSeen> tokens(const std::string& text, int flags = 0)
{
    MemoryInputStream stream{ConstOctets(text)};
    JsonTokenizer tokenizer(stream, flags);
    std::vector<TokenSeen> seen;
    while (tokenizer.nextToken() != JsonTokenizer::kEnd && seen.size() < 20) {
        seen.push_back({tokenizer.getToken(), tokenizer.getText()});
    }
    EXPECT_EQ(tokenizer.nextToken(), JsonTokenizer::kEnd);
    return seen;
}

TEST(JsonTokenizer, CutsTextIntoTokens)
{
    const struct {
        std::string text;
        std::vector<TokenSeen> expected;
    } cases[] = {
        {" [ { ] } : , ", {{1, "["}, {2, "{"}, {3, "]"}, {4, "}"}, {5, ":"}, {6, ","}}},
        {"null false true", {{7, "null"}, {8, "false"}, {9, "true"}}},
        {"nullx", {{14, "nullx"}}},
        {"null1", {{7, "null"}, {10, "1"}}},
        {"True", {{14, "T"}, {14, "rue"}}},
        {"1x", {{10, "1"}, {14, "x"}}},
        {"1.5.2", {{11, "1.5"}, {14, "."}, {10, "2"}}},
        {"1E5", {{10, "1"}, {14, "E"}, {10, "5"}}},
        {"-0 0.0 1e5 1.5e-3 2e+2", {{10, "-0"}, {11, "0.0"}, {11, "1e5"}, {11, "1.5e-3"}, {11, "2e+2"}}},
        {"2147483647 -2147483648", {{10, "2147483647"}, {10, "-2147483648"}}},
        {"2147483648 -2147483649 12345678901", {{11, "2147483648"}, {11, "-2147483649"}, {11, "12345678901"}}},
        {"1e400", {{14, "1e400"}}},
        {"1e-400", {{14, "1e-400"}}},
        {"0e99999999999", {{11, "0e99999999999"}}},
        {"\"a\\q\\/b\"", {{12, "a/b"}}},
        {"\"\\u00e9\\u00E9\"", {{12, "\xC3\xA9\xC3\xA9"}}},
        {"\"\\ud83d\\ude00\"", {{12, "\xF0\x9F\x98\x80"}}},
        {"\"\\b\\f\\n\\r\\t\\\"\\\\\"", {{12, "\b\f\n\r\t\"\\"}}},
        {"#", {{14, "#"}}},
        {"\xC3\xA9", {{14, "\xC3"}, {14, "\xA9"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tokens(c.text), c.expected);
    }
}

TEST(JsonTokenizer, ValuesOfNumberTokens)
{
    const std::string text = "-2147483648 2147483648 0.5 \"s\"";
    MemoryInputStream stream{ConstOctets(text)};
    JsonTokenizer tokenizer(stream, 0);
    EXPECT_EQ(tokenizer.getToken(), JsonTokenizer::kInvalid);
    EXPECT_EQ(tokenizer.nextToken(), JsonTokenizer::kInteger);
    EXPECT_EQ(tokenizer.getInteger(), INT32_MIN);
    EXPECT_EQ(tokenizer.getFloat(), 0.0);
    EXPECT_EQ(tokenizer.nextToken(), JsonTokenizer::kFloat);
    EXPECT_EQ(tokenizer.getFloat(), 2147483648.0);
    EXPECT_EQ(tokenizer.getInteger(), 0);
    EXPECT_EQ(tokenizer.nextToken(), JsonTokenizer::kFloat);
    EXPECT_EQ(tokenizer.getFloat(), 0.5);
    EXPECT_EQ(tokenizer.nextToken(), JsonTokenizer::kString);
    EXPECT_EQ(tokenizer.getFloat(), 0.0);
    EXPECT_EQ(tokenizer.nextToken(), JsonTokenizer::kEnd);
    EXPECT_EQ(tokenizer.getText(), "");
    EXPECT_EQ(tokenizer.nextToken(), JsonTokenizer::kEnd);
}

TEST(JsonTokenizer, ReportsWhiteSpaceWhenAsked)
{
    const std::vector<TokenSeen> expected = {{13, ""}, {1, "["}, {13, ""}, {10, "1"}, {13, ""}};
    EXPECT_EQ(tokens(" \t[\r\n1 ", JsonTokenizer::kReportWhiteSpace), expected);
}

TEST(JsonTokenizer, InvalidStrings)
{
    const std::string cases[] = {
        "\"a\tb\"",                   // raw tab
        std::string("\"a\0b\"", 5),   // raw NUL
        "\"abc",                      // end of input
        "\"abc\\",
        "\"\\ude00\"",                // low surrogate alone
        "\"\\ud83d\"",                // high surrogate alone
        "\"\\ud83dx\"",
        "\"\\ud83d\\n\"",
        "\"\\ud83d\\u0041\"",
        "\"\\ud83d\\ud83d\"",
        "\"\\u12\"",
        "\"\\u12G4\"",
        "\"\xC0\x80\"",               // overlong NUL
        "\"\xED\xA0\x80\"",           // encoded surrogate
        "\"\xF4\x90\x80\x80\"",       // above U+10FFFF
        "\"\xE2\x82\"",               // truncated
        "\"\\\xC3\xA9\"",             // the escape drops the lead byte only
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        MemoryInputStream stream{ConstOctets(text)};
        JsonTokenizer tokenizer(stream, 0);
        EXPECT_EQ(tokenizer.nextToken(), JsonTokenizer::kInvalid);
    }
}

// Strings up to a few blocks of the scans that skip plain bytes many at a
// time, with one byte or sequence that needs attention at every place (at
// two offsets of the text in memory): the scans stop at it wherever it
// lies, and bytes beyond ASCII are checked wherever they lie.
TEST(JsonTokenizer, ABytesMeaningDoesNotDependOnWhereItLies)
{
    struct Insert {
        const char* raw;       // what stands in the string's text
        const char* meaning;   // the string's text there; nullptr: invalid
    };
    const Insert inserts[] = {
        {"\\n", "\n"},            // an escape
        {"\x1F", nullptr},          // the last control character
        {"\x20", "\x20"},          // the first plain one
        {"\x7F", "\x7F"},
        {"\xC3\xA9", "\xC3\xA9"},  // beyond ASCII, well formed
        {"\xFF", nullptr},          // beyond ASCII, never in UTF-8
    };
    for (size_t length = 0; length <= 40; ++length) {
        std::string plain;
        for (size_t i = 0; i < length; ++i) {
            plain += static_cast<char>('a' + i % 26);
        }
        for (size_t place = 0; place <= length; ++place) {
            for (const Insert& insert : inserts) {
                for (size_t offset = 0; offset < 2; ++offset) {
                    const std::string text = std::string(offset, ' ') + "\"" + plain.substr(0, place) + insert.raw +
                                             plain.substr(place) + "\"";
                    SCOPED_TRACE(testing::Message() << "length " << length << ", at " << place << ": " << insert.raw);
                    MemoryInputStream stream{ConstOctets(text)};
                    JsonTokenizer tokenizer(stream, 0);
                    if (insert.meaning == nullptr) {
                        EXPECT_EQ(tokenizer.nextToken(), JsonTokenizer::kInvalid);
                        continue;
                    }
                    ASSERT_EQ(tokenizer.nextToken(), JsonTokenizer::kString);
                    EXPECT_EQ(tokenizer.getText(), plain.substr(0, place) + insert.meaning + plain.substr(place));
                }
            }
        }
    }
}

TEST(JsonTokenizer, StringsKeepNulAndRawUtf8)
{
    EXPECT_EQ(tokens("\"\\u0000\""), std::vector<TokenSeen>({{12, std::string(1, '\0')}}));
    EXPECT_EQ(tokens("\"\xF0\x9F\x98\x80\xC3\xA9\x7F\""), std::vector<TokenSeen>({{12, "\xF0\x9F\x98\x80\xC3\xA9\x7F"}}));
}

TEST(JsonParser, ParsesValuesOfEveryKind)
{
    const struct {
        std::string text;
        std::string compact;
    } cases[] = {
        {" \t{\r\n\"a\" :\t[ 1 ,\r\n2 ] }\r\n ", "{\"a\":[1,2]}"},
        {"{\"a\":1,\"b\":{\"a\":2},\"a\":[]}", "{\"a\":1,\"b\":{\"a\":2},\"a\":[]}"},
        {"[null,true,false,\"x\",-0,0.0,1e5,1.5e-3]", "[null,true,false,\"x\",0,0.0,100000.0,0.0015]"},
        {"[{},[],{\"\":\"\"}]", "[{},[],{\"\":\"\"}]"},
        {"\"top\"", "\"top\""},
        {"42", "42"},
        {"-0.0", "-0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(compact(*parse(c.text)), c.compact);
    }
}

TEST(JsonParser, NumbersAtThe32BitLimits)
{
    const struct {
        const char* text;
        int type;
        double value;
    } cases[] = {
        {"2147483647", JsonValue::kInteger, 2147483647.0},
        {"-2147483648", JsonValue::kInteger, -2147483648.0},
        {"2147483648", JsonValue::kFloat, 2147483648.0},
        {"-2147483649", JsonValue::kFloat, -2147483649.0},
        {"-0", JsonValue::kInteger, 0.0},
        {"0e400", JsonValue::kFloat, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Value value = parse(c.text);
        ASSERT_EQ(value->getType(), c.type);
        EXPECT_EQ(c.type == JsonValue::kInteger ? value->getInteger() : value->getFloat(), c.value);
    }
    EXPECT_TRUE(std::signbit(parse("-0.0")->getFloat()));
}

TEST(JsonParser, ErrorsAndTheirMessages)
{
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"", "no input"},
        {" \t\r\n", "no input"},
        {"[", "no input"},
        {"[1,", "no input"},
        {"{\"a\":", "no input"},
        {"{", "no input"},
        {"01", "unexpected token"},
        {"-", "unexpected token"},
        {"1.", "unexpected token"},
        {".5", "unexpected token"},
        {"+1", "unexpected token"},
        {"1e", "unexpected token"},
        {"1e+", "unexpected token"},
        {"-007", "unexpected token"},
        {"1e400", "unexpected token"},
        {"-1e400", "unexpected token"},
        {"1e-400", "unexpected token"},
        {"True", "unexpected token"},
        {"NULL", "unexpected token"},
        {"nul", "unexpected token"},
        {"]", "unexpected token"},
        {"[1,]", "unexpected token"},
        {"{\"a\":1,}", "unexpected token"},
        {"{[1,:3}", "unexpected token"},
        {"\"a\tb\"", "unexpected token"},
        {"\"\xC0\x80\"", "unexpected token"},
        {"\"\\ude00\"", "unexpected token"},
        {"\"\\ud83d\"", "unexpected token"},
        {"[1 2]", "',' or ']' expected"},
        {"[1:2]", "',' or ']' expected"},
        {"{\"a\" 1}", "':' expected"},
        {"{\"a\":1 \"b\":2}", "',' or '}' expected"},
        {"{1:2}", "string expected"},
        {"{[1,2]:3}", "string expected"},
        {"{\"a\":1} x", "unexpected characters after value"},
        {"1E5", "unexpected characters after value"},
        {"1 2", "unexpected characters after value"},
        {"nullx", "unexpected token"},
        {"null1", "unexpected characters after value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseError(c.text), c.message);
    }
}

TEST(JsonParser, TrailingTextIsAllowedWithoutTheCheck)
{
    const std::string text = "{\"a\":1} x";
    MemoryInputStream stream{ConstOctets(text)};
    JsonTokenizer tokenizer(stream, 0);
    tokenizer.nextToken();
    JsonParser parser(tokenizer, 0);
    Value value(parser.parse(false));
    EXPECT_EQ(compact(*value), "{\"a\":1}");
    EXPECT_EQ(tokenizer.getToken(), JsonTokenizer::kEndObject);
    EXPECT_EQ(tokenizer.nextToken(), JsonTokenizer::kInvalid);
}

TEST(JsonTokenizer, GivesBackWhatItReadAhead)
{
    const std::string text = "{\"a\":1} x" + std::string(10000, ' ') + "tail";
    MemoryInputStream stream{ConstOctets(text)};
    {
        JsonTokenizer tokenizer(stream, 0);
        tokenizer.nextToken();
        JsonParser parser(tokenizer, 0);
        Value value(parser.parse(false));
    }
    // The seven bytes of the value and the one byte looked at after it.
    EXPECT_EQ(stream.tell64(), 8);
    char rest[2];
    EXPECT_EQ(stream.read(rest, 1), 1);
    EXPECT_EQ(rest[0], 'x');
}

// A stream that cannot position, and hands out at most one byte per read.
class TrickleStream : public InputStream {
public:
    explicit TrickleStream(std::string text) : mText(std::move(text)) {}
    int read(void* buffer, int length) override
    {
        if (length <= 0 || mPosition == mText.size()) {
            return 0;
        }
        static_cast<char*>(buffer)[0] = mText[mPosition++];
        ++mReads;
        return 1;
    }
    void close() override {}
    void seek(int) override {}
    int tell() override { return static_cast<int>(mPosition); }
    int avail() override { return static_cast<int>(mText.size() - mPosition); }

    size_t mReads = 0;

private:
    std::string mText;
    size_t mPosition = 0;
};

TEST(JsonTokenizer, ReadsStreamsThatCannotPositionByteByByte)
{
    TrickleStream stream("[1,\"two\",{\"3\":null}] rest");
    JsonTokenizer tokenizer(stream, 0);
    tokenizer.nextToken();
    JsonParser parser(tokenizer, 0);
    Value value(parser.parse(false));
    EXPECT_EQ(compact(*value), "[1,\"two\",{\"3\":null}]");
    // The value's 20 bytes and the one looked at after it.
    EXPECT_EQ(stream.mReads, 21u);
}

// A memory stream of a class of its own: the tokenizer reads it a block at a
// time, as any other stream that can position, instead of in place.
class BlockReadStream : public MemoryInputStream {
public:
    using MemoryInputStream::MemoryInputStream;
};

// The tree, the token that the tokenizer stands on and the stream position
// after the tokenizer is gone.
template <class Stream>
std::string outcomeWithoutTrailingCheck(const std::string& text)
{
    Stream stream{ConstOctets(text)};
    std::string outcome;
    {
        JsonTokenizer tokenizer(stream, 0);
        tokenizer.nextToken();
        Value value(JsonParser(tokenizer, 0).parse(false));
        outcome = compact(*value) + " token " + std::to_string(tokenizer.getToken()) + " " + tokenizer.getText();
    }
    return outcome + " at " + std::to_string(stream.tell64());
}

TEST(JsonTokenizer, StreamsReadInBlocksGiveWhatStreamsReadInPlaceGive)
{
    // Every byte of each document comes to lie at the end of the first block
    // and at the start of the second; the documents end on each kind of
    // token.
    const std::string documents[] = {
        "[123456789,-12,0,1234567890,2147483648,-0,1.5e3,\"plain\",\"esc\\u00e9\\n\",\"\xC3\xA9\",true,null,"
        "false,{\"k\":[]},7]",
        "\"a lone string\"",
        "\"a lone string with an escape\\t\"",
        "-1234567",
        "1234567890123",
        "true",
    };
    const size_t block = 4096;
    for (const std::string& document : documents) {
        for (size_t pad = block - document.size() - 1; pad <= block + 1; ++pad) {
            // The tail refills the whole block after the document.
            const std::string text = std::string(pad, ' ') + document + " x" + std::string(block, ' ');
            SCOPED_TRACE(text.substr(pad));
            EXPECT_EQ(outcomeWithoutTrailingCheck<BlockReadStream>(text),
                      outcomeWithoutTrailingCheck<MemoryInputStream>(text));
        }
    }
    EXPECT_EQ(outcomeWithoutTrailingCheck<BlockReadStream>(std::string(block - 4, ' ') + "\"ab\"" + std::string(block, 'x')),
              "\"ab\" token 12 ab at 4097");
}

TEST(JsonParser, StringValues)
{
    EXPECT_EQ(parse("\"\\u00e9\"")->getString(), "\xC3\xA9");
    EXPECT_EQ(parse("\"a\\tb\"")->getString(), "a\tb");
    EXPECT_EQ(parse("\"\\u0000\"")->getString(), std::string(1, '\0'));
    EXPECT_EQ(parse("\"a\\qb\"")->getString(), "ab");
}

std::string nested(int depth, const char* open, const char* inner, const char* close)
{
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += open;
    }
    text += inner;
    for (int i = 0; i < depth; ++i) {
        text += close;
    }
    return text;
}

TEST(JsonParser, NestingIsLimited)
{
    const int deepest = JsonParser::kMaxDepth;
    EXPECT_EQ(parseError(nested(deepest + 1, "[", "", "]")), "nesting too deep");
    EXPECT_EQ(parseError(nested(deepest, "{\"k\":", "{}", "}")), "nesting too deep");
    EXPECT_EQ(parseError(nested(100000, "[", "", "")), "nesting too deep");
    EXPECT_EQ(parseError(nested(deepest, "{\"\":[", "", "")), "nesting too deep");

    // The deepest accepted trees can be parsed, cloned, written and deleted.
    const std::string arrays = nested(deepest, "[", "1", "]");
    const std::string objects = nested(deepest - 1, "{\"k\":", "{}", "}");
    for (const std::string& text : {arrays, objects}) {
        Value value = parse(text);
        Value copy(value->clone());
        value.reset();
        EXPECT_EQ(compact(*copy), text);
    }
}

TEST(JsonParser, ParsedTreesMixWithValuesMadeElsewhere)
{
    // A parsed tree takes values made by the factories, goes into a tree made
    // by them, and its parts are cloned; deleting each in any order frees
    // everything once (the sanitizers watch).
    Value parsed = parse("{\"a\":[1,\"long enough to need its own memory\"],\"b\":{\"c\":null}}");
    parsed->findFirst("a")->appendValue(JsonValue::newString("added"));
    parsed->findFirst("b")->appendNameAndValue(JsonValue::newString("d"), JsonValue::newArray());
    Value clone(parsed->findFirst("a")->clone());
    Value outer(JsonValue::newArray());
    outer->appendValue(parsed.release());
    outer->appendValue(parse("[true]").release());
    EXPECT_EQ(compact(*outer), "[{\"a\":[1,\"long enough to need its own memory\",\"added\"],\"b\":{\"c\":null,\"d\":[]}},[true]]");
    outer.reset();
    EXPECT_EQ(compact(*clone), "[1,\"long enough to need its own memory\",\"added\"]");
    Value scalar = parse("\"a string that is the whole document\"");
    EXPECT_EQ(scalar->getString(), "a string that is the whole document");
}

TEST(JsonParser, SmallParsedContainersTakeChildrenOfEveryKind)
{
    // Containers of a few scalars are freed with their tree as a whole; once
    // given a child of their own they must free it (the sanitizers watch).
    Value parsed = parse("[[1,\"x\"],{\"k\":true},[],{},[[2]]]");
    const std::string longText(40, 'a');
    for (uint32_t i = 0; i < 4; ++i) {
        JsonValue* container = parsed->getValueAt(i);
        if (container->getType() == JsonValue::kArray) {
            container->appendValue(JsonValue::newString(longText));
        } else {
            container->appendNameAndValue(JsonValue::newString(longText), parse("[\"" + longText + "\"]").release());
        }
    }
    parsed->getValueAt(4)->getValueAt(0)->appendValue(JsonValue::newArray());
    const std::string quoted = "\"" + longText + "\"";
    EXPECT_EQ(compact(*parsed), "[[1,\"x\"," + quoted + "],{\"k\":true," + quoted + ":[" + quoted + "]},[" + quoted +
                                    "],{" + quoted + ":[" + quoted + "]},[[2,[]]]]");
}

// A tree charges what it holds to the parser's budget as it grows (its
// arena, long strings, lists of many children) and gives it back when it is
// deleted; one that would pass the budget throws ByteBudgetExceeded, and
// what it had charged goes back with its values.
TEST(JsonParser, TreesChargeTheirBudget)
{
    std::string smallValues = "[";
    for (int i = 0; i < 20000; ++i) {
        smallValues += i == 0 ? "{\"a\":1}" : ",{\"a\":1}";
    }
    smallValues += "]";
    const std::string longString = "{\"s\":\"" + std::string(200000, 'x') + "\"}";
    struct Case {
        const std::string& text;
        size_t leastHeld;  // at least this much charged for the tree
    };
    const Case cases[] = {{smallValues, 4 * smallValues.size()}, {longString, longString.size()}};
    for (const Case& c : cases) {
        const auto budget = std::make_shared<FixedByteBudget>(64 << 20);
        Value tree = parse(c.text, true, budget);
        EXPECT_GE(budget->held(), c.leastHeld);
        tree.reset();
        EXPECT_EQ(0u, budget->held());

        const auto small = std::make_shared<FixedByteBudget>(c.leastHeld / 2);
        EXPECT_THROW(parse(c.text, true, small), ByteBudgetExceeded);
        EXPECT_EQ(0u, small->held());
    }
}

}  // namespace
}  // namespace de::quorvel::nubex
