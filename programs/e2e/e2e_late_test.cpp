// A pad whose every answer leaves 500 ms after its request, well beyond the
// driver's reply time-out of 200 ms: over TCP, a pty and simulated USB the
// driver's device list still shows it with its texts, the page selects it
// there with its true sizes, the dialog reaches its display pixel for pixel
// and every sample of the signature reaches the page.
#include "programs/e2e/testing/e2e_fixture.h"

namespace {

using e2e::EndToEnd;

const std::string kLate = "\"padsimArgs\":[\"--fault\",\"late=500\"],";

TEST_F(EndToEnd, LatePadSignsOverTcp)
{
    mChain->padOn("tcp", e2e::PadChain::ReplyTime::driverDefault);
    sign("\"link\":\"tcp\"," + kLate + pickFromList("USBPad = 4\\nPadHosts = 127.000.000.001:1002\\n"));
    expectRecordHoldsTheSamples();
}

TEST_F(EndToEnd, LatePadSignsOverPty)
{
    mChain->padOn("pty", e2e::PadChain::ReplyTime::driverDefault);
    sign("\"link\":\"pty\"," + kLate + pickFromList("USBPad = 1\\nPadPorts = 7\\n"));
    expectRecordHoldsTheSamples();
}

TEST_F(EndToEnd, LatePadSignsOverUsb)
{
    mChain->padOn("usb", e2e::PadChain::ReplyTime::driverDefault);
    sign("\"link\":\"usb\"," + kLate +
         pickFromList("USBPad = 2\\nPadPorts = -1\\nPadHosts = USB\\\\VID_056A&PID_00A8\\\\SIM100000A8\\n"));
    expectRecordHoldsTheSamples();
}

}  // namespace
