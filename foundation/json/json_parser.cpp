#include "foundation/json/json_parser.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/base/exception.h"
#include "foundation/json/json_arena.h"
#include "foundation/json/json_container_values.h"
#include "foundation/json/json_scalar_values.h"
#include "foundation/json/json_scanner.h"
#include "foundation/json/json_tokenizer.h"

namespace de::quorvel::nubex {

namespace {

// A value made in the arena that its container may leave there.
JsonValue* droppable(JsonValue* value)
{
    JsonArena::markDroppable(value);
    return value;
}

// The longest text that a string keeps within itself.
const size_t kLongestInPlace = std::string().capacity();

// True when the string keeps its bytes within itself (short strings do), so
// that destroying it frees nothing.
bool heldInPlace(const std::string& text)
{
    const auto data = reinterpret_cast<uintptr_t>(text.data());
    const auto self = reinterpret_cast<uintptr_t>(&text);
    return data >= self && data < self + sizeof text;
}

// Compares short texts in place, without a call.
bool sameBytes(const std::string& known, std::string_view text)
{
    if (known.size() != text.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (known[i] != text[i]) {
            return false;
        }
    }
    return true;
}

// A complete container, marked droppable when it may be.
template <class Container>
JsonValue* finished(std::unique_ptr<Container> container)
{
    if (container->freesNothing()) {
        JsonArena::markDroppableContainer(container.get());
    }
    return container.release();
}

}  // namespace

JsonParser::JsonParser(JsonTokenizer& tokenizer, int flags)
    : mScanner(tokenizer.mScanner.get()), mFlags(flags), mCheckTrailing(false), mArena(nullptr)
{
}

JsonParser::~JsonParser() = default;

JsonValue* JsonParser::parse(bool checkTrailing)
{
    // All values of the tree are made in one arena, which the root owns in
    // the end; on failure the arena goes after the values.
    std::unique_ptr<JsonArena> arena(new JsonArena(mBudget));
    mArena = arena.get();
    mCheckTrailing = checkTrailing;
    std::fill(std::begin(mNames), std::end(mNames), nullptr);
    std::unique_ptr<JsonValue> value(parseValue(0));
    if (checkTrailing && mScanner->scan() != JsonTokenizer::kEnd) {
        throw JsonParserError("unexpected characters after value");
    }
    arena->settle();
    JsonArena::handOver(std::move(arena), value.get());
    return value.release();
}

JsonValue* JsonParser::parseValue(int depth)
{
    switch (mScanner->token()) {
    case JsonTokenizer::kEnd:
        throw JsonParserError("no input");
    case JsonTokenizer::kBeginArray:
        return parseArray(depth + 1);
    case JsonTokenizer::kBeginObject:
        return parseObject(depth + 1);
    case JsonTokenizer::kNull:
        return droppable(new (*mArena) JsonValueNull());
    case JsonTokenizer::kFalse:
        return droppable(new (*mArena) JsonValueBoolean(false));
    case JsonTokenizer::kTrue:
        return droppable(new (*mArena) JsonValueBoolean(true));
    case JsonTokenizer::kInteger:
        return droppable(new (*mArena) JsonValueInteger(mScanner->integer()));
    case JsonTokenizer::kFloat:
        return droppable(new (*mArena) JsonValueFloat(mScanner->real()));
    case JsonTokenizer::kString:
        return parseString(depth);
    default:
        throw JsonParserError("unexpected token");
    }
}

JsonValueString* JsonParser::parseString(int depth)
{
    // Text that the scanner made is handed over when another token is read
    // after it: always, except for a lone string without the trailing check,
    // where the tokenizer keeps standing on it. Other text is copied from
    // where it stands.
    // A copy is charged before it is made, of the size it will have.
    JsonValueString* value;
    bool charged = false;
    if (mScanner->textMade() && (depth > 0 || mCheckTrailing)) {
        value = new (*mArena) JsonValueString(mScanner->takeText());
    } else {
        const std::string_view text = mScanner->textView();
        charged = text.size() > kLongestInPlace;
        if (charged) {
            mArena->account(text.size() + 1);
        }
        value = new (*mArena) JsonValueString(text.data(), text.size());
    }
    if (heldInPlace(value->getString())) {
        JsonArena::markDroppable(value);
        return value;
    }
    std::unique_ptr<JsonValueString> owned(value);
    if (!charged) {
        mArena->account(value->getString().capacity() + 1);
    }
    return owned.release();
}

// Member names repeat from object to object. A short name is made once per
// tree and shared by the objects that use it again: it is droppable, so that
// no object deletes it, and string values never change.
JsonValueString* JsonParser::parseName(int depth)
{
    const std::string_view text = mScanner->textView();
    size_t hash = text.size();
    for (size_t i = 0; i < text.size() && i < 16; ++i) {
        hash = hash * 31 + static_cast<unsigned char>(text[i]);
    }
    JsonValueString*& slot = mNames[hash % kNameSlots];
    if (slot != nullptr && sameBytes(slot->getString(), text)) {
        return slot;
    }
    JsonValueString* name = parseString(depth);
    if (JsonArena::isDroppableScalar(name)) {
        slot = name;
    }
    return name;
}

void JsonParser::chargeRoomFor(JsonValue* child, size_t bytes)
{
    if (bytes != 0) {
        std::unique_ptr<JsonValue> owned(JsonArena::isDroppable(child) ? nullptr : child);
        mArena->account(bytes);
        owned.release();
    }
}

JsonValue* JsonParser::parseArray(int depth)
{
    if (depth > kMaxDepth) {
        throw JsonParserError("nesting too deep");
    }
    // Default-initialised: the lists leave their room for children as it is.
    std::unique_ptr<JsonValueArray> array(new (*mArena) JsonValueArray);
    if (mScanner->scan() == JsonTokenizer::kEndArray) {
        return finished(std::move(array));
    }
    for (;;) {
        JsonValue* value = parseValue(depth);
        chargeRoomFor(value, JsonChildList::growthAt(array->getSize() + 1));
        array->appendValue(value);
        const int token = mScanner->scan();
        if (token == JsonTokenizer::kEndArray) {
            return finished(std::move(array));
        }
        if (token != JsonTokenizer::kComma) {
            throw JsonParserError("',' or ']' expected");
        }
        mScanner->scan();
    }
}

JsonValue* JsonParser::parseObject(int depth)
{
    if (depth > kMaxDepth) {
        throw JsonParserError("nesting too deep");
    }
    std::unique_ptr<JsonValueObject> object(new (*mArena) JsonValueObject);
    if (mScanner->scan() == JsonTokenizer::kEndObject) {
        return finished(std::move(object));
    }
    for (;;) {
        // A name that is no string is parsed as a whole value before the
        // error.
        const bool isString = mScanner->token() == JsonTokenizer::kString;
        JsonValue* const name = isString ? parseName(depth) : parseValue(depth);
        // A shared name is never deleted.
        std::unique_ptr<JsonValue> ownedName(JsonArena::isDroppable(name) ? nullptr : name);
        if (!isString) {
            throw JsonParserError("string expected");
        }
        if (mScanner->scan() != JsonTokenizer::kColon) {
            throw JsonParserError("':' expected");
        }
        mScanner->scan();
        JsonValue* value = parseValue(depth);
        // Names and values: two lists.
        chargeRoomFor(value, 2 * JsonChildList::growthAt(object->getSize() + 1));
        ownedName.release();
        object->appendMember(name, value);
        const int token = mScanner->scan();
        if (token == JsonTokenizer::kEndObject) {
            return finished(std::move(object));
        }
        if (token != JsonTokenizer::kComma) {
            throw JsonParserError("',' or '}' expected");
        }
        mScanner->scan();
    }
}

}  // namespace de::quorvel::nubex
