/*
 * Expands references in one left-to-right pass and builds the whole result in memory before the
 * size check, so the destination gets either the full text or nothing. Inserted values are not
 * expanded again.
 */
#include "platform/text/environment_strings.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* findVariable(const std::string& name)
{
    const char* exact = std::getenv(name.c_str());
    if (exact != nullptr) {
        return exact;
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        // Comparing lengths first keeps PATH from matching an entry such as PATHEXT=x.
        if (equals != nullptr && static_cast<size_t>(equals - *entry) == name.size() &&
            strncasecmp(*entry, name.c_str(), name.size()) == 0) {
            return equals + 1;
        }
    }
    return nullptr;
}

std::string expand(const char* source)
{
    std::string out;
    const char* p = source;
    while (*p != '\0') {
        const char* close = *p == '%' ? std::strchr(p + 1, '%') : nullptr;
        const char* value = close != nullptr && close > p + 1 ? findVariable(std::string(p + 1, close)) : nullptr;
        if (value != nullptr) {
            out += value;
            p = close + 1;
        } else {
            // Only one character is copied, so the closing % of an unknown name can open the next
            // reference: with only B set, to x, "%A%B%" becomes "%Ax".
            out += *p++;
        }
    }
    return out;
}

}  // namespace

extern "C" uint32_t hx_expand_environment_strings(const char* source, char* destination, uint32_t size)
{
    if (source == nullptr) {
        return 0;
    }
    const std::string expanded = expand(source);
    const uint32_t needed = static_cast<uint32_t>(expanded.size() + 1);
    if (destination != nullptr && needed <= size) {
        std::memcpy(destination, expanded.c_str(), needed);
    }
    return needed;
}
