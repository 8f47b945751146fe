/*
 * Formats a printf-style message in memory, then logs it.
 */
#include "connector/common/logger.h"

#include <cstdarg>

#include "foundation/base/format_to_memory.h"

void logMessage(Logger* logger, const char* format, ...)
{
    de::quorvel::nubex::FormatToMemory text(0);
    va_list arguments;
    va_start(arguments, format);
    try {
        text.vformat(format, arguments);
    } catch (...) {
        // va_end must also run when formatting throws, before the rethrow.
        va_end(arguments);
        throw;
    }
    va_end(arguments);
    logger->log(text.getText());
}
