#pragma once
// Tests of the log's settings and files: each runs the log probe (a helper
// program) with an environment of its own, in a folder of the test's own,
// since a process reads the log settings once.
#include "utility/testing/child_process.h"
#include "utility/testing/log_capture.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace utility_test {

class LogProbeTest : public ::testing::Test {
protected:
    void TearDown() override { removeTree(folder_); }

    ChildResult probe(const std::vector<std::string>& environment, const std::vector<std::string>& arguments)
    {
        return runChild(programFolder() + "/utility_log_probe", arguments, environment, folder_);
    }

    std::string at(const std::string& name) const { return folder_ + "/" + name; }

    static bool exists(const std::string& path)
    {
        struct stat status;
        return lstat(path.c_str(), &status) == 0;
    }

    // The lines of a log file with the time stamp taken out.
    static std::vector<std::string> messages(const std::string& path)
    {
        std::vector<std::string> result;
        std::istringstream lines(readFile(path));
        for (std::string line; std::getline(lines, line);) {
            const std::string stamp = line.substr(2, 23);
            EXPECT_TRUE(matchesShape(stamp, kStampShape)) << line;
            result.push_back(line.substr(0, 1) + line.substr(25));
        }
        return result;
    }

    const std::string folder_ = makeTempFolder();
};

}  // namespace utility_test
