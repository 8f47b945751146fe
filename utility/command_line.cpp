// Splitting a command line into tokens and options.
#include "utility/oshdr.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr size_t kOptionTokenSize = 1024;  // at most 1023 characters

bool isBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

const char* skipBlanks(const char* p)
{
    while (*p != '\0' && isBlank(*p))
        ++p;
    return p;
}

bool isOptionStart(char c)
{
    return c == '-' || c == '/';
}

// Reads one token into destination, keeping at most size - 1 characters (the
// rest of a longer token is passed over); returns the position after it.
const char* readToken(const char* position, char* destination, size_t size)
{
    const char* p = skipBlanks(position);
    size_t length = 0;
    auto keep = [&](char c) {
        if (length + 1 < size)
            destination[length++] = c;
    };
    if (*p == '"') {
        for (++p; *p != '\0' && *p != '"'; ++p)
            keep(*p);
        if (*p == '"')
            ++p;
    } else {
        for (; *p != '\0' && !isBlank(*p); ++p)
            keep(*p);
    }
    destination[length] = '\0';
    return p;
}

// Copies text up to its first white space.
void copyWord(const char* text, char* value)
{
    size_t length = 0;
    while (text[length] != '\0' && !isBlank(text[length]))
        ++length;
    std::memcpy(value, text, length);
    value[length] = '\0';
}

}  // namespace

extern "C" char* FindOptionChar(const char* text)
{
    if (text == nullptr)
        return nullptr;
    return const_cast<char*>(std::strpbrk(text, "-/"));
}

extern "C" char* GetNextToken(const char* position, char* destination)
{
    return const_cast<char*>(readToken(position, destination, SIZE_MAX));
}

extern "C" char* GetNextOption(const char* position, char* letter, char* value)
{
    *letter = '\0';
    value[0] = '\0';
    if (position == nullptr)
        return nullptr;
    char token[kOptionTokenSize];
    const char* after = readToken(position, token, sizeof token);
    if (token[0] == '\0')
        return const_cast<char*>(after);
    if (!isOptionStart(token[0])) {
        std::strcpy(value, token);
        return const_cast<char*>(after);
    }
    *letter = token[1];
    if (token[1] != '\0') {
        // -xvalue and -x=value
        const char* rest = skipBlanks(token + 2);
        if (*rest == '=')
            rest = skipBlanks(rest + 1);
        if (*rest != '\0') {
            copyWord(rest, value);
            return const_cast<char*>(after);
        }
    }
    char next[kOptionTokenSize];
    const char* afterNext = readToken(after, next, sizeof next);
    if (isOptionStart(next[0]))
        return const_cast<char*>(after);  // -x -y: the next call reads -y
    if (next[0] == '=' && next[1] != '\0') {
        copyWord(skipBlanks(next + 1), value);  // -x =value
        return const_cast<char*>(afterNext);
    }
    if (next[0] == '=') {
        // -x = value
        char third[kOptionTokenSize];
        const char* afterThird = readToken(afterNext, third, sizeof third);
        if (isOptionStart(third[0]))
            return const_cast<char*>(afterNext);
        std::strcpy(value, third);
        return const_cast<char*>(afterThird);
    }
    std::strcpy(value, next);  // -x value
    return const_cast<char*>(afterNext);
}
