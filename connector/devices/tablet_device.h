#pragma once
// One open pad as a capture device of the connector: its description, its
// images, and its pen samples delivered to the capture's listener.
//
// Threads: startCapture, runLoop and the pad's events run on the capture
// thread, which owns the hidden window the pad posts to (a new window when a
// later capture runs on another thread). stopCapture and wake may come from
// any thread and never send to or wait for the capture thread: stopCapture
// ends the delivery under the delivery lock (so no sample reaches the
// listener once it has returned) and leaves stopping the pad to the capture
// thread, at a private message or before runLoop returns. wake never takes
// the delivery lock, so a listener may call it from onSample. A wake that
// comes while no runLoop runs ends the next one; wakes that come before a
// runLoop takes them count as one, and startCapture drops one left over.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "connector/devices/capture_device.h"
#include "connector/common/logger.h"
#include "foundation/base/stopwatch.h"
#include "padaccess/classes/tablet_class_table.h"
#include "padaccess/pad/tablet_listener.h"
#include "platform/windows/window_messages.h"

namespace harvox::padaccess {

class KVTabletDevice : public CaptureDevice, public KVTabletListener2 {
public:
    // Takes over the connected pad; the table re-creates it after a restart
    // of the device.
    KVTabletDevice(KVTabletIF* pad, Logger* logger, const KVTabletClassTable* table);
    ~KVTabletDevice() override;
    KVTabletDevice(const KVTabletDevice&) = delete;
    KVTabletDevice& operator=(const KVTabletDevice&) = delete;

    // An empty record while the device holds no pad.
    const CaptureDeviceInfo* info() override;
    bool startCapture(CaptureListener* listener, bool echo) override;
    bool stopCapture() override;
    bool setImage(const de::quorvel::nubex::Image& image, bool standalone) override;
    void setCaptureArea(int left, int top, int right, int bottom) override;
    void wake() override;
    void runLoop() override;
    const char* getErrorText() override { return m_errorText.c_str(); }

    void startBlock() override {}
    void stopBlock() override {}
    void ink(int, int, int) override {}
    void ink(int x, int y, int pressure, int time) override;
    void button(int, int) override {}
    void virtualEvent(int, int) override {}
    // An error of the pad (source 1, its module lost it) while delivering
    // goes to the listener (onDeviceFailed), which ends the capture unless a
    // stop came first; getErrorText tells it.
    void status(int kind, int detail) override;

private:
    void checkSessionSecurity();
    bool reopenPad();
    // The image as the pad's display takes it: a BMP file, of 1 bit per
    // pixel for a display of colour depth 1. False with the error text.
    bool encodeForDisplay(const de::quorvel::nubex::Image& image, std::string* bmp);
    bool makeWindow();
    // On the capture thread: stops the pad's acquisition when it runs.
    void endAcquisition();
    // On the capture thread: a message of its queue, the private stop of
    // the capture it names or one for the pad's window.
    void handleMessage(const HX_MSG& message, HX_HWND window, uintptr_t capture);
    // Before a capture starts: what an earlier capture left in the queue
    // (a status its pad's module posted before that capture ended) is
    // handled while nothing is delivered, so none of it reaches this one.
    void handleLeftovers();
    bool onCaptureThread();

    std::string m_errorText;
    std::unique_ptr<KVTabletIF> m_pad;
    Logger* m_logger;
    const KVTabletClassTable* m_table;
    CaptureListener* m_listener = nullptr;
    int m_lastPressure = 0;
    CaptureDeviceInfo m_info;
    std::string m_className;
    std::string m_configuration;
    int m_timeBase = 0;
    int m_sampleCount = 0;
    double m_msPerSample = 0;
    de::quorvel::nubex::Stopwatch m_stopwatch{false};

    // The delivery of samples, held while the listener runs; taken before
    // the state lock. Delivering is read under it, set under it by
    // startCapture and cleared by stopCapture before it waits for the lock.
    std::recursive_mutex m_deliveryLock;
    std::atomic<bool> m_delivering{false};
    // The state lock: the capture's number, the window, a wake not yet
    // taken by a runLoop.
    std::mutex m_stateLock;
    bool m_capturing = false;
    uintptr_t m_capture = 0;
    HX_HWND m_window = nullptr;
    bool m_woken = false;
    // Capture thread only: the pad acquires.
    bool m_acquiring = false;
};

}  // namespace harvox::padaccess
