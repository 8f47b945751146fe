#pragma once
/* The static virtual channel interface between a Remote Desktop client and
   its add-ins: the client calls the add-in's VirtualChannelEntry with a table
   of its channel calls; the add-in registers its channels, opens them when
   the connection is up, and gets data and write completions through event
   procedures. Fixed-width fields and C calls, so that 32-bit and 64-bit
   builds agree with the client of their own width.

   The extended interface does the same with an init handle that the client
   passes to VirtualChannelEntryEx and that every later call names, and a
   user parameter that the add-in gives at init and gets back with every
   event; it carries no per-thread state of the client, so an add-in may
   write from any thread. Clients that know it (FreeRDP) look for
   VirtualChannelEntryEx first. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ChannelInitEventFn)(void* initHandle, uint32_t event, void* data, uint32_t dataLength);
typedef void (*ChannelOpenEventFn)(uint32_t openHandle, uint32_t event, void* data, uint32_t dataLength,
                                   uint32_t totalLength, uint32_t dataFlags);

typedef struct tagCHANNEL_DEF {
    char name[8]; /* NUL-padded, at most 7 characters */
    uint32_t options;
} CHANNEL_DEF;

typedef uint32_t (*VirtualChannelInitFn)(void** initHandle, CHANNEL_DEF* channels, int32_t channelCount,
                                         uint32_t versionRequested, ChannelInitEventFn initEvent);
typedef uint32_t (*VirtualChannelOpenFn)(void* initHandle, uint32_t* openHandle, char* channelName,
                                         ChannelOpenEventFn openEvent);
typedef uint32_t (*VirtualChannelCloseFn)(uint32_t openHandle);
typedef uint32_t (*VirtualChannelWriteFn)(uint32_t openHandle, void* data, uint32_t dataLength, void* userData);

typedef struct tagCHANNEL_ENTRY_POINTS {
    uint32_t cbSize;
    uint32_t protocolVersion;
    VirtualChannelInitFn pVirtualChannelInit;
    VirtualChannelOpenFn pVirtualChannelOpen;
    VirtualChannelCloseFn pVirtualChannelClose;
    VirtualChannelWriteFn pVirtualChannelWrite;
} CHANNEL_ENTRY_POINTS;

typedef int32_t (*VirtualChannelEntryFn)(CHANNEL_ENTRY_POINTS* entryPoints);

typedef void (*ChannelInitEventExFn)(void* userParam, void* initHandle, uint32_t event, void* data,
                                     uint32_t dataLength);
typedef void (*ChannelOpenEventExFn)(void* userParam, uint32_t openHandle, uint32_t event, void* data,
                                     uint32_t dataLength, uint32_t totalLength, uint32_t dataFlags);

typedef uint32_t (*VirtualChannelInitExFn)(void* userParam, void* clientContext, void* initHandle,
                                           CHANNEL_DEF* channels, int32_t channelCount, uint32_t versionRequested,
                                           ChannelInitEventExFn initEvent);
typedef uint32_t (*VirtualChannelOpenExFn)(void* initHandle, uint32_t* openHandle, char* channelName,
                                           ChannelOpenEventExFn openEvent);
typedef uint32_t (*VirtualChannelCloseExFn)(void* initHandle, uint32_t openHandle);
typedef uint32_t (*VirtualChannelWriteExFn)(void* initHandle, uint32_t openHandle, void* data, uint32_t dataLength,
                                            void* userData);

/* A client may pass a longer table (cbSize tells); these fields come first. */
typedef struct tagCHANNEL_ENTRY_POINTS_EX {
    uint32_t cbSize;
    uint32_t protocolVersion;
    VirtualChannelInitExFn pVirtualChannelInitEx;
    VirtualChannelOpenExFn pVirtualChannelOpenEx;
    VirtualChannelCloseExFn pVirtualChannelCloseEx;
    VirtualChannelWriteExFn pVirtualChannelWriteEx;
} CHANNEL_ENTRY_POINTS_EX;

typedef int32_t (*VirtualChannelEntryExFn)(CHANNEL_ENTRY_POINTS_EX* entryPoints, void* initHandle);

enum {
    CHANNEL_RC_OK = 0,
    CHANNEL_RC_BAD_CHANNEL_HANDLE = 7,
    CHANNEL_RC_BAD_INIT_HANDLE = 9,
    VIRTUAL_CHANNEL_VERSION_WIN2000 = 1,

    CHANNEL_OPTION_INITIALIZED = 0x80000000u,
    CHANNEL_OPTION_ENCRYPT_RDP = 0x40000000u,
    CHANNEL_OPTION_ENCRYPT_SC = 0x20000000u,
    CHANNEL_OPTION_ENCRYPT_CS = 0x10000000u,
    CHANNEL_OPTION_PRI_HIGH = 0x08000000u,

    /* Init events */
    CHANNEL_EVENT_INITIALIZED = 0,
    CHANNEL_EVENT_CONNECTED = 1,
    CHANNEL_EVENT_V1_CONNECTED = 2,
    CHANNEL_EVENT_DISCONNECTED = 3,
    CHANNEL_EVENT_TERMINATED = 4,
    /* Open events */
    CHANNEL_EVENT_DATA_RECEIVED = 10,
    CHANNEL_EVENT_WRITE_COMPLETE = 11,
    CHANNEL_EVENT_WRITE_CANCELLED = 12,

    /* Flags of a data delivery */
    CHANNEL_FLAG_FIRST = 0x01,
    CHANNEL_FLAG_LAST = 0x02,
    CHANNEL_FLAG_ONLY = 0x03
};

#ifdef __cplusplus
}

static_assert(sizeof(CHANNEL_DEF) == 12, "CHANNEL_DEF is 12 bytes");
static_assert(sizeof(CHANNEL_ENTRY_POINTS) == 8 + 4 * sizeof(void*), "CHANNEL_ENTRY_POINTS: two sizes, four calls");
static_assert(offsetof(CHANNEL_ENTRY_POINTS, pVirtualChannelInit) == 8, "calls follow the two sizes");
static_assert(sizeof(void*) != 4 || sizeof(CHANNEL_ENTRY_POINTS) == 24, "24 bytes in a 32-bit build");
static_assert(sizeof(void*) != 8 || sizeof(CHANNEL_ENTRY_POINTS) == 40, "40 bytes in a 64-bit build");
static_assert(sizeof(CHANNEL_ENTRY_POINTS_EX) == sizeof(CHANNEL_ENTRY_POINTS), "the same shape, other calls");
static_assert(offsetof(CHANNEL_ENTRY_POINTS_EX, pVirtualChannelWriteEx) == 8 + 3 * sizeof(void*),
              "write is the fourth call");
#endif
