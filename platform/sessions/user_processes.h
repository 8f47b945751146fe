#pragma once
// The processes of this process's own user that are in another session than
// the user's own (those that chose theirs by their environment), found once
// they are known at the cost of a listing of /proc, without a look into any
// process: a look lists /proc (processes only, never their threads) and
// reads only the entries it does not know by the inode of their folder, and
// those once more when they have run a second (read between its fork and
// its exec, a process had its parent's environment). Every entry's owner is
// looked at again every 10 s. A look lists nothing while the last listing
// stands: no process or thread was made on the machine since it began
// (forksSinceBoot is what it was), none of its entries is due to be read
// again, and the 10 s have not passed.
#include <cstdint>
#include <utility>
#include <vector>

namespace harvox::platform {

// Process id and session of each process whose /proc entry the user owns
// and whose session is not the user's own, as a look that began at since
// (steadyNanoseconds()) or later found them; 0: one that begins after the
// call. The calls that come while one looks wait for it, and share it when
// it began late enough; a look that read a process in its first second
// answers later calls only until that process has run one (then it is
// read again), whatever their since.
std::vector<std::pair<int, uint32_t>> processesInOtherSessions(uint32_t user, uint64_t since = 0);

}  // namespace harvox::platform
