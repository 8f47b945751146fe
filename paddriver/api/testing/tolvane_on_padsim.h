#pragma once
// The driver library against the pad simulator over TCP: a temporary
// registry store in which "WTV_Settings" remembers the simulator's address
// and the general settings confine every search to that remembered pad
// ("USBPad" 8 without a remote session probes nothing else) and give it a
// reply time-out that a loaded machine keeps, a window of the test thread,
// and the simulator's log of what the pad received.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "paddriver/api/default_instance.h"
#include "paddriver/api/tolvane_api.h"
#include "paddriver/api/wtv_wintab.h"
#include "paddriver/support/pad_registry.h"
#include "paddriver/transport/testing/padsim_process.h"
#include "paddriver/support/testing/patient_reply.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"
#include "platform/windows/window_messages.h"

namespace tolvane_test {

using harvox::testing::TemporaryFolder;

constexpr const char* kPadsKey = "Software\\QUORVEL\\Pads";
constexpr const char* kSessionText = "[WTAVRINE]\nUSBPad = 8\n";

inline HX_LRESULT quietProcedure(HX_HWND, uint32_t, HX_WPARAM, HX_LPARAM)
{
    return 0;
}

// A message-only window of the calling thread.
class Window {
public:
    Window()
    {
        hx_win_register_class("TolvaneTestWindow", quietProcedure);
        mWindow = hx_win_create("TolvaneTestWindow", "", 1);
    }
    ~Window() { hx_win_destroy(mWindow); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    HX_HWND handle() const { return mWindow; }
    // The number of those messages waiting now (taken, and kept in taken
    // when given).
    int take(uint32_t message, std::vector<HX_MSG>* taken = nullptr)
    {
        int count = 0;
        HX_MSG msg;
        while (hx_win_peek(&msg, mWindow, message, message, 1) != 0) {
            ++count;
            if (taken != nullptr) {
                taken->push_back(msg);
            }
        }
        return count;
    }

private:
    HX_HWND mWindow;
};

// The threads of this process.
inline int threadCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(dir);
    }
    return count;
}

class TolvaneOnPadsim : public ::testing::Test {
protected:
    TolvaneOnPadsim()
    {
        setenv("HARVOX_REGISTRY_DIR", (mFolder / "registry").c_str(), 1);
        setenv("HARVOX_RUN_DIR", (mFolder / "run").c_str(), 1);
        setenv("HARVOX_USB_BACKEND", ("sim:" + (mFolder / "no-usb.sock")).c_str(), 1);
        setenv("HARVOX_SYSFS_DIR", (mFolder / "sys").c_str(), 1);
        unsetenv("HARVOX_TERMINAL_SERVER");
        WriteRegistryKeyInt(hx_reg_root(HX_REG_LOCAL_MACHINE), WTVWintab::kRegistryKey, "USBPad", 8);
        WriteRegistryKeyInt(hx_reg_root(HX_REG_LOCAL_MACHINE), WTVWintab::kRegistryKey, "TavrineTimeout",
                            harvox::testing::kPatientReplyTimeoutMs);
    }
    ~TolvaneOnPadsim() override
    {
        for (HX_SESSION session : mSessions) {
            MWTUReleaseA(session);
        }
        WTUReleaseA();
        mPad.reset();
        unsetenv("HARVOX_USB_BACKEND");
        unsetenv("HARVOX_SYSFS_DIR");
        unsetenv("HARVOX_REGISTRY_DIR");
        unsetenv("HARVOX_RUN_DIR");
    }
    // The simulator on TCP, remembered as the last pad found.
    void startPad(const std::string& model = "STU-520", std::vector<std::string> extra = {})
    {
        std::vector<std::string> arguments{"--model", model, "--tcp", "127.0.0.1:0", "--log", mFolder / "pad.log"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        mPad = std::make_unique<PadsimProcess>(arguments);
        mHost = mPad->waitFor("ready tcp ");
        ASSERT_FALSE(mHost.empty());
        WriteRegistryKeyString(hx_reg_root(HX_REG_CLASSES_ROOT), kPadsKey, "WTV_Settings", mHost.c_str());
    }
    // A session released with the test unless releaseSession releases it first.
    HX_SESSION startSession(const char* text = kSessionText)
    {
        HX_SESSION session = MWTUStartSession(text);
        if (session != nullptr) {
            mSessions.push_back(session);
        }
        return session;
    }
    int releaseSession(HX_SESSION session)
    {
        mSessions.erase(std::remove(mSessions.begin(), mSessions.end(), session), mSessions.end());
        return MWTUReleaseA(session);
    }
    // Returns once the context object's capture has started: a call that
    // takes its driver lock waits for the start.
    static void awaitCaptureStart(HX_SESSION session)
    {
        std::string name;
        static_cast<WTVWintab*>(instanceOf(session))->getDriver()->getPortName(name);
    }
    // Plays the samples ("x y pressure status" lines) and waits until sent.
    bool play(const std::vector<std::string>& samples)
    {
        const std::string path = mFolder / "stroke.txt";
        {
            std::ofstream out(path);
            for (const std::string& s : samples) {
                out << s << '\n';
            }
        }
        mPad->command("play " + path);
        return mPad->waitFor("played ") == std::to_string(samples.size()) + " " + path;
    }
    std::vector<std::string> padLog() { return PadsimProcess::logLines(mFolder / "pad.log"); }
    // Waits, bounded, until the simulator's log has a line starting with the
    // text after line number from; its index, or -1.
    int awaitLog(const std::string& start, int from = 0)
    {
        int found = -1;
        harvox::testing::waitUntil([&] {
            const std::vector<std::string> lines = padLog();
            for (size_t n = static_cast<size_t>(from); n < lines.size(); ++n) {
                if (lines[n].compare(0, start.size(), start) == 0) {
                    found = static_cast<int>(n);
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // The instance's default context (its name names the pad).
    static HX_LOGCONTEXTA defaultContext(HX_SESSION session)
    {
        HX_LOGCONTEXTA context{};
        MWTInfoA(session, HX_WTI_DEFCONTEXT, 0, &context);
        return context;
    }
    // Waits, bounded, until the open context has queued count packets.
    static bool awaitQueued(HX_SESSION session, size_t count)
    {
        WTavrineDriver* driver = static_cast<WTVWintab*>(instanceOf(session))->getDriver();
        return driver != nullptr && harvox::testing::waitUntil([&] { return driver->queued() >= count; }) &&
               driver->queued() == count;
    }

    TemporaryFolder mFolder{"tolvane_test"};
    std::unique_ptr<PadsimProcess> mPad;
    std::vector<HX_SESSION> mSessions;
    std::string mHost;
    Window mWindow;
};

}  // namespace tolvane_test
