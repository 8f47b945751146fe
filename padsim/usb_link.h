#pragma once
// The USB pad behind the simulated USB backend: a Unix stream socket whose
// connections each start with LIST, OPEN (a control channel for feature
// reports, output reports, bulk transfers) or INPUT (input reports pushed to
// the host). Messages are u32 little-endian length, op byte, payload.
#include <atomic>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "padsim/accept_loop.h"
#include "padsim/log_file.h"
#include "padsim/owned_path.h"
#include "padsim/pad_core.h"
#include "padsim/pad_link.h"

namespace harvox::padsim {

class UsbLink : public PadLink {
public:
    UsbLink(PadCore& core, LogFile& wireLog);
    ~UsbLink() override { stop(); }

    // Listens at path (a socket left there is replaced). False with a text.
    bool start(const std::string& path, std::string& error);

    // Input reports, each padded to 64 bytes, to every INPUT connection, as
    // fast as each host takes them (see sendInput).
    void sendReports(const std::vector<Bytes>& reports) override;
    void stop() override;

    // Unplugging ends the input connections (0x91), makes control requests
    // answer "device gone" and hides the pad from LIST until plugged in.
    void unplug();
    void plug();

    // The pad's identifier and interface path as LIST gives them.
    std::string identifier() const;
    std::string interfacePath() const;

private:
    void connected(int socket);
    void serve(int socket);
    void serveControl(int socket);
    bool reply(int socket, uint8_t op, const Bytes& payload);
    Bytes control(uint8_t op, const Bytes& payload);
    // Writes the bytes to an input connection as the host takes them, however
    // slowly, until the connection fails; gives up (and ends the connection,
    // so that the host sees its end rather than a report cut short) only once
    // the host has taken nothing for the stall bound.
    void sendInput(int socket, const Bytes& wire);

    PadCore& mCore;
    LogFile& mWireLog;
    OwnedPath mPath;  // the listening socket
    std::string mSerial;
    AcceptLoop mLoop;
    // Serialises the writes to input connections and their closing, so that
    // no write goes to a descriptor closed meanwhile; taken before mMutex.
    // A write waits for the host under it, the accept loop and the control
    // channels never do.
    std::mutex mInputWrite;
    std::mutex mMutex;  // guards the sets below
    std::set<int> mConnections;
    std::set<int> mInputs;
    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::list<Worker> mWorkers;
    std::atomic<bool> mUnplugged{false};
};

}  // namespace harvox::padsim
