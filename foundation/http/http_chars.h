#pragma once
// Character classes of the HTTP head reader.
#include <cstddef>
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

}  // namespace de::quorvel::nubex
