/*
 * Keeps the listener from startCapture and passes it samples through deliver, while public fields
 * collect counts and arguments for the test to check. The listener, flags and counters are atomic;
 * the vectors, the description and errorText have no lock.
 */
#pragma once
// A capture device that the test drives by hand: it records what the
// capture code asks of it and delivers the samples the test gives it on the
// test's own thread.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "connector/devices/capture_device.h"
#include "foundation/base/counting_semaphore.h"

class FakeDevice : public CaptureDevice {
public:
    struct Rect {
        int left, top, right, bottom;
    };

    FakeDevice()
    {
        description.captureWidth = 640;
        description.captureHeight = 480;
        description.pressureLevels = 1024;
        description.sampleRate = 200;
        description.resolution = 100;
        description.serial = {0x12, 0x34};
    }

    const CaptureDeviceInfo* info() override { return &description; }
    bool startCapture(CaptureListener* newListener, bool) override
    {
        // A refused start leaves the earlier listener in place and counts nothing. When both
        // conditions hold, the text is "already capturing".
        if (capturing || failStart) {
            errorText = capturing ? "already capturing" : "device gone";
            return false;
        }
        // Set before the flag, so a thread that sees capturing as true also finds the listener.
        listener = newListener;
        capturing = true;
        ++starts;
        return true;
    }
    bool stopCapture() override
    {
        capturing = false;
        return true;
    }
    bool setImage(const de::quorvel::nubex::Image&, bool) override { return true; }
    // The point is kept as a rectangle without area: (10, 20) becomes {10, 20, 10, 20}.
    void setOkButton(int x, int y) override { okButtons.push_back({x, y, x, y}); }
    void setCaptureArea(int left, int top, int right, int bottom) override
    {
        areas.push_back({left, top, right, bottom});
    }
    void wake() override
    {
        ++wakes;
        semaphore.release();
    }
    // Returns after one release, and a wake that came earlier still counts.
    void runLoop() override { semaphore.wait(); }
    const char* getErrorText() override { return errorText.c_str(); }

    void deliver(int x, int y, int pressure, int time)
    {
        const CaptureSample sample{x, y, pressure, time};
        // Needs an earlier successful startCapture, since the listener is null until then. The
        // sample lives only for this call.
        listener.load()->onSample(&sample);
    }

    CaptureDeviceInfo description;
    std::atomic<CaptureListener*> listener{nullptr};
    std::atomic<bool> capturing{false};
    std::atomic<bool> failStart{false};
    std::atomic<int> starts{0};
    std::atomic<int> wakes{0};
    std::vector<Rect> okButtons;
    std::vector<Rect> areas;
    std::string errorText;
    de::quorvel::nubex::CountingSemaphore semaphore;
};
