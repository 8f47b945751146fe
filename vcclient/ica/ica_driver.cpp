/*
 * Connects the client's driver procedures to one channel endpoint through the process-wide
 * gDriver. DriverOpen registers the channel, stores the client's entry points and creates the
 * endpoint last; from then on receivedData passes channel data in, and the endpoint's answers and
 * pad reports come back through sendPacket. With the high-performance send a packet goes out at
 * once if nothing is waiting; otherwise it joins the queue, which DriverPoll empties from the
 * front. Closing, or opening again, ends the endpoint before the queue is cleared.
 */
#include "vcclient/ica/ica_driver.h"

#include <cstring>
#include <list>
#include <memory>
#include <new>
#include <vector>

#include "foundation/base/mutex.h"
#include "paddriver/vocabulary/pad_vocabulary.h"
#include "platform/threads/thread.h"
#include "vcclient/hid_pad_backend.h"
#include "vcclient/ica/ica_trace.h"
#include "vcclient/trace.h"
#include "vcclient/virtual_channel_tavrine.h"

namespace zerr {

using de::quorvel::nubex::Mutex;
using de::quorvel::nubex::MutexLock;

namespace {

constexpr char kIniSection[] = "ZERR";

// The sizes of the parameter records that the procedures report as used.
constexpr uint16_t kOpenSize = 24;
constexpr uint16_t kInfoSize = 8;
constexpr uint16_t kQueryInformationSize = 16;

// The size DriverInfo demands of the caller's buffer and reports back, 52 bytes.
constexpr uint16_t kC2HSize = sizeof(VD_C2H);
constexpr uint8_t kVirtualDriverClass = 3;

// The channel endpoint over this driver.
class CitrixClient : public VirtualChannelTavrine {
public:
    CitrixClient() : VirtualChannelTavrine(EndpointOptions{createHidPadBackend, {}, 5000}) {}
    // shutdown() is called here and not left to the base class: once this destructor has finished,
    // write() no longer resolves to this class, and a pad thread still sending would miss it.
    ~CitrixClient() override { shutdown(); }

    bool write(const uint8_t* data, uint32_t length) override { return sendPacket(data, length); }
};

// The driver's process-wide state. The client's entry points, the channel
// and the HPC flag change only in DriverOpen, while no endpoint (and so no
// pad thread) exists; the queue is shared with the pad thread under its lock.
struct Driver {
    uint16_t channel = 0;
    void* wdData = nullptr;
    PQUEUEVIRTUALWRITE queueVirtualWrite = nullptr;
    PSENDDATA sendData = nullptr;
    // Selects the client function for the whole connection; while it is false, sendData is not
    // called.
    bool hpc = false;
    uint32_t maximumPacketSize = 0;
    // Cleared by the first poll and not set again by DriverOpen, so the level 3 line appears once
    // per process.
    bool firstPoll = true;

    Mutex queueLock;
    // A list, because its elements keep their address when others are appended: DriverPoll uses
    // the front packet without the lock while the pad thread adds more.
    std::list<std::vector<uint8_t>> queue;
    // The sum of the packet sizes in the queue; it changes under the same lock as the queue.
    size_t queuedBytes = 0;

    // Last, so that it ends (and its pad thread stops writing) before the
    // queue and its lock go.
    std::unique_ptr<CitrixClient> client;
};

Driver gDriver;

unsigned long threadId() { return harvox::platform::currentThreadId(); }

// A client without the INI function gets the default for each key.
int32_t iniInt(const VDOPEN* open, const char* key, int32_t defaultValue)
{
    return open->pfnIniGetInt != nullptr ? open->pfnIniGetInt(open->pIniContext, kIniSection, key, defaultValue)
                                         : defaultValue;
}

// Ends the endpoint (its pad thread first) and drops what it left unsent, so
// that no stale report reaches a later connection.
void closeClient()
{
    // The lock is taken only after the endpoint has ended. A pad thread inside sendPacket needs it
    // to finish, so holding it here could block both sides.
    gDriver.client.reset();
    MutexLock lock(gDriver.queueLock);
    gDriver.queue.clear();
    gDriver.queuedBytes = 0;
}

int32_t sendData(const uint8_t* data, uint16_t length)
{
    int32_t result = gDriver.sendData(gDriver.wdData, gDriver.channel, data, length, nullptr, 1);
    trace(5, "SendData -> %d", result);
    // Both codes mean the client is busy. As "try again" they tell the poll's caller that the
    // packet is still waiting; other codes pass unchanged.
    if (result == CLIENT_ERROR_NO_OUTBUF || result == CLIENT_ERROR_SEND_QUEUE_FULL) {
        result = CLIENT_STATUS_TRY_AGAIN;
    }
    return result;
}

int32_t queueVirtualWrite(std::vector<uint8_t>& packet)
{
    // The section points at the packet's own bytes, so the packet must stay in the queue until the
    // call returns.
    MEMORY_SECTION section{static_cast<uint32_t>(packet.size()), packet.data()};
    int32_t result = gDriver.queueVirtualWrite(gDriver.wdData, gDriver.channel, &section, 1, 0);
    trace(5, "QueueVirtualWrite -> %d", result);
    if (result == CLIENT_ERROR_NO_OUTBUF) {
        result = CLIENT_STATUS_TRY_AGAIN;
    }
    return result;
}

// The size passed to the client comes from the record's type, so the caller must hand over the
// exact structure that belongs to the information class.
template <typename Record>
int32_t query(const VDOPEN* open, uint32_t informationClass, Record* record)
{
    WDINFORMATION information{informationClass, record, sizeof(Record), 0};
    return open->pfnWdQueryInformation(open->pWdLink, &information);
}

template <typename Record>
int32_t set(const VDOPEN* open, uint32_t informationClass, Record* record)
{
    WDINFORMATION information{informationClass, record, sizeof(Record), 0};
    return open->pfnWdSetInformation(open->pWdLink, &information);
}

// Steps 2 to 7 of the opening: channel, write hook, high-performance send.
int32_t registerChannel(VD* vd, VDOPEN* open)
{
    OPENVIRTUALCHANNEL channel{padvocab::channel::kName, 0};
    trace(5, "opening channel %s", padvocab::channel::kName);
    int32_t rc = query(open, WD_CLASS_OPEN_VIRTUAL_CHANNEL, &channel);
    if (rc != CLIENT_STATUS_SUCCESS) {
        trace(1, "could not open %s, rc=%d", padvocab::channel::kName, rc);
        return rc;
    }
    vd->pPrivate = nullptr;
    gDriver.channel = channel.channel;
    // Channel 5 gives 0x20. A channel of 32 or more has no bit in the mask, and shifting by that
    // much would be undefined.
    open->channelMask = channel.channel < 32 ? 1u << channel.channel : 0;

    VDWRITEHOOK hook{};
    hook.type = channel.channel;
    hook.pVdData = vd;
    hook.pProc = receivedData;
    // From here on the client may call receivedData, although the endpoint is created only later;
    // receivedData checks for that.
    rc = set(open, WD_CLASS_VIRTUAL_WRITE_HOOK, &hook);
    if (rc != CLIENT_STATUS_SUCCESS) {
        trace(5, "Could not register write hook; rc=%d", rc);
        return rc;
    }
    trace(3, "writehook channel number=%u, vdwh.pVdData=0x%lx, rc=%d", channel.channel,
          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hook.pVdData)), rc);
    // The hook record works both ways: the client has filled in its data pointer, its queue
    // function and its write size during the call above.
    gDriver.wdData = hook.pWdData;
    gDriver.queueVirtualWrite = hook.pQueueVirtualWrite;
    // One byte less than the client's maximum: 1001 becomes 1000. A maximum of 0 stays 0 instead
    // of wrapping round.
    gDriver.maximumPacketSize = hook.maximumWriteSize > 0 ? hook.maximumWriteSize - 1u : 0;

    VDWRITEHOOKEX hookEx{};
    rc = query(open, WD_CLASS_VIRTUAL_WRITE_HOOK_EX, &hookEx);
    trace(5, "WriteHookEx Version=%u, p=0x%lx, rc=%d", hookEx.version,
          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hookEx.pSendData)), rc);
    if (rc != CLIENT_STATUS_SUCCESS) {
        trace(5, "WdVirtualWriteHookEx failed, rc=%d", rc);
        return rc;
    }
    gDriver.sendData = hookEx.pSendData;

    // A failed query above ends the opening, but a version of 0, a null function or HPC=0 in the
    // INI section only selects the queued path.
    gDriver.hpc = iniInt(open, "HPC", 1) != 0 && hookEx.version != 0 && hookEx.pSendData != nullptr;
    if (!gDriver.hpc) {
        trace(3, "is not HPC");
        return CLIENT_STATUS_SUCCESS;
    }
    trace(3, "is HPC");
    WDSET_HPC_PROPERTIES properties{1, 1, gDriver.wdData};
    trace(3, "WdSet_HPC_Properties Version=%u, ulVdOptions=0x%lx, gWdData=0x%lx", properties.version,
          static_cast<unsigned long>(properties.vdOptions),
          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(properties.pWdData)));
    // If this fails, hpc stays true, but DriverOpen then creates no endpoint, and the next
    // DriverOpen starts from false again.
    rc = set(open, WD_CLASS_HPC_PROPERTIES, &properties);
    if (rc != CLIENT_STATUS_SUCCESS) {
        trace(1, "WDSET_HPC_PROPERTIES failed, rc=%d", rc);
    }
    return rc;
}

}  // namespace

int32_t DriverOpen(VD* vd, void* parameter, uint16_t* puiSize)
{
    auto* open = static_cast<VDOPEN*>(parameter);
    traceAlways("DriverOpen entered");
    setTraceLevel(iniInt(open, "TraceLevel", 0));
    // Must come before anything in gDriver changes: an endpoint left from an earlier opening may
    // have a pad thread that reads the channel, the functions and the flag without a lock.
    closeClient();
    gDriver.hpc = false;

    const int32_t rc = registerChannel(vd, open);
    if (rc != CLIENT_STATUS_SUCCESS) {
        return rc;
    }
    trace(3, "registered");
    try {
        // Last, when all that sendPacket reads is in place. After a failed registration the
        // pointer stays null.
        gDriver.client = std::make_unique<CitrixClient>();
    } catch (const std::exception&) {
        trace(1, "out of memory");
        return CLIENT_ERROR_NO_MEMORY;
    }
    *puiSize = kOpenSize;
    return CLIENT_STATUS_SUCCESS;
}

int32_t DriverClose(VD*, void*, uint16_t*)
{
    trace(5, "DriverClose");
    closeClient();
    return CLIENT_STATUS_SUCCESS;
}

int32_t DriverInfo(VD* vd, void* parameter, uint16_t* puiSize)
{
    auto* info = static_cast<VDINFO*>(parameter);
    trace(3, "DriverInfo");
    *puiSize = kInfoSize;
    // A caller can ask for the size first: with 40 bytes, or no buffer, it gets 52 back in
    // byteCount and the record is left untouched.
    if (info->byteCount < kC2HSize || info->pBuffer == nullptr) {
        info->byteCount = kC2HSize;
        return CLIENT_ERROR_BUFFER_TOO_SMALL;
    }
    auto* record = static_cast<VD_C2H*>(info->pBuffer);
    record->byteCount = kC2HSize;
    record->moduleClass = kVirtualDriverClass;
    record->versionLow = 1;
    record->versionHigh = 1;
    // Four bytes: the three letters and the terminating zero.
    std::memcpy(record->hostModuleName, "ICA", 4);
    record->channelMask = vd->channelMask;
    record->flags = 0;
    record->maximumPacketSize = gDriver.maximumPacketSize;
    info->byteCount = kC2HSize;
    return CLIENT_STATUS_SUCCESS;
}

int32_t DriverPoll(VD*, void*, uint16_t*)
{
    if (gDriver.firstPoll) {
        gDriver.firstPoll = false;
        trace(3, "DriverPoll");
    }
    // Sends until the queue is empty or the client refuses a packet, so one poll can send many.
    for (;;) {
        std::vector<uint8_t>* packet = nullptr;
        {
            MutexLock lock(gDriver.queueLock);
            if (gDriver.queue.empty()) {
                return CLIENT_STATUS_NO_DATA;
            }
            // Stays in place: only this procedure removes packets.
            packet = &gDriver.queue.front();
        }
        dumpBytesShort(packet->data(), packet->size(), "packet available for sending: ");
        // The lock is free during the send, so the pad thread can go on queueing. The cast loses
        // nothing, as sendPacket refuses lengths above 65535.
        const int32_t rc = gDriver.hpc ? sendData(packet->data(), static_cast<uint16_t>(packet->size()))
                                       : queueVirtualWrite(*packet);
        // The refused packet is still at the front and is the first one the next poll tries.
        if (rc != CLIENT_STATUS_SUCCESS) {
            trace(5, "DriverPoll -> %d", rc);
            return rc;
        }
        {
            // Removed only once the client has taken it. Until then the queue is not empty, so
            // sendPacket cannot send a newer packet past the one in progress.
            MutexLock lock(gDriver.queueLock);
            gDriver.queuedBytes -= gDriver.queue.front().size();
            gDriver.queue.pop_front();
        }
        trace(5, "packet removed from queue");
    }
}

int32_t DriverQueryInformation(VD*, void*, uint16_t* puiSize)
{
    trace(3, "DriverQueryInformation");
    *puiSize = kQueryInformationSize;
    return CLIENT_STATUS_SUCCESS;
}

int32_t DriverSetInformation(VD*, void*, uint16_t*)
{
    trace(3, "DriverSetInformation");
    return CLIENT_STATUS_SUCCESS;
}

int32_t DriverGetLastError(VD* vd, void* parameter, uint16_t*)
{
    auto* lastError = static_cast<VDLASTERROR*>(parameter);
    trace(3, "DriverGetLastError");
    lastError->error = vd->lastError;
    lastError->message[0] = '\0';
    return CLIENT_STATUS_SUCCESS;
}

int32_t receivedData(void*, uint16_t, uint8_t* data, uint16_t length)
{
    trace(5, "receivedData, Len=%u, tid=0x%lx", length, threadId());
    dumpBytesShort(data, length, "receivedData: ");
    // Without an endpoint, as after a close or a failed opening, the data is dropped and the
    // client still gets success.
    if (gDriver.client) {
        gDriver.client->received(data, length);
    }
    return CLIENT_STATUS_SUCCESS;
}

bool sendPacket(const uint8_t* data, uint32_t length)
{
    dumpBytesShort(data, length, "sendPacket: ");
    if (length > UINT16_MAX) {
        trace(1, "sendPacket: %u bytes do not fit a channel write", length);
        return false;
    }
    // Held across the direct send too: the test for an empty queue and the send must be one step,
    // or two sending threads could swap their packets.
    MutexLock lock(gDriver.queueLock);
    // Any refusal, not only a busy client, falls through to the queue, and DriverPoll meets the
    // error again if it lasts.
    if (gDriver.queue.empty() && gDriver.hpc &&
        sendData(data, static_cast<uint16_t>(length)) == CLIENT_STATUS_SUCCESS) {
        return true;
    }
    // Exactly 16 MiB is still allowed. With packets of 65535 bytes, 256 fit (16776960 bytes) and
    // the next is refused.
    if (gDriver.queuedBytes + length > kSendQueueLimit) {
        trace(1, "send queue full (%zu bytes), packet dropped", gDriver.queuedBytes);
        return false;
    }
    try {
        gDriver.queue.emplace_back(data, data + length);
    } catch (const std::bad_alloc&) {
        trace(1, "out of memory");
        return false;
    }
    gDriver.queuedBytes += length;
    trace(5, "packet queued");
    return true;
}

}  // namespace zerr
