// The image code in a program that finds no usable FreeImage library: it
// runs from a folder without libKVFreeImage_1.so (see CMakeLists.txt).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/image/image.h"

namespace {

namespace fs = std::filesystem;
using de::quorvel::nubex::Image;

// Every operation that binds the library fails with text; rescale and
// rotate, which need an image, find none.
void expectEveryOperationFails(const char* text)
{
    Image image;
    Image other;
    const unsigned char data[] = {'B', 'M', 0, 0};
    uint64_t size = 1;
    EXPECT_FALSE(image.load(data, sizeof data));
    EXPECT_STREQ(image.getErrorText(), text);
    EXPECT_EQ(image.save(3, 0, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_STREQ(image.getErrorText(), text);
    EXPECT_FALSE(image.allocate(2, 2, 24, 0));
    EXPECT_STREQ(image.getErrorText(), text);
    EXPECT_FALSE(image.convertTo(24));
    EXPECT_STREQ(image.getErrorText(), text);
    EXPECT_EQ(image.clone(), nullptr);
    EXPECT_STREQ(image.getErrorText(), text);
    EXPECT_FALSE(image.paste(0, 0, other, 0, 0));
    EXPECT_STREQ(image.getErrorText(), text);
    EXPECT_FALSE(image.rescale(1, 1, 0));
    EXPECT_STREQ(image.getErrorText(), "no image loaded");
    EXPECT_FALSE(image.rotate(90, 0));
    EXPECT_STREQ(image.getErrorText(), "no image loaded");
    EXPECT_EQ(image.getWidth(), 0u);
}

// Runs first: the binding state is shared by the whole process.
TEST(ImageWithoutFreeImage, EveryOperationReportsTheMissingLibrary)
{
    unsetenv("HARVOX_MODULE_DIR");
    // A library that does not load is tried again by every operation.
    for (int attempt = 0; attempt < 2; ++attempt) {
        expectEveryOperationFails("Cannot load KVFreeImage_1.dll, LoadLibrary failed, error 126");
    }
}

TEST(ImageWithoutFreeImage, ALibraryWithoutTheEntryPointsKeepsItsFirstError)
{
    char pattern[] = "/tmp/harvox-nofreeimage-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    fs::copy_file(bin / "libHarvoxTestModule.so", folder / "libKVFreeImage_1.so");
    setenv("HARVOX_MODULE_DIR", folder.c_str(), 1);

    for (int attempt = 0; attempt < 2; ++attempt) {
        expectEveryOperationFails("Function FreeImage_AcquireMemory not found");
    }
    unsetenv("HARVOX_MODULE_DIR");
    fs::remove_all(folder);
}

}  // namespace
