// The endpoint with a fake pad: an 800x480 RGB565 zlib image from its first
// packet to the pad (target under 20 ms), and an input report from the
// pad's read to the channel write (target p99 under 200 us).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "vcclient/testing/fake_pad_backend.h"
#include "vcclient/testing/recording_endpoint.h"
#include "vcclient/testing/recording_tavrine.h"

namespace zerr::testing {
namespace {

using Clock = std::chrono::steady_clock;

EndpointOptions fakeOptions(const std::shared_ptr<FakePad>& pad)
{
    EndpointOptions options;
    options.backend = [pad] { return std::make_unique<FakePadBackend>(pad); };
    return options;
}

// The packets of the server end for one SET FEATURE message: fragments of
// 1595 bytes while 1596 or more remain, then the rest as type 2.
std::vector<Bytes> channelPackets(const Bytes& report)
{
    std::vector<Bytes> packets;
    size_t offset = 0;
    for (; report.size() - offset >= 1596; offset += 1595) {
        Bytes packet = {0xFF};
        packet.insert(packet.end(), report.begin() + offset, report.begin() + offset + 1595);
        packets.push_back(packet);
    }
    Bytes last = {0x02};
    last.insert(last.end(), report.begin() + offset, report.end());
    packets.push_back(last);
    return packets;
}

void ZlibImageToThePad(benchmark::State& state)
{
    auto pad = std::make_shared<FakePad>();
    pad->bulk = state.range(0) != 0;
    RecordingEndpoint endpoint(fakeOptions(pad));
    endpoint.deliver({0x00, 0x01});
    const Bytes coded = readFixture("colour.z");
    // The image as the device object sends it: pieces of 7084 bytes.
    std::vector<Bytes> packets = channelPackets({0x25, 0x0F});
    for (size_t offset = 0; offset < coded.size(); offset += 7084) {
        const size_t n = std::min<size_t>(7084, coded.size() - offset);
        Bytes piece = {0x26, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
        piece.insert(piece.end(), coded.begin() + offset, coded.begin() + offset + n);
        for (Bytes& packet : channelPackets(piece)) {
            packets.push_back(std::move(packet));
        }
    }
    packets.push_back({0x02, 0x27});
    for (auto _ : state) {
        for (const Bytes& packet : packets) {
            endpoint.deliver(packet);
        }
        state.PauseTiming();
        if (endpoint.packets().back() != Bytes{0x02, 0x27, 0x01}) {
            state.SkipWithError("the image was not taken");
        }
        endpoint.clear();
        std::lock_guard<std::mutex> guard(pad->lock);
        pad->writes.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(ZlibImageToThePad)->ArgName("bulk")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Timestamps each input report's channel write.
class TimingEndpoint : public VirtualChannelTavrine {
public:
    explicit TimingEndpoint(EndpointOptions options) : VirtualChannelTavrine(std::move(options)) {}
    ~TimingEndpoint() override { shutdown(); }
    bool write(const uint8_t* data, uint32_t) override
    {
        if (data[0] == 0x03) {
            std::lock_guard<std::mutex> guard(mLock);
            mWritten.push_back(Clock::now());
            mChanged.notify_all();
        }
        return true;
    }
    Clock::time_point waitWrite(size_t index)
    {
        std::unique_lock<std::mutex> guard(mLock);
        mChanged.wait(guard, [&] { return mWritten.size() > index; });
        return mWritten[index];
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<Clock::time_point> mWritten;
};

void InputReportLatency(benchmark::State& state)
{
    auto pad = std::make_shared<FakePad>();
    TimingEndpoint endpoint(fakeOptions(pad));
    const Bytes start = {0x00, 0x01};
    endpoint.received(start.data(), 2);
    std::vector<double> latencies;
    size_t index = 0;
    for (auto _ : state) {
        const Clock::time_point pushed = Clock::now();
        pad->push({0x01, 0x81, 0x10, 0x00, 0x20, 0x00, 0x40});
        const Clock::time_point written = endpoint.waitWrite(index++);
        latencies.push_back(std::chrono::duration<double, std::micro>(written - pushed).count());
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
}
BENCHMARK(InputReportLatency)->Iterations(10000)->UseRealTime();

}  // namespace
}  // namespace zerr::testing
