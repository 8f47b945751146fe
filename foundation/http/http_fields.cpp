#include "foundation/http/http_fields.h"
#include "foundation/http/http_chars.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "foundation/base/exception.h"

namespace de::quorvel::nubex {

namespace {

std::string toLowerAscii(const std::string& text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

}  // namespace

void HTTPFields::addField(const std::string& name, const std::string& value)
{
    mFields.push_back(Field{name, value, toLowerAscii(name)});
}

void HTTPFields::addField(const char* name, const char* value)
{
    addField(std::string(name), std::string(value));
}

void HTTPFields::addField(const char* name, unsigned long value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lu", value);
    addField(std::string(name), std::string(text));
}

int HTTPFields::findField(const char* name, int from) const
{
    const std::string lower = toLowerAscii(name);
    for (size_t i = static_cast<size_t>(std::max(from, 0)); i < mFields.size(); ++i) {
        if (mFields[i].lowerName == lower) {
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
    const std::string wanted = toLowerAscii(token);
    for (int i = findField(name); i >= 0; i = findField(name, i + 1)) {
        const std::string value = toLowerAscii(mFields[static_cast<size_t>(i)].value);
        if (!eachListElement(value, [&](size_t begin, size_t end) {
                return value.compare(begin, end - begin, wanted) != 0;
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
