// The walk of the pad search policy with steps that record what they were
// asked: which links each search tries, in which order, with its settings
// left unset or set, and where it stops.
#include "paddriver/api/pad_search_policy.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paddriver/api/testing/pad_search_fixture.h"
#include "paddriver/support/pad_configuration.h"
#include "paddriver/transport/testing/loopback_socket.h"

namespace {

using namespace pad_search_test;
using Visits = std::vector<std::string>;

// The logged lines that hold the text, joined.
std::string linesWith(const utility_test::LogCapture& log, const std::string& text)
{
    std::string lines;
    for (const std::string& line : log.messages()) {
        if (line.find(text) != std::string::npos) {
            lines += line;
        }
    }
    return lines;
}

class PadSearchPolicyTest : public PadSearchFixture {
protected:
    PadSearchPolicyTest()
    {
        // A remembered pad, a serial port, a network host (a loopback
        // listener the network search connects to) and a client address:
        // every link has something to visit.
        remember("03");
        setClientAddress("127.0.0.1");
        mListener = harvox::testing::boundLoopbackSocket(SOCK_STREAM, &mHostPort);
        EXPECT_EQ(0, listen(mListener, 8));
    }
    ~PadSearchPolicyTest() override { close(mListener); }

    // The settings every walk reads besides the ones a case gives.
    std::string text(const std::string& settings) const
    {
        return "[WTAVRINE]\nPadPorts = 5\nPadHosts = 127.0.0.1:" + std::to_string(mHostPort) + "\n" + settings;
    }
    std::string networkHost() const { return "127.000.000.001:" + std::to_string(mHostPort); }

    // Walks with steps that record each visit and find a pad at the link
    // named finds only.
    static bool walk(const PadSearchPolicy& policy, const std::string& text, Visits& visits,
                     const std::string& finds = "")
    {
        PadConfiguration configuration(text.c_str(), "WTAVRINE", kPadsKey);
        const auto visit = [&visits, &finds](const std::string& link, const std::string& what = "") {
            visits.push_back(what.empty() ? link : link + " " + what);
            return link == finds;
        };
        PadSearchSteps steps;
        steps.rememberedPort = [&](int port) { return visit("remembered", std::to_string(port)); };
        steps.rememberedHost = [&](const std::string& host) { return visit("remembered", host); };
        steps.virtualChannel = [&] { return visit("channel"); };
        steps.usbPads = [&] { return visit("usb"); };
        steps.serialPort = [&](int port) { return visit("serial", std::to_string(port)); };
        steps.networkHost = [&](const std::string& host) { return visit("network", host); };
        steps.clientAddress = [&](const std::string& host, uint32_t) { return visit("client", host); };
        return walkPadSearch(policy, configuration, steps);
    }

    int mListener = -1;
    int mHostPort = 0;
};

TEST_F(PadSearchPolicyTest, TheLinksEachSearchTriesInOrder)
{
    const std::string network = "network " + networkHost();
    const struct {
        const char* name;
        const PadSearchPolicy& policy;
        std::string settings;
        Visits visits;
    } cases[] = {
        // Nothing set: the remembered pad, the channel, USB and serial ports
        // for the search; USB pads and the channel for the list. Neither
        // tries the network or the client's address.
        {"search, unset", kDriverSearchPolicy, "", {"remembered 3", "channel", "usb", "serial 5"}},
        {"list, unset", kDeviceListPolicy, "", {"usb", "channel"}},
        {"search, USBPad 0", kDriverSearchPolicy, "USBPad = 0\n", {"remembered 3", "channel", "usb", "serial 5"}},
        // "PadSocket" unset: 1002 for the search, 0 for the list.
        {"search, all", kDriverSearchPolicy, "USBPad = 31\n",
         {"remembered 3", "channel", "usb", "serial 5", network, "client 127.0.0.1:1002"}},
        {"list, all", kDeviceListPolicy, "USBPad = 31\n",
         {"usb", "channel", "serial 5", network, "client 127.0.0.1:0"}},
        {"search, PadSocket", kDriverSearchPolicy, "USBPad = 8\nPadSocket = 7001\n",
         {"remembered 3", "client 127.0.0.1:7001"}},
        {"list, PadSocket", kDeviceListPolicy, "USBPad = 8\nPadSocket = 7001\n", {"usb", "client 127.0.0.1:7001"}},
        // The list's USB pads come whatever "USBPad" asks; serial ports
        // only when it asks for them.
        {"search, serial", kDriverSearchPolicy, "USBPad = 1\n", {"remembered 3", "serial 5"}},
        {"list, serial", kDeviceListPolicy, "USBPad = 1\n", {"usb", "serial 5"}},
        {"search, no remembered pad", kDriverSearchPolicy, "CheckRegistryPad = 0\nUSBPad = 16\n", {"channel"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Visits visits;
        EXPECT_FALSE(walk(c.policy, text(c.settings), visits));
        EXPECT_EQ(c.visits, visits);
    }
}

TEST_F(PadSearchPolicyTest, TheSearchStopsAtTheFirstPadAndTheListGoesOn)
{
    Visits visits;
    EXPECT_TRUE(walk(kDriverSearchPolicy, text(""), visits, "channel"));
    EXPECT_EQ((Visits{"remembered 3", "channel"}), visits);

    visits.clear();
    EXPECT_FALSE(walk(kDeviceListPolicy, text("USBPad = 17\n"), visits, "channel"));
    EXPECT_EQ((Visits{"usb", "channel", "serial 5"}), visits);

    // A remembered host text; a remembered port 0 is none.
    visits.clear();
    remember("127.0.0.1:7001");
    EXPECT_TRUE(walk(kDriverSearchPolicy, text("USBPad = 16\n"), visits, "remembered"));
    EXPECT_EQ((Visits{"remembered 127.0.0.1:7001"}), visits);
    visits.clear();
    remember("00");
    EXPECT_FALSE(walk(kDriverSearchPolicy, text("USBPad = 16\n"), visits));
    EXPECT_EQ((Visits{"channel"}), visits);
}

TEST_F(PadSearchPolicyTest, MissingSettingsAreLoggedUnderTheSearchesOwnNames)
{
    const utility_test::LogCapture log;
    Visits visits;
    walk(kDriverSearchPolicy, text(""), visits);
    EXPECT_EQ("4 Tolvane.WTVWintab::searchForPad(): CfgFile entry CheckRegistryPad not found\n"
              "4 Tolvane.WTVWintab::searchForPad(): CfgFile entry USBPad not found\n",
              linesWith(log, "CfgFile entry"));

    const utility_test::LogCapture listLog;
    walk(kDeviceListPolicy, text(""), visits);
    EXPECT_EQ("4 Tolvane.DeviceList::DeviceList(): CfgFile entry USBPad not found\n",
              linesWith(listLog, "CfgFile entry"));
}

}  // namespace
