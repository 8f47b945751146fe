#pragma once
// Child processes in place of Windows process creation with a job object:
// the program is started directly (no shell, no search path) in a process
// group of its own, which stands for the job, with only its standard input,
// output and error inherited. Killing the group ends the child and
// everything it started that stayed in the group.
#include <string>
#include <vector>

namespace harvox::platform {

struct ChildProcess {
    int processId = -1;
    int input = -1;   // writes to the child's standard input (a socket: send with MSG_NOSIGNAL)
    int output = -1;  // reads the child's standard output (a pipe)
};

// Starts program with the arguments (argv[1..]) in a new process group.
// Standard error is this process's own, or /dev/null with quietErrors.
// input and output are non-blocking and close-on-exec; the caller closes
// them. Returns 0, or a Windows error number (errorFromErrno) with
// *failedCall naming the step: "CreatePipe", "CreateFile(\"NUL\")" or
// "CreateProcess".
unsigned long startChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                                bool quietErrors, ChildProcess* child, const char** failedCall);

// The same for the program file open at programFile (a regular file that the
// caller opened and checked, and keeps): the very file checked runs,
// whatever its name leads to by then; name is its argv[0]. The program finds
// that file open (read-only) as descriptor 3: a script's interpreter reads
// the script through it, by the name "/proc/self/fd/3".
unsigned long startChildProcessFrom(int programFile, const std::string& name,
                                    const std::vector<std::string>& arguments, bool quietErrors, ChildProcess* child,
                                    const char** failedCall);

// Waits at most timeoutMs (-1: no limit) for the child to end, without
// reaping it; true when it has ended.
bool waitChildExit(int processId, int timeoutMs);

// Kills every process of the child's group, then reaps the child.
void endChildProcessGroup(int processId);

}  // namespace harvox::platform
