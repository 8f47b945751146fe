#pragma once
// Test support: running a helper program of the build with an environment
// and a working folder of the test's choosing.
#include <string>
#include <vector>

namespace utility_test {

// The folder of the running test program, where the helpers are built.
std::string programFolder();

struct ChildResult {
    int exitCode = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs program with the arguments, only the given "NAME=value" environment
// (plus the sanitizer options of this process) and the working folder.
ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment, const std::string& workingFolder);

}  // namespace utility_test
