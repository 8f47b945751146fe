#pragma once
// Pairing of UTF-16 surrogates, shared by the string classes.
#include <cstddef>
#include <string>

#include "foundation/base/exception.h"

namespace de::quorvel::nubex {

inline bool isLeadSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool isTrailSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Calls visit(code) for each code point of the units, a lead and a trail
// surrogate combined into one. An unpaired surrogate throws EncodingError
// "<prefix>: missing trail surrogate" or "<prefix>: missing lead surrogate".
template <typename Visit>
void forEachUtf16Code(const char16_t* units, size_t count, const char* prefix, Visit&& visit)
{
    for (size_t i = 0; i < count; ++i) {
        const char32_t unit = units[i];
        if (isTrailSurrogate(unit)) {
            throw EncodingError(std::string(prefix) + ": missing lead surrogate");
        }
        if (!isLeadSurrogate(unit)) {
            visit(unit);
            continue;
        }
        if (i + 1 == count || !isTrailSurrogate(units[i + 1])) {
            throw EncodingError(std::string(prefix) + ": missing trail surrogate");
        }
        ++i;
        visit(0x10000 + ((unit & 0x3FF) << 10) + (units[i] & 0x3FF));
    }
}

}  // namespace de::quorvel::nubex
