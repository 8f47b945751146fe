// A pad at the client of a remote session, reached by the driver's pad
// device object over "VirtualChannel": server end, channel socket, host
// harness, the plug-in's test module and the pad simulator's USB link.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>

#include "paddriver/protocol/wtvdevice.h"
#include "paddriver/transport/testdata/padsim_process.h"
#include "platform/registry_store.h"
#include "platform/remote_session.h"
#include "platform/testdata/temporary_folder.h"
#include "vcclient/loop/testdata/loop_support.h"
#include "vcclient/testdata/channel_host.h"

namespace zerr::testing {
namespace {

class ChannelLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        mPad = startLoopPad(mFolder, "loop");
        ASSERT_NE(mPad, nullptr);
        std::string error;
        uint32_t session = 0;
        ASSERT_TRUE(harvox::platform::remoteSessionId(&session, &error)) << error;
        // The plug-in traces everything, shown when a test fails.
        HxRegKey key = nullptr;
        const uint32_t level = 5;
        ASSERT_EQ(hx_reg_create_key(hx_reg_root(HX_REG_CURRENT_USER),
                                    "Software\\Microsoft\\Terminal Server Client\\Default\\AddIns\\ZERR",
                                    HX_REG_ACCESS_ALL, &key, nullptr),
                  0);
        hx_reg_set_value(key, "TraceLevel", HX_REG_DWORD, &level, sizeof level);
        hx_reg_close_key(key);
        mHost = std::make_unique<ChannelHost>(ZERR64_PADSIM_MODULE, session);
        ASSERT_EQ(mHost->entry(), 1);
        mHost->connect();
        mDevice = std::make_unique<WTVDevice>(nullptr, "VirtualChannel", 1, mConfiguration, 0, &mListener);
    }
    void TearDown() override
    {
        mDevice.reset();
        mHost.reset();
        mPad.reset();
        if (HasFailure()) {
            std::ifstream trace(mFolder / "zerr.txt");
            std::cerr << trace.rdbuf();
        }
    }

    harvox::testing::TemporaryFolder mFolder{"zerr64-loop"};
    const PadConfiguration mConfiguration{"[WTAVRINE]\n", "WTAVRINE", nullptr};
    CountingListener mListener;
    std::unique_ptr<PadsimProcess> mPad;
    std::unique_ptr<ChannelHost> mHost;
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

TEST_F(ChannelLoop, PenReportsArriveAsPackets)
{
    ASSERT_TRUE(mDevice->isValid());
    EXPECT_EQ(strokeArrivesInOrder(*mDevice, *mPad, mListener, mFolder, 500), 500u);
}

}  // namespace
}  // namespace zerr::testing
