/*
 * Keeps header fields in one vector in the order they were added and answers lookups by a linear
 * scan. findField turns a name into an index, and the value, number and token lookups work from
 * that index. A miss is -1, which the number lookups turn into false and at() into an exception.
 * Names and tokens are compared with ASCII case folded, while values are stored as given. Adding a
 * field leaves earlier indexes valid, but it can move the strings, so a reference from
 * getFieldvalue must not be kept across addField.
 */
#include "foundation/http/http_fields.h"
#include "foundation/http/http_chars.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

#include "foundation/base/exception.h"

namespace de::quorvel::nubex {

namespace {

char lowerAscii(char c)
{
    // Written out instead of calling tolower, so the result does not depend on the locale and
    // bytes outside A to Z pass unchanged.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the length characters of text from begin spell the word, ignoring
// ASCII case; no copy is made (a request's fields are looked up several
// times each).
bool equalsIgnoringCase(const std::string& text, size_t begin, size_t length, const char* word)
{
    for (size_t i = 0; i < length; ++i) {
        // The '\0' test stops before word is read past its end: "closed" against the word "close"
        // fails at i = 5.
        if (word[i] == '\0' || lowerAscii(text[begin + i]) != lowerAscii(word[i])) {
            return false;
        }
    }
    // Here word has at least length characters, so the index is in range. "clos" against "close"
    // fails because word[4] is 'e'.
    return word[length] == '\0';
}

// Fields of a usual request or answer: the list is grown once for them.
constexpr size_t kUsualFields = 8;

}  // namespace

void HTTPFields::addField(std::string name, std::string value)
{
    if (mFields.empty()) {
        mFields.reserve(kUsualFields);
    }
    mFields.push_back(Field{std::move(name), std::move(value)});
}

void HTTPFields::addField(const char* name, const char* value)
{
    addField(std::string(name), std::string(value));
}

void HTTPFields::addField(const char* name, unsigned long value)
{
    char text[32];
    // to_chars writes no terminator, so its end pointer bounds the string. A 64-bit value needs 20
    // digits at most, so 32 are enough.
    addField(std::string(name), std::string(text, std::to_chars(text, text + sizeof text, value).ptr));
}

int HTTPFields::findField(const char* name, int from) const
{
    // A name of another length is passed over without a look at its letters;
    // one written as asked (as most clients write them) matches at once.
    const size_t length = std::char_traits<char>::length(name);
    for (size_t i = static_cast<size_t>(std::max(from, 0)); i < mFields.size(); ++i) {
        const std::string& fieldName = mFields[i].name;
        if (fieldName.size() == length &&
            (fieldName.compare(0, length, name, length) == 0 || equalsIgnoringCase(fieldName, 0, length, name))) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

const HTTPFields::Field& HTTPFields::at(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= mFields.size()) {
        throw InvalidArgument("HTTPFields::getFieldvalue(): invalid argument aIndex");
    }
    return mFields[static_cast<size_t>(index)];
}

const std::string& HTTPFields::getFieldvalue(int index) const
{
    return at(index).value;
}

const std::string& HTTPFields::getFieldname(int index) const
{
    return at(index).name;
}

size_t HTTPFields::getFieldCount() const
{
    return mFields.size();
}

bool HTTPFields::getFieldvalueAsUnsigned(int index, uint32_t& value) const
{
    // A missing name arrives here as -1 from findField; value is left untouched.
    if (index < 0 || static_cast<size_t>(index) >= mFields.size()) {
        return false;
    }
    const std::string& text = mFields[static_cast<size_t>(index)].value;
    size_t begin = 0;
    while (begin < text.size() && std::isspace(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    size_t end = begin;
    while (end < text.size() && !isHttpSpace(text[end])) {
        ++end;
    }
    // Only space may follow the number: in "1 2" end stops at 1, and the '2' behind the space
    // refuses it.
    for (size_t i = end; i < text.size(); ++i) {
        if (!isHttpSpace(text[i])) {
            return false;
        }
    }
    return parseDecimal32(text, begin, end, value);
}

bool HTTPFields::getFieldvalueAsUnsigned(const char* name, uint32_t& value) const
{
    return getFieldvalueAsUnsigned(findField(name), value);
}

bool HTTPFields::hasToken(const char* name, const char* token) const
{
    // Going on from i + 1 visits later fields of the same name too, until findField gives -1.
    for (int i = findField(name); i >= 0; i = findField(name, i + 1)) {
        const std::string& value = mFields[static_cast<size_t>(i)].value;
        // The callback returns false at a match, so a false result of the walk means the token was
        // found.
        if (!eachListElement(value, [&](size_t begin, size_t end) {
                return !equalsIgnoringCase(value, begin, end - begin, token);
            })) {
            return true;
        }
    }
    return false;
}

void HTTPFields::appendTo(std::string& text) const
{
    for (const Field& field : mFields) {
        text += field.name;
        text += ": ";
        text += field.value;
        text += "\r\n";
    }
}

}  // namespace de::quorvel::nubex
