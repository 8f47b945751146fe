/* The Wintab binary interface between the pad access layer, the driver
   library and the simulated driver modules: the structures of the published
   Wintab interface with fixed 32-bit fields, the categories and indexes used,
   the messages, and the entry points' types (plain and session-based "M"
   forms, and the extensions whose names begin with "WTU"). Plain C. */
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/windows/window_messages.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* HX_HCTX;    /* a context handle */
typedef void* HX_SESSION; /* a module's session (instance) handle */
typedef int32_t HX_FIX32; /* 16.16 fixed point */

typedef struct {
    char lcName[40];
    uint32_t lcOptions;
    uint32_t lcStatus;
    uint32_t lcLocks;
    uint32_t lcMsgBase;
    uint32_t lcDevice;
    uint32_t lcPktRate;
    uint32_t lcPktData;
    uint32_t lcPktMode;
    uint32_t lcMoveMask;
    uint32_t lcBtnDnMask;
    uint32_t lcBtnUpMask;
    int32_t lcInOrgX, lcInOrgY, lcInOrgZ;
    int32_t lcInExtX, lcInExtY, lcInExtZ;
    int32_t lcOutOrgX, lcOutOrgY, lcOutOrgZ;
    int32_t lcOutExtX, lcOutExtY, lcOutExtZ;
    HX_FIX32 lcSensX, lcSensY, lcSensZ;
    int32_t lcSysMode;
    int32_t lcSysOrgX, lcSysOrgY;
    int32_t lcSysExtX, lcSysExtY;
    HX_FIX32 lcSysSensX, lcSysSensY;
} HX_LOGCONTEXTA;

typedef struct {
    int32_t axMin;
    int32_t axMax;
    uint32_t axUnits; /* 0 none, 1 inches, 2 centimetres, 3 circle */
    HX_FIX32 axResolution;
} HX_AXIS;

/* The packet of packet-data mask 0x05F4, fields in Wintab order. */
typedef struct {
    uint32_t pkTime; /* 0xFFFFFFFF: no time */
    uint32_t pkSerialNumber;
    uint32_t pkCursor;
    uint32_t pkButtons;
    int32_t pkX; /* -1 with pkY -1: buttons; -2 with -2: a virtual button */
    int32_t pkY;
    uint32_t pkNormalPressure;
} HX_WINTAB_PACKET;

/* One entry of the block that WTUDeviceList hands out; the list ends with an
   entry whose two texts are null. */
typedef struct {
    const char* description;
    const char* configuration;
} HX_WINTAB_DEVICE_ENTRY;

#ifdef __cplusplus
static_assert(sizeof(HX_LOGCONTEXTA) == 172, "LOGCONTEXTA is 172 bytes");
static_assert(offsetof(HX_LOGCONTEXTA, lcPktData) == 64, "LOGCONTEXTA layout");
static_assert(offsetof(HX_LOGCONTEXTA, lcSensX) == 132, "LOGCONTEXTA layout");
static_assert(sizeof(HX_AXIS) == 16, "AXIS is 16 bytes");
static_assert(sizeof(HX_WINTAB_PACKET) == 28, "the packet is 28 bytes");
static_assert(sizeof(HX_WINTAB_DEVICE_ENTRY) == 2 * sizeof(void*), "a device-list entry is two pointers");
static_assert(sizeof(void*) != 8 || sizeof(HX_WINTAB_DEVICE_ENTRY) == 16, "16 bytes on 64-bit");
#else
_Static_assert(sizeof(HX_LOGCONTEXTA) == 172, "LOGCONTEXTA is 172 bytes");
_Static_assert(sizeof(HX_AXIS) == 16, "AXIS is 16 bytes");
_Static_assert(sizeof(HX_WINTAB_PACKET) == 28, "the packet is 28 bytes");
#endif

/* Categories and indexes of WTInfoA. */
#define HX_WTI_INTERFACE 1u
#define HX_IFC_WINTABID 1u
#define HX_IFC_SPECVERSION 2u
#define HX_IFC_IMPLVERSION 3u
#define HX_WTI_DEFCONTEXT 3u
#define HX_WTI_DEVICES 100u
#define HX_DVC_NAME 1u
#define HX_DVC_HARDWARE 2u
#define HX_DVC_PKTRATE 5u
#define HX_DVC_X 12u
#define HX_DVC_Y 13u
#define HX_DVC_NPRESSURE 15u
#define HX_DVC_PNPID 19u
/* The category in which Wintab32 answers the Plug and Play id of its tablet. */
#define HX_WTI_PNP 99u
/* The private indexes of category 100. */
#define HX_DVC_SERIAL 0x8001u
#define HX_DVC_SETSERIAL 0x8002u
#define HX_DVC_PORTNAME 0x8003u
#define HX_DVC_PENCOLOR 0x8004u
#define HX_DVC_BACKCOLOR 0x8005u
#define HX_DVC_PENTHICKNESS 0x8006u
#define HX_DVC_CLIPRECT 0x8007u
#define HX_DVC_IDLETIMEOUT 0x8008u
#define HX_DVC_DEVICEID 0x8009u
#define HX_DVC_LCDWIDTH 0x800Au
#define HX_DVC_LCDHEIGHT 0x800Bu
#define HX_DVC_COLORDEPTH 0x800Cu
#define HX_DVC_RESOLUTION 0x800Du
#define HX_DVC_CLICKMODE 0x800Eu
#define HX_DVC_IMAGEFORMAT 0x8010u
#define HX_DVC_CAPABILITIES 0x8011u
#define HX_DVC_CONFIGURATION 0x8012u
#define HX_DVC_DEVICEPATH 0x8013u
#define HX_DVC_OPTION5 0x800Fu

#define HX_CXO_MESSAGES 0x0004u
#define HX_PACKETDATA 0x05F4u

/* Messages of a context (message base 0x7FF0) and the module's status message. */
#define HX_WT_DEFBASE 0x7FF0u
#define HX_WT_PACKET 0x7FF0u
#define HX_WT_CTXOPEN 0x7FF1u
#define HX_WT_CTXCLOSE 0x7FF2u
#define HX_WT_PROXIMITY 0x7FF5u
#define HX_WT_STATUS 0x7FFFu

/* Entry points, plain forms. */
typedef int32_t (*HX_WTInfoA)(uint32_t category, uint32_t index, void* output);
typedef HX_HCTX (*HX_WTOpenA)(HX_HWND window, HX_LOGCONTEXTA* context, int32_t enable);
typedef int32_t (*HX_WTClose)(HX_HCTX context);
typedef int32_t (*HX_WTQueueSizeSet)(HX_HCTX context, int32_t size);
typedef int32_t (*HX_WTGetA)(HX_HCTX context, HX_LOGCONTEXTA* record);
typedef int32_t (*HX_WTOverlap)(HX_HCTX context, int32_t flag);
typedef int32_t (*HX_WTPacketsGet)(HX_HCTX context, int32_t maximum, void* packets);
typedef int32_t (*HX_WTUSetBackground)(int32_t destination, void* data, int32_t left, int32_t right, int32_t top,
                                       int32_t bottom);
typedef int32_t (*HX_WTUSetFlags)(uint32_t flags);
typedef int32_t (*HX_WTUReleaseA)(void);
typedef int32_t (*HX_WTUSetInkVisible)(int32_t visible);
typedef int32_t (*HX_WTUGetLcdSize)(int32_t* width, int32_t* height);
typedef int32_t (*HX_WTUSetBackgroundImage)(int32_t destination, const void* data, int32_t length, int32_t left,
                                            int32_t right, int32_t top, int32_t bottom);
typedef int32_t (*HX_WTUGetDeviceSpecifier)(char* buffer, int32_t length);
typedef int32_t (*HX_WTUConnect)(HX_HCTX* context);
typedef int32_t (*HX_WTUDisconnect)(HX_HCTX context);
typedef int32_t (*HX_WTUAddVirtualButton)(int32_t* area, int32_t id);
typedef int32_t (*HX_WTUClearVirtualButton)(void);
typedef int32_t (*HX_WTUDeviceList)(HX_WINTAB_DEVICE_ENTRY** list);
typedef int32_t (*HX_WTUFreeList)(HX_WINTAB_DEVICE_ENTRY* list);

/* Session-based forms: the session comes first. */
typedef int32_t (*HX_MWTInfoA)(HX_SESSION s, uint32_t category, uint32_t index, void* output);
typedef HX_HCTX (*HX_MWTOpenA)(HX_SESSION s, HX_HWND window, HX_LOGCONTEXTA* context, int32_t enable);
typedef int32_t (*HX_MWTClose)(HX_SESSION s, HX_HCTX context);
typedef int32_t (*HX_MWTQueueSizeSet)(HX_SESSION s, HX_HCTX context, int32_t size);
typedef int32_t (*HX_MWTGetA)(HX_SESSION s, HX_HCTX context, HX_LOGCONTEXTA* record);
typedef int32_t (*HX_MWTOverlap)(HX_SESSION s, HX_HCTX context, int32_t flag);
typedef int32_t (*HX_MWTPacketsGet)(HX_SESSION s, HX_HCTX context, int32_t maximum, void* packets);
typedef int32_t (*HX_MWTUSetBackground)(HX_SESSION s, int32_t destination, void* data, int32_t left, int32_t right,
                                        int32_t top, int32_t bottom);
typedef int32_t (*HX_MWTUSetFlags)(HX_SESSION s, uint32_t flags);
typedef int32_t (*HX_MWTUReleaseA)(HX_SESSION s);
typedef int32_t (*HX_MWTUSetInkVisible)(HX_SESSION s, int32_t visible);
typedef int32_t (*HX_MWTUGetLcdSize)(HX_SESSION s, int32_t* width, int32_t* height);
typedef int32_t (*HX_MWTUSetBackgroundImage)(HX_SESSION s, int32_t destination, const void* data, int32_t length,
                                             int32_t left, int32_t right, int32_t top, int32_t bottom);
typedef int32_t (*HX_MWTUGetDeviceSpecifier)(HX_SESSION s, char* buffer, int32_t length);
typedef int32_t (*HX_MWTUConnect)(HX_SESSION s, HX_HCTX* context);
typedef int32_t (*HX_MWTUDisconnect)(HX_SESSION s, HX_HCTX context);
typedef int32_t (*HX_MWTUAddVirtualButton)(HX_SESSION s, int32_t* area, int32_t id);
typedef int32_t (*HX_MWTUClearVirtualButton)(HX_SESSION s);
typedef HX_SESSION (*HX_MWTUStartSession)(const char* configuration);
typedef HX_SESSION (*HX_MWTUStartSession2)(void* loaderArgument, const char* configuration);

#ifdef __cplusplus
}
#endif
