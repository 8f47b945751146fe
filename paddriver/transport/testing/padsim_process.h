#pragma once
// The pad simulator as the transport tests run it: started with its
// arguments, its "ready" lines read from standard output, commands ("play
// FILE", "unplug") written to standard input; SIGTERM ends it with the test.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/testing/wait_until.h"

class PadsimProcess {
public:
    explicit PadsimProcess(const std::vector<std::string>& arguments)
    {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) {
            throw std::runtime_error("pipe failed");
        }
        mPid = fork();
        if (mPid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv{const_cast<char*>(PADSIM_PROGRAM)};
            for (const std::string& argument : arguments) {
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            argv.push_back(nullptr);
            execv(PADSIM_PROGRAM, argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        mInput = in[1];
        mOutput = out[0];
    }
    ~PadsimProcess()
    {
        close(mInput);
        kill(mPid, SIGTERM);
        int status = 0;
        if (!harvox::testing::waitUntil([&] { return waitpid(mPid, &status, WNOHANG) != 0; })) {
            kill(mPid, SIGKILL);
            waitpid(mPid, &status, 0);
        }
        close(mOutput);
    }
    PadsimProcess(const PadsimProcess&) = delete;
    PadsimProcess& operator=(const PadsimProcess&) = delete;

    // The next line of standard output, "" at its end or when none came
    // within the tests' bound of a wait.
    std::string readLine()
    {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + harvox::testing::kWaitBound;
        while (std::chrono::steady_clock::now() < end) {
            pollfd fd{mOutput, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0) {
                continue;
            }
            char c;
            if (read(mOutput, &c, 1) != 1) {
                return line;
            }
            if (c == '\n') {
                return line;
            }
            line += c;
        }
        return line;
    }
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
        const std::string text = line + "\n";
        if (write(mInput, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            throw std::runtime_error("padsim input failed");
        }
    }

private:
    pid_t mPid = -1;
    int mInput = -1;
    int mOutput = -1;
};
