// Parsing and writing one 1 MiB request body with the library's JSON code
// and with three other JSON libraries: nlohmann-json, RapidJSON and simdjson
// (simdjson only parses). Each contender also has a benchmark of its own (for
// profiles and instruction counts); BM_JsonComparison runs all of them in
// interleaved rounds, so that a busy machine slows them alike, times each run
// by the processor time that it took, and reports the library's speed as a
// ratio to each (above 1: the library is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>
#include <string>
#include <time.h>
#include <vector>

#include "foundation/base/const_octets.h"
#include "foundation/json/json_parser.h"
#include "foundation/json/json_tokenizer.h"
#include "foundation/json/json_value.h"
#include "foundation/json/json_writer.h"
#include "foundation/stream/memory_input_stream.h"
#include "foundation/stream/string_output_stream.h"

namespace {

using namespace de::quorvel::nubex;

// An array of pen samples with a long string after every 64th sample.
const std::string& body()
{
    static const std::string text = [] {
        const std::string longText =
            "\"Signed on behalf of the customer \\u00e9t\xC3\xA9 \\\"as agreed\\\" \xE2\x82\xAC 100, line 1\\n"
            "line 2\\tcolumn ... a fairly long note that a page may attach to a capture request "
            "to show on the pad, repeated to make it longer: lorem ipsum dolor sit amet, consectetur "
            "adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua.\"";
        std::string json = "[";
        unsigned seed = 12345;
        for (int i = 0; json.size() < (1u << 20) - 600; ++i) {
            seed = seed * 1103515245 + 12345;
            json += "{\"x\":" + std::to_string(seed % 10000) + ",\"y\":" + std::to_string((seed >> 8) % 5000) +
                    ",\"p\":" + std::to_string((seed >> 4) % 1024) + ",\"t\":" + std::to_string(i * 5) + "},";
            if (i % 64 == 63) {
                json += longText + ",";
            }
        }
        json += "null]";
        return json;
    }();
    return text;
}

// One parse of the body by each contender; each returns a figure that
// depends on the result, so that no work can be left out.

size_t parseOwn()
{
    MemoryInputStream stream{ConstOctets(body())};
    JsonTokenizer tokenizer(stream, 0);
    tokenizer.nextToken();
    JsonParser parser(tokenizer, 0);
    std::unique_ptr<JsonValue> value(parser.parse(true));
    return value->getSize();
}

size_t parseNlohmann()
{
    return nlohmann::json::parse(body()).size();
}

size_t parseRapidJson()
{
    rapidjson::Document document;
    document.Parse(body().data(), body().size());
    return document.Size();
}

size_t parseSimdjson()
{
    static const simdjson::padded_string padded(body());
    static simdjson::dom::parser parser;
    return simdjson::dom::array(parser.parse(padded)).size();
}

// One write of the parsed body by each contender, into a new string.

size_t writeOwn()
{
    static const std::unique_ptr<JsonValue> tree = [] {
        MemoryInputStream stream{ConstOctets(body())};
        JsonTokenizer tokenizer(stream, 0);
        tokenizer.nextToken();
        return std::unique_ptr<JsonValue>(JsonParser(tokenizer, 0).parse(true));
    }();
    std::string text;
    StringOutputStream stream(text);
    JsonWriter(stream, 0).write(*tree);
    return text.size();
}

size_t writeNlohmann()
{
    static const nlohmann::json tree = nlohmann::json::parse(body());
    return tree.dump().size();
}

size_t writeRapidJson()
{
    static const rapidjson::Document tree = [] {
        rapidjson::Document document;
        document.Parse(body().data(), body().size());
        return document;
    }();
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    tree.Accept(writer);
    return buffer.GetSize();
}

void run(benchmark::State& state, size_t (*contender)())
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(contender());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body().size()));
}

void BM_JsonParser(benchmark::State& state) { run(state, parseOwn); }
void BM_NlohmannParse(benchmark::State& state) { run(state, parseNlohmann); }
void BM_RapidJsonParse(benchmark::State& state) { run(state, parseRapidJson); }
void BM_SimdjsonParse(benchmark::State& state) { run(state, parseSimdjson); }
void BM_JsonWriter(benchmark::State& state) { run(state, writeOwn); }
void BM_NlohmannDump(benchmark::State& state) { run(state, writeNlohmann); }
void BM_RapidJsonWriter(benchmark::State& state) { run(state, writeRapidJson); }
BENCHMARK(BM_JsonParser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimdjsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonWriter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonWriter)->Unit(benchmark::kMillisecond);

struct Contender {
    const char* name;
    size_t (*run)();
    std::vector<double> seconds;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The processor time of the calling thread, in seconds: on a machine busy
// with other work, the time that the thread waits for a processor does not
// count.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Rounds of one run of every contender in turn; the ratios compare the
// median processor times: the other contender's time over the library's.
void BM_JsonComparison(benchmark::State& state)
{
    std::vector<Contender> contenders = {
        {"parse", parseOwn, {}},           {"nlohmann parse", parseNlohmann, {}}, {"RapidJSON parse", parseRapidJson, {}},
        {"simdjson parse", parseSimdjson, {}}, {"write", writeOwn, {}},        {"nlohmann dump", writeNlohmann, {}},
        {"RapidJSON Writer", writeRapidJson, {}},
    };
    for (Contender& contender : contenders) {
        benchmark::DoNotOptimize(contender.run());  // warms caches and builds the static trees
    }
    const int rounds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (Contender& contender : contenders) {
                const double start = threadSeconds();
                benchmark::DoNotOptimize(contender.run());
                contender.seconds.push_back(threadSeconds() - start);
            }
        }
    }
    const double parse = median(contenders[0].seconds);
    const double write = median(contenders[4].seconds);
    std::printf("%-18s %13s %8s\n", "contender", "median cpu ms", "ratio");
    for (const Contender& contender : contenders) {
        const double own = contender.run == writeOwn || contender.run == writeNlohmann || contender.run == writeRapidJson
                               ? write
                               : parse;
        std::printf("%-18s %13.3f %8.2f\n", contender.name, median(contender.seconds) * 1e3,
                    median(contender.seconds) / own);
    }
    state.counters["parse_vs_nlohmann"] = median(contenders[1].seconds) / parse;
    state.counters["parse_vs_rapidjson"] = median(contenders[2].seconds) / parse;
    state.counters["parse_vs_simdjson"] = median(contenders[3].seconds) / parse;
    state.counters["write_vs_nlohmann"] = median(contenders[5].seconds) / write;
    state.counters["write_vs_rapidjson"] = median(contenders[6].seconds) / write;
}
BENCHMARK(BM_JsonComparison)->Arg(51)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
