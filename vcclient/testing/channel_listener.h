#pragma once
// The client end's listening socket of the channel "KVRvc1" for the test
// hosts: <HARVOX_RUN_DIR>/vc/<session>/KVRvc1 with its folders, a
// SOCK_SEQPACKET socket as the server end expects.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/sessions/virtual_channel.h"

namespace zerr::testing {

// The listening socket; *path is its file, to be unlinked by the caller. A
// file left behind by a host that was killed is replaced.
inline int listenAsChannelClient(uint32_t session, std::string* path)
{
    *path = harvox::platform::virtualChannelPath(session, "KVRvc1");
    for (size_t slash = path->find('/', 1); slash != std::string::npos; slash = path->find('/', slash + 1)) {
        ::mkdir(path->substr(0, slash).c_str(), 0700);
    }
    ::unlink(path->c_str());
    const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path->c_str(), sizeof address.sun_path - 1);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0) {
        if (listener >= 0) {
            close(listener);
        }
        throw std::runtime_error("cannot listen at " + *path);
    }
    return listener;
}

}  // namespace zerr::testing
