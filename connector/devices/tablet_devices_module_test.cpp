// The capture-device adapter over the Wintab pad class and the simulated
// Tolvane module, whose own thread posts the packets to the capture
// thread's window: the entries of its device list, a capture with the
// times the adapter makes, and captures whose ends coincide.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "padaccess/testing/pad_test_support.h"
#include "connector/devices/tablet_devices.h"
#include "padaccess/wintab/tablet_wintab.h"
#include "padaccess/modules/wintab_enum.h"
#include "platform/testing/temporary_folder.h"
#include "platform/threads/thread.h"

namespace {

using namespace harvox::padaccess;
using namespace std::chrono_literals;

// The system's own pads, as their family's factory makes them.
class TolvanePad : public KVTabletWintab {
public:
    explicit TolvanePad(const std::string& configuration)
    {
        m_capabilities.setModulName("Tolvane");
        m_capabilities.setDriverName("Tavrine");
        m_capabilities.setClassName("KVTabletWTavrine");
        m_deviceSpec = configuration;
    }
};

KVTabletIF* makeTolvane(const char* configuration)
{
    return new TolvanePad(configuration);
}

int listTolvane(void* argument, std::vector<std::string>* descriptions, std::vector<std::string>* configurations)
{
    return enumerateWintabModule(argument, "Tolvane", descriptions, configurations);
}

struct Quiet : Logger {
    void log(const char*) override {}
};

class ModuleCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("HARVOX_REGISTRY_DIR", (mFolder / "registry").c_str(), 1);
        setenv("HARVOX_RUN_DIR", (mFolder / "run").c_str(), 1);
        setenv("HARVOX_MODULE_DIR", pad_test::simpadFolder("tolvane").c_str(), 1);
        setenv("HARVOX_SIMPAD", (mFolder / "script").c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("HARVOX_SIMPAD");
        unsetenv("HARVOX_MODULE_DIR");
    }
    void script(const std::string& lines) { mFolder.write("script", "[Tolvane]\n" + lines); }

    harvox::testing::TemporaryFolder mFolder{"module_capture"};
    const KVTabletClassTable mTable = {{"Tolvane", "KVTabletWTavrine", makeTolvane, listTolvane}};
    Quiet logger;
    KVTabletDevices devices{&logger, &mTable};
};

// Collects samples and the threads they came on; wakes after a count.
struct Collector : CaptureListener {
    std::vector<CaptureSample> got;
    std::vector<uint32_t> threads;
    CaptureDevice* device = nullptr;
    size_t wakeAfter = 0;
    void onSample(const CaptureSample* sample) override
    {
        got.push_back(*sample);
        threads.push_back(harvox::platform::currentThreadId());
        if (got.size() == wakeAfter) {
            device->wake();
        }
    }
    void onDeviceFailed() override { device->wake(); }
};

TEST_F(ModuleCapture, ListedPadCapturesOnItsOwnThreadWithMadeUpTimes)
{
    script("packets 6 5 100 200 500\n");
    ASSERT_TRUE(devices.enumerate());
    ASSERT_EQ(devices.getCount(), 2);
    EXPECT_EQ(devices.getEntry(1)->name, "");
    EXPECT_EQ(devices.getEntry(1)->deviceClass, "KVTabletWTavrine");
    EXPECT_EQ(devices.getEntry(1)->module, "Tolvane");
    EXPECT_EQ(devices.getEntry(1)->configuration, "Driver = Tolvane\n[WTAVRINE]\nUSBPad = 1\n");

    std::unique_ptr<CaptureDevice> device(devices.open(1, false));
    ASSERT_TRUE(device) << devices.getErrorText();
    const CaptureDeviceInfo* info = device->info();
    EXPECT_EQ(info->displayWidth, 800);
    EXPECT_EQ(info->displayHeight, 480);
    EXPECT_EQ(info->sampleRate, 200);
    EXPECT_EQ(info->className, "KVTabletWTavrine");

    Collector samples;
    samples.device = device.get();
    samples.wakeAfter = 7;  // the pen-down is led by a sample without pressure
    ASSERT_TRUE(device->startCapture(&samples, true)) << device->getErrorText();
    device->runLoop();
    device->stopCapture();
    ASSERT_EQ(samples.got.size(), 7u);
    for (size_t i = 0; i < samples.got.size(); ++i) {
        EXPECT_EQ(samples.got[i].time, static_cast<int>(5 * i)) << i;
        EXPECT_EQ(samples.threads[i], harvox::platform::currentThreadId());
    }
    EXPECT_EQ(samples.got[0].pressure, 0);
    EXPECT_GT(samples.got[1].pressure, 0);

    // Another capture on another thread.
    samples.got.clear();
    std::thread later([&] {
        ASSERT_TRUE(device->startCapture(&samples, true));
        device->runLoop();
        device->stopCapture();
    });
    later.join();
    EXPECT_EQ(samples.got.size(), 7u);
}

// One round of a capture whose time-out, "cancel" and OK tap race, with the
// locks of the capture server: the device lock around stop, the event lock
// that lets only the first end wake the device, and that once the device
// captures.
struct Round : CaptureListener {
    CaptureDevice* device = nullptr;
    std::mutex* deviceLock = nullptr;
    std::mutex eventLock;
    bool woken = false;
    bool begun = false;
    int okAt = 0;
    int count = 0;
    std::atomic<bool> stopReturned{false};
    std::atomic<int> late{0};

    void onSample(const CaptureSample*) override
    {
        if (stopReturned) {
            ++late;
        }
        if (++count == okAt) {
            end();
        }
    }
    void onDeviceFailed() override { end(); }
    void end()
    {
        {
            std::lock_guard<std::mutex> lock(eventLock);
            if (woken) {
                return;
            }
            woken = true;
            if (!begun) {
                return;
            }
        }
        device->wake();
    }
    // The device captures: an end that came before wakes it now.
    void begin()
    {
        {
            std::lock_guard<std::mutex> lock(eventLock);
            begun = true;
            if (!woken) {
                return;
            }
        }
        device->wake();
    }
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(*deviceLock);
            device->stopCapture();
        }
        stopReturned = true;
        end();
    }
};

TEST_F(ModuleCapture, TimeOutCancelAndOkTapCoincide)
{
    script("packets 4 1 100 200 500\n");
    std::unique_ptr<CaptureDevice> device(devices.openDefault(false));
    ASSERT_TRUE(device) << devices.getErrorText();
    std::mutex deviceLock;
    std::mt19937 random(20261214);
    std::atomic<int> rounds{0};
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        int seen = -1;
        for (int idle = 0; !finished; std::this_thread::sleep_for(100ms)) {
            idle = rounds == seen ? idle + 1 : 0;
            seen = rounds;
            if (idle > 600) {
                fprintf(stderr, "round %d has not ended within a minute\n", seen);
                abort();
            }
        }
    });

    const auto playRound = [&](int round) {
        Round r;
        r.device = device.get();
        r.deviceLock = &deviceLock;
        r.okAt = static_cast<int>(random() % 7);  // 0 or past the packets: no tap
        const int timeoutDelay = static_cast<int>(random() % 3000);
        const int cancelDelay = static_cast<int>(random() % 3000);
        std::atomic<bool> go{false};
        const auto stopper = [&](int delayUs) {
            while (!go) {
                std::this_thread::yield();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            r.stop();
        };
        std::thread timeout(stopper, timeoutDelay);
        std::thread cancel(stopper, cancelDelay);
        go = true;
        // A stop may come before the capture starts: the round ends at once.
        if (device->startCapture(&r, round % 2 == 0)) {
            r.begin();
            device->runLoop();
        }
        device->stopCapture();
        timeout.join();
        cancel.join();
        EXPECT_EQ(r.late, 0) << "round " << round;
        ++rounds;
    };
    for (int round = 0; round < 1000; ++round) {
        if (round % 50 == 49) {
            std::thread elsewhere(playRound, round);
            elsewhere.join();
        } else {
            playRound(round);
        }
    }
    finished = true;
    watchdog.join();
}

}  // namespace
