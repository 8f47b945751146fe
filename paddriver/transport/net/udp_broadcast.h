#pragma once
// One SNMP (version 1) GetRequest broadcast on a subnet, and the network
// adapters that answer it: an answer counts when its sysLocation holds
// "XT-MICRO-" and its ipAdEntAddr is the sender's own address or, for a
// subnet narrower than /0, an address in the searched subnet. The request
// leaves from port 161 of the subnet entry's local address for the subnet's
// broadcast address, port 161; the adapters' addresses are kept with the
// subnet entry's port (the pad port).
#include <mutex>
#include <string>
#include <vector>

#include "paddriver/transport/net/cudpip.h"
#include "paddriver/transport/net/ip_address.h"

class UdpBroadcast : public CUdpIp {
public:
    // The 102 bytes of the request.
    static const std::string& request();

    // Opens the socket on the subnet's local address, port 161, and queues
    // the request; throws std::runtime_error "Cannot connect" when the
    // socket cannot be opened.
    UdpBroadcast(const IpAdress& subnet, int timeoutMs);
    ~UdpBroadcast() override;

    void received(const uint8_t* data, int length) override;
    // Appends each adapter found that the list does not hold yet.
    void mergeFound(std::vector<IpAdress>& addresses);

private:
    // Whether the address reported by an answer from sender may be used.
    bool plausible(const IpAdress& reported, const std::string& sender) const;

    std::mutex mFoundLock;
    std::vector<IpAdress> mFound;
    IpAdress mSubnet;
};
