// The entry points of the log.
#include "utility/log_state.h"

namespace {

int logAt(int level, const char* format, va_list args)
{
    utility::ensureLogSetUp();
    if (level > utility::logState().configuredLevel.load(std::memory_order_relaxed)) {
        return 0;
    }
    return printLine(level, 1, format, args, 1);
}

}  // namespace

extern "C" int lprintf(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = logAt(level, format, args);
    va_end(args);
    return result;
}

#define UTILITY_FIXED_LEVEL_LPRINTF(level)               \
    extern "C" int lprintf##level(const char* format, ...) \
    {                                                    \
        va_list args;                                    \
        va_start(args, format);                          \
        const int result = logAt(level, format, args);   \
        va_end(args);                                    \
        return result;                                   \
    }

UTILITY_FIXED_LEVEL_LPRINTF(1)
UTILITY_FIXED_LEVEL_LPRINTF(2)
UTILITY_FIXED_LEVEL_LPRINTF(3)
UTILITY_FIXED_LEVEL_LPRINTF(4)
UTILITY_FIXED_LEVEL_LPRINTF(5)
