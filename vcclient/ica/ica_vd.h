#pragma once
// The interface between the ICA client and a virtual driver, as this plug-in
// uses it: the records the client hands to the driver procedures, the
// information classes of the client's query and set calls, the write hooks
// and the status codes. Every record is laid out for the 32-bit client the
// plug-in is loaded into (the asserts at the end lock that layout); the same
// header serves the 64-bit test build with native pointer sizes.
#include <cstddef>
#include <cstdint>

extern "C" {

// Status codes of the ICA client.
enum : int32_t {
    CLIENT_STATUS_SUCCESS = 0,
    CLIENT_ERROR_NO_MEMORY = 4,             // the driver could not make its objects
    CLIENT_STATUS_NO_DATA = 21,             // nothing to send
    CLIENT_STATUS_TRY_AGAIN = 30,           // the send can be repeated later
    CLIENT_ERROR_BUFFER_TOO_SMALL = 1004,
    CLIENT_ERROR_NO_OUTBUF = 1016,          // no room in the client's output buffers
    CLIENT_ERROR_SEND_QUEUE_FULL = 2201,    // the high-performance send queue is full
};

// Information classes of the client's query and set calls.
enum : uint32_t {
    WD_CLASS_VIRTUAL_WRITE_HOOK = 10,       // set: VDWRITEHOOK
    WD_CLASS_OPEN_VIRTUAL_CHANNEL = 33,     // query: OPENVIRTUALCHANNEL
    WD_CLASS_VIRTUAL_WRITE_HOOK_EX = 82,    // query: VDWRITEHOOKEX
    WD_CLASS_HPC_PROPERTIES = 88,           // set: WDSET_HPC_PROPERTIES
};

// One piece of a queued write.
typedef struct MEMORY_SECTION {
    uint32_t length;
    uint8_t* pSection;
} MEMORY_SECTION;

// A query or set of the client (class, buffer, its length, the length used),
// also the parameter of DriverQueryInformation and DriverSetInformation.
typedef struct WDINFORMATION {
    uint32_t informationClass;
    void* pInformation;
    uint32_t informationLength;
    uint32_t returnLength;
} WDINFORMATION;

typedef int32_t (*PWDQUERYINFORMATION)(void* pWdLink, WDINFORMATION* query);
typedef int32_t (*PWDSETINFORMATION)(void* pWdLink, WDINFORMATION* set);
// Reads an integer of the driver's INI section; the default when it is absent.
typedef int32_t (*PINIGETINT)(void* pIniContext, const char* section, const char* key, int32_t defaultValue);

// The write hook: channel data from the server, one packet a call.
typedef int32_t (*PVDWRITEPROCEDURE)(void* pVdData, uint16_t channel, uint8_t* data, uint16_t length);
// The client's queued write (flags 0).
typedef int32_t (*PQUEUEVIRTUALWRITE)(void* pWdData, uint16_t channel, MEMORY_SECTION* sections,
                                      uint16_t sectionCount, uint16_t flags);
// The client's high-performance send (flags 1: the data may be reused at once).
typedef int32_t (*PSENDDATA)(void* pWdData, uint16_t channel, const uint8_t* data, uint16_t length,
                             void* pUserData, uint32_t flags);

// The driver instance record the client passes to every procedure.
typedef struct VD {
    uint32_t channelMask;
    void* pPrivate;
    int32_t lastError;
} VD;

// DriverOpen's parameter: how to reach the client, and the channel mask the
// driver fills in.
typedef struct VDOPEN {
    void* pWdLink;
    PWDQUERYINFORMATION pfnWdQueryInformation;
    PWDSETINFORMATION pfnWdSetInformation;
    PINIGETINT pfnIniGetInt;
    void* pIniContext;
    uint32_t channelMask;
} VDOPEN;

// DriverInfo's parameter: the buffer for the client-to-host record.
typedef struct VDINFO {
    void* pBuffer;
    uint16_t byteCount;
} VDINFO;

// DriverGetLastError's parameter.
typedef struct VDLASTERROR {
    int32_t error;
    char message[40];
} VDLASTERROR;

// Class 33: the channel's name in, its number out.
typedef struct OPENVIRTUALCHANNEL {
    const char* pVCName;
    uint16_t channel;
} OPENVIRTUALCHANNEL;

// Class 10: the driver names its channel, its data and its hook; the client
// answers with its data handle, its queued write and its maximum write size.
typedef struct VDWRITEHOOK {
    uint16_t type;
    void* pVdData;
    PVDWRITEPROCEDURE pProc;
    void* pWdData;
    PQUEUEVIRTUALWRITE pQueueVirtualWrite;
    uint16_t maximumWriteSize;
} VDWRITEHOOK;

// Class 82: the version of the high-performance send (0: none) and the call.
typedef struct VDWRITEHOOKEX {
    uint16_t version;
    void* pWdData;
    PSENDDATA pSendData;
} VDWRITEHOOKEX;

// Class 88: the driver's high-performance properties.
typedef struct WDSET_HPC_PROPERTIES {
    uint16_t version;
    uint32_t vdOptions;
    void* pWdData;
} WDSET_HPC_PROPERTIES;

// The client-to-host module record that DriverInfo writes: 52 bytes, little
// endian; the bytes named reserved are left as the client provided them.
#pragma pack(push, 1)
typedef struct VD_C2H {
    uint16_t byteCount;            // 0
    uint8_t reserved2;             // 2
    uint8_t moduleClass;           // 3: 3, a virtual driver
    uint8_t versionLow;            // 4
    uint8_t versionHigh;           // 5
    uint8_t reserved6[13];         // 6
    char hostModuleName[4];        // 19: "ICA"
    uint8_t reserved23[13];        // 23
    uint32_t channelMask;          // 36
    uint16_t flags;                // 40: 0
    uint8_t reserved42[6];         // 42
    uint32_t maximumPacketSize;    // 48: the client's maximum write size minus 1
} VD_C2H;
#pragma pack(pop)

// The driver procedures, all of one shape (instance, parameter record, the
// bytes of it used). Load fills the table in this order.
typedef int32_t (*PDRIVERPROCEDURE)(VD* vd, void* parameter, uint16_t* puiSize);
enum {
    VDxOPEN,
    VDxCLOSE,
    VDxINFO,
    VDxPOLL,
    VDxQUERYINFORMATION,
    VDxSETINFORMATION,
    VDxGETLASTERROR,
    VDxCOUNT
};
typedef struct VDPROCEDURES {
    PDRIVERPROCEDURE procedures[VDxCOUNT];
} VDPROCEDURES;

typedef int32_t (*PLOAD)(VDPROCEDURES* table);

}  // extern "C"

static_assert(sizeof(VD_C2H) == 52, "VD_C2H is 52 bytes");
static_assert(offsetof(VD_C2H, moduleClass) == 3 && offsetof(VD_C2H, versionLow) == 4 &&
                  offsetof(VD_C2H, hostModuleName) == 19 && offsetof(VD_C2H, channelMask) == 36 &&
                  offsetof(VD_C2H, flags) == 40 && offsetof(VD_C2H, maximumPacketSize) == 48,
              "VD_C2H offsets");
#if UINTPTR_MAX == 0xffffffffu
// The 32-bit client's layout.
static_assert(sizeof(MEMORY_SECTION) == 8, "MEMORY_SECTION");
static_assert(sizeof(WDINFORMATION) == 16, "WDINFORMATION");
static_assert(sizeof(VD) == 12, "VD");
static_assert(sizeof(VDOPEN) == 24 && offsetof(VDOPEN, channelMask) == 20, "VDOPEN");
static_assert(sizeof(VDINFO) == 8, "VDINFO");
static_assert(sizeof(VDLASTERROR) == 44, "VDLASTERROR");
static_assert(sizeof(OPENVIRTUALCHANNEL) == 8, "OPENVIRTUALCHANNEL");
static_assert(sizeof(VDWRITEHOOK) == 24 && offsetof(VDWRITEHOOK, pWdData) == 12 &&
                  offsetof(VDWRITEHOOK, maximumWriteSize) == 20,
              "VDWRITEHOOK");
static_assert(sizeof(VDWRITEHOOKEX) == 12, "VDWRITEHOOKEX");
static_assert(sizeof(WDSET_HPC_PROPERTIES) == 12, "WDSET_HPC_PROPERTIES");
static_assert(sizeof(VDPROCEDURES) == 28, "VDPROCEDURES");
#endif
