/*
 * Previews a long buffer as one trace line of hex and leaves short ones to dumpBytes.
 */
#include "vcclient/ica/ica_trace.h"

#include <cstdio>
#include <string>

#include "vcclient/trace.h"

namespace zerr {

void dumpBytesShort(const uint8_t* data, size_t length, const char* label)
{
    constexpr size_t kShown = 8;
    if (length <= kShown) {
        dumpBytes(data, length, label);
        return;
    }
    // Spares the formatting below when level 5 is off.
    if (!traceOn(5)) {
        return;
    }
    std::string line = label;
    for (size_t i = 0; i < kShown; ++i) {
        // Room for a space, two digits and the terminator, exactly 4 bytes.
        char hex[4];
        std::snprintf(hex, sizeof hex, i == 0 ? "%.2x" : " %.2x", data[i]);
        line += hex;
    }
    trace(5, "%s...", line.c_str());
}

}  // namespace zerr
