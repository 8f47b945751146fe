// Pen to page over each transport (TCP, the pty, the remote-desktop relay):
// padsim plays 10,000 samples at the pad's 200 Hz while a page in headless
// Chromium captures them through Harvox3; each sample's delay runs from
// padsim's wall-clock stamp after its write to the page's reading of its
// chunk (performance.timeOrigin + performance.now()). Reported as counters
// in ms; a lost, repeated or reordered sample fails the run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "programs/e2e/pad_chain.h"

namespace {

void penToPage(benchmark::State& state, const char* link)
{
    for (auto _ : state) {
        const std::string why = e2e::enterOwnNetwork();
        if (!why.empty()) {
            state.SkipWithError(why.c_str());
            return;
        }
        e2e::PadChain chain;
        chain.padOn(link);
        const ChildResult run =
            chain.sign(std::string("\"link\":\"") + link + "\",\"dev\":\"default\",\"count\":10000,\"measure\":true");
        const size_t at = run.output.find("latency ");
        double median = 0, p99 = 0, max = 0;
        int samples = 0;
        char name[16];
        if (run.exitCode != 0 || at == std::string::npos ||
            std::sscanf(run.output.c_str() + at, "latency %15s samples %d lost 0 median %lf p99 %lf max %lf", name,
                        &samples, &median, &p99, &max) != 5) {
            state.SkipWithError(("the run failed: " + run.output.substr(0, 4000)).c_str());
            return;
        }
        state.counters["samples"] = samples;
        state.counters["median_ms"] = median;
        state.counters["p99_ms"] = p99;
        state.counters["max_ms"] = max;
    }
}

BENCHMARK_CAPTURE(penToPage, tcp, "tcp")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(penToPage, pty, "pty")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
// Through the remote-desktop relay: plug-in, host harness, virtual channel.
BENCHMARK_CAPTURE(penToPage, vc, "vc")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
