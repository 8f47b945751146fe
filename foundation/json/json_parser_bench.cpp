// Parsing a 1 MiB request body: JsonParser against nlohmann-json.
#include <benchmark/benchmark.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "foundation/base/const_octets.h"
#include "foundation/json/json_parser.h"
#include "foundation/json/json_tokenizer.h"
#include "foundation/json/json_value.h"
#include "foundation/stream/memory_input_stream.h"

namespace {

using namespace de::quorvel::nubex;

// An array of pen samples with a long string after every 64th sample.
const std::string& body()
{
    // Built on the first call and kept, so both benchmarks parse the very same bytes.
    static const std::string text = [] {
        // Mixes JSON escapes with raw UTF-8, so the parsed string differs from its bytes in the
        // input and cannot simply be copied from there.
        const std::string longText =
            "\"Signed on behalf of the customer \\u00e9t\xC3\xA9 \\\"as agreed\\\" \xE2\x82\xAC 100, line 1\\n"
            "line 2\\tcolumn ... a fairly long note that a page may attach to a capture request "
            "to show on the pad, repeated to make it longer: lorem ipsum dolor sit amet, consectetur "
            "adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua.\"";
        std::string json = "[";
        // A fixed start value, and unsigned arithmetic that wraps, give the same numbers on every
        // run.
        unsigned seed = 12345;
        // Stops at 1048576 - 600 = 1047976 bytes; the 600 leave room for a last sample, a long
        // string and the closing null, so the text stays below 1 MiB.
        for (int i = 0; json.size() < (1u << 20) - 600; ++i) {
            seed = seed * 1103515245 + 12345;
            json += "{\"x\":" + std::to_string(seed % 10000) + ",\"y\":" + std::to_string((seed >> 8) % 5000) +
                    ",\"p\":" + std::to_string((seed >> 4) % 1024) + ",\"t\":" + std::to_string(i * 5) + "},";
            // First true at i = 63, after the sample whose "t" is 315.
            if (i % 64 == 63) {
                json += longText + ",";
            }
        }
        // Every element before ends in a comma, and a comma right before the bracket would be a
        // parse error; null takes that place.
        json += "null]";
        return json;
    }();
    return text;
}

void BM_JsonParser(benchmark::State& state)
{
    // Fetched ahead of the loop, so that building the text is not timed.
    const std::string& text = body();
    for (auto _ : state) {
        MemoryInputStream stream{ConstOctets(text)};
        JsonTokenizer tokenizer(stream, 0);
        // The parser expects to find the value's first token already read.
        tokenizer.nextToken();
        JsonParser parser(tokenizer, 0);
        // The tree is deleted at the end of each round, so its deletion is timed too.
        std::unique_ptr<JsonValue> value(parser.parse(true));
        benchmark::DoNotOptimize(value.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_JsonParser)->Unit(benchmark::kMillisecond);

void BM_NlohmannJson(benchmark::State& state)
{
    const std::string& text = body();
    for (auto _ : state) {
        // Destroyed within the round as well, which keeps the two measurements comparable.
        nlohmann::json value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_NlohmannJson)->Unit(benchmark::kMillisecond);

}  // namespace
