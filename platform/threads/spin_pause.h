#pragma once
// One step of a wait loop that spins: tells the processor so (it saves power
// and lets the other hardware thread of the core run).

namespace harvox::platform {

inline void spinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace harvox::platform
