/* The function interface of generic pad modules (the KVGT_ functions): the
   types the pad access layer and a module share. Plain C. Every function
   returns a signed 32-bit status, negative for an error. */
#pragma once
#include <stdint.h>

#include "platform/windows/window_messages.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The highest interface version the layer knows. */
#define KVGT_INTERFACE_VERSION 3

typedef void* KVGT_SESSION;

/* One device of a module's list: description and configuration text. */
typedef struct {
    const char* description;
    const char* configuration;
} KVGT_DEVICE;

/* Pen data, buttons and errors, called with the context given to
   KVGT_SetCallback. A time of 0 means none. Button kinds: 1 hardware,
   2 virtual. */
typedef int32_t (*KVGT_VectorCallback)(void* context, int32_t value, int32_t x, int32_t y, int32_t pressure,
                                       uint32_t time);
typedef int32_t (*KVGT_ButtonCallback)(void* context, int32_t id, int32_t value, int32_t kind);
typedef int32_t (*KVGT_ErrorCallback)(void* context, int32_t code, const char* text);

typedef int32_t (*KVGT_GetVersion_t)(int32_t* version);
typedef int32_t (*KVGT_FreeDeviceList_t)(KVGT_DEVICE* list);
typedef int32_t (*KVGT_GetDeviceList_t)(KVGT_DEVICE** list, int32_t* count);
typedef int32_t (*KVGT_GetDeviceList2_t)(void* loaderArgument, KVGT_DEVICE** list, int32_t* count);
typedef int32_t (*KVGT_Initialize_t)(void);
typedef int32_t (*KVGT_Terminate_t)(void);
typedef int32_t (*KVGT_CreateSession_t)(const char* configuration, KVGT_SESSION* session);
typedef int32_t (*KVGT_CreateSession2_t)(void* loaderArgument, const char* configuration, KVGT_SESSION* session);
typedef int32_t (*KVGT_FreeSession_t)(KVGT_SESSION session);
typedef int32_t (*KVGT_GetInfoInt_t)(KVGT_SESSION session, int32_t id, int32_t* value);
typedef int32_t (*KVGT_GetInfoRect_t)(KVGT_SESSION session, int32_t id, int32_t* left, int32_t* right,
                                      int32_t* top, int32_t* bottom);
typedef int32_t (*KVGT_GetInfoString_t)(KVGT_SESSION session, int32_t id, char* buffer, int32_t size);
typedef int32_t (*KVGT_SetInfoInt_t)(KVGT_SESSION session, int32_t id, int32_t value);
typedef int32_t (*KVGT_SetInfoRect_t)(KVGT_SESSION session, int32_t id, int32_t left, int32_t right, int32_t top,
                                      int32_t bottom);
typedef int32_t (*KVGT_SetImage_t)(KVGT_SESSION session, const void* bytes, uint32_t length);
typedef int32_t (*KVGT_ClearImage_t)(KVGT_SESSION session);
typedef int32_t (*KVGT_Connect_t)(KVGT_SESSION session);
typedef int32_t (*KVGT_Disconnect_t)(KVGT_SESSION session);
typedef int32_t (*KVGT_Open_t)(KVGT_SESSION session, HX_HWND window);
typedef int32_t (*KVGT_Close_t)(KVGT_SESSION session);
typedef int32_t (*KVGT_SetCallback_t)(KVGT_SESSION session, KVGT_VectorCallback vector, KVGT_ButtonCallback button,
                                      KVGT_ErrorCallback error, void* context);

#ifdef __cplusplus
}
#endif
