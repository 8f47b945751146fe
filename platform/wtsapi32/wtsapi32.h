#pragma once
/* The "WtsApi32" module: the Terminal Services calls the pad libraries load
   at run time (libWtsApi32.so, with the link libWtsapi32.so for the other
   spelling). Answers come from platform/sessions/remote_session.h.

   Types are fixed-width as on Windows: a handle is a pointer, a DWORD 32
   bits, BOOL a 32-bit int. A failed call returns 0 and leaves the Windows
   error number in errno (87 for an unknown information class, a session
   other than the current one or a null out-pointer, 8 when memory ran out). */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HX_WTS_CURRENT_SERVER_HANDLE ((void*)0)
#define HX_WTS_CURRENT_SESSION ((uint32_t)-1)

/* The information classes answered. */
enum {
    HX_WTS_SESSION_ID = 4,      /* a 32-bit session number */
    HX_WTS_CLIENT_NAME = 10,    /* the client's name, a NUL-terminated text */
    HX_WTS_CLIENT_ADDRESS = 14  /* an HxWtsClientAddress */
};

/* Address families of HxWtsClientAddress, numbered as on Windows. */
enum { HX_WTS_AF_UNSPEC = 0, HX_WTS_AF_INET = 2, HX_WTS_AF_INET6 = 23 };

/* The client's address: IPv4 bytes at address[2..5], IPv6 bytes at
   address[2..17] (network order); all zero with family 0 when there is no
   remote client. */
typedef struct {
    uint32_t addressFamily;
    unsigned char address[20];
} HxWtsClientAddress;

/* Answers one information class of the current session in a buffer that
   WTSFreeMemory releases; *bytesReturned (when given) receives its size. */
int WTSQuerySessionInformationA(void* server, uint32_t sessionId, int infoClass, char** buffer,
                                uint32_t* bytesReturned);
typedef int (*HxWTSQuerySessionInformationA)(void*, uint32_t, int, char**, uint32_t*);

void WTSFreeMemory(void* memory);
typedef void (*HxWTSFreeMemory)(void*);

/* Static virtual channels (platform/sessions/virtual_channel.h): the server end of
   channel virtualName (at most 7 bytes) of the current session, or null with
   the Windows error in errno (87 bad argument or session 0, 2 no client end,
   5 a client end of another user, 1460 no answer). In an xrdp session
   (platform/sessions/xrdp_channel.h) the channel goes through the session's
   channel server, else to the client end's socket. */
void* WTSVirtualChannelOpen(void* server, uint32_t sessionId, const char* virtualName);
typedef void* (*HxWTSVirtualChannelOpen)(void*, uint32_t, const char*);

/* Class of WTSVirtualChannelQuery: the channel's "file handle", here the
   descriptor (an int) of its socket: SOCK_SEQPACKET, or in an xrdp session
   a byte stream (channelKeepsPackets tells). Packets are read and written
   with readChannelPacket and writeChannelPacket of
   platform/sessions/virtual_channel.h; the descriptor is closed with the channel. */
#define HX_WTS_VIRTUAL_FILE_HANDLE 1
int WTSVirtualChannelQuery(void* channel, int virtualClass, void** buffer, uint32_t* bytesReturned);
typedef int (*HxWTSVirtualChannelQuery)(void*, int, void**, uint32_t*);

int WTSVirtualChannelClose(void* channel);
typedef int (*HxWTSVirtualChannelClose)(void*);

#ifdef __cplusplus
}
#endif
