#pragma once
/* The calls of the other remote-session server interface ("wfapi64") that
   the virtual channel uses when that module loads. No such module ships
   here; a test build makes one over the same channel sockets as the
   WtsApi32 module (platform/sessions/virtual_channel.h).

   As in WtsApi32: a handle is a pointer, a failed call returns 0 with the
   Windows error number in errno. The stop event of WFVirtualChannelReadEx
   is a wake event descriptor (platform/threads/poll_wait.h); a read it ends fails
   with 995, a read that timed out with 258. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Class of WFVirtualChannelQuery: the client's data of the channel; the
   32-bit value at offset 48 is the largest packet the channel carries. */
#define HX_WF_VIRTUAL_CLIENT_DATA 0
#define HX_WF_CLIENT_DATA_PACKET_OFFSET 48

typedef int (*HxWFQuerySessionInformationA)(void* server, uint32_t sessionId, int infoClass, char** buffer,
                                            uint32_t* bytesReturned);
typedef void* (*HxWFVirtualChannelOpen)(void* server, uint32_t sessionId, const char* virtualName);
typedef int (*HxWFVirtualChannelQuery)(void* channel, int virtualClass, void** buffer, uint32_t* bytesReturned);
typedef int (*HxWFVirtualChannelRead)(void* channel, uint32_t timeoutMs, char* buffer, uint32_t size,
                                      uint32_t* bytesRead);
typedef int (*HxWFVirtualChannelReadEx)(void* channel, int stopEvent, char* buffer, uint32_t size,
                                        uint32_t* bytesRead);
typedef int (*HxWFVirtualChannelWrite)(void* channel, const char* buffer, uint32_t length, uint32_t* bytesWritten);
typedef int (*HxWFVirtualChannelClose)(void* channel);
typedef void (*HxWFFreeMemory)(void* memory);

#ifdef __cplusplus
}
#endif
