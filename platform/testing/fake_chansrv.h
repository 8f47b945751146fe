#pragma once
// xrdp's channel server of one session as the tests play it (test
// equipment): listens on <folder>/xrdpapi_<display>, reads each
// application's open request, answers 0 for a channel the client has open
// (1 for any other), and then carries the channel's bytes as xrdp does.
// Every read of an application's socket (whatever it holds: writes that
// came back to back are merged) becomes one channel write to the client,
// delivered in chunks of at most 1600 bytes with the flags FIRST and LAST;
// what the client writes goes into the stream of the first application
// that opened the channel, as it comes, or held back and sent in one piece
// by groups (holdWrites). The sizes of the reads are kept for the tests.
// As the kernel may give xrdp two writes of an application in one read,
// joinReads has a read take what comes within a while after it too; and as
// xrdp may take part of a write in one read and the rest in the next,
// cutReads makes channel writes of at most so many bytes of each read.
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/unix_endpoint.h"
#include "platform/threads/poll_wait.h"

namespace harvox::testing {

class FakeChansrv {
public:
    using Bytes = std::vector<uint8_t>;
    // One chunk for the client: its bytes, the write's total length, flags.
    using Deliver = std::function<void(const Bytes& chunk, uint32_t total, uint32_t flags)>;

    static constexpr size_t kChunk = 1600;
    static constexpr uint32_t kFirst = 0x01;
    static constexpr uint32_t kLast = 0x02;

    FakeChansrv(const std::string& folder, int display, std::set<std::string> channels)
        : mPath(folder + "/xrdpapi_" + std::to_string(display)), mChannels(std::move(channels))
    {
        unlink(mPath.c_str());
        mListener = harvox::platform::listenAt(mPath, 8);
        if (mListener < 0) {
            throw std::runtime_error("cannot listen at " + mPath);
        }
        mStop = harvox::platform::createWakeEvent();
        mThread = std::thread([this] { serve(); });
    }
    ~FakeChansrv()
    {
        harvox::platform::signalWakeEvent(mStop);
        mThread.join();
        for (int connection : mConnections) {
            close(connection);
        }
        close(mListener);
        unlink(mPath.c_str());
        harvox::platform::closeWakeEvent(mStop);
    }
    FakeChansrv(const FakeChansrv&) = delete;
    FakeChansrv& operator=(const FakeChansrv&) = delete;

    // Where the client's chunks go (nothing: dropped); once this returns, the
    // former one is no longer called.
    void onDeliver(Deliver deliver)
    {
        std::lock_guard<std::mutex> delivering(mDeliverLock);
        mDeliver = std::move(deliver);
    }
    // A write of the client: into the first application's stream.
    void clientWrite(const uint8_t* data, size_t length)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mHeld.insert(mHeld.end(), data, data + length);
        if (++mHeldWrites < mGroup) {
            return;
        }
        if (!mOpened.empty()) {
            harvox::platform::sendExactly(mOpened.front(), mHeld.data(), mHeld.size(), 5000);
        }
        mHeld.clear();
        mHeldWrites = 0;
    }
    // From now on the client's writes go out in groups of count, each group
    // in one send.
    void holdWrites(size_t count)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mGroup = std::max<size_t>(count, 1);
    }
    // From now on a read also takes what the application writes within
    // windowMs of it.
    void joinReads(int windowMs)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mJoinWindowMs = windowMs;
    }
    // From now on each read goes to the client as channel writes of at most
    // bytes (0: whole).
    void cutReads(size_t bytes)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mCutBytes = bytes;
    }
    // The channel names asked for, in order.
    std::vector<std::string> requested()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mRequested;
    }
    // How many applications have the channel open.
    size_t applications()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mOpened.size();
    }
    // The size of every read of the applications' data.
    std::vector<size_t> reads()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mReads;
    }

private:
    static uint32_t u32(const uint8_t* bytes)
    {
        return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    }

    // Reads the open request of a new connection and answers it.
    void open(int connection)
    {
        uint8_t head[8];
        Bytes rest;
        bool opened = false;
        std::string name;
        if (harvox::platform::receiveExactly(connection, head, sizeof head, 30000) && u32(head) >= 16 &&
            u32(head) < 4096 && u32(head + 4) == 0) {
            rest.resize(u32(head) - 8);
            if (harvox::platform::receiveExactly(connection, rest.data(), rest.size(), 30000) &&
                u32(rest.data()) + 8 == rest.size()) {
                name.assign(rest.begin() + 4, rest.begin() + 4 + u32(rest.data()));
                opened = mChannels.count(name) != 0 && u32(rest.data() + 4 + name.size()) == 0;
            }
        }
        // Known here before it is answered; no client write comes between.
        std::lock_guard<std::mutex> guard(mLock);
        mRequested.push_back(name);
        mConnections.push_back(connection);
        if (opened) {
            mOpened.push_back(connection);
        }
        const uint8_t status[4] = {static_cast<uint8_t>(opened ? 0 : 1), 0, 0, 0};
        harvox::platform::sendExactly(connection, status, sizeof status, 5000);
    }

    void serve()
    {
        for (;;) {
            std::vector<harvox::platform::WaitItem> items = {{mStop, harvox::platform::kWaitReadable, 0},
                                                             {mListener, harvox::platform::kWaitReadable, 0}};
            std::vector<int> opened;
            {
                std::lock_guard<std::mutex> guard(mLock);
                opened = mOpened;
            }
            for (int connection : opened) {
                items.push_back({connection, harvox::platform::kWaitReadable, 0});
            }
            if (harvox::platform::waitForAny(items.data(), items.size(), -1) < 0 || items[0].found != 0) {
                return;
            }
            if (items[1].found != 0) {
                const int connection = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection >= 0) {
                    open(connection);
                }
            }
            for (size_t i = 2; i < items.size(); ++i) {
                if (items[i].found != 0) {
                    relay(items[i].descriptor);
                }
            }
        }
    }

    // One read of an application, to the client as one channel write.
    void relay(int connection)
    {
        uint8_t buffer[32768];
        ssize_t got = recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
        int joinWindowMs = 0;
        size_t cut = 0;
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (got <= 0) {
                if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    mOpened.erase(std::remove(mOpened.begin(), mOpened.end(), connection), mOpened.end());
                }
                return;
            }
            joinWindowMs = mJoinWindowMs;
            cut = mCutBytes;
        }
        harvox::platform::WaitItem more{connection, harvox::platform::kWaitReadable, 0};
        if (joinWindowMs > 0 && static_cast<size_t>(got) < sizeof buffer &&
            harvox::platform::waitForAny(&more, 1, joinWindowMs) > 0) {
            const ssize_t next = recv(connection, buffer + got, sizeof buffer - static_cast<size_t>(got), MSG_DONTWAIT);
            got += std::max<ssize_t>(next, 0);
        }
        {
            std::lock_guard<std::mutex> guard(mLock);
            mReads.push_back(static_cast<size_t>(got));
        }
        std::lock_guard<std::mutex> delivering(mDeliverLock);
        if (!mDeliver) {
            return;
        }
        const size_t piece = cut == 0 ? static_cast<size_t>(got) : cut;
        for (size_t write = 0; write < static_cast<size_t>(got); write += piece) {
            const uint8_t* bytes = buffer + write;
            const size_t total = std::min(piece, static_cast<size_t>(got) - write);
            for (size_t offset = 0; offset < total; offset += kChunk) {
                const size_t length = std::min(kChunk, total - offset);
                const uint32_t flags = (offset == 0 ? kFirst : 0) | (offset + length == total ? kLast : 0);
                mDeliver(Bytes(bytes + offset, bytes + offset + length), static_cast<uint32_t>(total), flags);
            }
        }
    }

    std::string mPath;
    std::set<std::string> mChannels;
    int mListener = -1;
    int mStop = -1;
    std::thread mThread;
    std::mutex mLock;
    std::mutex mDeliverLock;  // held while the client takes a chunk
    Deliver mDeliver;
    std::vector<int> mConnections;
    std::vector<int> mOpened;
    std::vector<std::string> mRequested;
    std::vector<size_t> mReads;
    Bytes mHeld;
    size_t mHeldWrites = 0;
    size_t mGroup = 1;
    int mJoinWindowMs = 0;
    size_t mCutBytes = 0;
};

}  // namespace harvox::testing
