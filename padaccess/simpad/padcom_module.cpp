// A simulated "KV_PadCom" module, test equipment of the pad access layer:
// the 18 KVpad functions of the Mobinetix pad. Scripted by the section
// [KV_PadCom] of the file HARVOX_SIMPAD names:
//   connect <n>     KVpadConnect answers from the n-th call on (0: never)
//   extent <w> <h>  KVpadWidth and KVpadHeight     default 9999 5999, as
//                   read when recording starts
//   rate <Hz>       KVpadGetScanRate               default 200
//   packet / packets as for the Wintab-style modules: the samples that
//                   KVpadRecord plays from a thread of the module, posting
//                   the message it was given for each
// The flavour built without SIMPAD_PUT_BMP lacks KVpadPutBmpFile.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "padaccess/simpad/simpad_script.h"

namespace {

#define PADCOM_EXPORT extern "C" __attribute__((visibility("default")))

std::atomic<int> connectCalls{0};
std::mutex recordingLock;
HX_HCTX recording = nullptr;
HX_WINTAB_PACKET current{};
// The ranges, read with the script when recording starts (not per sample).
std::atomic<int32_t> rangeX{0}, rangeY{0};

void stopRecording()
{
    std::lock_guard<std::mutex> lock(recordingLock);
    if (recording != nullptr) {
        simpad::Playback::close(recording);
        recording = nullptr;
    }
}

}  // namespace

PADCOM_EXPORT int32_t KVpadConnect()
{
    const int call = ++connectCalls;
    const int answersAt = simpad::ownScript().connectAt;
    simpad::logCall("KVpadConnect", simpad::decimal(call));
    return answersAt > 0 && call >= answersAt ? 1 : 0;
}
PADCOM_EXPORT int32_t KVpadSetConnectTimeout(int32_t timeout)
{
    connectCalls = 0;
    simpad::logCall("KVpadSetConnectTimeout", simpad::decimal(timeout));
    return 1;
}
PADCOM_EXPORT int32_t KVpadGetScanRate()
{
    return static_cast<int32_t>(simpad::ownScript().rate);
}
PADCOM_EXPORT int32_t KVpadSetScanRate(int32_t rate)
{
    simpad::logCall("KVpadSetScanRate", simpad::decimal(rate));
    return 1;
}
PADCOM_EXPORT int32_t KVpadWidth()
{
    return rangeX;
}
PADCOM_EXPORT int32_t KVpadHeight()
{
    return rangeY;
}
PADCOM_EXPORT int32_t KVpadClear()
{
    simpad::logCall("KVpadClear");
    return 1;
}
PADCOM_EXPORT int32_t KVpadOff()
{
    simpad::logCall("KVpadOff");
    return 1;
}
PADCOM_EXPORT int32_t KVpadOn()
{
    return 1;
}
PADCOM_EXPORT int32_t KVpadComVersion()
{
    return 1;
}
PADCOM_EXPORT int32_t KVpadGetBaudRate()
{
    return 19200;
}
PADCOM_EXPORT int32_t KVpadGetModel()
{
    return 3100;
}
PADCOM_EXPORT int32_t KVpadGetPort()
{
    return 1;
}
#ifdef SIMPAD_PUT_BMP
PADCOM_EXPORT int32_t KVpadPutBmpFile(const char*)
{
    simpad::logCall("KVpadPutBmpFile");
    return 1;
}
#endif
PADCOM_EXPORT int32_t KVpadRecord(HX_HWND window, uint32_t message, int32_t, int32_t)
{
    simpad::logCall("KVpadRecord", simpad::decimal(message));
    stopRecording();
    const simpad::Script s = simpad::ownScript();
    rangeX = s.maxX;
    rangeY = s.maxY;
    std::lock_guard<std::mutex> lock(recordingLock);
    recording = simpad::Playback::open(s, window, message);
    return recording != nullptr ? 1 : 0;
}
PADCOM_EXPORT int32_t KVpadStop()
{
    simpad::logCall("KVpadStop");
    stopRecording();
    return 1;
}
PADCOM_EXPORT int32_t KVpadUpdate()
{
    std::lock_guard<std::mutex> lock(recordingLock);
    return recording != nullptr && simpad::Playback::take(recording, 1, &current) == 1 ? 1 : 0;
}
PADCOM_EXPORT int32_t KVpadGet(int32_t* x, int32_t* y, int32_t* pressure)
{
    std::lock_guard<std::mutex> lock(recordingLock);
    *x = current.pkX;
    *y = current.pkY;
    *pressure = static_cast<int32_t>(current.pkNormalPressure);
    return 1;
}
