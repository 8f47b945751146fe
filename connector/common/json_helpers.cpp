/*
 * Builds, searches and prints JsonValue trees for the request handlers. The typed setters wrap
 * their argument in a new value and go through jsonSetMember, which makeError uses too. The
 * integer getters throw on a wrong type, while jsonFindMember reports absence as null.
 */
#include "connector/common/json_helpers.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "foundation/json/json_writer.h"
#include "foundation/stream/string_output_stream.h"

void jsonAppend(JsonValue* array, JsonValue* value)
{
    array->appendValue(value);
}

void jsonSetMember(JsonValue* object, const char* name, JsonValue* value)
{
    // Holds the value while the key is made: if newString throws, the value is deleted instead of
    // leaked.
    std::unique_ptr<JsonValue> owned(value);
    JsonValue* key = JsonValue::newString(name);
    // Takes both in every case.
    object->appendNameAndValue(key, owned.release());
}

void jsonSetString(JsonValue* object, const char* name, const char* text)
{
    jsonSetMember(object, name, JsonValue::newString(text));
}

void jsonSetString(JsonValue* object, const char* name, const std::string& text)
{
    jsonSetMember(object, name, JsonValue::newString(text));
}

void jsonSetInteger(JsonValue* object, const char* name, int value)
{
    jsonSetMember(object, name, JsonValue::newInteger(value));
}

void jsonSetBoolean(JsonValue* object, const char* name, bool value)
{
    jsonSetMember(object, name, JsonValue::newBoolean(value));
}

const JsonValue* jsonFindMember(const JsonValue* value, const char* name)
{
    // Null passes through, so a lookup can be nested in another, and jsonGetIntegerMember(nullptr,
    // ...) ends as "missing member".
    if (value == nullptr || value->getType() != kJsonObject)
        return nullptr;
    const size_t nameLength = std::strlen(name);
    const size_t count = value->getSize();
    for (size_t i = 0; i < count; ++i) {
        const std::string& memberName = value->getNameAt(static_cast<uint32_t>(i))->getString();
        // The stored size is compared first, so a name with an embedded NUL, such as "code", NUL,
        // "x" (size 6), does not match "code" (4).
        if (memberName.size() == nameLength && std::memcmp(memberName.data(), name, nameLength) == 0)
            return value->getValueAt(static_cast<uint32_t>(i));
    }
    return nullptr;
}

int jsonGetIntegerMember(const JsonValue* object, const char* name)
{
    const JsonValue* member = jsonFindMember(object, name);
    if (member == nullptr)
        throw std::runtime_error("missing member");
    if (member->getType() != kJsonInteger)
        throw std::runtime_error("member is not an integer");
    return member->getInteger();
}

int jsonGetIntegerAt(const JsonValue* array, unsigned index)
{
    // The caller must pass an array and an index below its size; only the element's type is
    // checked here.
    const JsonValue* element = array->getValueAt(index);
    if (element->getType() != kJsonInteger)
        throw std::runtime_error("element is not an integer");
    return element->getInteger();
}

JsonValue* makeError(int code, const std::string& message)
{
    // Both objects stay owned until they are handed on, so an exception half way frees what was
    // built.
    std::unique_ptr<JsonValue> details(JsonValue::newObject());
    jsonSetInteger(details.get(), "code", code);
    jsonSetString(details.get(), "message", message);
    std::unique_ptr<JsonValue> error(JsonValue::newObject());
    jsonSetMember(error.get(), "error", details.release());
    return error.release();
}

bool isErrorAnswer(const JsonValue* value)
{
    // The size test comes before getNameAt(0), so an empty object is never indexed;
    // {"error":1,"x":2} has size 2 and gives false.
    return value != nullptr && value->getType() == kJsonObject && value->getSize() == 1 &&
           value->getNameAt(0)->getString() == std::string_view("error");
}

std::string jsonToText(const JsonValue& value)
{
    std::string text;
    de::quorvel::nubex::StringOutputStream stream(text);
    de::quorvel::nubex::JsonWriter writer(stream, 0);
    writer.write(value);
    return text;
}
