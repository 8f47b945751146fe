#include "platform/services/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/base/error_numbers.h"
#include "platform/threads/thread.h"

extern char** environ;

namespace harvox::platform {

namespace {

const int kExitPollMs = 10;
// Where a program started from its descriptor finds its own file.
const int kProgramDescriptor = 3;

// Descriptors that close themselves on every way out unless released.
class Descriptor {
public:
    Descriptor() = default;
    ~Descriptor()
    {
        if (mValue >= 0)
            ::close(mValue);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int* receive() { return &mValue; }
    int get() const { return mValue; }
    int release()
    {
        const int value = mValue;
        mValue = -1;
        return value;
    }

private:
    int mValue = -1;
};

// The spawn attributes and file actions, destroyed on every way out.
class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
};

// A process group of its own, no blocked signals, and the signals this
// process may ignore (SIGPIPE) back to their defaults.
int prepareAttributes(posix_spawnattr_t* attributes)
{
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    int rc = posix_spawnattr_setflags(attributes,
                                      POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0)
        rc = posix_spawnattr_setpgroup(attributes, 0);
    if (rc == 0)
        rc = posix_spawnattr_setsigmask(attributes, &none);
    if (rc == 0)
        rc = posix_spawnattr_setsigdefault(attributes, &defaults);
    return rc;
}

// Standard input, output and (with errorTarget >= 0) error, and the program
// file (with programFile >= 0); nothing else.
int prepareDescriptors(posix_spawn_file_actions_t* actions, int inputTarget, int outputTarget, int errorTarget,
                       int programFile)
{
    int rc = posix_spawn_file_actions_adddup2(actions, inputTarget, 0);
    if (rc == 0)
        rc = posix_spawn_file_actions_adddup2(actions, outputTarget, 1);
    if (rc == 0 && errorTarget >= 0)
        rc = posix_spawn_file_actions_adddup2(actions, errorTarget, 2);
    if (rc == 0 && programFile >= 0)
        rc = posix_spawn_file_actions_adddup2(actions, programFile, kProgramDescriptor);
    if (rc == 0)
        rc = posix_spawn_file_actions_addclosefrom_np(actions, programFile >= 0 ? kProgramDescriptor + 1 : 3);
    return rc;
}

// Starts path (with programFile >= 0 the program file's name in the child)
// with argv[0] name.
unsigned long startChild(const char* path, int programFile, const std::string& name,
                         const std::vector<std::string>& arguments, bool quietErrors, ChildProcess* child,
                         const char** failedCall)
{
    *failedCall = "CreatePipe";
    int inputPair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inputPair) != 0)
        return errorFromErrno(errno);
    Descriptor inputChild, inputOwn, outputChild, outputOwn, errorChild;
    *inputOwn.receive() = inputPair[0];
    *inputChild.receive() = inputPair[1];
    int outputPipe[2];
    if (pipe2(outputPipe, O_CLOEXEC) != 0)
        return errorFromErrno(errno);
    *outputOwn.receive() = outputPipe[0];
    *outputChild.receive() = outputPipe[1];
    // The child only reads from its input and only writes to its output.
    shutdown(inputPair[0], SHUT_RD);
    shutdown(inputPair[1], SHUT_WR);
    if (quietErrors) {
        *failedCall = "CreateFile(\"NUL\")";
        *errorChild.receive() = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (errorChild.get() < 0)
            return errorFromErrno(errno);
    }

    *failedCall = "CreateProcess";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    SpawnSetup setup;
    int rc = prepareAttributes(&setup.attributes);
    if (rc == 0)
        rc = prepareDescriptors(&setup.actions, inputChild.get(), outputChild.get(), errorChild.get(), programFile);
    pid_t processId = -1;
    if (rc == 0)
        rc = posix_spawn(&processId, path, &setup.actions, &setup.attributes, argv.data(), environ);
    if (rc != 0)
        return errorFromErrno(rc);

    fcntl(inputOwn.get(), F_SETFL, O_NONBLOCK);
    fcntl(outputOwn.get(), F_SETFL, O_NONBLOCK);
    child->processId = processId;
    child->input = inputOwn.release();
    child->output = outputOwn.release();
    return 0;
}

}  // namespace

unsigned long startChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                                bool quietErrors, ChildProcess* child, const char** failedCall)
{
    return startChild(program.c_str(), -1, program, arguments, quietErrors, child, failedCall);
}

unsigned long startChildProcessFrom(int programFile, const std::string& name,
                                    const std::vector<std::string>& arguments, bool quietErrors, ChildProcess* child,
                                    const char** failedCall)
{
    const std::string path = "/proc/self/fd/" + std::to_string(kProgramDescriptor);
    return startChild(path.c_str(), programFile, name, arguments, quietErrors, child, failedCall);
}

bool waitChildExit(int processId, int timeoutMs)
{
    for (int waited = 0;; waited += kExitPollMs) {
        siginfo_t info;
        info.si_pid = 0;
        if (waitid(P_PID, processId, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR)
                continue;
            return true;  // no such child: nothing to wait for
        }
        if (info.si_pid == processId)
            return true;
        if (timeoutMs >= 0 && waited >= timeoutMs)
            return false;
        sleepMilliseconds(kExitPollMs);
    }
}

void endChildProcessGroup(int processId)
{
    // The child is reaped only now, so its id cannot name another group
    // while the group is killed.
    kill(-processId, SIGKILL);
    while (waitpid(processId, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace harvox::platform
