#pragma once
// The driver object's interface behind every export: one operation per
// Wintab or extension call, in slot order. The base answers the calls that
// a driver may leave out.
#include <cstdint>

#include "paddriver/abi/wintab_abi.h"

class MWintab {
public:
    virtual ~MWintab() = default;
    virtual bool isInitialized() = 0;
    virtual int CWTInfo(uint32_t category, uint32_t index, void* output) = 0;
    virtual HX_HCTX CWTOpen(HX_HWND window, HX_LOGCONTEXTA* context, int enable) = 0;
    virtual int CWTClose(HX_HCTX context) = 0;
    virtual int CWTQueueSizeSet(HX_HCTX context, int size) = 0;
    virtual int CWTGet(HX_HCTX context, HX_LOGCONTEXTA* record) = 0;
    virtual int CWTOverlap(HX_HCTX context, int flag) = 0;
    virtual int CWTPacketsGet(HX_HCTX context, int maximum, void* packets) = 0;
    virtual int CWTUSetBackground(int type, const void* data, int left, int right, int top, int bottom) = 0;
    virtual int CWTUSetFlags(uint32_t flags) = 0;
    virtual int CWTURelease() = 0;
    virtual int CWTUSetInkVisible(int visible) = 0;
    virtual int CWTUGetLcdSize(int32_t* width, int32_t* height) = 0;
    virtual int CWTUSetBackgroundImage(int type, const void* data, int length, int left, int right, int top,
                                       int bottom);
    virtual int CWTUGetDeviceSpecifier(char* buffer, int length) = 0;
    virtual int CWTUAddVirtualButton(int32_t* area, int id);
    virtual int CWTUClearVirtualButton();
    // Stores null and answers 1; a null out pointer is logged and answers 0.
    virtual int CWTUConnect(HX_HCTX* context);
    virtual int CWTUDisconnect(HX_HCTX context);
};
