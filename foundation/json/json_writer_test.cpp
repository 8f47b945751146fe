/*
 * Checks the exact text a JsonWriter sends to its stream, comparing whole strings rather than
 * parsing them back. The tests build JsonValue trees, mostly through two helpers that give each
 * value a fresh writer and collect its output in a string. Tests about state or failure keep a
 * writer of their own, so that they can call it again or look at what had reached the stream when
 * an exception came. A stream that starts to fail after a set number of writes stands in for a
 * full disk.
 */
#include "foundation/json/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "foundation/base/exception.h"
#include "foundation/json/json_value.h"
#include "foundation/stream/output_stream.h"
#include "foundation/stream/string_output_stream.h"
#include "foundation/text/decimal_comma_locale_testing.h"

namespace de::quorvel::nubex {
namespace {

using Value = std::unique_ptr<JsonValue>;

// A new writer for each call: no earlier value can put a separating blank in front of this one.
std::string written(const JsonValue& value, unsigned flags = 0)
{
    std::string text;
    StringOutputStream stream(text);
    JsonWriter(stream, flags).write(value);
    return text;
}

// The temporary Value owns the string until the full expression ends, so the reference that
// written takes stays valid throughout.
std::string writtenString(const std::string& bytes, unsigned flags = 0)
{
    return written(*Value(JsonValue::newString(bytes)), flags);
}

TEST(JsonWriter, WritesCompactText)
{
    Value object(JsonValue::newObject());
    // A raw pointer: only the root is held by a Value here, and the test deletes none of the
    // children it appends.
    JsonValue* list = JsonValue::newArray();
    list->appendValue(JsonValue::newInteger(1));
    list->appendValue(JsonValue::newFloat(2.5));
    list->appendValue(JsonValue::newBoolean(true));
    list->appendValue(JsonValue::newNull());
    object->appendNameAndValue(JsonValue::newString("a"), list);
    object->appendNameAndValue(JsonValue::newString("b"), JsonValue::newString("x"));
    // The second "a" must neither replace the first nor move next to it.
    object->appendNameAndValue(JsonValue::newString("a"), JsonValue::newBoolean(false));
    object->appendNameAndValue(JsonValue::newString("e"), JsonValue::newArray());
    object->appendNameAndValue(JsonValue::newString("o"), JsonValue::newObject());
    EXPECT_EQ(written(*object), "{\"a\":[1,2.5,true,null],\"b\":\"x\",\"a\":false,\"e\":[],\"o\":{}}");
}

// Floats are expected with six significant digits: 100000.0 still fits and gets ".0", while
// 1234567.0 has seven and becomes 1.23457e+06. A form with an exponent gets no ".0", as 1e+20
// shows.
TEST(JsonWriter, Numbers)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* text;
    } floats[] = {
        {1.0, "1.0"},           {2.0, "2.0"},          {100000.0, "100000.0"}, {-0.0, "-0.0"},
        {1e20, "1e+20"},        {0.1, "0.1"},          {123456789.0, "1.23457e+08"},
        {3.14159265, "3.14159"}, {1234567.0, "1.23457e+06"}, {1e-5, "1e-05"},
        // Non-finite floats have no JSON form: they are written as null.
        {inf, "null"},          {-inf, "null"},        {std::nan(""), "null"},
    };
    for (const auto& f : floats) {
        EXPECT_EQ(written(*Value(JsonValue::newFloat(f.value))), f.text);
    }
    // The magnitude 2147483648 does not fit in an int32_t, so negating the value before writing
    // its digits would overflow.
    EXPECT_EQ(written(*Value(JsonValue::newInteger(INT32_MIN))), "-2147483648");
    EXPECT_EQ(written(*Value(JsonValue::newInteger(0))), "0");
}

TEST(JsonWriter, EscapesStrings)
{
    const struct {
        // A std::string, not a char pointer, because one row holds a zero byte in its middle and
        // needs its explicit length of 3.
        std::string bytes;
        const char* plain;
        // Outside the basic plane a character takes two escapes: U+1F600 less 0x10000 is 0xF600,
        // whose upper ten bits give d83d and lower ten de00. The slash and 0x7F stay as they are
        // under both flags.
        const char* escaped;
    } cases[] = {
        {"\"\\/\x07\xC3\xA9", "\"\\\"\\\\/\\u0007\xC3\xA9\"", "\"\\\"\\\\/\\u0007\\u00e9\""},
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"", "\"\\ud83d\\ude00\""},
        {"\b\t\n\f\r\x1B\x1F\x7F", "\"\\b\\t\\n\\f\\r\\u001b\\u001f\x7F\"", "\"\\b\\t\\n\\f\\r\\u001b\\u001f\x7F\""},
        {std::string("a\0b", 3), "\"a\\u0000b\"", "\"a\\u0000b\""},
        {"\xEF\xBF\xBF", "\"\xEF\xBF\xBF\"", "\"\\uffff\""},
        {"", "\"\"", "\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(writtenString(c.bytes), c.plain);
        EXPECT_EQ(writtenString(c.bytes, JsonWriter::kEscapeNonAscii), c.escaped);
    }
}

// The three faults are a byte that UTF-8 never uses, a lead byte with its continuation missing,
// and an encoded surrogate (U+D800).
TEST(JsonWriter, InvalidUtf8InAStringThrowsAndWritesNothingOfIt)
{
    const struct {
        std::string bytes;
        const char* message;
    } cases[] = {
        {"ok\xFF", "UnicodeString32::assignUtf8(): invalid code"},
        {"ok\xC3", "UnicodeString32::assignUtf8(): truncated"},
        {"\xED\xA0\x80", "UnicodeString32::assignUtf8(): invalid code"},
    };
    for (const auto& c : cases) {
        Value array(JsonValue::newArray());
        array->appendValue(JsonValue::newInteger(1));
        array->appendValue(JsonValue::newString(c.bytes));
        std::string text;
        StringOutputStream stream(text);
        JsonWriter writer(stream, 0);
        try {
            writer.write(*array);
            ADD_FAILURE() << "no exception";
        } catch (const EncodingError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // The comma before the bad string is out already, but neither its opening quote nor the
        // valid "ok" is. The writer still exists here, so the text got through without its
        // destructor.
        EXPECT_EQ(text, "[1,");
    }
}

// One writer serves all the calls, as it must remember how the last value ended. Only 1 then 2,
// and true then 0.5, put two bare words side by side; null is followed directly by a bracket.
TEST(JsonWriter, SuccessiveWritesSeparateOnlyBareWords)
{
    std::string text;
    StringOutputStream stream(text);
    JsonWriter writer(stream, 0);
    writer.write(*Value(JsonValue::newInteger(1)));
    writer.write(*Value(JsonValue::newInteger(2)));
    writer.write(*Value(JsonValue::newString("a")));
    writer.write(*Value(JsonValue::newString("b")));
    writer.write(*Value(JsonValue::newNull()));
    writer.write(*Value(JsonValue::newArray()));
    writer.write(*Value(JsonValue::newBoolean(true)));
    writer.write(*Value(JsonValue::newFloat(0.5)));
    EXPECT_EQ(text, "1 2\"a\"\"b\"null[]true 0.5");
}

TEST(JsonWriter, RejectsUnknownFlags)
{
    std::string text;
    StringOutputStream stream(text);
    // 3 contains the valid flag as well: one unknown bit is enough for the constructor to throw.
    for (unsigned flags : {2u, 3u, 0x80000000u}) {
        try {
            JsonWriter writer(stream, flags);
            ADD_FAILURE() << flags;
        } catch (const InvalidArgument& e) {
            EXPECT_STREQ(e.what(), "JsonWriter: invalid argument aFlags");
        }
    }
}

// A comma would change the meaning and not just the look: 0,5 inside an array reads as two
// elements. The values cover a plain fraction, an exponent and an appended ".0".
TEST_F(DecimalCommaLocale, FloatsStillUseAPoint)
{
    EXPECT_EQ(written(*Value(JsonValue::newFloat(0.5))), "0.5");
    EXPECT_EQ(written(*Value(JsonValue::newFloat(-1.25e-7))), "-1.25e-07");
    EXPECT_EQ(written(*Value(JsonValue::newFloat(3.0))), "3.0");
}

// Fails every write after the first few; counts what it took.
class FailingStream : public OutputStream {
public:
    explicit FailingStream(int writes) : mWrites(writes) {}
    void close() override {}
    void flush() override {}
    void seek(int) override {}
    int tell() override { return 0; }
    void write(const void* data, int length) override
    {
        // Given 1, the first call sees 1 and passes, the second sees 0 and throws; the count then
        // stays below zero, so later calls throw too. A failing call adds nothing to text.
        if (mWrites-- <= 0) {
            throw IOError("disk full");
        }
        text.append(static_cast<const char*>(data), static_cast<size_t>(length));
    }

    std::string text;

private:
    int mWrites;
};

// The first run compares the complete text, the second stops the stream after one accepted write.
TEST(JsonWriter, LargeTreesReachTheStreamWholeOrWithTheStreamsError)
{
    // Far more text than the writer gathers before it hands some on.
    Value array(JsonValue::newArray());
    std::string expected = "[";
    for (int i = 0; i < 100000; ++i) {
        // Every seventh element is a string of 0 to 49 letters, the others are negative integers,
        // so the text begins with an empty string, then -1, -2.
        array->appendValue(i % 7 == 0 ? JsonValue::newString(std::string(i % 50, 'a')) : JsonValue::newInteger(-i));
        expected += (i == 0 ? "" : ",") + (i % 7 == 0 ? '"' + std::string(i % 50, 'a') + '"' : std::to_string(-i));
    }
    expected += "]";
    EXPECT_EQ(written(*array), expected);

    FailingStream stream(1);
    JsonWriter writer(stream, 0);
    EXPECT_THROW(writer.write(*array), IOError);
    // What got through must be an unbroken beginning of the text. Its length is left open, as it
    // depends on how much the writer gathers.
    EXPECT_EQ(stream.text, expected.substr(0, stream.text.size()));
    // Without this, a stream that took everything would pass the prefix check as well.
    EXPECT_LT(stream.text.size(), expected.size());
}

TEST(JsonWriter, LongStringsAsShortOnes)
{
    // Strings of some hundred kilobytes take another way to the stream than
    // short ones; the text is the same, and a fault at their very end still
    // leaves nothing of them behind.
    const std::string piece = "ab\"c\\d/\x01\n\x7F\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 plain text";
    // The piece has 30 bytes, so 5000 copies make 150000.
    std::string bytes;
    for (int i = 0; i < 5000; ++i) {
        bytes += piece;
    }
    for (unsigned flags : {0u, unsigned{JsonWriter::kEscapeNonAscii}}) {
        const std::string once = writtenString(piece, flags);
        std::string expected = "\"";
        for (int i = 0; i < 5000; ++i) {
            // The quotes around the short result are cut off. Repeating the rest is valid because
            // the piece ends on a whole character and each character is escaped by itself.
            expected += once.substr(1, once.size() - 2);
        }
        expected += "\"";
        EXPECT_EQ(writtenString(bytes, flags), expected);

        Value array(JsonValue::newArray());
        array->appendValue(JsonValue::newInteger(1));
        // The lone lead byte follows 150000 valid bytes, so the fault must be found before even
        // the opening quote is handed to the stream.
        array->appendValue(JsonValue::newString(bytes + "\xC3"));
        std::string text;
        StringOutputStream stream(text);
        try {
            JsonWriter(stream, flags).write(*array);
            ADD_FAILURE() << "no exception";
        } catch (const EncodingError& e) {
            EXPECT_STREQ(e.what(), "UnicodeString32::assignUtf8(): truncated");
        }
        EXPECT_EQ(text, "[1,");
    }
}

}  // namespace
}  // namespace de::quorvel::nubex
