// What a memory block and a configuration text cost as they grow: the time
// per block with many blocks alive, per section of a text loaded from
// memory, and per load of an unchanged file (read and compared, not
// parsed). Each should stay flat across the sizes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/testing/temporary_folder.h"
#include "utility/config/kvconfig.h"
#include "utility/oshdr.h"

namespace {

// One block allocated and freed while range(0) others are alive.
void BlockAmongLiveBlocks(benchmark::State& state)
{
    std::vector<void*> alive(static_cast<size_t>(state.range(0)), nullptr);
    for (void*& block : alive) {
        MallocMemBlock(&block, 32);
    }
    for (auto _ : state) {
        void* block = nullptr;
        MallocMemBlock(&block, 32);
        benchmark::DoNotOptimize(block);
        _FreeMem(&block);
    }
    for (void*& block : alive) {
        _FreeMem(&block);
    }
    state.SetItemsProcessed(state.iterations());
}

std::string sections(int64_t count)
{
    std::string text = "[WTAVRINE]\nUSBPad = 4\n";
    for (int64_t i = 0; i < count; ++i) {
        text += "[S" + std::to_string(i) + "]\nk=1\n";
    }
    return text;
}

// A text of range(0) sections loaded from memory and freed.
void TextOfSections(benchmark::State& state)
{
    setenv("KVDEBUG", "0", 1);
    const std::string text = sections(state.range(0));
    for (auto _ : state) {
        ConfigData* data = nullptr;
        if (cfg_initstr(&data, text.c_str()) != 0) {
            state.SkipWithError("does not load");
            break;
        }
        cfg_free(&data);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same file of range(0) sections loaded again and again.
void UnchangedFileOfSections(benchmark::State& state)
{
    setenv("KVDEBUG", "0", 1);
    harvox::testing::TemporaryFolder folder("utility_bench");
    const std::string path = folder.write("Tablet.ini", sections(state.range(0)));
    for (auto _ : state) {
        ConfigData* data = nullptr;
        if (cfg_intinit(&data, path.c_str(), 1) != 0 || cfg_setsection(data, "WTAVRINE") != 0) {
            state.SkipWithError("does not load");
            break;
        }
        cfg_free(&data);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BlockAmongLiveBlocks)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(TextOfSections)->Arg(1000)->Arg(10000)->Arg(30000)->Arg(60000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(UnchangedFileOfSections)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
