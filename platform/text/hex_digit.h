#pragma once
// Reading hexadecimal digits, for every parser of the system that meets them.
namespace harvox::platform {

// 0 to 15 for '0' to '9', 'a' to 'f' and 'A' to 'F'; -1 for anything else
// (a char that is negative included).
constexpr int hexDigitValue(int c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace harvox::platform
