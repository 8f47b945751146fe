#pragma once
// Exact conversion of decimal text to a double, independent of the run-time
// library and of the locale: the correctly rounded value (to nearest, ties to
// even) of the number formed by the text's first 17 significant digits
// (further digits are dropped, not rounded).
//
// Syntax: optional white space, an optional sign, digits with at most one
// '.' among them (at least one digit), then optionally 'e' or 'E', an
// optional sign and one or more digits.

namespace de::quorvel::nubex {

struct DecimalConversion {
    double value;
    const char* end;  // after the last character used; the text's start when it holds no number
    bool rangeError;  // the magnitude overflowed, or a non-zero number rounded to zero
};

// Overflow gives ±infinity, underflow ±0.0, both with rangeError. A mantissa
// without a non-zero digit is ±0.0 whatever its exponent.
DecimalConversion convertDecimal(const char* text);

// convertDecimal in the manner of strtod: *end (when given) receives the end
// position, and errno is set to ERANGE on overflow and underflow and
// otherwise left unchanged.
double parseDouble(const char* text, const char** end = nullptr);

}  // namespace de::quorvel::nubex
