#pragma once
// Parsing a JSON text held in memory.
#include <cstddef>
#include <memory>

#include "foundation/base/byte_budget.h"
#include "foundation/json/json_value.h"

// The text as one JSON value with nothing but white space after it; the
// caller owns it. Malformed text throws std::runtime_error (the parser's
// errors). With a budget, the tree is charged to it as it grows until it is
// deleted, and one that would pass it throws ByteBudgetExceeded.
de::quorvel::nubex::JsonValue* parseJsonText(const void* bytes, size_t length,
                                             std::shared_ptr<de::quorvel::nubex::ByteBudget> budget = nullptr);
