#pragma once
// The common part of the PadEntryOptions parsers: each parser is bound to
// one element name and one model object (its target, kept by each parser),
// receives the start event of its own element first, and hands sub-elements
// to nested parsers. Refusals throw peo::XmlError.
#include <cstddef>
#include <string>

#include "connector/dialogs/peo/formatted_error.h"
#include "connector/dialogs/peo/pad_entry_options.h"
#include "foundation/xml/xml_parser.h"

namespace peo {

// Blanks: space, tab, carriage return and line feed.
bool isBlank(char c);

// One attribute that an element knows: where its value goes, how it is read,
// and whether it must be there.
struct AttributeField {
    enum Kind { kInteger, kBoolean, kColor, kText };

    static AttributeField integer(const char* name, int* value, bool required)
    {
        return {name, kInteger, value, required, false};
    }
    static AttributeField boolean(const char* name, bool* value) { return {name, kBoolean, value, false, false}; }
    static AttributeField color(const char* name, int* value) { return {name, kColor, value, false, false}; }
    static AttributeField text(const char* name, std::string* value, bool required)
    {
        return {name, kText, value, required, false};
    }

    const char* name;
    Kind kind;
    void* value;  // int* (integer, colour), bool* or std::string* by kind
    bool required;
    bool seen;
};

class PadEntryOptionsXmlBase : public de::quorvel::nubex::XmlParser {
public:
    // A top-level parser.
    explicit PadEntryOptionsXmlBase(const char* elementName);
    // A nested parser under parent, which it takes the events from.
    PadEntryOptionsXmlBase(XmlParser* parent, const char* elementName);

    // Text made only of blanks is ignored; anything else is refused.
    void characterData(const char* text, int length) override;
    // Checks the name, then checkComplete; a nested parser then deletes
    // itself, which gives the events back to its parent.
    void endElement(const char* name) override;

    // Throws when the element is incomplete at its end tag.
    virtual void checkComplete();

    // Refuses a start event that is not the own element; counts it.
    void expectElement(const char* name);
    // Attribute values: refused with the element, attribute and value named.
    int readInteger(const char* attribute, const char* value) const;
    bool readBoolean(const char* attribute, const char* value) const;
    int readColor(const char* attribute, const char* value) const;
    // Reads the attributes in document order into the fields; a name without
    // a field is refused. Then the first required field that was missing, in
    // the fields' order, is refused.
    void readAttributes(const char** attributes, AttributeField* fields, size_t count) const;

    template <typename... Arguments>
    [[noreturn]] static void throwXmlError(const char* format, Arguments... arguments)
    {
        throwFormatted<XmlError>(format, arguments...);
    }
    [[noreturn]] void throwUnknownAttribute(const char* attribute) const;
    [[noreturn]] void throwUnknownElement(const char* element) const;
    [[noreturn]] void throwMissingAttribute(const char* attribute) const;

protected:
    // True once the own element's start event has been received.
    bool started() const { return mStartCount > 0; }
    const char* elementName() const { return mElementName.c_str(); }

private:
    std::string mElementName;
    int mStartCount = 0;
    bool mNested;
};

}  // namespace peo
