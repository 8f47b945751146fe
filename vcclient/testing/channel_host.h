#pragma once
// A Remote Desktop client as the plug-in sees it, for the tests (not
// shipped): loads the plug-in module, calls its entry with the host's own
// channel calls, plays the connection events, and listens on the channel
// socket <HARVOX_RUN_DIR>/vc/<session>/KVRvc1 that the server end connects
// to. Each packet of the server end is delivered as one chunk (FIRST|LAST);
// each packet the plug-in writes goes to the server end. Writes complete
// inside the write call, or are held until the test completes them in any
// order. An optional packet log sees every packet of either direction.
// Several hosts may live in one process, as a client with several
// connections loads the plug-in once for each: the extended calls name
// their host by its init handle; the plain ones reach the host made last.
//
// Two kinds of client:
// - freerdp (the default), as FreeRDP loads add-ins: VirtualChannelEntryEx
//   when the module exports it, else VirtualChannelEntry, whose state the
//   client keeps per thread: a VirtualChannelWrite works only on the
//   client's own event threads (the one that loaded the plug-in and plays
//   the events, and the one that delivers the server end's packets) and
//   fails with 7 (CHANNEL_RC_BAD_CHANNEL_HANDLE) on any other;
// - anyThread: VirtualChannelEntry only, writes from every thread, as the
//   Windows client takes them.
//
// The server end may instead reach the host through a fake xrdp channel
// server (platform/testing/fake_chansrv.h): its chunks are delivered as it
// cuts them, and the plug-in's writes go into its stream.
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads/poll_wait.h"
#include "platform/testing/fake_chansrv.h"
#include "platform/testing/wait_until.h"
#include "platform/sessions/virtual_channel.h"
#include "vcclient/channel_abi.h"
#include "vcclient/testing/channel_listener.h"

namespace zerr::testing {

class ChannelHost {
public:
    using Bytes = std::vector<uint8_t>;
    // Called with true for a packet of the server end, false for one the
    // plug-in writes; on the host's threads.
    using PacketLog = std::function<void(bool fromServer, const uint8_t* data, size_t length)>;

    enum class Kind { freerdp, anyThread };

    ChannelHost(const std::string& modulePath, uint32_t session, PacketLog log = nullptr, Kind kind = Kind::freerdp)
        : mLog(std::move(log))
    {
        load(modulePath, kind);
        mListener = listenAsChannelClient(session, &mPath);
        mStop = harvox::platform::createWakeEvent();
        mServer = std::thread([this] { serve(); });
    }
    // The host behind the channel server of an xrdp session.
    ChannelHost(const std::string& modulePath, harvox::testing::FakeChansrv& chansrv, Kind kind = Kind::freerdp)
        : mChansrv(&chansrv)
    {
        load(modulePath, kind);
        chansrv.onDeliver([this](const Bytes& chunk, uint32_t total, uint32_t flags) {
            if (channelOpen()) {
                deliverChunk(chunk, total, flags);
            }
        });
    }

    ~ChannelHost()
    {
        if (mChansrv != nullptr) {
            mChansrv->onDeliver(nullptr);
        } else {
            harvox::platform::signalWakeEvent(mStop);
            mServer.join();
        }
        if (mConnected) {
            disconnect();
        }
        if (!mTerminated && mEntryEx != nullptr && mInitEventEx != nullptr) {
            terminate();
        }
        if (mChansrv == nullptr) {
            if (mConnection >= 0) {
                close(mConnection);
            }
            close(mListener);
            unlink(mPath.c_str());
            harvox::platform::closeWakeEvent(mStop);
        }
        dlclose(mModule);
        std::lock_guard<std::mutex> guard(sHostsLock);
        sHosts.erase(std::remove(sHosts.begin(), sHosts.end(), this), sHosts.end());
        if (sHost == this) {
            sHost = nullptr;
        }
    }

    // What the host's calls answer.
    uint32_t initResult = 0;
    uint32_t openResult = 0;
    uint32_t writeResult = 0;
    bool holdWrites = false;

    // Whether the plug-in was loaded through VirtualChannelEntryEx.
    bool extended() const { return mEntryEx != nullptr; }

    // Calls the plug-in's entry, the extended one with the host's init
    // handle when the kind of client takes it.
    int32_t entry()
    {
        sEventThread = true;
        if (mEntryEx != nullptr) {
            CHANNEL_ENTRY_POINTS_EX points{sizeof(CHANNEL_ENTRY_POINTS_EX), 1, &initEx, &openEx, &closeEx, &writeEx};
            return mEntryEx(&points, &mInitHandleEx);
        }
        CHANNEL_ENTRY_POINTS points{sizeof(CHANNEL_ENTRY_POINTS), 1, &init, &open, &closePlain, &write};
        return mEntry(&points);
    }
    void connect()
    {
        mConnected = true;
        initEvent(CHANNEL_EVENT_CONNECTED);
    }
    void disconnect()
    {
        mConnected = false;
        initEvent(CHANNEL_EVENT_DISCONNECTED);
    }
    // The client is done with the connection (after its disconnect).
    void terminate()
    {
        mTerminated = true;
        initEvent(CHANNEL_EVENT_TERMINATED);
    }
    // Ends the server end's connection, as a client that leaves the session
    // does (the server end reads its end; a later connection is accepted).
    void hangUp()
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mConnection >= 0) {
            shutdown(mConnection, SHUT_RDWR);
        }
    }
    // Delivers a packet as chunks of at most chunk bytes (0: one chunk).
    void deliver(const Bytes& packet, size_t chunk = 0)
    {
        const size_t size = chunk == 0 ? packet.size() : chunk;
        for (size_t offset = 0; offset < packet.size() || offset == 0; offset += size) {
            const size_t length = std::min(size, packet.size() - offset);
            uint32_t flags = offset == 0 ? uint32_t{CHANNEL_FLAG_FIRST} : 0u;
            flags |= offset + length == packet.size() ? uint32_t{CHANNEL_FLAG_LAST} : 0u;
            deliverChunk(Bytes(packet.begin() + offset, packet.begin() + offset + length),
                         static_cast<uint32_t>(packet.size()), flags);
            if (packet.empty()) {
                break;
            }
        }
    }
    void deliverChunk(Bytes chunk, uint32_t total, uint32_t flags)
    {
        openEvent(CHANNEL_EVENT_DATA_RECEIVED, chunk.data(), static_cast<uint32_t>(chunk.size()), total, flags);
    }
    // Completes a held write (event 11 or 12); any pointer may be given.
    void complete(void* userData, uint32_t event = CHANNEL_EVENT_WRITE_COMPLETE)
    {
        openEvent(event, userData, 0, 0, 0);
    }
    // The channel was closed (and not opened again since).
    bool closed()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mClosed;
    }

    std::vector<CHANNEL_DEF> channels()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mChannels;
    }
    std::vector<std::string> opened()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mOpened;
    }
    std::vector<Bytes> written()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mWritten;
    }
    std::vector<void*> held()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mHeld;
    }
    // Waits, bounded, until a written packet passes the test.
    template <typename Test> bool waitForWrite(Test test)
    {
        return harvox::testing::waitUntil(mLock, mChanged, [&] {
            std::lock_guard<std::mutex> guard(mLock);
            return std::any_of(mWritten.begin(), mWritten.end(), test);
        });
    }

private:
    // The host of an extended call's init handle, or of a plain call.
    static ChannelHost* hostOf(void* initHandleEx)
    {
        std::lock_guard<std::mutex> guard(sHostsLock);
        for (ChannelHost* host : sHosts) {
            if (&host->mInitHandleEx == initHandleEx) {
                return host;
            }
        }
        return nullptr;
    }
    static ChannelHost* plainHost()
    {
        std::lock_guard<std::mutex> guard(sHostsLock);
        return sHost;
    }

    static uint32_t init(void** initHandle, CHANNEL_DEF* channels, int32_t count, uint32_t, ChannelInitEventFn event)
    {
        ChannelHost* host = plainHost();
        std::lock_guard<std::mutex> guard(host->mLock);
        host->mChannels.assign(channels, channels + count);
        host->mInitEvent = event;
        *initHandle = host;
        host->mInitHandle = host;
        return host->initResult;
    }
    // Opens the channel for an init handle the host gave (known), with the
    // open event procedure of either entry.
    template <typename Event>
    uint32_t openChannel(bool known, uint32_t* openHandle, const char* name, std::atomic<Event>& slot, Event event)
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (!known) {
            return CHANNEL_RC_BAD_INIT_HANDLE;
        }
        mOpened.emplace_back(name);
        slot = event;
        mClosed = false;
        *openHandle = mOpenHandle;
        return openResult;
    }
    static uint32_t open(void* initHandle, uint32_t* openHandle, char* name, ChannelOpenEventFn event)
    {
        ChannelHost* host = plainHost();
        return host->openChannel(initHandle == host, openHandle, name, host->mOpenEvent, event);
    }
    uint32_t closeChannel(uint32_t handle)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mClosed = handle == mOpenHandle;
        return mClosed ? uint32_t{CHANNEL_RC_OK} : uint32_t{CHANNEL_RC_BAD_CHANNEL_HANDLE};
    }
    static uint32_t closePlain(uint32_t handle) { return plainHost()->closeChannel(handle); }
    static uint32_t initEx(void* userParam, void*, void* initHandle, CHANNEL_DEF* channels, int32_t count,
                           uint32_t, ChannelInitEventExFn event)
    {
        ChannelHost* host = hostOf(initHandle);
        if (host == nullptr) {
            return CHANNEL_RC_BAD_INIT_HANDLE;
        }
        std::lock_guard<std::mutex> guard(host->mLock);
        host->mChannels.assign(channels, channels + count);
        host->mInitEventEx = event;
        host->mUserParam = userParam;
        return host->initResult;
    }
    static uint32_t openEx(void* initHandle, uint32_t* openHandle, char* name, ChannelOpenEventExFn event)
    {
        ChannelHost* host = hostOf(initHandle);
        return host == nullptr ? uint32_t{CHANNEL_RC_BAD_INIT_HANDLE}
                               : host->openChannel(true, openHandle, name, host->mOpenEventEx, event);
    }
    static uint32_t closeEx(void* initHandle, uint32_t handle)
    {
        ChannelHost* host = hostOf(initHandle);
        return host == nullptr ? uint32_t{CHANNEL_RC_BAD_INIT_HANDLE} : host->closeChannel(handle);
    }
    static uint32_t writeEx(void* initHandle, uint32_t handle, void* data, uint32_t length, void* userData)
    {
        ChannelHost* host = hostOf(initHandle);
        return host == nullptr ? uint32_t{CHANNEL_RC_BAD_INIT_HANDLE} : host->writePacket(handle, data, length, userData);
    }
    static uint32_t write(uint32_t handle, void* data, uint32_t length, void* userData)
    {
        return plainHost()->writePacket(handle, data, length, userData);
    }
    uint32_t writePacket(uint32_t handle, void* data, uint32_t length, void* userData)
    {
        ChannelHost& host = *this;
        int connection = -1;
        {
            std::lock_guard<std::mutex> guard(host.mLock);
            if (handle != host.mOpenHandle || (host.mThreadBound && !sEventThread)) {
                return CHANNEL_RC_BAD_CHANNEL_HANDLE;
            }
            if (host.writeResult != 0) {
                return host.writeResult;
            }
            const uint8_t* bytes = static_cast<const uint8_t*>(data);
            if (host.mLog) {
                host.mLog(false, bytes, length);
            }
            host.mWritten.emplace_back(bytes, bytes + length);
            if (host.holdWrites) {
                host.mHeld.push_back(userData);
            }
            connection = host.mConnection;
        }
        host.mChanged.notify_all();
        if (host.mChansrv != nullptr) {
            host.mChansrv->clientWrite(static_cast<const uint8_t*>(data), length);
        } else if (connection >= 0) {
            harvox::platform::writeChannelPacket(connection, data, length, 5000);
        }
        if (!host.holdWrites) {
            host.complete(userData);
        }
        return 0;
    }

    void load(const std::string& modulePath, Kind kind)
    {
        {
            std::lock_guard<std::mutex> guard(sHostsLock);
            sHost = this;
            sHosts.push_back(this);
        }
        sEventThread = true;
        mModule = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (mModule == nullptr) {
            throw std::runtime_error(std::string("cannot load ") + modulePath + ": " + dlerror());
        }
        mEntry = reinterpret_cast<VirtualChannelEntryFn>(dlsym(mModule, "VirtualChannelEntry"));
        if (kind == Kind::freerdp) {
            mEntryEx = reinterpret_cast<VirtualChannelEntryExFn>(dlsym(mModule, "VirtualChannelEntryEx"));
        }
        mThreadBound = kind == Kind::freerdp && mEntryEx == nullptr;
    }
    void initEvent(uint32_t event)
    {
        sEventThread = true;
        if (mInitEventEx != nullptr) {
            mInitEventEx(mUserParam, &mInitHandleEx, event, nullptr, 0);
        } else {
            mInitEvent(mInitHandle, event, nullptr, 0);
        }
    }
    void openEvent(uint32_t event, void* data, uint32_t length, uint32_t total, uint32_t flags)
    {
        sEventThread = true;
        if (mOpenEventEx.load() != nullptr) {
            mOpenEventEx.load()(mUserParam, mOpenHandle, event, data, length, total, flags);
        } else {
            mOpenEvent.load()(mOpenHandle, event, data, length, total, flags);
        }
    }
    bool channelOpen() const { return mOpenEvent.load() != nullptr || mOpenEventEx.load() != nullptr; }

    // Accepts the server end's connections (the latest one is current) and
    // delivers their packets.
    void serve()
    {
        sEventThread = true;
        for (;;) {
            harvox::platform::WaitItem items[3] = {{mStop, harvox::platform::kWaitReadable, 0},
                                                   {mListener, harvox::platform::kWaitReadable, 0},
                                                   {mConnection, harvox::platform::kWaitReadable, 0}};
            if (harvox::platform::waitForAny(items, mConnection >= 0 ? 3 : 2, -1) < 0 || items[0].found != 0) {
                return;
            }
            if (items[1].found != 0) {
                const int connection = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
                std::lock_guard<std::mutex> guard(mLock);
                if (mConnection >= 0) {
                    close(mConnection);
                }
                mConnection = connection;
                continue;
            }
            uint8_t buffer[70000];
            size_t got = 0;
            const harvox::platform::ChannelIo io =
                harvox::platform::readChannelPacket(mConnection, mStop, buffer, sizeof buffer, 0, &got);
            if (io == harvox::platform::ChannelIo::done && mLog) {
                mLog(true, buffer, got);
            }
            if (io == harvox::platform::ChannelIo::done && got > 0 && channelOpen()) {
                deliver(Bytes(buffer, buffer + got));
            } else if (io == harvox::platform::ChannelIo::closed) {
                std::lock_guard<std::mutex> guard(mLock);
                close(mConnection);
                mConnection = -1;
            }
        }
    }

    static inline std::mutex sHostsLock;
    static inline std::vector<ChannelHost*> sHosts;
    static inline ChannelHost* sHost = nullptr;
    static inline thread_local bool sEventThread = false;
    PacketLog mLog;
    harvox::testing::FakeChansrv* mChansrv = nullptr;
    void* mModule = nullptr;
    VirtualChannelEntryFn mEntry = nullptr;
    VirtualChannelEntryExFn mEntryEx = nullptr;
    bool mThreadBound = false;  // legacy writes only on the event threads
    ChannelInitEventFn mInitEvent = nullptr;
    ChannelInitEventExFn mInitEventEx = nullptr;
    std::atomic<ChannelOpenEventFn> mOpenEvent{nullptr};
    std::atomic<ChannelOpenEventExFn> mOpenEventEx{nullptr};
    void* mInitHandle = nullptr;
    int mInitHandleEx = 0;  // its address is the init handle
    void* mUserParam = nullptr;
    bool mClosed = false;
    uint32_t mOpenHandle = 0x5A;
    bool mConnected = false;
    bool mTerminated = false;
    std::string mPath;
    int mListener = -1;
    int mConnection = -1;
    int mStop = -1;
    std::thread mServer;
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<CHANNEL_DEF> mChannels;
    std::vector<std::string> mOpened;
    std::vector<Bytes> mWritten;
    std::vector<void*> mHeld;
};

}  // namespace zerr::testing
