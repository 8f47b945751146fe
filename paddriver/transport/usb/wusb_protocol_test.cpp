/*
 * Checks the USB transport against a simulated pad on a socket, and the cutting of input reports
 * with no pad at all. The fixture's startPad has to come first in a test: it runs the pad, directs
 * the USB backend to its socket through the environment, finds the device and starts the
 * transport. The tests then send messages and compare what the recording listener got with the
 * commands the pad logged.
 */
#include "paddriver/transport/usb/wusb_protocol.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "paddriver/transport/testing/pad_transport_test.h"
#include "paddriver/transport/testing/recording_listener.h"
#include "platform/testing/temporary_folder.h"

namespace {

using harvox::testing::TemporaryFolder;
using Bytes = std::vector<uint8_t>;

TEST(UsbTransportInput, PenReportsAreCutToTheirLength)
{
    struct Case {
        uint8_t id;
        int length;
        unsigned passed;
    };
    // The first four ids are cut to their own size; the last two pass with all 64 bytes.
    const Case cases[] = {{0x01, 64, 7}, {0x10, 64, 17}, {0x30, 64, 9}, {0x31, 64, 21}, {0x34, 64, 64}, {0x02, 64, 64}};
    for (const Case& c : cases) {
        RecordingListener listener;
        // The protocol is never started, so the device id need not exist; received is called
        // directly in place of the HID reader.
        WUsbProtocol protocol(0, "USB\\VID_056A&PID_00A8\\none", &listener);
        Bytes report(static_cast<size_t>(c.length), 0);
        report[0] = c.id;
        protocol.received(report.data(), c.length);
        // An empty report must not reach the listener, so the list below holds one length and not
        // two.
        protocol.received(report.data(), 0);
        EXPECT_EQ(std::vector<unsigned>{c.passed}, listener.offered()) << int(c.id) << " of " << c.length;
    }
}

// A simulated STU-540 behind the simulated USB backend, and a USB transport on it.
class UsbTransport : public PadTransportTest<WUsbProtocol> {
protected:
    UsbTransport() : PadTransportTest("wusb_test") {}
    ~UsbTransport() override
    {
        // The transport goes first, while the environment it was opened under is still set and
        // before the base class is torn down. Unsetting the variables keeps them from reaching the
        // next test in the process.
        mProtocol.reset();
        unsetenv("HARVOX_USB_BACKEND");
        unsetenv("HARVOX_RUN_DIR");
    }
    void startPad(const std::vector<std::string>& extra)
    {
        const std::string socket = mFolder / "usb.sock";
        // The pad's device lock lives in this test's own run folder, so that
        // tests running at the same time do not find the pad busy.
        setenv("HARVOX_RUN_DIR", (mFolder / "run").c_str(), 1);
        runPad({"--usb", socket}, extra);
        // Waits until the pad names its socket, so that the search below finds it listening.
        ASSERT_EQ(socket, mPad->waitFor("ready usb "));
        // Has to be set before findDevices, which would otherwise not look at the simulated pad.
        setenv("HARVOX_USB_BACKEND", ("sim:" + socket).c_str(), 1);
        std::vector<std::string> identifiers;
        CHid::findDevices(0x056A, 0x00A8, identifiers);
        ASSERT_EQ(1u, identifiers.size());
        mProtocol = std::make_unique<WUsbProtocol>(0, identifiers[0].c_str(), &mListener);
        mProtocol->start();
        ASSERT_TRUE(mProtocol->isConnected());
    }
};

TEST_F(UsbTransport, FeatureRequestsOnTheCallersThread)
{
    startPad({});
    EXPECT_EQ(WProtocol::TransportUsb, mProtocol->getTransportType());
    std::string name;
    EXPECT_EQ(0, mProtocol->getPortName(name));
    EXPECT_EQ(0, name.find("USB\\VID_056A&PID_00A8\\"));

    send({0x80, 0x03}, WTVTransmitMessage::IsGetFeature);
    send({0x80, 0x08}, 0);  // the flag is added
    ASSERT_EQ(2u, mListener.reports().size());
    EXPECT_EQ(0x03, mListener.reports()[0][0]);
    EXPECT_EQ(0x08, mListener.reports()[1][0]);
    // Both answers are offered at the full buffer size, whatever the length of the feature.
    EXPECT_EQ((std::vector<unsigned>{256, 256}), mListener.offered());

    send({0x0A, 0x01, 0x00, 0x00, 0x00}, WTVTransmitMessage::IsWaitAck);
    // No wait is needed here: the confirmation comes before sendMessage returns.
    ASSERT_EQ(1u, mListener.confirms().size());
    EXPECT_EQ(Bytes({0x0A, 0x01, 0x00, 0x00, 0x00}), mListener.confirms()[0]);

    // Neither sent nor confirmed: a GET over 256 bytes, a SET under 2.
    Bytes tooLong(258, 0);
    // Without its 0x80 the message still has 257 bytes, one more than kFeatureLength.
    tooLong[0] = 0x80;
    tooLong[1] = 0x40;
    send(tooLong, WTVTransmitMessage::IsGetFeature | WTVTransmitMessage::IsDelayed);
    send({0x20}, WTVTransmitMessage::IsWaitAck);
    EXPECT_EQ(2u, mListener.reports().size());
    EXPECT_EQ(1u, mListener.confirms().size());
    EXPECT_EQ((std::vector<std::string>{"80 03", "80 08", "0a 01 00 00 00"}), logged());
}

TEST_F(UsbTransport, AFailedSetIsConfirmedWithLengthOneAndAFailedGetNotAtAll)
{
    // The fault covers two requests: the SET and the first GET fail, and the same GET succeeds at
    // the third try.
    startPad({"--fault", "stall=2"});
    send({0x0A, 0x01, 0x00, 0x00, 0x00}, WTVTransmitMessage::IsWaitAck);
    send({0x80, 0x03}, WTVTransmitMessage::IsGetFeature);
    ASSERT_EQ(1u, mListener.confirms().size());
    EXPECT_EQ(Bytes({0x0A}), mListener.confirms()[0]);
    EXPECT_TRUE(mListener.reports().empty());
    send({0x80, 0x03}, WTVTransmitMessage::IsGetFeature);
    EXPECT_EQ(1u, mListener.reports().size());
}

TEST_F(UsbTransport, AStrokeArrivesCompleteAndUnplugIsReportedOnce)
{
    startPad({});
    ASSERT_TRUE(mPad->playStroke(mFolder / "stroke.txt", 1000));
    EXPECT_EQ("", mListener.strokeProblem(1000));

    mPad->command("unplug");
    ASSERT_TRUE(mListener.waitUntil([](RecordingListener& l) { return !l.errors().empty(); }));
    // Leaves time for a second error to turn up; checked at once, a repeated report would go
    // unnoticed.
    usleep(300000);
    EXPECT_EQ(std::vector<int>{-28}, mListener.errors());
    send({0x0A, 0x01, 0x00, 0x00, 0x00}, WTVTransmitMessage::IsWaitAck);
    ASSERT_EQ(1u, mListener.confirms().size());
    // A SET to a pad that is gone is still confirmed, with length 1, so a caller waiting for the
    // confirmation is not left hanging.
    EXPECT_EQ(1u, mListener.confirms()[0].size());
}

TEST_F(UsbTransport, BulkDataIsConfirmedWithTheReportIdWhetherItWentOrNot)
{
    startPad({});
    ASSERT_TRUE(mProtocol->supportsBulk());
    const Bytes image(100, 0x5A);
    // Outside an image transfer the pad refuses it.
    mProtocol->sendBulk(0x26, image.data(), static_cast<int>(image.size()));
    send({0x25, 0x12}, WTVTransmitMessage::IsWaitAck);  // raw colour by bulk
    mProtocol->sendBulk(0x26, image.data(), static_cast<int>(image.size()));
    // The refused and the accepted transfer give the same confirmation, so the listener cannot
    // tell them apart. The pad's log lists both as well.
    EXPECT_EQ((std::vector<Bytes>{{0x26}, {0x25, 0x12}, {0x26}}), mListener.confirms());
    EXPECT_EQ((std::vector<std::string>{"bulk 100 bytes", "25 12", "bulk 100 bytes"}), logged());
}

}  // namespace
