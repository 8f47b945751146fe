// The Wintab context imitation: scaling of pen samples, WT_PACKET to the
// owner window, the queue and its cap.
#include "paddriver/api/win_tab_emu.h"

#include <gtest/gtest.h>

#include <vector>

#include "paddriver/api/default_context.h"
#include "paddriver/api/testing/tolvane_on_padsim.h"
#include "utility/testing/log_capture.h"

namespace {

// Supplies the pure virtual AcquireStop and opens the protected acquiring switch to the tests,
// with no device involved.
class Context : public WinTabEmu {
public:
    using WinTabEmu::WinTabEmu;
    void AcquireStop() override { setAcquiring(false); }
    void start() { setAcquiring(true); }
};

// The default time is all ones because tabletEvent would replace a zero with the elapsed time.
HX_WINTAB_PACKET sample(int32_t x, int32_t y, uint32_t time = 0xFFFFFFFFu)
{
    HX_WINTAB_PACKET packet{};
    packet.pkTime = time;
    packet.pkX = x;
    packet.pkY = y;
    packet.pkNormalPressure = 300;
    return packet;
}

using tolvane_test::Window;

// One row holds the input and output ranges, a sample and the expected result; the text names the
// row when it fails.
struct ScaleCase {
    const char* what;
    int32_t inOrgX, inOrgY, inExtX, inExtY, outOrgX, outOrgY, outExtX, outExtY;
    int32_t x, y, wantX, wantY;
};

TEST(WinTabEmuScaling, MapsSamplesIntoTheOutputRange)
{
    // In the far corner, x is 10299 × 10300 / 10300 = 10299 and y is 7700 - 7699 = 1. With input
    // origin 100 and output origin 50, x 600 gives 999 × 500 / 1000 = 499, plus 50 is 549. The
    // large row multiplies 99999 by 100000, which does not fit in 32 bits.
    const ScaleCase cases[] = {
        {"default origin flips y", 0, 0, 10300, 7700, 0, 0, 10300, 7700, 0, 0, 0, 7700},
        {"default far corner", 0, 0, 10300, 7700, 0, 0, 10300, 7700, 10300, 7700, 10299, 1},
        {"button marker -1 stays", 0, 0, 10300, 7700, 0, 0, 10300, 7700, -1, -1, -1, -1},
        {"virtual button marker -2 stays", 0, 0, 10300, 7700, 0, 0, 10300, 7700, -2, 500, -2, 500},
        {"flipped context counts y downward", 0, 0, 1000, 1000, 0, 0, 1000, -1000, 500, 250, 499, 249},
        {"output extent below its origin", 0, 0, 1000, 1000, 0, 1000, 1000, 0, 500, 250, 499, 1249},
        {"zero x extent leaves x unscaled", 0, 0, 0, 7700, 0, 0, 10300, 7700, 1234, 0, 1234, 7700},
        {"zero y extent leaves y unscaled", 0, 0, 10300, 0, 0, 0, 10300, 7700, 10300, 4321, 10299, 4321},
        {"large ranges do not overflow", 0, 0, 100000, 100000, 0, 0, 100000, 100000, 100000, 100000, 99999, 1},
        {"output origin is added", 100, 0, 1000, 1000, 50, 0, 1050, 1000, 600, 0, 549, 1000},
    };
    for (const ScaleCase& c : cases) {
        // The eight fields set below are all that scalePacket reads, so the other defaults do not
        // affect the result.
        HX_LOGCONTEXTA context = defaultLogContext();
        context.lcInOrgX = c.inOrgX;
        context.lcInOrgY = c.inOrgY;
        context.lcInExtX = c.inExtX;
        context.lcInExtY = c.inExtY;
        context.lcOutOrgX = c.outOrgX;
        context.lcOutOrgY = c.outOrgY;
        context.lcOutExtX = c.outExtX;
        context.lcOutExtY = c.outExtY;
        HX_WINTAB_PACKET packet = sample(c.x, c.y);
        WinTabEmu::scalePacket(context, packet);
        EXPECT_EQ(c.wantX, packet.pkX) << c.what;
        EXPECT_EQ(c.wantY, packet.pkY) << c.what;
    }
}

class WinTabEmuQueue : public ::testing::Test {
protected:
    // Both steps are needed: without a window or without the acquiring flag, addPacket queues
    // nothing.
    void SetUp() override
    {
        mContext.setWindow(mWindow.handle());
        mContext.start();
    }
    // Declared before the context and therefore destroyed after it, so the context never outlives
    // its window.
    Window mWindow;
    Context mContext{&defaultLogContext()};
};

TEST_F(WinTabEmuQueue, PostsForTheFirstAndEveryTenthPacket)
{
    std::vector<int> postedAfter;
    // Nothing is read in the meantime, so the queue length equals i. Checking after each sample
    // ties a message to the packet that caused it, and the 21st shows that silence returns after
    // 20.
    for (int i = 1; i <= 21; ++i) {
        const HX_WINTAB_PACKET packet = sample(10, 10);
        mContext.tabletEvent(&packet);
        if (mWindow.take(HX_WT_PACKET) != 0) {
            postedAfter.push_back(i);
        }
    }
    EXPECT_EQ((std::vector<int>{1, 10, 20}), postedAfter);

    HX_WINTAB_PACKET out[32];
    // A request for no packets must move none; the next call still finds all 21.
    EXPECT_EQ(0, mContext.getPackets(0, out));
    EXPECT_EQ(21, mContext.getPackets(32, out));
    const HX_WINTAB_PACKET packet = sample(10, 10);
    mContext.tabletEvent(&packet);
    EXPECT_EQ(1, mWindow.take(HX_WT_PACKET)) << "the first packet after the queue ran empty";
}

TEST_F(WinTabEmuQueue, TimeZeroBecomesElapsedAndANoTimeMarkerStays)
{
    const HX_WINTAB_PACKET packets[] = {sample(1, 1, 0), sample(1, 1, 0xFFFFFFFFu)};
    mContext.AcquireStart();
    for (const auto& p : packets) {
        mContext.tabletEvent(&p);
    }
    HX_WINTAB_PACKET out[2];
    ASSERT_EQ(2, mContext.getPackets(2, out));
    // The exact value depends on how fast the test runs, so there is just an upper bound.
    EXPECT_LT(out[0].pkTime, 60000u);
    EXPECT_EQ(0xFFFFFFFFu, out[1].pkTime);
}

// Takes away one condition at a time: first acquisition with the window still set, then the window
// with acquisition running again.
TEST_F(WinTabEmuQueue, NothingIsQueuedWithoutAcquisitionOrWindow)
{
    const HX_WINTAB_PACKET packet = sample(5, 5);
    mContext.AcquireStop();
    mContext.tabletEvent(&packet);
    mContext.start();
    mContext.setWindow(nullptr);
    mContext.tabletEvent(&packet);
    EXPECT_EQ(0u, mContext.queued());
    EXPECT_EQ(0, mWindow.take(HX_WT_PACKET));
}

// The first loop sends 50 packets more than fit, which gives one line. Reading ten makes room and
// ends that overflow; of the next 20 packets ten fit and ten are dropped, which gives the second
// line.
TEST_F(WinTabEmuQueue, IsCappedAndLogsOncePerOverflow)
{
    utility_test::LogCapture log;
    const HX_WINTAB_PACKET packet = sample(5, 5);
    for (size_t i = 0; i < WinTabEmu::kMaxQueued + 50; ++i) {
        mContext.tabletEvent(&packet);
    }
    EXPECT_EQ(WinTabEmu::kMaxQueued, mContext.queued());
    HX_WINTAB_PACKET out[10];
    EXPECT_EQ(10, mContext.getPackets(10, out));
    for (int i = 0; i < 20; ++i) {
        mContext.tabletEvent(&packet);
    }
    int overflowLines = 0;
    for (const std::string& line : log.messages()) {
        // Searching backwards from position 0 can match just at the start, so this is a prefix
        // test. The leading 2 is the log level.
        overflowLines += line.rfind("2 WinTabEmu::addPacket(): queue full", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(2, overflowLines);
    mWindow.take(HX_WT_PACKET);
}

TEST_F(WinTabEmuQueue, StatusUpdatesReachTheWindow)
{
    // A negative detail shows that the sign survives the conversion to the message parameter.
    mContext.SendStatusUpdate(1024, -8);
    std::vector<HX_MSG> taken;
    ASSERT_EQ(1, mWindow.take(WinTabEmu::kStatusMessage, &taken));
    EXPECT_EQ(1024u, taken[0].wParam);
    EXPECT_EQ(-8, taken[0].lParam);
}

TEST(WinTabEmuPoint, PointAndScreenEventsScaleAndKeepMarkersAtZero)
{
    Window window;
    Context context(&defaultLogContext());
    context.setWindow(window.handle());
    context.start();
    context.pointEvent(10300, 7700, 5, 7, 99);
    // A marker sample must still arrive as a packet, with both coordinates 0 and not -1.
    context.pointEvent(-1, -1, 5, 8, 99);
    context.screenEvent(1280, 0, 5, 9, 99);
    HX_WINTAB_PACKET out[3];
    ASSERT_EQ(3, context.getPackets(3, out));
    EXPECT_EQ(10299, out[0].pkX);
    EXPECT_EQ(1, out[0].pkY);
    EXPECT_EQ(99u, out[0].pkTime);
    EXPECT_EQ(7u, out[0].pkSerialNumber);
    EXPECT_EQ(0, out[1].pkX);
    EXPECT_EQ(0, out[1].pkY);
    EXPECT_EQ(10301, out[2].pkX);
    EXPECT_EQ(7700, out[2].pkY);
    window.take(HX_WT_PACKET);
}

}  // namespace
