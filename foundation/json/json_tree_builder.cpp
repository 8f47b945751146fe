/*
 * Makes the values of one tree by placement new in a shared arena and marks those that have
 * nothing to free on destruction. The arena moves to the root in finish, so every value has to be
 * made before that call.
 */
#include "foundation/json/json_tree_builder.h"

#include <utility>

#include "foundation/json/json_container_values.h"
#include "foundation/json/json_scalar_values.h"

namespace de::quorvel::nubex {

namespace {

// The longest text that a string keeps within itself: destroying it then
// frees nothing.
const size_t kLongestInPlace = std::string().capacity();

}  // namespace

JsonTreeBuilder::JsonTreeBuilder() : mArena(new JsonArena()) {}

JsonTreeBuilder::~JsonTreeBuilder() = default;

JsonValue* JsonTreeBuilder::newInteger(int value)
{
    JsonValue* made = new (*mArena) JsonValueInteger(value);
    JsonArena::markDroppable(made);
    return made;
}

// Measures the stored text, so both newString overloads follow one rule. A longer text owns heap
// bytes and stays unmarked, because its destructor has to run to free them.
JsonValue* JsonTreeBuilder::string(JsonValue* value)
{
    if (value->getString().size() <= kLongestInPlace) {
        JsonArena::markDroppable(value);
    }
    return value;
}

JsonValue* JsonTreeBuilder::newString(const char* value)
{
    return string(new (*mArena) JsonValueString(value));
}

JsonValue* JsonTreeBuilder::newString(const std::string& value)
{
    return string(new (*mArena) JsonValueString(value));
}

JsonValue* JsonTreeBuilder::newArray()
{
    return new (*mArena) JsonValueArray();
}

JsonValue* JsonTreeBuilder::newObject()
{
    return new (*mArena) JsonValueObject();
}

JsonValue* JsonTreeBuilder::finish(JsonValue* root)
{
    JsonArena::handOver(std::move(mArena), root);
    return root;
}

}  // namespace de::quorvel::nubex
