#pragma once
// Small helpers over JsonValue that the request handlers share. Each takes
// the object or array it changes and takes ownership of what it adds;
// members are always added at the end.
#include <string>

#include "foundation/json/json_value.h"

using de::quorvel::nubex::JsonValue;

void jsonAppend(JsonValue* array, JsonValue* value);
void jsonSetMember(JsonValue* object, const char* name, JsonValue* value);
void jsonSetString(JsonValue* object, const char* name, const char* text);
void jsonSetString(JsonValue* object, const char* name, const std::string& text);
void jsonSetInteger(JsonValue* object, const char* name, int value);
void jsonSetBoolean(JsonValue* object, const char* name, bool value);

// The value of the first member with exactly this name; null when the value
// is null, not an object or has no such member.
const JsonValue* jsonFindMember(const JsonValue* value, const char* name);

// Throw std::runtime_error "missing member", "member is not an integer" and
// "element is not an integer".
int jsonGetIntegerMember(const JsonValue* object, const char* name);
int jsonGetIntegerAt(const JsonValue* array, unsigned index);

// JSON type codes.
enum JsonType : int {
    kJsonNull = 0,
    kJsonBoolean = 1,
    kJsonInteger = 2,
    kJsonFloat = 3,
    kJsonString = 4,
    kJsonArray = 5,
    kJsonObject = 6,
};

// The API's error object {"error":{"code":code,"message":message}}, owned by
// the caller.
JsonValue* makeError(int code, const std::string& message);
// True for an object with exactly one member named "error".
bool isErrorAnswer(const JsonValue* value);

// The value as compact JSON text. Throws what the writer throws (text that
// is not UTF-8).
std::string jsonToText(const JsonValue& value);
