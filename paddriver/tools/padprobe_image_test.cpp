// padprobe's images against the pad simulator's display: what the pad shows
// (its dump) equals the source pixel for pixel, colour sources cut to RGB565;
// the image reports the pad received follow the model, the link and the
// image (mode, chunk sizes, one bulk transfer).
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>

#include "paddriver/tools/testing/padprobe_on_padsim.h"

namespace {

using namespace padprobe_test;

// Runs a shell command of the test (fixed text, paths of its own folder):
// its output and error text.
std::string shell(const std::string& line)
{
    FILE* pipe = popen((line + " 2>&1").c_str(), "r");
    std::string output;
    char buffer[512];
    while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    if (pipe == nullptr || pclose(pipe) != 0) {
        ADD_FAILURE() << line << "\n" << output;
    }
    return output;
}

// ImageMagick's count of differing pixels.
std::string differingPixels(const std::string& one, const std::string& other)
{
    FILE* pipe = popen(("compare -metric AE " + one + " " + other + " null: 2>&1").c_str(), "r");
    char buffer[128] = {};
    const bool read = pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr;
    if (pipe != nullptr) {
        pclose(pipe);
    }
    return read ? buffer : "(compare failed)";
}

// The source as the pad can show it: each component cut to RGB565 (at 8
// bits per component first; this ImageMagick keeps 16-bit quanta).
std::string cutToRgb565(const std::string& source)
{
    const std::string cut = source + ".565.ppm";
    shell("convert " + source + " -depth 8 ppm:- | convert ppm:- -channel R,B -evaluate And 63736 "
          "-channel G -evaluate And 64764 +channel " + cut);
    return cut;
}

unsigned hexByte(const std::string& line, size_t index)
{
    return unsigned(std::stoul(line.substr(3 * index, 2), nullptr, 16));
}

// Every image piece [0x26, length LE16, data, padding] has at most chunk - 3
// bytes of data; with chunk 256 each message is 256 bytes long, with big
// chunks as long as its data and the 3 header bytes.
void expectPieces(const Lines& log, int chunk)
{
    for (const std::string& line : log) {
        if (line.compare(0, 3, "26 ") != 0) {
            continue;
        }
        const size_t bytes = (line.size() + 1) / 3;
        const unsigned length = hexByte(line, 1) | hexByte(line, 2) << 8;
        EXPECT_LE(length, unsigned(chunk - 3));
        EXPECT_EQ(chunk == 256 ? 256u : length + 3, bytes);
    }
}

class ImageOnPadsim : public PadprobeOnPadsim {
protected:
    static constexpr int kImageReplyTimeoutMs = 10000;

    void startDisplay(const std::string& model, Link link)
    {
        std::filesystem::remove_all(mFolder / "dump");
        std::filesystem::remove(mFolder / "pad.log");
        std::filesystem::create_directories(mFolder / "dump");
        startPad(model, link, {"--dump", mFolder / "dump"});
    }
    // padprobe image; the pad's dump of it. The pad's readiness after an
    // image is asked behind the image: on a serial line the request waits in
    // the port's output until the pad has read every piece (some 880 KB of
    // frames for a raw colour picture), which a loaded machine's pad
    // simulator takes seconds over. The reply time-out bounds that wait and
    // padprobe's wait at its end for the port to send what it holds.
    std::string show(const std::string& file, int number)
    {
        int status = -1;
        const Lines out =
            run({"--config", "TavrineTimeout=" + std::to_string(kImageReplyTimeoutMs), "image", file}, status);
        EXPECT_EQ(0, status);
        EXPECT_TRUE(contains(out, "putImage 0"));
        const std::string pbm = mFolder / ("dump/image-" + std::to_string(number) + ".pbm");
        return std::filesystem::exists(pbm) ? pbm : mFolder / ("dump/image-" + std::to_string(number) + ".ppm");
    }
    // ImageMagick's picture: arguments end with the output format ("BMP3:").
    std::string picture(const std::string& name, const std::string& arguments)
    {
        const std::string file = mFolder / name;
        shell("convert " + arguments + file);
        return file;
    }
};

TEST_F(ImageOnPadsim, MonochromeImagesShowPixelForPixel)
{
    const struct {
        const char* model;
        Link link;
        const char* size;
        const char* mode;
        int chunk;
    } cases[] = {
        {"STU-430", Pty, "320x200", "image mode=1 ", 256},   // zlib is smaller
        {"STU-430", Usb, "320x200", "image mode=1 ", 256},
        {"STU-520", Pty, "800x480", "image mode=1 ", 7087},  // compressed transfers, big chunks off USB
        {"STU-520", Usb, "800x480", "image mode=1 ", 256},
        {"STU-430", Tcp, "320x200", "image mode=1 ", 256},
        {"STU-520", Tcp, "800x480", "image mode=1 ", 7087},
    };
    for (const auto& shown : cases) {
        SCOPED_TRACE(std::string(shown.model) + (shown.link == Pty ? " pty" : shown.link == Usb ? " usb" : " tcp"));
        startDisplay(shown.model, shown.link);
        const std::string source = picture("mono.bmp", std::string("-size ") + shown.size +
                                                           " xc:white -fill black -draw 'circle 100,100 100,30' "
                                                           "-draw 'rectangle 0,0 40,20' -type bilevel BMP3:");
        EXPECT_EQ("0", differingPixels(source, show(source, 1)));
        const Lines log = padLog();
        EXPECT_EQ(1u, std::count_if(log.begin(), log.end(),
                                    [&](const std::string& l) { return l.compare(0, 13, shown.mode) == 0; }));
        expectPieces(log, shown.chunk);
        mPad.reset();
    }
}

TEST_F(ImageOnPadsim, ColourImagesShowInRgb565)
{
    startDisplay("STU-540", Usb);
    const std::string base = picture("c24.bmp", "-size 800x480 gradient:red-blue -fill '#3C9A5F' "
                                                "-draw 'rectangle 10,10 300,200' -type TrueColor BMP3:");
    const std::string sources[] = {
        base,
        picture("c32.bmp", base + " -type TrueColorAlpha BMP:"),
        picture("c8.bmp", base + " -colors 200 -type Palette -compress None BMP3:"),
        picture("c4.bmp", base + " -colors 16 -type Palette -compress None BMP3:"),
    };
    int number = 0;
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        EXPECT_EQ("0", differingPixels(cutToRgb565(source), show(source, ++number)));
    }
    // Raw colour as one bulk transfer each.
    const Lines log = padLog();
    EXPECT_EQ(4, std::count(log.begin(), log.end(), "image mode=18 coded=768000 pieces=1"));
    EXPECT_EQ(4, std::count(log.begin(), log.end(), "bulk 768000 bytes"));
    mPad.reset();

    // Off USB: zlib for the colour display (mode 3); raw colour where zlib is
    // not smaller, in chunks (mode 0x02).
    startDisplay("STU-540", Pty);
    EXPECT_EQ("0", differingPixels(cutToRgb565(base), show(base, 1)));
    const std::string noise = picture("noise.bmp", "-size 800x480 xc: +noise Random -type TrueColor BMP3:");
    EXPECT_EQ("0", differingPixels(cutToRgb565(noise), show(noise, 2)));
    const Lines chunked = padLog();
    EXPECT_EQ(1, std::count_if(chunked.begin(), chunked.end(),
                               [](const std::string& l) { return l.compare(0, 13, "image mode=3 ") == 0; }));
    EXPECT_EQ(1, std::count(chunked.begin(), chunked.end(), "image mode=2 coded=768000 pieces=109"));
    expectPieces(chunked, 7087);
    mPad.reset();

    // Over TCP the colour display gets zlib too (mode 3).
    startDisplay("STU-540", Tcp);
    EXPECT_EQ("0", differingPixels(cutToRgb565(base), show(base, 1)));
    const Lines network = padLog();
    EXPECT_EQ(1, std::count_if(network.begin(), network.end(),
                               [](const std::string& l) { return l.compare(0, 13, "image mode=3 ") == 0; }));
}

TEST_F(ImageOnPadsim, EmptyImageClearsAndACaptureShowsItsDialog)
{
    startDisplay("STU-540", Usb);
    int status = -1;
    const std::string empty = mFolder.write("empty", "");
    Lines out = run({"image", empty}, status);
    EXPECT_TRUE(contains(out, "putImage 0"));
    Lines log = padLog();
    EXPECT_TRUE(contains(log, "20 00"));
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const std::string& l) { return l.compare(0, 3, "25 ") == 0; }));

    const std::string dialog = picture("dialog.bmp", "-size 800x480 xc:'#F0F0F0' -fill '#2050A0' "
                                                    "-draw 'rectangle 600,400 780,460' -type TrueColor BMP3:");
    captureStroke({"capture", "1", "--image", dialog}, 1, status);
    EXPECT_EQ(0, status);
    captureStroke({"--config", "EncryptData=1", "capture", "1", "--image", dialog}, 1, status);
    EXPECT_EQ(0, status);
    EXPECT_EQ("0", differingPixels(cutToRgb565(dialog), mFolder / "dump/image-1.ppm"));
    EXPECT_EQ("0", differingPixels(cutToRgb565(dialog), mFolder / "dump/image-2.ppm"));
}

}  // namespace
