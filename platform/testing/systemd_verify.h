#pragma once
// systemd's own check of a unit file that a test wrote: `systemd-analyze
// verify`, where systemd's tools are installed; elsewhere nothing is checked.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/testing/child_program.h"

namespace harvox::testing {

inline void expectSystemdAccepts(const std::string& unit)
{
    const char* const tool = "/usr/bin/systemd-analyze";
    if (access(tool, X_OK) != 0) {
        return;  // systemd is not installed here
    }
    const ChildOutcome verify = ChildProgram({tool, "verify", unit}).finish();
    EXPECT_EQ(0, verify.exitCode) << unit << ": " << verify.out << verify.err;
}

}  // namespace harvox::testing
