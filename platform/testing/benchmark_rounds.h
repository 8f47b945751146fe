#pragma once
// Benchmarks that compare roads (TCP against a pty, say) on a machine that
// others share: every case runs once per round and the rounds follow one
// another, so that the cases of one round meet the same load and a burst of
// load shows in one round instead of in one case.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace harvox::testing {

struct BenchmarkCase {
    std::string name;
    std::function<void(benchmark::State&)> run;
};

// Registers "<family>/<case>/round:<n>" for n = 1 to rounds, round by round
// in the order of the cases; setup configures each (iterations, unit).
inline void registerRounds(const std::string& family, int rounds, const std::vector<BenchmarkCase>& cases,
                           const std::function<void(benchmark::internal::Benchmark*)>& setup)
{
    for (int round = 1; round <= rounds; ++round) {
        for (const BenchmarkCase& c : cases) {
            const std::string name = family + "/" + c.name + "/round:" + std::to_string(round);
            setup(benchmark::RegisterBenchmark(name.c_str(), c.run));
        }
    }
}

}  // namespace harvox::testing
