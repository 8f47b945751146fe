// The delay from a device producing a sample to the page reading its chunk,
// over loopback through the whole server (listener, chunk writing, TCP):
// plain JSON chunks, and chunks encrypted with an agreed key in Base64. The
// device produces the next sample once the client has read the last one, so
// every figure is one sample's own way. Counters: median and 99th
// percentile in microseconds over 10,000 samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "connector/devices/capture_device.h"
#include "connector/testing/chunked_stream.h"
#include "connector/testing/ctr_reference.h"
#include "connector/testing/dh_client.h"
#include "connector/testing/test_client.h"
#include "foundation/base/counting_semaphore.h"
#include "foundation/base/thread.h"

namespace {

// At 10,000 samples every sample number is below kRowLength, so x alone carries it and y stays 0.
// A larger count would carry over into y.
const int kSamples = 10000;
const int kRowLength = 60000;

using Clock = std::chrono::steady_clock;

// A device that plays kSamples samples, each when the client asks for it,
// and notes when it produced each one. Sample k carries k in x and y.
class PacedDevice : public CaptureDevice, private de::quorvel::nubex::Thread {
public:
    // All slots exist before the thread runs, so the vector never moves while the device thread
    // writes one slot and the client reads another.
    PacedDevice() : produced(kSamples)
    {
        mInfo.captureWidth = kRowLength;
        mInfo.captureHeight = kRowLength;
        mInfo.pressureLevels = 1024;
    }
    ~PacedDevice() override { stopCapture(); }

    const CaptureDeviceInfo* info() override { return &mInfo; }
    // The listener and the cleared stop flag must be in place before start(), since run() uses
    // both from the new thread.
    bool startCapture(CaptureListener* listener, bool) override
    {
        mListener = listener;
        mStop = false;
        return start();
    }
    // mStop is set before the release, so a thread blocked in next.wait() wakes, sees the flag and
    // returns without producing a sample. Without the release, join() could wait for ever.
    bool stopCapture() override
    {
        mStop = true;
        next.release();
        join();
        return true;
    }
    bool setImage(const de::quorvel::nubex::Image&, bool) override { return true; }
    // The semaphore counts, so a wake that comes before runLoop() is not lost and the loop then
    // returns at once.
    void wake() override { mWake.release(); }
    void runLoop() override { mWake.wait(); }
    const char* getErrorText() override { return ""; }

    std::vector<Clock::time_point> produced;
    de::quorvel::nubex::CountingSemaphore next;  // released by the client

private:
    void run() override
    {
        for (int k = 0; k < kSamples; ++k) {
            next.wait();
            if (mStop)
                return;
            const CaptureSample sample{k % kRowLength, k / kRowLength, 1, k};
            // The time is noted before onSample(), so formatting, encryption and writing all count
            // towards the delay. It also means the slot is filled before its chunk can reach the
            // client.
            produced[static_cast<size_t>(k)] = Clock::now();
            mListener->onSample(&sample);
        }
    }

    CaptureDeviceInfo mInfo;
    CaptureListener* mListener = nullptr;
    std::atomic<bool> mStop{false};
    de::quorvel::nubex::CountingSemaphore mWake;
};

class PacedDevices : public CaptureDevices {
public:
    bool enumerate() override { return true; }
    int getCount() override { return 1; }
    const CaptureDeviceEntry* getEntry(unsigned) override { return &mEntry; }
    CaptureDevice* open(unsigned, bool) override { return device = new PacedDevice(); }
    CaptureDevice* openDefault(bool encrypt) override { return open(0, encrypt); }
    const char* getErrorText() override { return ""; }
    bool wrongDevice() override { return false; }
    void shutdown() override {}

    PacedDevice* device = nullptr;  // owned by the capture server

private:
    CaptureDeviceEntry mEntry;
};

// Turns a chunk back into its sample number: x 5 and y 1 give 5 + 60000 = 60005. A chunk without
// coordinates, such as the final event, gives -1.
int sequenceOf(const std::string& text)
{
    const size_t x = text.find("\"x\":");
    const size_t y = text.find("\"y\":");
    if (x == std::string::npos || y == std::string::npos)
        return -1;
    return std::atoi(text.c_str() + x + 4) + kRowLength * std::atoi(text.c_str() + y + 4);
}

void runCapture(benchmark::State& state, bool encrypted)
{
    PacedDevices devices;
    TestServer server(std::string(), std::string(), "127.0.0.1", &devices);
    StreamClient client(server.port());
    const char* encoding = "Base64";
    std::string up;
    std::string down;
    if (encrypted) {
        DhClient page;
        const std::string answer = client.post("/capture/start", page.startBody(encoding));
        const std::string head = "{\"start\":{\"version\":[1,0],\"B\":\"";
        // Cuts the server's public value out of the answer: what follows the head, less the three
        // closing characters, a quote and two braces.
        const std::string secret = page.secret(answer.substr(head.size(), answer.size() - head.size() - 3));
        // Each direction has its own key, hashed from the one agreed secret with a different
        // letter added.
        up = sha256(secret + "U");
        down = sha256(secret + "D");
    } else {
        client.post("/capture/start", "{}");
    }
    auto request = [&](const std::string& json) {
        if (!encrypted)
            return json;
        const std::string iv = "0123456789abcdef";
        CtrReference cipher(up, iv);
        return toWire(encoding, markerOf(encoding) + iv + cipher.apply(json));
    };
    client.post("/capture", request("{\"action\":\"select\",\"dev\":0}"));
    // Read only after the select request was answered, because open() is what sets the pointer.
    PacedDevice* device = devices.device;

    std::vector<double> delays;
    delays.reserve(kSamples);
    // Kept across chunks, since the cipher stream runs on from one chunk to the next. Only the
    // first chunk brings the marker (2 bytes) and the IV (16 bytes), hence the 18 bytes erased
    // below.
    std::unique_ptr<CtrReference> decipher;
    for (auto _ : state) {
        client.sendPost("/capture", request("{\"action\":\"capture\",\"sampleFormat\":\"json\"}"));
        // The cancel needs a connection of its own, as the capture's response is still being read
        // on the first one.
        StreamClient other(server.port());
        device->next.release();
        client.readStream([&](size_t, const std::string& chunk) {
            const Clock::time_point arrived = Clock::now();
            std::string text = chunk;
            if (encrypted) {
                // Filler blanks can follow the Base64 text and have to go before it is decoded.
                text.erase(text.find_last_not_of(' ') + 1);
                fromWire(encoding, text);
                if (!decipher) {
                    decipher.reset(new CtrReference(down, text.substr(2, 16)));
                    text.erase(0, 18);
                }
                text = decipher->apply(text);
            }
            const int k = sequenceOf(text);
            if (k < 0)
                return;
            delays.push_back(std::chrono::duration<double, std::micro>(arrived - device->produced[static_cast<size_t>(k)]).count());
            // The next sample is released only now, so samples never queue behind each other.
            // After number 9999 the cancel ends the stream.
            if (k + 1 < kSamples)
                device->next.release();
            else
                other.post("/capture", request("{\"action\":\"cancel\"}"));
        });
    }
    if (delays.size() != static_cast<size_t>(kSamples)) {
        state.SkipWithError("samples missing");
        return;
    }
    std::sort(delays.begin(), delays.end());
    // With 10,000 sorted delays this is index 5000, and the 99th percentile below is index 9900.
    state.counters["median_us"] = delays[delays.size() / 2];
    state.counters["p99_us"] = delays[delays.size() * 99 / 100];
    state.counters["max_us"] = delays.back();
    state.counters["samples"] = static_cast<double>(delays.size());
}

void BM_SampleToChunkPlain(benchmark::State& state)
{
    runCapture(state, false);
}
// One iteration is a whole capture. A second one would add to the same delays and fail the count
// check in runCapture.
BENCHMARK(BM_SampleToChunkPlain)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SampleToChunkEncrypted(benchmark::State& state)
{
    runCapture(state, true);
}
BENCHMARK(BM_SampleToChunkEncrypted)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
