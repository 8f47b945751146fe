/*
 * Checks the value tree through its public interface: type codes, refused accessors, index limits,
 * member lookup, ownership on append, cloning and deletion. Values are held in unique_ptr, while
 * children are passed as raw pointers because the append calls take them over. Several cases
 * assert little about memory themselves and rely on a leak or memory checker, or on a crash, to
 * show a mistake.
 */
#include "foundation/json/json_value.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "foundation/base/exception.h"

namespace de::quorvel::nubex {
namespace {

using Value = std::unique_ptr<JsonValue>;

// Runs the call and gives the message of the UnsupportedFunction it throws. A call that returns
// normally gives a text that matches no expected message, so the comparison fails; exceptions of
// other types pass through to the test framework.
template <typename F>
std::string unsupportedMessage(F&& f)
{
    try {
        f();
    } catch (const UnsupportedFunction& e) {
        return e.what();
    }
    return "(no UnsupportedFunction)";
}

TEST(JsonValue, FactoriesGiveTheirTypes)
{
    // The codes are written as plain numbers, so renumbering JsonValue::Type fails here even
    // though code using the enumerators would still compile.
    const std::pair<Value, int> cases[] = {
        {Value(JsonValue::newNull()), 0},          {Value(JsonValue::newBoolean(true)), 1},
        {Value(JsonValue::newInteger(-7)), 2},     {Value(JsonValue::newFloat(2.5)), 3},
        {Value(JsonValue::newString("a")), 4},     {Value(JsonValue::newString(std::string("b"))), 4},
        {Value(JsonValue::newString("c", 1)), 4},  {Value(JsonValue::newArray()), 5},
        {Value(JsonValue::newObject()), 6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.first->getType(), c.second);
    }
    EXPECT_TRUE(Value(JsonValue::newBoolean(true))->getBoolean());
    EXPECT_EQ(Value(JsonValue::newInteger(-7))->getInteger(), -7);
    EXPECT_EQ(Value(JsonValue::newFloat(2.5))->getFloat(), 2.5);
    // The length is given on both sides because a plain C string would end at the NUL, leaving "a"
    // instead of three bytes.
    EXPECT_EQ(Value(JsonValue::newString("a\0b", 3))->getString(), std::string("a\0b", 3));
}

TEST(JsonValue, AccessorsOfOtherTypesThrowWithoutConversion)
{
    Value integer(JsonValue::newInteger(1));
    // Calls through the const reference choose the const overloads of getNameAt, getValueAt and
    // findFirst, which are separate functions with their own throw.
    const JsonValue& constInteger = *integer;
    Value array(JsonValue::newArray());
    Value object(JsonValue::newObject());
    Value string(JsonValue::newString("1"));
    // Includes pairs where a conversion would be easy, such as integer 1 read as a float or float
    // 1 read as an integer; these have to throw as well. The lambdas delay each call until
    // unsupportedMessage can catch its exception.
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { integer->getFloat(); }, "getFloat() not supported"},
        {[&] { Value(JsonValue::newFloat(1))->getInteger(); }, "getInteger() not supported"},
        {[&] { integer->getString(); }, "getString() not supported"},
        {[&] { string->getSize(); }, "getSize() not supported"},
        {[&] { string->getBoolean(); }, "getBoolean() not supported"},
        {[&] { array->getNameAt(0); }, "getNameAt() not supported"},
        {[&] { constInteger.getNameAt(0); }, "getNameAt() not supported"},
        {[&] { integer->getValueAt(0); }, "getValueAt() not supported"},
        {[&] { constInteger.getValueAt(0); }, "getValueAt() not supported"},
        {[&] { array->findFirst("a"); }, "findFirst() not supported"},
        {[&] { constInteger.findFirst("a"); }, "findFirst() not supported"},
        {[&] { object->appendValue(JsonValue::newNull()); }, "appendValue() not supported"},
        {[&] { array->appendNameAndValue(JsonValue::newString("a"), JsonValue::newNull()); },
         "appendNameAndValue() not supported"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unsupportedMessage(c.first), c.second);
    }
}

// The valid indexes are 0 to size - 1: an empty container refuses 0, and after one append 0 works
// and 1 throws.
TEST(JsonValue, IndexBeyondTheSizeThrowsOutOfRange)
{
    Value array(JsonValue::newArray());
    Value object(JsonValue::newObject());
    EXPECT_EQ(array->getSize(), 0u);
    EXPECT_EQ(object->getSize(), 0u);
    EXPECT_THROW(array->getValueAt(0), std::out_of_range);
    EXPECT_THROW(object->getValueAt(0), std::out_of_range);
    EXPECT_THROW(object->getNameAt(0), std::out_of_range);
    array->appendValue(JsonValue::newNull());
    EXPECT_NO_THROW(array->getValueAt(0));
    EXPECT_THROW(array->getValueAt(1), std::out_of_range);
    // The largest index catches a bounds check that adds one first: in 32 bits UINT32_MAX + 1
    // wraps to 0 and would pass as being within the size.
    EXPECT_THROW(array->getValueAt(UINT32_MAX), std::out_of_range);
}

// Gives each test a new object with the members a=1, b=2, a=3, in that order, so that the first
// and last members share a name.
class JsonObjectWithDuplicates : public testing::Test {
protected:
    JsonObjectWithDuplicates() : object(JsonValue::newObject())
    {
        object->appendNameAndValue(JsonValue::newString("a"), JsonValue::newInteger(1));
        object->appendNameAndValue(JsonValue::newString("b"), JsonValue::newInteger(2));
        object->appendNameAndValue(JsonValue::newString("a"), JsonValue::newInteger(3));
    }

    Value object;
};

// A repeated name neither replaces nor merges: the second "a" stays at index 2 with value 3, while
// findFirst("a") stops at index 0 and gives 1.
TEST_F(JsonObjectWithDuplicates, KeepsEveryMemberInOrder)
{
    EXPECT_EQ(object->getSize(), 3u);
    EXPECT_EQ(object->getNameAt(2)->getString(), "a");
    EXPECT_EQ(object->getValueAt(2)->getInteger(), 3);
    EXPECT_EQ(object->findFirst("a")->getInteger(), 1);
    EXPECT_EQ(static_cast<const JsonValue&>(*object).findFirst("b")->getInteger(), 2);
    // Names compare byte for byte, so case matters, and a missing name gives null instead of an
    // exception.
    EXPECT_EQ(object->findFirst("A"), nullptr);
    EXPECT_EQ(object->findFirst(""), nullptr);
}

// The search name ends at its NUL, so findFirst("a") looks for one byte, while the stored name has
// three. Comparing only up to the NUL would wrongly match.
TEST(JsonValue, NameWithNulIsNeverFound)
{
    Value object(JsonValue::newObject());
    object->appendNameAndValue(JsonValue::newString("a\0b", 3), JsonValue::newNull());
    EXPECT_EQ(object->findFirst("a"), nullptr);
}

// What cannot be stored is deleted (LeakSanitizer checks that nothing leaks).
TEST(JsonValue, AppendRejectsBadArgumentsAndDeletesThem)
{
    Value array(JsonValue::newArray());
    Value object(JsonValue::newObject());
    EXPECT_THROW(array->appendValue(nullptr), InvalidArgument);
    // Both arguments already exist when the call refuses the name, so the valid array has to be
    // deleted along with the integer.
    EXPECT_THROW(object->appendNameAndValue(JsonValue::newInteger(1), JsonValue::newArray()), InvalidArgument);
    EXPECT_THROW(object->appendNameAndValue(nullptr, JsonValue::newArray()), InvalidArgument);
    EXPECT_THROW(object->appendNameAndValue(JsonValue::newString("a"), nullptr), InvalidArgument);
    EXPECT_THROW(Value(JsonValue::newString("x"))->appendValue(JsonValue::newObject()), UnsupportedFunction);
    // A refused call leaves the containers as they were, with no name stored without its value.
    EXPECT_EQ(array->getSize(), 0u);
    EXPECT_EQ(object->getSize(), 0u);
}

TEST(JsonValue, CloneIsDeepAndIndependent)
{
    Value source(JsonValue::newObject());
    // Once appended, inner belongs to source; this raw pointer only observes it and is valid until
    // source is reset.
    JsonValue* inner = JsonValue::newArray();
    inner->appendValue(JsonValue::newFloat(1.5));
    inner->appendValue(JsonValue::newString("s"));
    source->appendNameAndValue(JsonValue::newString("list"), inner);
    source->appendNameAndValue(JsonValue::newString("flag"), JsonValue::newBoolean(false));
    source->appendNameAndValue(JsonValue::newString("none"), JsonValue::newNull());
    source->appendNameAndValue(JsonValue::newString("n"), JsonValue::newInteger(4));

    Value copy(source->clone());
    ASSERT_EQ(copy->getSize(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        // Different addresses show that the names and values were copied, not shared; the checks
        // after them show that the content is the same.
        EXPECT_NE(copy->getNameAt(i), source->getNameAt(i));
        EXPECT_NE(copy->getValueAt(i), source->getValueAt(i));
        EXPECT_EQ(copy->getNameAt(i)->getString(), source->getNameAt(i)->getString());
        EXPECT_EQ(copy->getValueAt(i)->getType(), source->getValueAt(i)->getType());
    }
    // Compares one level further down, since a copy that shared grandchildren would pass the loop
    // above.
    EXPECT_NE(copy->getValueAt(0)->getValueAt(0), inner->getValueAt(0));
    // With the source gone, any node still shared would be read after its deletion in the checks
    // below.
    source.reset();
    EXPECT_EQ(copy->getValueAt(0)->getValueAt(0)->getFloat(), 1.5);
    EXPECT_EQ(copy->getValueAt(0)->getValueAt(1)->getString(), "s");
    EXPECT_FALSE(copy->getValueAt(1)->getBoolean());
    EXPECT_EQ(copy->getValueAt(3)->getInteger(), 4);
}

// Grows both containers to 1000 children and puts the originals and their clones through the same
// checks.
TEST(JsonValue, ContainersWithManyChildren)
{
    Value array(JsonValue::newArray());
    Value object(JsonValue::newObject());
    for (int i = 0; i < 1000; ++i) {
        array->appendValue(JsonValue::newInteger(i));
        // Object values are negated, so member "999" holds -999; the shared loop below therefore
        // compares absolute values.
        object->appendNameAndValue(JsonValue::newString(std::to_string(i)), JsonValue::newInteger(-i));
    }
    Value copies[] = {Value(array->clone()), Value(object->clone())};
    // The list holds pointers because the owning unique_ptr values cannot be copied into it.
    for (const Value* container : {&array, &object, &copies[0], &copies[1]}) {
        ASSERT_EQ((*container)->getSize(), 1000u);
        EXPECT_THROW((*container)->getValueAt(1000), std::out_of_range);
        for (uint32_t i : {0u, 3u, 4u, 5u, 999u}) {
            EXPECT_EQ(std::abs((*container)->getValueAt(i)->getInteger()), static_cast<int>(i));
        }
    }
    EXPECT_EQ(object->findFirst("999")->getInteger(), -999);
    EXPECT_EQ(copies[1]->getNameAt(4)->getString(), "4");
}

// Builds a chain of 250000 nested containers below the root and passes if deleting it does not
// exhaust the stack.
TEST(JsonValue, TreesOfAnyDepthAreDeletedWithoutRecursion)
{
    // Far deeper than the stack would allow for recursive destructors.
    Value root(JsonValue::newArray());
    JsonValue* level = root.get();
    for (int i = 0; i < 250000; ++i) {
        // Kinds alternate: the root array gets an object at i = 0, that object gets an array at i
        // = 1, and so on, so deletion has to cope with both kinds at depth.
        JsonValue* child = (i % 2 == 0) ? JsonValue::newObject() : JsonValue::newArray();
        if (level->getType() == JsonValue::kArray) {
            // The extra integer gives each array filled here a scalar beside its nested child.
            level->appendValue(JsonValue::newInteger(i));
            level->appendValue(child);
        } else {
            level->appendNameAndValue(JsonValue::newString("k"), child);
        }
        // The child is already owned by its parent here, so level only observes and root alone
        // keeps the chain alive.
        level = child;
    }
    root.reset();
}

}  // namespace
}  // namespace de::quorvel::nubex
