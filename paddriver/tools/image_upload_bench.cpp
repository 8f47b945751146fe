// A full 800 x 480 colour image uploaded to the pad simulator through the
// device object, per link and chunk size: 256-byte chunks (bigchunks=0) and
// 7087-byte chunks (bigchunks=1) over TCP and the pty, one bulk transfer on
// simulated USB. The image is noise, so it goes raw (768,000 bytes, mode
// 0x02 or 0x12). Three rounds, each case once a round; "upload/all_rounds"
// then gives each case's mean over all rounds and TCP's over the pty's.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "paddriver/protocol/device/wtvdevice.h"
#include "paddriver/transport/testing/com_port_map.h"
#include "paddriver/transport/testing/padsim_process.h"
#include "platform/testing/benchmark_rounds.h"
#include "platform/testing/temporary_folder.h"

namespace {

constexpr int kComPort = 9;
constexpr int kWidth = 800;
constexpr int kHeight = 480;

// A 24-bit bottom-up BMP of random pixels.
std::string noiseBitmap()
{
    const uint32_t pixels = kWidth * kHeight * 3;
    const uint32_t size = 54 + pixels;
    std::string file(size, '\0');
    auto put32 = [&file](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            file[at + i] = char(value >> (8 * i));
        }
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, kWidth);
    put32(22, kHeight);
    file[26] = 1;
    file[28] = 24;
    put32(34, pixels);
    std::mt19937 random(7);
    for (size_t i = 54; i < file.size(); ++i) {
        file[i] = char(random());
    }
    return file;
}

// Seconds and uploads of every round so far, by case.
struct Total {
    double seconds = 0;
    int uploads = 0;
};
std::map<std::string, Total>& totals()
{
    static std::map<std::string, Total> all;
    return all;
}

// name: the case's name, under which its times are kept.
void upload(benchmark::State& state, const std::string& name, const char* link, const char* bigChunks)
{
    harvox::testing::TemporaryFolder folder("image_upload");
    setenv("HARVOX_REGISTRY_DIR", (folder / "registry").c_str(), 1);
    setenv("HARVOX_RUN_DIR", (folder / "run").c_str(), 1);
    const std::string linkName = link;
    const std::string target =
        linkName == "usb" ? folder / "usb.sock" : linkName == "tcp" ? std::string("127.0.0.1:0") : folder / "pad";
    PadsimProcess pad({"--model", "STU-540", "--set", std::string("bigchunks=") + bigChunks, "--set", "imagetime=0",
                       "--" + linkName, target});
    const std::string ready = pad.waitFor("ready " + linkName + " ");
    if (ready.empty() || (linkName != "tcp" && ready != target)) {
        state.SkipWithError("the simulator did not start");
        return;
    }
    int port = -1;
    const char* host = nullptr;
    if (linkName == "usb") {
        setenv("HARVOX_USB_BACKEND", ("sim:" + target).c_str(), 1);
    } else if (linkName == "tcp") {
        host = ready.c_str();
        port = 0;
    } else {
        mapComPort(target, kComPort);
        port = kComPort;
    }
    WTVDevice device(nullptr, host, port, PadConfiguration(), 0, nullptr);
    const std::string image = noiseBitmap();
    if (!device.isValid() || device.putImage(reinterpret_cast<const uint8_t*>(image.data()), int(image.size())) != 0) {
        state.SkipWithError("no image");
        return;
    }
    Total& total = totals()[name];
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        device.putImage(reinterpret_cast<const uint8_t*>(image.data()), int(image.size()));
        if (device.getLastResult() != 0) {
            state.SkipWithError("the pad refused the image");
            return;
        }
        total.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++total.uploads;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 2);
}

void allRounds(benchmark::State& state)
{
    const auto mean = [](const std::string& name) {
        const auto found = totals().find(name);
        return found != totals().end() && found->second.uploads > 0
                   ? 1000 * found->second.seconds / found->second.uploads
                   : 0.0;
    };
    for (auto _ : state) {
        for (const auto& kept : totals()) {
            state.counters[kept.first + "_ms"] = mean(kept.first);
        }
        for (const char* chunks : {"_chunk256", "_chunk7087"}) {
            const double tcp = mean(std::string("tcp") + chunks);
            const double pty = mean(std::string("pty") + chunks);
            if (tcp > 0 && pty > 0) {
                state.counters[std::string("tcp_by_pty") + chunks] = tcp / pty;
            }
        }
    }
}

// Three rounds, each case once a round: the comparison of TCP and the pty
// meets the same load.
const bool registered = [] {
    using harvox::testing::BenchmarkCase;
    const auto of = [](const std::string& name, const char* link, const char* bigChunks) {
        return BenchmarkCase{name, [name, link, bigChunks](benchmark::State& state) {
                                 upload(state, name, link, bigChunks);
                             }};
    };
    harvox::testing::registerRounds("upload", 3,
                                    {of("tcp_chunk256", "tcp", "0"), of("pty_chunk256", "pty", "0"),
                                     of("tcp_chunk7087", "tcp", "1"), of("pty_chunk7087", "pty", "1"),
                                     of("usb_bulk", "usb", "0")},
                                    [](benchmark::internal::Benchmark* b) {
                                        b->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
                                    });
    benchmark::RegisterBenchmark("upload/all_rounds", allRounds)->Iterations(1);
    return true;
}();

}  // namespace
