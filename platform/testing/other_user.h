#pragma once
// Another local user for the tests of what a root process does with names
// that user controls: commands run as `nobody` (65534) through setpriv,
// without the caller's groups.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace harvox::testing {

constexpr uid_t kOtherUser = 65534;

// Starts the program (a path and its arguments) as the other user, in a
// process group of its own; its process id, or -1.
inline pid_t startAsOtherUser(const std::vector<std::string>& command)
{
    const std::string id = std::to_string(kOtherUser);
    std::vector<std::string> arguments = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                                          "--"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

// Runs a shell command as the other user and waits for it: its exit code,
// or -1.
inline int runAsOtherUser(const std::string& shellCommand)
{
    const pid_t child = startAsOtherUser({"/bin/sh", "-c", shellCommand});
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// A program of the other user that runs until the object ends (its whole
// process group is killed then).
class OtherUserProcess {
public:
    explicit OtherUserProcess(const std::vector<std::string>& command) : mChild(startAsOtherUser(command)) {}
    ~OtherUserProcess()
    {
        if (mChild > 0) {
            kill(-mChild, SIGKILL);
            waitpid(mChild, nullptr, 0);
        }
    }
    OtherUserProcess(const OtherUserProcess&) = delete;
    OtherUserProcess& operator=(const OtherUserProcess&) = delete;

    bool started() const { return mChild > 0; }

private:
    pid_t mChild;
};

}  // namespace harvox::testing
