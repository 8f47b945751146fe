#pragma once
// The channel endpoint over the Remote Desktop client's static virtual
// channel calls: the add-in entry VirtualChannelEntry (the module's only
// export) registers "KVRvc1", opens it when the connection comes up, feeds
// every delivered packet to the endpoint and writes the endpoint's packets,
// each buffer kept until the client reports its write complete or
// cancelled.
#include "vcclient/virtual_channel_tavrine.h"

namespace zerr {

class RemoteDesktopClient : public VirtualChannelTavrine {
public:
    explicit RemoteDesktopClient(EndpointOptions options) : VirtualChannelTavrine(std::move(options)) {}
    ~RemoteDesktopClient() override { shutdown(); }

    bool write(const uint8_t* data, uint32_t length) override;
};

}  // namespace zerr
