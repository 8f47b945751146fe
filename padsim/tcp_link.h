#pragma once
// The network pad: one host connection at a time on 127.0.0.1, requests as
// HID class requests; a SET is confirmed with 06 and 3 bytes (15: NAK), a
// GET answered with the report alone, input reports sent as they are.
#include <mutex>
#include <string>

#include "padsim/accept_loop.h"
#include "padsim/late_answers.h"
#include "padsim/log_file.h"
#include "padsim/pad_core.h"
#include "padsim/pad_link.h"

namespace harvox::padsim {

class TcpLink : public PadLink {
public:
    TcpLink(PadCore& core, LogFile& wireLog);
    ~TcpLink() override { stop(); }

    // Listens on 127.0.0.1:port (0: a free port). False with a text.
    bool start(unsigned port, std::string& error);
    unsigned port() const { return mPort; }

    void sendReports(const std::vector<Bytes>& reports) override;
    void stop() override;

private:
    void connected(int socket);
    void serve(int socket);
    // Sends to the connected host; the caller holds mSendMutex.
    bool sendLocked(const Bytes& data);

    PadCore& mCore;
    LogFile& mWireLog;
    AcceptLoop mLoop;
    unsigned mPort = 0;
    std::mutex mSendMutex;  // one writer at a time; guards mClient, mConnection
    int mClient = -1;
    uint64_t mConnection = 0;  // counts the host's connections
    LateAnswers mLate;
};

// Parses "127.0.0.1:PORT"; any other host is refused.
bool parseLoopbackAddress(const std::string& text, unsigned& port, std::string& error);

}  // namespace harvox::padsim
