#pragma once
// The frame of the transport tests against the pad simulator: a simulated
// STU-540 with its message log, a recording listener, and the transport
// under test, which goes before the simulator at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "paddriver/transport/testing/padsim_process.h"
#include "paddriver/transport/testing/recording_listener.h"
#include "platform/testing/temporary_folder.h"

template <typename Protocol>
class PadTransportTest : public ::testing::Test {
protected:
    using Bytes = std::vector<uint8_t>;

    explicit PadTransportTest(const char* folder) : mFolder(folder) {}
    ~PadTransportTest() override
    {
        mProtocol.reset();
        mPad.reset();
    }

    // Starts the simulator with the link arguments, its message log, a fast
    // stroke player and the extra arguments.
    void runPad(std::vector<std::string> link, const std::vector<std::string>& extra)
    {
        std::vector<std::string> arguments{"--model", "STU-540", "--log", mFolder / "pad.log", "--set",
                                           "playrate=2000"};
        arguments.insert(arguments.end(), link.begin(), link.end());
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // A pad started before ends first: the two would share the paths and the log.
        mPad.reset();
        mPad = std::make_unique<PadsimProcess>(arguments);
    }
    void send(const Bytes& message, int flags)
    {
        mProtocol->sendMessage(message.data(), static_cast<int>(message.size()), flags);
    }
    bool waitConfirms(size_t count)
    {
        return mListener.waitUntil([&](RecordingListener& l) { return l.confirms().size() >= count; });
    }
    bool waitReports(size_t count)
    {
        return mListener.waitUntil([&](RecordingListener& l) { return l.reports().size() >= count; });
    }
    std::vector<std::string> logged() { return PadsimProcess::logLines(mFolder / "pad.log"); }
    // How often the simulator received the message (its log line).
    size_t logged(const std::string& line)
    {
        const std::vector<std::string> all = logged();
        return static_cast<size_t>(std::count(all.begin(), all.end(), line));
    }

    harvox::testing::TemporaryFolder mFolder;
    RecordingListener mListener;
    std::unique_ptr<PadsimProcess> mPad;
    std::unique_ptr<Protocol> mProtocol;
};
