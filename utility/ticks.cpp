#include "utility/oshdr.h"

#include "platform/threads/ticks.h"

extern "C" uint32_t GetTicks(void)
{
    return harvox::platform::tickCount();
}

extern "C" uint32_t GetTicksSince(uint32_t start)
{
    return GetTicks() - start;  // unsigned: modulo 2^32, right across a wrap
}
