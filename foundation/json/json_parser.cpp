#include "foundation/json/json_parser.h"

#include <memory>

#include "foundation/base/exception.h"
#include "foundation/json/json_container_values.h"
#include "foundation/json/json_scalar_values.h"
#include "foundation/json/json_tokenizer.h"

namespace de::quorvel::nubex {

JsonParser::JsonParser(JsonTokenizer& tokenizer, int flags) : mTokenizer(&tokenizer), mFlags(flags)
{
}

JsonParser::~JsonParser() = default;

JsonValue* JsonParser::parse(bool checkTrailing)
{
    std::unique_ptr<JsonValue> value(parseValue(0));
    if (checkTrailing && mTokenizer->nextToken() != JsonTokenizer::kEnd) {
        throw JsonParserError("unexpected characters after value");
    }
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
        return new JsonValueNull();
    case JsonTokenizer::kFalse:
        return new JsonValueBoolean(false);
    case JsonTokenizer::kTrue:
        return new JsonValueBoolean(true);
    case JsonTokenizer::kInteger:
        return new JsonValueInteger(mTokenizer->getInteger());
    case JsonTokenizer::kFloat:
        return new JsonValueFloat(mTokenizer->getFloat());
    case JsonTokenizer::kString:
        return new JsonValueString(mTokenizer->getText());
    default:
        throw JsonParserError("unexpected token");
    }
}

JsonValue* JsonParser::parseArray(int depth)
{
    if (depth > kMaxDepth) {
        throw JsonParserError("nesting too deep");
    }
    std::unique_ptr<JsonValue> array(new JsonValueArray());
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
    std::unique_ptr<JsonValue> object(new JsonValueObject());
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
