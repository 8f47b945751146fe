/*
 * Writes a binary netpbm file: a text header, then the pixels converted to that format's bit sense
 * or channel width.
 */
#include "padsim/image_dump.h"

#include <fstream>

namespace harvox::padsim {

std::string writeDisplayDump(const std::string& folder, int number, const DisplayImage& image)
{
    const std::string path =
        folder + "/image-" + std::to_string(number) + (image.color ? ".ppm" : ".pbm");
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << (image.color ? "P6\n" : "P4\n") << image.width << ' ' << image.height << '\n';
    if (image.color) {
        file << "255\n";
        for (size_t i = 0; i + 1 < image.pixels.size(); i += 2) {
            // Each channel moves to the top of its byte: 0xF800 gives red 31 << 3 = 248, green 0,
            // blue 0.
            const unsigned v = (image.pixels[i] << 8) | image.pixels[i + 1];
            const char rgb[3] = {static_cast<char>((v >> 11) << 3), static_cast<char>(((v >> 5) & 0x3F) << 2),
                                 static_cast<char>((v & 0x1F) << 3)};
            file.write(rgb, 3);
        }
    } else {
        for (uint8_t byte : image.pixels) {
            // In PBM a 1 bit is black.
            file.put(static_cast<char>(~byte));
        }
    }
    // Closing flushes, so a late write error still shows in the test below.
    file.close();
    return file ? path : std::string();
}

}  // namespace harvox::padsim
