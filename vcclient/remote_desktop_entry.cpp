#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "foundation/base/mutex.h"
#include "foundation/base/registry.h"
#include "paddriver/vocabulary/pad_vocabulary.h"
#include "vcclient/channel_abi.h"
#include "vcclient/chunk_assembler.h"
#include "vcclient/remote_desktop_client.h"
#include "vcclient/trace.h"

namespace zerr {

namespace {

using de::quorvel::nubex::ConstRegistryKey;
using de::quorvel::nubex::Mutex;
using de::quorvel::nubex::MutexLock;
using de::quorvel::nubex::RegistryValue;

constexpr char kSettingsKey[] = "Software\\Microsoft\\Terminal Server Client\\Default\\AddIns\\ZERR";

// The add-in's process-wide state: one Remote Desktop connection at a time.
// The client's calls come from one of the two entries: the extended ones
// name the init handle that the client passed in (and work from any
// thread), the others only the open handle.
struct AddIn {
    CHANNEL_ENTRY_POINTS entryPoints{};
    CHANNEL_ENTRY_POINTS_EX entryPointsEx{};
    bool extended = false;
    void* initHandle = nullptr;
    uint32_t openHandle = 0;
    CHANNEL_DEF channel{};

    // The client object and the packet being joined from chunks. A connect
    // makes the client when there is none; a disconnect deletes it; data
    // without one is dropped.
    std::mutex clientLock;
    std::unique_ptr<RemoteDesktopClient> client;
    ChunkAssembler chunks{VirtualChannelTavrine::kMessageLimit};

    // Buffers handed to VirtualChannelWrite and not completed yet. Recursive:
    // a client may complete a write inside VirtualChannelWrite.
    Mutex listLock;
    std::list<std::vector<uint8_t>> pending;
};

AddIn gAddIn;

// Under the client lock; false (logged) when the client cannot be made.
bool createClient()
{
    try {
        EndpointOptions options;
        options.backend = createHidPadBackend;
        gAddIn.client = std::make_unique<RemoteDesktopClient>(std::move(options));
        return true;
    } catch (const std::bad_alloc&) {
        trace(1, "out of memory");
    } catch (const std::exception& e) {
        trace(1, "%s", e.what());
    }
    return false;
}

void readTraceLevel()
{
    ConstRegistryKey root;
    ConstRegistryKey key;
    RegistryValue value;
    if (root.setRoot(ConstRegistryKey::kCurrentUser) == de::quorvel::nubex::kRegistryOk &&
        key.open(root, kSettingsKey) == de::quorvel::nubex::kRegistryOk &&
        value.query(key, "TraceLevel") == de::quorvel::nubex::kRegistryOk &&
        value.getType() == RegistryValue::kDword) {
        setTraceLevel(static_cast<int>(value.getDword()));
    }
}

void received(void* data, uint32_t dataLength, uint32_t totalLength, uint32_t flags)
{
    trace(5, "received data, dataLength=%u, totalLength=%u", dataLength, totalLength);
    std::lock_guard<std::mutex> lock(gAddIn.clientLock);
    if (!gAddIn.client) {
        gAddIn.chunks.reset();
        trace(3, "received data without a client, dropped");
        return;
    }
    const uint8_t* packet = nullptr;
    size_t size = 0;
    // Nothing may leave the client's event procedure as an exception.
    try {
        if (gAddIn.chunks.add(static_cast<const uint8_t*>(data), dataLength, totalLength, flags, &packet, &size)) {
            gAddIn.client->received(packet, static_cast<uint32_t>(size));
        }
    } catch (const std::exception& e) {
        gAddIn.chunks.reset();
        trace(1, "received(): %s", e.what());
    }
}

void completed(void* data)
{
    MutexLock lock(gAddIn.listLock);
    for (auto buffer = gAddIn.pending.begin(); buffer != gAddIn.pending.end(); ++buffer) {
        if (buffer->data() == data) {
            gAddIn.pending.erase(buffer);
            return;
        }
    }
    trace(1, "processOpenEvent: blob not found");
}

void processOpenEvent(uint32_t, uint32_t event, void* data, uint32_t dataLength, uint32_t totalLength,
                      uint32_t flags)
{
    trace(5, "processOpenEvent(%u)", event);
    if (event == CHANNEL_EVENT_DATA_RECEIVED) {
        received(data, dataLength, totalLength, flags);
    } else if (event == CHANNEL_EVENT_WRITE_COMPLETE || event == CHANNEL_EVENT_WRITE_CANCELLED) {
        completed(data);
    }
}

void processOpenEventEx(void*, uint32_t openHandle, uint32_t event, void* data, uint32_t dataLength,
                        uint32_t totalLength, uint32_t flags)
{
    processOpenEvent(openHandle, event, data, dataLength, totalLength, flags);
}

void processInitEvent(void* initHandle, uint32_t event, void*, uint32_t)
{
    trace(5, "processInitEvent(%u)", event);
    if (event == CHANNEL_EVENT_CONNECTED) {
        {
            std::lock_guard<std::mutex> lock(gAddIn.clientLock);
            if (!gAddIn.client) {
                createClient();
            }
        }
        char name[sizeof padvocab::channel::kName];
        std::memcpy(name, padvocab::channel::kName, sizeof name);
        const uint32_t result =
            gAddIn.extended
                ? gAddIn.entryPointsEx.pVirtualChannelOpenEx(initHandle, &gAddIn.openHandle, name, processOpenEventEx)
                : gAddIn.entryPoints.pVirtualChannelOpen(initHandle, &gAddIn.openHandle, name, processOpenEvent);
        if (result != CHANNEL_RC_OK) {
            trace(1, "VirtualChannelOpen() failed, error %u", result);
        }
    } else if (event == CHANNEL_EVENT_DISCONNECTED) {
        std::unique_ptr<RemoteDesktopClient> client;
        {
            std::lock_guard<std::mutex> lock(gAddIn.clientLock);
            client = std::move(gAddIn.client);
            gAddIn.chunks.reset();
        }
        // Stops access to the pad (joins the pad thread) outside the lock.
        client.reset();
        // The extended client keeps the channel open until it is closed; a
        // later connect opens it again.
        if (gAddIn.extended) {
            const uint32_t result = gAddIn.entryPointsEx.pVirtualChannelCloseEx(initHandle, gAddIn.openHandle);
            if (result != CHANNEL_RC_OK) {
                trace(1, "VirtualChannelClose() failed, error %u", result);
            }
        }
    }
}

void processInitEventEx(void*, void* initHandle, uint32_t event, void* data, uint32_t dataLength)
{
    processInitEvent(initHandle, event, data, dataLength);
}

// Reads the trace level, registers the channel with the client's init call
// and makes the client object; false (logged) when either fails.
bool registerChannel()
{
    readTraceLevel();
    std::memset(&gAddIn.channel, 0, sizeof gAddIn.channel);
    std::memcpy(gAddIn.channel.name, padvocab::channel::kName, sizeof padvocab::channel::kName);
    gAddIn.channel.options = CHANNEL_OPTION_ENCRYPT_SC | CHANNEL_OPTION_ENCRYPT_CS | CHANNEL_OPTION_PRI_HIGH;
    const uint32_t result =
        gAddIn.extended ? gAddIn.entryPointsEx.pVirtualChannelInitEx(&gAddIn, nullptr, gAddIn.initHandle, &gAddIn.channel,
                                                                     1, VIRTUAL_CHANNEL_VERSION_WIN2000,
                                                                     processInitEventEx)
                        : gAddIn.entryPoints.pVirtualChannelInit(&gAddIn.initHandle, &gAddIn.channel, 1,
                                                                 VIRTUAL_CHANNEL_VERSION_WIN2000, processInitEvent);
    if (result != CHANNEL_RC_OK) {
        trace(1, "VirtualChannelInit() failed, error %u", result);
        return false;
    }
    std::lock_guard<std::mutex> lock(gAddIn.clientLock);
    return createClient();
}

}  // namespace

bool RemoteDesktopClient::write(const uint8_t* data, uint32_t length)
{
    if (length == 0) {
        return true;
    }
    MutexLock lock(gAddIn.listLock);
    gAddIn.pending.emplace_back(data, data + length);
    void* buffer = gAddIn.pending.back().data();
    const uint32_t result =
        gAddIn.extended
            ? gAddIn.entryPointsEx.pVirtualChannelWriteEx(gAddIn.initHandle, gAddIn.openHandle, buffer, length, buffer)
            : gAddIn.entryPoints.pVirtualChannelWrite(gAddIn.openHandle, buffer, length, buffer);
    if (result == CHANNEL_RC_OK) {
        return true;
    }
    trace(1, "VirtualChannelWrite() failed, error %u", result);
    for (auto pending = gAddIn.pending.begin(); pending != gAddIn.pending.end(); ++pending) {
        if (pending->data() == buffer) {
            gAddIn.pending.erase(pending);
            break;
        }
    }
    return false;
}

}  // namespace zerr

extern "C" __attribute__((visibility("default"))) int32_t VirtualChannelEntry(CHANNEL_ENTRY_POINTS* entryPoints)
{
    using namespace zerr;
    traceAlways("VirtualChannelEntry");
    if (entryPoints == nullptr || entryPoints->cbSize < sizeof(CHANNEL_ENTRY_POINTS) ||
        entryPoints->pVirtualChannelInit == nullptr || entryPoints->pVirtualChannelOpen == nullptr ||
        entryPoints->pVirtualChannelClose == nullptr || entryPoints->pVirtualChannelWrite == nullptr) {
        trace(1, "VirtualChannelEntry(): incomplete entry points");
        return 0;
    }
    gAddIn.entryPoints = *entryPoints;
    gAddIn.extended = false;
    return registerChannel() ? 1 : 0;
}

// The entry that clients which know it (FreeRDP) call first: the same
// channel, with the init handle the client gives, written from any thread.
extern "C" __attribute__((visibility("default"))) int32_t VirtualChannelEntryEx(CHANNEL_ENTRY_POINTS_EX* entryPoints,
                                                                                void* initHandle)
{
    using namespace zerr;
    traceAlways("VirtualChannelEntry");
    if (entryPoints == nullptr || initHandle == nullptr || entryPoints->cbSize < sizeof(CHANNEL_ENTRY_POINTS_EX) ||
        entryPoints->pVirtualChannelInitEx == nullptr || entryPoints->pVirtualChannelOpenEx == nullptr ||
        entryPoints->pVirtualChannelCloseEx == nullptr || entryPoints->pVirtualChannelWriteEx == nullptr) {
        trace(1, "VirtualChannelEntry(): incomplete entry points");
        return 0;
    }
    gAddIn.entryPointsEx = *entryPoints;
    gAddIn.extended = true;
    gAddIn.initHandle = initHandle;
    return registerChannel() ? 1 : 0;
}
