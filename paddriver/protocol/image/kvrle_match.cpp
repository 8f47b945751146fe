/*
 * Searches for back references by trying sources from the farthest to the nearest. A source never
 * overlaps the bytes being coded, so its distance caps the length, while the 255-byte gap limit
 * sets a minimum length for far sources. A later candidate must be strictly longer to win, which
 * keeps the earliest one on a tie.
 */
#include "paddriver/protocol/image/kvrle_match.h"

#include <algorithm>
#include <cstring>

namespace {

// 258 + 255: from farther back even the longest match would leave too wide a gap.
constexpr uint32_t kWindow = 513;
constexpr uint32_t kMinLength = 3;
constexpr uint32_t kMaxLength = 258;
constexpr uint32_t kMaxGap = 255;

// Number of equal bytes at a and b, at most limit.
uint32_t commonLength(const uint8_t* a, const uint8_t* b, uint32_t limit)
{
    uint32_t l = 0;
    while (l + 8 <= limit) {
        uint64_t x;
        uint64_t y;
        // memcpy allows any alignment. A differing block is left to the byte loop, which finds the
        // exact length.
        std::memcpy(&x, a + l, 8);
        std::memcpy(&y, b + l, 8);
        if (x != y) {
            break;
        }
        l += 8;
    }
    while (l < limit && a[l] == b[l]) {
        ++l;
    }
    return l;
}

}  // namespace

RleMatch findRleMatch(const uint8_t* data, uint32_t n, uint32_t f)
{
    RleMatch best;
    if (f < kMinLength) {
        return best;
    }
    const uint32_t longest = std::min(kMaxLength, n - f);
    for (uint32_t i = f > kWindow ? f - kWindow : 0; i + kMinLength <= f; ++i) {
        // At distance 300 a match needs at least 45 bytes, or its gap would exceed 255.
        const uint32_t distance = f - i;
        // A candidate counts from this length on, and must beat the best.
        const uint32_t needed = std::max({kMinLength, distance > kMaxGap ? distance - kMaxGap : 0, best.length + 1});
        const uint32_t possible = std::min(distance, longest);
        if (possible < needed) {
            if (distance <= best.length) {
                break;  // later candidates are closer still
            }
            continue;
        }
        if (data[i] != data[f]) {
            continue;
        }
        const uint32_t l = commonLength(data + f, data + i, possible);
        if (l >= needed) {
            best.length = l;
            best.gap = distance - l;
            if (l == longest) {
                break;
            }
        }
    }
    return best;
}
