// Random trees written and parsed back must come out equal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "foundation/base/const_octets.h"
#include "foundation/json/json_parser.h"
#include "foundation/json/json_tokenizer.h"
#include "foundation/json/json_value.h"
#include "foundation/json/json_writer.h"
#include "foundation/stream/memory_input_stream.h"
#include "foundation/stream/string_output_stream.h"

namespace de::quorvel::nubex {
namespace {

using Value = std::unique_ptr<JsonValue>;

class RandomTrees {
public:
    explicit RandomTrees(uint64_t seed) : mRandom(seed) {}

    JsonValue* value(int depth)
    {
        const int kind = static_cast<int>(mRandom() % (depth < 6 ? 8 : 6));
        switch (kind) {
        case 0:
            return JsonValue::newNull();
        case 1:
            return JsonValue::newBoolean(mRandom() % 2 == 0);
        case 2:
            return JsonValue::newInteger(static_cast<int>(static_cast<uint32_t>(mRandom())));
        case 3:
            return JsonValue::newFloat(randomFloat());
        case 4:
        case 5:
            return JsonValue::newString(randomString());
        case 6: {
            Value array(JsonValue::newArray());
            for (uint64_t i = mRandom() % 5; i > 0; --i) {
                array->appendValue(value(depth + 1));
            }
            return array.release();
        }
        default: {
            Value object(JsonValue::newObject());
            for (uint64_t i = mRandom() % 5; i > 0; --i) {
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
        std::snprintf(text, sizeof text, "%s%d.%05de%d", mRandom() % 2 == 0 ? "-" : "", static_cast<int>(1 + mRandom() % 9),
                      static_cast<int>(mRandom() % 100000), static_cast<int>(mRandom() % 600) - 300);
        return mRandom() % 8 == 0 ? static_cast<double>(mRandom() % 100000) : std::strtod(text, nullptr);
    }

    // Code points of every UTF-8 length, control characters, quotes and
    // backslashes included.
    std::string randomString()
    {
        static const char32_t samples[] = {0, 0x08, 0x1B, '"', '\\', '/', 'a', 'Z', 0x7F, 0xE9, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
        std::string text;
        for (uint64_t i = mRandom() % 6; i > 0; --i) {
            const char32_t code = samples[mRandom() % (sizeof samples / sizeof samples[0])];
            appendCode(text, code);
        }
        return text;
    }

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

    std::mt19937_64 mRandom;
};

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
        EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << x << " " << y;
        break;
    }
    case JsonValue::kString:
        EXPECT_EQ(a.getString(), b.getString());
        break;
    case JsonValue::kObject:
    case JsonValue::kArray:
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
            SCOPED_TRACE(text);
            expectEqualTrees(*tree, *parse(text));
        }
    }
}

}  // namespace
}  // namespace de::quorvel::nubex
