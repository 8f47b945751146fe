#pragma once
// The network pad search: reads "PadHosts" (hosts and subnets, default
// "0.0.0.0/0:1002") and "TavrineTimeout" (ms, default 200), finds the
// network adapters of each subnet with one SNMP broadcast (UdpBroadcast),
// then probes every host and adapter with a TCP connection, at most ten at a
// time. The addresses that accepted a connection are kept, in the order the
// probes were started, and handed out one by one.
#include <memory>
#include <vector>

#include "paddriver/transport/net/tcp_carrier.h"
#include "paddriver/transport/net/ip_address.h"

class PadConfiguration;

class TcpEnumerator {
public:
    using Probes = std::vector<std::unique_ptr<CTcpIp>>;

    // Runs the whole search.
    explicit TcpEnumerator(PadConfiguration& configuration);
    virtual ~TcpEnumerator();
    TcpEnumerator(const TcpEnumerator&) = delete;
    TcpEnumerator& operator=(const TcpEnumerator&) = delete;

    int enumBegin();
    bool enumNext(IpAdress& address);
    void enumEnd();

    // Broadcasts on one subnet and probes the adapters that answer.
    void enumDomain(int timeoutMs, const IpAdress& subnet, Probes& pending);
    // Broadcasts on one subnet and adds the adapters that answer to the
    // list, without probing; failures are only logged.
    static void enumDomain(int timeoutMs, const IpAdress& subnet, std::vector<IpAdress>& addresses);
    // Waits for the pending probes and keeps the connected ones.
    void flushTcpConnects(Probes& pending);

private:
    void startProbe(const IpAdress& address, int timeoutMs, Probes& pending);

    std::vector<IpAdress> mFound;
    int mPosition = 0;
    int mBatchSize = 10;
};
