#pragma once
// Helpers of the image tests: a temporary folder, small BMP files written and
// read without the image library, and ImageMagick / libtiff tools run on
// saved files as independent judges.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/image/image.h"
#include "platform/testing/child_program.h"

namespace imagetest {

using Bytes = std::vector<unsigned char>;

class TempFolder {
public:
    TempFolder()
    {
        char pattern[] = "/tmp/harvox-image-XXXXXX";
        path_ = mkdtemp(pattern) != nullptr ? pattern : "";
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a shell command on fixed arguments and temporary paths; its output.
inline std::string run(const std::string& command)
{
    return harvox::testing::ChildProgram({"/bin/sh", "-c", command}).finish().out;
}

// An image made by ImageMagick's convert, e.g. magick("-size 4x3 xc:red", "png").
inline Bytes magick(const std::string& arguments, const std::string& type)
{
    TempFolder folder;
    const std::string path = folder.file("made");
    run("convert " + arguments + " " + type + ":" + path + " 2>/dev/null");
    return readFile(path);
}

// Saves the image and returns the bytes; empty on failure.
inline Bytes saved(de::quorvel::nubex::Image& image, int format, unsigned options)
{
    uint64_t size = 0;
    std::unique_ptr<void, void (*)(void*)> block(image.save(format, options, &size),
                                                 de::quorvel::nubex::Image::freeMemory);
    if (block == nullptr) {
        return Bytes();
    }
    const auto* bytes = static_cast<const unsigned char*>(block.get());
    return Bytes(bytes, bytes + size);
}

// ImageMagick's view of encoded bytes (identify -format).
inline std::string identify(const Bytes& bytes, const std::string& format)
{
    TempFolder folder;
    writeFile(folder.file("image"), bytes);
    return run("identify -format '" + format + "' " + folder.file("image") + " 2>/dev/null");
}

// The pixels of encoded bytes as ImageMagick decodes them: 0xAARRGGBB, rows
// from the top.
inline std::vector<uint32_t> magickPixels(const Bytes& bytes)
{
    TempFolder folder;
    writeFile(folder.file("image"), bytes);
    const std::string raw = run("convert " + folder.file("image") + "[0] -depth 8 rgba:- 2>/dev/null");
    std::vector<uint32_t> pixels;
    for (size_t i = 0; i + 3 < raw.size(); i += 4) {
        const auto b = [&](size_t k) { return uint32_t(static_cast<unsigned char>(raw[i + k])); };
        pixels.push_back((b(3) << 24) | (b(0) << 16) | (b(1) << 8) | b(2));
    }
    return pixels;
}

// An uncompressed bottom-up BMP of 1, 4, 8, 24 or 32 bits per pixel. pixels are
// palette indices (1, 8 bits) or 0xAARRGGBB values, rows from the top.
struct Bitmap {
    int width = 0;
    int height = 0;
    int bits = 0;
    std::vector<uint32_t> palette;  // 0x00RRGGBB
    std::vector<uint32_t> pixels;

    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

inline void put16(Bytes& b, size_t at, uint32_t v)
{
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}

inline void put32(Bytes& b, size_t at, uint32_t v)
{
    put16(b, at, v);
    put16(b, at + 2, v >> 16);
}

inline uint32_t get32(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

inline size_t stride(int width, int bits)
{
    return ((size_t(width) * size_t(bits) + 31) / 32) * 4;
}

inline Bytes encodeBmp(const Bitmap& image)
{
    const size_t paletteBytes = image.palette.size() * 4;
    const size_t offset = 14 + 40 + paletteBytes;
    const size_t rowBytes = stride(image.width, image.bits);
    Bytes b(offset + rowBytes * size_t(image.height), 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, uint32_t(b.size()));
    put32(b, 10, uint32_t(offset));
    put32(b, 14, 40);
    put32(b, 18, uint32_t(image.width));
    put32(b, 22, uint32_t(image.height));
    put16(b, 26, 1);
    put16(b, 28, uint32_t(image.bits));
    put32(b, 46, uint32_t(image.palette.size()));
    for (size_t i = 0; i < image.palette.size(); ++i) {
        put32(b, 54 + 4 * i, image.palette[i]);
    }
    for (int y = 0; y < image.height; ++y) {
        unsigned char* row = &b[offset + rowBytes * size_t(image.height - 1 - y)];
        for (int x = 0; x < image.width; ++x) {
            const uint32_t v = image.at(x, y);
            if (image.bits == 1) {
                row[x / 8] = static_cast<unsigned char>(row[x / 8] | ((v & 1) << (7 - x % 8)));
            } else if (image.bits == 4) {
                row[x / 2] = static_cast<unsigned char>(row[x / 2] | ((v & 15) << (x % 2 != 0 ? 0 : 4)));
            } else if (image.bits == 8) {
                row[x] = static_cast<unsigned char>(v);
            } else {
                for (int k = 0; k < image.bits / 8; ++k) {
                    row[size_t(x) * size_t(image.bits / 8) + size_t(k)] = static_cast<unsigned char>(v >> (8 * k));
                }
            }
        }
    }
    return b;
}

// Reads what encodeBmp writes (and what the library writes uncompressed).
inline Bitmap decodeBmp(const Bytes& b)
{
    Bitmap image;
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') {
        return image;
    }
    const size_t offset = get32(b, 10);
    const size_t headerSize = get32(b, 14);
    image.width = int(get32(b, 18));
    image.height = int(get32(b, 22));
    image.bits = b[28] | (b[29] << 8);
    size_t colors = get32(b, 46);
    if (colors == 0 && image.bits <= 8) {
        colors = size_t(1) << image.bits;
    }
    for (size_t i = 0; i < colors; ++i) {
        image.palette.push_back(get32(b, 14 + headerSize + 4 * i) & 0xFFFFFF);
    }
    const size_t rowBytes = stride(image.width, image.bits);
    for (int y = 0; y < image.height; ++y) {
        const unsigned char* row = &b[offset + rowBytes * size_t(image.height - 1 - y)];
        for (int x = 0; x < image.width; ++x) {
            uint32_t v;
            if (image.bits == 1) {
                v = (row[x / 8] >> (7 - x % 8)) & 1;
            } else if (image.bits == 8) {
                v = row[x];
            } else if (image.bits == 24) {
                const unsigned char* p = row + 3 * x;
                v = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
            } else {
                v = get32(Bytes(row + 4 * x, row + 4 * x + 4), 0);
            }
            image.pixels.push_back(v);
        }
    }
    return image;
}

// A BMP of the given depth filled by f(x, y).
template <typename F>
Bitmap makeBitmap(int width, int height, int bits, std::vector<uint32_t> palette, F f)
{
    Bitmap image;
    image.width = width;
    image.height = height;
    image.bits = bits;
    image.palette = std::move(palette);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.pixels.push_back(f(x, y));
        }
    }
    return image;
}

inline std::vector<uint32_t> greyPalette()
{
    std::vector<uint32_t> palette;
    for (uint32_t i = 0; i < 256; ++i) {
        palette.push_back(i * 0x010101u);
    }
    return palette;
}

// Loads bytes into an image, failing the test when that does not work.
inline void loadInto(de::quorvel::nubex::Image& image, const Bytes& bytes)
{
    ASSERT_TRUE(image.load(bytes.data(), bytes.size())) << image.getErrorText();
}

// The image as the test's own BMP reader sees it after a BMP save.
inline Bitmap contents(de::quorvel::nubex::Image& image)
{
    return decodeBmp(saved(image, 2, 0));
}

}  // namespace imagetest
