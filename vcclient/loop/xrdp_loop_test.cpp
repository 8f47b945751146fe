// A pad at the client of an xrdp session: the driver's server end reaches
// the plug-in through the session's channel server, which keeps no packet
// boundaries (a fake one that merges and cuts the bytes as xrdp's does),
// the host harness with the plug-in's test module, and the pad simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "paddriver/protocol/device/wtvdevice.h"
#include "paddriver/vocabulary/channel_frames.h"
#include "paddriver/transport/channel/wvirtual_channel_protocol.h"
#include "paddriver/support/testing/patient_reply.h"
#include "paddriver/transport/testing/recording_listener.h"
#include "platform/sessions/virtual_channel.h"
#include "platform/sessions/xrdp_channel.h"
#include "vcclient/loop/testing/loop_support.h"
#include "vcclient/loop/testing/plugin_loop.h"

namespace zerr::testing {
namespace {

const Bytes kStatusRequest = {0x00, 0x03};
const Bytes kFramingRequest = {0x00, 0x04};
// The plug-in's answers to FRAMING and START_ACCESS, framed.
const Bytes kFramingAnswer = {0xFE, 0x03, 0x00, 0x00, 0x04, 0x01};
const Bytes kStartAnswer = {0xFE, 0x03, 0x00, 0x00, 0x01, 0x01};

class XrdpLoop : public PluginLoop {
protected:
    void SetUp() override
    {
        mXrdp = true;
        PluginLoop::SetUp();
    }
    void TearDown() override
    {
        mDevice.reset();
        if (mChannel >= 0) {
            close(mChannel);
        }
        PluginLoop::TearDown();
    }
    void openDevice()
    {
        mDevice = std::make_unique<WTVDevice>(nullptr, "VirtualChannel", 1, mConfiguration, 0, &mListener);
    }
    // The test as the server end: the channel through the channel server.
    void openChannel()
    {
        harvox::platform::XrdpSession session;
        ASSERT_TRUE(harvox::platform::findXrdpSession(&session));
        uint32_t error = 0;
        mChannel = harvox::platform::openXrdpChannel(session, "KVRvc1", 5000, &error);
        ASSERT_GE(mChannel, 0) << error;
    }
    void write(const Bytes& packet)
    {
        ASSERT_EQ(harvox::platform::writeChannelPacket(mChannel, packet.data(), packet.size(), 30000),
                  harvox::platform::ChannelIo::done);
    }
    // Reads the client's packets until count came (or the wait bound).
    std::vector<Bytes> readPackets(size_t count)
    {
        std::vector<Bytes> packets;
        ChannelPacketStream stream(
            ChannelPacketStream::Peer::client,
            [&](const uint8_t* data, size_t size) { packets.emplace_back(data, data + size); },
            [](const std::string& what) { ADD_FAILURE() << what; });
        const auto end = std::chrono::steady_clock::now() + harvox::testing::kWaitBound;
        while (packets.size() < count && std::chrono::steady_clock::now() < end) {
            uint8_t buffer[8192];
            size_t got = 0;
            if (harvox::platform::readChannelPacket(mChannel, -1, buffer, sizeof buffer, 1000, &got) ==
                harvox::platform::ChannelIo::done) {
                stream.add(buffer, got);
            }
        }
        return packets;
    }
    size_t written(const Bytes& packet)
    {
        const std::vector<Bytes> all = mHost->written();
        return static_cast<size_t>(std::count(all.begin(), all.end(), packet));
    }
    // The test as a server end that writes the bytes and goes away; back
    // once the channel server has seen it go.
    void writeAndLeave(const Bytes& bytes)
    {
        openChannel();
        write(bytes);
        close(mChannel);
        mChannel = -1;
        ASSERT_TRUE(harvox::testing::waitUntil([&] { return mChansrv->applications() == 0; }));
    }

    const PadConfiguration mConfiguration = harvox::testing::patientConfiguration();
    CountingListener mListener;
    std::unique_ptr<WTVDevice> mDevice;
    int mChannel = -1;
};

TEST_F(XrdpLoop, ThePadIsFoundAndALongImageArrivesWhole)
{
    openDevice();
    ASSERT_TRUE(mDevice->isValid());
    EXPECT_EQ(mDevice->getModel(), WTVDevice::Stu540);
    // The server end asked for frames before access.
    const std::vector<Bytes> written = mHost->written();
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written[0], (Bytes{0xFE, 0x03, 0x00, 0x00, 0x04, 0x01}));
    EXPECT_EQ(written[1], (Bytes{0xFE, 0x03, 0x00, 0x00, 0x01, 0x01}));
    // 768000 bytes in fragments of 1595, framed: the channel server may
    // join packets that come one right after the other.
    mChansrv->joinReads(20);
    EXPECT_TRUE(noiseImageArrivesIntact(*mDevice, mFolder, 50));
}

TEST_F(XrdpLoop, PenReportsArriveWhole)
{
    openDevice();
    ASSERT_TRUE(mDevice->isValid());
    EXPECT_EQ(strokeArrivesInOrder(*mDevice, *mPad, mListener, mFolder, 500), 500u);
}

// The channel server merges what comes back to back: the server end's
// writes reach the client one by one only when each was taken before the
// next, and the client's answers come back cut out of the stream.
TEST_F(XrdpLoop, TwentyStatusRequestsGetTwentyAnswers)
{
    openChannel();
    write(kFramingRequest);
    for (int i = 0; i < 20; ++i) {
        write(kStatusRequest);
    }
    const std::vector<Bytes> packets = readPackets(21);
    ASSERT_EQ(packets.size(), 21u);
    EXPECT_EQ(packets[0], (Bytes{0x00, 0x04, 0x01}));
    for (size_t i = 1; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].size(), 16u);
        EXPECT_EQ(packets[i][1], 0x03);
    }
}

TEST_F(XrdpLoop, FiveAnswersInOneReadAreCutApart)
{
    openChannel();
    write(kFramingRequest);
    ASSERT_EQ(readPackets(1).size(), 1u);
    mChansrv->holdWrites(5);
    for (int i = 0; i < 5; ++i) {
        write(kStatusRequest);
    }
    const std::vector<Bytes> packets = readPackets(5);
    ASSERT_EQ(packets.size(), 5u);
    for (const Bytes& packet : packets) {
        EXPECT_EQ(packet.size(), 16u);
    }
}

// xrdp tells nothing of the client: the lock of the client is the session's
// (its display), and a second program in it cannot take the pad; nor does
// it send anything (its NOP could land amid the first one's frames).
TEST_F(XrdpLoop, ASecondOpenerInTheSessionCannotTakeThePad)
{
    openDevice();
    ASSERT_TRUE(mDevice->isValid());
    RecordingListener second;
    {
        WVirtualChannelProtocol other(&second);
        other.start();
        EXPECT_FALSE(other.isConnected());
    }
    EXPECT_EQ(strokeArrivesInOrder(*mDevice, *mPad, mListener, mFolder, 100), 100u);
    std::ifstream trace(mFolder / "zerr.txt");
    size_t nops = 0;
    for (std::string line; std::getline(trace, line);) {
        nops += line.find("ZERR: nop") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(nops, 1u) << "NOP from the second opener reached the plug-in";
}

// How the channel server carries the server end's bytes from the first one
// on: writes that come within joinMs of a read join it, and each read goes
// to the client as channel writes of at most cutBytes (0: whole).
struct Carriage {
    const char* name;
    int joinMs;
    size_t cutBytes;
    bool image;  // a long image (else a stroke, which is quicker when cut small)
};

void PrintTo(const Carriage& carriage, std::ostream* out)
{
    *out << carriage.name;
}

class XrdpHandshake : public XrdpLoop, public ::testing::WithParamInterface<Carriage> {};

// The handshake packets joined (NOP with FRAMING), cut inside a control
// packet, each byte alone, frames cut anywhere, from the first byte on:
// FRAMING is answered, before START_ACCESS, and from then on both ends
// frame every packet, the long image's fragments too.
TEST_P(XrdpHandshake, FramingIsAgreedBeforeAccessHoweverTheBytesAreJoinedOrCut)
{
    mChansrv->joinReads(GetParam().joinMs);
    mChansrv->cutReads(GetParam().cutBytes);
    openDevice();
    ASSERT_GE(written(kFramingAnswer), 1u);
    const std::vector<Bytes> all = mHost->written();
    const auto framing = std::find(all.begin(), all.end(), kFramingAnswer);
    const auto start = std::find(all.begin(), all.end(), kStartAnswer);
    ASSERT_NE(start, all.end()) << "START_ACCESS was not answered in a frame";
    EXPECT_LT(framing, start);
    ASSERT_TRUE(mDevice->isValid());
    EXPECT_EQ(mDevice->getModel(), WTVDevice::Stu540);
    if (GetParam().image) {
        EXPECT_TRUE(noiseImageArrivesIntact(*mDevice, mFolder, 51));
    } else {
        EXPECT_EQ(strokeArrivesInOrder(*mDevice, *mPad, mListener, mFolder, 200), 200u);
    }
}

INSTANTIATE_TEST_SUITE_P(Carriages, XrdpHandshake,
                         ::testing::Values(Carriage{"Joined", 20, 0, true}, Carriage{"JoinedAndCutInTwo", 20, 3, false},
                                           Carriage{"JoinedAndCutInFives", 20, 5, false},
                                           Carriage{"JoinedAndCutInsideFrames", 20, 700, true},
                                           Carriage{"CutIntoBytes", 0, 1, false},
                                           Carriage{"JoinedAndCutIntoBytes", 20, 1, false}),
                         [](const ::testing::TestParamInfo<Carriage>& info) { return info.param.name; });

// A server end that went away mid-frame, or sent a frame header no packet
// fits, leaves the plug-in's cutter out of step: the next server end's
// FRAMING is answered all the same, and its pad works.
TEST_F(XrdpLoop, ANewServerEndIsAnsweredAfterABadFrame)
{
    std::mt19937 noise(59);
    Bytes random(64);
    for (uint8_t& byte : random) {
        byte = static_cast<uint8_t>(noise());
    }
    random[0] = 0xFE;
    Bytes longHeader = {0xFE, 0xFF, 0xFF};
    longHeader.resize(13, 0x21);
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"a header cut short", {0xFE, 0x10}},
        {"a header longer than any packet", longHeader},
        {"random bytes", random},
        {"a frame cut short", {0xFE, 0x20, 0x00, 0x02, 0x21, 0x01}},
    };
    openDevice();
    ASSERT_TRUE(mDevice->isValid());
    size_t answers = written(kFramingAnswer);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mDevice.reset();
        ASSERT_TRUE(harvox::testing::waitUntil([&] { return mChansrv->applications() == 0; }));
        writeAndLeave(c.bytes);
        openDevice();
        ASSERT_GT(written(kFramingAnswer), answers);
        answers = written(kFramingAnswer);
        ASSERT_TRUE(mDevice->isValid());
        mListener.clear();
        EXPECT_EQ(strokeArrivesInOrder(*mDevice, *mPad, mListener, mFolder, 50), 50u);
    }
}

}  // namespace
}  // namespace zerr::testing
