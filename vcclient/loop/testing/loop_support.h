#pragma once
// Pieces of the loop tests: a pad listener that keeps the pen packets, a
// 24-bit BMP writer and a binary PPM reader (the pad simulator's dumps), the
// pad simulator started in a test's folder, and an image and a stroke sent
// through the pad device object.
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "paddriver/protocol/device/apad_listener.h"
#include "paddriver/protocol/device/wtvdevice.h"
#include "paddriver/transport/testing/padsim_process.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"

namespace zerr::testing {

using Bytes = std::vector<uint8_t>;

class CountingListener : public APadListener {
public:
    void screenEvent(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void pointEvent(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void SendStatusUpdate(int32_t, int32_t) override {}
    void tabletEvent(const HX_WINTAB_PACKET* packet) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mPackets.push_back(*packet);
        mChanged.notify_all();
    }
    // Waits, bounded, for count packets; the packets then.
    std::vector<HX_WINTAB_PACKET> waitPackets(size_t count)
    {
        harvox::testing::waitUntil(mLock, mChanged, [&] { return packets().size() >= count; });
        return packets();
    }
    std::vector<HX_WINTAB_PACKET> packets()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mPackets;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mPackets.clear();
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<HX_WINTAB_PACKET> mPackets;
};

// A 24-bit BMP of the RGB pixels (top row first in pixels).
inline std::string bmp(const Bytes& pixels, int width, int height)
{
    const uint32_t row = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
    const uint32_t size = 54 + row * static_cast<uint32_t>(height);
    std::string file(size, '\0');
    auto put = [&](size_t at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            file[at + i] = static_cast<char>(value >> (8 * i));
        }
    };
    file[0] = 'B';
    file[1] = 'M';
    put(2, size, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<uint32_t>(width), 4);
    put(22, static_cast<uint32_t>(height), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(34, row * static_cast<uint32_t>(height), 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* rgb = &pixels[(static_cast<size_t>(y) * width + x) * 3];
            const size_t at = 54 + static_cast<size_t>(height - 1 - y) * row + static_cast<size_t>(x) * 3;
            file[at] = static_cast<char>(rgb[2]);
            file[at + 1] = static_cast<char>(rgb[1]);
            file[at + 2] = static_cast<char>(rgb[0]);
        }
    }
    return file;
}

// The pixels of a binary PPM ("P6 W H 255", then RGB).
inline Bytes ppmPixels(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    in >> magic >> width >> height >> maximum;
    in.get();
    Bytes pixels(static_cast<size_t>(width) * height * 3);
    in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    return magic == "P6" && in ? pixels : Bytes();
}

// Points the process's run folder, registry store, trace file ("zerr.txt")
// and USB backend into the folder and starts the pad simulator there: an
// STU-540 on the simulated USB link, its log "pad.log", its image dumps below
// "dump". Null when the simulator does not come up.
inline std::unique_ptr<PadsimProcess> startLoopPad(const harvox::testing::TemporaryFolder& folder, const char* client)
{
    setenv("HARVOX_RUN_DIR", (folder / "run").c_str(), 1);
    setenv("HARVOX_REGISTRY_DIR", folder.path().c_str(), 1);
    setenv("HARVOX_DEBUG_OUTPUT", (folder / "zerr.txt").c_str(), 1);
    setenv("HARVOX_CLIENT_NAME", client, 1);
    setenv("HARVOX_USB_BACKEND", ("sim:" + (folder / "usb.sock")).c_str(), 1);
    std::filesystem::create_directories(folder / "dump");
    auto pad = std::make_unique<PadsimProcess>(std::vector<std::string>{
        "--model", "STU-540", "--usb", folder / "usb.sock", "--log", folder / "pad.log", "--dump", folder / "dump"});
    return pad->waitFor("ready usb ").empty() ? nullptr : std::move(pad);
}

// Puts 800 x 480 colour noise (RGB565 values, which do not compress) on the
// pad; true when the simulator's first dump shows exactly these pixels.
inline bool noiseImageArrivesIntact(WTVDevice& device, const harvox::testing::TemporaryFolder& folder, unsigned seed)
{
    Bytes pixels(800 * 480 * 3);
    std::mt19937 noise(seed);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<uint8_t>(noise() & (i % 3 == 1 ? 0xFC : 0xF8));
    }
    const std::string file = bmp(pixels, 800, 480);
    if (device.putImage(reinterpret_cast<const uint8_t*>(file.data()), static_cast<int>(file.size())) != 0) {
        return false;
    }
    const std::string dump = folder / "dump/image-1.ppm";
    // The simulator writes the dump while the test looks.
    return harvox::testing::waitUntil([&] { return ppmPixels(dump) == pixels; }, harvox::testing::kWaitBound,
                                      std::chrono::milliseconds(50));
}

// Captures a stroke of count samples played by the simulator; the number of
// pen packets that arrived, in order of their serial numbers, and at most
// count.
inline size_t strokeArrivesInOrder(WTVDevice& device, PadsimProcess& pad, CountingListener& listener,
                                   const harvox::testing::TemporaryFolder& folder, size_t count)
{
    if (device.startAcquire("") != 0 || !pad.playStroke(folder / "stroke.txt", static_cast<int>(count))) {
        return 0;
    }
    const std::vector<HX_WINTAB_PACKET> packets = listener.waitPackets(count);
    device.stopAcquire();
    size_t inOrder = packets.empty() ? 0 : 1;
    while (inOrder < packets.size() && inOrder < count &&
           packets[inOrder].pkSerialNumber == packets[inOrder - 1].pkSerialNumber + 1) {
        ++inOrder;
    }
    return inOrder;
}

}  // namespace zerr::testing
