#pragma once
// An ICA client on the channel socket, for the loop tests (not shipped):
// loads a module with the virtual driver, drives it through FakeIcaHost, and
// listens on <HARVOX_RUN_DIR>/vc/<session>/KVRvc1, where the server end
// connects. One client thread, as in the ICA client, delivers each packet of
// the server end through the write hook and polls the driver every pass
// (at least every 5 ms); what the driver sends goes to the server end.
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads/poll_wait.h"
#include "platform/sessions/virtual_channel.h"
#include "vcclient/ica/testing/ica_fake_host.h"
#include "vcclient/testing/channel_listener.h"

namespace zerr::testing {

class IcaChannelHost {
public:
    IcaChannelHost(const std::string& modulePath, uint32_t session)
    {
        mModule = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (mModule == nullptr) {
            throw std::runtime_error(std::string("cannot load ") + modulePath + ": " + dlerror());
        }
        auto load = reinterpret_cast<PLOAD>(dlsym(mModule, "Load"));
        if (load == nullptr) {
            throw std::runtime_error(modulePath + " has no Load");
        }
        mIca = std::make_unique<FakeIcaHost>(load);
        mIca->onSent = [this](const FakeIcaHost::Bytes& packet) {
            const int connection = mConnection.load();
            if (connection >= 0) {
                harvox::platform::writeChannelPacket(connection, packet.data(), packet.size(), 5000);
            }
        };
        mListener = listenAsChannelClient(session, &mPath);
        mStop = harvox::platform::createWakeEvent();
    }

    ~IcaChannelHost()
    {
        if (mClient.joinable()) {
            harvox::platform::signalWakeEvent(mStop);
            mClient.join();
        }
        mIca.reset();  // DriverClose: the endpoint and its pad thread end
        if (mConnection >= 0) {
            close(mConnection);
        }
        close(mListener);
        unlink(mPath.c_str());
        harvox::platform::closeWakeEvent(mStop);
        dlclose(mModule);
    }
    IcaChannelHost(const IcaChannelHost&) = delete;
    IcaChannelHost& operator=(const IcaChannelHost&) = delete;

    // The driver, to be opened (and asked for its record) before start().
    FakeIcaHost& ica() { return *mIca; }

    // From now on the client thread owns the driver's procedures.
    void start()
    {
        mClient = std::thread([this] { run(); });
    }

    // The sizes of the server end's packets, in order.
    std::vector<size_t> receivedSizes()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mReceivedSizes;
    }

private:
    void run()
    {
        for (;;) {
            const int connection = mConnection.load();
            harvox::platform::WaitItem items[3] = {{mStop, harvox::platform::kWaitReadable, 0},
                                                   {mListener, harvox::platform::kWaitReadable, 0},
                                                   {connection, harvox::platform::kWaitReadable, 0}};
            harvox::platform::waitForAny(items, connection >= 0 ? 3 : 2, 5);
            if (items[0].found != 0) {
                return;
            }
            if (items[1].found != 0) {
                const int accepted = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
                const int previous = mConnection.exchange(accepted);
                if (previous >= 0) {
                    close(previous);
                }
            }
            if (connection >= 0 && items[2].found != 0) {
                uint8_t buffer[70000];
                size_t got = 0;
                const harvox::platform::ChannelIo io =
                    harvox::platform::readChannelPacket(connection, mStop, buffer, sizeof buffer, 0, &got);
                if (io == harvox::platform::ChannelIo::done && got > 0) {
                    {
                        std::lock_guard<std::mutex> guard(mLock);
                        mReceivedSizes.push_back(got);
                    }
                    mIca->deliver(FakeIcaHost::Bytes(buffer, buffer + got));
                } else if (io == harvox::platform::ChannelIo::closed) {
                    mConnection.store(-1);
                    close(connection);
                }
            }
            mIca->poll();
        }
    }

    void* mModule = nullptr;
    std::unique_ptr<FakeIcaHost> mIca;
    std::string mPath;
    int mListener = -1;
    std::atomic<int> mConnection{-1};
    int mStop = -1;
    std::thread mClient;
    std::mutex mLock;
    std::vector<size_t> mReceivedSizes;
};

}  // namespace zerr::testing
