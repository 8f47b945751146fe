#pragma once
// Another local user for the tests of what a root process does with names
// that user controls: commands run as `nobody` (65534) through setpriv,
// without the caller's groups.
#include <stdlib.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/testing/child_program.h"

namespace harvox::testing {

constexpr uid_t kOtherUser = 65534;

// The command line that runs the command (a path and its arguments) as the
// other user.
inline std::vector<std::string> asOtherUser(const std::vector<std::string>& command)
{
    const std::string id = std::to_string(kOtherUser);
    std::vector<std::string> arguments = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                                          "--"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return arguments;
}

// While it lives, the other user's own group is the pad group
// (HARVOX_PAD_GROUP, platform/sessions/pad_group.h): he may use pads, as a
// member of the group may. Made while this process runs no other thread.
class OtherUserUsesPads {
public:
    OtherUserUsesPads() { setenv("HARVOX_PAD_GROUP", std::to_string(kOtherUser).c_str(), 1); }
    ~OtherUserUsesPads() { unsetenv("HARVOX_PAD_GROUP"); }
    OtherUserUsesPads(const OtherUserUsesPads&) = delete;
    OtherUserUsesPads& operator=(const OtherUserUsesPads&) = delete;
};

// The other user's programs write where this process writes, and lead a
// process group of their own.
inline ChildOptions otherUserOptions()
{
    ChildOptions options;
    options.collectOutput = false;
    options.ownProcessGroup = true;
    return options;
}

// Runs a shell command as the other user and waits for it: its exit code,
// or -1.
inline int runAsOtherUser(const std::string& shellCommand)
{
    return ChildProgram(asOtherUser({"/bin/sh", "-c", shellCommand}), otherUserOptions()).finish().exitCode;
}

// A program of the other user that runs until the object ends (its whole
// process group is killed then).
class OtherUserProcess : public ChildProgram {
public:
    explicit OtherUserProcess(const std::vector<std::string>& command)
        : ChildProgram(asOtherUser(command), otherUserOptions())
    {
    }
};

}  // namespace harvox::testing
