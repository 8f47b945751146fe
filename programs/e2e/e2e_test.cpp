// A page in headless Chromium signs on a simulated pad through Harvox3, the
// pad access layer and a Tolvane module, each test in a network namespace
// of its own with only loopback up. The page and the processes are driven
// by node/pad_page.js (see pad_chain.h); this side also reads the signature
// record the page received back against the samples it read.
#include "programs/e2e/testing/e2e_fixture.h"

namespace {

using e2e::EndToEnd;

// The pad access layer's side of the chain on the simulated Tolvane module:
// the module's own thread posts the packets that the page must read.
TEST_F(EndToEnd, PageSignsOnTheSimulatedModule)
{
    setenv("HARVOX_MODULE_DIR", E2E_SIMULATED_MODULES, 1);
    sign("\"link\":\"module\",\"lcd\":[800,480],\"max\":[10000,6000],\"pick\":\"USBPad\"");
    expectRecordHoldsTheSamples();
}

// The whole chain over TCP: the driver's device list shows padsim on
// 127.0.0.1 and the page selects it there; the driver library shows the
// dialog on its display and hands every pen report of the scripted
// signature to the page.
TEST_F(EndToEnd, PageSignsOverTcp)
{
    mChain->padOn("tcp");
    sign("\"link\":\"tcp\"," + pickFromList("USBPad = 4\\nPadHosts = 127.000.000.001:1002\\n"));
    expectRecordHoldsTheSamples();
}

// The encrypted pad link: padsim writes only encrypted pen reports, every
// sample still arrives, and the session key it made is in no log of the
// chain even at the most detailed driver log level.
TEST_F(EndToEnd, EncryptedPadLinkOverTcp)
{
    mChain->padOn("tcp");
    sign("\"link\":\"tcp\",\"dev\":\"default\",\"encrypt\":true,\"kvdebug\":5");
    expectRecordHoldsTheSamples();
}

// The encrypted pad link once more under the page's own session
// encryption, in each encoding of the capture API and with the service
// filling the text chunks (blanks and line ends after each chunk's text, a
// binary stream never filled): the page agrees its keys with the service,
// encrypts its requests and decrypts the answers and the sample stream
// itself; every sample arrives, and neither the pad's session key nor the
// page's key material is in any log of the chain.
TEST_F(EndToEnd, PageSessionEncryptionOverTheEncryptedPadLink)
{
    const struct {
        const char* encoding;
        const char* serverKeys;
    } cases[] = {
        {"Base64", "\"padding=16\",\"append=2\""},
        {"Base16", "\"append=1\""},
        {"binary", "\"padding=16\",\"append=2\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        mChain = std::make_unique<e2e::PadChain>();
        mChain->padOn("tcp");
        sign(std::string("\"link\":\"tcp\",\"dev\":\"default\",\"encrypt\":true,\"kvdebug\":5,\"session\":\"") +
             c.encoding + "\",\"serverKeys\":[" + c.serverKeys + "]");
        expectRecordHoldsTheSamples();
        if (HasFailure())
            return;
    }
}

// padsim killed mid-capture: the page's stream ends within 10 s, the
// service keeps serving, and the next capture on the pad that is back has
// every sample; the service holds no more threads, descriptors or child
// processes than before.
TEST_F(EndToEnd, PadKilledMidCaptureOverTcp)
{
    mChain->padOn("tcp");
    sign("\"link\":\"tcp\",\"dev\":\"default\",\"vanish\":true");
    expectRecordHoldsTheSamples();
}

// A pad whose display shows only black and white (STU-430, 320 x 200):
// the dialog reaches its display as the picture, pixel for pixel.
TEST_F(EndToEnd, DialogOnAMonochromePadOverTcp)
{
    mChain->padOn("tcp");
    sign("\"link\":\"tcp\",\"dev\":\"default\",\"model\":\"STU-430\",\"lcd\":[320,200],\"max\":[9600,6000]");
    expectRecordHoldsTheSamples();
}

}  // namespace
