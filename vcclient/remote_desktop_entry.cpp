#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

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

}  // namespace

// One Remote Desktop connection of the client. The client's calls come from
// one of the two entries: the extended ones name the init handle that the
// client passed in (and work from any thread) and hand back the instance as
// their user parameter, the others only the open handle.
struct AddInInstance {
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

    // The client first: its pad thread writes until it is stopped.
    ~AddInInstance() { client.reset(); }
};

namespace {

// Memory that lives until the process ends, never destroyed: the client may
// call an event procedure on one of its threads (FreeRDP's, still in its
// disconnect) while its main thread runs the process's exit handlers, so no
// exit handler may free what an event reads. What is made here stays
// reachable from the function-local pointer of its caller while the module
// is loaded; a client that unloads the module (the test hosts do) loses it,
// so the leak check of the sanitizer builds is told that each object made
// here is left on purpose (what it holds stays reachable through it).
template <typename Kept>
Kept* keptUntilExit()
{
    Kept* kept = new Kept;
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(kept);
#endif
    return kept;
}

// The plain entry's one instance: its calls name no instance.
AddInInstance& plainInstance()
{
    static AddInInstance* const plain = keptUntilExit<AddInInstance>();
    return *plain;
}

// The extended entry's instances, from VirtualChannelEntryEx until the
// client terminates them, which is the only end of an instance. An event
// names its instance by the user parameter, which is looked up here (FreeRDP
// may cancel a queued write after it terminated the instance): the event
// holds it while it runs, and one for an instance not here is dropped.
struct Instances {
    std::mutex lock;
    std::vector<std::shared_ptr<AddInInstance>> live;
};

Instances& instances()
{
    static Instances* const registry = keptUntilExit<Instances>();
    return *registry;
}

std::shared_ptr<AddInInstance> findInstance(void* userParam)
{
    Instances& registry = instances();
    std::lock_guard<std::mutex> lock(registry.lock);
    for (const std::shared_ptr<AddInInstance>& instance : registry.live) {
        if (instance.get() == userParam) {
            return instance;
        }
    }
    return nullptr;
}

void forgetInstance(void* userParam)
{
    std::shared_ptr<AddInInstance> gone;
    {
        Instances& registry = instances();
        std::lock_guard<std::mutex> lock(registry.lock);
        for (auto instance = registry.live.begin(); instance != registry.live.end(); ++instance) {
            if (instance->get() == userParam) {
                gone = std::move(*instance);
                registry.live.erase(instance);
                break;
            }
        }
    }
    // Deleted here (its pad thread joined) unless an event still runs on it.
}

// Under the client lock; false (logged) when the client cannot be made.
bool createClient(AddInInstance& addIn)
{
    try {
        EndpointOptions options;
        options.backend = createHidPadBackend;
        addIn.client = std::make_unique<RemoteDesktopClient>(std::move(options), addIn);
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

void received(AddInInstance& addIn, void* data, uint32_t dataLength, uint32_t totalLength, uint32_t flags)
{
    trace(5, "received data, dataLength=%u, totalLength=%u", dataLength, totalLength);
    std::lock_guard<std::mutex> lock(addIn.clientLock);
    if (!addIn.client) {
        addIn.chunks.reset();
        trace(3, "received data without a client, dropped");
        return;
    }
    const uint8_t* packet = nullptr;
    size_t size = 0;
    // Nothing may leave the client's event procedure as an exception.
    try {
        if (addIn.chunks.add(static_cast<const uint8_t*>(data), dataLength, totalLength, flags, &packet, &size)) {
            addIn.client->received(packet, static_cast<uint32_t>(size));
        }
    } catch (const std::exception& e) {
        addIn.chunks.reset();
        trace(1, "received(): %s", e.what());
    }
}

void completed(AddInInstance& addIn, void* data)
{
    MutexLock lock(addIn.listLock);
    for (auto buffer = addIn.pending.begin(); buffer != addIn.pending.end(); ++buffer) {
        if (buffer->data() == data) {
            addIn.pending.erase(buffer);
            return;
        }
    }
    trace(1, "processOpenEvent: blob not found");
}

void openEvent(AddInInstance& addIn, uint32_t event, void* data, uint32_t dataLength, uint32_t totalLength,
               uint32_t flags)
{
    trace(5, "processOpenEvent(%u)", event);
    if (event == CHANNEL_EVENT_DATA_RECEIVED) {
        received(addIn, data, dataLength, totalLength, flags);
    } else if (event == CHANNEL_EVENT_WRITE_COMPLETE || event == CHANNEL_EVENT_WRITE_CANCELLED) {
        completed(addIn, data);
    }
}

void processOpenEvent(uint32_t, uint32_t event, void* data, uint32_t dataLength, uint32_t totalLength,
                      uint32_t flags)
{
    openEvent(plainInstance(), event, data, dataLength, totalLength, flags);
}

void processOpenEventEx(void* userParam, uint32_t, uint32_t event, void* data, uint32_t dataLength,
                        uint32_t totalLength, uint32_t flags)
{
    const std::shared_ptr<AddInInstance> addIn = findInstance(userParam);
    if (addIn) {
        openEvent(*addIn, event, data, dataLength, totalLength, flags);
    } else {
        trace(3, "processOpenEvent(%u) for a terminated instance, ignored", event);
    }
}

void initEvent(AddInInstance& addIn, void* initHandle, uint32_t event)
{
    trace(5, "processInitEvent(%u)", event);
    if (event == CHANNEL_EVENT_CONNECTED) {
        {
            std::lock_guard<std::mutex> lock(addIn.clientLock);
            if (!addIn.client) {
                createClient(addIn);
            }
        }
        char name[sizeof padvocab::channel::kName];
        std::memcpy(name, padvocab::channel::kName, sizeof name);
        const uint32_t result =
            addIn.extended
                ? addIn.entryPointsEx.pVirtualChannelOpenEx(initHandle, &addIn.openHandle, name, processOpenEventEx)
                : addIn.entryPoints.pVirtualChannelOpen(initHandle, &addIn.openHandle, name, processOpenEvent);
        if (result != CHANNEL_RC_OK) {
            trace(1, "VirtualChannelOpen() failed, error %u", result);
        }
    } else if (event == CHANNEL_EVENT_DISCONNECTED) {
        std::unique_ptr<RemoteDesktopClient> client;
        {
            std::lock_guard<std::mutex> lock(addIn.clientLock);
            client = std::move(addIn.client);
            addIn.chunks.reset();
        }
        // Stops access to the pad (joins the pad thread) outside the lock.
        client.reset();
        // The extended client keeps the channel open until it is closed; a
        // later connect opens it again.
        if (addIn.extended) {
            const uint32_t result = addIn.entryPointsEx.pVirtualChannelCloseEx(initHandle, addIn.openHandle);
            if (result != CHANNEL_RC_OK) {
                trace(1, "VirtualChannelClose() failed, error %u", result);
            }
        }
    }
}

void processInitEvent(void* initHandle, uint32_t event, void*, uint32_t)
{
    initEvent(plainInstance(), initHandle, event);
}

void processInitEventEx(void* userParam, void* initHandle, uint32_t event, void*, uint32_t)
{
    const std::shared_ptr<AddInInstance> addIn = findInstance(userParam);
    if (!addIn) {
        trace(3, "processInitEvent(%u) for a terminated instance, ignored", event);
        return;
    }
    initEvent(*addIn, initHandle, event);
    // The client is done with this connection: nothing names it again.
    if (event == CHANNEL_EVENT_TERMINATED) {
        forgetInstance(userParam);
    }
}

// Reads the trace level, registers the channel with the client's init call
// and makes the client object; false (logged) when either fails.
bool registerChannel(AddInInstance& addIn)
{
    readTraceLevel();
    std::memset(&addIn.channel, 0, sizeof addIn.channel);
    std::memcpy(addIn.channel.name, padvocab::channel::kName, sizeof padvocab::channel::kName);
    addIn.channel.options = CHANNEL_OPTION_ENCRYPT_SC | CHANNEL_OPTION_ENCRYPT_CS | CHANNEL_OPTION_PRI_HIGH;
    const uint32_t result =
        addIn.extended ? addIn.entryPointsEx.pVirtualChannelInitEx(&addIn, nullptr, addIn.initHandle, &addIn.channel, 1,
                                                                   VIRTUAL_CHANNEL_VERSION_WIN2000, processInitEventEx)
                       : addIn.entryPoints.pVirtualChannelInit(&addIn.initHandle, &addIn.channel, 1,
                                                               VIRTUAL_CHANNEL_VERSION_WIN2000, processInitEvent);
    if (result != CHANNEL_RC_OK) {
        trace(1, "VirtualChannelInit() failed, error %u", result);
        return false;
    }
    std::lock_guard<std::mutex> lock(addIn.clientLock);
    return createClient(addIn);
}

}  // namespace

bool RemoteDesktopClient::write(const uint8_t* data, uint32_t length)
{
    if (length == 0) {
        return true;
    }
    AddInInstance& addIn = mInstance;
    MutexLock lock(addIn.listLock);
    addIn.pending.emplace_back(data, data + length);
    void* buffer = addIn.pending.back().data();
    const uint32_t result =
        addIn.extended
            ? addIn.entryPointsEx.pVirtualChannelWriteEx(addIn.initHandle, addIn.openHandle, buffer, length, buffer)
            : addIn.entryPoints.pVirtualChannelWrite(addIn.openHandle, buffer, length, buffer);
    if (result == CHANNEL_RC_OK) {
        return true;
    }
    trace(1, "VirtualChannelWrite() failed, error %u", result);
    for (auto pending = addIn.pending.begin(); pending != addIn.pending.end(); ++pending) {
        if (pending->data() == buffer) {
            addIn.pending.erase(pending);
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
    AddInInstance& plain = plainInstance();
    plain.entryPoints = *entryPoints;
    plain.extended = false;
    return registerChannel(plain) ? 1 : 0;
}

// The entry that clients which know it (FreeRDP) call first, once for each
// connection: the same channel, with the init handle the client gives,
// written from any thread, in an instance of its own.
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
    std::shared_ptr<AddInInstance> addIn;
    try {
        addIn = std::make_shared<AddInInstance>();
        Instances& registry = instances();
        std::lock_guard<std::mutex> lock(registry.lock);
        registry.live.push_back(addIn);
    } catch (const std::bad_alloc&) {
        trace(1, "out of memory");
        return 0;
    }
    addIn->entryPointsEx = *entryPoints;
    addIn->extended = true;
    addIn->initHandle = initHandle;
    if (!registerChannel(*addIn)) {
        forgetInstance(addIn.get());
        return 0;
    }
    return 1;
}
