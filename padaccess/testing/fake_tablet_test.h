#pragma once
// For the tests of the class table and the capture-device adapter: a pad
// class whose results the test sets, whose calls are written down and whose
// pen events the test plays, and a logger that keeps what it gets.
// Factories are plain functions, so the settings for the next pad and the
// pads alive are process-wide.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/base/logger.h"
#include "padaccess/pad/tablet_base.h"
#include "platform/threads/thread.h"

namespace pad_test {

// The adapter's log: each message followed by '|'.
struct Lines : Logger {
    std::mutex lock;
    std::string text;
    void log(const char* line) override
    {
        std::lock_guard<std::mutex> guard(lock);
        text += line;
        text += "|";
    }
};

class FakePad : public harvox::padaccess::KVTabletBase {
public:
    // What the next pad a factory makes answers.
    struct Settings {
        int loadStatus = 0;
        int connectStatus = 0;
        int startStatus = 0;
        int imageStatus = 0;
        int maxPressure = 1024;
        int sampleRate = 200;
        int lcdKind = 2;
        int colorDepth = 1;
        std::string hardwareHandle;
        std::string devicePath;
    };
    static Settings& next()
    {
        static Settings settings;
        return settings;
    }
    static std::vector<FakePad*>& alive()
    {
        static std::vector<FakePad*> pads;
        return pads;
    }
    // Every configuration a factory was given, in order.
    static std::vector<std::string>& made()
    {
        static std::vector<std::string> texts;
        return texts;
    }
    static void resetAll()
    {
        next() = Settings();
        made().clear();
    }

    FakePad(const std::string& className, const std::string& configuration)
        : KVTabletBase(configuration), m_settings(next())
    {
        made().push_back(configuration);
        alive().push_back(this);
        m_capabilities.setClassName(className);
        m_capabilities.setModulName("Fake");
        m_capabilities.setConfiguration(configuration);
        m_capabilities.setDeviceName("Fake STU");
        m_capabilities.setDriverName("Fake driver");
        m_capabilities.setMaxPressure(m_settings.maxPressure);
        m_capabilities.setSampleRate(m_settings.sampleRate, true);
        m_capabilities.setLcdKind(m_settings.lcdKind);
        m_capabilities.setLcdSize(320, 200);
        m_capabilities.setColorDepth(m_settings.colorDepth);
        m_capabilities.setHardwareHandleName(m_settings.hardwareHandle);
        m_capabilities.setDevicePathname(m_settings.devicePath);
    }
    ~FakePad() override
    {
        auto& pads = alive();
        for (auto it = pads.begin(); it != pads.end(); ++it) {
            if (*it == this) {
                pads.erase(it);
                break;
            }
        }
    }

    harvox::padaccess::KVTabletCapabilities& capabilities() { return m_capabilities; }
    // Plays a pen event as the pad's window procedure would.
    void pen(int x, int y, int pressure, int time) { sendInkEvent(x, y, pressure, time); }
    // A status message of the pad's module (source, detail).
    void padStatus(int kind, int detail) { sendStatusEvent(kind, detail); }

    int loadDriver(void*) override { return m_settings.loadStatus; }
    int connect() override
    {
        if (m_settings.connectStatus == 0) {
            m_state = harvox::padaccess::eConnected;
        }
        return m_settings.connectStatus;
    }
    int disconnect() override
    {
        ++disconnects;
        m_state = harvox::padaccess::eIdle;
        return 0;
    }
    int startAcquire(HX_HWND window) override
    {
        if (m_settings.startStatus != 0) {
            return m_settings.startStatus;
        }
        m_window = window;
        m_state = harvox::padaccess::eAcquire;
        return 0;
    }
    int stopAcquire() override
    {
        stopThreads.push_back(harvox::platform::currentThreadId());
        ++stopCount;
        m_state = harvox::padaccess::eConnected;
        return 0;
    }
    int clearLcd() override { return 0; }
    using KVTabletBase::setBackgroundImage;
    int setBackgroundImage(int destination, const void* data, int length, int x, int y, int width,
                           int height) override
    {
        image = std::to_string(destination) + " " + std::string(static_cast<const char*>(data), 2) + " " +
                std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(width) + "," +
                std::to_string(height);
        imageLength = length;
        imageData.assign(static_cast<const char*>(data), size_t(length));
        return m_settings.imageStatus;
    }
    int setBackgroundText(const char*, int, int) override { return 0; }
    int setAcquiryFlags(uint32_t flags) override
    {
        m_flags = flags;
        return 0;
    }
    uint32_t getAcquiryFlags() override { return m_flags; }
    HX_HWND getWindow() override { return m_window; }
    int getAcquireTime() override { return 0; }

    int disconnects = 0;
    std::vector<uint32_t> stopThreads;
    std::atomic<int> stopCount{0};
    std::string image;
    int imageLength = 0;
    std::string imageData;

private:
    Settings m_settings;
    uint32_t m_flags = 0;
    HX_HWND m_window = nullptr;
};

}  // namespace pad_test
