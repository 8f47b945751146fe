// Preparing and coding 800 x 480 display images: zlib of monochrome and
// colour data, and a 24-bit BMP turned into RGB565.
#include "paddriver/protocol/image/wcompress.h"

#include "foundation/image/testing/image_test_support.h"
#include "paddriver/protocol/testing/mono_images.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 480;

// Codes the image (raw rows or a BMP file) as kind asks, again and again.
void codeImage(benchmark::State& state, const std::vector<uint8_t>& image, int kind)
{
    WCompress prepared(kWidth, kHeight);
    if (prepared.setImageData(image.data(), int(image.size())) != 0) {
        state.SkipWithError("image refused");
        return;
    }
    std::string out;
    int code = 0;
    for (auto _ : state) {
        prepared.getCompressedData(kind, out, code);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["coded bytes"] = double(out.size());
}

// A colour dialog: a dark title bar, a light body with a gradient, the
// monochrome dialog's marks in dark blue.
imagetest::Bytes colourDialogBmp()
{
    const std::vector<uint8_t> marks = dialogImage(kWidth, kHeight);
    imagetest::Bitmap bitmap{kWidth, kHeight, 24, {}, {}};
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const bool mark = (marks[size_t(y * (kWidth / 8) + x / 8)] & (0x80 >> (x % 8))) == 0;
            const uint32_t body = 0x00E0E8F0 - uint32_t(y / 40) * 0x00010101;
            bitmap.pixels.push_back(mark ? 0x00102080 : body);
        }
    }
    return imagetest::encodeBmp(bitmap);
}

void BM_ZlibMonochromeDialog(benchmark::State& state)
{
    codeImage(state, dialogImage(kWidth, kHeight), WCompress::kZlib);
}

void BM_ZlibMonochromeNoise(benchmark::State& state)
{
    codeImage(state, noiseImage(kWidth, kHeight), WCompress::kZlib);
}

void BM_SmallerOfRawAndZlibMonochromeDialog(benchmark::State& state)
{
    codeImage(state, dialogImage(kWidth, kHeight), WCompress::kSmaller);
}

void BM_LoadColourBitmap(benchmark::State& state)
{
    const imagetest::Bytes file = colourDialogBmp();
    WCompress image(kWidth, kHeight);
    for (auto _ : state) {
        benchmark::DoNotOptimize(image.setImageData(file.data(), int(file.size())));
    }
}

void BM_ZlibColourDialog(benchmark::State& state)
{
    codeImage(state, colourDialogBmp(), WCompress::kZlib);
}

BENCHMARK(BM_ZlibMonochromeDialog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibMonochromeNoise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallerOfRawAndZlibMonochromeDialog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadColourBitmap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibColourDialog)->Unit(benchmark::kMillisecond);

}  // namespace
