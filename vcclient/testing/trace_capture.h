#pragma once
// Collects the trace lines of the plug-in code in this process at a given
// level, for the duration of one test.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "vcclient/trace.h"

namespace zerr::testing {

class TraceCapture {
public:
    explicit TraceCapture(int level = 5)
    {
        setTraceLevel(level);
        setTraceSink(&TraceCapture::sink, this);
    }
    ~TraceCapture()
    {
        setTraceSink(nullptr, nullptr);
        setTraceLevel(0);
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mLines;
    }
    // How many lines are exactly "ZERR: " + text.
    size_t count(const std::string& text)
    {
        const std::vector<std::string> all = lines();
        return static_cast<size_t>(std::count(all.begin(), all.end(), "ZERR: " + text));
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mLines.clear();
    }

private:
    static void sink(void* context, const char* line)
    {
        auto* self = static_cast<TraceCapture*>(context);
        std::lock_guard<std::mutex> guard(self->mLock);
        self->mLines.emplace_back(line);
    }

    std::mutex mLock;
    std::vector<std::string> mLines;
};

}  // namespace zerr::testing
