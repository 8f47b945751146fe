/*
 * Plays the simulator's end of the USB socket with one accepting thread and one serving thread per
 * connection. The first frame decides what a connection is: a listing request is answered and shut
 * down, an open request starts a loop of control requests, and an input request leaves the channel
 * registered for reports that the test pushes later. Requests are answered from, and recorded in,
 * the pad records that the test reads or edits. One mutex guards those records, so test code and
 * serving threads take turns.
 */
#pragma once
// A scripted stand-in for the pad simulator's USB socket: it lists the pads
// the test gives it, answers their control requests from a table of feature
// reports, records what the carrier writes, pushes input reports and plays
// an unplug.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "paddriver/transport/usb/usb_device.h"
#include "paddriver/transport/usb/usb_sim_frame.h"
#include "platform/threads/poll_wait.h"
#include "platform/testing/wait_until.h"
#include "platform/net/unix_endpoint.h"

namespace harvox::testing {

class UsbSimulatorFixture {
public:
    struct Pad {
        usb::UsbInterface listing;
        bool plugged = true;
        std::map<uint8_t, std::string> features;  // report id -> report (id first)
        std::vector<std::string> setFeatures;
        std::vector<std::string> outputs;
        std::vector<std::string> bulks;
        int failBulks = 0;  // the next bulk writes answer status 3
        int pipeResets = 0;
        // Borrowed descriptors: mChannels owns them, and the destructor closes them.
        std::vector<int> inputChannels;
    };

    explicit UsbSimulatorFixture(const std::string& socketPath) : mPath(socketPath)
    {
        mListener = platform::listenAt(socketPath, 16);
        mStop = platform::createWakeEvent();
        if (mListener < 0 || mStop < 0) {
            throw std::runtime_error("cannot listen at " + socketPath);
        }
        // Started in the constructor body, when the listener and the stop event exist and the
        // members declared after mAccepter, which accept() uses, are built.
        mAccepter = std::thread([this] { accept(); });
    }

    ~UsbSimulatorFixture()
    {
        platform::signalWakeEvent(mStop);
        // With the accepter gone, no channel or thread can be added to the lists handled below.
        mAccepter.join();
        std::vector<std::thread> served;
        {
            std::lock_guard<std::mutex> lock(mLock);
            for (int channel : mChannels) {
                // Ends the blocking receive of a serving thread, which could otherwise keep the
                // join waiting.
                shutdown(channel, SHUT_RDWR);
            }
            // The threads are joined outside the lock, because a serving thread needs mLock to get
            // to its return.
            served.swap(mServed);
        }
        for (std::thread& thread : served) {
            thread.join();
        }
        for (int channel : mChannels) {
            close(channel);
        }
        close(mListener);
        platform::closeWakeEvent(mStop);
        unlink(mPath.c_str());
    }

    // Adds a pad; also lists it a second time when listTwice is set (a
    // backend that shows each interface of a composite device).
    void addPad(const usb::UsbInterface& listing, bool listTwice = false)
    {
        std::lock_guard<std::mutex> lock(mLock);
        // Adding a path again replaces its listing only; its features, its records and an
        // unplugged state stay.
        mPads[listing.interfacePath].listing = listing;
        mListTwice[listing.interfacePath] = listTwice;
    }

    // Runs f on the pad's record under the fixture's lock.
    template <typename F>
    auto withPad(const std::string& path, F f)
    {
        // The mutex is not recursive, so f must not call back into the fixture's locking methods.
        std::lock_guard<std::mutex> lock(mLock);
        return f(mPads.at(path));
    }

    void pushInput(const std::string& path, const std::string& report)
    {
        std::lock_guard<std::mutex> lock(mLock);
        // Nothing is queued: without a registered input channel the report is dropped. An unknown
        // path throws from at().
        for (int channel : mPads.at(path).inputChannels) {
            usb::sendSimFrame(channel, usb::kSimInputReport, report.data(), report.size());
        }
    }

    void unplug(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mLock);
        Pad& pad = mPads.at(path);
        // Control channels are not touched here; each learns of the unplug at its next request,
        // which gets status 1 and a shutdown.
        pad.plugged = false;
        for (int channel : pad.inputChannels) {
            usb::sendSimFrame(channel, usb::kSimUnplugged, nullptr, 0);
            shutdown(channel, SHUT_RDWR);
        }
        pad.inputChannels.clear();
    }

    // Waits, bounded, until the pad's records satisfy the test.
    template <typename Test>
    bool waitFor(const std::string& path, Test test)
    {
        return harvox::testing::waitUntil(mLock, mChanged, [&] {
            std::lock_guard<std::mutex> lock(mLock);
            return test(mPads.at(path));
        });
    }

private:
    void accept()
    {
        for (;;) {
            platform::WaitItem items[2] = {{mListener, platform::kWaitReadable, 0}, {mStop, platform::kWaitReadable, 0}};
            // The stop event is looked at first, so it wins over a connection that is waiting at
            // the same time.
            if (platform::waitForAny(items, 2, -1) < 0 || items[1].found != 0) {
                return;
            }
            const int channel = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (channel < 0) {
                continue;
            }
            std::lock_guard<std::mutex> lock(mLock);
            mChannels.push_back(channel);
            mServed.emplace_back([this, channel] { serve(channel); });
        }
    }

    void reply(int channel, uint8_t op, uint8_t status, const std::string& data = std::string())
    {
        // The status byte leads the payload: status 0 with a 3-byte report makes 4 bytes.
        std::string payload(1, static_cast<char>(status));
        payload += data;
        usb::sendSimFrame(channel, op | usb::kSimReply, payload.data(), payload.size());
    }

    void serve(int channel)
    {
        uint8_t op = 0;
        std::string payload;
        if (usb::receiveSimFrame(channel, op, payload, 5000) != usb::SimReceive::frame) {
            return;
        }
        // A unique_lock, since the control loop below releases it while waiting for a frame.
        std::unique_lock<std::mutex> lock(mLock);
        if (op == usb::kSimList) {
            std::string text;
            for (const auto& [path, pad] : mPads) {
                if (!pad.plugged) {
                    continue;
                }
                char line[512];
                snprintf(line, sizeof line, "%s\t%04x\t%04x\t%s\t%d\n", pad.listing.identifier.c_str(),
                         pad.listing.vendorId, pad.listing.productId, path.c_str(), pad.listing.bulk ? 1 : 0);
                text += line;
                if (mListTwice[path]) {
                    text += line;
                }
            }
            // The listing goes out as bare text, without the status byte that reply() puts first.
            usb::sendSimFrame(channel, usb::kSimList | usb::kSimReply, text.data(), text.size());
            // Shut down but not closed: the number stays in mChannels, and closing it here would
            // let a later connection reuse it.
            shutdown(channel, SHUT_RDWR);
            return;
        }
        // The first frame's payload is the interface path. An unknown or unplugged pad gives
        // status 2 whatever the operation; a known pad gives 4 for an operation other than open or
        // input.
        auto found = mPads.find(payload);
        if (found == mPads.end() || !found->second.plugged || (op != usb::kSimOpen && op != usb::kSimInput)) {
            reply(channel, op, found == mPads.end() || !found->second.plugged ? 2 : 4);
            return;
        }
        // The reference stays valid while the lock is released, because map nodes do not move and
        // pads are never erased.
        Pad& pad = found->second;
        reply(channel, op, 0);
        if (op == usb::kSimInput) {
            // The reply and this registration share one hold of the lock, so a pushInput made
            // after the carrier saw the reply finds the channel.
            pad.inputChannels.push_back(channel);
            return;
        }
        for (;;) {
            // Released while waiting, so that the test and other channels can go on; the plugged
            // flag is read only after locking again, as unplug() may have run meanwhile.
            lock.unlock();
            const usb::SimReceive got = usb::receiveSimFrame(channel, op, payload, -1);
            lock.lock();
            if (got != usb::SimReceive::frame) {
                return;
            }
            if (!pad.plugged) {
                reply(channel, op, 1);
                shutdown(channel, SHUT_RDWR);
                return;
            }
            control(channel, pad, op, payload);
            mChanged.notify_all();
        }
    }

    void control(int channel, Pad& pad, uint8_t op, const std::string& payload)
    {
        switch (op) {
        case usb::kSimGetFeature: {
            if (payload.size() != 3) {
                reply(channel, op, 4);
                return;
            }
            // Low byte first: 0x20 0x01 gives 0x0120, or 288. The casts keep bytes from 0x80 up
            // from turning negative.
            const size_t length = static_cast<uint8_t>(payload[1]) | static_cast<uint8_t>(payload[2]) << 8;
            auto report = pad.features.find(static_cast<uint8_t>(payload[0]));
            if (report == pad.features.end()) {
                reply(channel, op, 3);
                return;
            }
            std::string bytes = report->second;
            // The answer has exactly the requested length: a 3-byte report asked for with length 5
            // gets two zero bytes, a longer one is cut. The table keeps its own copy.
            bytes.resize(length, '\0');
            reply(channel, op, 0, bytes);
            return;
        }
        case usb::kSimSetFeature:
            // Only recorded; a later get still answers from the features table.
            pad.setFeatures.push_back(payload);
            reply(channel, op, 0);
            return;
        case usb::kSimOutput:
            pad.outputs.push_back(payload);
            reply(channel, op, 0);
            return;
        case usb::kSimBulk:
            if (!pad.listing.bulk || pad.failBulks > 0) {
                // With failBulks at 2, two writes get status 3 unrecorded and the third is kept. A
                // pad without bulk refuses each write, and the count stops at 0.
                pad.failBulks -= pad.failBulks > 0 ? 1 : 0;
                reply(channel, op, 3);
                return;
            }
            pad.bulks.push_back(payload);
            reply(channel, op, 0);
            return;
        case usb::kSimResetPipe:
            ++pad.pipeResets;
            reply(channel, op, 0);
            return;
        default:
            reply(channel, op, 4);
            return;
        }
    }

    std::string mPath;
    int mListener = -1;
    int mStop = -1;
    std::thread mAccepter;
    // Guards the pads, the listing flags, the channels and the serving threads.
    std::mutex mLock;
    std::condition_variable mChanged;
    std::map<std::string, Pad> mPads;
    std::map<std::string, bool> mListTwice;
    std::vector<int> mChannels;
    std::vector<std::thread> mServed;
};

}  // namespace harvox::testing
