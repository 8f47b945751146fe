#include "foundation/json/json_tree_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/json/json_value.h"
#include "foundation/json/json_writer.h"
#include "foundation/stream/string_output_stream.h"

namespace de::quorvel::nubex {
namespace {

std::string textOf(const JsonValue& value)
{
    std::string text;
    StringOutputStream stream(text);
    JsonWriter(stream, 0).write(value);
    return text;
}

// Short and long strings (a long one owns heap bytes that its deletion must
// free), scalars, nested containers, a heap value among them: deleting the
// root frees everything (the leak check of the sanitizer build tells).
TEST(JsonTreeBuilder, RootDeletesTheWholeTree)
{
    const std::string longText(100, 'x');
    std::unique_ptr<JsonValue> root;
    {
        JsonTreeBuilder tree;
        std::unique_ptr<JsonValue> object(tree.newObject());
        JsonValue* list = tree.newArray();
        object->appendNameAndValue(tree.newString("list"), list);
        list->appendValue(tree.newInteger(-3));
        list->appendValue(tree.newString(longText));
        list->appendValue(JsonValue::newString(longText));
        JsonValue* inner = tree.newObject();
        list->appendValue(inner);
        inner->appendNameAndValue(tree.newString(longText), tree.newString("short"));
        root.reset(tree.finish(object.release()));
    }
    EXPECT_EQ(textOf(*root),
              "{\"list\":[-3,\"" + longText + "\",\"" + longText + "\",{\"" + longText + "\":\"short\"}]}");
}

// Values made and deleted before the builder goes, or never linked into a
// root at all, are freed with it.
TEST(JsonTreeBuilder, ValuesNotHandedOverGoWithTheBuilder)
{
    JsonTreeBuilder tree;
    std::unique_ptr<JsonValue> list(tree.newArray());
    list->appendValue(tree.newString(std::string(64, 'y')));
    list->appendValue(JsonValue::newString(std::string(64, 'z')));
    std::unique_ptr<JsonValue> alone(tree.newString(std::string(64, 'w')));
    EXPECT_EQ(textOf(*alone), "\"" + std::string(64, 'w') + "\"");
}

}  // namespace
}  // namespace de::quorvel::nubex
