// The Mobinetix pad over the simulated KV_PadCom module: loading and
// connecting with retries, the in-use lock within the session, the
// scaling of its samples and their delivery on the pumping thread.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "padaccess/testing/simpad_fixture.h"
#include "padaccess/families/tablet_mobinetix.h"
#include "platform/sessions/named_lock.h"
#include "platform/testing/lock_holder.h"
#include "utility/testing/log_capture.h"

namespace {

using namespace harvox::padaccess;
using Clock = std::chrono::steady_clock;
using pad_test::pumpUntil;

class Mobinetix : public pad_test::SimpadFixture {
protected:
    void SetUp() override
    {
        SimpadFixture::SetUp();
        flavour("padcom");
    }
    void module(const std::string& lines) { script("KV_PadCom", lines); }
    // Loads, connects and starts recording with the listener.
    void record(KVTabletMobinetix* pad, KVTabletListener2* heard)
    {
        // Registered before the start, so that no early sample is missed. A failed ASSERT leaves
        // only this helper, not the test that called it.
        pad->addListener2(heard);
        ASSERT_EQ(pad->loadDriver(nullptr), 0);
        ASSERT_EQ(pad->connect(), 0);
        ASSERT_EQ(pad->startAcquire(nullptr), 0);
    }
};

TEST_F(Mobinetix, LoadsAfterRetriesAndDescribesThePad)
{
    // answersAt is the attempt on which the pad answers, 0 meaning none. The third attempt comes
    // after 2 sleeps, 40 ms; four failures contain 3, 60 ms, and end in NO_ACCESS_ERR, -28.
    const struct {
        int answersAt;
        int result;
        int sleeps;
    } cases[] = {{1, 0, 0}, {3, 0, 2}, {0, -28, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answersAt);
        module("connect " + std::to_string(c.answersAt) + "\nrate 120\n");
        KVTabletMobinetix pad;
        const auto start = Clock::now();
        EXPECT_EQ(pad.loadDriver(nullptr), c.result);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20 * c.sleeps));
        if (c.result != 0) {
            continue;
        }
        const KVTabletInformation& info = *pad.getCapabilities();
        EXPECT_EQ(info.getDeviceName(), "Mobinetix 3100");
        EXPECT_EQ(info.getDeviceId(), 2);
        EXPECT_EQ(info.getDriverId(), 2);
        EXPECT_EQ(info.getLcdKind(), 2);
        EXPECT_EQ(info.getImageFormat(), 2);
        EXPECT_EQ(info.getMaxPressure(), 1);
    }
    EXPECT_NE(calls().find("padcom KVpadSetConnectTimeout 10\n"), std::string::npos);
}

// One missing function makes loadModul give up the whole module, so both calls report
// NO_MODULE_ERR, -29.
TEST_F(Mobinetix, AModuleLackingAFunctionIsRefusedAndUnloaded)
{
    flavour("padcom_missing");
    module("");
    KVTabletMobinetix pad;
    EXPECT_EQ(pad.loadDriver(nullptr), -29);
    EXPECT_EQ(pad.connect(), -29);
    EXPECT_FALSE(pad_test::isLoadedNow(pad_test::simpadFolder("padcom_missing") + "/libKV_PadCom.so"));
}

// Before connect, the calls that need a connection or a recording give SESSION_ERR, -24, while a
// second connect simply succeeds.
TEST_F(Mobinetix, StatesImagesAndFlags)
{
    module("");
    KVTabletMobinetix pad;
    ASSERT_EQ(pad.loadDriver(nullptr), 0);
    EXPECT_EQ(pad.disconnect(), -24);
    EXPECT_EQ(pad.startAcquire(nullptr), -24);
    EXPECT_EQ(pad.stopAcquire(), -24);
    ASSERT_EQ(pad.connect(), 0);
    EXPECT_EQ(pad.connect(), 0);
    const char image[] = "BM";
    EXPECT_EQ(pad.setBackgroundImage(0, image, 2, 0, 0, -1, -1), 0);
    EXPECT_EQ(pad.setBackgroundText("x", 0, 0), -5);
    EXPECT_EQ(pad.setAcquiryFlags(0xFF), 0);
    EXPECT_EQ(pad.getAcquiryFlags(), 0x0Au);
    EXPECT_EQ(pad.clearLcd(), 0);
    EXPECT_EQ(pad.disconnect(), 0);
    // One call ends the probe in loadDriver and one comes from the final disconnect; the refused
    // disconnect at the start must not add a third.
    EXPECT_EQ(pad_test::countOf(calls(), "KVpadOff"), 2u);
}

// The other holder makes getSemaphore time out after 100 ms, which connect turns into IN_USE_ERR,
// -25. The name given here must match the one createSemaphore builds.
TEST_F(Mobinetix, TheLockHeldElsewhereInTheSessionRefusesTheConnection)
{
    module("");
    KVTabletMobinetix pad;
    ASSERT_EQ(pad.loadDriver(nullptr), 0);
    harvox::testing::LockHolder holder(
        harvox::platform::NamedLock::pathOf("Local\\Quorvel_Mobinetix_Mobinetix 3100_Mutex"));
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(pad.connect(), -25);
    holder.release();
    EXPECT_EQ(pad.connect(), 0);

    // Given back on another thread, as request threads do.
    std::thread([&pad] { EXPECT_EQ(pad.disconnect(), 0); }).join();
    // The first pad still exists but is disconnected, so this connect shows that the other thread
    // really gave the lock back.
    KVTabletMobinetix second;
    ASSERT_EQ(second.loadDriver(nullptr), 0);
    EXPECT_EQ(second.connect(), 0);
}



// Raw x 320 to 323 scale to 667, 669, 671 and 673, and y 240 to 496; 320 x 1335 / 640 is 667.5,
// cut to 667.
TEST_F(Mobinetix, SamplesScaledIntoStrokes)
{
    // 113 x 84 mm at 300 dpi: 1335 x 992 logical units over a 640 x 480 range.
    module("extent 640 480\npacket 0 320 240 0\npacket 0 320 240 1\npacket 0 321 240 1\npacket 0 322 240 0\n"
           "packet 0 323 240 1\n");
    KVTabletMobinetix pad;
    pad_test::ThreadRecorder heard;
    record(&pad, &heard);
    ASSERT_TRUE(pumpUntil([&] { return heard.inks >= 7; }));
    EXPECT_EQ(pad.stopAcquire(), 0);
    std::vector<std::string> inks;
    for (const std::string& e : heard.events) {
        if (e.rfind("ink ", 0) == 0) {
            inks.push_back(e.substr(0, e.find('@')));
        }
    }
    // One pen-up point starts the recording and each stroke; pressure 1 of 1 is 1024.
    const std::vector<std::string> expected = {"ink 667,496,0",    "ink 667,496,0",    "ink 667,496,1024",
                                               "ink 669,496,1024", "ink 671,496,0",    "ink 673,496,0",
                                               "ink 673,496,1024"};
    // Packet by packet this is 1, 2, 1, 1 and 2 events: a contact that follows pressure 0 sends
    // its point twice, first with 0 and then with 1024.
    EXPECT_EQ(inks, expected);
    EXPECT_FALSE(heard.elsewhere);
}

// Width 0 would divide by zero, so handleSample logs and drops the sample before opening a block,
// and the listener hears nothing at all.
TEST_F(Mobinetix, AZeroRangeDropsTheSample)
{
    utility_test::LogCapture log;
    module("extent 0 480\npacket 0 320 240 1\n");
    KVTabletMobinetix pad;
    pad_test::Recorder heard;
    record(&pad, &heard);
    ASSERT_TRUE(pumpUntil([&] { return log.text().find("sample dropped") != std::string::npos; }));
    EXPECT_EQ(pad.stopAcquire(), 0);
    EXPECT_TRUE(heard.events.empty());
}

TEST_F(Mobinetix, TenThousandSamplesInOrderOnThePumpingThreadAndNoneAfterStop)
{
    // A range of 1 makes every x its own point; more samples follow the stop.
    module("extent 1 480\npackets 10000 0 0 240 1\npackets 2000 1 10000 240 1\n");
    KVTabletMobinetix pad;
    pad_test::ThreadRecorder heard;
    record(&pad, &heard);
    // 10000 contacts plus the one pen-up point before the first make 10001 ink events.
    ASSERT_TRUE(pumpUntil([&] { return heard.inks >= 10001; }, 2 * harvox::testing::kWaitBound));
    EXPECT_EQ(pad.stopAcquire(), 0);
    const size_t heardAtStop = heard.events.size();
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));  // nothing more comes
    EXPECT_EQ(heard.events.size(), heardAtStop);
    EXPECT_FALSE(heard.elsewhere);
    long long lastX = -1;
    int pressed = 0;
    for (const std::string& e : heard.events) {
        // Only pressed points are compared, because the leading pen-up point has the same x as the
        // first contact and would break the strict rise.
        if (e.rfind("ink ", 0) == 0 && e.find(",1024@") != std::string::npos) {
            const long long x = std::stoll(e.substr(4));
            EXPECT_GT(x, lastX);
            lastX = x;
            ++pressed;
        }
    }
    // A lower bound, because packets scripted after the first 10000 may still be heard before the
    // stop.
    EXPECT_GE(pressed, 10000);
}

}  // namespace
