/*
 * Checks the padimg commands through runPadimg() with string streams, comparing status and text,
 * and then runs the built program through the shell. Bitmaps are checked in both directions
 * against ImageMagick: it identifies a file made here, and the reader describes a file made by it.
 * The files live in a temporary folder.
 */
#include "paddriver/tools/padimg.h"

#include <gtest/gtest.h>

#include <sstream>

#include "foundation/image/testing/image_test_support.h"

using namespace imagetest;

namespace {

struct Result {
    int status;
    std::string out;
    std::string err;
};

Result padimg(const std::vector<std::string>& arguments)
{
    std::ostringstream out;
    std::ostringstream err;
    const int status = runPadimg(arguments, out, err);
    return {status, out.str(), err.str()};
}

TEST(Padimg, RunLengthCodesHexBytes)
{
    // The first two rows hold the same four zero bytes, whole and split, and must give the same
    // code. An empty argument reaches the encoder and is refused with status 0, while half a byte
    // or a non-digit is a usage error with nothing on out.
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* out;
    } cases[] = {
        {{"rle", "00000000"}, 0, "00 20\n"},
        {{"rle", "00", "00", "0000"}, 0, "00 20\n"},
        {{"rle", "ffFF"}, 0, "C3 FF FF\n"},
        {{"rle", "FFFFFFFFFFFFFFFFFFFFFE"}, 0, "57\n"},
        {{"rle", ""}, 0, "refused\n"},
        {{"rle", "0"}, 2, ""},
        {{"rle", "0G"}, 2, ""},
        {{"rle"}, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.size() > 1 ? c.arguments[1] : "no bytes");
        const Result result = padimg(c.arguments);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err.empty(), c.status == 0);
    }
}

TEST(Padimg, BuildsAndDescribesBitmaps)
{
    TempFolder folder;
    const std::string made = folder.file("made.bmp");
    // 70 bytes are 14 + 40 of headers, 8 of palette and 2 rows of 4; the pixels therefore start at
    // offset 62, as the description below expects.
    Result result = padimg({"newbmp", "10", "2", "c040000080000000", made});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, made + ": 70 bytes\n");
    EXPECT_EQ(identify(readFile(made), "%wx%h %z"), "10x2 1");

    result = padimg({"bmp", made});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "state 2\nwidth 10\nheight 2\ntopdown 0\nbits 1\ncompression 0\nstride 4\noffset 62\n"
              "palette 00FFFFFF 00000000\n");

    // ImageMagick's own file, with a V4 header and the palette after it.
    const std::string checks = folder.file("checks.bmp");
    // Offset 130 comes from 14 + 108 of headers and 8 of palette. The rows need 2 bytes and are
    // padded to 4.
    writeFile(checks, magick("-size 16x3 pattern:checkerboard -type bilevel", "BMP"));
    result = padimg({"bmp", checks});
    EXPECT_EQ(result.out,
              "state 2\nwidth 16\nheight 3\ntopdown 0\nbits 1\ncompression 0\nstride 4\noffset 130\n"
              "palette 00000000 00FFFFFF\n");

    // Status 1 is for well-formed commands that fail: 4 pixel bytes where 8 are needed, a folder
    // that does not exist, a missing input. Status 2 is for arguments that do not parse or match
    // no command.
    const struct {
        std::vector<std::string> arguments;
        int status;
    } failures[] = {
        {{"newbmp", "10", "2", "c0400000", folder.file("short.bmp")}, 1},
        {{"newbmp", "10", "-2", "c0400000", folder.file("negative.bmp")}, 2},
        {{"newbmp", "10", "2", "c04", folder.file("odd.bmp")}, 2},
        {{"newbmp", "10", "2", "c0400000c0400000", folder.file("missing/folder.bmp")}, 1},
        {{"bmp", folder.file("missing.bmp")}, 1},
        {{"bmp"}, 2},
        {{"show", made}, 2},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
        result = padimg(c.arguments);
        EXPECT_EQ(result.status, c.status);
        EXPECT_FALSE(result.err.empty());
    }
}

TEST(Padimg, TheProgramRunsTheCommands)
{
    // The shell's echo puts the exit status into the captured output. Without arguments the
    // program must end with 2; its usage text is discarded.
    const std::string output = run(std::string(PADIMG_PROGRAM) + " rle 0F0F0F0F0F0F0F0F0F0F; echo status $?");
    EXPECT_EQ(output, "CB 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F\nstatus 0\n");
    EXPECT_EQ(run(std::string(PADIMG_PROGRAM) + " 2>/dev/null; echo status $?"), "status 2\n");
}

}  // namespace
