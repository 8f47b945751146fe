// A pad at the client of a remote session, reached by the driver's pad
// device object over "VirtualChannel": server end, channel socket, host
// harness, the plug-in's test module and the pad simulator's USB link.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "paddriver/protocol/device/wtvdevice.h"
#include "paddriver/support/testing/patient_reply.h"
#include "vcclient/loop/testing/loop_support.h"
#include "vcclient/loop/testing/plugin_loop.h"

namespace zerr::testing {
namespace {

class ChannelLoop : public PluginLoop {
protected:
    void SetUp() override
    {
        PluginLoop::SetUp();
        mDevice = std::make_unique<WTVDevice>(nullptr, "VirtualChannel", 1, mConfiguration, 0, &mListener);
    }
    void TearDown() override
    {
        mDevice.reset();
        PluginLoop::TearDown();
    }

    const PadConfiguration mConfiguration = harvox::testing::patientConfiguration();
    CountingListener mListener;
    std::unique_ptr<WTVDevice> mDevice;
};

TEST_F(ChannelLoop, ThePadIsFoundAsVirtualChannel)
{
    ASSERT_TRUE(mDevice->isValid());
    EXPECT_EQ(mDevice->getModel(), WTVDevice::Stu540);
    std::string port;
    mDevice->getPortName(port);
    EXPECT_EQ(port, "VirtualChannel");
    // The plug-in opened the pad before it answered START_ACCESS.
    const std::vector<Bytes> written = mHost->written();
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written[0], (Bytes{0x00, 0x01, 0x01}));
    EXPECT_EQ(written[1].back(), 0x01);
}

TEST_F(ChannelLoop, AColourImageReachesThePadIntact)
{
    ASSERT_TRUE(mDevice->isValid());
    EXPECT_TRUE(noiseImageArrivesIntact(*mDevice, mFolder, 540));
    // Noise does not compress: raw RGB565 (type 2), to the pad in one bulk transfer.
    const std::vector<std::string> log = PadsimProcess::logLines(mFolder / "pad.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), "image mode=18 coded=768000 pieces=1"), 1);
}

// FreeRDP takes writes of the legacy entry only on its own event thread, so
// the pen reports that the plug-in writes on its pad thread need the
// extended entry.
TEST_F(ChannelLoop, PenReportsFromThePadThreadArriveInFreeRdp)
{
    ASSERT_TRUE(mDevice->isValid());
    EXPECT_TRUE(mHost->extended());
    EXPECT_EQ(strokeArrivesInOrder(*mDevice, *mPad, mListener, mFolder, 500), 500u);
}

class LegacyChannelLoop : public ChannelLoop {
protected:
    void SetUp() override
    {
        mKind = ChannelHost::Kind::anyThread;
        ChannelLoop::SetUp();
    }
};

// A client that knows only VirtualChannelEntry and takes writes from every
// thread (the Windows client) still gets them.
TEST_F(LegacyChannelLoop, PenReportsArriveThroughTheLegacyEntry)
{
    ASSERT_TRUE(mDevice->isValid());
    EXPECT_FALSE(mHost->extended());
    EXPECT_EQ(strokeArrivesInOrder(*mDevice, *mPad, mListener, mFolder, 500), 500u);
}

}  // namespace
}  // namespace zerr::testing
