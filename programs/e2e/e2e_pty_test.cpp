// The chain over padsim's pty link with CRC framing: the driver library
// reaches the pad as a serial port, COM7, which the registry's COM map
// names as the pty.
#include "programs/e2e/testing/e2e_fixture.h"

namespace {

using e2e::EndToEnd;

// The driver's device list shows padsim on COM7 and the page selects it
// there; the dialog reaches the display and every sample the page.
TEST_F(EndToEnd, PageSignsOverPty)
{
    mChain->padOn("pty");
    sign("\"link\":\"pty\"," + pickFromList("USBPad = 1\\nPadPorts = 7\\n"));
    expectRecordHoldsTheSamples();
}

// padsim killed mid-capture hangs up its pty: the page's stream ends within
// 10 s, the service keeps serving, the serial port is opened again once the
// pad is back and the next capture has every sample; the service holds no
// more threads, descriptors or child processes than before.
TEST_F(EndToEnd, PadKilledMidCaptureOverPty)
{
    mChain->padOn("pty");
    sign("\"link\":\"pty\",\"dev\":\"default\",\"vanish\":true");
    expectRecordHoldsTheSamples();
}

}  // namespace
