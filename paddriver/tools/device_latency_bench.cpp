// Pad-to-listener latency of pen samples per link, plain and encrypted: the
// simulator plays 10,000 samples at 2,000 a second; each sample's time is
// taken where the simulator writes it (its wire log) and where the device
// object hands it to its listener, both on the system's real-time clock.
// Goals for the 99th percentile: USB 2 ms, pty 5 ms, TCP 15 ms. Encrypted
// runs also show the key exchange's time (the host key made beforehand).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "paddriver/protocol/crypto/wcrypt_rsa.h"
#include "paddriver/protocol/device/wtvdevice.h"
#include "paddriver/transport/testing/com_port_map.h"
#include "paddriver/transport/testing/padsim_process.h"
#include "platform/testing/temporary_folder.h"

namespace {

// Both the length of the played stroke and the count the listener waits for. At 2,000 samples a
// second the stroke takes 10,000 / 2,000 = 5 s, well inside the 30 s limit of wait().
constexpr int kSamples = 10000;
constexpr int kComPort = 8;

// The clock of padsim's wire log, which every process reads alike and
// nothing sets.
double monotonicMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Stamps each pen sample as tabletEvent() is called and gives the times to the benchmark through
// wait(); mLock guards mTimes between the two callers.
class TimingListener : public APadListener {
public:
    void screenEvent(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void pointEvent(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void SendStatusUpdate(int32_t, int32_t) override {}
    void tabletEvent(const HX_WINTAB_PACKET*) override
    {
        // Read before the lock is taken, so that time spent waiting for the mutex does not count
        // as latency.
        const double now = monotonicMicroseconds();
        std::lock_guard<std::mutex> lock(mLock);
        mTimes.push_back(now);
        mChanged.notify_all();
    }
    // Blocks until count samples have come since the listener was made, or 30 s have passed. It
    // returns a copy of what is there by then, which can be fewer or more than count, so the
    // caller must check the size.
    std::vector<double> wait(size_t count)
    {
        std::unique_lock<std::mutex> lock(mLock);
        mChanged.wait_for(lock, std::chrono::seconds(30), [&] { return mTimes.size() >= count; });
        return mTimes;
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<double> mTimes;
};

// The times of the simulator's writes after the given time, in order.
std::vector<double> sentTimes(const std::string& wireLog, double after)
{
    std::vector<double> times;
    std::ifstream in(wireLog);
    for (std::string line; std::getline(in, line);) {
        // A log line begins with seconds, link and direction; the rest of it is ignored, and a
        // line that does not parse this way is skipped.
        std::istringstream fields(line);
        double seconds = 0;
        std::string link;
        std::string direction;
        // Seconds become microseconds to match monotonicMicroseconds(): 12.5 is 12,500,000. The
        // cutoff drops what was written while the device was opened and the capture started.
        if (fields >> seconds >> link >> direction && direction == "out" && seconds * 1e6 > after) {
            times.push_back(seconds * 1e6);
        }
    }
    return times;
}

void latency(benchmark::State& state, const char* link, bool encrypted)
{
    harvox::testing::TemporaryFolder folder("device_latency");
    setenv("HARVOX_REGISTRY_DIR", (folder / "registry").c_str(), 1);
    setenv("HARVOX_RUN_DIR", (folder / "run").c_str(), 1);
    const std::string linkName = link;
    std::vector<std::string> arguments{"--model", "STU-540", "--wire-log", folder / "wire.log", "--set",
                                       "playrate=2000"};
    // Port 0 lets the system pick a free TCP port; the address in use comes back in the ready line
    // and becomes the host below.
    const std::string target =
        linkName == "usb" ? folder / "usb.sock" : linkName == "pty" ? folder / "pad" : std::string("127.0.0.1:0");
    arguments.insert(arguments.end(), {"--" + linkName, target});
    PadsimProcess pad(arguments);
    const std::string ready = pad.waitFor("ready " + linkName + " ");
    if (ready.empty()) {
        state.SkipWithError("the simulator did not start");
        return;
    }
    // -1 selects the first USB pad, kComPort the mapped serial port, and 0 goes with a host for
    // TCP.
    int port = 0;
    std::string host;
    if (linkName == "usb") {
        setenv("HARVOX_USB_BACKEND", ("sim:" + target).c_str(), 1);
        port = -1;
    } else if (linkName == "pty") {
        mapComPort(target, kComPort);
        port = kComPort;
    } else {
        host = ready;
    }
    // Declared before the device, which gets a pointer to it, so that it is destroyed after the
    // device.
    TimingListener listener;
    const PadConfiguration configuration =
        encrypted ? PadConfiguration("[WTAVRINE]\nEncryptData = 1\n", "WTAVRINE", nullptr) : PadConfiguration();
    WTVDevice device(nullptr, host.empty() ? nullptr : host.c_str(), port, configuration, 0, &listener);
    // Must come before starting is read, or making the key would count in key_exchange_ms.
    WCrypt::RSAOaep::instance().ensureKeyReady(true);
    const double starting = monotonicMicroseconds();
    if (!device.isValid() || device.startAcquire("") != 0) {
        state.SkipWithError("no capture");
        return;
    }
    if (encrypted) {
        state.counters["key_exchange_ms"] = (monotonicMicroseconds() - starting) / 1000.0;
    }
    const double started = monotonicMicroseconds();
    std::vector<double> received;
    // Written for the one iteration registered below: the listener keeps its times, so a second
    // wait() would be satisfied by the first stroke's samples.
    for (auto _ : state) {
        if (!pad.playStroke(folder / "stroke.txt", kSamples)) {
            state.SkipWithError("the stroke was not played");
            return;
        }
        received = listener.wait(kSamples);
    }
    device.stopAcquire();
    const std::vector<double> sent = sentTimes(folder / "wire.log", started);
    // The i-th arrival is paired with the i-th write, so one lost sample would shift the pairs
    // after it. Extra writes at the end of the log do no harm, hence the looser test on sent.
    if (received.size() != static_cast<size_t>(kSamples) || sent.size() < received.size()) {
        state.SkipWithError("samples were lost");
        return;
    }
    std::vector<double> delays;
    for (size_t i = 0; i < received.size(); ++i) {
        delays.push_back((received[i] - sent[i]) / 1000.0);
    }
    // Once sorted, the delays give percentiles by index: 10,000 / 2 = 5,000 for p50 and 10,000 *
    // 99 / 100 = 9,900 for p99.
    std::sort(delays.begin(), delays.end());
    state.counters["p50_ms"] = delays[delays.size() / 2];
    state.counters["p99_ms"] = delays[delays.size() * 99 / 100];
    state.counters["max_ms"] = delays.back();
}

BENCHMARK_CAPTURE(latency, usb, "usb", false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(latency, pty, "pty", false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(latency, tcp, "tcp", false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(latency, usb_encrypted, "usb", true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(latency, pty_encrypted, "pty", true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(latency, tcp_encrypted, "tcp", true)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
