/*
 * Does the whole search inside the constructor, which blocks until the last probe has settled;
 * enumBegin() and enumNext() afterwards only walk the finished mFound. Subnet entries go through a
 * broadcast that yields adapter addresses, single hosts go straight to startProbe(). Probes in
 * flight collect in a list the constructor owns and passes along, and flushTcpConnects() moves the
 * successful ones into mFound when a batch is full and once more at the end. A malformed entry or
 * a subnet whose socket fails is logged and skipped, so the rest is still searched.
 */
#include "paddriver/transport/net/tcp_enumerator.h"

#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "paddriver/support/pad_configuration.h"
#include "paddriver/transport/net/udp_broadcast.h"
#include "paddriver/vocabulary/pad_vocabulary.h"
#include "utility/lprintf.h"

namespace {

constexpr uint32_t kDefaultTimeoutMs = 200;
constexpr int kLongestAnswerWaitMs = 1000;  // when the time-out is 0 or less
// Every interface's subnet, at the pads' port.
const std::string kEveryInterface = "0.0.0.0/0:" + std::to_string(padvocab::kNetworkPadPort);
const char kSeparators[] = " \t\r\n,;";

// Broadcasts on the subnet, waits the time-out for answers and adds the
// adapters found to the list; throws when the socket cannot be opened.
void collectAdapters(int timeoutMs, const IpAdress& subnet, std::vector<IpAdress>& addresses)
{
    IpAdress broadcastTo = subnet;
    broadcastTo.setBroadcast(true);
    // Collects answers in its received() while this thread sleeps, so it has to live until
    // mergeFound() has copied them out.
    UdpBroadcast broadcast(broadcastTo, timeoutMs);
    // The constructor hands in a positive time-out already; the fallback serves callers of the
    // public enumDomain() overloads, who may pass 0 or less.
    const int waitMs = timeoutMs > 0 ? timeoutMs : kLongestAnswerWaitMs;
    const auto start = std::chrono::steady_clock::now();
    // A fixed pause, the answer window: any number of adapters may answer,
    // and none says it was the last.
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    const long waited = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    lprintf3("%s(%s): waited for Broadcast answer %lu msecs\n", "TcpEnumerator::enumDomain",
             subnet.toString().c_str(), static_cast<unsigned long>(waited));
    broadcast.mergeFound(addresses);
}

}  // namespace

TcpEnumerator::TcpEnumerator(PadConfiguration& configuration)
{
    const char* function = "TcpEnumerator::TcpEnumerator";
    uint32_t timeout = kDefaultTimeoutMs;
    // Read unsigned but tested as signed below: 4294967295 becomes -1 and is treated like 0.
    configuration.getValue("TavrineTimeout", timeout);
    // A time-out of 0 or less waits 1000 ms for answers and for each probe.
    const int timeoutMs = static_cast<int>(timeout) > 0 ? static_cast<int>(timeout) : kLongestAnswerWaitMs;
    std::string hosts;
    configuration.getValue("PadHosts", hosts);

    Probes pending;
    // Set before an entry is parsed, so a list of nothing but malformed entries does not fall back
    // to searching every interface.
    bool anyEntry = false;
    for (size_t start = hosts.find_first_not_of(kSeparators); start != std::string::npos;
         start = hosts.find_first_not_of(kSeparators, start)) {
        // The last entry has no separator after it: find_first_of() then gives npos, the largest
        // size_t, and min() turns that into the end of the string.
        const size_t end = std::min(hosts.find_first_of(kSeparators, start), hosts.size());
        const std::string entry = hosts.substr(start, end - start);
        // Has to move on before the parse, or the continue for a malformed entry would read the
        // same entry forever.
        start = end;
        anyEntry = true;
        lprintf4("%s(): pushing IP-Address %s\n", function, entry.c_str());
        IpAdress address;
        try {
            address = IpAdress(entry.c_str(), entry.size());
        } catch (const std::exception&) {
            lprintf3("%s(%*.*s): misformed TCPIP Address\n", function, static_cast<int>(entry.size()),
                     static_cast<int>(entry.size()), entry.c_str());
            continue;
        }
        if (address.isDomain()) {
            enumDomain(timeoutMs, address, pending);
        } else {
            startProbe(address, timeoutMs, pending);
        }
    }
    if (!anyEntry)
        enumDomain(timeoutMs, IpAdress(kEveryInterface.c_str(), 0), pending);
    // Settles the last, partly filled batch: of eleven hosts, startProbe() flushes ten when the
    // eleventh comes, and that one is left for here.
    flushTcpConnects(pending);
}

TcpEnumerator::~TcpEnumerator() = default;

int TcpEnumerator::enumBegin()
{
    mPosition = 0;
    return 0;
}

bool TcpEnumerator::enumNext(IpAdress& address)
{
    if (mPosition >= static_cast<int>(mFound.size()))
        return false;
    address = mFound[static_cast<size_t>(mPosition++)];
    return true;
}

void TcpEnumerator::enumEnd() {}

void TcpEnumerator::enumDomain(int timeoutMs, const IpAdress& subnet, Probes& pending)
{
    try {
        std::vector<IpAdress> adapters;
        collectAdapters(timeoutMs, subnet, adapters);
        for (const IpAdress& adapter : adapters)
            startProbe(adapter, timeoutMs, pending);
    } catch (const std::exception&) {
        lprintf2("%s(): exception while searching for devices\n", "TcpEnumerator::enumDomain");
    }
    // A batch filled exactly by the last adapter is settled now; a smaller rest stays pending for
    // the caller to flush.
    if (static_cast<int>(pending.size()) >= mBatchSize)
        flushTcpConnects(pending);
}

void TcpEnumerator::enumDomain(int timeoutMs, const IpAdress& subnet, std::vector<IpAdress>& addresses)
{
    try {
        // Merging is the last step in there, so a socket that fails to open leaves the list as it
        // was.
        collectAdapters(timeoutMs, subnet, addresses);
    } catch (const std::exception&) {
        lprintf2("%s(): exception while searching for devices\n", "TcpEnumerator::enumDomain");
    }
}

void TcpEnumerator::startProbe(const IpAdress& address, int timeoutMs, Probes& pending)
{
    // Making room before adding keeps the list at mBatchSize probes or fewer.
    if (static_cast<int>(pending.size()) >= mBatchSize)
        flushTcpConnects(pending);
    pending.push_back(std::make_unique<CTcpIp>(address, timeoutMs));
    pending.back()->start();
}

void TcpEnumerator::flushTcpConnects(Probes& pending)
{
    for (std::unique_ptr<CTcpIp>& probe : pending) {
        // Blocks until this probe has settled. The others go on connecting meanwhile, so a whole
        // batch costs about one time-out, and reading them in list order keeps the results in
        // start order.
        const int state = probe->settledState();
        if (state == CTcpIp::Connected || state == CTcpIp::Alive) {
            lprintf3("%s(): found a host at address %s\n", "TcpEnumerator::flushTcpConnects",
                     probe->getAddress().toString().c_str());
            mFound.push_back(probe->getAddress());
        }
        probe.reset();
    }
    pending.clear();
}
