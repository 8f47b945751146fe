/* The exported C interface of the driver library libTolvane.so: the Wintab
   functions, the extensions (WTU*), their session forms (MWT*, the session
   first; null means the default instance) and the device list. Types and
   constants come from the Wintab ABI header. Every other symbol of the
   library is hidden (tolvane.map).

   Text answers of WTInfoA take no buffer size (the Wintab convention): a
   caller asks for the size with a null output first, then passes a buffer
   of at least that many bytes. */
#pragma once
#include "paddriver/abi/wintab_abi.h"

#define TOLVANE_EXPORT extern "C" __attribute__((visibility("default")))

TOLVANE_EXPORT int32_t WTUConnect(HX_HCTX* context);
TOLVANE_EXPORT int32_t WTUDisconnect(HX_HCTX context);
TOLVANE_EXPORT int32_t WTUGetDeviceSpecifier(char* buffer, int32_t length);
TOLVANE_EXPORT int32_t WTUGetLcdSize(int32_t* width, int32_t* height);
TOLVANE_EXPORT int32_t WTUReleaseA(void);
TOLVANE_EXPORT int32_t WTUSetBackgroundImage(int32_t type, const void* data, int32_t length, int32_t left,
                                             int32_t right, int32_t top, int32_t bottom);
TOLVANE_EXPORT int32_t WTUSetFlags(uint32_t flags);
TOLVANE_EXPORT int32_t WTUSetInkVisible(int32_t visible);
TOLVANE_EXPORT int32_t MWTClose(HX_SESSION s, HX_HCTX context);
TOLVANE_EXPORT int32_t MWTGetA(HX_SESSION s, HX_HCTX context, HX_LOGCONTEXTA* record);
TOLVANE_EXPORT int32_t MWTInfoA(HX_SESSION s, uint32_t category, uint32_t index, void* output);
TOLVANE_EXPORT HX_HCTX MWTOpenA(HX_SESSION s, HX_HWND window, HX_LOGCONTEXTA* context, int32_t enable);
TOLVANE_EXPORT int32_t MWTOverlap(HX_SESSION s, HX_HCTX context, int32_t flag);
TOLVANE_EXPORT int32_t MWTPacketsGet(HX_SESSION s, HX_HCTX context, int32_t maximum, void* packets);
TOLVANE_EXPORT int32_t MWTQueueSizeSet(HX_SESSION s, HX_HCTX context, int32_t size);
TOLVANE_EXPORT int32_t MWTUConnect(HX_SESSION s, HX_HCTX* context);
TOLVANE_EXPORT int32_t MWTUDisconnect(HX_SESSION s, HX_HCTX context);
TOLVANE_EXPORT int32_t MWTUGetDeviceSpecifier(HX_SESSION s, char* buffer, int32_t length);
TOLVANE_EXPORT int32_t MWTUGetLcdSize(HX_SESSION s, int32_t* width, int32_t* height);
TOLVANE_EXPORT int32_t MWTUReleaseA(HX_SESSION s);
TOLVANE_EXPORT int32_t MWTUSetBackgroundImage(HX_SESSION s, int32_t type, const void* data, int32_t length,
                                              int32_t left, int32_t right, int32_t top, int32_t bottom);
TOLVANE_EXPORT int32_t MWTUSetFlags(HX_SESSION s, uint32_t flags);
TOLVANE_EXPORT int32_t MWTUSetInkVisible(HX_SESSION s, int32_t visible);
TOLVANE_EXPORT HX_SESSION MWTUStartSession(const char* configuration);
TOLVANE_EXPORT int32_t WTClose(HX_HCTX context);
TOLVANE_EXPORT int32_t WTGetA(HX_HCTX context, HX_LOGCONTEXTA* record);
TOLVANE_EXPORT int32_t WTInfoA(uint32_t category, uint32_t index, void* output);
TOLVANE_EXPORT HX_HCTX WTOpenA(HX_HWND window, HX_LOGCONTEXTA* context, int32_t enable);
TOLVANE_EXPORT int32_t WTOverlap(HX_HCTX context, int32_t flag);
TOLVANE_EXPORT int32_t WTPacketsGet(HX_HCTX context, int32_t maximum, void* packets);
TOLVANE_EXPORT int32_t WTQueueSizeSet(HX_HCTX context, int32_t size);
TOLVANE_EXPORT int32_t WTUDeviceList(HX_WINTAB_DEVICE_ENTRY** list);
TOLVANE_EXPORT int32_t WTUFreeList(HX_WINTAB_DEVICE_ENTRY* list);
