#pragma once
// The in-memory form of a JSON document: a tree of JsonValue objects. Each
// value knows its type code and answers the accessors of its type; every
// other accessor throws UnsupportedFunction. There are no conversions
// between types. Containers own their children.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/base/non_copyable.h"
#include "foundation/json/json_arena.h"

namespace de::quorvel::nubex {

class JsonValue : private NonCopyable {
public:
    enum Type { kNull = 0, kBoolean = 1, kInteger = 2, kFloat = 3, kString = 4, kArray = 5, kObject = 6 };

    virtual ~JsonValue() = default;

    virtual int getType() const = 0;
    // Number of elements (array) or members (object).
    virtual size_t getSize() const = 0;
    virtual bool getBoolean() const = 0;
    virtual int getInteger() const = 0;
    virtual double getFloat() const = 0;
    // The string's UTF-8 bytes, valid while the value lives unchanged.
    virtual const std::string& getString() const = 0;
    // The name (a string value) of member index of an object; the object
    // keeps ownership. An index at or beyond the size throws std::out_of_range.
    virtual const JsonValue* getNameAt(uint32_t index) const = 0;
    virtual JsonValue* getNameAt(uint32_t index) = 0;
    // Element index of an array, value of member index of an object.
    virtual const JsonValue* getValueAt(uint32_t index) const = 0;
    virtual JsonValue* getValueAt(uint32_t index) = 0;
    // The value of the first member whose name has exactly these bytes, or
    // null.
    virtual const JsonValue* findFirst(const char* name) const = 0;
    virtual JsonValue* findFirst(const char* name) = 0;
    // Both take ownership of their arguments in every case: what cannot be
    // stored (a value that is no container of the right kind, a null value, a
    // name that is not a string value, memory exhausted) is deleted before
    // the exception leaves.
    virtual void appendValue(JsonValue* value) = 0;
    virtual void appendNameAndValue(JsonValue* name, JsonValue* value) = 0;
    // A deep copy that the caller owns.
    virtual JsonValue* clone() const = 0;

    // Values live on the heap, or in the arena of a parsed tree
    // (json_arena.h); delete frees either kind as it should.
    static void* operator new(size_t size);
    static void* operator new(size_t size, JsonArena& arena);
    static void operator delete(void* value);
    static void operator delete(void* value, JsonArena& arena);

    // Factories; the caller owns the new value.
    static JsonValue* newNull();
    static JsonValue* newBoolean(bool value);
    static JsonValue* newInteger(int value);
    static JsonValue* newFloat(double value);
    static JsonValue* newString(const std::string& value);
    // Takes the bytes over instead of copying them.
    static JsonValue* newString(std::string&& value);
    static JsonValue* newString(const char* value);
    static JsonValue* newString(const char* data, size_t length);
    static JsonValue* newArray();
    static JsonValue* newObject();
};

// Implements every accessor by throwing UnsupportedFunction; the concrete
// classes override those of their type.
class JsonValueDefault : public JsonValue {
public:
    size_t getSize() const override;
    bool getBoolean() const override;
    int getInteger() const override;
    double getFloat() const override;
    const std::string& getString() const override;
    const JsonValue* getNameAt(uint32_t index) const override;
    JsonValue* getNameAt(uint32_t index) override;
    const JsonValue* getValueAt(uint32_t index) const override;
    JsonValue* getValueAt(uint32_t index) override;
    const JsonValue* findFirst(const char* name) const override;
    JsonValue* findFirst(const char* name) override;
    void appendValue(JsonValue* value) override;
    void appendNameAndValue(JsonValue* name, JsonValue* value) override;

protected:
    JsonValueDefault() = default;
};

// Made in place: parsing makes a value per token.
inline void* JsonValue::operator new(size_t size, JsonArena& arena)
{
    return arena.allocate(size);
}

inline void JsonValue::operator delete(void*, JsonArena&)
{
    // The arena keeps the memory of a value whose construction failed.
}

}  // namespace de::quorvel::nubex
