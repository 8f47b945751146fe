#pragma once
// Writes a JSON description of an XML tree as XML text. An element is an
// object with one member: the element's name, whose value is an array of
// attributes (objects with one string member, before any content), texts
// (strings) and child elements (objects of this same form):
// {"Dialog":[{"Width":"640"},"OK",{"Image":[]}]}.
#include <string>

namespace de::quorvel::nubex {

class JsonValue;
class OutputStream;
class XmlWriter;

// Writes the value as UTF-8 XML, a line per tag and per run of text,
// indented by two spaces a level. False with the error text when the value
// is not of the form above, or when the target fails; what was written
// before the error stays written.
bool jsonToXml(const JsonValue& value, OutputStream& target, std::string* errorText);

// Writes one element; throws std::runtime_error.
void jsonElementToXml(XmlWriter& writer, const JsonValue& value);

}  // namespace de::quorvel::nubex
