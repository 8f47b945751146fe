#pragma once
// Test support: running a helper program of the build with an environment
// and a working folder of the test's choosing.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/testing/child_program.h"

namespace utility_test {

// The folder of the running test program, where the helpers are built.
using harvox::testing::programFolder;

// Its exit code and what it wrote to standard output (out) and error (err).
using ChildResult = harvox::testing::ChildOutcome;

// Runs program with the arguments, only the given "NAME=value" environment
// (plus the sanitizer options of this process) and the working folder.
inline ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment, const std::string& workingFolder)
{
    std::vector<std::string> variables = environment;
    for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = getenv(passed)) {
            variables.push_back(std::string(passed) + "=" + value);
        }
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // As long as ctest lets a test run: the tests bound their children
    // themselves where it matters.
    constexpr int kRunBoundSeconds = 300;
    return harvox::testing::ChildProgram(argv, {variables, workingFolder}).finish(kRunBoundSeconds);
}

}  // namespace utility_test
