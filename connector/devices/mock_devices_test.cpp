/*
 * Runs the mock device against a RecordingListener, which copies each sample under a lock so that
 * the test thread can compare them later. A test learns that enough samples have come either from
 * the listener's wake, which ends runLoop, or by polling with waitForSamples, and then stops the
 * capture before it looks at the result. Expected times are the computed ones in the samples, not
 * measured ones, so a slow machine does not change them. The listener has to outlive the capture
 * up to the return of stopCapture.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "connector/config/config_keys.h"
#include "connector/devices/mock_devices.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"
#include "sigformats/kv_dynsig_signature.h"

namespace {

// Records the samples; wakes the device after the given number of them.
class RecordingListener : public CaptureListener {
public:
    // With wakeAfter at 0 the device is never woken, since the count is compared only after a
    // sample was added and is then at least 1.
    explicit RecordingListener(CaptureDevice* device = nullptr, size_t wakeAfter = 0, int delayMs = 0)
        : mDevice(device), mWakeAfter(wakeAfter), mDelayMs(delayMs)
    {
    }
    ~RecordingListener() override { mAlive = false; }

    void onSample(const CaptureSample* sample) override
    {
        EXPECT_TRUE(mAlive) << "sample after the listener was destroyed";
        // Sleeps before taking the lock, so samples() is not held up by a slow listener.
        if (mDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(mDelayMs));
        std::lock_guard<std::mutex> lock(mLock);
        mSamples.push_back(*sample);
        // Equality makes this wake the device once, not again for later samples. The sample is
        // stored first, so a test coming out of runLoop finds it.
        if (mDevice != nullptr && mSamples.size() == mWakeAfter)
            mDevice->wake();
    }
    void onDeviceFailed() override { ADD_FAILURE() << "the mock device never fails while capturing"; }
    std::vector<CaptureSample> samples()
    {
        // Returns a copy, because the device thread may append while the caller looks at the
        // result.
        std::lock_guard<std::mutex> lock(mLock);
        return mSamples;
    }

private:
    CaptureDevice* mDevice;
    size_t mWakeAfter;
    int mDelayMs;
    std::atomic<bool> mAlive{true};
    std::mutex mLock;
    std::vector<CaptureSample> mSamples;
};

// Waits, bounded, until the listener has the samples.
bool waitForSamples(RecordingListener& listener, size_t count)
{
    // False after the time-out, which the tests turn into a failure.
    return harvox::testing::waitUntil([&] { return listener.samples().size() >= count; });
}

std::unique_ptr<CaptureDevice> openMock(const std::string& configuration)
{
    // The list is gone when this returns; the device lives on because it has parsed the
    // configuration into its own MockConfig.
    MockDevices devices(configuration);
    std::unique_ptr<CaptureDevice> device(devices.open(0, false));
    EXPECT_NE(nullptr, device) << devices.getErrorText();
    return device;
}

TEST(MockDevices, ListHasOneEntry)
{
    MockDevices devices{std::string()};
    EXPECT_TRUE(devices.enumerate());
    EXPECT_EQ(1, devices.getCount());
    const CaptureDeviceEntry* entry = devices.getEntry(0);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ("class", entry->deviceClass);
    EXPECT_EQ("manu", entry->manufacturer);
    EXPECT_EQ("", entry->configuration);
    // Index 1 is the first one past the single entry.
    EXPECT_EQ(nullptr, devices.getEntry(1));
    EXPECT_STREQ("index out of range", devices.getErrorText());
    EXPECT_EQ(nullptr, devices.open(1, false));
    EXPECT_STREQ("index out of range", devices.getErrorText());
    EXPECT_FALSE(devices.wrongDevice());
}

TEST(MockDevices, ConfigurationErrorsFailTheOpen)
{
    harvox::testing::TemporaryFolder dir("connector-test");
    const struct {
        std::string configuration;
        std::string error;
    } cases[] = {
        {"sampleRate=0", "invalid value for \"sampleRate\": \"0\""},
        {"sampleRate=1001", "invalid value for \"sampleRate\": \"1001\""},
        {"captureWidth=100000", "invalid value for \"captureWidth\": \"100000\""},
        {"color=red", "unknown key \"color\""},
        // A "bio" failure names the file.
        {"bio=" + dir.path() + "/missing.sig", "bio file " + dir.path() + "/missing.sig: No such file or directory"},
        {"bio=" + dir.write("junk.sig", "not a signature at all"),
         "bio file " + dir.path() + "/junk.sig: loadSignature2() failed"},
        {"bio=" + dir.write("empty.sig", ""), "bio file " + dir.path() + "/empty.sig: loadSignature2() failed"},
    };
    // The bounds on "sampleRate" protect the interval of 1000 / sampleRate: 0 would divide by
    // zero, and 1001 would give an interval of 0 ms.
    for (const auto& c : cases) {
        MockDevices devices(c.configuration);
        EXPECT_EQ(nullptr, devices.openDefault(false)) << c.configuration;
        // Position 0 means that the message has to begin with the expected text; more may follow
        // it.
        EXPECT_EQ(0, std::string(devices.getErrorText()).find(c.error))
            << c.configuration << ": " << devices.getErrorText();
    }
}

// Ties the key list to the parser: a mock key added to kConfigKeys that MockConfig does not accept
// fails here, both as plain text and in a file's section.
TEST(MockDevices, TakeEveryMockDeviceKeyOfTheList)
{
    harvox::testing::TemporaryFolder dir("connector-test");
    for (size_t i = 0; i < kConfigKeyCount; ++i) {
        const ConfigKey& key = kConfigKeys[i];
        if (key.group != KeyGroup::kMock)
            continue;
        // "bio" takes a file or the word "sine"; the value 1 has to be valid for the other mock
        // keys.
        const std::string pair = std::string(key.name) + "=" + (std::string(key.name) == "bio" ? "sine" : "1");
        for (const std::string& configuration : {pair, dir.write("mock.ini", "[MockDevice]\n" + pair + "\n")}) {
            MockDevices devices(configuration);
            // The temporary unique_ptr deletes the opened device at the end of the statement.
            EXPECT_NE(nullptr, std::unique_ptr<CaptureDevice>(devices.openDefault(false)))
                << configuration << ": " << devices.getErrorText();
        }
    }
}

TEST(MockDevices, InfoOfTheDefaults)
{
    std::unique_ptr<CaptureDevice> device = openMock("");
    const CaptureDeviceInfo* info = device->info();
    EXPECT_EQ(1280, info->captureWidth);
    EXPECT_EQ(960, info->captureHeight);
    EXPECT_EQ(640, info->displayWidth);
    EXPECT_EQ(24, info->displayBitsPerPixel);
    EXPECT_EQ(512, info->pressureLevels);
    // 50 samples a second make the 20 ms steps that the tests with default settings expect.
    EXPECT_EQ(50, info->sampleRate);
    EXPECT_EQ(std::vector<unsigned char>{0x11}, info->serial);
    EXPECT_EQ("MockClass", info->className);
}

TEST(MockDevices, DefaultCurveThenTapOnOk)
{
    std::unique_ptr<CaptureDevice> device = openMock("");
    // Has to come before startCapture, which hands the position to the thread.
    device->setOkButton(500, 600);
    // Thirteen samples: ten of the curve and three of the tap.
    RecordingListener listener(device.get(), 13);
    ASSERT_TRUE(device->startCapture(&listener, true));
    // Blocks until the thirteenth sample wakes the device.
    device->runLoop();
    device->stopCapture();
    // Columns are x, y, pressure and time. For the second row, i = 1 gives x = 1 * 1280 / 11 = 116
    // and y = 960 * sin(1.2) / 3 + 480 = 778 in whole numbers.
    const int expected[][4] = {
        {0, 480, 1023, 20},     {116, 778, 1023, 40},  {232, 696, 1023, 60}, {349, 338, 1023, 80},
        {465, 161, 1023, 100},  {581, 390, 1023, 120}, {698, 733, 1023, 140}, {814, 753, 1023, 160},
        {930, 424, 1023, 180},  {1047, 166, 1023, 200}, {0, 0, 0, 220},       {500, 600, 1023, 240},
        {0, 0, 0, 260},
    };
    const std::vector<CaptureSample> samples = listener.samples();
    // ASSERT, because the loop below indexes the table by the number of samples received.
    ASSERT_EQ(sizeof expected / sizeof expected[0], samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(expected[i][0], samples[i].x) << i;
        EXPECT_EQ(expected[i][1], samples[i].y) << i;
        EXPECT_EQ(expected[i][2], samples[i].pressure) << i;
        EXPECT_EQ(expected[i][3], samples[i].time) << i;
    }
}

// With no curve samples the tap alone remains. At 1 ms intervals its first pen-up sample has time
// 1, and the second sample carries the button's position (1, 2).
TEST(MockDevices, OnlyTheTapWithoutSamples)
{
    std::unique_ptr<CaptureDevice> device = openMock("samples=0;sampleRate=1000");
    device->setOkButton(1, 2);
    RecordingListener listener(device.get(), 3);
    ASSERT_TRUE(device->startCapture(&listener, false));
    device->runLoop();
    device->stopCapture();
    const std::vector<CaptureSample> samples = listener.samples();
    ASSERT_EQ(3u, samples.size());
    EXPECT_EQ(1, samples[0].time);
    EXPECT_EQ(2, samples[1].y);
}

TEST(MockDevices, LargeSettingsDoNotOverflow)
{
    // i * captureWidth exceeds 32 bits for the last samples. The device's
    // thread runs here without its 1 ms waits (22 s of samples otherwise).
    MockConfig config;
    ASSERT_TRUE(config.parse("captureWidth=99999;samples=22000;sampleRate=1000")) << config.getErrorText();
    RecordingListener listener;
    // The negative button position leaves out the tap, so exactly the 22000 curve samples arrive.
    MockDeviceThread thread(&listener, -1, -1, &config, 0);
    // Called directly rather than through start(), so it runs to its end on the test's own thread
    // and needs no join.
    thread.run();
    const std::vector<CaptureSample> samples = listener.samples();
    ASSERT_EQ(22000u, samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_GE(samples[i].x, 0) << i;
        ASSERT_LT(samples[i].x, 99999) << i;
    }
    // 21999 * 99999 / 22001 is 99989, just below the capture width.
    EXPECT_EQ(static_cast<int>(21999LL * 99999 / 22001), samples.back().x);
}

TEST(MockDevices, NoSampleAfterStopCapture)
{
    // A slow listener keeps the device thread inside onSample while another
    // thread stops the capture and then destroys the listener.
    std::unique_ptr<CaptureDevice> device = openMock("sampleRate=1000;samples=500");
    // Delays of 0 to 2 ms in the listener and 0 to 4 ms before the stop combine differently from
    // round to round, so the stop falls at varying points of a delivery.
    for (int round = 0; round < 20; ++round) {
        auto listener = std::make_unique<RecordingListener>(nullptr, 0, round % 3);
        ASSERT_TRUE(device->startCapture(listener.get(), true));
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
        device->stopCapture();
        // Counted after stopCapture has returned; one more sample during the next 10 ms fails the
        // comparison.
        const size_t count = listener->samples().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(count, listener->samples().size());
        // Destroyed before the old thread is joined, which happens in the next startCapture. This
        // holds only because a stopped thread no longer touches its listener.
        listener.reset();
    }
}

// A stored signature of the points, as a file in the container format.
std::string writeSignature(const harvox::testing::TemporaryFolder& dir, const std::string& name,
                           const std::vector<CaptureSample>& points)
{
    KVDynSigSignature signature;
    signature.setSampleRate(100);
    for (const CaptureSample& p : points)
        signature.addVector(p.x, p.y, p.pressure, p.time);
    std::vector<unsigned char> bytes;
    EXPECT_EQ(0, signature.saveSignature2(4, bytes));
    // Built from the iterators, so zero bytes in the binary data do not cut the string short.
    return dir.write(name, std::string(bytes.begin(), bytes.end()));
}

TEST(MockDevices, PlaysTheStoredSignature)
{
    harvox::testing::TemporaryFolder dir("connector-test");
    // Uneven times and a point of zero pressure, so the checks below can tell that times are
    // replaced and that such points are played too.
    const std::string first = writeSignature(dir, "a.sig", {{10, 20, 300, 5}, {11, 21, 0, 9}, {12, 22, 400, 17}});
    const std::string second = writeSignature(dir, "b.sig", {{7, 8, 9, 1000}});
    // Several "bio" entries play one after the other. In the last case the curve steps by 1280 / 4
    // = 320 for its three samples.
    const struct {
        std::string configuration;
        std::vector<int> xs;
    } cases[] = {
        {"bio=" + first, {10, 11, 12}},
        {"bio=" + first + ";bio=" + second, {10, 11, 12, 7}},
        // "sine" empties the points again: the curve of three samples plays.
        {"bio=" + first + ";bio=sine;samples=3", {0, 320, 640}},
    };
    for (const auto& c : cases) {
        std::unique_ptr<CaptureDevice> device = openMock(c.configuration);
        ASSERT_NE(nullptr, device);
        RecordingListener listener;
        ASSERT_TRUE(device->startCapture(&listener, true));
        ASSERT_TRUE(waitForSamples(listener, c.xs.size())) << c.configuration;
        // More than two intervals of 20 ms, enough for a surplus sample to show up. No OK button
        // is set, so no tap may follow.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        device->stopCapture();
        const std::vector<CaptureSample> samples = listener.samples();
        ASSERT_EQ(c.xs.size(), samples.size()) << c.configuration;
        for (size_t i = 0; i < samples.size(); ++i)
            EXPECT_EQ(c.xs[i], samples[i].x) << c.configuration << " " << i;
    }
    std::unique_ptr<CaptureDevice> device = openMock("bio=" + first);
    RecordingListener listener;
    ASSERT_TRUE(device->startCapture(&listener, true));
    ASSERT_TRUE(waitForSamples(listener, 3));
    device->stopCapture();
    const std::vector<CaptureSample> samples = listener.samples();
    ASSERT_EQ(3u, samples.size());
    // The stored times are replaced by the sample interval, from 0.
    EXPECT_EQ(0, samples[0].time);
    // The step is the device's 1000 / 50 = 20 ms; the signature's own rate of 100 would have given
    // 10.
    EXPECT_EQ(20, samples[1].time);
    EXPECT_EQ(40, samples[2].time);
    EXPECT_EQ(300, samples[0].pressure);
    EXPECT_EQ(0, samples[1].pressure);
    EXPECT_EQ(22, samples[2].y);
}

TEST(MockDevices, CaptureStateAndWake)
{
    // One sample a second, so the first would come after 1000 ms, and the captures here are
    // stopped well before that.
    std::unique_ptr<CaptureDevice> device = openMock("sampleRate=1");
    // Stopping without a capture succeeds and changes nothing.
    EXPECT_TRUE(device->stopCapture());
    RecordingListener listener;
    ASSERT_TRUE(device->startCapture(&listener, true));
    // The refused start leaves the running capture as it is.
    EXPECT_FALSE(device->startCapture(&listener, true));
    EXPECT_STREQ("already capturing", device->getErrorText());
    // A wake that comes first is not lost.
    device->wake();
    device->runLoop();
    const auto start = std::chrono::steady_clock::now();
    device->stopCapture();
    // Starting again joins the thread stopped just before, and the reset below joins the second
    // one. Both joins fall within the measured time.
    ASSERT_TRUE(device->startCapture(&listener, true));
    device->stopCapture();
    device.reset();
    // The thread of a one-second interval is not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    // A stop that interrupts the wait must not deliver the sample that was due.
    EXPECT_TRUE(listener.samples().empty());
}

TEST(CaptureDevice, BaseOperationsAcceptAnything)
{
    std::unique_ptr<CaptureDevice> device = openMock("");
    // The qualified name calls the base class version, not the override in MockDevice that parses
    // the text.
    EXPECT_TRUE(device->CaptureDevice::configure("anything at all"));
    device->setCaptureArea(-5, 2000, 0, 0);
}

}  // namespace
