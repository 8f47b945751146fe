// The driver object's pad search against simulated pads: the order of the
// transports per "USBPad", the pad remembered in "WTV_Settings" and what is
// remembered after a success, and the configuration text that describes
// the pad found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paddriver/api/testing/pad_search_fixture.h"
#include "paddriver/api/wtv_wintab.h"

namespace {

using namespace pad_search_test;

class PadSearchTest : public PadSearchFixture {
protected:
    // What an instance made now found: its port, its host ("" for none).
    struct Found {
        int port;
        std::string host;
        std::string configuration;
    };
    static Found search(const char* configuration = nullptr)
    {
        WTVWintab instance(configuration);
        const char* host = instance.getHostName();
        return {instance.getPortNumber(), host != nullptr ? host : "", instance.getConfigurationText()};
    }
    // Whether pad i (in start order) was asked anything.
    bool probed(size_t pad) const { return !padLog(pad).empty(); }
};

TEST_F(PadSearchTest, WithoutUSBPadTheUsbPadComesBeforeSerialPortsAndNeverTheNetwork)
{
    startPad("STU-500", Usb);
    const SimulatedPad& serial = startPad("STU-430", Pty);
    const SimulatedPad& network = startPad("STU-540", Tcp);
    setSetting("PadPorts", std::to_string(serial.comPort));
    setSetting("PadHosts", network.host);
    const utility_test::LogCapture log;

    const Found found = search();
    EXPECT_EQ(-1, found.port);
    EXPECT_EQ("", found.host);
    EXPECT_EQ(std::string(kStart) + "USBPad = 2\nPadHosts = USB\\VID_056A&PID_00A1\\SIM100000A1\nPadPorts = -1\n",
              found.configuration);
    EXPECT_EQ("ff", remembered());
    const std::string lines = logged(log);
    const size_t channel = lines.find("DeviceList::searchForPad(pszHost=VirtualChannel)");
    EXPECT_NE(std::string::npos, channel) << "the virtual channel is tried";
    EXPECT_LT(channel, lines.find("WTVDevice::WTVDevice")) << "before any port";
    EXPECT_FALSE(probed(1)) << "the serial pad comes after the USB pad";
    EXPECT_EQ(std::string::npos, lines.find("TcpEnumerator")) << "no network search";

    // The remembered pad is tried first: here the serial one.
    remember(std::to_string(serial.comPort / 10) + std::to_string(serial.comPort % 10));
    EXPECT_EQ(serial.comPort, search().port);
    EXPECT_TRUE(probed(1));
}

TEST_F(PadSearchTest, TheRememberedPadIsTriedFirst)
{
    // Each pad is reachable only as the remembered one ("USBPad" asks for
    // the virtual channel alone, which is not there).
    setSetting("USBPad", 16);
    startPad("STU-500", Usb);
    mNextComPort = 3;
    startPad("STU-430", Pty);
    mNextComPort = 10;
    startPad("STU-300", Pty);
    const SimulatedPad& network = startPad("STU-540", Tcp);
    const struct {
        std::string remembered;
        int port;
        std::string host;
    } cases[] = {
        {"ff", -1, ""},                       // the first USB pad
        {"03", 3, ""},                        // COM3
        {"0A1B", 10, ""},                     // two digits only: COM10
        {network.host, 0, network.host},      // longer, with a colon: a host
        {"7f", 0, ""},                        // COM127: nothing there, the search goes on
        {"00", 0, ""},
        {"zz", 0, ""},                        // neither
        {"999.1.1.1:7001", 0, ""},            // an address that does not parse
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remembered);
        remember(c.remembered);
        const Found found = search();
        EXPECT_EQ(c.port, found.port);
        EXPECT_EQ(c.host, found.host);
        EXPECT_EQ(c.remembered, remembered()) << "a remembered pad is not stored again";
    }

    // CheckRegistryPad = 0 ignores it.
    remember("ff");
    EXPECT_EQ(0, search("[WTAVRINE]\nCheckRegistryPad = 0\n").port);
}

TEST_F(PadSearchTest, TheVirtualChannelComesBeforeUsbPadsAndIsNotRemembered)
{
    startChannelPad("STU-520", "sim:SIM100000A3:0");
    startPad("STU-500", Usb);

    const Found found = search();
    EXPECT_EQ(0, found.port);
    EXPECT_EQ("VirtualChannel", found.host);
    EXPECT_EQ(std::string(kStart) + "USBPad = 16\n", found.configuration);
    EXPECT_EQ("", remembered());
    EXPECT_FALSE(probed(1)) << "the USB pad comes after the channel";
}

TEST_F(PadSearchTest, WhatIsRememberedAfterASuccess)
{
    const SimulatedPad& serial = startPad("STU-430", Pty);
    const SimulatedPad& client = startPad("STU-520", Tcp);
    setSetting("PadPorts", std::to_string(serial.comPort));
    setSetting("PadSocket", client.tcpPort);
    setClientAddress("127.0.0.1");

    setSetting("USBPad", 1);
    Found found = search();
    EXPECT_EQ(serial.comPort, found.port);
    EXPECT_EQ("0" + std::to_string(serial.comPort), remembered());
    EXPECT_EQ(std::string(kStart) + "USBPad = 1\nPadPorts = " + std::to_string(serial.comPort) + "\n",
              found.configuration);

    setSetting("USBPad", 8);
    remember("");
    found = search();
    EXPECT_EQ(client.host, found.host);
    EXPECT_EQ(client.host, remembered());
    EXPECT_EQ(std::string(kStart) + "USBPad = 8\nPadSocket = " + std::to_string(client.tcpPort) + "\n",
              found.configuration);
}

TEST_F(PadSearchTest, APortOutsideTwoDigitsIsFoundButNotRemembered)
{
    mNextComPort = 200;
    startPad("STU-300", Pty);
    setSetting("USBPad", 1);
    setSetting("PadPorts", "200");
    remember("ff");
    const utility_test::LogCapture log;

    EXPECT_EQ(200, search().port);
    EXPECT_EQ("ff", remembered()) << "200 would read back as c8, the 56th USB pad";
    EXPECT_NE(std::string::npos, logged(log).find("2 WTVWintab::checkForPad(200): port cannot be remembered"));
}

TEST_F(PadSearchTest, AListedUsbPadThatFailsKeepsTheFirstOneUntried)
{
    startPad("STU-500", Usb);
    const SimulatedPad& serial = startPad("STU-430", Pty);
    setSetting("PadPorts", "-2;" + std::to_string(serial.comPort));

    EXPECT_EQ(serial.comPort, search().port);
    EXPECT_FALSE(probed(0)) << "the first USB pad was opened";
}

TEST_F(PadSearchTest, NoPadFoundLeavesNothingRecorded)
{
    setSetting("USBPad", 1 | 2 | 16);
    setSetting("PadPorts", "5");
    WTVWintab instance(nullptr);
    EXPECT_FALSE(instance.isInitialized());
    EXPECT_EQ(0, instance.getPortNumber());
    EXPECT_EQ(nullptr, instance.getHostName());
    EXPECT_EQ(kStart, instance.getConfigurationText());
    EXPECT_EQ("", remembered());
}

}  // namespace
