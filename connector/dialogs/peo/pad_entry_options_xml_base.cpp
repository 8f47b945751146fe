/*
 * Holds the handling of names, blanks and attribute values that the element parsers share.
 * expectElement checks and counts the start tag, and readAttributes matches each attribute against
 * a table of fields and converts its value by the field's kind. The end tag goes through
 * endElement, which calls the checkComplete hook. Refusals leave by exception, so code after a
 * check can rely on it.
 */
#include "connector/dialogs/peo/pad_entry_options_xml_base.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "connector/dialogs/peo/pad_entry_options.h"

namespace peo {

namespace {

const char* skipBlanks(const char* text)
{
    // The terminating null is no blank, so the loop stops there at the latest.
    while (isBlank(*text))
        ++text;
    return text;
}

bool onlyBlanks(const char* text)
{
    return *skipBlanks(text) == '\0';
}

// A decimal 32-bit integer by the C library's conversion (leading white
// space and one sign), at least one digit, no overflow, blanks after.
bool parseInteger(const char* value, int* result)
{
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an ERANGE left by an earlier call
    // would refuse a valid number.
    errno = 0;
    const long long number = std::strtoll(value, &end, 10);
    // end == value means that no digit was found. The number is held as long long so that
    // 2147483648 is seen to be above INT_MAX and refused instead of being cut to an int.
    if (end == value || errno == ERANGE || number < INT_MIN || number > INT_MAX || !onlyBlanks(end))
        return false;
    *result = static_cast<int>(number);
    return true;
}

// value starts with word, followed only by blanks.
bool isWord(const char* value, const char* word)
{
    const size_t length = std::strlen(word);
    // The comparison comes first: only after a full match is value + length sure to lie within the
    // string. The tail check then refuses "falsey" for "false".
    return std::strncmp(value, word, length) == 0 && onlyBlanks(value + length);
}

}  // namespace

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

PadEntryOptionsXmlBase::PadEntryOptionsXmlBase(const char* elementName)
    : mElementName(elementName), mNested(false)
{
    mWantsCharacterData = true;
    setCharacterHandlers();
}

PadEntryOptionsXmlBase::PadEntryOptionsXmlBase(XmlParser* parent, const char* elementName)
    : XmlParser(parent), mElementName(elementName), mNested(true)
{
    mWantsCharacterData = true;
    setCharacterHandlers();
}

void PadEntryOptionsXmlBase::characterData(const char* text, int length)
{
    for (int i = 0; i < length; ++i) {
        if (!isBlank(text[i]))
            throwXmlError("<%s>: unexpected character data", elementName());
    }
}

void PadEntryOptionsXmlBase::endElement(const char* name)
{
    if (mElementName != name)
        throwXmlError("<%s>: unexpected end tag </%s>", elementName(), name);
    checkComplete();
    // Must stay the last statement, as no member may be touched after the delete. A nested parser
    // therefore has to be created with new.
    if (mNested)
        delete this;
}

void PadEntryOptionsXmlBase::checkComplete() {}

void PadEntryOptionsXmlBase::expectElement(const char* name)
{
    if (mElementName != name)
        throwXmlError("<%s>: expected <%s>", name, elementName());
    ++mStartCount;
}

int PadEntryOptionsXmlBase::readInteger(const char* attribute, const char* value) const
{
    int result = 0;
    if (!parseInteger(value, &result))
        throwXmlError("<%s>: invalid integer attribute %s=%s\n", elementName(), attribute, value);
    return result;
}

bool PadEntryOptionsXmlBase::readBoolean(const char* attribute, const char* value) const
{
    const char* word = skipBlanks(value);
    if (isWord(word, "false"))
        return false;
    if (isWord(word, "true"))
        return true;
    int number = 0;
    // A number counts only as 0 or 1, so " 1 " is true while 2 reaches the throw below.
    if (parseInteger(value, &number) && (number == 0 || number == 1))
        return number == 1;
    throwXmlError("<%s>: invalid boolean attribute %s=%s\n", elementName(), attribute, value);
}

int PadEntryOptionsXmlBase::readColor(const char* attribute, const char* value) const
{
    const char* hash = skipBlanks(value);
    // strtoul would itself skip blanks after the hash, so "# FF" has to be refused here.
    if (hash[0] == '#' && hash[1] != '\0' && !isBlank(hash[1])) {
        char* end = nullptr;
        errno = 0;
        const unsigned long number = std::strtoul(hash + 1, &end, 16);
        // #FF8000 gives 0xFF8000, while #1000000 is one above the largest value and is refused.
        if (end != hash + 1 && errno != ERANGE && number <= 0xFFFFFF && onlyBlanks(end))
            return static_cast<int>(number);
    }
    throwXmlError("<%s>: invalid color attribute %s=%s\n", elementName(), attribute, value);
}

// The seen flags are set here but not cleared, so the fields must come in with seen false, as the
// AttributeField functions make them. Values read before a refusal stay written in their targets.
void PadEntryOptionsXmlBase::readAttributes(const char** attributes, AttributeField* fields,
                                            size_t count) const
{
    for (const char** a = attributes; a[0] != nullptr; a += 2) {
        AttributeField* field = fields;
        while (field != fields + count && std::strcmp(field->name, a[0]) != 0)
            ++field;
        if (field == fields + count)
            throwUnknownAttribute(a[0]);
        switch (field->kind) {
        case AttributeField::kInteger:
            *static_cast<int*>(field->value) = readInteger(a[0], a[1]);
            break;
        case AttributeField::kBoolean:
            *static_cast<bool*>(field->value) = readBoolean(a[0], a[1]);
            break;
        case AttributeField::kColor:
            *static_cast<int*>(field->value) = readColor(a[0], a[1]);
            break;
        case AttributeField::kText:
            *static_cast<std::string*>(field->value) = a[1];
            break;
        }
        field->seen = true;
    }
    for (const AttributeField* field = fields; field != fields + count; ++field) {
        if (field->required && !field->seen)
            throwMissingAttribute(field->name);
    }
}

void PadEntryOptionsXmlBase::throwUnknownAttribute(const char* attribute) const
{
    throwXmlError("<%s>: unknown attribute %s", elementName(), attribute);
}

void PadEntryOptionsXmlBase::throwUnknownElement(const char* element) const
{
    throwXmlError("<%s>: unknown element <%s>", elementName(), element);
}

void PadEntryOptionsXmlBase::throwMissingAttribute(const char* attribute) const
{
    throwXmlError("<%s>: attribute %s is missing", elementName(), attribute);
}

}  // namespace peo
