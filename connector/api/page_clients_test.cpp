// Independent clients against the running server: a Node.js client with its
// own cryptography, and a page in headless Chromium that captures with fetch
// from another origin.
#include <gtest/gtest.h>

#include <string>

#include "connector/testing/child_program.h"
#include "connector/testing/test_client.h"

namespace {

TEST(PageClientsTest, NodeClientRunsEncryptedSessions)
{
    // Filled chunks: the encrypted text is followed by blanks and CRLF.
    TestServer server("padding=32;append=2");
    const ChildResult run =
        runChild({"/usr/bin/node", nodeScript("encrypted_client.js"), std::to_string(server.port())}, 240);
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("5 passed, 0 failed")) << run.output;
    // No key material in the service's log.
    EXPECT_EQ(std::string::npos, server.logger().lines().find("key")) << server.logger().lines();
}

TEST(PageClientsTest, BrowserPageCapturesAcrossOrigins)
{
    TestServer server;
    const ChildResult run =
        runChild({"/usr/bin/node", nodeScript("browser_capture.js"), std::to_string(server.port())}, 240);
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("1 passed, 0 failed")) << run.output;
}

}  // namespace
