// Harvox3's console front end over pads: the simulated Tolvane and Wintab32
// modules in the module folder and a simulated generic module registered in
// the registry are listed, selected and captured over HTTP; a capture ends
// at a "cancel" from another connection, and a pad that another process
// holds is refused.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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
#include "platform/registry/registry_narrow.h"
#include "programs/testing/program_runner.h"

namespace {

using namespace harvox::testing;
using Clock = std::chrono::steady_clock;

// 20 packets 5 ms apart without time stamps: the pad's 200 Hz make the times.
const char kPackets[] = "packets 20 5 100 200 500\n";

// What came of a capture.
struct Capture {
    std::vector<int> times;    // of the samples, in order
    std::string last;          // the final event
    Clock::duration ending{};  // from the answer to the "cancel" to the end of the stream
};

int numberAfter(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size());
}

class PadsOverHttp : public ::testing::Test {
protected:
    PadsOverHttp()
    {
        std::filesystem::create_directories(mModules);
        mEnvironment = mRoot.environment();
        mEnvironment.push_back("HARVOX_MODULE_DIR=" + mModules);
        mEnvironment.push_back("HARVOX_SIMPAD=" + mScript);
        // No "Tablet.ini" of the machine's user.
        mEnvironment.push_back("HOME=" + mRoot.path());
    }

    // A simulated module of the flavour in the module folder.
    void addModule(const std::string& flavour, const std::string& file)
    {
        std::filesystem::create_symlink(simpad(flavour, file), mModules + "/lib" + file + ".so");
    }
    static std::string simpad(const std::string& flavour, const std::string& file)
    {
        return std::string(HARVOX_SIMPAD_DIR) + "/" + flavour + "/lib" + file + ".so";
    }
    // The generic module registered as manufacturer\model below
    // HKEY_CLASSES_ROOT in the program's registry store.
    void registerGeneric(const std::string& manufacturer, const std::string& model, const std::string& path)
    {
        setenv("HARVOX_REGISTRY_DIR", (mRoot.path() + "/registry").c_str(), 1);
        const std::string name = "Software\\Quorvel\\Pad\\Win64\\" + manufacturer + "\\" + model;
        HxRegKey key = nullptr;
        ASSERT_EQ(hx_reg_create_key(hx_reg_root(HX_REG_CLASSES_ROOT), name.c_str(), HX_REG_ACCESS_ALL, &key, nullptr),
                  0);
        const uint32_t size = static_cast<uint32_t>(path.size() + 1);
        ASSERT_EQ(hx_reg_set_value_narrow(key, "Driver", HX_REG_SZ, path.c_str(), size), 0);
        hx_reg_close_key(key);
        unsetenv("HARVOX_REGISTRY_DIR");
    }
    void script(const std::string& text) { std::ofstream(mScript) << text; }

    void start()
    {
        mProgram = std::make_unique<Program>(HARVOX3_PROGRAM, std::vector<std::string>{"-server", "port=" + mPort},
                                             mEnvironment);
        ASSERT_EQ("{\"start\":{\"version\":[1,0]}}", curlWhenReady({"-d", "{}", mUrl + "/capture/start"}));
    }
    void TearDown() override
    {
        if (mProgram) {
            mProgram->interrupt();
            mProgram->finish(20);
        }
    }

    std::string action(const std::string& body) { return curl({"-d", body, mUrl + "/capture"}); }

    // A capture (json samples) on a connection of its own, cancelled from a
    // second connection once `count` samples came.
    Capture captureUntilCancelled(size_t count)
    {
        Capture result;
        StreamClient client(mPortNumber);
        client.sendPost("/capture", "{\"action\":\"capture\",\"sampleFormat\":\"json\"}");
        Clock::time_point cancelled{};
        const ChunkedStream stream = client.readStream(
            [&](size_t, const std::string& chunk) {
                const std::string text = chunkText(chunk);
                if (text.rfind("{\"samples\":", 0) == 0)
                    result.times.push_back(numberAfter(text, "\"t\":"));
                else
                    result.last = text;
                if (result.times.size() == count && cancelled == Clock::time_point{}) {
                    StreamClient canceller(mPortNumber);
                    EXPECT_EQ(canceller.post("/capture", "{\"action\":\"cancel\"}"), "{}");
                    cancelled = Clock::now();
                }
            },
            10000);
        EXPECT_TRUE(stream.complete) << stream.head;
        result.ending = Clock::now() - cancelled;
        return result;
    }
    // Two captures on new connections, each with the expected sample times,
    // and each ended by the cancel: without it the stream would stay open
    // until the read gives up after 10 s.
    void expectTwoCaptures(const std::vector<int>& times)
    {
        for (int round = 0; round < 2; ++round) {
            const Capture got = captureUntilCancelled(times.size());
            EXPECT_EQ(got.times, times) << round;
            EXPECT_EQ(got.last, "{\"done\":{\"event\":\"cancel\"}}") << round;
            EXPECT_LT(got.ending, std::chrono::seconds(5)) << round;
        }
    }
    // The times of kPackets, 5 ms apart from 0, the pen-down led by a sample
    // without pressure.
    static std::vector<int> scriptTimes()
    {
        std::vector<int> times;
        for (int i = 0; i < 21; ++i)
            times.push_back(5 * i);
        return times;
    }

    TempRoot mRoot;
    const std::string mModules = mRoot.path() + "/modules";
    const std::string mScript = mRoot.path() + "/script";
    std::vector<std::string> mEnvironment;
    const unsigned mPortNumber = freePort();
    const std::string mPort = std::to_string(mPortNumber);
    const std::string mUrl = "http://127.0.0.1:" + mPort;
    std::unique_ptr<Program> mProgram;
};

TEST_F(PadsOverHttp, WintabModulesAreListedSelectedCapturedAndReserved)
{
    addModule("tolvane", "Tolvane");
    addModule("wintab32", "Wintab32");
    script(std::string("[Tolvane]\nnodevices\ndevice Name = Tavrine STU-540|[WTAVRINE]\\nUSBPad = 1\\n\n") + kPackets +
           "[Wintab32]\nname Wacom PL-550\ninfo 100 2 int 1\n");
    start();

    // Table order: the Wacom family's probe comes before Tolvane's list.
    EXPECT_EQ(action("{\"action\":\"enumerate\"}"),
              "{\"enumerate\":["
              "{\"dev\":0,\"model\":\"PL-550\",\"name\":\"Wacom PL-550\",\"class\":\"KVTabletWacom\","
              "\"manufacturer\":\"Wacom\",\"module\":\"Wintab32\",\"configuration\":\"Driver = Wintab32\\n\"},"
              "{\"dev\":1,\"model\":\"\",\"name\":\"Tavrine STU-540\",\"class\":\"KVTabletWTavrine\","
              "\"manufacturer\":\"\",\"module\":\"Tolvane\","
              "\"configuration\":\"Driver = Tolvane\\n[WTAVRINE]\\nUSBPad = 1\\n\"}]}");
    EXPECT_EQ(action("{\"action\":\"select\",\"dev\":1}"),
              "{\"select\":{\"captureWidth\":10000,\"captureHeight\":6000,\"displayWidth\":800,"
              "\"displayHeight\":480,\"displayBitsPerPixel\":16,\"pressureLevels\":1024,\"sampleRate\":200,"
              "\"resolution\":2540,\"device\":22,\"serverCanCapture\":true,\"hasProximity\":false,"
              "\"deviceName\":\"SIMPAD STU\",\"driverName\":\"Tavrine\",\"moduleName\":\"Tolvane\","
              "\"className\":\"KVTabletWTavrine\"}}");
    expectTwoCaptures(scriptTimes());

    // Another process holds the pad: "select" answers that the device is not
    // the one asked for, and takes it once it is free again.
    EXPECT_EQ(action("{\"action\":\"deselect\"}"), "{}");
    std::vector<std::string> lockFiles;
    for (const auto& entry : std::filesystem::directory_iterator(mRoot.path() + "/run/global")) {
        if (entry.path().filename().string().rfind("de_Quorvel_KVTablet_Tavrine_", 0) == 0)
            lockFiles.push_back(entry.path().string());
    }
    ASSERT_EQ(lockFiles.size(), 1u);
    const int fd = open(lockFiles[0].c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    const std::string refused = action("{\"action\":\"select\",\"dev\":1}");
    EXPECT_NE(refused.find("\"code\":8"), std::string::npos) << refused;
    close(fd);
    const std::string taken = action("{\"action\":\"select\",\"dev\":1}");
    EXPECT_NE(taken.find("\"className\":\"KVTabletWTavrine\""), std::string::npos) << taken;
}

TEST_F(PadsOverHttp, RegisteredGenericModuleIsListedAndCaptured)
{
    const std::string module = simpad("kvgt_complete", "KVGT_Complete");
    registerGeneric("Acme", "P1", module);
    // Pen data with the module's own time stamps, which the pad passes on.
    std::string packets;
    std::vector<int> times;
    for (int i = 1; i <= 20; ++i) {
        packets += "packet 5 " + std::to_string(100 + i) + " 200 500 " + std::to_string(1000 + 5 * i) + "\n";
        times.push_back(1000 + 5 * i);
    }
    script("[KVGT_Complete]\nnodevices\ndevice Name = Acme pad|abc\n" + packets);
    start();

    EXPECT_EQ(action("{\"action\":\"enumerate\"}"),
              "{\"enumerate\":[{\"dev\":0,\"model\":\"\",\"name\":\"Acme pad\",\"class\":\"KVTabletGeneric\","
              "\"manufacturer\":\"\",\"module\":\"KV_GenericDrv\",\"configuration\":\"Driver = KV_GenericDrv\\n"
              "Manufacturer = Acme\\nModel = P1\\nConfig = YWJj\\n\"}]}");
    EXPECT_EQ(action("{\"action\":\"select\",\"dev\":0}"),
              "{\"select\":{\"captureWidth\":10000,\"captureHeight\":5000,\"displayBitsPerPixel\":1,"
              "\"pressureLevels\":1024,\"sampleRate\":200,\"resolution\":1000,\"device\":40,"
              "\"serverCanCapture\":true,\"hasProximity\":false,\"deviceName\":\"Acme P1\","
              "\"driverName\":\"KV_GenericDrv\",\"moduleName\":\"" + module + "\",\"className\":\"KVTabletGeneric\"}}");
    expectTwoCaptures(times);
}

}  // namespace
