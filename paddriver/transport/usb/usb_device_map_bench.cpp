// The USB model map over 50 simulated HID interfaces of known pads.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "paddriver/transport/testing/usb_simulator_fixture.h"
#include "paddriver/transport/usb/usb_device_map.h"
#include "platform/testing/temporary_folder.h"

namespace {

void BM_UsbDeviceMapOfFiftyInterfaces(benchmark::State& state)
{
    harvox::testing::TemporaryFolder folder("usb_device_map_bench");
    harvox::testing::UsbSimulatorFixture simulator(folder / "usb.sock");
    setenv("HARVOX_USB_BACKEND", ("sim:" + folder / "usb.sock").c_str(), 1);
    const uint16_t products[] = {0xA1, 0xA3, 0xA5, 0xA8, 0xA4, 0xA2};
    for (int i = 0; i < 50; ++i) {
        harvox::usb::UsbInterface pad;
        char identifier[64];
        std::snprintf(identifier, sizeof identifier, "USB\\VID_056A&PID_%04X\\P%04d", products[i % 6], i);
        pad.identifier = identifier;
        pad.vendorId = 0x056A;
        pad.productId = products[i % 6];
        pad.interfacePath = "sim:" + std::to_string(i);
        simulator.addPad(pad);
    }
    for (auto _ : state) {
        UsbDeviceMap map;
        if (map.getCount() != 50)
            state.SkipWithError("the map does not list the 50 pads");
        benchmark::DoNotOptimize(map.getDevicePath(0));
    }
    unsetenv("HARVOX_USB_BACKEND");
}
BENCHMARK(BM_UsbDeviceMapOfFiftyInterfaces)->Unit(benchmark::kMillisecond);

}  // namespace
