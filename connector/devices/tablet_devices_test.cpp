// The capture-device adapter over pads whose answers the tests set: the
// entries of the enumeration, opening, the description of an open pad,
// samples and their times, images, and the threads of a capture.
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/image/image.h"
#include "padaccess/testing/fake_tablet_test.h"
#include "connector/devices/tablet_device.h"
#include "connector/devices/tablet_devices.h"
#include "platform/testing/wait_until.h"
#include "platform/threads/thread.h"
#include "platform/threads/ticks.h"

namespace {

using namespace harvox::padaccess;
using pad_test::FakePad;
using pad_test::Lines;
using namespace std::chrono_literals;

// Writes down every sample; wakes the device after a given count.
struct Samples : CaptureListener {
    // Taken by onSample() only. times() and the tests read the samples without it, so they do so
    // when no more samples are coming in.
    std::mutex lock;
    std::vector<CaptureSample> got;
    // Must be set before a test uses wakeAfter or lets the pad fail, as both paths call wake()
    // through it.
    CaptureDevice* device = nullptr;
    // 0 means no wake: the count is compared after the sample is stored, so it is at least 1.
    size_t wakeAfter = 0;
    void onSample(const CaptureSample* sample) override
    {
        std::lock_guard<std::mutex> guard(lock);
        got.push_back(*sample);
        if (got.size() == wakeAfter) {
            device->wake();
        }
    }
    void onDeviceFailed() override { device->wake(); }
    std::string times()
    {
        std::string text;
        for (const CaptureSample& s : got) {
            text += std::to_string(s.time) + " ";
        }
        return text;
    }
};

// The devices that listDevices() reports, shared with SetUp(), which fills them anew for each
// test. The first of a pair is the description, the second the configuration.
std::vector<std::pair<std::string, std::string>>& listed()
{
    static std::vector<std::pair<std::string, std::string>> devices;
    return devices;
}

int listDevices(void*, std::vector<std::string>* descriptions, std::vector<std::string>* configurations)
{
    for (const auto& device : listed()) {
        descriptions->push_back(device.first);
        configurations->push_back(device.second);
    }
    return static_cast<int>(listed().size());
}

KVTabletIF* makeFake(const char* configuration)
{
    return new FakePad("KVTabletWTavrine", configuration);
}

// Gives each test two listed devices over fake pads. The fake's settings for pads still to be
// made, and its records of those made, are static, so a test sets FakePad::next() before it opens
// a device and looks at the result through pad().
class Adapter : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakePad::resetAll();
        // The second configuration is empty, so what a pad made from it receives shows exactly
        // what the layers above the enumerator add.
        listed() = {{"Name = one", "[WTAVRINE]\nPadPorts = 3\n"}, {"Name = two", ""}};
    }
    // The device of the first entry.
    std::unique_ptr<CaptureDevice> openFirst()
    {
        devices.enumerate();
        return std::unique_ptr<CaptureDevice>(devices.open(0, false));
    }
    // The pad made last among those that still exist, so opening a second device moves this to the
    // new one. At least one device has to be open.
    FakePad& pad() { return *FakePad::alive().back(); }

    const KVTabletClassTable mTable = {{"Tolvane", "KVTabletWTavrine", makeFake, listDevices}};
    Lines logger;
    // Declared after the table and the logger because it keeps pointers to both: members are
    // destroyed in reverse order, so it goes first.
    KVTabletDevices devices{&logger, &mTable};
};

TEST(TabletDescription, KeyValueLines)
{
    struct Case {
        const char* text;
        // The last field is 1 wherever the text has no Paired line, since a new entry starts out
        // as paired.
        const char* expected;  // class|manufacturer|model|module|name|paired
    } cases[] = {
        {"Name = Tavrine STU-540 (1)\nModel = STU-540\nPaired = 0\nClass = KVTabletWTavrine\nModul = Tolvane\n",
         "KVTabletWTavrine||STU-540|Tolvane|Tavrine STU-540 (1)|0"},
        // Lines without '=' and unknown keys are skipped; keys compare with case.
        {"just words\nColour = red\nname = lower\n  Name=tight\n", "||||tight|1"},
        {"Paired = yes\nName = a\nName = b", "||||b|0"},
        {"Paired = 1 \nManufacturer =  Quorvel\r\n", "|Quorvel\r||||0"},
        {"Model\n= x\nModel = \n", "|||||1"},
        {"", "|||||1"},
    };
    for (const Case& c : cases) {
        // A fresh entry for each case, because the parser leaves fields alone whose key is missing
        // and an earlier case would show through.
        CaptureDeviceEntry entry;
        parseTabletDescription(c.text, &entry);
        const std::string got = entry.deviceClass + "|" + entry.manufacturer + "|" + entry.model + "|" +
                                entry.module + "|" + entry.name + "|" + (entry.paired ? "1" : "0");
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

TEST_F(Adapter, EntriesOfTheEnumeration)
{
    EXPECT_EQ(devices.getCount(), 0);
    ASSERT_TRUE(devices.enumerate());
    ASSERT_EQ(devices.getCount(), 2);
    const CaptureDeviceEntry* entry = devices.getEntry(0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, "one");
    // The fake's description holds nothing but a name; the class, the module and the leading
    // Driver line are added on the way through the enumeration.
    EXPECT_EQ(entry->deviceClass, "KVTabletWTavrine");
    EXPECT_EQ(entry->module, "Tolvane");
    EXPECT_EQ(entry->configuration, "Driver = Tolvane\n[WTAVRINE]\nPadPorts = 3\n");

    EXPECT_EQ(devices.getEntry(2), nullptr);
    EXPECT_STREQ(devices.getErrorText(), "index out of range");
    EXPECT_EQ(devices.open(2, false), nullptr);
    EXPECT_STREQ(devices.getErrorText(), "index out of range");
    EXPECT_FALSE(devices.wrongDevice());
    // Neither listing nor a bad index makes a pad; only an open with a valid index does.
    EXPECT_TRUE(FakePad::made().empty());
    ASSERT_TRUE(devices.enumerate());
    EXPECT_STREQ(devices.getErrorText(), "");
}

// A page may select by number without listing first, as with the mock
// list; a listing made later gives the same numbers.
TEST_F(Adapter, OpenByNumberBeforeAnyEnumerationListsFirst)
{
    // Index 1 is the entry with the empty configuration, so the pad is made with the added Driver
    // line alone.
    std::unique_ptr<CaptureDevice> second(devices.open(1, false));
    ASSERT_TRUE(second) << devices.getErrorText();
    EXPECT_EQ(FakePad::made(), std::vector<std::string>{"Driver = Tolvane\n"});
    EXPECT_EQ(devices.getCount(), 2);
    EXPECT_EQ(devices.open(2, false), nullptr);
    EXPECT_STREQ(devices.getErrorText(), "index out of range");
}

TEST_F(Adapter, ConfigurationsThePadsAreMadeWith)
{
    devices.enumerate();
    std::unique_ptr<CaptureDevice> a(devices.open(1, true));
    std::unique_ptr<CaptureDevice> b(devices.openDefault(true));
    std::unique_ptr<CaptureDevice> c(devices.openDefault(false));
    ASSERT_TRUE(a && b && c);
    // In the order of the opens: the entry's "Driver = Tolvane\n" with the suffix and its leading
    // newline, then the default's own section, then nothing at all for a default without
    // encryption.
    EXPECT_EQ(FakePad::made(), (std::vector<std::string>{"Driver = Tolvane\n\nEncryptData=1\n",
                                                          "[WTAVRINE]\nEncryptData=1\n", ""}));
}

TEST_F(Adapter, OpenFailures)
{
    devices.enumerate();
    // A pad that does not load counts as not found, whatever its status; a failed connect puts its
    // status in the text, and only -25 also counts as reserved elsewhere.
    struct Case {
        int load, connect;
        const char* text;
        bool wrong;
    } cases[] = {
        {-29, 0, "no capture device found", false},
        {0, -25, "connect() failed, error -25", true},
        {0, -28, "connect() failed, error -28", false},
    };
    for (const Case& c : cases) {
        FakePad::next().loadStatus = c.load;
        FakePad::next().connectStatus = c.connect;
        EXPECT_EQ(devices.open(0, false), nullptr);
        EXPECT_STREQ(devices.getErrorText(), c.text);
        // The -28 case comes right after the -25 case, so its false shows that each open clears
        // the flag of the one before.
        EXPECT_EQ(devices.wrongDevice(), c.wrong) << c.text;
        // The pad of a failed open must be gone by the time open() returns, or it could keep the
        // device busy for the next try.
        EXPECT_TRUE(FakePad::alive().empty());
    }
    FakePad::next() = FakePad::Settings();
    std::unique_ptr<CaptureDevice> device(devices.openDefault(false));
    EXPECT_TRUE(device);
    EXPECT_FALSE(devices.wrongDevice());
}

TEST_F(Adapter, DescriptionOfTheOpenPad)
{
    // The maximum pressure and the number of levels expected from it. 255 makes 256 levels,
    // because no pressure is a level too, while 2 and 1024 come out unchanged, as if they were
    // counts already; 1 still makes 2.
    const std::pair<int, int> levels[] = {{0, 1}, {1, 2}, {2, 2}, {255, 256}, {1023, 1024}, {1024, 1024}};
    for (const auto& level : levels) {
        FakePad::next().maxPressure = level.first;
        std::unique_ptr<CaptureDevice> device(openFirst());
        ASSERT_TRUE(device);
        EXPECT_EQ(device->info()->pressureLevels, level.second) << level.first;
    }
    FakePad::next().lcdKind = 3;
    std::unique_ptr<CaptureDevice> device(openFirst());
    const uint8_t serial[] = {1, 2, 3};
    // These are set after the device was opened and before its first info(), so the description
    // has to be read from the pad no earlier than that call.
    pad().capabilities().setSerial(serial, 3);
    pad().capabilities().setResolution(2540, true);
    pad().capabilities().setPhysicalSize(100, 50);
    pad().capabilities().setDeviceId(22);
    const CaptureDeviceInfo* info = device->info();
    EXPECT_EQ(info->captureWidth, 10000);
    EXPECT_EQ(info->captureHeight, 5000);
    EXPECT_EQ(info->displayWidth, 320);
    EXPECT_EQ(info->displayHeight, 200);
    EXPECT_EQ(info->displayBitsPerPixel, 1);
    EXPECT_EQ(info->sampleRate, 200);
    EXPECT_EQ(info->resolution, 2540);
    EXPECT_EQ(info->device, 22);
    EXPECT_EQ(info->serial, (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_FALSE(info->serverCanCapture);
    EXPECT_FALSE(info->hasProximity);
    EXPECT_EQ(info->deviceName + "|" + info->driverName + "|" + info->moduleName + "|" + info->className,
              "Fake STU|Fake driver|Fake|KVTabletWTavrine");
}

// A global, since fakeTicks() has no argument that could carry it.
uint32_t g_ticks = 0;
uint32_t fakeTicks()
{
    return g_ticks;
}

// Checks the times the adapter makes up: within a stroke they follow the sample rate alone, while
// a pause between strokes is taken from the tick count.
TEST_F(Adapter, TimesOfPadsWithoutTimeStamps)
{
    harvox::platform::setTickSourceForTesting(fakeTicks);
    g_ticks = 1000;
    FakePad::next().sampleRate = 100;
    std::unique_ptr<CaptureDevice> device(openFirst());
    Samples samples;
    ASSERT_TRUE(device->startCapture(&samples, true));
    for (int i = 0; i < 10; ++i) {
        // The last argument is the pad's time stamp, and -1 means it has none. At 100 samples a
        // second each sample then comes 10 ms after the one before.
        pad().pen(i, 0, 500, -1);
        g_ticks += 7;  // the pad's own pace does not matter
    }
    pad().pen(10, 0, 0, -1);
    // The pen went up at 100; the 500 ticks that pass before it comes down and one step of 10 ms
    // make the next time 610.
    g_ticks += 500;
    pad().pen(11, 0, 300, -1);
    pad().pen(12, 0, 300, -1);
    // A pad's own time stamp passes unchanged.
    pad().pen(13, 0, 300, 77);
    EXPECT_EQ(samples.times(), "0 10 20 30 40 50 60 70 80 90 100 610 620 77 ");

    // The next capture counts again from 0; the gap since the pen went up
    // counts for its first pen-down.
    device->stopCapture();
    samples.got.clear();
    // The last pen-up was 500 ticks before this line, so the new capture's first sample gets 500 +
    // 40 = 540; no step is added, as there is no sample before it.
    g_ticks += 40;
    ASSERT_TRUE(device->startCapture(&samples, true));
    pad().pen(0, 0, 300, -1);
    EXPECT_EQ(samples.times(), "540 ");
    device->stopCapture();

    // Without a sample rate the samples are 1 ms apart.
    FakePad::next().sampleRate = 0;
    std::unique_ptr<CaptureDevice> slow(openFirst());
    samples.got.clear();
    ASSERT_TRUE(slow->startCapture(&samples, true));
    for (int i = 0; i < 3; ++i) {
        pad().pen(i, 0, 300, -1);
    }
    EXPECT_EQ(samples.times(), "0 1 2 ");
    slow->stopCapture();
    // The tick source holds for the whole process, so it has to be reset here, or later tests
    // would run on a count that stands still.
    harvox::platform::setTickSourceForTesting(nullptr);
}

TEST_F(Adapter, CaptureStartsStopsAndKeepsToItsListener)
{
    std::unique_ptr<CaptureDevice> device(openFirst());
    Samples samples;
    // Stopping without a capture succeeds and does not reach the pad.
    EXPECT_TRUE(device->stopCapture());
    EXPECT_TRUE(pad().stopThreads.empty());

    ASSERT_TRUE(device->startCapture(&samples, false));
    // Passing false as the second argument adds 0x10 to the flags; with true, further down, only
    // 0x08 remains.
    EXPECT_EQ(pad().getAcquiryFlags(), 0x18u);
    EXPECT_NE(pad().getWindow(), nullptr);
    EXPECT_FALSE(device->startCapture(&samples, true));
    EXPECT_STREQ(device->getErrorText(), "already capturing");
    pad().pen(1, 2, 3, 4);
    EXPECT_TRUE(device->stopCapture());
    EXPECT_EQ(pad().stopThreads.size(), 1u);
    // Comes after the stop, so the listener must not see it. The sum 1 + 2 + 3 = 6 below shows
    // that the one sample kept is the earlier one.
    pad().pen(5, 6, 7, 8);
    ASSERT_EQ(samples.got.size(), 1u);
    EXPECT_EQ(samples.got[0].x + samples.got[0].y + samples.got[0].pressure, 6);
    EXPECT_TRUE(device->stopCapture());
    // Still one: a repeated stop returns true without stopping the pad again.
    EXPECT_EQ(pad().stopThreads.size(), 1u);

    ASSERT_TRUE(device->startCapture(&samples, true));
    EXPECT_EQ(pad().getAcquiryFlags(), 0x08u);
    device->stopCapture();

    // Applies to pads made from here on, so a new device has to be opened to see it.
    FakePad::next().startStatus = -24;
    std::unique_ptr<CaptureDevice> failing(openFirst());
    EXPECT_FALSE(failing->startCapture(&samples, true));
    EXPECT_STREQ(failing->getErrorText(), "startAcquire() failed, error -24");
}

TEST_F(Adapter, ImagesGoToThePadAsBmp)
{
    FakePad::next().colorDepth = 16;
    std::unique_ptr<CaptureDevice> device(openFirst());
    de::quorvel::nubex::Image image;
    ASSERT_TRUE(image.allocate(32, 20, 24, 0xFFFFFFFF)) << image.getErrorText();
    ASSERT_TRUE(device->setImage(image, true));
    // The fake notes the call's number, the first two bytes of the data and the position. The
    // number is 2 when the second argument of setImage() is true and 1 when it is false; "BM"
    // begins every BMP file.
    EXPECT_EQ(pad().image, "2 BM 0,0,-1,-1");
    // The pixels alone take 32 * 20 * 3 = 1920 bytes at 24 bits, and the BMP headers come on top;
    // a picture reduced to fewer bits would fall short.
    EXPECT_GT(pad().imageLength, 32 * 20 * 3);
    ASSERT_TRUE(device->setImage(image, false));
    EXPECT_EQ(pad().image, "1 BM 0,0,-1,-1");

    FakePad::next().imageStatus = -24;
    std::unique_ptr<CaptureDevice> refusing(openFirst());
    EXPECT_FALSE(refusing->setImage(image, true));
    EXPECT_STREQ(refusing->getErrorText(), "KVTabletSetBackgroundImage2() failed, error -24");

    de::quorvel::nubex::Image empty;
    // An image without pixels fails with a text of its own, not with the one for a pad that
    // refused the picture.
    EXPECT_FALSE(device->setImage(empty, true));
    EXPECT_STRNE(device->getErrorText(), "");
    EXPECT_STRNE(device->getErrorText(), "KVTabletSetBackgroundImage2() failed, error -24");
}

// A display of 1 bit per pixel gets the picture as a BMP of 1 bit per pixel
// (its driver takes nothing else), whatever depth the picture has: bright
// pixels white (set bits, palette entry 1 white), dark ones black.
TEST_F(Adapter, MonochromeDisplaysGetOneBitPerPixel)
{
    struct Case {
        int bits;
        int fill;
        // One byte holds eight pixels, so a picture of a single colour has either all bits set or
        // none.
        uint8_t rowByte;  // each byte of the picture's rows
    } cases[] = {
        {24, int(0xFFFFFFFF), 0xFF},
        {24, int(0xFF101010), 0x00},
        {32, int(0xFFC0C0C0), 0xFF},
        {8, 0x80, 0xFF},  // a grey level: half the scale counts as bright
        {8, 0x7F, 0x00},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CaptureDevice> device(openFirst());
        de::quorvel::nubex::Image image;
        ASSERT_TRUE(image.allocate(32, 20, c.bits, c.fill)) << image.getErrorText();
        ASSERT_TRUE(device->setImage(image, false)) << device->getErrorText();
        EXPECT_EQ(pad().image, "1 BM 0,0,-1,-1");
        const std::string& bmp = pad().imageData;
        // 62 bytes come before the pixels: 14 of file header, 40 of info header and two palette
        // entries of 4 each. A row of 32 pixels takes 4 bytes, which needs no padding, and there
        // are 20 rows.
        ASSERT_EQ(bmp.size(), 62u + 4 * 20) << c.bits;
        // Byte 28 of a BMP file is the low byte of its bits per pixel.
        EXPECT_EQ(uint8_t(bmp[28]), 1) << c.bits;
        // The palette follows the two headers at byte 54. The length is given because the text
        // holds zero bytes, at which a plain literal would end.
        EXPECT_EQ(bmp.substr(54, 8), std::string("\0\0\0\0\xff\xff\xff\0", 8));
        EXPECT_EQ(bmp.substr(62), std::string(4 * 20, char(c.rowByte))) << c.bits << " " << c.fill;
    }
    std::unique_ptr<CaptureDevice> device(openFirst());
    de::quorvel::nubex::Image empty;
    EXPECT_FALSE(device->setImage(empty, true));
    EXPECT_STRNE(device->getErrorText(), "");
}

TEST_F(Adapter, CaptureAreaGoesToThePad)
{
    std::unique_ptr<CaptureDevice> device(openFirst());
    device->setCaptureArea(100, 200, 900, 800);
    const int* area = pad().getCaptureArea();
    EXPECT_EQ(std::vector<int>(area, area + 4), (std::vector<int>{100, 200, 900, 800}));
}

TEST_F(Adapter, WakeBeforeRunLoopEndsTheNextOne)
{
    std::unique_ptr<CaptureDevice> device(openFirst());
    // Before any capture the device has no window yet.
    device->wake();
    // Returns at once, because the wake before it is remembered; if it were lost, the test would
    // hang here.
    device->runLoop();
    Samples samples;
    ASSERT_TRUE(device->startCapture(&samples, true));
    device->wake();
    device->runLoop();
    device->stopCapture();
    // One wake, one runLoop: a quit message left in the queue ends nothing.
    ASSERT_TRUE(device->startCapture(&samples, true));
    // The pause is meant to let runLoop() start waiting first. If the wake still comes earlier,
    // the loop ends all the same, as shown above.
    auto waker = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(50ms);
        device->wake();
    });
    device->runLoop();
    device->stopCapture();
}

// A pad lost while capturing (an error status of its module) ends runLoop
// with the error; a warning does not, nor an error outside a capture.
TEST_F(Adapter, PadErrorEndsTheRunningCapture)
{
    std::unique_ptr<CaptureDevice> device(openFirst());
    Samples samples;
    // Needed here, as the listener answers a failed device by calling wake() through this pointer.
    samples.device = device.get();
    // No capture runs yet, so this error must neither end the later loop nor leave an error text.
    pad().padStatus(1, -5);
    ASSERT_TRUE(device->startCapture(&samples, true));
    // A first argument of 2 is a warning and 1 an error; only the error ends the capture.
    pad().padStatus(2, -20);
    auto waker = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(50ms);
        device->wake();
    });
    device->runLoop();  // ended by the wake: nothing before it woke the loop
    waker.get();
    EXPECT_STREQ(device->getErrorText(), "");
    // Comes while no loop is running, but within the capture, so the next runLoop() has to end by
    // itself; no waker is left to help.
    pad().padStatus(1, -28);
    device->runLoop();
    EXPECT_STREQ(device->getErrorText(), "pad error -28 (the pad went away)");
    device->stopCapture();
}

TEST_F(Adapter, StopFromAnotherThreadNeverWaitsForTheCaptureThread)
{
    std::unique_ptr<CaptureDevice> device(openFirst());
    Samples samples;
    std::promise<void> started, release;
    uint32_t captureThread = 0;
    // Starts a capture and then waits without handling messages, so a stop that needed an answer
    // from this thread would block.
    std::thread capture([&] {
        captureThread = harvox::platform::currentThreadId();
        device->startCapture(&samples, true);
        started.set_value();
        // Busy elsewhere (joining the time-out thread, say): nothing is pumped.
        release.get_future().wait();
        device->runLoop();
        // The other thread has already stopped the capture, so this sample must not reach the
        // listener, even though this thread has not called stopCapture() yet.
        pad().pen(1, 1, 1, 1);
        device->stopCapture();
    });
    started.get_future().wait();
    auto stopper = std::async(std::launch::async, [&] {
        device->stopCapture();
        device->wake();
    });
    // EXPECT rather than ASSERT: leaving the test here would destroy a thread that has not been
    // joined, which ends the whole program.
    EXPECT_EQ(stopper.wait_for(10s), std::future_status::ready);
    release.set_value();
    capture.join();
    // Two threads called stopCapture(), yet the pad is stopped once, and on the thread that
    // started it.
    EXPECT_EQ(pad().stopThreads, std::vector<uint32_t>{captureThread});
    EXPECT_TRUE(samples.got.empty());
}

TEST_F(Adapter, PrivateStopMessageEndsThePadWhileRunLoopRuns)
{
    std::unique_ptr<CaptureDevice> device(openFirst());
    Samples samples;
    std::promise<void> started;
    std::thread capture([&] {
        device->startCapture(&samples, true);
        started.set_value();
        // This thread does not call stopCapture() itself; the stop has to reach the pad through
        // the messages the loop handles.
        device->runLoop();
    });
    started.get_future().wait();
    device->stopCapture();
    // The pad stops on the capture thread while its loop still runs.
    EXPECT_TRUE(harvox::testing::waitUntil([&] { return pad().stopCount != 0; }));
    EXPECT_EQ(pad().stopCount, 1);
    // Stopping the pad does not end the loop, so without this wake the join would wait forever.
    device->wake();
    capture.join();
    EXPECT_EQ(pad().stopThreads.size(), 1u);
}

TEST_F(Adapter, LaterCaptureOnAnotherThreadGetsItsOwnWindow)
{
    std::unique_ptr<CaptureDevice> device(openFirst());
    Samples samples;
    std::promise<void> firstDone, endFirstThread;
    HX_HWND firstWindow = nullptr;
    // The first capture's thread lives on (a connection kept open).
    std::thread first([&] {
        device->startCapture(&samples, true);
        // Noted while the capture runs, to compare with the windows of the later captures.
        firstWindow = pad().getWindow();
        device->wake();
        device->runLoop();
        device->stopCapture();
        firstDone.set_value();
        endFirstThread.get_future().wait();
    });
    firstDone.get_future().wait();
    // The first round runs while the first thread is still alive, the second after it has ended;
    // both captures need a window other than the first thread's.
    for (int round = 0; round < 2; ++round) {
        std::promise<void> started;
        HX_HWND window = nullptr;
        std::thread later([&] {
            ASSERT_TRUE(device->startCapture(&samples, true));
            // Read before the promise is set, while the capture is sure to be running.
            window = pad().getWindow();
            started.set_value();
            device->runLoop();
            device->stopCapture();
        });
        started.get_future().wait();
        device->wake();
        later.join();
        EXPECT_NE(window, firstWindow);
        EXPECT_EQ(hx_win_owner_thread(window), 0u);  // gone with its thread
        if (round == 0) {
            // Lets the first thread end, and joins it so that it is gone before the second round
            // starts.
            endFirstThread.set_value();
            first.join();
        }
    }
}

}  // namespace
