// padsim: plays a pad of the STU family over TCP (127.0.0.1), a
// pseudo-terminal and the simulated USB backend, for the tests of the host
// side. Standard input takes "play FILE", "unplug", "plug" and "quit".
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "padsim/image_dump.h"
#include "padsim/log_file.h"
#include "padsim/pad_core.h"
#include "padsim/pen_player.h"
#include "padsim/pty_link.h"
#include "padsim/report_flood.h"
#include "padsim/tcp_link.h"
#include "padsim/usb_link.h"

using namespace harvox::padsim;

namespace {

// Goes alone to standard error after a wrong command line, and ahead of kHelp on standard output
// when help is asked for.
const char kUsage[] =
    "usage: padsim --model STU-300|430|500|520|530|540 [--set key=value...] [--tcp 127.0.0.1:PORT]\n"
    "              [--pty LINK] [--usb SOCKET] [--log FILE] [--wire-log FILE] [--dump DIR]\n"
    "              [--fault knob[=value]...]\n";

const char kHelp[] =
    "\n"
    "Plays a signature pad of the STU family for the tests of the host side, over\n"
    "TCP on 127.0.0.1 (port 0: a free one), a pseudo-terminal (LINK: the path of a\n"
    "link to it) and the simulated USB backend (SOCKET: its socket path). For each\n"
    "link a line \"ready tcp 127.0.0.1:PORT\", \"ready pty LINK\" or \"ready usb\n"
    "SOCKET\" goes to standard output once it listens. Standard input takes\n"
    "\"play FILE\" (lines \"x y pressure status [seq]\" in pad coordinates), \"unplug\"\n"
    "and \"plug\" (USB) and \"quit\"; SIGINT and SIGTERM end it too.\n"
    "\n"
    "  --log FILE          the messages received, one a line\n"
    "  --wire-log FILE     the raw bytes each way, with times\n"
    "  --dump DIR          every image the display shows, as image-<n>.pbm or .ppm\n"
    "  -version, --version print the version\n"
    "  -h, --help          print this help\n"
    "\n"
    "Settings (--set key=value): name, fw (major.minor), maxx, maxy, maxp,\n"
    "lcd (WxH), rate, dpi, playrate (samples a second of a playback), color,\n"
    "bigchunks, compressed, bulk (0/1), caps (11 or 17), uid, uid2, crypto (rsa,\n"
    "dh or none), crc (0/1), penreport (0x01 or 0x30), encreport (0x10 or 0x31),\n"
    "keytime and imagetime (ms); the defaults come with the model.\n"
    "\n"
    "Faults (--fault knob[=value]): silent=ID, short=ID, late=[ID:]MS, nak[=N],\n"
    "result=CODE[:N], badcrc[=N], drop[=N], hush=N, neverready, unplug[=N], stall[=N],\n"
    "keyerror[=S], wrongsession, plaintext=N, emptychunk, coalesce=N, flood[=N]\n"
    "(padsim/README.md tells what each does).\n"
    "\n"
    "Exit codes: 0 after a normal end, 1 when a link cannot be opened, 2 for a\n"
    "wrong command line (the usage on standard error).\n";

// An empty string means the option was not given, and prepare, startLinks and main test for just
// that.
struct Options {
    std::string model;
    std::vector<std::string> settings;
    std::vector<std::string> faults;
    std::string tcp, pty, usb, log, wireLog, dump;
};

bool parseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        std::vector<std::string>* list = option == "--set" ? &o.settings : option == "--fault" ? &o.faults : nullptr;
        if (list != nullptr) {
            if (i + 1 >= argc) {
                return false;
            }
            // One --set or --fault takes the arguments up to the next one that starts with "--",
            // so "--set fw=2.13 color=0 --tcp ..." adds two settings. Repeated options add to the
            // same list, in the order given.
            while (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) {
                list->push_back(argv[++i]);
            }
            continue;
        }
        std::string* value = option == "--model"      ? &o.model
                             : option == "--tcp"      ? &o.tcp
                             : option == "--pty"      ? &o.pty
                             : option == "--usb"      ? &o.usb
                             : option == "--log"      ? &o.log
                             : option == "--wire-log" ? &o.wireLog
                             : option == "--dump"     ? &o.dump
                                                      : nullptr;
        // Refuses an unknown option and one at the end without its value. Unlike the lists, these
        // options take the next argument whatever it looks like, and a repeated one replaces the
        // earlier value.
        if (value == nullptr || i + 1 >= argc) {
            return false;
        }
        *value = argv[++i];
    }
    return !o.model.empty();
}

// endl flushes, so a program reading through a pipe gets the line at once instead of when a buffer
// fills.
void say(const std::string& line)
{
    std::cout << line << std::endl;
}

// The pad's profile and faults from the options, the TCP port asked for
// and the open log files; false with error when any of them is wrong.
bool prepare(const Options& options, PadProfile& profile, PadFaults& faults, unsigned& tcpPort, LogFile& messageLog,
             LogFile& wireLog, std::string& error)
{
    // The model comes first because makeProfile resets the profile the settings then change. ok
    // stops the later steps after a failure, so error keeps the text of the first one. Settings
    // apply in order, and a later one for the same key wins.
    bool ok = makeProfile(options.model, profile, error);
    for (size_t i = 0; ok && i < options.settings.size(); ++i) {
        ok = applySetting(profile, options.settings[i], error);
    }
    for (size_t i = 0; ok && i < options.faults.size(); ++i) {
        ok = applyFault(faults, options.faults[i], error);
    }
    ok = ok && (options.tcp.empty() || parseLoopbackAddress(options.tcp, tcpPort, error));
    if (ok && ((!options.log.empty() && !messageLog.open(options.log)) ||
               (!options.wireLog.empty() && !wireLog.open(options.wireLog)))) {
        ok = false;
        error = "cannot open the log files";
    }
    return ok;
}

// Blocks the signals that end the simulator, for every thread made after
// this, and returns the descriptor on which the main loop takes them.
int takeSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Blocked, a write to a connection the peer has closed returns an error instead of ending the
    // process. The signal then arrives at the descriptor, where serveCommands discards it.
    sigaddset(&signals, SIGPIPE);
    // Threads inherit the mask of their creator. One made before this call would still accept
    // SIGTERM and end the process without the orderly stop in main.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signalfd(-1, &signals, SFD_CLOEXEC);
}

// The links the options ask for, started, with the line that announces
// each; usb: the USB link, if any. False with error when one did not start.
struct Links {
    // Owns the links. usb below points into this list, so it is valid only as long as the list is.
    std::vector<std::unique_ptr<PadLink>> started;
    std::vector<std::string> ready;
    UsbLink* usb = nullptr;
};

// Starts the links in a fixed order and stops at the first failure. A link that failed is still
// added with its ready line, but main prints those lines only when everything started.
bool startLinks(const Options& options, unsigned tcpPort, PadCore& core, LogFile& wireLog, Links& links,
                std::string& error)
{
    bool ok = true;
    if (!options.tcp.empty()) {
        auto link = std::make_unique<TcpLink>(core, wireLog);
        ok = link->start(tcpPort, error);
        // The port is asked for after start, because with port 0 the number in use is not the one
        // from the options.
        links.ready.push_back("ready tcp 127.0.0.1:" + std::to_string(link->port()));
        links.started.push_back(std::move(link));
    }
    if (ok && !options.pty.empty()) {
        auto link = std::make_unique<PtyLink>(core, wireLog);
        ok = link->start(options.pty, error);
        links.ready.push_back("ready pty " + options.pty);
        links.started.push_back(std::move(link));
    }
    if (ok && !options.usb.empty()) {
        auto link = std::make_unique<UsbLink>(core, wireLog);
        ok = link->start(options.usb, error);
        links.ready.push_back("ready usb " + options.usb);
        // Has to be taken before the move, which leaves link empty.
        links.usb = link.get();
        links.started.push_back(std::move(link));
    }
    return ok;
}

// One command line from the standard input; false for "quit".
bool runCommand(const std::string& line, PenPlayer& player, UsbLink* usb)
{
    if (line == "quit") {
        return false;
    }
    // The rest of the line is the path, blanks included. play only queues it, so the main loop is
    // free for "quit" or a signal while a file is playing.
    if (line.rfind("play ", 0) == 0) {
        player.play(line.substr(5));
    } else if (line == "unplug" && usb != nullptr) {
        usb->unplug();
    } else if (line == "plug" && usb != nullptr) {
        usb->plug();
    } else if (!line.empty()) {
        std::cerr << "padsim: unknown command: " << line << "\n";
    }
    return true;
}

// Runs the commands of the standard input until "quit" or a signal that
// ends the simulator; the end of the input ends nothing.
void serveCommands(int signalFd, PenPlayer& player, UsbLink* usb)
{
    bool running = true;
    bool readingInput = true;
    std::string pending;
    while (running) {
        // poll ignores an entry with descriptor -1 and sets its revents to 0. After the end of the
        // input the loop thus sleeps until a signal, where a descriptor at its end would wake it
        // without pause.
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {readingInput ? 0 : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            continue;
        }
        if (fds[0].revents != 0) {
            signalfd_siginfo info{};
            // The read takes the signal off the descriptor, which would otherwise stay readable.
            // SIGPIPE is dropped; SIGINT and SIGTERM end the loop.
            if (read(signalFd, &info, sizeof info) == sizeof info && info.ssi_signo != SIGPIPE) {
                running = false;
            }
        }
        // Tests for any event, not just POLLIN: a closed pipe may report only POLLHUP and has to
        // reach the read below to be noticed.
        if (fds[1].revents == 0) {
            continue;
        }
        char buffer[1024];
        const ssize_t got = read(0, buffer, sizeof buffer);
        if (got <= 0) {
            readingInput = false;
            continue;
        }
        pending.append(buffer, static_cast<size_t>(got));
        size_t end;
        // "play a\nqui" runs one command and keeps "qui" for the next read. Once "quit" has run,
        // the lines after it are left alone.
        while (running && (end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            running = runCommand(line, player, usb);
        }
    }
}

}  // namespace

// Builds everything in the order of its dependencies: options, profile and logs, the signal mask,
// the core, the links, then the threads that send through them. Locals are destroyed in reverse,
// so the core and the logs outlive the links and callbacks that refer to them; moving a
// declaration can break that.
int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::cout << kUsage << kHelp;
        // A failed flush, for instance on a full disk, turns into exit code 2, so a caller does
        // not take missing output for success.
        return std::cout.flush() ? 0 : 2;
    }
    if (argc == 2 && (std::strcmp(argv[1], "-version") == 0 || std::strcmp(argv[1], "--version") == 0)) {
        std::cout << "padsim " HARVOX_VERSION "\n";
        return std::cout.flush() ? 0 : 2;
    }
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::cerr << kUsage;
        return 2;
    }
    PadProfile profile;
    PadFaults faults;
    unsigned tcpPort = 0;
    LogFile messageLog;
    LogFile wireLog;
    std::string error;
    if (!prepare(options, profile, faults, tcpPort, messageLog, wireLog, error)) {
        std::cerr << "padsim: " << error << "\n";
        return 2;
    }
    // Signals are taken by the main loop only.
    const int signalFd = takeSignals();

    const auto started = std::chrono::steady_clock::now();
    // The core gets its time from this function: milliseconds since the start of the program, cut
    // to 32 bits, so the count begins again at 0 after about 49.7 days.
    PadCore core(profile, faults, [started] {
        return static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    });
    if (messageLog.isOpen()) {  // the lines are not even made without a log
        core.setLogSink([&messageLog](const std::string& line) { messageLog.line(line); });
    }
    int dumps = 0;
    if (!options.dump.empty()) {
        // Captures by reference: options, dumps and messageLog are declared before core and so
        // outlive this sink. The counter is raised before its use, which gives the first image
        // number 1.
        core.setDisplaySink([&](const DisplayImage& image) {
            const std::string path = writeDisplayDump(options.dump, ++dumps, image);
            messageLog.line(path.empty() ? "dump failed" : "dump " + path);
        });
    }

    Links links;
    const bool ok = startLinks(options, tcpPort, core, wireLog, links, error);
    // Starting no link at all also ends with code 1: the command line parsed, but the pad could
    // not be reached.
    if (!ok || links.started.empty()) {
        std::cerr << "padsim: " << (ok ? "no link given (--tcp, --pty or --usb)" : error) << "\n";
        return 1;
    }
    // Plain pointers for the player and the flood; links keeps the ownership and must outlive
    // both.
    std::vector<PadLink*> targets;
    for (auto& link : links.started) {
        targets.push_back(link.get());
    }
    // The player's thread starts here, and both callbacks run on it, not on the main thread. The
    // second one passes on the time a write began, so the log shows that moment and not the later
    // one of logging.
    PenPlayer player(
        core, targets,
        [](const std::string& file, size_t samples, const std::string& failure) {
            say(failure.empty() ? "played " + std::to_string(samples) + " " + file : "play failed: " + failure);
        },
        [&wireLog](size_t sample, std::chrono::steady_clock::time_point leaving) {
            wireLog.stamped("pen sent " + std::to_string(sample), leaving);
        });
    std::unique_ptr<ReportFlood> flood;
    if (faults.floodPerSecond > 0) {
        flood = std::make_unique<ReportFlood>(core, targets, faults.floodPerSecond);
    }
    // Announced only now, when the links, the player and the flood exist, so a program that waits
    // for these lines can send "play" straight away.
    for (const std::string& line : links.ready) {
        say(line);
    }

    serveCommands(signalFd, player, links.usb);
    // The player and the flood send through the links, so their threads end first; otherwise they
    // could still call sendReports on a link that is already stopped.
    player.stop();
    if (flood) {
        flood->stop();
    }
    for (auto& link : links.started) {
        link->stop();
    }
    return 0;
}
