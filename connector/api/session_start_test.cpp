// "/capture/start" with encryption: the members, the key agreement and its
// failures, and encrypted "/capture" exchanges over a real connection.
#include <gtest/gtest.h>

#include <string>

#include "connector/session/session_codecs.h"
#include "connector/testing/ctr_reference.h"
#include "connector/testing/dh_client.h"
#include "connector/testing/test_client.h"

namespace {

std::string error(int code, const std::string& message)
{
    return "{\"error\":{\"code\":" + std::to_string(code) + ",\"message\":\"" + message + "\"}}";
}

const char kNoSession[] = "{\"error\":{\"code\":2,\"message\":\"session not active\"}}";
const char kEnumerate[] = "{\"action\":\"enumerate\"}";

class SessionStartTest : public ::testing::Test {
protected:
    std::string start(const std::string& body) { return client.post("/capture/start", body).body; }
    std::string enumerate() { return client.post("/capture", kEnumerate).body; }

    TestServer server;
    TestClient client{server.port()};
};

struct StartCase {
    std::string body;
    std::string answer;
};

TEST_F(SessionStartTest, BadMembersLeaveNoSession)
{
    const std::string p = "\"p\":\"17\"";
    const StartCase cases[] = {
        {"{\"encrypt\":1}", error(1, "invalid \\\"encrypt\\\"")},
        {"{\"encrypt\":\"yes\"}", error(1, "invalid \\\"encrypt\\\"")},
        {"{\"encrypt\":true,\"encode\":\"base64\"}", error(1, "invalid \\\"encode\\\"")},
        {"{\"encrypt\":\"dummy\",\"encode\":1}", error(1, "invalid \\\"encode\\\"")},
        {"{\"encrypt\":true}", error(1, "missing or invalid \\\"g\\\"")},
        {"{\"encrypt\":true,\"g\":2.0}", error(1, "missing or invalid \\\"g\\\"")},
        {"{\"encrypt\":true,\"g\":2}", error(1, "missing or invalid \\\"p\\\"")},
        {"{\"encrypt\":true,\"g\":2,\"p\":\"123\"}", error(1, "invalid \\\"p\\\"")},
        {"{\"encrypt\":true,\"g\":2," + p + "}", error(1, "missing or invalid \\\"A\\\"")},
        {"{\"encrypt\":true,\"g\":2," + p + ",\"A\":\"0x\"}", error(1, "invalid \\\"A\\\"")},
        // The group is checked before anything is computed.
        {"{\"encrypt\":true,\"g\":2," + p + ",\"A\":\"02\"}", error(7, "DH_check() failed: 0x80")},
        // A negative generator is taken as an unsigned word: the check refuses it.
        {"{\"encrypt\":true,\"g\":-2," + p + ",\"A\":\"02\"}", error(7, "DH_check() failed: 0x88")},
    };
    for (const StartCase& c : cases) {
        // A plain session first: a failed start must end it.
        ASSERT_EQ("{\"start\":{\"version\":[1,0]}}", start("{}"));
        EXPECT_EQ(c.answer, start(c.body)) << c.body;
        EXPECT_EQ(kNoSession, enumerate()) << c.body;
    }
}

TEST_F(SessionStartTest, CompositePrimeFailsTheCheck)
{
    DhClient page;
    std::string prime = page.primeHex();
    prime.back() = 'E';  // even
    const std::string body =
        "{\"encrypt\":true,\"g\":2,\"p\":\"" + prime + "\",\"A\":\"" + page.publicHex() + "\"}";
    EXPECT_EQ(error(7, "DH_check() failed: 0x1"), start(body));
    EXPECT_EQ(kNoSession, enumerate());
}

TEST_F(SessionStartTest, BadPublicValueFailsTheComputation)
{
    DhClient page;
    const std::string body = "{\"encrypt\":true,\"g\":2,\"p\":\"" + page.primeHex() + "\",\"A\":\"01\"}";
    EXPECT_EQ(error(7, "DH_compute_key() failed"), start(body));
    EXPECT_NE(std::string::npos, server.logger().lines().find("SSL: ")) << server.logger().lines();
    EXPECT_EQ(kNoSession, enumerate());
}

TEST_F(SessionStartTest, NoRandomBytesFailsTheStart)
{
    DhClient page;
    gRandomFails = true;
    const std::string answer = start(page.startBody("binary"));
    gRandomFails = false;
    EXPECT_EQ(0u, answer.find("{\"error\":{\"code\":7,")) << answer;
    EXPECT_EQ(kNoSession, enumerate());
}

TEST_F(SessionStartTest, AgreedKeysEncryptBothDirections)
{
    for (const char* encoding : {"binary", "Base16", "Base64"}) {
        DhClient page;
        const std::string answer = start(page.startBody(encoding));
        const std::string head = "{\"start\":{\"version\":[1,0],\"B\":\"";
        ASSERT_EQ(0u, answer.find(head)) << answer;
        const std::string serverValue = answer.substr(head.size(), answer.size() - head.size() - 3);
        EXPECT_EQ(std::string::npos, serverValue.find_first_not_of("0123456789abcdef"));
        const std::string secret = page.secret(serverValue);
        EXPECT_EQ(std::string::npos, server.logger().lines().find(toHex(secret)));

        const std::string marker = markerOf(encoding);
        const std::string iv = "fedcba9876543210";
        CtrReference up(sha256(secret + "U"), iv);
        std::string reply = client.post("/capture", toWire(encoding, marker + iv + up.apply(kEnumerate))).body;
        ASSERT_TRUE(fromWire(encoding, reply)) << encoding;
        ASSERT_EQ(marker, reply.substr(0, marker.size())) << encoding;
        reply.erase(0, marker.size());
        CtrReference down(sha256(secret + "D"), reply.substr(0, 16));
        EXPECT_EQ(0u, down.apply(reply.substr(16)).find("{\"enumerate\":[")) << encoding;

        // Error answers are never encrypted. A body that does not decode is a
        // bad request; a binary one shorter than its IV decrypts to no text.
        EXPECT_EQ(std::string(encoding) == "binary" ? error(1, "cannot parse JSON text") : error(1, "cannot decrypt request body"),
                  client.post("/capture", "z").body)
            << encoding;
    }
}

TEST_F(SessionStartTest, DummyModeFramesRequestsAndAnswers)
{
    EXPECT_EQ("{\"start\":{\"version\":[1,0]}}", start("{\"encrypt\":\"dummy\",\"encode\":\"Base64\"}"));
    const std::string framed = encodeBase64(std::string("\xff\xff", 2) + "QXQXQXQXQXQXQXQX" + kEnumerate);
    std::string reply = client.post("/capture", framed).body;
    ASSERT_TRUE(decodeBase64(reply, false));
    EXPECT_EQ(0u, reply.find(std::string("\xff\xff", 2) + "QXQXQXQXQXQXQXQX{\"enumerate\":["));
    EXPECT_EQ(error(1, "cannot decrypt request body"),
              client.post("/capture", encodeBase64(std::string("\x00\x00", 2) + "QXQXQXQXQXQXQXQX{}")).body);

    start("{\"encrypt\":\"dummy\"}");
    EXPECT_EQ(error(1, "cannot decrypt request body"), client.post("/capture", "QXQX").body);
    EXPECT_EQ(0u, client.post("/capture", std::string("QXQXQXQXQXQXQXQX") + kEnumerate).body.find(
                      "QXQXQXQXQXQXQXQX{\"enumerate\":["));
}

}  // namespace
