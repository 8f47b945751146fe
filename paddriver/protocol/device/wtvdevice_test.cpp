#include "paddriver/protocol/device/wtvdevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "paddriver/protocol/testing/probe_device.h"
#include "paddriver/protocol/device/transport_choice.h"
#include "utility/testing/log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Updates = std::vector<std::pair<int, int>>;

TEST(TransportChoice, DeviceTextAndPortPickTheTransport)
{
    const std::vector<std::string> twoPads{"USB\\VID_056A&PID_00A8\\ONE", "USB\\VID_056A&PID_00A4\\TWO"};
    const struct {
        const char* name;
        const char* device;
        int port;
        std::vector<std::string> pads;
        TransportChoice::Kind kind;
        int chosenPort;
        std::string target;
        bool byPortNumber;
    } cases[] = {
        {"the prefix alone is a host", "USB\\VID_056A&PID_00A1", 0, twoPads, TransportChoice::Tcp, 0,
         "USB\\VID_056A&PID_00A1", false},
        {"a listed path in lower case", "usb\\vid_056a&pid_00a8\\ONE", 0, {"usb\\vid_056a&pid_00a8\\ONE"},
         TransportChoice::Usb, -1, "usb\\vid_056a&pid_00a8\\ONE", true},
        {"the second listed path", "USB\\VID_056A&PID_00A4\\TWO", 0, twoPads, TransportChoice::Usb, -2,
         "USB\\VID_056A&PID_00A4\\TWO", true},
        {"a path the list lacks is opened by name", "USB\\VID_056A&PID_00A3\\X", 0, twoPads, TransportChoice::Usb, 0,
         "USB\\VID_056A&PID_00A3\\X", false},
        {"the list compares exactly", "usb\\vid_056a&pid_00a8\\one", 0, twoPads, TransportChoice::Usb, 0,
         "usb\\vid_056a&pid_00a8\\one", false},
        {"a path with a port keeps the port", "USB\\VID_056A&PID_00A5\\X", 3, twoPads, TransportChoice::Usb, 3,
         "USB\\VID_056A&PID_00A5\\X", true},
        {"an unknown product is a host", "USB\\VID_056A&PID_00A9\\X", 0, twoPads, TransportChoice::Tcp, 0,
         "USB\\VID_056A&PID_00A9\\X", false},
        {"port -2 is the second pad", "", -2, twoPads, TransportChoice::Usb, -2, twoPads[1], true},
        {"port -2 of one pad has no path", nullptr, -2, {twoPads[0]}, TransportChoice::Usb, -2, "", true},
        {"the virtual channel", "VirtualChannel", 5, twoPads, TransportChoice::VirtualChannel, 5, "", true},
        {"another text with a port is serial", "virtualchannel", 5, twoPads, TransportChoice::Serial, 5, "", true},
        {"a host", "127.0.0.1:7001", 0, twoPads, TransportChoice::Tcp, 0, "127.0.0.1:7001", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TransportChoice choice = chooseTransport(c.device, c.port, [&] { return c.pads; });
        EXPECT_EQ(c.kind, choice.kind);
        EXPECT_EQ(c.chosenPort, choice.port);
        EXPECT_EQ(c.target, choice.target);
        EXPECT_EQ(c.byPortNumber, choice.byPortNumber);
    }
    for (const char* device : {static_cast<const char*>(nullptr), ""}) {
        try {
            chooseTransport(device, 0, [] { return std::vector<std::string>(); });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ("wrong port number or host name", e.what());
        }
    }
}

// A pad answered by a FakePad, made with a configuration text of settings.
// late: the answers that leave late (FakePad::Shared::late); the clock
// moves only when the device sleeps, and hands the answers due over then.
struct Opened {
    Opened(const char* model, const std::string& settings, unsigned intent = 0, int transport = WProtocol::TransportUsb,
           const std::map<uint8_t, uint32_t>& late = {})
    {
        FakePad::identify(*pad, model);
        pad->status = [this] { return status; };
        pad->transportType = transport;
        pad->late = late;
        pad->clock = [this] { return now; };
        const std::string text = "[WTAVRINE]\n" + settings;
        device = std::make_unique<ProbeDevice>(pad, PadConfiguration(text.c_str(), "WTAVRINE", nullptr), intent,
                                               &listener, [this] { return readClock(); },
                                               [this](int ms) { passTime(static_cast<uint32_t>(ms)); });
    }
    uint32_t readClock()
    {
        const uint32_t read = now;
        if (duringClockRead) {
            const std::function<void()> hook = std::move(duringClockRead);
            duringClockRead = nullptr;
            hook();
        }
        return read;
    }
    void passTime(uint32_t milliseconds)
    {
        now += milliseconds;
        FakePad::deliver(*pad, now);
    }
    // The messages sent that are not GET requests.
    std::vector<std::string> sets()
    {
        std::vector<std::string> all = sent();
        all.erase(std::remove_if(all.begin(), all.end(), [](const std::string& m) { return m.rfind("80 ", 0) == 0; }),
                  all.end());
        return all;
    }
    // The messages sent, as lower-case hex lines.
    std::vector<std::string> sent(size_t from = 0)
    {
        std::vector<std::string> lines;
        for (size_t i = from; i < pad->sent.size(); ++i) {
            std::string line;
            for (uint8_t b : pad->sent[i]) {
                static const char digits[] = "0123456789abcdef";
                line += line.empty() ? "" : " ";
                line += digits[b >> 4];
                line += digits[b & 15];
            }
            lines.push_back(line);
        }
        return lines;
    }
    size_t count(const std::string& line)
    {
        const std::vector<std::string> all = sent();
        return static_cast<size_t>(std::count(all.begin(), all.end(), line));
    }
    std::shared_ptr<FakePad::Shared> pad = std::make_shared<FakePad::Shared>();
    int status = 0;
    uint32_t now = 0;
    // Runs once, inside the device's next reading of the clock, after the
    // time was read: what another thread does at that very moment.
    std::function<void()> duringClockRead;
    RecordingPadListener listener;
    std::unique_ptr<ProbeDevice> device;
};

TEST(DeviceInit, IntentZeroIdentifiesAndSetsUpThePad)
{
    const struct {
        const char* name;
        const char* model;
        std::string settings;
        int transport;
        std::vector<std::string> sequence;
    } cases[] = {
        {"STU-540 without settings", "STU-540", "", WProtocol::TransportUsb,
         {"80 08", "80 09", "80 03", "80 22", "80 2b", "29 ff ff", "28 00 00 01", "2a 00 00 00 00 40 01 c8 00", "80 21",
          "32 00", "80 0a", "80 0b", "0e 01"}},
        {"STU-520 with settings over a serial line", "STU-520",
         "LcdBrightness = 255\nBackgroundColor = 0x123456\nInkThreshold = 50\nForegroundColor = 0x0000ff\n"
         "PenThickness = 127\n",
         WProtocol::TransportSerial,
         {"80 08", "80 09", "80 03", "28 00 00 01", "2a 00 00 00 00 40 01 c8 00", "80 21", "32 03", "80 0a", "2b 03 00",
          "28 1f 00 01", "29 aa 11", "28 1f 00 02", "80 03", "22 33 00 33 00", "0e 01"}},
        {"STU-300 takes no display settings", "STU-300", "LcdBrightness = 255\nPenThickness = 255\n",
         WProtocol::TransportUsb, {"80 08", "80 09", "80 03", "80 22", "80 21", "32 00", "80 0a", "0e 01"}},
        {"STU-430 has a second UID", "STU-430", "", WProtocol::TransportUsb,
         {"80 08", "80 09", "80 03", "80 22", "80 21", "32 00", "80 0a", "80 0b", "0e 01"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Opened pad(c.model, c.settings, 0, c.transport);
        EXPECT_EQ(c.sequence, pad.sent());
        EXPECT_TRUE(pad.device->isValid());
        EXPECT_EQ(0, pad.device->pendingCount(0x09));
    }
}

// A pad whose answers leave late is given the identification bound (2 s
// here) to answer its name and capabilities, asked again after each reply
// time-out, and set up exactly as a prompt one; the late answers raise the
// reply time-out. One that does not answer within the bound is not valid
// and gets no SET, also once its answer has come after all.
TEST(DeviceInit, LateAnswersCountWithinTheIdentificationBound)
{
    const std::vector<std::string> prompt = Opened("STU-540", "", 0, WProtocol::TransportSerial).sets();
    const struct {
        const char* name;
        std::map<uint8_t, uint32_t> late;
        bool valid;
        int replyTimeout;
    } cases[] = {
        {"prompt answers", {}, true, 200},
        {"every answer 500 ms late", {{0, 500}}, true, 1000},
        {"the capabilities 1500 ms late", {{0x09, 1500}}, true, 2000},
        {"the capabilities 5000 ms late", {{0x09, 5000}}, false, 200},
        {"the name never in time", {{0x08, 60000}}, false, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Opened pad("STU-540", "", 0, WProtocol::TransportSerial, c.late);
        EXPECT_EQ(c.valid, pad.device->isValid());
        EXPECT_EQ(c.replyTimeout, pad.device->getAckTimeout());
        EXPECT_LT(pad.now, 2100u) << "identification is bounded";
        if (c.valid) {
            EXPECT_EQ(prompt, pad.sets());
            int width = 0;
            int height = 0;
            pad.device->getLcdSize(width, height);
            EXPECT_EQ(std::make_pair(320, 200), std::make_pair(width, height));
        } else {
            EXPECT_EQ(std::vector<std::string>(), pad.sets());
            pad.passTime(60000);
            EXPECT_FALSE(pad.device->isValid()) << "an answer after the bound changes nothing";
            EXPECT_EQ(std::vector<std::string>(), pad.sets());
        }
    }
}

// The pad's answer arrives on the transport's thread while the wait for the
// UID reads the clock, and is stamped a millisecond after that reading: the
// pad answered just now, not 2^32 - 1 ms ago.
TEST(DeviceInit, AnAnswerStampedAfterTheWaitReadTheClockIsNoTimeOut)
{
    Opened pad("STU-540", "", 0, WProtocol::TransportSerial, {{0x0A, 500}});
    const utility_test::LogCapture log;
    pad.duringClockRead = [&pad] {
        pad.now += 1;
        const FakePad::Bytes uid = pad.pad->answers[0x0A];
        pad.pad->listener->processMessage(uid.data(), static_cast<unsigned>(uid.size()));
    };
    pad.device->getUid();
    EXPECT_FALSE(pad.duringClockRead) << "the answer came";
    EXPECT_EQ(std::string::npos, log.text().find("no answer")) << log.text();
}

TEST(DeviceInit, ProbingSendsNoSetReport)
{
    Opened pad("STU-540", "LcdBrightness = 255\nInkThreshold = 50\n", 3);
    EXPECT_EQ(std::vector<std::string>({"80 08", "80 09", "80 0a", "80 0b"}), pad.sent());
}

TEST(DeviceInit, SettingsMapToTheirWireValues)
{
    const struct {
        std::string settings;
        std::string expected;  // the last message before the render mode, "" for none
    } cases[] = {
        {"InkThreshold = 1000\n", "22 fe 03 fe 03"},
        {"InkThreshold = 0\n", ""},
        {"PenThickness = 0\n", "28 00 00 01"},
        {"PenThickness = 43\n", "28 00 00 01"},
        {"PenThickness = 127\n", "28 00 00 02"},
        {"PenThickness = 255\n", "28 00 00 03"},
        {"LcdBrightness = 42\n", "2b 00 00"},
        {"LcdBrightness = 43\n", "2b 01 00"},
        {"LcdBrightness = 255\n", "2b 03 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        Opened pad("STU-540", c.settings);
        const std::vector<std::string> sent = pad.sent();
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ("0e 01", sent.back());
        EXPECT_EQ(c.expected.empty() ? "80 0b" : c.expected, sent[sent.size() - 2]);
    }
}

TEST(DeviceCommands, ClipRectIsPerMilleOfTheDisplay)
{
    Opened pad("STU-540", "");
    const size_t before = pad.pad->sent.size();
    pad.device->setClipRect(0, 0, 1000, 1000);
    pad.device->setClipRect(500, 250, 999, 1);
    EXPECT_EQ(std::vector<std::string>({"2a 00 00 00 00 40 01 c8 00", "2a a0 00 32 00 40 01 00 00"}),
              pad.sent(before));
}

TEST(DeviceCapture, StopClearsTheDisplayOnlyAfterInk)
{
    for (int ink : {1, 0}) {
        SCOPED_TRACE(ink);
        Opened pad("STU-540", "");
        pad.pad->answers[0x21] = {0x21, static_cast<uint8_t>(ink)};
        pad.device->requestInkMode();
        ASSERT_EQ(ink, pad.device->getInkMode());
        ASSERT_EQ(0, pad.device->startAcquire(""));
        EXPECT_TRUE(pad.device->isAcquiring());
        const size_t before = pad.pad->sent.size();
        EXPECT_EQ(0, pad.device->stopAcquire());
        EXPECT_FALSE(pad.device->isAcquiring());
        const std::vector<std::string> stop = pad.sent(before);
        EXPECT_EQ("21 00", stop.front());
        EXPECT_EQ(ink == 1 ? 1 : 0, std::count(stop.begin(), stop.end(), "20 00"));
    }
}

// A report that fails while a capture starts (the ink mode turned off on a
// link that is gone) fails the start and leaves the pen-data guard: the
// transport's acquisition is ended, and the pen reports of a later capture
// are handled, not dropped.
TEST(DeviceCapture, AReportThatFailsDuringTheStartLeavesThePenDataGuard)
{
    Opened pad("STU-540", "");
    pad.pad->answers[0x21] = {0x21, 0x01};
    pad.device->requestInkMode();
    ASSERT_EQ(1, pad.device->getInkMode());
    pad.pad->sending = [](const FakePad::Bytes& message) {
        if (message == FakePad::Bytes{0x21, 0x00}) {
            throw std::runtime_error("the link failed");
        }
    };
    int result = 0;
    try {
        result = pad.device->startAcquire("");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the start threw: " << e.what();
    }
    EXPECT_EQ(-1, result);
    EXPECT_FALSE(pad.device->isAcquiring());

    pad.pad->sending = nullptr;
    pad.device->mAcquiring = true;  // as a later capture that started
    const uint8_t pen[] = {0x01, 0x80, 0, 0, 1, 0, 2};
    pad.pad->listener->processMessage(pen, sizeof pen);
    EXPECT_EQ(1u, pad.listener.packets().size()) << "the pen report was dropped: the guard is still held";
}

// A report that fails while the transport's wakeups are held (the link is
// gone) gives the hold back, so that the serial transport does not keep
// what is queued later; and a stop ends all the same.
TEST(DeviceCapture, AReportThatFailsGivesTheWakeupHoldBack)
{
    const uint8_t image[] = {1, 2, 3, 4};
    const struct {
        const char* name;
        uint8_t failing;  // the report that fails
        std::function<void(Opened&)> run;
    } cases[] = {
        {"the stop's ink mode", padvocab::kInkMode,
         [](Opened& pad) {
             try {
                 EXPECT_EQ(0, pad.device->stopAcquire());
             } catch (const std::exception& e) {
                 ADD_FAILURE() << "the stop threw: " << e.what();
             }
             EXPECT_FALSE(pad.device->isAcquiring());
         }},
        {"an image's chunk", padvocab::kImageData,
         [&](Opened& pad) { EXPECT_THROW(pad.device->devSetImage(image, sizeof image, 0), std::runtime_error); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Opened pad("STU-540", "");
        ASSERT_EQ(0, pad.device->startAcquire(""));
        ASSERT_EQ(0, pad.pad->wakeupHolds);
        pad.pad->sending = [&c](const FakePad::Bytes& message) {
            if (message.front() == c.failing) {
                throw std::runtime_error("the link failed");
            }
        };
        c.run(pad);
        EXPECT_EQ(0, pad.pad->wakeupHolds) << "a wakeup hold was left";
        EXPECT_EQ(200, pad.device->getAckTimeout()) << "the image's growth of the reply time-out was left";
    }
}

// An image in 32 pieces grows the reply time-out that the transports wait
// with by 64 s while it is sent, and a piece that fails on its way leaves
// none of it; a pad that then stays busy holds the
// transfer for the ready wait's own limit, not for ten grown reply
// time-outs (over ten minutes), and the reply time-out is back to 200 ms.
TEST(DeviceCapture, AnImagesGrowthOfTheReplyTimeOutBoundsNoWaitAfterIt)
{
    Opened pad("STU-540", "");
    const std::vector<uint8_t> image(8000, 0x5A);
    int pieces = 0;
    pad.pad->sending = [&](const FakePad::Bytes& message) {
        if (message.front() == padvocab::kImageData && ++pieces == 3) {
            throw std::runtime_error("the link failed");
        }
    };
    EXPECT_THROW(pad.device->devSetImage(image.data(), static_cast<int>(image.size()), 0), std::runtime_error);
    EXPECT_EQ(200, pad.device->getAckTimeout()) << "a piece that threw left the growth of the reply time-out";

    int grown = 0;
    pad.pad->sending = [&](const FakePad::Bytes& message) {
        if (message.front() == padvocab::kImageEnd) {
            grown = pad.device->getAckTimeout();
            pad.status = 3;  // busy with the picture, for good
        }
    };
    const uint32_t start = pad.now;
    pad.device->devSetImage(image.data(), static_cast<int>(image.size()), 0);
    EXPECT_EQ(200 + 32 * 2000, grown) << "the pieces' answers are waited for longer";
    EXPECT_GE(pad.now - start, 5000u);
    EXPECT_LE(pad.now - start, 30000u) << "the ready wait took the grown reply time-out";
    EXPECT_EQ(200, pad.device->getAckTimeout());
}

// The link to the pad is lost while a request waits for its answer: the
// wait ends at once, and so does every later one (nothing is asked) until
// the pad is back; then the lost link's requests are forgotten and the pad
// is waited for again as before.
TEST(DeviceLink, ALostLinkEndsEveryWaitAtOnceUntilThePadIsBack)
{
    Opened pad("STU-540", "");
    pad.pad->status = nullptr;  // status requests go unanswered
    uint32_t start = pad.now;
    pad.device->getStatus();
    EXPECT_EQ(200u, pad.now - start) << "one reply time-out";

    start = pad.now;
    pad.duringClockRead = [&] { pad.device->transportError(WProtocolListener::kPadGone); };
    pad.device->getStatus();
    EXPECT_LE(pad.now - start, 20u) << "the wait under way went on";
    const size_t sent = pad.pad->sent.size();
    pad.device->getStatus();
    EXPECT_EQ(sent, pad.pad->sent.size()) << "a lost pad is asked nothing to wait for";
    pad.device->requestPadStatus();  // sent, and never answered
    EXPECT_EQ(1, pad.device->pendingCount(padvocab::kPadStatus));
    EXPECT_EQ(Updates({{1, WProtocolListener::kPadGone}}), pad.listener.status());
    // A capture that starts meanwhile fails, and hears why.
    EXPECT_NE(0, pad.device->startAcquire(""));
    EXPECT_EQ(Updates({{1, WProtocolListener::kPadGone}, {1, WProtocolListener::kPadGone}}),
              pad.listener.status());

    pad.device->linkChanged(true);
    EXPECT_EQ(0, pad.device->pendingCount(padvocab::kPadStatus)) << "the lost link's request is forgotten";
    start = pad.now;
    pad.device->getStatus();
    EXPECT_EQ(200u, pad.now - start);
}

TEST(DeviceCapture, ImagesAreRefusedUntilTheyCanBeShown)
{
    Opened pad("STU-540", "");
    const uint8_t image[] = {1, 2, 3};
    EXPECT_EQ(-1, pad.device->putImage(image, sizeof image));
    EXPECT_EQ(0, pad.device->putImage(nullptr, 0));
    EXPECT_EQ(Updates({{1024, -20}}), pad.listener.status());
    EXPECT_EQ(1u, pad.count("20 00"));
}

TEST(DeviceCapture, EncryptionWithoutKeyExchangeDoesNotCapture)
{
    Opened pad("STU-520", "EncryptData = 1\n");
    EXPECT_EQ(-3, pad.device->startAcquire(""));
    EXPECT_FALSE(pad.device->isAcquiring());
    EXPECT_EQ(Updates({{1024, -5}, {1024, -11}}), pad.listener.status());
}

TEST(DeviceCapture, APadThatNeverGetsReadyHoldsNobodyForever)
{
    Opened pad("STU-540", "");
    pad.status = 3;
    const uint32_t start = pad.now;
    pad.device->mAwaitReady = true;
    EXPECT_EQ(-1, pad.device->awaitImageReady());
    EXPECT_GE(pad.now - start, 5000u);
    EXPECT_LT(pad.now - start, 6000u);
    // A plain capture still starts after three resets.
    EXPECT_EQ(0, pad.device->startAcquire(""));
    EXPECT_EQ(3u, pad.count("04 00"));
}

// A pad that never answers is asked again after one reply time-out (50 ms),
// then after twice as long each time, until the identification bound, and
// gets nothing else.
// A wait bound that passes while the pad is stuck busy ends the start of a
// capture there (no image sent, no reset, nothing more waited for), and a
// stop under a bound of its own ends within it and still turns the ink
// off; both say what was cut short. The transports' waits (the reply
// time-out they are given) end by the bound as well.
TEST(DeviceCapture, AWaitBoundCutsTheWaitsForAStuckPadShort)
{
    Opened pad("STU-540", "");
    pad.status = 3;
    const utility_test::LogCapture log;
    const std::string image(8000, '\0');  // raw, 320 x 200
    EXPECT_EQ(200, pad.device->getAckTimeout());
    pad.device->setWaitBound(pad.device->boundIn(150, WTVDevice::WaitBound()));
    EXPECT_EQ(150, pad.device->getAckTimeout());
    pad.device->setWaitBound(pad.device->boundIn(300, WTVDevice::WaitBound()));
    uint32_t start = pad.now;
    const size_t before = pad.pad->sent.size();
    EXPECT_EQ(-1, pad.device->startAcquire(image));
    EXPECT_LE(pad.now - start, 320u);
    EXPECT_FALSE(pad.device->isAcquiring());
    for (const std::string& message : pad.sent(before)) {
        EXPECT_NE(0u, message.rfind("25 ", 0)) << "an image";
        EXPECT_NE("04 00", message) << "a reset";
    }
    EXPECT_NE(std::string::npos, log.text().find("WTVDevice::startAcquire(): cut short after")) << log.text();
    EXPECT_EQ(1, pad.device->getAckTimeout()) << "never 0, which waits without limit";

    pad.device->setWaitBound(pad.device->boundIn(250, WTVDevice::WaitBound()));
    start = pad.now;
    const size_t stopped = pad.pad->sent.size();
    EXPECT_EQ(0, pad.device->stopAcquire());
    EXPECT_LE(pad.now - start, 270u);
    const std::vector<std::string> stop = pad.sent(stopped);
    EXPECT_EQ(1, std::count(stop.begin(), stop.end(), "21 00"));
    EXPECT_NE(std::string::npos, log.text().find("WTVDevice::awaitImageReady(): cut short after")) << log.text();
}

TEST(DeviceLife, ASilentPadIsAskedAgainUntilTheBoundAndNotSetUp)
{
    auto shared = std::make_shared<FakePad::Shared>();
    const utility_test::LogCapture log;
    uint32_t now = 0;
    {
        const PadConfiguration configuration("[WTAVRINE]\nTavrineTimeout = 50\n", "WTAVRINE", nullptr);
        ProbeDevice device(shared, configuration, 0, nullptr, [&now] { return now; },
                           [&now](int ms) { now += static_cast<uint32_t>(ms); });
        EXPECT_FALSE(device.isValid());
    }
    EXPECT_GE(now, 2000u);
    EXPECT_LT(now, 2100u);
    size_t names = 0;
    for (const FakePad::Bytes& message : shared->sent) {
        ASSERT_EQ(0x80, message[0]) << "a GET";
        names += message[1] == 0x08;
    }
    EXPECT_EQ(6u, names) << "at 0, 50, 150, 350, 750 and 1550 ms";
    EXPECT_NE(std::string::npos, log.text().find("Tablet does not respond, Name , max time 50")) << log.text();
}

TEST(DeviceLife, DestructorWaitsBoundedForUnansweredRequests)
{
    for (const char* timeout : {"TavrineTimeout = 0\n", "TavrineTimeout = 100\n"}) {
        SCOPED_TRACE(timeout);
        auto pad = std::make_unique<Opened>("STU-540", timeout);
        pad->pad->answers.erase(0x0A);
        pad->device->requestUid();
        pad->device->requestUid();
        const utility_test::LogCapture log;
        const auto start = std::chrono::steady_clock::now();
        pad.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_NE(std::string::npos, log.text().find("waiting for message 0xa, count 2")) << log.text();
    }
}

TEST(DeviceLife, AReportHandedOverWhileTheTransportGoesStillFindsIt)
{
    auto pad = std::make_unique<Opened>("STU-540", "");
    int handled = 0;
    pad->pad->closing = [&handled](WProtocolListener* listener) {
        const FakePad::Bytes caps = FakePad::caps(10000, 6000, 1023, 800, 480);
        handled = listener->processMessage(caps.data(), static_cast<unsigned>(caps.size()));
    };
    pad.reset();
    EXPECT_EQ(11, handled);
}

}  // namespace
