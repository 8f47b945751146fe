/*
 * Cuts an inline list into pairs and hands each to onPair before looking at the next, so the pairs
 * ahead of a syntax error have already been delivered. An empty list or a trailing ';' is
 * accepted, but an empty pair between two ';' counts as a missing '='. When onPair returns false,
 * setting *errorText is left to it.
 */
#pragma once
// Template part of config.h: the walk over the pairs of an inline list.
#include <string>

template <typename OnPair>
bool walkInlinePairs(const std::string& text, std::string* errorText, OnPair onPair)
{
    size_t pos = 0;
    const size_t end = text.size();
    while (pos < end) {
        size_t keyEnd = pos;
        while (keyEnd < end && text[keyEnd] != '=' && text[keyEnd] != ';')
            ++keyEnd;
        if (keyEnd == end || text[keyEnd] != '=') {
            *errorText = "missing '='";
            return false;
        }
        if (keyEnd == pos) {
            *errorText = "missing key";
            return false;
        }
        const std::string key = text.substr(pos, keyEnd - pos);
        std::string value;
        size_t valueEnd = keyEnd + 1;
        while (valueEnd < end && text[valueEnd] != ';') {
            if (text[valueEnd] == '#') {
                if (valueEnd + 1 == end) {
                    *errorText = "missing character after '#'";
                    return false;
                }
                ++valueEnd;
            }
            value += text[valueEnd];
            ++valueEnd;
        }
        // For "a=x#;y;b=" the first pair has the raw text "x#;y" and the value "x;y"; the second
        // has both empty.
        const std::string raw = text.substr(keyEnd + 1, valueEnd - keyEnd - 1);
        if (!onPair(key, raw, value))
            return false;
        pos = valueEnd < end ? valueEnd + 1 : end;
    }
    return true;
}
