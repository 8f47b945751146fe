// Pen to page over each transport (TCP, the pty, the remote-desktop relay
// through the host harness, and through xfreerdp and xrdp):
// padsim plays 10,000 samples at the pad's 200 Hz while a page in headless
// Chromium captures them through Harvox3; each sample's delay runs from
// padsim's stamp after its write to the page's reading of its chunk, both on
// the machine's monotonic clock (the page's performance.now() turned into it
// by round trips to its server before and after the capture). Reported as
// counters in ms; a lost, repeated or reordered sample fails the run, and
// so does a delay that cannot have been measured (a sample read before it
// was sent, a page clock that moved): the program then ends with exit
// code 1, never with figures. Three rounds,
// each transport once a round, so that the roads compared meet the same
// load; then "penToPage/all_rounds" gives the median and p99 of all rounds'
// samples of each transport together, TCP's over the pty's, and the xrdp
// road's over the harness road's and over TCP's (the p99 of
// one run of 10,000 samples moves with a few stalls of the machine).
//
// Then the cost of an idle pad: after a short capture the selected pad (on
// TCP its one connection) idles for 10 s, and the service's CPU time grows
// by cpu_ms (user and system time of /proc/<pid>/stat, in steps of the
// clock tick) and threads_ms (its threads' run times, to the nanosecond).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/benchmark_rounds.h"
#include "programs/e2e/pad_chain.h"

namespace {

// Set by every run that could not give its figures: the program's exit code.
bool gFailed = false;

void fail(benchmark::State& state, const std::string& why)
{
    gFailed = true;
    state.SkipWithError(why.c_str());
}

// Runs the page on padsim over the link with the plan's further members;
// the output, or empty after the state was told why not.
std::string runPage(benchmark::State& state, const char* link, const std::string& plan)
{
    std::string why = e2e::enterOwnNetwork();
    if (why.empty() && std::string(link) == "xrdp")
        why = e2e::enterOwnMounts();
    if (!why.empty()) {
        fail(state, why);
        return std::string();
    }
    e2e::PadChain chain;
    chain.padOn(link);
    const ChildResult run = chain.sign(std::string("\"link\":\"") + link + "\",\"dev\":\"default\"," + plan);
    if (run.exitCode != 0) {
        fail(state, "the run failed: " + run.output.substr(0, 4000));
        return std::string();
    }
    return run.output;
}

// Every sample's delay of the runs so far, by transport.
std::map<std::string, std::vector<double>>& allDelays()
{
    static std::map<std::string, std::vector<double>> delays;
    return delays;
}

// Takes the line "delays <link> <ms> <ms> ..." of the output.
void keepDelays(const std::string& output, const char* link)
{
    const std::string head = std::string("delays ") + link + " ";
    const size_t at = output.find(head);
    if (at == std::string::npos) {
        return;
    }
    std::istringstream values(output.substr(at + head.size(), output.find('\n', at) - at - head.size()));
    std::vector<double> taken;
    for (double value = 0; values >> value;) {
        taken.push_back(value);
    }
    if (!taken.empty()) {  // a transport is listed only with delays to rank
        std::vector<double>& kept = allDelays()[link];
        kept.insert(kept.end(), taken.begin(), taken.end());
    }
}

// The delay below which the share q of the samples lies.
double quantile(std::vector<double> delays, double q)
{
    std::sort(delays.begin(), delays.end());
    return delays[std::min(delays.size() - 1, static_cast<size_t>(q * static_cast<double>(delays.size())))];
}

void allRounds(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto& [link, delays] : allDelays()) {
            state.counters[link + "_samples"] = static_cast<double>(delays.size());
            state.counters[link + "_median_ms"] = quantile(delays, 0.5);
            state.counters[link + "_p99_ms"] = quantile(delays, 0.99);
        }
        // One road's median and p99 over another's.
        for (const auto& [road, other] : {std::pair<std::string, std::string>{"tcp", "pty"}, {"xrdp", "vc"},
                                           {"xrdp", "tcp"}}) {
            const auto a = allDelays().find(road);
            const auto b = allDelays().find(other);
            if (a != allDelays().end() && b != allDelays().end()) {
                state.counters[road + "_by_" + other + "_median"] = quantile(a->second, 0.5) / quantile(b->second, 0.5);
                state.counters[road + "_by_" + other + "_p99"] = quantile(a->second, 0.99) / quantile(b->second, 0.99);
            }
        }
    }
}

void penToPage(benchmark::State& state, const char* link)
{
    for (auto _ : state) {
        const std::string output = runPage(state, link, "\"count\":10000,\"measure\":true");
        const size_t at = output.find("latency ");
        double median = 0, p99 = 0, max = 0;
        int samples = 0;
        char name[16];
        if (output.empty() || at == std::string::npos ||
            std::sscanf(output.c_str() + at, "latency %15s samples %d lost 0 median %lf p99 %lf max %lf", name,
                        &samples, &median, &p99, &max) != 5) {
            if (!output.empty()) {
                fail(state, "no figures: " + output.substr(0, 4000));
            }
            return;
        }
        if (median < 0 || p99 < 0) {
            fail(state, "a delay that cannot have been measured: " + output.substr(at, output.find('\n', at) - at));
            return;
        }
        keepDelays(output, link);
        state.counters["samples"] = samples;
        state.counters["median_ms"] = median;
        state.counters["p99_ms"] = p99;
        state.counters["max_ms"] = max;
    }
}

void idlePad(benchmark::State& state, const char* link)
{
    for (auto _ : state) {
        const std::string output = runPage(state, link, "\"idleMs\":10000");
        const size_t at = output.find("idle ");
        double cpu = 0, threads = 0;
        int ms = 0;
        char name[16];
        if (output.empty() || at == std::string::npos ||
            std::sscanf(output.c_str() + at, "idle %15s %d ms cpu %lf ms threads %lf ms", name, &ms, &cpu,
                        &threads) != 4) {
            if (!output.empty()) {
                fail(state, "no figures: " + output.substr(0, 4000));
            }
            return;
        }
        state.counters["idle_s"] = ms / 1000.0;
        state.counters["cpu_ms"] = cpu;
        state.counters["threads_ms"] = threads;
    }
}

const bool registered = [] {
    using harvox::testing::BenchmarkCase;
    const auto once = [](benchmark::internal::Benchmark* b) {
        b->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
    };
    const auto of = [](void (*bench)(benchmark::State&, const char*), const char* link) {
        return [bench, link](benchmark::State& state) { bench(state, link); };
    };
    // "vc": through the remote-desktop relay (plug-in, host harness,
    // virtual channel); "xrdp": the same plug-in in xfreerdp, xrdp and the
    // session worker in the xrdp session.
    harvox::testing::registerRounds("penToPage", 3,
                                    {BenchmarkCase{"tcp", of(penToPage, "tcp")},
                                     BenchmarkCase{"pty", of(penToPage, "pty")},
                                     BenchmarkCase{"vc", of(penToPage, "vc")},
                                     BenchmarkCase{"xrdp", of(penToPage, "xrdp")}},
                                    once);
    once(benchmark::RegisterBenchmark("penToPage/all_rounds", allRounds));
    harvox::testing::registerRounds(
        "idlePad", 1, {BenchmarkCase{"tcp", of(idlePad, "tcp")}, BenchmarkCase{"pty", of(idlePad, "pty")}}, once);
    return true;
}();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return gFailed ? 1 : 0;
}
