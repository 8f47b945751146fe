#pragma once
// A name for the calling thread, as `ps -L`, `top -H` and
// /proc/<pid>/task/<tid>/comm show it, so that a person or a test can tell
// a process's threads apart (the kernel keeps at most 15 bytes of it).

namespace harvox::platform {

// False when the kernel refused the name.
bool nameThisThread(const char* name);

}  // namespace harvox::platform
