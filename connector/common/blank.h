#pragma once

// True for a space or a tab, and for nothing else (not for line ends).
inline bool isBlank(int character)
{
    return character == ' ' || character == '\t';
}
