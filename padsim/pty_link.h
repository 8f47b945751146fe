#pragma once
// The serial pad: a raw pseudo-terminal pair whose slave is linked to a path
// the host opens as its COM port. Frames are checked (a wrong CRC gets the
// notification 81 03), every SET gets a framed 81 and its result code, GET
// answers and pen data travel framed.
#include <mutex>
#include <string>
#include <thread>

#include "padsim/late_answers.h"
#include "padsim/log_file.h"
#include "padsim/owned_path.h"
#include "padsim/pad_core.h"
#include "padsim/pad_link.h"

namespace harvox::padsim {

class PtyLink : public PadLink {
public:
    PtyLink(PadCore& core, LogFile& wireLog);
    ~PtyLink() override { stop(); }

    // Opens the pair and links path to the slave (an old link at path is
    // replaced; any other file there is refused). False with a text.
    bool start(const std::string& path, std::string& error);

    void sendReports(const std::vector<Bytes>& reports) override;
    void stop() override;

private:
    void run();
    void answer(const Bytes& message);
    // Frames and writes the messages in one write.
    void sendFramed(const std::vector<Bytes>& messages);

    PadCore& mCore;
    LogFile& mWireLog;
    OwnedPath mPath;  // the link to the slave
    int mMaster = -1;
    int mSlave = -1;
    int mStopEvent = -1;
    std::thread mThread;
    std::mutex mSendMutex;
    LateAnswers mLate;  // one host for the link's life: connection 0
};

}  // namespace harvox::padsim
