#include "utility/log_state.h"

namespace utility {

namespace {

LogState g_logState;
thread_local bool t_setUpRunning = false;

}  // namespace

LogState& logState()
{
    return g_logState;
}

void ensureLogSetUp()
{
    LogState& state = g_logState;
    if (state.setUpDone.load(std::memory_order_acquire) != 0 || t_setUpRunning) {
        return;
    }
    std::lock_guard<std::mutex> lock(state.setUpLock);
    InitDebugSettings();
}

}  // namespace utility

extern "C" void InitDebugSettings(void)
{
    utility::LogState& state = utility::g_logState;
    if (state.setUpDone.load(std::memory_order_acquire) != 0 || utility::t_setUpRunning) {
        return;
    }
    // Messages logged while the settings are read (a delegate that does not
    // load, say) see the set-up as running and do not start it again.
    utility::t_setUpRunning = true;
    utility::readLogSettings(state);
    utility::t_setUpRunning = false;
    state.setUpDone.store(1, std::memory_order_release);
}
