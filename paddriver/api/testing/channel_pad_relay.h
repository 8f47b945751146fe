#pragma once
// The client end of the virtual channel "KVRvc1" with a simulated pad behind
// it: it listens on the channel's socket of a session, and on START_ACCESS
// opens the pad of the pad simulator's USB socket and relays what the
// server sends (GET FEATURE and SET FEATURE) to it as control requests, and
// the pad's input reports back as packets of type 3. STATUS gets the answer
// of a client with a ready pad; STOP_ACCESS closes the pad.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "paddriver/transport/testing/channel_endpoint.h"
#include "paddriver/transport/usb/usb_sim_frame.h"
#include "platform/threads/poll_wait.h"
#include "platform/net/unix_endpoint.h"
#include "platform/sessions/virtual_channel.h"

namespace pad_search_test {

class ChannelPadRelay {
public:
    // The pad's interface path as the simulator lists it ("sim:SIM<uid>:0").
    ChannelPadRelay(uint32_t session, const std::string& usbSocket, const std::string& interfacePath)
        : mUsbSocket(usbSocket), mInterfacePath(interfacePath)
    {
        mListener = harvox::testing::listenOnChannel(session, "KVRvc1", mPath);
        mStop = harvox::platform::createWakeEvent();
        mAccepter = std::thread([this] { accept(); });
    }
    ~ChannelPadRelay()
    {
        harvox::platform::signalWakeEvent(mStop);
        mAccepter.join();
        // Served channels may still start an input relay: join until none is left.
        for (;;) {
            std::vector<std::thread> threads;
            {
                std::lock_guard<std::mutex> lock(mLock);
                threads.swap(mThreads);
                for (int socket : mSockets) {
                    shutdown(socket, SHUT_RDWR);
                }
            }
            if (threads.empty()) {
                break;
            }
            for (std::thread& thread : threads) {
                thread.join();
            }
        }
        for (int socket : mSockets) {
            close(socket);
        }
        close(mListener);
        harvox::platform::closeWakeEvent(mStop);
        unlink(mPath.c_str());
    }
    ChannelPadRelay(const ChannelPadRelay&) = delete;
    ChannelPadRelay& operator=(const ChannelPadRelay&) = delete;

    // How many channels the server opened.
    int connections() const { return mConnections.load(); }

private:
    using Bytes = std::vector<uint8_t>;
    static constexpr uint16_t kFeatureLength = 256;

    void keep(int socket, std::thread thread)
    {
        std::lock_guard<std::mutex> lock(mLock);
        mSockets.push_back(socket);
        mThreads.push_back(std::move(thread));
    }

    void accept()
    {
        harvox::testing::acceptChannels(mListener, mStop, [this](int channel) {
            ++mConnections;
            keep(channel, std::thread([this, channel] { serve(channel); }));
        });
    }

    // A request on the pad's control connection: the reply's payload after
    // its status byte, or false.
    static bool control(int pad, uint8_t op, const std::string& payload, std::string& reply)
    {
        uint8_t answered = 0;
        if (!harvox::usb::sendSimFrame(pad, op, payload.data(), payload.size()) ||
            harvox::usb::receiveSimFrame(pad, answered, reply, 5000) != harvox::usb::SimReceive::frame || reply.empty() ||
            reply[0] != 0) {
            return false;
        }
        reply.erase(0, 1);
        return true;
    }

    // Opens a connection of the kind (OPEN or INPUT) to the pad: -1 on failure.
    int openPad(uint8_t op)
    {
        const int pad = harvox::platform::connectTo(mUsbSocket);
        std::string reply;
        if (pad < 0 || !control(pad, op, mInterfacePath, reply)) {
            if (pad >= 0) {
                close(pad);
            }
            return -1;
        }
        return pad;
    }

    static void sendPacket(int channel, const Bytes& packet)
    {
        send(channel, packet.data(), packet.size(), MSG_NOSIGNAL);
    }

    void relayInput(int input, int channel)
    {
        for (;;) {
            uint8_t op = 0;
            std::string report;
            if (harvox::usb::receiveSimFrame(input, op, report, -1) != harvox::usb::SimReceive::frame || op != harvox::usb::kSimInputReport) {
                return;
            }
            Bytes packet{0x03};
            packet.insert(packet.end(), report.begin(), report.end());
            sendPacket(channel, packet);
        }
    }

    void serve(int channel)
    {
        int pad = -1;
        uint8_t buffer[70000];
        for (;;) {
            size_t got = 0;
            if (harvox::platform::readChannelPacket(channel, mStop, buffer, sizeof buffer, -1, &got) !=
                    harvox::platform::ChannelIo::done ||
                got < 2) {
                break;
            }
            const uint8_t type = buffer[0];
            std::string reply;
            if (type == 0x00 && buffer[1] == 0x01) {
                pad = openPad(harvox::usb::kSimOpen);
                const int input = pad >= 0 ? openPad(harvox::usb::kSimInput) : -1;
                if (input >= 0) {
                    keep(input, std::thread([this, input, channel] { relayInput(input, channel); }));
                }
                sendPacket(channel, {0x00, 0x01, static_cast<uint8_t>(input >= 0 ? 1 : 0)});
            } else if (type == 0x00 && buffer[1] == 0x02) {
                sendPacket(channel, {0x00, 0x02, 0x01});
            } else if (type == 0x00 && buffer[1] == 0x03) {
                sendPacket(channel, {0x00, 0x03, 0x00, 0x07, 0x00, '3', '.', '2', '.', '0', '.', '0', 0x01, 0x01,
                                     0x00, static_cast<uint8_t>(pad >= 0 ? 1 : 0)});
            } else if (type == 0x01) {
                const std::string request{static_cast<char>(buffer[1]), static_cast<char>(kFeatureLength & 0xFF),
                                          static_cast<char>(kFeatureLength >> 8)};
                if (pad >= 0 && control(pad, harvox::usb::kSimGetFeature, request, reply)) {
                    Bytes packet{0x01};
                    packet.insert(packet.end(), reply.begin(), reply.end());
                    sendPacket(channel, packet);
                }
            } else if (type == 0x02) {
                const bool done = pad >= 0 && control(pad, harvox::usb::kSimSetFeature,
                                                      std::string(reinterpret_cast<char*>(buffer) + 1, got - 1),
                                                      reply);
                sendPacket(channel, {0x02, buffer[1], static_cast<uint8_t>(done ? 1 : 0)});
            }
        }
        if (pad >= 0) {
            close(pad);
        }
    }

    std::string mUsbSocket;
    std::string mInterfacePath;
    std::string mPath;
    int mListener = -1;
    int mStop = -1;
    std::thread mAccepter;
    std::mutex mLock;
    std::vector<int> mSockets;
    std::vector<std::thread> mThreads;
    std::atomic<int> mConnections{0};
};

}  // namespace pad_search_test
