// The remote-desktop road with real programs: xfreerdp under Xvfb loads the
// plug-in's test module as the add-in of "/vc:harvox" and reaches padsim on
// its USB socket; xrdp and xrdp-sesman, with configurations of the run, give
// a throwaway user an Xorg (xorgxrdp) session whose window-manager script
// starts the session worker Harvox3Session; the service passes the page's
// requests to that worker, whose driver reaches the pad over "KVRvc1"
// through xrdp's channel API of the session. All in a network and mount namespace of the
// test's own (node/xrdp.js sets it up and tears it down by process id).
#include "programs/e2e/testing/e2e_fixture.h"

namespace {

class XrdpRoad : public e2e::EndToEnd {
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        if (!mChain)
            return;
        const std::string why = e2e::enterOwnMounts();
        if (!why.empty())
            GTEST_SKIP() << why;
        mChain->padOn("xrdp");
    }
};

// The page enumerates, selects the pad by its device-list texts, shows a
// PadEntryOptions dialog (which padsim shows pixel for pixel), and captures
// a signature of 600 samples ended by a tap on OK: every sample arrives in
// order and the record holds them.
// Before it, in the session, 20 STATUS requests back to back get 20 answers
// (node/xrdp.js); and the dialog's picture of 768,000 bytes crosses whole.
// A plug-in without VirtualChannelEntryEx fails here: FreeRDP then takes
// no pen report that the pad thread writes, and the page waits in vain.
TEST_F(XrdpRoad, PageSignsThroughFreeRdpAndXrdp)
{
    sign("\"link\":\"xrdp\"," + pickFromList("USBPad = 16\\n"));
    expectRecordHoldsTheSamples();
}

}  // namespace
