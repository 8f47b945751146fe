// "/capture/plugin" serves "getCertificate" alone. Requests come as a
// worker's pipe client sends them, where no session routing takes the path
// first; the "/capture" actions are refused there with or without a session
// and leave the session's device alone.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "connector/api/capture_server.h"
#include "connector/devices/mock_devices.h"
#include "connector/testing/test_client.h"
#include "foundation/net/scripted_connection.h"

namespace {

const char kInvalidAction[] = "{\"error\":{\"code\":1,\"message\":\"invalid action\"}}";

class PluginPathTest : public ::testing::Test {
protected:
    PluginPathTest() : mDevices(std::string()), mServer(&mLogger, &mDevices, false) {}

    // One request of a pipe client; the status line and the body written.
    std::pair<std::string, std::string> post(const std::string& path, const std::string& body)
    {
        de::quorvel::nubex::testing::ScriptedConnection pipe;
        pipe.addIncoming("POST " + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\n\r\n" + body);
        EXPECT_TRUE(mServer.handleConnection(pipe, nullptr)) << path << " " << body;
        const size_t lineEnd = pipe.sent.find("\r\n");
        const size_t headEnd = pipe.sent.find("\r\n\r\n");
        if (lineEnd == std::string::npos || headEnd == std::string::npos)
            return {pipe.sent, std::string()};
        return {pipe.sent.substr(0, lineEnd), pipe.sent.substr(headEnd + 4)};
    }

    // Every action of "/capture" on the plugin path is an invalid action.
    void expectAllRefused()
    {
        const char* const bodies[] = {
            "{\"action\":\"enumerate\"}",
            "{\"action\":\"select\",\"dev\":0}",
            "{\"action\":\"deselect\"}",
            "{\"action\":\"PadEntryOptions\",\"data\":\"\"}",
            "{\"action\":\"image\"}",
            "{\"action\":\"capture\",\"sampleFormat\":\"json\",\"timeout\":1}",
            "{\"action\":\"cancel\"}",
            "{\"action\":\"createSignature\",\"signatureFormat\":\"ISO\",\"samples\":[[1,2,3,4]]}",
            "{\"action\":\"findWindows\",\"nonce\":\"abcdefgh\"}",
            "{\"action\":\"GetCertificate\"}",
        };
        for (const char* body : bodies) {
            const auto answer = post("/capture/plugin", body);
            EXPECT_EQ("HTTP/1.1 500 Server Error", answer.first) << body;
            EXPECT_EQ(kInvalidAction, answer.second) << body;
        }
    }

    TestLogger mLogger;
    MockDevices mDevices;
    CaptureServer mServer;
};

TEST_F(PluginPathTest, CaptureActionsAreInvalidActions)
{
    // The plugin path needs no session.
    expectAllRefused();
    EXPECT_EQ("{\"error\":{\"code\":2,\"message\":\"session not active\"}}",
              post("/capture", "{\"action\":\"enumerate\"}").second);

    ASSERT_EQ("{\"start\":{\"version\":[1,0]}}", post("/capture/start", "{}").second);
    ASSERT_EQ(0u, post("/capture", "{\"action\":\"select\",\"dev\":0}").second.find("{\"select\":"));
    // With a device selected "enumerate" and "select" of "/capture" would
    // answer error 4, "deselect" would delete the device.
    expectAllRefused();
    EXPECT_EQ("{}", post("/capture", "{\"action\":\"deselect\"}").second);
}

}  // namespace
