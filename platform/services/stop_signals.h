#pragma once
// Ctrl-C and SIGTERM for a program that runs in a console: instead of ending
// the process at once, the first SIGINT or SIGTERM sets a wake event
// (platform/threads/poll_wait.h) that a thread of the program waits for, so that it
// can stop its work in order. A second signal of the same kind ends the
// process as the signal's default does, for a stop that hangs.
namespace harvox::platform {

// Installs the handlers (once per process) and returns their wake event,
// which lives as long as the process; -1 with errno when it cannot be made.
int stopSignalEvent();

}  // namespace harvox::platform
