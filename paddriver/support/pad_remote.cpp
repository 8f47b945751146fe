/*
 * Finds out whether the process runs under Terminal Server and, if so, which IPv4 address the
 * client of the current session has. The address query needs two functions of WtsApi32, which are
 * looked up at the first request and kept in one process-wide binding. getTerminalServerClient
 * goes through the environment check, the binding and the query in that order, and gives -1 at the
 * first one that fails.
 */
#include "paddriver/support/pad_remote.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/sessions/remote_session.h"
#include "platform/wtsapi32/wtsapi32.h"
#include "utility/kvprocess.h"
#include "utility/lprintf.h"

namespace {

// The process-wide binding of WtsApi32: tried once, never retried.
struct WtsApiBinding {
    bool tried = false;
    KVModule module = nullptr;
    HxWTSQuerySessionInformationA query = nullptr;
    HxWTSFreeMemory freeMemory = nullptr;
};

WtsApiBinding gWtsApi;

int bindWtsApi()
{
    // Later calls repeat the first outcome, read from whether a module is held.
    if (gWtsApi.tried)
        return gWtsApi.module != nullptr ? 1 : -1;
    // Set before the load, so that a failure is remembered as well.
    gWtsApi.tried = true;
    gWtsApi.module = LoadDynamicModule("WtsApi32");
    if (gWtsApi.module == nullptr) {
        lprintf3("%s(): Not a Terminal Server environment, cannot load WtsApi32.dll\n", "loadWtsApi");
        return -1;
    }
    void* freeMemory = GetDynamicProcAdress(gWtsApi.module, "WTSFreeMemory", nullptr);
    void* query = GetDynamicProcAdress(gWtsApi.module, "WTSQuerySessionInformationA", nullptr);
    // Both are needed: the buffer that the query returns has to be released with WTSFreeMemory.
    if (freeMemory == nullptr || query == nullptr) {
        lprintf2("%s(): cannot find module entry point WTSQuerySessionInformation (%p) or WTSFreeMemory (%p)\n",
                 "loadWtsApi", query, freeMemory);
        FreeDynamicModule(&gWtsApi.module);
        return -1;
    }
    gWtsApi.query = reinterpret_cast<HxWTSQuerySessionInformationA>(query);
    gWtsApi.freeMemory = reinterpret_cast<HxWTSFreeMemory>(freeMemory);
    return 1;
}

}  // namespace

int isTerminalServer()
{
    const bool suite = harvox::platform::terminalServicesSuite();
    lprintf3("%s(): Terminal Server environment %s\n", "isTerminalServer", suite ? "true" : "false");
    return suite ? 1 : 0;
}

int loadWtsApi()
{
    return bindWtsApi();
}

int getTerminalServerClient(std::string& address)
{
    const char* function = "getTerminalServerClient";
    if (isTerminalServer() == 0) {
        lprintf3("%s(): Not a Terminal Server environment\n", function);
        return -1;
    }
    if (bindWtsApi() < 0)
        return -1;
    lprintf3("%s(): found Terminal Server environment\n", function);
    char* buffer = nullptr;
    uint32_t size = 0;
    if (gWtsApi.query(HX_WTS_CURRENT_SERVER_HANDLE, HX_WTS_CURRENT_SESSION, HX_WTS_CLIENT_ADDRESS, &buffer, &size) ==
        0) {
        // Saved at once, since the logging below may change errno.
        const int error = errno;
        lprintf2("%s(): cannot query WTS session info, rc %d, 0x%x\n", function, error, static_cast<unsigned>(error));
        return -1;
    }
    HxWtsClientAddress client = {};
    // Copies no more than the structure holds; a shorter answer leaves the rest zero.
    std::memcpy(&client, buffer, size < sizeof client ? size : sizeof client);
    // The data has been copied, so the buffer can go before the family check and its early return.
    gWtsApi.freeMemory(buffer);
    // Only an IPv4 address has the form the callers put a port behind.
    if (client.addressFamily != HX_WTS_AF_INET) {
        lprintf2("%s(): WTS client address family %u is not IPv4\n", function,
                 static_cast<unsigned>(client.addressFamily));
        return -1;
    }
    char text[256];
    // In this structure the four bytes of an IPv4 address start at index 2, not 0.
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", client.address[2], client.address[3], client.address[4],
                  client.address[5]);
    lprintf3("%s(): got WTS client Address '%s'\n", function, text);
    // Appends, so anything the caller already has in the string stays in front.
    address += text;
    return 0;
}

bool isWindowsBefore5()
{
    return false;
}
