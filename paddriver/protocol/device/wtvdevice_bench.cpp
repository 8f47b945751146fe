// Encrypted pen samples (report 0x33) through processMessage, as the
// receiving thread hands them over: decryption, decoding, the sequence rule
// and the listener. A 200 Hz pad needs 200 a second; the goal is 500,000.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "paddriver/protocol/testing/probe_device.h"
#include "paddriver/protocol/crypto/wcrypt_algo.h"

namespace {

// Hands the block on unchanged: the cost of the device object alone.
class PlainAlgo : public WCrypt::Algo {
public:
    bool decrypt(const uint8_t* in, uint8_t* out) override
    {
        std::copy(in, in + 16, out);
        return true;
    }
    bool encrypt(const uint8_t* in, uint8_t* out) override { return decrypt(in, out); }
    void reset() override {}
};

class CountingListener : public RecordingPadListener {
public:
    void tabletEvent(const HX_WINTAB_PACKET*) override { ++packets; }
    long packets = 0;
};

void encryptedSamples(benchmark::State& state)
{
    auto pad = std::make_shared<FakePad::Shared>();
    FakePad::identify(*pad, "STU-540");
    pad->status = [] { return 0; };
    CountingListener listener;
    ProbeDevice device(pad, PadConfiguration(), 0, &listener);
    device.setCryptAlgorithm(new PlainAlgo, true);
    if (device.startAcquire("") != 0) {
        state.SkipWithError("no capture");
        return;
    }
    device.setEncryption(true);
    uint8_t report[17] = {0x33, 0x80, 0x12, 0x01, 0x00, 0x02, 0x00, 0, 0, 0, 0};
    uint16_t sequence = 0;
    for (auto _ : state) {
        ++sequence;
        report[9] = static_cast<uint8_t>(sequence >> 8);
        report[10] = static_cast<uint8_t>(sequence);
        benchmark::DoNotOptimize(device.processMessage(report, sizeof report));
    }
    if (listener.packets != static_cast<long>(state.iterations())) {
        state.SkipWithError("samples were lost");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(encryptedSamples);

}  // namespace
