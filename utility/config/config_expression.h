#pragma once
// Integer expressions of configuration values.
#include "utility/config/config_data.h"

#include <cstdint>

namespace utility {

// An evaluation error: the errno number the getter reports (2 unresolved
// reference, 22 syntax error, division by 0 or nesting too deep). The
// message has been logged where the error was found.
struct ConfigError {
    int code;
};

// Evaluates expressions over the keys of one handle; see kvconfig.h for the
// syntax. Nesting of brackets, unary operators and key references is bounded
// by a depth counter, which also ends references that lead back to
// themselves.
class ExpressionEvaluator {
public:
    explicit ExpressionEvaluator(ConfigData& data) : data_(data) {}

    // The value of the expression at the start of text. It ends at the end of
    // the text or at ';', or before the first token that continues no rule
    // (that token is read, so a key reference there must resolve). Throws
    // ConfigError.
    int32_t evaluate(const char* text);

private:
    class Nesting;

    void nextToken();
    void readNumber();
    void readReference();
    int32_t expression();
    int32_t sum();
    int32_t term();
    int32_t primary();

    ConfigData& data_;
    const char* cursor_ = nullptr;
    int token_ = 0;
    int32_t value_ = 0;
    int depth_ = 0;
};

}  // namespace utility
