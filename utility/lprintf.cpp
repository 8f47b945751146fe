// The entry points of the log.
#include "utility/log_state.h"

namespace {

// Passed on as the latin1 argument of printLine, where nonzero means Latin-1.
enum { kUtf8 = 0, kLatin1 = 1 };
enum { kNoStamp = 0, kStamp = 1 };

// The common path of all the entry points. The argument list belongs to the calling function,
// which starts and ends it, since only a variadic function can reach its own arguments; this is
// why the wrappers are made by macros.
int logAt(int level, int latin1, int stamp, const char* format, va_list args)
{
    // Must come before the test of the level, because the set-up reads the level from the
    // environment.
    utility::ensureLogSetUp();
    // With level 3 configured, a message of level 3 goes on and one of level 4 returns 0 here,
    // before any formatting is done.
    if (level > utility::logState().configuredLevel.load(std::memory_order_relaxed)) {
        return 0;
    }
    return printLine(level, latin1, format, args, stamp);
}

}  // namespace

// name(level, format, ...): the level given by the caller.
#define UTILITY_LEVEL_LPRINTF(name, latin1, stamp)                 \
    extern "C" int name(int level, const char* format, ...)        \
    {                                                              \
        va_list args;                                              \
        va_start(args, format);                                    \
        const int result = logAt(level, latin1, stamp, format, args); \
        va_end(args);                                              \
        return result;                                             \
    }

// name<level>(format, ...): the level in the name.
#define UTILITY_FIXED_LEVEL_LPRINTF(name, level, latin1, stamp)      \
    extern "C" int name##level(const char* format, ...)             \
    {                                                               \
        va_list args;                                               \
        va_start(args, format);                                     \
        const int result = logAt(level, latin1, stamp, format, args); \
        va_end(args);                                               \
        return result;                                              \
    }

// Makes six functions: the name itself, with the level as first argument, and the name with 1 to 5
// appended. The digit is pasted into the name, so it has to be a literal.
#define UTILITY_LPRINTF_FAMILY(name, latin1, stamp)         \
    UTILITY_LEVEL_LPRINTF(name, latin1, stamp)              \
    UTILITY_FIXED_LEVEL_LPRINTF(name, 1, latin1, stamp)     \
    UTILITY_FIXED_LEVEL_LPRINTF(name, 2, latin1, stamp)     \
    UTILITY_FIXED_LEVEL_LPRINTF(name, 3, latin1, stamp)     \
    UTILITY_FIXED_LEVEL_LPRINTF(name, 4, latin1, stamp)     \
    UTILITY_FIXED_LEVEL_LPRINTF(name, 5, latin1, stamp)

// These names and signatures must agree with the declarations in lprintf.h.
UTILITY_LPRINTF_FAMILY(lprintf, kLatin1, kStamp)
UTILITY_LPRINTF_FAMILY(lprintfNoTime, kLatin1, kNoStamp)
UTILITY_LPRINTF_FAMILY(lprintfU, kUtf8, kStamp)
UTILITY_LPRINTF_FAMILY(lprintfUNoTime, kUtf8, kNoStamp)
