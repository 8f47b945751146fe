// A pad at the client of an ICA session, reached by the driver's pad device
// object over "VirtualChannel": the server end over the wfapi64 stand-in,
// whose packet size comes from the driver's client-to-host record, the
// channel socket, a fake ICA client with the driver's test module, and the
// pad simulator's USB link.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "paddriver/protocol/device/wtvdevice.h"
#include "paddriver/support/testing/patient_reply.h"
#include "platform/sessions/remote_session.h"
#include "platform/testing/temporary_folder.h"
#include "vcclient/ica/testing/ica_channel_host.h"
#include "vcclient/loop/testing/loop_support.h"

namespace zerr::testing {
namespace {

class IcaLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        mPad = startLoopPad(mFolder, "icaloop");
        ASSERT_NE(mPad, nullptr);
        setenv("HARVOX_MODULE_DIR", WF_MODULE_DIR, 1);
        std::string error;
        uint32_t session = 0;
        ASSERT_TRUE(harvox::platform::remoteSessionId(&session, &error)) << error;

        mHost = std::make_unique<IcaChannelHost>(ZERRICA_PADSIM_MODULE, session);
        FakeIcaHost& ica = mHost->ica();
        ica.maximumWriteSize = 1001;
        ica.ini["HPC"] = hpc() ? 1 : 0;
        ica.ini["TraceLevel"] = 5;
        ASSERT_EQ(ica.open(), CLIENT_STATUS_SUCCESS);
        // The client hands the driver's record to the server, whose module
        // reads the packet size at offset 48.
        uint8_t record[52] = {};
        VDINFO info{record, sizeof record};
        ASSERT_EQ(ica.call(VDxINFO, &info), CLIENT_STATUS_SUCCESS);
        uint32_t packetSize = 0;
        std::memcpy(&packetSize, record + 48, sizeof packetSize);
        ASSERT_EQ(packetSize, 1000u);
        setenv("HARVOX_TEST_WF_PACKET_SIZE", std::to_string(packetSize).c_str(), 1);
        mHost->start();
        mDevice = std::make_unique<WTVDevice>(nullptr, "VirtualChannel", 1, mConfiguration, 0, &mListener);
    }
    void TearDown() override
    {
        mDevice.reset();
        mHost.reset();
        mPad.reset();
        if (HasFailure()) {  // the driver's trace, at level 5
            std::ifstream trace(mFolder / "zerr.txt");
            std::cerr << trace.rdbuf();
        }
        unsetenv("HARVOX_MODULE_DIR");
        unsetenv("HARVOX_TEST_WF_PACKET_SIZE");
    }
    virtual bool hpc() const { return true; }

    harvox::testing::TemporaryFolder mFolder{"zerr32-ica-loop"};
    const PadConfiguration mConfiguration = harvox::testing::patientConfiguration();
    CountingListener mListener;
    std::unique_ptr<PadsimProcess> mPad;
    std::unique_ptr<IcaChannelHost> mHost;
    std::unique_ptr<WTVDevice> mDevice;
};

// Without the high-performance send: every packet leaves through DriverPoll.
class IcaLoopQueued : public IcaLoop {
protected:
    bool hpc() const override { return false; }
};

TEST_F(IcaLoop, AnImageInPacketsOfAtMost1000BytesReachesThePadIntact)
{
    ASSERT_TRUE(mDevice->isValid());
    std::string port;
    mDevice->getPortName(port);
    EXPECT_EQ(port, "VirtualChannel");

    EXPECT_TRUE(noiseImageArrivesIntact(*mDevice, mFolder, 32));

    const std::vector<size_t> sizes = mHost->receivedSizes();
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(*std::max_element(sizes.begin(), sizes.end()), 1000u);  // the image was cut to the packet size
}

TEST_F(IcaLoopQueued, PenReportsComeBackThroughTheDriversSends)
{
    ASSERT_TRUE(mDevice->isValid());
    EXPECT_EQ(strokeArrivesInOrder(*mDevice, *mPad, mListener, mFolder, 500), 500u);

    size_t inputReports = 0;
    for (const FakeIcaHost::Sent& sent : mHost->ica().sent()) {
        EXPECT_TRUE(sent.queued);
        inputReports += sent.data[0] == 0x03 ? 1 : 0;
    }
    EXPECT_GE(inputReports, 500u);
}

}  // namespace
}  // namespace zerr::testing
