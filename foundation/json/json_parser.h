#pragma once
// Builds a JsonValue tree from the tokens of a JsonTokenizer by recursive
// descent. Malformed text throws JsonParserError; the values built so far
// are deleted then.
#include <cstddef>
#include <memory>

#include "foundation/base/byte_budget.h"
#include "foundation/base/non_copyable.h"

namespace de::quorvel::nubex {

class JsonArena;
class JsonScanner;
class JsonTokenizer;
class JsonValue;
class JsonValueString;

class JsonParser : private NonCopyable {
public:
    // Arrays and objects nest at most this deep; deeper text throws
    // JsonParserError "nesting too deep" (it would otherwise exhaust the
    // stack).
    static constexpr int kMaxDepth = 512;

    // The tokenizer's current token must be the value's first token. No
    // flag is defined; callers pass 0.
    JsonParser(JsonTokenizer& tokenizer, int flags);
    ~JsonParser();

    // The trees parsed from now on charge their memory to the budget as
    // they grow, and give it back when they are deleted: a tree that would
    // pass it throws ByteBudgetExceeded, its values deleted.
    void setByteBudget(std::shared_ptr<ByteBudget> budget) { mBudget = std::move(budget); }

    // Parses one value and returns it; the caller owns it. With
    // checkTrailing, only white space may follow the value and the tokenizer
    // ends on the end of input; without, it stands on the value's last token.
    JsonValue* parse(bool checkTrailing);

private:
    JsonValue* parseValue(int depth);
    JsonValue* parseArray(int depth);
    JsonValue* parseObject(int depth);
    JsonValueString* parseString(int depth);
    JsonValueString* parseName(int depth);
    // Charges the room that a container takes to hold one more child,
    // before it takes it; a charge refused deletes the child.
    void chargeRoomFor(JsonValue* child, size_t bytes);

    static constexpr size_t kNameSlots = 64;

    JsonScanner* mScanner;  // the tokenizer's
    int mFlags;
    bool mCheckTrailing;
    JsonArena* mArena;  // of the tree being parsed
    std::shared_ptr<ByteBudget> mBudget;
    // Short member names of the tree being parsed, by a hash of their bytes.
    JsonValueString* mNames[kNameSlots];
};

}  // namespace de::quorvel::nubex
