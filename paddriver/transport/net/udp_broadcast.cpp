/*
 * Asks a whole subnet one fixed SNMP question and filters the answers down to usable adapter
 * addresses. The constructor opens the socket, waits for it to settle and only then transmits;
 * received() takes each answer through a chain of checks and stores what passes in mFound. The
 * owner waits for as long as it wants to listen and then calls mergeFound(). mFoundLock guards
 * mFound between these two, while mSubnet stays as the constructor set it.
 */
#include "paddriver/transport/net/udp_broadcast.h"

#include <arpa/inet.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "paddriver/transport/net/snmp_data.h"
#include "utility/lprintf.h"

namespace {

// This name and the next are among those request() asks for; looking up another one here needs a
// matching change there.
const char kSysLocation[] = "1.3.6.1.2.1.1.6.0";
const char kIpAdEntAddr[] = "1.3.6.1.2.1.4.20.1.1";
const char kAdapterMarker[] = "XT-MICRO-";
constexpr int kSnmpPort = 161;

// The IPv4 address of a numeric host, in host order.
bool ipv4(const std::string& host, uint32_t& address)
{
    in_addr parsed;
    if (inet_pton(AF_INET, host.c_str(), &parsed) != 1)
        return false;
    address = ntohl(parsed.s_addr);
    return true;
}

}  // namespace

const std::string& UdpBroadcast::request()
{
    static const uint8_t bytes[] = {
        0x30, 0x64, 0x02, 0x01, 0x00, 0x04, 0x06, 0x70, 0x75, 0x62, 0x6C, 0x69, 0x63, 0xA0, 0x57,
        0x02, 0x04, 0x10, 0x10, 0x10, 0x10, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x49,
        // sysDescr.0, sysLocation.0, sysName.0
        0x30, 0x0C, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x05, 0x00,
        0x30, 0x0C, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x06, 0x00, 0x05, 0x00,
        0x30, 0x0C, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x05, 0x00, 0x05, 0x00,
        // ifPhysAddress.1, ipAdEntAddr
        0x30, 0x0E, 0x06, 0x0A, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x02, 0x02, 0x01, 0x06, 0x01, 0x05, 0x00,
        0x30, 0x0D, 0x06, 0x09, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x04, 0x14, 0x01, 0x01, 0x05, 0x00};
    static_assert(sizeof bytes == 102, "the request is 102 bytes");
    // The length is passed because the bytes contain zeros, at which a plain C string would end.
    static const std::string text(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return text;
}

UdpBroadcast::UdpBroadcast(const IpAdress& subnet, int timeoutMs) : mSubnet(subnet)
{
    // Only the copy gets the SNMP port; mSubnet keeps the entry's own port, which received()
    // appends to the adapters it finds.
    IpAdress local = subnet;
    local.setPort(kSnmpPort);
    const int opened = connectTo(local);
    if (opened == 0)
        settledState(std::max(0, timeoutMs));
    if (opened < 0 || getState() == Disconnected || getState() == Error) {
        lprintf2("%s(%s): cannot connect, stop checking this interface\n", "UdpBroadcast::UdpBroadcast",
                 subnet.getHost().c_str());
        // A constructor that throws does not get its own destructor run, so the socket is closed
        // by hand here.
        close();
        throw std::runtime_error("Cannot connect");
    }
    transmit(reinterpret_cast<const uint8_t*>(request().data()), static_cast<int>(request().size()));
}

UdpBroadcast::~UdpBroadcast()
{
    // Closes while mFound, its lock and mSubnet still exist, since received() uses them; the base
    // destructor runs only after they are gone.
    close();
}

void UdpBroadcast::received(const uint8_t* data, int length)
{
    const char* function = "UdpBroadcast::received";
    const std::string subnet = mSubnet.toString();
    try {
        const CSnmpDu answer(data, static_cast<size_t>(length));
        CSnmpData location;
        if (answer.getValue(kSysLocation, location) != 0) {
            lprintf2("%s(%s): no data for %s\n", function, subnet.c_str(), kSysLocation);
            return;
        }
        const std::string where = location.toString();
        if (where.find(kAdapterMarker) == std::string::npos) {
            lprintf4("%s(%s): not a AK-Nord Adapter (%s)\n", function, subnet.c_str(), where.c_str());
            return;
        }
        CSnmpData address;
        if (answer.getValue(kIpAdEntAddr, address) != 0) {
            lprintf4("%s(%s): no data for %s\n", function, subnet.c_str(), kIpAdEntAddr);
            return;
        }
        std::string text = address.toString();
        if (text.empty()) {
            lprintf4("%s(%s): empty data for %s\n", function, subnet.c_str(), kIpAdEntAddr);
            return;
        }
        text += ":" + std::to_string(mSubnet.getPort());
        const IpAdress adapter(text.c_str(), text.size());
        const std::string sender = getSender();
        if (!plausible(adapter, sender)) {
            lprintf2("%s(%s): answer from %s names %s outside the searched subnet, dropped\n", function,
                     subnet.c_str(), sender.c_str(), text.c_str());
            return;
        }
        lprintf3("%s(%s): found Adapter at %s\n", function, subnet.c_str(), text.c_str());
        std::lock_guard<std::mutex> guard(mFoundLock);
        mFound.push_back(adapter);
    } catch (const std::exception&) {
        lprintf3("%s(%s): could not parse the data response\n", function, subnet.c_str());
    }
}

bool UdpBroadcast::plausible(const IpAdress& reported, const std::string& sender) const
{
    uint32_t address = 0;
    uint32_t from = 0;
    if (reported.isV6() || !ipv4(reported.getHost(), address))
        return false;
    // A sender that does not parse is no reason to reject; the subnet test below then decides
    // alone.
    if (ipv4(sender, from) && from == address)
        return true;
    uint32_t network = 0;
    const int prefix = mSubnet.getPrefix();
    // A /0 subnet would give the mask 0 and let every address through, so there only the sender's
    // own address counts.
    if (prefix <= 0 || prefix > 32 || !ipv4(mSubnet.getHost(), network))
        return false;
    const uint32_t mask = prefix == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
    return (address & mask) == (network & mask);
}

void UdpBroadcast::mergeFound(std::vector<IpAdress>& addresses)
{
    std::lock_guard<std::mutex> guard(mFoundLock);
    for (const IpAdress& found : mFound) {
        bool known = false;
        // The list searched includes what this loop has just added, so an adapter that answered
        // twice is added once.
        for (const IpAdress& address : addresses)
            known = known || address == found;
        if (!known)
            addresses.push_back(found);
    }
}
