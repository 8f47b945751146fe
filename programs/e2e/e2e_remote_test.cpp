// The pad at the client of a remote session: Harvox3 runs in remote
// session 2 of client "SIGNING-DESK" with "USBPad = 16"; the driver library
// reaches padsim over the virtual channel "KVRvc1", the host harness
// (zerr_host) and the plug-in's test module on padsim's USB socket. Each
// test in a network namespace of its own; node/pad_page.js and
// node/channel.js drive and check the run.
#include "programs/e2e/testing/chain_test.h"

namespace {

class RemoteDesktop : public e2e::ChainTest {
protected:
    void SetUp() override
    {
        ChainTest::SetUp();
        if (mChain)
            mChain->padOn("vc");
    }
};

// The session side finds the pad as "VirtualChannel"; the dialog crosses
// the channel in packets of at most 1596 bytes and padsim shows it pixel for
// pixel; every sample of the signature arrives in order; ending the page's
// session closes the pad in the plug-in (STOP_ACCESS asked and answered).
TEST_F(RemoteDesktop, PageSignsThroughTheVirtualChannel)
{
    sign("\"link\":\"vc\",\"dev\":\"default\"");
}

// The harness killed mid-capture (the client's end of the channel gone):
// the page's stream ends within 10 s, the service keeps serving, and the
// next capture through a new harness has every sample; once the page's
// session ends the plug-in closes the pad, and the service holds no more
// threads, descriptors or child processes than before.
TEST_F(RemoteDesktop, HarnessKilledMidCapture)
{
    sign("\"link\":\"vc\",\"dev\":\"default\",\"vanish\":true");
}

// The same when the client leaves the session mid-capture: the plug-in hears
// "disconnected" (and stops its pad access) and the channel closes.
TEST_F(RemoteDesktop, ClientDisconnectedMidCapture)
{
    sign("\"link\":\"vc\",\"dev\":\"default\",\"vanish\":\"disconnect\"");
}

}  // namespace
