#pragma once
// Simulated pads for the pad search and the device list: pad simulators on
// a pseudo-terminal named as a COM port, on simulated USB or on TCP at
// 127.0.0.1, a registry store and a run folder of the test's own, and the
// driver's settings under "Software\QUORVEL\Pads\Tavrine" (from the start a
// reply time-out that a loaded machine keeps).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "paddriver/api/testing/channel_pad_relay.h"
#include "paddriver/support/pad_registry.h"
#include "paddriver/transport/testing/com_port_map.h"
#include "paddriver/transport/testing/padsim_process.h"
#include "paddriver/support/testing/patient_reply.h"
#include "platform/sessions/remote_session.h"
#include "platform/testing/temporary_folder.h"
#include "utility/testing/log_capture.h"

namespace pad_search_test {

constexpr const char* kPadsKey = "Software\\QUORVEL\\Pads\\Tavrine";
constexpr const char* kStart = "[WTAVRINE]\nCheckRegistryPad = 0\n";

enum Link { Pty, Usb, Tcp };

// One running simulated pad and how the driver reaches it.
struct SimulatedPad {
    std::unique_ptr<PadsimProcess> process;
    int comPort = 0;   // Pty: its COM number
    std::string host;  // Tcp: "127.0.0.1:<port>"
    int tcpPort = 0;
};

// Every message logged since the capture began, each as its level digit, a
// blank and the message.
inline std::string logged(const utility_test::LogCapture& log)
{
    std::string text;
    for (const std::string& line : log.messages()) {
        text += line;
    }
    return text;
}

class PadSearchFixture : public ::testing::Test {
protected:
    PadSearchFixture()
    {
        setenv("HARVOX_REGISTRY_DIR", (mFolder / "registry").c_str(), 1);
        setenv("HARVOX_RUN_DIR", (mFolder / "run").c_str(), 1);
        // No USB pads unless a test plugs one in, and no serial ports of the
        // machine: only those the test maps.
        setenv("HARVOX_USB_BACKEND", ("sim:" + (mFolder / "no-usb.sock")).c_str(), 1);
        setenv("HARVOX_SYSFS_DIR", (mFolder / "sys").c_str(), 1);
        // Answers that a loaded machine delays still count.
        setSetting("TavrineTimeout", harvox::testing::kPatientReplyTimeoutMs);
    }
    ~PadSearchFixture() override
    {
        mRelay.reset();
        mPads.clear();
        for (const char* name : {"HARVOX_USB_BACKEND", "HARVOX_REGISTRY_DIR", "HARVOX_RUN_DIR",
                                 "HARVOX_SYSFS_DIR", "HARVOX_TERMINAL_SERVER",
                                 "HARVOX_CLIENT_ADDRESS", "HARVOX_CLIENT_NAME"}) {
            unsetenv(name);
        }
    }

    // Starts a pad of the model ("STU-500") on the link; a pty becomes the
    // next COM port from 7 on, simulated USB the process's USB backend.
    SimulatedPad& startPad(const std::string& model, Link link, const std::vector<std::string>& extra = {})
    {
        const std::string name = "pad" + std::to_string(mPads.size());
        std::vector<std::string> arguments{"--model", model, "--log", mFolder / (name + ".log")};
        if (link == Pty) {
            arguments.insert(arguments.end(), {"--pty", mFolder / name});
        } else if (link == Usb) {
            arguments.insert(arguments.end(), {"--usb", mFolder / (name + ".sock")});
        } else {
            arguments.insert(arguments.end(), {"--tcp", "127.0.0.1:0"});
        }
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        SimulatedPad pad;
        pad.process = std::make_unique<PadsimProcess>(arguments);
        if (link == Pty) {
            const std::string path = pad.process->waitFor("ready pty ");
            EXPECT_EQ(mFolder / name, path);
            pad.comPort = mNextComPort++;
            mapComPort(path, pad.comPort);
        } else if (link == Usb) {
            EXPECT_EQ(mFolder / (name + ".sock"), pad.process->waitFor("ready usb "));
            setenv("HARVOX_USB_BACKEND", ("sim:" + (mFolder / (name + ".sock"))).c_str(), 1);
        } else {
            pad.host = pad.process->waitFor("ready tcp ");
            EXPECT_FALSE(pad.host.empty());
            pad.tcpPort = atoi(pad.host.substr(pad.host.rfind(':') + 1).c_str());
        }
        mPads.push_back(std::move(pad));
        return mPads.back();
    }

    // The pad remembered by the last search (HKCR), "" when none.
    static std::string remembered()
    {
        std::string text;
        ReadRegistryString(hx_reg_root(HX_REG_CLASSES_ROOT), "Software\\QUORVEL\\Pads", "WTV_Settings", text);
        return text;
    }
    static void remember(const std::string& text)
    {
        WriteRegistryKeyString(hx_reg_root(HX_REG_CLASSES_ROOT), "Software\\QUORVEL\\Pads", "WTV_Settings",
                               text.c_str());
    }

    // A pad of the model on the client end of the virtual channel of this
    // process's session (a simulated USB pad that is not this process's).
    void startChannelPad(const std::string& model, const std::string& interfacePath)
    {
        uint32_t session = 0;
        std::string error;
        ASSERT_TRUE(harvox::platform::remoteSessionId(&session, &error)) << error;
        ASSERT_NE(0u, session);
        setenv("HARVOX_CLIENT_NAME", "padsearch", 1);
        const std::string socket = mFolder / ("pad" + std::to_string(mPads.size()) + ".sock");
        startPad(model, Usb);
        setenv("HARVOX_USB_BACKEND", ("sim:" + (mFolder / "no-usb.sock")).c_str(), 1);
        mRelay = std::make_unique<ChannelPadRelay>(session, socket, interfacePath);
    }

    // A setting of the driver (under the general key, or a pad's subkey).
    static void setSetting(const char* name, const std::string& text, const std::string& subkey = "")
    {
        WriteRegistryKeyString(hx_reg_root(HX_REG_LOCAL_MACHINE), keyOf(subkey).c_str(), name, text.c_str());
    }
    static void setSetting(const char* name, int value, const std::string& subkey = "")
    {
        WriteRegistryKeyInt(hx_reg_root(HX_REG_LOCAL_MACHINE), keyOf(subkey).c_str(), name, value);
    }

    // The remote-desktop client's address for the client-address pad.
    static void setClientAddress(const char* address)
    {
        setenv("HARVOX_TERMINAL_SERVER", "1", 1);
        setenv("HARVOX_CLIENT_ADDRESS", address, 1);
    }

    // What pad i (in start order) received.
    std::vector<std::string> padLog(size_t pad) const
    {
        return PadsimProcess::logLines(mFolder / ("pad" + std::to_string(pad) + ".log"));
    }

    harvox::testing::TemporaryFolder mFolder{"pad_search_test"};
    std::deque<SimulatedPad> mPads;  // references to pads stay valid
    std::unique_ptr<ChannelPadRelay> mRelay;
    int mNextComPort = 7;

private:
    static std::string keyOf(const std::string& subkey)
    {
        return subkey.empty() ? kPadsKey : std::string(kPadsKey) + "\\" + subkey;
    }
};

}  // namespace pad_search_test
