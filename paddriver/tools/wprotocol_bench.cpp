// GET 0x03 (status) round trips through each transport to the pad
// simulator: from sendMessage to the answer at the listener, 2,000 times;
// median and 99th percentile in milliseconds, in three rounds.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "paddriver/transport/testing/com_port_map.h"
#include "paddriver/transport/testing/padsim_process.h"
#include "paddriver/transport/serial/wserial_protocol.h"
#include "paddriver/transport/net/wtcp_protocol.h"
#include "paddriver/transport/usb/wusb_protocol.h"
#include "paddriver/vocabulary/pad_vocabulary.h"
#include "platform/testing/benchmark_rounds.h"
#include "platform/testing/temporary_folder.h"

namespace {

// Counts status answers and wakes the waiting sender at once.
class AnswerCounter : public WProtocolListener {
public:
    // Runs when a transport delivers a message, which must hold at least one byte because the
    // first one is read unconditionally. Anything not starting with 0x03 leaves the count alone,
    // so other traffic cannot end a wait early.
    int processMessage(const uint8_t* data, unsigned length) override
    {
        if (data[0] == 0x03) {
            // The count changes under the same lock that waitBeyond tests it under, so a wake-up
            // cannot fall between the sender's test and its sleep.
            std::lock_guard<std::mutex> lock(mLock);
            ++mAnswers;
            mAnswered.notify_all();
        }
        return static_cast<int>(length);
    }
    int confirmMessage(const uint8_t*, unsigned) override { return 0; }
    int getAckTimeout() override { return 1000; }
    void requestStatus() override {}
    void transportError(int) override {}
    void acquisitionStarted() override {}
    void acquisitionStopped() override {}

    // Waits (at most 2 s) until more than count answers came.
    bool waitBeyond(long count)
    {
        std::unique_lock<std::mutex> lock(mLock);
        // The test is on the count, not on the wake-up, so an answer that came before the wait
        // began still ends it at once: with count 41 and mAnswers already 42 it returns true
        // without sleeping. False means the 2 s passed.
        return mAnswered.wait_for(lock, std::chrono::seconds(2), [&] { return mAnswers > count; });
    }
    long answers()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mAnswers;
    }

private:
    std::mutex mLock;
    std::condition_variable mAnswered;
    long mAnswers = 0;
};

// The values index the arguments array in PadLink, so both must keep the same order.
enum Link { kUsb, kPty, kTcp };

// A simulated STU-540 on the link and the transport to it.
struct PadLink {
    // Any step that fails leaves protocol null, which connected() reports as false; nothing is
    // thrown here for it. The environment is set before the simulator starts so that the child
    // process inherits it.
    explicit PadLink(Link link) : folder("wprotocol_bench")
    {
        setenv("HARVOX_RUN_DIR", (folder / "run").c_str(), 1);
        setenv("HARVOX_REGISTRY_DIR", (folder / "registry").c_str(), 1);
        const std::string socket = folder / "usb.sock";
        const std::vector<std::string> arguments[] = {
            {"--model", "STU-540", "--usb", socket},
            {"--model", "STU-540", "--pty", folder / "pad"},
            {"--model", "STU-540", "--tcp", "127.0.0.1:0"},
        };
        pad = std::make_unique<PadsimProcess>(arguments[link]);
        // What follows the prefix is the address to use: the device path for the pty, host and
        // port for TCP, where port 0 lets the system pick a free one known only from this line.
        const std::string ready = pad->waitFor(link == kUsb ? "ready usb " : link == kPty ? "ready pty " : "ready tcp ");
        if (ready.empty()) {
            return;
        }
        if (link == kUsb) {
            setenv("HARVOX_USB_BACKEND", ("sim:" + socket).c_str(), 1);
            std::vector<std::string> identifiers;
            CHid::findDevices(padvocab::usb::kVendorId, padvocab::usb::kStu540, identifiers);
            if (identifiers.size() == 1) {
                protocol = std::make_unique<WUsbProtocol>(0, identifiers[0].c_str(), &listener);
            }
        } else if (link == kPty) {
            mapComPort(ready, 9);
            protocol = std::make_unique<WSerialProtocol>(9, &listener);
        } else {
            protocol = std::make_unique<WTcpProtocol>(ready.c_str(), 1000, &listener);
        }
        if (protocol != nullptr) {
            protocol->start();
        }
    }
    // The transport ends before the simulator it talks to, and the variables are cleared only when
    // both are gone, so the next link starts from a clean environment.
    ~PadLink()
    {
        protocol.reset();
        pad.reset();
        unsetenv("HARVOX_USB_BACKEND");
        unsetenv("HARVOX_REGISTRY_DIR");
        unsetenv("HARVOX_RUN_DIR");
    }
    bool connected() { return protocol != nullptr && protocol->isConnected(); }

    harvox::testing::TemporaryFolder folder;
    std::unique_ptr<PadsimProcess> pad;
    // Declared before protocol, which keeps its address, so it is destroyed after it.
    AnswerCounter listener;
    std::unique_ptr<WProtocol> protocol;
};

void BM_GetStatusRoundTrip(benchmark::State& state, Link kind)
{
    // Built outside the timed loop, so starting the simulator and connecting are in no sample.
    PadLink link(kind);
    if (!link.connected()) {
        state.SkipWithError("the transport did not connect to the simulator");
        return;
    }
    const int flags = WTVTransmitMessage::IsGetFeature | (kind == kPty ? WTVTransmitMessage::IsCrc : 0);
    const uint8_t get[] = {0x80, 0x03};
    std::vector<double> samples;
    for (auto _ : state) {
        // Must be read before the send: a quick answer counted first would make waitBeyond wait
        // for a second one.
        const long before = link.listener.answers();
        const auto start = std::chrono::steady_clock::now();
        link.protocol->sendMessage(get, sizeof get, flags);
        if (!link.listener.waitBeyond(before)) {
            state.SkipWithError("an answer did not come");
            return;
        }
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(samples.begin(), samples.end());
    // Indexes into the sorted samples: of 2,000, the median is index 1000 (the upper of the two
    // middle ones) and the 99th percentile index 1980, with 19 samples above it.
    state.counters["p50_ms"] = samples[samples.size() / 2];
    state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}
// Three rounds, each link once a round, so that the links compared meet the
// same load.
const bool registered = [] {
    using harvox::testing::BenchmarkCase;
    const auto of = [](Link link) {
        return [link](benchmark::State& state) { BM_GetStatusRoundTrip(state, link); };
    };
    harvox::testing::registerRounds(
        "BM_GetStatusRoundTrip", 3,
        {BenchmarkCase{"usb", of(kUsb)}, BenchmarkCase{"pty", of(kPty)}, BenchmarkCase{"tcp", of(kTcp)}},
        [](benchmark::internal::Benchmark* b) {
            // Real time, because the round trip is mostly spent waiting on other threads and the
            // simulator, which this thread's CPU time would miss.
            b->Iterations(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
        });
    return true;
}();

}  // namespace
