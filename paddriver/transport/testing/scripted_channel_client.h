#pragma once
// The client end of the virtual channel "KVRvc1" as a test scripts it: it
// listens on the channel's socket of a session, records every packet each
// connection sends, reassembles messages by the client rule (fragments 0xFF
// collect; the next other packet's type comes first and its bytes follow),
// and answers: START_ACCESS with the given ok (or not at all), STOP_ACCESS,
// STATUS with its 16 bytes, GET FEATURE with [01 id, 9 more bytes], SET
// FEATURE with [02 id 01]. NOP gets nothing. Tests push packets of their own.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "paddriver/transport/testing/channel_endpoint.h"
#include "platform/testing/wait_until.h"
#include "platform/threads/poll_wait.h"
#include "platform/sessions/virtual_channel.h"

class ScriptedChannelClient {
public:
    using Bytes = std::vector<uint8_t>;

    // startAnswer: the ok byte of the START_ACCESS answer, -1 for none.
    ScriptedChannelClient(uint32_t session, int startAnswer = 1) : mStartAnswer(startAnswer)
    {
        mListener = harvox::testing::listenOnChannel(session, "KVRvc1", mPath);
        mStop = harvox::platform::createWakeEvent();
        mAccepter = std::thread([this] { accept(); });
    }

    ~ScriptedChannelClient()
    {
        harvox::platform::signalWakeEvent(mStop);
        mAccepter.join();
        for (std::thread& thread : mServed) {
            thread.join();
        }
        for (int connection : mConnections) {
            close(connection);
        }
        close(mListener);
        harvox::platform::closeWakeEvent(mStop);
        unlink(mPath.c_str());
    }

    // Every packet of connection i, in order.
    std::vector<Bytes> packets(size_t connection = 0)
    {
        std::lock_guard<std::mutex> lock(mLock);
        return connection < mPackets.size() ? mPackets[connection] : std::vector<Bytes>();
    }
    // The reassembled GET and SET messages of connection i.
    std::vector<Bytes> messages(size_t connection = 0)
    {
        std::lock_guard<std::mutex> lock(mLock);
        return connection < mMessages.size() ? mMessages[connection] : std::vector<Bytes>();
    }
    // Sends a packet on connection i.
    void push(const Bytes& packet, size_t connection = 0)
    {
        int socket = -1;
        {
            std::lock_guard<std::mutex> lock(mLock);
            socket = mConnections.at(connection);
        }
        send(socket, packet.data(), packet.size(), MSG_NOSIGNAL);
    }
    // Closes connection i as a client that went away.
    void hangUp(size_t connection = 0)
    {
        std::lock_guard<std::mutex> lock(mLock);
        shutdown(mConnections.at(connection), SHUT_RDWR);
    }
    // Waits (at most 20 s) until the test holds.
    bool waitUntil(const std::function<bool(ScriptedChannelClient&)>& test)
    {
        return harvox::testing::waitUntil(mLock, mChanged, [&] { return test(*this); });
    }

    // The client's STATUS answer: version "3.2.0.0", a pad ready.
    static Bytes statusAnswer()
    {
        return {0x00, 0x03, 0x00, 0x07, 0x00, '3', '.', '2', '.', '0', '.', '0', 0x01, 0x01, 0x00, 0x01};
    }

private:
    void accept()
    {
        harvox::testing::acceptChannels(mListener, mStop, [this](int connection) {
            std::lock_guard<std::mutex> lock(mLock);
            const size_t index = mConnections.size();
            mConnections.push_back(connection);
            mPackets.emplace_back();
            mMessages.emplace_back();
            mServed.emplace_back([this, connection, index] { serve(connection, index); });
        });
    }

    void serve(int connection, size_t index)
    {
        Bytes fragments;
        uint8_t buffer[70000];
        for (;;) {
            size_t got = 0;
            const harvox::platform::ChannelIo io =
                harvox::platform::readChannelPacket(connection, mStop, buffer, sizeof buffer, -1, &got);
            if (io != harvox::platform::ChannelIo::done) {
                return;
            }
            Bytes packet(buffer, buffer + got);
            Bytes message;
            if (!packet.empty() && packet[0] == 0xFF) {
                fragments.insert(fragments.end(), packet.begin() + 1, packet.end());
            } else if (!packet.empty() && packet[0] != 0x00) {
                message = fragments.empty() ? packet : Bytes{packet[0]};
                if (!fragments.empty()) {
                    message.insert(message.end(), fragments.begin(), fragments.end());
                    message.insert(message.end(), packet.begin() + 1, packet.end());
                }
                fragments.clear();
            }
            {
                std::lock_guard<std::mutex> lock(mLock);
                mPackets[index].push_back(packet);
                if (!message.empty()) {
                    mMessages[index].push_back(message);
                }
            }
            mChanged.notify_all();
            answer(connection, packet, message);
        }
    }

    void answer(int connection, const Bytes& packet, const Bytes& message)
    {
        Bytes reply;
        if (packet.size() == 2 && packet[0] == 0x00) {
            if (packet[1] == 0x01 && mStartAnswer >= 0) {
                reply = {0x00, 0x01, static_cast<uint8_t>(mStartAnswer)};
            } else if (packet[1] == 0x02) {
                reply = {0x00, 0x02, 0x01};
            } else if (packet[1] == 0x03) {
                reply = statusAnswer();
            }
        } else if (message.size() >= 2 && message[0] == 0x01) {
            reply = {0x01, message[1], 1, 2, 3, 4, 5, 6, 7, 8, 9};
        } else if (message.size() >= 2 && message[0] == 0x02) {
            reply = {0x02, message[1], 0x01};
        }
        if (!reply.empty()) {
            send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
    }

    int mStartAnswer;
    std::string mPath;
    int mListener = -1;
    int mStop = -1;
    std::thread mAccepter;
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<int> mConnections;
    std::vector<std::vector<Bytes>> mPackets;
    std::vector<std::vector<Bytes>> mMessages;
    std::vector<std::thread> mServed;
};
