// The pads of a remote session over the simulated KV_RemoteDrv module: the
// description from the module's capability bits, the resolution cap, the
// click mode and the virtual buttons.
#include <string>

#include <gtest/gtest.h>

#include "padaccess/testing/simpad_fixture.h"
#include "padaccess/families/tablet_remote.h"

namespace {

using namespace harvox::padaccess;

// Each test scripts the module's answers first and then loads a pad, since loadDriver takes the
// description from whatever the script says at that moment.
class RemoteTablet : public pad_test::SimpadFixture {
protected:
    void SetUp() override
    {
        SimpadFixture::SetUp();
        flavour("kv_remotedrv");
    }
    // The module answers the capability bits and device id 30.
    void module(const std::string& bits, const std::string& more = "")
    {
        // Index 0x8011 carries the capability bits and 0x8009 the device ID. Text in "more" is
        // appended as further script lines, so each needs its own line end.
        script("KV_RemoteDrv", "info 100 0x8011 int " + bits + "\ninfo 100 0x8009 int 30\n" + more);
    }
};

// The flags column joins 4 for buttons and 1 for missing real-time vectors: bits 1 give 5, bits 5
// give 4. The LCD rows show kind 2 for a plain size, kind 3 once index 2 answers 1, and kind 1
// when the width is 0 although the height is still stored. Image format 2 is the fallback, and
// "png" gives 5.
TEST_F(RemoteTablet, CapabilityBitsDescribeThePad)
{
    const struct {
        const char* bits;
        const char* more;
        uint32_t flags;
        int lcdKind, width, height, imageFormat;
    } cases[] = {
        {"1", "", 5, 1, 0, 0, 0},
        {"5", "", 4, 1, 0, 0, 0},
        {"2", "info 100 0x800A int 640\ninfo 100 0x800B int 480\n", 1, 2, 640, 480, 2},
        {"2", "info 100 0x800A int 640\ninfo 100 0x800B int 480\ninfo 100 2 int 1\ninfo 100 0x8010 text png\n", 1,
         3, 640, 480, 5},
        {"2", "info 100 0x800A int 0\ninfo 100 0x800B int 480\n", 1, 1, 0, 480, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bits) + " " + c.more);
        module(c.bits, c.more);
        // A new pad for each row, so no value of the previous row can remain in its capabilities.
        KVTabletRemoteTablet pad;
        ASSERT_EQ(pad.loadDriver(nullptr), 0);
        const KVTabletInformation& info = *pad.getCapabilities();
        EXPECT_EQ(info.getDeviceId(), 30);
        EXPECT_EQ(info.getDriverId(), 6);
        EXPECT_EQ(info.getDeviceName(), "SIMPAD STU");
        EXPECT_EQ(info.getFeatureFlags(), c.flags);
        EXPECT_EQ(info.getLcdKind(), c.lcdKind);
        int width = 0, height = 0;
        info.getLcdSize(&width, &height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(info.getImageFormat(), c.imageFormat);
    }
}

// Without capability bits the query itself fails with -35. With bits but no device ID the query
// succeeds, and loadDriver refuses afterwards with -28.
TEST_F(RemoteTablet, RefusedWithoutCapabilitiesOrDeviceId)
{
    script("KV_RemoteDrv", "info 100 0x8009 int 30\n");
    KVTabletRemoteTablet noCapabilities;
    EXPECT_EQ(noCapabilities.loadDriver(nullptr), -35);

    script("KV_RemoteDrv", "info 100 0x8011 int 1\n");
    KVTabletRemoteTablet noId;
    EXPECT_EQ(noId.loadDriver(nullptr), -28);
}

TEST_F(RemoteTablet, LogicalResolutionCappedAt300)
{
    module("1", "info 100 0x800D int 2540\ninfo 100 0x8012 text [WTAVRINE]\\nRemote = 1\n");
    KVTabletRemoteTablet pad;
    ASSERT_EQ(pad.loadDriver(nullptr), 0);
    // Loading alone does not cap: the logical resolution reads 2540 until recalcGeometry1 runs.
    EXPECT_EQ(pad.getCapabilities()->getResolution(false), 2540);
    EXPECT_EQ(pad.getCapabilities()->getConfiguration(), "[WTAVRINE]\nRemote = 1");
    EXPECT_EQ(pad.recalcGeometry1(), 0);
    EXPECT_EQ(pad.getCapabilities()->getResolution(true), 2540);
    EXPECT_EQ(pad.getCapabilities()->getResolution(false), 300);
}

TEST_F(RemoteTablet, ClickModeOnlyWhereOffered)
{
    module("4");
    KVTabletRemoteTablet plain;
    ASSERT_EQ(plain.loadDriver(nullptr), 0);
    EXPECT_EQ(plain.setOption(4, 1), -24);  // not connected
    ASSERT_EQ(plain.connect(), 0);
    EXPECT_EQ(plain.setOption(4, 1), 0);
    // 32782 is 0x800E, the click mode index. The call returned 0, yet nothing reached the module.
    EXPECT_EQ(calls().find("WTInfoA 100,32782"), std::string::npos);
    EXPECT_EQ(plain.disconnect(), 0);

    module("1", "info 100 0x800E int 1\n");
    KVTabletRemoteTablet buttons;
    ASSERT_EQ(buttons.loadDriver(nullptr), 0);
    ASSERT_EQ(buttons.connect(), 0);
    // Only the low byte is passed on: 0x102 & 0xFF is 2, as the logged call shows.
    EXPECT_EQ(buttons.setOption(4, 0x102), 0);
    EXPECT_NE(calls().find("kv_remotedrv WTInfoA 100,32782 2\n"), std::string::npos);
    EXPECT_EQ(buttons.setOption(0, 0xFF0000), -5);
    // The script changes under a loaded pad. Its stored flags still offer buttons, so the module
    // is asked, and its answer 0 becomes -5.
    module("1", "info 100 0x800E int 0\n");
    EXPECT_EQ(buttons.setOption(4, 1), -5);
}

TEST_F(RemoteTablet, VirtualButtons)
{
    module("4");
    KVTabletRemoteTablet plain;
    ASSERT_EQ(plain.loadDriver(nullptr), 0);
    const int area[4] = {10, 20, 110, 60};
    EXPECT_EQ(plain.addVirtualButton(area, 3), 0);
    EXPECT_EQ(plain.clearVirtualButton(), 0);
    // Success without buttons must come from the flag check alone, with no button call in the log.
    EXPECT_EQ(calls().find("VirtualButton"), std::string::npos);

    module("1");
    KVTabletRemoteTablet pad;
    ASSERT_EQ(pad.loadDriver(nullptr), 0);
    EXPECT_EQ(pad.addVirtualButton(area, 3), 0);
    EXPECT_NE(calls().find("kv_remotedrv WTUAddVirtualButton 3 10,20,110,60\n"), std::string::npos);
    EXPECT_EQ(pad.clearVirtualButton(), 0);
    // The entry points still exist but now report failure, which gives -24 and not the -5 of a
    // missing function.
    module("1", "fail button\n");
    EXPECT_EQ(pad.addVirtualButton(area, 3), -24);
    EXPECT_EQ(pad.clearVirtualButton(), -24);

    // A module without the button functions.
    flavour("wintab32");
    script("Wintab32", "info 100 0x8011 int 1\ninfo 100 0x8009 int 30\n");
    // Replaces the module name in the constructor, because loadDriver binds by that name. Bit 1 is
    // scripted, so the calls pass the flag check and stop at the missing entry point.
    class OldModule : public KVTabletRemoteTablet {
    public:
        OldModule() { m_capabilities.setModulName("Wintab32"); }
    } withoutButtons;
    ASSERT_EQ(withoutButtons.loadDriver(nullptr), 0);
    EXPECT_EQ(withoutButtons.addVirtualButton(area, 3), -5);
    EXPECT_EQ(withoutButtons.clearVirtualButton(), -5);
}

}  // namespace
