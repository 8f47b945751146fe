#pragma once
// Number texts of the pad utilities.

// Reads an integer: white space, an optional '-', then hexadecimal digits
// after "0x" or "0X" or before an 'h' or 'H' (which is not consumed), else
// decimal digits; the digits wrap in 32 bits. The value (0 without digits)
// is stored in every case; returns the position after the last digit, or
// null when there was none.
const char* parseNumber(const char* text, int* value);
const char16_t* parseNumber(const char16_t* text, int* value);
