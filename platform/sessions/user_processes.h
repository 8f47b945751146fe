#pragma once
// The processes of this process's own user that are in another session than
// the user's own (those that chose theirs by their environment), found at a
// cost that does not grow with the processes of the machine once they are
// known: each process is read once, and then once more when it has run a
// second (read between its fork and its exec, it had its parent's
// environment). Only the process numbers given out since the last look are
// looked at, as the kernel's last number tells (/proc/loadavg); the whole
// of /proc is listed anew when the numbers came round or many were given
// out, and every 10 s.
#include <cstdint>
#include <utility>
#include <vector>

namespace harvox::platform {

// Process id and session of each process whose /proc entry the user owns
// and whose session is not the user's own.
std::vector<std::pair<int, uint32_t>> processesInOtherSessions(uint32_t user);

}  // namespace harvox::platform
