#pragma once
// Tests that stop a program while it streams a capture: the stream must end
// properly, with the "stopped" event.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "connector/testing/chunked_stream.h"

namespace harvox::testing {

// Starts a capture of mock samples over the page's connection and calls
// stop() once its third chunk has come; returns when the stream ended.
inline void captureEndsWithStopped(StreamClient& page, const std::function<void()>& stop)
{
    ASSERT_TRUE(page.connected());
    ASSERT_EQ("{\"start\":{\"version\":[1,0]}}", page.post("/capture/start", "{}"));
    ASSERT_EQ(0u, page.post("/capture", "{\"action\":\"select\",\"dev\":0}").find("{\"select\":"));
    ASSERT_TRUE(page.sendPost("/capture", "{\"action\":\"capture\",\"sampleFormat\":\"json\"}"));
    const ChunkedStream stream = page.readStream([&](size_t index, const std::string&) {
        if (index == 2)
            stop();
    });
    EXPECT_TRUE(stream.complete);
    ASSERT_LT(3u, stream.chunks.size());
    EXPECT_EQ("{\"done\":{\"event\":\"stopped\"}}", chunkText(stream.chunks.back()));
}

}  // namespace harvox::testing
