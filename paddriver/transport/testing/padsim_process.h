#pragma once
// The pad simulator as the transport tests run it: started with its
// arguments, its "ready" lines read from standard output, commands ("play
// FILE", "unplug") written to standard input; SIGTERM ends it with the test.
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/testing/child_program.h"
#include "platform/testing/wait_until.h"

class PadsimProcess {
public:
    explicit PadsimProcess(const std::vector<std::string>& arguments) : mChild(commandLine(arguments), options())
    {
        if (!mChild.started()) {
            throw std::runtime_error("padsim did not start");
        }
    }
    ~PadsimProcess()
    {
        mChild.closeInput();
        mChild.interrupt();
        mChild.finish(static_cast<int>(harvox::testing::kWaitBound.count()));
    }
    PadsimProcess(const PadsimProcess&) = delete;
    PadsimProcess& operator=(const PadsimProcess&) = delete;

    // The next line of standard output, "" at its end or when none came
    // within the tests' bound of a wait.
    std::string readLine() { return mChild.readLine(harvox::testing::kWaitBound); }
    // The text after the prefix of the next line that starts with it ("ready pty ").
    std::string waitFor(const std::string& prefix)
    {
        for (int i = 0; i < 20; ++i) {
            const std::string line = readLine();
            if (line.compare(0, prefix.size(), prefix) == 0) {
                return line.substr(prefix.size());
            }
            if (line.empty()) {
                break;
            }
        }
        return "";
    }
    // Plays a stroke of count samples (sample i at x = i, y = 2i) and waits
    // until the simulator has sent it; false when it did not.
    bool playStroke(const std::string& path, int count)
    {
        {
            std::ofstream out(path);
            for (int i = 0; i < count; ++i) {
                out << i << ' ' << 2 * i << ' ' << i % 1024 << " 1\n";
            }
        }
        command("play " + path);
        return waitFor("played ") == std::to_string(count) + " " + path;
    }
    // The lines of a log file the simulator wrote (--log).
    static std::vector<std::string> logLines(const std::string& path)
    {
        std::vector<std::string> result;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            result.push_back(line);
        }
        return result;
    }
    void command(const std::string& line)
    {
        if (!mChild.write(line + "\n")) {
            throw std::runtime_error("padsim input failed");
        }
    }

private:
    static std::vector<std::string> commandLine(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv{PADSIM_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }
    // Commands on standard input, lines on standard output; its errors go
    // where the test's go.
    static harvox::testing::ChildOptions options()
    {
        harvox::testing::ChildOptions options;
        options.withInput = true;
        options.collectErrors = false;
        return options;
    }

    harvox::testing::ChildProgram mChild;
};
