// Throughput of the TCP carrier to a loopback sink.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "paddriver/transport/net/tcp_carrier.h"

namespace {

// A whole multiple of the 65536-byte block, so 128 blocks queue exactly this many bytes and the
// running total of expected bytes stays exact.
constexpr size_t kBytes = 8u << 20;

class CountingTcp : public CTcpIp {
public:
    // The counter is initialised before this body runs, so the connection thread can report into
    // it at once.
    explicit CountingTcp(const std::string& address) : CTcpIp(IpAdress(address.c_str(), 0), 1000) { start(); }
    ~CountingTcp() override { stop(); }
    void transmitted(const uint8_t*, int size) override { mTransmitted += static_cast<size_t>(size); }
    std::atomic<size_t> mTransmitted{0};
};

// Accepts one connection and reads everything that arrives.
class Sink {
public:
    // Binds to port 0, so the kernel picks a free port, which getsockname reads back. Listening
    // starts before the thread, so a connect succeeds even before accept runs.
    Sink()
    {
        mListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(mListener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(mListener, 1);
        getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length);
        mPort = ntohs(address.sin_port);
        mThread = std::thread([this] {
            const int client = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
            char buffer[65536];
            ssize_t n = 0;
            while (client >= 0 && (n = recv(client, buffer, sizeof buffer, 0)) > 0) {
                mReceived += static_cast<size_t>(n);
            }
            if (client >= 0) {
                close(client);
            }
        });
    }
    ~Sink()
    {
        // Wakes an accept that is still waiting; the descriptor is closed only after the join,
        // while no thread uses it.
        shutdown(mListener, SHUT_RDWR);
        mThread.join();
        close(mListener);
    }
    std::string text() const { return "127.0.0.1:" + std::to_string(mPort); }
    std::atomic<size_t> mReceived{0};

private:
    int mListener = -1;
    int mPort = 0;
    std::thread mThread;
};

void BM_TcpToLoopbackSink(benchmark::State& state)
{
    // Declared before the carrier and so destroyed after it: the sink's join needs the carrier's
    // end closed to finish recv.
    Sink sink;
    CountingTcp tcp(sink.text());
    const std::string block(65536, 'p');
    size_t expected = 0;
    for (auto _ : state) {
        for (size_t queued = 0; queued < kBytes; queued += block.size()) {
            tcp.trBuffered(reinterpret_cast<const uint8_t*>(block.data()), static_cast<unsigned>(block.size()));
        }
        // The sink's count is never reset, so the third iteration waits for 24 MiB.
        expected += kBytes;
        while (sink.mReceived.load() < expected) {
            usleep(200);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
// Wall time counts because other threads do the transfer while this one sleeps.
BENCHMARK(BM_TcpToLoopbackSink)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
