#pragma once
// Static virtual channels of a remote session, in place of the remote
// desktop's: the client end of channel NAME for session N listens on the
// AF_UNIX SOCK_SEQPACKET socket <HARVOX_RUN_DIR>/vc/<N>/<NAME> (every write
// one packet, boundaries kept); the server end connects and accepts the
// listener only when it runs as root or as the session's user.
//
// In an xrdp session the channel is instead a stream socket to the
// session's channel server (xrdp_channel.h), which keeps no boundaries:
// the reads and writes below take either kind of socket.
#include <cstddef>
#include <cstdint>
#include <string>

namespace harvox::platform {

// The socket path of the channel (the name with %XX for bytes other than
// letters, digits, '.', '_', '-').
std::string virtualChannelPath(uint32_t session, const std::string& name);

// A socket (close-on-exec) connected to the channel's client end; -1 with
// *error a Windows error number: 87 a name that is empty or longer than 7
// bytes, or session 0; 2 nobody listening; 5 a listener of another user.
int openVirtualChannel(uint32_t session, const std::string& name, uint32_t* error);

enum class ChannelIo { done, timedOut, stopped, closed, failed };

// True when the channel's socket keeps packets apart; false for a byte
// stream (an xrdp session's channel).
bool channelKeepsPackets(int socket);

// Writes the packet whole, waiting at most timeoutMs (-1: no limit) for
// room; failed with errno (EMSGSIZE for a packet the socket cannot carry).
// On a byte stream it then waits, within the same time, until the reader
// has taken every byte: xrdp's channel server hands on what one read gives
// it as one write to the client, so a packet that never shares a read with
// the next one reaches the client whole and alone.
ChannelIo writeChannelPacket(int socket, const void* data, size_t size, int timeoutMs);

// Reads one packet of at most size bytes (a longer one is cut), waiting at
// most timeoutMs (-1: no limit) for it or for the stop event (a wake event
// of poll_wait.h; -1: none). closed when the client end hung up; an empty
// packet is done with *received 0. On a byte stream it reads what has come,
// at most size bytes: parts of packets, or several.
ChannelIo readChannelPacket(int socket, int stopEvent, void* buffer, size_t size, int timeoutMs,
                            size_t* received);

}  // namespace harvox::platform
