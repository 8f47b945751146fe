// "/capture/start" with encryption: the members, the key agreement and its
// failures, and encrypted "/capture" exchanges over a real connection.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "connector/session/session_codecs.h"
#include "connector/testing/ctr_reference.h"
#include "connector/testing/dh_client.h"
#include "connector/testing/test_client.h"
#include "platform/testing/wait_until.h"

namespace {

std::string error(int code, const std::string& message)
{
    return "{\"error\":{\"code\":" + std::to_string(code) + ",\"message\":\"" + message + "\"}}";
}

const char kNoSession[] = "{\"error\":{\"code\":2,\"message\":\"session not active\"}}";
const char kEnumerate[] = "{\"action\":\"enumerate\"}";

// A 4096-bit prime that is not a safe prime: the largest "p" that is taken,
// and about the costliest check a page can ask for.
const char kCostlyPrime[] =
    "E3F23D41909C539EC69E10D87AC97CADAB6775515398432BB1A476F973ACF99AB3C001DA6456D30D52419B1350E26155"
    "7C38FC06B1284CE639AB53ABD0AAD267B9988C0D96C2961A01B97BD5C16C17210FEEA30004479D434344403A870A0A70"
    "E2FE53173ABAFC739177FA27D1E2137FCEF1D65C44FFB91CC3F0499F20AB25C0F19A1773AA3AD5E68BC82A6789397122"
    "45A82754A2139AFEE143A56477278137CDF84670677354C3EB8FFC12F8215866511AA423F457EB8FCBC1FDFBA0C55750"
    "8E54AD68A3D80B7F367BA0DC3BBA28DA7B12F623431251F3BBB9AAA488FF3A4A320B9A2E0748910741F33804D11719F8"
    "8445270A000D2FBC4CE433CB166273A51F1ACFA3D40BCDDCB39FC4580DF38C673E877756F5C9C5E28059981DA5410399"
    "3FB6045B138D1FFF68FF4C9B2AD03D49C845EF674B1520F636EA6246AB40FAD4D90CB16C5A9FDB3AB5A7D9E90BD129F3"
    "8F329D07A88568BFBCAFD13F76FA9BDE501B4AB3E7E4D52A2F75D5193C12A7EC84C7AD57C5AB9EA181A0E6F6F765C815"
    "C2DF0E45181AD34E2A45D4F4B4F714749530120D351E71E0A7F24B37192418EAFEC58E959BCDC5C87748B0FAD47427BF"
    "B719532E790043D8F0C02255F815286E663C00E51D3C2206CC646B09977AED32EDA232904746C27BA461D025F9874FAC"
    "878B85012113337FE1D52DA3615264F7D2FFC461EABA1EE8FCED643B9476B267";

// CPU time (user and system, in clock ticks) of each thread of this process.
std::map<std::string, long> threadTimes()
{
    std::map<std::string, long> times;
    DIR* tasks = opendir("/proc/self/task");
    while (const dirent* entry = tasks != nullptr ? readdir(tasks) : nullptr) {
        std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
        std::string line;
        if (entry->d_name[0] == '.' || !std::getline(stat, line))
            continue;
        // After the name in brackets: state, then fields 4 to 13, then utime and stime.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        long user = 0;
        long system = 0;
        for (int i = 0; i < 11; ++i)
            fields >> field;
        fields >> user >> system;
        times[entry->d_name] = user + system;
    }
    if (tasks != nullptr)
        closedir(tasks);
    return times;
}

class SessionStartTest : public ::testing::Test {
protected:
    std::string start(const std::string& body) { return client.post("/capture/start", body).body; }
    std::string enumerate() { return client.post("/capture", kEnumerate).body; }

    // The page's connection waits, idle, while another page's costly check
    // runs, which takes a loaded machine longer than the default limit for
    // an idle kept-alive connection: its requests get their answers, not
    // its close.
    TestServer server{"keep-alive-timeout=0"};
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

// A "p" above 4096 bits is refused at once, before its check: 2^8192 - 1
// would be found composite (0x1), a prime of that size would take the check
// half a minute. The standard groups up to 4096 bits agree.
TEST_F(SessionStartTest, PrimeAbove4096BitsIsRefusedBeforeItsCheck)
{
    const std::string tooLarge = error(7, "DH_check() failed: 0x100");
    for (const std::string& prime : {std::string(2048, 'F'), "01" + std::string(1024, '0')}) {
        const std::string body = "{\"encrypt\":true,\"g\":2,\"p\":\"" + prime + "\",\"A\":\"02\"}";
        EXPECT_EQ(tooLarge, start(body)) << prime.size() << " digits";
        EXPECT_EQ(kNoSession, enumerate());
    }
    for (const char* group : {"modp_2048", "modp_4096", "ffdhe4096"}) {
        DhClient page(group);
        const std::string answer = start(page.startBody("binary"));
        EXPECT_EQ(0u, answer.find("{\"start\":{\"version\":[1,0],\"B\":\"")) << group << ": " << answer;
        // Leading zero bytes do not count.
        const std::string padded = "{\"encrypt\":true,\"g\":2,\"p\":\"0000" + page.primeHex() + "\",\"A\":\"" +
                                   page.publicHex() + "\"}";
        EXPECT_EQ(0u, start(padded).find("{\"start\":{\"version\":[1,0],\"B\":\"")) << group;
    }
}

// The check of a costly group runs outside the session lock and before the
// start ends other sessions: another page's session goes on meanwhile.
TEST_F(SessionStartTest, CostlyCheckKeepsNoOtherPageWaiting)
{
    ASSERT_EQ("{\"start\":{\"version\":[1,0]}}", start("{}"));
    const std::map<std::string, long> before = threadTimes();
    std::string costlyAnswer;
    std::thread costly([&] {
        TestClient other(server.port());
        costlyAnswer =
            other.post("/capture/start", std::string("{\"encrypt\":true,\"g\":2,\"p\":\"") + kCostlyPrime +
                                             "\",\"A\":\"02\"}")
                .body;
    });
    // Nothing else keeps a thread of this process busy for a third of a
    // second: the check has begun.
    const long ticks = sysconf(_SC_CLK_TCK);
    EXPECT_TRUE(harvox::testing::waitUntil([&] {
        for (const auto& [thread, time] : threadTimes()) {
            const auto earlier = before.find(thread);
            if (time - (earlier == before.end() ? 0 : earlier->second) >= ticks / 3)
                return true;
        }
        return false;
    }));
    EXPECT_EQ(0u, enumerate().find("{\"enumerate\":[")) << "the session of the other page goes on";
    costly.join();
    EXPECT_EQ(error(7, "DH_check() failed: 0x2"), costlyAnswer);
    EXPECT_EQ(kNoSession, enumerate());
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
