/*
 * Defines the leaf nodes of a JSON tree on top of JsonValueDefault. Each class names its type, and
 * all but the null class override the one getter that fits it, leaving the other getters to the
 * base. The value is set on construction and no method here changes it; clone() builds a separate
 * object from it with new, which the caller has to take over.
 */
#pragma once
// The JSON values without children.
#include <cstddef>
#include <string>
#include <utility>

#include "foundation/json/json_value.h"

namespace de::quorvel::nubex {

class JsonValueNull final : public JsonValueDefault {
public:
    int getType() const override { return kNull; }
    JsonValue* clone() const override { return new JsonValueNull(); }
};

class JsonValueBoolean final : public JsonValueDefault {
public:
    explicit JsonValueBoolean(bool value) : mValue(value) {}
    int getType() const override { return kBoolean; }
    bool getBoolean() const override { return mValue; }
    JsonValue* clone() const override { return new JsonValueBoolean(mValue); }

private:
    bool mValue;
};

// Always 32 bits wide.
class JsonValueInteger final : public JsonValueDefault {
public:
    explicit JsonValueInteger(int value) : mValue(value) {}
    int getType() const override { return kInteger; }
    int getInteger() const override { return mValue; }
    JsonValue* clone() const override { return new JsonValueInteger(mValue); }

private:
    int mValue;
};

// Integer literals beyond 32 bits belong here too: JsonScanner::number() reports 2147483648 as
// kFloat.
class JsonValueFloat final : public JsonValueDefault {
public:
    explicit JsonValueFloat(double value) : mValue(value) {}
    int getType() const override { return kFloat; }
    double getFloat() const override { return mValue; }
    JsonValue* clone() const override { return new JsonValueFloat(mValue); }

private:
    double mValue;
};

// Holds whatever bytes it was given; the writer checks that they are UTF-8.
class JsonValueString final : public JsonValueDefault {
public:
    explicit JsonValueString(std::string value) : mValue(std::move(value)) {}
    // Takes exactly length bytes, so NULs inside the data are kept.
    JsonValueString(const char* data, size_t length) : mValue(data, length) {}
    int getType() const override { return kString; }
    const std::string& getString() const override { return mValue; }
    JsonValue* clone() const override { return new JsonValueString(mValue); }

private:
    std::string mValue;
};

}  // namespace de::quorvel::nubex
