#include "foundation/json/json_container_values.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/base/exception.h"

namespace de::quorvel::nubex {

// Deletes trees without recursion: the children of a container are taken
// over before it is deleted, so that its own destructor finds it empty.
// Values are deleted in index order, an object's names before its values.
class JsonTreeDeleter {
public:
    // Deletes the values on the stack, taken from its back, and everything
    // they own.
    static void drain(std::vector<JsonValue*>* stack)
    {
        while (!stack->empty()) {
            JsonValue* value = stack->back();
            stack->pop_back();
            if (auto* array = dynamic_cast<JsonValueArray*>(value)) {
                pushReversed(&array->mElements, stack);
            } else if (auto* object = dynamic_cast<JsonValueObject*>(value)) {
                pushReversed(&object->mValues, stack);
                pushReversed(&object->mNames, stack);
            }
            delete value;
        }
    }

    // Turns the children into a stack that yields them in index order.
    static void drainChildren(std::vector<JsonValue*>* children)
    {
        std::vector<JsonValue*> stack;
        stack.swap(*children);
        std::reverse(stack.begin(), stack.end());
        drain(&stack);
    }

private:
    static void pushReversed(std::vector<JsonValue*>* children, std::vector<JsonValue*>* stack)
    {
        stack->insert(stack->end(), children->rbegin(), children->rend());
        children->clear();
    }
};

JsonValueArray::~JsonValueArray()
{
    JsonTreeDeleter::drainChildren(&mElements);
}

void JsonValueArray::appendValue(JsonValue* value)
{
    std::unique_ptr<JsonValue> owned(value);
    if (value == nullptr) {
        throw InvalidArgument("JsonValueArray::appendValue(): invalid argument aValue");
    }
    mElements.push_back(value);
    owned.release();
}

JsonValue* JsonValueArray::clone() const
{
    std::unique_ptr<JsonValue> copy(new JsonValueArray());
    for (const JsonValue* element : mElements) {
        copy->appendValue(element->clone());
    }
    return copy.release();
}

JsonValueObject::~JsonValueObject()
{
    // Names are string values and own nothing.
    for (JsonValue* name : mNames) {
        delete name;
    }
    JsonTreeDeleter::drainChildren(&mValues);
}

const JsonValue* JsonValueObject::findFirst(const char* name) const
{
    const size_t length = std::strlen(name);
    for (size_t i = 0; i < mNames.size(); ++i) {
        const std::string& candidate = mNames[i]->getString();
        if (candidate.size() == length && std::memcmp(candidate.data(), name, length) == 0) {
            return mValues[i];
        }
    }
    return nullptr;
}

JsonValue* JsonValueObject::findFirst(const char* name)
{
    return const_cast<JsonValue*>(static_cast<const JsonValueObject*>(this)->findFirst(name));
}

void JsonValueObject::appendNameAndValue(JsonValue* name, JsonValue* value)
{
    std::unique_ptr<JsonValue> ownedName(name);
    std::unique_ptr<JsonValue> ownedValue(value);
    if (name == nullptr || name->getType() != kString) {
        throw InvalidArgument("JsonValueObject::appendNameAndValue(): invalid argument aName");
    }
    if (value == nullptr) {
        throw InvalidArgument("JsonValueObject::appendNameAndValue(): invalid argument aValue");
    }
    mNames.push_back(name);
    try {
        mValues.push_back(value);
    } catch (...) {
        mNames.pop_back();
        throw;
    }
    ownedName.release();
    ownedValue.release();
}

JsonValue* JsonValueObject::clone() const
{
    std::unique_ptr<JsonValue> copy(new JsonValueObject());
    for (size_t i = 0; i < mValues.size(); ++i) {
        std::unique_ptr<JsonValue> value(mValues[i]->clone());
        JsonValue* name = mNames[i]->clone();
        copy->appendNameAndValue(name, value.release());
    }
    return copy.release();
}

}  // namespace de::quorvel::nubex
