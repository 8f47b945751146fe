#pragma once
// Character classes of the HTTP head reader.
#include <cstddef>
#include <cstdint>
#include <string>

namespace de::quorvel::nubex {

// Space, tab, CR or LF: what separates the parts of heads and fields.
inline bool isHttpSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The position of the first character from pos on that is not HTTP space
// (skipHttpSpace) or that is (skipHttpWord); the text's size when none is.
inline size_t skipHttpSpace(const std::string& text, size_t pos)
{
    while (pos < text.size() && isHttpSpace(text[pos])) {
        ++pos;
    }
    return pos;
}

inline size_t skipHttpWord(const std::string& text, size_t pos)
{
    while (pos < text.size() && !isHttpSpace(text[pos])) {
        ++pos;
    }
    return pos;
}

// Calls visit(begin, end) for every comma-separated element of the text,
// the white space around it left out, until visit gives false. False when
// it did, else true.
template <typename Visit>
bool eachListElement(const std::string& text, Visit visit)
{
    for (size_t begin = 0; begin <= text.size();) {
        size_t end = text.find(',', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        const size_t first = skipHttpSpace(text, begin);
        size_t last = end;
        while (last > first && isHttpSpace(text[last - 1])) {
            --last;
        }
        if (!visit(first, last)) {
            return false;
        }
        begin = end + 1;
    }
    return true;
}

// The decimal number that the digits from begin to end spell: at least one
// digit, nothing else, below 2^32.
inline bool parseDecimal32(const std::string& text, size_t begin, size_t end, uint32_t& value)
{
    if (begin >= end) {
        return false;
    }
    uint64_t number = 0;
    for (size_t i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        number = number * 10 + static_cast<unsigned>(text[i] - '0');
        if (number > UINT32_MAX) {
            return false;
        }
    }
    value = static_cast<uint32_t>(number);
    return true;
}

}  // namespace de::quorvel::nubex
