// A key found only in "Tablet.ini", looked up through two registry paths
// over a store of 500 values: the lookups per second of the driver's
// slowest setting.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "paddriver/support/pad_configuration.h"
#include "paddriver/support/pad_registry.h"
#include "platform/testing/temporary_folder.h"

namespace {

// Each iteration misses in the memory text and under both registry paths before the file answers,
// so it pays for every source in turn.
void TabletIniBehindTwoRegistryPaths(benchmark::State& state)
{
    harvox::testing::TemporaryFolder folder("pad_configuration_bench");
    setenv("HARVOX_REGISTRY_DIR", folder.path().c_str(), 1);
    setenv("KVDEBUG", "0", 1);
    folder.write("Tablet.ini", "[WTAVRINE]\nTavrineTimeout = 250\n");
    char previous[4096];
    // The working folder must change before the PadConfiguration is built, because its constructor
    // is what opens Tablet.ini.
    if (getcwd(previous, sizeof previous) == nullptr || chdir(folder.path().c_str()) != 0) {
        state.SkipWithError("no working folder");
        return;
    }
    const char* general = "Software\\QUORVEL\\Pads\\Tavrine";
    const char* device = "Software\\QUORVEL\\Pads\\Tavrine\\COM3";
    HxRegKey machine = hx_reg_root(HX_REG_LOCAL_MACHINE);
    // Even numbers go to the general path and odd ones to the device path, 250 values each.
    for (int i = 0; i < 500; ++i)
        WriteRegistryKeyInt(machine, i % 2 == 0 ? general : device, ("Value" + std::to_string(i)).c_str(), i);

    PadConfiguration configuration("[WTAVRINE]\nUSBPad = 2\n", "WTAVRINE", nullptr);
    configuration.setRegistryKeys({device, general});
    for (auto _ : state) {
        uint32_t value = 0;
        // Checking the value in the loop ensures that no timing is reported for lookups that
        // failed or were answered by another source.
        if (configuration.getValue("TavrineTimeout", value) != 0 || value != 250) {
            state.SkipWithError("not found");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
    // Goes back before folder is destroyed, so the process is not left inside the temporary
    // folder.
    if (chdir(previous) != 0)
        state.SkipWithError("cannot return");
}

}  // namespace

BENCHMARK(TabletIniBehindTwoRegistryPaths)->Unit(benchmark::kMicrosecond);
