// Pen packets through the Wintab context imitation: one producer thread
// (the pad device object's tabletEvent) and one consumer (getPackets, as
// WTPacketsGet on WT_PACKET), packets per second.
#include <benchmark/benchmark.h>

#include <thread>

#include "paddriver/api/default_context.h"
#include "paddriver/api/win_tab_emu.h"
#include "platform/windows/window_messages.h"

namespace {

// Acquires from construction on, since addPacket would otherwise drop every sample and the
// consumer would wait without end.
class Context : public WinTabEmu {
public:
    explicit Context(HX_HWND window) : WinTabEmu(&defaultLogContext())
    {
        setWindow(window);
        setAcquiring(true);
    }
    void AcquireStop() override { setAcquiring(false); }
};

HX_LRESULT quiet(HX_HWND, uint32_t, HX_WPARAM, HX_LPARAM)
{
    return 0;
}

void TabletEventToGetPackets(benchmark::State& state)
{
    hx_win_register_class("WinTabEmuBench", quiet);
    HX_HWND window = hx_win_create("WinTabEmuBench", "", 1);
    const int64_t perRound = 100000;
    int64_t total = 0;
    for (auto _ : state) {
        Context context(window);
        std::thread producer([&] {
            HX_WINTAB_PACKET packet{0xFFFFFFFFu, 0, 0, 1, 0, 0, 512};
            for (int64_t i = 0; i < perRound; ++i) {
                packet.pkSerialNumber = static_cast<uint32_t>(i);
                // The remainders are never negative, so no sample is mistaken for a button marker
                // and each one is really scaled.
                packet.pkX = static_cast<int32_t>(i % 10300);
                packet.pkY = static_cast<int32_t>(i % 7700);
                // A dropped packet would keep the consumer from ever reaching perRound. With a
                // single producer, the room seen here is still there for the call below.
                while (context.queued() >= WinTabEmu::kMaxQueued) {
                    std::this_thread::yield();
                }
                context.tabletEvent(&packet);
            }
        });
        HX_WINTAB_PACKET batch[256];
        int64_t received = 0;
        while (received < perRound) {
            const int n = context.getPackets(256, batch);
            received += n;
            if (n == 0) {
                std::this_thread::yield();
            }
        }
        // The producer uses the context by reference, so it must end before the context does.
        producer.join();
        total += received;
        HX_MSG msg;
        // Removes the round's posted messages so that they do not pile up for the next one.
        while (hx_win_peek(&msg, window, 0, 0, 1) != 0) {
        }
    }
    state.counters["packets/s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
    hx_win_destroy(window);
}
// Wall-clock time is used because the work is spread over two threads.
BENCHMARK(TabletEventToGetPackets)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
