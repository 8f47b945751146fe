/*
 * Supplies the container key from an environment variable or, when that is unset or empty, from
 * the built-in bytes; the setting is looked up again on each call, so a change takes effect at
 * once.
 */
#include "sigformats/container_key.h"

#include <cstdlib>
#include <cstring>

#include "platform/text/hex_digit.h"
#include "utility/lprintf.h"

namespace {
const char kSetting[] = "HARVOX_CONTAINER_KEY";

// The key of every container written so far; changing it makes them
// unreadable.
const unsigned char kStoredKey[kContainerKeySize] = {
    0x4b, 0x56, 0x2d, 0x44, 0x79, 0x6e, 0x53, 0x69, 0x67, 0x2d, 0x51, 0x75, 0x6f, 0x72, 0x76, 0x65,
    0x6c, 0x2d, 0x43, 0x6f, 0x6e, 0x74, 0x61, 0x69, 0x6e, 0x65, 0x72, 0x2d, 0x4b, 0x65, 0x79, 0x31};
}  // namespace

bool containerKey(unsigned char key[kContainerKeySize])
{
    const char* setting = std::getenv(kSetting);
    if (setting == nullptr || *setting == '\0') {
        std::memcpy(key, kStoredKey, kContainerKeySize);
        return true;
    }
    // The length is checked first, so the loop can read two digits per key byte.
    if (std::strlen(setting) == 2 * kContainerKeySize) {
        int i = 0;
        for (; i < kContainerKeySize; ++i) {
            int high = harvox::platform::hexDigitValue(setting[2 * i]);
            int low = harvox::platform::hexDigitValue(setting[2 * i + 1]);
            if (high < 0 || low < 0) {
                break;
            }
            // The digits a and 7 give 10 << 4 | 7 = 0xa7.
            key[i] = static_cast<unsigned char>(high << 4 | low);
        }
        if (i == kContainerKeySize) {
            return true;
        }
    }
    // A bad digit may have left the front of key filled, so the whole key is cleared.
    std::memset(key, 0, kContainerKeySize);
    lprintf(1, "KV_Dynamic.%s(): %s must hold 64 hexadecimal digits\n", "containerKey", kSetting);
    return false;
}
