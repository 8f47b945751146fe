// zerr_exit_host: a Remote Desktop client that ends its process while one of
// its threads still calls the plug-in (test equipment, not shipped), as a
// client that quits with connections open does: its main thread calls
// exit() while another thread is still in a disconnect and calls the
// plug-in's event procedures.
//
//   zerr_exit_host <plug-in module>
//
// Loads the plug-in through VirtualChannelEntryEx twice (two connections),
// plays "connected" on both (the channel is opened), then starts a thread that keeps calling both connections'
// open and init event procedures (data, write completions, and an event
// the plug-in ignores), prints "exiting" once that thread has run a while
// and calls exit(0) with the thread still calling. Exit code 2: the plug-in
// could not be loaded or refused the entry.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "vcclient/channel_abi.h"

namespace {

constexpr int kConnections = 2;
// Rounds of the event thread before the main thread exits.
constexpr long kRoundsBeforeExit = 2000;

// One connection as the client keeps it.
struct Connection {
    int initHandle = 0;  // its address is the init handle
    void* userParam = nullptr;
    uint32_t openHandle = 0;
    ChannelInitEventExFn initEvent = nullptr;
    ChannelOpenEventExFn openEvent = nullptr;
};

Connection gConnections[kConnections];

Connection* named(void* initHandle)
{
    for (Connection& connection : gConnections) {
        if (&connection.initHandle == initHandle) {
            return &connection;
        }
    }
    return nullptr;
}

uint32_t initEx(void* userParam, void*, void* initHandle, CHANNEL_DEF*, int32_t, uint32_t,
                                 ChannelInitEventExFn initEvent)
{
    Connection* connection = named(initHandle);
    if (connection == nullptr) {
        return CHANNEL_RC_BAD_INIT_HANDLE;
    }
    connection->userParam = userParam;
    connection->initEvent = initEvent;
    return CHANNEL_RC_OK;
}

uint32_t openEx(void* initHandle, uint32_t* openHandle, char*, ChannelOpenEventExFn openEvent)
{
    Connection* connection = named(initHandle);
    if (connection == nullptr) {
        return CHANNEL_RC_BAD_INIT_HANDLE;
    }
    connection->openHandle = static_cast<uint32_t>(connection - gConnections) + 1;
    connection->openEvent = openEvent;
    *openHandle = connection->openHandle;
    return CHANNEL_RC_OK;
}

uint32_t closeEx(void*, uint32_t) { return CHANNEL_RC_OK; }

// Every write is held: the plug-in keeps its buffer until a completion.
uint32_t writeEx(void*, uint32_t, void*, uint32_t, void*) { return CHANNEL_RC_OK; }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zerr_exit_host <plug-in module>\n");
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    const auto entry = module == nullptr ? nullptr
                                         : reinterpret_cast<VirtualChannelEntryExFn>(dlsym(module, "VirtualChannelEntryEx"));
    if (entry == nullptr) {
        std::fprintf(stderr, "zerr_exit_host: %s\n", dlerror());
        return 2;
    }
    for (Connection& connection : gConnections) {
        CHANNEL_ENTRY_POINTS_EX points{sizeof(CHANNEL_ENTRY_POINTS_EX), 1, &initEx, &openEx, &closeEx, &writeEx};
        if (entry(&points, &connection.initHandle) != 1 || connection.initEvent == nullptr) {
            std::fprintf(stderr, "zerr_exit_host: VirtualChannelEntryEx failed\n");
            return 2;
        }
        connection.initEvent(connection.userParam, &connection.initHandle, CHANNEL_EVENT_CONNECTED, nullptr, 0);
        if (connection.openEvent == nullptr) {
            std::fprintf(stderr, "zerr_exit_host: the channel was not opened\n");
            return 2;
        }
    }
    // The events of a client thread that is still disconnecting.
    std::atomic<long> rounds{0};
    std::thread events([&rounds] {
        uint8_t nop[2] = {0x00, 0x00};
        for (;;) {
            for (Connection& connection : gConnections) {
                connection.openEvent(connection.userParam, connection.openHandle, CHANNEL_EVENT_DATA_RECEIVED, nop,
                                     sizeof nop, sizeof nop, CHANNEL_FLAG_FIRST | CHANNEL_FLAG_LAST);
                connection.openEvent(connection.userParam, connection.openHandle, CHANNEL_EVENT_WRITE_CANCELLED, nop,
                                     0, 0, 0);
                connection.initEvent(connection.userParam, &connection.initHandle, CHANNEL_EVENT_V1_CONNECTED, nullptr,
                                     0);
            }
            rounds.fetch_add(1);
        }
    });
    events.detach();
    while (rounds.load() < kRoundsBeforeExit) {
        std::this_thread::yield();
    }
    std::printf("exiting\n");
    std::fflush(stdout);
    std::exit(0);
}
