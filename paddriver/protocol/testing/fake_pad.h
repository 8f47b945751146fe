#pragma once
// A pad played inside the test process: a WProtocol that answers GET
// requests synchronously from a table of reports (as the USB transport
// does), confirms every SET that asks for it, and records every message
// the device object sent.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "paddriver/transport/wprotocol.h"

class FakePad : public WProtocol {
    // Runs f under the shared lock.
    template <typename F>
    auto read(F f)
    {
        std::lock_guard<std::mutex> guard(mShared->lock);
        return f();
    }

public:
    using Bytes = std::vector<uint8_t>;

    struct Shared {
        std::mutex lock;
        std::map<uint8_t, Bytes> answers;   // GET id -> report
        std::vector<Bytes> sent;            // every message, as sent
        std::vector<int> flags;
        bool connected = true;
        int transportType = TransportSerial;
        // Called for each status request; the status byte to answer.
        std::function<int()> status;
        WProtocolListener* listener = nullptr;
        int chunkSize = 256;
        bool compressed = false;
        // Runs while the fake goes, as a real transport's reader may still
        // hand over a report while its destructor joins it.
        std::function<void(WProtocolListener*)> closing;
        // Answers that leave late: GET id -> milliseconds on the test's
        // clock (the key 0 stands for every id); deliver() hands over the
        // answers that are due.
        std::map<uint8_t, uint32_t> late;
        std::function<uint32_t()> clock;
        std::vector<std::pair<uint32_t, Bytes>> due;
        // Runs for each message before the pad sees it; a throw from it is
        // a report that fails on its way (the link is gone).
        std::function<void(const Bytes&)> sending;
        // Wakeup holds taken and not given back.
        int wakeupHolds = 0;
    };

    // Hands the late answers due by now to the listener, in order.
    static void deliver(Shared& shared, uint32_t now)
    {
        for (;;) {
            Bytes answer;
            {
                std::lock_guard<std::mutex> guard(shared.lock);
                if (shared.due.empty() || static_cast<int32_t>(now - shared.due.front().first) < 0) {
                    return;
                }
                answer = shared.due.front().second;
                shared.due.erase(shared.due.begin());
            }
            shared.listener->processMessage(answer.data(), static_cast<unsigned>(answer.size()));
        }
    }

    explicit FakePad(std::shared_ptr<Shared> shared) : mShared(std::move(shared)) {}
    ~FakePad() override
    {
        if (mShared->closing) {
            mShared->closing(mShared->listener);
        }
    }

    // A maker for WTVDevice's test constructor.
    static std::function<std::unique_ptr<WProtocol>(WProtocolListener*)> maker(std::shared_ptr<Shared> shared)
    {
        return [shared](WProtocolListener* listener) {
            shared->listener = listener;
            return std::unique_ptr<WProtocol>(new FakePad(shared));
        };
    }

    // Report builders of the table.
    static Bytes info(const std::string& name, int major = 1, int minor = 0)
    {
        Bytes r(12, 0);
        r[0] = 0x08;
        for (size_t i = 0; i < name.size() && i < 9; ++i) {
            r[1 + i] = static_cast<uint8_t>(name[i]);
        }
        r[10] = static_cast<uint8_t>(major);
        r[11] = static_cast<uint8_t>(minor);
        return r;
    }
    static Bytes caps(int maxX, int maxY, int maxP, int width, int height)
    {
        return {0x09, static_cast<uint8_t>(maxX >> 8), static_cast<uint8_t>(maxX), static_cast<uint8_t>(maxY >> 8),
                static_cast<uint8_t>(maxY), static_cast<uint8_t>(maxP >> 8), static_cast<uint8_t>(maxP),
                static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width), static_cast<uint8_t>(height >> 8),
                static_cast<uint8_t>(height)};
    }
    // A table for a pad of that name with the model's sizes.
    static void identify(Shared& shared, const std::string& name, int maxP = 1023, int width = 320, int height = 200)
    {
        shared.answers[0x08] = info(name);
        shared.answers[0x09] = caps(10000, 6000, maxP, width, height);
        shared.answers[0x0A] = {0x0A, 0x78, 0x56, 0x34, 0x12};
        shared.answers[0x0B] = {0x0B, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'};
        shared.answers[0x21] = {0x21, 0x00};
        shared.answers[0x22] = {0x22, 0x10, 0x00, 0x08, 0x00};
        shared.answers[0x2B] = {0x2B, 0x03, 0x00};
    }

    void start() override {}
    bool isConnected() override { return read([&] { return mShared->connected; }); }
    void flushQueue() override {}
    void holdWakeup() override { read([&] { return ++mShared->wakeupHolds; }); }
    void releaseWakeup() override { read([&] { return --mShared->wakeupHolds; }); }
    void sendMessage(const uint8_t* data, int length, int flags) override
    {
        Bytes message(data, data + length);
        if (mShared->sending) {
            mShared->sending(message);
        }
        Bytes answer;
        bool answered = false;
        {
            std::lock_guard<std::mutex> guard(mShared->lock);
            mShared->sent.push_back(message);
            mShared->flags.push_back(flags);
            if (!mShared->connected) {
                return;
            }
            if ((flags & WTVTransmitMessage::IsGetFeature) != 0 && length >= 2) {
                const uint8_t id = data[1];
                if (id == 0x03 && mShared->status) {
                    answer = {0x03, static_cast<uint8_t>(mShared->status()), 0x00, 0x00};
                    answered = true;
                } else if (mShared->answers.count(id) != 0) {
                    answer = mShared->answers[id];
                    answered = true;
                }
                const auto late = mShared->late.count(id) != 0 ? mShared->late.find(id) : mShared->late.find(0);
                if (answered && late != mShared->late.end()) {
                    // One answer after the other, as a pad that is slow.
                    const uint32_t now = mShared->clock();
                    const bool queued =
                        !mShared->due.empty() && static_cast<int32_t>(mShared->due.back().first - now) > 0;
                    mShared->due.emplace_back((queued ? mShared->due.back().first : now) + late->second, answer);
                    answered = false;
                }
            }
        }
        if (answered) {
            mShared->listener->processMessage(answer.data(), static_cast<unsigned>(answer.size()));
        } else if ((flags & WTVTransmitMessage::IsWaitAck) != 0) {
            mShared->listener->confirmMessage(data, static_cast<unsigned>(length));
        }
    }
    void setCompressedTransfer(bool compressed) override { read([&] { return mShared->compressed = compressed; }); }
    bool getCompressedTransfer() override { return read([&] { return mShared->compressed; }); }
    void setChunkSize(int size) override { read([&] { return mShared->chunkSize = size; }); }
    int getChunkSize() override { return read([&] { return mShared->chunkSize; }); }
    int getTransportType() override { return read([&] { return mShared->transportType; }); }
    int getPortName(std::string& name) override
    {
        name = "fake";
        return 0;
    }
    int getInterfacePath(std::string& path) override
    {
        path = "fake";
        return 0;
    }
    int queueSize() override { return 0; }
    void beginAcquisition() override {}
    void endAcquisition() override {}

private:

    std::shared_ptr<Shared> mShared;
};
