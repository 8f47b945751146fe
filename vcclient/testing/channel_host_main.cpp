// zerr_host: the host harness (channel_host.h) as a program, the Remote
// Desktop client of the end-to-end runs (test equipment, not shipped).
//
//   zerr_host <plug-in module> <packet log> [trace level]
//
// Loads the plug-in, calls VirtualChannelEntry, plays "connected" and
// listens on this session's channel socket under HARVOX_RUN_DIR; then
// prints "ready" on standard output. Every packet is appended to the packet
// log as one line: "server <length> <bytes>" for a packet of the server
// end, "client <length> <bytes>" for one the plug-in writes (at most the
// first 3 bytes, in hex). Standard input takes "disconnect" (the client
// leaves: "disconnected" is played and the server end's connection ends)
// and "connect" (the connection event); its end, SIGTERM or SIGINT play
// "disconnected" and end the program. With a trace level, the plug-in's "TraceLevel" is set
// to it first.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

#include "platform/registry/registry_store.h"
#include "platform/sessions/remote_session.h"
#include "vcclient/testing/channel_host.h"

namespace {

bool setTraceLevel(uint32_t level)
{
    HxRegKey key = nullptr;
    if (hx_reg_create_key(hx_reg_root(HX_REG_CURRENT_USER),
                          "Software\\Microsoft\\Terminal Server Client\\Default\\AddIns\\ZERR", HX_REG_ACCESS_ALL,
                          &key, nullptr) != 0) {
        return false;
    }
    const bool set = hx_reg_set_value(key, "TraceLevel", HX_REG_DWORD, &level, sizeof level) == 0;
    hx_reg_close_key(key);
    return set;
}

// Appends one line a packet, flushed at once (the runs read it as it grows).
class PacketLogFile {
public:
    explicit PacketLogFile(const char* path) : mFile(std::fopen(path, "a")) {}
    ~PacketLogFile()
    {
        if (mFile != nullptr) {
            std::fclose(mFile);
        }
    }
    bool isOpen() const { return mFile != nullptr; }
    void packet(bool fromServer, const uint8_t* data, size_t length)
    {
        std::lock_guard<std::mutex> guard(mLock);
        std::fprintf(mFile, "%s %zu", fromServer ? "server" : "client", length);
        for (size_t i = 0; i < length && i < 3; ++i) {
            std::fprintf(mFile, " %02x", data[i]);
        }
        std::fputc('\n', mFile);
        std::fflush(mFile);
    }

private:
    std::FILE* mFile;
    std::mutex mLock;
};

// Serves standard input's commands until its end or a stop signal.
void serveCommands(zerr::testing::ChannelHost& host, int signals)
{
    std::string line;
    for (;;) {
        pollfd fds[2] = {{0, POLLIN, 0}, {signals, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 || fds[1].revents != 0) {
            return;
        }
        char c = 0;
        if (read(0, &c, 1) != 1) {
            return;
        }
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line == "disconnect") {
            host.disconnect();
            host.hangUp();
        } else if (line == "connect") {
            host.connect();
        } else {
            std::fprintf(stderr, "zerr_host: unknown command \"%s\"\n", line.c_str());
        }
        line.clear();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: zerr_host <plug-in module> <packet log> [trace level]\n");
        return 2;
    }
    if (argc == 4 && !setTraceLevel(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)))) {
        std::fprintf(stderr, "zerr_host: cannot set the trace level\n");
        return 1;
    }
    PacketLogFile log(argv[2]);
    uint32_t session = 0;
    std::string error;
    if (!log.isOpen() || !harvox::platform::remoteSessionId(&session, &error)) {
        std::fprintf(stderr, "zerr_host: %s\n", log.isOpen() ? error.c_str() : "cannot open the packet log");
        return 1;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    const int signals = signalfd(-1, &stop, SFD_CLOEXEC);
    try {
        zerr::testing::ChannelHost host(
            argv[1], session, [&log](bool fromServer, const uint8_t* data, size_t length) {
                log.packet(fromServer, data, length);
            });
        if (host.entry() != 1) {
            std::fprintf(stderr, "zerr_host: VirtualChannelEntry failed\n");
            return 1;
        }
        host.connect();
        std::printf("ready\n");
        std::fflush(stdout);
        serveCommands(host, signals);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zerr_host: %s\n", e.what());
        return 1;
    }
    close(signals);
    return 0;
}
