#pragma once
// The client end of a virtual channel as tests play it: a listening socket
// at the channel's path in a session (its folders made), and the loop that
// accepts the server end's connections until a stop event is set.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/threads/poll_wait.h"
#include "platform/sessions/virtual_channel.h"

namespace harvox::testing {

// Listens at the channel's socket of the session (path gets it); throws
// when it cannot.
inline int listenOnChannel(uint32_t session, const char* name, std::string& path)
{
    path = harvox::platform::virtualChannelPath(session, name);
    const std::string folder = path.substr(0, path.rfind('/'));
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        mkdir(folder.substr(0, slash).c_str(), 0700);
        if (slash == std::string::npos) {
            break;
        }
    }
    const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 8) != 0) {
        throw std::runtime_error("cannot listen at " + path);
    }
    return listener;
}

// Hands every connection to accepted until the stop event is set.
inline void acceptChannels(int listener, int stop, const std::function<void(int)>& accepted)
{
    for (;;) {
        harvox::platform::WaitItem items[2] = {{listener, harvox::platform::kWaitReadable, 0},
                                               {stop, harvox::platform::kWaitReadable, 0}};
        if (harvox::platform::waitForAny(items, 2, -1) < 0 || items[1].found != 0) {
            return;
        }
        const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            accepted(connection);
        }
    }
}

}  // namespace harvox::testing
