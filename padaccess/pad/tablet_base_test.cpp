/*
 * Checks the shared pad behaviour through a pad class whose device operations do nothing. PlainPad
 * opens up the protected state, capabilities and clip array, so a test can set a situation
 * directly without connecting. Recorder turns each callback into a line of text, and the tests
 * compare the whole list, which checks order and count as well as content. Log lines are compared
 * through LogCapture where a failure is meant to be reported.
 */
#include "padaccess/pad/tablet_base.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "padaccess/pad/status_codes.h"
#include "utility/testing/log_capture.h"

namespace {

using namespace harvox::padaccess;

// A pad class with nothing behind it: the base's behaviour only.
class PlainPad : public KVTabletBase {
public:
    int loadDriver(void*) override { return 0; }
    int connect() override { return 0; }
    int disconnect() override { return 0; }
    int startAcquire(HX_HWND) override { return 0; }
    int stopAcquire() override { return 0; }
    int clearLcd() override { return 0; }
    int setBackgroundImage(int destination, const void*, int, int, int, int, int) override
    {
        // Keeps the destination so that a test can see what the overload without one filled in.
        lastDestination = destination;
        return 0;
    }
    using KVTabletBase::setBackgroundImage;
    int setBackgroundText(const char*, int, int) override { return UNSUPPORTED_ERR; }
    int setAcquiryFlags(uint32_t) override { return 0; }
    uint32_t getAcquiryFlags() override { return 0; }
    int getAcquireTime() override { return -1; }
    HX_HWND getWindow() override { return nullptr; }
    // Counts its calls and answers with hookResult, so a test can play a device that accepts or
    // refuses a new serial.
    int serialHook() override
    {
        ++hookCalls;
        return hookResult;
    }

    // Writes the state directly and takes any number, also one outside DeviceState.
    void setState(int state) { m_state = state; }
    KVTabletCapabilities& caps() { return m_capabilities; }
    // The stored values, in tablet units for a full screen; the getters would hide the scaling.
    const int* clip() const { return m_clipRect; }

    int lastDestination = -1;
    int hookCalls = 0;
    int hookResult = 0;
};

// Derives from KVTabletListener2 so that one type fits both lists. The words "ink" and "ink2" show
// which overload was called, and so which list delivered the event.
struct Recorder : KVTabletListener2 {
    std::vector<std::string> events;
    bool throws = false;
    void note(const std::string& e)
    {
        // Recorded before the throw, so a throwing listener still shows what reached it.
        events.push_back(e);
        if (throws)
            throw std::runtime_error("listener");
    }
    void startBlock() override { note("start"); }
    void stopBlock() override { note("stop"); }
    void ink(int x, int y, int p) override { note("ink " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(p)); }
    void ink(int x, int y, int p, int t) override
    {
        note("ink2 " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(p) + "@" + std::to_string(t));
    }
    void button(int id, int v) override { note("button " + std::to_string(id) + "," + std::to_string(v)); }
    void virtualEvent(int id, int v) override { note("virtual " + std::to_string(id) + "," + std::to_string(v)); }
    void status(int k, int d) override { note("status " + std::to_string(k) + "," + std::to_string(d)); }
};

TEST(TabletBase, EventsPassOnlyWhileAcquiringExceptStatus)
{
    PlainPad pad;
    Recorder plain, timed;
    pad.addListener(&plain);
    pad.addListener(&plain);  // once only
    pad.addListener2(&timed);
    pad.setState(eConnected);
    pad.sendStartBlock();
    pad.sendInkEvent(1, 2, 3, 4);
    pad.sendButtonEvent(1, 2);
    pad.sendVirtualEvent(1, 2);
    pad.setState(eIdle);
    pad.sendStatusEvent(1, -28);
    // A single entry proves two things: the four events sent while connected were held back, and
    // the double registration did not deliver the status twice.
    EXPECT_EQ(plain.events, std::vector<std::string>{"status 1,-28"});
    pad.setState(eAcquire);
    pad.sendStartBlock();
    pad.sendInkEvent(1, 2, 3, 4);
    pad.sendButtonEvent(5, 6);
    pad.sendVirtualEvent(7, 8);
    pad.sendStopBlock();
    EXPECT_EQ(plain.events, (std::vector<std::string>{"status 1,-28", "start", "ink 1,2,3", "button 5,6",
                                                      "virtual 7,8", "stop"}));
    // The same events as for the plain listener, except that ink carries the time 4 behind the @.
    EXPECT_EQ(timed.events, (std::vector<std::string>{"status 1,-28", "start", "ink2 1,2,3@4", "button 5,6",
                                                      "virtual 7,8", "stop"}));
    pad.removeListener(&plain);
    pad.sendStartBlock();
    // Still the six events from before the removal; the last start did not arrive.
    EXPECT_EQ(plain.events.size(), 6u);
    pad.removeListener(&plain);  // absent: nothing changes
}

TEST(TabletBase, AThrowingListenerIsLoggedAndTheOthersStillHear)
{
    PlainPad pad;
    Recorder bad, good;
    bad.throws = true;
    pad.addListener(&bad);
    // Registered after the throwing one, so it hears events only if the walk goes on past an
    // exception.
    pad.addListener(&good);
    pad.setState(eAcquire);
    utility_test::LogCapture log;
    pad.sendInkEvent(10, 20, 30, 0);
    pad.sendStatusEvent(2, 5);
    pad.sendStopBlock();
    EXPECT_EQ(good.events, (std::vector<std::string>{"ink 10,20,30", "status 2,5", "stop"}));
    // One line for each of the three sends, in three shapes: ink logs three values without the
    // time, status logs two and stop logs none.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "2 KVTabletBase::sendInkEvent(10, 20, 30): caught exception\n",
                                  "2 KVTabletBase::sendStatusEvent(2, 5): caught exception\n",
                                  "2 KVTabletBase::sendStopBlock(): caught exception\n"}));
}

TEST(TabletBase, ClipRectangleScalesOnlyForFullScreen)
{
    PlainPad pad;
    // Both resolutions are 2540, so the logical tablet size equals the 10000 by 6000 points set
    // next, and both factors are 10.
    pad.caps().setResolution(2540, true);
    pad.caps().setTabletSize(10000, 6000);
    pad.caps().setLcdSize(1000, 600);
    pad.caps().setLcdKind(3);
    pad.setClipRect(100, 50, 300, 150);
    // The edges 100 and 300 make a width of 200, and 50 and 150 a height of 100; times 10 this is
    // 1000, 500, 2000, 1000.
    EXPECT_EQ(std::vector<int>(pad.clip(), pad.clip() + 4), (std::vector<int>{1000, 500, 2000, 1000}));
    // Back in pixels: 1000 / 10 plus 2000 / 10 is 300.
    EXPECT_EQ(pad.getClipRight(), 300);
    EXPECT_EQ(pad.getClipBottom(), 150);
    EXPECT_EQ(pad.getClipWidth(), 200);

    // Ink of a full screen is moved by the clip origin, unless the clip is empty.
    Recorder r;
    pad.addListener(&r);
    pad.setState(eAcquire);
    pad.sendInkEvent(1500, 700, 1, 0);
    // Left equals right, so the width is 0 and the clip counts as empty.
    pad.setClipRect(100, 50, 100, 150);
    pad.sendInkEvent(1500, 700, 1, 0);
    // First 1500 - 1000 = 500 and 700 - 500 = 200; with the empty clip the same point passes
    // unmoved.
    EXPECT_EQ(r.events, (std::vector<std::string>{"ink 500,200,1", "ink 1500,700,1"}));

    pad.caps().setLcdKind(2);
    pad.setClipRect(100, 50, 300, 150);
    // Kind 2 is not full screen, so the pixels are stored unscaled.
    EXPECT_EQ(std::vector<int>(pad.clip(), pad.clip() + 4), (std::vector<int>{100, 50, 200, 100}));
}

TEST(TabletBase, DeviceCapabilitiesOfTheSameDeviceOnly)
{
    PlainPad pad;
    pad.caps().setDeviceId(22);
    pad.caps().setDriverId(1);
    const uint8_t own[] = {1, 2};
    pad.caps().setSerial(own, 2);

    KVTabletCapabilities same;
    same.copyFrom(*pad.getCapabilities());
    EXPECT_EQ(pad.setDeviceCapabilities(&same), 0);
    // Equal records end the call before the serial is looked at.
    EXPECT_EQ(pad.hookCalls, 0);

    KVTabletCapabilities other;
    other.copyFrom(same);
    other.setDeviceId(17);
    utility_test::LogCapture log;
    // Both device ids are set and differ, 22 against 17, so neither the wildcard 0 nor equality
    // lets the record in.
    EXPECT_EQ(pad.setDeviceCapabilities(&other), -1);
    EXPECT_EQ(pad.getCapabilities()->getDeviceId(), 22);
    EXPECT_NE(log.text().find("wrong Info, (device 22, 17), (driver (1, 1)\n"), std::string::npos);

    // A new serial goes through the hook; a refusal keeps the old one.
    KVTabletCapabilities reserial;
    reserial.copyFrom(same);
    const uint8_t fresh[] = {7, 7, 7};
    reserial.setSerial(fresh, 3);
    reserial.setMaxPressure(1024);
    pad.hookResult = -5;
    // The hook's -5 is not passed on; the result stays 0 although the serial was refused.
    EXPECT_EQ(pad.setDeviceCapabilities(&reserial), 0);
    EXPECT_EQ(pad.hookCalls, 1);
    uint8_t serial[8];
    // The length 2 is that of the old serial, while the new maximum pressure next to it was kept.
    EXPECT_EQ(pad.getCapabilities()->getSerial(serial, 8), 2);
    EXPECT_EQ(pad.getCapabilities()->getMaxPressure(), 1024);
    pad.hookResult = 0;
    // The records still differ in the serial after the refusal, so the same call tries the hook
    // again and now gets the three bytes in.
    EXPECT_EQ(pad.setDeviceCapabilities(&reserial), 0);
    EXPECT_EQ(pad.getCapabilities()->getSerial(serial, 8), 3);
}

TEST(TabletBase, DefaultsOfTheOptionalOperations)
{
    PlainPad pad;
    EXPECT_EQ(pad.setOption(0, true), -5);
    EXPECT_EQ(pad.setOption(0, 1), -5);
    EXPECT_EQ(pad.addVirtualButton(nullptr, 1), -5);
    EXPECT_EQ(pad.clearVirtualButton(), -5);
    EXPECT_EQ(pad.reloadTablet(), 0);
    EXPECT_EQ(pad.setBackgroundImage(nullptr, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(pad.lastDestination, eActiveImage);
    EXPECT_EQ(pad.getCaptureArea()[0], -1);
    const int area[4] = {1, 2, 3, 4};
    pad.setCaptureArea(area);
    EXPECT_EQ(pad.getCaptureArea()[3], 4);
    EXPECT_STREQ(pad.stateName(), "Idle");
    // No DeviceState has the value 7, which reaches the default branch of stateName().
    pad.setState(7);
    EXPECT_STREQ(pad.stateName(), "Unknown");
}

}  // namespace
