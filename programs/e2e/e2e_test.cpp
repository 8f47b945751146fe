// A page in headless Chromium signs on a simulated pad through Harvox3, the
// pad access layer and a Tolvane module, each test in a network namespace
// of its own with only loopback up, so nothing it starts reaches past it.
// The page and the processes are driven by node/pad_page.js; this side
// makes the namespace and the settings, and reads the signature record the
// page received back against the samples it read.
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "connector/testing/child_program.h"
#include "platform/testdata/temporary_folder.h"
#include "sigformats/kv_dynsig_signature.h"

namespace {

struct Point {
    int x, y, p;
};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* program : {"/usr/bin/chromium", "/usr/bin/node", "/usr/sbin/ip"}) {
            if (!std::filesystem::exists(program))
                GTEST_SKIP() << program << " is missing (scripts/setup installs it)";
        }
        if (unshare(CLONE_NEWNET) != 0)
            GTEST_SKIP() << "no network namespace of its own (unshare: " << std::strerror(errno)
                         << "); these tests run as root";
        ASSERT_EQ(0, std::system("/usr/sbin/ip link set lo up"));
        for (const char* sub : {"registry", "pipe", "run"})
            std::filesystem::create_directories(mFolder / sub);
        setenv("HARVOX_REGISTRY_DIR", (mFolder / "registry").c_str(), 1);
        setenv("HARVOX_PIPE_DIR", (mFolder / "pipe").c_str(), 1);
        setenv("HARVOX_RUN_DIR", (mFolder / "run").c_str(), 1);
        setenv("HARVOX_EVENT_LOG", (mFolder / "events.log").c_str(), 1);
        setenv("HARVOX_SIMPAD", (mFolder / "simpad").c_str(), 1);
    }

    // Runs the page with the plan's members (a JSON object's inside).
    void sign(const std::string& plan)
    {
        const std::string full = "{\"harvox3\":\"" E2E_HARVOX3 "\",\"padsim\":\"" E2E_PADSIM "\",\"folder\":\"" +
                                 mFolder.path() + "\"," + plan + "}";
        const ChildResult run = runChild({"/usr/bin/node", E2E_NODE_SCRIPT, full}, 280);
        EXPECT_EQ(0, run.exitCode) << run.output << logs();
        EXPECT_NE(std::string::npos, run.output.find("1 passed, 0 failed")) << run.output;
    }

    // The signature record holds the samples the page read, up to the last
    // one with pressure.
    void expectRecordHoldsTheSamples()
    {
        std::ifstream in(mFolder / "samples.txt");
        std::vector<Point> samples;
        for (Point p{}; in >> p.x >> p.y >> p.p;)
            samples.push_back(p);
        while (!samples.empty() && samples.back().p == 0)
            samples.pop_back();
        ASSERT_FALSE(samples.empty());
        std::ifstream file(mFolder / "signature.iso", std::ios::binary);
        const std::vector<unsigned char> record{std::istreambuf_iterator<char>(file), {}};
        KVDynSigSignature signature;
        ASSERT_EQ(0, signature.loadSignature2(record.data(), static_cast<int>(record.size()), 0));
        ASSERT_EQ(static_cast<int>(samples.size()), signature.getVectorCount());
        for (size_t i = 0; i < samples.size(); ++i) {
            int x, y, p, t;
            signature.getVector(static_cast<int>(i), x, y, p, t);
            ASSERT_EQ(samples[i].x, x) << i;
            ASSERT_EQ(samples[i].y, y) << i;
            ASSERT_EQ(samples[i].p, p) << i;
        }
    }

    std::string logs() const
    {
        std::string text;
        for (const char* name : {"harvox3.err", "padsim.err"}) {
            std::ifstream in(mFolder / name);
            text += std::string("\n--- ") + name + "\n" + std::string(std::istreambuf_iterator<char>(in), {});
        }
        return text;
    }

    harvox::testing::TemporaryFolder mFolder{"e2e"};
};

// The pad access layer's side of the chain on the simulated Tolvane module:
// the module's own thread posts the packets that the page must read.
TEST_F(EndToEnd, PageSignsOnTheSimulatedModule)
{
    setenv("HARVOX_MODULE_DIR", E2E_SIMULATED_MODULES, 1);
    sign("\"link\":\"module\",\"lcd\":[800,480],\"max\":[10000,6000],\"pick\":\"USBPad\"");
    expectRecordHoldsTheSamples();
}

}  // namespace
