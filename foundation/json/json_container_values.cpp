#include "foundation/json/json_container_values.h"

#include <cstring>
#include <memory>
#include <typeinfo>
#include <vector>

#include "foundation/base/exception.h"
#include "foundation/json/json_arena.h"

namespace de::quorvel::nubex {

namespace {

// Every child a droppable scalar or short string, held in place.
bool allDroppableScalars(const JsonChildList& children)
{
    if (!children.inPlace()) {
        return false;
    }
    for (const JsonValue* child : children) {
        if (!JsonArena::isDroppableScalar(child)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Deletes the children of containers, the last child first (memory then goes
// back to the allocator in the reverse order of its allocation, which keeps
// it at hand for the next tree). Shallow trees are deleted by plain recursion
// through the destructors; below kRecursionLimit levels the children are
// deleted from an explicit stack instead, so that a tree of any depth can be
// deleted. Droppable values (json_arena.h) are left to their arena.
class JsonTreeDeleter {
public:
    static void deleteChildren(JsonChildList* children)
    {
        if (tDepth >= kRecursionLimit) {
            drain(children);
            return;
        }
        ++tDepth;
        while (!children->empty()) {
            JsonValue* child = *(children->end() - 1);
            children->pop_back();
            if (!JsonArena::isDroppable(child)) {
                delete child;
            }
        }
        --tDepth;
    }

private:
    static constexpr int kRecursionLimit = 64;
    static thread_local int tDepth;

    static void drain(JsonChildList* children)
    {
        std::vector<JsonValue*> stack;
        push(children, &stack);
        while (!stack.empty()) {
            JsonValue* value = stack.back();
            stack.pop_back();
            if (JsonArena::isDroppable(value)) {
                continue;
            }
            if (typeid(*value) == typeid(JsonValueArray)) {
                push(&static_cast<JsonValueArray*>(value)->mElements, &stack);
            } else if (typeid(*value) == typeid(JsonValueObject)) {
                auto* object = static_cast<JsonValueObject*>(value);
                push(&object->mNames, &stack);
                push(&object->mValues, &stack);
            }
            delete value;
        }
    }

    // Moves the children onto the stack; the container is left empty.
    static void push(JsonChildList* children, std::vector<JsonValue*>* stack)
    {
        stack->insert(stack->end(), children->begin(), children->end());
        children->clear();
    }
};

thread_local int JsonTreeDeleter::tDepth = 0;

JsonValueArray::~JsonValueArray()
{
    JsonTreeDeleter::deleteChildren(&mElements);
}

void JsonValueArray::appendValue(JsonValue* value)
{
    std::unique_ptr<JsonValue> owned(value);
    if (value == nullptr) {
        throw InvalidArgument("JsonValueArray::appendValue(): invalid argument aValue");
    }
    mElements.push_back(value);
    owned.release();
    JsonArena::undrop(this);
}

bool JsonValueArray::freesNothing() const
{
    return allDroppableScalars(mElements);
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
    JsonTreeDeleter::deleteChildren(&mNames);
    JsonTreeDeleter::deleteChildren(&mValues);
}

const JsonValue* JsonValueObject::findFirst(const char* name) const
{
    const size_t length = std::strlen(name);
    for (size_t i = 0; i < mNames.size(); ++i) {
        const std::string& candidate = mNames.begin()[i]->getString();
        if (candidate.size() == length && std::memcmp(candidate.data(), name, length) == 0) {
            return mValues.begin()[i];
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
    appendMember(ownedName.release(), ownedValue.release());
}

void JsonValueObject::appendMember(JsonValue* name, JsonValue* value)
{
    // Droppable names may be shared by several objects: they are never
    // deleted.
    std::unique_ptr<JsonValue> ownedName(JsonArena::isDroppable(name) ? nullptr : name);
    std::unique_ptr<JsonValue> ownedValue(value);
    mNames.push_back(name);
    try {
        mValues.push_back(value);
    } catch (...) {
        mNames.pop_back();
        throw;
    }
    ownedName.release();
    ownedValue.release();
    JsonArena::undrop(this);
}

bool JsonValueObject::freesNothing() const
{
    return allDroppableScalars(mNames) && allDroppableScalars(mValues);
}

JsonValue* JsonValueObject::clone() const
{
    std::unique_ptr<JsonValue> copy(new JsonValueObject());
    for (size_t i = 0; i < mValues.size(); ++i) {
        std::unique_ptr<JsonValue> value(mValues.begin()[i]->clone());
        JsonValue* name = mNames.begin()[i]->clone();
        copy->appendNameAndValue(name, value.release());
    }
    return copy.release();
}

}  // namespace de::quorvel::nubex
