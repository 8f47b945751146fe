#pragma once
// padprobe against the pad simulator: the simulator on one link (a
// pseudo-terminal named as a COM port, simulated USB or TCP) in a folder of
// the test's own, padprobe run as a child process whose output lines are
// read as they come, with a reply time-out that a loaded machine keeps, and
// the simulator's log of what the pad received.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "paddriver/transport/testing/com_port_map.h"
#include "paddriver/transport/testing/padsim_process.h"
#include "paddriver/support/testing/patient_reply.h"
#include "platform/services/child_process.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"

namespace padprobe_test {

using harvox::testing::patientConfiguration;
using harvox::testing::TemporaryFolder;
using Lines = std::vector<std::string>;

constexpr int kComPort = 7;

inline Lines fileLines(const std::string& path)
{
    Lines result;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

// padprobe as a child process whose output lines are read as they come.
class Probe {
public:
    explicit Probe(const std::vector<std::string>& arguments)
    {
        const char* failed = nullptr;
        if (harvox::platform::startChildProcess(PADPROBE_PROGRAM, arguments, false, &mChild, &failed) != 0) {
            throw std::runtime_error(std::string("cannot start padprobe: ") + failed);
        }
    }
    ~Probe()
    {
        close(mChild.input);
        close(mChild.output);
        harvox::platform::endChildProcessGroup(mChild.processId);
    }
    // The next line, "" at the end of the output or when none came within
    // the tests' bound of a wait.
    std::string readLine()
    {
        const auto end = std::chrono::steady_clock::now() + harvox::testing::kWaitBound;
        while (std::chrono::steady_clock::now() < end) {
            const size_t newline = mBuffer.find('\n');
            if (newline != std::string::npos) {
                const std::string line = mBuffer.substr(0, newline);
                mBuffer.erase(0, newline + 1);
                mLines.push_back(line);
                return line;
            }
            pollfd fd{mChild.output, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t n = read(mChild.output, chunk, sizeof chunk);
            if (n <= 0) {
                return "";
            }
            mBuffer.append(chunk, static_cast<size_t>(n));
        }
        return "";
    }
    bool waitFor(const std::string& line)
    {
        for (std::string next = readLine(); !next.empty() || !mBuffer.empty(); next = readLine()) {
            if (next == line) {
                return true;
            }
        }
        return false;
    }
    // Every line to the end, and the exit status.
    Lines finish(int& status)
    {
        while (!readLine().empty() || !mBuffer.empty()) {
        }
        const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(harvox::testing::kWaitBound);
        status = harvox::platform::waitChildExit(mChild.processId, static_cast<int>(bound.count())) ? exitStatus()
                                                                                                      : -1;
        return mLines;
    }

private:
    int exitStatus()
    {
        int raw = 0;
        return waitpid(mChild.processId, &raw, 0) == mChild.processId && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    harvox::platform::ChildProcess mChild;
    std::string mBuffer;
    Lines mLines;
};

enum Link { Pty, Usb, Tcp };

// A simulated pad on one link, and the padprobe arguments that reach it.
class PadprobeOnPadsim : public ::testing::Test {
protected:
    void startPad(const std::string& model, Link link, std::vector<std::string> extra = {})
    {
        setenv("HARVOX_REGISTRY_DIR", (mFolder / "registry").c_str(), 1);
        setenv("HARVOX_RUN_DIR", (mFolder / "run").c_str(), 1);
        std::vector<std::string> arguments{"--model", model, "--log", mFolder / "pad.log", "--set", "playrate=2000"};
        if (link == Pty) {
            arguments.insert(arguments.end(), {"--pty", mFolder / "pad"});
        } else if (link == Usb) {
            arguments.insert(arguments.end(), {"--usb", mFolder / "usb.sock"});
        } else {
            arguments.insert(arguments.end(), {"--tcp", "127.0.0.1:0"});
        }
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // A pad started before ends first: the two would share the paths and the log.
        mPad.reset();
        mPad = std::make_unique<PadsimProcess>(arguments);
        if (link == Pty) {
            const std::string path = mPad->waitFor("ready pty ");
            ASSERT_EQ(mFolder / "pad", path);
            mapComPort(path, kComPort);
            mHost.clear();
            mPortNumber = kComPort;
            mPort = {"--port", std::to_string(kComPort)};
        } else if (link == Usb) {
            ASSERT_EQ(mFolder / "usb.sock", mPad->waitFor("ready usb "));
            setenv("HARVOX_USB_BACKEND", ("sim:" + (mFolder / "usb.sock")).c_str(), 1);
            mHost.clear();
            mPortNumber = -1;
            mPort = {"--port", "-1"};
        } else {
            mHost = mPad->waitFor("ready tcp ");
            ASSERT_FALSE(mHost.empty());
            mPortNumber = 0;
            mPort = {"--host", mHost};
        }
    }
    // The driver's trace of every padprobe run (a test that reads its own
    // trace names another file).
    void SetUp() override
    {
        setenv("KVDEBUG", "4", 1);
        setenv("KVDEBUGDIR", (mFolder / "probe.log").c_str(), 1);
    }
    // What padprobe printed and traced and what the pad received, shown
    // when the test failed.
    void TearDown() override
    {
        unsetenv("KVDEBUG");
        unsetenv("KVDEBUGDIR");
        if (!HasFailure()) {
            return;
        }
        for (const char* name : {"probe.log", "pad.log"}) {
            std::cerr << "---- " << name << "\n";
            for (const std::string& line : fileLines(mFolder / name)) {
                std::cerr << line << "\n";
            }
        }
        std::cerr << "---- padprobe's output\n";
        for (const std::string& line : mOutput) {
            std::cerr << line << "\n";
        }
    }
    ~PadprobeOnPadsim() override
    {
        mPad.reset();
        unsetenv("HARVOX_USB_BACKEND");
        unsetenv("HARVOX_REGISTRY_DIR");
        unsetenv("HARVOX_RUN_DIR");
    }
    // padprobe's arguments: the port, then the given ones, whose settings
    // (a "--config" text) get the reply time-out that a loaded machine keeps
    // unless they name one themselves.
    std::vector<std::string> probeArguments(std::vector<std::string> arguments) const
    {
        const std::string patient = "TavrineTimeout=" + std::to_string(harvox::testing::kPatientReplyTimeoutMs);
        const auto config = std::find(arguments.begin(), arguments.end(), "--config");
        if (config == arguments.end() || config + 1 == arguments.end()) {
            arguments.insert(arguments.begin(), {"--config", patient});
        } else if (config[1].find("TavrineTimeout") == std::string::npos) {
            config[1] = patient + ";" + config[1];
        }
        arguments.insert(arguments.begin(), mPort.begin(), mPort.end());
        return arguments;
    }
    Lines run(const std::vector<std::string>& arguments, int& status)
    {
        mOutput = Probe(probeArguments(arguments)).finish(status);
        return mOutput;
    }
    Lines padLog() { return fileLines(mFolder / "pad.log"); }
    // padprobe with the arguments after the port, which start a capture of
    // count samples; the stroke is played once it captures. Every line and
    // the exit status (-1 when the capture did not start or the stroke was
    // not played).
    Lines captureStroke(const std::vector<std::string>& arguments, int count, int& status)
    {
        Probe probe(probeArguments(arguments));
        status = -1;
        if (!probe.waitFor("capturing") || !mPad->playStroke(mFolder / "stroke.txt", count)) {
            return {};
        }
        return probe.finish(status);
    }

    TemporaryFolder mFolder{"padprobe_test"};
    std::unique_ptr<PadsimProcess> mPad;
    std::vector<std::string> mPort;  // padprobe's arguments for the pad
    std::string mHost;               // the device object's for it
    int mPortNumber = 0;
    Lines mOutput;  // padprobe's lines of the last run
};

inline bool contains(const Lines& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace padprobe_test
