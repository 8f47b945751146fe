#pragma once
// systemd's own check of a unit file that a test wrote: `systemd-analyze
// verify`, where systemd's tools are installed; elsewhere nothing is checked.
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace harvox::testing {

inline void expectSystemdAccepts(const std::string& unit)
{
    const char* const tool = "/usr/bin/systemd-analyze";
    if (access(tool, X_OK) != 0) {
        return;  // systemd is not installed here
    }
    FILE* output = popen((std::string(tool) + " verify '" + unit + "' 2>&1").c_str(), "r");
    ASSERT_NE(nullptr, output);
    std::string text;
    char buffer[512];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, output)) > 0;) {
        text.append(buffer, got);
    }
    const int status = pclose(output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << unit << ": " << text;
}

}  // namespace harvox::testing
