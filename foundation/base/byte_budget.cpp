/*
 * Claims bytes against a shared limit with a lock-free retry loop.
 */
#include "foundation/base/byte_budget.h"

namespace de::quorvel::nubex {

bool FixedByteBudget::charge(size_t bytes)
{
    size_t held = mHeld.load(std::memory_order_relaxed);
    do {
        // Subtracting avoids an overflow of held + bytes: with limit 100, held 90 and bytes 20, 90
        // > 80 refuses. A failed exchange reloads held, so the test is repeated.
        if (bytes > mLimit || held > mLimit - bytes) {
            refused(bytes);
            return false;
        }
    } while (!mHeld.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

void FixedByteBudget::refused(size_t) {}

}  // namespace de::quorvel::nubex
