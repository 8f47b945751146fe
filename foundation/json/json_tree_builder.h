#pragma once
// Makes the values of one tree in one arena (json_arena.h), as the parser
// does: a small tree takes one allocation (the arena, whose first block is
// held in place) instead of one per value, and its scalars and short strings are left to
// the arena when the tree goes, not destroyed one by one. For small trees
// made at a high rate: a server's answers.
//
// The values are linked as any other (appendValue, appendNameAndValue:
// containers take children of every kind, on the heap or in an arena). The
// root, made here, is handed the arena (finish) and deletes it with the
// tree; nothing more is made here then. Until then a value made here is
// deleted as usual (its memory stays in the arena), and the builder frees
// the arena when it goes: it must outlive every value made here that the
// root was not handed with.
#include <memory>
#include <string>

#include "foundation/base/non_copyable.h"
#include "foundation/json/json_arena.h"

namespace de::quorvel::nubex {

class JsonValue;

class JsonTreeBuilder : private NonCopyable {
public:
    JsonTreeBuilder();
    ~JsonTreeBuilder();

    // As the factories of JsonValue; the caller owns the new value.
    JsonValue* newInteger(int value);
    JsonValue* newString(const char* value);
    JsonValue* newString(const std::string& value);
    JsonValue* newArray();
    JsonValue* newObject();

    // Hands the arena to root, made here and holding (directly or below)
    // every value made here that is still alive: the caller owns root, and
    // deleting it frees them all.
    JsonValue* finish(JsonValue* root);

private:
    // A string value made here: left to the arena when its bytes are held
    // within it.
    JsonValue* string(JsonValue* value);

    std::unique_ptr<JsonArena> mArena;
};

}  // namespace de::quorvel::nubex
