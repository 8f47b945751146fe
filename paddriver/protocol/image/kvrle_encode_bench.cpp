// Run-length coding of 800 x 480 monochrome images. Each image is first coded
// by the plain algorithm too; a benchmark whose code differs fails.
#include "paddriver/protocol/image/kvrle_encode.h"

#include "paddriver/protocol/testing/kvrle_reference.h"
#include "paddriver/protocol/testing/mono_images.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 480;

// Checks the coder once against the plain one, then times it alone. The image is passed as n rows
// of 8 bits, since rows are coded as one byte string anyway.
void codeImage(benchmark::State& state, const std::vector<uint8_t>& image)
{
    const int n = int(image.size());
    std::vector<uint8_t> reference;
    std::vector<uint8_t> code;
    if (!referenceRleEncode(reference, image.data(), 8, n) || !kvrle_encode(code, image.data(), 8, n) ||
        code != reference) {
        state.SkipWithError("the code differs from the plain algorithm's");
        // The timing loop must not run after SkipWithError, hence the return.
        return;
    }
    for (auto _ : state) {
        // kvrle_encode swaps in a new vector on each call, so its allocations are part of the
        // measured time.
        kvrle_encode(code, image.data(), 8, n);
        benchmark::DoNotOptimize(code.data());
    }
    state.counters["coded bytes"] = double(code.size());
}

// The image is built as an argument, before the timing loop starts, so its cost is not measured.
void BM_RleWhite(benchmark::State& state) { codeImage(state, whiteImage(kWidth, kHeight)); }
void BM_RleNoise(benchmark::State& state) { codeImage(state, noiseImage(kWidth, kHeight)); }
void BM_RleCheckerboard(benchmark::State& state) { codeImage(state, checkerboardImage(kWidth, kHeight, 8)); }
void BM_RleDialog(benchmark::State& state) { codeImage(state, dialogImage(kWidth, kHeight)); }

// The plain algorithm on the image where its quadratic cost shows.
void BM_RlePlainCheckerboard(benchmark::State& state)
{
    // Same image as in BM_RleCheckerboard, so the two times can be compared.
    const std::vector<uint8_t> image = checkerboardImage(kWidth, kHeight, 8);
    std::vector<uint8_t> code;
    for (auto _ : state) {
        referenceRleEncode(code, image.data(), 8, int(image.size()));
        benchmark::DoNotOptimize(code.data());
    }
}

BENCHMARK(BM_RleWhite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RleNoise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RleCheckerboard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RleDialog)->Unit(benchmark::kMillisecond);
// The count is fixed at one, otherwise the library would repeat the slow coder to fill its minimum
// time.
BENCHMARK(BM_RlePlainCheckerboard)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
