// The USB model map over 50 simulated HID interfaces of known pads.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "paddriver/transport/testing/usb_simulator_fixture.h"
#include "paddriver/transport/usb/usb_device_map.h"
#include "paddriver/vocabulary/pad_vocabulary.h"
#include "platform/testing/temporary_folder.h"

namespace {

void BM_UsbDeviceMapOfFiftyInterfaces(benchmark::State& state)
{
    harvox::testing::TemporaryFolder folder("usb_device_map_bench");
    harvox::testing::UsbSimulatorFixture simulator(folder / "usb.sock");
    // The slash binds tighter than the plus, so the prefix goes before the complete socket path.
    // The backend is looked up by this variable, so it is set before the first map is built.
    setenv("HARVOX_USB_BACKEND", ("sim:" + folder / "usb.sock").c_str(), 1);
    using namespace padvocab::usb;
    const uint16_t products[] = {kStu500, kStu520, kStu530, kStu540, kStu430, kStu300};
    // With six models, the first two get 9 pads and the other four get 8. The running number keeps
    // the identifiers distinct.
    for (int i = 0; i < 50; ++i) {
        harvox::usb::UsbInterface pad;
        char identifier[64];
        std::snprintf(identifier, sizeof identifier, "USB\\VID_%04X&PID_%04X\\P%04d", kVendorId, products[i % 6], i);
        pad.identifier = identifier;
        pad.vendorId = kVendorId;
        pad.productId = products[i % 6];
        pad.interfacePath = "sim:" + std::to_string(i);
        simulator.addPad(pad);
    }
    for (auto _ : state) {
        UsbDeviceMap map;
        // A short list would make the enumeration look faster than it is, so it is reported as an
        // error.
        if (map.getCount() != 50)
            state.SkipWithError("the map does not list the 50 pads");
        benchmark::DoNotOptimize(map.getDevicePath(0));
    }
    unsetenv("HARVOX_USB_BACKEND");
}
BENCHMARK(BM_UsbDeviceMapOfFiftyInterfaces)->Unit(benchmark::kMillisecond);

}  // namespace
