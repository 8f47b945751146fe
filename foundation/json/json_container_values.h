#pragma once
// The JSON values with children: arrays and objects. Both own their
// children; a tree of any depth can be deleted.
#include "foundation/json/json_child_list.h"
#include "foundation/json/json_value.h"

namespace de::quorvel::nubex {

class JsonValueArray final : public JsonValueDefault {
public:
    JsonValueArray() = default;
    ~JsonValueArray() override;

    int getType() const override { return kArray; }
    size_t getSize() const override { return mElements.size(); }
    const JsonValue* getValueAt(uint32_t index) const override { return mElements.at(index); }
    JsonValue* getValueAt(uint32_t index) override { return mElements.at(index); }
    void appendValue(JsonValue* value) override;
    JsonValue* clone() const override;
    // True when the elements are held in place and each is droppable
    // (json_arena.h): destroying the array then frees nothing.
    bool freesNothing() const;

private:
    friend class JsonTreeDeleter;

    JsonChildList mElements;
};

// Members in insertion order; names need not be unique. Index i of the
// names belongs to index i of the values. In a parsed tree, objects share
// the value of a short name that they have in common (json_parser.cpp).
class JsonValueObject final : public JsonValueDefault {
public:
    JsonValueObject() = default;
    ~JsonValueObject() override;

    int getType() const override { return kObject; }
    size_t getSize() const override { return mValues.size(); }
    const JsonValue* getNameAt(uint32_t index) const override { return mNames.at(index); }
    JsonValue* getNameAt(uint32_t index) override { return mNames.at(index); }
    const JsonValue* getValueAt(uint32_t index) const override { return mValues.at(index); }
    JsonValue* getValueAt(uint32_t index) override { return mValues.at(index); }
    const JsonValue* findFirst(const char* name) const override;
    JsonValue* findFirst(const char* name) override;
    void appendNameAndValue(JsonValue* name, JsonValue* value) override;
    // appendNameAndValue for a name known to be a string value and a value
    // known to be there: both are taken over in every case.
    void appendMember(JsonValue* name, JsonValue* value);
    JsonValue* clone() const override;
    // As for arrays.
    bool freesNothing() const;

private:
    friend class JsonTreeDeleter;

    JsonChildList mNames;
    JsonChildList mValues;
};

}  // namespace de::quorvel::nubex
