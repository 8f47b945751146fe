/*
 * Drives the pad class against the in-process fake module, so that return codes, listener events
 * and the module's call log can be checked exactly. A typical test runs loadDriver, connect and
 * startAcquire, queues packets in the fake and delivers them with a window message. Posted
 * messages take effect when pump dispatches them on the test's own thread, so a check on events or
 * on the acquiring state belongs after it. The fake's State is shared by all pads of a test and is
 * reset before each one.
 */
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "padaccess/testing/pad_test_support.h"
#include "padaccess/wintab/testing/tablet_wintab_fake_test.h"
#include "platform/testing/temporary_folder.h"
#include "platform/threads/ticks.h"
#include "utility/testing/log_capture.h"

namespace {

using namespace harvox::padaccess;
using pad_test::Recorder;

// Dispatches what waits for the calling thread.
void pump()
{
    HX_MSG message{};
    // The loop also handles messages that are posted while it runs and ends when nothing is left.
    while (hx_win_peek(&message, nullptr, 0, 0, 1)) {
        hx_win_dispatch(&message);
    }
}

class WintabPad : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("HARVOX_RUN_DIR", mFolder.path().c_str(), 1);
        // The fake's state is global and would otherwise carry calls, packets and switches over
        // from the test before.
        fake_module::reset();
    }
    // Done here and not in the test, because a failed ASSERT leaves the test early and the fake
    // clock would stay in place.
    void TearDown() override { harvox::platform::setTickSourceForTesting(nullptr); }

    // A pad bound, connected and acquiring on its own window.
    void acquire(fake_module::Pad& pad, Recorder& recorder)
    {
        ASSERT_EQ(pad.loadDriver(nullptr), 0);
        ASSERT_EQ(pad.connect(), 0);
        pad.addListener2(&recorder);
        // The call merely queues the start; the context is opened when pump dispatches it, which
        // is why the state is checked after that.
        ASSERT_EQ(pad.startAcquire(nullptr), 0);
        pump();
        ASSERT_EQ(pad.getState(), eAcquire);
    }
    void deliver(fake_module::Pad& pad)
    {
        // The message carries no packet. It makes the pad fetch from the fake's queue, so the
        // packets must be queued before this.
        hx_win_post(pad.getWindow(), HX_WT_PACKET, 0, 0);
        pump();
    }

    harvox::testing::TemporaryFolder mFolder{"wintab_pad"};
};

TEST_F(WintabPad, LoadDriverDescribesTheSystemsOwnPad)
{
    fake_module::Pad pad;
    ASSERT_EQ(pad.loadDriver(nullptr), 0);
    const KVTabletInformation& caps = *pad.getCapabilities();
    EXPECT_EQ(caps.getDeviceId(), 22);
    EXPECT_EQ(caps.getDriverId(), 1);
    EXPECT_EQ(caps.getDeviceName(), "STU-530");
    EXPECT_EQ(caps.getLcdKind(), 2);
    int w = 0, h = 0, depth = 0;
    caps.getLcdSize(&w, &h);
    caps.getColorDepth(&depth);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(depth, 16);
    caps.getPhysicalSize(&w, &h);
    // The fake's x axis has 10000 counts at 1000 per centimetre, that is 10 cm or 100 mm; the y
    // axis has 6000, or 60 mm.
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 60);
    EXPECT_EQ(caps.getSampleRate(false), 200);
    EXPECT_EQ(caps.getMaxPressure(), 1024);
    // 1000 counts per centimetre times 2.54 give 2540 per inch.
    EXPECT_EQ(caps.getResolution(true), 2540);
    EXPECT_EQ(pad.getDriverVersion(), 0x0302);
    uint8_t serial[20];
    // The serial number comes without a terminator, so the result is its 8 bytes and not the
    // buffer's 20.
    EXPECT_EQ(caps.getSerial(serial, 20), 8);
    // A second call asks the module nothing.
    const int asked = fake_module::state().infoCalls;
    EXPECT_EQ(pad.loadDriver(nullptr), 0);
    EXPECT_EQ(fake_module::state().infoCalls, asked);
}

TEST_F(WintabPad, DescriptionBufferWithAndWithoutTerminator)
{
    // Length 4 includes the terminator of "abc" and length 3 does not; both must be read as the
    // same name.
    for (int size : {4, 3}) {
        fake_module::reset();
        fake_module::state().interfaceIdSize = size;
        fake_module::Pad pad;
        utility_test::LogCapture log;
        ASSERT_EQ(pad.loadDriver(nullptr), 0);
        EXPECT_NE(log.text().find("found driver (STU-530)"), std::string::npos);
        EXPECT_NE(log.text().find("found device (abc)"), std::string::npos) << size;
    }
    fake_module::reset();
    fake_module::state().interfaceIdSize = 0;
    fake_module::state().interfaceId = "";
    fake_module::Pad described;
    EXPECT_EQ(described.loadDriver(nullptr), 0);  // the device name alone is enough
}

TEST_F(WintabPad, AxesInMillimetres)
{
    const struct {
        int32_t maximum;
        uint32_t units;
        int32_t resolution;
        uint32_t mm;
    } cases[] = {{10000, 2, 65536000, 100}, {1000, 1, 6553600, 254}, {1000, 3, 6553600, 0}, {1000, 2, 0, 0}};
    // The resolution is 16.16 fixed point per unit. 6553600 is 100 per inch, so 1000 counts are 10
    // inches or 254 mm. An unknown unit or a resolution of 0 gives 0 mm, the latter without a
    // division.
    for (const auto& c : cases) {
        HX_AXIS axis{0, c.maximum, c.units, c.resolution};
        EXPECT_EQ(WintabConvertAxesToMM(axis), c.mm) << c.maximum << " " << c.units;
    }
}

TEST_F(WintabPad, ConnectSendsStoredFlagsAndSecondPadIsRefused)
{
    fake_module::Pad pad;
    ASSERT_EQ(pad.loadDriver(nullptr), 0);
    pad.caps().setPolling(true);
    EXPECT_EQ(pad.setAcquiryFlags(0x10), 0);
    EXPECT_TRUE(fake_module::state().calls.empty());  // idle: only stored
    ASSERT_EQ(pad.connect(), 0);
    // The stored 0x10 arrives together with 0x08000000, and it is sent by connect, not by
    // setAcquiryFlags.
    EXPECT_EQ(fake_module::state().flags, 0x08000010u);
    EXPECT_EQ(pad.getAcquireTime(), -1);

    fake_module::Pad second;
    ASSERT_EQ(second.loadDriver(nullptr), 0);
    const auto start = std::chrono::steady_clock::now();
    // Both pads live in one process, so the reservation also holds between objects and not just
    // between processes.
    EXPECT_EQ(second.connect(), -25);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(pad.disconnect(), 0);
    EXPECT_EQ(second.connect(), 0);
    // The first pad gave up its connection above; a second disconnect is a state error and must
    // not disturb the pad that now holds the lock.
    EXPECT_EQ(pad.disconnect(), -24);
}

TEST_F(WintabPad, OptionsByDeviceAndState)
{
    fake_module::Pad pad;
    ASSERT_EQ(pad.loadDriver(nullptr), 0);
    EXPECT_EQ(pad.setOption(0, 0x123), -24);  // idle
    ASSERT_EQ(pad.connect(), 0);
    EXPECT_EQ(pad.setOption(0, 0x123), 0);
    // Option 0 is sent under index 32773, and 0x123 is 291 in decimal.
    EXPECT_EQ(fake_module::state().calls.back(), "option 32773 291");
    EXPECT_EQ(pad.setOption(3, 60), -5);  // not an MX pad: no call
    // The last entry is still that of the previous option, so the refused one did not reach the
    // module.
    EXPECT_EQ(fake_module::state().calls.back(), "option 32773 291");
    // The fake reads this switch at every call, so it works after loading, unlike hasBackground.
    fake_module::state().acceptOptions = false;
    utility_test::LogCapture log;
    EXPECT_EQ(pad.setOption(2, 3), -5);
    EXPECT_NE(log.text().find("cannot set PenThickness on TAVRINE|TS, update the driver\n"), std::string::npos);
}

TEST_F(WintabPad, BackgroundImages)
{
    fake_module::Pad pad;
    ASSERT_EQ(pad.loadDriver(nullptr), 0);
    ASSERT_EQ(pad.connect(), 0);
    EXPECT_EQ(pad.setBackgroundImage(eIdleImage, "BMxx", 4, 10, 20, -1, 5), 0);
    EXPECT_EQ(fake_module::state().calls.back(), "image 0 4 10,810,20,500");  // the LCD size for both
    // Changing the capabilities after loading leads the same bound pad into another branch, so one
    // fake can stand for several devices.
    pad.caps().setLcdKind(3);
    EXPECT_EQ(pad.setBackgroundImage(eIdleImage, "BM", 2, 0, 0, 1, 1), -5);

    // Device 8: (width / 8) x height bytes or nothing.
    pad.caps().setLcdKind(2);
    pad.caps().setDeviceId(8);
    // The length would be wrong as well, since 320 by 240 needs 9600 bytes; -29 shows that the
    // missing entry point is found first.
    EXPECT_EQ(pad.setBackgroundImage(eActiveImage, nullptr, 1200, 0, 0, 320, 240), -29);  // no WTUSetBackground
    pad.caps().setDeviceId(5);
    EXPECT_EQ(pad.setBackgroundImage(eActiveImage, "x", 1, 0, 0, 1, 1), 0);  // passed as for the own pads
    pad.caps().setDeviceId(PAD_UNKNOWN_DEV);
    EXPECT_EQ(pad.setBackgroundImage(eActiveImage, "x", 1, 0, 0, 1, 1), -28);
}

// The monochrome pads take rows of bits through WTUSetBackground.
TEST_F(WintabPad, MonochromeImagesAreCheckedAndCopiedExactly)
{
    // Must be set before loadDriver, because the fake decides while binding whether to offer
    // WTUSetBackground.
    fake_module::state().hasBackground = true;
    fake_module::Pad pad;
    ASSERT_EQ(pad.loadDriver(nullptr), 0);
    ASSERT_EQ(pad.connect(), 0);
    const auto& calls = fake_module::state().calls;
    pad.caps().setDeviceId(8);
    std::vector<uint8_t> image(1200, 0);
    EXPECT_EQ(pad.setBackgroundImage(eActiveImage, image.data(), 1200, 0, 0, 320, 240), -1);  // expects 9600
    // One byte is the right length for 8 by 1 pixels, so the refusal is due to the destination
    // alone.
    EXPECT_EQ(pad.setBackgroundImage(eIdleImage, image.data(), 1, 0, 0, 8, 1), -5);
    EXPECT_EQ(pad.setBackgroundImage(eActiveImage, nullptr, 0, 0, 0, 320, 240), 0);
    EXPECT_EQ(calls.back(), "background 1 none");
    // Width 12: the data holds (12 / 8) x 2 = 2 bytes; exactly those are
    // copied, inverted, into the block of 2 x 2 bytes.
    const uint8_t narrow[] = {0x0F, 0xF0};
    EXPECT_EQ(pad.setBackgroundImage(eActiveImage, narrow, 2, 0, 0, 12, 2), 0);
    EXPECT_EQ(calls.back(), "background 1 f00f0000");

    // Rows in reverse order; too short data is refused, not read past.
    pad.caps().setDeviceId(18);
    const uint8_t rows[] = {0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(pad.setBackgroundImage(eActiveImage, rows, 4, 0, 0, 16, 2), 0);
    EXPECT_EQ(calls.back(), "background 1 03040102");
    // Two rows of 16 pixels need 4 bytes, and 3 were given.
    EXPECT_EQ(pad.setBackgroundImage(eActiveImage, rows, 3, 0, 0, 16, 2), -1);
    // Id 17: also the bits of each byte reversed, then inverted.
    pad.caps().setDeviceId(17);
    EXPECT_EQ(pad.setBackgroundImage(eActiveImage, rows, 4, 0, 0, 16, 2), 0);
    // The reversed rows are 03 04 01 02. Mirroring the bits gives c0 20 80 40, and inverting those
    // gives 3f df 7f bf. The fake offers WTUSetBackgroundImage too, but the data does not begin
    // with "BM" and takes this path.
    EXPECT_EQ(calls.back(), "background 1 3fdf7fbf");
    EXPECT_EQ(pad.setBackgroundImage(eActiveImage, rows, 2, 0, 0, 16, 2), -1);
    EXPECT_EQ(pad.setBackgroundImage(eIdleImage, rows, 4, 0, 0, 16, 2), -5);
}

TEST_F(WintabPad, AcquisitionTurnsPacketsIntoEvents)
{
    fake_module::Pad pad;
    Recorder r;
    const int area[4] = {100, 200, 900, 800};
    pad.setCaptureArea(area);
    acquire(pad, r);
    // The capture area went to the pad in thousandths.
    EXPECT_EQ(std::vector<int>(fake_module::state().clip, fake_module::state().clip + 4),
              (std::vector<int>{100, 200, 900, 800}));
    const HX_LOGCONTEXTA& c = fake_module::state().opened;
    EXPECT_EQ(c.lcMsgBase, 0x7FF0u);
    // The mask has seven bits set, matching the seven fields of HX_WINTAB_PACKET that
    // fake_module::queue fills.
    EXPECT_EQ(c.lcPktData, 0x05F4u);
    EXPECT_EQ(c.lcOptions & HX_CXO_MESSAGES, HX_CXO_MESSAGES);
    EXPECT_EQ(c.lcBtnUpMask, 0xFFFFu);
    EXPECT_EQ(c.lcOutExtX, 10000);
    // A negative output extent reverses the direction of the axis in Wintab, so y is delivered
    // upside down relative to the tablet's own axis.
    EXPECT_EQ(c.lcOutExtY, -6000);

    fake_module::queue(10, 20, 512, 1000);
    fake_module::queue(11, 21, 1023, 1010);
    // A pressure above the axis maximum is reported as the highest value, 1023.
    fake_module::queue(12, 22, 5000, 1020);
    fake_module::queue(12, 22, 0, 1030);  // lifted: reported once
    // The pen is already up, so a further packet without pressure gives no event.
    fake_module::queue(13, 23, 0, 1040);
    fake_module::queue(14, 24, 100, 0xFFFFFFFFu);  // no time: kept at -1
    // Coordinates of -1 mark buttons as a bit mask: 0x0005 has bits 0 and 2 set and gives one
    // event for each. With -2 in the next packet the 7 is taken as a single number, so one virtual
    // event follows.
    fake_module::queue(-1, -1, 1023, 0, 0x0005);
    fake_module::queue(-2, -2, 0, 0, 7);
    deliver(pad);
    // One delivery makes one block: a single start and stop enclose the events of all eight
    // packets. Times count from the first packet, and each new contact begins with an ink of
    // pressure 0.
    EXPECT_EQ(r.events, (std::vector<std::string>{
                            "start", "ink 10,20,0@0", "ink 10,20,512@0", "ink 11,21,1023@10", "ink 12,22,1023@20",
                            "ink 12,22,0@30", "ink 14,24,0@-1", "ink 14,24,100@-1", "button 0,1023",
                            "button 2,1023", "virtual 7,0", "stop"}));

    r.events.clear();
    ASSERT_EQ(pad.setAcquiryFlags(0), -24);  // while acquiring
    EXPECT_EQ(pad.stopAcquire(), 0);
    EXPECT_EQ(pad.getState(), eConnected);
    // The pad made this window itself, so stopping the acquisition removes it as well.
    EXPECT_EQ(pad.getWindow(), nullptr);
    EXPECT_EQ(fake_module::state().calls.back(), "close");
}

TEST_F(WintabPad, HoveringWithFlag8AndPressureRanges)
{
    fake_module::state().maxPressure = 1;
    fake_module::Pad pad;
    Recorder r;
    ASSERT_EQ(pad.loadDriver(nullptr), 0);
    // With this flag packets without pressure are reported as ink even though the pen has not
    // touched; in the test above a packet after the lift was dropped.
    pad.setAcquiryFlags(0x08);
    ASSERT_EQ(pad.connect(), 0);
    pad.addListener2(&r);
    ASSERT_EQ(pad.startAcquire(nullptr), 0);
    pump();
    fake_module::queue(1, 1, 0, 0);
    fake_module::queue(2, 2, 0, 5);
    fake_module::queue(3, 3, 7, 9);
    deliver(pad);
    // The axis maximum is 1 here, so the pressure of 7 is held to the top of the range and
    // reported as 1023.
    EXPECT_EQ(r.events, (std::vector<std::string>{"start", "ink 1,1,0@0", "ink 2,2,0@5", "ink 3,3,0@9",
                                                  "ink 3,3,1023@9", "stop"}));
    pad.stopAcquire();
}

TEST_F(WintabPad, ResetStatusReopensTheContextSilently)
{
    fake_module::Pad pad;
    Recorder r;
    acquire(pad, r);
    // Of the three statuses only the pair 1024 and -24 is the reset. The other two share at most
    // one number with it and must reach the listener.
    hx_win_post(pad.getWindow(), HX_WT_STATUS, 1024, -24);
    hx_win_post(pad.getWindow(), HX_WT_STATUS, 2, 17);
    hx_win_post(pad.getWindow(), HX_WT_STATUS, 1024, -5);
    pump();
    EXPECT_EQ(pad.getState(), eAcquire);
    const auto& calls = fake_module::state().calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "open"), 2);
    // Counted before stopAcquire, so this close belongs to the reset: the old context is closed
    // and a second one opened.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "close"), 1);
    EXPECT_EQ(r.events, (std::vector<std::string>{"status 2,17", "status 1024,-5"}));
    pad.stopAcquire();
}

HX_LRESULT callerProcedure(HX_HWND, uint32_t message, HX_WPARAM, HX_LPARAM)
{
    // 55 is a mark that shows the caller's own procedure was reached through the pad's hook.
    return message == 0x500 ? 55 : 0;
}

TEST_F(WintabPad, CallersWindowIsGivenBack)
{
    hx_win_register_class("CallerWindow", callerProcedure);
    HX_HWND window = hx_win_create("CallerWindow", "caller", 1);
    fake_module::Pad pad;
    Recorder r;
    ASSERT_EQ(pad.loadDriver(nullptr), 0);
    ASSERT_EQ(pad.connect(), 0);
    ASSERT_EQ(pad.startAcquire(window), 0);
    EXPECT_EQ(hx_win_send(window, 0x500, 0, 0), 55);  // other messages reach the caller's procedure
    pump();
    EXPECT_EQ(pad.getState(), eAcquire);
    EXPECT_EQ(pad.stopAcquire(), 0);
    EXPECT_EQ(hx_win_get_procedure(window), callerProcedure);
    EXPECT_EQ(hx_win_get_property(window, "KVTablet_Wintab"), nullptr);
    // A window handed in by the caller outlives the acquisition, in contrast to one the pad
    // creates.
    EXPECT_TRUE(hx_win_is_window(window));
    EXPECT_EQ(pad.stopAcquire(), -24);
    hx_win_destroy(window);
}

TEST_F(WintabPad, ContextThatCannotBeOpened)
{
    fake_module::state().openFails = true;
    {
        fake_module::Pad pad;
        ASSERT_EQ(pad.loadDriver(nullptr), 0);
        // With this flag startAcquire itself returns the failure to open. Without it, as for the
        // second pad below, the call returns 0 and the failure arrives later as a status event.
        pad.setAcquiryFlags(0x40);
        ASSERT_EQ(pad.connect(), 0);
        EXPECT_EQ(pad.startAcquire(nullptr), -28);
        EXPECT_EQ(pad.getWindow(), nullptr);
        EXPECT_EQ(pad.getState(), eConnected);
    }
    // The first pad is gone by now. Were it still connected, this one would be refused at connect.
    fake_module::Pad pad;
    Recorder r;
    ASSERT_EQ(pad.loadDriver(nullptr), 0);
    ASSERT_EQ(pad.connect(), 0);
    pad.addListener(&r);
    ASSERT_EQ(pad.startAcquire(nullptr), 0);
    // Kept aside because the pad clears its handle when the start fails, and the test still has to
    // see that the window was destroyed.
    HX_HWND window = pad.getWindow();
    pump();
    EXPECT_EQ(r.events, std::vector<std::string>{"status 1,-28"});
    EXPECT_EQ(pad.getWindow(), nullptr);
    EXPECT_FALSE(hx_win_is_window(window));
}

TEST_F(WintabPad, DestroyedBeforeTheStartWasHandled)
{
    hx_win_register_class("LateCaller", callerProcedure);
    HX_HWND window = hx_win_create("LateCaller", "caller", 1);
    {
        fake_module::Pad pad;
        ASSERT_EQ(pad.loadDriver(nullptr), 0);
        ASSERT_EQ(pad.connect(), 0);
        // Deliberately not followed by pump, so the start message is still queued when the pad is
        // destroyed.
        ASSERT_EQ(pad.startAcquire(window), 0);
    }
    // The queued start reaches the caller's own procedure again, not the
    // object that is gone.
    EXPECT_EQ(hx_win_get_procedure(window), callerProcedure);
    EXPECT_EQ(hx_win_get_property(window, "KVTablet_Wintab"), nullptr);
    pump();
    // The open would be logged even if it failed, so a missing entry proves that no attempt was
    // made.
    EXPECT_TRUE(fake_module::state().calls.end() ==
                std::find(fake_module::state().calls.begin(), fake_module::state().calls.end(), "open"));
    hx_win_destroy(window);
}

uint32_t fakeNow = 0;
uint32_t fakeTicks()
{
    return fakeNow;
}

// With the tick count near its wrap as well: before 2^32, the wrap right
// between two fetches, within the 20 ms of one, right after the start.
TEST_F(WintabPad, PollingFetchesOnlyAfter20MillisecondsAcrossTheWrapOfTheTickCount)
{
    harvox::platform::setTickSourceForTesting(fakeTicks);
    // The last three values are 42, 37 and 16 below 2^32, so the count passes zero that many
    // milliseconds after the start.
    for (uint32_t start : {1000u, 0xFFFFFFD6u, 0xFFFFFFDBu, 0xFFFFFFF0u}) {
        fake_module::reset();
        fakeNow = start;
        fake_module::Pad pad;
        Recorder r;
        ASSERT_EQ(pad.loadDriver(nullptr), 0);
        pad.caps().setPolling(true);
        ASSERT_EQ(pad.connect(), 0);
        pad.addListener2(&r);
        ASSERT_EQ(pad.startAcquire(nullptr), 0);
        HX_MSG message{};
        // Takes and dispatches the start message by itself. pump would also dispatch whatever else
        // is waiting, and the fetches are meant to come from tickAt alone.
        ASSERT_EQ(hx_win_get(&message, pad.getWindow(), KV_ACQUIREMSG, KV_ACQUIREMSG), 1);
        hx_win_dispatch(&message);
        const auto tickAt = [&](uint32_t after) {
            fakeNow = start + after;
            // The timer message goes straight to the window procedure, so the fake clock and not
            // real time decides when a fetch is due. The result is the number of events so far.
            pad.WndProc(pad.getWindow(), HX_WM_TIMER, 1002, 0);
            return r.events.size();
        };
        fake_module::queue(5, 5, 100, 0);
        EXPECT_EQ(tickAt(15), 0u) << start;
        // Exactly 20 ms is not enough; the fetch comes at 21.
        EXPECT_EQ(tickAt(20), 0u) << start;
        EXPECT_EQ(tickAt(21), 4u) << start;  // start, 0-pressure ink, ink, stop
        fake_module::queue(6, 6, 100, 10);
        EXPECT_EQ(tickAt(36), 4u) << start;
        // The interval counts from the last fetch at 21: 36 is 15 ms later and too early, 42 is 21
        // ms later. Only three events are added, since the pen is already down and needs no
        // leading ink of pressure 0.
        EXPECT_EQ(tickAt(42), 7u) << start;
        fake_module::queue(7, 7, 100, 20);
        EXPECT_EQ(tickAt(1000), 10u) << start;
        pad.stopAcquire();
    }
}

TEST_F(WintabPad, SampleRateMeasuredOnPenStrokes)
{
    for (int device : {1, 22}) {
        fake_module::reset();
        fake_module::Pad pad;
        Recorder r;
        acquire(pad, r);
        pad.caps().setDeviceId(device);
        // A first stroke of 30 packets is discarded, the next measured.
        for (uint32_t i = 0; i < 30; ++i)
            fake_module::queue(1, 1, 100, i * 5);
        // A packet without pressure ends the stroke; the measured one below ends the same way.
        fake_module::queue(1, 1, 0, 200);
        for (uint32_t i = 0; i < 120; ++i)
            fake_module::queue(1, 1, 100, 1000 + i * 5);
        fake_module::queue(1, 1, 0, 1600);
        deliver(pad);
        // The packets are 5 ms apart, which makes 200 per second.
        EXPECT_EQ(pad.getSampleRate(), 200) << device;
        pad.caps().setSampleRate(150, true);
        // After a rate of 150 is stored, device 1 still reports the measured 200, while id 22
        // reports the stored value.
        EXPECT_EQ(pad.getSampleRate(), device == 1 ? 200 : 150);
        pad.stopAcquire();
    }
}

}  // namespace
