#pragma once
// Runs the certificate-provider program: the request goes to its standard
// input, its standard output is the answer.
#include <cstddef>
#include <string>
#include <vector>

// How long the program may take to close its output, and how much it may
// write.
struct PluginLimits {
    int outputTimeoutMs = -1;                  // -1: no limit
    size_t maxOutput = 16 * 1024 * 1024;
};

// Starts the program (a file name: no shell, no search path) with the
// arguments, each passed as it is, in a process group of its own, from the
// file that was opened and checked as a setting file is (openSettingFile;
// run as root: a file of root's in folders only root may change, reached by
// no link of another user), so nothing put at its name meanwhile runs; a
// script sees its name as "/proc/self/fd/3". With
// hideWindow (a session worker) its standard error goes to /dev/null, else
// it shares this process's. The input is written while the output is read,
// so a program that answers before it has read all its input cannot block
// the exchange. Once its output has ended the program gets 2 seconds to
// exit, then it is killed; whatever is left of its process group is killed
// on every way out. The program's exit code is not examined. False with
// *errorText.
bool runPlugin(const std::string& program, const std::vector<std::string>& arguments, bool hideWindow,
               const std::string& input, std::string* output, std::string* errorText,
               const PluginLimits& limits = PluginLimits());
