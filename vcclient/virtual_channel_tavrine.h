#pragma once
// The client plug-ins' end of the channel "KVRvc1", independent of the
// remote-desktop transport. Packets from the server end enter through
// received() on the transport's delivery thread: fragments (type 0xFF)
// collect until the next packet of another type ends the message, which is
// then carried out: CONTROL (NOP, START_ACCESS, STOP_ACCESS, STATUS), GET
// FEATURE and SET FEATURE on the local pad. Answers and the pad's input
// reports leave through write(), which the transport subclass implements;
// it is called on the delivery thread and on the pad thread, never under a
// lock of the pad thread, and the endpoint's lock is always taken before the
// transport's own.
//
// A subclass calls shutdown() first thing in its destructor: it stops the
// pad thread while write() still works, and no START_ACCESS after it opens
// the pad again (endpoint_access.h).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/base/non_copyable.h"
#include "vcclient/hid_pad_backend.h"
#include "vcclient/tavrine.h"

namespace zerr {

class VirtualChannelClient {
public:
    virtual ~VirtualChannelClient() = default;
    // One packet delivered by the channel.
    virtual void received(const uint8_t* data, uint32_t length) = 0;
    // Writes one packet to the channel; true when written or accepted.
    virtual bool write(const uint8_t* data, uint32_t length) = 0;
};

struct EndpointOptions {
    // Makes the pad backend at each START_ACCESS; the transports pass the
    // plug-in's (createHidPadBackend), tests their own.
    std::function<std::unique_ptr<HidPadBackend>()> backend;
    TavrineTiming timing;
    int startTimeoutMs = 5000;  // for the pad thread's first search
    // When a read of the channel arrives (a frame begun and left expires by
    // it); tests step their own.
    std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
};

class VirtualChannelTavrine : public VirtualChannelClient, private de::quorvel::nubex::NonCopyable {
public:
    explicit VirtualChannelTavrine(EndpointOptions options);
    ~VirtualChannelTavrine() override;

    void received(const uint8_t* data, uint32_t length) override;

    // Messages longer than this (fragments included) are dropped.
    static constexpr size_t kMessageLimit = 1u << 20;

    class Impl;

protected:
    // Stops access to the pad; no write() follows from the pad thread.
    void shutdown();

private:
    std::unique_ptr<Impl> mImpl;
};

}  // namespace zerr
