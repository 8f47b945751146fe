// Logs what its arguments ask for, then prints the log settings it ended up
// with. The tests run it with an environment of their choosing, since a
// process reads the log settings only once.
//   <n>      lprintf(n, "message %d %s\n", n, "gr\xfc\xdf") (Latin-1 text)
//   fixed    lprintf1 .. lprintf5
//   long     one line longer than the line buffer
//   threads  four threads writing 200 lines each
//   lines N  N lines of level 3, numbered, 100 bytes of message each
//   same N   the same line of level 3, N times
//   cd DIR   changes the current folder
//   sh CMD   runs the shell command and waits for it
#include "utility/log_state.h"
#include "utility/lprintf.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

void logFromThreads()
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            const std::string padding(300, static_cast<char>('a' + t));
            for (int i = 0; i < 200; ++i) {
                lprintf3("thread %d line %d %s\n", t, i, padding.c_str());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "fixed") == 0) {
            lprintf1("fixed %d\n", 1);
            lprintf2("fixed %d\n", 2);
            lprintf3("fixed %d\n", 3);
            lprintf4("fixed %d\n", 4);
            lprintf5("fixed %d\n", 5);
        } else if (std::strcmp(argv[i], "long") == 0) {
            lprintf1("%s\n", std::string(20000, 'x').c_str());
        } else if (std::strcmp(argv[i], "threads") == 0) {
            logFromThreads();
        } else if (std::strcmp(argv[i], "lines") == 0 && i + 1 < argc) {
            const int count = std::atoi(argv[++i]);
            for (int n = 1; n <= count; ++n) {
                lprintf3("line %06d %s\n", n, std::string(87, '-').c_str());
            }
        } else if (std::strcmp(argv[i], "cd") == 0 && i + 1 < argc) {
            if (chdir(argv[++i]) != 0) {
                return 1;
            }
        } else if (std::strcmp(argv[i], "sh") == 0 && i + 1 < argc) {
            if (std::system(argv[++i]) != 0) {
                return 1;
            }
        } else if (std::strcmp(argv[i], "same") == 0 && i + 1 < argc) {
            const int count = std::atoi(argv[++i]);
            for (int n = 1; n <= count; ++n) {
                lprintf3("the same line\n");
            }
        } else {
            const int level = std::atoi(argv[i]);
            lprintf(level, "message %d %s\n", level, "gr\xfc\xdf");
        }
    }
    utility::ensureLogSetUp();
    const utility::LogState& state = utility::logState();
    std::printf("pid=%08x level=%d flush=%d ids=%d delegate=%d file=%s dir=%s limit=%llu repeats=%u\n",
                static_cast<unsigned>(getpid()), state.configuredLevel.load(), state.flushEveryLine.load(),
                state.showIds.load(), state.delegateState, state.logFileName, state.logDirectory,
                static_cast<unsigned long long>(state.fileSizeLimit.load()), state.repeatsWritten.load());
    return 0;
}
