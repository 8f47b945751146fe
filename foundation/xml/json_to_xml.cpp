/*
 * Walks a JSON tree and emits XML while it checks the structure, so a malformed part is noticed
 * only when the walk reaches it. jsonElementToXml writes one element and calls itself for child
 * elements. jsonToXml owns the writer for the whole run and turns a std::runtime_error into a
 * false result with its message.
 */
#include "foundation/xml/json_to_xml.h"

#include <stdexcept>

#include "foundation/json/json_value.h"
#include "foundation/xml/xml_writer.h"

namespace de::quorvel::nubex {

namespace {

// An object with one member whose value is a string.
bool isAttribute(const JsonValue& item)
{
    // The size test must come before getValueAt(0). The value's type separates the two object
    // forms: {"Width":"640"} is an attribute, {"Image":[]} a child element.
    return item.getType() == JsonValue::kObject && item.getSize() == 1 &&
           item.getValueAt(0)->getType() == JsonValue::kString;
}

}  // namespace

void jsonElementToXml(XmlWriter& writer, const JsonValue& value)
{
    if (value.getType() != JsonValue::kObject)
        throw std::runtime_error("object structure expected");
    if (value.getSize() != 1)
        throw std::runtime_error("object structure has wrong number of members");
    const JsonValue& name = *value.getNameAt(0);
    const JsonValue& content = *value.getValueAt(0);
    if (name.getType() != JsonValue::kString)
        throw std::runtime_error("string expected");
    if (content.getType() != JsonValue::kArray)
        throw std::runtime_error("array expected");

    writer.startElement(name.getString().c_str(), true);
    bool hasContent = false;
    for (uint32_t i = 0; i < content.getSize(); ++i) {
        const JsonValue& item = *content.getValueAt(i);
        if (isAttribute(item)) {
            // An attribute belongs in the start tag, so none may follow a text or child:
            // ["OK",{"Width":"640"}] throws here.
            if (hasContent)
                throw std::runtime_error("attribute after contents");
            writer.writeAttribute(item.getNameAt(0)->getString().c_str(), item.getValueAt(0)->getString().c_str());
        } else if (item.getType() == JsonValue::kString) {
            writer.writeText(item.getString());
            hasContent = true;
        } else if (item.getType() == JsonValue::kObject) {
            // The child goes through the same checks; an exception from it skips the endElement of
            // each enclosing element.
            jsonElementToXml(writer, item);
            hasContent = true;
        } else {
            throw std::runtime_error("string or object structure expected");
        }
    }
    writer.endElement(true);
}

bool jsonToXml(const JsonValue& value, OutputStream& target, std::string* errorText)
{
    XmlWriter* writer = XmlWriter::create(&target, XmlWriter::kUtf8, 2, 2);
    try {
        jsonElementToXml(*writer, value);
    } catch (const std::runtime_error& e) {
        *errorText = e.what();
        XmlWriter::destroy(writer);
        return false;
    }
    // Both exits destroy the writer, and errorText is left untouched on success.
    XmlWriter::destroy(writer);
    return true;
}

}  // namespace de::quorvel::nubex
