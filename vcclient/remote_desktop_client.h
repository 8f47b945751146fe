#pragma once
// The channel endpoint over the Remote Desktop client's static virtual
// channel calls: the add-in entries VirtualChannelEntry and
// VirtualChannelEntryEx register "KVRvc1", open it when the connection comes
// up, feed every delivered packet to the endpoint and write the endpoint's
// packets, each buffer kept until the client reports its write complete or
// cancelled. Each connection the client makes through the extended entry is
// an instance of its own (AddInInstance); the plain entry has one.
#include "vcclient/virtual_channel_tavrine.h"

namespace zerr {

struct AddInInstance;

class RemoteDesktopClient : public VirtualChannelTavrine {
public:
    // Writes through the instance's channel; the instance outlives it.
    RemoteDesktopClient(EndpointOptions options, AddInInstance& instance)
        : VirtualChannelTavrine(std::move(options)), mInstance(instance)
    {
    }
    ~RemoteDesktopClient() override { shutdown(); }

    bool write(const uint8_t* data, uint32_t length) override;

private:
    AddInInstance& mInstance;
};

}  // namespace zerr
