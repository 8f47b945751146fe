// The mock device through the capture API: its OK button outlives the
// capture that set it, the sample interval is 1000 / "sampleRate" whole
// milliseconds, and a configuration file's [MockDevice] section sets the
// display size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "connector/config/command_line_config.h"
#include "connector/testing/chunked_stream.h"
#include "platform/testing/temporary_folder.h"
#include "connector/testing/test_client.h"

namespace {

// A dialog over the whole mock display with one button above the mock's
// curve: capture coordinates 1000 to 1200 across, 20 to 120 down.
std::string dialogWithButton(const std::string& action)
{
    return "{\"action\":\"PadEntryOptions\",\"data\":\"<PadEntryOptions><Dialog>"
           "<EmptyImage Width='640' Height='480' Color='#FFFFFF' MarginColor='#000000'/>"
           "<Button Left='500' Top='10' Right='600' Bottom='60' Action='" +
           action + "'/></Dialog></PadEntryOptions>\"}";
}

class MockDeviceOverHttp : public ::testing::Test {
protected:
    explicit MockDeviceOverHttp(const std::string& mockKeys) : server(std::string(), mockKeys) {}

    void startAndSelect()
    {
        ASSERT_EQ("{\"start\":{\"version\":[1,0]}}", client.post("/capture/start", "{}"));
        ASSERT_EQ(0u, client.post("/capture", "{\"action\":\"select\",\"dev\":0}").find("{\"select\":"));
    }
    // A capture's final event, the chunk before the last chunk.
    std::string captureEndingIn(const std::string& members)
    {
        EXPECT_TRUE(client.sendPost("/capture", "{\"action\":\"capture\",\"sampleFormat\":\"json\"" + members + "}"));
        const ChunkedStream stream = client.readStream();
        EXPECT_TRUE(stream.complete);
        return stream.chunks.empty() ? std::string() : chunkText(stream.chunks.back());
    }

    TestServer server;
    StreamClient client{server.port()};
};

class OkButtonTest : public MockDeviceOverHttp {
protected:
    OkButtonTest() : MockDeviceOverHttp("samples=2") {}
};

TEST_F(OkButtonTest, TheTapStaysWhereTheLastOkButtonWas)
{
    startAndSelect();
    ASSERT_EQ("{}", client.post("/capture", dialogWithButton("OKAction")));
    EXPECT_EQ("{\"done\":{\"event\":\"OKAction\"}}", captureEndingIn(""));

    // The next dialog has no OK button; the device still taps where it was,
    // now on the "CancelAction" button in its place.
    ASSERT_EQ("{}", client.post("/capture", dialogWithButton("CancelAction")));
    EXPECT_EQ("{\"done\":{\"event\":\"CancelAction\"}}", captureEndingIn(""));
    EXPECT_EQ("{\"done\":{\"event\":\"CancelAction\"}}", captureEndingIn(""));

    // A device opened anew knows no OK button: no tap, the time-out ends it.
    ASSERT_EQ("{}", client.post("/capture", "{\"action\":\"deselect\"}"));
    ASSERT_EQ(0u, client.post("/capture", "{\"action\":\"select\",\"dev\":0}").find("{\"select\":"));
    EXPECT_EQ("{\"done\":{\"event\":\"timeout\"}}", captureEndingIn(",\"timeout\":300"));
}

class SlowSampleRateTest : public MockDeviceOverHttp {
protected:
    SlowSampleRateTest() : MockDeviceOverHttp("sampleRate=3;samples=3") {}
};

TEST_F(SlowSampleRateTest, SamplesAreThreeHundredThirtyThreeMillisecondsApart)
{
    ASSERT_EQ("{\"start\":{\"version\":[1,0]}}", client.post("/capture/start", "{}"));
    EXPECT_NE(std::string::npos,
              client.post("/capture", "{\"action\":\"select\",\"dev\":0}").find(",\"sampleRate\":3,"));
    ASSERT_TRUE(client.sendPost("/capture", "{\"action\":\"capture\",\"sampleFormat\":\"json\"}"));
    StreamClient other(server.port());
    const ChunkedStream stream = client.readStream([&](size_t index, const std::string&) {
        if (index == 2) {
            EXPECT_EQ("{}", other.post("/capture", "{\"action\":\"cancel\"}"));
        }
    });
    ASSERT_TRUE(stream.complete);
    ASSERT_EQ(4u, stream.chunks.size());
    // 1000 / 3 in whole milliseconds, added up: the third comes at 999.
    const int times[] = {333, 666, 999};
    for (int i = 0; i < 3; ++i) {
        const std::string text = chunkText(stream.chunks[i]);
        const size_t at = text.find("\"t\":");
        ASSERT_NE(std::string::npos, at) << text;
        EXPECT_EQ(times[i], std::atoi(text.c_str() + at + 4)) << text;
    }
    EXPECT_EQ("{\"done\":{\"event\":\"cancel\"}}", chunkText(stream.chunks[3]));
}

TEST(MockDeviceFile, DisplaySizeComesFromTheMockDeviceSection)
{
    harvox::testing::TemporaryFolder dir("connector-test");
    const struct {
        const char* file;
        const char* expected;  // part of the "select" answer
    } cases[] = {
        {"[MockDevice]\ndisplayWidth = 800\ndisplayHeight = 600\n",
         "{\"select\":{\"captureWidth\":1280,\"captureHeight\":960,\"displayWidth\":800,\"displayHeight\":600,"},
        {"[Server]\ntimeout = 30\n[MockDevice]\ncaptureWidth = 2000\ndisplayHeight = 99999\n",
         "{\"select\":{\"captureWidth\":2000,\"captureHeight\":960,\"displayWidth\":640,\"displayHeight\":99999,"},
        // Only the mock device's own section counts.
        {"[Other]\ndisplayWidth = 5\n[MockDevice]\ndisplayHeight = 1\n",
         "{\"select\":{\"captureWidth\":1280,\"captureHeight\":960,\"displayWidth\":640,\"displayHeight\":1,"},
        {"[MockDevice]\ndisplayWidth = 0\n",
         "{\"error\":{\"code\":5,\"message\":\"invalid value for \\\"displayWidth\\\": \\\"0\\\"\"}}"},
        {"[MockDevice]\ndisplayHeight = 100000\n",
         "{\"error\":{\"code\":5,\"message\":\"invalid value for \\\"displayHeight\\\": \\\"100000\\\"\"}}"},
    };
    int number = 0;
    for (const auto& c : cases) {
        const std::string file = dir.write("mock" + std::to_string(++number) + ".ini", c.file);
        std::string serverText, mockText, errorText;
        int port = 0;
        ASSERT_TRUE(parseCommandLineConfiguration(file, &serverText, &mockText, &port, &errorText))
            << c.file << errorText;
        ASSERT_EQ(file, mockText) << c.file;
        TestServer server(serverText, mockText);
        TestClient client(server.port());
        ASSERT_EQ("{\"start\":{\"version\":[1,0]}}", client.post("/capture/start", "{}").body);
        EXPECT_EQ(0u, client.post("/capture", "{\"action\":\"select\",\"dev\":0}").body.find(c.expected))
            << c.file;
    }
}

}  // namespace
