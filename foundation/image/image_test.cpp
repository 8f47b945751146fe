#include "foundation/image/image.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "foundation/image/testing/image_test_support.h"

namespace {

using de::quorvel::nubex::Image;
using namespace imagetest;

Bitmap pattern24(int width, int height)
{
    return makeBitmap(width, height, 24, {}, [](int x, int y) {
        return 0xFF000000u | uint32_t(x * 40) << 16 | uint32_t(y * 50) << 8 | uint32_t(x * 7 + y * 3);
    });
}

TEST(ImageLoad, DecodesEveryFormatOfTheTable)
{
    const struct {
        const char* type;
        const char* magick;
    } formats[] = {{"bmp3", "BMP3"}, {"gif", "GIF"}, {"jpg", "JPEG"}, {"png", "PNG"}, {"tif", "TIFF"}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.type);
        Image image;
        loadInto(image, magick("-size 5x3 gradient:red-blue -depth 8", f.type));
        EXPECT_EQ(image.getWidth(), 5u);
        EXPECT_EQ(image.getHeight(), 3u);
        EXPECT_STREQ(image.getErrorText(), "");
        // Format 0 saves in the format the image came from. GIFs are read
        // composed onto a true-colour canvas, which the GIF encoder refuses
        // with a message of its own.
        const Bytes again = saved(image, 0, 0);
        if (std::string(f.type) == "gif") {
            EXPECT_TRUE(again.empty());
            EXPECT_STREQ(image.getErrorText(), "Only 1, 4, or 8 bpp images supported");
            continue;
        }
        ASSERT_FALSE(again.empty()) << image.getErrorText();
        const std::string kind = identify(again, "%m");
        EXPECT_EQ(kind.substr(0, 3), std::string(f.magick).substr(0, 3));
    }
}

TEST(ImageLoad, RefusesWhatItCannotOrMustNotDecode)
{
    const Bytes garbage = {'n', 'o', ' ', 'i', 'm', 'a', 'g', 'e', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const struct {
        Bytes data;
        const char* error;
    } cases[] = {
        {garbage, "unknown image format"},
        {Bytes(), "unknown image format"},
        {magick("-size 4x4 xc:red", "ico"), "unsupported image format"},
        {magick("-size 4x4 xc:red", "pcx"), "unsupported image format"},
        {magick("-size 4x4 gradient: -depth 16", "png48"), "unsupported image type"},
    };
    for (const auto& c : cases) {
        Image image;
        loadInto(image, encodeBmp(pattern24(2, 2)));
        EXPECT_FALSE(image.load(c.data.data(), c.data.size()));
        EXPECT_STREQ(image.getErrorText(), c.error);
        EXPECT_EQ(image.getWidth(), 0u);  // the image is empty afterwards
    }
}

// What a page sends can be large: 64 MiB of zero bytes travel as 87 KB of
// zlib. Such data is told from its first bytes, not from all of it: here
// everything past the first page cannot be read at all.
TEST(ImageLoad, TellsTheFormatFromTheFirstBytes)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t size = 64u << 20;
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char*>(mapped) + page, size - page, PROT_NONE), 0);
    Image image;
    EXPECT_FALSE(image.load(mapped, size));
    EXPECT_STREQ(image.getErrorText(), "unknown image format");
    munmap(mapped, size);
}

}  // namespace
