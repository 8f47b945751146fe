// Network pads ("USBPad" bit 4) found by the network search, in a network
// namespace of the test's own: the test program runs itself again under
// "unshare -n" with only the loopback interface up, and that inner run
// searches and lists pads on 127.0.0.1 there. Nothing reaches the host's
// network.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "paddriver/api/testing/pad_search_fixture.h"
#include "paddriver/api/tolvane_api.h"
#include "paddriver/api/wtv_wintab.h"

namespace {

using namespace pad_search_test;

// Set only for the inner run; SetUp tests that it exists, not what it holds.
constexpr const char* kInnerVariable = "HARVOX_PADSEARCH_NETNS";

TEST(NetworkPadSearch, RunsInANamespaceOfItsOwn)
{
    // Root alone may not be enough, as in a restricted container, so a trial unshare decides
    // between running and skipping.
    if (geteuid() != 0 || std::system("unshare -n true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "network namespaces need root (unshare -n)";
    }
    harvox::testing::TemporaryFolder work("network_pad_search_test");
    // Resolved here because inside the shell the link would name sh instead of the test program.
    // The path then reaches the shell script as its $0.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "unshare -n sh -c 'ip link set lo up && " + std::string(kInnerVariable) +
                                "=1 exec \"$0\" --gtest_filter=NetworkPadSearchInner.*' " + self + " >" +
                                (work / "inner.log") + " 2>&1";
    const int status = std::system(command.c_str());
    const std::string output = utility_test::readFile(work / "inner.log");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    // A skipped test leaves the exit status at 0, so only the output shows that the inner tests
    // really ran.
    EXPECT_EQ(std::string::npos, output.find("SKIPPED")) << output;
    // The number must match the count of NetworkPadSearchInner tests; a filter that matches
    // nothing would also exit with 0.
    EXPECT_NE(std::string::npos, output.find("[  PASSED  ] 2 tests.")) << output;
}

// The inner run's tests: they skip outside the namespace.
class NetworkPadSearchInner : public PadSearchFixture {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so no pad is searched for on the
        // host's own network.
        if (getenv(kInnerVariable) == nullptr) {
            GTEST_SKIP() << "runs inside the namespace of NetworkPadSearch only";
        }
        setSetting("USBPad", 4);
    }
};

TEST_F(NetworkPadSearchInner, TheSearchFindsAndRemembersANetworkPad)
{
    const SimulatedPad& pad = startPad("STU-540", Tcp);
    // The first host has no listener in this namespace, so the search must get past a failed
    // connection to reach the pad.
    setSetting("PadHosts", "127.0.0.1:1 " + pad.host);
    const std::string host = "127.000.000.001:" + std::to_string(pad.tcpPort);

    WTVWintab instance(nullptr);
    // Ends the test on null, since comparing a std::string with a null pointer is undefined.
    ASSERT_NE(nullptr, instance.getHostName());
    EXPECT_EQ(host, instance.getHostName());
    EXPECT_EQ(host, remembered());
    EXPECT_EQ(std::string(kStart) + "USBPad = 4\nPadHosts = " + host + "\n", instance.getConfigurationText());
}

TEST_F(NetworkPadSearchInner, TwoPadsOfOneModelOnUsbAndTheNetworkAreNumberedOneAndTwo)
{
    // The USB pad is listed although "USBPad" is 4, because the device list visits USB pads first
    // whatever the setting asks.
    startPad("STU-500", Usb);
    const SimulatedPad& pad = startPad("STU-500", Tcp);
    setSetting("PadHosts", pad.host);
    const std::string host = "127.000.000.001:" + std::to_string(pad.tcpPort);

    HX_WINTAB_DEVICE_ENTRY* list = nullptr;
    ASSERT_EQ(2, WTUDeviceList(&list));
    EXPECT_STREQ("Manufacturer = Wacom\nName = Tavrine STU-500 (1)\nModel = STU-500\nIndex = 0\n",
                 list[0].description);
    EXPECT_STREQ("Manufacturer = Wacom\nName = Tavrine STU-500 (2)\nModel = STU-500\nIndex = 1\n",
                 list[1].description);
    EXPECT_EQ(std::string(kStart) + "USBPad = 4\nPadHosts = " + host + "\n", list[1].configuration);
    // An entry with both pointers null ends the list.
    EXPECT_EQ(nullptr, list[2].description);
    EXPECT_EQ(nullptr, list[2].configuration);
    EXPECT_EQ(1, WTUFreeList(list));
}

}  // namespace
