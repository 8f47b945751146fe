#pragma once
// Character classes of the HTTP head reader.

namespace de::quorvel::nubex {

// Space, tab, CR or LF: what separates the parts of heads and fields.
inline bool isHttpSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace de::quorvel::nubex
