#pragma once
// Runs a helper program (a Node.js script) to its end for a test: its
// standard output and error are collected, one after the other; a program
// that runs past the time limit is killed (only that child).
#include <string>
#include <vector>

#include "platform/testing/child_program.h"

// The path of a program built beside this test program ("Harvox3").
inline std::string programBesideTest(const char* name)
{
    return harvox::testing::programFolder() + "/" + name;
}

struct ChildResult {
    int exitCode = -1;  // -1: killed or not started
    std::string output;
};

inline ChildResult runChild(const std::vector<std::string>& argv, int timeoutSeconds)
{
    const harvox::testing::ChildOutcome outcome = harvox::testing::ChildProgram(argv).finish(timeoutSeconds);
    return {outcome.exitCode, outcome.out + outcome.err};
}

// A file beside this header's folder "node".
inline std::string nodeScript(const char* name)
{
    const std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/node/" + name;
}
