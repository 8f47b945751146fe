/*
 * Holds the fallback accessors, which throw UnsupportedFunction, and the factories, which make the
 * concrete values on the heap. A concrete class overrides what its type supports, so a call for
 * another type ends up in a fallback here. The two append fallbacks also delete their arguments,
 * since callers give up ownership whatever the outcome.
 */
#include "foundation/json/json_value.h"

#include <memory>
#include <utility>

#include "foundation/base/exception.h"
#include "foundation/json/json_container_values.h"
#include "foundation/json/json_scalar_values.h"

namespace de::quorvel::nubex {

size_t JsonValueDefault::getSize() const
{
    throw UnsupportedFunction("getSize() not supported");
}

bool JsonValueDefault::getBoolean() const
{
    throw UnsupportedFunction("getBoolean() not supported");
}

int JsonValueDefault::getInteger() const
{
    throw UnsupportedFunction("getInteger() not supported");
}

double JsonValueDefault::getFloat() const
{
    throw UnsupportedFunction("getFloat() not supported");
}

const std::string& JsonValueDefault::getString() const
{
    throw UnsupportedFunction("getString() not supported");
}

const JsonValue* JsonValueDefault::getNameAt(uint32_t) const
{
    throw UnsupportedFunction("getNameAt() not supported");
}

JsonValue* JsonValueDefault::getNameAt(uint32_t)
{
    throw UnsupportedFunction("getNameAt() not supported");
}

const JsonValue* JsonValueDefault::getValueAt(uint32_t) const
{
    throw UnsupportedFunction("getValueAt() not supported");
}

JsonValue* JsonValueDefault::getValueAt(uint32_t)
{
    throw UnsupportedFunction("getValueAt() not supported");
}

const JsonValue* JsonValueDefault::findFirst(const char*) const
{
    throw UnsupportedFunction("findFirst() not supported");
}

JsonValue* JsonValueDefault::findFirst(const char*)
{
    throw UnsupportedFunction("findFirst() not supported");
}

void JsonValueDefault::appendValue(JsonValue* value)
{
    // Owned before the throw, so that unwinding deletes the value; a null pointer is harmless
    // here.
    std::unique_ptr<JsonValue> owned(value);
    throw UnsupportedFunction("appendValue() not supported");
}

void JsonValueDefault::appendNameAndValue(JsonValue* name, JsonValue* value)
{
    // Both arguments get an owner before anything can throw; otherwise the name or the value would
    // leak.
    std::unique_ptr<JsonValue> ownedName(name);
    std::unique_ptr<JsonValue> ownedValue(value);
    throw UnsupportedFunction("appendNameAndValue() not supported");
}

JsonValue* JsonValue::newNull()
{
    return new JsonValueNull();
}

JsonValue* JsonValue::newBoolean(bool value)
{
    return new JsonValueBoolean(value);
}

JsonValue* JsonValue::newInteger(int value)
{
    return new JsonValueInteger(value);
}

JsonValue* JsonValue::newFloat(double value)
{
    return new JsonValueFloat(value);
}

JsonValue* JsonValue::newString(const std::string& value)
{
    return new JsonValueString(value);
}

JsonValue* JsonValue::newString(std::string&& value)
{
    // The named parameter is an lvalue, so without std::move the text would be copied.
    return new JsonValueString(std::move(value));
}

JsonValue* JsonValue::newString(const char* value)
{
    return new JsonValueString(value);
}

JsonValue* JsonValue::newString(const char* data, size_t length)
{
    // The explicit length lets the text hold NUL bytes: "a\0b" with length 3 keeps all three
    // bytes.
    return new JsonValueString(data, length);
}

JsonValue* JsonValue::newArray()
{
    return new JsonValueArray();
}

JsonValue* JsonValue::newObject()
{
    return new JsonValueObject();
}

}  // namespace de::quorvel::nubex
