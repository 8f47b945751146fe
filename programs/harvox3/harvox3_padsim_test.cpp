// Harvox3's console front end over padsim through the driver library on
// TCP: a pad stuck busy ("neverready") or one that leaves every status
// request unanswered ("silent=3") holds none of the page's requests beyond
// its time. `scripts/measure-pad-times waits` times them on each link.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "connector/testing/chunked_stream.h"
#include "connector/testing/free_port.h"
#include "paddriver/transport/testing/padsim_process.h"
#include "paddriver/support/testing/patient_reply.h"
#include "platform/testing/wait_until.h"
#include "programs/testing/program_runner.h"

namespace {

using namespace harvox::testing;
using Clock = std::chrono::steady_clock;

// Far below what these requests took while nothing bounded the waits for the
// pad (about 30 s), and far above what they take now (up to about 3.3 s for
// the capture with its time-out of 2.5 s), on a loaded machine too.
constexpr auto kWellBeforeTheOldTimes = std::chrono::seconds(12);

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PadsimOverHttp : public ::testing::Test {
protected:
    // padsim (an STU-540) on TCP with one fault, and Harvox3, whose driver
    // finds it through "PadHosts"; the session is started.
    void start(const std::string& fault)
    {
        mPad = std::make_unique<PadsimProcess>(std::vector<std::string>{
            "--model", "STU-540", "--tcp", "127.0.0.1:0", "--log", mRoot.path() + "/pad.log", "--fault", fault});
        const std::string host = mPad->waitFor("ready tcp ");
        ASSERT_FALSE(host.empty());
        // The reply time-out a loaded machine keeps: the pad's faults, not
        // the machine, are what holds the requests.
        std::ofstream(mRoot.path() + "/Tablet.ini")
            << "[WTAVRINE]\n" << patientReplyLine() << "USBPad = 4\nPadHosts = " << host << "\n";
        std::vector<std::string> environment = mRoot.environment();
        environment.insert(environment.end(), {"HARVOX_MODULE_DIR=" TOLVANE_DIR, "HOME=" + mRoot.path(), "KVDEBUG=4",
                                               "KVDEBUGDIR=" + driverLog()});
        mProgram = std::make_unique<Program>(HARVOX3_PROGRAM, std::vector<std::string>{"-server", "port=" + mPort},
                                             environment);
        ASSERT_EQ("{\"start\":{\"version\":[1,0]}}", curlWhenReady({"-d", "{}", mUrl + "/capture/start"}));
    }
    void TearDown() override
    {
        if (mProgram) {
            mProgram->interrupt();
            mProgram->finish(20);
        }
    }

    std::string driverLog() const { return mRoot.path() + "/driver.log"; }
    // The answer of the request on a connection of its own, and how long it took.
    std::string post(const std::string& path, const std::string& body, Clock::duration* took)
    {
        const auto began = Clock::now();
        const std::string answer = StreamClient(mPortNumber).post(path, body);
        *took = Clock::now() - began;
        return answer;
    }
    // The pad the driver's device list shows, selected.
    void select()
    {
        const std::string listed = curl({"-d", "{\"action\":\"enumerate\"}", mUrl + "/capture"});
        const size_t tolvane = listed.find("\"module\":\"Tolvane\"");
        ASSERT_NE(std::string::npos, tolvane) << listed;
        const size_t dev = listed.rfind("{\"dev\":", tolvane);
        ASSERT_NE(std::string::npos, dev) << listed;
        const std::string body = "{\"action\":\"select\",\"dev\":" + std::to_string(std::atoi(listed.c_str() + dev + 7)) + "}";
        const std::string selected = curl({"-d", body, mUrl + "/capture"});
        ASSERT_NE(std::string::npos, selected.find("\"displayWidth\":800")) << selected;
    }
    // A capture (json samples) on a connection of its own: its last chunk's
    // text once the stream ended, and how long it took.
    std::string capture(const std::string& members, Clock::duration* took, StreamClient& client)
    {
        const auto began = Clock::now();
        const ChunkedStream stream = client.readStream();
        *took = Clock::now() - began;
        EXPECT_TRUE(stream.complete) << stream.head << members;
        return stream.chunks.empty() ? std::string() : chunkText(stream.chunks.back());
    }

    TempRoot mRoot;
    const unsigned mPortNumber = freePort();
    const std::string mPort = std::to_string(mPortNumber);
    const std::string mUrl = "http://127.0.0.1:" + mPort;
    std::unique_ptr<PadsimProcess> mPad;
    std::unique_ptr<Program> mProgram;
};

// A capture with a time-out that no sample ends answers with the time-out
// event; "deselect" answers; "/capture/stop" ends a capture in progress
// and answers. The driver's log says what was cut short.
TEST_F(PadsimOverHttp, AStuckOrSilentPadHoldsNoRequest)
{
    for (const char* fault : {"neverready", "silent=3"}) {
        SCOPED_TRACE(fault);
        start(fault);
        select();

        Clock::duration took{};
        StreamClient timed(mPortNumber);
        const std::string withTimeout = "{\"action\":\"capture\",\"sampleFormat\":\"json\",\"timeout\":2500}";
        timed.sendPost("/capture", withTimeout);
        EXPECT_EQ("{\"done\":{\"event\":\"timeout\"}}", capture(withTimeout, &took, timed));
        EXPECT_LT(took, kWellBeforeTheOldTimes);
        EXPECT_EQ("{}", post("/capture", "{\"action\":\"deselect\"}", &took));
        EXPECT_LT(took, kWellBeforeTheOldTimes);

        select();
        StreamClient open(mPortNumber);
        const std::string withoutTimeout = "{\"action\":\"capture\",\"sampleFormat\":\"json\"}";
        open.sendPost("/capture", withoutTimeout);
        const auto acquiring = [this] {
            const std::string log = fileText(driverLog());
            size_t count = 0;
            for (size_t at = 0; (at = log.find("state changed to acquire", at)) != std::string::npos; ++at)
                ++count;
            return count == 2;
        };
        ASSERT_TRUE(waitUntil(acquiring));
        EXPECT_EQ("{}", post("/capture/stop", "{}", &took));
        EXPECT_LT(took, kWellBeforeTheOldTimes);
        EXPECT_EQ("{\"done\":{\"event\":\"stopped\"}}", capture(withoutTimeout, &took, open));
        EXPECT_NE(std::string::npos, fileText(driverLog()).find("cut short"));

        mProgram->interrupt();
        mProgram->finish(20);
        mProgram.reset();
        mPad.reset();
        std::filesystem::remove(driverLog());
    }
}

}  // namespace
