#pragma once
// Pieces of the loop tests: a pad listener that keeps the pen packets, a
// 24-bit BMP writer and a binary PPM reader (the pad simulator's dumps).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "paddriver/protocol/apad_listener.h"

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
    // Waits (at most 30 s) for count packets; the packets then.
    std::vector<HX_WINTAB_PACKET> waitPackets(size_t count)
    {
        std::unique_lock<std::mutex> guard(mLock);
        mChanged.wait_for(guard, std::chrono::seconds(30), [&] { return mPackets.size() >= count; });
        return mPackets;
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

}  // namespace zerr::testing
