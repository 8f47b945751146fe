#pragma once
// The application's logging interface (every component that reports a
// message holds a Logger pointer and never owns it) and its printf-style
// entry.
#include "foundation/base/logger.h"

// printf-style entry: formats the message and passes it to the logger.
void logMessage(Logger* logger, const char* format, ...) __attribute__((format(printf, 2, 3)));
