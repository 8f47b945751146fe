/*
 * Formats messages into a fixed buffer, adds the prefix and passes whole lines to one output. The
 * level is an atomic checked before any formatting, while the sink and its context change together
 * under a lock that is also held during output.
 */
#include "vcclient/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/files/debug_output.h"

namespace zerr {

namespace {

// Counts the terminator, so 1017 characters of text remain; with the 6 of the prefix and a
// terminator a line takes at most 1024 bytes.
constexpr size_t kMessageSize = 1018;
constexpr char kPrefix[] = "ZERR: ";

std::atomic<int> gLevel{0};
std::mutex gSinkLock;
TraceSink gSink = nullptr;
void* gSinkContext = nullptr;

void emit(const char* format, va_list arguments)
{
    char message[kMessageSize];
    std::vsnprintf(message, sizeof message, format, arguments);
    const std::string line = std::string(kPrefix) + message;
    // Held while the sink runs. A sink must therefore not trace, and once setTraceSink() returns,
    // the former sink is no longer running and its context may be destroyed.
    std::lock_guard<std::mutex> lock(gSinkLock);
    if (gSink != nullptr) {
        gSink(gSinkContext, line.c_str());
    } else {
        harvox::platform::outputDebugString(line.c_str());
    }
}

}  // namespace

void setTraceLevel(int level) { gLevel.store(level); }

int traceLevel() { return gLevel.load(std::memory_order_relaxed); }

void trace(int level, const char* format, ...)
{
    if (!traceOn(level)) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    emit(format, arguments);
    va_end(arguments);
}

void traceAlways(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    emit(format, arguments);
    va_end(arguments);
}

void dumpBytes(const uint8_t* data, size_t length, const char* label)
{
    if (!traceOn(5)) {
        return;
    }
    // Ten bytes give two lines, of 8 and 2 bytes; no bytes give no line.
    for (size_t start = 0; start < length; start += 8) {
        std::string line = label;
        for (size_t i = start; i < length && i < start + 8; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, i == start ? "%.2x" : " %.2x", data[i]);
            line += hex;
        }
        trace(5, "%s", line.c_str());
    }
}

void setTraceSink(TraceSink sink, void* context)
{
    std::lock_guard<std::mutex> lock(gSinkLock);
    gSink = sink;
    gSinkContext = context;
}

}  // namespace zerr
