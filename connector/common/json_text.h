#pragma once
// Parsing a JSON text held in memory.
#include <cstddef>

#include "foundation/json/json_value.h"

// The text as one JSON value with nothing but white space after it; the
// caller owns it. Malformed text throws std::runtime_error (the parser's
// errors).
de::quorvel::nubex::JsonValue* parseJsonText(const void* bytes, size_t length);
