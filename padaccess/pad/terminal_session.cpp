/*
 * Finds the terminal session of the current process and returns its number as hexadecimal text.
 * The two needed entry points are resolved at run time, once per process, and kept in a static
 * SessionApi that later calls share. A lookup then queries the session, copies the number out of
 * the returned buffer and gives the buffer back.
 */
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <cstdio>

#include "padaccess/pad/status_codes.h"
#include "padaccess/pad/tablet_base.h"
#include "utility/kvprocess.h"
#include "utility/lprintf.h"

namespace harvox::padaccess {

namespace {

// The two functions of the "WtsApi32" module that the lookup needs.
using QuerySessionInformation = int (*)(void* server, uint32_t session, int infoClass, char** buffer,
                                        uint32_t* bytes);
using FreeMemory = void (*)(void* memory);
constexpr int kSessionIdClass = 4;
constexpr uint32_t kCurrentSession = 0xFFFFFFFFu;

struct SessionApi {
    QuerySessionInformation query = nullptr;
    FreeMemory free = nullptr;
};

// Loaded on the first call; the module stays for the life of the process.
const SessionApi& sessionApi()
{
    // Initialisation of a local static runs once even with concurrent callers. A failed load is
    // kept as well, so later calls do not try again.
    static const SessionApi api = [] {
        static const char kName[] = "KVTabletBase::getTerminalSession";
        SessionApi found;
        KVModule module = LoadDynamicModule("WtsApi32");
        if (module == nullptr) {
            return found;
        }
        found.query = reinterpret_cast<QuerySessionInformation>(
            GetDynamicProcAdress(module, "WTSQuerySessionInformationA", nullptr));
        found.free = reinterpret_cast<FreeMemory>(GetDynamicProcAdress(module, "WTSFreeMemory", nullptr));
        if (found.query == nullptr) {
            lprintf3("%s(): cannot find entrypoint WtsApi32.WTSQuerySessionInformationA\n", kName);
        }
        if (found.free == nullptr) {
            lprintf3("%s(): cannot find entrypoint WtsApi32.WTSFreeMemory\n", kName);
        }
        return found;
    }();
    return api;
}

}  // namespace

int KVTabletBase::getTerminalSession(std::string* out)
{
    static const char kName[] = "KVTabletBase::getTerminalSession";
    const SessionApi& api = sessionApi();
    // Cleared before any check, so a failing call cannot leave old text behind.
    out->clear();
    // Both functions are required: without the second, the buffer from the query could not be
    // released.
    if (api.query == nullptr || api.free == nullptr) {
        return PARAMETER_ERR;
    }
    char* buffer = nullptr;
    uint32_t bytes = 0;
    if (api.query(nullptr, kCurrentSession, kSessionIdClass, &buffer, &bytes) == 0 || buffer == nullptr ||
        bytes < sizeof(uint32_t)) {
        const int error = errno;
        lprintf3("%s(): Cannot query the WTS terminal session, rc %d, 0x%x\n", kName, error, error);
        return PARAMETER_ERR;
    }
    uint32_t session = 0;
    std::memcpy(&session, buffer, sizeof session);
    // Session 0 is a success with empty text, so callers must not take an empty string for a
    // failure.
    if (session != 0) {
        char text[16];
        // Eight digits with leading zeros, so session 2 becomes 00000002; with the terminator that
        // is 9 of the 16 bytes.
        std::snprintf(text, sizeof text, "%08x", session);
        *out = text;
        lprintf3("%s(): WTS terminal session: (%d, %ld), %s\n", kName, static_cast<int>(bytes),
                 static_cast<long>(session), text);
    }
    api.free(buffer);
    return 0;
}

}  // namespace harvox::padaccess
