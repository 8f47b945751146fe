#include "foundation/json/json_parser.h"

#include <memory>
#include <utility>

#include "foundation/base/exception.h"
#include "foundation/json/json_arena.h"
#include "foundation/json/json_container_values.h"
#include "foundation/json/json_scalar_values.h"
#include "foundation/json/json_tokenizer.h"

namespace de::quorvel::nubex {

JsonParser::JsonParser(JsonTokenizer& tokenizer, int flags) : mTokenizer(&tokenizer), mFlags(flags), mArena(nullptr)
{
}

JsonParser::~JsonParser() = default;

JsonValue* JsonParser::parse(bool checkTrailing)
{
    // All values of the tree are made in one arena, which the root owns in
    // the end; on failure the arena goes after the values.
    std::unique_ptr<JsonArena> arena(new JsonArena());
    mArena = arena.get();
    std::unique_ptr<JsonValue> value(parseValue(0));
    if (checkTrailing && mTokenizer->nextToken() != JsonTokenizer::kEnd) {
        throw JsonParserError("unexpected characters after value");
    }
    JsonArena::handOver(std::move(arena), value.get());
    return value.release();
}

JsonValue* JsonParser::parseValue(int depth)
{
    switch (mTokenizer->getToken()) {
    case JsonTokenizer::kEnd:
        throw JsonParserError("no input");
    case JsonTokenizer::kBeginArray:
        return parseArray(depth + 1);
    case JsonTokenizer::kBeginObject:
        return parseObject(depth + 1);
    case JsonTokenizer::kNull:
        return new (*mArena) JsonValueNull();
    case JsonTokenizer::kFalse:
        return new (*mArena) JsonValueBoolean(false);
    case JsonTokenizer::kTrue:
        return new (*mArena) JsonValueBoolean(true);
    case JsonTokenizer::kInteger:
        return new (*mArena) JsonValueInteger(mTokenizer->getInteger());
    case JsonTokenizer::kFloat:
        return new (*mArena) JsonValueFloat(mTokenizer->getFloat());
    case JsonTokenizer::kString:
        return new (*mArena) JsonValueString(mTokenizer->getText());
    default:
        throw JsonParserError("unexpected token");
    }
}

JsonValue* JsonParser::parseArray(int depth)
{
    if (depth > kMaxDepth) {
        throw JsonParserError("nesting too deep");
    }
    std::unique_ptr<JsonValue> array(new (*mArena) JsonValueArray());
    if (mTokenizer->nextToken() == JsonTokenizer::kEndArray) {
        return array.release();
    }
    for (;;) {
        array->appendValue(parseValue(depth));
        const int token = mTokenizer->nextToken();
        if (token == JsonTokenizer::kEndArray) {
            return array.release();
        }
        if (token != JsonTokenizer::kComma) {
            throw JsonParserError("',' or ']' expected");
        }
        mTokenizer->nextToken();
    }
}

JsonValue* JsonParser::parseObject(int depth)
{
    if (depth > kMaxDepth) {
        throw JsonParserError("nesting too deep");
    }
    std::unique_ptr<JsonValue> object(new (*mArena) JsonValueObject());
    if (mTokenizer->nextToken() == JsonTokenizer::kEndObject) {
        return object.release();
    }
    for (;;) {
        // The name is parsed as a whole value before its type is tested.
        std::unique_ptr<JsonValue> name(parseValue(depth));
        if (name->getType() != JsonValue::kString) {
            throw JsonParserError("string expected");
        }
        if (mTokenizer->nextToken() != JsonTokenizer::kColon) {
            throw JsonParserError("':' expected");
        }
        mTokenizer->nextToken();
        JsonValue* value = parseValue(depth);
        object->appendNameAndValue(name.release(), value);
        const int token = mTokenizer->nextToken();
        if (token == JsonTokenizer::kEndObject) {
            return object.release();
        }
        if (token != JsonTokenizer::kComma) {
            throw JsonParserError("',' or '}' expected");
        }
        mTokenizer->nextToken();
    }
}

}  // namespace de::quorvel::nubex
