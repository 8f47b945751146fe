// From the simulated module's post to the page reading the sample's chunk:
// the Tolvane module posts 10 000 paced packets from its thread; the pad on
// the capture thread's window turns them into samples, the capture server
// writes each as a JSON chunk, and the client on loopback notes when each
// one arrives. Counters: median and 99th percentile in microseconds.
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "connector/testing/chunked_stream.h"
#include "connector/testing/test_client.h"
#include "padaccess/testing/pad_test_support.h"
#include "connector/devices/tablet_devices.h"
#include "padaccess/wintab/tablet_wintab.h"
#include "platform/testing/temporary_folder.h"

namespace {

using namespace harvox::padaccess;
using pad_test::programFolder;

constexpr int kPackets = 10000;

// The system's own pads, as their family's factory makes them.
class TolvanePad : public KVTabletWintab {
public:
    TolvanePad() { m_capabilities.setModulName("Tolvane"); }
};

KVTabletIF* makeTolvane(const char*)
{
    return new TolvanePad;
}

struct Quiet : Logger {
    void log(const char*) override {}
};

uint64_t nowMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

// Gives the number right behind the key, or -1 if the key is missing. The key has to include its
// quotes and colon, since the digits are read from where it ends: "x": in {"x":12} gives 12.
int valueOf(const std::string& text, const char* key)
{
    const size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + std::char_traits<char>::length(key));
}

void ModulePostToClientChunk(benchmark::State& state)
{
    harvox::testing::TemporaryFolder folder("adapter_bench");
    setenv("HARVOX_MODULE_DIR", (programFolder() + "/simpad/tolvane").c_str(), 1);
    setenv("HARVOX_RUN_DIR", folder.path().c_str(), 1);
    setenv("HARVOX_REGISTRY_DIR", (folder / "registry").c_str(), 1);
    setenv("HARVOX_SIMPAD",
           folder.write("script", "[Tolvane]\npackets " + std::to_string(kPackets) +
                                      " 0.5 0 100 500\n")
               .c_str(),
           1);
    // The null enumerator is enough because the client below selects the default device, not one
    // by number.
    const KVTabletClassTable table = {{"Tolvane", "KVTabletWTavrine", makeTolvane, nullptr}};
    Quiet logger;
    KVTabletDevices devices(&logger, &table);
    TestServer server(std::string(), std::string(), "127.0.0.1", &devices);
    std::vector<double> delays;
    for (auto _ : state) {
        StreamClient client(server.port());
        client.post("/capture/start", "{}");
        client.post("/capture", "{\"action\":\"select\",\"dev\":\"default\"}");
        // Only sent, not awaited: the answer is the stream that readStream() reads below.
        client.sendPost("/capture", "{\"action\":\"capture\",\"sampleFormat\":\"json\"}");
        // RTLD_NOLOAD loads nothing; it yields a handle only if the module is already in the
        // process, so the send times come from the same instance that posts the packets.
        void* module = dlopen((programFolder() + "/simpad/tolvane/libTolvane.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        auto sentAt = reinterpret_cast<uint64_t (*)(size_t)>(dlsym(module, "SimpadSentAt"));
        // Indexed by a sample's x, which serves as the packet's number; 0 means not arrived yet.
        std::vector<uint64_t> arrived(kPackets, 0);
        int count = 0;
        client.readStream([&](size_t, const std::string& chunk) {
            // Taken before the text is searched, so that the parsing does not count as delay.
            const uint64_t now = nowMicroseconds();
            const std::string text = chunkText(chunk);
            const int x = valueOf(text, "\"x\":");
            // Drops samples without pressure and chunks that lack a key (-1), and keeps only the
            // first arrival for each x.
            if (valueOf(text, "\"p\":") > 0 && x >= 0 && x < kPackets && arrived[static_cast<size_t>(x)] == 0) {
                arrived[static_cast<size_t>(x)] = now;
                if (++count == kPackets) {
                    // The first connection is still inside its stream, so the cancel goes over a
                    // second one.
                    StreamClient other(server.port());
                    other.post("/capture", "{\"action\":\"cancel\"}");
                }
            }
        });
        for (size_t i = 0; i < arrived.size() && sentAt != nullptr; ++i) {
            if (arrived[i] != 0 && sentAt(i) != 0) {
                delays.push_back(static_cast<double>(arrived[i] - sentAt(i)));
            }
        }
        client.post("/capture/stop", "{}");
        if (module != nullptr) {
            // Gives back the reference that dlopen() added.
            dlclose(module);
        }
    }
    // The delays add up over all iterations, so this holds only for a single one; a lost packet
    // also ends here instead of flattering the percentiles.
    if (delays.size() != static_cast<size_t>(kPackets)) {
        state.SkipWithError("samples missing");
        return;
    }
    std::sort(delays.begin(), delays.end());
    state.counters["median_us"] = delays[delays.size() / 2];
    // With 10 000 sorted values this is index 9900, so 99 of 100 delays lie before it.
    state.counters["p99_us"] = delays[delays.size() * 99 / 100];
    state.counters["max_us"] = delays.back();
    state.counters["samples"] = static_cast<double>(delays.size());
}
// Real time is measured because the work runs on the server's and the module's threads, not on
// this one.
BENCHMARK(ModulePostToClientChunk)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
