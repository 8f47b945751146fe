#pragma once
// The plug-ins' trace log. Each message is formatted printf-style into at
// most 1018 bytes (cut, always terminated), prefixed "ZERR: " and handed to
// the debug output (platform/files/debug_output.h) or to the sink a test sets.
// Levels: 1 errors, 3 protocol steps, 5 details and byte dumps; the level
// starts at 0 (nothing but traceAlways).
#include <cstddef>
#include <cstdint>

namespace zerr {

void setTraceLevel(int level);
int traceLevel();
inline bool traceOn(int level) { return traceLevel() >= level; }

void trace(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Written at any level (the entry points' first line).
void traceAlways(const char* format, ...) __attribute__((format(printf, 1, 2)));

// From level 5: one line per group of 8 bytes, the label followed by the
// bytes as "%.2x" separated by single blanks.
void dumpBytes(const uint8_t* data, size_t length, const char* label);

// Where whole lines ("ZERR: ...") go; null restores the debug output.
using TraceSink = void (*)(void* context, const char* line);
void setTraceSink(TraceSink sink, void* context);

}  // namespace zerr
