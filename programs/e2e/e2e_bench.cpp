// Pen to page over each transport (TCP, the pty, the remote-desktop relay
// through the host harness, and through xfreerdp and xrdp):
// padsim plays 10,000 samples at the pad's 200 Hz while a page in headless
// Chromium captures them through Harvox3; each sample's delay runs from
// padsim's stamp after its write to the page's reading of its chunk, both on
// the machine's monotonic clock (the page's performance.now() turned into it
// by round trips to its server before and after the capture). Reported as
// counters in ms, each run with bound_ms, the error of that alignment and of
// the page's reading (node/stroke.js, pageClock): a
// delay is known only within it, so a median, p99 or max below the bound
// is no figure and shows as <name>_le_ms (at most the bound) instead of
// <name>_ms. A lost, repeated or reordered sample fails the run, and so does
// a delay that cannot have been measured (a sample read before it was sent
// by more than the bound, a page clock that moved): the program then ends
// with exit code 1, never with figures. Three rounds, each transport once a
// round, so that the roads compared meet the same load; then
// "penToPage/all_rounds" gives the median and p99 of all rounds' samples of
// each transport together (with the largest bound of its runs), TCP's over
// the pty's, and the xrdp road's over the harness road's and over TCP's:
// <a>_by_<b>_median where both are figures, and always <a>_by_<b>_median_min,
// the least that ratio can be within the bounds (the p99 of one run of
// 10,000 samples moves with a few stalls of the machine).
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

// Delays of pen to page in ms, each known within the bound (the error of
// the page clock's alignment; the largest of the runs taken together).
struct Delays {
    std::vector<double> values;
    double bound = 0;
};

// Every sample's delay of the runs so far, by transport.
std::map<std::string, Delays>& allDelays()
{
    static std::map<std::string, Delays> delays;
    return delays;
}

// The line "delays <link> bound <ms> <ms> ..." of the output; no values
// when there is none.
Delays parseDelays(const std::string& output, const char* link)
{
    Delays run;
    const std::string head = std::string("delays ") + link + " bound ";
    const size_t at = output.find(head);
    if (at == std::string::npos) {
        return run;
    }
    std::istringstream values(output.substr(at + head.size(), output.find('\n', at) - at - head.size()));
    if (!(values >> run.bound)) {
        return run;
    }
    for (double value = 0; values >> value;) {
        run.values.push_back(value);
    }
    return run;
}

void keepDelays(const Delays& run, const char* link)
{
    Delays& kept = allDelays()[link];
    kept.values.insert(kept.values.end(), run.values.begin(), run.values.end());
    kept.bound = std::max(kept.bound, run.bound);
}

// The delay below which the share q of the samples lies.
double quantile(std::vector<double> delays, double q)
{
    std::sort(delays.begin(), delays.end());
    return delays[std::min(delays.size() - 1, static_cast<size_t>(q * static_cast<double>(delays.size())))];
}

// A delay as a counter: <name>_ms when it is a figure, else <name>_le_ms,
// the bound it lies within.
void report(benchmark::State& state, const std::string& name, double delay, double bound)
{
    if (delay < bound) {
        state.counters[name + "_le_ms"] = bound;
    } else {
        state.counters[name + "_ms"] = delay;
    }
}

// One road's quantile over another's: the ratio where both are figures, and
// the least it can be when each lies anywhere within its bound.
void reportRatio(benchmark::State& state, const std::string& name, const Delays& road, const Delays& other,
                 double q)
{
    const double a = quantile(road.values, q);
    const double b = quantile(other.values, q);
    if (a >= road.bound && b >= other.bound) {
        state.counters[name] = a / b;
    }
    if (a > road.bound) {
        state.counters[name + "_min"] = (a - road.bound) / (b + other.bound);
    }
}

void allRounds(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto& [link, delays] : allDelays()) {
            state.counters[link + "_samples"] = static_cast<double>(delays.values.size());
            state.counters[link + "_bound_ms"] = delays.bound;
            report(state, link + "_median", quantile(delays.values, 0.5), delays.bound);
            report(state, link + "_p99", quantile(delays.values, 0.99), delays.bound);
        }
        // One road's median and p99 over another's.
        for (const auto& [road, other] : {std::pair<std::string, std::string>{"tcp", "pty"}, {"xrdp", "vc"},
                                           {"xrdp", "tcp"}}) {
            const auto a = allDelays().find(road);
            const auto b = allDelays().find(other);
            if (a != allDelays().end() && b != allDelays().end()) {
                reportRatio(state, road + "_by_" + other + "_median", a->second, b->second, 0.5);
                reportRatio(state, road + "_by_" + other + "_p99", a->second, b->second, 0.99);
            }
        }
    }
}

void penToPage(benchmark::State& state, const char* link)
{
    for (auto _ : state) {
        const std::string output = runPage(state, link, "\"count\":10000,\"measure\":true");
        if (output.empty()) {
            return;
        }
        const Delays run = parseDelays(output, link);
        if (run.values.empty()) {
            fail(state, "no figures: " + output.substr(0, 4000));
            return;
        }
        keepDelays(run, link);
        state.counters["samples"] = static_cast<double>(run.values.size());
        state.counters["bound_ms"] = run.bound;
        report(state, "median", quantile(run.values, 0.5), run.bound);
        report(state, "p99", quantile(run.values, 0.99), run.bound);
        report(state, "max", quantile(run.values, 1.0), run.bound);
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
