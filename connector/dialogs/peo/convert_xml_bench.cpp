// A 5 MB PadEntryOptions document whose dialog holds a picture as Base64
// text, converted to JSON and written as the answer's text, as the
// PadEntryOptions action does when a page asks for the conversion.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "connector/dialogs/peo/convert_xml.h"
#include "connector/dialogs/peo/testing/peo_test_support.h"
#include "foundation/json/json_value.h"

namespace {

const std::string& document()
{
    static const std::string text = [] {
        // The bytes of a large PNG: its signature, then bytes without
        // pattern, as compressed picture data looks.
        std::string png = "\x89PNG\r\n\x1A\n";
        unsigned seed = 2026;
        while (png.size() < 3700000) {
            seed = seed * 1103515245 + 12345;
            png.push_back(static_cast<char>(seed >> 16));
        }
        const std::string picture = peotest::base64(png);
        std::string lines;
        for (size_t at = 0; at < picture.size(); at += 76) {
            lines += picture.substr(at, 76) + "\n";
        }
        return "<?xml version=\"1.0\"?>\n<PadEntryOptions>\n<Dialog>\n<Image Decode=\"Base64\">\n" + lines +
               "</Image>\n<Capture><Area Left=\"10\" Top=\"10\" Right=\"630\" Bottom=\"470\"/></Capture>\n"
               "<Button Left=\"1\" Top=\"1\" Right=\"3\" Bottom=\"3\" Action=\"OKAction\"/>\n"
               "</Dialog>\n</PadEntryOptions>\n";
    }();
    return text;
}

void BM_PadEntryOptionsToJson(benchmark::State& state)
{
    const std::string& xml = document();
    for (auto _ : state) {
        std::string errorText;
        std::unique_ptr<de::quorvel::nubex::JsonValue> converted(
            convertXmlToJson(xml.data(), static_cast<int>(xml.size()), false, &errorText));
        if (!converted) {
            state.SkipWithError(errorText.c_str());
            break;
        }
        benchmark::DoNotOptimize(peotest::jsonText(*converted));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_PadEntryOptionsToJson)->Unit(benchmark::kMillisecond);

}  // namespace
